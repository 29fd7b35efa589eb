/*
 * Tests a TIDAL track against a Spotify track's JSON and, on top of that test, looks for the first
 * passing track in a TIDAL session. Both search steps, in_album and by_title, accept a track only
 * through match(), so a change there moves both. The title search runs only when the album step
 * returns nothing. Title and artist checks try the plain text first and the normalized text
 * second, so normalizing can add a match but never remove one. Nothing is kept between calls: the
 * Spotify fields are read from the JSON anew for each candidate.
 */
#include "previous_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/match/matching.h"
#include "platform/http/answer_values.h"
#include "platform/text/text.h"
#include "platform/tidal/session.h"

namespace listferry::previous_rules {

namespace {

// An empty needle is found at position 0, so the answer is then true; name_match inherits this
// when a title reduces to nothing.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Without the mark, find gives npos and substr returns the whole text.
std::string_view before(std::string_view text, std::string_view mark) {
    return text.substr(0, text.find(mark));
}

// Returns a view into the caller's text, which must outlive it. The hyphen needs no spaces around
// it: "dj kay-zed" becomes "dj kay". A text that starts with a mark, such as "(live) song",
// becomes empty.
std::string_view simple_view(std::string_view text) {
    text = text::trim_view(before(text, "-"));
    text = text::trim_view(before(text, "("));
    return text::trim_view(before(text, "["));
}

// Each name split at "&", else at ",", every piece trimmed, lower-cased and simple()'d; the names
// normalized first when asked.
std::vector<std::string> artist_pieces(const std::vector<std::string>& names, bool do_normalize) {
    std::vector<std::string> pieces;
    for (const std::string& raw : names) {
        const std::string name = do_normalize ? normalize(raw) : raw;
        // "&" wins over ",", and only one of them splits: "Salt, Pepper & Oil" gives "salt,
        // pepper" and "oil". '\0' stands for a name that is kept whole.
        const char separator = contains(name, "&") ? '&' : contains(name, ",") ? ',' : '\0';
        std::size_t start = 0;
        while (true) {
            // For the last piece cut is npos, and substr shortens the oversized length to the end
            // of the name.
            const std::size_t cut = separator == '\0' ? std::string::npos : name.find(separator, start);
            const std::string lowered =
                text::to_lower(text::trim_view(std::string_view(name).substr(start, cut - start)));
            // Copied into a string of its own, because the view points into `lowered`, which ends
            // with this pass.
            pieces.emplace_back(simple_view(lowered));
            // Tested after adding, so each name yields at least one piece, even an empty name.
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
    }
    return pieces;
}

// Pieces must be equal as a whole, and two empty pieces count as equal.
bool share_a_piece(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& piece) {
        return std::find(b.begin(), b.end(), piece) != b.end();
    });
}

// Plain pieces first, then those of the normalized names (the same for ASCII names).
bool artists_agree(const std::vector<std::string>& tidal, const std::vector<std::string>& spotify) {
    return share_a_piece(artist_pieces(tidal, false), artist_pieces(spotify, false)) ||
           share_a_piece(artist_pieces(tidal, true), artist_pieces(spotify, true));
}

std::vector<std::string> names_of(const std::vector<tidal::Artist>& artists) {
    std::vector<std::string> names;
    for (const tidal::Artist& artist : artists) names.push_back(artist.name);
    return names;
}

std::vector<std::string> names_of(const Json& record) {
    std::vector<std::string> names;
    for (const Json& artist : read_required(record, "artists")) names.push_back(read_text(artist, "name"));
    return names;
}

// A missing, non-text or empty ISRC on either side gives false, so two tracks without a code never
// match by it. The codes are compared exactly, letter case included.
bool isrc_match(const tidal::Track& tidal, const Json& spotify) {
    const auto ids = spotify.find("external_ids");
    if (ids == spotify.end() || !ids->is_object()) return false;
    const auto isrc = ids->find("isrc");
    // The type is tested first because get_ref throws on a value that is not a string.
    if (isrc == ids->end() || !isrc->is_string() || isrc->get_ref<const std::string&>().empty()) return false;
    return !tidal.isrc.empty() && tidal.isrc == isrc->get_ref<const std::string&>();
}

bool duration_match(const tidal::Track& tidal, const Json& spotify) {
    const long double spotify_ms = read_required(spotify, "duration_ms").get<long double>();
    // TIDAL seconds are turned into milliseconds and the limit is exclusive: 201 s against 199,500
    // ms differs by 1,500 and passes, a difference of exactly 2,000 does not.
    return std::fabs(1000.0L * static_cast<long double>(tidal.duration) - spotify_ms) < 2000.0L;
}

// No exclusion word on one side only, and the reduced Spotify title within the TIDAL title.
bool name_match(const tidal::Track& tidal, const Json& spotify) {
    const std::string spotify_title = text::to_lower(read_text(spotify, "name"));
    const std::string tidal_title = text::to_lower(tidal.name);
    const std::string version = text::to_lower(tidal.version.value_or(""));
    // Checked on the full titles, before the reduction below would cut off a "(remix)". Spotify's
    // "Song (Remix)" agrees with TIDAL's "Song" of version "Remix", but not with a plain "Song".
    for (const std::string_view word : std::array<std::string_view, 3>{"instrumental", "acapella", "remix"})
        if (contains(spotify_title, word) != (contains(tidal_title, word) || contains(version, word)))
            return false;
    // A view into spotify_title, so that string has to stay alive until the return.
    const std::string_view reduced = text::trim_view(before(simple_view(spotify_title), "feat."));
    // Containment goes one way only: a Spotify "home" fits a TIDAL "going home", while the reverse
    // fails.
    return contains(tidal_title, reduced) || contains(normalize(tidal_title), normalize(reduced));
}

bool similar_album(const Json& spotify, const tidal::Album& tidal) {
    // Exactly 0.6 still passes; the artists are compared only when the names are close enough.
    return sync::similarity_ratio(simple(read_text(spotify, "name")), simple(tidal.name)) >= 0.6 &&
           artists_agree(names_of(tidal.artists), names_of(spotify));
}

std::optional<tidal::Track> in_album(const Json& spotify, tidal::Session& session) {
    const Json& album = spotify["album"];
    const Json& album_artists = album["artists"];
    // Without an album artist there is no query to build, and find_track goes on to the title
    // search.
    if (!album_artists.is_array() || album_artists.empty()) return std::nullopt;
    const std::string query =
        simple(read_text(album, "name")) + " " + simple(read_text(album_artists.front(), "name"));
    // A number that cannot be read becomes 0, which no entry is accepted for; a missing or
    // unreadable disc counts as disc 1.
    const long long number = http::to_long_long(read_required(spotify, "track_number")).value_or(0);
    const auto disc_field = spotify.find("disc_number");
    const long long disc = disc_field != spotify.end() ? http::to_long_long(*disc_field).value_or(1) : 1;
    for (const tidal::Album& candidate : session.search(query, tidal::SearchType::albums).albums) {
        // Both tests need only the search result, so an album that is too short or unlike the
        // wanted one costs no request for its listing.
        if (candidate.num_tracks < number || !similar_album(album, candidate)) continue;
        const std::vector<tidal::Track> listing = session.album_tracks(candidate.id);
        if (number < 1) continue;
        const auto entry = std::find_if(listing.begin(), listing.end(), [&](const tidal::Track& listed) {
            return listed.volume_number == disc && listed.track_number == number;
        });
        // The right position is not enough: the entry must also pass match(), otherwise the next
        // album is tried.
        if (entry != listing.end() && match(*entry, spotify)) return *entry;
    }
    return std::nullopt;
}

std::optional<tidal::Track> by_title(const Json& spotify, tidal::Session& session) {
    const std::string query = simple(read_text(spotify, "name")) + " " +
                              simple(read_text(read_required(spotify, "artists").front(), "name"));
    // Candidates are tried in the order the search returned them, so with several passing tracks
    // the first one wins.
    for (const tidal::Track& candidate : session.search(query, tidal::SearchType::tracks).tracks)
        if (match(candidate, spotify)) return candidate;
    return std::nullopt;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string decomposed = text::normalize_nfd(text);
    // In UTF-8 a code point above 127 consists solely of bytes from 0x80 up, so dropping bytes
    // drops whole characters. NFD comes first to split "é" into "e" and an accent; "ø" has no such
    // split, so "Smørrebrød" becomes "Smrrebrd". The cast is needed where char is signed.
    std::erase_if(decomposed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return decomposed;
}

std::string simple(std::string_view text) { return std::string(simple_view(text)); }

bool match(const tidal::Track& tidal, const Json& spotify) {
    const auto id = spotify.find("id");
    // A Spotify track without a usable id matches nothing, not even by an equal ISRC.
    if (id == spotify.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return false;
    // An equal ISRC settles the match before duration, title or artists are read; otherwise all
    // three must agree.
    return isrc_match(tidal, spotify) || (duration_match(tidal, spotify) && name_match(tidal, spotify) &&
                                          artists_agree(names_of(tidal.artists), names_of(spotify)));
}

std::optional<tidal::Track> find_track(const Json& spotify, tidal::Session& session) {
    if (auto found = in_album(spotify, session)) return found;
    return by_title(spotify, session);
}

}  // namespace listferry::previous_rules
