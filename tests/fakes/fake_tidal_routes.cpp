// The fake TIDAL device login and v1 API.
#include <algorithm>
#include <cctype>

#include "fakes/fake_routes.h"
#include "platform/tidal/failures.h"

namespace listferry::testing::routes {

namespace {

const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
const char* SCOPE = "r_usr w_usr w_sub";
// One text for two cases: an expired access token at the API and a refused refresh token at the
// login service.
const char* EXPIRED_MESSAGE = "The token has expired. (Expired on time)";
const char* ETAG_MESSAGE =
    "You must send the correct Etag value in the If-None-Match header to modify a playlist";
// Caps what a search can reach, not just the size of a page: with 450 hits the total reads 300,
// and offset 300 gives an empty page.
constexpr int SEARCH_TOTAL_CAP = 300;

// Accepts one to 18 decimal digits and no sign. Any 18-digit number fits in 64 bits, so std::stoll
// cannot overflow. nullopt covers all malformed text, and the callers choose the error. Limits,
// offsets and positions go through here as well as ids.
std::optional<std::int64_t> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return std::stoll(std::string(text));
}

// The cast to unsigned char is required: std::toupper has undefined behaviour for negative values,
// which the bytes of UTF-8 text can be where char is signed.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// API host error: camelCase keys.
Reply api_error(int status, int sub_status, std::string_view message) {
    // A sub_status of 0 means there is none, and the key is then left out instead of being sent as
    // 0. auth_error follows the same rule.
    Json body = {{"status", status}, {"userMessage", message}};
    if (sub_status != 0) body["subStatus"] = sub_status;
    return json_reply(status, body);
}

// Auth host error: snake_case keys.
Reply auth_error(int status, std::string_view error, int sub_status, std::string_view description) {
    Json body = {{"status", status}, {"error", error}, {"error_description", description}};
    if (sub_status != 0) body["sub_status"] = sub_status;
    return json_reply(status, body);
}

// Both login endpoints answer this way for an id in revoked_client_ids, before they look at any
// code or token. The API host sends the same text in its own camelCase shape.
Reply revoked_client(const std::string& client_id) {
    return auth_error(401, "invalid_client", tidal::sub_status::UNKNOWN_CLIENT,
                      "Client with token " + client_id + " not found");
}

// Clears the body explicitly, so the answer to a change is empty whatever a new Reply starts with.
// The status stays at Reply's default.
Reply empty_ok() {
    Reply reply;
    reply.body.clear();
    return reply;
}

// --- Records --------------------------------------------------------------------------------------

Json artist_record(const std::string& name, bool main) {
    return {{"id", tidal_artist_id(name)},
            {"name", name},
            {"type", main ? "MAIN" : "FEATURED"},
            {"picture", nullptr},
            {"handle", nullptr}};
}

// The first name becomes the main artist and the later ones are marked as featured, so the order
// of names in the spec matters.
Json artists_record(const std::vector<std::string>& names) {
    Json out = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(artist_record(names[i], i == 0));
    return out;
}

// An album the world does not hold gives null and not an error, so a track may name an album that
// was never set up.
Json album_summary(const TidalWorld& world, std::int64_t album_id) {
    const auto it = world.albums.find(album_id);
    if (it == world.albums.end()) return nullptr;
    return {{"id", album_id},
            {"title", it->second.title},
            {"cover", nullptr},
            {"videoCover", nullptr},
            {"releaseDate", it->second.release_date}};
}

// A track object. Search answers leave the singular "artist" out, as the service's do.
Json track_record(const TidalWorld& world, const TidalTrackSpec& track, bool singular_artist) {
    // A track_number of 0 is shown as 1, a missing version is null, and an empty isrc leaves the
    // key out altogether. `available` drives allowStreaming, streamReady and streamStartDate
    // together, so the three agree with each other.
    Json record = {
        {"id", track.id},
        {"title", track.title},
        {"version", track.version ? Json(*track.version) : Json(nullptr)},
        {"duration", track.duration},
        {"trackNumber", track.track_number == 0 ? 1 : track.track_number},
        {"volumeNumber", track.volume_number},
        {"explicit", track.explicit_content},
        {"popularity", track.popularity},
        {"allowStreaming", track.available},
        {"streamReady", track.available},
        {"premiumStreamingOnly", false},
        {"streamStartDate", track.available ? Json("2020-05-15T00:00:00.000+0000") : Json(nullptr)},
        {"audioQuality", "LOSSLESS"},
        {"audioModes", Json::array({"STEREO"})},
        {"replayGain", -8.1},
        {"peak", 0.98},
        {"url", "http://www.tidal.com/track/" + std::to_string(track.id)},
        {"artists", artists_record(track.artists)},
        {"album", album_summary(world, track.album_id)}};
    if (!track.isrc.empty()) record["isrc"] = track.isrc;
    if (singular_artist && !track.artists.empty()) {
        record["artist"] = artist_record(track.artists.front(), true);
        record["artist"].erase("handle");
    }
    return record;
}

Json video_record(const TidalVideoSpec& video) {
    return {{"id", video.id},
            {"title", video.title},
            {"duration", video.duration},
            {"type", "Music Video"},
            {"allowStreaming", true},
            {"streamReady", true},
            {"quality", "MP4_1080P"},
            {"url", "http://www.tidal.com/video/" + std::to_string(video.id)},
            {"artists", artists_record(video.artists)}};
}

Json album_record(const TidalWorld& world, const TidalAlbumSpec& album) {
    // Adds up only the tracks found in the world's own table; a listed track that is missing there
    // counts as zero seconds.
    int duration = 0;
    for (const auto& track : album.tracks)
        if (const auto it = world.tracks.find(track.id); it != world.tracks.end())
            duration += it->second.duration;
    // number_of_tracks, when set, overrides the real count, so an album can claim a different
    // number than its listing returns. The upc takes the id modulo 100000000 without padding: id
    // 1234567890 gives "060134567890".
    Json record = {{"id", album.id},
                   {"title", album.title},
                   {"version", album.version ? Json(*album.version) : Json(nullptr)},
                   {"type", "ALBUM"},
                   {"numberOfTracks", album.number_of_tracks.value_or(static_cast<int>(album.tracks.size()))},
                   {"numberOfVideos", 0},
                   {"numberOfVolumes", 1},
                   {"duration", duration},
                   {"releaseDate", album.release_date},
                   {"streamStartDate", album.release_date + "T00:00:00.000+0000"},
                   {"allowStreaming", true},
                   {"streamReady", true},
                   {"premiumStreamingOnly", false},
                   {"explicit", album.explicit_content},
                   {"upc", "0601" + std::to_string(album.id % 100000000)},
                   {"popularity", album.popularity},
                   {"cover", nullptr},
                   {"videoCover", nullptr},
                   {"url", "http://www.tidal.com/album/" + std::to_string(album.id)},
                   {"audioQuality", "LOSSLESS"},
                   {"audioModes", Json::array({"STEREO"})},
                   {"mediaMetadata", {{"tags", Json::array({"LOSSLESS"})}}},
                   {"artists", artists_record(album.artists)}};
    return record;
}

Json playlist_record(const TidalWorld& world, const TidalPlaylistState& playlist) {
    int duration = 0;
    // Tracks and videos live in separate tables, so the item's kind decides where its duration is
    // looked up. An item missing from its table adds nothing.
    for (const auto& item : playlist.items) {
        if (item.video) {
            if (const auto it = world.videos.find(item.id); it != world.videos.end())
                duration += it->second.duration;
        } else if (const auto it = world.tracks.find(item.id); it != world.tracks.end()) {
            duration += it->second.duration;
        }
    }
    return {
        {"uuid", playlist.uuid},
        {"title", playlist.title},
        {"description", playlist.description ? Json(*playlist.description) : Json(nullptr)},
        {"numberOfTracks", playlist.number_of_tracks()},
        {"numberOfVideos", playlist.number_of_videos()},
        {"duration", duration},
        {"creator", {{"id", playlist.creator_id}}},
        {"type", "USER"},
        {"publicPlaylist", false},
        {"created", playlist.created},
        {"lastUpdated", playlist.last_updated},
        {"lastItemAddedAt", playlist.items.empty() ? Json(nullptr) : Json(playlist.items.back().date_added)},
        {"url", "http://www.tidal.com/playlist/" + playlist.uuid},
        {"image", nullptr},
        {"squareImage", nullptr},
        {"popularity", 0},
        {"promotedArtists", Json::array()}};
}

// A playlist item as /items wraps it and /tracks shows it bare (with the playlist-only keys).
Json playlist_item_record(const TidalWorld& world, const TidalPlaylistItem& item, std::size_t position) {
    // An item whose id is not in its table still gets a record, made of the bare id and the
    // playlist keys below, so the list has no holes and positions stay aligned.
    Json record;
    if (item.video) {
        const auto it = world.videos.find(item.id);
        record = it != world.videos.end() ? video_record(it->second) : Json({{"id", item.id}});
    } else {
        const auto it = world.tracks.find(item.id);
        record = it != world.tracks.end() ? track_record(world, it->second, true) : Json({{"id", item.id}});
    }
    record["dateAdded"] = item.date_added;
    // Positions are spaced 100000 apart and start one step in: position 0 gives 100000 and
    // position 2 gives 300000. The cast comes before the multiplication, so the product is
    // computed in 64 bits.
    record["index"] = static_cast<std::int64_t>(position + 1) * 100000;
    record["itemUuid"] = item.item_uuid;
    return record;
}

// --- Paging ---------------------------------------------------------------------------------------

struct Window {
    int offset = 0;
    int limit = 0;
};

// Returns the refusal to send, or nullopt with `window` filled in. A limit above the rule's
// maximum is an error and is not clamped, while 0 is allowed and gives an empty page. Each listing
// passes its own PageRule from the world's settings.
std::optional<Reply> read_window(const Call& call, const PageRule& rule, Window& window) {
    window.limit = rule.default_limit;
    if (const auto text = call.query_value("limit")) {
        const auto limit = parse_id(*text);
        // Above 1000000 the limit is simply invalid; from the maximum up to that bound, the
        // page-size error below applies. The bound also makes the later cast to int lossless.
        if (!limit || *limit > 1000000)
            return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid limit");
        if (*limit > rule.max_limit)
            return api_error(400, tidal::sub_status::PAGE_TOO_LARGE,
                             "Too big page, max page size is [" + std::to_string(rule.max_limit) + "]");
        window.limit = static_cast<int>(*limit);
    }
    // A positive served_limit shortens the page without an error: with served_limit 50, a request
    // for 100 succeeds but gets at most 50 items. A client that steps by the limit it asked for
    // would then skip items.
    if (rule.served_limit > 0) window.limit = std::min(window.limit, rule.served_limit);
    if (const auto text = call.query_value("offset")) {
        const auto offset = parse_id(*text);
        if (!offset || *offset > 100000000)
            return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid offset");
        window.offset = static_cast<int>(*offset);
    }
    return std::nullopt;
}

// A page; when it holds the whole collection its "limit" is the number of items, as the service
// answers then.
Json page(Window window, int total, Json items) {
    // Seven items asked for with limit 100 at offset 0 are reported with limit 7. The test on
    // total leaves an empty collection out of this, so it shows the window's own limit and not 0.
    if (window.offset == 0 && total > 0 && static_cast<int>(items.size()) == total) window.limit = total;
    return {{"limit", window.limit},
            {"offset", window.offset},
            {"totalNumberOfItems", total},
            {"items", std::move(items)}};
}

// `make` is called only for positions inside the window, so records off the page are not built.
// `total` is the full count, and an offset beyond it gives an empty list with that total intact.
template <class Make>
Json page_of(Window window, std::size_t total, Make make) {
    Json items = Json::array();
    for (std::size_t i = static_cast<std::size_t>(window.offset);
         i < total && i < static_cast<std::size_t>(window.offset) + static_cast<std::size_t>(window.limit);
         ++i)
        items.push_back(make(i));
    return page(window, static_cast<int>(total), std::move(items));
}

// --- Device login ---------------------------------------------------------------------------------

Json token_answer(TidalWorld& world, const std::string& client_id, const std::string& session_id,
                  std::chrono::steady_clock::time_point now, bool with_refresh_token) {
    // Registers the access token with its client, session and expiry before answering, since api()
    // accepts only tokens found in that table. The session id comes from the caller, which lets a
    // refresh stay in the session of the original login.
    const std::string access = make_token("eyJhbGciOiJFUzI1NiJ9.", world.issued);
    world.access_tokens[access] = {client_id, session_id,
                                   now + std::chrono::seconds(world.settings.expires_in)};
    Json answer = {{"access_token", access},
                   {"token_type", "Bearer"},
                   {"expires_in", world.settings.expires_in},
                   {"scope", SCOPE},
                   {"clientName", world.client_name},
                   {"user_id", world.user_id},
                   {"user",
                    {{"userId", world.user_id},
                     {"email", "listener@example.org"},
                     {"countryCode", world.country_code},
                     {"username", "listener@example.org"},
                     {"fullName", nullptr},
                     {"firstName", nullptr},
                     {"lastName", nullptr},
                     {"nickname", nullptr},
                     {"channelId", 1},
                     {"parentId", 0},
                     {"acceptedEULA", true},
                     {"created", 1581000000000LL},
                     {"updated", 1700000000000LL},
                     {"facebookUid", 0},
                     {"appleUid", nullptr},
                     {"googleUid", nullptr},
                     {"accountLinkCreated", false},
                     {"emailVerified", true},
                     {"newUser", false}}}};
    // Only the device login asks for a refresh token. It is stored with the same client and
    // session as the access token, so that a later refresh can check the one and reuse the other.
    if (with_refresh_token) {
        const std::string refresh = make_token("eyJhbGciOiJFUzUxMiJ9.", world.issued);
        world.refresh_tokens[refresh] = {client_id, session_id};
        answer["refresh_token"] = refresh;
    }
    return answer;
}

// Takes the id from the form if the field is there, otherwise from Basic credentials, and returns
// an empty string when neither has one. Both callers treat an empty id as a missing parameter.
std::string client_of(const Call& call) {
    if (const auto id = call.form_value("client_id")) return *id;
    // Basic authentication is accepted as well; only the id matters here.
    if (const auto authorization = call.header("Authorization");
        authorization && starts_with(*authorization, "Basic ")) {
        static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string decoded;
        unsigned buffer = 0;
        int bits = 0;
        // Decoding stops at the first character outside the alphabet, which also takes care of
        // padding. "YWI6Yw==" decodes to "ab:c", and the id is the part before the colon, "ab".
        // Without a colon the whole text is the id.
        for (const char c : authorization->substr(6)) {
            const auto at = alphabet.find(c);
            if (at == std::string::npos) break;
            buffer = (buffer << 6) | static_cast<unsigned>(at);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                decoded.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
        return decoded.substr(0, decoded.find(':'));
    }
    return {};
}

// Starts a device login by recording a device code with its user code. Nothing here asks whether
// the user agrees: token() decides that from the settings when the device polls.
Reply device_authorization(TidalWorld& world, const Call& call) {
    const std::string client_id = client_of(call);
    if (client_id.empty())
        return auth_error(400, "invalid_request", tidal::sub_status::INVALID_PARAMETER,
                          "client_id parameter missing");
    if (world.settings.revoked_client_ids.count(client_id) > 0) return revoked_client(client_id);
    const std::string device_code = world.make_uuid();
    std::string user_code;
    // Spreads the issue counter over five letters by taking remainders of 26, lowest digit first.
    // With issued at 0, n is 12345 and the remainders 21, 6, 18, 0 and 0 give "VGSAA". The
    // arithmetic is unsigned, so a large counter wraps around in a defined way.
    std::uint64_t n = world.issued * 2654435761ULL + 12345;
    for (int i = 0; i < 5; ++i) {
        user_code.push_back(static_cast<char>('A' + n % 26));
        n /= 26;
    }
    // Starts with no polls counted and the code unused. The expiry is set from this call's time,
    // which token() later compares with the time of the poll.
    world.device_codes[device_code] = {client_id, user_code, 0, false,
                                       call.now + std::chrono::seconds(world.settings.device_expires_in)};
    return json_reply(200, {{"deviceCode", device_code},
                            {"userCode", user_code},
                            {"verificationUri", world.settings.verification_uri},
                            {"verificationUriComplete", world.settings.verification_uri + "/" + user_code},
                            {"expiresIn", world.settings.device_expires_in},
                            {"interval", world.settings.interval}});
}

// Serves both grants. The client id is required and checked against the revoked list first, so a
// revoked client is refused whichever grant it sends.
Reply token(TidalWorld& world, const Call& call) {
    const std::string client_id = client_of(call);
    if (client_id.empty())
        return auth_error(400, "invalid_request", tidal::sub_status::INVALID_PARAMETER,
                          "client_id parameter missing");
    if (world.settings.revoked_client_ids.count(client_id) > 0) return revoked_client(client_id);
    const std::string grant = call.form_value("grant_type").value_or("");
    if (grant == DEVICE_GRANT) {
        const auto it = world.device_codes.find(call.form_value("device_code").value_or(""));
        // A code already exchanged, or one that belongs to another client, is reported just like
        // an unknown one.
        if (it == world.device_codes.end() || it->second.used || it->second.client_id != client_id)
            return auth_error(400, "invalid_grant", 0, "Device code not found");
        TidalDeviceCode& device = it->second;
        // Expiry is tested before the poll is counted, so once the time is up the answer no longer
        // depends on how many pending polls were left.
        if (call.now >= device.expires_at) return auth_error(400, "expired_token", 0, "Device code expired");
        // The first pending_polls requests are told to wait. With a value of 2, polls 1 and 2 are
        // pending and poll 3 reaches the outcome below; with 0 the first poll does.
        if (++device.polls <= world.settings.pending_polls)
            return auth_error(400, "authorization_pending", tidal::sub_status::INVALID_PARAMETER,
                              "Device Authorization code is not authorized yet");
        // Only confirm goes on to issue tokens. The other outcomes leave the code unused, so a
        // device that polls again gets the same refusal for as long as the code lasts.
        switch (world.settings.device_outcome) {
            case DeviceOutcome::expire:
                return auth_error(400, "expired_token", 0, "Device code expired");
            case DeviceOutcome::deny:
                return auth_error(400, "access_denied", 0, "The user refused the authorization");
            case DeviceOutcome::confirm:
                break;
        }
        // Makes the code good for one exchange only. The login gets a new session id, which both
        // of its tokens then carry.
        device.used = true;
        return json_reply(200, token_answer(world, client_id, world.make_uuid(), call.now, true));
    }
    if (grant == "refresh_token") {
        const auto it = world.refresh_tokens.find(call.form_value("refresh_token").value_or(""));
        // With refuse_refresh set, even a valid refresh token fails, with the same answer as an
        // unknown one or one that belongs to another client.
        if (world.settings.refuse_refresh || it == world.refresh_tokens.end() ||
            it->second.client_id != client_id)
            return auth_error(400, "invalid_grant", tidal::sub_status::TOKEN_EXPIRED, EXPIRED_MESSAGE);
        // The session id is carried over and no new refresh token is sent, so the client goes on
        // using the one it has.
        const std::string session_id = it->second.session_id;
        return json_reply(200, token_answer(world, client_id, session_id, call.now, false));
    }
    return auth_error(400, "unsupported_grant_type", 0, "Unsupported grant type");
}

// --- API ------------------------------------------------------------------------------------------

Reply with_etag(Reply reply, const TidalPlaylistState& playlist) {
    // Put on reads of a playlist and of its items. Answers to changes carry no tag, so a client
    // has to read again to learn the current one before its next change.
    reply.headers.emplace_back("ETag", playlist.etag);
    return reply;
}

// Breaks the sections of `answer` (a whole answer, or the bare page when `only` is set) as the
// world's settings ask, using up one broken answer.
void break_search(TidalWorld& world, Json& answer, const std::set<std::string>& types,
                  const std::string& only) {
    // Counted down once per answer, even if neither albums nor tracks were asked for and nothing
    // gets broken. The caller has to make sure that the count is above zero.
    --world.settings.broken_searches;
    for (const auto& [type, key] : {std::pair{"ALBUMS", "albums"}, std::pair{"TRACKS", "tracks"}}) {
        if (types.count(type) == 0) continue;
        // `section` refers into `answer`, so it must not be used once the no_section case has
        // erased or replaced what it refers to.
        Json& section = only.empty() ? answer[key] : answer;
        switch (world.settings.broken_search) {
            case BrokenSearch::no_section:
                if (only.empty()) {
                    answer.erase(key);
                } else {
                    answer = Json::object();
                }
                break;
            case BrokenSearch::no_items:
                section.erase("items");
                break;
            case BrokenSearch::items_not_list:
                section["items"] = Json::object();
                break;
        }
    }
}

// `only` is empty for the general search and "TRACKS" or "ALBUMS" for the single-type paths, where
// the types parameter is ignored. Type names are upper-cased before use, so "tracks" works as
// well.
Reply search(TidalWorld& world, const Call& call, const std::string& only) {
    const auto query = call.query_value("query");
    if (!query) return api_error(400, tidal::sub_status::INVALID_PARAMETER, "query parameter missing");
    std::set<std::string> types;
    if (!only.empty()) {
        types.insert(only);
    } else {
        for (const auto& type :
             split(call.query_value("types").value_or("ARTISTS,ALBUMS,TRACKS,VIDEOS,PLAYLISTS"), ','))
            types.insert(upper(type));
    }
    Window window;
    window.limit = world.settings.search_default_limit;
    if (const auto text = call.query_value("limit")) {
        const auto limit = parse_id(*text);
        if (!limit) return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid limit");
        // Unlike read_window, this lowers a limit above the maximum without an error: with a
        // maximum of 100, a request for 500 becomes 100. Taking the minimum before the cast keeps
        // an 18-digit limit from being cut off.
        window.limit = static_cast<int>(std::min<std::int64_t>(*limit, world.settings.search_max_limit));
    }
    if (const auto text = call.query_value("offset")) {
        const auto offset = parse_id(*text);
        if (!offset || *offset > 100000000)
            return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid offset");
        window.offset = static_cast<int>(*offset);
    }
    auto section = [&](const std::vector<std::int64_t>& hits, auto make) {
        const auto reachable = std::min<std::size_t>(hits.size(), SEARCH_TOTAL_CAP);
        return page_of(window, reachable, [&](std::size_t i) { return make(hits[i]); });
    };
    // The sections all start as empty pages, so a type that was not asked for is still present
    // with a total of 0. Artists, videos and playlists are not filled in even when asked for.
    const Json empty = page(window, 0, Json::array());
    Json answer = {
        {"artists", empty}, {"albums", empty}, {"tracks", empty}, {"videos", empty}, {"playlists", empty}};
    Json top_hit = nullptr;
    if (types.count("ALBUMS") > 0) {
        // search_albums must return only ids that are in world.albums, because at() throws on any
        // other. The same holds for search_tracks and world.tracks.
        const auto hits = world.search_albums(*query);
        answer["albums"] =
            section(hits, [&](std::int64_t id) { return album_record(world, world.albums.at(id)); });
        if (!hits.empty())
            top_hit = {{"type", "ALBUMS"}, {"value", album_record(world, world.albums.at(hits.front()))}};
    }
    if (types.count("TRACKS") > 0) {
        const auto hits = world.search_tracks(*query);
        answer["tracks"] =
            section(hits, [&](std::int64_t id) { return track_record(world, world.tracks.at(id), false); });
        // Runs after the album case, so when both have matches the track replaces the album as the
        // top hit. The top hit is the first match overall and does not depend on the offset.
        if (!hits.empty())
            top_hit = {{"type", "TRACKS"},
                       {"value", track_record(world, world.tracks.at(hits.front()), false)}};
    }
    if (only.empty()) {
        answer["topHit"] = top_hit;
    } else {
        // The single-type paths answer with the bare page, without the surrounding object or
        // topHit. The section is copied out first, so the assignment below does not read from the
        // object it overwrites.
        Json bare = answer[only == "TRACKS" ? "tracks" : "albums"];
        answer = std::move(bare);
    }
    if (world.settings.broken_searches > 0) break_search(world, answer, types, only);
    return json_reply(200, answer);
}

Reply album_listing(const TidalWorld& world, const Call& call, std::int64_t album_id, bool wrapped) {
    const auto album = world.albums.find(album_id);
    if (album == world.albums.end()) return api_error(404, tidal::sub_status::NOT_FOUND, "Album not found");
    Window window;
    if (auto refusal = read_window(call, world.settings.album_tracks, window)) return *refusal;
    // Leaves out listed tracks that are unknown or unlicensed but keeps licensed ones that are
    // unavailable. The total counts what is left, so it can be lower than numberOfTracks in the
    // album's own record.
    std::vector<const TidalTrackSpec*> tracks;
    for (const auto& listed : album->second.tracks)
        if (const auto it = world.tracks.find(listed.id); it != world.tracks.end() && it->second.licensed)
            tracks.push_back(&it->second);
    // Orders by volume, then by track number. The sort is stable, so tracks with equal numbers,
    // for example several left at 0, keep the order of the album's list.
    std::stable_sort(tracks.begin(), tracks.end(), [](const TidalTrackSpec* a, const TidalTrackSpec* b) {
        return a->volume_number != b->volume_number ? a->volume_number < b->volume_number
                                                    : a->track_number < b->track_number;
    });
    return json_reply(200, page_of(window, tracks.size(), [&](std::size_t i) {
                          Json record = track_record(world, *tracks[i], true);
                          return wrapped ? Json({{"item", record}, {"type", "track"}}) : record;
                      }));
}

// Gate for edits to a playlist's details and items; nullopt means go ahead. Ownership comes first,
// so someone else's playlist gives 403 whatever tag was sent. A missing If-None-Match header is
// unequal to any tag and gives 412.
std::optional<Reply> check_writable(const TidalWorld& world, const Call& call,
                                    const TidalPlaylistState& playlist) {
    if (playlist.creator_id != world.user_id)
        return api_error(403, 0, "Playlist is not editable by this user");
    if (call.header("If-None-Match") != playlist.etag)
        return api_error(412, tidal::sub_status::STALE_TAG, ETAG_MESSAGE);
    return std::nullopt;
}

// Positions "3,0,7" (0-based, each below `size`), or nothing when one is not.
std::optional<std::vector<std::size_t>> read_positions(std::string_view text, std::size_t size) {
    // The result is sorted and free of duplicates: "3,0,3" gives 0 and 3. remove_or_move_items
    // depends on both, because it erases from the highest position down and must erase each one
    // just once. One bad position rejects the whole list.
    std::vector<std::size_t> positions;
    for (const auto& part : split(text, ',')) {
        const auto position = parse_id(part);
        if (!position || static_cast<std::size_t>(*position) >= size) return std::nullopt;
        positions.push_back(static_cast<std::size_t>(*position));
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

// Works in two stages: the request is checked in full and collected in `added`, and only then is
// the playlist changed. A bad id, a refused duplicate or a bad toIndex therefore leaves it as it
// was.
Reply add_items(TidalWorld& world, const Call& call, TidalPlaylistState& playlist) {
    if (auto refusal = check_writable(world, call, playlist)) return *refusal;
    const auto ids_text = call.form_value("trackIds");
    if (!ids_text || ids_text->empty())
        return api_error(400, tidal::sub_status::INVALID_PARAMETER, "trackIds parameter missing");
    // A value other than SKIP or ADD acts as FAIL. For onArtifactNotFound only SKIP makes a
    // difference.
    const std::string on_dupes = upper(call.form_value("onDupes").value_or("FAIL"));
    const std::string on_missing = upper(call.form_value("onArtifactNotFound").value_or("FAIL"));
    std::vector<std::int64_t> added;
    // Holds the ids already in the playlist and, as the loop goes on, those accepted from this
    // request. If track 5 is new, "5,5" makes the second 5 a duplicate: SKIP adds it once, ADD
    // adds it twice, and FAIL refuses the request.
    std::set<std::int64_t> present;
    for (const auto& item : playlist.items) present.insert(item.id);
    for (const auto& part : split(*ids_text, ',')) {
        const auto id = parse_id(part);
        if (!id || world.tracks.count(*id) == 0) {
            if (on_missing == "SKIP") continue;
            return api_error(404, tidal::sub_status::NOT_FOUND, "Track [" + part + "] not found");
        }
        if (present.count(*id) > 0) {
            if (on_dupes == "SKIP") continue;
            if (on_dupes != "ADD")
                return api_error(409, 0, "Track [" + part + "] is already in the playlist");
        }
        present.insert(*id);
        added.push_back(*id);
    }
    // Without toIndex the tracks are appended. With it they go in front of the item now at that
    // zero-based position, and a value past the end is lowered to the length, so 99 on a list of 3
    // also appends.
    std::size_t at = playlist.items.size();
    if (const auto to_index = call.form_value("toIndex")) {
        const auto index = parse_id(*to_index);
        if (!index) return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid toIndex");
        at = std::min(at, static_cast<std::size_t>(*index));
    }
    // One timestamp serves the whole batch, while each entry asks for an item uuid of its own,
    // even when the same track is added twice.
    const std::string now = world.tick();
    std::vector<TidalPlaylistItem> fresh;
    for (const auto id : added) fresh.push_back({id, false, now, world.make_uuid()});
    playlist.items.insert(playlist.items.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(),
                          fresh.end());
    world.touch(playlist);
    return json_reply(200, {{"addedItemIds", added}});
}

// DELETE drops the items and POST moves them; both begin by taking them out of the list. For a
// move, take A B C D with positions "1,3" and toIndex 1: A C is left, B D go in at 1, and the
// result is A B D C.
Reply remove_or_move_items(TidalWorld& world, const Call& call, TidalPlaylistState& playlist,
                           std::string_view positions_text) {
    if (auto refusal = check_writable(world, call, playlist)) return *refusal;
    const auto positions = read_positions(positions_text, playlist.items.size());
    if (!positions) return api_error(400, tidal::sub_status::INVALID_PARAMETER, "Invalid item index");
    std::vector<TidalPlaylistItem> taken;
    // Goes from the highest position down, since erasing shifts everything behind it; from the
    // front, later positions would point to the wrong items. Inserting each one at the start of
    // `taken` brings back the original order.
    for (auto it = positions->rbegin(); it != positions->rend(); ++it) {
        taken.insert(taken.begin(), playlist.items[*it]);
        playlist.items.erase(playlist.items.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (call.method == "POST") {
        // A move: the items, in their old order, start at toIndex of the list without them.
        const auto to_index = parse_id(call.form_value("toIndex").value_or(""));
        if (!to_index)
            return api_error(400, tidal::sub_status::INVALID_PARAMETER, "toIndex parameter missing");
        // toIndex counts in the list as it is after the removal, and a value past its end puts the
        // items last.
        const std::size_t at = std::min(playlist.items.size(), static_cast<std::size_t>(*to_index));
        playlist.items.insert(playlist.items.begin() + static_cast<std::ptrdiff_t>(at), taken.begin(),
                              taken.end());
    }
    world.touch(playlist);
    return empty_ok();
}

// The caller guarantees that parts[1] exists. The lookup comes before any look at the method, so
// an unknown uuid is a 404 for all of them.
Reply playlist_routes(TidalWorld& world, const Call& call, const std::vector<std::string>& parts) {
    TidalPlaylistState* playlist = world.find_playlist(parts[1]);
    if (playlist == nullptr)
        return api_error(404, tidal::sub_status::NOT_FOUND, "Playlist with uuid " + parts[1] + " not found");
    if (parts.size() == 2) {
        if (call.method == "GET")
            return with_etag(json_reply(200, playlist_record(world, *playlist)), *playlist);
        if (call.method == "POST") {
            if (auto refusal = check_writable(world, call, *playlist)) return *refusal;
            // Only the fields that were sent are changed, so sending a title alone keeps the
            // description. A description sent empty is stored as an empty string, not as none.
            if (const auto title = call.form_value("title")) playlist->title = *title;
            if (const auto description = call.form_value("description")) playlist->description = *description;
            world.touch(*playlist);
            return empty_ok();
        }
        if (call.method == "DELETE") {
            // Deleting asks for ownership but not for a tag, which is why check_writable is not
            // used here.
            if (playlist->creator_id != world.user_id)
                return api_error(403, 0, "Playlist is not editable by this user");
            // Matches on the uuid from the path and does not read through `playlist` while
            // elements are being removed. That pointer must not be used after this line.
            std::erase_if(world.playlists, [&](const TidalPlaylistState& p) { return p.uuid == parts[1]; });
            return empty_ok();
        }
        return api_error(405, 0, "Method not allowed");
    }
    if (parts.size() == 3 && parts[2] == "tracks" && call.method == "GET") {
        Window window;
        if (auto refusal = read_window(call, world.settings.playlist_tracks, window)) return *refusal;
        // Videos are left out before paging, so offset and total count tracks only. The real
        // positions are kept, and `index` still refers to the full list: after one leading video,
        // the first track shows 200000.
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < playlist->items.size(); ++i)
            if (!playlist->items[i].video) positions.push_back(i);
        const Json answer = page_of(window, positions.size(), [&](std::size_t i) {
            return playlist_item_record(world, playlist->items[positions[i]], positions[i]);
        });
        return with_etag(json_reply(200, answer), *playlist);
    }
    if (parts.size() == 3 && parts[2] == "items" && call.method == "GET") {
        Window window;
        if (auto refusal = read_window(call, world.settings.playlist_items, window)) return *refusal;
        const Json answer = page_of(window, playlist->items.size(), [&](std::size_t i) {
            const auto& item = playlist->items[i];
            return Json({{"item", playlist_item_record(world, item, i)},
                         {"type", item.video ? "video" : "track"},
                         {"cut", nullptr}});
        });
        return with_etag(json_reply(200, answer), *playlist);
    }
    if (parts.size() == 3 && parts[2] == "items" && call.method == "POST")
        return add_items(world, call, *playlist);
    // The fourth part is the comma-separated list of positions, as in items/0,3, and the method
    // decides between removing and moving.
    if (parts.size() == 4 && parts[2] == "items" && (call.method == "DELETE" || call.method == "POST"))
        return remove_or_move_items(world, call, *playlist, parts[3]);
    return api_error(404, tidal::sub_status::NOT_FOUND, "Resource not found");
}

Reply favorite_tracks(TidalWorld& world, const Call& call) {
    if (call.method == "POST") {
        // Either field name works. If both are sent trackId is used, even when it is empty, and an
        // empty value is then refused.
        const auto ids_text =
            call.form_value("trackId") ? call.form_value("trackId") : call.form_value("trackIds");
        if (!ids_text || ids_text->empty())
            return api_error(400, tidal::sub_status::INVALID_PARAMETER, "trackId parameter missing");
        // The ids are all checked before the first is added, so one unknown id refuses the whole
        // request and the favourites stay as they were.
        std::vector<std::int64_t> ids;
        for (const auto& part : split(*ids_text, ',')) {
            const auto id = parse_id(part);
            if (!id || world.tracks.count(*id) == 0)
                return api_error(404, tidal::sub_status::NOT_FOUND, "Track [" + part + "] not found");
            ids.push_back(*id);
        }
        for (const auto id : ids) world.add_favorite(id);
        return empty_ok();
    }
    if (call.method != "GET") return api_error(405, 0, "Method not allowed");
    Window window;
    if (auto refusal = read_window(call, world.settings.favorites, window)) return *refusal;
    const std::string order = upper(call.query_value("order").value_or("DATE"));
    const bool ascending = upper(call.query_value("orderDirection").value_or("DESC")) == "ASC";
    // A copy, because the sorting below must not disturb the stored list, whose order is what DATE
    // relies on.
    std::vector<TidalFavorite> sorted = world.favorites;  // oldest first
    auto track_of = [&](const TidalFavorite& f) -> const TidalTrackSpec* {
        const auto it = world.tracks.find(f.track_id);
        return it == world.tracks.end() ? nullptr : &it->second;
    };
    // Builds the text to sort by. A favourite whose track is unknown gets an empty key and so
    // comes first in ascending order. For an order name not handled here all keys are empty, the
    // stable sort changes nothing, and the result is the same as for DATE.
    auto key = [&](const TidalFavorite& f) -> std::string {
        const TidalTrackSpec* track = track_of(f);
        if (track == nullptr) return {};
        if (order == "NAME") return upper(track->title);
        if (order == "ARTIST") return track->artists.empty() ? std::string() : upper(track->artists.front());
        if (order == "ALBUM") {
            const auto album = world.albums.find(track->album_id);
            return album == world.albums.end() ? std::string() : upper(album->second.title);
        }
        // Keys are compared as text, so the added constant makes the numbers equally long: 95 and
        // 1200 seconds become "100000095" and "100001200", in the right order, whereas a plain
        // "1200" would come before "95".
        if (order == "LENGTH") return std::to_string(100000000 + track->duration);
        return {};
    };
    if (order != "DATE")
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const TidalFavorite& a, const TidalFavorite& b) { return key(a) < key(b); });
    // The list is sorted ascending first and then reversed as a whole, so in descending order ties
    // come out newest first as well.
    if (!ascending) std::reverse(sorted.begin(), sorted.end());
    Json items = Json::array();
    for (std::size_t i = static_cast<std::size_t>(window.offset);
         i < sorted.size() && i < static_cast<std::size_t>(window.offset + window.limit); ++i) {
        const TidalTrackSpec* track = track_of(sorted[i]);
        // Skipped entries still use up their place in the window and in the total. A page with
        // limit 10 may hold 8 items while the next one starts at offset 10; a client that steps by
        // the number of items received would read some entries twice.
        if (track == nullptr || (world.settings.favorites_omit_unavailable && !track->available)) continue;
        items.push_back({{"created", sorted[i].created}, {"item", track_record(world, *track, true)}});
    }
    return json_reply(200, page(window, static_cast<int>(sorted.size()), std::move(items)));
}

// The caller guarantees at least three parts. A user id that is not a number is a 404; whether it
// has to be the signed-in user is left to the branches below.
Reply user_routes(TidalWorld& world, const Call& call, const std::vector<std::string>& parts) {
    const auto user = parse_id(parts[1]);
    if (!user) return api_error(404, tidal::sub_status::NOT_FOUND, "User not found");
    if (parts.size() == 3 && parts[2] == "playlists") {
        if (call.method == "POST") {
            if (*user != world.user_id) return api_error(403, 0, "Not allowed for this user");
            const auto title = call.form_value("title");
            if (!title || title->empty())
                return api_error(400, tidal::sub_status::INVALID_PARAMETER, "title parameter missing");
            const std::string description = call.form_value("description").value_or("");
            TidalPlaylistSpec wanted;
            wanted.title = *title;
            // An empty description is passed on as no value, unlike in an edit, where the empty
            // string is kept.
            wanted.description = description.empty() ? std::nullopt : std::optional<std::string>(description);
            const std::string uuid = world.add_playlist(std::move(wanted));
            return json_reply(200, playlist_record(world, *world.find_playlist(uuid)));
        }
        if (call.method != "GET") return api_error(405, 0, "Method not allowed");
        Window window;
        if (auto refusal = read_window(call, world.settings.user_playlists, window)) return *refusal;
        // Another user's id is accepted for reading and selects the playlists with that creator.
        std::vector<const TidalPlaylistState*> own;
        for (const auto& playlist : world.playlists)
            if (playlist.creator_id == *user) own.push_back(&playlist);
        return json_reply(
            200, page_of(window, own.size(), [&](std::size_t i) { return playlist_record(world, *own[i]); }));
    }
    if (parts.size() >= 4 && parts[2] == "favorites") {
        if (*user != world.user_id) return api_error(403, 0, "Not allowed for this user");
        if (parts.size() == 4 && parts[3] == "tracks") return favorite_tracks(world, call);
        if (parts.size() == 5 && parts[3] == "tracks" && call.method == "DELETE") {
            const auto id = parse_id(parts[4]);
            // An id that is not a number matches nothing, and removing a track that is not a
            // favourite succeeds too, so the call can be repeated with the same answer.
            std::erase_if(world.favorites, [&](const TidalFavorite& f) { return id && f.track_id == *id; });
            return empty_ok();
        }
        if (parts.size() == 4 && parts[3] == "ids" && call.method == "GET") {
            // Ids are sent as strings here, while track records carry them as numbers. Only the
            // TRACK list is filled in.
            Json tracks = Json::array();
            for (const auto& favorite : world.favorites) tracks.push_back(std::to_string(favorite.track_id));
            return json_reply(200, {{"ARTIST", Json::array()},
                                    {"ALBUM", Json::array()},
                                    {"TRACK", tracks},
                                    {"VIDEO", Json::array()},
                                    {"PLAYLIST", Json::array()}});
        }
    }
    return api_error(404, tidal::sub_status::NOT_FOUND, "Resource not found");
}

Reply api(TidalWorld& world, const Call& call) {
    // The token must be known, its client must not be revoked, and it must not have expired, in
    // that order. An expired token of a revoked client therefore reports the client and not the
    // expiry, which tells the caller that a refresh will not help.
    const auto authorization = call.header("Authorization");
    if (!authorization || !starts_with(*authorization, "Bearer "))
        return api_error(401, 6004, "Invalid token");
    const auto token = world.access_tokens.find(authorization->substr(7));
    if (token == world.access_tokens.end()) return api_error(401, 6004, "Invalid token");
    if (world.settings.revoked_client_ids.count(token->second.client_id) > 0)
        return api_error(401, tidal::sub_status::UNKNOWN_CLIENT,
                         "Client with token " + token->second.client_id + " not found");
    if (call.now >= token->second.expires_at)
        return api_error(401, tidal::sub_status::TOKEN_EXPIRED, EXPIRED_MESSAGE);

    const std::vector<std::string> parts = split(std::string_view(call.endpoint).substr(1), '/');
    // Comes before the countryCode test, so a client can learn its country code from the session
    // without sending one. The routes below all require it.
    if (parts.size() == 1 && parts[0] == "sessions" && call.method == "GET") {
        return json_reply(200, {{"sessionId", token->second.session_id},
                                {"userId", world.user_id},
                                {"countryCode", world.country_code},
                                {"channelId", 1},
                                {"partnerId", 1},
                                {"client",
                                 {{"id", 3001},
                                  {"name", world.client_name},
                                  {"authorizedForOffline", false},
                                  {"authorizedForOfflineDate", nullptr}}}});
    }
    if (call.query_value("countryCode").value_or("").empty())
        return api_error(400, tidal::sub_status::INVALID_PARAMETER, "countryCode parameter missing");

    if (parts[0] == "search" && call.method == "GET") {
        if (parts.size() == 1) return search(world, call, "");
        if (parts.size() == 2 && (parts[1] == "tracks" || parts[1] == "albums"))
            return search(world, call, upper(parts[1]));
    }
    if (parts[0] == "albums" && parts.size() >= 2 && call.method == "GET") {
        // Existence is settled here for all album paths, so the at() below cannot throw.
        const auto id = parse_id(parts[1]);
        if (!id || world.albums.count(*id) == 0)
            return api_error(404, tidal::sub_status::NOT_FOUND, "Album not found");
        if (parts.size() == 2) return json_reply(200, album_record(world, world.albums.at(*id)));
        if (parts.size() == 3 && (parts[2] == "tracks" || parts[2] == "items"))
            return album_listing(world, call, *id, parts[2] == "items");
    }
    if (parts[0] == "tracks" && parts.size() == 2 && call.method == "GET") {
        const auto id = parse_id(parts[1]);
        const auto it = id ? world.tracks.find(*id) : world.tracks.end();
        // A single track must be both available and licensed. Listings are looser: an album still
        // shows a licensed track that is unavailable and that this route answers with a 404.
        if (it == world.tracks.end() || !it->second.available || !it->second.licensed)
            return api_error(404, tidal::sub_status::NOT_FOUND, "Track [" + parts[1] + "] not found");
        return json_reply(200, track_record(world, it->second, true));
    }
    // These two sort out the method themselves, while the routes above answer GET only and let
    // other methods fall through to the 404.
    if (parts[0] == "playlists" && parts.size() >= 2) return playlist_routes(world, call, parts);
    if (parts[0] == "users" && parts.size() >= 3) return user_routes(world, call, parts);
    return api_error(404, tidal::sub_status::NOT_FOUND, "Resource not found");
}

}  // namespace

// A wrong method and an unknown path get the same 404, in the snake_case shape of the login host.
Reply tidal_auth(World& world, const Call& call) {
    if (call.method == "POST" && call.endpoint == "/device_authorization")
        return device_authorization(world.tidal, call);
    if (call.method == "POST" && call.endpoint == "/token") return token(world.tidal, call);
    return auth_error(404, "not_found", 0, "Not found");
}

Reply tidal_api(World& world, const Call& call) { return api(world.tidal, call); }

}  // namespace listferry::testing::routes
