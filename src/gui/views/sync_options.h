// sync_options.h: the sync options screen ("sync"). The user chooses what a run copies (all their
// own playlists, less those left out with "Elegir playlists…"; one playlist by its link; or their
// saved tracks); starting the run writes the choice into app_state and shows the progress screen.
// A link that is not a Spotify playlist's is refused here, before any run. "Solo vista previa" makes
// the run a preview, which says what it would change and changes nothing in TIDAL. The choice, the
// link and the preview box stay between visits; only the playlists left out are remembered across
// starts. "Sincronizar automáticamente" keeps the selection on screen as the automatic sync (every
// day, every week or never), run by the user's systemd timer or, without it, by a crontab line
// that the screen gives to copy.
// Threads: GUI thread only.
#pragma once

#include <QString>
#include <optional>

#include "engine/schedule/schedule.h"
#include "gui/views/screen.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace listferry::gui {

class ListferryApp;

class SyncOptionsView : public ScreenView {
public:
    SyncOptionsView(QWidget* parent, ListferryApp& app);

    // Clears the validation message; the mode and the link stay.
    void on_show() override;
    // "Sincronizar": coming back to the options, the user goes on from there.
    [[nodiscard]] QWidget* firstFocus() const override;

private:
    QRadioButton* makeRadio(QWidget* parent, QGridLayout* grid, const char* value, const QString& title,
                            const QString& desc, int row);
    void makeSeparator(QWidget* parent, QGridLayout* grid, int row);
    // Enables the link entry exactly in the mode "specific"; runs after every change of m_mode.
    void _on_mode_change();
    void _on_sync();
    void choosePlaylists();
    // Says how many playlists a run of all leaves out.
    void showExcludedCount();
    // "Vista previa ▶" while the preview box is ticked, else "Sincronizar ▶".
    void showStartText();
    // Why the link can't be used, empty when it can (or the mode needs none); focuses the entry.
    QString linkProblem();
    // "Guardar" of the automatic sync: the selection on screen with the chosen frequency.
    void saveSchedule();
    // The automatic sync in force (or none), as the row shows it.
    void showSchedule(const std::optional<schedule::Kept>& kept);
    void showApplied(const schedule::Applied& applied, const schedule::Selection& selection);
    void showScheduleFailure(const QString& why);
    // Clears the refusals of a link once it is edited: the error line, and the schedule's line.
    void forgetLinkProblem();

    ListferryApp& m_app;
    QString m_mode;  // "all", "specific" or "favorites"
    // What the schedule's line said before it refused the link; null when it refuses nothing.
    QString m_beforeLinkProblem;
    QLineEdit* _uri_entry = nullptr;
    QLabel* _error_lbl = nullptr;
    QLabel* _excluded_lbl = nullptr;
    QPushButton* _choose_btn = nullptr;
    QRadioButton* _radio_all = nullptr;
    QRadioButton* _radio_specific = nullptr;
    QRadioButton* _radio_fav = nullptr;
    QCheckBox* _preview_check = nullptr;
    QPushButton* _sync_btn = nullptr;
    QComboBox* _schedule_combo = nullptr;
    QPushButton* _schedule_btn = nullptr;
    QLabel* _schedule_lbl = nullptr;
    QLineEdit* _crontab_entry = nullptr;  // the crontab line to copy, shown only without systemd
};

}  // namespace listferry::gui
