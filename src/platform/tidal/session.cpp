/*
 * Sends requests to the TIDAL API for a logged-in user and builds searches, listings and playlist
 * or favourite edits on them. Requests go through send_api, which adds the user's parameters and
 * token, waits for the pacer and refreshes a refused token once; get_json adds page size limits
 * and parsing. Writes run inside repeat_write or write_playlist, which wait out transient failures
 * and, when a failed send may have been applied, check the service's state before sending again.
 * Tokens, pacer, page size limits and the cache of playlist titles are shared by all calls on a
 * session, the last two under their own mutexes.
 */
#include "platform/tidal/session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>

#include "platform/http/paging.h"
#include "platform/http/retry_after.h"
#include "platform/tasks/stop.h"

namespace listferry::tidal {

namespace {

// Ids 5 and 7 become "5,7"; an empty list gives empty text.
std::string join_ids(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const auto id : ids) {
        if (!out.empty()) out.push_back(',');
        out += std::to_string(id);
    }
    return out;
}

// Whether a write that failed with `failure` may still have been applied: not when the service
// refused it with 429 or when no connection was made.
bool may_have_landed(const http::RequestError& failure) {
    // Other answers, such as a 503, leave it open whether the write was carried out, and so does a
    // connection that broke after it was made.
    if (failure.response) return failure.response->status != 429;
    return failure.transport != http::TransportError::dns &&
           failure.transport != http::TransportError::connect;
}

int item_count(const Playlist& playlist) { return playlist.num_tracks + playlist.num_videos; }

}  // namespace

// left_ is spent as waits are handed out, while most_ keeps the full budget as the cap for waits
// the service asks for.
WaitSchedule::WaitSchedule(const Config& config)
    : step_(config.write_retry_first_wait),
      left_(config.write_retry_total),
      most_(config.write_retry_total) {}

// Waits double until the budget is used up, the last one cut to what is left: a first wait of 1 s
// with a total of 5 s gives 1, 2 and 2 s, then nothing, which tells the caller to give up.
std::optional<std::chrono::milliseconds> WaitSchedule::next(const http::RequestError& failure) {
    if (left_.count() <= 0) return std::nullopt;
    const std::chrono::milliseconds wait = std::min(step_, left_);
    left_ -= wait;
    step_ *= 2;
    // On a 429 the service's Retry-After replaces the computed wait, up to the whole budget. The
    // budget has already been charged with the computed wait, so the number of repeats stays
    // bounded whatever the service names.
    if (failure.response && failure.response->status == 429) {
        if (const auto seconds = http::retry_after_seconds(*failure.response))
            return std::min<std::chrono::milliseconds>(std::chrono::seconds(*seconds), most_);
    }
    return wait;
}

WaitSchedule Session::repeat_schedule() const { return WaitSchedule(config_); }

tasks::RepeatWaits repeat_waits(const Session& session) {
    // The schedule is held by shared_ptr so that copies of the returned function draw on one
    // budget instead of each starting afresh.
    auto schedule = std::make_shared<WaitSchedule>(session.repeat_schedule());
    return [schedule](const http::RequestError& failure) { return schedule->next(failure); };
}

// tokens_ and pacer_ are built from the prepared config_, not from the argument, so config_ must
// be declared before them in the class: declaration order, not this list, decides what is built
// first. The client is kept by address and must outlive the session.
Session::Session(const Config& config, http::Client& client)
    : config_(config.prepared()),
      client_(&client),
      tokens_(config_, client),
      pacer_(config_.pace_now, config_.pace_wait) {}

// Dropping the cached titles makes the next known_playlists_titled read the listing again, so
// playlists made or removed between runs are seen.
void Session::start_run(double rate_limit) {
    pacer_.start_run(rate_limit);
    std::lock_guard lock(titles_mutex_);
    titles_.reset();
}

