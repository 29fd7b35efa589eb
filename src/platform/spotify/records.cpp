/*
 * Turns Spotify's JSON track pages into Track records and tolerates fields that are missing or of
 * the wrong type. read_track_page checks the page's frame and throws when that is broken, then
 * passes each entry's item to read_track, which does not reject a bad item but marks it through
 * its kind. The small helpers give a default for a value they cannot use, so one odd field does
 * not cost the whole page.
 */
#include "platform/spotify/records.h"

#include <limits>

#include "platform/http/answer_values.h"
#include "platform/http/paging.h"

namespace listferry::spotify {

namespace {

using Json = nlohmann::json;

// A null value counts as missing, and so does a key asked of something that is not an object,
// which lets lookups be nested without checks. The pointer points into `record` and must not
// outlive it.
const Json* find_key(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

std::string text_of(const Json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

int whole_of(const Json* value, int fallback) {
    if (value == nullptr) return fallback;
    const auto n = http::to_long_long(*value);
    // Tested before the cast: a negative number or one beyond int, such as 3000000000, gives the
    // fallback instead of a wrapped value.
    return n && *n >= 0 && *n <= std::numeric_limits<int>::max() ? static_cast<int>(*n) : fallback;
}

bool is_true(const Json& record, const char* key) {
    const Json* value = find_key(record, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The artists of `record`; `complete` turns false when the list is missing, empty, or holds an
// artist without a name.
std::vector<Artist> read_artists(const Json& record, bool& complete) {
    std::vector<Artist> out;
    const Json* artists = find_key(record, "artists");
    if (artists == nullptr || !artists->is_array() || artists->empty()) {
        complete = false;
        return out;
    }
    for (const Json& artist : *artists) {
        const Json* name = find_key(artist, "name");
        if (name == nullptr || !name->is_string()) {
            complete = false;
            continue;
        }
        out.push_back({text_of(find_key(artist, "id")), name->get<std::string>()});
    }
    return out;
}

}  // namespace

Track read_track(const Json& item) {
    Track track;
    bool complete = item.is_object();
    const Json* id = find_key(item, "id");
    const Json* name = find_key(item, "name");
    track.id = text_of(id);
    track.name = text_of(name);
    complete = complete && !track.id.empty() && !track.name.empty();
    // Runs even when `complete` is already false, so an incomplete item still keeps the artists it
    // names; the call can only turn the flag off.
    track.artists = read_artists(item, complete);
    if (const Json* album = find_key(item, "album"); album != nullptr && album->is_object()) {
        Album read;
        read.id = text_of(find_key(*album, "id"));
        read.name = text_of(find_key(*album, "name"));
        // Thrown away on purpose: gaps in the album's artists do not make the track itself
        // incomplete.
        bool album_artists_complete = true;
        read.artists = read_artists(*album, album_artists_complete);
        read.total_tracks = whole_of(find_key(*album, "total_tracks"), 0);
        track.album = std::move(read);
    }
    track.disc_number = whole_of(find_key(item, "disc_number"), 1);
    track.track_number = whole_of(find_key(item, "track_number"), 0);
    if (const Json* duration = find_key(item, "duration_ms"); duration != nullptr && duration->is_number())
        track.duration_ms = duration->get<double>();
    if (const Json* external_ids = find_key(item, "external_ids"))
        track.isrc = text_of(find_key(*external_ids, "isrc"));
    if (const Json* flag = find_key(item, "explicit"); flag != nullptr && flag->is_boolean())
        track.explicit_content = flag->get<bool>();
    // The order decides. An item with id, name and named artists is a track whatever its flags
    // say; the flags only explain why something is lacking. An episode with id and name but no
    // artists fails the first test and is recognised by its type.
    if (complete) {
        track.kind = Track::Kind::track;
    } else if (is_true(item, "is_local")) {
        track.kind = Track::Kind::local_file;
    } else if (text_of(find_key(item, "type")) == "episode" || is_true(item, "episode")) {
        track.kind = Track::Kind::episode;
    } else {
        track.kind = Track::Kind::malformed;
    }
    return track;
}

Page<Track> read_track_page(const Json& page, long long asked_limit, const std::string& source) {
    const http::PageShape shape = http::check_page(page, "total", asked_limit, source);
    // Asked with contains, because find_key cannot tell a null "next", which marks the last page,
    // from a missing one.
    if (!page.contains("next")) throw http::MalformedPage(source + ": the page has no \"next\"");
    Page<Track> out;
    out.total = shape.total;
    out.limit = shape.limit;
    const Json* next = find_key(page, "next");
    // Null, an empty string and false all mean that no page follows.
    out.has_next = next != nullptr && !(next->is_string() && next->get_ref<const std::string&>().empty()) &&
                   !(next->is_boolean() && !next->get<bool>());
    const Json* items = find_key(page, "items");
    if (items == nullptr || !items->is_array()) return out;
    out.items.reserve(items->size());
    for (const Json& entry : *items) {
        if (!entry.is_object()) continue;
        const auto item = entry.find("item");
        // Entries without an item are dropped, so out.items can be shorter than the page's list;
        // has_next, not that length, tells whether more follows.
        if (item == entry.end() || item->is_null()) continue;
        Track track = read_track(*item);
        track.added_at = text_of(find_key(entry, "added_at"));
        out.items.push_back(std::move(track));
    }
    return out;
}

}  // namespace listferry::spotify
