// gui_screenshots [DIR]: renders each screen of the window in its main states, over the fake engine
// on the offscreen platform, to PNG files in DIR (default: docs/screenshots), for the README.
// `make screenshots` builds and runs it. Exits non-zero when a state could not be reached.
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTime>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/schedule/schedule.h"
#include "engine/store/run_history.h"
#include "engine/sync/run_record.h"
#include "fake_engine.h"
#include "gui/translations.h"
#include "gui_test_support.h"
#include "platform/console/console.h"
#include "platform/spotify/client.h"

using namespace listferry;
using namespace listferry::gui;
using namespace listferry::gui::testing;

namespace {

// Each scenario function builds its own WindowFixture, replaces the fake engine's hooks it needs,
// and drives the window to a state, either by clicks or by filling app_state before the screen is
// shown. waitFor() then holds until the state is on screen and save() grabs it into out_dir, which
// main() sets before the first scenario. Runs that must stand still for a picture block their
// worker on a Gate. Those scenarios open the gate and wait for the workers to end before they
// return, because the hooks hold references to local objects.
std::filesystem::path out_dir;

// Lets the event loop run until `done` holds; the program stops if it never does.
void waitFor(const std::function<bool()>& done, const char* what) {
    // Polls with QTest::qWait(), which keeps the event loop turning. A plain sleep would block the
    // thread that must deliver the worker's posts and repaint the window, so the state could never
    // come.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is tested before the clock, so a state that already holds passes at once.
        // qFatal() ends the program after 10 seconds, so callers can use what `done` found, such
        // as a dialog pointer, without another check.
        if (clock.elapsed() > 10000) qFatal("never reached: %s", what);
        QTest::qWait(10);
    }
    QTest::qWait(50);  // the last posts and repaints
}

// Takes the widget to picture rather than always the window: grab() renders a widget with its
// children, but a dialog is a window of its own and has to be passed itself.
void save(QWidget* widget, const char* name) {
    QTest::qWait(100);  // layouts and scroll bars settle before the picture
    const std::filesystem::path file = out_dir / name;
    // QPixmap::save() reports a failed write only by returning false, so it is turned into a stop
    // here. An existing picture of the same name is overwritten.
    if (!widget->grab().save(QString::fromStdString(file.string()), "PNG"))
        qFatal("could not write %s", file.c_str());
    std::cerr << "wrote " << file.string() << "\n";  // standard output may be the log box
}

// A track this run searched without a match.
MissingTrack notFound(std::string playlist, std::string spotifyId, std::string artists, std::string title,
                      std::string album, std::int64_t durationMs) {
    // Filled by position, so the order must follow the fields of MissingTrack. The last slot is
    // the time of an earlier failure, empty here because the track was searched in this run. The
    // tidal_* fields keep their defaults.
    return {MissingTrack::Kind::not_found,
            MissingTrack::Why::none,
            std::move(playlist),
            std::move(spotifyId),
            std::move(artists),
            std::move(title),
            std::move(album),
            durationMs,
            {}};
}

// A track TIDAL has but cannot stream in the user's country.
MissingTrack unstreamable(std::string playlist, std::string spotifyId, std::string artists, std::string title,
                          std::string album, std::int64_t durationMs, std::int64_t tidalId,
                          std::string tidalTitle) {
    // Starts as a track not found, which fills the Spotify side, and then changes the kind and
    // adds the TIDAL side. A new common field therefore needs setting in notFound() only.
    MissingTrack track = notFound(std::move(playlist), std::move(spotifyId), std::move(artists),
                                  std::move(title), std::move(album), durationMs);
    track.kind = MissingTrack::Kind::unstreamable;
    // The id is kept as text, so the number is converted: 22451183 becomes "22451183".
    track.tidal_id = std::to_string(tidalId);
    track.tidal_title = std::move(tidalTitle);
    return track;
}

// Jeff Buckley's "Hallelujah" in `playlist`, placed as its live take: TIDAL has no studio one.
MissingTrack hallelujahLive(std::string playlist) {
    // Built directly instead of through notFound(), with the same field order. The duration is in
    // milliseconds: 413000 is 6:53.
    MissingTrack track{MissingTrack::Kind::other_version,
                       MissingTrack::Why::none,
                       std::move(playlist),
                       "3pRaLNL3b8x5uBOcsgvdqM",
                       "Jeff Buckley",
                       "Hallelujah",
                       "Grace",
                       413000,
                       {}};
    track.tidal_id = "1003645";
    track.tidal_title = "Hallelujah (Live at Sin-é)";
    // The kind says only that another version was placed; this flag says which sort of version it
    // is.
    track.placed.live = true;
    return track;
}

