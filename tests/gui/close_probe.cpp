// gui_close_probe: closes the window while a TIDAL connection attempt and a run are both still
// blocked in the engine, answers the question with "Detener y cerrar", lets the run reach its end,
// and ends the way the program's main does. The test that starts it expects a quick exit with code
// 0 once the run has ended, no crash, and the blocked connection never woken by a destructor at exit.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "fake_engine.h"
#include "gui/app.h"
#include "gui/look.h"
#include "gui/workers.h"
#include "platform/console/console.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

namespace {

Gate blocked;
Gate runBlocked;

// Runs only if the process ends through static destructors; the workers then wake up and say so.
struct WakeWorkersAtExit {
    ~WakeWorkersAtExit() {
        blocked.open();
        runBlocked.open();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
} wake_workers_at_exit;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyLook(app);

    auto engine = std::make_shared<FakeEngine>();
    engine->tidal = [](const FakeEngine::OnUrl&, std::stop_token) {
        blocked.wait();
        std::fputs("worker resumed (connection)\n", stderr);
        return fakeTidalSession();
    };
    engine->mappings = [] {
        listferry::console::log_line("run started");
        runBlocked.wait();
        std::fputs("run ended\n", stderr);
        return std::vector<listferry::PlaylistMapping>{};
    };

    ListferryApp window(engine);
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("_tidal_btn"))->click();
    window.app_state.spotify_session = fakeSpotifySession();
    window.app_state.tidal_session = fakeTidalSession();
    window.show(Screen::Progress);

    QTimer poll;
    bool closed = false;
    QObject::connect(&poll, &QTimer::timeout, &window, [&window, &closed] {
        if (!closed && blocked.waiting() == 1 && runBlocked.waiting() == 1) {
            closed = true;
            window.close();
            return;
        }
        auto* stop = window.findChild<QPushButton*>(QStringLiteral("stop_and_close"));
        if (stop != nullptr && stop->isVisible()) {
            std::fputs("asked before closing\n", stderr);
            stop->click();
            runBlocked.open();
        }
    });
    poll.start(5);
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { std::fprintf(stderr, "closing with %d live workers\n", liveWorkers()); });
    return runUntilClosed(app);
}
