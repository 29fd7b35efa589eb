// results.h: the results screen ("results"). Sums up the last run: how many playlists were synced
// correctly and how many failed (app_state results), how many tracks the not-found report lists,
// and the report itself, which the user can export. Every showing reads the report again.
// Threads: GUI thread only.
#pragma once

#include <filesystem>

#include "gui/views/screen.h"

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QString;

namespace listferry::gui {

class ListferryApp;

// Copies the report `from` to `to`: contents, permission bits, access and modification times; an
// existing `to` is replaced. `from` must be a regular file reached without following a link.
// Throws std::filesystem::filesystem_error.
void copyReport(const std::filesystem::path& from, const std::filesystem::path& to);

class ResultsView : public ScreenView {
public:
    ResultsView(QWidget* parent, ListferryApp& app);

    // Recomputes the counts, the list and the summary from app_state and the report file.
    void on_show() override;

private:
    QLabel* makeStatCard(QWidget* parent, QGridLayout* grid, int col, const QString& label,
                         const QString& value, const char* color);
    // Offers the save dialog and copies the report where the user chooses; silent on failure.
    void exportNotFound();
    [[nodiscard]] std::filesystem::path reportPath() const;

    ListferryApp& m_app;
    QLabel* _summary_lbl = nullptr;
    QLabel* _ok_card = nullptr;
    QLabel* _fail_card = nullptr;
    QLabel* _nf_card = nullptr;
    QPlainTextEdit* _nf_box = nullptr;
    QPushButton* _export_btn = nullptr;
};

}  // namespace listferry::gui
