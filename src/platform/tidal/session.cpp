#include "platform/tidal/session.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

namespace listferry::tidal {

namespace {

constexpr auto REFRESH_MARGIN = std::chrono::seconds(60);
constexpr const char* REVOKED_CLIENT_MESSAGE =
    "TIDAL no longer accepts this program's client id; the TIDAL client id setting "
    "(LISTFERRY_TIDAL_CLIENT_ID and LISTFERRY_TIDAL_CLIENT_SECRET) needs a new value";

std::string text_or(const Json& record, const char* key, std::string fallback = {}) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t int_or(const Json& record, const char* key, std::int64_t fallback = 0) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str() && *end == '\0') return v;
    }
    return fallback;
}

// The error fields of either host's error body (camelCase or snake_case); empty when not JSON.
struct ErrorBody {
    int sub_status = 0;
    std::string error;
    std::string message;
};

ErrorBody read_error_body(const std::string& body) {
    ErrorBody out;
    const auto json = Json::parse(body, nullptr, false);
    if (!json.is_object()) return out;
    out.sub_status = static_cast<int>(int_or(json, "subStatus", int_or(json, "sub_status", 0)));
    out.error = text_or(json, "error");
    out.message = text_or(json, "userMessage", text_or(json, "error_description"));
    return out;
}

std::string join_ids(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const auto id : ids) {
        if (!out.empty()) out.push_back(',');
        out += std::to_string(id);
    }
    return out;
}

}  // namespace

Config Config::from_environment() {
    Config c;
    c.api_url = http::strip_trailing_slash(http::environment_setting("LISTFERRY_TIDAL_API_URL", c.api_url));
    c.auth_url =
        http::strip_trailing_slash(http::environment_setting("LISTFERRY_TIDAL_AUTH_URL", c.auth_url));
    c.client_id = http::environment_setting("LISTFERRY_TIDAL_CLIENT_ID", c.client_id);
    c.client_secret = http::environment_setting("LISTFERRY_TIDAL_CLIENT_SECRET", c.client_secret);
    return c;
}

