/*
 * Checks that populate_track_match_cache leaves in the shared track match cache the same pairs as
 * a slow reference that compares every Spotify track with every TIDAL track. Generator builds
 * random tracks, Spotify ones as JSON passed through spotify::read_track and TIDAL ones directly;
 * both pairings get the same two lists and are compared by Spotify id. The later tests fix single
 * rules with hand-made tracks. The tests read results back from one cache, so a case needs ids
 * that no earlier call has filled.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "engine/match/matching.h"
#include "engine/store/cache.h"
#include "engine/sync/playlist_sync.h"

namespace listferry::sync {
namespace {

// Pairing as the rules state it, comparing every pair: each Spotify track in order takes the best
// available TIDAL track of the same recording that no earlier one took, else the best taken one.
std::map<std::string, TidalId> plain_pairing(const std::vector<SpotifyTrack>& spotify,
                                             const std::vector<TidalTrack>& tidal) {
    std::map<std::string, TidalId> pairs;
    // One flag per TIDAL position, kept across the outer loop, so the order of the Spotify tracks
    // decides who gets a contested copy.
    std::vector<bool> taken(tidal.size());
    for (const SpotifyTrack& track : spotify) {
        const TrackRecord s = read_spotify_track(track);
        // Two searches run side by side: best[0] sees only untaken tracks, best[1] sees taken ones
        // too.
        std::optional<std::size_t> best[2];  // untaken, any
        for (std::size_t t = 0; t < tidal.size(); ++t) {
            if (!tidal[t].available) continue;
            const TrackRecord r = read_tidal_track(tidal[t]);
            if (compare_tracks(r, s) != Verdict::same) continue;
            for (int k = 0; k < 2; ++k) {
                if (k == 0 && taken[t]) continue;
                // The first candidate fills an empty slot; later ones must beat the holder. Both
                // verdicts are Verdict::same because anything else was skipped above.
                if (!best[k] || better_candidate(r, Verdict::same, t, read_tidal_track(tidal[*best[k]]),
                                                 Verdict::same, *best[k], s))
                    best[k] = t;
            }
        }
        // best[1] counts only when no untaken track matched, and then it is necessarily a taken
        // one. With a single matching TIDAL track, the first Spotify track gets it through best[0]
        // and a second through best[1].
        const auto chosen = best[0] ? best[0] : best[1];
        if (!chosen) continue;
        // Taking happens even for a track with an empty id, so such a track still affects what
        // later ones get.
        taken[*chosen] = true;
        pairs[track.id] = tidal[*chosen].id;
    }
    return pairs;
}

// Random tracks from small pools, so that ISRCs, durations, titles and artists often agree.
struct Generator {
    // Every draw advances this one engine, so adding, removing or reordering a draw changes all
    // tracks generated after it. It stays the first member because the test initialises the struct
    // by position.
    std::mt19937 random;
    const std::vector<std::string> titles = {"Song",         "song (Live)",  "Café",   "Cafe - Remix",
                                             "Love feat. X", "Instrumental", "東京",   "Élan [2019]",
                                             "(Interlude)",  "Remix",        "Straße", "Up-Tempo"};
    // "Renée" and "Renee" differ only by the accent, and the empty string yields an artist without
    // a name.
    const std::vector<std::string> artists = {"Ada",  "Bo & Cy", "Renée", "Renee", "Salt, Pepper & Oil",
                                              "東京", ""};
    const std::vector<std::string> isrcs = {"", "A1", "A2", "B1"};

    template <class T>
    const T& pick(const std::vector<T>& pool) {
        // The distribution includes both ends, hence size() - 1; an empty pool would wrap that to
        // the largest size_t, so pools must not be empty.
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    }
    // Whole seconds from 197000 to 203000 ms.
    int duration_ms() { return 200000 + std::uniform_int_distribution<int>(-3, 3)(random) * 1000; }

    SpotifyTrack spotify(int n, const std::string& run) {
        Json artist_list = Json::array();
        artist_list.push_back({{"name", pick(artists)}});
        if (random() % 3 == 0) artist_list.push_back({{"name", pick(artists)}});
        // Without an ISRC, external_ids is {}, absent, null, or holds an empty isrc.
        Json external_ids = Json::object();
        const std::string& isrc = pick(isrcs);
        // Form 0 keeps the empty object, 1 gives null, 2 an empty isrc, and 3 is handled after the
        // track is built, where the key is erased.
        const auto no_isrc_form = random() % 4;
        if (!isrc.empty()) {
            external_ids["isrc"] = isrc;
        } else if (no_isrc_form == 1) {
            external_ids = nullptr;
        } else if (no_isrc_form == 2) {
            external_ids["isrc"] = "";
        }
        // About one track in ten has an empty id. The others carry the run's tag, such as
        // "pairing-run-3-s7", so a lookup cannot meet an entry from an earlier run.
        const std::string id = random() % 10 == 0 ? "" : run + "-s" + std::to_string(n);
        Json track = {{"id", id},
                      {"name", pick(titles)},
                      {"artists", artist_list},
                      {"external_ids", external_ids},
                      {"duration_ms", duration_ms()}};
        if (isrc.empty() && no_isrc_form == 3) track.erase("external_ids");
        return spotify::read_track(track);
    }
    TidalTrack tidal(int n) {
        TidalTrack t;
        t.id = std::to_string(n);
        t.name = pick(titles);
        if (random() % 4 == 0) t.version = pick(titles);
        t.isrc = pick(isrcs);
        // TIDAL durations are in seconds, Spotify's in milliseconds. The optional half second
        // gives values from 197.0 to 203.5, so gaps between the two sides are not only whole
        // seconds.
        t.duration = duration_ms() / 1000.0 + (random() % 2 == 0 ? 0.0 : 0.5);
        t.artists.push_back({pick(artists)});
        t.available = random() % 5 != 0;
        return t;
    }
};

TEST(Pairing, GivesExactlyWhatThePairwiseDefinitionGives) {
    // The fixed seed repeats the same tracks on each execution with a given standard library. The
    // generator lives across all runs, so a later run cannot be reproduced without the draws
    // before it.
    Generator generator{std::mt19937(20261215)};
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        const std::string tag = "pairing-run-" + std::to_string(run);
        std::vector<SpotifyTrack> spotify;
        std::vector<TidalTrack> tidal;
        for (int i = 0; i < 30; ++i) spotify.push_back(generator.spotify(i, tag));
        // Run 3, track 7 gets id "3007"; with 30 tracks a run, ids do not overlap between runs.
        for (int i = 0; i < 30; ++i) tidal.push_back(generator.tidal(1000 * run + i));

        populate_track_match_cache(spotify, tidal);
        const auto expected = plain_pairing(spotify, tidal);
        for (const SpotifyTrack& track : spotify) {
            const std::string id = track.id;
            // Tracks without an id share the key "" in the reference map, so there is no single
            // answer to compare for them.
            if (id.empty()) continue;
            const auto got = cache::track_match_cache().get(id);
            const auto want = expected.find(id);
            if (want == expected.end()) {
                EXPECT_FALSE(got) << id;
            } else {
                // TIDAL ids here are numbers, so "none" cannot equal one and a missing entry fails
                // with a readable message.
                EXPECT_EQ(got.value_or("none"), want->second) << id;
            }
        }
    }
}

TEST(Pairing, OneTidalTrackServesARepeatedSongAndTwoCopiesAreShared) {
    const Json song = {{"id", "pairing-repeat"},
                       {"name", "Song"},
                       {"artists", {{{"name", "Ada"}}}},
                       {"external_ids", {{"isrc", "R1"}}},
                       {"duration_ms", 200000}};
    Json again = song;
    again["id"] = "pairing-repeat-2";
    TidalTrack tidal{.id = "55", .name = "Song", .isrc = "R1", .duration = 200, .artists = {{"Ada"}}};
    // The first track takes 55; the second finds no untaken match and shares it.
    populate_track_match_cache({spotify::read_track(song), spotify::read_track(again)}, {tidal});
    EXPECT_EQ(cache::track_match_cache().get("pairing-repeat"), "55");
    EXPECT_EQ(cache::track_match_cache().get("pairing-repeat-2"), "55");

    // Two copies on TIDAL go one to each Spotify track, so the playlist keeps both.
    Json third = song;
    third["id"] = "pairing-repeat-3";
    Json fourth = song;
    fourth["id"] = "pairing-repeat-4";
    TidalTrack copy = tidal;
    copy.id = "57";
    // 55 is offered again although the call above paired it: what is taken counts within one call
    // only. The copies differ only in id, and the one listed first goes to the first track.
    populate_track_match_cache({spotify::read_track(third), spotify::read_track(fourth)}, {tidal, copy});
    EXPECT_EQ(cache::track_match_cache().get("pairing-repeat-3"), "55");
    EXPECT_EQ(cache::track_match_cache().get("pairing-repeat-4"), "57");

    tidal.available = false;  // an unavailable track pairs with nothing
    const Json other = {{"id", "pairing-unavailable"},
                        {"name", "Song"},
                        {"artists", {{{"name", "Ada"}}}},
                        {"external_ids", {{"isrc", "R1"}}},
                        {"duration_ms", 200000}};
    // Title, artist, ISRC and duration all agree, so availability alone must prevent the pair.
    populate_track_match_cache({spotify::read_track(other)}, {tidal});
    EXPECT_FALSE(cache::track_match_cache().get("pairing-unavailable"));
}

TEST(Pairing, TracksWithoutAnIsrcPairByTheOtherTestsOnly) {
    // Both TIDAL tracks lack an ISRC; only the second is the same recording.
    const TidalTrack other{.id = "61", .name = "Other", .duration = 300, .artists = {{"Cy"}}};
    const TidalTrack same{.id = "62", .name = "Song", .duration = 200, .artists = {{"Ada"}}};
    const Json forms[] = {Json::object(), nullptr, {{"isrc", ""}}};
    std::vector<SpotifyTrack> spotify;
    // The bound is inclusive on purpose: i runs from 0 to 3, and at 3 no form is read.
    for (std::size_t i = 0; i <= std::size(forms); ++i) {
        Json track = {{"id", "pairing-no-isrc-" + std::to_string(i)},
                      {"name", "Song"},
                      {"artists", {{{"name", "Ada"}}}},
                      {"duration_ms", 200000}};
        if (i < std::size(forms)) track["external_ids"] = forms[i];  // the last has no external_ids
        spotify.push_back(spotify::read_track(track));
    }
    for (const SpotifyTrack& track : spotify) {
        SCOPED_TRACE(track.id);
        // Each track is paired in a call of its own, so 62 is untaken each time. Were two absent
        // ISRCs taken as equal, 61, listed first, would become a candidate.
        populate_track_match_cache({track}, {other, same});
        EXPECT_EQ(cache::track_match_cache().get(track.id), "62");
    }
}

TEST(Pairing, AnotherVersionIsNeverPairedAndALengthlessTrackPairsByIsrcOnly) {
    // The studio take that a playlist holds for a live track: only a search can say TIDAL lacks the
    // live one, so the pairing leaves the track to it.
    const Json live = {{"id", "pairing-live"},
                       {"name", "Song - Live"},
                       {"artists", {{{"name", "Ada"}}}},
                       {"external_ids", Json::object()},
                       {"duration_ms", 230000}};
    const TidalTrack studio{.id = "58", .name = "Song", .duration = 200, .artists = {{"Ada"}}};
    populate_track_match_cache({spotify::read_track(live)}, {studio});
    EXPECT_FALSE(cache::track_match_cache().get("pairing-live"));

    const Json no_duration = {{"id", "pairing-bad"},
                              {"name", "Song"},
                              {"artists", {{{"name", "Ada"}}}},
                              {"external_ids", Json::object()}};
    const TidalTrack tidal{.id = "56", .name = "Song", .isrc = "Z", .duration = 200, .artists = {{"Ada"}}};
    // Title and artist agree, but the Spotify side has neither a duration nor an ISRC, so nothing
    // may be stored.
    populate_track_match_cache({spotify::read_track(no_duration)}, {tidal});
    EXPECT_FALSE(cache::track_match_cache().get("pairing-bad"));
    // The id is reused, which works only because the call above stored nothing under it. The ISRC
    // is the sole change, so it alone brings about the pair.
    Json with_isrc = no_duration;
    with_isrc["external_ids"]["isrc"] = "Z";
    populate_track_match_cache({spotify::read_track(with_isrc)}, {tidal});
    EXPECT_EQ(cache::track_match_cache().get("pairing-bad"), "56");
}

}  // namespace
}  // namespace listferry::sync
