#include "engine/sync/run_record.h"

#include <utility>

#include "platform/tasks/turn.h"

namespace listferry::sync {

namespace {

thread_local RunRecord* current_record = nullptr;

// The text under `key`, or empty when absent or not text.
std::string text_or_empty(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto value = record.find(key);
    return value != record.end() && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_true(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    const auto value = record.find(key);
    return value != record.end() && value->is_boolean() && value->get<bool>();
}

}  // namespace

RunRecordScope::RunRecordScope(RunRecord& record) : previous_(current_record) { current_record = &record; }

RunRecordScope::~RunRecordScope() { current_record = previous_; }

bool is_recording() { return current_record != nullptr; }

bool is_previewing() { return current_record != nullptr && current_record->preview; }

void report_event(const RunEvent& event) {
    if (current_record == nullptr || !current_record->on_event) return;
    // Told in playlist order: a playlist prepared ahead of its turn tells its steps then.
    tasks::report_in_turn([record = current_record, event] { record->on_event(event); });
}

void record_planned_change(PlannedChange change) {
    if (current_record == nullptr) return;
    RunEvent event{.kind = RunEvent::Kind::planned, .playlist = change.playlist};
    event.change = std::move(change);
    current_record->plan.push_back(event.change);
    report_event(event);
}

void record_missing(MissingTrack track) {
    if (current_record == nullptr) return;
    const bool searched =
        track.kind == MissingTrack::Kind::not_found || track.kind == MissingTrack::Kind::unstreamable;
    if (searched && !track.spotify_id.empty())
        current_record->searched_misses.emplace(track.spotify_id, track);
    // Listed (and told) in playlist order: a playlist searched ahead of its turn adds its tracks then.
    tasks::report_in_turn([record = current_record, track = std::move(track)]() mutable {
        record->missing.push_back(track);
        if (!record->on_event) return;
        RunEvent event{.kind = RunEvent::Kind::track_missing, .playlist = track.playlist};
        event.missing = std::move(track);
        record->on_event(event);
    });
}

std::optional<MissingTrack> missed_in_this_run(const std::string& spotify_id) {
    if (current_record == nullptr) return std::nullopt;
    const auto found = current_record->searched_misses.find(spotify_id);
    if (found == current_record->searched_misses.end()) return std::nullopt;
    return found->second;
}

void report_search_progress(int done, int total) {
    if (current_record != nullptr && current_record->search_progress)
        current_record->search_progress(done, total);
}

MissingTrack missing_track(const Json& track, MissingTrack::Kind kind, std::string playlist,
                           MissingTrack::Why why) {
    MissingTrack missing;
    missing.kind = kind;
    missing.why = why;
    missing.playlist = std::move(playlist);
    missing.spotify_id = text_or_empty(track, "id");
    missing.title = text_or_empty(track, "name");
    if (!track.is_object()) return missing;
    if (const auto artists = track.find("artists"); artists != track.end() && artists->is_array()) {
        for (const Json& artist : *artists) {
            const std::string name = text_or_empty(artist, "name");
            if (name.empty()) continue;
            if (!missing.artists.empty()) missing.artists += ", ";
            missing.artists += name;
        }
    }
    if (const auto album = track.find("album"); album != track.end())
        missing.album = text_or_empty(*album, "name");
    if (const auto duration = track.find("duration_ms");
        duration != track.end() && duration->is_number_integer() && duration->get<std::int64_t>() > 0)
        missing.duration_ms = duration->get<std::int64_t>();
    return missing;
}

MissingTrack::Why why_not_copyable(const Json& track) {
    if (is_true(track, "is_local")) return MissingTrack::Why::local_file;
    if (text_or_empty(track, "type") == "episode" || is_true(track, "episode"))
        return MissingTrack::Why::episode;
    return MissingTrack::Why::invalid;
}

}  // namespace listferry::sync
