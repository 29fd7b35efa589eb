/*
 * Keeps several Spotify logins in one YAML list, each found by its client id and optional user
 * name. Every change reads the whole list, alters one entry and writes the list back, all under
 * one process-wide mutex. Reading is lenient: an entry that fails its checks is skipped and an
 * unusable file counts as empty, so callers see "nothing kept" instead of an error. Write failures
 * are logged and not thrown.
 */
#include "engine/accounts/spotify_tokens.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <mutex>
#include <regex>

#include "platform/console/console.h"
#include "platform/files/private_file.h"

namespace listferry::auth {

namespace {

// A few logins of two tokens each; far more is not a file we wrote.
constexpr std::size_t MAX_SPOTIFY_SESSION_FILE_BYTES = std::size_t{64} * 1024;

// Reads and writes of the file in this process take turns, so that two saves cannot drop each
// other's entry.
std::mutex& file_mutex() {
    // A local static is created on first use, whichever thread comes first. The mutex is not
    // recursive: read_entries expects its caller to hold it, and a locked method must not call
    // another one that locks.
    static std::mutex mutex;
    return mutex;
}

// A token goes into a header or a form as it is: one word of printable ASCII, nothing else.
bool is_token(const std::string& text) {
    // Blanks, line ends and other control characters fail, as does DEL (0x7f). Bytes above ASCII
    // fail whether char is signed (negative, below 0x20) or unsigned (above 0x7f).
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<std::string> text_entry(const YAML::Node& entry, const char* key) {
    // Indexing a const node does not add the key; a missing one gives an undefined node, which
    // tests false. Null, lists and maps are not scalars and count as missing too.
    const YAML::Node value = entry[key];
    if (!value || !value.IsScalar()) return std::nullopt;
    return value.Scalar();
}

std::optional<SpotifyLoginEntry> read_entry(const YAML::Node& node) {
    if (!node.IsMap()) return std::nullopt;
    const auto client_id = text_entry(node, "client_id");
    const auto access_token = text_entry(node, "access_token");
    const auto refresh_token = text_entry(node, "refresh_token");
    const auto expires_at = text_entry(node, "expires_at");
    // Digits only, checked before the conversion below: "1700000000" passes, while "-5", "1.7e9"
    // and an empty value drop the entry.
    static const std::regex seconds(R"(^[0-9]{1,12}$)");
    if (!client_id || client_id->empty() || !access_token || !is_token(*access_token) || !refresh_token ||
        !is_token(*refresh_token) || !expires_at || !std::regex_match(*expires_at, seconds))
        return std::nullopt;
    SpotifyLoginEntry entry;
    entry.key.client_id = *client_id;
    // A missing or null user name marks the window's login. A list or map here rejects the whole
    // entry, so that it is not mistaken for that login.
    if (const YAML::Node username = node["username"]; username && !username.IsNull()) {
        if (!username.IsScalar()) return std::nullopt;
        entry.key.username = username.Scalar();
    }
    entry.tokens.access_token = *access_token;
    entry.tokens.refresh_token = *refresh_token;
    entry.tokens.expires_at =
        std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(*expires_at)));
    return entry;
}

// The file's entries; nothing when it is missing or cannot be used (reported, without its text).
std::vector<SpotifyLoginEntry> read_entries(const std::filesystem::path& path) {
    std::optional<std::string> text;
    try {
        text = files::read_private_file(path,
                                        {.max_bytes = MAX_SPOTIFY_SESSION_FILE_BYTES, .owned_by_user = true});
    } catch (const files::UnsafeFileError& e) {
        // A file refused by the reader's checks is logged; the wider handler after it stays
        // silent, so this one has to come first.
        console::log_line(std::string("Error loading previous Spotify login: \n") + e.what());
        return {};
    } catch (const std::runtime_error&) {
        return {};  // unreadable: as if there were none
    }
    if (!text) return {};
    try {
        return parse_spotify_session_file(*text);
    } catch (const YAML::Exception& e) {
        console::log_line("Error loading previous Spotify login: \n" + path.string() + ": " + e.what());
        return {};
    }
}

}  // namespace

