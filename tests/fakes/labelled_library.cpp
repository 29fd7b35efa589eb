/*
 * Builds a fake TIDAL catalogue and Spotify playlists in which each playlist track has a known
 * right answer, so that song matching can be measured. build_labelled_library() empties the world
 * and runs one function per phenomenon on a shared Builder. Those functions put albums and decoys
 * into the catalogue at once and queue Spotify tracks with a Label; finish() then hands over the
 * playlists and returns the cases. Ids, ISRCs and filler songs come from counters, so the same
 * calls in the same order give the same library. Some cases rest on albums added by an earlier
 * function, so that order matters.
 */
#include "fakes/labelled_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace listferry::testing {

namespace {

// Titles for the other songs of an album. None holds a title of the library's cases, so they stand
// in no case's way by their titles alone.
const std::vector<std::string> OTHER_SONGS = {
    "Weathervane",   "Chalk Lines",  "Tin Roof",      "Lantern Fish", "Bright Static",  "Copper Leaves",
    "Morning Ferry", "Dry Season",   "Old Maps",      "Paper Kites",  "Kettle Drum",    "Wool Coat",
    "Quiet Engine",  "Pine Needles", "Gravel Path",   "Small Hours",  "Stone Steps",    "Umbrella",
    "Postcard",      "Thimble",      "Carousel",      "Brick Lane",   "Window Seat",    "Cold Tea",
    "Moss",          "Barley",       "Lemon Tree",    "Clockwork",    "Wax Seal",       "Dune Grass",
    "Bluebird",      "Low Ceiling",  "Tangled Wires", "Iron Gate",    "Hay Bales",      "Red Kite",
    "Fog Lamp",      "Ticket Stub",  "Birdcage",      "Fever Dream",  "Salt Flats",     "Cactus Flower",
    "Ladder",        "Cinnamon",     "Quarry",        "Telegram",     "Avalanche",      "Lighthouse Keeper",
    "Gold Leaf",     "Ferryman",     "Wishbone",      "Parachute",    "Hourglass Sand", "Matchbox",
};

// Artists of the other songs on a compilation.
const std::vector<std::string> COMPILATION_ARTISTS = {"Dana Frey",   "The Minnows", "Olek Mazur",
                                                      "Rae Sutton",  "Palm Motel",  "Ines Albrecht",
                                                      "Cobalt Kids", "Yusuf Demir"};

// other_song() compares an album's first artist with this exact text to tell a compilation from an
// artist's own album. A compilation spelled otherwise would have its fillers credited to that
// spelling, as if it were a performer. The Spotify side uses the same text as album artist of its
// compilations.
const std::string VARIOUS = "Various Artists";

// The expected outcome of one case. With `want` set, that id is the right copy. With `want` empty
// and `stand_in` filled, the wanted take cannot be had and another take of the song is named. With
// both empty, the right outcome is no match. No case below sets `want` and `stand_in` together.
struct Label {
    // Empty means that no TIDAL track is the right copy, and a case says so by leaving the field
    // out, as Ghost Lines does with a note alone. Designated initialisers must follow the
    // declaration order, so a label is written as want, also, stand_in, note.
    std::optional<std::int64_t> want{};
    // Further ids that are as right as `want`, for a song with several equal copies. Papel, for
    // example, has the single as `want` and position 6 of Cartas here, both under one ISRC. The
    // cases fill it only where `want` is set.
    std::vector<std::int64_t> also{};
    // Other takes of the same song that may serve when the wanted one is missing, such as a live
    // take for a studio one, a clean edit for an explicit one or a remaster for an original. A
    // take that does not qualify, like a karaoke version, is left out, so the list can stay empty
    // although TIDAL has something of that title.
    std::vector<std::int64_t> stand_in{};
    std::string note{};
};

// What one phenomenon's catalogue leaves for a later one's cases.
struct Shared {
    std::vector<std::int64_t> salt_and_iron;  // by position over both discs
    // plain_isrc_hits() sets this when it adds the streamable single of Slow Tide, and
    // streamable_elsewhere() reads it as the expected answer. It is 0 until then, so the reading
    // function has to run after the writing one.
    std::int64_t slow_tide_single = 0;
    std::string slow_tide_isrc;
    // Track ids of the album Night Ferries by position. first_passing_not_best() reads index 3,
    // which is Tangerine at position 4, so moving that song on the album means changing the index
    // there too.
    std::vector<std::int64_t> night_ferries;
    std::int64_t tangerine_single = 0;
    // The code shared by the album copy and the unstreamable single of Tangerine. The case in
    // first_passing_not_best() must carry this very code, since a fresh one would turn it from an
    // ISRC match into a reissue.
    std::string tangerine_isrc;
    // other_scripts() gives this code to an unstreamable Japanese single, and only_unstreamable()
    // puts it on the Spotify track. The catalogue entry and its case thus sit in different
    // functions but still agree on the ISRC.
    std::string lamp_isrc;
    std::vector<std::int64_t> exposure;
    std::vector<std::int64_t> weather;
    // Track ids of Beacons by position, filled by streamable_elsewhere(). Index 2 is Shoreline at
    // position 3; its case comes in first_passing_not_best(), after a karaoke single of the same
    // name has joined the catalogue.
    std::vector<std::int64_t> beacons;
    std::string shoreline_isrc;
};

// Titles for albums whose name plays no part in a case.
const std::vector<std::string> ALBUM_TITLES = {
    "Odds and Ends", "Side Streets",  "Late Bloomers", "Loose Threads", "Borrowed Time", "Open Windows",
    "Long Evenings", "Small Mercies", "Second Nature", "Far and Near",  "Common Ground", "Half Light",
    "Crossings",     "Tall Stories",  "Slow Burn",     "New Colours",   "Safe Harbour",  "Night Shift",
};

// Two editions of one album: the explicit one and the clean one, track for track.
struct Edits {
    // The same index in both lists means the same position, and so the same song. In Saints, index
    // 0 is Halo in either list, which lets that case name explicit_ids[0] as `want` and
    // clean_ids[0] under `also`.
    std::vector<std::int64_t> explicit_ids;
    std::vector<std::int64_t> clean_ids;
};

// Collects the library piece by piece. album(), single() and edits() write to the world's TIDAL
// side at once, while add() keeps Spotify tracks and labels here until finish(). A phenomenon
// function therefore starts with phenomenon(), adds the catalogue entries it needs, and passes the
// ids it got back to the labels.
class Builder {
public:
    explicit Builder(World& world) : world_(world) {}

    // The Spotify playlist the next cases go to.
    void phenomenon(std::string name) {
        SpotifyPlaylistSpec playlist;
        playlist.name = name;
        playlist.description = "Labelled cases: " + name;
        // The newest playlist is the one add() writes to, through playlists_.back(). A call to
        // this method therefore has to come before the first add(), as back() on an empty vector
        // is undefined behaviour. The name is also copied into each case, so results can be
        // grouped by phenomenon.
        playlists_.push_back(std::move(playlist));
    }

    // A fresh ISRC.
    std::string isrc() {
        char buffer[32];
        // Makes the twelve characters of an ISRC: a fixed prefix, two digits from 10 to 24 and
        // five running digits. The first call has the counter at 1 and gives QZLFA1100001. The
        // remainders keep both fields at their width, and the pair repeats only after 300000
        // calls, the least common multiple of 15 and 100000.
        std::snprintf(buffer, sizeof buffer, "QZLFA%02d%05d", 10 + isrcs_ % 15, isrcs_ % 100000);
        ++isrcs_;
        return buffer;
    }

    // Adds a TIDAL album of `size` tracks: `at` holds the tracks at their positions (from 1), the
    // other places get other songs of the album's first artist (of various artists on a
    // compilation). With `per_volume`, positions run on across volumes of that many tracks. A track
    // without artists gets the album's. Returns the track ids by position (index 0 is position 1).
    std::vector<std::int64_t> album(TidalAlbumSpec album, int size, std::map<int, TidalTrackSpec> at,
                                    int per_volume = 0) {
        // The id from the counter replaces whatever the spec held, so callers leave it out. Since
        // the counter moves on with each album, a new album placed in an early phenomenon shifts
        // the ids of the albums after it.
        album.id = next_album_++;
        std::vector<int> taken;
        // The lengths of the named tracks are gathered before the first filler is made. A filler
        // at position 1 thereby keeps clear of a named track at position 5 too, and cannot pass
        // for it by length.
        for (const auto& [position, track] : at) taken.push_back(track.duration);
        std::vector<std::int64_t> ids;
        for (int position = 1; position <= size; ++position) {
            TidalTrackSpec track;
            // Looks up the named track for this position; a gap gets a filler. Keys of `at` have
            // to lie between 1 and `size`, because an entry outside that range is not reached by
            // the loop and would be missing from the album.
            if (const auto it = at.find(position); it != at.end()) {
                track = it->second;
            } else {
                track = other_song(album, taken);
                // Fillers follow the album's explicit flag, while named tracks keep their own. An
                // explicit album can therefore hold a named song that is not explicit, which the
                // Halo case relies on.
                track.explicit_content = album.explicit_content;
            }
            // A named track on a compilation must bring its own artists, or it would be credited
            // to the compilation's artist here. On an artist's own album the field can be left
            // out, which is what most cases do.
            if (track.artists.empty()) track.artists = album.artists;
            track.id = next_track_++;
            if (per_volume > 0) {
                // Turns the running position into disc and track, both counted from 1. With six
                // per disc, position 8 gives 7 / 6 + 1 = 2 and 7 % 6 + 1 = 2, so disc 2 track 2,
                // and position 10 gives disc 2 track 4. Without `per_volume` both fields stay as
                // the spec has them.
                track.volume_number = (position - 1) / per_volume + 1;
                track.track_number = (position - 1) % per_volume + 1;
            }
            // The id is noted before the track is moved into the album. The position in this list
            // is what labels use later, so an id has to be pushed for fillers as well, or the
            // indices after a filler would slip.
            ids.push_back(track.id);
            album.tracks.push_back(std::move(track));
        }
        world_.tidal.add_album(std::move(album));
        return ids;
    }

    // A single: an album of the one track, under the track's title.
    std::int64_t single(TidalTrackSpec track, int popularity = 41) {
        // Needs a track with at least one artist, because the first one becomes the album's artist
        // and front() of an empty vector is undefined. The `popularity` argument belongs to the
        // album; the track's own popularity is set in its spec. The Home decoy, for example, has
        // 85 for the track and 80 for the album.
        TidalAlbumSpec album;
        album.title = track.title;
        // Only the first artist goes to the album. A duet keeps both names on the track, while its
        // single is filed under the main one, as with Drift (feat. Milo Hart) under Isla Grey.
        album.artists = {track.artists.front()};
        album.popularity = popularity;
        album.explicit_content = track.explicit_content;
        // `this->` is needed because the local `album` hides the method of that name. The fields
        // above are copied out of `track` first, as it is moved from in this call. The result has
        // one id, so front() is the track itself.
        return this->album(std::move(album), 1, {{1, std::move(track)}}).front();
    }

    // Both edits of an album, each with its own popularity. `explicit_at` and `clean_at` hold the
    // named tracks of each; the other places hold the same other songs in both, explicit in the
    // explicit edit.
    Edits edits(const TidalAlbumSpec& base, int size, int explicit_popularity, int clean_popularity,
                std::map<int, TidalTrackSpec> explicit_at, std::map<int, TidalTrackSpec> clean_at) {
        // Only the explicit edit's lengths are gathered, so a named track in the clean edit should
        // have the same length as its counterpart. A clean track of another length could end up
        // close to one of the fillers.
        std::vector<int> taken;
        for (const auto& [position, track] : explicit_at) taken.push_back(track.duration);
        for (int position = 1; position <= size; ++position) {
            // The keys of `explicit_at` decide which places are named. Both maps should hold the
            // same positions: a song named only in `clean_at` would be overwritten by the filler
            // below, and one named only in `explicit_at` would face an unrelated filler on the
            // clean album.
            if (explicit_at.count(position) > 0) continue;
            TidalTrackSpec song = other_song(base, taken);
            // The copy is taken before the flag is set, so the clean twin stays unflagged while
            // title, artist and length are the same. It then gets an ISRC of its own, as the two
            // edits are separate recordings. Filler pairs thus differ in just those two fields.
            TidalTrackSpec clean = song;
            song.explicit_content = true;
            clean.isrc = isrc();
            explicit_at[position] = std::move(song);
            clean_at[position] = std::move(clean);
        }
        // The flag is raised on the explicit copy of the base only, and the clean album keeps what
        // the base has, so the base should not be marked explicit. Both albums share title and
        // artist, which leaves the flag, the popularity and the tracks to tell them apart.
        TidalAlbumSpec explicit_album = base;
        explicit_album.explicit_content = true;
        explicit_album.popularity = explicit_popularity;
        TidalAlbumSpec clean_album = base;
        clean_album.popularity = clean_popularity;
        Edits out;
        // After the loop both maps cover the places from 1 to `size`, so album() has nothing left
        // to fill and the editions stay parallel. The explicit edition is added first and has the
        // lower ids.
        out.explicit_ids = album(std::move(explicit_album), size, std::move(explicit_at));
        out.clean_ids = album(std::move(clean_album), size, std::move(clean_at));
        return out;
    }

    // A case: `track` goes to the current playlist with its label.
    void add(SpotifyTrackSpec track, Label label) {
        // The id is derived from the number of cases so far, so it is the same in each run and
        // distinct per case. Inserting a case in the middle gives the later ones other ids, which
        // matters to anything that stores them.
        track.id = spotify_id("labelled:" + std::to_string(cases_.size()));
        playlists_.back().items.push_back(spotify_track(track));
        // Takes the playlist name and the track id just assigned, which links the case to the
        // queued track. The label's lists are moved, as the label was passed by value and is not
        // needed afterwards.
        cases_.push_back({playlists_.back().name, track.id, label.want, std::move(label.also),
                          std::move(label.stand_in), std::move(label.note)});
    }

    std::vector<LabelledCase> finish() {
        // The playlists reach the world only here, whereas the albums went in as they were made.
        // Until this runs the Spotify side has none of the queued tracks, so it has to be the last
        // call on the builder.
        for (auto& playlist : playlists_) world_.spotify.add_playlist(std::move(playlist));
        playlists_.clear();
        // std::move is needed because a member is not moved from on return by itself; without it
        // the whole list would be copied. The builder holds no usable cases afterwards and should
        // not be called again.
        return std::move(cases_);
    }

private:
    // Another song of `album`'s first artist (of various artists on a compilation), whose length
    // keeps 3 s away from the lengths in `taken`; its length is added there.
    TidalTrackSpec other_song(const TidalAlbumSpec& album, std::vector<int>& taken) {
        // One counter picks title, artist and length, and it runs on across albums. Neighbouring
        // fillers therefore differ, and an added filler anywhere changes the ones made after it.
        // Titles repeat after 54 songs and compilation artists after 8, so the same title does
        // turn up under various artists.
        const std::size_t n = others_++;
        TidalTrackSpec track;
        track.title = OTHER_SONGS[n % OTHER_SONGS.size()];
        track.isrc = isrc();
        // An album without artists counts as a compilation as well. The test comes first because
        // front() may not be called on an empty vector.
        const bool compilation = album.artists.empty() || album.artists.front() == VARIOUS;
        track.artists = {compilation ? COMPILATION_ARTISTS[n % COMPILATION_ARTISTS.size()]
                                     : album.artists.front()};
        // Starts between 150 and 319 s and steps by 7 while it lies within 3 s of a taken length;
        // a step of 7 leaves the window around any single length. On Harbour Lights, with 214 and
        // 187 taken, the first filler gets 150. The second starts at 150 + 37 = 187, which is
        // taken, and moves to 194.
        int duration = 150 + static_cast<int>((n * 37) % 170);
        auto near = [&](int d) {
            return std::any_of(taken.begin(), taken.end(), [d](int t) { return std::abs(t - d) <= 3; });
        };
        while (near(duration)) duration += 7;
        track.duration = duration;
        // The filler's own length is taken too, so the fillers of one album also stay apart from
        // each other. The list only grows within one album, and different albums may well hold
        // songs of equal length.
        taken.push_back(duration);
        return track;
    }

