// gui_test_support.h: what every GUI test class shares: a window over a fake engine in a fresh
// working directory, widgets found by object name, a recorder in place of the browser, and the
// wait for the window's workers at the end of each test.
// Threads: GUI thread, except BrowserRecorder, which records from any thread.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "fakes/temp_dir.h"
#include "gui/app.h"
#include "gui/look.h"
#include "gui/views/screen.h"
#include "gui/workers.h"

namespace listferry::gui::testing {

// Takes the place of the browser: records each address that the window asks to open.
class BrowserRecorder {
public:
    BrowserRecorder();
    ~BrowserRecorder();
    BrowserRecorder(const BrowserRecorder&) = delete;
    BrowserRecorder& operator=(const BrowserRecorder&) = delete;

    [[nodiscard]] std::vector<std::string> opened() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> opened;  // guarded by mutex
    };
    std::shared_ptr<Shared> shared_;
};

// A window over a FakeEngine, in a temporary working directory of its own.
class WindowFixture {
public:
    // Makes the directory and the engine; the window comes with open().
    WindowFixture();
    ~WindowFixture();

    // Builds and shows the window (reading what the directory holds, such as a stored Client ID).
    void open();
    [[nodiscard]] ListferryApp& app() const { return *app_; }
    [[nodiscard]] FakeEngine& engine() const { return *engine_; }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

    // The widget of that object name on `screen`; the test stops if there is none.
    template <class T>
    [[nodiscard]] T* find(Screen screen, const char* name) const {
        T* found = app_->frame(screen)->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) qFatal("no widget named %s", name);
        return found;
    }
    // The widget of that object name on the screen in front.
    template <class T>
    [[nodiscard]] T* find(const char* name) const {
        return find<T>(app_->currentScreen(), name);
    }

    // Both services connected, as after two successful attempts.
    void connectBoth() const;

private:
    ::listferry::testing::TempDir dir_;
    ::listferry::testing::CwdGuard cwd_{dir_.path()};
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::unique_ptr<ListferryApp> app_;
};

// Clicks `button` with the primary mouse button, as a user does.
inline void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Writes `text` to `path` as it stands (bytes).
void writeFile(const std::filesystem::path& path, const std::string& text);
// The bytes of `path`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace listferry::gui::testing

// Ends a test only after the window's workers are done, so none outlives the test's fakes.
#define WAIT_FOR_WORKERS() QTRY_COMPARE_WITH_TIMEOUT(::listferry::gui::liveWorkers(), 0, 10000)
