/*
 * Checks how a TIDAL track or album is judged to be the same as a Spotify one, from the text
 * reductions at the bottom, through the single tests on ISRC, duration, title and artists, up to
 * the whole decision and the album comparison. Small builders make a Spotify map and a TIDAL
 * struct, and a test then overwrites or erases the one key it is about. Most rules stand as tables
 * of inputs with the expected result, run in a loop under a trace that names the failing row.
 * Malformed maps go through a shared helper that expects a typed exception naming the bad key. The
 * tests share no mutable state, so they can run in any order.
 */
#include "engine/sync/matching.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace listferry::sync {
namespace {

using Names = std::vector<std::string>;
using NameSet = std::set<std::string>;

// Starts from an explicit empty array so that no names gives [] and not null: the artist tests
// treat an empty list as "no match" but a null "artists" as a WrongType failure.
Json spotify_artists(const Names& names) {
    Json artists = Json::array();
    for (const std::string& name : names) artists.push_back({{"name", name}, {"id", "ar-" + name}});
    return artists;
}

// A Spotify track map with the keys that matching reads (and a few that it does not).
Json spotify_track(const std::string& name, const Names& artists, std::int64_t duration_ms = 215000,
                   const std::string& isrc = "USSP10000001") {
    // The default ISRC differs on purpose from the one tidal_track uses, while 215000 ms agrees
    // with its 215 s. A default pair therefore never matches by ISRC, and match has to go on to
    // duration, title and artists. Giving both builders the same default ISRC would make many of
    // the tests below pass or fail for the wrong reason. The nested album gets the track's own
    // artists, which the artist set test relies on.
    return {{"id", "sp1"},
            {"name", name},
            {"artists", spotify_artists(artists)},
            {"album", {{"name", "Album"}, {"artists", spotify_artists(artists)}}},
            {"duration_ms", duration_ms},
            {"external_ids", {{"isrc", isrc}}},
            {"track_number", 1},
            {"popularity", 50}};
}

std::vector<TidalArtist> tidal_artists(const Names& names) {
    std::vector<TidalArtist> artists;
    for (const std::string& name : names) artists.push_back({name});
    return artists;
}

// Builds the TIDAL side of a pair. A test that wants the ISRC to decide must pass the same ISRC to
// both builders, and one that wants a track without an ISRC passes "". An absent version is
// nullopt, which the title tables keep apart from an empty string.
TidalTrack tidal_track(const std::string& name, const Names& artists, double duration = 215,
                       const std::string& isrc = "USTD20000002", std::optional<std::string> version = {}) {
    TidalTrack track;
    track.id = 42;
    track.name = name;
    track.version = std::move(version);
    track.isrc = isrc;
    track.duration = duration;
    track.artists = tidal_artists(artists);
    return track;
}

TidalAlbum tidal_album(const std::string& name, const Names& artists) {
    TidalAlbum album;
    album.name = name;
    album.artists = tidal_artists(artists);
    return album;
}

// Has "name" and "artists" at the top level, as a track map does, so artist_match can be given
// either shape.
Json spotify_album(const std::string& name, const Names& artists) {
    return {{"name", name}, {"artists", spotify_artists(artists)}, {"album_type", "album"}};
}

// Runs `call`, expecting an exception of type E that names `key`.
template <class E, class Call>
void expect_failure_naming(const std::string& key, Call&& call) {
    // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
    // it against the calling test. When nothing is thrown, ADD_FAILURE records the failure without
    // ending the test, so later checks still run. The key is checked both as a field of the
    // exception and inside its message, because a caller may see only the text.
    try {
        call();
        ADD_FAILURE() << "no failure; expected one naming '" << key << "'";
    } catch (const E& e) {
        EXPECT_EQ(e.key, key);
        EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
}

// ---- normalize and simple ----

struct Reduction {
    // `in` is the raw text and `out` the whole expected result; both parameterized suites below
    // use the pair.
    std::string in, out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Reduction. It prints the input as a quoted literal, which keeps rows with white space or
// ill-formed bytes readable.
void PrintTo(const Reduction& r, std::ostream* os) { *os << testing::PrintToString(r.in); }

class Normalize : public ::testing::TestWithParam<Reduction> {};
TEST_P(Normalize, KeepsBaseLettersDropsTheRest) { EXPECT_EQ(normalize(GetParam().in), GetParam().out); }
// Letters are split into base and combining marks, and then what is not ASCII is dropped: "Élan"
// becomes E plus an accent plus "lan", and gives "Elan". The letters ø and ß have no such
// decomposition and vanish whole, hence "Smrrebrd" and "Strae". Case, punctuation and spaces stay,
// and nothing is trimmed: "Caf " keeps its last space after the ill-formed bytes are gone.
INSTANTIATE_TEST_SUITE_P(
    Reductions, Normalize,
    ::testing::Values(Reduction{"Élan", "Elan"}, Reduction{"Niño", "Nino"},
                      Reduction{"Smørrebrød", "Smrrebrd"}, Reduction{"Straße", "Strae"},
                      Reduction{"東京事変", ""}, Reduction{"Cafe\u0301", "Cafe"}, Reduction{"İ", "I"},
                      Reduction{"Ｆｕｌｌ", ""},  // compatibility forms are not canonical decompositions
                      Reduction{"Rock & Roll - (Live) [2]!", "Rock & Roll - (Live) [2]!"},
                      Reduction{"Caf\xC3 \xFF", "Caf "}, Reduction{"", ""}));

class Simple : public ::testing::TestWithParam<Reduction> {};
TEST_P(Simple, CutsAtHyphenThenParenthesisThenBracket) { EXPECT_EQ(simple(GetParam().in), GetParam().out); }
// Each cut keeps only the text before the sign, and the ends are trimmed. "A (B - C)" is cut at
// the hyphen to "A (B ", then at the parenthesis to "A ", which trims to "A". A hyphen needs no
// spaces around it, so "Up-Tempo" becomes "Up". A title that starts with one of the signs becomes
// empty, which matters later because empty text is contained in any title.
INSTANTIATE_TEST_SUITE_P(
    Reductions, Simple,
    ::testing::Values(Reduction{"Song - Live (2011) [Remastered]", "Song"},
                      Reduction{"Hello (World) - Remix", "Hello"}, Reduction{"Up-Tempo", "Up"},
                      Reduction{"(K)ola-Wave", ""}, Reduction{"[Intro] Song", ""},
                      Reduction{"Song [Live] (Mono)", "Song"}, Reduction{"A (B - C)", "A"},
                      Reduction{"Song – Remastered", "Song – Remastered"},  // an en dash does not cut
                      Reduction{"Song — Live", "Song — Live"},              // nor an em dash
                      Reduction{"\u3000Song\u00A0(Live)", "Song"},          // Unicode white space is trimmed
                      Reduction{"  MiXeD Case  ", "MiXeD Case"},            // no lower-casing
                      Reduction{"Ωμέγα (Live)", "Ωμέγα"}, Reduction{"Intro ]", "Intro ]"}, Reduction{"-", ""},
                      Reduction{"", ""}));

// ---- ISRC and duration ----

TEST(IsrcMatch, ComparesTheSpotifyIsrcExactly) {
    // `external_ids` replaces the whole map of the Spotify track, so a row can also give a map
    // without "isrc" or a plain null.
    struct Case {
        Json external_ids;
        const char* tidal_isrc;
        bool matches;
    };
    const Case cases[] = {
        {{{"isrc", "USAB12345678"}}, "USAB12345678", true},
        {{{"isrc", "usab12345678"}}, "USAB12345678", false},  // case-sensitive
        {{{"isrc", "USAB12345678 "}}, "USAB12345678", false},
        {{{"upc", "0001"}}, "USAB12345678", false},  // no "isrc" key
        {Json::object(), "", false},
        {{{"isrc", ""}}, "", false},  // no ISRC on either side is no match
        {{{"isrc", ""}}, "USAB12345678", false},
        {{{"isrc", "USAB12345678"}}, "", false},
        {nullptr, "", false},
        {{{"isrc", nullptr}}, "USAB12345678", false},
        {{{"isrc", "\xFF"}}, "\xFE", true},  // both read as U+FFFD
    };
    for (const Case& c : cases) {
        // One row holds the byte FF, and a plain dump() throws on ill-formed UTF-8. The replace
        // handler writes U+FFFD instead, so that building the trace text cannot fail the test.
        SCOPED_TRACE(c.external_ids.dump(-1, ' ', false, Json::error_handler_t::replace));
        Json spotify = spotify_track("Song", {"Ada"});
        spotify["external_ids"] = c.external_ids;
        EXPECT_EQ(isrc_match(tidal_track("Song", {"Ada"}, 215, c.tidal_isrc), spotify), c.matches);
    }
}

// The TIDAL ISRC is "" in the first two checks, so they would fail if an absent or null map were
// read as an empty ISRC and then compared as equal. The last check uses an array that even holds
// an ISRC; the failure must name "external_ids", the key with the wrong type, and not "isrc".
TEST(IsrcMatch, ExternalIdsAbsentOrNullIsNoIsrcAnythingElseMustBeAMap) {
    Json spotify = spotify_track("Song", {"Ada"});
    spotify.erase("external_ids");
    EXPECT_FALSE(isrc_match(tidal_track("Song", {"Ada"}, 215, ""), spotify));
    spotify["external_ids"] = nullptr;
    EXPECT_FALSE(isrc_match(tidal_track("Song", {"Ada"}, 215, ""), spotify));
    spotify["external_ids"] = Json::array({"USSP10000001"});
    expect_failure_naming<WrongType>("external_ids",
                                     [&] { isrc_match(tidal_track("Song", {"Ada"}), spotify); });
}

TEST(DurationMatch, StrictlyLessThanTheToleranceComparedExactly) {
    // `spotify_ms` is Json and not a number type so that the table can hold both integers and
    // fractions such as 216999.5.
    struct Case {
        double tidal_seconds;
        Json spotify_ms;
        bool matches;
    };
    // The default tolerance is 2 s and the limit itself is outside it: 215 s against 216999 ms
    // differs by 1.999 s and matches, while 217000 ms differs by exactly 2 s and does not. The
    // same holds when the Spotify track is the shorter one, as with 213001 and 213000.
    const Case cases[] = {
        {215, 216999, true},
        {215, 217000, false},
        {215, 213001, true},
        {215, 213000, false},
        {215, 215000, true},
        {215.5, 217499, true},
        {215.5, 217500, false},
        {215.5, 213501, true},
        {215.5, 213500, false},
        {215, 216999.5, true},
        {215, 217000.0, false},
        // The TIDAL duration is a double and is taken at its exact value: 215.3 is stored a little
        // above 215.3 and 180.1 a little below 180.1, so these pairs are just under or just over 2 s.
        {215.3, 217300, true},
        {215.3, 213300, false},
        {180.1, 178100, true},
        {180.1, 182100, false},
        {0, 0, true},
        {0, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tidal_seconds << " s against " << c.spotify_ms << " ms");
        Json spotify = spotify_track("Song", {"Ada"});
        spotify["duration_ms"] = c.spotify_ms;
        EXPECT_EQ(duration_match(tidal_track("Song", {"Ada"}, c.tidal_seconds), spotify), c.matches);
    }
}

TEST(DurationMatch, ToleranceIsInSeconds) {
    // 215250 ms is 215.25 s, and the values here are exact in binary, so rounding plays no part.
    // Against 214.875 the difference is 0.375, under 0.5; against 214.75 it is exactly 0.5 and
    // fails. With a tolerance of 0 even equal durations do not match, because 0 is not less than
    // 0.
    const Json spotify = spotify_track("Song", {"Ada"}, 215250);
    EXPECT_TRUE(duration_match(tidal_track("Song", {"Ada"}, 214.875), spotify, 0.5));
    EXPECT_FALSE(duration_match(tidal_track("Song", {"Ada"}, 214.75), spotify, 0.5));
    EXPECT_TRUE(duration_match(tidal_track("Song", {"Ada"}, 225), spotify, 10));
    EXPECT_FALSE(duration_match(tidal_track("Song", {"Ada"}, 215.25), spotify, 0));
}

TEST(DurationMatch, MissingOrNonNumericDurationFailsNamingTheKey) {
    Json spotify = spotify_track("Song", {"Ada"});
    spotify.erase("duration_ms");
    expect_failure_naming<MissingKey>("duration_ms",
                                      [&] { duration_match(tidal_track("Song", {"Ada"}), spotify); });
    // Neither a string of digits nor a boolean is converted to a number. A key that is present
    // with null is a WrongType, while an erased key is a MissingKey.
    for (const Json& value : {Json(nullptr), Json("215000"), Json(true)}) {
        SCOPED_TRACE(value.dump());
        spotify["duration_ms"] = value;
        expect_failure_naming<WrongType>("duration_ms",
                                         [&] { duration_match(tidal_track("Song", {"Ada"}), spotify); });
    }
}

// ---- titles ----

struct TitleCase {
    // `pattern` is used by the exclusion rule table only; the title table leaves it empty.
    // `version` is the TIDAL track's version field.
    std::string pattern, spotify, tidal;
    std::optional<std::string> version;
    bool fires;
};

TEST(ExclusionRule, FiresWhenExactlyOneSideHasThePattern) {
    // The TIDAL side has the pattern if it stands in the title or in the version, so "Song" with
    // version "Remix" balances "Song (REMIX)". The search ignores case and finds parts of words:
    // "Song Remixed" counts as a remix, and the rule fires when the Spotify title is plain "Song".
    const TitleCase cases[] = {
        {"remix", "Song (Remix)", "Song", std::nullopt, true},
        {"remix", "Song (REMIX)", "Song", "Remix", false},
        {"remix", "Song (Remix)", "Song (Remix)", std::nullopt, false},
        {"remix", "Song", "Song", "Club Remix", true},
        {"remix", "Song", "Song Remixed", std::nullopt, true},
        {"remix", "Song", "Song", "", false},
        {"remix", "Song", "Song", std::nullopt, false},
        {"instrumental", "Song - Instrumental", "Song", "Instrumental", false},
        {"acapella", "Song (A Cappella)", "Song", std::nullopt, false},  // other spellings are no match
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.pattern + ": " + c.spotify + " / " + c.tidal + " / " + c.version.value_or("(none)"));
        EXPECT_EQ(exclusion_rule(c.pattern, tidal_track(c.tidal, {"Ada"}, 215, "", c.version),
                                 spotify_track(c.spotify, {"Ada"})),
                  c.fires);
    }
}

TEST(NameMatch, ReducedSpotifyTitleIsContainedInTheTidalTitle) {
    // `fires` reads as "matches" here.
    const TitleCase cases[] = {
        {"", "Song (Remix)", "Song", std::nullopt, false},  // exclusion: only Spotify says remix
        {"", "Song (Remix)", "Song", "Remix", true},
        {"", "Song - Instrumental", "Song", "Instrumental", true},
        {"", "Song - Instrumental", "Song", std::nullopt, false},
        {"", "Song (Acapella)", "Song", std::nullopt, false},
        {"", "Café", "Cafe", std::nullopt, true},
        {"", "Cafe", "Café", std::nullopt, true},
        {"", "Straße", "Strasse", std::nullopt, false},
        {"", "İstanbul", "Istanbul", std::nullopt, true},  // "i̇stanbul" only meets "istanbul" normalized
        {"", "(Interlude)", "Anything At All", std::nullopt, true},
        {"", "-Intro", "Outro", std::nullopt, true},
        {"", "東京", "Tokyo", std::nullopt, true},  // non-Latin titles normalize to empty text
        {"", "Song – Remastered", "Song", std::nullopt, false},
        {"", "Song – Remastered", "Song – Remastered 2011", std::nullopt, true},
        {"", "Love", "Lovely Day", std::nullopt, true},
        {"", "Song feat. Bo", "Song", std::nullopt, true},
        {"", "Song (feat. Bo)", "Song", std::nullopt, true},
        {"", "Song ft. Bo", "Song", std::nullopt, false},
        {"", "Song featuring Bo", "Song", std::nullopt, false},
        {"", "SONG", "the song", std::nullopt, true},
        {"", "song", "THE SONG", std::nullopt, true},
        {"", "Song Live", "Song", "Live", false},  // the version takes no part in the title test
        {"", "Song", "Other - Song (Live)", std::nullopt, true},  // the TIDAL title is not reduced
        {"", "Song", "Son", std::nullopt, false},
    };
    // Two steps decide a row. The exclusion rule rejects first, as for "Song (Remix)" against
    // plain "Song". Then the Spotify title, reduced and cut at "feat.", must be contained in the
    // TIDAL title, either lower-cased or also normalized. "(Interlude)" reduces to empty text and
    // so fits "Anything At All", and "東京" becomes empty once normalized and fits "Tokyo".
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.spotify + " / " + c.tidal + " / " + c.version.value_or("(none)"));
        EXPECT_EQ(
            name_match(tidal_track(c.tidal, {"Ada"}, 215, "", c.version), spotify_track(c.spotify, {"Ada"})),
            c.fires);
    }
}

