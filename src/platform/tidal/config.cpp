/*
 * Builds a Config from the environment, with the struct's defaults as fallbacks, and normalises a
 * copy of one; from_environment leaves sleep empty, and prepared fills it in.
 */
#include "platform/tidal/config.h"

#include <algorithm>

#include "platform/http/http.h"
#include "platform/tasks/stop.h"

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
    // The caller sees the stop (tasks::current_stop) after the pause and ends its work.
    if (!c.sleep) c.sleep = [](std::chrono::milliseconds d) { tasks::wait_unless_stopped(d); };
    // Each further repeat wait is twice the one before, so a first wait of zero would never grow:
    // 0 becomes 1 ms, while 1000 ms stays as it is.
    c.write_retry_first_wait = std::max(c.write_retry_first_wait, std::chrono::milliseconds(1));
    return c;
}

}  // namespace listferry::tidal
