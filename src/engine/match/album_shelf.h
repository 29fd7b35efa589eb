// album_shelf.h: the album searches and album listings of one run, kept so that tracks of the same
// album share them: a saved-tracks list or a playlist often holds several tracks of one album, and
// each would otherwise search for the album and list it again. A request that is under way is waited
// for rather than sent again. A failed album search is forgotten, so the next asker sends it afresh
// (and its own retries apply); a listing is repeated in place by its asker's task (retry.h), and only
// its answer is shared: should it fail for good, each waiter lists the album itself.
// Threads: albums_found from any thread (the searches' jobs on the worker pool); album_tracks from
// the tasks of the run's loop only. The current shelf is set on the run's thread and read by its
// tasks, which hand it to their jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

class AlbumShelf {
public:
    // The albums that `search()` finds for `query`, asked at most once while it succeeds.
    std::vector<TidalAlbum> albums_found(const std::string& query,
                                         const std::function<std::vector<TidalAlbum>()>& search);
    // The tracks that the task `list()` gives for album `album_id`, listed once for the run: an asker
    // while the listing is under way waits for its answer; when it fails, the asker's `list()` runs.
    tasks::Task<std::vector<TidalTrack>> album_tracks(
        TidalId album_id, std::function<tasks::Task<std::vector<TidalTrack>>()> list);

private:
    struct Listing;

    template <class Key, class Value>
    static Value shared(std::mutex& mutex, std::map<Key, std::shared_future<Value>>& kept, const Key& key,
                        const std::function<Value()>& make);

    std::mutex mutex_;
    std::map<std::string, std::shared_future<std::vector<TidalAlbum>>> searches_;  // guarded by mutex_
    std::map<TidalId, std::shared_ptr<Listing>> listings_;                         // the run's loop only
};

// The shelf of the run on this thread, or nullptr outside a run.
AlbumShelf* current_album_shelf();

// Makes `shelf` the current shelf of this thread for its lifetime.
class AlbumShelfScope {
public:
    explicit AlbumShelfScope(AlbumShelf& shelf);
    ~AlbumShelfScope();
    AlbumShelfScope(const AlbumShelfScope&) = delete;
    AlbumShelfScope& operator=(const AlbumShelfScope&) = delete;

private:
    AlbumShelf* previous_;
};

}  // namespace listferry::sync
