/*
 * Keeps one Spotify client id as text in a file of the working directory. An empty string means
 * that none is kept, which covers a missing file and a failed read alike.
 */
#include "engine/credentials.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/files/private_file.h"

namespace listferry::credentials {

namespace {

constexpr const char* CREDS_FILE = ".spotify_client_id";

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto begin = text.find_first_not_of(blanks);
    // Blank text ends here, so `end` below is a real position: " ab\n" gives 1 and 2, hence a
    // length of 2.
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string load_client_id() {
    try {
        std::ifstream file(CREDS_FILE, std::ios::binary);
        if (!file) return {};
        std::stringstream text;
        text << file.rdbuf();
        if (file.bad()) return {};
        return trim(text.str());
    } catch (...) {
        return {};
    }
}

void save_client_id(const std::string& client_id) { files::write_private_file(CREDS_FILE, trim(client_id)); }

void clear_client_id() noexcept { std::remove(CREDS_FILE); }

}  // namespace listferry::credentials