Session::Session(Config config, http::Client& client) : config_(std::move(config)), client_(&client) {
    config_.api_url = http::strip_trailing_slash(config_.api_url);
    config_.auth_url = http::strip_trailing_slash(config_.auth_url);
    if (!config_.sleep) config_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void Session::pause(std::chrono::milliseconds duration) const { config_.sleep(duration); }

std::string Session::session_id() const {
    std::shared_lock lock(mutex_);
    return tokens_.session_id;
}
std::string Session::token_type() const {
    std::shared_lock lock(mutex_);
    return tokens_.token_type;
}
std::string Session::access_token() const {
    std::shared_lock lock(mutex_);
    return tokens_.access_token;
}
std::string Session::refresh_token() const {
    std::shared_lock lock(mutex_);
    return tokens_.refresh_token;
}
std::int64_t Session::user_id() const {
    std::shared_lock lock(mutex_);
    return tokens_.user_id;
}
std::string Session::country_code() const {
    std::shared_lock lock(mutex_);
    return tokens_.country_code;
}

// --- Login ---------------------------------------------------------------------------------------

http::Outcome Session::send_auth(const std::vector<std::pair<std::string, std::string>>& form) {
    http::Request request;
    request.method = "POST";
    request.url = config_.auth_url + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = http::form_encode(form);
    return client_->perform(request);
}

void Session::take_token_answer(const Json& answer) {
    tokens_.access_token = text_or(answer, "access_token");
    const std::string refresh = text_or(answer, "refresh_token");
    if (!refresh.empty()) tokens_.refresh_token = refresh;  // refresh answers usually keep the old one
    tokens_.token_type = text_or(answer, "token_type", "Bearer");
    if (answer.contains("expires_in") && answer["expires_in"].is_number())
        tokens_.expires_at =
            std::chrono::steady_clock::now() + std::chrono::seconds(answer["expires_in"].get<long long>());
    const Json& user = answer.contains("user") ? answer["user"] : Json();
    const std::int64_t uid = int_or(user, "userId", int_or(answer, "user_id", 0));
    if (uid != 0) tokens_.user_id = uid;
    const std::string country = text_or(user, "countryCode");
    if (!country.empty()) tokens_.country_code = country;
}

DeviceLogin Session::start_device_login() {
    http::Request request;
    request.method = "POST";
    request.url = config_.auth_url + "/device_authorization";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = http::form_encode({{"client_id", config_.client_id}, {"scope", SCOPE}});
    const http::Outcome outcome = client_->perform(request);
    if (outcome.error == http::TransportError::none && outcome.response.status == 401)
        throw LoginError(REVOKED_CLIENT_MESSAGE);
    http::raise_for_outcome(request, outcome);
    const auto json = Json::parse(outcome.response.body, nullptr, false);
    DeviceLogin login;
    login.device_code = text_or(json, "deviceCode");
    login.user_code = text_or(json, "userCode");
    login.verification_uri_complete =
        text_or(json, "verificationUriComplete", text_or(json, "verificationUri"));
    login.expires_in = std::chrono::seconds(int_or(json, "expiresIn", 300));
    login.interval = std::chrono::seconds(std::max<std::int64_t>(int_or(json, "interval", 2), 0));
    if (login.device_code.empty() || login.verification_uri_complete.empty())
        throw LoginError("TIDAL's device login answer holds no device code or link");
    return login;
}

void Session::complete_device_login(const DeviceLogin& login) {
    const auto deadline = std::chrono::steady_clock::now() + login.expires_in;
    auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(login.interval);
    const std::vector<std::pair<std::string, std::string>> form = {
        {"client_id", config_.client_id},
        {"client_secret", config_.client_secret},
        {"device_code", login.device_code},
        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
        {"scope", SCOPE}};
    while (std::chrono::steady_clock::now() < deadline) {
        const http::Outcome outcome = send_auth(form);
        if (outcome.error == http::TransportError::none) {
            const http::Response& response = outcome.response;
            if (response.status == 200) {
                const auto json = Json::parse(response.body, nullptr, false);
                if (!json.is_object() || text_or(json, "access_token").empty())
                    throw LoginError("TIDAL's token answer holds no access token");
                {
                    std::unique_lock lock(mutex_);
                    take_token_answer(json);
                }
                read_sessions();
                return;
            }
            const ErrorBody error = read_error_body(response.body);
            if (response.status == 401 || error.error == "invalid_client")
                throw LoginError(REVOKED_CLIENT_MESSAGE);
            if (error.error == "expired_token")
                throw LoginError("the TIDAL login expired before it was confirmed");
            if (error.error == "access_denied") throw LoginError("the TIDAL login was refused");
            if (error.error == "slow_down") interval += std::chrono::seconds(5);
            const bool keep_polling = error.error == "authorization_pending" || error.error == "slow_down" ||
                                      response.status == 429 || response.status >= 500;
            if (!keep_polling)
                throw LoginError("TIDAL refused the device login (HTTP " + std::to_string(response.status) +
                                 ")" + (error.error.empty() ? "" : ": " + error.error) +
                                 (error.message.empty() ? "" : ": " + error.message));
        }
        // Pending, throttled or no answer: wait and poll again while the code lives.
        pause(interval);
    }
    throw LoginError("the TIDAL login expired before it was confirmed");
}

bool Session::refresh_locked() {
    if (tokens_.refresh_token.empty()) return false;
    const http::Outcome outcome = send_auth({{"grant_type", "refresh_token"},
                                             {"refresh_token", tokens_.refresh_token},
                                             {"client_id", config_.client_id},
                                             {"client_secret", config_.client_secret},
                                             {"scope", SCOPE}});
    if (outcome.error != http::TransportError::none) {
        http::Request shown;
        shown.method = "POST";
        shown.url = config_.auth_url + "/token";
        http::raise_for_outcome(shown, outcome);
    }
    const http::Response& response = outcome.response;
    if (response.status == 200) {
        const auto json = Json::parse(response.body, nullptr, false);
        if (!json.is_object() || text_or(json, "access_token").empty()) return false;
        take_token_answer(json);
        return true;
    }
    const ErrorBody error = read_error_body(response.body);
    if (error.error == "invalid_client" || error.sub_status == 1005) throw LoginError(REVOKED_CLIENT_MESSAGE);
    if (response.status == 429 || response.status >= 500)
        throw http::RequestError(
            "POST " + config_.auth_url + "/token: HTTP " + std::to_string(response.status),
            http::TransportError::none, response);
    return false;  // refused: the stored login is no longer valid
}

bool Session::refresh_if_current(const std::string& rejected) {
    std::unique_lock lock(mutex_);
    if (tokens_.access_token != rejected) return true;  // another thread has refreshed already
    return refresh_locked();
}

bool Session::read_sessions() {
    http::Request request;
    request.url = config_.api_url + "/sessions";
    request.headers = {{"Authorization", token_type() + " " + access_token()}};
    const http::Outcome outcome = client_->perform(request);
    if (outcome.error == http::TransportError::none && outcome.response.status == 401) return false;
    http::raise_for_outcome(request, outcome);
    const auto json = Json::parse(outcome.response.body, nullptr, false);
    std::unique_lock lock(mutex_);
    tokens_.session_id = text_or(json, "sessionId", tokens_.session_id);
    const std::int64_t uid = int_or(json, "userId", 0);
    if (uid != 0) tokens_.user_id = uid;
    tokens_.country_code = text_or(json, "countryCode", tokens_.country_code);
    return true;
}

bool Session::load_oauth_session(const std::string& token_type, const std::string& access_token,
                                 const std::string& refresh_token) {
    {
        std::unique_lock lock(mutex_);
        tokens_ = Tokens{};
        tokens_.token_type = token_type.empty() ? "Bearer" : token_type;
        tokens_.access_token = access_token;
        tokens_.refresh_token = refresh_token;
    }
    if (read_sessions()) return true;
    {
        std::unique_lock lock(mutex_);
        if (!refresh_locked()) return false;
    }
    return read_sessions();
}

bool Session::check_login() {
    if (access_token().empty()) return false;
    if (read_sessions()) return true;
    if (!refresh_if_current(access_token())) return false;
    return read_sessions();
}

// --- Request layer -------------------------------------------------------------------------------

http::Response Session::send_api(const std::string& method, const std::string& path,
                                 std::vector<std::pair<std::string, std::string>> params,
                                 const http::Headers& headers,
                                 const std::vector<std::pair<std::string, std::string>>& form) {
    {
        std::unique_lock lock(mutex_);
        if (tokens_.expires_at && std::chrono::steady_clock::now() + REFRESH_MARGIN >= *tokens_.expires_at &&
            !tokens_.refresh_token.empty()) {
            tokens_.expires_at.reset();
            refresh_locked();
        }
    }
    const auto has = [&params](const char* name) {
        return std::any_of(params.begin(), params.end(), [name](const auto& p) { return p.first == name; });
    };
    std::string token;
    std::string type;
    {
        std::shared_lock lock(mutex_);
        if (!has("countryCode") && !tokens_.country_code.empty())
            params.emplace_back("countryCode", tokens_.country_code);
        if (!has("sessionId") && !tokens_.session_id.empty())
            params.emplace_back("sessionId", tokens_.session_id);
        token = tokens_.access_token;
        type = tokens_.token_type;
    }

    http::Request request;
    request.method = method;
    request.url = config_.api_url + "/" + path + (params.empty() ? "" : "?" + http::form_encode(params));
    if (!form.empty()) request.body = http::form_encode(form);
    bool refreshed = false;
    while (true) {
        request.headers = {{"Authorization", type + " " + token}};
        if (!form.empty() || method == "POST")
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        for (const auto& h : headers) request.headers.push_back(h);

        const http::Outcome outcome = client_->perform(request);
        if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
        const http::Response& response = outcome.response;
        if (response.status >= 200 && response.status <= 299) return response;

        const std::string where = method + " " + http::redact_url(request.url);
        const ErrorBody error = read_error_body(response.body);
        if (response.status == 401) {
            if (error.sub_status == 1005 || error.error == "invalid_client")
                throw RequestFailed(REVOKED_CLIENT_MESSAGE, response, error.sub_status, error.message);
            if (!refreshed && refresh_if_current(token)) {
                refreshed = true;
                std::shared_lock lock(mutex_);
                token = tokens_.access_token;
                type = tokens_.token_type;
                continue;
            }
        }
        if (response.status == 429)
            throw TooManyRequests(where + ": HTTP 429 (too many requests)", http::TransportError::none,
                                  response);
        if (response.status == 400 && path.rfind("search", 0) == 0 &&
            error.message.find("countryCode parameter missing") != std::string::npos)
            throw TooManyRequests(where + ": HTTP 400 countryCode parameter missing (throttled)",
                                  http::TransportError::none, response);
        throw RequestFailed(where + ": HTTP " + std::to_string(response.status) +
                                (error.message.empty() ? "" : " - " + error.message),
                            response, error.sub_status, error.message);
    }
}

std::string Session::endpoint_key(const std::string& path) const {
    // Ids (numbers, uuids) do not name the endpoint: "playlists/*/tracks".
    static const std::regex id_segment("(^|/)([0-9]+|[0-9a-fA-F-]{36})(?=/|$)");
    return std::regex_replace(path, id_segment, "$1*");
}

Json Session::get_json(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params) {
    const std::string key = endpoint_key(path);
    std::vector<std::pair<std::string, std::string>> query = params;
    {
        std::shared_lock lock(mutex_);
        if (const auto it = page_size_limits_.find(key); it != page_size_limits_.end()) {
            for (auto& [name, value] : query)
                if (name == "limit" && std::atoll(value.c_str()) > it->second)
                    value = std::to_string(it->second);
        }
    }
    http::Response response;
    try {
        response = send_api("GET", path, query, {}, {});
    } catch (const RequestFailed& e) {
        static const std::regex largest(R"(\[(\d+)\])");
        std::smatch found;
        if (!(e.response && e.response->status == 400 && e.sub_status == 1001 &&
              std::regex_search(e.user_message, found, largest)))
            throw;
        const int size = std::stoi(found[1].str());
        if (size <= 0) throw;
        {
            std::unique_lock lock(mutex_);
            page_size_limits_[key] = size;
        }
        for (auto& [name, value] : query)
            if (name == "limit") value = std::to_string(size);
        response = send_api("GET", path, query, {}, {});
    }
    auto json = Json::parse(response.body, nullptr, false);
    if (json.is_discarded()) {
        throw RequestFailed("GET " + config_.api_url + "/" + path + ": the answer is not JSON", response, 0,
                            "malformed answer");
    }
    return json;
}

http::Response Session::request(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const http::Headers& headers,
                                const std::vector<std::pair<std::string, std::string>>& form) {
    return send_api(method, path, params, headers, form);
}

// --- Parsers ---------------------------------------------------------------------------------------

std::optional<TidalTrack> Session::parse_track(const Json& record) {
    if (!record.is_object() || !record.contains("id") ||
        !(record["id"].is_number() || record["id"].is_string()))
        return std::nullopt;
    TidalTrack track;
    track.id = int_or(record, "id");
    track.name = text_or(record, "title");
    const std::string version = text_or(record, "version");
    if (!version.empty()) track.version = version;
    track.isrc = text_or(record, "isrc");
    if (record.contains("duration") && record["duration"].is_number())
        track.duration = record["duration"].get<double>();
    if (record.contains("artists") && record["artists"].is_array())
        for (const Json& artist : record["artists"])
            if (artist.is_object()) track.artists.push_back({text_or(artist, "name")});
    if (track.artists.empty() && record.contains("artist") && record["artist"].is_object())
        track.artists.push_back({text_or(record["artist"], "name")});
    if (record.contains("allowStreaming") && record["allowStreaming"].is_boolean()) {
        track.available = record["allowStreaming"].get<bool>();
    } else if (record.contains("streamReady") && record["streamReady"].is_boolean()) {
        track.available = record["streamReady"].get<bool>();
    }
    return track;
}

std::optional<TidalAlbum> Session::parse_album(const Json& record) {
    if (!record.is_object() || !record.contains("id")) return std::nullopt;
    TidalAlbum album;
    album.id = int_or(record, "id");
    album.name = text_or(record, "title");
    album.num_tracks = static_cast<int>(int_or(record, "numberOfTracks"));
    if (record.contains("artists") && record["artists"].is_array())
        for (const Json& artist : record["artists"])
            if (artist.is_object()) album.artists.push_back({text_or(artist, "name")});
    if (album.artists.empty() && record.contains("artist") && record["artist"].is_object())
        album.artists.push_back({text_or(record["artist"], "name")});
    return album;
}

std::optional<TidalPlaylist> Session::parse_playlist(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const Json& data =
        record.contains("playlist") && record["playlist"].is_object() ? record["playlist"] : record;
    const std::string uuid = text_or(data, "uuid");
    if (uuid.empty()) return std::nullopt;
    TidalPlaylist playlist;
    playlist.id = uuid;
    playlist.name = text_or(data, "title");
    playlist.description = text_or(data, "description");
    playlist.num_tracks = static_cast<int>(int_or(data, "numberOfTracks"));
    playlist.num_videos = static_cast<int>(int_or(data, "numberOfVideos"));
    playlist.session = shared_from_this();
    return playlist;
}

// --- Operations ------------------------------------------------------------------------------------

TidalUser Session::user() {
    TidalUser user;
    user.id = user_id();
    user.country_code = country_code();
    user.session = shared_from_this();
    user.favorites.user_id = user.id;
    user.favorites.session = user.session;
    return user;
}

SearchResult Session::search(const std::string& query, SearchType type) {
    const Json answer = get_json("search", {{"query", query},
                                            {"types", type == SearchType::albums ? "ALBUMS" : "TRACKS"},
                                            {"limit", std::to_string(config_.page_size)},
                                            {"offset", "0"}});
    SearchResult result;
    if (type == SearchType::albums && answer.contains("albums"))
        result.albums = map_page<TidalAlbum>(answer["albums"], &Session::parse_album);
    if (type == SearchType::tracks && answer.contains("tracks"))
        result.tracks = map_page<TidalTrack>(answer["tracks"], &Session::parse_track);
    return result;
}

std::vector<TidalTrack> Session::album_tracks(std::int64_t album_id) {
    struct Entry {
        std::int64_t volume, number;
        TidalTrack track;
    };
    std::vector<Entry> entries;
    bool numbered = true;
    const std::string path = "albums/" + std::to_string(album_id) + "/tracks";
    std::int64_t offset = 0;
    while (true) {
        const Json page = get_json(
            path, {{"limit", std::to_string(config_.page_size)}, {"offset", std::to_string(offset)}});
        const std::int64_t total = int_or(page, "totalNumberOfItems");
        const std::int64_t limit = int_or(page, "limit", config_.page_size);
        const Json& items =
            page.contains("items") && page["items"].is_array() ? page["items"] : Json::array();
        if (items.empty()) break;
        for (const Json& record : items) {
            auto track = parse_track(record);
            if (!track) continue;
            if (!record.contains("trackNumber")) numbered = false;
            entries.push_back(
                {int_or(record, "volumeNumber", 1), int_or(record, "trackNumber"), std::move(*track)});
        }
        offset += limit > 0 ? limit : static_cast<std::int64_t>(items.size());
        if (offset >= total) break;
    }
    if (numbered)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.volume != b.volume ? a.volume < b.volume : a.number < b.number;
        });
    std::vector<TidalTrack> tracks;
    tracks.reserve(entries.size());
    for (auto& e : entries) tracks.push_back(std::move(e.track));
    return tracks;
}

