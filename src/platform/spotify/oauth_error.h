// oauth_error.h: the failure of a Spotify login (the token manager's, the loopback listener's).
// Threads: a plain value; any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace listferry::spotify {

// A login that did not produce a token. `error` and `error_description` are the OAuth error answer's
// fields when there was one (either may be empty).
struct OAuthError : std::runtime_error {
    explicit OAuthError(const std::string& message, std::string error_code = {},
                        std::optional<std::string> description = std::nullopt)
        : std::runtime_error(message),
          error(std::move(error_code)),
          error_description(std::move(description)) {}

    std::string error;
    std::optional<std::string> error_description;
};

// The loopback listener could not take its port: another program listens on it.
struct AddressInUse : OAuthError {
    AddressInUse(const std::string& message, int held_port) : OAuthError(message), port(held_port) {}

    int port;
};

}  // namespace listferry::spotify