TEST(NameMatch, NullOrMissingTitleFailsNamingTheKey) {
    Json spotify = spotify_track("Song", {"Ada"});
    spotify["name"] = nullptr;
    expect_failure_naming<WrongType>("name", [&] { name_match(tidal_track("Song", {"Ada"}), spotify); });
    spotify.erase("name");
    expect_failure_naming<MissingKey>("name", [&] { name_match(tidal_track("Song", {"Ada"}), spotify); });
}

// ---- artists ----

TEST(SplitArtistName, AmpersandFirstElseCommaKeepingEmptyPieces) {
    struct Case {
        std::string name;
        Names pieces;
    };
    // One ampersand anywhere switches the comma off as a separator, so "Salt, Pepper & Oil" gives
    // two pieces and not three. The number of pieces is the number of separators plus one, which
    // is why "" still gives one empty piece. Spaces are kept here; trimming happens when the
    // artist sets are built.
    const Case cases[] = {
        {"Ada & Bo", {"Ada ", " Bo"}},
        {"Salt, Pepper & Oil", {"Salt, Pepper ", " Oil"}},
        {"Max, The Maker", {"Max", " The Maker"}},
        {"A && B", {"A ", "", " B"}},
        {"A,,B,", {"A", "", "B", ""}},
        {"&", {"", ""}},
        {"Solo", {"Solo"}},
        {"", {""}},
        {"Ｆ＆Ｇ、Ｈ", {"Ｆ＆Ｇ、Ｈ"}},  // fullwidth signs do not split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_artist_name(c.name), c.pieces);
    }
}

