// results.h: the results screen ("results"). Sums up the last run, from app_state results alone:
// how many playlists were synced correctly, how many failed and, for a stopped run, how many were
// not reached; and this run's tracks that did not reach TIDAL, in a table: not found now, skipped
// because an earlier run did not find them (with the date of their next search), and entries that
// cannot be copied (local files, podcast episodes, duplicates). The not-found report file, which
// every run appends to, can be exported whole.
// Threads: GUI thread only.
#pragma once

#include <filesystem>

#include "gui/views/screen.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QString;
class QTableWidget;

namespace listferry::gui {

class ListferryApp;

// Copies the report `from` to `to`: contents, permission bits, access and modification times; an
// existing `to` is replaced. `from` must be a regular file reached without following a link.
// Throws std::filesystem::filesystem_error.
void copyReport(const std::filesystem::path& from, const std::filesystem::path& to);

class ResultsView : public ScreenView {
public:
    ResultsView(QWidget* parent, ListferryApp& app);

    // Recomputes the counts, the table and the summary from app_state, and whether the report file
    // can be exported.
    void on_show() override;

private:
    QLabel* makeStatCard(QWidget* parent, QGridLayout* grid, int col, const QString& label,
                         const QString& value, const char* color);
    // Offers the save dialog and copies the report where the user chooses; says where it went, or
    // why it could not be saved.
    void exportNotFound();
    void fillTable();
    // Enables the export when the report file holds something; otherwise says why not.
    void updateExport();
    [[nodiscard]] std::filesystem::path reportPath() const;

    ListferryApp& m_app;
    QLabel* _summary_lbl = nullptr;
    QLabel* _ok_card = nullptr;
    QLabel* _fail_card = nullptr;
    QLabel* _nf_card = nullptr;
    QLabel* _title_lbl = nullptr;
    QLabel* _nf_note = nullptr;  // shown in place of the table when it is empty
    QTableWidget* _missing_table = nullptr;
    QPushButton* _export_btn = nullptr;
    QLabel* _export_lbl = nullptr;
};

}  // namespace listferry::gui
