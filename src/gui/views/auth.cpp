/*
 * Builds the start screen, where the user stores a Spotify Client ID and connects both services
 * before going on. Logins and the restoring of kept ones run on workers, which touch the screen
 * only through calls posted to the view. The sessions in the shared app state decide what the
 * cards and the continue button show, so code that changes a session refreshes the screen
 * afterwards. Each attempt carries a copy of its stop source, by which a cancelled or replaced one
 * is told from the current one. Errors, the Client ID's status and the dialogs are all handled on
 * the GUI side.
 */
#include "gui/views/auth.h"

#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/accounts/credentials.h"
#include "engine/store/run_history.h"
#include "engine/type/config.h"
#include "gui/app.h"
#include "gui/error_help.h"
#include "gui/look.h"
#include "gui/run_lines.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"
#include "platform/spotify/token_store.h"
#include "platform/text/text.h"
#include "platform/version.h"

namespace listferry::gui {

namespace {

QString helpAddress() { return QString::fromLatin1(CLIENT_ID_HELP_ADDRESS); }

// Used both when the button is made and in resetCopyButton(), so the button returns to exactly the
// text it started with.
const QString COPY_TEXT = QStringLiteral("Copiar");
// The Spotify card while its browser login waits for the user.
const QString SPOTIFY_WAIT_TEXT = QStringLiteral(
    "Se abrió tu navegador: inicia sesión en Spotify y autoriza el acceso; después vuelve aquí.");
const QString HELP_LINK_NAME = QStringLiteral("Cómo obtener el Client ID (abre el navegador)");
// The help page's links say where they go and that the browser opens.
QString helpLinkTip() { return QStringLiteral("Abre en el navegador: https://") + helpAddress(); }

// Compares against ASCII ranges, so digits of other scripts, such as full-width ones, are refused
// although Unicode counts them as digits.
bool isHexDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What is wrong with `id` (trimmed, not empty) as a Spotify Client ID; nothing when it is one.
std::optional<QString> clientIdProblem(const QString& id) {
    // Counts whole code points, not UTF-16 units: 31 hex digits and one emoji make 32 here, where
    // QString::size() would say 33. Such an input passes the length test and is then refused by
    // the loop, which can name the character.
    const QList<uint> characters = id.toUcs4();
    if (characters.size() != 32)
        return QStringLiteral(
                   "El Client ID debe tener 32 caracteres hexadecimales (0-9, a-f); este tiene %1.")
            .arg(characters.size());
    // Stops at the first character that is not a hex digit, so the message speaks of one problem
    // at a time, the leftmost.
    for (const uint code : characters) {
        const auto c = static_cast<char32_t>(code);
        if (isHexDigit(c)) continue;
        // Quoting a space or an invisible character between « and » would show nothing useful, so
        // these get a message of their own. Trimming has removed the outer white space, but a
        // space in the middle or a zero-width character still gets here.
        if (!QChar::isPrint(c) || QChar::isSpace(c))
            return QStringLiteral(
                "El Client ID solo puede tener caracteres hexadecimales (0-9, a-f), sin espacios ni "
                "caracteres invisibles.");
        // The code point is turned back into a string of its own, so a character beyond 16 bits is
        // quoted whole rather than as half a surrogate pair.
        return QStringLiteral(
                   "El Client ID solo puede tener caracteres hexadecimales (0-9, a-f); «%1» no lo es.")
            .arg(QString::fromUcs4(&c, 1));
    }
    return std::nullopt;
}

// Sets `label`'s text and shows it only when there is one (an empty label is no Tab stop).
void showText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// `text` with each address in it ("http://127.0.0.1:8888/callback", "127.0.0.1:8888") held together:
// a word joiner after each of its punctuation marks keeps the line from breaking inside it.
QString keepAddressesWhole(const QString& text) {
    static const QRegularExpression address(QStringLiteral(R"((?:[a-z]+://\S+|\b[\w.-]+:\d+\S*))"));
    QString out;
    // Marks the end of the last match. Each round copies the text between that point and the next
    // address unchanged, and the return adds what follows the last one; with no match at all, the
    // whole text comes back as it was.
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(from, match.capturedStart() - from);
        const QString whole = match.captured();
        for (qsizetype i = 0; i < whole.size(); ++i) {
            out += whole[i];
            if (i + 1 < whole.size() && !whole[i].isLetterOrNumber()) out += QChar(0x2060);
        }
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

// A label that keeps its place in the layout while hidden.
void keepPlaceWhenHidden(QWidget* widget) {
    // The changed copy has to be set back on the widget, since sizePolicy() returns a value. With
    // the space retained, the rows below do not jump when a message appears or goes.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Takes no arguments so that makeHelpLink() can hand it to makeLink() directly as the click
// action.
void openHelpPage() { openLink(std::string("https://") + CLIENT_ID_HELP_ADDRESS); }

// The failure's message as the error label shows it.
std::string failureMessage(const std::exception_ptr& failure) {
    // Rethrowing is the only way to look inside an exception_ptr. `failure` must hold an
    // exception, as a null pointer may not be rethrown; the login workers come here only after a
    // catch has filled it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // The text is copied into the returned string before the handler ends, so it does not
        // depend on the exception staying alive.
        return e.what();
    } catch (...) {
        return "error desconocido";
    }
}

// A link that does one thing, `action`, and whose tooltip says what (`tip`); the caller names it for
// screen readers when its text alone does not say it.
template <class Action>
LinkLabel* makeLink(QWidget* parent, const QString& text, int pixelSize, const QString& tip, Action action) {
    // The parent owns the link. The link is also the context object of the connection, so `action`
    // goes away with it; whatever the action captures must last as long as the link does.
    auto* link = new LinkLabel(text, parent);
    link->setFont(fontPx(pixelSize, false, true));
    link->setTextFormat(Qt::PlainText);
    link->setCursor(Qt::PointingHandCursor);
    setTone(link, tone::LINK);
    link->setToolTip(tip);
    link->setAccessibleName(text);
    QObject::connect(link, &LinkLabel::clicked, link, std::move(action));
    return link;
}

// A link to the page that explains how to get a Client ID.
// A failed login as the screen shows it: a Spanish headline, what to do, and the failure's own words
// (often the engine's English) kept as the technical details.
struct LoginFailureText {
    QString headline;
    QString help;
    QString detail;
};
// Turns the exception into plain strings. The workers call it before posting, so the GUI call
// carries finished texts and has no exception to examine.
LoginFailureText loginFailure(const QString& service, const std::exception_ptr& failure) {
    // Help is never left empty: a failure for which errorHelp() has no advice gets the general
    // text, which points to the tooltip where showError() puts `detail`.
    QString help = errorHelp(failure);
    if (help.isEmpty())
        help = QStringLiteral(
            "Ocurrió un error inesperado. Vuelve a intentarlo; si se repite, los detalles "
            "técnicos (al dejar el puntero sobre el mensaje) dicen qué falló.");
    return {QStringLiteral("No se pudo conectar %1.").arg(service), help,
            QString::fromStdString(text::printable(failureMessage(failure)))};
}

// Replaces the accessible name that makeLink() took from the text: the text may be a bare address,
// or empty as for the error link at construction, and would tell a screen reader little or
// nothing.
LinkLabel* makeHelpLink(QWidget* parent, const QString& text, int pixelSize) {
    LinkLabel* link = makeLink(parent, text, pixelSize, helpLinkTip(), openHelpPage);
    link->setAccessibleName(HELP_LINK_NAME);
    return link;
}

}  // namespace

// Builds the widgets from top to bottom and only then fills them in. The order at the end matters:
// showError(), refreshStatus(), showLastRun() and setTabOrder() use the member pointers set above
// them, so a new widget they touch must be created before those calls. The worker that restores
// kept logins starts last, once there is a complete screen for its result.
AuthView::AuthView(QWidget* parent, ListferryApp& app) : ScreenView(parent), m_app(app) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = makeScreenScroller(this, QStringLiteral("auth_scroll"));
    outer->addWidget(scroll);

