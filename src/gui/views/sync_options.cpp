/*
 * Lets the user choose what to copy to Tidal and turns that choice into either a run now or an
 * automatic sync kept for later. The radio buttons set m_mode, which decides which controls are
 * enabled and whether the link field matters; the excluded playlists and the preview box live in
 * app_state, shared with the other screens. _on_sync checks the link, writes the choice to
 * app_state and moves to the progress screen. saveSchedule packs the same choice into a
 * schedule::Selection and hands it to the engine on a worker, whose outcome is posted back and
 * shown in _schedule_lbl. on_show refreshes whatever may have changed while another screen was in
 * front.
 */
#include "gui/views/sync_options.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/accounts/credentials.h"
#include "engine/sync/playlist_selection.h"
#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/error_help.h"
#include "gui/look.h"
#include "gui/views/playlist_chooser.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"

namespace listferry::gui {

// Builds every control once, from top to bottom. Handlers are connected along the way, so a
// control that a handler uses must exist before anything can fire that handler; the kept schedule
// and the excluded count are filled in later by on_show.
SyncOptionsView::SyncOptionsView(QWidget* parent, ListferryApp& app)
    : ScreenView(parent), m_app(app), m_mode(QString::fromLatin1(MODE_ALL)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pack(column, makeLabel(this, QStringLiteral("¿Qué deseas sincronizar?"), fontPx(22, true)),
         {.above = 28, .below = 6});
    pack(
        column,
        makeLabel(this, QStringLiteral("Elige qué copiar y pulsa el botón de abajo"), fontPx(15), tone::GRAY),
        {.below = 14});

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("options_box"));
    setSurface(box, surface::ROUND12);
    auto* grid = new QGridLayout(box);
    // Without margins or spacing here, each row brings its own insets. Rows 0 to 6 are numbered by
    // hand (option, chooser, separator, option, link, separator, option), so a row inserted in the
    // middle means renumbering those after it.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    _radio_all = makeRadio(
        box, grid, MODE_ALL, QStringLiteral("Todas mis playlists"),
        QStringLiteral("Copia a Tidal todas las playlists que creaste en Spotify. Las que sigues de otros "
                       "usuarios no se copian."),
        0);
    auto* chooseRow = new QWidget(box);
    auto* chooseLine = new QHBoxLayout(chooseRow);
    // The left margin of 44 lines the button up with the description above it: makeRadio indents
    // its frame by 20 and the description by a further 24.
    chooseLine->setContentsMargins(44, 6, 28, 8);
    chooseLine->setSpacing(12);
    _choose_btn = makeButton(chooseRow, QStringLiteral("Elegir playlists…"), 150, 26, fontPx(13),
                             button_tone::SECONDARY);
    _choose_btn->setObjectName(QStringLiteral("_choose_btn"));
    _excluded_lbl = makeLabel(chooseRow, QString(), fontPx(13), tone::GRAY);
    _excluded_lbl->setObjectName(QStringLiteral("_excluded_lbl"));
    chooseLine->addWidget(_choose_btn);
    chooseLine->addWidget(_excluded_lbl, 1);
    grid->addWidget(chooseRow, 1, 0);
    connect(_choose_btn, &QPushButton::clicked, this, [this] { choosePlaylists(); });
    makeSeparator(box, grid, 2);
    _radio_specific =
        makeRadio(box, grid, MODE_SPECIFIC, QStringLiteral("Una playlist específica"),
                  QStringLiteral("Introduce la URL o URI de una playlist concreta de Spotify."), 3);

    auto* linkRow = new QWidget(box);
    auto* linkColumn = new QVBoxLayout(linkRow);
    linkColumn->setContentsMargins(28, 0, 28, 12);
    linkColumn->setSpacing(0);
    linkColumn->addWidget(makeLabel(linkRow, QStringLiteral("URL / URI de la playlist:"), fontPx(14)), 0,
                          Qt::AlignLeft);
    linkColumn->addSpacing(4);
    _uri_entry = new QLineEdit(linkRow);
    _uri_entry->setObjectName(QStringLiteral("_uri_entry"));
    _uri_entry->setMinimumWidth(440);
    _uri_entry->setPlaceholderText(QStringLiteral("https://open.spotify.com/playlist/..."));
    _uri_entry->setAccessibleName(QStringLiteral("URL o URI de la playlist"));
    linkColumn->addWidget(_uri_entry);
    grid->addWidget(linkRow, 4, 0);

    makeSeparator(box, grid, 5);
    _radio_fav = makeRadio(
        box, grid, MODE_FAVORITES, QStringLiteral("Solo mis favoritos"),
        QStringLiteral("Sincroniza únicamente las canciones marcadas como favoritas en Spotify."), 6);
    _radio_all->setObjectName(QStringLiteral("_radio_all"));
    _radio_specific->setObjectName(QStringLiteral("_radio_specific"));
    _radio_fav->setObjectName(QStringLiteral("_radio_fav"));
    // Qt makes radio buttons exclusive by themselves only among siblings, and makeRadio gives each
    // one a frame of its own. Without this group, two options could be checked at once.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* radio : {_radio_all, _radio_specific, _radio_fav}) group->addButton(radio);
    // Emits toggled, which runs _on_mode_change at once. It therefore has to come after
    // _choose_btn, _excluded_lbl and _uri_entry are created, since that method uses all three.
    _radio_all->setChecked(true);
    pack(column, box, {.side = 80, .align = Pack::Align::Fill});

    _preview_check = new QCheckBox(QStringLiteral("Solo vista previa (no cambia nada en Tidal)"), this);
    _preview_check->setObjectName(QStringLiteral("_preview_check"));
    _preview_check->setFont(fontPx(14));
    _preview_check->setAccessibleName(_preview_check->text());
    _preview_check->setToolTip(
        QStringLiteral("Busca las canciones y muestra qué cambiaría en cada playlist, sin escribir nada en "
                       "Tidal."));
    pack(column, _preview_check, {.above = 10, .side = 100, .align = Pack::Align::Left});

    _error_lbl = makeMessageLabel(this, fontPx(14), tone::RED, QStringLiteral("Error"));
    _error_lbl->setObjectName(QStringLiteral("_error_lbl"));
    pack(column, _error_lbl, {.above = 10, .side = 80, .align = Pack::Align::Fill});

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* backBtn =
        makeButton(buttons, QStringLiteral("← Volver"), 130, 28, fontPx(13), button_tone::SECONDARY);
    backBtn->setObjectName(QStringLiteral("_back_btn"));
    auto* syncBtn = makeButton(buttons, QStringLiteral("Sincronizar  ▶"), 180, 44, fontPx(15, true),
                               button_tone::PRIMARY);
    syncBtn->setObjectName(QStringLiteral("_sync_btn"));
    _sync_btn = syncBtn;
    // The start button says what it starts.
    connect(_preview_check, &QCheckBox::toggled, this, [this](bool checked) {
        // Kept at each toggle, not just at the start of a run, so that on_show, which sets the box
        // from app_state, finds the user's last choice after a visit to another screen.
        m_app.app_state.preview = checked;
        showStartText();
    });
    row->addWidget(backBtn, 0, Qt::AlignVCenter);
    row->addWidget(syncBtn, 0, Qt::AlignVCenter);
    connect(backBtn, &QPushButton::clicked, this, [this] { m_app.show(Screen::Auth); });
    connect(syncBtn, &QPushButton::clicked, this, [this] { _on_sync(); });
    setScreenDefault(this, syncBtn);
    // Enter in the link field takes the same path as the start button, including the link check.
    setFieldEnterAction(_uri_entry, [this] { _on_sync(); });
    // A refusal of the earlier link no longer holds once the link changes.
    connect(_uri_entry, &QLineEdit::textEdited, this, [this] { forgetLinkProblem(); });
    pack(column, buttons, {.above = 16, .below = 18});

    // The automatic sync: the selection above, kept and run without the window.
    auto* automatic = new QFrame(this);
    automatic->setObjectName(QStringLiteral("schedule_box"));
    setSurface(automatic, surface::ROUND12);
    auto* automaticColumn = new QVBoxLayout(automatic);
    automaticColumn->setContentsMargins(20, 10, 20, 12);
    automaticColumn->setSpacing(6);
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->setSpacing(10);
    auto* scheduleTitle =
        makeLabel(automatic, QStringLiteral("Sincronizar automáticamente:"), fontPx(14, true));
    _schedule_combo = new QComboBox(automatic);
    _schedule_combo->setObjectName(QStringLiteral("_schedule_combo"));
    _schedule_combo->setFont(fontPx(14));
    // Each entry carries its Frequency as item data. showSchedule finds the entry by that value
    // and saveSchedule casts it back, so the entries can be reordered or reworded freely, but one
    // added without data would read as 0.
    _schedule_combo->addItem(QStringLiteral("Nunca"), static_cast<int>(schedule::Frequency::off));
    _schedule_combo->addItem(QStringLiteral("Cada día"), static_cast<int>(schedule::Frequency::daily));
    _schedule_combo->addItem(QStringLiteral("Cada semana"), static_cast<int>(schedule::Frequency::weekly));
    _schedule_combo->setAccessibleName(QStringLiteral("Sincronizar automáticamente"));
    scheduleTitle->setBuddy(_schedule_combo);
    _schedule_btn =
        makeButton(automatic, QStringLiteral("Guardar"), 90, 28, fontPx(13), button_tone::SECONDARY);
    _schedule_btn->setObjectName(QStringLiteral("_schedule_btn"));
    // The visible text says only "Guardar"; a screen reader, which may reach the button without
    // its surroundings, needs to hear what is saved.
    _schedule_btn->setAccessibleName(QStringLiteral("Guardar la sincronización automática"));
    connect(_schedule_btn, &QPushButton::clicked, this, [this] { saveSchedule(); });
    scheduleRow->addWidget(scheduleTitle);
    scheduleRow->addWidget(_schedule_combo);
    scheduleRow->addWidget(_schedule_btn);
    scheduleRow->addStretch(1);
    automaticColumn->addLayout(scheduleRow);
    _schedule_lbl =
        makeMessageLabel(automatic, fontPx(13), tone::GRAY, QStringLiteral("Sincronización automática"));
    _schedule_lbl->setObjectName(QStringLiteral("_schedule_lbl"));
    automaticColumn->addWidget(_schedule_lbl);
    _crontab_entry = new QLineEdit(automatic);
    _crontab_entry->setObjectName(QStringLiteral("_crontab_entry"));
    // Read-only but still selectable, because the line is there to be copied. It stays hidden
    // until showApplied has a line to put in it.
    _crontab_entry->setReadOnly(true);
    _crontab_entry->setAccessibleName(QStringLiteral("Línea para crontab"));
    _crontab_entry->hide();
    automaticColumn->addWidget(_crontab_entry);
    pack(column, automatic, {.below = 18, .side = 80, .align = Pack::Align::Fill});
    column->addStretch(1);

    _on_mode_change();
}

