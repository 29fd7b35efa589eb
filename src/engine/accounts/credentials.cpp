#include "engine/accounts/credentials.h"

#include <cstdio>

#include "platform/files/private_file.h"

namespace listferry::credentials {

namespace {

constexpr const char* CREDS_FILE = ".spotify_client_id";

// A Client ID is 32 characters; the room above that is for blanks a hand edit may leave.
constexpr std::size_t MAX_CREDS_FILE_BYTES = 1024;

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string load_client_id() {
    try {
        return trim(files::read_private_file(CREDS_FILE, {.max_bytes = MAX_CREDS_FILE_BYTES}).value_or(""));
    } catch (...) {
        return {};
    }
}

void save_client_id(const std::string& client_id) { files::write_private_file(CREDS_FILE, trim(client_id)); }

void clear_client_id() noexcept { std::remove(CREDS_FILE); }

}  // namespace listferry::credentials
