// login.h: the TIDAL login of the v1 adapter: the device login, and its tokens kept in
// ".session.yml" in the working directory, readable and writable by the owner only.
// Threads: open_tidal_session blocks its thread until the user has answered in the browser; call it
// from a worker thread in the window. The connection it returns is safe from many threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/tidal/config.h"
#include "platform/tidal/v1_port.h"

namespace listferry::tidal {

// The token file, in the working directory.
inline constexpr const char* TIDAL_SESSION_FILE = ".session.yml";

// Removes ".session.yml" (a link is removed, not followed); nothing when there is none. Throws
// std::filesystem::filesystem_error when the name cannot be removed.
void forget_tidal_session();

// Restores the TIDAL session from ".session.yml" or runs the device login. With `on_url` the login
// link is handed to it; without, it is printed and opened in the browser. Throws on a token file
// that is not valid YAML (before any session exists), on a failed login and on a failed file write;
// throws LoginCancelled when `stop` is requested while the device login waits.
std::shared_ptr<V1Port> open_tidal_session(std::optional<Config> config = std::nullopt,
                                           const std::function<void(const std::string&)>& on_url = {},
                                           const std::stop_token& stop = {});

// The token file's text for these values: four lines, keys in alphabetical order, plain scalars
// where YAML allows, quoted where it requires, null for a missing value.
std::string format_session_file(const std::optional<std::string>& access_token,
                                const std::optional<std::string>& refresh_token,
                                const std::optional<std::string>& session_id,
                                const std::optional<std::string>& token_type);

}  // namespace listferry::tidal
