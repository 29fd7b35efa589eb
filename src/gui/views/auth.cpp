#include "gui/views/auth.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "engine/credentials.h"
#include "gui/app.h"
#include "gui/look.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"

namespace listferry::gui {

namespace {

QString helpAddress() { return QString::fromLatin1(CLIENT_ID_HELP_ADDRESS); }

void openHelpPage() { openLink(std::string("https://") + CLIENT_ID_HELP_ADDRESS); }

// The failure's message as the error label shows it.
std::string failureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "error desconocido";
    }
}

LinkLabel* makeLink(QWidget* parent, const QString& text, int pixel_size) {
    auto* link = new LinkLabel(text, parent);
    link->setFont(fontPx(pixel_size, false, true));
    link->setTextFormat(Qt::PlainText);
    link->setCursor(Qt::PointingHandCursor);
    setTone(link, tone::LINK);
    link->on_click = openHelpPage;
    return link;
}

}  // namespace

AuthView::AuthView(QWidget* parent, ListferryApp& app) : ScreenView(parent), m_app(app) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("auth_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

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
         {.below = 12});

    // Client ID box.
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("cid_box"));
    setSurface(box, surface::ROUND10);
    auto* box_column = new QVBoxLayout(box);
    box_column->setContentsMargins(0, 0, 0, 0);
    box_column->setSpacing(0);
    pack(box_column, makeLabel(box, QStringLiteral("Client ID de Spotify"), fontPx(14, true)),
         {.above = 10, .below = 2, .side = 14, .align = Pack::Align::Left});

    auto* entry_row = new QWidget(box);
    auto* entry_layout = new QHBoxLayout(entry_row);
    entry_layout->setContentsMargins(0, 0, 0, 0);
    entry_layout->setSpacing(0);
    _cid_entry = new QLineEdit(entry_row);
    _cid_entry->setObjectName(QStringLiteral("_cid_entry"));
    _cid_entry->setFixedHeight(34);
    _cid_entry->setPlaceholderText(QStringLiteral("Pega aquí tu Client ID de Spotify…"));
    auto* save_btn =
        makeButton(entry_row, QStringLiteral("Guardar"), 80, 34, fontPx(13), button_tone::PRIMARY);
    save_btn->setObjectName(QStringLiteral("_save_btn"));
    auto* clear_btn = makeButton(entry_row, QStringLiteral("Borrar"), 70, 34, fontPx(13), button_tone::GREY);
    clear_btn->setObjectName(QStringLiteral("_clear_btn"));
    entry_layout->addWidget(_cid_entry, 1);
    entry_layout->addSpacing(8);
    entry_layout->addWidget(save_btn);
    entry_layout->addSpacing(6);
    entry_layout->addWidget(clear_btn);
    pack(box_column, entry_row, {.below = 4, .side = 14, .align = Pack::Align::Fill});
    connect(save_btn, &QPushButton::clicked, this, [this] { _save_client_id(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { _clear_client_id(); });

    auto* link_row = new QWidget(box);
    auto* link_layout = new QHBoxLayout(link_row);
    link_layout->setContentsMargins(0, 0, 0, 0);
    link_layout->setSpacing(0);
    link_layout->addWidget(
        makeLabel(link_row, QStringLiteral("Cómo obtener el Client ID: "), fontPx(13), tone::GREY_TEXT));
    // The address is long: on a narrow font it is cut with "…" rather than widen the box.
    auto* help_link = makeLink(link_row, QString(), 13);
    help_link->setElidedText(helpAddress());
    help_link->setObjectName(QStringLiteral("_help_link"));
    link_layout->addWidget(help_link);
    pack(box_column, link_row, {.above = 4, .side = 14, .align = Pack::Align::Left});

    _cid_status = makeLabel(box, QString(), fontPx(13));
    _cid_status->setObjectName(QStringLiteral("_cid_status"));
    pack(box_column, _cid_status, {.below = 8, .side = 14, .align = Pack::Align::Left});
    pack(column, box, {.below = 12, .side = 60, .align = Pack::Align::Fill});

    // Service cards, always equally wide.
    auto* cards = new QWidget(content);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(20);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const ServiceCard spotify =
        _make_service_card(cards, grid, 0, QStringLiteral("Spotify"), QStringLiteral("Conectar Spotify"),
                           &AuthView::_connect_spotify);
    const ServiceCard tidal = _make_service_card(cards, grid, 1, QStringLiteral("Tidal"),
                                                 QStringLiteral("Conectar Tidal"), &AuthView::_connect_tidal);
    _spotify_status = spotify.status;
    _spotify_btn = spotify.btn;
    _tidal_status = tidal.status;
    _tidal_btn = tidal.btn;
    _spotify_status->setObjectName(QStringLiteral("_spotify_status"));
    _spotify_btn->setObjectName(QStringLiteral("_spotify_btn"));
    _tidal_status->setObjectName(QStringLiteral("_tidal_status"));
    _tidal_btn->setObjectName(QStringLiteral("_tidal_btn"));
    pack(column, cards, {.side = 60, .align = Pack::Align::Fill});

    // Errors wrap at 640 pixels, centred.
    _error_lbl = makeLabel(content, QString(), fontPx(14), tone::RED);
    _error_lbl->setObjectName(QStringLiteral("_error_lbl"));
    _error_lbl->setWordWrap(true);
    _error_lbl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pack(column, _error_lbl, {.above = 20, .side = 70, .align = Pack::Align::Fill});
    _error_link_lbl = makeLink(content, QString(), 14);
    _error_link_lbl->setObjectName(QStringLiteral("_error_link_lbl"));
    pack(column, _error_link_lbl, {});

    _continue_btn =
        makeButton(content, QStringLiteral("Continuar →"), 200, 44, fontPx(15, true), button_tone::PRIMARY);
    _continue_btn->setObjectName(QStringLiteral("_continue_btn"));
    _continue_btn->setEnabled(false);
    connect(_continue_btn, &QPushButton::clicked, this, [this] { _on_continue(); });
    pack(column, _continue_btn, {.above = 16, .below = 16});

    auto* note = makeLabel(content,
                           QStringLiteral("Al conectar Spotify se abrirá tu navegador en la web oficial de "
                                          "Spotify.\nTu contraseña nunca es enviada a esta aplicación."),
                           fontPx(13), tone::WHITE);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pack(column, note, {.below = 16, .side = 50, .align = Pack::Align::Fill});
    column->addStretch(1);

    _set_status(_spotify_status, _spotify_btn, false, QStringLiteral("Conectar Spotify"));
    _set_status(_tidal_status, _tidal_btn, false, QStringLiteral("Conectar Tidal"));

    // Only at start: the stored Client ID fills the entry.
    const std::string stored = credentials::load_client_id();
    if (!stored.empty()) {
        _cid_entry->setText(QString::fromStdString(stored));
        _cid_status->setText(QStringLiteral("✓ Client ID guardado"));
        setTone(_cid_status, tone::GREEN);
    }
}

AuthView::ServiceCard AuthView::_make_service_card(QWidget* parent, QGridLayout* grid, int col,
                                                   const QString& service, const QString& btn_text,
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
    pack(column, status, {.above = 6, .below = 12});
    QPushButton* btn = makeButton(card, btn_text, 160, 28, fontPx(13));
    connect(btn, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
    pack(column, btn, {.below = 14});
    grid->addWidget(card, 0, col);
    return {status, btn};
}

void AuthView::on_show() { _refresh_status(); }

void AuthView::_refresh_status() {
    const bool spotify = m_app.app_state.spotify_session != nullptr;
    const bool tidal = m_app.app_state.tidal_session != nullptr;
    _set_status(_spotify_status, _spotify_btn, spotify, QStringLiteral("Conectar Spotify"));
    _set_status(_tidal_status, _tidal_btn, tidal, QStringLiteral("Conectar Tidal"));
    _continue_btn->setEnabled(spotify && tidal);
}

void AuthView::_set_status(QLabel* label, QPushButton* btn, bool connected, const QString& btn_text) {
    if (connected) {
        label->setText(QStringLiteral("✓ Conectado"));
        setTone(label, tone::GREEN);
        btn->setText(QStringLiteral("Reconectar"));
        setTone(btn, button_tone::GREY);
    } else {
        label->setText(QStringLiteral("No conectado"));
        setTone(label, tone::GREY_TEXT);
        btn->setText(btn_text);
        setTone(btn, button_tone::CONNECT);
    }
    btn->setEnabled(true);
}

void AuthView::_save_client_id() {
    const QString client_id = _cid_entry->text().trimmed();
    if (client_id.isEmpty()) {
        _cid_status->setText(QStringLiteral("Introduce un Client ID válido"));
        setTone(_cid_status, tone::RED);
        return;
    }
    try {
        credentials::save_client_id(client_id.toStdString());
    } catch (const std::exception& e) {
        _cid_status->setText(QStringLiteral("No se pudo guardar el Client ID: ") +
                             QString::fromUtf8(e.what()));
        setTone(_cid_status, tone::RED);
        return;
    }
    _cid_status->setText(QStringLiteral("✓ Guardado"));
    setTone(_cid_status, tone::GREEN);
    m_app.app_state.spotify_session = nullptr;
    _refresh_status();
}

void AuthView::_clear_client_id() {
    _cid_entry->clear();
    credentials::clear_client_id();
    _cid_status->setText(QStringLiteral("Client ID eliminado"));
    setTone(_cid_status, tone::GREY_TEXT);
    m_app.app_state.spotify_session = nullptr;
    _refresh_status();
}

AuthView::WorkerLink AuthView::workerLink() { return {m_app.engine(), m_app.poster(), this}; }

void AuthView::_connect_spotify() {
    const QString client_id = _cid_entry->text().trimmed();
    if (client_id.isEmpty()) {
        _error_lbl->setText(QStringLiteral("Introduce y guarda tu Client ID de Spotify antes de conectar."));
        _error_link_lbl->setText(helpAddress());
        return;
    }
    _spotify_btn->setText(QStringLiteral("Conectando…"));
    _spotify_btn->setEnabled(false);
    _error_lbl->clear();
    _error_link_lbl->clear();
    startWorker([link = workerLink(), id = client_id.toStdString()] { _spotify_worker(link, id); });
}

void AuthView::_spotify_worker(const WorkerLink& link, const std::string& client_id) {
    SpotifySession session;
    std::exception_ptr failure;
    try {
        session = link.engine->open_spotify_session_gui(client_id, credentials::SPOTIFY_REDIRECT_URI);
    } catch (...) {
        failure = std::current_exception();
    }
    AuthView* view = link.view;
    if (!failure) {
        link.poster.post([view, session] {
            view->m_app.app_state.spotify_session = session;
            view->_refresh_status();
        });
        return;
    }
    const QString message =
        QStringLiteral("Error Spotify: ") + QString::fromStdString(failureMessage(failure));
    link.poster.post([view, message] { view->_show_error(message); });
    link.poster.post([view] {
        view->_spotify_btn->setText(QStringLiteral("Conectar Spotify"));
        view->_spotify_btn->setEnabled(true);
    });
}

void AuthView::_connect_tidal() {
    _tidal_btn->setText(QStringLiteral("Conectando…"));
    _tidal_btn->setEnabled(false);
    _error_lbl->clear();
    startWorker([link = workerLink()] { _tidal_worker(link); });
}

void AuthView::_tidal_worker(const WorkerLink& link) {
    AuthView* view = link.view;
    // _on_url: runs on this worker inside the login; shows the link and returns at once.
    auto on_url = [link, view](const std::string& url) {
        link.poster.post([view, url = QString::fromStdString(url)] { view->_show_tidal_url_dialog(url); });
    };
    TidalSession session;
    std::exception_ptr failure;
    try {
        session = link.engine->open_tidal_session(on_url);
        if (!link.engine->check_login(session))
            throw std::runtime_error("Sesión de Tidal no válida tras autenticación.");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        link.poster.post([view, session] {
            view->m_app.app_state.tidal_session = session;
            view->_refresh_status();
        });
        return;
    }
    const QString message = QStringLiteral("Error Tidal: ") + QString::fromStdString(failureMessage(failure));
    link.poster.post([view, message] { view->_show_error(message); });
    link.poster.post([view] {
        view->_tidal_btn->setText(QStringLiteral("Conectar Tidal"));
        view->_tidal_btn->setEnabled(true);
    });
}

void AuthView::_show_tidal_url_dialog(const QString& url) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("tidal_url_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Autorizar Tidal"));
    dialog->setFixedSize(480, 220);
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* label = makeLabel(dialog,
                            QStringLiteral("Se abrirá tu navegador para autorizar Tidal.\nSi no se abre "
                                           "automáticamente, copia el enlace:"),
                            fontPx(15));
    label->setAlignment(Qt::AlignHCenter);
    pack(column, label, {.above = 24, .below = 8});
    auto* link_entry = new QLineEdit(url, dialog);
    link_entry->setObjectName(QStringLiteral("_url_entry"));
    link_entry->setReadOnly(true);
    link_entry->setFixedWidth(400);
    link_entry->setCursorPosition(0);
    pack(column, link_entry, {.above = 4, .below = 4});
    auto* open_btn = new QPushButton(QStringLiteral("Abrir en el navegador"), dialog);
    open_btn->setObjectName(QStringLiteral("_open_btn"));
    open_btn->setMinimumWidth(140);
    pack(column, open_btn, {.above = 10, .below = 4});
    auto* close_btn = new QPushButton(QStringLiteral("Cerrar (ya autoricé)"), dialog);
    close_btn->setObjectName(QStringLiteral("_close_btn"));
    close_btn->setMinimumWidth(140);
    setTone(close_btn, button_tone::GREY);
    pack(column, close_btn, {.above = 4, .below = 4});
    column->addStretch(1);

    const std::string address = url.toStdString();
    connect(open_btn, &QPushButton::clicked, dialog, [address] { openLink(address); });
    connect(close_btn, &QPushButton::clicked, dialog, &QDialog::close);
    dialog->show();
    openLink(address);
}

void AuthView::_show_error(const QString& msg) {
    _error_lbl->setText(msg);
    _error_link_lbl->clear();
}

void AuthView::_on_continue() { m_app.show(Screen::SyncOptions); }

}  // namespace listferry::gui