    // Made without a parent because setWidget() hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pack(column, makeLabel(content, QStringLiteral("Listferry Sync"), fontPx(26, true)),
         {.above = 28, .below = 4});
    pack(column,
         makeLabel(content, QStringLiteral("Conecta tus cuentas para comenzar"), fontPx(14), tone::WHITE),
         {.below = 6});
    // The last run's line and the kept runs, once there is a history.
    auto* lastRunRow = new QWidget(content);
    auto* lastRunLine = new QHBoxLayout(lastRunRow);
    lastRunLine->setContentsMargins(0, 0, 0, 0);
    lastRunLine->setSpacing(10);
    _last_run_lbl = makeLabel(lastRunRow, QString(), fontPx(13), tone::GREY_TEXT);
    _last_run_lbl->setObjectName(QStringLiteral("_last_run_lbl"));
    _history_link =
        makeLink(lastRunRow, QStringLiteral("Historial"), 13,
                 QStringLiteral("Muestra las sincronizaciones anteriores"), [this] { showHistory(); });
    _history_link->setObjectName(QStringLiteral("_history_link"));
    _history_link->setAccessibleName(QStringLiteral("Historial de sincronizaciones"));
    lastRunLine->addWidget(_last_run_lbl);
    lastRunLine->addWidget(_history_link);
    // Kept so that showLastRun() can hide the text and the history link together by hiding their
    // row.
    m_lastRunRow = lastRunRow;
    pack(column, lastRunRow, {.below = 8});