// Adds one option, title over description, at `row` of the grid and ties it to the mode `value`.
// The caller still has to add the returned button to the group and give it its object name.
QRadioButton* SyncOptionsView::makeRadio(QWidget* parent, QGridLayout* grid, const char* value,
                                         const QString& title, const QString& desc, int row) {
    auto* frame = new QWidget(parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 14, 20, 4);
    column->setSpacing(0);
    auto* radio = new QRadioButton(title, frame);
    radio->setFont(fontPx(14, true));
    column->addWidget(radio, 0, Qt::AlignLeft);
    auto* description = makeLabel(frame, desc, fontPx(14), tone::GRAY);
    description->setWordWrap(true);
    description->setMaximumWidth(440);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(24, 0, 24, 0);
    indented->addWidget(description, 1);
    indented->addStretch();
    column->addLayout(indented);
    grid->addWidget(frame, row, 0);

    // A copy for the handler to hold, ready to be compared and assigned as a QString.
    const QString mode = QString::fromLatin1(value);
    // Changing option emits toggled twice, once for the button that goes off and once for the one
    // that comes on. Going from "all" to "favorites", only the favorites button gets past the
    // check, so m_mode is set once per change.
    connect(radio, &QRadioButton::toggled, this, [this, mode](bool checked) {
        if (!checked) return;
        m_mode = mode;
        _on_mode_change();
    });
    return radio;
}

