// Pairing 10,000 Spotify tracks against 10,000 TIDAL tracks: none matching, and all with the same
// title. Prints the time of each pairing.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "engine/store/cache.h"
#include "engine/sync/playlist_sync.h"

namespace {

using namespace listferry;

// Pairs `spotify` with `tidal` and prints the time and the pairs made.
int measure(const char* what, const std::vector<SpotifyTrack>& spotify, const std::vector<TidalTrack>& tidal,
            int expected_pairs) {
    // Only the pairing lies between the two clock readings; counting the pairs comes afterwards.
    const auto start = std::chrono::steady_clock::now();
    sync::populate_track_match_cache(spotify, tidal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Pairs are counted by looking each Spotify id up in the shared match cache. The two
    // measurements use different id prefixes, so entries left by the first cannot be counted in
    // the second.
    int paired = 0;
    for (const auto& s : spotify)
        if (cache::track_match_cache().get(s.id)) ++paired;
    std::printf("pairing %zu x %zu tracks, %s: %.2f s (goal < 5 s), pairs made: %d\n", spotify.size(),
                tidal.size(), what, seconds, paired);
    // Becomes part of the exit status: a wrong number of pairs fails the run, a slow time is only
    // printed.
    return paired == expected_pairs ? 0 : 1;
}

}  // namespace

int main() {
    constexpr int n = 10000;
    std::mt19937 random(42);
    // Three draws from twelve syllables give 1,728 possible words, so words repeat often among
    // 10,000 tracks and the numbers added below are what keep names apart.
    auto word = [&] {
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa",
                                          "ti", "vo", "zé", "ñu", "ba", "do"};
        std::string w;
        for (int i = 0; i < 3; ++i) w += syllables[random() % 12];
        return w;
    };
    std::vector<SpotifyTrack> spotify;
    std::vector<TidalTrack> tidal;
    for (int i = 0; i < n; ++i) {
        // Four possible lengths, 180 to 183 s, the same four as on the TIDAL side, so duration
        // rules out few pairs.
        const int duration_ms = 180000 + static_cast<int>(random() % 4) * 1000;
        spotify.push_back(spotify::read_track({{"id", "bench-s" + std::to_string(i)},
                                               {"name", word() + " " + word() + " s" + std::to_string(i)},
                                               {"artists", {{{"name", word() + " s" + std::to_string(i)}}}},
                                               {"external_ids", {{"isrc", "SP" + std::to_string(i)}}},
                                               {"duration_ms", duration_ms}}));
        TidalTrack t;
        t.id = std::to_string(i);
        t.name = word() + " " + word() + " t" + std::to_string(i);
        t.isrc = "TD" + std::to_string(i);
        t.duration = 180 + static_cast<int>(random() % 4);
        t.artists.push_back({word() + " t" + std::to_string(i)});
        tidal.push_back(std::move(t));
    }
    int status = measure("none matching", spotify, tidal, 0);

    // Every track called "Home", each by an artist of its own, and every second one on TIDAL: a
    // pairing that compared by title alone would compare every pair.
    spotify.clear();
    tidal.clear();
    for (int i = 0; i < n; ++i) {
        const std::string artist = word() + " " + std::to_string(i);
        // An empty external_ids object leaves no ISRC to pair by, and title and duration (90,000
        // ms against 90 s) agree everywhere, so the artist alone tells the tracks apart.
        spotify.push_back(spotify::read_track({{"id", "bench-home-" + std::to_string(i)},
                                               {"name", "Home"},
                                               {"artists", {{{"name", artist}}}},
                                               {"external_ids", Json::object()},
                                               {"duration_ms", 90000}}));
        TidalTrack t;
        t.id = 100000 + i;
        t.name = "Home";
        t.duration = 90;
        // Even indexes repeat the Spotify artist and odd ones get another name, which gives n / 2
        // = 5,000 expected pairs.
        t.artists.push_back({i % 2 == 0 ? artist : word() + " other " + std::to_string(i)});
        tidal.push_back(std::move(t));
    }
    // Combined with |= so that a failure of the first measurement still reaches the exit status.
    status |= measure("all called Home, half on TIDAL", spotify, tidal, n / 2);
    return status;
}
