// run_history.h: a short record of each run that writes, kept in the working folder
// (".history.json"), the last HISTORY_KEPT runs: when it started, what it copied, per playlist what
// changed (created, tracks added and removed, tracks not found) and how it ended. Both programs keep
// it, so the window can say what the last run (manual or scheduled) did.
// Threads: RunHistoryCollector on the run's thread (it is fed by the run's events); the file
// functions on any thread, one writer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sync/run_record.h"
#include "engine/type/config.h"

namespace listferry::sync {

inline constexpr const char* HISTORY_FILE = ".history.json";
inline constexpr std::size_t HISTORY_KEPT = 50;
// Longest history file read; a longer one is no history of ours and is started again.
inline constexpr std::size_t HISTORY_MAX_BYTES = 1 << 20;

// What one playlist (or the saved tracks, "Favoritos") went through in a run.
struct PlaylistOutcome {
    std::string name;
    bool created = false;
    int added = 0;
    int removed = 0;
    int not_found = 0;  // not found (now or by an earlier run), or on TIDAL but not streamable
    bool failed = false;
    bool operator==(const PlaylistOutcome&) const = default;
};

struct RunHistoryEntry {
    enum class Ending { done, failed, stopped };
    std::int64_t started_at = 0;  // seconds since the epoch
    std::string mode;             // "all", "playlist", "favorites" or "configured"
    Ending ending = Ending::done;
    std::string failure;       // the failure's message when it failed
    std::string failure_kind;  // its FailureKind's name (failure_kind.h), empty when none
    bool scheduled = false;    // started by the automatic sync
    std::vector<PlaylistOutcome> playlists;

    [[nodiscard]] int added() const;
    [[nodiscard]] int not_found() const;
    // Playlists that gained tracks (or were created).
    [[nodiscard]] int changed_playlists() const;
    bool operator==(const RunHistoryEntry&) const = default;
};

// Builds a run's entry from its events.
class RunHistoryCollector {
public:
    RunHistoryCollector(std::int64_t started_at, std::string mode, bool scheduled = false);
    void on_event(const RunEvent& event);
    // The entry of a run that returned `results`.
    [[nodiscard]] RunHistoryEntry finish(const SyncResults& results) const;
    // The entry of a run that failed with `message`, of FailureKind named `kind`.
    [[nodiscard]] RunHistoryEntry failed(const std::string& message, const std::string& kind = {}) const;

private:
    PlaylistOutcome& outcome(const std::string& name);
    RunHistoryEntry entry_;
};

// The kept runs, oldest first; empty when there is no history. A file that cannot be read as one
// (unsafe, too long, not ours) counts as none. Never throws.
std::vector<RunHistoryEntry> load_history();

// Adds `entry` to the kept runs, dropping the oldest beyond HISTORY_KEPT. Throws std::runtime_error
// when the file cannot be written.
void append_history(const RunHistoryEntry& entry);

}  // namespace listferry::sync