// The holder exists for its margins: the grid has none, so a bare line would run from edge to edge
// of the box instead of stopping 20 pixels short on both sides.
void SyncOptionsView::makeSeparator(QWidget* parent, QGridLayout* grid, int row) {
    auto* line = new QFrame(parent);
    setSurface(line, surface::SEPARATOR);
    line->setFixedHeight(1);
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(20, 2, 20, 2);
    layout->addWidget(line);
    grid->addWidget(holder, row, 0);
}

// Enables the link field and the chooser button only in the mode that uses them. Their contents
// are left alone, so a link typed earlier is still there when the user comes back to that option.
void SyncOptionsView::_on_mode_change() {
    _uri_entry->setEnabled(m_mode == QLatin1String(MODE_SPECIFIC));
    _choose_btn->setEnabled(m_mode == QLatin1String(MODE_ALL));
    showExcludedCount();
}

void SyncOptionsView::on_show() {
    _error_lbl->clear();
    // The automatic sync in force, read off the GUI thread.
    startWorker([engine = m_app.engine(), poster = m_app.poster(), self = QPointer<SyncOptionsView>(this)] {
        std::optional<schedule::Kept> kept;
        try {
            kept = engine->kept_schedule();
        } catch (...) {
            // Unreadable: shown as none.
        }
        poster.post([self, kept] {
            if (self) self->showSchedule(kept);
        });
    });
    // A real run started from a preview's results clears the box: the next run is real too.
    _preview_check->setChecked(m_app.app_state.preview);
    // Needed even though toggled also calls it: setChecked emits nothing when the box already has
    // that state, as on a first visit with preview off, and the accessible name would then remain
    // unset.
    showStartText();
    showExcludedCount();
}

