// fake_routes.h: the answers of the four fake services, as functions of the world and one request.
// Used by FakeServices only; HTTP and faults stay there.
// Threads: REQUIRES the caller to hold the world's lock for the whole call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_services.h"
#include "fakes/fake_world.h"
#include "platform/http/http.h"

namespace listferry::testing::routes {

struct Call {
    std::string method;
    std::string endpoint;  // below the service's base, decoded: "/playlists/abc/items"
    std::string base_url;  // absolute base of the service
    Fields query;          // decoded, in order
    Fields form;           // the decoded body when it is url-encoded
    http::Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point now;

    [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> form_value(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        return http::find_header(headers, name);
    }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    http::Headers headers;
};

Reply json_reply(int status, const Json& body);

Reply spotify_accounts(World& world, const Call& call);
Reply spotify_api(World& world, const Call& call);
Reply tidal_auth(World& world, const Call& call);
Reply tidal_api(World& world, const Call& call);

// The body a service usually sends with `status` (for injected faults).
std::string usual_error_body(Service service, int status);

// SHA-256 of `text`, base64url without padding (the PKCE S256 challenge).
std::string s256(std::string_view text);

// An unguessable-looking, unique text: `prefix` and the world's counter, scrambled.
std::string make_token(std::string_view prefix, std::uint64_t& counter);

// Text helpers both services' routes use.
inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The pieces of `text` between `separator`s, empty ones included.
inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

}  // namespace listferry::testing::routes