    // Held by reference, so the world has to outlive the builder. Albums appear in it while the
    // cases are still being put together.
    World& world_;
    std::vector<SpotifyPlaylistSpec> playlists_;
    std::vector<LabelledCase> cases_;
    // Albums and tracks count from starting points ten million apart, so their ids do not meet in
    // a library of this size. A mix-up of the two kinds then leads to an id that does not exist
    // rather than to a wrong but valid one.
    std::int64_t next_album_ = 70000001;
    std::int64_t next_track_ = 80000001;
    int isrcs_ = 1;
    std::size_t others_ = 0;
};

// ---------------------------------------------------------------------------------------------------

void plain_isrc_hits(Builder& b, Shared& shared) {
    // In these cases a streamable TIDAL copy carries the very ISRC of the Spotify track. What
    // varies is everything around it: the album, the place on it, the spelling, the length or the
    // number of copies. A failure here means that the code itself was not followed.
    b.phenomenon("Plain ISRC hits");
    {
        // The code is drawn once and kept in a local because both sides need the same one. Writing
        // b.isrc() in place on each side gives two different codes, and many later cases do just
        // that to make a reissue. Which of the two forms a case uses decides what it tests.
        const std::string low = b.isrc();
        const std::string tide = b.isrc();
        const auto album = b.album({.title = "Harbour Lights", .artists = {"Mara Quell"}}, 10,
                                   {{3, {.title = "Low Light", .isrc = low, .duration = 214}},
                                    {5,
                                     {.title = "Tidewater",
                                      .isrc = tide,
                                      .duration = 187,
                                      .artists = {"Mara Quell", "Tio Brand"}}}});
        // The list of ids starts at 0 and positions at 1, so album[2] is position 3, the same
        // place as `track_number`. The lengths differ by a fraction, 214.32 s against 214 s,
        // because TIDAL's are whole seconds here.
        b.add({.name = "Low Light",
               .artists = {"Mara Quell"},
               .album = "Harbour Lights",
               .isrc = low,
               .duration_ms = 214320,
               .track_number = 3},
              {.want = album[2], .note = "album track, same place, same ISRC"});
        b.add({.name = "Tidewater",
               .artists = {"Mara Quell", "Tio Brand"},
               .album = "Harbour Lights",
               .album_artists = {"Mara Quell"},
               .isrc = tide,
               .duration_ms = 187040,
               .track_number = 5},
              {.want = album[4], .note = "two artists, same ISRC"});
    }
    {
        // Positions run from 1 to 12 over both discs, so Salt Road at position 10 lands on disc 2
        // track 4, as on Spotify. The expected id is index 9. A comparison of track numbers that
        // ignored the disc would look at position 4 and find a filler.
        const std::string salt = b.isrc();
        const std::string slow = b.isrc();
        // Two discs of six; disc 2 track 2 is the unstreamable copy of a later case.
        const auto album =
            b.album({.title = "Salt and Iron", .artists = {"The Low Tides"}}, 12,
                    {{8, {.title = "Slow Tide", .isrc = slow, .duration = 251, .available = false}},
                     {10, {.title = "Salt Road", .isrc = salt, .duration = 233}}},
                    6);
        shared.salt_and_iron = album;
        // This single has the code and length of the unstreamable copy on the album above, and it
        // does stream. Its case comes later, in streamable_elsewhere(), so id and code are kept in
        // `shared`.
        shared.slow_tide_single =
            b.single({.title = "Slow Tide", .isrc = slow, .duration = 251, .artists = {"The Low Tides"}});
        shared.slow_tide_isrc = slow;
        b.add({.name = "Salt Road",
               .artists = {"The Low Tides"},
               .album = "Salt and Iron",
               .isrc = salt,
               .duration_ms = 233500,
               .disc_number = 2,
               .track_number = 4},
              {.want = album[9], .note = "second disc of a double album"});
    }
    {
        const std::string neon = b.isrc();
        const auto album = b.album({.title = "Cuarto Oscuro", .artists = {"Ximena Ortiz"}}, 8,
                                   {{2, {.title = "Neon Rain", .isrc = neon, .duration = 199}}});
        // Album name, album artist and track number all point to a record TIDAL does not have
        // here. The song has to be found without them, by its code, with the length 0.24 s away
        // from TIDAL's.
        b.add({.name = "Neon Rain",
               .artists = {"Ximena Ortiz"},
               .album = "Summer Hits 2019",
               .album_artists = {VARIOUS},
               .isrc = neon,
               .duration_ms = 198760,
               .track_number = 12},
              {.want = album[1], .note = "Spotify copy on a compilation TIDAL lacks; album copy same ISRC"});
    }
    {
        const std::string papel = b.isrc();
        const auto single =
            b.single({.title = "Papel", .isrc = papel, .duration = 176, .artists = {"Nuno Brandão"}});
        const auto album = b.album({.title = "Cartas", .artists = {"Nuno Brandão"}}, 9,
                                   {{6, {.title = "Papel", .isrc = papel, .duration = 176}}});
        // Spotify's copy is on an album called Papel, so the single is the closest counterpart and
        // goes to `want`. The copy on Cartas has the same code and length and is no error either,
        // hence `also`.
        b.add({.name = "Papel",
               .artists = {"Nuno Brandão"},
               .album = "Papel",
               .isrc = papel,
               .duration_ms = 176230},
              {.want = single, .also = {album[5]}, .note = "on the single and the album, one ISRC"});
    }
    {
        const std::string home = b.isrc();
        const auto album = b.album({.title = "Signals", .artists = {"Pilot Season"}}, 9,
                                   {{7, {.title = "Home", .isrc = home, .duration = 221}}});
        // The ids of these two singles are dropped because no label names them; they are decoys.
        // The first has the wanted title and length and a higher popularity, yet another artist
        // and code. A search by title that ranks by popularity would meet it before the right one.
        b.single({.title = "Home",
                  .isrc = b.isrc(),
                  .duration = 221,
                  .artists = {"Kestrel Bay"},
                  .popularity = 85},
                 80);
        b.single({.title = "Home",
                  .isrc = b.isrc(),
                  .duration = 222,
                  .artists = {"The Arcadians"},
                  .popularity = 70});
        b.add({.name = "Home",
               .artists = {"Pilot Season"},
               .album = "Signals",
               .isrc = home,
               .duration_ms = 221400,
               .track_number = 7},
              {.want = album[6], .note = "a common title, more popular songs of that name by others"});
    }
    {
        const std::string roof = b.isrc();
        const auto album = b.album({.title = "Rooftops", .artists = {"Amaia Ríos"}}, 6,
                                   {{1, {.title = "Rooftops", .isrc = roof, .duration = 204}}});
        // TIDAL writes the title as Rooftops, so the comparison has to ignore case. The code is
        // the same on both sides, which means a strict text check after the ISRC lookup would
        // throw away a right hit.
        b.add({.name = "ROOFTOPS",
               .artists = {"Amaia Ríos"},
               .album = "ROOFTOPS",
               .isrc = roof,
               .duration_ms = 203900},
              {.want = album[0], .note = "title in capitals on Spotify"});
    }
    {
        const std::string glass = b.isrc();
        const std::string copper = b.isrc();
        const auto glasshouse = b.album({.title = "Glasshouse", .artists = {"Vera Holm"}}, 7,
                                        {{6, {.title = "Glasshouse", .isrc = glass, .duration = 248}}});
        // TIDAL's 248 s against Spotify's 243.8 s leave a gap of 4.2 s. The case asks that an
        // equal code holds even then, so a tighter length limit applied to ISRC hits would lose
        // it.
        b.add({.name = "Glasshouse",
               .artists = {"Vera Holm"},
               .album = "Glasshouse",
               .isrc = glass,
               .duration_ms = 243800,
               .track_number = 6},
              {.want = glasshouse[5], .note = "same ISRC, TIDAL's length 4 s longer"});
        // The deluxe edition opens with an intro, so every song sits one place later.
        const auto deluxe =
            b.album({.title = "Orchard", .version = "Deluxe Edition", .artists = {"Vera Holm"}}, 12,
                    {{1, {.title = "Orchard (Intro)", .isrc = b.isrc(), .duration = 64}},
                     {4, {.title = "Windbreak", .isrc = b.isrc(), .duration = 229}},
                     {5, {.title = "Copper Sky", .isrc = copper, .duration = 229}}});
        // Spotify has the song at track 4, where this edition has Windbreak, also 229 s long.
        // Place and length together would pick index 3, while the code and the title lead to index
        // 4, which is position 5.
        b.add({.name = "Copper Sky",
               .artists = {"Vera Holm"},
               .album = "Orchard",
               .isrc = copper,
               .duration_ms = 229300,
               .track_number = 4},
              {.want = deluxe[4], .note = "only a deluxe edition on TIDAL, one place later"});
    }
    {
        const std::string heart = b.isrc();
        const auto album = b.album({.title = "Cartas al Viento", .artists = {"Rocío Castaño"}}, 10,
                                   {{2, {.title = "Corazón de Papel", .isrc = heart, .duration = 238}}});
        // The accented letters are the same on both sides, so this is the plain counterpart to the
        // cases in accents(), where one side has lost them. Folding must not make equal titles
        // unequal.
        b.add({.name = "Corazón de Papel",
               .artists = {"Rocío Castaño"},
               .album = "Cartas al Viento",
               .isrc = heart,
               .duration_ms = 237610,
               .track_number = 2},
              {.want = album[1], .note = "accents on both sides"});
    }
    {
        const std::string hotel = b.isrc();
        const std::string tangerine = b.isrc();
        const auto album =
            b.album({.title = "Night Ferries", .artists = {"Owls of the North"}}, 9,
                    {{1, {.title = "Satellite Hotel", .isrc = hotel, .duration = 262}},
                     {4, {.title = "Tangerine", .isrc = tangerine, .duration = 208, .popularity = 30}}});
        const auto compilation = b.album({.title = "Indie Nights", .artists = {VARIOUS}}, 12,
                                         {{9,
                                           {.title = "Satellite Hotel",
                                            .isrc = hotel,
                                            .duration = 262,
                                            .artists = {"Owls of the North"}}}});
        // The album copy is `want` because Spotify's track comes from that album too. The
        // compilation copy has the same code and length, so choosing it is accepted through
        // `also`.
        b.add({.name = "Satellite Hotel",
               .artists = {"Owls of the North"},
               .album = "Night Ferries",
               .isrc = hotel,
               .duration_ms = 261870,
               .track_number = 1},
              {.want = album[0], .also = {compilation[8]}, .note = "album and compilation, one ISRC"});
        // The single of "Tangerine" cannot be streamed; a live album has another take of the same length.
        shared.tangerine_single = b.single({.title = "Tangerine",
                                            .isrc = tangerine,
                                            .duration = 208,
                                            .artists = {"Owls of the North"},
                                            .available = false,
                                            .popularity = 90});
        // This live take has no version label, a code of its own and the same 208 s as the studio
        // one. Its popularity of 60 lies above the album copy's 30. With the single out of reach,
        // only the code and the album's name speak against it in the later case.
        b.album({.title = "Owls Live", .artists = {"Owls of the North"}}, 6,
                {{2, {.title = "Tangerine", .isrc = b.isrc(), .duration = 208, .popularity = 60}}});
        shared.night_ferries = album;
        shared.tangerine_isrc = tangerine;
    }
}

// No TIDAL track carries the ISRC of a Spotify track here, and Coastline has none at all. A lookup
// by code finds nothing, so title, artist and length have to decide. The answer is still a full
// `want` where the recording is the same, since a new code alone does not make another take.
void reissues(Builder& b) {
    b.phenomenon("Reissues with another ISRC");
    {
        const std::string original = b.isrc();
        const auto best = b.album({.title = "The Very Best of The Magnolias", .artists = {"The Magnolias"}},
                                  14, {{5, {.title = "Golden Hour", .isrc = b.isrc(), .duration = 197}}});
        b.add({.name = "Golden Hour",
               .artists = {"The Magnolias"},
               .album = "Magnolia Road",
               .isrc = original,
               .duration_ms = 196280,
               .track_number = 2},
              {.want = best[4], .note = "only on a best-of, another ISRC"});
    }
    {
        const auto velvet = b.album({.title = "Velvet", .artists = {"Hugo Serrano"}}, 8,
                                    {{1, {.title = "Velvet Night", .isrc = b.isrc(), .duration = 255}}});
        // The best-of is on Spotify's side this time. Greatest Hits by this singer is not in the
        // catalogue, so a search that insists on the album would end empty, while Velvet has the
        // song at 255 s against 254.7 s.
        b.add({.name = "Velvet Night",
               .artists = {"Hugo Serrano"},
               .album = "Greatest Hits",
               .isrc = b.isrc(),
               .duration_ms = 254700,
               .track_number = 3},
              {.want = velvet[0], .note = "Spotify's copy from a best-of; TIDAL has the original album"});
    }
    {
        // Both copies last 243 s and neither has Spotify's code, so length cannot separate them.
        // Popularity favours the live take, 70 to 30. The version label is the one sign on the
        // track that rules it out, and it has to weigh more than the ranking.
        const auto essentials =
            b.album({.title = "Essentials", .artists = {"Teo Novák"}}, 10,
                    {{4, {.title = "Paper Moon", .isrc = b.isrc(), .duration = 243, .popularity = 30}}});
        b.album({.title = "Live at the Palace", .artists = {"Teo Novák"}}, 8,
                {{6,
                  {.title = "Paper Moon",
                   .version = "Live",
                   .isrc = b.isrc(),
                   .duration = 243,
                   .popularity = 70}}});
        b.add({.name = "Paper Moon",
               .artists = {"Teo Novák"},
               .album = "Paper Moon",
               .isrc = b.isrc(),
               .duration_ms = 242600},
              {.want = essentials[3],
               .note = "reissue on a best-of; a live take of the same length is more popular"});
    }
    {
        // TIDAL has one artist entry with both names in it, Spotify has two entries. The joined
        // name has to be split at the \"&\" before the lists are compared. songs_tidal_lacks()
        // holds the opposite case, where a name with \"&\" is a different act and must not be
        // split into a match.
        const auto duets = b.album({.title = "Duetos", .artists = {VARIOUS}}, 12,
                                   {{3,
                                     {.title = "Mañana Azul",
                                      .isrc = b.isrc(),
                                      .duration = 214,
                                      .artists = {"Lola Peña & Dario Rossi"}}}});
        b.add({.name = "Mañana Azul",
               .artists = {"Lola Peña", "Dario Rossi"},
               .album = "Azul",
               .album_artists = {"Lola Peña"},
               .isrc = b.isrc(),
               .duration_ms = 213880,
               .track_number = 2},
              {.want = duets[2], .note = "the compilation credits both as one artist name"});
    }
    {
        const auto soundtrack = b.album(
            {.title = "Verano (Original Motion Picture Soundtrack)", .artists = {VARIOUS}}, 14,
            {{7, {.title = "Despacio", .isrc = b.isrc(), .duration = 189, .artists = {"Amaia Ibáñez"}}}});
        b.add({.name = "Despacio",
               .artists = {"Amaia Ibáñez"},
               .album = "Despacio",
               .isrc = b.isrc(),
               .duration_ms = 188950},
              {.want = soundtrack[6], .note = "only on a film soundtrack, another ISRC"});
    }
    {
        // The album titles are equal and the edition stands in the version field, so the album can
        // be found by name. The song is also at place 3 on both sides, which backs the match when
        // the codes differ.
        const auto expanded =
            b.album({.title = "Lluvia", .version = "Expanded Edition", .artists = {"Los Vagabundos"}}, 14,
                    {{3, {.title = "Río Abajo", .isrc = b.isrc(), .duration = 276}}});
        b.add({.name = "Río Abajo",
               .artists = {"Los Vagabundos"},
               .album = "Lluvia",
               .isrc = b.isrc(),
               .duration_ms = 276100,
               .track_number = 3},
              {.want = expanded[2], .note = "expanded edition with new ISRCs"});
    }
    {
        // The two copies are 0.4 s and 0.6 s away from Spotify's 230.6 s, so neither stands out as
        // another recording. The nearer and more popular one is `want`, the other is accepted
        // under `also`.
        const auto best =
            b.album({.title = "The Best of Kai Lindgren", .artists = {"Kai Lindgren"}, .popularity = 50}, 12,
                    {{2, {.title = "Blue Hour Drive", .isrc = b.isrc(), .duration = 231, .popularity = 50}}});
        const auto anthology =
            b.album({.title = "Anthology", .artists = {"Kai Lindgren"}, .popularity = 30}, 16,
                    {{9, {.title = "Blue Hour Drive", .isrc = b.isrc(), .duration = 230, .popularity = 30}}});
        b.add(
            {.name = "Blue Hour Drive",
             .artists = {"Kai Lindgren"},
             .album = "Blue Hour",
             .isrc = b.isrc(),
             .duration_ms = 230600,
             .track_number = 1},
            {.want = best[1], .also = {anthology[8]}, .note = "on two compilations, each with its own ISRC"});
    }
    {
        const auto club = b.album({.title = "Night Drive Sessions", .artists = {VARIOUS}}, 10,
                                  {{4,
                                    {.title = "Night Drive",
                                     .version = "Original Mix",
                                     .isrc = b.isrc(),
                                     .duration = 245,
                                     .artists = {"Neon Atlas"}}}});
        // A version label normally speaks for another take, but \"Original Mix\" names the plain
        // version. It has to be treated like no label; otherwise this song would be lost although
        // artist and length fit.
        b.add({.name = "Night Drive",
               .artists = {"Neon Atlas"},
               .album = "Night Drive",
               .isrc = b.isrc(),
               .duration_ms = 244700},
              {.want = club[3], .note = "TIDAL labels the same mix \"Original Mix\""});
    }
    {
        b.album({.title = "First Light", .version = "Re-recorded", .artists = {"Elena Varga"}}, 10,
                {{2, {.title = "Paper Boats", .version = "Re-recorded", .isrc = b.isrc(), .duration = 207}}});
        // Title, artist, album and place agree and the lengths are 2.8 s apart, so the version
        // label is what tells the new recording from the old. Neither `want` nor `stand_in` is
        // set: unlike a live take, a new recording is not accepted as a substitute.
        b.add(
            {.name = "Paper Boats",
             .artists = {"Elena Varga"},
             .album = "First Light",
             .isrc = b.isrc(),
             .duration_ms = 204200,
             .track_number = 2},
            {.note =
                 "TIDAL has only the artist's new recording: another recording, not a version of this one"});
    }
    {
        const auto album = b.album({.title = "Coastline", .artists = {"Marta Okafor"}}, 8,
                                   {{1, {.title = "Coastline", .isrc = b.isrc(), .duration = 226}}});
        // The `isrc` field is left out, so it keeps its default. This checks that the way to a
        // title search does not depend on a code that was looked up without success.
        b.add({.name = "Coastline", .artists = {"Marta Okafor"}, .album = "Coastline", .duration_ms = 225500},
              {.want = album[0], .note = "Spotify's copy has no ISRC"});
    }
}

// Titles and artists here are in scripts other than Latin on one or both sides. Wherever TIDAL
// lacks the song, a decoy by the same artist has nearly its length. A comparison that dropped
// letters outside Latin would see two empty titles and take the decoy for a match.
void other_scripts(Builder& b, Shared& shared) {
    b.phenomenon("Other scripts");
    const std::string hikari = "ひかりのうみ";
    {
        const std::string dawn = b.isrc();
        const auto album = b.album({.title = "青い記憶", .artists = {hikari}}, 4,
                                   {{1, {.title = "青い記憶", .isrc = b.isrc(), .duration = 231}},
                                    {2, {.title = "夜明けの街", .isrc = dawn, .duration = 248}},
                                    {3, {.title = "残響", .isrc = b.isrc(), .duration = 199}},
                                    {4, {.title = "花曇り", .isrc = b.isrc(), .duration = 262}}});
        b.add({.name = "夜明けの街",
               .artists = {hikari},
               .album = "青い記憶",
               .isrc = dawn,
               .duration_ms = 247700,
               .track_number = 2},
              {.want = album[1], .note = "Japanese, same ISRC"});
        // The last song of the album above is 262 s long and this single 262.6 s. Artist and
        // length agree, so the two Japanese titles have to be compared letter by letter to see
        // that they differ.
        b.add({.name = "雨上がり",
               .artists = {hikari},
               .album = "雨上がり",
               .isrc = b.isrc(),
               .duration_ms = 262600},
              {.note = "Japanese single TIDAL lacks; another song of the artist has its length"});
        // Added here because the artist belongs to this phenomenon, but labelled in
        // only_unstreamable(). The code is kept in `shared` so that the Spotify track can carry it
        // there.
        const std::string lamp = b.isrc();
        b.single({.title = "灯", .isrc = lamp, .duration = 243, .artists = {hikari}, .available = false});
        shared.lamp_isrc = lamp;
    }
    {
        b.album({.title = "Огни", .artists = {"Северный ветер"}}, 3,
                {{1, {.title = "Огни", .isrc = b.isrc(), .duration = 188}},
                 {2, {.title = "Тёмная вода", .isrc = b.isrc(), .duration = 205}},
                 {3, {.title = "Поезд", .isrc = b.isrc(), .duration = 241}}});
        // The band's second song lasts 205 s against 205.3 s here. Both titles are two Cyrillic
        // words of similar size, so the case fails if such titles are reduced to something that no
        // longer tells them apart.
        b.add({.name = "Белая ночь",
               .artists = {"Северный ветер"},
               .album = "Белая ночь",
               .isrc = b.isrc(),
               .duration_ms = 205300},
              {.note = "Cyrillic single TIDAL lacks; another song of the band has its length"});
    }
    {
        const std::string stars = b.isrc();
        const auto zvezdy =
            b.single({.title = "Zvezdy", .isrc = stars, .duration = 218, .artists = {"Lada Orlova"}});
        // Not one letter of title or artist is the same on the two sides. The shared code and the
        // lengths, 217.9 s and 218 s, have to be enough, so a text check must not overrule an ISRC
        // hit when the scripts differ.
        b.add({.name = "Звёзды",
               .artists = {"Лада Орлова"},
               .album = "Звёзды",
               .isrc = stars,
               .duration_ms = 217900},
              {.want = zvezdy,
               .note = "Cyrillic on Spotify, title and artist transliterated on TIDAL, same ISRC"});
        const auto best = b.album({.title = "Best", .artists = {"Лада Орлова"}}, 10,
                                  {{4, {.title = "Reka", .isrc = b.isrc(), .duration = 236}}});
        // Here the code differs and the title needs transliteration, but this album credits the
        // artist in Cyrillic, as Spotify does. The artist can thus be compared directly, and Река
        // has to be read as Reka.
        b.add({.name = "Река",
               .artists = {"Лада Орлова"},
               .album = "Река",
               .isrc = b.isrc(),
               .duration_ms = 236400},
              {.want = best[3], .note = "Cyrillic title on Spotify, transliterated on TIDAL, another ISRC"});
    }
    {
        b.album({.title = "Καλοκαίρι", .artists = {"Γιάννης Κόκκινος"}}, 3,
                {{1, {.title = "Τα μάτια μου", .isrc = b.isrc(), .duration = 222}},
                 {2, {.title = "Θάλασσα", .isrc = b.isrc(), .duration = 250}},
                 {3, {.title = "Νύχτα", .isrc = b.isrc(), .duration = 197}}});
        const auto best = b.album({.title = "Τα καλύτερα", .artists = {"Μαρίνα Σταύρου"}}, 4,
                                  {{1, {.title = "Αγάπη", .isrc = b.isrc(), .duration = 209}},
                                   {2, {.title = "Φεγγάρι", .isrc = b.isrc(), .duration = 266}},
                                   {3, {.title = "Η καρδιά μου", .isrc = b.isrc(), .duration = 223}},
                                   {4, {.title = "Δρόμοι", .isrc = b.isrc(), .duration = 184}}});
        // The other singer's album has the wanted album name, and its first track lies at the
        // wanted place with 222 s, only 0.4 s off. The right copy is 0.6 s off on an album of
        // another name. The artist has to be checked before album, place and length count for
        // anything.
        b.add({.name = "Η καρδιά μου",
               .artists = {"Μαρίνα Σταύρου"},
               .album = "Καλοκαίρι",
               .isrc = b.isrc(),
               .duration_ms = 222400,
               .track_number = 1},
              {.want = best[2],
               .note = "Greek; another Greek singer's album of the same name holds a song of its length"});
    }
    {
        const std::string spring = b.isrc();
        const std::string sky = "하늘빛";
        const auto spring_day =
            b.single({.title = "봄날 (Spring Day)", .isrc = spring, .duration = 274, .artists = {sky}});
        // TIDAL's title has an English addition in brackets. Dropping what stands in brackets
        // leaves the Korean title, which then equals Spotify's; the code points to the same track.
        b.add({.name = "봄날", .artists = {sky}, .album = "봄날", .isrc = spring, .duration_ms = 274100},
              {.want = spring_day, .note = "Korean; TIDAL adds the English title in brackets, same ISRC"});
        const auto winter = b.album({.title = "Winter", .artists = {sky}}, 3,
                                    {{1, {.title = "Cold Breath", .isrc = b.isrc(), .duration = 201}},
                                     {2, {.title = "First Snow", .isrc = b.isrc(), .duration = 232}},
                                     {3, {.title = "Lanterns of Seoul", .isrc = b.isrc(), .duration = 257}}});
        // Title and album are translated, not transliterated, so no letter comparison can help.
        // What remains is the artist, the place 2 on an album of 3 tracks and the length, 231.7 s
        // against 232 s. `album_tracks` is given for that reason: it shows that the two albums
        // have the same size.
        b.add({.name = "첫눈",
               .artists = {sky},
               .album = "겨울",
               .isrc = b.isrc(),
               .duration_ms = 231700,
               .track_number = 2,
               .album_tracks = 3},
              {.want = winter[1],
               .note = "Korean on Spotify, TIDAL's international edition in English, another ISRC"});
        // The counterpart to the case before it. Cold Breath by the same group is 0.5 s shorter
        // and its title is in another script, but nothing on the album side backs it: Spotify has
        // a single, TIDAL a track on Winter. Equal artist and length alone must not be enough.
        b.add({.name = "바다", .artists = {sky}, .album = "바다", .isrc = b.isrc(), .duration_ms = 201500},
              {.note = "Korean single TIDAL lacks; another song of the group has its length"});
    }
    {
        const std::string moon = b.isrc();
        b.album({.title = "月光", .artists = {"林小雨"}}, 3,
                {{1, {.title = "月光", .isrc = moon, .duration = 253, .available = false}},
                 {2, {.title = "雨夜", .isrc = b.isrc(), .duration = 219}},
                 {3, {.title = "遠方", .isrc = b.isrc(), .duration = 240}}});
        const auto best = b.album({.title = "精選", .artists = {"林小雨"}}, 4,
                                  {{1, {.title = "花開", .isrc = b.isrc(), .duration = 201}},
                                   {2, {.title = "秋風", .isrc = b.isrc(), .duration = 233}},
                                   {3, {.title = "星河", .isrc = b.isrc(), .duration = 276}},
                                   {4, {.title = "月光", .isrc = moon, .duration = 253}}});
        // Both TIDAL copies have the same code, and the one on the album of the right name at the
        // right place cannot be streamed. The lookup has to go on to the second track under that
        // code, at position 4 of the best-of.
        b.add({.name = "月光",
               .artists = {"林小雨"},
               .album = "月光",
               .isrc = moon,
               .duration_ms = 252800,
               .track_number = 1},
              {.want = best[3],
               .note = "Chinese; the album's copy cannot be streamed, the best-of's can (same ISRC)"});
    }
    {
        const auto best = b.album({.title = "הכי טובים", .artists = {"נועה לוי"}}, 3,
                                  {{1, {.title = "ים", .isrc = b.isrc(), .duration = 190}},
                                   {2, {.title = "אור ראשון", .isrc = b.isrc(), .duration = 211}},
                                   {3, {.title = "בית", .isrc = b.isrc(), .duration = 245}}});
        // The album holds three short Hebrew titles of one singer, at 190, 211 and 245 s. The
        // wanted one is 0.4 s off and its title is equal letter by letter, so title and length
        // agree although the code is new.
        b.add({.name = "אור ראשון",
               .artists = {"נועה לוי"},
               .album = "אור ראשון",
               .isrc = b.isrc(),
               .duration_ms = 210600},
              {.want = best[1], .note = "Hebrew, reissued with another ISRC"});
    }
    {
        const auto yoru =
            b.single({.title = "Yoru ni Tokeru", .isrc = b.isrc(), .duration = 219, .artists = {"LUMINA"}});
        b.single({.title = "Neon Tokyo", .isrc = b.isrc(), .duration = 240, .artists = {"LUMINA"}});
        // The title has to be read as its romanised form, Yoru ni Tokeru, to be recognised. Length
        // agrees within 0.2 s and the artist is in Latin letters on both sides.
        b.add({.name = "夜に溶ける",
               .artists = {"LUMINA"},
               .album = "夜に溶ける",
               .isrc = b.isrc(),
               .duration_ms = 219200},
              {.want = yoru, .note = "Japanese on Spotify, romanised on TIDAL, another ISRC"});
        // Looks the same as the case above from the outside: a Japanese title, a Latin title by
        // the same artist, and lengths 0.4 s apart. The expected answer is the opposite, because
        // Neon Tokyo is no reading of this title. The pair keeps a matcher from accepting whatever
        // it cannot read.
        b.add(
            {.name = "星屑", .artists = {"LUMINA"}, .album = "星屑", .isrc = b.isrc(), .duration_ms = 240400},
            {.note = "Japanese single TIDAL lacks; a Latin-titled song of the artist has its length"});
    }
}

// A short title stands at the start of a longer one, by the same artist and close in length. A
// test for containment, or a loose similarity, would accept the longer song. Some cases have the
// short title on TIDAL too and must choose it; the others must end without a match.
void title_holds_another(Builder& b) {
    b.phenomenon("Title holds another title");
    {
        const std::string golden = b.isrc();
        const auto faros =
            b.album({.title = "Faros", .artists = {"Jonas Dahl"}}, 10,
                    {{4, {.title = "Luz", .isrc = b.isrc(), .duration = 201, .licensed = false}},
                     {5, {.title = "Luz Dorada", .isrc = golden, .duration = 201}}});
        // The TIDAL copy has a different code and is marked as not licensed, so nothing streamable
        // bears this title. Luz Dorada is 201 s long against 200.7 s and sits right behind it,
        // which makes it the likely wrong pick.
        b.add({.name = "Luz",
               .artists = {"Jonas Dahl"},
               .album = "Faros",
               .isrc = b.isrc(),
               .duration_ms = 200700,
               .track_number = 4},
              {.note = "not licensed here; «Luz Dorada» of the same length follows it on the album"});
        b.add({.name = "Luz Dorada",
               .artists = {"Jonas Dahl"},
               .album = "Faros",
               .isrc = golden,
               .duration_ms = 201200,
               .track_number = 5},
              {.want = faros[4], .note = "the longer title itself"});
    }
    {
        b.album({.title = "Undertow Days", .artists = {"Marta Okafor"}}, 9,
                {{2, {.title = "Hold On", .isrc = b.isrc(), .duration = 198, .popularity = 60}},
                 {5, {.title = "Holding Back", .isrc = b.isrc(), .duration = 230}}});
        // Two decoys begin with the same letters: Hold On, 0.3 s away, and Holding Back, far off
        // at 230 s. The first would pass on whole words and length, so the extra word has to count
        // as a difference.
        b.add({.name = "Hold",
               .artists = {"Marta Okafor"},
               .album = "Hold",
               .isrc = b.isrc(),
               .duration_ms = 198300},
              {.note = "TIDAL lacks it; «Hold On» by the same singer has its length"});
    }
    {
        const std::string angel = b.isrc();
        const auto noches = b.album({.title = "Noches", .artists = {"Óscar Varga"}}, 8,
                                    {{2, {.title = "Ángel", .isrc = angel, .duration = 216}}});
        b.single({.title = "Ángel de la Guarda",
                  .isrc = b.isrc(),
                  .duration = 216,
                  .artists = {"Óscar Varga"},
                  .popularity = 90});
        // The longer title has the same singer and length and a popularity of 90. The right copy
        // shares code, album and place with Spotify, so the ranking of search results must not
        // outweigh them.
        b.add({.name = "Ángel",
               .artists = {"Óscar Varga"},
               .album = "Noches",
               .isrc = angel,
               .duration_ms = 215800,
               .track_number = 2},
              {.want = noches[1], .note = "a more popular longer title of the same length"});
    }
    {
        const auto coleccion = b.album({.title = "Colección", .artists = {"Yara Moreau"}}, 12,
                                       {{3, {.title = "Mar", .isrc = b.isrc(), .duration = 203}},
                                        {7, {.title = "Marea", .isrc = b.isrc(), .duration = 201}}});
        // An equal title has to beat a nearer length. Spotify has 200.6 s; Mar on TIDAL has 203 s
        // and is 2.4 s off, while Marea has 201 s and is only 0.4 s off. Sorting the candidates by
        // length first gives the wrong one.
        b.add({.name = "Mar",
               .artists = {"Yara Moreau"},
               .album = "Mar",
               .isrc = b.isrc(),
               .duration_ms = 200600},
              {.want = coleccion[2], .note = "reissue 2.4 s longer; «Marea» has the length"});
    }
    {
        b.album({.title = "Homecoming", .artists = {"Edda Lund"}}, 2,
                {{1, {.title = "Homecoming", .isrc = b.isrc(), .duration = 225}},
                 {2, {.title = "Far North", .isrc = b.isrc(), .duration = 260}}});
        // The album has two tracks and both are named, so there are no fillers. Homecoming is one
        // word that begins with the wanted title, which a comparison by whole words already
        // rejects, while one by leading letters does not.
        b.add({.name = "Home",
               .artists = {"Edda Lund"},
               .album = "Northbound",
               .isrc = b.isrc(),
               .duration_ms = 225500,
               .track_number = 2},
              {.note = "TIDAL lacks it; «Homecoming» by the same singer has its length"});
    }
    {
        const std::string sol = b.isrc();
        // TIDAL's edition opens with an intro: «Solsticio» sits where Spotify has «Sol».
        const auto verano = b.album({.title = "Verano", .artists = {"Pau Serrano"}}, 9,
                                    {{1, {.title = "Intro", .isrc = b.isrc(), .duration = 62}},
                                     {3, {.title = "Solsticio", .isrc = b.isrc(), .duration = 194}},
                                     {4, {.title = "Sol", .isrc = sol, .duration = 194}}});
        // At place 3 TIDAL has Solsticio with 194 s, and the wanted song with the same 194 s is at
        // place 4. The code belongs to the latter, so index 3 of the result is right although
        // `track_number` is 3 as well.
        b.add({.name = "Sol",
               .artists = {"Pau Serrano"},
               .album = "Verano",
               .isrc = sol,
               .duration_ms = 193700,
               .track_number = 3},
              {.want = verano[3], .note = "«Solsticio» sits at its place on TIDAL's edition"});
    }
    {
        const std::string fire = b.isrc();
        const auto ember = b.album({.title = "Ember", .artists = {"Nora Vinter"}}, 7,
                                   {{1, {.title = "Fire", .isrc = fire, .duration = 187}}});
        b.single({.title = "Fireworks",
                  .isrc = b.isrc(),
                  .duration = 187,
                  .artists = {"Nora Vinter"},
                  .popularity = 90});
        b.add({.name = "Fire",
               .artists = {"Nora Vinter"},
               .album = "Ember",
               .isrc = fire,
               .duration_ms = 187400,
               .track_number = 1},
              {.want = ember[0], .note = "«Fireworks» is more popular and as long"});
    }
    {
        b.album({.title = "Wildfire Years", .artists = {"The Comets"}}, 8,
                {{6, {.title = "Lovesick", .isrc = b.isrc(), .duration = 190}}});
        b.add({.name = "Love",
               .artists = {"The Comets"},
               .album = "Love",
               .isrc = b.isrc(),
               .duration_ms = 190200},
              {.note = "TIDAL lacks it; «Lovesick» by the band has its length"});
    }
    {
        b.single({.title = "Noche, Pt. 2", .isrc = b.isrc(), .duration = 215, .artists = {"Lola Ferrer"}});
        // The part number makes this another song, not another version of the same one. Hence
        // there is no `stand_in`, although the lengths differ by just 0.6 s. Stripping a trailing
        // part number as if it were decoration would create a false match.
        b.add({.name = "Noche",
               .artists = {"Lola Ferrer"},
               .album = "Noche",
               .isrc = b.isrc(),
               .duration_ms = 215600},
              {.note = "TIDAL has only the second part"});
    }
    {
        const std::string eco = b.isrc();
        const auto single = b.single(
            {.title = "Eco", .isrc = eco, .duration = 178, .artists = {"Teo Castaño"}, .popularity = 30});
        b.single({.title = "Ecos del Sur",
                  .isrc = b.isrc(),
                  .duration = 178,
                  .artists = {"Teo Castaño"},
                  .popularity = 80});
        b.add({.name = "Eco", .artists = {"Teo Castaño"}, .album = "Eco", .isrc = eco, .duration_ms = 178300},
              {.want = single, .note = "«Ecos del Sur» is more popular and as long"});
    }
}

// Each row of the table has the same song written in two ways, with a different code on each side.
// The match rests on bringing both spellings to one form before they are compared. The rows cover
// both directions for some signs, so that folding is not done on one side alone.
void typographic_forms(Builder& b, Shared& shared) {
    b.phenomenon("Typographic forms");
    struct Form {
        const char* spotify_title;
        const char* tidal_title;
        const char* spotify_artist;
        const char* tidal_artist;
        int seconds;
        const char* note;
    };
    const Form forms[] = {
        {"Don’t Look Back", "Don't Look Back", "Harbour Pilots", "Harbour Pilots", 219,
         "curly apostrophe on Spotify"},
        {"Won't Stop", "Won’t Stop", "Kira Dawn", "Kira Dawn", 187, "curly apostrophe on TIDAL"},
        {"Rock & Roll Heart", "Rock and Roll Heart", "The Engines", "The Engines", 204, "\"&\" and \"and\""},
        {"Salt and Pepper Sky", "Salt & Pepper Sky", "Mira Castell", "Mira Castell", 232,
         "\"and\" and \"&\""},
        {"The “Blue” Hour", "The \"Blue\" Hour", "Nico Arden", "Nico Arden", 241,
         "curly and straight quotes"},
        {"Wait…", "Wait...", "Ana Rey", "Ana Rey", 176, "ellipsis sign and three dots"},
        {"Mr. Lonely Heart", "Mr Lonely Heart", "Sam Okoro", "Sam Okoro", 208, "\"Mr.\" and \"Mr\""},
        {"Now/Then", "Now / Then", "Pale Signals", "Pale Signals", 226, "slash with and without blanks"},
        {"Rock'n'Roll Lover", "Rock ’n’ Roll Lover", "The Jukebox Saints", "The Jukebox Saints", 163,
         "\"'n'\" written two ways"},
        {"Before — After", "Before - After", "Lina Marsh", "Lina Marsh", 251, "em dash and hyphen"},
        {"Undertow", "Undertow", "Mara & The Tides", "Mara and The Tides", 238, "\"&\" in the band's name"},
        {"Kite Season", "Kite Season", "Nuno + Ilse", "Nuno & Ilse", 199,
         "\"+\" and \"&\" in the duo's name"},
    };
    std::size_t n = 0;
    for (const Form& form : forms) {
        // The TIDAL album gets a neutral name and Spotify's album is called like the song, so the
        // album gives no help. b.isrc() is called once for each side, which makes the codes
        // differ. The 300 ms added to the length keep the sides close: 219 s becomes 219300 ms.
        const auto album =
            b.album({.title = ALBUM_TITLES[n++ % ALBUM_TITLES.size()], .artists = {form.tidal_artist}}, 6,
                    {{2, {.title = form.tidal_title, .isrc = b.isrc(), .duration = form.seconds}}});
        b.add({.name = form.spotify_title,
               .artists = {form.spotify_artist},
               .album = form.spotify_title,
               .isrc = b.isrc(),
               .duration_ms = form.seconds * 1000 + 300},
              {.want = album[1], .note = std::string(form.note) + ", another ISRC"});
    }
    {
        const std::string xray = b.isrc();
        // On TIDAL's edition «Exit Wounds» comes before «X‐Ray Eyes» (written with U+2010); its
        // «Intro» is not licensed here.
        const auto exposure =
            b.album({.title = "Exposure", .artists = {"Velvet Engines"}}, 9,
                    {{1, {.title = "Intro", .isrc = b.isrc(), .duration = 72, .licensed = false}},
                     {2, {.title = "Exit Wounds", .isrc = b.isrc(), .duration = 215, .popularity = 60}},
                     {3, {.title = "X‐Ray Eyes", .isrc = xray, .duration = 215}}});
        // The code put on the TIDAL track is not used here, as this track gets a fresh one. At
        // Spotify's place 2 TIDAL has Exit Wounds with the same 215 s and a popularity of 60. The
        // hyphen U+2010 has to be treated like the plain one, or the right title looks different
        // and the neighbour wins.
        b.add({.name = "X-Ray Eyes",
               .artists = {"Velvet Engines"},
               .album = "Exposure",
               .isrc = b.isrc(),
               .duration_ms = 215400,
               .track_number = 2},
              {.want = exposure[2], .note = "hyphen and U+2010; another song of its length at its place"});
        shared.exposure = exposure;
    }
}

// The same guest can stand in the title, in the artist list or in both, and the services differ in
// which they use. Guests have to be collected from both places before the two sides are compared.
// The table varies the wording; the case after it shows when a guest does make a difference.
void guest_credits(Builder& b, Shared& shared) {
    b.phenomenon("Guest credits");
    struct Guest {
        const char* spotify_title;
        std::vector<std::string> spotify_artists;
        const char* tidal_title;
        std::vector<std::string> tidal_artists;
        int seconds;
        const char* note;
    };
    // In the Fuego row the roles are swapped: TIDAL lists Kai Moreno as the sole artist and has
    // Ana Rey in the title, while Spotify lists both. Comparing main artists alone would fail
    // there. In the Caminos and Canyon rows the guest is missing from TIDAL's artist list and is
    // found only in its title.
    const Guest guests[] = {
        {"Brillo (feat. Tio Brand)",
         {"Inés Vega", "Tio Brand"},
         "Brillo",
         {"Inés Vega", "Tio Brand"},
         203,
         "guest in Spotify's title only"},
        {"Faro (feat. Ilse Varga)",
         {"Hugo Peña", "Ilse Varga"},
         "Faro (ft. Ilse Varga)",
         {"Hugo Peña", "Ilse Varga"},
         221,
         "\"feat.\" and \"ft.\""},
        {"Sombra (with Dario Rossi)",
         {"Lola Peña", "Dario Rossi"},
         "Sombra",
         {"Lola Peña", "Dario Rossi"},
         195,
         "\"with\" in brackets"},
        {"Caminos (feat. Nuno Costa)",
         {"Marta Ibáñez", "Nuno Costa"},
         "Caminos (featuring Nuno Costa)",
         {"Marta Ibáñez"},
         247,
         "\"featuring\"; TIDAL credits the guest in the title only"},
        {"Orbit feat. Kay Mori",
         {"Dex Wilder", "Kay Mori"},
         "Orbit",
         {"Dex Wilder", "Kay Mori"},
         212,
         "\"feat.\" without brackets"},
        {"Fuego (feat. Kai Moreno)",
         {"Ana Rey", "Kai Moreno"},
         "Fuego (feat. Ana Rey)",
         {"Kai Moreno"},
         184,
         "TIDAL lists the guest as the main artist"},
        {"Levante (feat. Björn Lindqvist & Amaia)",
         {"Teo Novák", "Björn Lindqvist", "Amaia"},
         "Levante",
         {"Teo Novák", "Björn Lindqvist", "Amaia"},
         266,
         "two guests joined by \"&\""},
        {"Canyon",
         {"Elena Rossi", "Mo Kato"},
         "Canyon (feat. Mo Kato)",
         {"Elena Rossi"},
         229,
         "guest in TIDAL's title only"},
        {"Cielo (feat. Zoë Quell)",
         {"Hugo Peña", "Zoë Quell"},
         "Cielo (feat. Zoe Quell)",
         {"Hugo Peña", "Zoe Quell"},
         238,
         "guest's name without its accent on TIDAL"},
    };
    // Starting at 6 makes this table begin at another album title than the one before it. The
    // remainder wraps at the end of the list, and a repeated name does no harm as these albums
    // have other artists.
    std::size_t n = 6;
    for (const Guest& guest : guests) {
        const auto album = b.album(
            {.title = ALBUM_TITLES[n++ % ALBUM_TITLES.size()], .artists = {guest.tidal_artists.front()}}, 5,
            {{4,
              {.title = guest.tidal_title,
               .isrc = b.isrc(),
               .duration = guest.seconds,
               .artists = guest.tidal_artists}}});
        b.add({.name = guest.spotify_title,
               .artists = guest.spotify_artists,
               .album = guest.spotify_title,
               .isrc = b.isrc(),
               .duration_ms = guest.seconds * 1000 - 400},
              {.want = album[3], .note = std::string(guest.note) + ", another ISRC"});
    }
    {
        const auto weather =
            b.album({.title = "Weather", .artists = {"Isla Grey"}}, 10,
                    {{2, {.title = "Rain", .isrc = b.isrc(), .duration = 202}},
                     {3, {.title = "Drift", .isrc = b.isrc(), .duration = 201, .popularity = 80}}});
        b.single({.title = "Rain (feat. Milo Hart)",
                  .isrc = b.isrc(),
                  .duration = 200,
                  .artists = {"Isla Grey", "Milo Hart"}});
        // The solo take lasts 202 s and is 1.5 s off, the one with a guest 200 s and 0.5 s off. A
        // credited guest on one side only means another take here, so the farther one is right.
        // Contrast the Canyon row, where Spotify names the guest in its artist list.
        b.add({.name = "Rain",
               .artists = {"Isla Grey"},
               .album = "Rain",
               .isrc = b.isrc(),
               .duration_ms = 200500},
              {.want = weather[1], .note = "solo original; a later take with a guest is closer in length"});
        shared.weather = weather;
    }
}

// One side has the marks on its letters and the other has plain letters, and the codes differ.
// Folding has to be applied to titles and artists alike; in several rows only the artist differs.
void accents(Builder& b) {
    b.phenomenon("Accents on one side");
    struct Accent {
        const char* spotify_title;
        const char* spotify_artist;
        const char* tidal_title;
        const char* tidal_artist;
        int seconds;
        const char* note;
    };
    // Removing combining marks after Unicode decomposition settles é, ñ, ü and ş. The letters ß,
    // ø, Đ and ı have no such decomposition and need a mapping of their own, so that Straße
    // becomes Strasse, Søren Soren, Đêm Dem and Yıldız Yildiz.
    const Accent accents[] = {
        {"Canción del Mar", "Inés Vega", "Cancion del Mar", "Ines Vega", 231, "accents only on Spotify"},
        {"Cancion de Cuna", "Pilar Luna", "Canción de Cuna", "Pilar Luna", 174, "accent only on TIDAL"},
        {"Nordic Light", "Björn Lindqvist", "Nordic Light", "Bjorn Lindqvist", 256,
         "umlaut in the artist on Spotify"},
        {"Straße der Nacht", "Ilse Müller", "Strasse der Nacht", "Ilse Müller", 219, "ß and ss"},
        {"Nordlys", "Søren Dahl", "Nordlys", "Soren Dahl", 242, "ø and o in the artist"},
        {"Đêm Trăng", "Mỹ Linh Trần", "Dem Trang", "My Linh Tran", 263,
         "Vietnamese without its marks on TIDAL"},
        {"Niño Perdido", "Los Faros", "Nino Perdido", "Los Faros", 205, "ñ and n"},
        {"Ça ira mieux", "Chloé Moreau", "Ca ira mieux", "Chloe Moreau", 188, "ç and é dropped on TIDAL"},
        {"Jazmin", "Rocio Alvarez", "Jazmín", "Rocío Álvarez", 211,
         "accents only on TIDAL, title and artist"},
        {"Aşkın Sesi", "Deniz Yıldız", "Askin Sesi", "Deniz Yildiz", 236, "Turkish ş and dotless ı"},
    };
    // The count begins at 12 and there are ten rows, so it passes the end of the 18 titles: the
    // first six rows use indices 12 to 17 and the last four 0 to 3. The remainder is what keeps
    // the index in range.
    std::size_t n = 12;
    for (const Accent& accent : accents) {
        const auto album =
            b.album({.title = ALBUM_TITLES[n++ % ALBUM_TITLES.size()], .artists = {accent.tidal_artist}}, 5,
                    {{3, {.title = accent.tidal_title, .isrc = b.isrc(), .duration = accent.seconds}}});
        b.add({.name = accent.spotify_title,
               .artists = {accent.spotify_artist},
               .album = accent.spotify_title,
               .isrc = b.isrc(),
               .duration_ms = accent.seconds * 1000 + 200},
              {.want = album[2], .note = std::string(accent.note) + ", another ISRC"});
    }
}

// The copy that looks best by album, ranking or code cannot be streamed, but another one can.
// Finding the song is not the end here; whether it streams has to be checked and the search
// continued. Each case has a `want`, as the other copy is the same recording.
void streamable_elsewhere(Builder& b, Shared& shared) {
    b.phenomenon("Streamable copy elsewhere");
    {
        const std::string low = b.isrc();
        const std::string breakwater = b.isrc();
        b.album({.title = "Tide Tables", .artists = {"Ilse Varga"}}, 8,
                {{2, {.title = "Low Tide", .isrc = low, .duration = 224, .available = false}},
                 {5, {.title = "Breakwater", .duration = 247, .available = false}}});
        const auto sea =
            b.album({.title = "Sea Songs", .artists = {VARIOUS}}, 14,
                    {{6, {.title = "Low Tide", .isrc = low, .duration = 224, .artists = {"Ilse Varga"}}}});
        const auto more = b.album(
            {.title = "Sea Songs Vol. 2", .artists = {VARIOUS}}, 14,
            {{3, {.title = "Breakwater", .isrc = breakwater, .duration = 247, .artists = {"Ilse Varga"}}}});
        b.add({.name = "Low Tide",
               .artists = {"Ilse Varga"},
               .album = "Tide Tables",
               .isrc = low,
               .duration_ms = 224300,
               .track_number = 2},
              {.want = sea[5], .note = "album copy unstreamable, compilation copy streamable, one ISRC"});
        // On Tide Tables this song has no code, so the ISRC leads straight to the copy on the
        // second compilation. A search that starts from the album finds title, length and place in
        // order, yet on a track that does not stream, and must not stop there.
        b.add({.name = "Breakwater",
               .artists = {"Ilse Varga"},
               .album = "Tide Tables",
               .isrc = breakwater,
               .duration_ms = 246800,
               .track_number = 5},
              {.want = more[2], .note = "album copy unstreamable and without its ISRC"});
    }
    {
        const std::string satelite = b.isrc();
        b.single({.title = "Satélite",
                  .isrc = satelite,
                  .duration = 193,
                  .artists = {"Amaia Peña"},
                  .available = false,
                  .popularity = 80});
        const auto orbitas = b.album({.title = "Órbitas", .artists = {"Amaia Peña"}}, 10,
                                     {{3, {.title = "Satélite", .isrc = satelite, .duration = 193}}});
        // The single has the album name Spotify gives and a popularity of 80, so it comes up early
        // on two counts. The copy on the artist's album has the same code and length and is the
        // one that plays.
        b.add({.name = "Satélite",
               .artists = {"Amaia Peña"},
               .album = "Satélite",
               .isrc = satelite,
               .duration_ms = 193400},
              {.want = orbitas[2], .note = "the single cannot be streamed, the album's copy can"});
    }
    {
        const std::string rose = b.isrc();
        b.album({.title = "Compass", .artists = {"North Wind"}}, 9,
                {{3, {.title = "Compass Rose", .isrc = rose, .duration = 268, .available = false}}});
        const auto deluxe =
            b.album({.title = "Compass", .version = "Deluxe Edition", .artists = {"North Wind"}}, 13,
                    {{3, {.title = "Compass Rose", .isrc = rose, .duration = 268}}});
        // Two albums have the same title and artist and the song at the same place 3. They differ
        // in the version field and in whether the track streams, so the first album found by name
        // must not settle the matter.
        b.add({.name = "Compass Rose",
               .artists = {"North Wind"},
               .album = "Compass",
               .isrc = rose,
               .duration_ms = 267700,
               .track_number = 3},
              {.want = deluxe[2], .note = "streamable on the deluxe edition only"});
    }
    {
        const std::string gaviota = b.isrc();
        b.album({.title = "Gaviota", .artists = {"Los Relámpagos"}}, 8,
                {{1, {.title = "Gaviota", .isrc = gaviota, .duration = 201, .available = false}}});
        const auto exitos = b.album({.title = "Éxitos", .artists = {"Los Relámpagos"}}, 12,
                                    {{2, {.title = "Gaviota", .isrc = b.isrc(), .duration = 202}}});
        // The code does exist on TIDAL, but on a track that cannot be streamed. The streamable
        // copy has another one and is 0.7 s longer. A hit by ISRC that does not stream must
        // therefore fall back to the search by title rather than end it.
        b.add({.name = "Gaviota",
               .artists = {"Los Relámpagos"},
               .album = "Gaviota",
               .isrc = gaviota,
               .duration_ms = 201300,
               .track_number = 1},
              {.want = exitos[1], .note = "streamable only as a reissue with another ISRC"});
    }
    {
        const std::string lies = b.isrc();
        // Popularity is 50 for the explicit edition and 40 for the clean one. The clean song
        // streams and has the right title, album and length, but it is another edit. The
        // compilation track has the code and the flag, so it is `want`, and the clean one is not
        // even listed under `stand_in`.
        b.edits({.title = "Neon", .artists = {"Vex Harlow"}}, 6, 50, 40,
                {{2,
                  {.title = "Neon Lies",
                   .isrc = lies,
                   .duration = 218,
                   .available = false,
                   .explicit_content = true}}},
                {{2, {.title = "Neon Lies", .isrc = b.isrc(), .duration = 218}}});
        const auto club = b.album({.title = "Club Heat", .artists = {VARIOUS}}, 12,
                                  {{5,
                                    {.title = "Neon Lies",
                                     .isrc = lies,
                                     .duration = 218,
                                     .artists = {"Vex Harlow"},
                                     .explicit_content = true}}});
        b.add({.name = "Neon Lies",
               .artists = {"Vex Harlow"},
               .album = "Neon",
               .isrc = lies,
               .duration_ms = 218200,
               .track_number = 2,
               .explicit_content = true},
              {.want = club[4],
               .note = "explicit album copy unstreamable; the clean edition streams; a compilation has the "
                       "explicit"});
    }
    {
        const std::string wire = b.isrc();
        b.album({.title = "Copper", .artists = {"Tin Horses"}, .popularity = 60}, 8,
                {{1,
                  {.title = "Copper Wire",
                   .isrc = wire,
                   .duration = 236,
                   .available = false,
                   .popularity = 90}}});
        const auto edition = b.album(
            {.title = "Copper", .version = "2020 Edition", .artists = {"Tin Horses"}, .popularity = 20}, 10,
            {{1, {.title = "Copper Wire", .isrc = wire, .duration = 236, .popularity = 20}}});
        // Spotify's compilation is not on TIDAL, so the album is no guide. Of the two copies with
        // this code, the first has popularity 90 and does not stream, the second has 20 and does.
        // Streaming has to be tested before popularity is compared.
        b.add({.name = "Copper Wire",
               .artists = {"Tin Horses"},
               .album = "Indie Summer",
               .album_artists = {VARIOUS},
               .isrc = wire,
               .duration_ms = 235900,
               .track_number = 8},
              {.want = edition[0], .note = "the more popular copy cannot be streamed"});
    }
    {
        // Uses the album and the single added by plain_isrc_hits(), which has to run first. On
        // disc 2 track 2 the album has the song at position 8, marked as unavailable, and the
        // single has the same code and 251 s against 250.6 s.
        b.add(
            {.name = "Slow Tide",
             .artists = {"The Low Tides"},
             .album = "Salt and Iron",
             .isrc = shared.slow_tide_isrc,
             .duration_ms = 250600,
             .disc_number = 2,
             .track_number = 2},
            {.want = shared.slow_tide_single, .note = "second disc's copy unstreamable, the single streams"});
    }
    {
        const std::string lighthouse = b.isrc();
        // Drawn before the album is built because the designated initialiser below reads it. The
        // Shoreline case comes much later, in first_passing_not_best(), and needs the same code.
        // Far Shore on this album likewise serves a case elsewhere, in songs_tidal_lacks().
        shared.shoreline_isrc = b.isrc();
        // «Shelter» here is another song than the one of that name on a later case's compilation.
        shared.beacons =
            b.album({.title = "Beacons", .artists = {"Amelie Stone"}}, 10,
                    {{2, {.title = "Shelter", .isrc = b.isrc(), .duration = 231, .popularity = 80}},
                     {3, {.title = "Shoreline", .isrc = shared.shoreline_isrc, .duration = 215}},
                     {4, {.title = "Lighthouse", .isrc = lighthouse, .duration = 259, .available = false}},
                     {6, {.title = "Far Shore", .isrc = b.isrc(), .duration = 244, .licensed = false}}});
        const auto coastal = b.album({.title = "Coastal Drive", .artists = {VARIOUS}}, 12,
                                     {{7,
                                       {.title = "Lighthouse",
                                        .version = "Album Version",
                                        .isrc = lighthouse,
                                        .duration = 259,
                                        .artists = {"Amelie Stone"}}}});
        // \"Album Version\" on the compilation's track names the plain take, so like \"Original
        // Mix\" it must not count as a difference. The copy on Beacons is at the right place but
        // does not stream.
        b.add({.name = "Lighthouse",
               .artists = {"Amelie Stone"},
               .album = "Beacons",
               .isrc = lighthouse,
               .duration_ms = 258700,
               .track_number = 4},
              {.want = coastal[6], .note = "streamable on a compilation, labelled \"Album Version\""});
    }
}

// The wanted recording is in the catalogue but does not stream, and what does stream under its
// title is another artist's or another kind of version. No label has a `want` or a `stand_in`, so
// choosing a replacement is an error. The notes keep these cases apart from songs that TIDAL
// lacks.
void only_unstreamable(Builder& b, const Shared& shared) {
    b.phenomenon("Only unstreamable copies");
    {
        const std::string ghost = b.isrc();
        b.album({.title = "Static", .artists = {"Pale Signals"}}, 8,
                {{2, {.title = "Ghost Lines", .isrc = ghost, .duration = 211, .available = false}},
                 {4, {.title = "Night Bus", .duration = 187, .available = false}}});
        b.add({.name = "Ghost Lines",
               .artists = {"Pale Signals"},
               .album = "Static",
               .isrc = ghost,
               .duration_ms = 211400,
               .track_number = 2},
              {.note = "the only copy cannot be streamed"});
        // The TIDAL track has no code and Spotify's is fresh, so a lookup by ISRC returns nothing.
        // Only a search by title, artist or album shows that the song is there and unavailable.
        b.add({.name = "Night Bus",
               .artists = {"Pale Signals"},
               .album = "Static",
               .isrc = b.isrc(),
               .duration_ms = 186900,
               .track_number = 4},
              {.note = "the only copy cannot be streamed and has lost its ISRC"});
    }
    {
        const std::string lake = b.isrc();
        const std::string orchid = b.isrc();
        b.album({.title = "Mirror Lake", .artists = {"Ivy Calder"}}, 7,
                {{1, {.title = "Mirror Lake", .isrc = lake, .duration = 243, .available = false}},
                 {3, {.title = "Orchid", .isrc = orchid, .duration = 201, .available = false}}});
        // Both decoys have the exact length of the song they copy. The karaoke single is by other
        // performers; the instrumental is by the singer herself, so the artist check passes there
        // and the version label alone speaks against it.
        b.single({.title = "Mirror Lake",
                  .version = "Karaoke Version",
                  .isrc = b.isrc(),
                  .duration = 243,
                  .artists = {"Sing Along Stars"}});
        b.single({.title = "Orchid",
                  .version = "Instrumental",
                  .isrc = b.isrc(),
                  .duration = 201,
                  .artists = {"Ivy Calder"}});
        b.add({.name = "Mirror Lake",
               .artists = {"Ivy Calder"},
               .album = "Mirror Lake",
               .isrc = lake,
               .duration_ms = 242800,
               .track_number = 1},
              {.note = "unstreamable; a karaoke cover streams"});
        b.add({.name = "Orchid",
               .artists = {"Ivy Calder"},
               .album = "Mirror Lake",
               .isrc = orchid,
               .duration_ms = 201200,
               .track_number = 3},
              {.note = "unstreamable; the instrumental streams"});
    }
    {
        const std::string snow = b.isrc();
        b.album({.title = "Frost", .artists = {"Kai Lindgren"}}, 8,
                {{2, {.title = "Snowline", .isrc = snow, .duration = 226, .available = false}}});
        b.album({.title = "Winter Songs", .artists = {VARIOUS}}, 12,
                {{4,
                  {.title = "Snowline",
                   .isrc = snow,
                   .duration = 226,
                   .artists = {"Kai Lindgren"},
                   .available = false}}});
        // The same code leads to two tracks and neither streams. A search that moves on from the
        // first unavailable copy also has to end properly when the second is no better.
        b.add({.name = "Snowline",
               .artists = {"Kai Lindgren"},
               .album = "Frost",
               .isrc = snow,
               .duration_ms = 225700,
               .track_number = 2},
              {.note = "unstreamable on the album and on a compilation"});
    }
    {
        const std::string rosa = b.isrc();
        b.single({.title = "Rosa",
                  .isrc = rosa,
                  .duration = 198,
                  .artists = {"Carmen Vidal"},
                  .available = false});
        // Title and length equal the wanted song and no version label warns of a cover. The artist
        // is the one thing that differs, so it must stay a firm condition even when the title
        // search yields nothing else that streams.
        b.single({.title = "Rosa", .isrc = b.isrc(), .duration = 198, .artists = {"The Cover Club"}});
        b.add({.name = "Rosa",
               .artists = {"Carmen Vidal"},
               .album = "Rosa",
               .isrc = rosa,
               .duration_ms = 198200},
              {.note = "unstreamable; a cover by another band streams"});
    }
    {
        const std::string pulse = b.isrc();
        b.single({.title = "Pulse",
                  .isrc = pulse,
                  .duration = 224,
                  .artists = {"Neon Atlas"},
                  .available = false});
        b.single({.title = "Pulse",
                  .version = "Kaleido Remix",
                  .isrc = b.isrc(),
                  .duration = 264,
                  .artists = {"Neon Atlas", "Kaleido"}});
        // The remix is 264 s long against 223.6 s, and its artist list includes the wanted band. A
        // remix does not serve for the original here, so the label stays without a `stand_in`.
        b.add({.name = "Pulse",
               .artists = {"Neon Atlas"},
               .album = "Pulse",
               .isrc = pulse,
               .duration_ms = 223600},
              {.note = "unstreamable; a remix streams"});
    }
    // Needs other_scripts() to have run, which adds the single and stores its code. Title, artist
    // and code all agree; the track just does not stream.
    b.add({.name = "灯",
           .artists = {"ひかりのうみ"},
           .album = "灯",
           .isrc = shared.lamp_isrc,
           .duration_ms = 243100},
          {.note = "Japanese single, unstreamable"});
}

// Clean and explicit edits share title, artist, place and length, so the flag and the code are
// what tells them apart. The Spotify flag says which edit is wanted. If only the other edit can be
// had, it goes to `stand_in` instead of `want`.
void edits(Builder& b) {
    b.phenomenon("Clean and explicit edits");
    {
        const std::string dirty = b.isrc();
        const auto gold =
            b.edits({.title = "Dirty Gold", .artists = {"Kay Mori"}}, 8, 60, 70,
                    {{2, {.title = "Dirty Gold", .isrc = dirty, .duration = 201, .explicit_content = true}}},
                    {{2, {.title = "Dirty Gold", .isrc = b.isrc(), .duration = 201}}});
        // The clean edition ranks higher, 70 to 60, and its track has the same 201 s at the same
        // place. Both the code and the flag point to the explicit one, so they have to be looked
        // at before popularity.
        b.add({.name = "Dirty Gold",
               .artists = {"Kay Mori"},
               .album = "Dirty Gold",
               .isrc = dirty,
               .duration_ms = 201300,
               .track_number = 2,
               .explicit_content = true},
              {.want = gold.explicit_ids[1], .note = "explicit; the clean edition is more popular"});
    }
    {
        const std::string halo = b.isrc();
        const std::string burn_clean = b.isrc();
        const std::string gas = b.isrc();
        const std::vector<std::string> duo = {"Ray Okafor", "Mo Kato"};
        // Halo has one code and no flag in both maps, since it is the same recording on either
        // edition. Halo Burn and Gasoline get one code per edit. Ray Okafor is the album's artist
        // while Gasoline names both performers, so the duo is passed on the track itself.
        const auto saints = b.edits(
            {.title = "Saints", .artists = {"Ray Okafor"}}, 8, 80, 30,
            {{1, {.title = "Halo", .isrc = halo, .duration = 176}},
             {4, {.title = "Halo Burn", .isrc = b.isrc(), .duration = 209, .explicit_content = true}},
             {6,
              {.title = "Gasoline", .isrc = gas, .duration = 233, .artists = duo, .explicit_content = true}}},
            {{1, {.title = "Halo", .isrc = halo, .duration = 176}},
             {4, {.title = "Halo Burn", .isrc = burn_clean, .duration = 209}},
             {6, {.title = "Gasoline", .isrc = b.isrc(), .duration = 233, .artists = duo}}});
        // Here the clean edit is wanted while the explicit album ranks first, 80 to 30. Its title
        // also begins with that of another song on the album, Halo, which is 176 s long and so is
        // ruled out by length as well.
        b.add({.name = "Halo Burn",
               .artists = {"Ray Okafor"},
               .album = "Saints",
               .isrc = burn_clean,
               .duration_ms = 208800,
               .track_number = 4},
              {.want = saints.clean_ids[3], .note = "clean; the explicit edition is more popular"});
        b.add({.name = "Gasoline (feat. Mo Kato)",
               .artists = duo,
               .album = "Saints",
               .album_artists = {"Ray Okafor"},
               .isrc = gas,
               .duration_ms = 233400,
               .track_number = 6,
               .explicit_content = true},
              {.want = saints.explicit_ids[5], .note = "explicit, with a guest"});
        b.add({.name = "Halo",
               .artists = {"Ray Okafor"},
               .album = "Saints",
               .isrc = halo,
               .duration_ms = 176100,
               .track_number = 1},
              {.want = saints.explicit_ids[0],
               .also = {saints.clean_ids[0]},
               .note = "never explicit: one ISRC on both editions"});
    }
    {
        const auto only_explicit = b.single({.title = "Static Love",
                                             .isrc = b.isrc(),
                                             .duration = 192,
                                             .artists = {"Juno Vale"},
                                             .explicit_content = true});
        // The Spotify track has no explicit flag, so the clean edit is wanted. Its code is fresh
        // and not that of the single above, which shows that TIDAL's track is another edit. The
        // song is right and the edit is not, hence `stand_in`.
        b.add({.name = "Static Love",
               .artists = {"Juno Vale"},
               .album = "Static Love",
               .isrc = b.isrc(),
               .duration_ms = 191800},
              {.stand_in = {only_explicit}, .note = "clean wanted, TIDAL has only the explicit edit"});
    }
    {
        const auto only_clean =
            b.single({.title = "Bad Habit", .isrc = b.isrc(), .duration = 184, .artists = {"Rico Lane"}});
        b.add({.name = "Bad Habit",
               .artists = {"Rico Lane"},
               .album = "Bad Habit",
               .isrc = b.isrc(),
               .duration_ms = 184300,
               .explicit_content = true},
              {.stand_in = {only_clean}, .note = "explicit wanted, TIDAL has only the clean edit"});
    }
    {
        const auto blackout =
            b.edits({.title = "Blackout", .artists = {"Vex Harlow"}}, 6, 40, 60,
                    {{1, {.title = "Blackout", .isrc = b.isrc(), .duration = 227, .explicit_content = true}}},
                    {{1, {.title = "Blackout", .isrc = b.isrc(), .duration = 227}}});
        // Neither edition has Spotify's code and both have 227 s at place 1, with the clean one
        // more popular at 60 to 40. The explicit flag is the one thing left that decides between
        // them.
        b.add({.name = "Blackout",
               .artists = {"Vex Harlow"},
               .album = "Blackout",
               .isrc = b.isrc(),
               .duration_ms = 227200,
               .track_number = 1,
               .explicit_content = true},
              {.want = blackout.explicit_ids[0], .note = "explicit under an ISRC TIDAL does not have"});
    }
    {
        const std::string knives = b.isrc();
        const auto blades =
            b.edits({.title = "Blades", .artists = {"Dario Ferrer"}}, 8, 50, 50,
                    {{3,
                      {.title = "Knives",
                       .isrc = knives,
                       .duration = 196,
                       .explicit_content = true,
                       .popularity = 40}}},
                    {{3, {.title = "Knives", .isrc = b.isrc(), .duration = 196, .popularity = 70}}});
        // Spotify's album is called Knives and TIDAL's Blades, so the album search does not lead
        // to the editions. In a title search the clean track comes before the explicit one by
        // popularity, 70 to 40. The code and the flag both belong to the second.
        b.add({.name = "Knives",
               .artists = {"Dario Ferrer"},
               .album = "Knives",
               .isrc = knives,
               .duration_ms = 196400,
               .explicit_content = true},
              {.want = blades.explicit_ids[2],
               .note = "explicit single; found by title, the clean one ranks first"});
    }
    {
        const std::string clean = b.isrc();
        const auto wildcard =
            b.edits({.title = "Wildcard", .artists = {"Juno Vale"}}, 5, 80, 35,
                    {{1,
                      {.title = "Wildcard",
                       .isrc = b.isrc(),
                       .duration = 205,
                       .explicit_content = true,
                       .popularity = 80}}},
                    {{1, {.title = "Wildcard", .isrc = clean, .duration = 205, .popularity = 35}}});
        // The mirror image of Knives: the clean edit is wanted and the explicit one has popularity
        // 80 against 35. The code drawn above sits on the clean track, and an unflagged Spotify
        // track must not be given the explicit edit just because it ranks first.
        b.add({.name = "Wildcard",
               .artists = {"Juno Vale"},
               .album = "Wildcard",
               .isrc = clean,
               .duration_ms = 205100,
               .track_number = 1},
              {.want = wildcard.clean_ids[0], .note = "clean; the explicit edition ranks first"});
    }
    {
        const std::string venom = b.isrc();
        const auto editions = b.edits({.title = "Venom", .artists = {"Rico Lane"}}, 6, 50, 40,
                                      {{2,
                                        {.title = "Venom",
                                         .isrc = venom,
                                         .duration = 188,
                                         .available = false,
                                         .explicit_content = true}}},
                                      {{2, {.title = "Venom", .isrc = b.isrc(), .duration = 188}}});
        // Compare Neon Lies in streamable_elsewhere(), where a compilation still had the explicit
        // edit and the clean one was no answer. Here no other explicit copy exists, so the clean
        // edit is accepted, but only as `stand_in`.
        b.add({.name = "Venom",
               .artists = {"Rico Lane"},
               .album = "Venom",
               .isrc = venom,
               .duration_ms = 188300,
               .track_number = 2,
               .explicit_content = true},
              {.stand_in = {editions.clean_ids[1]},
               .note = "explicit edit unstreamable, the clean one streams"});
    }
    {
        const std::string heat = b.isrc();
        const auto heatwave =
            b.single({.title = "Heatwave", .isrc = heat, .duration = 199, .artists = {"Kay Mori"}});
        // TIDAL's track is not flagged, Spotify's is. In Bad Habit the same pair of flags meant
        // two edits, but there the codes differed. An equal code shows one recording, so this is a
        // `want` and the flag gives way.
        b.add({.name = "Heatwave",
               .artists = {"Kay Mori"},
               .album = "Heatwave",
               .isrc = heat,
               .duration_ms = 199400,
               .explicit_content = true},
              {.want = heatwave, .note = "same ISRC; the services disagree on the explicit flag"});
    }
}

// A live take and a studio take are different recordings, yet each may serve for the other when
// the wanted one is missing, even if the lengths are far apart. Such substitutes go to `stand_in`.
// If both are in the catalogue, the right one has to be chosen by label, code or album.
void live_and_studio(Builder& b) {
    b.phenomenon("Live and studio");
    {
        const std::string wildwood = b.isrc();
        const auto roundhouse = b.album({.title = "Live at the Roundhouse", .artists = {"Nora Vinter"}}, 10,
                                        {{3,
                                          {.title = "Wildwood",
                                           .version = "Live at the Roundhouse",
                                           .isrc = wildwood,
                                           .duration = 286}}});
        // Spotify writes the place of the concert after a dash in the title, TIDAL in the version
        // field. The two forms have to be split and compared as title plus version, because the
        // plain titles differ.
        b.add({.name = "Wildwood - Live at the Roundhouse",
               .artists = {"Nora Vinter"},
               .album = "Live at the Roundhouse",
               .isrc = wildwood,
               .duration_ms = 285800,
               .track_number = 3},
              {.want = roundhouse[2], .note = "live, same ISRC"});
    }
    {
        const std::string hollow = b.isrc();
        const std::string way = b.isrc();
        const auto studio =
            b.album({.title = "Hollow", .artists = {"Foxes in Fog"}}, 9,
                    {{1, {.title = "Hollow", .isrc = hollow, .duration = 244}},
                     {2, {.title = "Long Way Down", .isrc = way, .duration = 233, .popularity = 40}},
                     {4, {.title = "Paper Walls", .isrc = b.isrc(), .duration = 241}}});
        b.album(
            {.title = "Live in Oslo", .artists = {"Foxes in Fog"}}, 10,
            {{3, {.title = "Hollow", .version = "Live", .isrc = b.isrc(), .duration = 244, .popularity = 90}},
             {5, {.title = "Long Way Down", .isrc = b.isrc(), .duration = 232, .popularity = 70}}});
        // Spotify's 232.5 s lie exactly between the studio take with 233 s and the live one with
        // 232 s. The live take has no label and is more popular, 70 to 40. The code is the firm
        // evidence for the studio take; the album title Live in Oslo is a hint.
        b.add({.name = "Long Way Down",
               .artists = {"Foxes in Fog"},
               .album = "Indie Essentials",
               .album_artists = {VARIOUS},
               .isrc = way,
               .duration_ms = 232500,
               .track_number = 14},
              {.want = studio[1], .note = "a live album lists its take without a version label"});
        // The studio take is 241 s long and the wanted one 262.2 s. A gap of 21.2 s would rule out
        // the same recording, but a live take often runs longer, so the length must not keep the
        // studio take from being a substitute.
        b.add({.name = "Paper Walls - Live",
               .artists = {"Foxes in Fog"},
               .album = "Live Session",
               .isrc = b.isrc(),
               .duration_ms = 262200,
               .track_number = 1},
              {.stand_in = {studio[3]}, .note = "live wanted, TIDAL has the studio take"});
        // Studio and live takes are both 244 s long, and the live one has popularity 90. Its
        // version label, its code and its album speak against it, so three signs have to prevail
        // over the ranking.
        b.add({.name = "Hollow",
               .artists = {"Foxes in Fog"},
               .album = "Hollow",
               .isrc = hollow,
               .duration_ms = 244300,
               .track_number = 1},
              {.want = studio[0], .note = "studio; a popular live take of the same length"});
    }
    {
        const auto apollo =
            b.album({.title = "Live at the Apollo", .artists = {"Marlow Reed"}}, 8,
                    {{5, {.title = "Glass Tower", .version = "Live", .isrc = b.isrc(), .duration = 268}}});
        // The other direction of the Paper Walls case: studio is wanted and only a live take
        // exists, 24.9 s longer. The live take is accepted as `stand_in` and would be wrong as
        // `want`.
        b.add({.name = "Glass Tower",
               .artists = {"Marlow Reed"},
               .album = "Glass Tower",
               .isrc = b.isrc(),
               .duration_ms = 243100,
               .track_number = 1},
              {.stand_in = {apollo[4]}, .note = "studio wanted, TIDAL has a live take"});
        const std::string sundown = b.isrc();
        const auto live = b.single({.title = "Sundown",
                                    .version = "Live",
                                    .isrc = sundown,
                                    .duration = 254,
                                    .artists = {"Marlow Reed"}});
        // Here the live label stands in round brackets in Spotify's title, in Wildwood it came
        // after a dash. Both have to be recognised as the same kind of addition. The code and
        // 253.7 s against 254 s confirm the match.
        b.add({.name = "Sundown (Live)",
               .artists = {"Marlow Reed"},
               .album = "Sundown (Live)",
               .isrc = sundown,
               .duration_ms = 253700},
              {.want = live, .note = "live in brackets on Spotify, TIDAL's version label"});
    }
    {
        const std::string saints = "The Neon Saints";
        const auto arcadia = b.album({.title = "Arcadia", .artists = {saints}}, 8,
                                     {{1, {.title = "Arcade", .isrc = b.isrc(), .duration = 284}},
                                      {2, {.title = "Tidal Wave", .isrc = b.isrc(), .duration = 270}}});
        const auto wembley = b.album(
            {.title = "Live at Wembley", .artists = {saints}}, 12,
            {{5, {.title = "Arcade", .version = "Live at Wembley", .isrc = b.isrc(), .duration = 313}}});
        b.album({.title = "Live in Tokyo", .artists = {saints}}, 12,
                {{7, {.title = "Arcade", .version = "Live in Tokyo", .isrc = b.isrc(), .duration = 311}}});
        const auto red_rocks = b.album(
            {.title = "Live at Red Rocks", .artists = {saints}}, 10,
            {{2,
              {.title = "Tidal Wave", .version = "Live at Red Rocks", .isrc = b.isrc(), .duration = 296}}});
        // Wembley's take has 313 s and is 1.8 s off, Tokyo's has 311 s and is 0.2 s off. The name
        // of the venue in the label has to count for more than length, or the wrong concert is
        // chosen.
        b.add({.name = "Arcade - Live at Wembley",
               .artists = {saints},
               .album = "Live at Wembley",
               .isrc = b.isrc(),
               .duration_ms = 311200,
               .track_number = 5},
              {.want = wembley[4], .note = "the Wembley take; the Tokyo take is closer in length"});
        // No concert in the catalogue is the one Spotify has. The Red Rocks take is 4.4 s shorter
        // and the studio take 30.4 s shorter, and both are accepted as substitutes. Neither is
        // `want`, since a bare \"Live\" must not be read as a match for just any concert.
        b.add({.name = "Tidal Wave - Live",
               .artists = {saints},
               .album = "Live in Madrid",
               .isrc = b.isrc(),
               .duration_ms = 300400,
               .track_number = 2},
              {.stand_in = {red_rocks[1], arcadia[1]},
               .note = "a concert TIDAL lacks; another concert's take and the studio one"});
    }
    {
        const auto collection =
            b.album({.title = "The Arcadians Collection", .artists = {"The Arcadians"}}, 12,
                    {{3, {.title = "Harbour Song", .isrc = b.isrc(), .duration = 246, .popularity = 30}}});
        b.album({.title = "Live at the Forum", .artists = {"The Arcadians"}}, 9,
                {{4, {.title = "Harbour Song", .isrc = b.isrc(), .duration = 245, .popularity = 80}}});
        // The live take has exactly 245 s and popularity 80, the studio take 246 s and 30. No code
        // fits and the live track has no label. The album title Live at the Forum is the only
        // sign, so the album has to be searched for live words too.
        b.add({.name = "Harbour Song",
               .artists = {"The Arcadians"},
               .album = "First Harbour",
               .isrc = b.isrc(),
               .duration_ms = 245000,
               .track_number = 2},
              {.want = collection[2],
               .note = "studio reissue; an unlabelled live take is closer in length and more popular"});
    }
    {
        const auto threads = b.album({.title = "Threads", .artists = {"Ana Rey"}}, 6,
                                     {{2, {.title = "Silver Thread", .isrc = b.isrc(), .duration = 222}}});
        // The wanted session is 231.5 s long and the studio take 222 s, a gap of 9.5 s. The text
        // after the dash marks a live recording and has to be taken off the title before the
        // search, or nothing is found.
        b.add({.name = "Silver Thread - Live from Spotify NYC",
               .artists = {"Ana Rey"},
               .album = "Spotify Singles",
               .isrc = b.isrc(),
               .duration_ms = 231500,
               .track_number = 1},
              {.stand_in = {threads[1]}, .note = "a session only Spotify has; TIDAL has the studio take"});
    }
}

// A remaster asked for by name is wanted as that remaster; the original, or one of another year,
// is only a substitute, and the reverse holds too. The services word the label differently, so
// \"2011 Remaster\" and \"Remastered 2011\" have to be read as one.
void remasters(Builder& b) {
    b.phenomenon("Remasters");
    const std::string kings = "The Orchard Kings";
    {
        const std::string lines = b.isrc();
        const std::string dust = b.isrc();
        b.album({.title = "Silver Lines", .artists = {kings}, .popularity = 50}, 8,
                {{1, {.title = "Silver Lines", .isrc = b.isrc(), .duration = 263}},
                 {3, {.title = "Dust Road", .isrc = b.isrc(), .duration = 198}}});
        const auto remaster = b.album(
            {.title = "Silver Lines", .version = "2011 Remaster", .artists = {kings}, .popularity = 30}, 8,
            {{1, {.title = "Silver Lines", .version = "Remastered 2011", .isrc = lines, .duration = 264}},
             {3, {.title = "Dust Road", .version = "Remastered 2011", .isrc = b.isrc(), .duration = 198}}});
        // Spotify has 263.4 s; the original with 263 s is slightly nearer than the remaster with
        // 264 s, and its album ranks higher at 50 to 30. The code belongs to the remaster, as does
        // the label, so both have to come before length and rank.
        b.add({.name = "Silver Lines - 2011 Remaster",
               .artists = {kings},
               .album = "Silver Lines (2011 Remaster)",
               .isrc = lines,
               .duration_ms = 263400,
               .track_number = 1},
              {.want = remaster[0], .note = "2011 remaster; the original album ranks first"});
        // The code drawn for this song stands on no TIDAL track, unlike in the case before.
        // Original and remaster are both 198 s long, so only the label, with its year, leads to
        // the remaster.
        b.add({.name = "Dust Road - 2011 Remaster",
               .artists = {kings},
               .album = "Silver Lines (2011 Remaster)",
               .isrc = dust,
               .duration_ms = 198300,
               .track_number = 3},
              {.want = remaster[2], .note = "2011 remaster under another ISRC; the original ranks first"});
        const auto moonrise =
            b.album({.title = "Moonrise (Remastered)", .artists = {kings}}, 6,
                    {{2, {.title = "Moonrise (Remastered 2009)", .isrc = b.isrc(), .duration = 236}}});
        // TIDAL has the label in brackets inside the title and leaves the version field empty.
        // Labels have to be taken from the title on both sides, not just from the field meant for
        // them.
        b.add({.name = "Moonrise - Remastered 2009",
               .artists = {kings},
               .album = "Moonrise (Remastered)",
               .isrc = b.isrc(),
               .duration_ms = 235800,
               .track_number = 2},
              {.want = moonrise[1], .note = "TIDAL writes the remaster in the title"});
        const auto harvest = b.album(
            {.title = "Harvest", .version = "Remastered", .artists = {kings}}, 9,
            {{2,
              {.title = "Harvest Road", .version = "Remastered 2015", .isrc = b.isrc(), .duration = 251}}});
        // Spotify's title has no label, so the original is wanted. Song, album and place agree,
        // but TIDAL's track is marked as remastered and has another code, which makes it a
        // substitute rather than the answer.
        b.add({.name = "Harvest Road",
               .artists = {kings},
               .album = "Harvest",
               .isrc = b.isrc(),
               .duration_ms = 250800,
               .track_number = 2},
              {.stand_in = {harvest[1]}, .note = "original wanted, TIDAL has only a remaster"});
    }
    {
        const std::string delta = "Delta Lane";
        const auto original = b.album({.title = "Firefly", .artists = {delta}}, 8,
                                      {{4, {.title = "Firefly", .isrc = b.isrc(), .duration = 229}}});
        const auto later = b.album(
            {.title = "Firefly", .version = "2019 Remaster", .artists = {delta}}, 8,
            {{4, {.title = "Firefly", .version = "2019 Remaster", .isrc = b.isrc(), .duration = 229}}});
        // The original and the 2019 remaster are both 229 s long and neither is the version of
        // 2011. Both are accepted as substitutes. Treating \"Remaster\" as equal regardless of the
        // year would wrongly turn the second one into a full match.
        b.add({.name = "Firefly - 2011 Remaster",
               .artists = {delta},
               .album = "Firefly (2011 Remaster)",
               .isrc = b.isrc(),
               .duration_ms = 229300,
               .track_number = 4},
              {.stand_in = {original[3], later[3]},
               .note = "2011 remaster wanted; TIDAL has the original and a 2019 one"});
        const std::string valley = b.isrc();
        const auto blue = b.album(
            {.title = "Blue Valley", .version = "Remastered", .artists = {delta}}, 5,
            {{1, {.title = "Blue Valley", .version = "Remastered 2009", .isrc = valley, .duration = 212}}});
        // One side names the year and the other does not. A missing year is no contradiction,
        // unlike 2011 against 2019 in the case before, and the common code confirms that it is the
        // same remaster.
        b.add({.name = "Blue Valley - Remastered",
               .artists = {delta},
               .album = "Blue Valley (Remastered)",
               .isrc = valley,
               .duration_ms = 212100,
               .track_number = 1},
              {.want = blue[0], .note = "remaster without its year on Spotify, same ISRC"});
        const std::string still = b.isrc();
        b.album({.title = "Stillwater", .artists = {delta}}, 6,
                {{1, {.title = "Stillwater", .isrc = still, .duration = 247, .available = false}}});
        const auto still_remaster = b.album(
            {.title = "Stillwater", .version = "Remastered", .artists = {delta}}, 6,
            {{1, {.title = "Stillwater", .version = "2014 Remaster", .isrc = b.isrc(), .duration = 247}}});
        // The code is on TIDAL, on a track that does not stream. The remaster has another code and
        // the same 247 s. Compare Gaviota in streamable_elsewhere(), where an unlabelled reissue
        // was a `want`; the label makes this one a substitute.
        b.add({.name = "Stillwater",
               .artists = {delta},
               .album = "Stillwater",
               .isrc = still,
               .duration_ms = 246600,
               .track_number = 1},
              {.stand_in = {still_remaster[0]}, .note = "the original cannot be streamed, its remaster can"});
        const std::string fields = b.isrc();
        const auto open = b.single({.title = "Open Fields",
                                    .version = "Remastered",
                                    .isrc = fields,
                                    .duration = 193,
                                    .artists = {delta}});
        b.add({.name = "Open Fields (Remastered)",
               .artists = {delta},
               .album = "Open Fields (Remastered)",
               .isrc = fields,
               .duration_ms = 192800},
              {.want = open, .note = "remaster in brackets on Spotify"});
    }
    {
        const std::string milo = "Milo Hart";
        b.album({.title = "Crossroads", .artists = {milo}, .popularity = 70}, 8,
                {{1, {.title = "Crossroads", .isrc = b.isrc(), .duration = 258, .popularity = 70}}});
        b.album({.title = "Night Train", .artists = {milo}, .popularity = 60}, 8,
                {{1, {.title = "Night Train", .isrc = b.isrc(), .duration = 246, .popularity = 60}}});
        const auto anthology =
            b.album({.title = "Milo Hart Anthology", .artists = {milo}, .popularity = 30}, 14,
                    {{5,
                      {.title = "Crossroads",
                       .version = "2015 Remaster",
                       .isrc = b.isrc(),
                       .duration = 258,
                       .popularity = 30}},
                     {9,
                      {.title = "Night Train",
                       .version = "Remastered 2011",
                       .isrc = b.isrc(),
                       .duration = 243,
                       .popularity = 30}}});
        // Both takes last 258 s and the original has popularity 70 against 30, on an album of the
        // name Spotify gives. The remaster sits at position 5 of an anthology, so the search must
        // not end with the album of the right name.
        b.add({.name = "Crossroads - 2015 Remaster",
               .artists = {milo},
               .album = "Crossroads (2015 Remaster)",
               .isrc = b.isrc(),
               .duration_ms = 258200,
               .track_number = 1},
              {.want = anthology[4],
               .note = "the remaster is on an anthology; the original album ranks first"});
        // The nearer length belongs to the original, so the label has to decide before the length
        // does. The index 8 is position 9 of the anthology, where the label is worded the other
        // way round.
        b.add({.name = "Night Train - 2011 Remaster",
               .artists = {milo},
               .album = "Night Train (2011 Remaster)",
               .isrc = b.isrc(),
               .duration_ms = 245300,
               .track_number = 1},
              {.want = anthology[8], .note = "the remaster is 2.3 s shorter; the original is 0.7 s longer"});
    }
}

// Edits and mixes of different lengths do not stand in for each other, in contrast to live and
// studio takes. A case whose own cut is missing therefore has neither `want` nor `stand_in`. Where
// several cuts exist, label and length normally agree on the right one.
void radio_edits(Builder& b) {
    b.phenomenon("Radio edits and extended mixes");
    const std::string pulse = "Pulse Theory";
    {
        const std::string radio = b.isrc();
        const std::string album_take = b.isrc();
        // The record has three tracks and each is named, so no filler is added. It holds two cuts
        // of Skyline, at 208 s and 430 s, and the album take of 302 s follows on another record.
        // The title alone thus finds three candidates.
        const auto ep = b.album(
            {.title = "Skyline", .artists = {pulse}}, 3,
            {{1, {.title = "Skyline", .version = "Radio Edit", .isrc = radio, .duration = 208}},
             {2, {.title = "Skyline", .version = "Extended Mix", .isrc = b.isrc(), .duration = 430}},
             {3, {.title = "Afterglow", .version = "Radio Edit", .isrc = b.isrc(), .duration = 205}}});
        const auto horizons = b.album({.title = "Horizons", .artists = {pulse}}, 9,
                                      {{3, {.title = "Skyline", .isrc = album_take, .duration = 302}},
                                       {5, {.title = "Afterglow", .isrc = b.isrc(), .duration = 280}}});
        b.add({.name = "Skyline - Radio Edit",
               .artists = {pulse},
               .album = "Skyline",
               .isrc = radio,
               .duration_ms = 208200,
               .track_number = 1},
              {.want = ep[0], .note = "radio edit beside the album take and an extended mix"});
        // Spotify's title has no label and TIDAL's album take has none either, so the two labelled
        // cuts are out. Length says the same: 301.6 s against 302 s, while the others have 208 s
        // and 430 s.
        b.add({.name = "Skyline",
               .artists = {pulse},
               .album = "Horizons",
               .isrc = album_take,
               .duration_ms = 301600,
               .track_number = 3},
              {.want = horizons[2], .note = "album take beside the radio edit and an extended mix"});
        // The wanted mix lasts 400.3 s; TIDAL has a radio edit of 205 s and an album take of 280
        // s. The gaps of 195.3 s and 120.3 s are what bars them as substitutes, and the label
        // stays empty.
        b.add({.name = "Afterglow - Extended Mix",
               .artists = {pulse},
               .album = "Afterglow (Remixes)",
               .isrc = b.isrc(),
               .duration_ms = 400300,
               .track_number = 2},
              {.note = "extended mix TIDAL lacks; a take of another length does not stand in"});
        const auto gravity = b.single({.title = "Gravity",
                                       .version = "Single Edit",
                                       .isrc = b.isrc(),
                                       .duration = 205,
                                       .artists = {pulse}});
        b.album({.title = "Gravity Well", .artists = {pulse}}, 8,
                {{7, {.title = "Gravity", .isrc = b.isrc(), .duration = 262}}});
        // \"Single Edit\" is handled like other cuts: the label has to agree, and the length of
        // 205.4 s against 205 s does too. The album take with 262 s has the same title and no
        // label.
        b.add({.name = "Gravity - Single Edit",
               .artists = {pulse},
               .album = "Gravity",
               .isrc = b.isrc(),
               .duration_ms = 205400},
              {.want = gravity, .note = "\"Single Edit\", another ISRC"});
        const auto momentum = b.album(
            {.title = "Momentum", .artists = {pulse}}, 2,
            {{1,
              {.title = "Momentum",
               .version = "Radio Edit",
               .isrc = b.isrc(),
               .duration = 208,
               .popularity = 80}},
             {2, {.title = "Momentum", .version = "Extended Version", .isrc = b.isrc(), .duration = 392}}});
        b.add(
            {.name = "Momentum - Extended Version",
             .artists = {pulse},
             .album = "Momentum",
             .isrc = b.isrc(),
             .duration_ms = 391700,
             .track_number = 2},
            {.want = momentum[1], .note = "extended version, another ISRC; the radio edit is more popular"});
    }
    {
        const std::string coral = "Coral Drive";
        b.album({.title = "Currents", .artists = {coral}}, 8,
                {{2, {.title = "Riptide", .isrc = b.isrc(), .duration = 290}},
                 {5, {.title = "Solar", .isrc = b.isrc(), .duration = 254}}});
        // The reverse of the Afterglow case: the short cut is wanted and only the album take
        // exists, 290 s against 210.2 s. A matcher that drops \"Radio Edit\" from the title finds
        // it and has to reject it by length.
        b.add({.name = "Riptide - Radio Edit",
               .artists = {coral},
               .album = "Riptide",
               .isrc = b.isrc(),
               .duration_ms = 210200},
              {.note = "radio edit wanted, TIDAL has only the album take, of another length"});
        const auto solar =
            b.single({.title = "Solar (Radio Edit)", .isrc = b.isrc(), .duration = 212, .artists = {coral}});
        // TIDAL's label is in the title here and in the version field for Skyline. After both are
        // split into title and label, the cut of 212 s fits 212.4 s, and the unlabelled album take
        // of 254 s does not.
        b.add({.name = "Solar - Radio Edit",
               .artists = {coral},
               .album = "Solar",
               .isrc = b.isrc(),
               .duration_ms = 212400},
              {.want = solar, .note = "TIDAL writes \"Radio Edit\" in the title, another ISRC"});
        const auto summer = b.album({.title = "Summer Drive", .artists = {VARIOUS}}, 12,
                                    {{6,
                                      {.title = "Daylight",
                                       .isrc = b.isrc(),
                                       .duration = 251,
                                       .artists = {coral},
                                       .popularity = 30}}});
        b.single({.title = "Daylight",
                  .version = "Radio Edit",
                  .isrc = b.isrc(),
                  .duration = 200,
                  .artists = {coral},
                  .popularity = 90});
        // The radio edit has popularity 90 against 30 and also exists as a single under the album
        // name Spotify gives. It is 200 s long, though, and Spotify has 250.6 s without a label,
        // which fits the copy of 251 s on the compilation.
        b.add({.name = "Daylight",
               .artists = {coral},
               .album = "Daylight",
               .isrc = b.isrc(),
               .duration_ms = 250600},
              {.want = summer[5], .note = "album take reissued; the radio edit is more popular"});
        const std::string waves = b.isrc();
        const auto edit = b.single(
            {.title = "Waves", .version = "Edit", .isrc = waves, .duration = 221, .artists = {coral}});
        // A bare \"Edit\" has to be recognised as a version label after the dash. The code is the
        // same on both sides, so a title check that saw \"Waves - Edit\" and \"Waves\" as
        // different songs would lose a sure hit.
        b.add({.name = "Waves - Edit",
               .artists = {coral},
               .album = "Waves",
               .isrc = waves,
               .duration_ms = 221300},
              {.want = edit, .note = "\"Edit\", same ISRC"});
    }
}

// Acoustic, piano and demo takes follow the same rule as live ones: the labelled take is wanted if
// it exists, otherwise another take of the song is a substitute. Studio takes nearby have similar
// lengths or higher popularity, so the label has to be read first.
void acoustic_and_demo(Builder& b) {
    b.phenomenon("Acoustic and demo takes");
    const std::string wren = "Wren Harper";
    {
        const std::string acoustic = b.isrc();
        const auto woodlands =
            b.album({.title = "Woodlands", .artists = {wren}}, 8,
                    {{1, {.title = "Lanterns", .isrc = b.isrc(), .duration = 236}},
                     {2, {.title = "Birch Tree", .isrc = b.isrc(), .duration = 220, .licensed = false}},
                     {4, {.title = "Letters", .isrc = b.isrc(), .duration = 199}},
                     {5, {.title = "Canopy", .isrc = b.isrc(), .duration = 247}},
                     {7, {.title = "Snowfall", .isrc = b.isrc(), .duration = 220, .popularity = 70}}});
        const auto sessions =
            b.album({.title = "Woodlands", .version = "Acoustic Sessions", .artists = {wren}}, 6,
                    {{2, {.title = "Birch Tree", .version = "Acoustic", .isrc = b.isrc(), .duration = 205}},
                     {3, {.title = "Canopy", .version = "Acoustic", .isrc = b.isrc(), .duration = 239}},
                     {5,
                      {.title = "Snowfall",
                       .version = "Piano Version",
                       .isrc = b.isrc(),
                       .duration = 231,
                       .popularity = 20}}});
        const auto lanterns = b.single({.title = "Lanterns",
                                        .version = "Acoustic",
                                        .isrc = acoustic,
                                        .duration = 229,
                                        .artists = {wren}});
        // The acoustic take has 229 s and Spotify's code, the studio take on Woodlands has 236 s
        // and another. Title and artist are the same for both, so a search by title returns the
        // pair and the label has to separate them.
        b.add({.name = "Lanterns - Acoustic",
               .artists = {wren},
               .album = "Lanterns (Acoustic)",
               .isrc = acoustic,
               .duration_ms = 229300},
              {.want = lanterns, .note = "acoustic, same ISRC; the studio take exists"});
        // The studio take on TIDAL is marked as not licensed. The acoustic one is 15.5 s shorter
        // and still accepted as `stand_in`. Snowfall on the same album has 220 s against 220.5 s
        // and would win if length counted more than the title.
        b.add({.name = "Birch Tree",
               .artists = {wren},
               .album = "Woodlands",
               .isrc = b.isrc(),
               .duration_ms = 220500,
               .track_number = 2},
              {.stand_in = {sessions[1]}, .note = "studio take not licensed here; an acoustic take streams"});
        // The demo is 187 s long and the studio take 199 s. As with live takes, the 12 s between
        // them do not stop the studio take from being a substitute; the label \"Demo\" just keeps
        // it from being the answer.
        b.add({.name = "Letters - Demo",
               .artists = {wren},
               .album = "Letters (Demo)",
               .isrc = b.isrc(),
               .duration_ms = 187000},
              {.stand_in = {woodlands[3]}, .note = "demo wanted, TIDAL has the studio take"});
        // \"Acoustic Version\" and \"Acoustic\" mean the same, so the word \"Version\" must not
        // count as a difference. The acoustic take has 239 s against 239.2 s, the studio take 247
        // s.
        b.add({.name = "Canopy - Acoustic Version",
               .artists = {wren},
               .album = "Canopy (Acoustic Version)",
               .isrc = b.isrc(),
               .duration_ms = 239200},
              {.want = sessions[2], .note = "\"Acoustic Version\" and \"Acoustic\", another ISRC"});
        b.add({.name = "Snowfall - Piano Version",
               .artists = {wren},
               .album = "Snowfall (Piano Version)",
               .isrc = b.isrc(),
               .duration_ms = 231300},
              {.want = sessions[4], .note = "piano version, another ISRC; the studio take is more popular"});
    }
    {
        const std::string ollie = "Ollie Brandt";
        b.album({.title = "Carnival", .artists = {ollie}, .popularity = 70}, 8,
                {{3, {.title = "Ferris Wheel", .isrc = b.isrc(), .duration = 215, .popularity = 70}},
                 {5, {.title = "Harbour Walls", .isrc = b.isrc(), .duration = 224}}});
        const auto deluxe =
            b.album({.title = "Carnival", .version = "Deluxe", .artists = {ollie}, .popularity = 20}, 12,
                    {{11,
                      {.title = "Ferris Wheel",
                       .version = "Demo",
                       .isrc = b.isrc(),
                       .duration = 216,
                       .popularity = 20}}});
        // The studio take is 0.2 s off and the demo 0.8 s, and the studio take is more popular at
        // 70 to 20. Both speak for the wrong one. The demo is index 10, position 11 of the deluxe
        // edition, and has the label Spotify asks for.
        b.add({.name = "Ferris Wheel - Demo",
               .artists = {ollie},
               .album = "Ferris Wheel (Demo)",
               .isrc = b.isrc(),
               .duration_ms = 215200},
              {.want = deluxe[10], .note = "demo on a deluxe edition; the studio take is as long"});
        const std::string walls = b.isrc();
        const auto acoustic = b.single(
            {.title = "Harbour Walls (Acoustic)", .isrc = walls, .duration = 198, .artists = {ollie}});
        b.add({.name = "Harbour Walls (Acoustic)",
               .artists = {ollie},
               .album = "Harbour Walls (Acoustic)",
               .isrc = walls,
               .duration_ms = 198300},
              {.want = acoustic, .note = "acoustic in the title on both sides"});
        const auto collected =
            b.album({.title = "Collected", .artists = {ollie}}, 12,
                    {{4, {.title = "Marigold", .isrc = b.isrc(), .duration = 207, .popularity = 30}}});
        b.single({.title = "Marigold",
                  .version = "Acoustic",
                  .isrc = b.isrc(),
                  .duration = 207,
                  .artists = {ollie},
                  .popularity = 90});
        // Here the unlabelled take is wanted. The acoustic single has the same 207 s, popularity
        // 90 and the album name Spotify gives, while the studio take has 30 and is on a
        // collection. The label on the wrong one has to outweigh all of that.
        b.add({.name = "Marigold",
               .artists = {ollie},
               .album = "Marigold",
               .isrc = b.isrc(),
               .duration_ms = 207300},
              {.want = collected[3], .note = "studio reissue; an acoustic take is as long and more popular"});
    }
}

// Karaoke, instrumental and a cappella versions lack a part of the song, and a remix by someone
// else is another work. None of them stands in for the song or the other way round, so these cases
// leave `stand_in` empty. Where the label on both sides is the same, the version is a normal
// `want`.
void remix_and_karaoke_traps(Builder& b) {
    b.phenomenon("Remix, instrumental and karaoke traps");
    const std::string hana = "Hana Sato";
    {
        // single() cannot set a version on the album, so the spec is written out and passed to
        // album() with a size of 1. Both the album and its track then bear the karaoke label, and
        // the artist is the real singer, which leaves the label as the only warning.
        TidalAlbumSpec karaoke{.title = "Mirrors", .version = "Karaoke Version", .artists = {hana}};
        b.album(karaoke, 1,
                {{1, {.title = "Mirrors", .version = "Karaoke Version", .isrc = b.isrc(), .duration = 212}}});
        b.add({.name = "Mirrors",
               .artists = {hana},
               .album = "Mirrors",
               .isrc = b.isrc(),
               .duration_ms = 212500},
              {.note = "TIDAL has only the singer's own karaoke version"});
        b.single({.title = "Glass Bird",
                  .version = "A Cappella",
                  .isrc = b.isrc(),
                  .duration = 199,
                  .artists = {hana}});
        // The wanted song has no label and the one on TIDAL does. Singer and title agree and the
        // lengths are 0.4 s apart, so a matcher that knows karaoke but not \"A Cappella\" would
        // accept it. The Comet case below has the other spelling.
        b.add({.name = "Glass Bird",
               .artists = {hana},
               .album = "Glass Bird",
               .isrc = b.isrc(),
               .duration_ms = 199400},
              {.note = "TIDAL has only an a cappella take"});
        b.single({.title = "Cinder",
                  .version = "Instrumental",
                  .isrc = b.isrc(),
                  .duration = 183,
                  .artists = {hana}});
        b.add(
            {.name = "Cinder", .artists = {hana}, .album = "Cinder", .isrc = b.isrc(), .duration_ms = 183300},
            {.note = "TIDAL has only the instrumental"});
        b.single(
            {.title = "Comet", .version = "Acapella", .isrc = b.isrc(), .duration = 176, .artists = {hana}});
        b.add({.name = "Comet", .artists = {hana}, .album = "Comet", .isrc = b.isrc(), .duration_ms = 176200},
              {.note = "TIDAL has only an \"Acapella\" take"});
        b.single({.title = "Lullaby", .isrc = b.isrc(), .duration = 190, .artists = {hana}});
        // The direction is reversed: Spotify asks for the instrumental, and TIDAL's track has no
        // label. Dropping the bracket from the title would give an equal title and a length 0.1 s
        // away, so the label must survive the clean-up.
        b.add({.name = "Lullaby (Instrumental)",
               .artists = {hana},
               .album = "Lullaby (Instrumental)",
               .isrc = b.isrc(),
               .duration_ms = 190100},
              {.note = "instrumental wanted, TIDAL has only the sung take"});
    }
    {
        const std::string luna = "Luna Park";
        const std::string velvet = b.isrc();
        const auto remix = b.single({.title = "Velvet Sky",
                                     .version = "DJ Nova Remix",
                                     .isrc = velvet,
                                     .duration = 334,
                                     .artists = {luna, "DJ Nova"}});
        b.add({.name = "Velvet Sky - DJ Nova Remix",
               .artists = {luna, "DJ Nova"},
               .album = "Velvet Sky (DJ Nova Remix)",
               .isrc = velvet,
               .duration_ms = 333600},
              {.want = remix, .note = "remix, same ISRC"});
        const auto starlight = b.album(
            {.title = "Starlight", .artists = {luna}}, 6,
            {{1, {.title = "Starlight", .isrc = b.isrc(), .duration = 230}},
             {6, {.title = "Starlight", .version = "Instrumental", .isrc = b.isrc(), .duration = 230}}});
        b.single({.title = "Starlight",
                  .version = "Kaleido Remix",
                  .isrc = b.isrc(),
                  .duration = 298,
                  .artists = {luna, "Kaleido"}});
        // The catalogue has a remix, but by Kaleido and 298 s long, and two unremixed versions of
        // 230 s. The name before \"Remix\" belongs to the label and has to agree; the word alone
        // is not enough.
        b.add({.name = "Starlight - DJ Nova Remix",
               .artists = {luna, "DJ Nova"},
               .album = "Starlight (DJ Nova Remix)",
               .isrc = b.isrc(),
               .duration_ms = 330100},
              {.note = "TIDAL has another producer's remix and the original only"});
        // The sung take and the instrumental share the album and the 230 s, at positions 1 and 6.
        // Code and length do not decide, so label and place have to lead to index 5.
        b.add({.name = "Starlight - Instrumental",
               .artists = {luna},
               .album = "Starlight",
               .isrc = b.isrc(),
               .duration_ms = 229800,
               .track_number = 6},
              {.want = starlight[5], .note = "instrumental, another ISRC; the sung take is as long"});
        const std::string hearts = b.isrc();
        b.album(
            {.title = "Paper Hearts", .version = "Karaoke Version", .artists = {luna}}, 8,
            {{2,
              {.title = "Paper Hearts", .version = "Karaoke Version", .isrc = b.isrc(), .duration = 201}}});
        const auto gems =
            b.album({.title = "Pop Gems", .artists = {VARIOUS}}, 12,
                    {{7, {.title = "Paper Hearts", .isrc = hearts, .duration = 201, .artists = {luna}}}});
        // The karaoke edition has the right album title, singer, place and length, which makes it
        // the natural first hit of an album search. The code is on the compilation's track, and
        // the search has to get that far instead of ending with the label's mismatch.
        b.add({.name = "Paper Hearts",
               .artists = {luna},
               .album = "Paper Hearts",
               .isrc = hearts,
               .duration_ms = 201300,
               .track_number = 2},
              {.want = gems[6], .note = "the album is on TIDAL only as its karaoke edition"});
        b.single({.title = "Satellite Heart",
                  .version = "Karaoke Version",
                  .isrc = b.isrc(),
                  .duration = 219,
                  .artists = {"Karaoke Hits Band"}});
        b.add({.name = "Satellite Heart",
               .artists = {luna},
               .album = "Satellite Heart",
               .isrc = b.isrc(),
               .duration_ms = 219400},
              {.note = "TIDAL has only a karaoke band's version"});
        const std::string dreams = b.isrc();
        const auto neon = b.single(
            {.title = "Neon Dreams", .version = "Remix", .isrc = dreams, .duration = 262, .artists = {luna}});
        // The label names no producer on either side, so there is nothing that could contradict.
        // With the same code and 262.3 s against 262 s this is the same remix, in contrast to the
        // Starlight case with two different names.
        b.add({.name = "Neon Dreams - Remix",
               .artists = {luna},
               .album = "Neon Dreams (Remix)",
               .isrc = dreams,
               .duration_ms = 262300},
              {.want = neon, .note = "\"Remix\" alone, same ISRC"});
    }
}

// No label here has a `want` or a `stand_in`, and each Spotify track has a fresh code that no
// TIDAL track carries. The catalogue offers a near miss by title, artist or length instead. The
// artist names are chosen to overlap, since that is where loose comparison goes wrong.
void songs_tidal_lacks(Builder& b) {
    b.phenomenon("Songs TIDAL lacks");
    // These first two singles give the singer a presence in the catalogue, so a search for the
    // artist returns songs, none with the title. The third has title and length but another band.
    // No single track satisfies title and artist together.
    b.single({.title = "Moonlit", .isrc = b.isrc(), .duration = 240, .artists = {"Luna"}});
    b.single({.title = "Tidepool", .isrc = b.isrc(), .duration = 201, .artists = {"Luna"}});
    b.single({.title = "Wolf Moon", .isrc = b.isrc(), .duration = 214, .artists = {"The Cover Club"}});
    b.add({.name = "Wolf Moon",
           .artists = {"Luna"},
           .album = "Wolf Moon",
           .isrc = b.isrc(),
           .duration_ms = 214300},
          {.note = "another band's cover of the same length; other songs of the singer"});
    b.single({.title = "Silver Bell", .isrc = b.isrc(), .duration = 226, .artists = {"Luna & The Wolves"}});
    // The act's name contains the singer's whole name. Splitting at \"&\" and accepting one shared
    // part would match them, so such a split may only count when the other side names the second
    // part as well, as in the Mañana Azul case.
    b.add({.name = "Silver Bell",
           .artists = {"Luna"},
           .album = "Silver Bell",
           .isrc = b.isrc(),
           .duration_ms = 226400},
          {.note = "a cover by «Luna & The Wolves», another act"});
    b.single({.title = "Harbour Bells",
              .version = "Tribute",
              .isrc = b.isrc(),
              .duration = 233,
              .artists = {"Tribute Stars"}});
    b.add({.name = "Harbour Bells",
           .artists = {"Marlow Reed"},
           .album = "Harbour Bells",
           .isrc = b.isrc(),
           .duration_ms = 233200},
          {.note = "only a tribute act's version"});
    b.album({.title = "Machines", .artists = {"Velvet Engines"}}, 8,
            {{1, {.title = "Intro", .isrc = b.isrc(), .duration = 73}}});
    // The Intro of Exposure itself was added by typographic_forms() and marked as not licensed, so
    // that function has to run earlier. The one on Machines is 0.6 s longer, with the same title,
    // band and place. The differing album is the only sign that it is another piece.
    b.add({.name = "Intro",
           .artists = {"Velvet Engines"},
           .album = "Exposure",
           .isrc = b.isrc(),
           .duration_ms = 72400,
           .track_number = 1},
          {.note = "not licensed here; the band's other album opens with another «Intro» as long"});
    // Rests on Beacons from streamable_elsewhere(), where position 6 is this song, marked as not
    // licensed and with another code. The album is found and its other songs are usable, which
    // must not lead to a neighbour being taken.
    b.add({.name = "Far Shore",
           .artists = {"Amelie Stone"},
           .album = "Beacons",
           .isrc = b.isrc(),
           .duration_ms = 244200,
           .track_number = 6},
          {.note = "not licensed here; the rest of the album is"});
    // The singer's name stands in the title, not in the artist list. A search for singer and song
    // finds this track easily, so a check that looks for the name anywhere in the text would pass
    // it. The version label is a second warning.
    b.single({.title = "Golden Days (Originally Performed by Marlow Reed)",
              .version = "Karaoke Version",
              .isrc = b.isrc(),
              .duration = 201,
              .artists = {"Sing2Music"}});
    b.add({.name = "Golden Days",
           .artists = {"Marlow Reed"},
           .album = "Golden Days",
           .isrc = b.isrc(),
           .duration_ms = 201200},
          {.note = "only a karaoke label's version naming the singer"});
    b.single({.title = "Blue Sunday", .isrc = b.isrc(), .duration = 208, .artists = {"Mara Quell"}});
    // The wanted artist's name is the first word of the longer one. Title and length agree, so the
    // artist comparison has to work on whole names and not on a shared beginning.
    b.add({.name = "Blue Sunday",
           .artists = {"Mara"},
           .album = "Blue Sunday",
           .isrc = b.isrc(),
           .duration_ms = 208300},
          {.note = "a song of that name by a singer with a longer name"});
    b.single({.title = "Paper Crown", .isrc = b.isrc(), .duration = 195, .artists = {"Lola"}});
    // The containment runs the other way from the case above: here TIDAL's artist is a part of the
    // wanted name. Both directions have to be refused, or a solo singer passes for a duo.
    b.add({.name = "Paper Crown",
           .artists = {"Lola & Teo"},
           .album = "Paper Crown",
           .isrc = b.isrc(),
           .duration_ms = 195200},
          {.note = "a song of that name by «Lola», not the duo"});
    // This function adds nothing for the case. The singer is in the catalogue through a row of the
    // table in typographic_forms(), whose album holds that song and fillers under the same name. A
    // search by artist thus returns songs, but none with this title.
    b.add({.name = "Quiet Storm",
           .artists = {"Nico Arden"},
           .album = "Quiet Storm",
           .isrc = b.isrc(),
           .duration_ms = 230000},
          {.note = "only other songs of the singer"});
    b.single(
        {.title = "Morning Star", .isrc = b.isrc(), .duration = 247, .artists = {"Ana Rey", "Ivy Calder"}});
    // The wanted singer is on the track, but second, after Ana Rey. Finding the name somewhere in
    // the list is not enough for a full match here. In the Fuego row of guest_credits() both names
    // were credited on both sides, which is what made the swapped order acceptable.
    b.add({.name = "Morning Star",
           .artists = {"Ivy Calder"},
           .album = "Morning Star",
           .isrc = b.isrc(),
           .duration_ms = 247300},
          {.note = "another singer's cover with the original singer as guest"});
}

// Several candidates would pass a check of title, artist and length, and the first to come up by
// rank, album or place is the wrong one. The candidates have to be compared with each other
// instead of stopping at the first that is good enough. Each case has exactly one right id.
void first_passing_not_best(Builder& b, const Shared& shared) {
    b.phenomenon("First passing is not the best");
    {
        const std::string drift = b.isrc();
        const auto duet = b.single({.title = "Drift (feat. Milo Hart)",
                                    .isrc = drift,
                                    .duration = 202,
                                    .artists = {"Isla Grey", "Milo Hart"},
                                    .popularity = 40});
        // The solo original is at position 3 of Weather, added by guest_credits(), with 201 s and
        // popularity 80. The duet has 202 s and 40. Against Spotify's 201.3 s the solo take is 0.3
        // s off and the duet 0.7 s, so rank and length mislead, while guest and code are right.
        b.add({.name = "Drift (feat. Milo Hart)",
               .artists = {"Isla Grey", "Milo Hart"},
               .album = "Weather (Deluxe)",
               .album_artists = {"Isla Grey"},
               .isrc = drift,
               .duration_ms = 201300,
               .track_number = 12},
              {.want = duet, .note = "the duet; the solo original of the same length ranks first"});
    }
    // Three tracks of this title and band last 208 s. The single has the right code but does not
    // stream, and the live take streams under another code. The album copy, index 3 for position
    // 4, has the code and streams. plain_isrc_hits() added all three.
    b.add({.name = "Tangerine",
           .artists = {"Owls of the North"},
           .album = "Tangerine",
           .isrc = shared.tangerine_isrc,
           .duration_ms = 208300},
          {.want = shared.night_ferries[3], .note = "the single cannot be streamed; the album's copy can"});
    {
        const std::string wildfire = b.isrc();
        b.album({.title = "Greatest Hits", .artists = {"The Comets"}}, 10,
                {{4, {.title = "Wildfire", .version = "Live", .isrc = b.isrc(), .duration = 247}}});
        const auto edition =
            b.album({.title = "Greatest Hits", .version = "2015 Edition", .artists = {"The Comets"}}, 12,
                    {{4, {.title = "Wildfire", .isrc = wildfire, .duration = 248}}});
        // Two albums have the same title and band, and both have this song at place 4. The older
        // one has a live take of 247 s with a label, the 2015 edition the wanted take of 248 s
        // with Spotify's code. The album by name is therefore only the start of the search.
        b.add({.name = "Wildfire",
               .artists = {"The Comets"},
               .album = "Greatest Hits",
               .isrc = wildfire,
               .duration_ms = 248500,
               .track_number = 4},
              {.want = edition[3], .note = "an older best-of of the same name has a live take at its place"});
    }
    {
        const std::string shelter = b.isrc();
        const auto early =
            b.album({.title = "Early Years", .artists = {"Amelie Stone"}}, 10,
                    {{5, {.title = "Shelter", .isrc = shelter, .duration = 230, .popularity = 20}}});
        // Beacons, from streamable_elsewhere(), has another song called Shelter by the same
        // singer, with 231 s and popularity 80. This one has 230 s and 20. The distances to 230.4
        // s are 0.6 s and 0.4 s, too close to decide on, so the code has to.
        b.add({.name = "Shelter",
               .artists = {"Amelie Stone"},
               .album = "First Steps",
               .isrc = shelter,
               .duration_ms = 230400,
               .track_number = 2},
              {.want = early[4], .note = "a later, more popular song of the same name and length"});
    }
    {
        TidalAlbumSpec karaoke{
            .title = "Shoreline", .version = "Karaoke Version", .artists = {"Amelie Stone"}};
        // As with Mirrors, the spec goes through album() so that the album itself bears the
        // karaoke label. The single has the album name Spotify gives, the singer's own name and
        // the same 215 s. The right copy is on Beacons at position 3, with the code stored in
        // `shared`.
        b.album(
            karaoke, 1,
            {{1, {.title = "Shoreline", .version = "Karaoke Version", .isrc = b.isrc(), .duration = 215}}});
        b.add({.name = "Shoreline",
               .artists = {"Amelie Stone"},
               .album = "Shoreline",
               .isrc = shared.shoreline_isrc,
               .duration_ms = 215400},
              {.want = shared.beacons[2],
               .note = "the singer's karaoke single answers the album search first"});
    }
    {
        const std::string seabird = b.isrc();
        const auto daybreak =
            b.album({.title = "Daybreak", .artists = {"Kira Dawn"}}, 9,
                    {{3, {.title = "Seabird", .isrc = seabird, .duration = 204, .popularity = 30}}});
        b.album({.title = "Acoustic Moods", .artists = {VARIOUS}}, 12,
                {{2,
                  {.title = "Seabird",
                   .isrc = b.isrc(),
                   .duration = 204,
                   .artists = {"Kira Dawn"},
                   .popularity = 80}}});
        // Neither copy has a version label and both are 204 s long by the same singer, on albums
        // whose names differ from Spotify's. The compilation's copy is more popular, 80 to 30.
        // Only the code shows which of them is the recording wanted.
        b.add({.name = "Seabird",
               .artists = {"Kira Dawn"},
               .album = "Northern Songs",
               .isrc = seabird,
               .duration_ms = 204300,
               .track_number = 3},
              {.want = daybreak[2], .note = "an unlabelled new recording on a compilation ranks first"});
    }
}

}  // namespace

