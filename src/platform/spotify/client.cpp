/*
 * Reads playlists, saved tracks and single tracks from Spotify's Web API. The reading methods all
 * end in get(), which waits out a running pause, takes a token from the OAuthManager, sends the
 * request and returns parsed JSON or throws. A 401 is answered with one token refresh; a 429 sets
 * a pause or a quota deadline that is shared, under pause_mutex_, by all requests of the same
 * SpotifyClient. Ids and links are checked before anything is sent, and track listings pass
 * through normalize_track_entries() before read_track_page() sees them.
 */
#include "platform/spotify/client.h"

#include <algorithm>
#include <cctype>

#include "platform/http/retry_after.h"
#include "platform/tasks/stop.h"

namespace listferry::spotify {

namespace {

// The user's sentence for a used-up quota, with the time to try again when known.
std::string quota_text(const std::optional<std::chrono::seconds>& retry_after) {
    return "Spotify's request quota for this app is used up; try again " +
           (retry_after ? describe_wait(*retry_after) : std::string("later"));
}

}  // namespace

QuotaExceeded::QuotaExceeded(const std::string& request, http::Response answer, std::string text,
                             std::string why, std::optional<std::chrono::seconds> wait)
    : ApiError(quota_text(wait) + " (HTTP 429 from " + request + (text.empty() ? "" : ": " + text) + ")",
               std::move(answer), std::move(text), std::move(why)),
      retry_after(wait) {}

// Rounds to the nearest unit, and moves to the next unit when rounding fills the current one: 89 s
// is 1 minute, 90 s is 2 minutes, and 3570 s would be 60 minutes, so it becomes 1 hour. Hours run
// up to 35; from 35.5 hours on the count is in days. Zero and negative waits count as 1 second.
RoundedWait round_wait(std::chrono::seconds wait) {
    constexpr long long DAY = 24LL * 3600;
    const long long seconds = std::max<long long>(wait.count(), 1);
    if (seconds < 60) return {seconds, RoundedWait::Unit::second};
    if (const long long minutes = (seconds + 30) / 60; minutes < 60)
        return {minutes, RoundedWait::Unit::minute};
    if (const long long hours = (seconds + 1800) / 3600; hours < 36) return {hours, RoundedWait::Unit::hour};
    return {(seconds + DAY / 2) / DAY, RoundedWait::Unit::day};
}

std::string describe_wait(std::chrono::seconds wait) {
    const RoundedWait rounded = round_wait(wait);
    // Indexed by the value of RoundedWait::Unit, so the order here must follow that enumeration.
    const char* const units[] = {"second", "minute", "hour", "day"};
    return "in about " + std::to_string(rounded.count) + " " + units[static_cast<int>(rounded.unit)] +
           (rounded.count == 1 ? "" : "s");
}

// Checks the characters only, not the length. The cast matters: isalnum() is undefined for a
// negative char, which bytes above 0x7F can be.
bool is_base62(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {

// Keeps empty parts, so n separators give n + 1 parts: "a//b" becomes "a", "", "b". The parts are
// views into `text` and must not outlive its characters.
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
    // With exceptions off, a body that is not JSON gives a discarded value, which is not an object
    // and so falls through to the raw text.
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
        // The flat form: an "error" of "x" with an "error_description" of "y" gives the message
        // "x: y" and no reason.
        if (error.is_string()) {
            std::string message = error.get<std::string>();
            if (json.contains("error_description") && json["error_description"].is_string())
                message += ": " + json["error_description"].get<std::string>();
            return {message, ""};
        }
    }
    // Cut to 200 bytes, so that a whole HTML error page does not end up in an exception text.
    std::string text = response.body.substr(0, 200);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return {text, ""};
}

// The options with real waits and the steady clock where none were given.
ClientOptions with_defaults(ClientOptions options) {
    // Calling an empty std::function would throw, so both are filled in here and used unchecked
    // later. The stop is looked up at each sleep, on the thread that sleeps, not when the client
    // is built.
    if (!options.sleep)
        options.sleep = [](std::chrono::milliseconds d) {
            return tasks::wait_unless_stopped(d, tasks::current_stop());
        };
    if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
    return options;
}

}  // namespace

