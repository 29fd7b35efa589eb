/*
 * Keeps a list of excluded playlist ids in a private JSON file and runs the dialog that edits it.
 * The constructor builds the widgets with their choice buttons disabled and starts a worker, whose
 * posted result ends in either showPlaylists or showFailure on the GUI thread. From then on, each
 * change of a check mark leads to updateCount, which decides whether the dialog can be accepted.
 * The rows and m_ids run in parallel, and excluded() relies on that to turn unchecked rows back
 * into ids. The dialog itself neither loads nor saves the file: it starts from app_state and hands
 * its result out through excluded().
 */
#include "gui/views/playlist_chooser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/error_help.h"
#include "gui/look.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"
#include "platform/files/private_file.h"

namespace listferry::gui {

namespace {

// Room for some 20,000 playlist ids.
constexpr std::size_t MAX_CHOICES_BYTES = std::size_t{1} << 20;

// A negative count stands for an unknown one and shows as "?". Only 1 takes the singular, so 0
// gives "0 canciones".
QString tracksText(int tracks) {
    if (tracks < 0) return QStringLiteral("canciones: ?");
    return tracks == 1 ? QStringLiteral("1 canción") : QStringLiteral("%1 canciones").arg(tracks);
}

}  // namespace

std::vector<std::string> loadExcludedPlaylists() {
    try {
        const std::optional<std::string> text =
            files::read_private_file(EXCLUDED_PLAYLISTS_FILE, {.max_bytes = MAX_CHOICES_BYTES});
        // No stored text is the normal case of nothing excluded yet, so it returns empty without a
        // message on standard error.
        if (!text) return {};
        const nlohmann::json ids = nlohmann::json::parse(*text);
        std::vector<std::string> out;
        // Valid JSON of another shape, such as an object, joins the parse errors in the handler
        // below. Inside a list, entries that are not strings are skipped and the rest still count.
        if (!ids.is_array()) throw std::runtime_error("not a list of playlist ids");
        for (const nlohmann::json& id : ids)
            if (id.is_string()) out.push_back(id.get<std::string>());
        return out;
    } catch (const std::exception& e) {
        std::cerr << "Ignoring " << EXCLUDED_PLAYLISTS_FILE << ": " << e.what() << std::endl;
        return {};
    }
}

// Replaces the stored list as a whole. An empty `ids` is written as an empty JSON list, which
// loads back as no exclusions.
void saveExcludedPlaylists(const std::vector<std::string>& ids) {
    try {
        files::write_private_file(EXCLUDED_PLAYLISTS_FILE, nlohmann::json(ids).dump(1) + "\n");
    } catch (const std::exception& e) {
        std::cerr << "Could not store the excluded playlists: " << e.what() << std::endl;
    }
}

// The exclusions are copied into a set here, so later changes to app_state do not affect an open
// dialog.
PlaylistChooser::PlaylistChooser(QWidget* parent, ListferryApp& app)
    : QDialog(parent),
      m_excludedBefore(app.app_state.excluded_playlists.begin(), app.app_state.excluded_playlists.end()) {
    setObjectName(QStringLiteral("playlist_chooser"));
    setWindowTitle(QStringLiteral("Elegir playlists"));
    setModal(true);
    resize(520, 520);
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Marca las playlists que quieres copiar a Tidal. Solo aparecen las playlists "
                       "creadas por ti: las que sigues de otros usuarios no se copian."),
        this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    _status_lbl = new QLabel(QStringLiteral("Cargando tus playlists de Spotify…"), this);
    _status_lbl->setObjectName(QStringLiteral("_status_lbl"));
    _status_lbl->setWordWrap(true);
    _status_lbl->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(_status_lbl);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("_list"));
    _list->setAccessibleName(QStringLiteral("Tus playlists"));
    setUpRowView(_list);
    column->addWidget(_list, 1);
    auto* marks = new QHBoxLayout;
    _all_btn = new QPushButton(QStringLiteral("Marcar todas"), this);
    _all_btn->setObjectName(QStringLiteral("_all_btn"));
    _none_btn = new QPushButton(QStringLiteral("Desmarcar todas"), this);
    _none_btn->setObjectName(QStringLiteral("_none_btn"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press one
    // of these instead of "Aceptar". They stay disabled until there are rows to mark.
    for (QPushButton* button : {_all_btn, _none_btn}) {
        button->setAutoDefault(false);
        button->setEnabled(false);
        marks->addWidget(button);
    }
    marks->addStretch(1);
    column->addLayout(marks);
    _buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    _buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("_ok_btn"));
    _buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    _buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    column->addWidget(_buttons);
    connect(_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto markAll = [this](Qt::CheckState state) {
        for (int row = 0; row < _list->count(); ++row) _list->item(row)->setCheckState(state);
    };
    connect(_all_btn, &QPushButton::clicked, this, [markAll] { markAll(Qt::Checked); });
    connect(_none_btn, &QPushButton::clicked, this, [markAll] { markAll(Qt::Unchecked); });
    // Covers clicks on single rows as well as markAll, which sets off one recount for each row
    // whose mark changes.
    connect(_list, &QListWidget::itemChanged, this, [this] { updateCount(); });

    // The dialog may be destroyed while the worker is still reading. The worker only carries this
    // pointer along; it is tested and used inside the posted calls, on the GUI thread, where a
    // result for a destroyed dialog is dropped.
    const QPointer<PlaylistChooser> self(this);
    startWorker(
        [engine = app.engine(), poster = app.poster(), session = app.app_state.spotify_session, self] {
            try {
                std::vector<sync::OwnPlaylist> playlists = engine->list_own_playlists(session);
                poster.post([self, playlists = std::move(playlists)] {
                    if (self) self->showPlaylists(playlists);
                });
            } catch (...) {
                // The exception is turned into text here because std::current_exception() only
                // yields it while the handler runs; just the text crosses to the GUI thread.
                const QString why = failureWords(std::current_exception());
                poster.post([self, why] {
                    if (self) self->showFailure(why);
                });
            }
        });
}

void PlaylistChooser::showPlaylists(const std::vector<sync::OwnPlaylist>& playlists) {
    // Filling the rows would otherwise emit itemChanged for them and recount a half-built list.
    // The signals stay blocked until the function returns, hence the explicit updateCount() below.
    const QSignalBlocker quiet(_list);
    _list->clear();
    m_ids.clear();
    for (const sync::OwnPlaylist& playlist : playlists) {
        auto* item =
            new QListWidgetItem(QStringLiteral("%1  (%2)")
                                    .arg(QString::fromStdString(playlist.name), tracksText(playlist.tracks)),
                                _list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // m_ids gets its id in the same step as the row, so row n always belongs to m_ids[n].
        // Sorting or moving rows without doing the same to m_ids would make excluded() return the
        // wrong ids.
        item->setCheckState(m_excludedBefore.count(playlist.id) != 0 ? Qt::Unchecked : Qt::Checked);
        m_ids.push_back(playlist.id);
    }
    _all_btn->setEnabled(!playlists.empty());
    _none_btn->setEnabled(!playlists.empty());
    if (_list->count() > 0) _list->setCurrentRow(0);
    updateCount();
    _list->setFocus();
}

// Leaves "Aceptar" and both marking buttons disabled, so after a failed read the dialog can only
// be cancelled.
void PlaylistChooser::showFailure(const QString& message) {
    _status_lbl->setText(QStringLiteral("No se pudieron leer tus playlists de Spotify: %1").arg(message));
    setTone(_status_lbl, tone::RED);
}

// Recounts from the rows instead of keeping a running total. With 3 of 5 rows checked, the status
// reads "3 de 5 playlists marcadas".
void PlaylistChooser::updateCount() {
    int checked = 0;
    for (int row = 0; row < _list->count(); ++row)
        if (_list->item(row)->checkState() == Qt::Checked) ++checked;
    const int total = _list->count();
    if (total == 0)
        _status_lbl->setText(QStringLiteral("No tienes playlists propias en Spotify."));
    else
        _status_lbl->setText(total == 1
                                 ? QStringLiteral("%1 de 1 playlist marcada").arg(checked)
                                 : QStringLiteral("%1 de %2 playlists marcadas").arg(checked).arg(total));
    QPushButton* ok = _buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(checked > 0);
    // The hint appears only when there are rows and none is checked; with an empty list the status
    // line already gives the reason.
    ok->setToolTip(checked > 0 || total == 0 ? QString() : QStringLiteral("Marca al menos una playlist"));
}

// Merges two sources in a set, so the result is sorted and free of duplicates. With a and b
// excluded before, and a list showing b checked and c unchecked, a is kept because it is not
// listed, b is dropped and c is added: the result is a, c. Before any rows have arrived, it
// returns the earlier exclusions unchanged.
std::vector<std::string> PlaylistChooser::excluded() const {
    std::set<std::string> out;
    std::set<std::string> listed(m_ids.begin(), m_ids.end());
    for (const std::string& id : m_excludedBefore)
        if (listed.count(id) == 0) out.insert(id);
    for (int row = 0; row < _list->count(); ++row)
        if (_list->item(row)->checkState() != Qt::Checked) out.insert(m_ids[static_cast<std::size_t>(row)]);
    return {out.begin(), out.end()};
}

}  // namespace listferry::gui