// Fills `world` with the labelled catalogue and playlists and returns the cases in the order they
// were added. What the caller had in the cleared lists is lost, so songs of its own have to be
// added afterwards. The result refers to tracks by id, which holds as long as this world is kept.
std::vector<LabelledCase> build_labelled_library(World& world) {
    world.spotify.playlists.clear();
    world.spotify.saved_tracks.clear();
    TidalWorld& tidal = world.tidal;
    // The tracks and albums are cleared together with their order and word tables, so that none of
    // these still speaks of an entry that is gone. Leftover songs could otherwise answer a search
    // and turn a case without a match into a false hit.
    tidal.tracks.clear();
    tidal.track_order.clear();
    tidal.albums.clear();
    tidal.album_order.clear();
    tidal.track_words.clear();
    tidal.album_words.clear();
    tidal.videos.clear();
    tidal.playlists.clear();
    tidal.favorites.clear();
    // Set here because many cases depend on which candidate a search lists first, and their
    // popularity values are chosen with that in mind. The other settings stay as the caller left
    // them.
    tidal.settings.search_style = SearchStyle::relevance;

    Builder b(world);
    // Carries ids and codes from the functions that add an album to those that label a song on it
    // later. The functions that take it as const only read it. It lives just for this call, as the
    // labels hold copies of what they need.
    Shared shared;
    // The order is part of the library. other_scripts() has to precede only_unstreamable(), and
    // plain_isrc_hits() and streamable_elsewhere() have to precede first_passing_not_best(),
    // because of `shared`. songs_tidal_lacks() has no such parameter but relies on albums from
    // typographic_forms() and streamable_elsewhere(). Any change of order also gives other ids,
    // codes and fillers.
    plain_isrc_hits(b, shared);
    reissues(b);
    other_scripts(b, shared);
    title_holds_another(b);
    typographic_forms(b, shared);
    guest_credits(b, shared);
    accents(b);
    streamable_elsewhere(b, shared);
    only_unstreamable(b, shared);
    edits(b);
    live_and_studio(b);
    remasters(b);
    radio_edits(b);
    acoustic_and_demo(b);
    remix_and_karaoke_traps(b);
    songs_tidal_lacks(b);
    first_passing_not_best(b, shared);
    return b.finish();
}

}  // namespace listferry::testing