TEST(ArtistSets, PiecesAreTrimmedLowerCasedAndSimplified) {
    struct Case {
        Names names;
        NameSet plain, normalized;
    };
    // The sets merge names that reduce to the same text: "Kay-Zed" and "Kay (Live)" both leave
    // "kay". An empty piece stays as a member, so "A && B" holds "". Normalizing "Ελένη & 東京事変"
    // empties both names and leaves the one member "", which is not the same as the empty set that
    // no artists give.
    const Case cases[] = {
        {{"Ada & Bo"}, {"ada", "bo"}, {"ada", "bo"}},
        {{"Salt, Pepper & Oil"}, {"salt, pepper", "oil"}, {"salt, pepper", "oil"}},
        {{"Max, The Maker"}, {"max", "the maker"}, {"max", "the maker"}},
        {{"Kay-Zed", "Kay (Live)"}, {"kay"}, {"kay"}},
        {{"A && B"}, {"a", "", "b"}, {"a", "", "b"}},
        {{"Renée"}, {"renée"}, {"renee"}},
        {{"İnci"}, {"i\u0307nci"}, {"inci"}},  // full lower-case mapping of the dotted capital I
        {{"Ελένη & 東京事変"}, {"ελένη", "東京事変"}, {""}},
        {{"\u3000Bo\u00A0"}, {"bo"}, {"bo"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        const Json spotify = spotify_track("Song", c.names);
        const TidalTrack track = tidal_track("Song", c.names);
        const TidalAlbum album = tidal_album("Album", c.names);
        EXPECT_EQ(get_spotify_artists(spotify), c.plain);
        EXPECT_EQ(get_spotify_artists(spotify, true), c.normalized);
        // The album inside the Spotify track has the same artists as the track, so both shapes
        // must give the same set.
        EXPECT_EQ(get_spotify_artists(spotify["album"], true), c.normalized);
        EXPECT_EQ(get_tidal_artists(track), c.plain);
        EXPECT_EQ(get_tidal_artists(track, true), c.normalized);
        EXPECT_EQ(get_tidal_artists(album), c.plain);
        EXPECT_EQ(get_tidal_artists(album, true), c.normalized);
    }
}

TEST(ArtistMatch, PlainSetsFirstThenNormalized) {
    struct Case {
        Names tidal, spotify;
        bool matches;
    };
    // One shared member is enough, first between the plain sets and then between the normalized
    // ones. "東京事変" and "Ελένη" share nothing as plain text, but both normalize to {""} and so
    // match. "(K)ola-Wave" is {""} as well, yet "Band (Live)" is {"band"}, so that pair fails.
    // With no artists on a side its set is empty and cannot share a member.
    const Case cases[] = {
        {{"Renée"}, {"Renee"}, true},
        {{"Renee"}, {"Renée"}, true},
        {{"BEYONCÉ"}, {"Beyoncé"}, true},
        {{"Ada & Bo"}, {"Cy", "Bo"}, true},
        {{"Salt, Pepper & Oil"}, {"Salt"}, false},
        {{"Max, The Maker"}, {"The Maker"}, true},
        {{"東京事変"}, {"Ελένη"}, true},  // both reduce to empty text when normalized
        {{"(K)ola-Wave"}, {"Band (Live)"}, false},
        {{"(K)ola-Wave"}, {"[Live]"}, true},  // both reduce to empty text
        {{"(K)ola-Wave"}, {"東京"}, true},
        {{"Ada"}, {"Bo"}, false},
        {{}, {"Ada"}, false},
        {{"Ada"}, {}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tidal) + " / " + testing::PrintToString(c.spotify));
        EXPECT_EQ(artist_match(tidal_track("Song", c.tidal), spotify_track("Song", c.spotify)), c.matches);
        EXPECT_EQ(artist_match(tidal_album("Album", c.tidal), spotify_album("Album", c.spotify)), c.matches);
    }
}

TEST(ArtistMatch, MissingArtistsOrArtistNamesFailNamingTheKey) {
    const TidalTrack tidal = tidal_track("Song", {"Ada"});
    Json spotify = spotify_track("Song", {"Ada"});
    // The map is damaged from the inside out: first the name within an artist, then the whole
    // list. The order matters, since the list must still be there for its first entry to be
    // changed.
    spotify["artists"][0].erase("name");
    expect_failure_naming<MissingKey>("name", [&] { artist_match(tidal, spotify); });
    spotify["artists"][0]["name"] = nullptr;
    expect_failure_naming<WrongType>("name", [&] { artist_match(tidal, spotify); });
    spotify["artists"] = nullptr;
    expect_failure_naming<WrongType>("artists", [&] { artist_match(tidal, spotify); });
    spotify.erase("artists");
    expect_failure_naming<MissingKey>("artists", [&] { artist_match(tidal, spotify); });
}

// ---- match ----

TEST(Match, IsrcDecidesAloneAndTheOtherTestsRunInOrder) {
    const std::string isrc = "USAB12345678";
    // Everything differs but the ISRC; the track even lacks duration_ms.
    Json by_isrc = spotify_track("Other Title", {"Other Artist"}, 100000, isrc);
    // The test would throw MissingKey if match read the duration before settling on the equal
    // ISRCs.
    by_isrc.erase("duration_ms");
    EXPECT_TRUE(match(tidal_track("Song", {"Ada"}, 215, isrc), by_isrc));

    // Without an ISRC, duration, title and artists must all agree.
    Json no_isrc = spotify_track("Song (feat. Bo)", {"Ada", "Bo"}, 216500);
    no_isrc["external_ids"].erase("isrc");
    // 216.5 s against 215 s is 1.5 s apart, the title cuts down to "Song", and "ada" is in both
    // artist sets. Each of the next three lines breaks one of these: 218.5 s is exactly 2 s away,
    // "Other" does not contain "song", and "cy" is not among "ada" and "bo".
    EXPECT_TRUE(match(tidal_track("Song", {"Ada & Cy"}, 215), no_isrc));
    EXPECT_FALSE(match(tidal_track("Song", {"Ada"}, 218.5), no_isrc));
    EXPECT_FALSE(match(tidal_track("Other", {"Ada"}, 215), no_isrc));
    EXPECT_FALSE(match(tidal_track("Song", {"Cy"}, 215), no_isrc));

    // Each test reads its keys only when reached: a failed duration never reads the title or artists.
    Json bare = {{"id", "sp1"}, {"external_ids", Json::object()}, {"duration_ms", 100000}};
    // From here the map gains one key at a time, which pins the order duration, title, artists.
    // 100 s against 215 s returns false with no title present; a fitting duration then asks for
    // "name"; the title "Other" returns false with no artists present; only a fitting title asks
    // for "artists".
    EXPECT_FALSE(match(tidal_track("Song", {"Ada"}, 215), bare));
    bare["duration_ms"] = 215000;
    expect_failure_naming<MissingKey>("name", [&] { match(tidal_track("Song", {"Ada"}, 215), bare); });
    bare["name"] = "Other";
    EXPECT_FALSE(match(tidal_track("Song", {"Ada"}, 215), bare));
    bare["name"] = "Song";
    expect_failure_naming<MissingKey>("artists", [&] { match(tidal_track("Song", {"Ada"}, 215), bare); });
}

TEST(Match, TrackWithoutIdNeverMatches) {
    const std::string isrc = "USAB12345678";
    // ISRC, duration, title and artists all agree here, so the id alone causes the refusal. It
    // must therefore be looked at before the ISRC can decide.
    for (const Json& id : {Json(""), Json(nullptr)}) {
        SCOPED_TRACE(id.dump());
        Json spotify = spotify_track("Song", {"Ada"}, 215000, isrc);
        spotify["id"] = id;
        EXPECT_FALSE(match(tidal_track("Song", {"Ada"}, 215, isrc), spotify));
    }
    Json spotify = spotify_track("Song", {"Ada"}, 215000, isrc);
    // An empty or null id is a plain "no match", but a number or an absent key is a malformed map
    // and throws.
    spotify["id"] = 7;
    expect_failure_naming<WrongType>("id", [&] { match(tidal_track("Song", {"Ada"}, 215, isrc), spotify); });
    spotify.erase("id");
    expect_failure_naming<MissingKey>("id", [&] { match(tidal_track("Song", {"Ada"}, 215, isrc), spotify); });
}

TEST(Match, WithoutAnIsrcDurationTitleAndArtistsDecide) {
    // Neither side has an ISRC, in each way a Spotify track shows that; the TIDAL track is unavailable
    // (such tracks come without an ISRC).
    const std::function<void(Json&)> forms[] = {
        [](Json& t) { t.erase("external_ids"); },
        [](Json& t) { t["external_ids"] = nullptr; },
        [](Json& t) {
            t["external_ids"] = {{"isrc", ""}};
        },
        [](Json& t) { t["external_ids"] = Json::object(); },
    };
    for (const auto& form : forms) {
        Json spotify = spotify_track("Song", {"Ada"}, 215000);
        form(spotify);
        // The contains() test must come first: operator[] on a non-const map adds a missing key
        // with null, which would turn the "absent" form into the null form before match sees it.
        SCOPED_TRACE(spotify.contains("external_ids") ? spotify["external_ids"].dump() : "absent");
        TidalTrack same = tidal_track("Song", {"Ada"}, 215, "");
        // Being unavailable does not stop a match; `same` is still accepted on duration, title and
        // artists.
        same.available = false;
        // Differs in title, artist and duration, so it would match only if two missing ISRCs were
        // taken as equal.
        TidalTrack other = tidal_track("Other", {"Cy"}, 300, "");
        other.available = false;
        EXPECT_TRUE(match(same, spotify));
        EXPECT_FALSE(match(other, spotify));
    }
}

TEST(Match, MissingKeysFailNamingTheKey) {
    for (const char* key : {"duration_ms", "name", "artists"}) {
        SCOPED_TRACE(key);
        // A fresh map for each key keeps the others in place. Their defaults agree with the TIDAL
        // track, so the tests before the erased key pass and match really reaches it.
        Json spotify = spotify_track("Song", {"Ada"});
        spotify.erase(key);
        expect_failure_naming<MissingKey>(key, [&] { match(tidal_track("Song", {"Ada"}), spotify); });
    }
}

TEST(Match, IllFormedUtf8ReadsAsReplacementCharacters) {
    // The title holds a stray byte, and the artists hold a three-byte sequence cut short after two
    // bytes, then an encoded surrogate. The cut sequence counts as one replacement character, so
    // the first artist reads as "Bé" followed by a single U+FFFD.
    const Json spotify = spotify_track("Caf\xFF (Live)", {"B\xC3\xA9\xE3\x80 & Zo\xED\xA0\x80"});
    EXPECT_TRUE(match(tidal_track("caf\uFFFD", {"b\u00E9\uFFFD"}), spotify));
    // The artists cause this refusal: normalizing drops U+FFFD, so the title "caf" is found in
    // "cafe", but the names become "be" and "zo", and neither is "bo".
    EXPECT_FALSE(match(tidal_track("Cafe", {"Bo"}), spotify));
    EXPECT_EQ(simple("\xFFSong\xC3 - Live"), "\uFFFDSong\uFFFD");
    EXPECT_EQ(split_artist_name("A\xFF&B"), (Names{"A\uFFFD", "B"}));
    EXPECT_EQ(get_tidal_artists(tidal_track("Song", {" Zo\xE3\x80 "})), (NameSet{"zo\uFFFD"}));
    EXPECT_DOUBLE_EQ(similarity_ratio("a\xFF", "a\xFE"), 1.0);
}

// ---- albums ----

TEST(SimilarityRatio, GestaltMatchingOnCodePoints) {
    struct Case {
        std::string a, b;
        double ratio;
    };
    // The ratio is twice the number of matched code points over the sum of both lengths. The
    // longest common run is taken first, then the text on either side of it is matched the same
    // way. For "The Quiet Side of the Sea" the runs are "Quiet Side " (11), "he Sea" (6) and "f "
    // (2), so 2 * 19 / (25 + 21) = 38/46.
    const Case cases[] = {
        {"Blue Harbour", "Blue Harbour", 1.0},
        {"The Quiet Side of the Sea", "Quiet Side Of The Sea", 38.0 / 46},
        {"Nightfall 25 Super Deluxe Edition", "Nightfall", 18.0 / 42},
        {"abc", "ABC", 0.0},
        {"", "", 1.0},
        {"", "Album", 0.0},
        {"Café", "Cafe", 6.0 / 8},  // four code points each, not five bytes
        {"東京事変", "東京", 4.0 / 6},
        // Longest runs "yy" at (0, 1), (0, 2) and (1, 2): the earliest in the first text, then in the
        // second, leaves "a" and "y" to match around it (6/8); any other choice leaves one (4/8).
        {"yyay", "ayyy", 6.0 / 8},
        {"The Best of Me", "Best of the Best", 18.0 / 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.ratio);
    }
}

TEST(SimilarityRatio, NoPopularityHeuristicOnLongNames) {
    // Every code point of b occurs more than (200 / 100 + 1) times; a heuristic that skips popular
    // code points would find nothing in common.
    const std::string a(200, 'a');
    const std::string b = std::string(150, 'a') + std::string(50, 'b');
    // The common run is 150 long and the 50 left over on each side share nothing, so the ratio is
    // 2 * 150 / (200 + 200).
    EXPECT_DOUBLE_EQ(similarity_ratio(a, b), 300.0 / 400);
}

TEST(AlbumSimilarity, SimpleNamesReachTheThresholdAndArtistsMatch) {
    struct Case {
        std::string spotify_name, tidal_name;
        Names spotify_artists, tidal_artists;
        bool similar;
    };
    // Both names are reduced with the same cuts as titles, so the two "Blue Harbour" forms become
    // equal. The threshold of 0.6 is itself enough: "abc" against "abcWXYZ" is 2 * 3 / (3 + 7) =
    // 0.6, and one more letter gives 6/11, about 0.55.
    const Case cases[] = {
        {"Blue Harbour (Remastered)", "Blue Harbour [2019 Mix]", {"Ada"}, {"ADA"}, true},
        {"Blue Harbour (Remastered)", "Blue Harbour [2019 Mix]", {"Ada"}, {"Bo"}, false},
        {"The Quiet Side of the Sea", "Quiet Side Of The Sea", {"Ada"}, {"Ada"}, true},
        {"Nightfall 25 Super Deluxe Edition", "Nightfall", {"Ada"}, {"Ada"}, false},
        {"abc", "ABC", {"Ada"}, {"Ada"}, false},       // case-sensitive
        {"abc", "abcWXYZ", {"Ada"}, {"Ada"}, true},    // ratio exactly 0.6
        {"abc", "abcVWXYZ", {"Ada"}, {"Ada"}, false},  // ratio 6/11
        {"Café", "Cafe", {"Renée"}, {"Renee"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spotify_name + " / " + c.tidal_name);
        EXPECT_EQ(test_album_similarity(spotify_album(c.spotify_name, c.spotify_artists),
                                        tidal_album(c.tidal_name, c.tidal_artists)),
                  c.similar);
    }
    // The same pair fails in the table at the default threshold; its ratio 18/42 is about 0.43,
    // which passes 0.4.
    EXPECT_TRUE(test_album_similarity(spotify_album("Nightfall 25 Super Deluxe Edition", {"Ada"}),
                                      tidal_album("Nightfall", {"Ada"}), 0.4));
}

TEST(AlbumSimilarity, ArtistsAreReadOnlyWhenTheNamesAreSimilar) {
    Json album = spotify_album("Blue Harbour", {"Ada"});
    album.erase("artists");
    EXPECT_FALSE(test_album_similarity(album, tidal_album("Nightfall", {"Ada"})));
    expect_failure_naming<MissingKey>(
        "artists", [&] { test_album_similarity(album, tidal_album("Blue Harbour", {"Ada"})); });
    // Both keys are now missing and the failure must name "name", which shows that the name is
    // read before the artists.
    album.erase("name");
    expect_failure_naming<MissingKey>(
        "name", [&] { test_album_similarity(album, tidal_album("Blue Harbour", {"Ada"})); });
}

}  // namespace
}  // namespace listferry::sync
