// progress.h: the progress screen ("progress"). Each showing starts one run on a worker thread with
// the sessions, mode, link and excluded playlists in app_state, shows the engine's progress reports
// in a status line (with the searches of the playlist under way), a bar and a counter, tells each
// step of the run in its own Spanish lines, and keeps everything written to standard output during
// the run under "Detalles técnicos". A run ends done (results stored,
// the results button enabled), failed or aborted (a message, help when the cause is a common one,
// and "Volver" to the sync options), or cancelled: "Cancelar" stops it at the engine's next safe
// point, and the results of what was done are stored, marked as stopped. A preview run (app_state's
// preview) says so in the title and its final status, and leaves no run mark: it writes nothing.
// Threads: GUI thread only, except _run_sync, which runs on the run's worker and only posts.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <stop_token>
#include <string>

#include "engine/accounts/auth.h"
#include "engine/sync/run.h"
#include "engine/type/config.h"
#include "gui/posting.h"
#include "gui/run_lines.h"
#include "gui/views/screen.h"

class QLabel;
class QTimer;
class QToolButton;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace listferry::gui {

class EngineFacade;
class ListferryApp;

class ProgressView : public ScreenView {
public:
    ProgressView(QWidget* parent, ListferryApp& app);

    // Resets the screen, drops the stored results and starts a new run.
    void on_show() override;

    // Whether a run is under way (started and not yet ended).
    [[nodiscard]] bool running() const { return m_running; }
    // Asks the run under way to stop at its next safe point, as "Cancelar" does, saying `status`.
    void cancelRun(const QString& status);

private:
    // What a run takes from app_state when it starts.
    struct RunInputs {
        sync::SyncRequest request;
        SyncConfig config;
        SpotifySession spotifySession;
        TidalSession tidalSession;
        QString firstStatus;  // shown until the engine's first report
    };
    // What the run's worker takes with it: no screen state, only a way back to the screen.
    struct RunLink {
        std::shared_ptr<EngineFacade> engine;
        GuiPoster poster;
        ProgressView* view;  // used only inside posted calls, on the GUI thread
        int run;             // posts of an older run are dropped
        std::stop_token stop;
    };

    static void _run_sync(const RunLink& link, const RunInputs& inputs);
    void _update_progress(int current, int total, const QString& message);
    // A step of the run, as a Spanish line of the log.
    void showRunEvent(const sync::RunEvent& event);
    void addLine(const RunLine& line);
    // The stop's status with the seconds it has been waited for.
    void showStopping();
    // Adds `text` and a line break to the technical details: the engine's red colour codes as red
    // text, any other control character but the line break as U+FFFD.
    void _append_log(const QString& text);
    void _clear_log();
    // The searches of the playlist under way: `done` of `total`.
    void showSearchProgress(int done, int total);
    void _on_done(const SyncResults& results);
    void _on_error(const QString& tb, const QString& help);
    void _on_cancel();
    // A run the engine aborted after its retries.
    void onAborted();
    // The run is over, whichever way; tells the window.
    void runEnded();
    void showCancelButton();
    void showBackButton();
    void setStatus(const QString& text, const char* tone);

    ListferryApp& m_app;
    QLabel* _title_lbl = nullptr;
    QLabel* _status_lbl = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _progress_lbl = nullptr;
    QLabel* _help_lbl = nullptr;
    QPlainTextEdit* _log = nullptr;  // the window's own lines
    QToolButton* _details_btn = nullptr;
    QPlainTextEdit* _details = nullptr;  // what the run wrote to standard output
    QTimer* m_stopTicker = nullptr;
    QElapsedTimer m_stopClock;  // since the stop was asked
    QString m_stopStatus;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _results_btn = nullptr;
    std::stop_source m_stop;  // the run under way's; the engine reads it from the worker
    int m_run = 0;
    bool m_running = false;
    bool m_preview = false;         // the run under way (or the last one) is a preview
    bool m_cancelGoesBack = false;  // _cancel_btn currently reads "Volver"
    bool m_followLog = true;        // the log shows its end; false while the user has scrolled up
    bool m_followDetails = true;    // the same for the technical details
    QString m_stage;                // the engine's latest message, without the search progress
};

}  // namespace listferry::gui
