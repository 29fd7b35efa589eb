// spotify_tokens.h: the Spotify logins kept between runs, in ".spotify_session.yml" in the working
// directory (the data folder with --data-dir). The file holds one entry per login: the window's
// (PKCE) login by its Client ID, the console's settings login by client id and user name. It is
// read and written like ".session.yml": mode 0600, replaced whole, never through a link; a link, a
// FIFO, another user's file or an oversized one is refused unread and counts as holding nothing.
// Threads: any thread; reads and writes of the file within one process take turns. Two processes
// saving at the same moment may leave one of their entries unsaved (that login is asked again).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/spotify/token_store.h"

namespace listferry::auth {

inline constexpr const char* SPOTIFY_SESSION_FILE = ".spotify_session.yml";

// Which login an entry belongs to: the window's has no user name.
struct SpotifyLoginKey {
    std::string client_id;
    std::optional<std::string> username;
    bool operator==(const SpotifyLoginKey&) const = default;
};

// One entry of the file.
struct SpotifyLoginEntry {
    SpotifyLoginKey key;
    spotify::StoredTokens tokens;
};

// The file's text for `entries`: a YAML list, one mapping per entry with client_id, username (only
// for a settings login), access_token, expires_at (seconds since 1970, UTC) and refresh_token.
std::string format_spotify_session_file(const std::vector<SpotifyLoginEntry>& entries);

// The usable entries of the file's text; an entry with a missing or odd value (a token that is not
// one printable word, a time that is not a whole number) is left out. Throws YAML::Exception when
// the text is not YAML.
std::vector<SpotifyLoginEntry> parse_spotify_session_file(const std::string& text);

// The Client IDs of the window's logins kept in the file at `path`, in the file's order.
std::vector<std::string> kept_window_client_ids(
    const std::filesystem::path& path = std::filesystem::path(SPOTIFY_SESSION_FILE));

// The entry of one login in the file at `path` (relative paths are taken from the working directory
// at each call). A file that cannot be used is reported by console::log_line, without its content.
class SpotifyTokenFile final : public spotify::TokenStore {
public:
    explicit SpotifyTokenFile(SpotifyLoginKey key,
                              std::filesystem::path path = std::filesystem::path(SPOTIFY_SESSION_FILE));

    // A store that reports nothing kept until its first save: for a login the user asked for, which
    // must not be skipped because of an older entry.
    static std::shared_ptr<SpotifyTokenFile> for_new_login(SpotifyLoginKey key);

    std::optional<spotify::StoredTokens> load() override;
    void save(const spotify::StoredTokens& tokens) override;
    void forget() override;

private:
    const SpotifyLoginKey key_;
    const std::filesystem::path path_;
    bool ignore_kept_ = false;  // guarded by the file lock
};

}  // namespace listferry::auth
