#include "platform/tidal/config.h"

#include <algorithm>
#include <thread>

#include "platform/http/http.h"

namespace listferry::tidal {

Config Config::from_environment() {
    Config c;
    c.api_url = http::strip_trailing_slash(http::environment_setting("LISTFERRY_TIDAL_API_URL", c.api_url));
    c.auth_url =
        http::strip_trailing_slash(http::environment_setting("LISTFERRY_TIDAL_AUTH_URL", c.auth_url));
    c.client_id = http::environment_setting("LISTFERRY_TIDAL_CLIENT_ID", c.client_id);
    c.client_secret = http::environment_setting("LISTFERRY_TIDAL_CLIENT_SECRET", c.client_secret);
    return c;
}

Config Config::prepared() const {
    Config c = *this;
    c.api_url = http::strip_trailing_slash(c.api_url);
    c.auth_url = http::strip_trailing_slash(c.auth_url);
    if (!c.sleep) c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    c.write_retry_first_wait = std::max(c.write_retry_first_wait, std::chrono::milliseconds(1));
    return c;
}

}  // namespace listferry::tidal
