// config.h: the settings of our TIDAL client: the two hosts' addresses, the device-login
// credentials, the page size and the pause that tests replace.
// Threads: a plain value; copy freely.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace listferry::tidal {

// The device-login credentials of TIDAL's limited-input apps. They are settings: TIDAL revokes such
// ids from time to time, so LISTFERRY_TIDAL_CLIENT_ID / LISTFERRY_TIDAL_CLIENT_SECRET replace them.
inline constexpr const char* DEFAULT_CLIENT_ID = "fX2JxdmntZWK0ixT";
inline constexpr const char* DEFAULT_CLIENT_SECRET = "1Nn9AfDAjxrgJFJbKNWLeAyKGVGmINuXPPLHVXAvxAg=";
inline constexpr const char* SCOPE = "r_usr w_usr w_sub";

struct Config {
    std::string api_url = "https://api.tidal.com/v1";
    std::string auth_url = "https://auth.tidal.com/v1/oauth2";
    std::string client_id = DEFAULT_CLIENT_ID;
    std::string client_secret = DEFAULT_CLIENT_SECRET;
    // Page size of album listings and search results.
    int page_size = 50;
    // Pauses between device-login polls and 412 retries; tests replace it.
    std::function<void(std::chrono::milliseconds)> sleep;

    // Defaults overridden by LISTFERRY_TIDAL_API_URL, LISTFERRY_TIDAL_AUTH_URL,
    // LISTFERRY_TIDAL_CLIENT_ID and LISTFERRY_TIDAL_CLIENT_SECRET.
    static Config from_environment();

    // This configuration with its addresses without trailing slashes and a real pause when none was
    // given.
    [[nodiscard]] Config prepared() const;
};

}  // namespace listferry::tidal