    // Client ID box.
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("cid_box"));
    setSurface(box, surface::ROUND10);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(0);
    pack(boxColumn, makeLabel(box, QStringLiteral("Client ID de Spotify"), fontPx(14, true)),
         {.above = 10, .below = 2, .side = 14, .align = Pack::Align::Left});

    auto* entryRow = new QWidget(box);
    auto* entryLayout = new QHBoxLayout(entryRow);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->setSpacing(0);
    _cid_entry = new QLineEdit(entryRow);
    _cid_entry->setObjectName(QStringLiteral("_cid_entry"));
    _cid_entry->setFixedHeight(34);
    _cid_entry->setPlaceholderText(QStringLiteral("Pega aquí tu Client ID de Spotify…"));
    _cid_entry->setAccessibleName(QStringLiteral("Client ID de Spotify"));
    _save_btn = makeButton(entryRow, QStringLiteral("Guardar"), 80, 34, fontPx(13), button_tone::PRIMARY);
    _save_btn->setObjectName(QStringLiteral("_save_btn"));
    _save_btn->setAccessibleName(QStringLiteral("Guardar el Client ID"));
    _clear_btn = makeButton(entryRow, QStringLiteral("Borrar"), 70, 34, fontPx(13), button_tone::GREY);
    _clear_btn->setObjectName(QStringLiteral("_clear_btn"));
    _clear_btn->setAccessibleName(QStringLiteral("Borrar el Client ID"));
    entryLayout->addWidget(_cid_entry, 1);
    entryLayout->addSpacing(8);
    entryLayout->addWidget(_save_btn);
    entryLayout->addSpacing(6);
    entryLayout->addWidget(_clear_btn);
    pack(boxColumn, entryRow, {.below = 4, .side = 14, .align = Pack::Align::Fill});
    connect(_save_btn, &QPushButton::clicked, this, [this] { saveClientId(); });
    connect(_clear_btn, &QPushButton::clicked, this, [this] { askClearClientId(); });
    // Enter in the field does the same as the save button. It needs its own action because the
    // screen's default button is the one for going on.
    setFieldEnterAction(_cid_entry, [this] { saveClientId(); });
    // What the status said of the earlier input ("…este tiene 9") no longer holds once it changes.
    connect(_cid_entry, &QLineEdit::textEdited, this, [this] {
        // Only the user's own edits get here: setText() and clear() do not emit textEdited. Code
        // that changes the entry itself therefore has to set the status and reset the copy button
        // where it wants that.
        resetCopyButton();
        showClientIdStatus(QString(), tone::GREY_TEXT);
    });

    // The address Spotify returns to: the user's Spotify app must list it.
    auto* redirectRow = new QWidget(box);
    auto* redirectLayout = new QHBoxLayout(redirectRow);
    redirectLayout->setContentsMargins(0, 0, 0, 0);
    redirectLayout->setSpacing(0);
    redirectLayout->addWidget(makeLabel(redirectRow,
                                        QStringLiteral("URI de redirección de tu app de Spotify:"),
                                        fontPx(13), tone::GREY_TEXT));
    redirectLayout->addSpacing(8);
    // Filled from the same constant that the workers pass to the engine, so the address the user
    // registers and the one used for the login cannot drift apart. Read-only still allows
    // selecting and copying.
    _redirect_entry = new QLineEdit(QString::fromLatin1(credentials::SPOTIFY_REDIRECT_URI), redirectRow);
    _redirect_entry->setObjectName(QStringLiteral("_redirect_entry"));
    _redirect_entry->setReadOnly(true);
    _redirect_entry->setFixedHeight(28);
    _redirect_entry->setAccessibleName(QStringLiteral("URI de redirección de tu app de Spotify"));
    redirectLayout->addWidget(_redirect_entry, 1);
    redirectLayout->addSpacing(8);
    _copy_redirect_btn = makeButton(redirectRow, COPY_TEXT, 100, 28, fontPx(13), button_tone::GREY);
    _copy_redirect_btn->setObjectName(QStringLiteral("_copy_redirect_btn"));
    _copy_redirect_btn->setAccessibleName(QStringLiteral("Copiar la URI de redirección"));
    redirectLayout->addWidget(_copy_redirect_btn);
    pack(boxColumn, redirectRow, {.above = 2, .below = 2, .side = 14, .align = Pack::Align::Fill});
    connect(_copy_redirect_btn, &QPushButton::clicked, this, [this] { copyRedirectUri(); });

    auto* linkRow = new QWidget(box);
    auto* linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    linkLayout->setSpacing(0);
    linkLayout->addWidget(
        makeLabel(linkRow, QStringLiteral("Cómo obtener el Client ID: "), fontPx(13), tone::GREY_TEXT));
    // The address itself is too long for the box: the link names the site, its tooltip holds it whole.
    _help_link = makeHelpLink(linkRow, QStringLiteral("guía en developer.spotify.com"), 13);
    _help_link->setObjectName(QStringLiteral("_help_link"));
    linkLayout->addWidget(_help_link);
    pack(boxColumn, linkRow, {.above = 2, .side = 14, .align = Pack::Align::Left});

    _cid_status = makeLabel(box, QString(), fontPx(13));
    _cid_status->setObjectName(QStringLiteral("_cid_status"));
    _cid_status->setWordWrap(true);
    pack(boxColumn, _cid_status, {.below = 8, .side = 14, .align = Pack::Align::Fill});
    pack(column, box, {.below = 12, .side = 60, .align = Pack::Align::Fill});

    // Service cards, always equally wide.
    auto* cards = new QWidget(content);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(20);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The card's main button calls the member function given here. The other two buttons are
    // connected below, because their actions differ per service and are not passed to
    // makeServiceCard().
    const ServiceCard spotify =
        makeServiceCard(cards, grid, 0, QStringLiteral("Spotify"), QStringLiteral("Conectar Spotify"),
                        &AuthView::connectSpotify);
    const ServiceCard tidal = makeServiceCard(cards, grid, 1, QStringLiteral("Tidal"),
                                              QStringLiteral("Conectar Tidal"), &AuthView::connectTidal);
    _spotify_status = spotify.status;
    _spotify_btn = spotify.btn;
    _spotify_cancel_btn = spotify.cancel;
    _tidal_status = tidal.status;
    _tidal_btn = tidal.btn;
    _tidal_cancel_btn = tidal.cancel;
    _spotify_cancel_btn->setObjectName(QStringLiteral("_spotify_cancel_btn"));
    _tidal_cancel_btn->setObjectName(QStringLiteral("_tidal_cancel_btn"));
    _spotify_disconnect_btn = spotify.disconnect;
    _tidal_disconnect_btn = tidal.disconnect;
    _spotify_disconnect_btn->setObjectName(QStringLiteral("_spotify_disconnect_btn"));
    _tidal_disconnect_btn->setObjectName(QStringLiteral("_tidal_disconnect_btn"));
    // The flag chooses the service: true means Spotify, false Tidal.
    connect(_spotify_disconnect_btn, &QPushButton::clicked, this, [this] { askDisconnect(true); });
    connect(_tidal_disconnect_btn, &QPushButton::clicked, this, [this] { askDisconnect(false); });
    connect(_spotify_cancel_btn, &QPushButton::clicked, this, [this] { cancelSpotifyLogin(); });
    connect(_tidal_cancel_btn, &QPushButton::clicked, this, [this] { cancelTidalLogin(); });
    _spotify_status->setObjectName(QStringLiteral("_spotify_status"));
    _spotify_btn->setObjectName(QStringLiteral("_spotify_btn"));
    _tidal_status->setObjectName(QStringLiteral("_tidal_status"));
    _tidal_btn->setObjectName(QStringLiteral("_tidal_btn"));
    pack(column, cards, {.side = 60, .align = Pack::Align::Fill});

    // Errors wrap at 640 pixels, centred, with what to do under them; both can be selected and copied.
    _error_lbl = makeMessageLabel(content, fontPx(14), tone::RED, QStringLiteral("Error"));
    _error_lbl->setObjectName(QStringLiteral("_error_lbl"));
    _error_lbl->setFocusPolicy(Qt::StrongFocus);  // reached by Tab too, to select it without a mouse
    keepPlaceWhenHidden(_error_lbl);
    pack(column, _error_lbl, {.above = 20, .side = 70, .align = Pack::Align::Fill});
    _error_help_lbl = makeMessageLabel(content, fontPx(13), tone::GREY_TEXT, QStringLiteral("Qué hacer"));
    _error_help_lbl->setObjectName(QStringLiteral("_error_help_lbl"));
    _error_help_lbl->setFocusPolicy(Qt::StrongFocus);  // reached by Tab too, to select it without a mouse
    pack(column, _error_help_lbl, {.above = 4, .side = 70, .align = Pack::Align::Fill});
    // Starts without text; connectSpotify() fills it when the Client ID is missing, and
    // showError() empties it again.
    _error_link_lbl = makeHelpLink(content, QString(), 14);
    _error_link_lbl->setObjectName(QStringLiteral("_error_link_lbl"));
    keepPlaceWhenHidden(_error_link_lbl);
    pack(column, _error_link_lbl, {});
    // An empty message hides all three error labels at the start. It can only run here, once all
    // three exist.
    showError({});

    _continue_btn =
        makeButton(content, QStringLiteral("Continuar →"), 200, 44, fontPx(15, true), button_tone::PRIMARY);
    _continue_btn->setObjectName(QStringLiteral("_continue_btn"));
    _continue_btn->setAccessibleName(QStringLiteral("Continuar a las opciones de sincronización"));
    _continue_btn->setEnabled(false);
    setScreenDefault(this, _continue_btn);
    connect(_continue_btn, &QPushButton::clicked, this, [this] { _on_continue(); });
    pack(column, _continue_btn, {.above = 16, .below = 16});

    auto* note = makeLabel(content,
                           QStringLiteral("Al conectar Spotify se abrirá tu navegador en la web oficial de "
                                          "Spotify.\nTu contraseña nunca es enviada a esta aplicación."),
                           fontPx(13), tone::WHITE);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pack(column, note, {.below = 8, .side = 50, .align = Pack::Align::Fill});
    _about_link = makeLink(content, QStringLiteral("Acerca de Listferry Sync"), 12,
                           QStringLiteral("Muestra la versión, la licencia y dónde se guardan los datos"),
                           [this] { showAbout(); });
    _about_link->setObjectName(QStringLiteral("_about_link"));
    pack(column, _about_link, {.below = 12});
    column->addStretch(1);

    // The first refresh replaces the cards' initial texts and sets the tooltip that says why going
    // on is disabled.
    refreshStatus();
    showLastRun();
    setTabOrder();

    // Only at start: the stored Client ID fills the entry, and the kept logins connect by themselves.
    const std::string stored = credentials::load_client_id();
    if (!stored.empty()) {
        _cid_entry->setText(QString::fromStdString(stored));
        showClientIdStatus(QStringLiteral("✓ Client ID guardado"), tone::GREEN);
    }
    // workerLink() runs here, on the GUI side, and its result travels in the closure together with
    // a copy of the ID. The worker therefore has no need to read the entry, which the user may
    // already be editing.
    startWorker([link = workerLink(), stored] { _restore_worker(link, stored); });
}

