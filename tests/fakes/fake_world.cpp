/*
 * Builds the records and catalogue that the fake music services answer from, and searches that
 * catalogue. Ids, uuids, ETags and timestamps come from hashed text and from counters in the
 * world, not from randomness or the wall clock, so the same calls in the same order give the same
 * data. Adding a TIDAL track or album also stores its folded words, and a search folds the query
 * through the same `search_words` before `rank` compares the two. Tracks and videos have to be in
 * the world before a TIDAL playlist that names them, because the playlist settles each item's kind
 * when it is added.
 */
#include "fakes/fake_world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "platform/text/text.h"

namespace listferry::testing {

namespace {

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : text) {
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which
        // would flip the upper bits and give accented names other ids on such platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Advances `state` in place, so repeated calls on one variable walk through a sequence fixed by
// its starting value. The arithmetic relies on unsigned wrap-around.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// "Los Faros" -> "Los+Faros", the way local-file uris spell their parts.
std::string plus_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // std::isalnum is undefined for negative values, which bytes of UTF-8 text can be when
        // char is signed.
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out.push_back('+');
        } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            // Works byte by byte, so a two-byte letter gives two escapes: "é" becomes %C3%A9. A
            // literal plus becomes %2B and stays distinct from a blank, and a colon becomes %3A,
            // so it cannot be taken for a separator in the local-file uri.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Json spotify_artist(std::string_view name) {
    // The id hangs on the name alone, so an artist has the same id on a track, on its album and in
    // other records.
    const std::string id = spotify_id("artist:" + std::string(name));
    return {{"external_urls", {{"spotify", "https://open.spotify.com/artist/" + id}}},
            {"href", "https://api.spotify.com/v1/artists/" + id},
            {"id", id},
            {"name", name},
            {"type", "artist"},
            {"uri", "spotify:artist:" + id}};
}

// The block of accents that canonical decomposition splits off from Latin letters; `search_words`
// drops them.
bool is_combining_mark(char32_t cp) { return cp >= 0x300 && cp <= 0x36F; }

// Letters and digits of any script are word characters; ASCII punctuation, Latin-1 signs, general
// punctuation and blanks are not.
bool is_word_character(char32_t cp) {
    if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
    if (text::is_white_space(cp)) return false;
    // This range also holds signs such as "º" and "½", so "nº" is read as "n".
    if (cp >= 0xA0 && cp <= 0xBF) return false;
    // The multiplication and division signs sit in the middle of the Latin-1 letters, so they need
    // a test of their own.
    if (cp == 0xD7 || cp == 0xF7) return false;
    if (cp >= 0x2000 && cp <= 0x206F) return false;
    if (cp >= 0x3000 && cp <= 0x303F) return false;
    return true;
}

// Expects a word already folded by `search_words`: "Feat." arrives here as "feat".
bool is_ignored_query_word(const std::string& word) {
    return word == "feat" || word == "ft" || word == "featuring";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    // The blank goes before each part, so callers can append the result straight after a title or
    // version without the words running together.
    for (const auto& part : parts) out += " " + part;
    return out;
}

