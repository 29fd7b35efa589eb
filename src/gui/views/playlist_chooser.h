// playlist_chooser.h: the dialog "Elegir playlists…" of the sync options screen. It reads the
// playlists the user owns (on a worker thread) and lists them with check boxes and their track
// counts; the checked ones are those a run of all playlists copies. The ids of the unchecked ones are
// the run's excluded playlists, which the window remembers in ".excluded_playlists.json" in the
// working folder.
// Threads: GUI thread, except the reading worker, which only posts.
#pragma once

#include <QDialog>
#include <set>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/sync/playlist_selection.h"

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace listferry::gui {

class ListferryApp;

inline constexpr const char* EXCLUDED_PLAYLISTS_FILE = ".excluded_playlists.json";

// The remembered excluded playlist ids; empty when none are stored or the file cannot be read.
std::vector<std::string> loadExcludedPlaylists();
// Stores `ids` as the excluded playlists; failures go to standard error.
void saveExcludedPlaylists(const std::vector<std::string>& ids);

class PlaylistChooser : public QDialog {
    Q_OBJECT

public:
    // Starts reading the user's playlists with the window's engine and Spotify session; the ids in
    // app_state's excluded playlists start unchecked.
    PlaylistChooser(QWidget* parent, ListferryApp& app);

    // The unchecked playlists' ids, plus excluded ids that the list no longer shows (kept so that a
    // playlist left out stays left out when it was only missing from one listing).
    [[nodiscard]] std::vector<std::string> excluded() const;

private:
    void showPlaylists(const std::vector<sync::OwnPlaylist>& playlists);
    void showFailure(const QString& message);
    void updateCount();

    std::set<std::string> m_excludedBefore;
    std::vector<std::string> m_ids;  // the rows' playlist ids, in row order
    QLabel* _status_lbl = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _all_btn = nullptr;
    QPushButton* _none_btn = nullptr;
    QDialogButtonBox* _buttons = nullptr;
};

}  // namespace listferry::gui
