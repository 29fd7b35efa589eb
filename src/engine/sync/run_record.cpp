/*
 * Keeps a per-thread pointer to the record of the run under way and lets the flows add to it
 * without passing it along. RunRecordScope sets and restores the pointer; the reporting functions
 * check it and do nothing when it is null. Missing tracks and events go through report_in_turn, so
 * work done ahead of its turn is still told in playlist order, while planned changes and searched
 * misses are stored at once.
 */
#include "engine/sync/run_record.h"

#include <utility>

#include "platform/tasks/turn.h"

namespace listferry::sync {

namespace {

// One pointer per thread: a worker thread sees null here, so anything it reports itself is dropped
// silently.
thread_local RunRecord* current_record = nullptr;

}  // namespace

// The old pointer is saved before it is replaced, so scopes can nest; they must end in reverse
// order of creation.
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
    // The playlist name is copied out before `change` is moved on the next line; swapping the two
    // would read a moved-from string.
    RunEvent event{.kind = RunEvent::Kind::planned, .playlist = change.playlist};
    event.change = std::move(change);
    current_record->plan.push_back(event.change);
    report_event(event);
}

void record_missing(MissingTrack track) {
    if (current_record == nullptr) return;
    const bool searched =
        track.kind == MissingTrack::Kind::not_found || track.kind == MissingTrack::Kind::unstreamable;
    // Noted at once, not in turn, so a later copy of the track can already find it. emplace keeps
    // the first record when an id comes twice, and tracks without an id are not noted.
    if (searched && !track.spotify_id.empty())
        current_record->searched_misses.emplace(track.spotify_id, track);
    // Listed (and told) in playlist order: a playlist searched ahead of its turn adds its tracks then.
    tasks::report_in_turn([record = current_record, track = std::move(track)]() mutable {
        // Copied into the list because the event below still needs the track, which is moved only
        // after its playlist name has been read.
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

MissingTrack missing_track(const SpotifyTrack& track, MissingTrack::Kind kind, std::string playlist,
                           MissingTrack::Why why) {
    MissingTrack missing;
    missing.kind = kind;
    missing.why = why;
    missing.playlist = std::move(playlist);
    missing.spotify_id = track.id;
    missing.title = track.name;
    for (const SpotifyArtist& artist : track.artists) {
        if (artist.name.empty()) continue;
        // The separator depends on the text so far, not on the position, so skipped names leave no
        // stray comma: "A", "" and "B" give "A, B".
        if (!missing.artists.empty()) missing.artists += ", ";
        missing.artists += artist.name;
    }
    if (track.album) missing.album = track.album->name;
    // The range is tested before the cast, since converting a double beyond the int64 range is
    // undefined. 215000.0 is stored as 215000; 215000.5, 0 and NaN leave the field at its default.
    if (track.duration_ms && *track.duration_ms >= 1 && *track.duration_ms < 9.2e18 &&
        *track.duration_ms == static_cast<double>(static_cast<std::int64_t>(*track.duration_ms)))
        missing.duration_ms = static_cast<std::int64_t>(*track.duration_ms);
    return missing;
}

MissingTrack::Why why_not_copyable(const SpotifyTrack& track) {
    switch (track.kind) {
        case SpotifyTrack::Kind::local_file:
            return MissingTrack::Why::local_file;
        case SpotifyTrack::Kind::episode:
            return MissingTrack::Why::episode;
        case SpotifyTrack::Kind::track:
        case SpotifyTrack::Kind::malformed:
            break;
    }
    return MissingTrack::Why::invalid;
}

}  // namespace listferry::sync
