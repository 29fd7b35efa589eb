/*
 * Fills a fake world with an invented Spotify library and a TIDAL catalogue that largely overlaps
 * it, and returns the totals a test can expect. A Generator first makes albums track by track,
 * writing the TIDAL side into the world and keeping the Spotify side, with its match kind, in a
 * pool. build_sandbox_world then deals pool indexes out to playlists and saved tracks, and builds
 * ready-made TIDAL playlists and favourites from them. All random choices draw from one stream, so
 * an added, dropped or moved draw changes what is generated after it.
 */
#include "fakes/sandbox_world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "platform/text/text.h"

namespace listferry::testing {

namespace {

// A small, portable generator: the same seed gives the same world with any standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed ^ 0x6A09E667F3BCC909ULL) {}

    // SplitMix64: the state advances by a fixed odd step and the output is a scrambled copy of it,
    // so any seed works, zero included. The arithmetic relies on unsigned wrap-around.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result is 0 to n - 1, so n must be positive: 0 would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool percent(int p) { return below(100) < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty. The reference points into it, so it is valid only while the
        // list is left alone.
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }

private:
    std::uint64_t state_;
};

const std::vector<std::string> FIRST_NAMES = {
    "Mara",  "Inés",  "Tio",     "Lucía", "Joaquín", "Zoë",  "Björn", "Ilse",   "Noé",   "Amaia",
    "Chloé", "Ramón", "Aurélie", "Søren", "Dario",   "Nuno", "Elena", "Hugo",   "Marta", "Iker",
    "Lola",  "Pau",   "Rocío",   "Teo",   "Vera",    "Yara", "Óscar", "Maëlle", "Jonas", "Ximena"};
const std::vector<std::string> LAST_NAMES = {"Quell",  "Vega",      "Brand",    "Varga",   "Ferrer",
                                             "Okafor", "Lindqvist", "Müller",   "Peña",    "Castaño",
                                             "Dahl",   "Moreau",    "Serrano",  "Novák",   "Ibáñez",
                                             "Rossi",  "Álvarez",   "Nakamura", "O'Brien", "Sørensen"};
const std::vector<std::string> BAND_WORDS = {
    "Faros", "Tidewaters", "Lobos", "Satélites", "Pilots",  "Magnolias", "Cometas", "Harbours",
    "Foxes", "Relámpagos", "Owls",  "Gaviotas",  "Engines", "Mareas",    "Comets",  "Vagabundos"};
const std::vector<std::string> TITLE_WORDS = {
    "Luz",      "Invierno", "Norte",   "Mar",      "Fondo",   "Harbour", "Lights", "Low",       "Tide",
    "Salt",     "North",    "Wind",    "Compass",  "Corazón", "Canción", "Noche",  "Día",       "Sol",
    "Lluvia",   "Río",      "Camino",  "Fuego",    "Eco",     "Sueño",   "Ciudad", "Verano",    "Otoño",
    "Golden",   "Hour",     "Silver",  "Lines",    "Paper",   "Moon",    "River",  "Echoes",    "Glass",
    "Heart",    "Street",   "Night",   "Drive",    "Dancing", "Shadows", "Mañana", "Despacio",  "Café",
    "Niño",     "Ángel",    "Blue",    "Electric", "Weekend", "Lost",    "Hotel",  "Satellite", "Balcón",
    "Tormenta", "Silence",  "Orchard", "Garden",   "Dust",    "Años",    "Jazmín", "Neón",      "Velvet"};
const std::vector<std::string> VERSIONS = {"Remix", "Instrumental", "Live", "Acoustic"};

// Decomposes letters and drops the combining marks U+0300 to U+036F, so "Canción" becomes
// "Cancion". A letter without a decomposition, such as "ø", stays as it is.
std::string strip_accents(const std::string& text) {
    std::u32string kept;
    for (const char32_t cp : text::to_code_points(text::normalize_nfd(text)))
        if (cp < 0x300 || cp > 0x36F) kept.push_back(cp);
    return text::to_utf8(kept);
}

// Works byte by byte; in the default C locale only A to Z change, so "Ángel" keeps its capital.
std::string to_lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every word's first letter upper-cased, the rest lower-cased (ASCII letters only).
std::string title_case(const std::string& text) {
    std::string out = text;
    bool start = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
            start = false;
        } else if (u < 0x80) {
            start = true;
        }
    }
    return out;
}

