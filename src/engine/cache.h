// cache.h: the two memories that spare repeated TIDAL searches. TrackMatchCache maps Spotify track ids
// to the TIDAL track ids that matched them, for the life of the process. MatchFailureDatabase keeps, in
// an SQLite file, the Spotify tracks that TIDAL did not find, with a retry time that doubles with the
// failure's age (7 days after the first failure).
// Stored times are local-time text "YYYY-MM-DD HH:MM:SS.ffffff"; a hand-edited value without the fraction
// is read too. A null or unreadable time counts as missing: 7 days for a repeat failure's wait, and no
// recent failure when it is the retry time.
// Threads: MatchFailureDatabase from any thread and process; each call opens its own connection and
// writes in its own transaction. TrackMatchCache: task-loop thread only; takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/time/clock.h"

namespace listferry::cache {

// The failure store could not be opened, read or written.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MatchFailureDatabase {
public:
    // Opens `filename` (relative to the working directory), creating the file (mode 0600) and the
    // table match_failures when missing; an existing table keeps its rows. Throws StoreError, also
    // when the file can only be read or is not a regular file of the user (a link included).
    // REQUIRES: `clock` outlives the store.
    explicit MatchFailureDatabase(std::string filename = ".cache.db", const Clock& clock = system_clock());

    // Records that no TIDAL match was found: a new row retries in 7 days, a known row at now plus twice
    // the time since its first failure (7 days without one); insert_time is kept. Throws StoreError;
    // the table is then unchanged.
    void cache_match_failure(std::string_view track_id);

    // True when a failure is recorded and its retry time lies strictly ahead (equal counts as passed).
    // Throws StoreError.
    [[nodiscard]] bool has_match_failure(std::string_view track_id) const;

    // The retry time stored for `track_id`, passed or not; nothing without a row, or when the stored
    // time is null or unreadable. Throws StoreError.
    [[nodiscard]] std::optional<LocalTime> retry_time(std::string_view track_id) const;

    // Forgets any failure of `track_id`; no row is not an error. Throws StoreError.
    void remove_match_failure(std::string_view track_id);

    // The moment from which a track that has just failed may be searched again: now plus twice the
    // time since `insert_time`, or now plus 7 days without it.
    [[nodiscard]] LocalTime next_retry_time(std::optional<LocalTime> insert_time = std::nullopt) const;

    [[nodiscard]] const std::string& filename() const { return filename_; }

private:
    // Set once in the constructor.
    std::string filename_;
    const Clock* clock_;
};

class TrackMatchCache {
public:
    // The TIDAL track id stored for `track_id`, or nothing.
    [[nodiscard]] std::optional<std::int64_t> get(std::string_view track_id) const;

    // Stores the pair, replacing an earlier TIDAL id of the same Spotify id.
    void insert(std::pair<std::string, std::int64_t> mapping);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // One map per process, shared by every instance; never cleared.
    static std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> data;
};

// Creates the process-wide failure store on `filename` (the file and its table included).
// Throws StoreError naming the file. Called once by the engine start-up; a later call (tests) replaces
// the store but keeps the old one alive, and a call that fails keeps the current one.
void start_caches(std::string filename = ".cache.db");

// The process-wide failure store. Throws std::logic_error before start_caches().
MatchFailureDatabase& failure_cache();

// The process-wide match cache.
TrackMatchCache& track_match_cache();

}  // namespace listferry::cache
