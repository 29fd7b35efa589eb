/*
 * Puts a real window over a fake engine, and catches the addresses that would go to the browser. A
 * test constructs the fixture, sets the engine's hooks, then calls open(); connectBoth() needs the
 * window that open() makes. The file helpers copy bytes without newline translation.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QWindow>
#include <fstream>
#include <sstream>

#include "gui/views/widgets.h"
#include "platform/browser/browser.h"

namespace listferry::gui::testing {

BrowserRecorder::BrowserRecorder() : shared_(std::make_shared<Shared>()) {
    // The opener holds its own reference to the shared list, so a call still running on a worker
    // can finish after the recorder is gone.
    browser::set_opener([shared = shared_](const std::string& url) {
        std::lock_guard lock(shared->mutex);
        shared->opened.push_back(url);
        return true;
    });
}

BrowserRecorder::~BrowserRecorder() { browser::set_opener({}); }

std::vector<std::string> BrowserRecorder::opened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opened;
}

WindowFixture::WindowFixture() = default;

WindowFixture::~WindowFixture() { app_.reset(); }

void WindowFixture::open() {
    // The static initializer runs once per process, so later windows reuse the look and the
    // keyboard handler.
    static const bool looked = [] {
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        applyLook(app);
        installKeyboard(app);
        return true;
    }();
    Q_UNUSED(looked);
    app_ = std::make_unique<ListferryApp>(engine_);
    app_->show();
    if (!QTest::qWaitForWindowExposed(app_.get())) qFatal("the window was never exposed");
}

void WindowFixture::connectBoth() const {
    app_->app_state.spotify_session = fakeSpotifySession();
    app_->app_state.tidal_session = fakeTidalSession();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace listferry::gui::testing