QWidget* SyncOptionsView::firstFocus() const { return _sync_btn; }

// Reads the box rather than app_state, so it is right both from the toggle handler and from
// on_show once the box has been set. The accessible name leaves out the arrow and says what will
// start.
void SyncOptionsView::showStartText() {
    const bool preview = _preview_check->isChecked();
    _sync_btn->setText(preview ? QStringLiteral("Vista previa  ▶") : QStringLiteral("Sincronizar  ▶"));
    _sync_btn->setAccessibleName(preview ? QStringLiteral("Empezar la vista previa")
                                         : QStringLiteral("Empezar la sincronización"));
}

// Three wordings, for none, one and several: 0 reads "Se copiarán todas tus playlists", 1 is
// singular, and 3 gives "3 playlists excluidas".
void SyncOptionsView::showExcludedCount() {
    const std::size_t n = m_app.app_state.excluded_playlists.size();
    if (n == 0)
        _excluded_lbl->setText(QStringLiteral("Se copiarán todas tus playlists"));
    else
        _excluded_lbl->setText(n == 1 ? QStringLiteral("1 playlist excluida")
                                      : QStringLiteral("%1 playlists excluidas").arg(n));
}

// Opens the chooser without blocking: open() returns at once and the result arrives through
// accepted. Cancelling changes neither app_state nor the saved list. The dialog deletes itself
// when closed, so nothing may keep a pointer to it beyond that handler.
void SyncOptionsView::choosePlaylists() {
    auto* chooser = new PlaylistChooser(window(), m_app);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QDialog::accepted, this, [this, chooser] {
        m_app.app_state.excluded_playlists = chooser->excluded();
        saveExcludedPlaylists(m_app.app_state.excluded_playlists);
        showExcludedCount();
    });
    chooser->open();
}

// Returns the message to show, or an empty string when there is nothing to object to, which
// includes every mode other than MODE_SPECIFIC. The link is trimmed first, so "   " counts as
// missing rather than malformed. On a problem it also moves the focus to the field; the caller
// decides which label shows the text.
QString SyncOptionsView::linkProblem() {
    if (m_mode != QLatin1String(MODE_SPECIFIC)) return {};
    const QString link = _uri_entry->text().trimmed();
    QString problem;
    if (link.isEmpty())
        problem = QStringLiteral("Introduce la URL o URI de la playlist.");
    else if (!sync::is_playlist_reference(link.toStdString()))
        problem = QStringLiteral(
            "Eso no es un enlace de playlist de Spotify. Pega el enlace que da «Compartir → Copiar enlace "
            "de la playlist» (https://open.spotify.com/playlist/…), su URI (spotify:playlist:…) o su ID "
            "de 22 caracteres.");
    if (!problem.isEmpty()) _uri_entry->setFocus();
    return problem;
}

