#include "engine/match/tidal_search.h"

#include <algorithm>

#include "engine/match/album_shelf.h"
#include "engine/store/cache.h"
#include "engine/sync/retry.h"

namespace listferry::sync {

namespace {

// Adds the listed or found tracks that pass to `step`, numbered on from its candidates. `album_tracks`
// is the number of tracks of the album they are listed on, 0 for a search's tracks.
void add_candidates(const std::vector<TidalTrack>& tracks, const TrackRecord& spotify, StepCandidates& step,
                    int album_tracks = 0) {
    for (const TidalTrack& track : tracks) {
        const bool known = std::any_of(step.tracks.begin(), step.tracks.end(),
                                       [&track](const TidalTrack& t) { return t.id == track.id; });
        if (known) continue;
        TrackRecord record = read_tidal_track(track);
        record.album_tracks = album_tracks;
        Verdict verdict = compare_tracks(record, spotify);
        if (verdict == Verdict::different && album_tracks > 0 && same_by_place(record, spotify))
            verdict = Verdict::same;
        if (verdict == Verdict::different) continue;
        Candidate candidate{std::move(record), verdict, step.candidates.size()};
        if (exact_hit(candidate, spotify)) step.exact = true;
        step.candidates.push_back(std::move(candidate));
        step.tracks.push_back(track);
    }
}

// The track's album, when it names its artists (else its search would ask for too little).
const SpotifyAlbum* album_of(const SpotifyTrack& track) {
    return track.album && !track.album->artists.empty() ? &*track.album : nullptr;
}

FoundTrack found(const StepCandidates& step, std::size_t index, const TrackRecord& spotify,
                 std::size_t album_candidates) {
    const Candidate& chosen = step.candidates[index];
    const bool by_isrc = !spotify.isrc.empty() && chosen.record.isrc == spotify.isrc;
    FoundTrack out{step.tracks[index],
                   by_isrc                    ? cache::MatchKind::isrc
                   : index < album_candidates ? cache::MatchKind::album
                                              : cache::MatchKind::title,
                   std::nullopt};
    if (chosen.verdict == Verdict::other_version)
        out.stand_in = stand_in_for(step.tracks[index], chosen.record, spotify);
    return out;
}

// Whether the title and first artist are in Latin letters already (a search in them would repeat).
bool written_in_latin(const SpotifyTrack& spotify_track, const TrackRecord& spotify) {
    return !latin_query(spotify.search_title) &&
           (spotify_track.artists.empty() || !latin_query(spotify_track.artists.front().name));
}

}  // namespace

std::string shown_title(const TidalTrack& track) {
    return track.version && !track.version->empty() ? track.name + " (" + *track.version + ")" : track.name;
}

cache::StandIn stand_in_for(const TidalTrack& placed, const TrackRecord& placed_record,
                            const TrackRecord& spotify) {
    cache::StandIn stand_in{shown_title(placed), spotify.version, placed_record.version};
    // The edit is part of the difference only when the two differ in it.
    if (stand_in.wanted.explicit_content == stand_in.placed.explicit_content ||
        !stand_in.wanted.explicit_content || !stand_in.placed.explicit_content) {
        stand_in.wanted.explicit_content.reset();
        stand_in.placed.explicit_content.reset();
    }
    return stand_in;
}

std::vector<TidalAlbum> _similar_albums(const SpotifyTrack& spotify_track, const TrackRecord& spotify,
                                        TidalPort& session, AlbumShelf* shelf) {
    std::vector<TidalAlbum> albums;
    const SpotifyAlbum* album = album_of(spotify_track);
    if (album == nullptr) return albums;
    const TitleParts album_title = split_title(album->name);
    const std::string query = album_title.main + " " + album->artists.front().name;
    const auto search = [&session, &query] { return session.search_albums(query); };
    const std::vector<TidalAlbum> found = shelf != nullptr ? shelf->albums_found(query, search) : search();
    for (const TidalAlbum& candidate_album : found) {
        if (spotify.track_number > 0 && candidate_album.num_tracks < spotify.track_number) continue;
        if (!test_album_similarity(*album, candidate_album)) continue;
        albums.push_back(candidate_album);
    }
    return albums;
}

void add_album_candidates(const std::vector<TidalTrack>& listed, const TidalAlbum& album,
                          const TrackRecord& spotify, StepCandidates& step) {
    const std::size_t before = step.candidates.size();
    add_candidates(listed, spotify, step, album.num_tracks);
    for (std::size_t i = before; i < step.candidates.size(); ++i)
        if (exact_at_its_place(step.candidates[i], spotify)) step.exact = true;
}

tasks::Task<std::vector<TidalTrack>> list_album(TidalId album_id, TidalSession session, AlbumShelf* shelf) {
    // A listing that fails in passing is repeated alone, in place, while the tracks that wait for it
    // on the shelf wait on.
    std::function<tasks::Task<std::vector<TidalTrack>>()> list = [session, album_id] {
        auto request = [session, album_id] { return session->album_tracks(album_id); };
        return repeat_tidal_read(session, std::move(request));
    };
    if (shelf == nullptr) co_return co_await list();
    co_return co_await shelf->album_tracks(album_id, std::move(list));
}

StepCandidates _search_for_standalone_track(const SpotifyTrack& spotify_track, const TrackRecord& spotify,
                                            TidalPort& session, bool in_latin_letters) {
    StepCandidates step;
    if (spotify_track.artists.empty()) return step;  // not a track the flows search
    const std::string& artist = spotify_track.artists.front().name;
    std::string query = spotify.search_title + " " + artist;
    if (in_latin_letters) {
        const auto latin_title = latin_query(spotify.search_title);
        const auto latin_artist = latin_query(artist);
        if (!latin_title && !latin_artist) return step;
        query = latin_title.value_or(spotify.search_title) + " " + latin_artist.value_or(artist);
    }
    add_candidates(session.search_tracks(query), spotify, step);
    return step;
}

tasks::Task<std::optional<FoundTrack>> tidal_search(SpotifyTrack spotify_track,
                                                    tasks::Semaphore* rate_limiter,
                                                    TidalSession tidal_session) {
    const TrackRecord spotify = read_spotify_track(spotify_track);
    const std::string spotify_id = spotify_track.id;
    co_await rate_limiter->take();
    tasks::throw_if_stop_requested();  // a permit may come with the stop: no new search starts
    // Jobs are named: g++ 12 destroys closure temporaries inside a co_await expression twice.
    AlbumShelf* const shelf = current_album_shelf();
    auto album_search = [&spotify_track, &spotify, tidal_session, shelf] {
        return _similar_albums(spotify_track, spotify, *tidal_session, shelf);
    };
    // Each search request that fails in passing is repeated alone, keeping its permit.
    const std::vector<TidalAlbum> albums = co_await repeat_tidal_read(tidal_session, std::move(album_search));
    // Every track listed on each similar album, in search order, until an album gives an exact hit.
    StepCandidates step;
    for (std::size_t i = 0; i < albums.size() && !step.exact; ++i) {
        const std::vector<TidalTrack> listed = co_await list_album(albums[i].id, tidal_session, shelf);
        add_album_candidates(listed, albums[i], spotify, step);
    }
    const std::size_t album_candidates = step.candidates.size();

    // The title search, and when nothing at all was found for a title or artist in another script,
    // the same search in Latin letters (TIDAL often writes them so).
    for (int pass = 0; pass < 2; ++pass) {
        const bool in_latin_letters = pass == 1;
        if (step.exact ||
            (in_latin_letters && (!step.candidates.empty() || written_in_latin(spotify_track, spotify))))
            break;
        co_await rate_limiter->take();
        tasks::throw_if_stop_requested();
        auto track_search = [&spotify_track, &spotify, tidal_session, in_latin_letters] {
            return _search_for_standalone_track(spotify_track, spotify, *tidal_session, in_latin_letters);
        };
        const StepCandidates by_title = co_await repeat_tidal_read(tidal_session, std::move(track_search));
        // One list in the service's order: the album step's, then the title search's new ones.
        for (std::size_t i = 0; i < by_title.candidates.size(); ++i) {
            const TidalTrack& track = by_title.tracks[i];
            const bool known = std::any_of(step.tracks.begin(), step.tracks.end(),
                                           [&track](const TidalTrack& t) { return t.id == track.id; });
            if (known) continue;
            Candidate candidate = by_title.candidates[i];
            candidate.order = step.candidates.size();
            step.candidates.push_back(std::move(candidate));
            step.tracks.push_back(track);
        }
    }

    // Each candidate's order is its place in the list.
    const std::optional<Candidate> best_one = best_candidate(step.candidates, spotify);
    const std::optional<std::size_t> best =
        best_one ? std::optional<std::size_t>(best_one->order) : std::nullopt;
    if (!best) {
        cache::failure_cache().cache_match_failure(spotify_id);
        co_return std::nullopt;
    }
    FoundTrack chosen = found(step, *best, spotify, album_candidates);
    // TIDAL may stream it later: searched again when the failure's retry time comes.
    if (chosen.track.available) {
        cache::failure_cache().remove_match_failure(spotify_id);
    } else {
        cache::failure_cache().cache_match_failure(spotify_id);
    }
    co_return chosen;
}

}  // namespace listferry::sync
