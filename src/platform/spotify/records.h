// records.h: the Spotify records that our client builds from the Web API's answers, read once where
// they arrive: tracks (with what a playlist entry or a saved track adds), albums, artists, pages.
// Reading never throws: a field that is missing or of another kind reads as absent, and an item
// that cannot be a track keeps why (a local file, an episode, or something malformed) for the flows
// to skip it.
// Threads: plain values; copy freely, share for reading only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace listferry::spotify {

struct Artist {
    std::string id{};  // empty when the answer has none
    std::string name{};
};

struct Album {
    std::string id{};
    std::string name{};
    std::vector<Artist> artists{};
    int total_tracks = 0;  // 0 when unknown
};

struct Track {
    // What the item is: a track that may be copied, or why it cannot be.
    enum class Kind {
        track,
        local_file,  // a file on the user's computer ("is_local")
        episode,     // a podcast episode
        malformed,   // not a usable track record: no id, no title, no artists, or fields of the wrong kind
    };
    Kind kind = Kind::track;
    std::string id{};    // empty when the item has none
    std::string name{};  // the title as Spotify writes it
    std::vector<Artist> artists{};
    std::optional<Album> album{};
    int disc_number = 1;
    int track_number = 0;                 // 0 when unknown
    std::optional<double> duration_ms{};  // nothing when unknown
    std::string isrc{};                   // as given; empty when none
    std::optional<bool> explicit_content{};
    std::string added_at{};  // when it was added to the playlist or saved; empty when unknown

    // Whether the flows may copy it: a track with an id, a title and artists.
    [[nodiscard]] bool copyable() const { return kind == Kind::track; }
};

// A page of a paged collection: its items in order, as many as the service counts, and whether a
// further page follows.
template <class T>
struct Page {
    std::vector<T> items;
    long long total = 0;
    long long limit = 0;  // the page size the service answered with
    bool has_next = false;
};

// The record of one track or episode object (a playlist entry's "item", a saved track's "track").
Track read_track(const nlohmann::json& item);

// The records of a page of playlist items or saved tracks, in order, once the page has passed
// http::check_page against `asked_limit` (else http::MalformedPage naming `source`; so does a page
// without "next"). An entry without an item (a track removed from the catalogue shows so) is left
// out; `added_at` comes from the entry.
Page<Track> read_track_page(const nlohmann::json& page, long long asked_limit, const std::string& source);

}  // namespace listferry::spotify
