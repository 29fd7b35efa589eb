/*
 * Builds the text shown after a run or a preview from the lists in the results, and leaves the
 * printing to the caller. preview_report makes a table from plan and missing and then adds the
 * groups of tracks; placement_report reuses the two groups that also matter after a real run. The
 * groups come from one list, missing, filtered by kind, and a group without tracks leaves no
 * heading behind. Playlist, artist and track names pass through text::printable on their way into
 * the text.
 */
#include "cli/report.h"

#include <algorithm>
#include <vector>

#include "platform/text/text.h"
#include "platform/time/clock.h"

namespace listferry::cli {

namespace {

using Kind = MissingTrack::Kind;

// "1 track", "3 tracks".
std::string counted(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An append with added 3 and tracks 40 reads "append 3 (40 tracks)"; a rewrite with 2 removed and
// 5 added reads "rewrite: 2 removed, 5 added". add_favorites leaves the switch for the return at
// the end, which gives no total.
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
            // A rewrite with nothing removed and nothing added changes just the order.
            if (change.removed == 0 && change.added == 0) return "rewrite in a new order (" + tracks + ")";
            return "rewrite: " + std::to_string(change.removed) + " removed, " +
                   std::to_string(change.added) + " added";
        case Action::add_favorites:
            break;
    }
    return change.added == 0 ? std::string("no new favourites")
                             : "add " + counted(change.added, "favourite", "favourites");
}

// Why a track is not on TIDAL, as the list of such tracks says it.
std::string missing_reason(const MissingTrack& track) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added.
    switch (track.kind) {
        case Kind::not_found:
            return "not found";
        case Kind::earlier_failure:
            // To the minute: "2026-12-23 10:19".
            return track.next_try ? "not found earlier; searched again after " +
                                        format_local_time(*track.next_try).substr(0, 16)
                                  : "not found earlier";
        case Kind::unstreamable:
            return "on TIDAL but not streamable in your country";
        case Kind::other_version:
            return "placed as another version";
        case Kind::cannot_copy:
            break;
    }
    // Reached for Kind::cannot_copy, since the other kinds have returned above. Why::none and
    // Why::invalid share the text at the end.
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

// "Playlist: Artists – Title", printable; the Spotify id stands in for an unknown title.
std::string track_line(const MissingTrack& track) {
    const std::string title = track.title.empty() ? track.spotify_id : track.title;
    const std::string shown = track.artists.empty() ? title : track.artists + " – " + title;
    return "  " + text::printable(track.playlist) + ": " + text::printable(shown);
}

// One group of tracks under its heading, after a blank line; nothing when no track belongs to it.
template <class Belongs, class Line>
std::string group(const std::vector<MissingTrack>& tracks, const std::string& heading, Belongs belongs,
                  Line line) {
    std::string out;
    for (const MissingTrack& track : tracks)
        if (belongs(track)) out += line(track) + "\n";
    return out.empty() ? out : "\n" + heading + "\n" + out;
}

std::string unstreamable_group(const std::vector<MissingTrack>& tracks) {
    return group(
        tracks, "On TIDAL but not streamable in your country (not copied):",
        [](const MissingTrack& t) { return t.kind == Kind::unstreamable; }, track_line);
}

// "placed Song (Live) (live) instead of studio".
std::string other_version_group(const std::vector<MissingTrack>& tracks) {
    return group(
        tracks, "Placed as another version (TIDAL has none of the same version):",
        [](const MissingTrack& t) { return t.kind == Kind::other_version; },
        [](const MissingTrack& t) {
            return track_line(t) + ": placed " + text::printable(t.tidal_title) + " (" +
                   describe_version(t.placed) + ") instead of " + describe_version(t.wanted);
        });
}

// Text padded with spaces to `width` code points.
std::string padded(const std::string& text, std::size_t width) {
    // Counted in code points because a UTF-8 "ó" takes two bytes: "Canción" has 8 bytes but 7 code
    // points, and padding by bytes would leave its row one space short. Text at or over the width
    // comes back unchanged, which also keeps the unsigned subtraction from wrapping round.
    const std::size_t length = text::to_code_points(text).size();
    return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace

std::string preview_report(const SyncResults& results) {
    // The cells hold the text as it is printed, so widths measured from them fit the output.
    struct Row {
        std::string playlist, change, not_copied;
    };
    // Another version is copied; every other kind leaves the track out of the playlist.
    const auto not_copied = [](const MissingTrack& m) { return m.kind != Kind::other_version; };
    std::vector<Row> rows = {{"Playlist", "Change", "Not copied"}};
    for (const PlannedChange& change : results.plan) {
        // Matched by the playlist name as the results hold it; text::printable is applied
        // afterwards, for display.
        const auto count = std::count_if(results.missing.begin(), results.missing.end(), [&](const auto& m) {
            return m.playlist == change.playlist && not_copied(m);
        });
        rows.push_back({text::printable(change.playlist), change_text(change), std::to_string(count)});
    }
    std::size_t name_width = 0;
    std::size_t change_width = 0;
    // The heading row is measured too, so a column is at least as wide as its title.
    for (const Row& row : rows) {
        name_width = std::max(name_width, text::to_code_points(row.playlist).size());
        change_width = std::max(change_width, text::to_code_points(row.change).size());
    }
    std::string out = "\nPreview: nothing was written to TIDAL.\n";
    // The 3 added to a width parts the columns: with a longest name of 9 code points the second
    // column starts after 12. The last column is not padded, so it adds no trailing spaces.
    for (const Row& row : rows)
        out += padded(row.playlist, name_width + 3) + padded(row.change, change_width + 3) + row.not_copied +
               "\n";
    // Three kinds share this heading, so a line here ends with its own reason in brackets; in the
    // two groups after it the heading already gives the reason.
    out += group(
        results.missing, "Not on TIDAL:",
        [](const MissingTrack& t) {
            return t.kind == Kind::not_found || t.kind == Kind::earlier_failure ||
                   t.kind == Kind::cannot_copy;
        },
        [](const MissingTrack& t) { return track_line(t) + " (" + missing_reason(t) + ")"; });
    out += unstreamable_group(results.missing) + other_version_group(results.missing);
    if (!results.failed.empty()) {
        out += "\nCould not be previewed:\n";
        for (const std::string& name : results.failed) out += "  - " + text::printable(name) + "\n";
    }
    return out;
}

std::string placement_report(const SyncResults& results) {
    return unstreamable_group(results.missing) + other_version_group(results.missing);
}

}  // namespace listferry::cli