namespace {

QString scheduledWhat(const schedule::Selection& selection) {
    switch (selection.mode) {
        case sync::SyncMode::favorites:
            return QStringLiteral("tus favoritos");
        case sync::SyncMode::playlist:
            return QStringLiteral("la playlist elegida");
        default:
            // saveSchedule adds this key only when the list has entries, so its presence alone
            // tells the two wordings apart.
            return selection.settings.contains("excluded_playlists")
                       ? QStringLiteral("tus playlists, menos las excluidas")
                       : QStringLiteral("todas tus playlists");
    }
}

// Anything but weekly reads as daily, so callers must deal with Frequency::off first, as both do.
QString scheduledWhen(schedule::Frequency frequency) {
    return frequency == schedule::Frequency::weekly ? QStringLiteral("cada lunes a las 03:00")
                                                    : QStringLiteral("cada día a las 03:00");
}

}  // namespace

void SyncOptionsView::showSchedule(const std::optional<schedule::Kept>& kept) {
    // The label is about to be rewritten, so a text kept for forgetLinkProblem is out of date;
    // left in place, the next edit of the link would bring it back over the new one.
    m_beforeLinkProblem = QString();
    // Nothing kept counts as off. The last branch relies on this: any other frequency implies that
    // `kept` holds a value, so reading its selection there is valid.
    const schedule::Frequency frequency = kept ? kept->frequency : schedule::Frequency::off;
    _schedule_combo->setCurrentIndex(_schedule_combo->findData(static_cast<int>(frequency)));
    setTone(_schedule_lbl, tone::GRAY);
    if (frequency == schedule::Frequency::off)
        _schedule_lbl->setText(QStringLiteral(
            "Copia la selección de arriba sin abrir la ventana: elige cada cuánto y pulsa «Guardar»."));
    else
        _schedule_lbl->setText(
            QStringLiteral("Activa: %1, %2, también con la ventana cerrada. Para quitarla, "
                           "elige «Nunca» y pulsa «Guardar».")
                .arg(scheduledWhat(kept->selection), scheduledWhen(frequency)));
}

// Checks on the GUI thread, then stores on a worker. Choosing "Nunca" skips the checks and sends
// an empty selection, so an automatic sync can be turned off even with a bad link in the field or
// no Client ID.
void SyncOptionsView::saveSchedule() {
    const auto frequency = static_cast<schedule::Frequency>(_schedule_combo->currentData().toInt());
    schedule::Selection selection;
    if (frequency != schedule::Frequency::off) {
        if (const QString problem = linkProblem(); !problem.isEmpty()) {
            // Has to be read before showScheduleFailure overwrites the label; forgetLinkProblem
            // puts it back once the link is edited.
            m_beforeLinkProblem = _schedule_lbl->text();
            showScheduleFailure(problem);
            return;
        }
        const std::string clientId = credentials::load_client_id();
        if (clientId.empty()) {
            showScheduleFailure(QStringLiteral("Guarda tu Client ID de Spotify en la pantalla de conexión."));
            return;
        }
        selection.settings = {{"spotify", {{"client_id", clientId}}}};
        // MODE_ALL has no branch of its own: the selection keeps its default mode and gains the
        // excluded playlists only if there are some.
        if (m_mode == QLatin1String(MODE_FAVORITES)) {
            selection.mode = sync::SyncMode::favorites;
        } else if (m_mode == QLatin1String(MODE_SPECIFIC)) {
            selection.mode = sync::SyncMode::playlist;
            selection.playlist_reference = _uri_entry->text().trimmed().toStdString();
        } else if (!m_app.app_state.excluded_playlists.empty()) {
            selection.settings["excluded_playlists"] = m_app.app_state.excluded_playlists;
        }
    }
    // Prevents a second save while this one is under way. Both outcomes, showApplied and
    // showScheduleFailure, enable the button again; a new way out of the worker would have to do
    // the same.
    _schedule_btn->setEnabled(false);
    startWorker([engine = m_app.engine(), poster = m_app.poster(), self = QPointer<SyncOptionsView>(this),
                 frequency, selection] {
        try {
            const schedule::Applied applied = engine->set_schedule(frequency, selection);
            // The selection travels with the reply, so the message describes what was saved even
            // if the user has picked another option meanwhile.
            poster.post([self, applied, selection] {
                if (self) self->showApplied(applied, selection);
            });
        } catch (...) {
            // Turned into words here because current_exception is only set inside the handler;
            // just the text crosses to the GUI thread.
            const QString why = failureWords(std::current_exception());
            poster.post([self, why] {
                if (self)
                    self->showScheduleFailure(
                        QStringLiteral("No se pudo programar la sincronización automática (%1).").arg(why));
            });
        }
    });
}

