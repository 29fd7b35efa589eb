// notification.h: what a scheduled run tells the user at its end, in Spanish, through the desktop's
// notification service (notify-send), since nobody watches its output.
// Threads: main thread only.
#pragma once

#include <string>

#include "engine/store/run_history.h"

namespace listferry::cli {

// The notification's text for a kept run: "12 canciones nuevas en 3 playlists · 2 no encontradas",
// "Sin canciones nuevas", or that it failed and why (the failure kind's help).
std::string notification_text(const sync::RunHistoryEntry& entry);

// Shows "Listferry Sync" with `text` by notify-send, when it is installed; the text also goes to
// standard output (the service's journal). Never throws.
void notify_desktop(const std::string& text);

}  // namespace listferry::cli