std::string format_spotify_session_file(const std::vector<SpotifyLoginEntry>& entries) {
    YAML::Emitter out;
    out << YAML::BeginSeq;
    for (const SpotifyLoginEntry& entry : entries) {
        out << YAML::BeginMap;
        out << YAML::Key << "client_id" << YAML::Value << entry.key.client_id;
        // The key is left out when there is no user name, which read_entry turns back into none.
        if (entry.key.username) out << YAML::Key << "username" << YAML::Value << *entry.key.username;
        out << YAML::Key << "access_token" << YAML::Value << entry.tokens.access_token;
        // Written as whole seconds since the epoch, the form read_entry accepts; a fraction is cut
        // off, so 1700000000.9 becomes 1700000000.
        out << YAML::Key << "expires_at" << YAML::Value
            << std::chrono::duration_cast<std::chrono::seconds>(entry.tokens.expires_at.time_since_epoch())
                   .count();
        out << YAML::Key << "refresh_token" << YAML::Value << entry.tokens.refresh_token;
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
    return std::string(out.c_str()) + "\n";
}

std::vector<SpotifyLoginEntry> parse_spotify_session_file(const std::string& text) {
    // Malformed YAML throws YAML::Exception to the caller. Well-formed text that is not a list,
    // empty text included, gives no entries.
    const YAML::Node root = YAML::Load(text);
    std::vector<SpotifyLoginEntry> entries;
    if (!root.IsSequence()) return entries;
    for (const YAML::Node& node : root) {
        auto entry = read_entry(node);
        // One bad entry does not cost the others.
        if (!entry) continue;
        // One entry per login: a later duplicate is left out.
        const bool known = std::any_of(entries.begin(), entries.end(),
                                       [&](const SpotifyLoginEntry& e) { return e.key == entry->key; });
        if (!known) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::string> kept_window_client_ids(const std::filesystem::path& path) {
    const std::lock_guard lock(file_mutex());
    std::vector<std::string> ids;
    // Ids come in file order without repeats, since the parser keeps one entry per key. As save
    // appends, the login saved last comes last.
    for (const SpotifyLoginEntry& entry : read_entries(path))
        if (!entry.key.username) ids.push_back(entry.key.client_id);
    return ids;
}

SpotifyTokenFile::SpotifyTokenFile(SpotifyLoginKey key, std::filesystem::path path)
    : key_(std::move(key)), path_(std::move(path)) {}

std::shared_ptr<SpotifyTokenFile> SpotifyTokenFile::for_new_login(SpotifyLoginKey key) {
    auto store = std::make_shared<SpotifyTokenFile>(std::move(key));
    // Hides an older entry from load until the first save, while save and forget still work on the
    // file.
    store->ignore_kept_ = true;
    return store;
}

std::optional<spotify::StoredTokens> SpotifyTokenFile::load() {
    const std::lock_guard lock(file_mutex());
    if (ignore_kept_) return std::nullopt;
    for (SpotifyLoginEntry& entry : read_entries(path_))
        if (entry.key == key_) return std::move(entry.tokens);
    return std::nullopt;
}

void SpotifyTokenFile::save(const spotify::StoredTokens& tokens) {
    const std::lock_guard lock(file_mutex());
    // From now on load reads the file again, so later calls find the tokens of the new login.
    ignore_kept_ = false;
    std::vector<SpotifyLoginEntry> entries = read_entries(path_);
    // Erasing before appending replaces this login's entry and moves it to the end: with A and B
    // kept, saving A leaves B, A. The other logins are written back as read.
    std::erase_if(entries, [&](const SpotifyLoginEntry& e) { return e.key == key_; });
    entries.push_back({key_, tokens});
    try {
        files::write_private_file(path_, format_spotify_session_file(entries));
    } catch (const std::exception& e) {
        // The login works for this run all the same; the next one asks again.
        console::log_line(std::string("Could not keep the Spotify login: ") + e.what());
    }
}

void SpotifyTokenFile::forget() {
    const std::lock_guard lock(file_mutex());
    std::vector<SpotifyLoginEntry> entries = read_entries(path_);
    // With no entry for this key the file is not touched, which also covers a file that
    // read_entries could not use.
    if (std::erase_if(entries, [&](const SpotifyLoginEntry& e) { return e.key == key_; }) == 0) return;
    try {
        // The last login takes the file with it, so no empty list is left behind. A failed removal
        // throws and is logged below like a failed write.
        if (entries.empty())
            std::filesystem::remove(path_);
        else
            files::write_private_file(path_, format_spotify_session_file(entries));
    } catch (const std::exception& e) {
        console::log_line(std::string("Could not forget the Spotify login: ") + e.what());
    }
}

}  // namespace listferry::auth