// Ids of the candidates that `style` lets `query` find, best first (fake_world.h says how).
std::vector<std::int64_t> rank(std::string_view query, SearchStyle style,
                               const std::vector<std::int64_t>& order,
                               const std::map<std::int64_t, std::vector<std::string>>& words,
                               const std::function<bool(std::int64_t)>& eligible,
                               const std::function<int(std::int64_t)>& popularity) {
    std::vector<std::string> wanted;
    for (auto& word : search_words(query))
        if (!is_ignored_query_word(word) && std::find(wanted.begin(), wanted.end(), word) == wanted.end())
            wanted.push_back(std::move(word));
    // A query that is empty, all punctuation or just "feat" finds nothing in either style.
    if (wanted.empty()) return {};
    struct Hit {
        std::size_t held;    // query words the candidate holds
        std::size_t unused;  // the candidate's distinct words the query leaves unused
        int popularity;
        std::int64_t id;
    };
    std::vector<Hit> hits;
    for (const std::int64_t id : order) {
        const auto it = words.find(id);
        // `eligible` runs before `popularity`, which looks the id up with at() and would throw for
        // an id that has words but no record.
        if (it == words.end() || !eligible(id)) continue;
        const auto& have = it->second;
        const auto held =
            static_cast<std::size_t>(std::count_if(wanted.begin(), wanted.end(), [&](const std::string& w) {
                return std::find(have.begin(), have.end(), w) != have.end();
            }));
        if (held == 0 || (style == SearchStyle::all_words && held < wanted.size())) continue;
        // The set collapses repeats: for the query "hey", a candidate with the words hey, hey,
        // baby has one unused word, not two.
        std::set<std::string> unused(have.begin(), have.end());
        for (const auto& w : wanted) unused.erase(w);
        // Under all_words the popularity is stored as 0 for every hit, so the last comparison
        // below ties and catalogue order decides.
        hits.push_back({held, unused.size(), style == SearchStyle::relevance ? popularity(id) : 0, id});
    }
    // The sort must be stable, since full ties keep the order of `order`. For "luna llena" under
    // relevance, a candidate with luna, llena, ana (2 held, 1 unused) comes before one with luna
    // alone (1 held, 0 unused); under all_words the second is already gone.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.held != b.held) return a.held > b.held;
        if (a.unused != b.unused) return a.unused < b.unused;
        return a.popularity > b.popularity;
    });
    std::vector<std::int64_t> out;
    out.reserve(hits.size());
    for (const auto& hit : hits) out.push_back(hit.id);
    return out;
}

std::string format_time(std::int64_t seconds, const char* tail) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    // floor rounds towards the past, so the time of day stays non-negative even before 1970. For
    // 1717200000 the day is number 19875, 2024-06-01, and the remainder is 00:00:00.
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d%s", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), tail);
    return buffer;
}

}  // namespace

std::string spotify_id(std::string_view seed) {
    static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint64_t state = fnv1a(seed);
    std::string id;
    id.reserve(22);
    while (id.size() < 22) {
        std::uint64_t bits = splitmix(state);
        // One 64-bit draw yields at most ten characters, because 62^10 still fits in 64 bits and
        // 62^11 does not. The 22 characters thus take three draws, of 10, 10 and 2.
        for (int i = 0; i < 10 && id.size() < 22; ++i) {
            id.push_back(alphabet[bits % 62]);
            bits /= 62;
        }
    }
    return id;
}

Json spotify_track(const SpotifyTrackSpec& wanted) {
    // A derived id ignores album and duration: two specs that differ only there get the same track
    // id unless one sets `id`.
    const std::string id =
        !wanted.id.empty() ? wanted.id
                           : spotify_id("track:" + wanted.name + joined(wanted.artists) + ":" + wanted.isrc);
    std::vector<std::string> album_artists = wanted.album_artists;
    // Must come before the album id is derived, as that id hashes the album artists. Tracks by
    // different first artists therefore get different album ids for the same album name, unless
    // `album_artists` or `album_id` is set.
    if (album_artists.empty() && !wanted.artists.empty()) album_artists.push_back(wanted.artists.front());
    const std::string album_id = !wanted.album_id.empty()
                                     ? wanted.album_id
                                     : spotify_id("album:" + wanted.album + joined(album_artists));
    Json artists = Json::array();
    for (const auto& name : wanted.artists) artists.push_back(spotify_artist(name));
    Json album_artist_records = Json::array();
    for (const auto& name : album_artists) album_artist_records.push_back(spotify_artist(name));
    // With `album_tracks` at 0, total_tracks is 10 for track 3 and 14 for track 14, so it is never
    // below the track's own number.
    Json album = {
        {"album_type", "album"},
        {"artists", album_artist_records},
        {"external_urls", {{"spotify", "https://open.spotify.com/album/" + album_id}}},
        {"href", "https://api.spotify.com/v1/albums/" + album_id},
        {"id", album_id},
        {"images", Json::array()},
        {"name", wanted.album},
        {"release_date", wanted.release_date},
        {"release_date_precision", "day"},
        {"total_tracks", wanted.album_tracks > 0 ? wanted.album_tracks : std::max(wanted.track_number, 10)},
        {"type", "album"},
        {"uri", "spotify:album:" + album_id}};
    // The empty object already is the empty_ids form, so that case has no branch. An ISRC in the
    // spec wins over `no_isrc`.
    Json external_ids = Json::object();
    if (!wanted.isrc.empty()) {
        external_ids["isrc"] = wanted.isrc;
    } else if (wanted.no_isrc == NoIsrc::null_ids) {
        external_ids = nullptr;
    } else if (wanted.no_isrc == NoIsrc::empty_text) {
        external_ids["isrc"] = "";
    }
    Json record = {{"album", album},
                   {"artists", artists},
                   {"disc_number", wanted.disc_number},
                   {"duration_ms", wanted.duration_ms},
                   {"episode", false},
                   {"explicit", wanted.explicit_content},
                   {"external_ids", external_ids},
                   {"external_urls", {{"spotify", "https://open.spotify.com/track/" + id}}},
                   {"href", "https://api.spotify.com/v1/tracks/" + id},
                   {"id", id},
                   {"is_local", false},
                   {"name", wanted.name},
                   {"track", true},
                   {"track_number", wanted.track_number},
                   {"type", "track"},
                   {"uri", "spotify:track:" + id}};
    // absent_ids is handled last because the key has to be removed from the finished record.
    if (wanted.isrc.empty() && wanted.no_isrc == NoIsrc::absent_ids) record.erase("external_ids");
    return record;
}

