#include "platform/spotify/client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/http/retry_after.h"

namespace listferry::spotify {

bool is_base62(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Message and reason of a Web API error body; the raw text when it is not one.
std::pair<std::string, std::string> api_error_fields(const http::Response& response) {
    const auto json = Json::parse(response.body, nullptr, false);
    if (json.is_object() && json.contains("error")) {
        const Json& error = json["error"];
        if (error.is_object()) {
            std::string message = error.contains("message") && error["message"].is_string()
                                      ? error["message"].get<std::string>()
                                      : std::string();
            std::string reason = error.contains("reason") && error["reason"].is_string()
                                     ? error["reason"].get<std::string>()
                                     : "";
            return {message, reason};
        }
        if (error.is_string()) {
            std::string message = error.get<std::string>();
            if (json.contains("error_description") && json["error_description"].is_string())
                message += ": " + json["error_description"].get<std::string>();
            return {message, ""};
        }
    }
    std::string text = response.body.substr(0, 200);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return {text, ""};
}

// The options with a real pause when none was given.
ClientOptions with_sleep(ClientOptions options) {
    if (!options.sleep) options.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    return options;
}

}  // namespace

std::optional<std::string> playlist_id_from_reference(std::string_view reference) {
    while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.front())))
        reference.remove_prefix(1);
    while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.back())))
        reference.remove_suffix(1);
    if (is_base62(reference)) return std::string(reference);
    if (reference.rfind("spotify:", 0) == 0) {
        const auto parts = split(reference, ':');
        // spotify:playlist:ID or spotify:user:U:playlist:ID
        if (parts.size() >= 3 && parts[parts.size() - 2] == "playlist" && is_base62(parts.back()) &&
            (parts.size() == 3 || (parts.size() == 5 && parts[1] == "user")))
            return std::string(parts.back());
        return std::nullopt;
    }
    std::string_view rest = reference;
    for (const std::string_view scheme : {"https://", "http://"})
        if (rest.rfind(scheme, 0) == 0) rest.remove_prefix(scheme.size());
    if (rest.rfind("open.spotify.com/", 0) != 0) return std::nullopt;
    rest.remove_prefix(std::string_view("open.spotify.com/").size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto parts = split(rest, '/');
    std::size_t i = 0;
    if (i < parts.size() && parts[i].rfind("intl-", 0) == 0) ++i;
    if (i < parts.size() && parts[i] == "embed") ++i;
    if (i + 1 < parts.size() && parts[i] == "playlist" && is_base62(parts[i + 1]) &&
        (i + 2 == parts.size() || (i + 3 == parts.size() && parts[i + 2].empty())))
        return std::string(parts[i + 1]);
    return std::nullopt;
}

void normalize_track_entries(Json& page) {
    if (!page.is_object() || !page.contains("items") || !page["items"].is_array()) return;
    for (Json& entry : page["items"]) {
        if (!entry.is_object()) continue;
        const auto item = entry.find("item");
        if (item != entry.end() && item->is_object()) continue;
        const auto track = entry.find("track");
        entry["item"] = track != entry.end() && track->is_object() ? *track : Json(nullptr);
    }
}

SpotifyClient::SpotifyClient(std::shared_ptr<OAuthManager> auth, Endpoints endpoints, http::Client& client,
                             ClientOptions options)
    : auth_(std::move(auth)),
      endpoints_(std::move(endpoints)),
      client_(&client),
      options_(with_sleep(std::move(options))) {}

Json SpotifyClient::get(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& query) {
    http::Request request;
    request.url = endpoints_.api_url + path + (query.empty() ? "" : "?" + http::form_encode(query));
    std::string token = auth_->get_access_token();
    bool refreshed = false;
    int waits = 0;
    while (true) {
        request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
        http::Outcome outcome = client_->perform(request);
        if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
        const http::Response& response = outcome.response;
        if (response.status >= 200 && response.status <= 299) {
            if (response.body.empty()) return Json(nullptr);
            auto json = Json::parse(response.body, nullptr, false);
            if (json.is_discarded())
                throw ApiError("GET " + http::redact_url(request.url) + ": the answer is not JSON", response,
                               "malformed answer", "");
            return json;
        }
        if (response.status == 401 && !refreshed) {
            refreshed = true;
            token = auth_->refresh_after_unauthorized(token);
            continue;
        }
        if (response.status == 429 && waits < options_.max_waits) {
            // Without a (readable) Retry-After the service gives no time: back off 1, 2, 4 s.
            const auto wait = http::retry_after_seconds(response);
            if (!wait || *wait <= options_.longest_wait.count()) {
                const std::chrono::seconds pause = wait ? std::chrono::seconds(std::max<long long>(*wait, 1))
                                                        : options_.first_backoff * (1 << waits);
                ++waits;
                options_.sleep(pause);
                continue;
            }
        }
        auto [message, reason] = api_error_fields(response);
        throw ApiError("HTTP " + std::to_string(response.status) + " from GET " +
                           http::redact_url(request.url) + (message.empty() ? "" : ": " + message),
                       response, message, reason);
    }
}

Json SpotifyClient::current_user() { return get("/me", {}); }

Json SpotifyClient::current_user_playlists(int offset) {
    // The first page is asked for without an offset, as the service's own first page.
    if (offset == 0) return get("/me/playlists", {{"limit", std::to_string(PAGE_SIZE)}});
    return get("/me/playlists", {{"offset", std::to_string(offset)}, {"limit", std::to_string(PAGE_SIZE)}});
}

Json SpotifyClient::playlist(std::string_view reference) {
    const auto id = playlist_id_from_reference(reference);
    if (!id) {
        const std::string shown(reference.substr(0, 200));
        throw ApiError("not a Spotify playlist link, URI or id: '" + shown + "'", 0,
                       "invalid playlist reference", {}, "");
    }
    return get("/playlists/" + *id, {{"additional_types", "track,episode"}});
}

Json SpotifyClient::playlist_items(std::string_view playlist_id, int offset) {
    const auto id = playlist_id_from_reference(playlist_id);
    if (!id)
        throw ApiError("not a Spotify playlist id: '" + std::string(playlist_id.substr(0, 200)) + "'", 0,
                       "invalid playlist id", {}, "");
    Json page = get("/playlists/" + *id + "/items", {{"offset", std::to_string(offset)},
                                                     {"limit", std::to_string(PAGE_SIZE)},
                                                     {"additional_types", "track,episode"}});
    normalize_track_entries(page);
    return page;
}

Json SpotifyClient::current_user_saved_tracks(int offset) {
    Json page = get("/me/tracks", {{"offset", std::to_string(offset)}, {"limit", std::to_string(PAGE_SIZE)}});
    normalize_track_entries(page);
    return page;
}

Json SpotifyClient::track(std::string_view track_id) {
    if (!is_base62(track_id))
        throw ApiError("not a Spotify track id: '" + std::string(track_id.substr(0, 200)) + "'", 0,
                       "invalid track id", {}, "");
    return get("/tracks/" + std::string(track_id), {});
}

}  // namespace listferry::spotify