// Only the code "invalid_client" is told apart; any other refusal is described as access withdrawn
// or expired. The advice is the same for both: connect again.
QString keptLoginRefused(const spotify::StoredLoginRefused& refusal) {
    const QString why = refusal.error == "invalid_client"
                            ? QStringLiteral("Spotify ya no reconoce este Client ID")
                            : QStringLiteral("el acceso se retiró o caducó");
    return QStringLiteral(
               "Spotify ya no acepta la conexión guardada (%1). Pulsa «Conectar Spotify» para "
               "conectar de nuevo.")
        .arg(why);
}

// Tries the two kept logins one after the other and posts a single result for both, so a slow
// answer for Spotify also delays Tidal's card. It is a static step without a `this`: the view
// pointer is only passed on into the posted call and not used on the worker itself.
void AuthView::_restore_worker(const WorkerLink& link, const std::string& clientId) {
    AuthView* view = link.view;
    SpotifySession spotify;
    // Stays empty unless Spotify refused the kept login. Other failures are swallowed, so they
    // show no error at the start.
    QString problem;
    // Without a stored Client ID there is nothing to restore for Spotify, but Tidal is still tried
    // below.
    if (!clientId.empty()) {
        try {
            spotify = link.engine->restore_spotify_session(clientId, credentials::SPOTIFY_REDIRECT_URI);
        } catch (const spotify::StoredLoginRefused& refusal) {
            problem = keptLoginRefused(refusal);
        } catch (...) {
            // Unreachable now: the card stays "No conectado" and "Conectar Spotify" tries again.
        }
    }
    TidalSession tidal;
    try {
        tidal = link.engine->restore_tidal_session();
    } catch (...) {
        // The same for TIDAL: "Conectar Tidal" logs in again.
    }
    link.poster.post([view, spotify, tidal, problem] {
        // A login the user started meanwhile wins.
        AppState& state = view->m_app.app_state;
        // Fills only an empty slot. If the user connected Spotify while the restore was still
        // running, that session is already in place and the restored one is dropped.
        if (spotify && !state.spotify_session) state.spotify_session = spotify;
        if (tidal && !state.tidal_session) state.tidal_session = tidal;
        if (!problem.isEmpty()) view->showError(problem);
        view->refreshStatus();
        // The focus moves only when something was restored; otherwise a user who is already typing
        // in the Client ID field would lose it for nothing.
        if (spotify || tidal) view->focusNextStep();
    });
}

// Asks first; the forgetting is all in the lambda handed to ask(). The service and the flag are
// captured by value because the lambda can run after this method has returned.
void AuthView::askDisconnect(bool spotify) {
    const QString service = spotify ? QStringLiteral("Spotify") : QStringLiteral("Tidal");
    const Question question{
        .name = "disconnect_question",
        .title = QStringLiteral("¿Desconectar %1?").arg(service),
        .text = QStringLiteral("Listferry Sync olvidará la conexión guardada con %1. Para "
                               "sincronizar de nuevo tendrás que volver a conectar.")
                    .arg(service),
        .act = QStringLiteral("Desconectar"),
        .actName = "confirm_disconnect",
        .keep = QStringLiteral("Cancelar"),
        .keepName = "keep_connected",
        .destructive = true};
    ask(this, question, [this, spotify, service] {
        try {
            if (spotify) {
                // The kept login is forgotten before the session is dropped. If the engine throws,
                // the line after it is skipped, so the card goes on saying connected, which agrees
                // with a login that could not be removed.
                m_app.engine()->forget_spotify_session(_cid_entry->text().trimmed().toStdString());
                m_app.app_state.spotify_session = nullptr;
            } else {
                m_app.engine()->forget_tidal_session();
                m_app.app_state.tidal_session = nullptr;
            }
        } catch (const std::exception& e) {
            showError(QStringLiteral("No se pudo olvidar la conexión guardada con %1.").arg(service),
                      QStringLiteral("Comprueba que puedes escribir en la carpeta de datos (ver «Acerca de») "
                                     "y vuelve a intentarlo."),
                      QString::fromUtf8(e.what()));
        }
        // Runs after success and failure alike: it reads the app state, so it shows whichever of
        // the two outcomes came about.
        refreshStatus();
        // The card that changed keeps the focus: its button now connects again.
        (spotify ? _spotify_btn : _tidal_btn)->setFocus();
    });
}