// A stop leaves as an exception, which also ends the retry loops that pause inside their catch
// blocks. The second check keeps a stop that arrived during the sleep from being followed by
// another send.
void Session::pause(std::chrono::milliseconds duration) const {
    const std::stop_token stop = tasks::current_stop();
    if (stop.stop_requested()) throw tasks::StopRequested{};
    config_.sleep(duration);
    if (stop.stop_requested()) throw tasks::StopRequested{};
}

DeviceLogin Session::start_device_login() { return tokens_.start_device_login(); }
void Session::complete_device_login(const DeviceLogin& login, const std::stop_token& stop) {
    tokens_.complete_device_login(login, stop);
}
bool Session::load_oauth_session(const std::string& token_type, const std::string& access_token,
                                 const std::string& refresh_token) {
    return tokens_.load_oauth_session(token_type, access_token, refresh_token);
}
bool Session::check_login() { return tokens_.check_login(); }

// These getters each take the tokens afresh, so two calls may fall on either side of a refresh.
// Code that needs values belonging together should take one copy, as send_api does.
std::string Session::session_id() const { return tokens_.current().session_id; }
std::string Session::token_type() const { return tokens_.current().token_type; }
std::string Session::access_token() const { return tokens_.current().access_token; }
std::string Session::refresh_token() const { return tokens_.current().refresh_token; }
std::int64_t Session::user_id() const { return tokens_.current().user_id; }
std::string Session::country_code() const { return tokens_.current().country_code; }

// --- Request layer -------------------------------------------------------------------------------

http::Response Session::send_api(const std::string& method, const std::string& path,
                                 std::vector<std::pair<std::string, std::string>> params,
                                 const http::Headers& headers,
                                 const std::vector<std::pair<std::string, std::string>>& form) {
    // The refresh has to come before the copy of the tokens is taken below, or this request would
    // still carry the expiring one.
    tokens_.refresh_if_expiring();
    const auto has = [&params](const char* name) {
        return std::any_of(params.begin(), params.end(), [name](const auto& p) { return p.first == name; });
    };
    const Tokens tokens = tokens_.current();
    // A countryCode or sessionId given by the caller wins, and an empty value is left off rather
    // than sent as an empty parameter.
    if (!has("countryCode") && !tokens.country_code.empty())
        params.emplace_back("countryCode", tokens.country_code);
    if (!has("sessionId") && !tokens.session_id.empty()) params.emplace_back("sessionId", tokens.session_id);
    std::string token = tokens.access_token;
    std::string type = tokens.token_type;

    http::Request request;
    request.method = method;
    request.url = config_.api_url + "/" + path + (params.empty() ? "" : "?" + http::form_encode(params));
    if (!form.empty()) request.body = http::form_encode(form);
    bool refreshed = false;
    while (true) {
        // The headers are rebuilt on each round because the token may have been replaced; URL and
        // body stay as built above.
        request.headers = {{"Authorization", type + " " + token}};
        if (!form.empty() || method == "POST")
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        for (const auto& h : headers) request.headers.push_back(h);

        // The repeat after a token refresh takes its turn at the pacer too.
        pacer_.take();
        const http::Outcome outcome = client_->perform(request);
        if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
        const http::Response& response = outcome.response;
        if (response.status >= 200 && response.status <= 299) return response;

        // The failure text gets the redacted URL, since the real one can carry the sessionId.
        const FailureAnswer answer =
            read_failure_answer(path.rfind("search", 0) == 0 ? Exchange::search : Exchange::api,
                                method + " " + http::redact_url(request.url), response);
        // Throttling is only reported to the pacer, which slows later requests. The failure is
        // still thrown below, and waiting and repeating are left to callers such as repeat_write.
        if (answer.throttled) {
            // The pacer keeps the pause within PAUSE_MOST.
            const auto seconds = http::retry_after_seconds(response);
            pacer_.throttled(seconds ? std::optional(std::chrono::seconds(*seconds)) : std::nullopt);
        }
        // The refreshed flag is tested first, so a second refusal is thrown instead of starting
        // another refresh. The refused token itself is passed along, which lets tokens_ tell
        // whether another thread has replaced it already.
        if (answer.refresh_and_repeat && !refreshed && tokens_.refresh_if_current(token)) {
            refreshed = true;
            const Tokens fresh = tokens_.current();
            token = fresh.access_token;
            type = fresh.token_type;
            continue;
        }
        std::rethrow_exception(answer.failure);
    }
}

