/*
 * Serves the engine's TIDAL port from the v1 Session. Reads turn the client's records into the
 * port's with to_record, and text ids of tracks and albums pass through number_of before they
 * reach the service. A 404 about one named thing becomes TidalUnknownId with the refusal nested in
 * it, while other failures pass through unchanged. Playlist writes build a client Playlist from
 * the caller's record, work on that, and copy it back only after the whole write succeeded. The
 * entry ids that playlist_entries makes are taken apart again by remove_entries and remove_some,
 * so both sides must agree on their form.
 */
#include "platform/tidal/v1_port.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include "platform/http/paging.h"
#include "platform/tidal/collections.h"
#include "platform/tidal/failures.h"

namespace listferry::tidal {

namespace {

// Removals by position send at most this many positions at once.
constexpr std::size_t POSITIONS_PER_REMOVAL = 20;

std::vector<TidalArtist> artists_of(const std::vector<Artist>& artists) {
    std::vector<TidalArtist> out;
    out.reserve(artists.size());
    for (const Artist& artist : artists) out.push_back({artist.name, artist.featured});
    return out;
}

// The id in the service's "Track [123] not found", or nothing.
std::optional<std::int64_t> unknown_track_id(std::string_view message) {
    constexpr std::string_view head = "Track [";
    constexpr std::string_view tail = "] not found";
    // Both ends are tested before the middle is cut out. The head ends in '[' and the tail begins
    // with ']', so the two cannot overlap and the length below cannot wrap round: for "Track [123]
    // not found" it is 21 - 7 - 11 = 3, which leaves "123".
    if (!message.starts_with(head) || !message.ends_with(tail)) return std::nullopt;
    const std::string_view digits = message.substr(head.size(), message.size() - head.size() - tail.size());
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars stops at the first character that is no digit, so the end must be reached too:
    // "12a" gives nothing, and neither does an empty middle or a number too large for 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

// A request can fail without an answer, so the response is tested before its status is read; such
// a failure does not count as "not found".
bool is_not_found(const RequestFailed& e) { return e.response && e.response->status == 404; }

// Runs `write`; a refusal naming one of `ids` as unknown becomes TidalUnknownId with the refusal
// nested in it.
template <class Write>
void naming_unknown_tracks(const std::vector<std::int64_t>& ids, Write write) {
    try {
        write();
    } catch (const RequestFailed& e) {
        // A bare `throw;` passes on the original exception with everything it carries. Both the
        // status and the sub-status must fit, since a 404 may also be about the playlist;
        // on_playlist deals with that one.
        if (!is_not_found(e) || e.sub_status != sub_status::NOT_FOUND) throw;
        const std::optional<std::int64_t> gone = unknown_track_id(e.user_message);
        // A number that was not among those sent is not blamed on the caller's list; the refusal
        // then passes on as it came.
        if (!gone || std::find(ids.begin(), ids.end(), *gone) == ids.end()) throw;
        std::throw_with_nested(
            TidalUnknownId("TIDAL does not know the track " + std::to_string(*gone), std::to_string(*gone)));
    }
}

// Runs `write` on `playlist`; a 404 left over (an unknown track is told as TidalUnknownId before)
// means the playlist is gone, removed since it was read: TidalUnknownId with the refusal nested.
template <class Write>
void on_playlist(const TidalPlaylist& playlist, Write write) {
    try {
        write();
    } catch (const RequestFailed& e) {
        if (!is_not_found(e)) throw;
        // Has to be thrown inside the handler, because throw_with_nested captures the exception
        // being handled. The text shows at most 100 characters of the id, while the exception also
        // gets the whole id.
        std::throw_with_nested(
            TidalUnknownId("TIDAL has no playlist " + playlist.id.substr(0, 100), playlist.id));
    }
}

// The entry's place among the playlist's tracks and its track's number, from "3:12345".
std::pair<std::size_t, std::int64_t> read_entry_id(const TidalId& entry_id) {
    // In "3:12345" the colon is at 1, so the place is read from the one character before it and
    // the track from the five after it.
    const std::size_t colon = entry_id.find(':');
    std::size_t place = 0;
    std::int64_t track = 0;
    const char* begin = entry_id.data();
    const char* end = begin + entry_id.size();
    // The colon is tested first because the pointers after it are built from its position. Each
    // number must fill its part up to the end, so "3x:5" is refused.
    if (colon == std::string::npos || std::from_chars(begin, begin + colon, place).ptr != begin + colon ||
        std::from_chars(begin + colon + 1, end, track).ptr != end)
        throw TidalUnknownId("'" + entry_id.substr(0, 100) + "' is not an entry of a TIDAL playlist",
                             entry_id);
    return {place, track};
}

}  // namespace

TidalTrack to_record(const Track& track) {
    TidalTrack out;
    // The port carries ids as decimal text; number_of is the way back.
    out.id = std::to_string(track.id);
    out.name = track.name;
    out.version = track.version;
    out.isrc = track.isrc;
    out.duration = track.duration;
    out.artists = artists_of(track.artists);
    out.available = track.available;
    out.explicit_content = track.explicit_content;
    out.volume_number = track.volume_number;
    out.track_number = track.track_number;
    out.album = track.album;
    return out;
}

TidalAlbum to_record(const Album& album) {
    return {std::to_string(album.id), album.name, album.num_tracks, artists_of(album.artists)};
}

TidalPlaylist to_record(const Playlist& playlist) {
    // The values go in by position, so they must keep the order of TidalPlaylist's fields.
    // num_tracks matters later: remove_entries compares it with the number of places to remove.
    return {playlist.id, playlist.name, playlist.num_tracks, playlist.description};
}

std::int64_t number_of(const TidalId& id, const char* what) {
    std::int64_t number = 0;
    // from_chars takes a leading minus sign, so the characters are checked on their own as well.
    const bool digits =
        !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // Overflow shows in `error`, and "0" fails the last test. Leading zeros are accepted: "007"
    // gives 7.
    if (!digits || error != std::errc() || end != id.data() + id.size() || number <= 0)
        throw TidalUnknownId(
            "'" + id.substr(0, 200) + "' is not a TIDAL " + what + " id (a whole number above 0)", id);
    return number;
}

V1Port::V1Port(std::shared_ptr<Session> session) : session_(std::move(session)) {}

bool V1Port::check_login() { return session_->check_login(); }

void V1Port::start_run(double rate_limit) { session_->start_run(rate_limit); }

RepeatWaits V1Port::repeat_schedule() const { return repeat_waits(*session_); }

TidalUser V1Port::user() {
    const User user = session_->user();
    return {std::to_string(user.id), user.country_code};
}

tasks::Task<std::vector<TidalPlaylist>> V1Port::playlists() {
    const std::vector<Playlist> read = co_await get_all_playlists(session_->user());
    std::vector<TidalPlaylist> out;
    out.reserve(read.size());
    for (const Playlist& playlist : read) out.push_back(to_record(playlist));
    co_return out;
}

TidalPlaylist V1Port::playlist(const TidalId& id) {
    try {
        // The id goes to Session as it is, without number_of, because playlist ids are kept as
        // text.
        return to_record(session_->playlist(id));
    } catch (const RequestFailed& e) {
        if (!is_not_found(e)) throw;
        std::throw_with_nested(TidalUnknownId("TIDAL has no playlist " + id.substr(0, 100), id));
    }
}

// The playlist is taken by value: the coroutine may be suspended while the tracks are read, and
// the handler below still needs the id afterwards.
tasks::Task<std::vector<TidalEntry>> V1Port::playlist_entries(TidalPlaylist playlist) {
    Playlist read;
    read.id = playlist.id;
    read.name = playlist.name;
    read.num_tracks = playlist.num_tracks;
    read.session = session_;
    std::vector<Track> tracks;
    try {
        tracks = co_await get_all_playlist_tracks(std::move(read));
    } catch (const RequestFailed& e) {
        if (!is_not_found(e)) throw;
        std::throw_with_nested(
            TidalUnknownId("TIDAL has no playlist " + playlist.id.substr(0, 100), playlist.id));
    }
    std::vector<TidalEntry> entries;
    entries.reserve(tracks.size());
    // The place counts from 0 in the order the tracks were read, so a first track 990101 gets the
    // entry id "0:990101". The same track twice in a playlist still gives two different ids.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        entries.push_back({std::to_string(i) + ":" + std::to_string(tracks[i].id), to_record(tracks[i])});
    co_return entries;
}

tasks::Task<std::vector<TidalTrack>> V1Port::favorites() {
    const std::vector<Track> read = co_await get_all_favorites(session_->user().favorites, "DATE");
    std::vector<TidalTrack> out;
    out.reserve(read.size());
    for (const Track& track : read) out.push_back(to_record(track));
    co_return out;
}

std::vector<TidalAlbum> V1Port::search_albums(const std::string& query) {
    std::vector<TidalAlbum> out;
    for (const Album& album : session_->search(query, SearchType::albums).albums)
        out.push_back(to_record(album));
    return out;
}

std::vector<TidalTrack> V1Port::search_tracks(const std::string& query) {
    std::vector<TidalTrack> out;
    for (const Track& track : session_->search(query, SearchType::tracks).tracks)
        out.push_back(to_record(track));
    return out;
}

std::vector<TidalTrack> V1Port::album_tracks(const TidalId& album_id) {
    // Stands outside the try block, so text that is no number is told as such and not as an album
    // TIDAL lacks.
    const std::int64_t number = number_of(album_id, "album");
    std::vector<Track> listed;
    try {
        listed = session_->album_tracks(number);
    } catch (const RequestFailed& e) {
        if (!is_not_found(e)) throw;
        std::throw_with_nested(TidalUnknownId("TIDAL has no album " + album_id, album_id));
    }
    std::vector<TidalTrack> out;
    out.reserve(listed.size());
    for (const Track& track : listed) out.push_back(to_record(track));
    return out;
}

TidalTrack V1Port::track(const TidalId& id) {
    const std::int64_t number = number_of(id, "track");
    try {
        return to_record(session_->track(number));
    } catch (const RequestFailed& e) {
        if (!is_not_found(e)) throw;
        std::throw_with_nested(TidalUnknownId("TIDAL has no track " + id, id));
    }
}

std::vector<TidalTrack> V1Port::tracks_by_isrc(const std::vector<std::string>& /*isrcs*/) { return {}; }

TidalPlaylist V1Port::create_playlist(const std::string& title, const std::string& description) {
    // The record returned carries the new playlist's id, which add_tracks and remove_entries need.
    return to_record(session_->create_playlist(title, description));
}

// Starts from the caller's id, name and description and lets Session::reread bring the record up
// to date. remove_entries puts the result in place of the sparse record it began with.
Playlist V1Port::fresh(const TidalPlaylist& playlist) {
    Playlist current;
    current.id = playlist.id;
    current.name = playlist.name;
    current.description = playlist.description;
    current.session = session_;
    session_->reread(current);
    return current;
}

void V1Port::add_tracks(TidalPlaylist& playlist, const std::vector<TidalId>& track_ids) {
    if (track_ids.empty()) return;
    std::vector<std::int64_t> numbers;
    numbers.reserve(track_ids.size());
    // Every id is converted before the first write, so one malformed id among good ones means that
    // nothing is added.
    for (const TidalId& id : track_ids) numbers.push_back(number_of(id, "track"));
    Playlist current;
    current.id = playlist.id;
    current.name = playlist.name;
    current.session = session_;
    // add_multiple_tracks_to_playlist reads the playlist afresh before its first add.
    on_playlist(playlist, [&] {
        // The order of the wrappers matters: the inner one picks out refusals that name a track,
        // and what is left can be told as a lost playlist. The other way round, an unknown track
        // would be reported as a missing playlist.
        naming_unknown_tracks(numbers, [&] { add_multiple_tracks_to_playlist(current, numbers); });
    });
    // Skipped when the write throws, so the caller's record then stays as it was.
    playlist = to_record(current);
}

void V1Port::remove_entries(TidalPlaylist& playlist, const std::vector<TidalEntry>& entries) {
    // Besides saving the requests, this keeps `places` from being empty where its last element is
    // read below.
    if (entries.empty()) return;
    Playlist current;
    current.id = playlist.id;
    current.name = playlist.name;
    current.session = session_;
    // A set, so an entry given twice counts once. Places are distinct and start at 0, so when the
    // largest is one below their count they are exactly 0 to count - 1: with 3 tracks, {0, 1, 2}
    // is the whole playlist, while {0, 1, 3} is not.
    std::set<std::size_t> places;
    for (const TidalEntry& entry : entries) places.insert(read_entry_id(entry.entry_id).first);
    // Every entry of the playlist as it was read: it is emptied from the front, whatever it holds
    // now (clear_tidal_playlist reads it first).
    const bool whole = places.size() == static_cast<std::size_t>(playlist.num_tracks) &&
                       *places.rbegin() + 1 == places.size();
    on_playlist(playlist, [&] {
        if (whole) {
            clear_tidal_playlist(current);
        } else {
            current = fresh(playlist);
            remove_some(current, entries);
        }
    });
    playlist = to_record(current);
}

// Turns places, which count tracks only, into positions, which count every item. With a track, a
// video and a track, `tracks` holds positions 0 and 2, so an entry at place 1 is removed at
// position 2. All entries are checked before the first removal, so a changed one leaves the
// playlist untouched.
void V1Port::remove_some(Playlist& current, const std::vector<TidalEntry>& entries) {
    // The items as they are now (videos hold positions too): each entry must still be at its place.
    std::vector<std::pair<std::int64_t, int>> tracks;  // track id, item position
    const std::string path = Session::playlist_path(current.id) + "/items";
    http::PageCounter pages("GET " + path);
    long long offset = 0;
    constexpr long long LIMIT = 100;
    while (true) {
        pages.count();
        const Json page = session_->get_json_repeating(
            path, {{"limit", std::to_string(LIMIT)}, {"offset", std::to_string(offset)}});
        // The page is checked before its items are read; the step to the next page and the end of
        // the loop come from the shape returned.
        const http::PageShape shape = http::check_page(
            page, "totalNumberOfItems", LIMIT, "GET " + path + " at offset " + std::to_string(offset));
        const Json& items = page["items"];
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Json& entry = items[i];
            // An entry without a type counts as a track. One that is no track is left out of
            // `tracks`, but its index still counts towards the positions after it.
            const bool is_track =
                entry.is_object() && entry.contains("item") && entry["item"].is_object() &&
                (!entry.contains("type") || entry["type"] == "track" || entry["type"] == "TRACK");
            if (is_track)
                tracks.emplace_back(int_or(entry["item"], "id"),
                                    static_cast<int>(offset) + static_cast<int>(i));
        }
        // With a limit of 100 and a total of 250 the offsets are 0, 100 and 200, and 300 ends the
        // loop. Item 5 of the third page has position 205.
        offset += shape.limit;
        // An empty page ends the reading even if the total promises more.
        if (items.empty() || offset >= shape.total) break;
    }
    std::set<int, std::greater<>> positions;
    for (const TidalEntry& entry : entries) {
        const auto [place, track] = read_entry_id(entry.entry_id);
        // The bound is tested first, so that the index after it is in range.
        if (place >= tracks.size() || tracks[place].first != track)
            throw TidalUnknownId("the entry " + entry.entry_id + " of TIDAL playlist '" + current.name +
                                     "' has changed since it was read",
                                 entry.entry_id);
        positions.insert(tracks[place].second);
    }
    // From the back, so that the positions still to remove keep their places.
    std::vector<int> chunk;
    // 45 positions go out as 20, 20 and 5. With exactly 40 the chunk is empty after the loop, and
    // the test there prevents a removal without positions.
    for (const int position : positions) {
        chunk.push_back(position);
        if (chunk.size() == POSITIONS_PER_REMOVAL) {
            session_->remove_items(current, chunk);
            chunk.clear();
        }
    }
    if (!chunk.empty()) session_->remove_items(current, chunk);
}

void V1Port::move_entries(TidalPlaylist& /*playlist*/, const std::vector<TidalEntry>& /*entries*/,
                          const std::optional<TidalEntry>& /*before*/) {
    // A logic_error and not a TidalUnknownId, because the mistake is the caller's: can_move has to
    // be asked first.
    throw std::logic_error("TIDAL's v1 API cannot move playlist entries");
}

void V1Port::add_favorites(const std::vector<TidalId>& track_ids) {
    // Ids are converted and sent one at a time, so when one is refused, those before it have
    // already been added. add_tracks, by contrast, converts its whole list first.
    for (const TidalId& id : track_ids) {
        const std::int64_t number = number_of(id, "track");
        naming_unknown_tracks({number}, [&] { session_->add_favorite_track(number); });
    }
}

}  // namespace listferry::tidal