// Tries a bare id first, then a "spotify:" URI, then a web link whose scheme may be left out.
// Anything else gives nothing, and surrounding white space is ignored.
std::optional<std::string> playlist_id_from_reference(std::string_view reference) {
    while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.front())))
        reference.remove_prefix(1);
    while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.back())))
        reference.remove_suffix(1);
    if (is_base62(reference)) return std::string(reference);
    // A text with this prefix is judged as a URI alone and never tried as a link.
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
    // Cut before splitting, so that a share parameter after the id does not become part of it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto parts = split(rest, '/');
    // `i` steps over the optional leading parts. For "intl-de/playlist/ID/" the parts are
    // "intl-de", "playlist", "ID" and "", so i is 1 and the empty fourth part is accepted as a
    // trailing slash; any further path part is not.
    std::size_t i = 0;
    if (i < parts.size() && parts[i].rfind("intl-", 0) == 0) ++i;
    if (i < parts.size() && parts[i] == "embed") ++i;
    if (i + 1 < parts.size() && parts[i] == "playlist" && is_base62(parts[i + 1]) &&
        (i + 2 == parts.size() || (i + 3 == parts.size() && parts[i + 2].empty())))
        return std::string(parts[i + 1]);
    return std::nullopt;
}

// Afterwards each object entry has an "item" that is an object or null, so readers need to look at
// one key only. A page without an items list is left as it is, for the page check to judge.
void normalize_track_entries(Json& page) {
    if (!page.is_object() || !page.contains("items") || !page["items"].is_array()) return;
    for (Json& entry : page["items"]) {
        if (!entry.is_object()) continue;
        const auto item = entry.find("item");
        if (item != entry.end() && item->is_object()) continue;
        const auto track = entry.find("track");
        // The track is copied, not moved: "track" stays in the entry.
        entry["item"] = track != entry.end() && track->is_object() ? *track : Json(nullptr);
    }
}

// Only the address of `client` is kept, so it must outlive this object.
SpotifyClient::SpotifyClient(std::shared_ptr<OAuthManager> auth, Endpoints endpoints, http::Client& client,
                             ClientOptions options)
    : auth_(std::move(auth)),
      endpoints_(std::move(endpoints)),
      client_(&client),
      options_(with_defaults(std::move(options))) {}

// Returns once no pause stands in the way of `request`. Throws QuotaExceeded while a quota
// deadline lies ahead, and StopRequested when the sleep reports a stop.
void SpotifyClient::wait_for_pause(const std::string& request) {
    // A pause waited for once is done even when the clock says otherwise (a test's sleep takes no
    // time); one that another 429 made longer meanwhile is waited for again.
    TimePoint waited{};
    while (true) {
        std::chrono::steady_clock::duration left{};
        {
            // Held only to read the deadlines, never during the sleep, so other threads can
            // lengthen the pause or set a quota meanwhile; the next turn of the loop sees both.
            std::lock_guard lock(pause_mutex_);
            const TimePoint now = options_.now();
            // Fails without sending anything; the 429 answer in the exception is made up here. The
            // time left is rounded up, so 0.4 s is told as 1 s.
            if (now < quota_until_)
                throw QuotaExceeded(request, http::Response{429, {}, {}}, "", quota_reason_,
                                    std::chrono::ceil<std::chrono::seconds>(quota_until_ - now));
            if (paused_until_ <= waited || paused_until_ <= now) return;
            // Remembers the deadline slept for. If it is still the same on the next turn the
            // method returns; if another thread moved it from 5 s to 9 s, the difference is slept
            // as well.
            waited = paused_until_;
            left = paused_until_ - now;
        }
        if (!options_.sleep(std::chrono::ceil<std::chrono::milliseconds>(left))) throw tasks::StopRequested{};
    }
}

void SpotifyClient::pause_until(TimePoint until) {
    std::lock_guard lock(pause_mutex_);
    // Takes the later deadline, so a 429 naming 2 s cannot shorten a pause of 30 s already set.
    paused_until_ = std::max(paused_until_, until);
}