// Three outcomes: turned off, kept with a timer, or no timer, in which case the user gets a line
// to add to crontab. Turning off without a timer also reminds them to remove such a line, since it
// would go on running.
void SyncOptionsView::showApplied(const schedule::Applied& applied, const schedule::Selection& selection) {
    m_beforeLinkProblem = QString();
    _schedule_btn->setEnabled(true);
    _crontab_entry->setVisible(!applied.crontab_line.empty());
    _crontab_entry->setText(QString::fromStdString(applied.crontab_line));
    setTone(_schedule_lbl, tone::GRAY);
    if (applied.frequency == schedule::Frequency::off) {
        _schedule_lbl->setText(applied.with_timer
                                   ? QStringLiteral("Sincronización automática desactivada.")
                                   : QStringLiteral("Sincronización automática desactivada. Si "
                                                    "añadiste su línea a tu crontab, quítala "
                                                    "con «crontab -e»."));
    } else if (applied.with_timer) {
        _schedule_lbl->setText(QStringLiteral("Guardada: %1, %2, también con la ventana cerrada. Para "
                                              "quitarla, elige «Nunca» y pulsa «Guardar».")
                                   .arg(scheduledWhat(selection), scheduledWhen(applied.frequency)));
    } else {
        _schedule_lbl->setText(QStringLiteral("Este sistema no ofrece el temporizador de usuario de systemd. "
                                              "Para sincronizar %1, añade esta línea con «crontab -e»:")
                                   .arg(scheduledWhen(applied.frequency)));
        // Focused and fully selected, so the line can be copied straight away with the keyboard.
        _crontab_entry->setFocus();
        _crontab_entry->selectAll();
    }
}

// Runs on edits made by the user, not on text set by code, because it hangs on textEdited.
void SyncOptionsView::forgetLinkProblem() {
    _error_lbl->clear();
    // Null, as opposed to empty, means that no text is being held, so whatever the schedule label
    // says stays.
    if (m_beforeLinkProblem.isNull()) return;
    setTone(_schedule_lbl, tone::GRAY);
    _schedule_lbl->setText(m_beforeLinkProblem);
    m_beforeLinkProblem = QString();
}

// Serves both the checks made before the worker starts and the worker's own failure; enabling the
// button is needed only for the latter and harmless for the former. A crontab line still on view
// would belong to an earlier save, so it is hidden.
void SyncOptionsView::showScheduleFailure(const QString& why) {
    _schedule_btn->setEnabled(true);
    _crontab_entry->hide();
    setTone(_schedule_lbl, tone::RED);
    _schedule_lbl->setText(why);
}

// A refused link returns before sync_mode and specific_uri are touched, and the user stays on this
// screen with the reason in _error_lbl.
void SyncOptionsView::_on_sync() {
    const QString mode = m_mode;
    const QString link = _uri_entry->text().trimmed();
    if (const QString problem = linkProblem(); !problem.isEmpty()) {
        _error_lbl->setText(problem);
        return;
    }
    // show() is told only which screen to bring up, so the choice reaches the run through
    // app_state and must be written before that call.
    m_app.app_state.sync_mode = mode.toStdString();
    // Stored in every mode but checked only in MODE_SPECIFIC, so it means something only together
    // with sync_mode: with "favorites" it may hold a half-typed link.
    m_app.app_state.specific_uri = link.toStdString();
    m_app.app_state.preview = _preview_check->isChecked();
    _error_lbl->clear();
    m_app.show(Screen::Progress);
}

}  // namespace listferry::gui