// One to three words. Later ones are lower-cased 30% of the time, which gives title_case something
// to change: "Luz de norte" becomes "Luz De Norte".
std::string make_title(Rng& rng) {
    const int words = rng.between(1, 3);
    std::string title = rng.pick(TITLE_WORDS);
    for (int i = 1; i < words; ++i) {
        const std::string& word = rng.pick(TITLE_WORDS);
        title += (rng.percent(25) ? " de " : " ") + (rng.percent(30) ? to_lower_ascii(word) : word);
    }
    return title;
}

std::string make_artist(Rng& rng) {
    switch (rng.below(4)) {
        case 0:
            return "Los " + rng.pick(BAND_WORDS);
        case 1:
            return "The " + rng.pick(BAND_WORDS);
        default:
            return rng.pick(FIRST_NAMES) + " " + rng.pick(LAST_NAMES);
    }
}

// Joins country, three letters, two year digits and five digits of the serial into twelve
// characters; serial 42 ends in 00042. Distinct serials below 100000 give distinct codes, whatever
// the random letters are.
std::string make_isrc(Rng& rng, int serial) {
    static const std::vector<std::string> countries = {"ES", "GB", "US", "SE", "FR", "DE"};
    std::string registrant;
    for (int i = 0; i < 3; ++i) registrant.push_back(static_cast<char>('A' + rng.below(26)));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%s%02d%05d", rng.pick(countries).c_str(), registrant.c_str(),
                  rng.between(0, 25), serial % 100000);
    return buffer;
}

// How TIDAL holds a Spotify track: same keeps the ISRC, fuzzy has another or none, missing is
// unlicensed, and unavailable cannot be streamed. Only the first two count as findable.
enum class Kind { same, fuzzy, missing, unavailable };

struct PoolTrack {
    Json record;
    Kind kind = Kind::same;
    std::int64_t tidal_id = 0;  // its counterpart, when TIDAL has one
};

// Holds the random stream, the running ids and the pool. make_catalogue has to run before the pool
// is read; from then on a track is known by its pool index.
struct Generator {
    Rng rng;
    World& world;
    std::uint64_t seed;
    std::vector<PoolTrack> pool;
    std::int64_t next_track_id = 410000001;
    std::int64_t next_album_id = 210000001;
    int isrc_serial = 1;

    void make_catalogue() {
        std::vector<std::string> artists;
        std::set<std::string> seen;
        // Repeated names are drawn again, so the loop ends only because make_artist can give far
        // more than 90: 32 bands and 600 people.
        while (artists.size() < 90) {
            std::string name = make_artist(rng);
            if (seen.insert(name).second) artists.push_back(std::move(name));
        }
        for (int album_number = 0; album_number < 190; ++album_number) {
            const std::string artist = rng.pick(artists);
            const std::string album_title = make_title(rng);
            // Months 1 to 9 and days 10 to 19 exist in any combination, so this is always a valid
            // date, such as 2004-03-17.
            const std::string release = std::to_string(rng.between(1995, 2025)) + "-0" +
                                        std::to_string(rng.between(1, 9)) + "-1" +
                                        std::to_string(rng.between(0, 9));
            const std::string spotify_album_id =
                spotify_id("album:" + std::to_string(seed) + ":" + std::to_string(album_number));
            TidalAlbumSpec album{next_album_id++, album_title, std::nullopt, {artist}, {},
                                 std::nullopt,    release};
            // Same title, artist and date as the first album, but it receives only look-alike
            // tracks. Its id is used up even when it stays empty and is not added.
            TidalAlbumSpec deluxe{next_album_id++, album_title, "Deluxe Edition", {artist}, {},
                                  std::nullopt,    release};
            const int tracks = rng.between(6, 14);
            // Every tenth album comes on two discs (volumes), numbered from 1 on each.
            const int first_disc_tracks = album_number % 10 == 3 ? tracks / 2 : tracks;
            for (int number = 1; number <= tracks; ++number) {
                const int disc = number <= first_disc_tracks ? 1 : 2;
                // On a two-disc album with 13 tracks, disc 1 takes 6, so track 7 becomes number 1
                // on disc 2.
                add_album_track(artist, artists, album_title, spotify_album_id, release,
                                {disc, disc == 1 ? number : number - first_disc_tracks}, album, deluxe);
            }
            if (!album.tracks.empty()) world.tidal.add_album(std::move(album));
            if (!deluxe.tracks.empty()) world.tidal.add_album(std::move(deluxe));
        }
    }