Json spotify_local_track(std::string_view name, std::string_view artist, std::string_view album,
                         int duration_ms) {
    const Json album_record = {{"album_type", nullptr},
                               {"artists", Json::array()},
                               {"external_urls", Json::object()},
                               {"href", nullptr},
                               {"id", nullptr},
                               {"images", Json::array()},
                               {"name", album},
                               {"release_date", nullptr},
                               {"release_date_precision", nullptr},
                               {"type", "album"},
                               {"uri", nullptr}};
    const Json artist_record = {{"external_urls", Json::object()},
                                {"href", nullptr},
                                {"id", nullptr},
                                {"name", artist},
                                {"type", "artist"},
                                {"uri", nullptr}};
    // The order is artist, album, title, and the length is cut to whole seconds: "Los Faros",
    // "Sur", "Mar" and 185400 ms give spotify:local:Los+Faros:Sur:Mar:185.
    const std::string uri = "spotify:local:" + plus_encode(artist) + ":" + plus_encode(album) + ":" +
                            plus_encode(name) + ":" + std::to_string(duration_ms / 1000);
    return {{"album", album_record},
            {"artists", Json::array({artist_record})},
            {"disc_number", 0},
            {"duration_ms", duration_ms},
            {"explicit", false},
            {"external_ids", Json::object()},
            {"external_urls", Json::object()},
            {"href", nullptr},
            {"id", nullptr},
            {"is_local", true},
            {"name", name},
            {"popularity", 0},
            {"preview_url", nullptr},
            {"track_number", 0},
            {"type", "track"},
            {"uri", uri}};
}

Json spotify_episode(std::string_view id, std::string_view name, std::string_view show, int duration_ms) {
    // Derived from the show's name, so episodes of one show share its id; the episode's own id is
    // used as given.
    const std::string show_id = spotify_id("show:" + std::string(show));
    return {{"description", "Episode of " + std::string(show) + "."},
            {"duration_ms", duration_ms},
            {"explicit", false},
            {"external_urls", {{"spotify", "https://open.spotify.com/episode/" + std::string(id)}}},
            {"id", id},
            {"is_playable", true},
            {"name", name},
            {"release_date", "2025-06-30"},
            {"release_date_precision", "day"},
            {"show",
             {{"id", show_id},
              {"name", show},
              {"publisher", "Radio Norte"},
              {"type", "show"},
              {"uri", "spotify:show:" + show_id}}},
            {"type", "episode"},
            {"uri", "spotify:episode:" + std::string(id)}};
}

// --- SpotifyWorld ---------------------------------------------------------------------------------

std::string SpotifyWorld::add_playlist(SpotifyPlaylistSpec wanted) {
    // The current list size is part of the seed, so two playlists of the same name get different
    // ids; the third one added, named "Verano", hashes "playlist:Verano:2".
    if (wanted.id.empty())
        wanted.id = spotify_id("playlist:" + wanted.name + ":" + std::to_string(playlists.size()));
    if (wanted.owner_id.empty()) wanted.owner_id = user_id;
    // Copied first, because `wanted` is moved from below and the id is still needed for the
    // return.
    const std::string id = wanted.id;
    // A known id replaces the playlist where it stands, keeping its place in the listing.
    if (SpotifyPlaylistSpec* existing = find_playlist(id)) {
        *existing = std::move(wanted);
    } else {
        playlists.push_back(std::move(wanted));
    }
    return id;
}