std::string Session::endpoint_key(const std::string& path) const {
    // Ids (numbers, uuids) do not name the endpoint: "playlists/*/tracks".
    static const std::regex id_segment("(^|/)([0-9]+|[0-9a-fA-F-]{36})(?=/|$)");
    return std::regex_replace(path, id_segment, "$1*");
}

Json Session::get_json(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params) {
    // Learns page size limits from refusals. If limit=100 is refused with a message holding
    // "[50]", 50 is remembered for the endpoint and the request is sent once more with limit=50;
    // later calls asking for 100 start at 50, while one asking for 20 keeps it. Callers that page
    // must therefore advance by the answered page size.
    const std::string key = endpoint_key(path);
    std::vector<std::pair<std::string, std::string>> query = params;
    {
        // The lock covers just the lookup and is released before sending, so a slow request does
        // not hold up other threads.
        std::lock_guard lock(limits_mutex_);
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
        if (!(e.response && e.response->status == 400 && e.sub_status == sub_status::PAGE_TOO_LARGE &&
              std::regex_search(e.user_message, found, largest)))
            throw;
        // The size named may be any run of digits: one that is not a page size repeats nothing.
        const std::string named = found[1].str();
        int size = 0;
        const auto [end, error] = std::from_chars(named.data(), named.data() + named.size(), size);
        // A run too long for an int sets error, and "0" fails the second test; both pass the
        // service's own refusal on to the caller.
        if (error != std::errc() || size <= 0) throw;
        {
            std::lock_guard lock(limits_mutex_);
            page_size_limits_[key] = size;
        }
        for (auto& [name, value] : query)
            if (name == "limit") value = std::to_string(size);
        // This send is outside the try, so a second refusal goes to the caller and cannot loop.
        response = send_api("GET", path, query, {}, {});
    }
    // Parsing with exceptions off gives a discarded value for bad text, which is turned into a
    // RequestFailed so that callers handle one family of errors.
    auto json = Json::parse(response.body, nullptr, false);
    if (json.is_discarded()) {
        throw RequestFailed("GET " + config_.api_url + "/" + path + ": the answer is not JSON", response, 0,
                            "malformed answer");
    }
    return json;
}

Json Session::get_json_repeating(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& params) {
    Json answer;
    // A read changes nothing, so it may be repeated without a landed check.
    repeat_write([&] { answer = get_json(path, params); }, {});
    return answer;
}

// Runs attempt until it succeeds, fails for good or the schedule is used up. When landed reports
// that an earlier attempt took effect, the call returns without a further attempt, so landed must
// itself fill in whatever attempt would have produced, as create_playlist does with its uuid.
void Session::repeat_write(const std::function<void()>& attempt, const std::function<bool()>& landed) {
    WaitSchedule schedule(config_);
    bool uncertain = false;
    while (true) {
        try {
            // The check stands inside the try so that its own transient failures are waited out on
            // the same schedule. After a timeout, for example, a check that fails with 503 is made
            // again after the next wait, and the write is sent only once a check has answered no.
            if (uncertain && landed && landed()) return;
            attempt();
            return;
        } catch (const http::RequestError& failure) {
            if (!failure.is_transient()) throw;
            const auto wait = schedule.next(failure);
            if (!wait) throw;
            // A failed check leaves the question open; a failed attempt may have landed.
            uncertain = uncertain || may_have_landed(failure);
            pause(*wait);
        }
    }
}

// Sends once with the usual parameters, pacing and token refresh, but without the waits of
// repeat_write or the page size limits of get_json.
http::Response Session::request(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const http::Headers& headers,
                                const std::vector<std::pair<std::string, std::string>>& form) {
    return send_api(method, path, params, headers, form);
}

// --- Operations ------------------------------------------------------------------------------------

