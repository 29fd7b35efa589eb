/*
 * Table-driven checks of the rules that decide whether a TIDAL track or album stands for a Spotify
 * one. Small builders make Spotify JSON and TIDAL structs. Track rows go through the same readers
 * on each side, so a row covers reading, title splitting and comparison together. The first tests
 * take a title apart, the next ones give a verdict on a pair of track records, and the candidate
 * test feeds such verdicts into the choice among several hits. The last group scores album names
 * by similarity and also asks for a shared artist.
 */
#include "engine/match/matching.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace listferry::sync {
namespace {

using Names = std::vector<std::string>;

// Builds the artist list in the shape of a Spotify reply, an array of objects. An empty list of
// names still gives an array, not null, because the value starts as Json::array().
Json spotify_artists(const Names& names) {
    Json artists = Json::array();
    for (const std::string& name : names) artists.push_back({{"name", name}, {"id", "ar-" + name}});
    return artists;
}

// A Spotify track map with the keys that matching reads (and a few that it does not).
Json spotify_track(const std::string& name, const Names& artists, std::int64_t duration_ms = 215000,
                   const std::string& isrc = "USSP10000001") {
    // The defaults agree with tidal_track on length (215000 ms against 215 s) but not on ISRC, so
    // two default tracks are never paired by ISRC alone. The album is named "Album" whatever the
    // title is, and the test of generic titles depends on that name.
    return {{"id", "sp1"},
            {"name", name},
            {"artists", spotify_artists(artists)},
            {"album", {{"name", "Album"}, {"artists", spotify_artists(artists)}}},
            {"duration_ms", duration_ms},
            {"external_ids", {{"isrc", isrc}}},
            {"explicit", false},
            {"track_number", 1},
            {"popularity", 50}};
}

// TIDAL artists are made from the name alone, so whatever the tests find in common between two
// credits comes from the spelling of the names.
std::vector<TidalArtist> tidal_artists(const Names& names) {
    std::vector<TidalArtist> artists;
    for (const std::string& name : names) artists.push_back({name});
    return artists;
}

// Length is in seconds here and in milliseconds in spotify_track. The version label is a field of
// its own, so a row can put "Live" either in the title or beside it. The album stays unset, and a
// test that needs one assigns it afterwards.
TidalTrack tidal_track(const std::string& name, const Names& artists, double duration = 215,
                       const std::string& isrc = "USTD20000002", std::optional<std::string> version = {}) {
    TidalTrack track;
    track.explicit_content = false;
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

// The album record the client reads from an album object.
SpotifyAlbum spotify_album(const Json& album) { return *spotify::read_track({{"album", album}}).album; }

// Goes through the JSON overload, so the name and artists are read by the client's own track
// reader rather than set on the record directly.
SpotifyAlbum spotify_album(const std::string& name, const Names& artists) {
    return spotify_album({{"name", name}, {"artists", spotify_artists(artists)}, {"album_type", "album"}});
}

// Runs `call`, expecting an exception of type E that names `key`.
template <class E, class Call>
void expect_failure_naming(const std::string& key, Call&& call) {
    try {
        call();
        ADD_FAILURE() << "no failure; expected one naming '" << key << "'";
    } catch (const E& e) {
        EXPECT_EQ(e.key, key);
        EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
}

// ---- titles ----

TEST(SplitTitle, VersionAndGuestPartsAreCutOtherPartsStay) {
    // One row is a title with an optional separate version label, and what must come out: the
    // remaining title, the version flags and the guest names.
    struct Case {
        std::string title;
        std::optional<std::string> label;
        // Written as plain lower-case words. It is folded again before the comparison, so a row in
        // another script need not spell out its folded form.
        std::string folded;
        RecordingVersion version;
        Names guests;
    };
    // A version with no flag set. Rows that expect it say that the cut part, such as "Original
    // Mix" or a film credit, does not make the track another recording.
    const RecordingVersion studio;
    // The rows cover three outcomes. A version part is cut and sets a flag: "Song - 2011 Remaster"
    // gives "song", remaster and the year 2011. A guest part is cut and kept as written, so "Ada &
    // Bo" stays one entry. Any other part stays in the title, as "Part 2" does. "(Interlude)"
    // shows that a title wholly in brackets is not cut down to nothing.
    const Case cases[] = {
        {"Song - 2011 Remaster", {}, "song", {.remaster = true, .remaster_year = 2011}, {}},
        {"Song", "Remastered 2009", "song", {.remaster = true, .remaster_year = 2009}, {}},
        {"Song - Live at Wembley / 1986", {}, "song", {.live = true}, {}},
        {"Song [Live]", {}, "song", {.live = true}, {}},
        {"Song (Acoustic Version)", {}, "song", {.acoustic = true}, {}},
        {"Song - Radio Edit", {}, "song", {.radio_edit = true}, {}},
        {"Song - Extended Mix", {}, "song", {.extended = true}, {}},
        {"Song - Ada Remix", {}, "song", {.remix = true}, {}},
        {"Song - Original Mix", {}, "song", studio, {}},
        {"Song (Instrumental)", {}, "song", {.instrumental = true}, {}},
        {"Song - A Cappella", {}, "song", {.a_cappella = true}, {}},
        {"Song (Karaoke Version)", {}, "song", {.karaoke = true}, {}},
        {"Song - Demo", {}, "song", {.demo = true}, {}},
        {"Song (feat. Ada & Bo)", {}, "song", studio, {"Ada & Bo"}},
        {"Song - with Cy", {}, "song", studio, {"Cy"}},
        {"Song ft. Di", {}, "song", studio, {"Di"}},
        {"Song - From \"The Film\"", {}, "song", studio, {}},
        {"Song (Part 2)", {}, "song part 2", studio, {}},  // not a version: another track
        {"Ob-La-Di, Ob-La-Da", {}, "ob la di ob la da", studio, {}},
        {"Don’t Wait – Live", {}, "dont wait", {.live = true}, {}},
        {"Rock & Roll", {}, "rock and roll", studio, {}},
        {"(Interlude)", {}, "interlude", studio, {}},
        {"ＳＯＮＧ（Live）", {}, "song", {.live = true}, {}},
        {"夜に駆ける", {}, "夜に駆ける", studio, {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The checks below are EXPECT, so a failing row does
        // not stop the ones after it.
        SCOPED_TRACE(c.title);
        const TitleParts parts = split_title(c.title, c.label);
        // Both sides must be folded: split_title returns a folded title, and the table holds
        // readable text.
        EXPECT_EQ(parts.title, text::fold(c.folded));
        EXPECT_EQ(parts.version, c.version);
        EXPECT_EQ(parts.guests, c.guests);
    }
}

// ---- the comparison ----

struct Side {
    // One service's description of a track. Rows fill it by position, so the order of the fields
    // is part of each table: {"Song", {"Ada"}, "", 250} sets title, artists, ISRC and seconds. A
    // new field belongs at the end, or the existing rows change their meaning.
    std::string title;
    Names artists = {"Ada"};
    // Empty by default, so that title, artists and length have to decide. Two empty ISRCs do not
    // count as equal: the "Intro" pair has none on either side and is still different.
    std::string isrc = "";
    double seconds = 215;
    // Three states: explicit, clean, or not stated. An unstated edit conflicts with neither of the
    // others.
    std::optional<bool> explicit_content = false;
    std::optional<std::string> version = {};  // TIDAL only
    bool available = true;                    // TIDAL only
};

// Takes the long way through JSON and the client's reader, so the comparison sees what a real
// reply would yield. The version and available fields of the Side are ignored here; a Spotify
// version has to be written in the title.
TrackRecord spotify_record(const Side& s) {
    // Seconds become whole milliseconds, 215 to 215000, and the cast drops any smaller fraction.
    Json track = spotify_track(s.title, s.artists, static_cast<std::int64_t>(s.seconds * 1000), s.isrc);
    if (s.explicit_content) {
        track["explicit"] = *s.explicit_content;
    } else {
        // spotify_track writes the key with false, so an unstated edit needs the key removed;
        // leaving it would mean a clean edit.
        track.erase("explicit");
    }
    return read_spotify_track(spotify::read_track(track));
}

// Leaves the album unset, so a live album cannot mark the track as live, and a generic title such
// as "Intro" has no album to confirm it.
TrackRecord tidal_record(const Side& s) {
    TidalTrack track = tidal_track(s.title, s.artists, s.seconds, s.isrc, s.version);
    track.explicit_content = s.explicit_content;
    track.available = s.available;
    return read_tidal_track(track);
}

// Three verdicts are possible: the same recording, another version that may stand in for it, and a
// different work. Live, remaster and clean or explicit differences give the middle one, while
// remix, instrumental and karaoke differences make it a different work.
TEST(CompareTracks, TheSameRecordingAnotherVersionOrAnotherSong) {
    struct Case {
        const char* what;
        Side spotify;
        Side tidal;
        Verdict verdict;
    };
    using V = Verdict;
    // With the default 215 s, the length limit shows in three rows: 216.9 and 217.9 are 1.9 and
    // 2.9 s away and pass, 218 is exactly 3 s away and fails. Another version gets more room: a
    // 250 s studio take, 35 s longer, may stand in for a live one, but a 600 s track, 385 s
    // longer, may not stand in for an acoustic take.
    const Case cases[] = {
        {"equal ISRCs decide alone", {"Song", {"Ada"}, "USAA1"}, {"Other", {"Bo"}, "usaa1", 400}, V::same},
        {"title, artists and length", {"Song"}, {"song", {"ADA"}, "", 216.9}, V::same},
        {"lengths 2.9 s apart (a reissue)", {"Song"}, {"Song", {"Ada"}, "", 217.9}, V::same},
        {"lengths exactly 3 s apart", {"Song"}, {"Song", {"Ada"}, "", 218}, V::different},
        {"a title that contains the other", {"Luz"}, {"Luz Dorada"}, V::different},
        {"the other way round", {"Luz Dorada"}, {"Luz"}, V::different},
        {"curly and straight apostrophes", {"Don’t Wait"}, {"Don't Wait"}, V::same},
        {"& and \"and\"",
         {"Rock & Roll", {"Simon & Garfunkel"}},
         {"Rock and Roll", {"Simon and Garfunkel"}},
         V::same},
        {"a guest in the title is an artist",
         {"Song (feat. Bo)", {"Cy", "Bo"}},
         {"Song", {"Cy", "Bo"}},
         V::same},
        {"the same two, each service naming the other the guest",
         {"Song (feat. Bo)", {"Cy", "Bo"}},
         {"Song (feat. Cy)", {"Bo"}},
         V::same},
        {"a cover crediting the singer as its guest",
         {"Song", {"Ivy"}},
         {"Song (feat. Ivy)", {"Ana"}},
         V::different},
        {"a duo for one of its two", {"Song", {"Lola & Teo"}}, {"Song", {"Lola"}}, V::different},
        {"a band named after its singer", {"Song", {"Luna"}}, {"Song", {"Luna & The Wolves"}}, V::different},
        {"a duo credited apart", {"Song", {"Nuno + Ilse"}}, {"Song", {"Nuno", "Ilse"}}, V::same},
        {"a duo written two ways", {"Song", {"Nuno + Ilse"}}, {"Song", {"Nuno & Ilse"}}, V::same},
        {"'n' written two ways", {"Rock'n'Roll Lover"}, {"Rock ’n’ Roll Lover"}, V::same},
        {"Latin letters without a plain form",
         {"Nordlys", {"Søren Dahl"}},
         {"Nordlys", {"Soren Dahl"}},
         V::same},
        {"Vietnamese without its marks", {"Đêm Trăng", {"Mỹ Linh"}}, {"Dem Trang", {"My Linh"}}, V::same},
        {"Cyrillic written in Latin letters", {"Река", {"Лада"}}, {"Reka", {"Lada"}}, V::same},
        {"another Cyrillic song in Latin letters", {"Река", {"Лада"}}, {"Noch", {"Lada"}}, V::different},
        {"an \"Intro\" of another album", {"Intro"}, {"Intro"}, V::different},
        {"guest forms", {"Song - with Bo", {"Ada"}}, {"Song", {"Ada"}, "", 215, false, "feat. Bo"}, V::same},
        {"accents on one side", {"Café", {"Renée"}}, {"Cafe", {"Renee"}}, V::same},
        {"Japanese, the same song", {"夜に駆ける", {"YOASOBI"}}, {"夜に駆ける", {"YOASOBI"}}, V::same},
        {"Japanese, another song of the length",
         {"夜に駆ける", {"YOASOBI"}},
         {"群青", {"YOASOBI"}},
         V::different},
        {"Cyrillic artists never share an empty name",
         {"Песня", {"Кино"}},
         {"Песня", {"Ария"}},
         V::different},
        {"Greek", {"Τραγούδι", {"Άννα"}}, {"ΤΡΑΓΟΥΔΙ", {"ΑΝΝΑ"}}, V::same},
        {"punctuation alone is no title", {"…", {"Ada"}}, {"!!!", {"Ada"}}, V::different},
        {"no common artist", {"Song", {"Ada"}}, {"Song", {"Bo"}}, V::different},
        {"a remix is another work", {"Song - Bo Remix"}, {"Song"}, V::different},
        {"so is the original for a remix",
         {"Song"},
         {"Song", {"Ada"}, "", 215, false, "Bo Remix"},
         V::different},
        {"an instrumental", {"Song"}, {"Song", {"Ada"}, "", 215, false, "Instrumental"}, V::different},
        {"a karaoke take", {"Song"}, {"Song (Karaoke Version)"}, V::different},
        {"the same remix", {"Song - Bo Remix"}, {"Song", {"Ada"}, "", 215, false, "Bo Remix"}, V::same},
        {"live for studio, another length", {"Song - Live"}, {"Song", {"Ada"}, "", 250}, V::other_version},
        {"live for live", {"Song - Live"}, {"Song", {"Ada"}, "", 215, false, "Live"}, V::same},
        {"a remaster for the original",
         {"Song"},
         {"Song", {"Ada"}, "", 216, false, "2011 Remaster"},
         V::other_version},
        {"remasters of other years",
         {"Song - 2011 Remaster"},
         {"Song", {"Ada"}, "", 215, false, "Remastered 2019"},
         V::other_version},
        {"a remaster of an unnamed year",
         {"Song - Remastered"},
         {"Song", {"Ada"}, "", 215, false, "2011 Remaster"},
         V::same},
        {"the clean edit for the explicit one",
         {"Song", {"Ada"}, "", 215, true},
         {"Song", {"Ada"}, "", 215, false},
         V::other_version},
        {"an edit the service does not state",
         {"Song", {"Ada"}, "", 215, true},
         {"Song", {"Ada"}, "", 215, std::nullopt},
         V::same},
        {"a radio edit of the same length", {"Song - Radio Edit"}, {"Song"}, V::same},
        {"a radio edit of another length", {"Song - Radio Edit"}, {"Song", {"Ada"}, "", 290}, V::different},
        {"an acoustic take far too long", {"Song - Acoustic"}, {"Song", {"Ada"}, "", 600}, V::different},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The TIDAL record comes first and the Spotify record second. The table lists them the
        // other way round, so swapping the arguments here would compile and test the wrong
        // direction.
        EXPECT_EQ(compare_tracks(tidal_record(c.tidal), spotify_record(c.spotify)), c.verdict);
    }
}

// What the client reads from an odd track object: no id matches nothing, fields of the wrong kind read
// as absent, and an item without a title is not a track the flows copy.
TEST(CompareTracks, ATrackWithoutIdMatchesNothingAndOddFieldsReadAsAbsent) {
    // Both sides carry the same ISRC, title, artist and length, so the missing id is the only
    // thing left that can make the pair different.
    Json track = spotify_track("Song", {"Ada"}, 215000, "USAA1");
    const TrackRecord tidal = tidal_record({"Song", {"Ada"}, "USAA1"});
    for (const Json& id : {Json(""), Json(nullptr)}) {
        track["id"] = id;
        EXPECT_EQ(compare_tracks(tidal, read_spotify_track(spotify::read_track(track))), Verdict::different);
    }
    Json no_name = spotify_track("Song", {"Ada"});
    no_name.erase("name");
    EXPECT_EQ(spotify::read_track(no_name).kind, SpotifyTrack::Kind::malformed);
    Json nameless_artist = spotify_track("Song", {"Ada"});
    // A number in place of a name makes the whole track malformed, whereas a wrong kind of
    // external_ids below only loses the ISRC.
    nameless_artist["artists"][0]["name"] = 7;
    EXPECT_EQ(spotify::read_track(nameless_artist).kind, SpotifyTrack::Kind::malformed);
    Json bad_ids = spotify_track("Song", {"Ada"});
    bad_ids["external_ids"] = "USAA1";
    EXPECT_EQ(read_spotify_track(spotify::read_track(bad_ids)).isrc, "");
    Json no_duration = spotify_track("Song", {"Ada"}, 215000, "USAA1");
    no_duration.erase("duration_ms");
    const TrackRecord without = read_spotify_track(spotify::read_track(no_duration));
    EXPECT_EQ(compare_tracks(tidal, without), Verdict::same);  // the ISRC decides
    // Without an ISRC on the TIDAL side the length is needed, and an absent one does not pass as
    // equal even though title and artist agree.
    EXPECT_EQ(compare_tracks(tidal_record({"Song"}), without), Verdict::different);
}

// The album name serves as evidence twice here: it confirms a title too common to identify a
// track, and it marks a take as live when neither title nor label says so.
TEST(CompareTracks, AGenericTitleIsTakenFromItsOwnAlbumOnlyAndALiveAlbumMakesLiveTakes) {
    TidalTrack intro = tidal_track("Intro", {"Ada"});
    intro.album = "Nightfall";
    EXPECT_EQ(compare_tracks(read_tidal_track(intro), spotify_record({"Intro"})), Verdict::different);
    // The Spotify side's album is "Album", so an edition suffix does not stop the two from being
    // the same album.
    intro.album = "Album (Deluxe Edition)";
    EXPECT_EQ(compare_tracks(read_tidal_track(intro), spotify_record({"Intro"})), Verdict::same);

    TidalTrack forum = tidal_track("Song", {"Ada"});
    forum.album = "Live at the Forum";
    EXPECT_TRUE(read_tidal_track(forum).version.live);
    // Title, artist and length are equal, so the live flag taken from the album is the only cause
    // of this verdict.
    EXPECT_EQ(compare_tracks(read_tidal_track(forum), spotify_record({"Song"})), Verdict::other_version);
    forum.album = "Live Forever";  // a title, not a concert
    EXPECT_EQ(compare_tracks(read_tidal_track(forum), spotify_record({"Song"})), Verdict::same);
}

// The criteria are ranked, and a later one counts only when the earlier ones tie. Most rows put
// the right answer second, so simply taking the first hit would fail them.
TEST(BestCandidate, StreamableThenSameEditThenSameVersionThenLengthThenOrder) {
    struct Case {
        const char* what;
        Side spotify;
        std::vector<Side> tidal;  // in the service's order
        // Zero-based position in the TIDAL list above, compared with the order stored in the
        // chosen candidate.
        std::size_t best;
    };
    // Several winners are worse by a lower criterion, which fixes the ranking. The ISRC match is 1
    // s off while the title hit is exact, and the streamable studio take is 15 s off while the
    // unavailable live one has the right version and length. The last row ties on everything, so
    // position 0 wins.
    const Case cases[] = {
        {"a streamable copy of the ISRC over the unavailable first one",
         {"Song", {"Ada"}, "USAA1"},
         {{"Song", {"Ada"}, "USAA1", 215, false, {}, false}, {"Song", {"Ada"}, "USAA1"}},
         1},
        {"the same ISRC over a title hit",
         {"Song", {"Ada"}, "USAA1"},
         {{"Song", {"Ada"}, "USZZ9"}, {"Song", {"Ada"}, "USAA1", 216}},
         1},
        {"streamable another version over the unavailable same one",
         {"Song - Live"},
         {{"Song", {"Ada"}, "", 215, false, "Live", false}, {"Song", {"Ada"}, "", 230}},
         1},
        {"the explicit edit for an explicit track",
         {"Song", {"Ada"}, "", 215, true},
         {{"Song", {"Ada"}, "", 215, false}, {"Song", {"Ada"}, "", 215, true}},
         1},
        {"the live take for a live track",
         {"Song - Live"},
         {{"Song", {"Ada"}, "", 240}, {"Song", {"Ada"}, "", 215, false, "Live"}},
         1},
        {"the closer length", {"Song"}, {{"Song", {"Ada"}, "", 216.5}, {"Song", {"Ada"}, "", 215}}, 1},
        {"the service's order at last", {"Song"}, {{"Song"}, {"Song"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TrackRecord spotify = spotify_record(c.spotify);
        std::vector<Candidate> candidates;
        for (const Side& side : c.tidal) {
            TrackRecord record = tidal_record(side);
            const Verdict verdict = compare_tracks(record, spotify);
            // Candidates are meant to be usable matches, so a row holding a different track is a
            // mistake in the table. ASSERT ends the whole test there instead of ranking it.
            ASSERT_NE(verdict, Verdict::different);
            // The size is read before the element is added, so the first candidate gets order 0
            // and the second 1. The record is moved only now because the verdict above still
            // needed it.
            candidates.push_back({std::move(record), verdict, candidates.size()});
        }
        const auto best = best_candidate(candidates, spotify);
        // The result is optional, so it must be checked before the order is read from it.
        ASSERT_TRUE(best);
        EXPECT_EQ(best->order, c.best);
    }
}

// ---- albums ----

TEST(SimilarityRatio, GestaltMatchingOnCodePoints) {
    // The ratio is twice the number of matched code points divided by the length of both texts
    // together.
    struct Case {
        std::string a, b;
        double ratio;
    };
    // "The Quiet Side of the Sea" has 25 code points and the other name 21, 46 in all. The runs
    // "Quiet Side ", "f " and "he Sea" match 11 + 2 + 6 = 19, giving 38/46. The capitals O and T
    // do not match, as the function itself does not fold case. Two empty texts count as equal,
    // 1.0, which also avoids a division by zero.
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
    // The longest common run is 150 letters, and the 50 left in each text share nothing, so the
    // ratio is 2 * 150 / 400.
    const std::string b = std::string(150, 'a') + std::string(50, 'b');
    EXPECT_DOUBLE_EQ(similarity_ratio(a, b), 300.0 / 400);
}

// Both conditions are needed. The first two rows have the same titles and differ only in the TIDAL
// artist, which alone turns the result.
TEST(AlbumSimilarity, FoldedTitlesReachTheThresholdAndAnArtistIsShared) {
    struct Case {
        std::string spotify_name, tidal_name;
        Names spotify_artists, tidal_artists;
        bool similar;
    };
    // The default threshold is 0.6 and includes the value itself: "abc" and "abcwxyz" give 2 * 3 /
    // 10 = 0.6 and pass, while one more letter gives 6/11, about 0.55, and fails.
    const Case cases[] = {
        {"Blue Harbour (Remastered)", "Blue Harbour [2019 Mix]", {"Ada"}, {"ADA"}, true},
        {"Blue Harbour (Remastered)", "Blue Harbour [2019 Mix]", {"Ada"}, {"Bo"}, false},
        {"The Quiet Side of the Sea", "Quiet Side Of The Sea", {"Ada"}, {"Ada"}, true},
        {"Nightfall 25 Super Deluxe Edition", "Nightfall", {"Ada"}, {"Ada"}, false},
        {"abc", "ABC", {"Ada"}, {"Ada"}, true},        // letters compared folded
        {"abc", "abcwxyz", {"Ada"}, {"Ada"}, true},    // ratio exactly 0.6
        {"abc", "abcvwxyz", {"Ada"}, {"Ada"}, false},  // ratio 6/11
        {"Café", "Cafe", {"Renée"}, {"Renee"}, true},
        {"東京事変", "東京事変", {"椎名林檎"}, {"椎名林檎"}, true},
        {"東京事変", "東京事変", {"椎名林檎"}, {"宇多田ヒカル"}, false},  // never one empty artist for all
        {"Ночь", "День", {"Кино"}, {"Кино"}, false},
        {"(…)", "(…)", {"Ada"}, {"Ada"}, false},  // a title of punctuation alone is no title
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spotify_name + " / " + c.tidal_name);
        // The Spotify album comes first here, the opposite of compare_tracks.
        EXPECT_EQ(test_album_similarity(spotify_album(c.spotify_name, c.spotify_artists),
                                        tidal_album(c.tidal_name, c.tidal_artists)),
                  c.similar);
    }
    // The same pair fails in the table above. Its ratio is 18/42, about 0.43, so it passes once
    // the caller lowers the threshold to 0.4.
    EXPECT_TRUE(test_album_similarity(spotify_album("Nightfall 25 Super Deluxe Edition", {"Ada"}),
                                      tidal_album("Nightfall", {"Ada"}), 0.4));
}

// An album without artists or without a name is nobody's album.
TEST(AlbumSimilarity, AnAlbumWithoutArtistsOrNameIsNeverSimilar) {
    // The names are identical, so the missing artists alone must prevent the match.
    Json album = {{"name", "Blue Harbour"}};
    EXPECT_FALSE(test_album_similarity(spotify_album(album), tidal_album("Blue Harbour", {"Ada"})));
    // Now the artist is shared and the name is absent, which tests the other half of the rule.
    album = {{"artists", spotify_artists({"Ada"})}};
    EXPECT_FALSE(test_album_similarity(spotify_album(album), tidal_album("Blue Harbour", {"Ada"})));
}

}  // namespace
}  // namespace listferry::sync