// The pointer leads into the `playlists` vector, so a later `add_playlist` may invalidate it. Null
// when no id matches.
SpotifyPlaylistSpec* SpotifyWorld::find_playlist(std::string_view id) {
    for (auto& playlist : playlists)
        if (playlist.id == id) return &playlist;
    return nullptr;
}

const SpotifyApp* SpotifyWorld::find_app(std::string_view client_id) const {
    for (const auto& app : apps)
        if (app.client_id == client_id) return &app;
    return nullptr;
}

void SpotifyWorld::expire_tokens() {
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // Entries stay in the map and only their expiry moves back; std::min keeps a token that ran
    // out earlier at its own time. Tokens added later are untouched.
    for (auto& [token, state] : access_tokens) state.expires_at = std::min(state.expires_at, past);
}

void SpotifyWorld::revoke_refresh_tokens() {
    // Marked rather than erased, so a revoked token can still be told from an unknown one.
    for (auto& [token, state] : refresh_tokens) state.revoked = true;
}

// --- TidalWorld -----------------------------------------------------------------------------------

std::vector<std::int64_t> TidalPlaylistState::item_ids() const {
    std::vector<std::int64_t> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

std::vector<std::int64_t> TidalPlaylistState::track_ids() const {
    std::vector<std::int64_t> out;
    for (const auto& item : items)
        if (!item.video) out.push_back(item.id);
    return out;
}

int TidalPlaylistState::number_of_tracks() const {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [](const auto& i) { return !i.video; }));
}

int TidalPlaylistState::number_of_videos() const {
    // Taken as the remainder, so the two counts always add up to the number of items.
    return static_cast<int>(items.size()) - number_of_tracks();
}

void TidalWorld::add_album(TidalAlbumSpec album) {
    std::map<int, int> positions;  // by volume
    for (auto& track : album.tracks) {
        // Counts every track on the volume, also those that bring their own number: given numbers
        // 0, 7, 0 on one volume become 1, 7, 3. Each volume starts again at 1.
        const int position = ++positions[track.volume_number];
        track.album_id = album.id;
        if (track.track_number == 0) track.track_number = position;
        // Passes a copy, so it must follow the album id and number set above. The album keeps its
        // own copy too, and a later change to the entry in `tracks` does not reach it.
        add_track(track);
    }
    // An id enters the order only once: a replaced album keeps its catalogue place and cannot show
    // up twice in a search.
    if (albums.find(album.id) == albums.end()) album_order.push_back(album.id);
    std::string text = album.title + " " + album.version.value_or("") + joined(album.artists);
    // The words are made here and not at search time, so editing a stored title or artist directly
    // leaves them stale until the record is added again.
    album_words[album.id] = search_words(text);
    albums[album.id] = std::move(album);
}

void TidalWorld::add_track(TidalTrackSpec track) {
    if (tracks.find(track.id) == tracks.end()) track_order.push_back(track.id);
    std::string text = track.title + " " + track.version.value_or("") + joined(track.artists);
    track_words[track.id] = search_words(text);
    // Moved last, since the id and texts are read above. A track added without an album keeps
    // track number 0 here.
    tracks[track.id] = std::move(track);
}

void TidalWorld::add_video(TidalVideoSpec video) { videos[video.id] = std::move(video); }

std::string TidalWorld::add_playlist(TidalPlaylistSpec wanted) {
    TidalPlaylistState state;
    state.uuid = wanted.uuid.empty() ? make_uuid() : wanted.uuid;
    state.title = std::move(wanted.title);
    state.description = std::move(wanted.description);
    state.creator_id = wanted.creator_id != 0 ? wanted.creator_id : user_id;
    state.created = tick();
    // An id counts as a video only when it is in `videos` and not in `tracks`; an unknown id
    // becomes a track. Each entry gets its own uuid, so a track listed twice can still be told
    // apart.
    for (const std::int64_t id : wanted.items)
        state.items.push_back(
            {id, videos.count(id) > 0 && tracks.count(id) == 0, state.created, make_uuid()});
    // Runs after the creation tick, so last_updated is one second later than created: in a fresh
    // world 00:00:01 and 00:00:02 on 2024-06-01.
    touch(state);
    const std::string uuid = state.uuid;
    if (TidalPlaylistState* existing = find_playlist(uuid)) {
        *existing = std::move(state);
    } else {
        playlists.push_back(std::move(state));
    }
    return uuid;
}

