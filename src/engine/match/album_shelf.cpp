#include "engine/match/album_shelf.h"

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

std::vector<TidalAlbum> AlbumShelf::albums_found(const std::string& query,
                                                 const std::function<std::vector<TidalAlbum>()>& search) {
    return shared(mutex_, searches_, query, search);
}

// One album's listing: its tracks once done; its waiters wake when it ends either way.
struct AlbumShelf::Listing {
    bool done = false;
    std::vector<TidalTrack> tracks;
    tasks::Semaphore ready{0};
};

tasks::Task<std::vector<TidalTrack>> AlbumShelf::album_tracks(
    TidalId album_id, std::function<tasks::Task<std::vector<TidalTrack>>()> list) {
    // Under way for another asker: its answer. After its failure the listing may have been taken up
    // by a waiter woken earlier, so the shelf is asked again.
    for (auto it = listings_.find(album_id); it != listings_.end(); it = listings_.find(album_id)) {
        const std::shared_ptr<Listing> other = it->second;
        if (!other->done) co_await other->ready.take();
        if (other->done) co_return other->tracks;
    }
    const auto mine = std::make_shared<Listing>();
    listings_.emplace(album_id, mine);
    // A failed listing leaves the shelf before its waiters wake; so does one whose task is torn down
    // with its loop unfinished.
    struct Forget {
        std::map<TidalId, std::shared_ptr<Listing>>& listings;
        TidalId id;
        const std::shared_ptr<Listing>& listing;
        ~Forget() {
            const auto it = listings.find(id);
            if (!listing->done && it != listings.end() && it->second == listing) listings.erase(it);
        }
    };
    std::exception_ptr failure;
    {
        const Forget forget{listings_, album_id, mine};
        try {
            mine->tracks = co_await list();
            mine->done = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    mine->ready.release(static_cast<long>(mine->ready.waiting()));
    if (failure) std::rethrow_exception(failure);
    co_return mine->tracks;
}

AlbumShelf* current_album_shelf() { return this_thread_shelf; }

AlbumShelfScope::AlbumShelfScope(AlbumShelf& shelf) : previous_(this_thread_shelf) {
    this_thread_shelf = &shelf;
}

AlbumShelfScope::~AlbumShelfScope() { this_thread_shelf = previous_; }

}  // namespace listferry::sync
