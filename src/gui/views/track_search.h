// track_search.h: the dialog "Buscar en Tidal…" of the results screen ("track_search"), for a track
// that a run did not find, found only where TIDAL cannot stream it, or placed as another version of
// it. The user searches TIDAL's catalogue (the query starts as the track's artists and title), looks
// through the results and chooses one; the choice is kept as the track's manual match, which the
// next run copies. Searching and keeping the choice run on workers; the dialog closes, accepted,
// once the choice is kept, and stays open with the reason when it could not be.
// Threads: GUI thread, except the workers, which only post.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "gui/posting.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace listferry::gui {

class EngineFacade;
class ListferryApp;

// "Título (versión)": the title with its version label, when it has one.
QString trackTitle(const TidalTrack& track);

class TrackSearchDialog : public QDialog {
    Q_OBJECT

public:
    // A dialog for `track`, searched with the window's engine and TIDAL session. REQUIRES: the
    // track has a Spotify id; no run is under way.
    TrackSearchDialog(QWidget* parent, ListferryApp& app, MissingTrack track);

    // The TIDAL track kept as the match; set once the dialog is accepted.
    [[nodiscard]] const std::optional<TidalTrack>& chosen() const { return m_chosen; }

    // Closes without a match, except while the choice is being kept (it cannot be called back).
    void reject() override;

protected:
    // Enter searches in the query field and chooses in the list, instead of the dialog's default
    // button; elsewhere it keeps the dialog's handling (a focused button is pressed, Esc closes).
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Searches TIDAL for the query on a worker; a newer search drops an older one's answer.
    void search();
    void showResults(const QString& query, const std::vector<TidalTrack>& tracks);
    void showFailure(const QString& text, const QString& help);
    // Keeps the chosen row's track as the match, on a worker.
    void useChosen();
    void onKept(const TidalTrack& track);
    void updateUseButton();
    void setBusy(bool busy);

    // Set once in the constructor.
    const std::shared_ptr<EngineFacade> m_engine;
    const GuiPoster m_poster;
    const TidalSession m_session;
    const MissingTrack m_track;

    std::vector<TidalTrack> m_results;  // the list's rows, in order
    std::optional<TidalTrack> m_chosen;
    int m_search = 0;  // the latest search; answers of older ones are dropped
    bool m_keeping = false;
    QLineEdit* _query_entry = nullptr;
    QPushButton* _search_btn = nullptr;
    QLabel* _status_lbl = nullptr;
    QTableWidget* _results_table = nullptr;
    QPushButton* _use_btn = nullptr;
    QPushButton* _cancel_btn = nullptr;
};

}  // namespace listferry::gui
