/*
 * Turns the events of one run into a history entry and keeps the entries in a small JSON file.
 * RunHistoryCollector starts an entry, on_event fills it per playlist, and finish or failed
 * returns a closed copy for append_history. Appending loads the kept runs, adds the new one and
 * rewrites the whole file, so two writers at once could lose a run. to_json and from_json must
 * agree on the key names, as must ending_name and ending_of on the endings.
 */
#include "engine/store/run_history.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "platform/files/private_file.h"

namespace listferry::sync {

namespace {

const char* ending_name(RunHistoryEntry::Ending ending) {
    switch (ending) {
        case RunHistoryEntry::Ending::done:
            return "done";
        case RunHistoryEntry::Ending::failed:
            return "failed";
        case RunHistoryEntry::Ending::stopped:
            return "stopped";
    }
    return "done";
}

RunHistoryEntry::Ending ending_of(const std::string& name) {
    if (name == "failed") return RunHistoryEntry::Ending::failed;
    if (name == "stopped") return RunHistoryEntry::Ending::stopped;
    // Text other than the two above, "done" included, reads as done, so a new ending needs a line
    // here or it would come back from the file as done.
    return RunHistoryEntry::Ending::done;
}

nlohmann::json to_json(const RunHistoryEntry& entry) {
    nlohmann::json playlists = nlohmann::json::array();
    for (const PlaylistOutcome& p : entry.playlists)
        playlists.push_back({{"name", p.name},
                             {"created", p.created},
                             {"added", p.added},
                             {"removed", p.removed},
                             {"not_found", p.not_found},
                             {"failed", p.failed}});
    return {{"started_at", entry.started_at},
            {"mode", entry.mode},
            {"ending", ending_name(entry.ending)},
            {"failure", entry.failure},
            {"failure_kind", entry.failure_kind},
            {"scheduled", entry.scheduled},
            {"playlists", playlists}};
}

// at() throws when a key is missing, which makes load_history drop the whole file, while value()
// puts a default in its place. A key present with the wrong type throws either way.
RunHistoryEntry from_json(const nlohmann::json& j) {
    RunHistoryEntry entry;
    entry.started_at = j.at("started_at").get<std::int64_t>();
    entry.mode = j.at("mode").get<std::string>();
    entry.ending = ending_of(j.at("ending").get<std::string>());
    entry.failure = j.value("failure", std::string());
    entry.failure_kind = j.value("failure_kind", std::string());
    entry.scheduled = j.value("scheduled", false);
    for (const nlohmann::json& p : j.at("playlists"))
        entry.playlists.push_back({.name = p.at("name").get<std::string>(),
                                   .created = p.value("created", false),
                                   .added = p.value("added", 0),
                                   .removed = p.value("removed", 0),
                                   .not_found = p.value("not_found", 0),
                                   .failed = p.value("failed", false)});
    return entry;
}

}  // namespace

int RunHistoryEntry::added() const {
    int sum = 0;
    for (const PlaylistOutcome& p : playlists) sum += p.added;
    return sum;
}

int RunHistoryEntry::not_found() const {
    int sum = 0;
    for (const PlaylistOutcome& p : playlists) sum += p.not_found;
    return sum;
}

int RunHistoryEntry::changed_playlists() const {
    // Removals alone do not count: a playlist with added 0, removed 3 and created false is left
    // out.
    return static_cast<int>(std::count_if(playlists.begin(), playlists.end(),
                                          [](const auto& p) { return p.added > 0 || p.created; }));
}

RunHistoryCollector::RunHistoryCollector(std::int64_t started_at, std::string mode, bool scheduled) {
    entry_.started_at = started_at;
    entry_.mode = std::move(mode);
    entry_.scheduled = scheduled;
}

// Finds the playlist's record by name or appends a fresh one, so records stand in order of first
// mention. The reference can die when a later call appends and the vector grows, so fetch it anew
// instead of keeping it.
PlaylistOutcome& RunHistoryCollector::outcome(const std::string& name) {
    for (PlaylistOutcome& p : entry_.playlists)
        if (p.name == name) return p;
    entry_.playlists.push_back({.name = name});
    return entry_.playlists.back();
}

void RunHistoryCollector::on_event(const RunEvent& event) {
    using Kind = RunEvent::Kind;
    switch (event.kind) {
        case Kind::playlist_started:
            outcome(event.playlist);
            break;
        case Kind::written:
            outcome(event.playlist).created = event.change.action == PlannedChange::Action::create;
            // A creation carries its size in `tracks`, other actions in `added`: creating with 40
            // tracks counts 40, an update with added 3 counts 3.
            outcome(event.playlist).added += event.change.action == PlannedChange::Action::create
                                                 ? event.change.tracks
                                                 : event.change.added;
            outcome(event.playlist).removed += event.change.removed;
            break;
        case Kind::track_missing:
            // Other kinds, such as cannot_copy, are not counted and do not bring a record into
            // being.
            if (event.missing.kind == MissingTrack::Kind::not_found ||
                event.missing.kind == MissingTrack::Kind::unstreamable ||
                event.missing.kind == MissingTrack::Kind::earlier_failure)
                ++outcome(event.playlist).not_found;
            break;
        case Kind::playlist_failed:
            outcome(event.playlist).failed = true;
            break;
        default:
            break;
    }
}

RunHistoryEntry RunHistoryCollector::finish(const SyncResults& results) const {
    RunHistoryEntry entry = entry_;
    // A stop outranks failures: a stopped run with two failed playlists ends as stopped.
    entry.ending = results.stopped ? RunHistoryEntry::Ending::stopped
                                   : (results.failed.empty() ? RunHistoryEntry::Ending::done
                                                             : RunHistoryEntry::Ending::failed);
    // Playlists a stop left alone are not part of what the run did.
    std::erase_if(entry.playlists, [&results](const PlaylistOutcome& p) {
        // Being listed as not reached is not enough to be dropped: a playlist that was created or
        // gained tracks before the stop stays in the entry.
        return std::find(results.not_reached.begin(), results.not_reached.end(), p.name) !=
                   results.not_reached.end() &&
               p.added == 0 && !p.created;
    });
    return entry;
}

RunHistoryEntry RunHistoryCollector::failed(const std::string& message, const std::string& kind) const {
    // No playlist is filtered out here: what was recorded up to the failure is kept.
    RunHistoryEntry entry = entry_;
    entry.ending = RunHistoryEntry::Ending::failed;
    entry.failure = message;
    entry.failure_kind = kind;
    return entry;
}

std::vector<RunHistoryEntry> load_history() {
    std::vector<RunHistoryEntry> out;
    try {
        const std::optional<std::string> text =
            files::read_private_file(HISTORY_FILE, {.max_bytes = HISTORY_MAX_BYTES, .owned_by_user = true});
        if (!text) return out;
        const nlohmann::json runs = nlohmann::json::parse(*text);
        for (const nlohmann::json& run : runs.at("runs")) out.push_back(from_json(run));
    } catch (const std::exception&) {
        // Runs read before the bad one are dropped too, so callers get the whole list or nothing:
        // a third run without "mode" empties it.
        out.clear();  // not a history of ours: started again by the next run
    }
    return out;
}

void append_history(const RunHistoryEntry& entry) {
    std::vector<RunHistoryEntry> runs = load_history();
    runs.push_back(entry);
    // The check keeps end() - HISTORY_KEPT from pointing before begin(). With 50 kept runs and one
    // added the size is 51, and the first is erased.
    if (runs.size() > HISTORY_KEPT)
        runs.erase(runs.begin(), runs.end() - static_cast<std::ptrdiff_t>(HISTORY_KEPT));
    nlohmann::json list = nlohmann::json::array();
    for (const RunHistoryEntry& run : runs) list.push_back(to_json(run));
    // Names come from the services: bytes that are not UTF-8 are replaced rather than refused.
    files::write_private_file(
        HISTORY_FILE,
        nlohmann::json{{"runs", list}}.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace listferry::sync