User Session::user() {
    User user;
    user.id = user_id();
    user.country_code = country_code();
    // shared_from_this needs the session to be owned by a shared_ptr already; otherwise it throws.
    // The returned user then keeps the session alive.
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
    // The service always sends every section with its list of items, empty when nothing was found;
    // without them the answer says nothing about what exists.
    const char* key = type == SearchType::albums ? "albums" : "tracks";
    if (!answer.is_object() || !answer.contains(key) || !answer[key].is_object() ||
        !answer[key].contains("items") || !answer[key]["items"].is_array())
        throw http::IncompleteAnswer("GET " + config_.api_url + "/search: the answer has no list of " + key,
                                     http::Response{200, {}, answer.dump()});
    SearchResult result;
    // Only the list for the requested type is filled. Items the parser cannot use are left out, so
    // an empty list can also mean that none was usable.
    if (type == SearchType::albums) result.albums = map_page<Album>(answer[key], &parse_album);
    if (type == SearchType::tracks) result.tracks = map_page<Track>(answer[key], &parse_track);
    return result;
}

Track Session::track(std::int64_t track_id) {
    const std::string path = "tracks/" + std::to_string(track_id);
    const Json answer = get_json(path);
    auto track = parse_track(answer);
    if (!track)
        throw RequestFailed("GET " + config_.api_url + "/" + path + ": not a track",
                            http::Response{200, {}, answer.dump()}, 0, "not a track");
    return *track;
}

std::vector<Track> Session::album_tracks(std::int64_t album_id) {
    struct Entry {
        std::int64_t volume, number;
        Track track;
    };
    std::vector<Entry> entries;
    bool numbered = true;
    const std::string path = "albums/" + std::to_string(album_id) + "/tracks";
    std::int64_t offset = 0;
    // Each page names its own total: a listing whose totals grow as it is read ends here.
    http::PageCounter pages("GET " + path);
    while (true) {
        pages.count();
        const Json page = get_json(
            path, {{"limit", std::to_string(config_.page_size)}, {"offset", std::to_string(offset)}});
        // Offsets follow the answered page size, which may be below the size asked for.
        const http::PageShape shape =
            http::check_page(page, "totalNumberOfItems", config_.page_size,
                             "GET " + path + " at offset " + std::to_string(offset));
        const Json& items = page["items"];
        if (items.empty()) break;
        for (const Json& record : items) {
            auto track = parse_track(record);
            // A skipped record does not disturb the paging, since the offset moves by the page's
            // limit and not by the number of tracks kept.
            if (!track) continue;
            if (!record.contains("trackNumber")) numbered = false;
            entries.push_back(
                {int_or(record, "volumeNumber", 1), int_or(record, "trackNumber"), std::move(*track)});
        }
        // With 100 asked for, 50 answered and a total of 120, the offsets are 0, 50 and 100; the
        // next, 150, is past the total and ends the loop.
        offset += shape.limit;
        if (offset >= shape.total) break;
    }
    // One track without a number turns sorting off for the whole album: it would read as 0 and
    // jump to the front of its volume, so the service's order is kept instead. Otherwise volume 1
    // track 2, volume 2 track 1 and volume 1 track 1 come out as 1/1, 1/2, 2/1, and equal places
    // keep their order.
    if (numbered)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.volume != b.volume ? a.volume < b.volume : a.number < b.number;
        });
    std::vector<Track> tracks;
    tracks.reserve(entries.size());
    for (auto& e : entries) tracks.push_back(std::move(e.track));
    return tracks;
}

std::string Session::playlist_path(const std::string& playlist_id) {
    return "playlists/" + http::url_encode(playlist_id);
}