// Nothing is written to the data directory and no service is connected before open(), so this is
// the window of a first start.
void connectionEmpty() {
    WindowFixture window;
    window.open();
    save(&window.app(), "connection-empty.png");
}

void connectionConnected() {
    WindowFixture window;
    // Written before open(), so the ID is already in the data directory when the window starts.
    writeFile(window.dir() / ".spotify_client_id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    window.open();
    // Three kept runs: a failed one two days ago, then yesterday's and this morning's.
    const qint64 today = QDateTime(QDate::currentDate(), QTime(3, 0)).toSecsSinceEpoch();
    sync::RunHistoryEntry failed;
    // Dates are counted back from today's 03:00, so the pictured runs keep the same age whichever
    // day the program runs. These are fixed spans of seconds: 2 * 24 * 3600 is 172800, which lands
    // an hour off 03:00 if the clocks changed in between.
    failed.started_at = today - 2 * 24 * 3600;
    failed.mode = "all";
    failed.ending = sync::RunHistoryEntry::Ending::failed;
    failed.failure = "couldn't connect to server (GET https://api.spotify.com/v1/me/playlists)";
    failed.failure_kind = "network";
    failed.scheduled = true;
    sync::RunHistoryEntry yesterday;
    yesterday.started_at = today - 24 * 3600;
    yesterday.mode = "all";
    // Fields left out of the braces keep their defaults. "Focus" with nothing added gives the
    // dialog a playlist that was already up to date.
    yesterday.playlists = {{.name = "Road trip", .added = 4}, {.name = "Focus", .added = 0}};
    sync::RunHistoryEntry last;
    last.started_at = today;
    last.mode = "all";
    last.scheduled = true;
    last.playlists = {{.name = "Road trip", .added = 3, .not_found = 1},
                      {.name = "Noche", .created = true, .added = 7},
                      {.name = "Jazz", .added = 2, .removed = 1, .not_found = 1}};
    // Appended oldest first, the order in which real runs would have been kept, and before the
    // connection screen is shown again for its picture.
    for (const sync::RunHistoryEntry* entry : {&failed, &yesterday, &last}) sync::append_history(*entry);
    window.connectBoth();
    window.app().show(Screen::Auth);
    save(&window.app(), "connection-connected.png");
    // The link is a QLabel and not a button, so the click is sent as a plain mouse event to the
    // label's centre.
    QTest::mouseClick(window.find<QLabel>("_history_link"), Qt::LeftButton);
    QDialog* history = nullptr;
    // The condition stores the pointer while testing it, so `history` is not null once waitFor()
    // returns. The dialog is found by its object name among the window's descendants.
    waitFor([&] { return (history = window.app().findChild<QDialog*>("history_dialog")) != nullptr; },
            "the history dialog");
    QTest::qWait(50);
    save(history, "history-dialog.png");
    // Closes the dialog before the fixture that owns its parent window is destroyed.
    history->accept();
}

// Opens the window with both services connected, on the sync options with one playlist's link typed.
void openWithAPlaylistLink(WindowFixture& window) {
    window.open();
    window.connectBoth();
    window.app().show(Screen::SyncOptions);
    // The mode comes before the typing: the link entry is disabled in the other modes, and a
    // disabled widget takes no keys.
    click(window.find<QRadioButton>("_radio_specific"));
    QTest::keyClicks(window.find<QLineEdit>("_uri_entry"),
                     QStringLiteral("https://open.spotify.com/playlist/3cEYpjA9oz9GiPac4AsH4n"));
}

void syncOptionsWithLink() {
    WindowFixture window;
    openWithAPlaylistLink(window);
    save(&window.app(), "sync-options-link.png");
    // At the window's smallest height the screen scrolls rather than cutting its texts.
    window.app().resize(window.app().width(), window.app().minimumHeight());
    // The new height reaches the layout and the scroll area through the event loop, so it gets
    // time to run before the picture.
    QTest::qWait(50);
    save(&window.app(), "sync-options-short.png");
}

// The options with the automatic sync in force, and where the user's systemd is missing, the crontab
// line it gives instead.
void syncOptionsScheduled() {
    WindowFixture window;
    writeFile(window.dir() / ".spotify_client_id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Set before the window opens, so the options screen finds a daily schedule the first time it
    // asks for the one in force.
    window.engine().kept_automatic = [] {
        schedule::Kept kept;
        kept.frequency = schedule::Frequency::daily;
        return std::optional<schedule::Kept>(kept);
    };
    window.open();
    window.connectBoth();
    window.app().show(Screen::SyncOptions);
    auto* combo = window.find<QComboBox>("_schedule_combo");
    // The schedule reaches the combo after the screen is shown, so the text is waited for. It is
    // compared in Spanish and so depends on the translations main() installs.
    waitFor([&] { return combo->currentText() == QStringLiteral("Cada día"); }, "the schedule in force");
    save(&window.app(), "sync-options-schedule.png");

    // Replaced only after the first picture. An answer without a timer but with a crontab line is
    // what makes the screen show that line.
    window.engine().automatic = [](schedule::Frequency frequency, const schedule::Selection&) {
        return schedule::Applied{.frequency = frequency,
                                 .with_timer = false,
                                 .crontab_line =
                                     "0 3 * * 1 '/usr/bin/listferry-sync' "
                                     "'--data-dir=/home/lucia/.local/share/listferry-sync' '--config' "
                                     "'/home/lucia/.local/share/listferry-sync/schedule.yml' "
                                     "'--favorites' '--notify'"};
    };
    // The mode and frequency chosen here match the canned answer: `--favorites` for the selection,
    // and "0 3 * * 1", which cron reads as Mondays at 03:00, for weekly.
    click(window.find<QRadioButton>("_radio_fav"));
    // findText() needs the exact translated text. It returns -1 when there is no such entry, and
    // that would leave the combo with nothing selected.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Cada semana")));
    click(window.find<QPushButton>("_schedule_btn"));
    auto* crontab = window.find<QLineEdit>("_crontab_entry");
    waitFor([&] { return crontab->isVisible(); }, "the crontab line");
    // The line is longer than the entry, which would otherwise show its end. With the cursor at 0
    // the picture shows the line from its schedule fields on.
    crontab->setCursorPosition(0);
    QTest::qWait(50);
    save(&window.app(), "sync-options-crontab.png");
}

// The playlists of the pictured runs.
std::vector<std::string> eightPlaylists() {
    // The order matters: the mid-run scenario takes the first three by index, and the cancelled
    // one names "Noche" as the third. The number of names must stay equal to the total of 8
    // written into the progress calls and into reportPlaylist().
    return {"Road trip", "Focus", "Noche", "Mañana", "Gym", "Jazz", "Viejos éxitos", "Cocina"};
}

// A track that did not reach TIDAL, as the pictured runs report it.
MissingTrack missingTrack(MissingTrack::Kind kind, const char* artists, const char* title) {
    // Sets only what tells the tracks apart in a run's log. notFound() above fills the whole
    // record, for the results screen.
    MissingTrack track;
    track.kind = kind;
    track.artists = artists;
    track.title = title;
    return track;
}

// The steps of one pictured playlist: started, read, its misses, searched, written, done.
void reportPlaylist(const std::string& name, int index, int valid, bool created,
                    const std::vector<MissingTrack>& misses, bool finish) {
    using Kind = sync::RunEvent::Kind;
    // `index` counts from 1 here, while the progress callback counts from 0. Both describe the
    // same playlist, so callers pass i + 1.
    sync::report_event({.kind = Kind::playlist_started, .playlist = name, .index = index, .total = 8});
    sync::report_event({.kind = Kind::tracks_read, .playlist = name, .count = valid});
    for (const MissingTrack& track : misses)
        sync::report_event({.kind = Kind::track_missing, .playlist = name, .missing = track});
    // Without `finish` the playlist stays open: it has started and its tracks are read, but no
    // searched, written or done event follows, so the window keeps showing it as the current one.
    if (!finish) return;
    // What was found is the valid tracks less the misses. "Road trip" has 23 valid and 1 miss, so
    // 22; "Focus" has 31 and 2, so 29.
    const int found = valid - static_cast<int>(misses.size());
    sync::report_event({.kind = Kind::searched, .playlist = name, .count = found, .total = valid});
    PlannedChange change;
    change.playlist = name;
    change.action = created ? PlannedChange::Action::create : PlannedChange::Action::append;
    change.tracks = found;
    // A new playlist gains every track found, 29 for "Focus". An existing one is pictured as
    // gaining 3, whatever its size.
    change.added = created ? found : 3;
    sync::report_event({.kind = Kind::written, .playlist = name, .change = change});
    sync::report_event({.kind = Kind::playlist_done, .playlist = name});
}

// A run of eight playlists held in the third, with the log the window writes up to there, and the
// engine's own lines opened below it.
void progressMidRun() {
    WindowFixture window;
    // Declared outside the hook and captured by reference: the worker waits on it while this
    // function takes the pictures, so the function must not return before the worker has ended.
    Gate gate;
    const std::vector<std::string> names = eightPlaylists();
    window.engine().mappings = [names] { return mappingsNamed(names); };
    // Runs on a worker, in place of a real sync. It ignores the mappings it is given and walks its
    // own copy of the names.
    window.engine().sync_playlists = [&window, &gate, names](const std::vector<PlaylistMapping>&,
                                                             const sync::ProgressCallback& progress) {
        // Parentheses, not braces: this is 60 times '='. With braces it would be a string of two
        // characters.
        const std::string rule(60, '=');
        // Spotify entries, valid tracks, and the TIDAL playlist's fate for the first three.
        const struct {
            int entries, valid;
            const char* tidal;
        } played[] = {{24, 23, "found"}, {33, 31, "created"}, {42, 42, "found"}};
        // Entry i belongs to played[i] and names[i], so the three lists must be changed together.
        // The third is empty because that playlist is held while its tracks are still being
        // searched.
        const std::vector<MissingTrack> misses[] = {
            {missingTrack(MissingTrack::Kind::not_found, "Los Planetas", "Segundo premio (maqueta)")},
            {missingTrack(MissingTrack::Kind::unstreamable, "Nina Simone", "Feeling Good"),
             missingTrack(MissingTrack::Kind::earlier_failure, "Rosalía", "Bizcochito")},
            {}};
        for (int i = 0; i < 3; ++i) {
            const std::string& name = names[static_cast<std::size_t>(i)];
            const auto& playlist = played[i];
            // Passes the zero-based index: i = 2 is the call for the third playlist, and the
            // window shows "3 / 8".
            progress(i, 8, "Sincronizando: " + name);
            console::log_line("[" + std::to_string(i + 1) + "/8] Processing playlist: '" + name + "'");
            console::log_line(rule);
            console::log_line("Processing Spotify playlist: '" + name + "'");
            console::log_line(rule);
            console::log_line("Loading tracks from Spotify playlist '" + name + "'");
            console::log_line("  Total items received: " + std::to_string(playlist.entries));
            console::log_line("  ✓ Valid tracks: " + std::to_string(playlist.valid));
            const bool created = std::string(playlist.tidal) == "created";
            if (created) {
                console::log_line("✓ Creating new Tidal playlist: '" + name + "'");
                console::log_line("✓ Successfully created Tidal playlist: '" + name +
                                  "' (ID: 7a271103-0263-4c78-80eb-b7f02a8d2f08)");
            } else {
                console::log_line("✓ Found existing Tidal playlist: '" + name + "'");
                console::log_line("Loading tracks from Tidal playlist '" + name + "'");
            }
            // The last argument is true for i = 0 and 1 only, so the first two playlists end as
            // done and the third stays in progress.
            reportPlaylist(name, i + 1, playlist.valid, created, misses[i], i < 2);
            if (i == 2) {  // held here, in the searches
                // Gives the window a partly finished search to show, 45 of 120, and then leaves
                // the loop before the lines about added tracks, which a playlist still being
                // searched would not have logged.
                window.engine().runControls().searchProgress(45, 120);
                break;
            }
            console::log_line("✓ Adding " + std::to_string(playlist.valid - 3) + " new tracks to playlist '" +
                              name + "'");
            console::log_line("✓ Successfully synced playlist '" + name + "' with " +
                              std::to_string(playlist.valid - 1) + " tracks");
        }
        // Blocks the worker only. The window's event loop goes on, so it can repaint and be
        // pictured while the run stands still.
        gate.wait();
        return reportLikeTheDriver(mappingsNamed(names), {});
    };
    window.open();
    window.connectBoth();
    window.app().show(Screen::SyncOptions);
    click(window.find<QPushButton>("_sync_btn"));
    waitFor([&] { return window.find<QLabel>("_progress_lbl")->text() == QStringLiteral("3 / 8"); },
            "the progress screen at 3 / 8");
    // The counter and the log reach the window separately, so "3 / 8" does not prove the log is
    // complete. The text awaited is the last line logged before the gate.
    waitFor(
        [&] {
            return window.find<QPlainTextEdit>("_details")
                ->toPlainText()
                .contains("Loading tracks from Tidal playlist 'Noche'");
        },
        "the log of the first three playlists");
    save(&window.app(), "progress-running.png");
    click(window.find<QToolButton>("_details_btn"));
    save(&window.app(), "progress-details.png");
    // The gate is opened and the worker's end awaited before returning, because the hook still
    // uses `window` and `gate` by reference.
    gate.open();
    waitFor([] { return liveWorkers() == 0; }, "the run's end");
}

// A run cancelled in the third of eight playlists: the third was finished, five were not reached.
void progressCancelled() {
    WindowFixture window;
    Gate gate;
    const std::vector<std::string> names = eightPlaylists();
    window.engine().mappings = [names] { return mappingsNamed(names); };
    window.engine().sync_playlists = [&window, &gate, names](const std::vector<PlaylistMapping>& playlists,
                                                             const sync::ProgressCallback& progress) {
        // Two playlists end normally, with 20 and 21 valid tracks and no misses, so the picture
        // has finished work to set against what was cancelled.
        for (int i = 0; i < 2; ++i) {
            const std::string& name = names[static_cast<std::size_t>(i)];
            progress(i, 8, "Sincronizando: " + name);
            console::log_line("[" + std::to_string(i + 1) + "/8] Processing playlist: '" + name + "'");
            console::log_line("✓ Successfully synced playlist '" + name + "'");
            reportPlaylist(name, i + 1, 20 + i, false, {}, true);
        }
        progress(2, 8, "Sincronizando: Noche");
        console::log_line("[3/8] Processing playlist: 'Noche'");
        // Reported with `finish` false: the 42 tracks are read, but nothing is searched or written
        // when the run stops at the gate.
        reportPlaylist("Noche", 3, 42, false, {}, false);
        gate.wait();
        console::log_line("■ Stopped before any change to playlist 'Noche'");
        sync::report_event({.kind = sync::RunEvent::Kind::playlist_stopped, .playlist = "Noche"});
        // Skips the first three mappings and hands the other five to the helper with the stop
        // token, which the cancel click has set by then. The list must hold at least three
        // mappings for begin() + 3 to be valid; here it holds eight.
        sync::BatchResult result = reportLikeTheDriver({playlists.begin() + 3, playlists.end()}, {},
                                                       window.engine().runControls().stop);
        // The playlists handled by hand are put in front of the helper's, which keeps the order of
        // the run. "Noche" and the five after it make the 6 not reached that the log states.
        result.successful.insert(result.successful.begin(), {"Road trip", "Focus"});
        result.not_reached.insert(result.not_reached.begin(), "Noche");
        progress(2, 8, "Sincronización cancelada");
        console::log_line("■ SYNCING STOPPED");
        console::log_line("  Not reached (stopped): 6");
        return result;
    };
    window.open();
    window.connectBoth();
    window.app().show(Screen::SyncOptions);
    click(window.find<QPushButton>("_sync_btn"));
    // One waiter on the gate means the worker has reported everything before it and is now
    // blocked, so the cancel lands in the third playlist.
    waitFor([&] { return gate.waiting() == 1; }, "the run in its third playlist");
    // The click must come before the gate opens. The other way round, the worker could build its
    // result before the stop was requested.
    click(window.find<QPushButton>("_cancel_btn"));
    gate.open();
    waitFor(
        [&] {
            return window.find<QLabel>("_status_lbl")->text() == QStringLiteral("Sincronización cancelada");
        },
        "the cancelled run");
    save(&window.app(), "progress-cancelled.png");
    waitFor([] { return liveWorkers() == 0; }, "the run's end");
}

// The results of a run with tracks not found now, skipped after an earlier failure, not streamable,
// placed as another version, and entries that cannot be copied.
void resultsWithMissingTracks() {
    WindowFixture window;
    window.open();
    window.connectBoth();
    using Kind = MissingTrack::Kind;
    using Why = MissingTrack::Why;
    // No run takes place: the results are put together by hand and given to the window, so each
    // kind of row can be pictured at once.
    SyncResults results;
    results.successful = {"Road trip", "Focus", "Noche", "Mañana", "Gym", "Jazz", "Cocina"};
    results.failed = {"Viejos éxitos"};
    // Covers each kind of missing track the table can tell apart here, and three reasons for one
    // that cannot be copied. Only the earlier failure fills the last field, with the time of that
    // failure.
    results.missing = {
        notFound("Road trip", "4uLU6hMCjMI75M1A2tKUQC", "Rick Astley", "Never Gonna Give You Up (Live)",
                 "Live at Wembley", 221000),
        notFound("Noche", "2takcwOaAZWiXQijPHIx7B", "Sigur Rós", "Hoppípolla (Radio Edit)", "Takk...",
                 268000),
        {Kind::earlier_failure, Why::none, "Noche", "7ouMYWpwJ422jRcDASZB7P", "Rosalía, Bad Bunny",
         "La Noche de Anoche (Sesión)", "Sesiones", 203000, parse_local_time("2026-12-23 10:00:00")},
        unstreamable("Focus", "6Qb7gtV6Q4MnUjSbkFcopl", "Nils Frahm", "Says", "Spaces", 498000, 22451183,
                     "Says"),
        hallelujahLive("Jazz"),
        {Kind::cannot_copy, Why::local_file, "Mañana", "", "", "grabación del ensayo.mp3", "", 95000, {}},
        {Kind::cannot_copy,
         Why::episode,
         "Mañana",
         "5ghIJDpPoe3CfHMGu71E6T",
         "",
         "Episodio 12: Islandia",
         "",
         1804000,
         {}},
        {Kind::cannot_copy,
         Why::duplicate,
         "Gym",
         "0ct6r3EGTcMLPtrXHDvVjc",
         "The Killers",
         "Mr. Brightside",
         "Hot Fuss",
         222000,
         {}},
    };
    writeFile(window.dir() / "songs not found.txt", "earlier runs\n");
    // Must be set before show(Screen::Results), since the screen is filled from app_state when it
    // is shown.
    window.app().app_state.results = results;
    // The failed playlist as the progress screen kept it.
    window.app().app_state.failures = {
        {"Viejos éxitos",
         QStringLiteral("Spotify no encuentra esa playlist o no te deja leerla: comprueba el enlace y que la "
                        "playlist sea tuya o sea pública."),
         QStringLiteral(
             "HTTP 404 from GET https://api.spotify.com/v1/playlists/37i9dQZF1DX4o1oenSJRJd/tracks: "
             "Resource not found")}};
    window.app().show(Screen::Results);
    save(&window.app(), "results-not-found.png");
    // Widened, the table takes the width: the song's column grows, the others keep theirs.
    window.app().setMaximumWidth(QWIDGETSIZE_MAX);
    // resize() is clamped to the widget's maximum size, so 1100 pixels are reached only because
    // the limit was lifted first.
    window.app().resize(1100, window.app().height());
    save(&window.app(), "results-wide.png");
}

// A preview of every playlist: what a run would change in each, the tracks TIDAL lacks and one it
// would place as another version.
void previewResults() {
    WindowFixture window;
    window.open();
    window.connectBoth();
    using Action = PlannedChange::Action;
    SyncResults results;
    // Makes the results screen present the plan as what would happen, not as work done.
    results.preview = true;
    results.successful = {"Despertar", "Road trip", "Focus", "Mañana", "Gym"};
    // One entry for each action, with rewrite twice: once with tracks coming and going and once
    // with zeros, so both wordings are pictured. Each name also appears in `successful`.
    results.plan = {{Action::create, "Despertar", 5, 0, 0},
                    {Action::append, "Road trip", 43, 23, 0},
                    {Action::rewrite, "Focus", 62, 2, 1},
                    {Action::rewrite, "Gym", 58, 0, 0},
                    {Action::unchanged, "Mañana", 30, 0, 0}};
    results.missing = {
        notFound("Road trip", "4uLU6hMCjMI75M1A2tKUQC", "Jonas Dahl", "Luz Glass", "Faros", 201000),
        notFound("Focus", "2takcwOaAZWiXQijPHIx7B", "Sigur Rós", "Hoppípolla (Radio Edit)", "Takk...",
                 268000),
        hallelujahLive("Road trip"),
    };
    window.app().app_state.results = results;
    window.app().show(Screen::Results);
    save(&window.app(), "results-preview.png");
}

// "Buscar en Tidal…" for a track not found, with TIDAL's results for the prefilled query.
void reviewDialog() {
    WindowFixture window;
    // Answers the same four tracks whatever the query is, and runs on a worker, so the rows appear
    // some time after the dialog does.
    window.engine().search = [](const std::string&) {
        const auto track = [](std::int64_t id, const char* title, std::optional<std::string> version,
                              std::vector<TidalArtist> artists, const char* album, double seconds,
                              bool available) {
            TidalTrack t;
            t.id = std::to_string(id);
            t.name = title;
            t.version = std::move(version);
            t.artists = std::move(artists);
            t.album = album;
            // TIDAL durations are in seconds and those of missing tracks in milliseconds: 268 here
            // is the same length as the 268000 of the track under review. The last result is
            // marked as not available, so the picture shows such a row too.
            t.duration = seconds;
            t.available = available;
            return t;
        };
        return std::vector<TidalTrack>{
            track(5182263, "Hoppípolla", std::nullopt, {{"Sigur Rós"}}, "Takk...", 268, true),
            track(5182270, "Hoppípolla", "Radio Edit", {{"Sigur Rós"}}, "Hoppípolla", 229, true),
            track(91029934, "Hoppípolla", "Live", {{"Sigur Rós"}}, "Inni (Live)", 290, true),
            track(1873611, "Hoppípolla", "In Opposite Land", {{"Sigur Rós"}}, "Hoppípolla / Með blóðnasir",
                  236, false),
        };
    };
    window.open();
    window.connectBoth();
    SyncResults results;
    results.successful = {"Noche"};
    results.missing = {notFound("Noche", "2takcwOaAZWiXQijPHIx7B", "Sigur Rós", "Hoppípolla (Radio Edit)",
                                "Takk...", 268000)};
    window.app().app_state.results = results;
    window.app().show(Screen::Results);
    click(window.find<QPushButton>("_review_btn"));
    QDialog* dialog = nullptr;
    waitFor(
        [&] {
            // Null until the dialog exists, so the pointer is tested before isVisible() is called
            // on it.
            dialog = window.app().findChild<QDialog*>(QStringLiteral("track_search"));
            return dialog != nullptr && dialog->isVisible();
        },
        "the review dialog");
    // A second wait, since an open dialog may still be empty. It can use `dialog` directly because
    // the first wait returned only with a visible one.
    waitFor(
        [&] { return dialog->findChild<QTableWidget*>(QStringLiteral("_results_table"))->rowCount() > 0; },
        "TIDAL's results");
    save(dialog, "review-dialog.png");
    // Leaves without choosing a replacement, then waits for the search worker, which must not
    // outlive the fixture.
    dialog->reject();
    waitFor([] { return liveWorkers() == 0; }, "the search's end");
}

// "Elegir playlists…": the user's own playlists, one left out.
void playlistChooser() {
    WindowFixture window;
    window.engine().own_playlists = [] {
        // Each entry is an id, a name and a track count. The playlist with a single track brings
        // the singular wording into the picture.
        return std::vector<sync::OwnPlaylist>{{"id-1", "Road trip", 24},     {"id-2", "Focus", 33},
                                              {"id-3", "Noche", 42},         {"id-4", "Mañana", 1},
                                              {"id-5", "Gym", 58},           {"id-6", "Jazz", 120},
                                              {"id-7", "Viejos éxitos", 77}, {"id-8", "Cocina", 19}};
    };
    window.open();
    window.connectBoth();
    // The choice is kept by id, not by name. It is set after open(), which brings back the choice
    // of an earlier start, and before the chooser reads it.
    window.app().app_state.excluded_playlists = {"id-7"};
    window.app().show(Screen::SyncOptions);
    click(window.find<QPushButton>("_choose_btn"));
    QDialog* dialog = nullptr;
    waitFor(
        [&] {
            // A visible dialog is not enough, because the playlists arrive later. The status text
            // with "marcadas" shows that the list is filled and counted.
            dialog = window.app().findChild<QDialog*>(QStringLiteral("playlist_chooser"));
            return dialog != nullptr && dialog->isVisible() &&
                   dialog->findChild<QLabel*>(QStringLiteral("_status_lbl"))->text().contains("marcadas");
        },
        "the playlist chooser");
    save(dialog, "playlist-chooser.png");
    dialog->reject();
}

// A run of one playlist that Spotify does not have: the whole message and what to do.
void progressError() {
    WindowFixture window;
    // The return type is written out because the body only throws; without it the lambda would
    // return void and not fit the hook.
    window.engine().playlist = [](const std::string&) -> SpotifyPlaylist {
        console::log_line("Loading Spotify playlist '3cEYpjA9oz9GiPac4AsH4n'");
        throw spotify::ApiError(
            "HTTP 404 from GET "
            "https://api.spotify.com/v1/playlists/3cEYpjA9oz9GiPac4AsH4n?fields=id%2Cname%2C"
            "description%2Cowner%2Csnapshot_id: Resource not found",
            404, "Resource not found", {}, "");
    };
    openWithAPlaylistLink(window);
    click(window.find<QPushButton>("_sync_btn"));
    // The help label is shown with the failure, so its visibility tells that the error has
    // travelled from the worker to the screen.
    waitFor([&] { return window.find<QLabel>("_help_lbl")->isVisible(); }, "the failed run");
    save(&window.app(), "progress-error.png");
}

// The Client ID step with a mistyped ID: what is wrong, and the redirect address to register.
void connectionClientIdError() {
    WindowFixture window;
    window.open();
    // No service is connected and no ID is stored, so the window is still at the Client ID step
    // when the text is typed.
    QTest::keyClicks(window.find<QLineEdit>("_cid_entry"), QStringLiteral("mi-client-id-falso"));
    click(window.find<QPushButton>("_save_btn"));
    save(&window.app(), "connection-client-id.png");
}

// The dialog of a TIDAL device login, over the connection screen.
void tidalDialog() {
    WindowFixture window;
    Gate gate;
    // Hands over the login address and then blocks, so the login stays pending and its dialog
    // stays open for the picture. The stop token is ignored; only the gate ends the wait.
    window.engine().tidal = [&gate](const FakeEngine::OnUrl& on_url, std::stop_token) {
        on_url("https://link.tidal.com/KQXFV");
        gate.wait();
        return fakeTidalSession();
    };
    window.open();
    click(window.find<QPushButton>("_tidal_btn"));
    QDialog* dialog = nullptr;
    waitFor(
        [&] {
            dialog = window.app().findChild<QDialog*>(QStringLiteral("tidal_url_dialog"));
            return dialog != nullptr && dialog->isVisible();
        },
        "the TIDAL dialog");
    save(dialog, "tidal-login-dialog.png");
    // Lets the login finish with the fake session. The worker refers to `gate`, so its end is
    // awaited before this function returns.
    gate.open();
    waitFor([] { return liveWorkers() == 0; }, "the login's end");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication is constructed, which picks the platform plugin. A value
    // already in the environment wins, so the program can also be run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The pictures show a Spanish-speaking user's dates and times, whatever this machine's locale.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    // Each scenario opens and closes its own window in this one process. With the default setting,
    // closing the last one would tell the application to quit.
    app.setQuitOnLastWindowClosed(false);
    // Needed by more than the pictures: several waits compare Spanish texts and would run into
    // their time limit without the translations.
    installSpanishTranslations(app);
    // Made absolute once, so later saves do not depend on the current directory. The default is
    // relative to the directory the program is started in.
    out_dir = std::filesystem::absolute(argc > 1 ? argv[1] : "docs/screenshots");
    // Creates missing parents too and accepts a directory that already exists.
    std::filesystem::create_directories(out_dir);

    BrowserRecorder browser;  // links open nowhere
    connectionEmpty();
    connectionConnected();
    connectionClientIdError();
    syncOptionsWithLink();
    syncOptionsScheduled();
    progressMidRun();
    progressCancelled();
    progressError();
    resultsWithMissingTracks();
    previewResults();
    reviewDialog();
    playlistChooser();
    tidalDialog();
    // Reached only when every wait and every write succeeded, since a failed one ends the program
    // through qFatal().
    return 0;
}
