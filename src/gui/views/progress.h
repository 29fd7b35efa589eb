// progress.h: the progress screen ("progress"). Each showing starts one run on a worker thread with
// the sessions, mode and link in app_state, shows the engine's progress reports in a status line,
// a bar and a counter, and shows in a log box everything written to standard output during the run.
// A run ends done (results stored, the results button enabled), failed or aborted (a message and
// "Volver" to the sync options), or, after "Cancelar", with "Volver" and no results.
// Threads: GUI thread only, except _run_sync, which runs on the run's worker and only posts.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <string>

#include "engine/auth.h"
#include "engine/sync/run.h"
#include "engine/type/config.h"
#include "gui/posting.h"
#include "gui/views/screen.h"

class QLabel;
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

private:
    // What a run takes from app_state when it starts.
    struct RunInputs {
        sync::SyncRequest request;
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
        std::shared_ptr<const std::atomic<bool>> cancelled;
    };

    static void _run_sync(const RunLink& link, const RunInputs& inputs);
    void _update_progress(int current, int total, const QString& message);
    // Adds `text` and a line break to the log: the engine's red colour codes as red text, any other
    // control character but the line break as U+FFFD.
    void _append_log(const QString& text);
    void _clear_log();
    void _on_done(const SyncResults& results);
    void _on_error(const QString& msg, const QString& tb);
    void _on_cancel();
    // A run the engine aborted after its retries.
    void onAborted();
    // A cancelled run has ended.
    void onCancelledRunEnded();
    void showCancelButton();
    void showBackButton();
    void setStatus(const QString& text, const char* tone);

    ListferryApp& m_app;
    QLabel* _status_lbl = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _progress_lbl = nullptr;
    QPlainTextEdit* _log = nullptr;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _results_btn = nullptr;
    // Written here, read by the run's worker once the engine has returned.
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    int m_run = 0;
    bool m_cancelGoesBack = false;  // _cancel_btn currently reads "Volver"
};

}  // namespace listferry::gui
