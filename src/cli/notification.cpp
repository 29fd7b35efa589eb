/*
 * Turns a kept run's record into one line of Spanish and shows it on the desktop.
 * notification_text builds the line from the counts in the record, joining the optional parts with
 * a middle dot. notify_desktop prints it before handing it to notify-send, so the text is already
 * out if that command fails.
 */
#include "cli/notification.h"

#include <iostream>

#include "engine/sync/failure_kind.h"
#include "platform/process/process.h"

namespace listferry::cli {

namespace {

std::string count_of(int count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

std::string notification_text(const sync::RunHistoryEntry& entry) {
    using Ending = sync::RunHistoryEntry::Ending;
    // A run that failed as a whole gets just the help for its kind of failure; the counts below
    // serve the other endings.
    if (entry.ending == Ending::failed && !entry.failure.empty())
        return "La sincronización falló. " +
               sync::failure_help_es(sync::failure_kind_named(entry.failure_kind));
    std::string text;
    if (const int added = entry.added(); added == 0) {
        text = "Sin canciones nuevas";
    } else {
        text = count_of(added, "canción nueva", "canciones nuevas");
        text += entry.mode == "favorites"
                    ? std::string(" en tus favoritos")
                    : " en " + count_of(entry.changed_playlists(), "playlist", "playlists");
    }
    if (const int missing = entry.not_found(); missing > 0)
        text += " · " + count_of(missing, "no encontrada", "no encontradas");
    int failed = 0;
    // Two failed playlists out of five end the text with " · 2 playlists fallaron".
    for (const sync::PlaylistOutcome& p : entry.playlists) failed += p.failed ? 1 : 0;
    if (failed > 0) text += " · " + count_of(failed, "playlist falló", "playlists fallaron");
    if (entry.ending == Ending::stopped) text += " · se detuvo antes de terminar";
    return text;
}

void notify_desktop(const std::string& text) {
    std::cout << "Listferry Sync: " << text << std::endl;
    try {
        process::run_quietly({"notify-send", "--app-name=Listferry Sync", "--icon=org.listferry.Sync",
                              "Listferry Sync", text});
    } catch (...) {
        // No notification service: the line above is what remains.
    }
}

}  // namespace listferry::cli
