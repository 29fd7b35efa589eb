// Pairing's worst case: 10,000 Spotify tracks against 10,000 TIDAL tracks of which none match, so
// both passes compare every pair. Prints the time of one pairing.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "engine/cache.h"
#include "engine/sync/playlist_sync.h"

int main() {
    using namespace listferry;
    constexpr int n = 10000;
    std::mt19937 random(42);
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
        // Durations far apart would end every comparison at the duration test; half the pairs share
        // a duration band, so titles and artists are compared too, and still nothing matches.
        const int duration_ms = 180000 + static_cast<int>(random() % 4) * 1000;
        spotify.push_back({{"id", "bench-s" + std::to_string(i)},
                           {"name", word() + " " + word() + " s" + std::to_string(i)},
                           {"artists", {{{"name", word() + " s" + std::to_string(i)}}}},
                           {"external_ids", {{"isrc", "SP" + std::to_string(i)}}},
                           {"duration_ms", duration_ms}});
        TidalTrack t;
        t.id = i;
        t.name = word() + " " + word() + " t" + std::to_string(i);
        t.isrc = "TD" + std::to_string(i);
        t.duration = 180 + static_cast<int>(random() % 4);
        t.artists.push_back({word() + " t" + std::to_string(i)});
        tidal.push_back(std::move(t));
    }
    const auto start = std::chrono::steady_clock::now();
    sync::populate_track_match_cache(spotify, tidal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int paired = 0;
    for (const auto& s : spotify)
        if (cache::track_match_cache().get(s["id"].get<std::string>())) ++paired;
    std::printf("pairing %d x %d tracks, none matching: %.2f s (goal < 5 s), pairs made: %d\n", n, n, seconds,
                paired);
    return paired == 0 ? 0 : 1;
}