Playlist Session::playlist(const std::string& playlist_id) {
    // Calls send_api directly because the ETag is in the response headers, which get_json does not
    // return.
    const http::Response response = send_api("GET", playlist_path(playlist_id), {}, {}, {});
    const auto json = Json::parse(response.body, nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object, so it ends in the
    // same "not a playlist" failure.
    auto playlist = parse_playlist(json, shared_from_this());
    if (!playlist)
        throw RequestFailed("GET " + config_.api_url + "/" + playlist_path(playlist_id) + ": not a playlist",
                            response, 0, "not a playlist");
    // Without the header the tag is empty, which write_playlist takes as a reason to read the
    // playlist first.
    playlist->etag = response.header("ETag").value_or("");
    return *playlist;
}

// Maps a title to a set of ids because several playlists may share one title. Each page is read
// with repeats, so a passing failure does not throw away the pages already read.
std::map<std::string, std::set<std::string>> Session::read_playlist_titles() {
    const std::string path = "users/" + std::to_string(user_id()) + "/playlists";
    constexpr int PAGE = 50;
    std::map<std::string, std::set<std::string>> titles;
    std::int64_t offset = 0;
    http::PageCounter pages("GET " + path);
    while (true) {
        pages.count();
        const Json page =
            get_json_repeating(path, {{"limit", std::to_string(PAGE)}, {"offset", std::to_string(offset)}});
        const http::PageShape shape = http::check_page(
            page, "totalNumberOfItems", PAGE, "GET " + path + " at offset " + std::to_string(offset));
        for (const Json& record : page["items"])
            titles[text_or(record, "title")].insert(text_or(record, "uuid"));
        offset += shape.limit;
        if (page["items"].empty() || offset >= shape.total) break;
    }
    return titles;
}

std::set<std::string> Session::known_playlists_titled(const std::string& title) {
    // The lock is held while the listing is read, so threads arriving together wait for one read
    // instead of each making their own. read_playlist_titles must therefore not take this mutex.
    // If the read throws, titles_ stays unset and the next call tries again.
    std::lock_guard lock(titles_mutex_);
    if (!titles_) titles_ = read_playlist_titles();
    const auto found = titles_->find(title);
    return found == titles_->end() ? std::set<std::string>{} : found->second;
}

// Ids are only added, so a playlist that has since been deleted stays known until start_run. If
// nothing was loaded yet, the listing given here becomes the whole cache and no read follows, so
// load it first through known_playlists_titled, as create_playlist does.
void Session::remember_playlists(const std::map<std::string, std::set<std::string>>& listing) {
    std::lock_guard lock(titles_mutex_);
    if (!titles_) titles_.emplace();
    for (const auto& [title, ids] : listing) (*titles_)[title].insert(ids.begin(), ids.end());
}

Playlist Session::create_playlist(const std::string& title, const std::string& description) {
    // Read before the first send: what is known then cannot be the playlist this call creates.
    known_playlists_titled(title);
    std::string uuid;
    const auto send = [&] {
        const http::Response response = send_api("POST", "users/" + std::to_string(user_id()) + "/playlists",
                                                 {}, {}, {{"title", title}, {"description", description}});
        const auto json = Json::parse(response.body, nullptr, false);
        // The uuid may stand at the top level or inside "data"; without either, the null Json
        // yields empty text and the check below raises the failure.
        uuid = text_or(json, "uuid",
                       text_or(json.is_object() && json.contains("data") ? json["data"] : Json(), "uuid"));
        if (uuid.empty())
            throw RequestFailed("POST users/{id}/playlists: the answer names no playlist", response, 0,
                                "no uuid");
    };
    const auto landed = [&] {
        // The listing is read before the known ids are fetched, so ids that another thread
        // remembered during that read count as known and are not mistaken for this call's
        // playlist.
        const auto listing = read_playlist_titles();
        // Known now: those read before and those this session created meanwhile.
        const std::set<std::string> known = known_playlists_titled(title);
        bool found = false;
        if (const auto titled = listing.find(title); titled != listing.end()) {
            for (const std::string& id : titled->second) {
                // With A known under this title and A and B listed, B is taken as the playlist the
                // unanswered send created, and its id is adopted instead of creating a second one.
                if (!known.contains(id)) {
                    uuid = id;
                    found = true;
                    break;
                }
            }
        }
        // Must come after the comparison: remembered earlier, the new id would count as known and
        // the playlist would be created again.
        remember_playlists(listing);
        return found;
    };
    repeat_write(send, landed);
    // Remembering the id keeps a later call with the same title from taking this playlist for its
    // own.
    remember_playlists({{title, {uuid}}});
    Playlist created;
    // Reading back has its own repeats, so a failure here does not send the POST again. It also
    // brings the tag that later edits need.
    repeat_write([&] { created = playlist(uuid); }, {});
    return created;
}

void Session::reread(Playlist& playlist) {
    repeat_write([&] { reread_once(playlist); }, {});
}

// A single read without repeats, for write_playlist, which has its own schedule. The fields are
// copied only after the read succeeded, so a failure leaves the playlist as it was; id and session
// are untouched.
void Session::reread_once(Playlist& playlist) {
    const Playlist fresh = this->playlist(playlist.id);
    playlist.name = fresh.name;
    playlist.description = fresh.description;
    playlist.num_tracks = fresh.num_tracks;
    playlist.num_videos = fresh.num_videos;
    playlist.etag = fresh.etag;
}

// Sends an edit bound to the playlist state it was based on. After a failure the playlist is read
// again, which gives the next send a current tag and counts, and if an earlier send may have been
// applied, landed compares the state before the last send with the state now. On success the
// caller's playlist holds the state read after the edit.
void Session::write_playlist(
    Playlist& playlist, const std::function<void(const Playlist&)>& send,
    const std::function<bool(const Playlist& sent_on, const Playlist& now)>& landed) {
    // A playlist from the user's listing comes without a tag: read it once to get one.
    if (playlist.etag.empty()) reread(playlist);
    WaitSchedule schedule(config_);
    Playlist sent_on = playlist;
    bool uncertain = false;  // an earlier send may have been applied
    bool stale = false;      // `playlist` must be read again before the next send
    int stale_tags = 0;
    while (true) {
        // Tells a failed send from a failed re-read or check: only the send can have changed the
        // playlist, so only it may set uncertain.
        bool sending = false;
        try {
            if (uncertain || stale) {
                reread_once(playlist);
                stale = false;
                if (uncertain && landed(sent_on, playlist)) break;
            }
            // The state must be saved just before sending, since landed measures the change from
            // it; an older copy would also count edits made by others before this send.
            sent_on = playlist;
            sending = true;
            send(playlist);
            break;
        } catch (const http::RequestError& e) {
            // A 412 refuses this send, so it does not set uncertain. If an earlier send did land
            // and thereby changed the tag, uncertain is already set and the check after the
            // re-read finds it.
            if (e.response && e.response->status == 412) {
                // A stale tag (also seen right after a write, from replica lag): re-read and try again.
                if (stale_tags >= STALE_TAG_RETRIES) throw;
                // Pauses grow as 1, 2, 4 times the first one and have their own counter, so stale
                // tags use up none of the schedule for transient failures.
                pause(STALE_TAG_FIRST_PAUSE * (1 << stale_tags));
                ++stale_tags;
            } else {
                if (!e.is_transient()) throw;
                const auto wait = schedule.next(e);
                if (!wait) throw;
                uncertain = uncertain || (sending && may_have_landed(e));
                pause(*wait);
            }
            stale = true;
        }
    }
    // The edit changes counts and tag, so both are read again; without this the next edit would
    // start from an outdated tag.
    reread(playlist);
}

void Session::add_tracks(Playlist& playlist, const std::vector<std::int64_t>& track_ids) {
    if (track_ids.empty()) return;
    const std::string ids = join_ids(track_ids);
    // Tag and end position are taken from the playlist passed in, not captured, so a repeat uses
    // the freshly read ones.
    const auto send = [this, &ids](const Playlist& current) {
        send_api("POST", playlist_path(current.id) + "/items", {}, {{"If-None-Match", current.etag}},
                 {{"trackIds", ids},
                  {"onDupes", "ADD"},
                  {"onArtifactNotFound", "FAIL"},
                  // Positions count videos too: the end is after both.
                  {"toIndex", std::to_string(item_count(current))}});
    };
    const auto landed = [this, &track_ids](const Playlist& sent_on, const Playlist& now) {
        const int n = static_cast<int>(track_ids.size());
        // With 3 tracks and 2 videos, two new ids go in at index 5; the check then expects 7 items
        // and compares those from offset 5 on.
        if (item_count(now) != item_count(sent_on) + n) return false;
        // The last n items must be the ones sent, in order.
        std::vector<std::int64_t> last;
        for (int offset = item_count(now) - n; offset < item_count(now);) {
            const Json page =
                get_json(playlist_path(now.id) + "/items",
                         {{"limit", std::to_string(std::min(n, 50))}, {"offset", std::to_string(offset)}});
            const Json& items = page.is_object() && page.contains("items") ? page["items"] : Json();
            // An empty page would not move the offset, so it ends the check as not landed instead
            // of looping.
            if (!items.is_array() || items.empty()) return false;
            for (const Json& entry : items) {
                const Json& item = entry.is_object() && entry.contains("item") ? entry["item"] : Json();
                // An entry without a usable id counts as 0, so it still takes its place in the
                // list and the comparison fails on it.
                last.push_back(int_or(item, "id"));
            }
            // Advancing by the items received keeps the walk right when a page is shorter than
            // asked for.
            offset += static_cast<int>(items.size());
        }
        return last == track_ids;
    };
    write_playlist(playlist, send, landed);
}

void Session::remove_items(Playlist& playlist, const std::vector<int>& positions) {
    if (positions.empty()) return;
    std::string joined;
    for (const int position : positions) {
        if (!joined.empty()) joined.push_back(',');
        joined += std::to_string(position);
    }
    const auto send = [this, &joined](const Playlist& current) {
        send_api("DELETE", playlist_path(current.id) + "/items/" + joined, {},
                 {{"If-None-Match", current.etag}}, {});
    };
    // A position given twice removes one item: 3, 3 and 5 must shrink the playlist by 2, not 3.
    const std::set<int> distinct(positions.begin(), positions.end());
    const auto landed = [&distinct](const Playlist& sent_on, const Playlist& now) {
        return item_count(now) == item_count(sent_on) - static_cast<int>(distinct.size());
    };
    write_playlist(playlist, send, landed);
}

// Waits before each read, with the pause doubling, to give an earlier write time to show. On false
// the playlist still holds the last state read.
bool Session::reread_until(Playlist& playlist, const std::function<bool(const Playlist&)>& done) {
    for (int attempt = 0; attempt < STALE_TAG_RETRIES; ++attempt) {
        pause(STALE_TAG_FIRST_PAUSE * (1 << attempt));
        reread(playlist);
        if (done(playlist)) return true;
    }
    return false;
}

std::string Session::favorites_path() const { return "users/" + std::to_string(user_id()) + "/favorites"; }

void Session::add_favorite_track(std::int64_t track_id) {
    const auto send = [&] {
        send_api("POST", favorites_path() + "/tracks", {}, {}, {{"trackId", std::to_string(track_id)}});
    };
    const auto landed = [&] {
        // Every favourite id at once, as text.
        const Json ids = get_json(favorites_path() + "/ids");
        const std::string wanted = std::to_string(track_id);
        // An answer without the list proves nothing, so it counts as not landed and the track is
        // sent again.
        if (!ids.is_object() || !ids.contains("TRACK") || !ids["TRACK"].is_array()) return false;
        // Ids are accepted as text or as integers and compared as text, so 42 and "42" both match
        // track 42.
        return std::any_of(ids["TRACK"].begin(), ids["TRACK"].end(), [&wanted](const Json& id) {
            return (id.is_string() && id.get_ref<const std::string&>() == wanted) ||
                   (id.is_number_integer() && std::to_string(id.get<std::int64_t>()) == wanted);
        });
    };
    repeat_write(send, landed);
}

}  // namespace listferry::tidal