std::string Session::playlist_path(const std::string& playlist_id) {
    return "playlists/" + http::url_encode(playlist_id);
}

TidalPlaylist Session::playlist(const std::string& playlist_id) {
    const http::Response response = send_api("GET", playlist_path(playlist_id), {}, {}, {});
    const auto json = Json::parse(response.body, nullptr, false);
    auto playlist = parse_playlist(json);
    if (!playlist)
        throw RequestFailed("GET " + config_.api_url + "/" + playlist_path(playlist_id) + ": not a playlist",
                            response, 0, "not a playlist");
    playlist->etag = response.header("ETag").value_or("");
    return *playlist;
}

TidalPlaylist Session::create_playlist(const std::string& title, const std::string& description) {
    const http::Response response = send_api("POST", "users/" + std::to_string(user_id()) + "/playlists", {},
                                             {}, {{"title", title}, {"description", description}});
    const auto json = Json::parse(response.body, nullptr, false);
    const std::string uuid = text_or(
        json, "uuid", text_or(json.is_object() && json.contains("data") ? json["data"] : Json(), "uuid"));
    if (uuid.empty())
        throw RequestFailed("POST users/{id}/playlists: the answer names no playlist", response, 0,
                            "no uuid");
    return playlist(uuid);
}

void Session::reread(TidalPlaylist& playlist) {
    const TidalPlaylist fresh = this->playlist(playlist.id);
    playlist.name = fresh.name;
    playlist.description = fresh.description;
    playlist.num_tracks = fresh.num_tracks;
    playlist.num_videos = fresh.num_videos;
    playlist.etag = fresh.etag;
}