void TidalWorld::add_favorite(std::int64_t track_id) {
    // Erasing first keeps one entry per track and moves a repeated favourite to the end, where the
    // newest stand.
    std::erase_if(favorites, [track_id](const TidalFavorite& f) { return f.track_id == track_id; });
    favorites.push_back({track_id, tick()});
}

TidalPlaylistState* TidalWorld::find_playlist(std::string_view uuid) {
    for (auto& playlist : playlists)
        if (playlist.uuid == uuid) return &playlist;
    return nullptr;
}

void TidalWorld::touch(TidalPlaylistState& playlist) {
    // The counter moves before use, so no two edits share a tag; the quotes are part of the stored
    // value.
    playlist.etag = "\"" + std::to_string(++etag_counter) + "\"";
    playlist.last_updated = tick();
}

std::string TidalWorld::tick() { return tidal_time(++clock); }

std::string TidalWorld::make_uuid() {
    // Each call seeds a new sequence from the counter, so a uuid depends on how often `issued` has
    // moved before.
    std::uint64_t state = 0x5EEDULL + (++issued);
    const std::uint64_t a = splitmix(state);
    const std::uint64_t b = splitmix(state);
    char buffer[40];
    // The literal 4 and 8 stand where a uuid carries its version and variant, so the result has
    // the shape of a random one. Its 36 characters and the terminator fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>((b >> 48) & 0xFFF),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buffer;
}

void TidalWorld::expire_tokens() {
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (auto& [token, state] : access_tokens) state.expires_at = std::min(state.expires_at, past);
}

std::vector<std::int64_t> TidalWorld::search_tracks(std::string_view query) const {
    return rank(
        query, settings.search_style, track_order, track_words,
        [this](std::int64_t id) {
            // Looks the id up with find and leaves out unlicensed tracks; `available` plays no
            // part, so a track that cannot be streamed is still found.
            const auto it = tracks.find(id);
            return it != tracks.end() && it->second.licensed;
        },
        [this](std::int64_t id) { return tracks.at(id).popularity; });
}

std::vector<std::int64_t> TidalWorld::search_albums(std::string_view query) const {
    // Every album is eligible: licensing is held per track, so an album whose tracks are all
    // unlicensed is still found.
    return rank(
        query, settings.search_style, album_order, album_words, [](std::int64_t) { return true; },
        [this](std::int64_t id) { return albums.at(id).popularity; });
}

// --- Text -----------------------------------------------------------------------------------------

std::vector<std::string> search_words(std::string_view text) {
    // Decomposition turns "é" into "e" plus a separate accent, which the loop can then drop.
    // "Canción (feat. Ana)" gives cancion, feat, ana.
    const std::u32string points = text::to_code_points(text::to_lower(text::normalize_nfd(text)));
    std::vector<std::string> words;
    std::u32string word;
    auto flush = [&] {
        // The empty check keeps runs of blanks or punctuation from producing empty words.
        if (!word.empty()) words.push_back(text::to_utf8(word));
        word.clear();
    };
    for (const char32_t cp : points) {
        // Skipped without a flush, so an accent does not cut its word in two.
        if (is_combining_mark(cp)) continue;
        if (is_word_character(cp)) {
            word.push_back(cp);
        } else {
            flush();
        }
    }
    // The text may end inside a word, which no separator has closed yet.
    flush();
    return words;
}

std::int64_t tidal_artist_id(std::string_view name) {
    // Keeps ids within 1000000 to 9999999. The raw bytes are hashed, so a different spelling or
    // case gives another id as a rule, and two names can in principle collide.
    return 1000000 + static_cast<std::int64_t>(fnv1a(name) % 9000000);
}

std::string spotify_time(std::int64_t seconds) { return format_time(seconds, "Z"); }

// The milliseconds can be fixed text because the world's clock counts whole seconds.
std::string tidal_time(std::int64_t seconds) { return format_time(seconds, ".000+0000"); }

}  // namespace listferry::testing