// Links the widgets in pairs, each to the one before it. A new control that takes the focus
// belongs in this list at its reading position, or Tab reaches it out of turn.
void AuthView::setTabOrder() {
    // Reading order: the Client ID box, the two cards, the error's help link, then going on.
    QWidget* const order[] = {_cid_entry,      _save_btn,           _clear_btn,
                              _redirect_entry, _copy_redirect_btn,  _help_link,
                              _spotify_btn,    _spotify_cancel_btn, _spotify_disconnect_btn,
                              _tidal_btn,      _tidal_cancel_btn,   _tidal_disconnect_btn,
                              _error_lbl,      _error_help_lbl,     _error_link_lbl,
                              _continue_btn,   _history_link,       _about_link};
    // Starts at 1 because each step joins a widget to its predecessor: 18 entries give 17 links.
    // The calls run front to back, as Qt needs for a chain. The QWidget:: prefix is required,
    // since this class's own setTabOrder() hides Qt's.
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// Builds one card and returns plain pointers to the parts that change later; the widgets
// themselves belong to the card through their parents. Object names are left to the caller, as
// both cards are made by the same code. `command` is a member function to run when the main button
// is clicked.
AuthView::ServiceCard AuthView::makeServiceCard(QWidget* parent, QGridLayout* grid, int col,
                                                const QString& service, const QString& btnText,
                                                void (AuthView::*command)()) {
    auto* card = new QFrame(parent);
    setSurface(card, surface::ROUND12);
    // Ignored width: the two columns' equal stretch alone decides, so both cards are equally wide.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    pack(column, makeLabel(card, service, fontPx(18, true)), {.above = 14, .below = 4});
    QLabel* status = makeLabel(card, QStringLiteral("No conectado"), fontPx(14), tone::GREY_TEXT);
    // Wraps: while a login waits it says what to do in the browser.
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignHCenter);
    pack(column, status, {.above = 6, .below = 12, .side = 12, .align = Pack::Align::Fill});
    auto* buttonRow = new QWidget(card);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    QPushButton* btn = makeButton(buttonRow, btnText, 160, 28, fontPx(13));
    connect(btn, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
    // Shown only while a login waits for the user: ends the wait, the card as before.
    QPushButton* cancel =
        makeButton(buttonRow, QStringLiteral("Cancelar"), 90, 28, fontPx(13), button_tone::GREY);
    cancel->setAccessibleName(QStringLiteral("Cancelar la conexión con ") + service);
    cancel->hide();
    // Shown while connected: forgets the kept login, after asking.
    QPushButton* disconnect =
        makeButton(buttonRow, QStringLiteral("Desconectar"), 100, 28, fontPx(13), button_tone::GREY);
    disconnect->setAccessibleName(QStringLiteral("Desconectar ") + service);
    disconnect->hide();
    buttons->addWidget(btn);
    buttons->addWidget(cancel);
    buttons->addWidget(disconnect);
    pack(column, buttonRow, {.below = 14});
    grid->addWidget(card, 0, col);
    // The values are given by position, so they must keep the order of ServiceCard's members;
    // swapping two of the three buttons would still compile.
    return {status, btn, cancel, disconnect};
}

// Reads the sessions and the history again, as both may have changed since the screen was built.
void AuthView::on_show() {
    refreshStatus();
    showLastRun();
}

// The history is stored oldest first, so the last entry is the newest run. The early return
// protects back(), which must not be called on an empty vector; the old text may stay, because its
// row is hidden.
void AuthView::showLastRun() {
    const std::vector<sync::RunHistoryEntry> runs = sync::load_history();
    m_lastRunRow->setVisible(!runs.empty());
    if (runs.empty()) return;
    _last_run_lbl->setText(QStringLiteral("Última sincronización: ") +
                           describeHistoryEntry(runs.back(), QDateTime::currentDateTime()));
}

// Shows the history as it is on opening, loaded anew each time and not updated while the dialog is
// open. open() returns at once rather than waiting, so the dialog lives on the heap and deletes
// itself when closed.
void AuthView::showHistory() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("history_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Historial de sincronizaciones"));
    dialog->resize(620, 420);
    auto* column = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("_history_list"));
    list->setAccessibleName(QStringLiteral("Sincronizaciones anteriores, la más reciente primero"));
    // Long lines (a failure's help) wrap rather than scroll sideways.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Taken once for the whole list, so every entry is described relative to the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<sync::RunHistoryEntry> runs = sync::load_history();
    std::reverse(runs.begin(), runs.end());  // the newest first
    for (const sync::RunHistoryEntry& run : runs) {
        QString text = describeHistoryEntry(run, now);
        // A failure is told with what to do about it; the run's own words stay in the tooltip.
        if (run.ending == sync::RunHistoryEntry::Ending::failed && !run.failure.empty())
            text += QLatin1Char('\n') + historyFailureHelp(run);
        // Giving the list as parent also appends the item, so the order of the loop is the order
        // on screen.
        auto* item = new QListWidgetItem(text, list);
        QStringList detail;
        for (const sync::PlaylistOutcome& p : run.playlists) {
            // The name is joined on and never passed through arg(), so a playlist called "Top %1"
            // keeps its name. A new playlist "Mix" with 12 added, 0 removed and 3 not found reads
            // "Mix: creada, 12 añadidas, 0 quitadas, 3 no encontradas"; a failed one gives no
            // counts.
            QString line = QString::fromStdString(p.name) + QStringLiteral(": ");
            if (p.failed)
                line += QStringLiteral("falló");
            else
                line += (p.created ? QStringLiteral("creada, ") : QString()) +
                        QStringLiteral("%1 añadidas, %2 quitadas, %3 no encontradas")
                            .arg(p.added)
                            .arg(p.removed)
                            .arg(p.not_found);
            detail << line;
        }
        if (!run.failure.empty()) detail << QStringLiteral("Fallo: ") + QString::fromStdString(run.failure);
        item->setToolTip(detail.join(QLatin1Char('\n')));
    }
    column->addWidget(list);
    auto* close = new QPushButton(QStringLiteral("Cerrar"), dialog);
    close->setObjectName(QStringLiteral("_close_btn"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

// Derives the cards and the continue button from the two sessions. It also overwrites a card's
// "Conectando…" look, so the waiting state has to be set after any call that ends up here. The
// cancel buttons are not touched: whoever ends a login hides its own.
void AuthView::refreshStatus() {
    const bool spotify = m_app.app_state.spotify_session != nullptr;
    const bool tidal = m_app.app_state.tidal_session != nullptr;
    setServiceStatus(_spotify_status, _spotify_btn, spotify, QStringLiteral("Spotify"));
    setServiceStatus(_tidal_status, _tidal_btn, tidal, QStringLiteral("Tidal"));
    _spotify_disconnect_btn->setVisible(spotify);
    _tidal_disconnect_btn->setVisible(tidal);
    // Going on needs both sessions; with just one, the tooltip names the service still missing, so
    // Spotify alone gives "Conecta Tidal para continuar".
    _continue_btn->setEnabled(spotify && tidal);
    // A disabled button says what it waits for.
    if (spotify && tidal)
        _continue_btn->setToolTip(QString());
    else if (!spotify && !tidal)
        _continue_btn->setToolTip(QStringLiteral("Conecta Spotify y Tidal para continuar"));
    else
        _continue_btn->setToolTip(
            QStringLiteral("Conecta %1 para continuar").arg(spotify ? "Tidal" : "Spotify"));
}

void AuthView::setServiceStatus(QLabel* label, QPushButton* btn, bool connected, const QString& service) {
    if (connected) {
        label->setText(QStringLiteral("✓ Conectado"));
        setTone(label, tone::GREEN);
        btn->setText(QStringLiteral("Reconectar"));
        btn->setAccessibleName(QStringLiteral("Reconectar ") + service);
        setTone(btn, button_tone::GREY);
    } else {
        label->setText(QStringLiteral("No conectado"));
        setTone(label, tone::GREY_TEXT);
        btn->setText(QStringLiteral("Conectar ") + service);
        btn->setAccessibleName(QStringLiteral("Conectar ") + service);
        setTone(btn, button_tone::CONNECT);
    }
    // Undoes the disabling done when a login starts, whichever way that login ended.
    btn->setEnabled(true);
}

// Also drops the tooltip, or the technical details of an earlier failure would stay attached to a
// newer message. A caller that wants a tooltip must therefore set it after this call.
void AuthView::showClientIdStatus(const QString& text, const char* tone) {
    _cid_status->setText(text);
    _cid_status->setToolTip(QString());
    setTone(_cid_status, tone);
}

// Only the empty input is dealt with here; everything else that can go wrong is checked and
// reported by storeClientId(), which connectSpotify() uses as well.
void AuthView::saveClientId() {
    resetCopyButton();
    const QString clientId = _cid_entry->text().trimmed();
    if (clientId.isEmpty()) {
        showClientIdStatus(QStringLiteral("Introduce un Client ID válido"), tone::RED);
        return;
    }
    storeClientId(clientId);
}

// Expects a trimmed, non-empty ID and returns true only once it has been written. On a bad ID or a
// failed write it shows the reason in the status line and leaves the session alone, so the caller
// has nothing to report.
bool AuthView::storeClientId(const QString& clientId) {
    if (const std::optional<QString> problem = clientIdProblem(clientId)) {
        showClientIdStatus(*problem, tone::RED);
        return false;
    }
    try {
        credentials::save_client_id(clientId.toStdString());
    } catch (const std::exception& e) {
        showClientIdStatus(QStringLiteral("No se pudo guardar el Client ID: comprueba que puedes escribir en "
                                          "la carpeta de datos (ver «Acerca de»)."),
                           tone::RED);
        // Set after showClientIdStatus(), which clears the tooltip.
        _cid_status->setToolTip(QStringLiteral("Detalles técnicos: ") + QString::fromUtf8(e.what()));
        return false;
    }
    showClientIdStatus(QStringLiteral("✓ Guardado"), tone::GREEN);
    showError({});  // an earlier "save your Client ID first" no longer holds
    // The session was opened under the earlier ID, so Spotify has to be connected again. IDs are
    // not compared here, so saving the same one again drops it too; connectSpotify() compares
    // first and comes here only for a different ID.
    m_app.app_state.spotify_session = nullptr;
    refreshStatus();
    return true;
}

void AuthView::askClearClientId() {
    resetCopyButton();
    // There is something to clear if either the field or the store holds an ID, so the question is
    // skipped only when both are empty. A typed but unsaved ID still brings it up.
    if (_cid_entry->text().trimmed().isEmpty() && credentials::load_client_id().empty()) return;
    const Question question{.name = "clear_question",
                            .title = QStringLiteral("¿Borrar el Client ID?"),
                            .text = QStringLiteral("Se borrará el Client ID guardado y Spotify quedará "
                                                   "desconectado. Para volver a conectar tendrás que pegarlo "
                                                   "de nuevo."),
                            .act = QStringLiteral("Borrar"),
                            .actName = "confirm_clear",
                            .keep = QStringLiteral("Cancelar"),
                            .keepName = "keep_client_id",
                            .destructive = true};
    ask(this, question, [this] { clearClientId(); });
}

// Runs once the question is answered with yes. The session goes together with the ID it was opened
// with, and the refresh then disables going on.
void AuthView::clearClientId() {
    resetCopyButton();
    _cid_entry->clear();
    credentials::clear_client_id();
    showClientIdStatus(QStringLiteral("Client ID eliminado"), tone::GREY_TEXT);
    m_app.app_state.spotify_session = nullptr;
    refreshStatus();
}

// The confirmation on the button stays until another action calls resetCopyButton(); no timer puts
// the text back.
void AuthView::copyRedirectUri() {
    QGuiApplication::clipboard()->setText(_redirect_entry->text());
    _copy_redirect_btn->setText(QStringLiteral("✓ Copiada"));
}

void AuthView::resetCopyButton() { _copy_redirect_btn->setText(COPY_TEXT); }

// Gathers what a worker needs while still on the GUI side. The view pointer in it is meant for
// posted calls only: a worker must not touch widgets or the app state through it directly.
AuthView::WorkerLink AuthView::workerLink() { return {m_app.engine(), m_app.poster(), this}; }

// Checks and saves the ID, puts the card into its waiting state, and only then starts the worker.
// The saving has to come first: it refreshes the cards and would otherwise wipe "Conectando…" and
// enable the button again.
void AuthView::connectSpotify() {
    resetCopyButton();
    const QString clientId = _cid_entry->text().trimmed();
    if (clientId.isEmpty()) {
        showError(QStringLiteral("Introduce y guarda tu Client ID de Spotify antes de conectar."));
        // Comes after showError(), which empties this link; in the other order the address would
        // vanish at once.
        showText(_error_link_lbl, helpAddress());
        return;
    }
    // A typed ID is saved first, so the next start has it too; one that cannot be saved starts no login.
    if (clientId.toStdString() != credentials::load_client_id() && !storeClientId(clientId)) return;
    _spotify_btn->setText(QStringLiteral("Conectando…"));
    _spotify_btn->setAccessibleName(QStringLiteral("Conectando Spotify…"));
    _spotify_btn->setEnabled(false);
    _spotify_status->setText(SPOTIFY_WAIT_TEXT);
    setTone(_spotify_status, tone::WHITE);
    _spotify_cancel_btn->show();
    // The button just pressed is now disabled and cannot hold the focus, so it goes to the one
    // useful control. That button has to be shown first, as a hidden widget cannot take the focus.
    _spotify_cancel_btn->setFocus();
    showError({});
    // Stops the earlier attempt before its source is replaced; afterwards there would be no handle
    // left here to reach it. A stop source cannot be rearmed, so each attempt gets a new one, and
    // the copy in the closure shares its state with the member.
    m_spotifyStop.request_stop();  // an earlier attempt may still wait for the browser
    m_spotifyStop = std::stop_source();
    startWorker([link = workerLink(), id = clientId.toStdString(), stop = m_spotifyStop] {
        _spotify_worker(link, id, stop);
    });
}

// Restores the card here because _spotify_worker() returns without posting a result once it sees
// the stop. The login may end a little later, but the screen does not wait for that.
void AuthView::cancelSpotifyLogin() {
    m_spotifyStop.request_stop();
    if (m_spotifyDialog != nullptr) m_spotifyDialog->close();
    _spotify_cancel_btn->hide();
    refreshStatus();
    _spotify_btn->setFocus();
}

// Rejecting the dialog requests the same stop again, which has no further effect. The explicit
// request above is needed for the time when no dialog is open, before the link arrives or after it
// was closed with "ya autoricé".
void AuthView::cancelTidalLogin() {
    m_tidalStop.request_stop();
    if (m_tidalDialog != nullptr) m_tidalDialog->reject();
    _tidal_cancel_btn->hide();
    refreshStatus();
    _tidal_btn->setFocus();
}

// Relies on refreshStatus() having run just before, since it reads the continue button's enabled
// state: both connected leads there, otherwise to the card that is missing, Spotify first.
void AuthView::focusNextStep() {
    if (_continue_btn->isEnabled())
        _continue_btn->setFocus();
    else if (m_app.app_state.spotify_session == nullptr)
        _spotify_btn->setFocus();
    else
        _tidal_btn->setFocus();
}

// Waits for the login on the worker, keeps the session or the exception, and posts the outcome.
// Exceptions are caught here and carried as a pointer, so none leaves this function from the login
// call.
void AuthView::_spotify_worker(const WorkerLink& link, const std::string& clientId,
                               const std::stop_source& stop) {
    AuthView* view = link.view;
    // Runs on this worker inside the login when no browser starts; the login then waits for the user.
    auto onUrl = [link, view](const std::string& url) {
        link.poster.post([view, url = QString::fromStdString(url)] { view->showSpotifyUrlDialog(url); });
    };
    SpotifySession session;
    std::exception_ptr failure;
    try {
        session = link.engine->open_spotify_session_gui(clientId, credentials::SPOTIFY_REDIRECT_URI, onUrl,
                                                        stop.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the result is looked at, so a cancelled attempt shows neither a session nor an
    // error and cannot disturb the card of the attempt that replaced it.
    if (stop.stop_requested()) return;  // cancelled, or replaced by a newer attempt: the screen moved on
    if (!failure) {
        link.poster.post([view, session] {
            // The session is stored first, because both refreshStatus() and focusNextStep() read
            // it: the first enables the continue button, the second looks whether it is enabled.
            view->m_app.app_state.spotify_session = session;
            view->_spotify_cancel_btn->hide();
            if (view->m_spotifyDialog != nullptr) view->m_spotifyDialog->close();
            view->refreshStatus();
            view->focusNextStep();
        });
        return;
    }
    // loginFailure() is evaluated while the closure is being made, so it runs on the worker and
    // only its three strings are posted.
    link.poster.post([view, failure = loginFailure(QStringLiteral("Spotify"), failure)] {
        view->showError(failure.headline, failure.help, failure.detail);
    });
    link.poster.post([view] {
        view->_spotify_cancel_btn->hide();
        view->refreshStatus();  // the card's status no longer waits for the browser
        view->_spotify_btn->setText(QStringLiteral("Conectar Spotify"));
        view->_spotify_btn->setAccessibleName(QStringLiteral("Conectar Spotify"));
        view->_spotify_btn->setEnabled(true);
        view->_spotify_btn->setFocus();  // to try again once the cause is cured
    });
}

// Needs no input from the user, so it goes straight to the waiting state. As with Spotify, the
// focus moves to the cancel button and any earlier attempt is stopped before a new stop source
// takes its place.
void AuthView::connectTidal() {
    resetCopyButton();
    _tidal_btn->setText(QStringLiteral("Conectando…"));
    _tidal_btn->setAccessibleName(QStringLiteral("Conectando Tidal…"));
    _tidal_btn->setEnabled(false);
    _tidal_cancel_btn->show();
    _tidal_cancel_btn->setFocus();
    showText(_error_lbl, QString());
    _error_lbl->setToolTip(QString());
    showText(_error_help_lbl, QString());
    m_tidalStop.request_stop();  // an earlier attempt may still wait for its device login
    m_tidalStop = std::stop_source();
    startWorker([link = workerLink(), stop = m_tidalStop] { _tidal_worker(link, stop); });
}

// Works like _spotify_worker() with two differences: the login always goes through a link dialog,
// tied to its attempt by the stop source, and a cancelled attempt does post a call, because it can
// be cancelled from that dialog without cancelTidalLogin() running.
void AuthView::_tidal_worker(const WorkerLink& link, const std::stop_source& stop) {
    AuthView* view = link.view;
    // _on_url: runs on this worker inside the login; shows the link and returns at once.
    auto _on_url = [link, view, stop](const std::string& url) {
        link.poster.post(
            [view, stop, url = QString::fromStdString(url)] { view->showTidalUrlDialog(url, stop); });
    };
    TidalSession session;
    std::exception_ptr failure;
    try {
        session = link.engine->open_tidal_session(_on_url, stop.get_token());
        // A session that fails this check is thrown into the catch below, so it takes the same
        // path as a failed login and is never stored.
        if (!link.engine->check_login(session))
            throw std::runtime_error("Sesión de Tidal no válida tras autenticación.");
    } catch (...) {
        failure = std::current_exception();
    }
    // The login has ended one way or another: its link is of no more use.
    link.poster.post([view, stop] { view->closeTidalDialog(stop); });
    if (!failure) {
        link.poster.post([view, session] {
            view->m_app.app_state.tidal_session = session;
            view->_tidal_cancel_btn->hide();
            view->refreshStatus();
            view->focusNextStep();
        });
        return;
    }
    if (stop.stop_requested()) {
        // Cancelled by the user (or by a newer attempt): no error, the cards as before the attempt.
        link.poster.post([view, stop] {
            // Two stop sources are equal when they share one stop state. The worker's copy equals
            // the member until connectTidal() replaces it, so if attempt A ends after B has begun,
            // this is false and B's cancel button and the focus are left alone.
            const bool latest = view->m_tidalStop == stop;
            if (latest) view->_tidal_cancel_btn->hide();
            view->refreshStatus();
            // Cancelled from the dialog (its "Cancelar", Escape): the card's button takes the focus,
            // not whatever follows the hidden "Cancelar".
            if (latest) view->_tidal_btn->setFocus();
        });
        return;
    }
    link.poster.post([view, failure = loginFailure(QStringLiteral("Tidal"), failure)] {
        view->showError(failure.headline, failure.help, failure.detail);
    });
    link.poster.post([view] {
        view->_tidal_cancel_btn->hide();
        view->_tidal_btn->setText(QStringLiteral("Conectar Tidal"));
        view->_tidal_btn->setAccessibleName(QStringLiteral("Conectar Tidal"));
        view->_tidal_btn->setEnabled(true);
        view->_tidal_btn->setFocus();  // to try again once the cause is cured
    });
}

namespace {

// A login dialog holding `text` and, below it, the whole `url` in a read-only, selectable field; the
// caller adds its buttons to `column`.
struct LinkDialog {
    QDialog* dialog;
    QVBoxLayout* column;
};

// Builds the common upper part and returns without showing the dialog: the caller adds buttons and
// a closing stretch, connects them, and calls show(). The parent owns the dialog, and closing
// deletes it, so neither pointer may be used after that.
LinkDialog makeLinkDialog(QWidget* parent, const QString& objectName, const QString& title,
                          const QString& text, const QString& url) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setFixedSize(480, 220);
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* label = makeLabel(dialog, text, fontPx(15));
    label->setAlignment(Qt::AlignHCenter);
    pack(column, label, {.above = 24, .below = 8});
    auto* linkEntry = new QLineEdit(url, dialog);
    linkEntry->setObjectName(QStringLiteral("_url_entry"));
    linkEntry->setReadOnly(true);
    linkEntry->setFixedWidth(400);
    // A link wider than the field would otherwise be shown from its end; this brings its
    // beginning, with the site's name, into view.
    linkEntry->setCursorPosition(0);
    linkEntry->setAccessibleName(QStringLiteral("Enlace de autorización"));
    pack(column, linkEntry, {.above = 4, .below = 4});
    return {dialog, column};
}

}  // namespace

// Posted by the login when no browser could be started. Closing this dialog does not end the
// login: nothing is connected to its rejection, and only the card's cancel button stops the wait.
// The Tidal dialog behaves differently.
void AuthView::showSpotifyUrlDialog(const QString& url) {
    Q_ASSERT(QThread::currentThread() == thread());
    // The whole address, query included: without it the user cannot finish the login.
    const auto [dialog, column] =
        makeLinkDialog(this, QStringLiteral("spotify_url_dialog"), QStringLiteral("Autorizar Spotify"),
                       QStringLiteral("No se pudo abrir el navegador.\nAbre este enlace "
                                      "en tu navegador para autorizar Spotify:"),
                       url);
    auto* copyBtn = new QPushButton(QStringLiteral("Copiar"), dialog);
    copyBtn->setObjectName(QStringLiteral("_copy_btn"));
    copyBtn->setAccessibleName(QStringLiteral("Copiar el enlace"));
    copyBtn->setMinimumWidth(140);
    pack(column, copyBtn, {.above = 10, .below = 4});
    auto* closeBtn = new QPushButton(QStringLiteral("Cerrar"), dialog);
    closeBtn->setObjectName(QStringLiteral("_close_btn"));
    closeBtn->setAccessibleName(QStringLiteral("Cerrar"));
    closeBtn->setMinimumWidth(140);
    setTone(closeBtn, button_tone::GREY);
    pack(column, closeBtn, {.above = 4, .below = 4});
    column->addStretch(1);

    // Holds its own copy of the address, as the reference passed in ends with this call. The same
    // goes for the other handlers that need the link.
    connect(copyBtn, &QPushButton::clicked, dialog, [url] { QGuiApplication::clipboard()->setText(url); });
    connect(closeBtn, &QPushButton::clicked, dialog, &QDialog::close);
    // Remembered so that cancelSpotifyLogin() or a successful login can close it.
    m_spotifyDialog = dialog;
    dialog->show();
}

// Shows the link and also opens the browser by itself, so the field and the open button serve as a
// second way. The dialog can be left in two ways with different results: accepting lets the login
// go on waiting, rejecting stops it.
void AuthView::showTidalUrlDialog(const QString& url, const std::stop_source& stop) {
    const auto [dialog, column] =
        makeLinkDialog(this, QStringLiteral("tidal_url_dialog"), QStringLiteral("Autorizar Tidal"),
                       QStringLiteral("Se abrirá tu navegador para autorizar Tidal.\nSi "
                                      "no se abre automáticamente, copia el enlace:"),
                       url);
    auto* openBtn = new QPushButton(QStringLiteral("Abrir en el navegador"), dialog);
    openBtn->setObjectName(QStringLiteral("_open_btn"));
    openBtn->setAccessibleName(QStringLiteral("Abrir el enlace en el navegador"));
    openBtn->setMinimumWidth(140);
    pack(column, openBtn, {.above = 10, .below = 4});
    auto* buttonRow = new QWidget(dialog);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* cancelBtn = new QPushButton(QStringLiteral("Cancelar"), buttonRow);
    cancelBtn->setObjectName(QStringLiteral("_cancel_btn"));
    cancelBtn->setAccessibleName(QStringLiteral("Cancelar el inicio de sesión en Tidal"));
    cancelBtn->setMinimumWidth(100);
    setTone(cancelBtn, button_tone::GREY);
    auto* closeBtn = new QPushButton(QStringLiteral("Cerrar (ya autoricé)"), buttonRow);
    closeBtn->setObjectName(QStringLiteral("_close_btn"));
    closeBtn->setAccessibleName(QStringLiteral("Cerrar, ya autoricé en el navegador"));
    closeBtn->setMinimumWidth(140);
    setTone(closeBtn, button_tone::GREY);
    buttons->addWidget(cancelBtn);
    buttons->addWidget(closeBtn);
    pack(column, buttonRow, {.above = 4, .below = 4});
    column->addStretch(1);

    const std::string address = url.toStdString();
    connect(openBtn, &QPushButton::clicked, dialog, [address] { openLink(address); });
    // "Cerrar (ya autoricé)" accepts: the wait goes on until the service confirms. Any other way
    // out (Cancelar, the frame's close button, Escape) rejects, and that ends the wait.
    connect(closeBtn, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancelBtn, &QPushButton::clicked, dialog, &QDialog::reject);
    // The handler holds a copy of this attempt's stop source, not the member, so rejecting this
    // dialog can only stop the login it belongs to, even if a newer one has begun.
    connect(dialog, &QDialog::rejected, dialog, [stop]() mutable { stop.request_stop(); });
    m_tidalDialog = dialog;
    // Stored beside the dialog so that closeTidalDialog() can tell whose dialog is open.
    m_tidalDialogStop = stop;
    dialog->show();
    openLink(address);
}

// Each ended attempt calls this, including one that was replaced. If A ends while B's dialog is
// open, the sources differ and B's link stays on screen.
void AuthView::closeTidalDialog(const std::stop_source& stop) {
    // Accepting closes it without asking the (ended) login to stop.
    if (m_tidalDialog != nullptr && m_tidalDialogStop == stop) m_tidalDialog->accept();
}

// Sets all the error labels together, so nothing of an earlier error stays next to a new one; an
// empty `msg` with no help clears the area. The help link is always emptied, so a caller that
// wants it fills it afterwards.
void AuthView::showError(const QString& msg, const QString& help, const QString& detail) {
    showText(_error_lbl, keepAddressesWhole(msg));
    // An empty detail clears the tooltip, or the label would keep the technical details of the
    // previous failure.
    _error_lbl->setToolTip(detail.isEmpty() ? QString() : QStringLiteral("Detalles técnicos: ") + detail);
    showText(_error_help_lbl, help);
    showText(_error_link_lbl, QString());
}

void AuthView::_on_continue() { m_app.show(Screen::SyncOptions); }

// The data folder is the process's working directory at the time of the call, not a stored
// setting. Both paths come from it, so the text follows if the directory changes.
QString aboutText() {
    const std::filesystem::path folder = std::filesystem::current_path();
    const std::string_view version = program_version();
    // All three values go into one arg() call, which fills the markers in a single pass; with
    // chained calls, a folder whose name contains "%3" would be taken for a marker. The version is
    // passed with its length because a string_view need not end in a null character.
    return QStringLiteral(
               "Listferry Sync %1\n\nCopia tus playlists y canciones favoritas de Spotify a Tidal.\n\n"
               "Licencia: GNU General Public License, versión 3 o posterior (GPL-3.0-or-later).\n\n"
               "Carpeta de datos: %2\n"
               "Informe de canciones no encontradas: %3")
        .arg(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())),
             QString::fromStdString(folder.string()),
             QString::fromStdString((folder / NOT_FOUND_FILE).string()));
}

// Like the history, the box is opened without waiting and deletes itself on closing. Its text can
// be selected, so the paths can be copied from it.
void AuthView::showAbout() {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Acerca de Listferry Sync"),
                                aboutText(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("about_box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->open();
}

}  // namespace listferry::gui
