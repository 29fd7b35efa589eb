// results.h: the results screen ("results"). Sums up the last run, from app_state results (and the
// failures the progress screen kept): how many playlists were synced correctly, how many failed,
// each failed one by name with its reason in Spanish and the failure's own words under "Detalles
// técnicos", and, for a stopped run, how many were not reached; and this run's tracks that did not reach
// TIDAL as they are, in a table: not found now, skipped because an earlier run did not find them (with the
// date of their next search), on TIDAL but not streamable in the user's country (not placed), placed as
// another version (which one, and instead of which), and entries that cannot be copied (local files, podcast
// episodes, duplicates). A row holds the playlist, the song (artists and title, then album and duration) and
// the reason as one word whose tooltip says it whole, so that the table fits the window's width; a card
// counts its rows. The screen scrolls when the window is too short for it. The not-found report file, which
// every run appends to, can be exported whole, or this run's list as CSV. After a preview it says that
// nothing changed in TIDAL, lists what a run would change in each playlist, and offers "Sincronizar ahora":
// the same selection, run for real. A track not found (or skipped, not streamable, or placed as another
// version) can be looked for on TIDAL by hand ("Buscar en Tidal…", track_search.h); once the user has chosen
// its match, its row says so (and can be searched again to change it) and "Repetir con lo elegido" runs the
// same selection again. Threads: GUI thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "gui/views/screen.h"

class QBoxLayout;
class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace listferry::gui {

class ListferryApp;

// Copies the report `from` to `to`: contents, permission bits, access and modification times; an
// existing `to` is replaced. `from` must be a regular file reached without following a link. The
// saved tracks' block, which the report heads "Playlist: Favorites", is headed "Playlist: Favoritos"
// in the copy, as the window names them.
// Throws std::filesystem::filesystem_error.
void copyReport(const std::filesystem::path& from, const std::filesystem::path& to);

// A recording's version in Spanish, to follow "la versión": "de estudio", "en directo",
// "remasterizada (2011) y explícita", ...; the edit is named only when the service said it.
QString describeVersion(const RecordingVersion& version);

class ResultsView : public ScreenView {
public:
    ResultsView(QWidget* parent, ListferryApp& app);

    // Recomputes the counts, the table and the summary from app_state, and whether the report file
    // can be exported.
    void on_show() override;
    // The way forward: "Sincronizar ahora" or "Repetir con lo elegido" when offered, else "Nueva
    // sincronización".
    [[nodiscard]] QWidget* firstFocus() const override;

private:
    // A card of `label` over `value`; `caption`, when given, gets the label's widget.
    QLabel* makeStatCard(QWidget* parent, QGridLayout* grid, int col, const QString& label,
                         const QString& value, const char* color, QLabel** caption = nullptr);
    // Offers the save dialog and copies the report where the user chooses; says where it went, or
    // why it could not be saved.
    void exportNotFound();
    void fillTable();
    // The failed playlists, each named with its reason; hidden when none failed.
    void fillFailures();
    // The plan of a preview: one line per playlist; hidden after a run that wrote.
    void fillPlan();
    // Whether the track of `row` can be looked for by hand: any kind but an entry that cannot be
    // copied, with a Spotify id; one chosen already too, so that a wrong pick can be changed.
    [[nodiscard]] bool reviewable(int row) const;
    void updateReviewButton();
    // Opens the search dialog for the current row, when it is reviewable.
    void reviewCurrent();
    // Marks every row of `spotifyId` as matched by hand with `track` and offers to sync again.
    void markChosen(const std::string& spotifyId, const TidalTrack& track);
    // Offers "Sincronizar ahora" after a preview, "Repetir con lo elegido" after a choice by hand.
    void updateSyncAgain();
    // Runs the selection of the last run again, for real, on the progress screen.
    void syncAgain();
    // Enables the export when the report file holds something; otherwise says why not.
    void updateExport();
    [[nodiscard]] std::filesystem::path reportPath() const;

    ListferryApp& m_app;
    QVBoxLayout* m_column = nullptr;  // the screen's column, inside its scroll area
    QLabel* _summary_lbl = nullptr;
    QLabel* _ok_card = nullptr;
    QLabel* _fail_card = nullptr;
    QLabel* _nf_card = nullptr;
    QLabel* m_nfCaption = nullptr;  // the card's label: a preview's tracks "would not" arrive
    QLabel* _nf_heading = nullptr;  // the table's heading
    QLabel* _title_lbl = nullptr;
    QLabel* _nf_note = nullptr;  // shown in place of the table when it is empty
    QTableWidget* _missing_table = nullptr;
    QPushButton* _review_btn = nullptr;
    QFrame* _failed_frame = nullptr;
    QTableWidget* _failed_table = nullptr;
    QToolButton* _failed_details_btn = nullptr;
    QPlainTextEdit* _failed_details = nullptr;
    QFrame* _plan_frame = nullptr;
    QBoxLayout* m_planRow = nullptr;  // holds _plan_frame and the space above it
    QLabel* _plan_lbl = nullptr;
    QTableWidget* _plan_table = nullptr;
    QPushButton* _sync_now_btn = nullptr;
    QPushButton* _new_sync_btn = nullptr;
    std::vector<QString> m_chosen;  // per row of the table: the match chosen by hand, empty if none
    QPushButton* _export_btn = nullptr;
    QLabel* _export_lbl = nullptr;
};

}  // namespace listferry::gui
