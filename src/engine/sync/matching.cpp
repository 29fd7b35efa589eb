#include "engine/sync/matching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "engine/sync/match_rules.h"
#include "platform/text/text.h"

namespace listferry::sync {

// The text operations below work on well-formed UTF-8. There, finding a piece of text by its bytes
// finds it at a code point boundary, and an ASCII byte is always a code point of its own; so byte
// searches give the code point results the rules ask for.

using namespace rules;

namespace {

// `raw` when it is well-formed UTF-8, else a copy in `storage` with U+FFFD for each ill-formed sequence.
std::string_view well_formed(std::string_view raw, std::string& storage) {
    if (text::is_valid_utf8(raw)) return raw;
    storage = text::to_valid_utf8(raw);
    return storage;
}

// Equal code points; ill-formed bytes read as U+FFFD on both sides.
bool same_code_points(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (text::is_valid_utf8(a) && text::is_valid_utf8(b)) return false;
    return text::to_code_points(a) == text::to_code_points(b);
}

WrongType wrong_kind(std::string_view key, const Json& value, std::string_view wanted) {
    return WrongType(std::string(key), "key '" + std::string(key) + "' holds " + value.type_name() +
                                           ", not " + std::string(wanted));
}

// Calls `visit` with each piece of split_artist_name(name), as views into `name`.
template <class Visit>
void for_each_artist_piece(std::string_view name, Visit&& visit) {
    const char separator = contains(name, "&") ? '&' : contains(name, ",") ? ',' : '\0';
    if (separator == '\0') {
        visit(name);
        return;
    }
    std::size_t start = 0;
    for (std::size_t cut = name.find(separator); cut != std::string_view::npos;
         cut = name.find(separator, start)) {
        visit(name.substr(start, cut - start));
        start = cut + 1;
    }
    visit(name.substr(start));
}

// Adds the reduced pieces of one artist name to `pieces`. `name` may be ill-formed: splitting happens
// at ASCII bytes, trim_view keeps ill-formed bytes in place and to_lower turns them into U+FFFD.
void add_artist_pieces(std::string_view name, bool do_normalize, Pieces& pieces) {
    std::string normalized;
    if (do_normalize) {
        normalized = normalize(name);
        name = normalized;
    }
    for_each_artist_piece(name, [&pieces](std::string_view piece) {
        const std::string lowered = text::to_lower(text::trim_view(piece));
        pieces.emplace_back(simple_view(lowered));
    });
}

}  // namespace

namespace rules {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The text up to the first `mark`, or all of it.
std::string_view before(std::string_view text, std::string_view mark) {
    return text.substr(0, text.find(mark));
}

// simple() as a view into `text`. REQUIRES: `text` is well-formed UTF-8.
std::string_view simple_view(std::string_view text) {
    text = text::trim_view(before(text, "-"));
    text = text::trim_view(before(text, "("));
    return text::trim_view(before(text, "["));
}

// The Spotify track's duration_ms, exactly (every integer and double is exact in a long double).
long double read_duration_ms(const SpotifyTrack& spotify) {
    const Json& value = read_required(spotify, "duration_ms");
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    throw wrong_kind("duration_ms", value, "a number");
}

const std::string* spotify_isrc(const SpotifyTrack& spotify) {
    const auto external_ids = spotify.find("external_ids");
    if (external_ids == spotify.end() || external_ids->is_null()) return nullptr;
    if (!external_ids->is_object()) throw wrong_kind("external_ids", *external_ids, "a map");
    const auto isrc = external_ids->find("isrc");
    if (isrc == external_ids->end() || !isrc->is_string()) return nullptr;
    const std::string& text = isrc->get_ref<const std::string&>();
    return text.empty() ? nullptr : &text;
}

static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact duration test needs a 64-bit long double significand");

// Whether |x - y| < limit holds for the exact values. x - y is rounded once; TwoSum recovers the
// rounding error, which decides only when the rounded difference lands exactly on the limit.
bool exactly_within(long double x, long double y, long double limit) {
    if (!std::isfinite(x) || !std::isfinite(y) || std::isnan(limit)) return false;
    if (std::isinf(limit)) return limit > 0;
    const long double sum = x - y;
    const long double y_part = sum - x;
    const long double x_part = sum - y_part;
    const long double error = (x - x_part) + (-y - y_part);  // x - y == sum + error, exactly
    const bool below = sum < limit || (sum == limit && error < 0);
    const bool above = sum > -limit || (sum == -limit && error > 0);
    return below && above;
}

// The artist pieces of a TIDAL track or album; `all_ascii` tells whether every name was ASCII.
Pieces tidal_pieces(const std::vector<TidalArtist>& artists, bool do_normalize, bool* all_ascii) {
    Pieces pieces;
    pieces.reserve(artists.size() + 1);
    for (const TidalArtist& artist : artists) {
        if (all_ascii != nullptr && !text::is_ascii(artist.name)) *all_ascii = false;
        add_artist_pieces(artist.name, do_normalize, pieces);
    }
    return pieces;
}

Pieces spotify_pieces(const Json& spotify, bool do_normalize, bool* all_ascii) {
    const Json& artists = read_required(spotify, "artists");
    if (!artists.is_array()) throw wrong_kind("artists", artists, "a list");
    Pieces pieces;
    pieces.reserve(artists.size() + 1);
    for (const Json& artist : artists) {
        const std::string& name = read_text(artist, "name");
        if (all_ascii != nullptr && !text::is_ascii(name)) *all_ascii = false;
        add_artist_pieces(name, do_normalize, pieces);
    }
    return pieces;
}

// Artist lists are short, so a pairwise scan beats building sets.
bool share_a_piece(const Pieces& a, const Pieces& b) {
    for (const std::string& piece : a)
        if (std::find(b.begin(), b.end(), piece) != b.end()) return true;
    return false;
}

}  // namespace rules

namespace {

// The lower-cased titles that the exclusion rule and the title test read.
struct LoweredTitles {
    std::string spotify;
    std::string tidal;
    std::optional<std::string> version;
};

LoweredTitles lower_titles(const TidalTrack& tidal, const SpotifyTrack& spotify) {
    LoweredTitles titles{text::to_lower(read_text(spotify, "name")), text::to_lower(tidal.name), {}};
    if (tidal.version) titles.version = text::to_lower(*tidal.version);
    return titles;
}

// REQUIRES: `pattern` is well-formed UTF-8.
bool exclusion_fires(std::string_view pattern, const LoweredTitles& titles) {
    const bool spotify_side = contains(titles.spotify, pattern);
    const bool tidal_side =
        contains(titles.tidal, pattern) || (titles.version && contains(*titles.version, pattern));
    return spotify_side != tidal_side;
}

bool artists_agree(const std::vector<TidalArtist>& tidal_artists, const Json& spotify) {
    bool all_ascii = true;
    if (share_a_piece(tidal_pieces(tidal_artists, false, &all_ascii),
                      spotify_pieces(spotify, false, &all_ascii)))
        return true;
    // normalize() leaves ASCII names as they are, so the second comparison would repeat the first.
    if (all_ascii) return false;
    return share_a_piece(tidal_pieces(tidal_artists, true), spotify_pieces(spotify, true));
}

std::set<std::string> as_set(Pieces pieces) {
    return {std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end())};
}

// The number of code points in the common runs that Ratcliff/Obershelp finds: the longest common run
// (earliest in `a`, then earliest in `b`), then the same on the pieces to its left and to its right.
template <class Char>
std::size_t count_matching(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    struct Span {
        std::size_t a_begin, a_end, b_begin, b_end;
    };
    std::vector<Span> pending{{0, a.size(), 0, b.size()}};
    // run[j + 1]: length of the common run ending at a[i] and b[j], for the current and previous i.
    std::vector<std::size_t> run(b.size() + 1);
    std::vector<std::size_t> previous_run(b.size() + 1);
    std::size_t matched = 0;
    while (!pending.empty()) {
        const Span span = pending.back();
        pending.pop_back();
        std::fill(previous_run.begin() + static_cast<std::ptrdiff_t>(span.b_begin),
                  previous_run.begin() + static_cast<std::ptrdiff_t>(span.b_end) + 1, 0);
        run[span.b_begin] = 0;
        std::size_t best_a = span.a_begin;
        std::size_t best_b = span.b_begin;
        std::size_t best_length = 0;
        for (std::size_t i = span.a_begin; i < span.a_end; ++i) {
            for (std::size_t j = span.b_begin; j < span.b_end; ++j) {
                const std::size_t length = a[i] == b[j] ? previous_run[j] + 1 : 0;
                run[j + 1] = length;
                // Strictly longer only: the first run found of the greatest length is the earliest.
                if (length > best_length) {
                    best_length = length;
                    best_a = i + 1 - length;
                    best_b = j + 1 - length;
                }
            }
            std::swap(run, previous_run);
        }
        if (best_length == 0) continue;
        matched += best_length;
        if (best_a > span.a_begin && best_b > span.b_begin)
            pending.push_back({span.a_begin, best_a, span.b_begin, best_b});
        if (best_a + best_length < span.a_end && best_b + best_length < span.b_end)
            pending.push_back({best_a + best_length, span.a_end, best_b + best_length, span.b_end});
    }
    return matched;
}

template <class Char>
double ratio_of(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    return 2.0 * static_cast<double>(count_matching(a, b)) / static_cast<double>(total);
}

}  // namespace

