/*
 * Turns the service's loosely typed JSON into plain Track, Album and Playlist values. The record
 * parsers sit on top of three field readers that hand back a fallback when a field is absent or of
 * another type, so a sparse record still yields a value with defaults. Only a record that lacks
 * its identifying field, or is no object at all, yields nothing, which map_page and the session
 * then skip or report.
 */
#include "platform/tidal/parsers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/http/answer_values.h"

namespace listferry::tidal {

namespace {

// The artists of a track or album record: "artists", else the single "artist".
std::vector<Artist> parse_artists(const Json& record) {
    std::vector<Artist> artists;
    if (record.contains("artists") && record["artists"].is_array())
        for (const Json& artist : record["artists"])
            if (artist.is_object())
                artists.push_back({text_or(artist, "name"), text_or(artist, "type") == "FEATURED"});
    // The single "artist" also steps in when "artists" is present but held no objects; that artist
    // keeps featured = false.
    if (artists.empty() && record.contains("artist") && record["artist"].is_object())
        artists.push_back({text_or(record["artist"], "name")});
    return artists;
}

}  // namespace

std::string text_or(const Json& record, const char* key, std::string fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t int_or(const Json& record, const char* key, std::int64_t fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_number()) return http::to_long_long(*it).value_or(fallback);
    // Text must be a number to its end: "12" gives 12, while "12a" stops at the 'a' and ""
    // consumes nothing, so both give the fallback.
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str() && *end == '\0') return v;
    }
    return fallback;
}

namespace {

// A count or position that a record states, as an int: past the int range it reads as the nearest
// bound, so a hostile 2^32 + 16 tracks is never taken as 16.
int int_field_or(const Json& record, const char* key, int fallback = 0) {
    return static_cast<int>(std::clamp<std::int64_t>(int_or(record, key, fallback), INT_MIN, INT_MAX));
}

}  // namespace

std::optional<Track> parse_track(const Json& record) {
    // On a const Json, operator[] needs an existing key, so contains has to be tested before the
    // value's type.
    if (!record.is_object() || !record.contains("id") ||
        !(record["id"].is_number() || record["id"].is_string()))
        return std::nullopt;
    Track track;
    track.id = int_or(record, "id");
    track.name = text_or(record, "title");
    const std::string version = text_or(record, "version");
    // Absent, mistyped and empty versions all leave the optional unset, so a caller has one case
    // to test.
    if (!version.empty()) track.version = version;
    track.isrc = text_or(record, "isrc");
    if (record.contains("duration") && record["duration"].is_number())
        track.duration = record["duration"].get<double>();
    track.artists = parse_artists(record);
    track.volume_number = int_field_or(record, "volumeNumber", 1);
    track.track_number = int_field_or(record, "trackNumber");
    // An "album" that is null or otherwise no object is harmless here, as text_or answers it with
    // an empty title.
    if (const auto album = record.find("album"); album != record.end())
        track.album = text_or(*album, "title");
    if (record.contains("explicit") && record["explicit"].is_boolean())
        track.explicit_content = record["explicit"].get<bool>();
    // allowStreaming decides whenever it is a boolean, even false; streamReady is asked only
    // without it. With neither, the track keeps its default of available.
    if (record.contains("allowStreaming") && record["allowStreaming"].is_boolean()) {
        track.available = record["allowStreaming"].get<bool>();
    } else if (record.contains("streamReady") && record["streamReady"].is_boolean()) {
        track.available = record["streamReady"].get<bool>();
    }
    return track;
}

std::optional<Album> parse_album(const Json& record) {
    if (!record.is_object() || !record.contains("id")) return std::nullopt;
    Album album;
    album.id = int_or(record, "id");
    album.name = text_or(record, "title");
    album.num_tracks = int_field_or(record, "numberOfTracks");
    album.artists = parse_artists(record);
    return album;
}

std::optional<Playlist> parse_playlist(const Json& record, std::shared_ptr<Session> session) {
    if (!record.is_object()) return std::nullopt;
    // Both branches name existing objects, so data refers into record and nothing is copied.
    const Json& data =
        record.contains("playlist") && record["playlist"].is_object() ? record["playlist"] : record;
    const std::string uuid = text_or(data, "uuid");
    if (uuid.empty()) return std::nullopt;
    Playlist playlist;
    playlist.id = uuid;
    playlist.name = text_or(data, "title");
    playlist.description = text_or(data, "description");
    playlist.num_tracks = int_field_or(data, "numberOfTracks");
    playlist.num_videos = int_field_or(data, "numberOfVideos");
    // The etag stays empty here because it comes from a response header; Session::playlist fills
    // it in.
    playlist.session = std::move(session);
    return playlist;
}

}  // namespace listferry::tidal
