/*
 * Reduces each track to the texts, hashes and byte sets that a pair test needs, then decides a
 * pair from those alone. prepare_spotify_track and prepare_tidal_track work independently of each
 * other, and prepared_match takes one result of each. It goes through id, ISRC, duration,
 * exclusion marks, title and artists, and leaves at the first test that settles the pair. Both
 * sides must be reduced in step, because the results are compared as they stand.
 */
#include "engine/sync/prepared_match.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/sync/match_rules.h"
#include "engine/sync/matching.h"
#include "platform/text/text.h"

namespace listferry::sync {

namespace {

using namespace rules;

// Milliseconds of match()'s duration tolerance, exactly.
constexpr long double TOLERANCE_MS = 1000.0L * DURATION_TOLERANCE;
// The cast drops any fraction, so the assertion stops the build for a tolerance that is not whole
// in milliseconds: 2.5 s gives 2500 and passes, 0.0005 s gives 0 against 0.5 and fails.
constexpr auto WHOLE_TOLERANCE_MS = static_cast<std::int64_t>(TOLERANCE_MS);
static_assert(WHOLE_TOLERANCE_MS == TOLERANCE_MS, "the integer duration test needs a whole tolerance");

// Both sides' ISRCs go through here before they are hashed and compared, so malformed bytes are
// treated alike on either side.
std::string canonical_text(std::string_view raw) {
    return text::is_valid_utf8(raw) ? std::string(raw) : text::to_valid_utf8(raw);
}

// The set of bytes in `text`, folded onto 64 bits: a text whose set has a bit that another's lacks
// cannot occur in it.
std::uint64_t byte_set(std::string_view text) {
    // Bytes 64 apart share a bit: 'a' (97) and '!' (33) both set bit 33. A set bit therefore
    // proves nothing; only a missing one does.
    std::uint64_t bits = 0;
    for (const char c : text) bits |= std::uint64_t{1} << (static_cast<unsigned char>(c) % 64);
    return bits;
}

// contains(haystack, needle), ruling most misses out by the byte sets first.
bool contains_fast(std::string_view haystack, std::uint64_t haystack_bytes, std::string_view needle,
                   std::uint64_t needle_bytes) {
    // "dog" is ruled out in "cart" because the bit of 'd' is missing. "cat" has all its bits
    // there, so the real search must still run to refuse it.
    if ((needle_bytes & ~haystack_bytes) != 0) return false;
    return contains(haystack, needle);
}

// Whether `ms` is a whole number that an int64 holds, and that number.
bool whole_milliseconds(long double ms, std::int64_t& out) {
    // The bound lies below the int64 maximum of about 9.22e18, which keeps the cast defined. On
    // refusal `out` keeps its old value, so callers must look at the result first.
    if (!std::isfinite(ms) || ms != std::floor(ms) || std::fabs(ms) > 9.0e18L) return false;
    out = static_cast<std::int64_t>(ms);
    return true;
}

bool names_ascii(const std::vector<TidalArtist>& artists) {
    return std::all_of(artists.begin(), artists.end(),
                       [](const TidalArtist& a) { return text::is_ascii(a.name); });
}

}  // namespace

std::optional<PreparedSpotifyTrack> prepare_spotify_track(const SpotifyTrack& track) {
    try {
        PreparedSpotifyTrack out;
        const Json& id = read_required(track, "id");
        // An id of another kind is left to match(), while a null or empty one gives a prepared
        // track that matches nothing.
        if (!id.is_null() && !id.is_string()) return std::nullopt;
        out.has_id = id.is_string() && !id.get_ref<const std::string&>().empty();
        if (!out.has_id) return out;  // never matches; nothing else is read
        if (const std::string* isrc = spotify_isrc(track)) {
            out.isrc = canonical_text(*isrc);
            out.isrc_hash = std::hash<std::string>{}(*out.isrc);
        }
        out.duration_ms = read_duration_ms(track);
        out.duration_whole = whole_milliseconds(out.duration_ms, out.duration_ms_whole);
        // Exclusion words are looked for in the whole lowered title, before the cut below, so a
        // word after "feat." still counts.
        const std::string lowered = text::to_lower(read_text(track, "name"));
        for (std::size_t i = 0; i < EXCLUDED_TITLE_WORDS.size(); ++i)
            out.excluded[i] = contains(lowered, EXCLUDED_TITLE_WORDS[i]);
        // Trimming comes last because the cut leaves the space before "feat." behind.
        out.reduced_title = std::string(text::trim_view(before(simple_view(lowered), "feat.")));
        out.reduced_title_ascii = text::is_ascii(out.reduced_title);
        out.normalized_reduced_title = normalize(out.reduced_title);
        out.reduced_title_bytes = byte_set(out.reduced_title);
        out.normalized_reduced_title_bytes = byte_set(out.normalized_reduced_title);
        // The first pass also reports whether the names are ASCII. If they are, normalized_artists
        // stays empty and prepared_match must read the plain pieces instead.
        bool ascii = true;
        out.artists = spotify_pieces(track, false, &ascii);
        out.artists_ascii = ascii;
        if (!ascii) out.normalized_artists = spotify_pieces(track, true);
        return out;
    } catch (const std::exception&) {
        // A failure at any step discards the whole value, so a half-filled one never reaches
        // prepared_match.
        return std::nullopt;
    }
}

PreparedTidalTrack prepare_tidal_track(const TidalTrack& track) {
    PreparedTidalTrack out;
    out.isrc = canonical_text(track.isrc);
    out.isrc_hash = std::hash<std::string>{}(out.isrc);
    // Seconds become milliseconds, the unit of the Spotify side: 215 gives 215000.
    out.duration_ms = 1000.0L * static_cast<long double>(track.duration);
    out.duration_whole = whole_milliseconds(out.duration_ms, out.duration_ms_whole);
    out.lowered_title = text::to_lower(track.name);
    std::optional<std::string> version;
    if (track.version) version = text::to_lower(*track.version);
    // A word in the version counts like one in the title, although the version takes no part in
    // the title test.
    for (std::size_t i = 0; i < EXCLUDED_TITLE_WORDS.size(); ++i)
        out.excluded[i] = contains(out.lowered_title, EXCLUDED_TITLE_WORDS[i]) ||
                          (version && contains(*version, EXCLUDED_TITLE_WORDS[i]));
    out.title_ascii = text::is_ascii(out.lowered_title);
    out.normalized_lowered_title = normalize(out.lowered_title);
    out.lowered_title_bytes = byte_set(out.lowered_title);
    out.normalized_lowered_title_bytes = byte_set(out.normalized_lowered_title);
    out.artists = tidal_pieces(track.artists, false);
    out.artists_ascii = names_ascii(track.artists);
    if (!out.artists_ascii) out.normalized_artists = tidal_pieces(track.artists, true);
    return out;
}

bool prepared_match(const PreparedTidalTrack& tidal, const PreparedSpotifyTrack& spotify) {
    // Without an id the other fields still hold their defaults and must not be compared. Past this
    // point an equal ISRC settles the pair alone, whatever the duration or title; the hashes only
    // spare string comparisons.
    if (!spotify.has_id) return false;
    // spotify.isrc is never empty, so an equal TIDAL ISRC is not empty either.
    if (spotify.isrc && spotify.isrc_hash == tidal.isrc_hash && *spotify.isrc == tidal.isrc) return true;
    if (spotify.duration_whole && tidal.duration_whole) {
        // Whole milliseconds on both sides: the exact test in integers.
        const std::int64_t difference = tidal.duration_ms_whole - spotify.duration_ms_whole;
        // The bounds themselves are misses: with a tolerance of 2000, a difference of 1999 passes
        // and 2000 does not.
        if (difference >= WHOLE_TOLERANCE_MS || difference <= -WHOLE_TOLERANCE_MS) return false;
    } else if (!exactly_within(tidal.duration_ms, spotify.duration_ms, TOLERANCE_MS)) {
        return false;
    }
    // The marks must agree word by word, so a word found on one side only refuses the pair,
    // whichever side that is.
    if (tidal.excluded != spotify.excluded) return false;
    if (!contains_fast(tidal.lowered_title, tidal.lowered_title_bytes, spotify.reduced_title,
                       spotify.reduced_title_bytes)) {
        // Normalizing would not change two ASCII titles, so a second search could only miss again.
        // One title outside ASCII is enough to need it.
        if (spotify.reduced_title_ascii && tidal.title_ascii) return false;
        if (!contains_fast(tidal.normalized_lowered_title, tidal.normalized_lowered_title_bytes,
                           spotify.normalized_reduced_title, spotify.normalized_reduced_title_bytes))
            return false;
    }
    if (share_a_piece(tidal.artists, spotify.artists)) return true;
    if (tidal.artists_ascii && spotify.artists_ascii) return false;
    // normalize() leaves ASCII names as they are, so an all-ASCII side reuses its plain pieces.
    const auto& t = tidal.artists_ascii ? tidal.artists : tidal.normalized_artists;
    const auto& s = spotify.artists_ascii ? spotify.artists : spotify.normalized_artists;
    return share_a_piece(t, s);
}

}  // namespace listferry::sync
