/*
 * Builds the dialog and runs its two jobs, searching and keeping a choice, as workers that capture
 * copies and a QPointer to the dialog, never `this`. Results come back as posted calls:
 * showResults fills m_results and the table row for row, so a table row is also an index into
 * m_results. m_search numbers the searches so that outdated answers can be told apart. m_keeping
 * is set while a choice is being saved and blocks searching, choosing again and closing.
 * updateUseButton is the one place that decides whether the selected row may be chosen.
 */
#include "gui/views/track_search.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <string>

#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/error_help.h"
#include "gui/look.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"
#include "platform/console/failure_text.h"

namespace listferry::gui {

namespace {

// These are column indices, so the header labels and the cells array in showResults must keep this
// order. COLUMNS comes last and is therefore their count.
enum Column { TITLE, ARTISTS, ALBUM, DURATION, AVAILABLE, COLUMNS };

// The message of the failure being handled, outermost first. Call inside a catch block.
QString currentFailureMessage() {
    // Only the outermost link is shown. An empty chain, or a first link without a known message,
    // gives the generic text instead.
    const std::vector<console::FailureLink> chain = console::failure_chain(std::current_exception());
    if (chain.empty() || !chain.front().known()) return QStringLiteral("error desconocido");
    return QString::fromUtf8(chain.front().message.c_str());
}

QString artistsOf(const TidalTrack& track) {
    QStringList names;
    for (const TidalArtist& artist : track.artists) names << QString::fromStdString(artist.name);
    return names.join(QStringLiteral(", "));
}

// "3:07"; empty when unknown.
QString minutes(double seconds) {
    // Rounding comes before the split into minutes and seconds: 186.6 becomes 187 and "3:07", and
    // 59.7 becomes 60 and "1:00", not "0:60". There is no hour part, so 3725 seconds read "62:05".
    if (seconds <= 0) return {};
    const auto whole = static_cast<long long>(std::llround(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString trackTitle(const TidalTrack& track) {
    QString name = QString::fromStdString(track.name);
    if (!track.version || track.version->empty()) return name;
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a title that itself contains "%2" would have the version put inside it.
    return QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(*track.version));
}

// The engine, the poster and the session are copied into members here, and the workers copy them
// again, so nothing they use depends on the dialog staying alive. The signals are connected before
// the first search starts, and that search only posts its answer, so the dialog is fully built
// when results arrive.
TrackSearchDialog::TrackSearchDialog(QWidget* parent, ListferryApp& app, MissingTrack track)
    : QDialog(parent),
      m_engine(app.engine()),
      m_poster(app.poster()),
      m_session(app.app_state.tidal_session),
      m_track(std::move(track)) {
    setObjectName(QStringLiteral("track_search"));
    setWindowTitle(QStringLiteral("Buscar en Tidal"));
    setAccessibleName(windowTitle());
    setModal(true);
    resize(700, 460);
    auto* column = new QVBoxLayout(this);

    const QString artists = QString::fromStdString(m_track.artists);
    const QString title = QString::fromStdString(m_track.title);
    // The saved tracks are no playlist, though their rows carry the name "Favoritos".
    const QString from = app.app_state.sync_mode == MODE_FAVORITES
                             ? QStringLiteral("tus favoritos")
                             : QStringLiteral("playlist «%1»").arg(QString::fromStdString(m_track.playlist));
    auto* intro =
        new QLabel(QStringLiteral("Busca «%1» de %2 (%3) y elige la pista de Tidal que le corresponde. "
                                  "Se copiará en la próxima sincronización.")
                       .arg(title, artists.isEmpty() ? QStringLiteral("artista desconocido") : artists, from),
                   this);
    intro->setObjectName(QStringLiteral("_track_lbl"));
    // Titles and artists come from outside the program; as plain text, a name holding "<" or "&"
    // is shown literally instead of being read as markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* queryRow = new QHBoxLayout;
    _query_entry = new QLineEdit(QStringLiteral("%1 %2").arg(artists, title).trimmed(), this);
    _query_entry->setObjectName(QStringLiteral("_query_entry"));
    _query_entry->setAccessibleName(QStringLiteral("Qué buscar en Tidal"));
    _search_btn = new QPushButton(QStringLiteral("Buscar"), this);
    _search_btn->setObjectName(QStringLiteral("_search_btn"));
    _search_btn->setAccessibleName(QStringLiteral("Buscar en Tidal"));
    queryRow->addWidget(_query_entry, 1);
    queryRow->addWidget(_search_btn);
    column->addLayout(queryRow);

    _status_lbl = new QLabel(this);
    _status_lbl->setObjectName(QStringLiteral("_status_lbl"));
    _status_lbl->setTextFormat(Qt::PlainText);
    _status_lbl->setWordWrap(true);
    _status_lbl->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _status_lbl->setAccessibleName(QStringLiteral("Estado de la búsqueda"));
    column->addWidget(_status_lbl);

    _results_table = new QTableWidget(0, COLUMNS, this);
    _results_table->setObjectName(QStringLiteral("_results_table"));
    _results_table->setAccessibleName(QStringLiteral("Pistas encontradas en Tidal"));
    _results_table->setHorizontalHeaderLabels({QStringLiteral("Título"), QStringLiteral("Artistas"),
                                               QStringLiteral("Álbum"), QStringLiteral("Duración"),
                                               QStringLiteral("Disponible")});
    _results_table->verticalHeader()->hide();
    _results_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUpRowView(_results_table);
    _results_table->setWordWrap(false);
    // The title and the album share the width that the other columns' contents leave.
    for (int col = 0; col < COLUMNS; ++col)
        _results_table->horizontalHeader()->setSectionResizeMode(
            col, col == TITLE || col == ALBUM ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    column->addWidget(_results_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _use_btn = new QPushButton(QStringLiteral("Usar esta pista"), this);
    _use_btn->setObjectName(QStringLiteral("_use_btn"));
    _use_btn->setAccessibleName(QStringLiteral("Usar la pista elegida"));
    setTone(_use_btn, button_tone::PRIMARY);
    _cancel_btn = new QPushButton(QStringLiteral("Cancelar"), this);
    _cancel_btn->setObjectName(QStringLiteral("_cancel_btn"));
    _cancel_btn->setAccessibleName(QStringLiteral("Cancelar sin elegir pista"));
    buttons->addWidget(_use_btn);
    buttons->addWidget(_cancel_btn);
    column->addLayout(buttons);

    connect(_query_entry, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(_search_btn, &QPushButton::clicked, this, [this] { search(); });
    connect(_results_table, &QTableWidget::itemSelectionChanged, this, [this] { updateUseButton(); });
    // Enter on a row, or a double click, chooses it.
    connect(_results_table, &QTableWidget::activated, this, [this] { useChosen(); });
    connect(_use_btn, &QPushButton::clicked, this, [this] { useChosen(); });
    connect(_cancel_btn, &QPushButton::clicked, this, [this] { reject(); });
    // No row exists yet, so this starts the button off disabled.
    updateUseButton();
    _query_entry->setFocus();
    // The prefilled query usually finds the track: its results come without a key press.
    if (!_query_entry->text().trimmed().isEmpty()) search();
}

void TrackSearchDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The line edit and the table act on Enter but let the key travel on to the dialog. The base
    // class would then press the default button too, so one key press would act twice.
    if (enter && (focusWidget() == _query_entry || focusWidget() == _results_table)) {
        event->accept();  // the field has searched, the list has chosen
        return;
    }
    QDialog::keyPressEvent(event);
}

void TrackSearchDialog::reject() {
    // Escape, the window's close button and "Cancelar" all arrive here, so this one check holds
    // the dialog open during a save. onKept closes through accept(), which it does not affect.
    if (m_keeping) return;
    QDialog::reject();
}

void TrackSearchDialog::search() {
    if (m_keeping) return;
    const QString query = _query_entry->text().trimmed();
    if (query.isEmpty()) {
        _status_lbl->setText(QStringLiteral("Escribe qué buscar."));
        setTone(_status_lbl, tone::RED);
        return;
    }
    // The new number makes every earlier search outdated at once. If search 1 is still running
    // when search 2 starts, m_search is 2, and the answer carrying 1 is dropped on arrival.
    const int searchId = ++m_search;
    _status_lbl->setText(QStringLiteral("Buscando…"));
    setTone(_status_lbl, tone::GRAY);
    const QPointer<TrackSearchDialog> self(this);
    startWorker([engine = m_engine, poster = m_poster, session = m_session, self, searchId, query] {
        const auto post = [&poster, self, searchId](std::function<void(TrackSearchDialog&)> call) {
            // Both checks run in the posted call, not on the worker: the dialog may be gone, or a
            // newer search may have started, between posting and running. `self` must be tested
            // first, since m_search is read through it.
            poster.post([self, searchId, call = std::move(call)] {
                if (self && self->m_search == searchId) call(*self);
            });
        };
        try {
            std::vector<TidalTrack> tracks = engine->search_tidal_tracks(session, query.toStdString());
            post([query, tracks = std::move(tracks)](TrackSearchDialog& dialog) {
                dialog.showResults(query, tracks);
            });
        } catch (...) {
            // Both texts are made inside the catch block, where the current exception can still be
            // read; the posted call gets finished strings only.
            const QString text =
                QStringLiteral("No se pudo buscar en Tidal: %1").arg(currentFailureMessage());
            const QString help = errorHelp(std::current_exception());
            post([text, help](TrackSearchDialog& dialog) { dialog.showFailure(text, help); });
        }
    });
}

void TrackSearchDialog::showResults(const QString& query, const std::vector<TidalTrack>& tracks) {
    // m_results must be replaced together with the rows, because updateUseButton and useChosen
    // look the track up by row number.
    m_results = tracks;
    // While the table is refilled its selection signals are held back, so the button is not
    // recomputed against half-filled rows. That is why updateUseButton is called by hand at the
    // end.
    const QSignalBlocker quiet(_results_table);
    // Going down to zero rows first drops the old items and the old selection; setting the new
    // count alone would keep both in the rows that remain.
    _results_table->setRowCount(0);
    _results_table->setRowCount(static_cast<int>(tracks.size()));
    const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
    for (int row = 0; row < _results_table->rowCount(); ++row) {
        const TidalTrack& track = tracks[static_cast<std::size_t>(row)];
        const QString cells[COLUMNS] = {trackTitle(track), artistsOf(track),
                                        QString::fromStdString(track.album), minutes(track.duration),
                                        track.available ? QStringLiteral("Sí") : QStringLiteral("No")};
        for (int col = 0; col < COLUMNS; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // The tooltip repeats the whole cell, since a long title may be cut in its column. For
            // a track that cannot be played it gives the reason instead.
            item->setToolTip(track.available ? cells[col]
                                             : QStringLiteral("Esta pista no se puede reproducir en Tidal"));
            if (!track.available) item->setForeground(dim);
            _results_table->setItem(row, col, item);
        }
    }
    if (tracks.empty()) {
        _status_lbl->setText(QStringLiteral("Tidal no encontró nada para «%1»").arg(query));
        setTone(_status_lbl, tone::ORANGE);
    } else {
        _status_lbl->setText(tracks.size() == 1 ? QStringLiteral("1 resultado")
                                                : QStringLiteral("%1 resultados").arg(tracks.size()));
        setTone(_status_lbl, tone::GRAY);
        // The first row is selected and the list gets the focus, so Enter in the query followed by
        // Enter in the list picks the first result. If that track is unavailable the row is still
        // selected, but the button stays disabled.
        _results_table->setCurrentCell(0, 0);
        _results_table->setFocus();
    }
    updateUseButton();
}

// Serves a failed search and a failed save alike. It touches only the status line, so the rows
// already listed stay and can still be chosen.
void TrackSearchDialog::showFailure(const QString& text, const QString& help) {
    _status_lbl->setText(help.isEmpty() ? text : text + QStringLiteral("\n") + help);
    setTone(_status_lbl, tone::RED);
}

void TrackSearchDialog::updateUseButton() {
    const int row = _results_table->currentRow();
    // The current row can be -1, or be current without being selected, so both are checked before
    // m_results is indexed.
    const bool chosen = row >= 0 && _results_table->item(row, 0) != nullptr &&
                        _results_table->item(row, 0)->isSelected() &&
                        static_cast<std::size_t>(row) < m_results.size();
    const bool available = chosen && m_results[static_cast<std::size_t>(row)].available;
    _use_btn->setEnabled(available && !m_keeping);
    // The tooltip explains only a button disabled by the track itself; with no row chosen it is
    // empty.
    _use_btn->setToolTip(available || !chosen
                             ? QString()
                             : QStringLiteral("Esta pista no se puede reproducir en Tidal: elige otra"));
}

void TrackSearchDialog::useChosen() {
    // A double click or Enter in the list comes here even when the button is disabled. Recomputing
    // its state and then testing it turns away unavailable tracks, an empty selection and a second
    // save while one is running.
    updateUseButton();
    if (!_use_btn->isEnabled()) return;
    // A copy, because the worker and the posted call use the track after this method has returned.
    const TidalTrack track = m_results[static_cast<std::size_t>(_results_table->currentRow())];
    ++m_search;  // the choice is made: a search still under way must not replace the list
    setBusy(true);
    _status_lbl->setText(QStringLiteral("Guardando tu elección…"));
    setTone(_status_lbl, tone::GRAY);
    const QPointer<TrackSearchDialog> self(this);
    startWorker([engine = m_engine, poster = m_poster, spotifyId = m_track.spotify_id, self, track] {
        try {
            // The save does not depend on the dialog: if the dialog is destroyed meanwhile, the
            // match is still set and only the posted call does nothing.
            engine->set_manual_match(spotifyId, track.id);
            poster.post([self, track] {
                if (self) self->onKept(track);
            });
        } catch (...) {
            const QString text =
                QStringLiteral("No se pudo guardar tu elección: %1").arg(currentFailureMessage());
            poster.post([self, text] {
                if (!self) return;
                // The controls come back before the reason is shown, with the same row still
                // listed, so the user can simply try again.
                self->setBusy(false);
                self->showFailure(text, QString());
            });
        }
    });
}

void TrackSearchDialog::onKept(const TidalTrack& track) {
    setBusy(false);
    // Filled before accept(), so code that reacts to the dialog being accepted already finds the
    // track in chosen().
    m_chosen = track;
    accept();
}

void TrackSearchDialog::setBusy(bool busy) {
    // Must be set before updateUseButton, which reads it. The "use" button is left out of the loop
    // because its state also depends on the selected row: enabling it here could offer an
    // unavailable track.
    m_keeping = busy;
    for (QWidget* widget : {static_cast<QWidget*>(_query_entry), static_cast<QWidget*>(_search_btn),
                            static_cast<QWidget*>(_results_table), static_cast<QWidget*>(_cancel_btn)})
        widget->setEnabled(!busy);
    updateUseButton();
}

}  // namespace listferry::gui
