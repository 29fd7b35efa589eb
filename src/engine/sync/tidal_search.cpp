/*
 * Looks for one Spotify track on TIDAL in two stages and remembers the outcome in the failure
 * cache. tidal_search is the coroutine that drives them: it takes a permit, runs the album search
 * as a blocking job, and only if that finds nothing takes another permit for the title search. A
 * match clears the failure record inside the search that found it; the failure is written by
 * tidal_search once both have come back empty.
 */
#include "engine/sync/tidal_search.h"

#include <algorithm>

#include "engine/cache.h"
#include "engine/sync/matching.h"
#include "platform/http/answer_values.h"
#include "platform/tidal/session.h"

namespace listferry::sync {

namespace {

// Throws rather than returning an empty name, so a record without artists ends the search and is
// not looked up by title alone.
const std::string& first_artist_name(const Json& record) {
    const Json& artists = read_required(record, "artists");
    if (!artists.is_array() || artists.empty())
        throw MissingKey("artists", "record has no first artist under 'artists'");
    return read_text(artists.front(), "name");
}

// The Spotify track's disc: disc_number, or 1 when it is absent, not a number or out of range.
long long disc_of(const SpotifyTrack& spotify_track) {
    const auto disc = spotify_track.find("disc_number");
    return disc != spotify_track.end() ? http::to_long_long(*disc).value_or(1) : 1;
}

// match() tries the ISRCs first: when they agree, that is what decided.
FoundTrack found(TidalTrack track, const SpotifyTrack& spotify_track, cache::MatchKind by_search) {
    // Computed before the return statement moves `track` away. A track found by the album search
    // whose ISRC agrees is therefore labelled isrc, not album.
    const bool by_isrc = isrc_match(track, spotify_track);
    return {std::move(track), by_isrc ? cache::MatchKind::isrc : by_search};
}

}  // namespace

std::optional<TidalTrack> _search_for_track_in_album(const SpotifyTrack& spotify_track,
                                                     tidal::Session& session) {
    // A track without a usable album or album artist is no error: the empty result sends
    // tidal_search on to the title search.
    if (!spotify_track.is_object() || !spotify_track.contains("album")) return std::nullopt;
    const Json& album = spotify_track["album"];
    if (!album.is_object() || !album.contains("artists")) return std::nullopt;
    const Json& album_artists = album["artists"];
    if (!album_artists.is_array() || album_artists.empty()) return std::nullopt;

    const std::string query =
        simple(read_text(album, "name")) + " " + simple(read_text(album_artists.front(), "name"));
    const tidal::SearchResult result = session.search(query, tidal::SearchType::albums);
    const Json& number = read_required(spotify_track, "track_number");
    // A number that cannot be read becomes 0, which the `track_number < 1` test below rules out as
    // a position.
    const long long track_number = http::to_long_long(number).value_or(0);
    const long long disc_number = disc_of(spotify_track);
    for (const TidalAlbum& candidate_album : result.albums) {
        // The cheap tests come before the listing is requested: for track number 12, an album of
        // 10 tracks is dropped without a further request.
        if (candidate_album.num_tracks < track_number) continue;
        if (!test_album_similarity(album, candidate_album)) continue;
        const std::vector<TidalTrack> listing = session.album_tracks(candidate_album.id);
        if (track_number < 1) continue;
        // Listings leave out tracks not licensed in the user's country, so a position says nothing:
        // the entry is found by its own numbers.
        const auto candidate = std::find_if(listing.begin(), listing.end(), [&](const TidalTrack& listed) {
            // In a listing holding tracks 1, 2 and 4 of disc 1, track 4 sits at index 2, yet is
            // found by its number. The disc must agree too, as track numbers can repeat on each
            // disc.
            return listed.volume_number == disc_number && listed.track_number == track_number;
        });
        if (candidate == listing.end()) continue;
        // The right position is not enough: an entry that fails match() sends the loop on to the
        // next similar album.
        if (match(*candidate, spotify_track)) {
            cache::failure_cache().remove_match_failure(read_text(spotify_track, "id"));
            return *candidate;
        }
    }
    return std::nullopt;
}

std::optional<TidalTrack> _search_for_standalone_track(const SpotifyTrack& spotify_track,
                                                       tidal::Session& session) {
    const std::string query =
        simple(read_text(spotify_track, "name")) + " " + simple(first_artist_name(spotify_track));
    const tidal::SearchResult result = session.search(query, tidal::SearchType::tracks);
    for (const TidalTrack& candidate : result.tracks) {
        // Search order decides: the first candidate that matches is returned and later ones are
        // not compared.
        if (match(candidate, spotify_track)) {
            cache::failure_cache().remove_match_failure(read_text(spotify_track, "id"));
            return candidate;
        }
    }
    return std::nullopt;
}

tasks::Task<std::optional<FoundTrack>> tidal_search(SpotifyTrack spotify_track,
                                                    tasks::Semaphore* rate_limiter,
                                                    std::shared_ptr<tidal::Session> tidal_session) {
    // `rate_limiter` is a plain pointer, so the semaphore must outlive this coroutine. Album
    // listings fetched during the album search take no extra permit here.
    co_await rate_limiter->take();
    // Jobs are named: g++ 12 destroys closure temporaries inside a co_await expression twice.
    auto album_search = [&spotify_track, tidal_session] {
        return _search_for_track_in_album(spotify_track, *tidal_session);
    };
    // The job refers to `spotify_track` by reference, which holds because the parameter lives in
    // this coroutine's frame while it waits. The session is captured as a shared_ptr copy.
    auto by_album = co_await tasks::run_blocking(std::move(album_search));
    if (by_album) co_return found(std::move(*by_album), spotify_track, cache::MatchKind::album);

    co_await rate_limiter->take();
    auto track_search = [&spotify_track, tidal_session] {
        return _search_for_standalone_track(spotify_track, *tidal_session);
    };
    auto standalone = co_await tasks::run_blocking(std::move(track_search));
    if (standalone) co_return found(std::move(*standalone), spotify_track, cache::MatchKind::title);

    // Reached only when both searches ended normally without a match. An exception from either one
    // skips this line, so a failed request is not remembered as an unmatched track.
    cache::failure_cache().cache_match_failure(read_text(spotify_track, "id"));
    co_return std::nullopt;
}

}  // namespace listferry::sync