void Session::add_tracks(TidalPlaylist& playlist, const std::vector<std::int64_t>& track_ids) {
    if (track_ids.empty()) return;
    // A playlist from the user's listing comes without a tag: read it once to get one.
    if (playlist.etag.empty()) reread(playlist);
    const std::string ids = join_ids(track_ids);
    for (int attempt = 0;; ++attempt) {
        try {
            send_api("POST", playlist_path(playlist.id) + "/items", {}, {{"If-None-Match", playlist.etag}},
                     {{"trackIds", ids},
                      {"onDupes", "ADD"},
                      {"onArtifactNotFound", "FAIL"},
                      // Positions count videos too: the end is after both.
                      {"toIndex", std::to_string(playlist.num_tracks + playlist.num_videos)}});
            break;
        } catch (const RequestFailed& e) {
            // A stale tag (also seen right after a write, from replica lag): re-read and try again.
            if (!(e.response && e.response->status == 412) || attempt >= 3) throw;
            pause(std::chrono::milliseconds(250 << attempt));
            reread(playlist);
        }
    }
    reread(playlist);
}

std::string Session::favorites_path() const { return "users/" + std::to_string(user_id()) + "/favorites"; }

void Session::add_favorite_track(std::int64_t track_id) {
    send_api("POST", favorites_path() + "/tracks", {}, {}, {{"trackId", std::to_string(track_id)}});
}

}  // namespace listferry::tidal
