/*
 * Copies one Spotify playlist into a TIDAL playlist in two steps that can be run apart.
 * Preparation reads both sides, pairs tracks already on TIDAL, runs the search, then builds the
 * wanted id list and compares it with the present one to choose a change. Writing takes that
 * prepared value and applies the change, or just logs and records it during a preview. The track
 * match cache links the stages: pairing writes to it, the id list is read from it, and a refused
 * track is removed from it. Pairing and search must therefore come before the id list is built.
 */
#include "engine/sync/playlist_sync.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/match/batch_search.h"
#include "engine/match/matching.h"
#include "engine/store/cache.h"
#include "engine/sync/retry.h"
#include "engine/sync/run_record.h"
#include "platform/console/console.h"
#include "platform/console/failure_text.h"
#include "platform/text/text.h"

namespace listferry::sync {

namespace {

using console::log_line;

// How a track that cannot be copied is named in the log.
std::string shown_name(const SpotifyTrack& track) { return track.name.empty() ? "None" : track.name; }

// Keeps order and repeats, so the id at index i belongs to entry i. The prefix test in
// plan_playlist_change and the tail cut in write_playlist depend on that.
std::vector<TidalId> ids_of(const std::vector<TidalEntry>& entries) {
    std::vector<TidalId> ids;
    ids.reserve(entries.size());
    for (const TidalEntry& entry : entries) ids.push_back(entry.track.id);
    return ids;
}

// How many entries of `from` are left once each entry of `less` has taken away one equal entry.
int multiset_difference(const std::vector<TidalId>& from, const std::vector<TidalId>& less) {
    // Order plays no part. From {A, A, B} less {A, C}: the first A is cancelled, the second A and
    // B are counted, giving 2; the other way round only C is left, giving 1. A mere reordering
    // gives 0 both ways.
    std::unordered_map<TidalId, int> left;
    for (const TidalId& id : less) ++left[id];
    int count = 0;
    for (const TidalId& id : from) {
        auto it = left.find(id);
        if (it != left.end() && it->second > 0) {
            --it->second;
        } else {
            ++count;
        }
    }
    return count;
}

// What a preview says it would do, for the log.
std::string preview_line(const PlannedChange& change, const std::string& shown) {
    using Action = PlannedChange::Action;
    const std::string tracks = std::to_string(change.tracks);
    switch (change.action) {
        case Action::create:
            return "ℹ️  Preview: would create Tidal playlist '" + shown + "' with " + tracks + " tracks";
        case Action::append:
            return "ℹ️  Preview: would add " + std::to_string(change.added) +
                   " new tracks to playlist '" + shown + "'";
        case Action::rewrite:
            return "ℹ️  Preview: would rewrite playlist '" + shown + "' with " + tracks + " tracks";
        // These cases leave the switch for the shared line below instead of returning a text of
        // their own.
        case Action::unchanged:
        case Action::add_favorites:
            break;
    }
    return "ℹ️  Preview: no changes to write to Tidal playlist '" + shown + "'";
}

}  // namespace

bool valid_track_filter(const SpotifyTrack& track) { return track.copyable(); }

// Returns the copyable entries in playlist order, with repeated entries kept. The others are left
// out of the result but logged and, while a run is being recorded, recorded with the reason.
tasks::Task<std::vector<SpotifyTrack>> get_tracks_from_spotify_playlist(SpotifySession spotify_session,
                                                                        SpotifyPlaylist spotify_playlist) {
    const std::string name = read_text(spotify_playlist, "name");
    const std::string id = read_text(spotify_playlist, "id");
    log_line("Loading tracks from Spotify playlist '" + text::printable(name) + "'");
    std::function<SpotifyTrackPage(int)> fetch = [spotify_session, id](int offset) {
        return spotify_session->playlist_tracks(id, offset);
    };
    // Each page is repeated alone after a passing failure.
    const std::vector<SpotifyTrack> entries = co_await _fetch_all_from_spotify_in_chunks(std::move(fetch));
    log_line("  Total items received: " + std::to_string(entries.size()));
    std::vector<SpotifyTrack> valid;
    // Points into `entries`, which is const and lives until the end of the coroutine, so the
    // pointers stay valid; `valid` holds copies because it is returned.
    std::vector<const SpotifyTrack*> filtered;
    for (const SpotifyTrack& entry : entries) {
        if (valid_track_filter(entry)) {
            valid.push_back(entry);
        } else {
            filtered.push_back(&entry);
            if (is_recording())
                record_missing(
                    missing_track(entry, MissingTrack::Kind::cannot_copy, name, why_not_copyable(entry)));
        }
    }
    if (!filtered.empty()) {
        log_line("  ⚠️  Filtered out " + std::to_string(filtered.size()) + " invalid items");
        // Names at most the first three: with ten filtered entries the line above says 10 and
        // three names follow.
        for (std::size_t i = 0; i < filtered.size() && i < 3; ++i)
            log_line("      - " + text::printable(shown_name(*filtered[i])));
    }
    log_line("  ✓ Valid tracks: " + std::to_string(valid.size()));
    co_return valid;
}

// Records matches between the Spotify tracks and tracks already in the TIDAL playlist. The choice
// is greedy, in Spotify order, and a track without a candidate of the same recording leaves the
// cache as it was. With no TIDAL tracks, as for a playlist still to be created, nothing is paired.
void populate_track_match_cache(const std::vector<SpotifyTrack>& spotify_tracks,
                                const std::vector<TidalTrack>& tidal_tracks) {
    // The available TIDAL tracks, read once and found by ISRC and by title with each artist, so that
    // each Spotify track is compared with the few that can be its recording (a playlist of a hundred
    // songs called "Home" by a hundred artists costs no more than any other).
    std::vector<TrackRecord> tidal(tidal_tracks.size());
    // Both maps hold indexes into `tidal_tracks`; `tidal` and `taken` use the same indexes, so the
    // three must stay the same size and in the same order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_isrc;
    std::unordered_map<std::string, std::vector<std::size_t>> by_title;
    // The separator keeps the two parts apart: without it, title "ab" with artist "c" and title
    // "a" with artist "bc" would share the key "abc".
    auto title_key = [](const std::string& title, const std::string& artist) {
        return title + '\x1f' + artist;
    };
    for (std::size_t t = 0; t < tidal_tracks.size(); ++t) {
        // An unavailable track keeps a default record in its slot, so the indexes still line up,
        // but it enters neither map and so cannot become a candidate.
        if (!tidal_tracks[t].available) continue;
        tidal[t] = read_tidal_track(tidal_tracks[t]);
        // An empty ISRC is not filed, since all tracks lacking one would meet under the same key.
        // Such a track can still be found by title.
        if (!tidal[t].isrc.empty()) by_isrc[tidal[t].isrc].push_back(t);
        if (tidal[t].title.empty()) continue;
        // A track by two artists is filed under two keys, so one artist in common is enough to
        // find it.
        for (const std::string& artist : tidal[t].artists)
            by_title[title_key(tidal[t].title, artist)].push_back(t);
    }
    std::vector<bool> taken(tidal_tracks.size());
    auto& cache = cache::track_match_cache();
    std::vector<std::size_t> candidates;
    // Each Spotify track, in order, takes the best TIDAL track of the same recording.
    // Another version is never paired: only a search can tell that TIDAL lacks the same one.
    for (const SpotifyTrack& track : spotify_tracks) {
        const TrackRecord spotify = read_spotify_track(track);
        // The cache is keyed by Spotify id, so a track without one has nothing to be stored under.
        if (!spotify.has_id) continue;
        candidates.clear();
        if (const auto it = by_isrc.find(spotify.isrc); !spotify.isrc.empty() && it != by_isrc.end())
            candidates = it->second;
        // The same index can arrive more than once, through the ISRC and through each shared
        // artist. The `t != *b` test below keeps a candidate from being compared with itself.
        for (const std::string& artist : spotify.artists)
            if (const auto it = by_title.find(title_key(spotify.title, artist)); it != by_title.end())
                candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        // The best not yet taken, else the best taken: two copies on TIDAL serve two Spotify tracks,
        // one copy serves both.
        std::optional<std::size_t> best[2];
        for (const std::size_t t : candidates) {
            if (compare_tracks(tidal[t], spotify) != Verdict::same) continue;
            // best[0] considers untaken tracks only, best[1] considers all. With equal recordings
            // at indexes 4 and 7, 4 being the better, the first Spotify track takes 4, the second
            // takes 7, and a third finds best[0] empty and shares 4 through best[1].
            for (auto& b : best) {
                if (&b == &best[0] && taken[t]) continue;
                if (!b || (t != *b && better_candidate(tidal[t], Verdict::same, t, tidal[*b], Verdict::same,
                                                       *b, spotify)))
                    b = t;
            }
        }
        const std::optional<std::size_t> chosen = best[0] ? best[0] : best[1];
        if (!chosen) continue;
        taken[*chosen] = true;
        cache.insert({track.id, tidal_tracks[*chosen].id}, cache::MatchKind::paired);
    }
    cache.save();
}

// Runs `add` and lets its failures through, except a refusal of an id that this playlist was
// sending. That one drops the match and becomes a TrackGone that names the track.
void add_or_forget_gone_track(const std::function<void()>& add, const std::vector<TidalId>& track_ids,
                              const std::vector<SpotifyTrack>& spotify_tracks) {
    try {
        add();
    } catch (const TidalUnknownId& e) {
        const std::optional<TidalId> gone = e.id;
        // An id outside this playlist's list says nothing about its matches, so the original
        // exception goes on unchanged and the cache is not touched.
        if (std::find(track_ids.begin(), track_ids.end(), *gone) == track_ids.end()) throw;
        std::string shown = "TIDAL track " + *gone;
        // Finds the Spotify name by scanning for the track whose cached match is the refused id.
        // This has to happen before the match is forgotten below, as the match is the only link
        // between the two. If no track fits, the message shows the bare id.
        for (const SpotifyTrack& track : spotify_tracks) {
            if (track.id.empty() || cache::track_match_cache().get(track.id) != *gone) continue;
            shown = "\"" + text::printable(track.name) + "\" (" + shown + ")";
            break;
        }
        cache::track_match_cache().forget_tidal_track(*gone);
        throw TrackGone("TIDAL no longer has the track " + shown +
                            "; its match is forgotten and it will be searched again on the next run",
                        *gone);
    }
}

// Gives the wanted TIDAL ids in Spotify order, each id once, at its first place. Tracks without an
// id or a cached match are skipped without a log line here.
std::vector<TidalId> get_tracks_for_new_tidal_playlist(const std::vector<SpotifyTrack>& spotify_tracks,
                                                       const std::string& playlist_name) {
    std::vector<TidalId> ids;
    std::unordered_set<TidalId> seen;
    for (const SpotifyTrack& track : spotify_tracks) {
        if (track.id.empty()) continue;
        const auto tidal_id = cache::track_match_cache().get(track.id);
        if (!tidal_id) continue;
        // Different Spotify tracks can share one TIDAL match, since pairing may reuse a copy.
        // Matches T1, T2, T1 give the list T1, T2, and the third track is logged and recorded as a
        // duplicate.
        if (seen.count(*tidal_id) != 0) {
            std::string artists;
            for (const SpotifyArtist& artist : track.artists) {
                if (!artists.empty()) artists += ", ";
                artists += artist.name;
            }
            log_line("Duplicate found: Track \"" + text::printable(track.name) + "\" by " +
                     text::printable(artists) + " will be ignored");
            record_missing(missing_track(track, MissingTrack::Kind::cannot_copy, playlist_name,
                                         MissingTrack::Why::duplicate));
            continue;
        }
        seen.insert(*tidal_id);
        ids.push_back(*tidal_id);
    }
    return ids;
}

// Chooses the smallest change that turns the old list into the new one. Old {A, B} and new {A, B,
// C} is an append with 1 added; old {A, B, C} and new {B, A, D} is a rewrite with 1 removed and 1
// added.
PlannedChange plan_playlist_change(std::string playlist, bool exists, const std::vector<TidalId>& old_ids,
                                   const std::vector<TidalId>& new_ids) {
    using Action = PlannedChange::Action;
    PlannedChange change;
    change.playlist = std::move(playlist);
    change.tracks = static_cast<int>(new_ids.size());
    // The order of the tests matters: equal lists would also pass the prefix test, so they are
    // settled first. In that test the size check must precede std::equal, which would otherwise
    // read past the end of a shorter new list.
    if (!exists) {
        change.action = Action::create;
    } else if (new_ids == old_ids) {
        change.action = Action::unchanged;
    } else if (old_ids.size() <= new_ids.size() &&
               std::equal(old_ids.begin(), old_ids.end(), new_ids.begin())) {
        change.action = Action::append;
        change.added = static_cast<int>(new_ids.size() - old_ids.size());
    } else {
        change.action = Action::rewrite;
        // These counts describe the net difference, not the writes: swapping two tracks is a
        // rewrite with 0 removed and 0 added.
        change.removed = multiset_difference(old_ids, new_ids);
        change.added = multiset_difference(new_ids, old_ids);
    }
    return change;
}

// Reads and searches but leaves the writes to write_playlist. The parameters are taken by value so
// that they live in the coroutine's frame across each co_await.
tasks::Task<PreparedPlaylist> prepare_playlist(SpotifySession spotify_session, TidalSession tidal_session,
                                               SpotifyPlaylist spotify_playlist,
                                               std::optional<TidalPlaylist> tidal_playlist,
                                               SyncConfig config) {
    const std::string name = read_text(spotify_playlist, "name");
    const std::string shown = text::printable(name);
    const bool preview = is_previewing();
    const std::string rule(60, '=');
    log_line("");
    log_line(rule);
    log_line("Processing Spotify playlist: '" + shown + "'");
    log_line(rule);

    PreparedPlaylist prepared;
    prepared.spotify_tracks = co_await get_tracks_from_spotify_playlist(spotify_session, spotify_playlist);
    const std::vector<SpotifyTrack>& spotify_tracks = prepared.spotify_tracks;
    report_event({.kind = RunEvent::Kind::tracks_read,
                  .playlist = name,
                  .count = static_cast<int>(spotify_tracks.size())});

    std::vector<TidalTrack> old_tracks;
    // Without a TIDAL playlist, the old entries and ids stay empty, so every wanted id later
    // counts as new.
    if (tidal_playlist) {
        prepared.playlist = *tidal_playlist;
        log_line("✓ Found existing Tidal playlist: '" + text::printable(prepared.playlist.name) + "'");
        prepared.old_entries = co_await tidal_session->playlist_entries(prepared.playlist);
        old_tracks.reserve(prepared.old_entries.size());
        for (const TidalEntry& entry : prepared.old_entries) old_tracks.push_back(entry.track);
    } else if (preview) {
        log_line("ℹ️  Preview: no Tidal playlist '" + shown + "' yet; a run would create it");
    }
    prepared.old_ids = ids_of(prepared.old_entries);

    if (spotify_tracks.empty()) {
        log_line("ℹ️  Playlist '" + shown + "' has no tracks on Spotify");
        prepared.new_ids = prepared.old_ids;  // a run leaves the TIDAL playlist as it is (after creating it)
    } else {
        // Pairing comes before the search so that tracks already in the playlist have their
        // matches by then; the id list is read from the cache after both.
        populate_track_match_cache(spotify_tracks, old_tracks);
        co_await search_new_tracks_on_tidal(tidal_session, spotify_tracks, name, config);
        prepared.new_ids = get_tracks_for_new_tidal_playlist(spotify_tracks, name);
        report_event({.kind = RunEvent::Kind::searched,
                      .playlist = name,
                      .count = static_cast<int>(prepared.new_ids.size()),
                      .total = static_cast<int>(spotify_tracks.size())});
    }
    prepared.change =
        plan_playlist_change(name, tidal_playlist.has_value(), prepared.old_ids, prepared.new_ids);
    // Moved only now because the reading above needed it; `name` is a separate copy and stays
    // usable.
    prepared.spotify_playlist = std::move(spotify_playlist);
    prepared.create = !tidal_playlist.has_value();
    co_return prepared;
}

// Owns the prepared value, so the references below stay valid for the life of this coroutine's
// frame.
tasks::Task<void> write_playlist(PreparedPlaylist prepared, TidalSession tidal_session) {
    const SpotifyPlaylist& spotify_playlist = prepared.spotify_playlist;
    const std::vector<SpotifyTrack>& spotify_tracks = prepared.spotify_tracks;
    const PlannedChange& change = prepared.change;
    const std::vector<TidalId>& old_ids = prepared.old_ids;
    const std::vector<TidalId>& new_ids = prepared.new_ids;
    const std::vector<TidalEntry>& old_entries = prepared.old_entries;
    TidalPlaylist& playlist = prepared.playlist;
    const std::string name = read_text(spotify_playlist, "name");
    const std::string shown = text::printable(name);
    if (is_previewing()) {
        if (!spotify_tracks.empty()) log_line(preview_line(change, shown));
        record_planned_change(change);
        co_return;
    }
    // Nothing has been written yet: a stop asked by now leaves the TIDAL side untouched.
    tasks::throw_if_stop_requested();

    // The writes run on the worker pool, so their repeat waits hold no task, and to the end even
    // when a stop is asked meanwhile: a playlist begun is finished. A failure comes back here, where
    // the match cache may be touched.
    const bool create = prepared.create;
    const bool has_tracks = !spotify_tracks.empty();
    // All but the session and the two flags are captured by reference, and `playlist` is assigned
    // from the worker. The frame must therefore outlive the closure, and nothing here may touch
    // these values until the co_await below has finished.
    auto write = [&name, &shown, &playlist, &change, &old_ids, &old_entries, &new_ids, &spotify_playlist,
                  tidal_session, create, has_tracks]() -> std::exception_ptr {
        // A default stop_token has no stop state, so it never reports a request.
        const tasks::StopScope to_the_end{std::stop_token{}};
        if (create) {
            log_line("✓ Creating new Tidal playlist: '" + shown + "'");
            // A playlist without a description (absent or null) gets an empty one.
            const auto description = spotify_playlist.find("description");
            // Both tests are needed: the end iterator must not be dereferenced, and a null
            // description is not a string to be read.
            const bool has_text = description != spotify_playlist.end() && description->is_string();
            try {
                playlist =
                    tidal_session->create_playlist(name, has_text ? description->get<std::string>() : "");
            } catch (const std::exception& e) {
                log_line("❌ ERROR creating Tidal playlist '" + shown + "': " + console::shown_what(e));
                // Thrown rather than returned, so a failed creation does not go through the
                // gone-track handling, which concerns added tracks.
                throw;
            }
            log_line("✓ Successfully created Tidal playlist: '" + text::printable(playlist.name) +
                     "' (ID: " + text::printable(playlist.id) + ")");
        }
        // An empty Spotify playlist ends here: a playlist just created stays empty, and an
        // existing one keeps its tracks.
        if (!has_tracks) return nullptr;
        try {
            switch (change.action) {
                case PlannedChange::Action::unchanged:
                case PlannedChange::Action::add_favorites:  // never a playlist's change
                    log_line("ℹ️  No changes to write to Tidal playlist '" + shown + "'");
                    break;
                case PlannedChange::Action::create:  // created above, still empty: its tracks are a tail
                case PlannedChange::Action::append: {
                    // Reached by a new playlist for which no track was matched: both lists are
                    // empty. An append has more new ids than old ones.
                    if (new_ids.size() == old_ids.size()) {
                        log_line("ℹ️  No changes to write to Tidal playlist '" + shown + "'");
                        break;
                    }
                    log_line("✓ Adding " + std::to_string(new_ids.size() - old_ids.size()) +
                             " new tracks to playlist '" + shown + "'");
                    // With 3 old ids and 5 new ones, the ids at indexes 3 and 4 are sent. For a
                    // created playlist there are no old ids, so the tail is the whole list.
                    const std::vector<TidalId> tail(
                        new_ids.begin() + static_cast<std::ptrdiff_t>(old_ids.size()), new_ids.end());
                    tidal_session->add_tracks(playlist, tail);
                    break;
                }
                case PlannedChange::Action::rewrite:
                    log_line("✓ Reordering tracks in playlist '" + shown + "'");
                    // Removes every entry read during preparation, then adds the full list in its
                    // new order. Swapping two tracks in a playlist of 500 therefore rewrites all
                    // 500.
                    tidal_session->remove_entries(playlist, old_entries);
                    tidal_session->add_tracks(playlist, new_ids);
                    break;
            }
        } catch (...) {
            // Handed back as a value: an add refused for a gone track is told apart on the loop.
            return std::current_exception();
        }
        return nullptr;
    };
    const std::exception_ptr write_failure = co_await tasks::run_blocking(std::move(write));
    // Rethrowing inside the callback lets add_or_forget_gone_track catch the failure with its
    // original type. It throws in every case, so the event and the success lines below are reached
    // only when the writes went through.
    if (write_failure)
        add_or_forget_gone_track([&write_failure] { std::rethrow_exception(write_failure); }, new_ids,
                                 spotify_tracks);
    report_event({.kind = RunEvent::Kind::written, .playlist = name, .change = change});
    if (spotify_tracks.empty()) {
        log_line("✓ Successfully synced empty playlist '" + shown + "' (0 tracks)");
        co_return;
    }
    log_line("✓ Successfully synced playlist '" + shown + "' with " + std::to_string(new_ids.size()) +
             " tracks");
}

tasks::Task<void> sync_playlist(SpotifySession spotify_session, TidalSession tidal_session,
                                SpotifyPlaylist spotify_playlist, std::optional<TidalPlaylist> tidal_playlist,
                                SyncConfig config) {
    PreparedPlaylist prepared =
        co_await prepare_playlist(std::move(spotify_session), tidal_session, std::move(spotify_playlist),
                                  std::move(tidal_playlist), std::move(config));
    // The session was copied into the first call because it is needed again here, where it can be
    // moved.
    co_await write_playlist(std::move(prepared), std::move(tidal_session));
}

}  // namespace listferry::sync
