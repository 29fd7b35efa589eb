// matching_bench: the cost of reading and comparing one pair of tracks and of the album-name
// reductions, on generated pairs that look like what a TIDAL search returns for a Spotify track.
// Each iteration handles one pair.
// Run: matching_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "engine/match/matching.h"

namespace listferry::sync {
namespace {

constexpr std::array kWords = {"Midnight", "River", "Golden", "Hearts", "Summer", "Echoes", "Neon",
                               "Paper",    "Moon",  "Wild",   "Fire",   "Lonely", "Garden", "Electric",
                               "Blue",     "Days",  "Ocean",  "Silver", "Dreams", "Highway"};
// About one in five names carries letters outside ASCII, as in a mixed library.
constexpr std::array kForeignWords = {"Café", "Niño", "Smørrebrød", "Noël", "東京", "Überall", "Corazón"};
constexpr std::array kArtists = {"Ada Lovelace",       "The Night Owls", "Bo Diddley",     "Marvin & Tammi",
                                 "Salt, Pepper & Oil", "DJ Kay-Zed",     "Renée Fleming",  "Sigur Rós",
                                 "Los Lobos",          "Nina Simone",    "The Weekenders", "Queen"};
// Three of the eight entries are empty, so about three titles in eight get no suffix at all.
constexpr std::array kTitleSuffixes = {
    "", "", "", " - Remastered 2011", " (Live)", " [Mono]", " (feat. Nina Simone)", " - Radio Edit"};
constexpr std::array kAlbumSuffixes = {"", " (Deluxe Edition)", " [Remastered]", " - Live",
                                       " 25th Anniversary"};

// Which edit make_pair applies to the TIDAL side once both sides have been built from the same
// title, artists and duration.
enum class PairKind { IsrcHit, TitleArtistHit, DurationMiss, TitleMiss };

struct Pair {
    TidalTrack tidal;
    SpotifyTrack spotify;
};

// Every draw comes from one engine with a fixed seed, so repeated runs of one build time the same
// pairs. The draws form a single sequence: adding, removing or moving one changes every value
// drawn after it, and with it the figures being compared.
class Generator {
public:
    std::string words(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += ' ';
            // 0 and 1 out of ten values choose a foreign word, a fifth of the draws. The choice is
            // made per word, so a two-word name holds at least one with probability 1 - 0.8 * 0.8
            // = 0.36.
            out += pick(0, 9) < 2 ? kForeignWords[pick(0, kForeignWords.size() - 1)]
                                  : kWords[pick(0, kWords.size() - 1)];
        }
        return out;
    }
    const char* artist() { return kArtists[pick(0, kArtists.size() - 1)]; }
    const char* title_suffix() { return kTitleSuffixes[pick(0, kTitleSuffixes.size() - 1)]; }
    const char* album_suffix() { return kAlbumSuffixes[pick(0, kAlbumSuffixes.size() - 1)]; }
    // Both ends are included, which is why callers pass size() - 1 for an array; low must not
    // exceed high.
    std::size_t pick(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }
    // The lower bound keeps the number at seven digits, so with the five-character prefix each
    // code has the usual twelve characters of an ISRC.
    std::string isrc() { return "USRC1" + std::to_string(pick(1000000, 9999999)); }

private:
    std::mt19937 random_{20240301};
};

// The entries differ by name alone; id and uri are the same for every artist.
Json spotify_artist_list(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const std::string& name : names)
        list.push_back({{"name", name}, {"id", "ar"}, {"type", "artist"}, {"uri", "spotify:artist:ar"}});
    return list;
}

