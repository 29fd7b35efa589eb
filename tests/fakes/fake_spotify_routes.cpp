// The fake Spotify Accounts service and Web API.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "fakes/fake_routes.h"

namespace listferry::testing::routes {

namespace {

// Counted from the moment /authorize issues the code. The token endpoint compares with >=, so a
// code presented exactly ten minutes later is already refused.
constexpr auto CODE_LIFETIME = std::chrono::minutes(10);
// Playlist entries are stamped one minute apart counting up from here: position 0 gets this time
// and position 2 gets 09:33:07Z, so added_at follows the list order.
constexpr std::int64_t FIRST_ADDED_AT = 1749893467;   // 2025-06-14T09:31:07Z
// Saved tracks run the other way, one hour back per position, since that listing is newest first:
// position 2 is stamped 19:14:55Z.
constexpr std::int64_t NEWEST_SAVED_AT = 1767993295;  // 2026-01-09T21:14:55Z
const char* WEB = "https://api.spotify.com/v1";

// Used by /authorize for an unknown client or an unaccepted redirect URI, when there is no
// accepted address to send the browser to. The text is inserted as it stands, so it must already
// be valid HTML.
Reply html_error(std::string_view text) {
    Reply reply;
    reply.status = 400;
    reply.content_type = "text/html; charset=utf-8";
    reply.body =
        "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>Oops! Something went wrong"
        "</h1><p>" +
        std::string(text) + "</p></body></html>";
    return reply;
}

// The flat error shape of the token endpoint. The status is 400 even for invalid_client, so a
// client has to tell failures apart by the error field.
Reply oauth_error(std::string_view error, std::string_view description) {
    return json_reply(400, {{"error", error}, {"error_description", description}});
}

Reply api_error(int status, std::string_view message) {
    return json_reply(status, {{"error", {{"status", status}, {"message", message}}}});
}

// Continues whatever query the target already has: a URI ending in /cb?x=1 goes on with &code=...,
// while one without a query starts it with ?code=...
Reply redirect_to(const std::string& target, const Fields& fields) {
    Reply reply;
    reply.status = 302;
    reply.content_type = "text/html; charset=utf-8";
    reply.headers = {{"Location", target + (target.find('?') == std::string::npos ? "?" : "&") +
                                      http::form_encode(fields)}};
    return reply;
}

struct LoopbackParts {
    std::string host;
    std::string port;
    std::string path;
};

// Host, port and path of an http address on 127.0.0.1 or [::1]; "localhost" is not one.
std::optional<LoopbackParts> loopback(std::string_view uri) {
    // Peels the text from the left: the scheme, then everything up to the first slash as the
    // authority, then the rest, query string included, as the path. A missing path counts as "/",
    // so both spellings of a bare address compare equal. nullopt stands for a malformed address as
    // well as for one that is not loopback, and redirect_allowed treats the two alike.
    if (!starts_with(uri, "http://")) return std::nullopt;
    uri.remove_prefix(7);
    const auto slash = uri.find('/');
    const std::string_view authority = uri.substr(0, slash);
    LoopbackParts parts;
    parts.path = slash == std::string_view::npos ? "/" : std::string(uri.substr(slash));
    std::string_view port;
    if (starts_with(authority, "[::1]")) {
        parts.host = "[::1]";
        if (authority.size() > 5) {
            if (authority[5] != ':') return std::nullopt;
            port = authority.substr(6);
        }
    } else if (starts_with(authority, "127.0.0.1")) {
        parts.host = "127.0.0.1";
        if (authority.size() > 9) {
            if (authority[9] != ':') return std::nullopt;
            port = authority.substr(10);
        }
    } else {
        return std::nullopt;
    }
    // all_of is true for an empty range, so an address without a port, or with a bare colon,
    // passes and leaves the port empty.
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    parts.port = std::string(port);
    return parts;
}

// Tries three rules in order. An exact match with a registered URI is enough. Failing that, only
// loopback addresses go on: they are accepted outright if the app has any_loopback_redirect, or,
// in a PKCE request, if a registered loopback URI has the same host and path. The port is not
// compared, which lets a native app listen on whichever port is free: /callback registered on port
// 8080 also admits /callback on port 53211.
bool redirect_allowed(const SpotifyApp& app, const std::string& uri, bool pkce) {
    if (std::find(app.redirect_uris.begin(), app.redirect_uris.end(), uri) != app.redirect_uris.end())
        return true;
    const auto asked = loopback(uri);
    if (!asked) return false;
    if (app.any_loopback_redirect) return true;
    if (!pkce) return false;
    for (const auto& registered : app.redirect_uris) {
        const auto known = loopback(registered);
        if (known && known->host == asked->host && known->path == asked->path) return true;
    }
    return false;
}

// Decodes the standard alphabet, as Basic credentials need. Padding is stripped first; another
// character outside the alphabet, white space included, gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        // Each character adds six bits, and a byte is taken off the top whenever eight are
        // waiting. "YWI" brings 18 bits, which give the two bytes "ab"; the two bits left over are
        // dropped. The buffer is not cleared in between: old bits shift out of the unsigned value,
        // and the 0xFF mask hides the rest.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Compares whole words of the space-separated list, so a granted "playlist-read-private" does not
// satisfy a request for "playlist-read".
bool has_scope(const std::string& granted, std::string_view wanted) {
    for (const auto& part : split(granted, ' '))
        if (part == wanted) return true;
    return false;
}

// Records the new access token in the world before answering, which is what lets web_api find its
// scope and expiry later. refresh_token goes into the answer only when one is passed in; storing
// it is the caller's job.
Json token_answer(SpotifyWorld& world, const std::string& client_id, const std::string& scope,
                  std::chrono::steady_clock::time_point now, std::optional<std::string> refresh_token) {
    const std::string access = make_token("BQ", world.issued);
    world.access_tokens[access] = {client_id, scope, now + std::chrono::seconds(world.settings.expires_in)};
    Json answer = {{"access_token", access},
                   {"token_type", "Bearer"},
                   {"scope", scope},
                   {"expires_in", world.settings.expires_in}};
    if (refresh_token) answer["refresh_token"] = *refresh_token;
    return answer;
}

// --- Accounts -------------------------------------------------------------------------------------

Reply authorize(SpotifyWorld& world, const Call& call) {
    // The order of the checks decides where an error goes. Until the client and its redirect URI
    // are accepted, errors are shown as an HTML page. After that each outcome, error or code,
    // travels back through the redirect.
    const SpotifyApp* app = world.find_app(call.query_value("client_id").value_or(""));
    if (app == nullptr) return html_error("INVALID_CLIENT: Invalid client");
    const auto redirect_uri = call.query_value("redirect_uri");
    const auto challenge = call.query_value("code_challenge");
    if (!redirect_uri || !redirect_allowed(*app, *redirect_uri, challenge.has_value()))
        return html_error("INVALID_CLIENT: Invalid redirect URI");
    const auto state = call.query_value("state");
    // Returns the state exactly as received, and only when the request had one, so a client can
    // match failures to its request as well as successes.
    auto back = [&](Fields fields) {
        if (state) fields.emplace_back("state", *state);
        return redirect_to(*redirect_uri, fields);
    };
    // An absent optional is unequal to any text, so a missing response_type takes this path. The
    // code_challenge_method test below works the same way: an omitted method is refused.
    if (call.query_value("response_type") != "code") return back({{"error", "unsupported_response_type"}});
    // An app without a secret has nothing else to prove itself with at the token endpoint, so it
    // must use PKCE. An app with a secret may add a challenge or leave it out.
    if (!app->client_secret && !challenge)
        return back({{"error", "invalid_request"}, {"error_description", "code_challenge required"}});
    if (challenge && call.query_value("code_challenge_method") != "S256")
        return back(
            {{"error", "invalid_request"}, {"error_description", "code_challenge_method must be S256"}});
    if (world.settings.refuse_authorization) return back({{"error", "access_denied"}});

    const std::string code = make_token("AQD", world.issued);
    // Keeps what the token endpoint will compare against: the client, the exact redirect URI, the
    // challenge (empty when there is none) and the scope as requested. The last field marks the
    // code as not yet used.
    world.codes[code] = {app->client_id,           *redirect_uri,
                         challenge.value_or(""),   call.query_value("scope").value_or(""),
                         call.now + CODE_LIFETIME, false};
    return back({{"code", code}});
}

Reply token(SpotifyWorld& world, const Call& call) {
    // Only the beginning is compared, so a charset parameter may follow the media type. Another
    // content type gets the same answer as a missing grant_type.
    const auto type = call.header("Content-Type").value_or("");
    if (!starts_with(type, "application/x-www-form-urlencoded"))
        return oauth_error("unsupported_grant_type", "grant_type parameter is missing");
    const auto grant = call.form_value("grant_type");
    if (!grant || grant->empty())
        return oauth_error("unsupported_grant_type", "grant_type parameter is missing");

    std::string client_id;
    std::optional<std::string> secret;
    // An Authorization header takes precedence. Once it is present, client_id and client_secret in
    // the form are not looked at, and a header that is not well-formed Basic fails at once without
    // falling back to the form.
    if (const auto authorization = call.header("Authorization")) {
        if (!starts_with(*authorization, "Basic ")) return oauth_error("invalid_client", "Invalid client");
        const auto decoded = base64_decode(authorization->substr(6));
        const auto colon = decoded ? decoded->find(':') : std::string::npos;
        if (colon == std::string::npos) return oauth_error("invalid_client", "Invalid client");
        // Splits at the first colon, so a secret may itself contain colons: "id:a:b" gives the
        // secret "a:b".
        client_id = decoded->substr(0, colon);
        secret = decoded->substr(colon + 1);
    } else {
        client_id = call.form_value("client_id").value_or("");
        secret = call.form_value("client_secret");
    }
    const SpotifyApp* app = world.find_app(client_id);
    if (app == nullptr) return oauth_error("invalid_client", "Invalid client");
    // A secret is checked only when one was sent, and one sent for an app that has none is refused
    // too. Past this line, having a secret means having the right one, which is why
    // `authenticated` needs no more than has_value().
    if (secret && (!app->client_secret || *secret != *app->client_secret))
        return oauth_error("invalid_client", "Invalid client secret");
    const bool authenticated = secret.has_value();

    if (*grant == "authorization_code") {
        const auto it = world.codes.find(call.form_value("code").value_or(""));
        if (it == world.codes.end() || it->second.used || call.now >= it->second.expires_at ||
            it->second.client_id != client_id)
            return oauth_error("invalid_grant", "Invalid authorization code");
        SpotifyAuthCode& code = it->second;
        // The URI must be the same text that was given to /authorize, port included; the looser
        // loopback matching applies only there.
        if (call.form_value("redirect_uri") != code.redirect_uri)
            return oauth_error("invalid_grant", "Invalid redirect URI");
        // A code issued with a challenge is proved by the verifier, and the secret is then
        // optional. One issued without a challenge needs a client that has authenticated.
        if (!code.challenge.empty()) {
            const auto verifier = call.form_value("code_verifier");
            if (!verifier) return oauth_error("invalid_request", "code_verifier required");
            if (s256(*verifier) != code.challenge)
                return oauth_error("invalid_grant", "code_verifier was incorrect");
        } else if (!authenticated) {
            return oauth_error("invalid_client", "Invalid client");
        }
        // Marked only after the checks have passed, so a request refused for a wrong verifier or
        // redirect URI leaves the code good for another try. The entry stays in the map, and a
        // second use is refused.
        code.used = true;
        const std::string refresh = make_token("AQB", world.issued);
        // Remembers whether the client authenticated. A refresh token obtained with the secret can
        // later be used only with it, while one obtained through PKCE alone needs none.
        world.refresh_tokens[refresh] = {client_id, code.scope, authenticated, false};
        return json_reply(200, token_answer(world, client_id, code.scope, call.now, refresh));
    }
    if (*grant == "refresh_token") {
        const std::string presented = call.form_value("refresh_token").value_or("");
        const auto it = world.refresh_tokens.find(presented);
        if (it == world.refresh_tokens.end() || it->second.client_id != client_id)
            return oauth_error("invalid_grant", "Invalid refresh token");
        if (it->second.revoked) return oauth_error("invalid_grant", "Refresh token revoked");
        if (it->second.confidential && !authenticated) return oauth_error("invalid_client", "Invalid client");
        // Copied because rotation erases the entry, which would leave `it` dangling before the
        // scope is read for the answer.
        const SpotifyRefreshToken state = it->second;
        std::optional<std::string> rotated;
        // With rotation on, the old token stops working at once and the same grant moves to a new
        // one that the client must store. With it off, the answer has no refresh_token and the
        // client keeps the one it has.
        if (world.settings.rotate_refresh_tokens) {
            world.refresh_tokens.erase(it);
            rotated = make_token("AQB", world.issued);
            world.refresh_tokens[*rotated] = state;
        }
        return json_reply(200, token_answer(world, client_id, state.scope, call.now, rotated));
    }
    return oauth_error("unsupported_grant_type", "Unsupported grant type");
}

// --- Web API --------------------------------------------------------------------------------------

struct Window {
    // Zero-based position of the first item wanted. It may lie past the end, which gives an empty
    // page and not an error.
    int offset = 0;
    int limit = 0;
};

// Accepts one to nine decimal digits and no sign. The length limit keeps std::stoi within int and
// leaves room to add a page size to the largest offset, 999999999, without overflow.
std::optional<int> parse_count(const std::string& text) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return std::stoi(text);
}

// The page asked for, or the service's refusal.
std::optional<Reply> read_window(const Call& call, int default_limit, int max_limit, Window& window) {
    // A returned Reply is the refusal to send back; nullopt means success, with `window` filled
    // in. A limit of 0 or above max_limit is refused, not clamped, so with a maximum of 50 a
    // request for 51 gets a 400.
    window.limit = default_limit;
    if (const auto text = call.query_value("limit")) {
        const auto limit = parse_count(*text);
        if (!limit || *limit < 1 || *limit > max_limit) return api_error(400, "Invalid limit");
        window.limit = *limit;
    }
    if (const auto text = call.query_value("offset")) {
        const auto offset = parse_count(*text);
        if (!offset) return api_error(400, "Invalid offset");
        window.offset = *offset;
    }
    return std::nullopt;
}

// A paging object for `endpoint`; its links keep the request's other query fields.
Json page(const Call& call, const std::string& endpoint, const Fields& other_fields, Window window, int total,
          Json items) {
    // With 45 items and a limit of 20, the page at offset 20 links on to 40, and at offset 40 next
    // is null because 60 is not below 45. A step back from offset 10 stops at 0 instead of going
    // negative.
    auto link = [&](int offset) {
        Fields fields = {{"offset", std::to_string(offset)}, {"limit", std::to_string(window.limit)}};
        fields.insert(fields.end(), other_fields.begin(), other_fields.end());
        return call.base_url + endpoint + "?" + http::form_encode(fields);
    };
    return {{"href", link(window.offset)},
            {"items", std::move(items)},
            {"limit", window.limit},
            {"next",
             window.offset + window.limit < total ? Json(link(window.offset + window.limit)) : Json(nullptr)},
            {"offset", window.offset},
            {"previous",
             window.offset > 0 ? Json(link(std::max(0, window.offset - window.limit))) : Json(nullptr)},
            {"total", total}};
}

// page() writes its own offset and limit, so the originals are taken out here; otherwise its links
// could carry both twice.
Fields fields_other_than_paging(const Call& call) {
    Fields out;
    for (const auto& field : call.query)
        if (field.first != "offset" && field.first != "limit") out.push_back(field);
    return out;
}

Json user_reference(std::string_view id) {
    const std::string text(id);
    return {{"external_urls", {{"spotify", "https://open.spotify.com/user/" + text}}},
            {"href", std::string(WEB) + "/users/" + text},
            {"id", text},
            {"type", "user"},
            {"uri", "spotify:user:" + text}};
}

// Under owner_only_items the contents of a playlist are hidden unless the user owns it or it is
// collaborative. Its metadata stays visible either way.
bool items_readable(const SpotifyWorld& world, const SpotifyPlaylistSpec& playlist) {
    return !world.settings.owner_only_items || playlist.owner_id == world.user_id || playlist.collaborative;
}

// An episode becomes a null record when the caller did not ask for episodes. The entry itself
// stays, so positions, totals and timestamps do not shift. A null record also makes is_local false
// and empties the added_by id.
Json playlist_entry(const SpotifyWorld& world, const SpotifyPlaylistSpec& playlist, std::size_t index,
                    bool with_episodes) {
    Json record = playlist.items[index];
    if (record.is_object() && record.value("type", "") == "episode" && !with_episodes) record = nullptr;
    Json entry = {{"added_at", spotify_time(FIRST_ADDED_AT + static_cast<std::int64_t>(index) * 60)},
                  {"added_by", user_reference(record.is_null() ? "" : playlist.owner_id)},
                  {"is_local", record.is_object() && record.value("is_local", false)},
                  {"primary_color", nullptr},
                  {"video_thumbnail", {{"url", nullptr}}}};
    // Both conditions hold for a setting that is neither track nor item, and the record then
    // appears under both names.
    if (world.settings.entry_keys != EntryKeys::track) entry["item"] = record;
    if (world.settings.entry_keys != EntryKeys::item) entry["track"] = record;
    return entry;
}

Json items_page(const Call& call, const SpotifyWorld& world, const SpotifyPlaylistSpec& playlist,
                const std::string& endpoint, const Fields& other_fields, Window window) {
    const bool with_episodes = [&] {
        for (const auto& type : split(call.query_value("additional_types").value_or(""), ','))
            if (type == "episode") return true;
        return false;
    }();
    Json items = Json::array();
    const auto total = static_cast<int>(playlist.items.size());
    // The end is the smaller of the total and the window's end: 45 items at offset 40 with limit
    // 20 give positions 40 to 44. With an offset past the total the loop does not run.
    for (int i = window.offset; i < std::min(total, window.offset + window.limit); ++i)
        items.push_back(playlist_entry(world, playlist, static_cast<std::size_t>(i), with_episodes));
    return page(call, endpoint, other_fields, window, total, std::move(items));
}

Json playlist_summary(const Call& call, const SpotifyWorld& world, const SpotifyPlaylistSpec& playlist) {
    Json owner = user_reference(playlist.owner_id);
    owner["display_name"] = playlist.owner_id == world.user_id ? Json(world.display_name)
                            : playlist.owner_display_name      ? Json(*playlist.owner_display_name)
                                                               : Json(nullptr);
    const std::string self = call.base_url + "/playlists/" + playlist.id;
    // snapshot_id is derived from the playlist's id and item count, so swapping one item for
    // another keeps the same snapshot.
    Json summary = {{"collaborative", playlist.collaborative},
                    {"description", playlist.description},
                    {"external_urls", {{"spotify", "https://open.spotify.com/playlist/" + playlist.id}}},
                    {"href", self},
                    {"id", playlist.id},
                    {"images", Json::array()},
                    {"name", playlist.name},
                    {"owner", owner},
                    {"primary_color", nullptr},
                    {"public", playlist.is_public},
                    {"snapshot_id", "AAAA" + spotify_id("snapshot:" + playlist.id + ":" +
                                                        std::to_string(playlist.items.size()))},
                    {"type", "playlist"},
                    {"uri", "spotify:playlist:" + playlist.id}};
    const auto total = static_cast<int>(playlist.items.size());
    if (world.settings.entry_keys != EntryKeys::track)
        summary["items"] = {{"href", self + "/items"}, {"total", total}};
    if (world.settings.entry_keys != EntryKeys::item)
        summary["tracks"] = {{"href", self + "/tracks"}, {"total", total}};
    return summary;
}

bool is_base62(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(),
                                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// GET /tracks/{id}: any track the world holds, in a playlist or among the saved tracks. Track ids
// are 22 base-62 characters; anything else is refused as the service refuses it.
Reply one_track(const SpotifyWorld& world, const std::string& id) {
    if (id.size() != 22 || !is_base62(id)) return api_error(400, "Invalid base62 id");
    // The contains() test must come before record["id"], because indexing a const object needs the
    // key to exist. A record with no id, or a null one, simply does not match.
    const auto is_it = [&id](const Json& record) {
        return record.is_object() && record.value("type", "") == "track" && record.contains("id") &&
               record["id"] == id;
    };
    // Saved tracks are searched first, so if both places hold the id, the saved record is the one
    // returned.
    for (const Json& record : world.saved_tracks)
        if (is_it(record)) return json_reply(200, record);
    for (const SpotifyPlaylistSpec& playlist : world.playlists)
        for (const Json& record : playlist.items)
            if (is_it(record)) return json_reply(200, record);
    return api_error(404, "Resource not found");
}

Reply web_api(SpotifyWorld& world, const Call& call) {
    if (call.method != "GET") return api_error(405, "Method not allowed");
    // Authentication comes before routing, so a bad token gets its 401 even on a path that does
    // not exist. A scheme other than Bearer is a 400.
    const auto authorization = call.header("Authorization");
    if (!authorization || authorization->empty()) return api_error(401, "No token provided");
    if (!starts_with(*authorization, "Bearer "))
        return api_error(400, "Only valid bearer authentication supported");
    const auto token = world.access_tokens.find(authorization->substr(7));
    if (token == world.access_tokens.end()) return api_error(401, "Invalid access token");
    if (call.now >= token->second.expires_at) return api_error(401, "The access token expired");
    const std::string scope = token->second.scope;
    // Scopes count only while enforce_scopes is on; otherwise no token is taken to lack anything.
    auto lacks = [&](std::string_view wanted) {
        return world.settings.enforce_scopes && !has_scope(scope, wanted);
    };

    // Dropping the leading slash turns "/me/playlists" into the parts "me" and "playlists". The
    // endpoint must have at least one character, since substr(1) throws on an empty view.
    const std::vector<std::string> parts = split(std::string_view(call.endpoint).substr(1), '/');
    if (parts.size() == 1 && parts[0] == "me") {
        Json me = user_reference(world.user_id);
        me["account_id"] = spotify_id("account:" + world.user_id).substr(0, 10);
        me["display_name"] = world.display_name;
        me["images"] = Json::array();
        return json_reply(200, me);
    }
    if (parts.size() == 2 && parts[0] == "me" && parts[1] == "playlists") {
        if (lacks("playlist-read-private")) return api_error(403, "Insufficient client scope");
        Window window;
        if (auto refusal = read_window(call, 20, 50, window)) return *refusal;
        // Playlists that are not listed are left out before paging, so total and offset count only
        // the ones shown.
        std::vector<const SpotifyPlaylistSpec*> listed;
        for (const auto& playlist : world.playlists)
            if (playlist.listed) listed.push_back(&playlist);
        Json items = Json::array();
        const auto total = static_cast<int>(listed.size());
        for (int i = window.offset; i < std::min(total, window.offset + window.limit); ++i)
            items.push_back(playlist_summary(call, world, *listed[static_cast<std::size_t>(i)]));
        return json_reply(200,
                          page(call, call.endpoint, fields_other_than_paging(call), window, total, items));
    }
    if (parts.size() == 2 && parts[0] == "me" && parts[1] == "tracks") {
        if (lacks("user-library-read")) return api_error(403, "Insufficient client scope");
        Window window;
        if (auto refusal = read_window(call, 20, 50, window)) return *refusal;
        Json items = Json::array();
        const auto total = static_cast<int>(world.saved_tracks.size());
        for (int i = window.offset; i < std::min(total, window.offset + window.limit); ++i)
            items.push_back(
                {{"added_at", spotify_time(NEWEST_SAVED_AT - static_cast<std::int64_t>(i) * 3600)},
                 {"track", world.saved_tracks[static_cast<std::size_t>(i)]}});
        return json_reply(200,
                          page(call, call.endpoint, fields_other_than_paging(call), window, total, items));
    }
    if ((parts.size() == 2 || parts.size() == 3) && parts[0] == "playlists") {
        // A malformed id gives 400 and a well-formed but unknown one 404. The length is not
        // checked here, unlike that of a track id.
        if (!is_base62(parts[1])) return api_error(400, "Invalid base62 id");
        const SpotifyPlaylistSpec* playlist = world.find_playlist(parts[1]);
        if (playlist == nullptr) return api_error(404, "Resource not found");
        const bool readable = items_readable(world, *playlist);
        if (parts.size() == 2) {
            Json answer = playlist_summary(call, world, *playlist);
            answer["followers"] = {{"href", nullptr}, {"total", 0}};
            // Removes the link-and-count stubs that the summary put there. If the contents are
            // readable, up to 100 entries take their place; if not, the answer has neither key but
            // still succeeds with the metadata.
            answer.erase("items");
            answer.erase("tracks");
            if (readable) {
                Fields other;
                if (const auto types = call.query_value("additional_types"))
                    other.emplace_back("additional_types", *types);
                const std::string items_endpoint = "/playlists/" + playlist->id + "/items";
                const Json first = items_page(call, world, *playlist, items_endpoint, other, Window{0, 100});
                if (world.settings.entry_keys != EntryKeys::track) answer["items"] = first;
                if (world.settings.entry_keys != EntryKeys::item) answer["tracks"] = first;
            }
            return json_reply(200, answer);
        }
        // Tested before readability, so where only the item key is in use, /tracks is refused even
        // for the playlist's owner. In the other settings both paths are served by the code below.
        if (parts[2] == "tracks" && world.settings.entry_keys == EntryKeys::item) {
            Reply refused;
            refused.status = 403;
            return refused;  // the retired endpoint: 403 with an empty body
        }
        if (parts[2] != "items" && parts[2] != "tracks") return api_error(404, "Service not found");
        if (!readable) return api_error(403, "Forbidden");
        Window window;
        if (auto refusal = read_window(call, 20, 50, window)) return *refusal;
        return json_reply(
            200, items_page(call, world, *playlist, call.endpoint, fields_other_than_paging(call), window));
    }
    if (parts.size() == 2 && parts[0] == "tracks") return one_track(world, parts[1]);
    return api_error(404, "Service not found");
}

}  // namespace

// The first field with the name wins. A field that is present but empty gives an empty string,
// which differs from the nullopt of an absent one.
std::optional<std::string> Call::query_value(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::string> Call::form_value(std::string_view name) const {
    for (const auto& [key, value] : form)
        if (key == name) return value;
    return std::nullopt;
}

Reply json_reply(int status, const Json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// SHA-256 in URL-safe base64 without padding, the form an S256 code_challenge takes. The digest
// has 256 bits: 42 groups of six leave 4 bits, which are shifted up by 2 to make the last
// character, 43 in all.
std::string s256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned int i = 0; i < length; ++i) {
        buffer = (buffer << 8) | digest[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

// Counts up before using the number, so no two codes or tokens drawn from one counter share it.
// The prefix goes into the text that the ids are derived from as well as to the front.
std::string make_token(std::string_view prefix, std::uint64_t& counter) {
    const std::string n = std::to_string(++counter);
    return std::string(prefix) + spotify_id(std::string(prefix) + ":" + n) +
           spotify_id(n + ":" + std::string(prefix));
}

// Path and method must both match: the right path with the wrong method gets the same HTML 404 as
// an unknown path.
Reply spotify_accounts(World& world, const Call& call) {
    if (call.endpoint == "/authorize" && call.method == "GET") return authorize(world.spotify, call);
    if (call.endpoint == "/api/token" && call.method == "POST") return token(world.spotify, call);
    Reply reply;
    reply.status = 404;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><body><h1>Not found</h1></body></html>";
    return reply;
}

Reply spotify_api(World& world, const Call& call) { return web_api(world.spotify, call); }

}  // namespace listferry::testing::routes
