// collections.h: whole TIDAL collections read page by page on the worker pool (the first page, then
// all others at once, reassembled in offset order; the service's answered page size plans the
// offsets; a page that fails for a passing cause is read again on its own, on the session's repeat
// schedule, after a task sleep), and TIDAL playlists edited in chunks: emptied from the front, 20
// positions per removal, each followed by a re-read for a fresh entity tag; appended to 20 ids per add.
// Threads: the reads run on a task loop; the edits block their thread (the engine runs them on the
// worker pool).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tasks/tasks.h"
#include "platform/tidal/parsers.h"
#include "platform/tidal/records.h"

namespace listferry::tidal {

using Params = std::vector<std::pair<std::string, std::string>>;
template <class T>
using Parser = std::function<std::optional<T>(const Json&)>;

// Every item of the collection at `url` (relative to the API) as built by `parser`, in collection
// order. `params` holds at least "limit" and is not changed; each page request gets its own copy
// with "offset" added last. Failures of any page fail the whole read, and so does a page that is
// not one (http::check_page against the "limit" asked for: http::MalformedPage).
template <class T>
tasks::Task<std::vector<T>> _get_all_chunks(std::string url, std::shared_ptr<Session> session,
                                            Parser<T> parser, Params params);

// The user's favourite tracks (limit `chunk_size`, the given order and direction).
tasks::Task<std::vector<Track>> get_all_favorites(Favorites favorites, std::string order = "NAME",
                                                  std::string order_direction = "ASC", int chunk_size = 100);

// The user's TIDAL playlists. Prints "Loading playlists from Tidal user" first.
tasks::Task<std::vector<Playlist>> get_all_playlists(User user, int chunk_size = 10);

// The playlist's tracks in playlist order. Prints "Loading tracks from Tidal playlist '{name}'" first.
tasks::Task<std::vector<Track>> get_all_playlist_tracks(Playlist playlist, int chunk_size = 20);

// Removes the tracks at `indices` (a DELETE with the playlist's entity tag in If-None-Match; a 412
// re-reads and tries again, as adds do), then re-reads the playlist so its track count and tag are
// fresh. Blocking.
void _remove_indices_from_playlist(Playlist& playlist, const std::vector<int>& indices);

// Re-reads the playlist (edits made since it was listed count), then removes every track,
// `chunk_size` positions at a time from the front. Blocking. Throws when a removal is accepted but
// the count has not gone down after a few short waits and re-reads (a fault would loop forever).
void clear_tidal_playlist(Playlist& playlist, int chunk_size = 20);

// Re-reads the playlist, then appends `track_ids` in order, `chunk_size` per add. Sends nothing when
// `track_ids` is empty. Blocking.
void add_multiple_tracks_to_playlist(Playlist& playlist, const std::vector<std::int64_t>& track_ids,
                                     int chunk_size = 20);

}  // namespace listferry::tidal