std::string normalize(std::string_view text) {
    if (text::is_ascii(text)) return std::string(text);
    std::string decomposed = text::normalize_nfd(text);  // well-formed: bytes below 0x80 are code points
    std::erase_if(decomposed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return decomposed;
}

std::string simple(std::string_view text) {
    std::string storage;
    return std::string(simple_view(well_formed(text, storage)));
}

bool isrc_match(const TidalTrack& tidal, const SpotifyTrack& spotify) {
    // No ISRC on either side matches nothing, not even another missing one.
    const std::string* isrc = spotify_isrc(spotify);
    if (isrc == nullptr || tidal.isrc.empty()) return false;
    return same_code_points(tidal.isrc, *isrc);
}

bool duration_match(const TidalTrack& tidal, const SpotifyTrack& spotify, double tolerance) {
    // In milliseconds: 1000 times a double is exact in a long double, so nothing is rounded
    // before the single, error-checked subtraction.
    const long double spotify_ms = read_duration_ms(spotify);
    return exactly_within(1000.0L * static_cast<long double>(tidal.duration), spotify_ms,
                          1000.0L * static_cast<long double>(tolerance));
}

bool exclusion_rule(std::string_view pattern, const TidalTrack& tidal, const SpotifyTrack& spotify) {
    std::string storage;
    return exclusion_fires(well_formed(pattern, storage), lower_titles(tidal, spotify));
}

bool name_match(const TidalTrack& tidal, const SpotifyTrack& spotify) {
    const LoweredTitles titles = lower_titles(tidal, spotify);
    for (const std::string_view pattern : EXCLUDED_TITLE_WORDS)
        if (exclusion_fires(pattern, titles)) return false;
    const std::string_view reduced = text::trim_view(before(simple_view(titles.spotify), "feat."));
    if (contains(titles.tidal, reduced)) return true;
    // normalize() leaves ASCII text as it is, so the second test would repeat the first.
    if (text::is_ascii(reduced) && text::is_ascii(titles.tidal)) return false;
    return contains(normalize(titles.tidal), normalize(reduced));
}

std::vector<std::string> split_artist_name(std::string_view artist) {
    std::string storage;
    std::vector<std::string> pieces;
    for_each_artist_piece(well_formed(artist, storage),
                          [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::set<std::string> get_tidal_artists(const TidalTrack& tidal, bool do_normalize) {
    return as_set(tidal_pieces(tidal.artists, do_normalize));
}

std::set<std::string> get_tidal_artists(const TidalAlbum& tidal, bool do_normalize) {
    return as_set(tidal_pieces(tidal.artists, do_normalize));
}

std::set<std::string> get_spotify_artists(const Json& spotify, bool do_normalize) {
    return as_set(spotify_pieces(spotify, do_normalize));
}

bool artist_match(const TidalTrack& tidal, const Json& spotify) {
    return artists_agree(tidal.artists, spotify);
}

bool artist_match(const TidalAlbum& tidal, const Json& spotify) {
    return artists_agree(tidal.artists, spotify);
}

bool match(const TidalTrack& tidal, const SpotifyTrack& spotify) {
    const Json& id = read_required(spotify, "id");
    if (id.is_null()) return false;
    if (!id.is_string()) throw wrong_kind("id", id, "text");
    if (id.get_ref<const std::string&>().empty()) return false;
    return isrc_match(tidal, spotify) || (duration_match(tidal, spotify, DURATION_TOLERANCE) &&
                                          name_match(tidal, spotify) && artist_match(tidal, spotify));
}

bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold) {
    const std::string spotify_name = simple(read_text(spotify_album, "name"));
    const std::string tidal_name = simple(tidal_album.name);
    return similarity_ratio(spotify_name, tidal_name) >= threshold &&
           artist_match(tidal_album, spotify_album);
}

double similarity_ratio(std::string_view a, std::string_view b) {
    if (text::is_ascii(a) && text::is_ascii(b)) return ratio_of(a, b);  // bytes are code points
    const std::u32string a_points = text::to_code_points(a);
    const std::u32string b_points = text::to_code_points(b);
    return ratio_of(std::u32string_view(a_points), std::u32string_view(b_points));
}

}  // namespace listferry::sync