Json SpotifyClient::get(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& query) {
    http::Request request;
    request.url = endpoints_.api_url + path + (query.empty() ? "" : "?" + http::form_encode(query));
    const std::string shown = "GET " + http::redact_url(request.url);
    // Comes before the token, so a used-up quota throws without asking the OAuthManager for one.
    wait_for_pause(shown);
    std::string token = auth_->get_access_token();
    bool refreshed = false;
    int waits = 0;
    while (true) {
        // Rebuilt on every attempt, because a refresh may have replaced the token.
        request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
        http::Outcome outcome = client_->perform(request);
        // A transport failure is thrown at once; this loop repeats a request only after a 401 or a
        // 429.
        if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
        const http::Response& response = outcome.response;
        if (response.status >= 200 && response.status <= 299) {
            // An empty success body becomes a null value, not an error, and check_page() reports
            // such a page as "empty".
            if (response.body.empty()) return Json(nullptr);
            auto json = Json::parse(response.body, nullptr, false);
            if (json.is_discarded())
                throw ApiError(shown + ": the answer is not JSON", response, "malformed answer", "");
            return json;
        }
        // Refreshes once per call: a second 401 goes on to the ApiError at the end. The pause is
        // checked again because another thread may have met a 429 during the refresh.
        if (response.status == 401 && !refreshed) {
            refreshed = true;
            token = auth_->refresh_after_unauthorized(token);
            wait_for_pause(shown);
            continue;
        }
        auto [message, reason] = api_error_fields(response);
        if (response.status == 429) {
            const auto wait = http::retry_after_seconds(response);
            // A Retry-After of 0 is raised to 1 s, so the request is not repeated without a pause.
            const auto retry_after =
                wait ? std::optional(std::chrono::seconds(std::max<long long>(*wait, 1))) : std::nullopt;
            // A wait of minutes or more (or a used-up quota that names no wait): the user hears of it,
            // nothing sleeps. A quota that names a short wait is waited out as any 429.
            if ((retry_after && *retry_after > options_.longest_wait) ||
                (!wait && reason == "QUOTA_EXCEEDED")) {
                // Without a stated wait there is no deadline to store: this request fails, but
                // later ones are still sent.
                if (retry_after) {
                    std::lock_guard lock(pause_mutex_);
                    quota_until_ = std::max(quota_until_, options_.now() + *retry_after);
                    quota_reason_ = reason;
                }
                throw QuotaExceeded(shown, response, message, reason, retry_after);
            }
            // Every request of the client waits this out. Without a (readable) Retry-After the
            // service gives no time: back off 1, 2, 4 s.
            const std::chrono::seconds pause = retry_after.value_or(options_.first_backoff * (1 << waits));
            // Set before the check on max_waits, so other requests hold back even when this one
            // gives up and throws. With max_waits at 3, the fourth 429 ends the call.
            pause_until(options_.now() + pause);
            if (waits < options_.max_waits) {
                ++waits;
                wait_for_pause(shown);
                continue;
            }
        }
        throw ApiError("HTTP " + std::to_string(response.status) + " from " + shown +
                           (message.empty() ? "" : ": " + message),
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
        // Cut to 200 bytes, since the reference may be any pasted text.
        const std::string shown(reference.substr(0, 200));
        throw ApiError("not a Spotify playlist link, URI or id: '" + shown + "'", 0,
                       "invalid playlist reference", {}, "");
    }
    return get("/playlists/" + *id, {{"additional_types", "track,episode"}});
}

Json SpotifyClient::playlist_items(std::string_view playlist_id, int offset) {
    // Links and URIs are accepted here too, and only the extracted id goes into the path.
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

// The PAGE_SIZE passed on must stay the limit that playlist_items() sends, as the page is read
// against it.
Page<Track> SpotifyClient::playlist_tracks(std::string_view playlist_id, int offset) {
    return read_track_page(playlist_items(playlist_id, offset), PAGE_SIZE,
                           "Spotify page at offset " + std::to_string(offset));
}

Page<Track> SpotifyClient::saved_tracks(int offset) {
    return read_track_page(current_user_saved_tracks(offset), PAGE_SIZE,
                           "Spotify page at offset " + std::to_string(offset));
}

Json SpotifyClient::track(std::string_view track_id) {
    // Takes a bare id only, not a link or URI. The check keeps a "/" or "?" from changing the
    // request path.
    if (!is_base62(track_id))
        throw ApiError("not a Spotify track id: '" + std::string(track_id.substr(0, 200)) + "'", 0,
                       "invalid track id", {}, "");
    return get("/tracks/" + std::string(track_id), {});
}

}  // namespace listferry::spotify
