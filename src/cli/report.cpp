#include "cli/report.h"

#include <algorithm>
#include <vector>

#include "platform/text/text.h"
#include "platform/time/clock.h"

namespace listferry::cli {

namespace {

// "1 track", "3 tracks".
std::string counted(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string change_text(const PlannedChange& change) {
    using Action = PlannedChange::Action;
    const std::string tracks = counted(change.tracks, "track", "tracks");
    switch (change.action) {
        case Action::create:
            return "create with " + tracks;
        case Action::unchanged:
            return "unchanged (" + tracks + ")";
        case Action::append:
            return "append " + std::to_string(change.added) + " (" + tracks + ")";
        case Action::rewrite:
            if (change.removed == 0 && change.added == 0) return "rewrite in a new order (" + tracks + ")";
            return "rewrite: " + std::to_string(change.removed) + " removed, " +
                   std::to_string(change.added) + " added";
        case Action::add_favorites:
            break;
    }
    return change.added == 0 ? std::string("no new favourites")
                             : "add " + counted(change.added, "favourite", "favourites");
}

// Why a track is missing, as the preview lists it.
std::string missing_reason(const MissingTrack& track) {
    switch (track.kind) {
        case MissingTrack::Kind::not_found:
            return "not found";
        case MissingTrack::Kind::earlier_failure:
            // To the minute: "2026-12-23 10:19".
            return track.next_try ? "not found earlier; searched again after " +
                                        format_local_time(*track.next_try).substr(0, 16)
                                  : "not found earlier";
        case MissingTrack::Kind::unstreamable:
            return "on TIDAL but not streamable in your country";
        case MissingTrack::Kind::other_version:
            return "another version placed: " + describe_version(track.placed) + " instead of " +
                   describe_version(track.wanted);
        case MissingTrack::Kind::cannot_copy:
            break;
    }
    switch (track.why) {
        case MissingTrack::Why::local_file:
            return "cannot be copied: a local file";
        case MissingTrack::Why::episode:
            return "cannot be copied: a podcast episode";
        case MissingTrack::Why::duplicate:
            return "cannot be copied: already in the playlist";
        case MissingTrack::Why::none:
        case MissingTrack::Why::invalid:
            break;
    }
    return "cannot be copied: an entry without id, name or artists";
}

// Text padded with spaces to `width` code points.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t length = text::to_code_points(text).size();
    return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace

std::string preview_report(const SyncResults& results) {
    struct Row {
        std::string playlist, change, missing;
    };
    std::vector<Row> rows = {{"Playlist", "Change", "Not on TIDAL"}};
    for (const PlannedChange& change : results.plan) {
        const auto missing =
            std::count_if(results.missing.begin(), results.missing.end(),
                          [&](const MissingTrack& m) { return m.playlist == change.playlist; });
        rows.push_back({text::printable(change.playlist), change_text(change), std::to_string(missing)});
    }
    std::size_t name_width = 0;
    std::size_t change_width = 0;
    for (const Row& row : rows) {
        name_width = std::max(name_width, text::to_code_points(row.playlist).size());
        change_width = std::max(change_width, text::to_code_points(row.change).size());
    }
    std::string out = "\nPreview: nothing was written to TIDAL.\n";
    for (const Row& row : rows)
        out +=
            padded(row.playlist, name_width + 3) + padded(row.change, change_width + 3) + row.missing + "\n";
    if (!results.missing.empty()) {
        out += "\nNot on TIDAL:\n";
        for (const MissingTrack& track : results.missing) {
            const std::string title = track.title.empty() ? track.spotify_id : track.title;
            const std::string shown = track.artists.empty() ? title : track.artists + " – " + title;
            out += "  " + text::printable(track.playlist) + ": " + text::printable(shown) + " (" +
                   missing_reason(track) + ")\n";
        }
    }
    if (!results.failed.empty()) {
        out += "\nCould not be previewed:\n";
        for (const std::string& name : results.failed) out += "  - " + text::printable(name) + "\n";
    }
    return out;
}

}  // namespace listferry::cli