// The Spotify side is drawn first and the TIDAL side derived from it, so the two agree on title,
// artists and roughly on duration until the switch at the end edits one field or more for the
// wanted kind.
Pair make_pair(Generator& g, PairKind kind) {
    const std::string title = g.words(g.pick(1, 3));
    const std::vector<std::string> artists = {g.artist()};
    // One pair in four has a second artist. It is drawn independently of the first, so the same
    // name can come up twice.
    const std::vector<std::string> features =
        g.pick(0, 3) == 0 ? std::vector<std::string>{g.artist()} : std::vector<std::string>{};
    const std::int64_t duration_ms = static_cast<std::int64_t>(g.pick(120000, 420000));

    std::vector<std::string> all_artists = artists;
    all_artists.insert(all_artists.end(), features.begin(), features.end());
    Pair pair;
    // The nested braces are evaluated from left to right, so the suffix, the album name and the
    // ISRC are drawn in that order; moving one of these fields changes the generated data.
    pair.spotify =
        spotify::read_track({{"id", "4uLU6hMCjMI75M1A2tKUQC"},
                             {"name", title + g.title_suffix()},
                             {"artists", spotify_artist_list(all_artists)},
                             {"album", {{"name", g.words(2)}, {"artists", spotify_artist_list(artists)}}},
                             {"duration_ms", duration_ms},
                             {"external_ids", {{"isrc", g.isrc()}}},
                             {"explicit", false},
                             {"popularity", 42},
                             {"track_number", 3},
                             {"type", "track"},
                             {"uri", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"}});

    TidalTrack& tidal = pair.tidal;
    tidal.id = "77646168";
    tidal.name = title;
    // A fresh draw, so the two ISRCs differ except by rare chance. Only the IsrcHit case below
    // makes them equal on purpose.
    tidal.isrc = g.isrc();
    // Whole seconds plus one: 200,500 ms becomes 200 + 1 = 201 s, half a second longer than the
    // Spotify track. The gap is above 0 and at most 1 s, so a comparison has a small difference to
    // deal with rather than equal values.
    tidal.duration = static_cast<double>(duration_ms / 1000 + 1);
    for (const std::string& name : all_artists) tidal.artists.push_back({name});
    switch (kind) {
        case PairKind::IsrcHit:
            tidal.isrc = pair.spotify.isrc;
            // With the gap from above, the durations now lie 30 to 31 s apart, so the equal ISRC
            // has to speak for the pair against its duration.
            tidal.duration += 30;
            break;
        case PairKind::TitleArtistHit:
            // Half of these pairs carry a version in the separate TIDAL field, while the Spotify
            // side has such words, if any, in its title suffix.
            if (g.pick(0, 1) == 0) tidal.version = "Remastered";
            break;
        case PairKind::DurationMiss:
            // Makes the gap more than 5 and at most 6 s, with title and artists left equal.
            tidal.duration += 5;
            break;
        case PairKind::TitleMiss:
            tidal.name = g.words(2);
            break;
    }
    return pair;
}

// The kinds are dealt out in turn: four kinds and a count of 1024 give 256 pairs of each. `kinds`
// must not be empty, since its size is the divisor, and run_match likewise needs at least one
// pair.
std::vector<Pair> make_pairs(std::vector<PairKind> kinds, std::size_t count) {
    Generator g;
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < count; ++i) pairs.push_back(make_pair(g, kinds[i % kinds.size()]));
    return pairs;
}

const std::vector<Pair>& mixed_pairs() {
    // Built on the first call and kept until the process ends, so benchmarks share one list and
    // may hold references into it. run_match receives it as an argument, which puts the building
    // before the timed loop.
    static const std::vector<Pair> pairs = make_pairs(
        {PairKind::IsrcHit, PairKind::TitleArtistHit, PairKind::DurationMiss, PairKind::TitleMiss}, 1024);
    return pairs;
}

const std::vector<Pair>& title_artist_pairs() {
    static const std::vector<Pair> pairs = make_pairs({PairKind::TitleArtistHit}, 1024);
    return pairs;
}

struct AlbumNames {
    std::string spotify, tidal;
};

const std::vector<AlbumNames>& album_names() {
    static const std::vector<AlbumNames> names = [] {
        Generator g;
        std::vector<AlbumNames> out;
        for (std::size_t i = 0; i < 1024; ++i) {
            const std::string base = g.words(g.pick(1, 4));
            // Every third entry, 342 of the 1024, gets an unrelated TIDAL name; the others share
            // the base name. The suffixes are drawn separately, so even a shared base often ends
            // differently on the two sides.
            out.push_back({base + g.album_suffix(), (i % 3 == 0 ? g.words(2) : base) + g.album_suffix()});
        }
        return out;
    }();
    return names;
}

// Reading both tracks and comparing them, as a search does for each candidate.
void run_match(benchmark::State& state, const std::vector<Pair>& pairs) {
    // Counts on through all iterations and wraps by the modulo: with 1024 pairs, iteration 1024
    // takes pair 0 again. A run much shorter than the list would see only its first pairs.
    std::size_t i = 0;
    std::size_t matches = 0;
    for (auto _ : state) {
        const Pair& pair = pairs[i++ % pairs.size()];
        const Verdict verdict =
            compare_tracks(read_tidal_track(pair.tidal), read_spotify_track(pair.spotify));
        // Keeps the compiler from dropping the comparison as unused work.
        benchmark::DoNotOptimize(verdict);
        matches += verdict != Verdict::different ? 1 : 0;
    }
    // kAvgIterations divides the total by the number of iterations, so the counter is a share from
    // 0 to 1. It shows when a change in speed comes with a change in verdicts.
    state.counters["match_share"] =
        benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
}

void BM_MatchMixed(benchmark::State& state) { run_match(state, mixed_pairs()); }
// Registers the function before main runs; the pairs are not built until the benchmark is first
// entered.
BENCHMARK(BM_MatchMixed);

// No pair here is given a shared ISRC, so the comparison cannot be settled by one as it can for a
// quarter of the mixed pairs.
void BM_MatchTitleAndArtistPath(benchmark::State& state) { run_match(state, title_artist_pairs()); }
BENCHMARK(BM_MatchTitleAndArtistPath);

// The comparison alone, on records read once (the pairing's inner step).
void BM_CompareReadRecords(benchmark::State& state) {
    // Filled before the timed loop, so the gap between this figure and BM_MatchMixed is roughly
    // the cost of reading the two tracks.
    std::vector<std::pair<TrackRecord, TrackRecord>> records;
    for (const Pair& pair : mixed_pairs())
        records.emplace_back(read_tidal_track(pair.tidal), read_spotify_track(pair.spotify));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [tidal, spotify] = records[i++ % records.size()];
        benchmark::DoNotOptimize(compare_tracks(tidal, spotify));
    }
}
BENCHMARK(BM_CompareReadRecords);

// Uses the Spotify names because make_pair puts the suffixes on that side; the TIDAL names have
// none to split off.
void BM_SplitTitle(benchmark::State& state) {
    const auto& pairs = mixed_pairs();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(split_title(pairs[i++ % pairs.size()].spotify.name));
}
BENCHMARK(BM_SplitTitle);

// The names go in as generated, suffixes included, so the figure covers the ratio on full-length
// names.
void BM_SimilarityRatioAlbumNames(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const AlbumNames& names = album_names()[i++ % album_names().size()];
        benchmark::DoNotOptimize(similarity_ratio(names.spotify, names.tidal));
    }
}
BENCHMARK(BM_SimilarityRatioAlbumNames);

}  // namespace
}  // namespace listferry::sync

// Supplies main, which parses the flags and runs what was registered above; it has to stand
// outside the namespaces.
BENCHMARK_MAIN();
