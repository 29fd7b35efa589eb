// cache.h: the memories that spare repeated TIDAL searches. TrackMatchCache maps Spotify track ids
// to the TIDAL track ids that matched them; it starts each process with the matches that
// TrackMatchDatabase keeps in the SQLite file (table track_matches), and saves new ones there.
// MatchFailureDatabase keeps, in the same file, the Spotify tracks that TIDAL did not find, with a
// retry time that doubles with the failure's age (7 days after the first failure).
// Stored times are local-time text "YYYY-MM-DD HH:MM:SS.ffffff"; a hand-edited value without the fraction
// is read too. A null or unreadable time counts as missing: 7 days for a repeat failure's wait, and no
// recent failure when it is the retry time.
// Threads: MatchFailureDatabase and TrackMatchDatabase from any thread and process; each call opens its
// own connection and writes in its own transaction. TrackMatchCache: task-loop thread only (and
// start_caches before any run); takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/type/config.h"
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

// How a match was found. Stored as its name ("isrc", "album", ...).
enum class MatchKind {
    isrc,    // a search found a candidate with the Spotify track's ISRC
    album,   // the album search found it by title, artists and duration
    title,   // the title-and-artist search found it by title, artists and duration
    paired,  // paired with a track already in a TIDAL playlist or the favourites
    manual,  // set by the user; never replaced by any other kind
};

// The stored name of `kind`, and the kind of a stored name (nothing for an unknown one).
std::string_view match_kind_name(MatchKind kind);
std::optional<MatchKind> match_kind_from_name(std::string_view name);

// The rules that choose TIDAL tracks, as stored with each match. A match that a search or a pairing
// made under older rules (not an ISRC-equal one, not one set by hand) is not loaded, so the track is
// searched again once.
inline constexpr int MATCH_RULES = 2;

// A match placed as another version of the Spotify track: what was placed instead of what.
struct StandIn {
    std::string tidal_title;  // TIDAL's title with its version label in brackets
    RecordingVersion wanted{};
    RecordingVersion placed{};
    bool operator==(const StandIn&) const = default;
};

// One remembered match.
struct StoredMatch {
    std::string track_id;  // Spotify
    std::string tidal_id{};
    MatchKind found_by = MatchKind::isrc;
    std::optional<StandIn> stand_in{};
    int rules = MATCH_RULES;
    bool operator==(const StoredMatch&) const = default;
};

class TrackMatchDatabase {
public:
    // Opens `filename` as MatchFailureDatabase does (same checks, same StoreError), creating the table
    // track_matches when missing; other tables are left alone. A table of an older program is brought
    // up to date in place, its rows kept: missing columns added, and TIDAL ids stored as numbers
    // turned into text (TIDAL ids are opaque text). REQUIRES: `clock` outlives the store.
    explicit TrackMatchDatabase(std::string filename = ".cache.db", const Clock& clock = system_clock());

    // Every stored match, in no particular order; a row with an unknown kind counts as a search's
    // ("title"), a row of an older program has rules 1 and no stand-in. Throws StoreError.
    [[nodiscard]] std::vector<StoredMatch> load_matches() const;

    // Stores `matches` in order, all in one transaction, stamped with the clock's now: each replaces
    // the row of its Spotify id unless that row is manual and it is not. Throws StoreError; the table
    // is then unchanged.
    void store_matches(const std::vector<StoredMatch>& matches);

    // Deletes every row whose TIDAL id is `tidal_id` (manual ones too). Throws StoreError.
    void forget_tidal_track(std::string_view tidal_id);

    // Deletes the row of Spotify track `track_id`, manual or found; no row is not an error. Throws
    // StoreError.
    void forget_match(std::string_view track_id);

    [[nodiscard]] const std::string& filename() const { return filename_; }

private:
    // Set once in the constructor.
    std::string filename_;
    const Clock* clock_;
};

class TrackMatchCache {
public:
    // The TIDAL track id known for `track_id`, or nothing.
    [[nodiscard]] std::optional<std::string> get(std::string_view track_id) const;

    // How the known match of `track_id` was found, or nothing.
    [[nodiscard]] std::optional<MatchKind> found_by(std::string_view track_id) const;

    // Remembers the pair (replacing an earlier TIDAL id of the same Spotify id, except a manual one)
    // and queues it for save(); `stand_in` when the TIDAL track is another version of the Spotify
    // track. A pair already known with the same TIDAL id and stand-in changes nothing.
    // REQUIRES: `found_by` is not manual (use set_manual_match).
    void insert(std::pair<std::string, std::string> mapping, MatchKind found_by,
                std::optional<StandIn> stand_in = std::nullopt);

    // What the known match of `track_id` stands in for, when it is another version; else nothing.
    [[nodiscard]] std::optional<StandIn> stand_in(std::string_view track_id) const;

    // Writes the queued pairs to the store in one transaction; nothing without a store. Throws
    // StoreError and keeps them queued.
    void save();

    // Remembers a match set by the user, in memory and at once in the store. Throws StoreError (the
    // memory keeps it for this process).
    void set_manual_match(std::string track_id, std::string tidal_id);

    // Forgets every match to `tidal_id` (manual ones too), in memory, queue and store, so that their
    // Spotify tracks are searched again. Throws StoreError (the memory has forgotten them already).
    void forget_tidal_track(std::string_view tidal_id);

    // Forgets the match of Spotify track `track_id` (manual too), in memory, queue and store, so that
    // the track is searched again. Throws StoreError (the memory has forgotten it already).
    void forget_track(std::string_view track_id);

    // Replaces what the process knows with the matches of `store`, and saves to it from now on;
    // with nullptr, forgets every match and keeps them in memory only. Throws StoreError.
    // REQUIRES: `store` outlives its use (start_caches keeps every store it makes).
    static void use_store(TrackMatchDatabase* store);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Known {
        std::string tidal_id;
        MatchKind found_by;
        std::optional<StandIn> stand_in;
    };
    // One map, queue and store per process, shared by every instance; replaced only by use_store.
    static std::unordered_map<std::string, Known, Hash, std::equal_to<>> data;
    static std::vector<StoredMatch> unsaved;
    static TrackMatchDatabase* store;
};

// Creates the process-wide stores on `filename` (the file and its tables included) and fills the match
// cache with the stored matches, replacing what it held. Throws StoreError naming the file. Called
// once by the engine start-up; a later call (tests) replaces the stores but keeps the old ones alive,
// and a call that fails keeps the current ones.
void start_caches(std::string filename = ".cache.db");

// The process-wide failure store. Throws std::logic_error before start_caches().
MatchFailureDatabase& failure_cache();

// The process-wide match cache.
TrackMatchCache& track_match_cache();

}  // namespace listferry::cache
