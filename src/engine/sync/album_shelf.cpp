/*
 * Lets askers of the same search or album listing share one answer instead of sending the request
 * again. albums_found and album_tracks both go through shared, with a map each and one mutex: the
 * first asker of a key makes the request, later ones wait on its future. AlbumShelfScope makes a
 * shelf current for its thread, and current_album_shelf hands it out there.
 */
#include "engine/sync/album_shelf.h"

#include <exception>

namespace listferry::sync {

namespace {
thread_local AlbumShelf* this_thread_shelf = nullptr;
}  // namespace

template <class Key, class Value>
Value AlbumShelf::shared(std::mutex& mutex, std::map<Key, std::shared_future<Value>>& kept, const Key& key,
                         const std::function<Value()>& make) {
    std::promise<Value> promise;
    std::shared_future<Value> future;
    bool mine = false;
    {
        const std::lock_guard lock(mutex);
        const auto it = kept.find(key);
        if (it != kept.end()) {
            future = it->second;
        } else {
            future = promise.get_future().share();
            // Stored before the lock is released, so a second asker of album 42 finds the future;
            // make() then runs unlocked and does not hold up other keys.
            kept.emplace(key, future);
            mine = true;
        }
    }
    if (!mine) return future.get();  // asked already: wait for that answer (or its failure)
    try {
        promise.set_value(make());
    } catch (...) {
        // Forgotten before the waiters hear of it, so that a later asker sends the request again.
        {
            const std::lock_guard lock(mutex);
            kept.erase(key);
        }
        promise.set_exception(std::current_exception());
    }
    return future.get();
}

tidal::SearchResult AlbumShelf::albums_found(const std::string& query,
                                             const std::function<tidal::SearchResult()>& search) {
    return shared(mutex_, searches_, query, search);
}

std::vector<TidalTrack> AlbumShelf::album_tracks(std::int64_t album_id,
                                                 const std::function<std::vector<TidalTrack>()>& list) {
    return shared(mutex_, listings_, album_id, list);
}

AlbumShelf* current_album_shelf() { return this_thread_shelf; }

AlbumShelfScope::AlbumShelfScope(AlbumShelf& shelf) : previous_(this_thread_shelf) {
    this_thread_shelf = &shelf;
}

// Puts back what the thread had before, so scopes can nest; they must end on their own thread, the
// innermost first.
AlbumShelfScope::~AlbumShelfScope() { this_thread_shelf = previous_; }

}  // namespace listferry::sync
