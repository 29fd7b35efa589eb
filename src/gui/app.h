// app.h: the window ListferryApp. It holds the four screens stacked in one place, the state they
// pass to each other (app_state) and the poster through which workers reach the GUI thread.
// Threads: GUI thread only, except poster() and engine(), whose copies workers take with them.
#pragma once

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/type/config.h"
#include "gui/engine_facade.h"
#include "gui/posting.h"

class QMessageBox;
class QStackedWidget;

namespace listferry::gui {

class ScreenView;

enum class Screen { Auth, SyncOptions, Progress, Results };

// Modes of a run, as the sync options screen stores them.
inline constexpr const char* MODE_ALL = "all";
inline constexpr const char* MODE_SPECIFIC = "specific";
inline constexpr const char* MODE_FAVORITES = "favorites";

// What the screens pass to each other. Written on the GUI thread only; workers get copies.
// A playlist that the last run could not sync, as the results name it: the reason in Spanish (what
// to do about it) and the failure's own words for the technical details.
struct PlaylistFailure {
    std::string playlist;
    QString reason;
    QString detail;
};

struct AppState {
    SpotifySession spotify_session;  // null: not connected
    TidalSession tidal_session;      // null: not connected
    std::string sync_mode = MODE_ALL;
    std::string specific_uri;
    std::vector<std::string> excluded_playlists;  // ids of own playlists a run of all leaves out
    bool preview = false;                         // the next run only says what it would change
    std::optional<SyncResults> results;           // set when a run is done
    std::vector<PlaylistFailure> failures;        // the last run's failed playlists, as they failed
};

// The warning the window gives once at start when others can write in `folder` (the working folder,
// which holds the TIDAL tokens): there they could plant links or swap files. Nothing when only the
// user (or root) can. Throws std::runtime_error when the folder cannot be examined.
std::optional<QString> sharedFolderWarning(const std::filesystem::path& folder);

class ListferryApp : public QMainWindow {
    Q_OBJECT

public:
    // Builds the four screens and shows the connection screen. `engine` serves every worker.
    explicit ListferryApp(std::shared_ptr<EngineFacade> engine, QWidget* parent = nullptr);
    ~ListferryApp() override;

    using QMainWindow::show;
    // Runs the screen's on_show and then brings it to the front. If on_show throws, the failure
    // goes to standard error and the screen in front stays.
    void show(Screen name);

    // The screen in front.
    [[nodiscard]] Screen currentScreen() const;
    [[nodiscard]] ScreenView* frame(Screen name) const { return m_frames.at(name); }

    // Posts to this window's thread; copies may go to any thread.
    [[nodiscard]] const GuiPoster& poster() const { return m_poster; }
    [[nodiscard]] const std::shared_ptr<EngineFacade>& engine() const { return m_engine; }

    // Where the results screen's export dialog opens; empty: the working directory, as the dialog
    // does by itself. Set when the program works in a data folder, which is no place for the user's
    // own copies.
    void setExportFolder(const QString& folder) { m_exportFolder = folder; }
    [[nodiscard]] const QString& exportFolder() const { return m_exportFolder; }

    // Shows `text` in a warning box over the window ("start_warning"); returns at once, the box
    // closes itself when dismissed.
    void showStartWarning(const QString& text);
    // The same for a notice ("start_notice"), such as a last run that did not end.
    void showStartNotice(const QString& text);

    // Called by the progress screen when its run has ended, whichever way: a close that waited for
    // the run's stop goes ahead.
    void runEnded();

    AppState app_state;

protected:
    // While a run is under way, asks first ("¿Detener la sincronización?"): stopping lets the run
    // reach its next safe point and then closes; going on keeps the window. A close while it stops
    // asks whether to quit at once. Later posts from workers do nothing once the window is closed.
    void closeEvent(QCloseEvent* event) override;

private:
    // Asked by a close while the run is stopping: quit at once, or keep waiting ("quit_question").
    void askQuitNow();
    // `icon` is a QMessageBox::Icon.
    void showStartBox(const QString& text, int icon, const char* name);
    // Opens `box` centred over the window once the window is shown and placed.
    void openOverWindow(QMessageBox* box);

    // Set once in the constructor.
    const std::shared_ptr<EngineFacade> m_engine;
    const GuiPoster m_poster;
    QStackedWidget* const m_container;
    std::map<Screen, ScreenView*> m_frames;  // filled by the constructor's body, then only read
    std::map<Screen, QWidget*> m_pages;      // what the stack shows for each: the screen or its scroller
    QString m_exportFolder;
    bool m_closeWhenStopped = false;  // the user chose to stop the run and close
    bool m_quitNow = false;           // ...and then not to wait for the stop
};

}  // namespace listferry::gui