    // A track's place on its album: the disc (volume) and its number on that disc.
    struct Place {
        int disc;
        int number;
    };

    // Makes one song and writes it twice, as Spotify and as TIDAL hold it, then changes the TIDAL
    // side according to the drawn kind. Appends once to album and pool, and sometimes to deluxe.
    void add_album_track(const std::string& artist, const std::vector<std::string>& artists,
                         const std::string& album_title, const std::string& album_id,
                         const std::string& release, Place place, TidalAlbumSpec& album,
                         TidalAlbumSpec& deluxe) {
        const std::string title = make_title(rng);
        SpotifyTrackSpec spotify;
        // pool.size() is the index this track is about to get, so the id text is unique as long as
        // one entry is pushed per call.
        spotify.id = spotify_id("track:" + std::to_string(seed) + ":" + std::to_string(pool.size()));
        spotify.artists = {artist};
        spotify.album = album_title;
        spotify.album_id = album_id;
        spotify.album_artists = {artist};
        spotify.isrc = make_isrc(rng, isrc_serial++);
        spotify.duration_ms = rng.between(150000, 330000);
        spotify.disc_number = place.disc;
        spotify.track_number = place.number;
        spotify.release_date = release;

        TidalTrackSpec tidal;
        tidal.title = title;
        tidal.artists = {artist};
        tidal.volume_number = place.disc;
        tidal.track_number = place.number;
        // Of 100 values, 6 give a guest, 5 a remaster, 3 another version and 86 a plain title.
        // Spotify carries the extra text in its name; TIDAL's title stays bare, with the guest
        // among the artists or the text in version.
        const int form = rng.below(100);
        if (form < 6) {
            std::string guest = rng.pick(artists);
            if (guest == artist) guest = rng.pick(FIRST_NAMES) + " " + rng.pick(LAST_NAMES);
            spotify.name = title + " (feat. " + guest + ")";
            spotify.artists.push_back(guest);
            tidal.artists.push_back(guest);
        } else if (form < 11) {
            const std::string version = "Remastered " + std::to_string(rng.between(2005, 2023));
            spotify.name = title + " - " + version;
            tidal.version = version;
        } else if (form < 14) {
            const std::string& version = rng.pick(VERSIONS);
            spotify.name = title + " - " + version;
            tidal.version = version;
        } else {
            spotify.name = title;
        }

        // 78% same, 15% fuzzy, 6% missing, 1% unavailable: 92 is still fuzzy, 93 is missing and 99
        // unavailable.
        const int draw = rng.below(100);
        const Kind kind = draw < 78   ? Kind::same
                          : draw < 93 ? Kind::fuzzy
                          : draw < 99 ? Kind::missing
                                      : Kind::unavailable;
        tidal.isrc = spotify.isrc;
        // Rounds to whole seconds and sometimes adds one: 200600 ms gives 201 or 202. The two
        // sides can differ by up to a second and a half.
        tidal.duration = (spotify.duration_ms + 500) / 1000 + (rng.percent(30) ? 1 : 0);
        if (kind == Kind::same && rng.percent(5))
            tidal.title = rng.percent(50) ? title_case(title) : to_lower_ascii(title);
        if (kind == Kind::fuzzy) {
            tidal.isrc = make_isrc(rng, isrc_serial++);
            switch (rng.below(3)) {
                case 0:
                    // A title without accents is lower-cased instead, so it differs either way:
                    // "Río" becomes "Rio", "Mar" becomes "mar".
                    tidal.title =
                        strip_accents(title) != title ? strip_accents(title) : to_lower_ascii(title);
                    break;
                case 1:
                    tidal.title = title_case(title) != title ? title_case(title) : to_lower_ascii(title);
                    break;
                default:
                    // Here the title stays as it was and only the code is gone.
                    tidal.isrc.clear();
                    break;
            }
        }
        if (kind == Kind::unavailable) {
            tidal.available = false;
            tidal.isrc.clear();  // unavailable tracks come without their ISRC
        }
        // A few Spotify tracks have no ISRC, in each of the ways the service shows that; the rules
        // find them by duration, title and artists.
        if (pool.size() % 37 == 5) {
            // Only the Spotify side is cleared; tidal.isrc was set earlier and is not touched.
            spotify.isrc.clear();
            const NoIsrc forms[] = {NoIsrc::absent_ids, NoIsrc::null_ids, NoIsrc::empty_text,
                                    NoIsrc::empty_ids};
            // Pool indexes 5, 42, 79 and 116 take the four forms in turn, and 153 starts over.
            spotify.no_isrc = forms[(pool.size() / 37) % std::size(forms)];
        }

        // The record is built here, so every change to spotify has to come before this line.
        PoolTrack entry{spotify_track(spotify), kind, 0};
        tidal.id = next_track_id++;
        if (kind == Kind::missing) {
            // On the album, but not licensed in the user's country: left out of its listing (a gap
            // in the track numbers) and of search.
            tidal.licensed = false;
        } else {
            // Set for unavailable tracks as well, so a non-zero id does not mean the track can be
            // played; kind tells that.
            entry.tidal_id = tidal.id;
        }
        album.tracks.push_back(tidal);
        // A look-alike version with another ISRC and length, which a careless match would take.
        if (kind != Kind::missing && rng.percent(6)) {
            // The copy gives the decoy the same title and artists. Both flags are set again
            // because the decoy of an unavailable track would otherwise be unplayable too.
            TidalTrackSpec decoy = tidal;
            decoy.id = next_track_id++;
            decoy.available = true;
            decoy.licensed = true;
            std::string version = rng.pick(VERSIONS);
            // The decoy must differ from the real version: if both are Live it becomes Remix, and
            // if both are Acoustic it becomes Live.
            if (tidal.version == version) version = version == "Live" ? "Remix" : "Live";
            decoy.version = version;
            decoy.isrc = make_isrc(rng, isrc_serial++);
            decoy.duration = tidal.duration + rng.between(25, 70);
            decoy.track_number = 0;
            deluxe.tracks.push_back(decoy);
        }
        pool.push_back(std::move(entry));
    }
};

// size is the full number of entries: locals, episodes and nulls overwrite that many of them
// rather than add to it, and duplicate copies one entry over another.
struct PlaylistPlan {
    const char* name;
    int size;
    int locals;
    int episodes;
    int nulls;
    bool duplicate;
};

}  // namespace

SandboxSummary build_sandbox_world(World& world, std::uint64_t seed) {
    world = World{};
    Generator gen{Rng(seed), world, seed, {}};
    SandboxSummary summary;

    char client_id[33];
    std::snprintf(client_id, sizeof client_id, "%016llx%016llx",
                  static_cast<unsigned long long>(gen.rng.next()),
                  static_cast<unsigned long long>(gen.rng.next()));
    summary.spotify_client_id = client_id;
    world.spotify.apps = {{client_id, std::nullopt, {}, true}};
    world.spotify.user_id = to_lower_ascii(spotify_id("user:" + std::to_string(seed))) + "ab3de5";
    world.spotify.display_name = "Lucía Ferrer";
    world.tidal.settings.pending_polls = 2;
    summary.spotify_user_id = world.spotify.user_id;
    summary.tidal_user_id = world.tidal.user_id;

    gen.make_catalogue();
    summary.tidal_catalogue_tracks = static_cast<int>(world.tidal.tracks.size());

    // Fresh tracks come from a shuffled pool; some entries reuse a track of an earlier playlist.
    std::vector<std::size_t> fresh(gen.pool.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = i;
    // A Fisher-Yates shuffle, written out because std::shuffle may order differently from one
    // standard library to another.
    for (std::size_t i = fresh.size(); i > 1; --i)
        std::swap(fresh[i - 1], fresh[static_cast<std::size_t>(gen.rng.below(static_cast<int>(i)))]);
    std::size_t next_fresh = 0;
    std::vector<std::size_t> used;
    std::set<std::size_t> counted;
    auto take_fresh = [&] {
        // Starts over at the front once the pool is used up, so the index stays in range; the pool
        // must not be empty.
        const std::size_t index = fresh[next_fresh++ % fresh.size()];
        used.push_back(index);
        return index;
    };

    // "Road trip" and "Focus" are looked up by name further down for the TIDAL copies, so a rename
    // has to be made in both places.
    const PlaylistPlan plans[] = {{"Despertar", 5, 0, 0, 0, false},
                                  {"Domingo lento", 18, 2, 0, 0, false},
                                  {"Canciones de cuna", 30, 0, 0, 1, false},
                                  {"Road trip", 47, 0, 2, 0, false},
                                  {"Focus", 64, 0, 0, 0, false},
                                  {"Café y lluvia", 99, 2, 0, 0, false},
                                  {"Gym 2025", 100, 0, 0, 2, false},
                                  {"Noches de verano", 101, 0, 0, 0, true},
                                  {"Indie mañanas", 150, 1, 0, 0, false},
                                  {"Throwbacks", 210, 0, 1, 0, false},
                                  {"Fiesta!", 260, 0, 0, 1, false},
                                  {"Todo lo que suena", 400, 0, 0, 0, false}};
    std::map<std::string, std::vector<std::size_t>> order_of;  // pool indexes of each playlist, in order
    int local_number = 0;
    int episode_number = 0;
    for (const PlaylistPlan& plan : plans) {
        SpotifyPlaylistSpec playlist;
        playlist.name = plan.name;
        playlist.description = plan.size > 100 ? "Lo de siempre &amp; más" : "";
        playlist.id = spotify_id("playlist:" + std::to_string(seed) + ":" + plan.name);
        // Runs parallel to playlist.items: a position overwritten below has to be reset here too,
        // or the totals would count a track that is gone.
        std::vector<std::optional<std::size_t>> order;  // nothing where the entry is not a catalogue track
        std::set<std::size_t> inside;
        for (int i = 0; i < plan.size; ++i) {
            std::size_t index = 0;
            bool found = false;
            // About one entry in eight tries to reuse an earlier track. After five picks that are
            // all in this playlist already, a fresh track is taken.
            if (!used.empty() && gen.rng.percent(12)) {
                for (int attempt = 0; attempt < 5 && !found; ++attempt) {
                    index = gen.rng.pick(used);
                    found = inside.count(index) == 0;
                }
            }
            if (!found) index = take_fresh();
            inside.insert(index);
            order.emplace_back(index);
            playlist.items.push_back(gen.pool[index].record);
        }
        std::set<std::size_t> special;
        // Starts at a random place and walks forward, wrapping at the end, past places already
        // taken, so special entries never overwrite each other. Asking for more places than the
        // playlist has would loop forever.
        auto free_spot = [&] {
            auto at = static_cast<std::size_t>(gen.rng.below(plan.size));
            while (special.count(at) > 0) at = (at + 1) % static_cast<std::size_t>(plan.size);
            special.insert(at);
            return at;
        };
        for (int i = 0; i < plan.locals; ++i) {
            ++local_number;
            const std::size_t at = free_spot();
            playlist.items[at] = spotify_local_track("Primer Ensayo " + std::to_string(local_number),
                                                     "Banda del Garaje", "Demos 2003", 187000);
            order[at].reset();
        }
        for (int i = 0; i < plan.episodes; ++i) {
            ++episode_number;
            const std::size_t at = free_spot();
            playlist.items[at] = spotify_episode(
                spotify_id("episode:" + std::to_string(seed) + ":" + std::to_string(episode_number)),
                "Capítulo " + std::to_string(episode_number), "Charlas de Carretera", 1843000);
            order[at].reset();
        }
        for (int i = 0; i < plan.nulls; ++i) {
            const std::size_t at = free_spot();
            playlist.items[at] = nullptr;
            order[at].reset();
        }
        if (plan.duplicate) {
            // Neither place holds a local file, episode or null, and they differ, so a catalogue
            // track ends up in the playlist twice.
            const std::size_t from = free_spot();
            const std::size_t to = free_spot();
            playlist.items[to] = playlist.items[from];
            order[to] = order[from];
        }
        // held keeps order and repeats, while counted is a set shared by the playlists, so a track
        // in three of them counts once.
        std::vector<std::size_t> held;
        for (const auto& index : order) {
            if (!index) continue;
            held.push_back(*index);
            counted.insert(*index);
        }
        order_of[plan.name] = held;
        summary.playlist_entries += plan.size;
        summary.owned_playlist_names.emplace_back(plan.name);
        world.spotify.add_playlist(std::move(playlist));
    }
    summary.owned_playlists = static_cast<int>(std::size(plans));

    const struct {
        const char* name;
        const char* owner;
        const char* owner_name;
        int size;
    } followed[] = {{"Éxitos de la radio", "radionorte", "Radio Norte", 25},
                    {"Marta's mix", "dj.marta", "DJ Marta", 40},
                    {"Descubrimientos", "someoneelse", nullptr, 60}};
    for (const auto& plan : followed) {
        SpotifyPlaylistSpec playlist;
        playlist.name = plan.name;
        playlist.id = spotify_id("followed:" + std::to_string(seed) + ":" + plan.name);
        playlist.owner_id = plan.owner;
        if (plan.owner_name != nullptr) playlist.owner_display_name = plan.owner_name;
        playlist.is_public = true;
        // These tracks join used but not counted, so they enter the totals only if an owned
        // playlist or the saved tracks hold them too.
        for (int i = 0; i < plan.size; ++i)
            playlist.items.push_back(
                gen.pool[gen.rng.percent(30) ? gen.rng.pick(used) : take_fresh()].record);
        world.spotify.add_playlist(std::move(playlist));
    }
    summary.followed_playlists = static_cast<int>(std::size(followed));

    std::set<std::size_t> saved;
    std::vector<std::size_t> saved_order;
    while (saved_order.size() < 200) {
        // Indexes already saved are skipped, so the 200 are distinct. The pool has at least 190 *
        // 6 = 1140 tracks, enough for the loop to end.
        const std::size_t index = gen.rng.percent(60) ? gen.rng.pick(used) : take_fresh();
        if (!saved.insert(index).second) continue;
        saved_order.push_back(index);
        counted.insert(index);
        world.spotify.saved_tracks.push_back(gen.pool[index].record);
    }
    summary.saved_tracks = static_cast<int>(saved_order.size());
    summary.spotify_tracks = static_cast<int>(counted.size());
    for (const std::size_t index : counted)
        if (gen.pool[index].kind == Kind::same || gen.pool[index].kind == Kind::fuzzy)
            ++summary.findable_tracks;

    // TIDAL playlists already there.
    auto findable_ids = [&](const std::vector<std::size_t>& indexes) {
        std::vector<std::int64_t> ids;
        for (const std::size_t index : indexes) {
            const PoolTrack& track = gen.pool[index];
            // The same test as for findable_tracks. Order is kept and the gaps close up, so same,
            // missing, fuzzy yields two ids.
            if (track.kind == Kind::same || track.kind == Kind::fuzzy) ids.push_back(track.tidal_id);
        }
        return ids;
    };
    std::vector<std::int64_t> prefix = findable_ids(order_of["Road trip"]);
    // The minimum keeps resize from padding a short list with zero ids. What remains is a partial
    // copy: the first 20 findable tracks at most.
    prefix.resize(std::min<std::size_t>(prefix.size(), 20));
    world.tidal.add_playlist({"", "Road trip", "Copied last summer", 0, prefix});
    std::vector<std::int64_t> reordered = findable_ids(order_of["Focus"]);
    // The same tracks in another order: with 60 ids the list now starts at the 21st.
    std::rotate(reordered.begin(), reordered.begin() + static_cast<std::ptrdiff_t>(reordered.size() / 3),
                reordered.end());
    // Neighbours 0 and 1, 7 and 8, 14 and 15 and so on trade places; the condition keeps the last
    // pair inside the list.
    for (std::size_t i = 0; i + 1 < reordered.size(); i += 7) std::swap(reordered[i], reordered[i + 1]);
    world.tidal.add_playlist({"", "Focus", std::nullopt, 0, reordered});
    world.tidal.add_video({510000001, "Harbour Lights (Official Video)", {"Mara Quell"}, 236});
    std::vector<std::int64_t> licensed;  // what the user can see and pick
    for (const std::int64_t id : world.tidal.track_order)
        if (world.tidal.tracks.at(id).licensed) licensed.push_back(id);
    std::vector<std::int64_t> own;
    for (int i = 0; i < 12; ++i)
        own.push_back(licensed[static_cast<std::size_t>(gen.rng.below(static_cast<int>(licensed.size())))]);
    // The id has to match the video added above. It becomes the fourth of 13 entries; twelve
    // tracks are already there, so begin() + 3 is valid.
    own.insert(own.begin() + 3, 510000001);
    world.tidal.add_playlist({"", "Mis favoritos de TIDAL", "Hecha en TIDAL", 0, own});

    int favorites = 0;
    for (const std::size_t index : saved_order) {
        if (favorites >= 10) break;
        // Takes about 40% of the saved tracks of this kind, ten at most, so part of the saved list
        // is already a favourite on TIDAL.
        if (gen.pool[index].kind == Kind::same && gen.rng.percent(40)) {
            world.tidal.add_favorite(gen.pool[index].tidal_id);
            ++favorites;
        }
    }
    // Drawn from the whole licensed list, so these five need not be saved on Spotify and may be
    // decoys.
    for (int i = 0; i < 5; ++i)
        world.tidal.add_favorite(
            licensed[static_cast<std::size_t>(gen.rng.below(static_cast<int>(licensed.size())))]);
    return summary;
}

}  // namespace listferry::testing
