// auth.h: the connection screen ("auth"). The user stores the Client ID of their own Spotify app,
// connects Spotify (a browser login; when no browser starts, its address is shown in a dialog to open
// by hand) and TIDAL (stored tokens, or a device-login link shown in a
// dialog), and goes on to the sync options once both are connected. Each attempt runs on a worker
// thread of its own and posts its result; whether a service is connected is whether app_state holds
// its session, and the cards are redrawn from there. The device-login dialog's "Cancelar" (and
// closing it from its frame or with Escape) stops the login's wait; "Cerrar (ya autoricé)" only
// closes it; the dialog also closes by itself once that login has ended. A new TIDAL attempt stops
// the wait of an earlier one. A Client ID is saved (with Guardar, Enter in its field, or before a
// Spotify login when it differs from the stored one) only when it is 32 hexadecimal characters. A
// failed attempt shows its message with what to do about it (errorHelp). Enter elsewhere on the
// screen presses "Continuar →" once both services are connected.
// Threads: GUI thread only, except the two workers, which touch nothing but what they post.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <stop_token>
#include <string>

#include "gui/posting.h"
#include "gui/views/screen.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class QGridLayout;

namespace listferry::gui {

class EngineFacade;
class LinkLabel;
class ListferryApp;

// The page that explains how to get a Spotify Client ID (shown as is; opened with "https://").
inline constexpr const char* CLIENT_ID_HELP_ADDRESS =
    "developer.spotify.com/documentation/web-api/tutorials/getting-started";

// What "Acerca de" says: the version, the licence, the data folder in use (the working folder) and
// where the not-found report is kept.
QString aboutText();

class AuthView : public ScreenView {
public:
    // Builds the screen and fills the entry with the stored Client ID, if any.
    AuthView(QWidget* parent, ListferryApp& app);

    // Redraws both service cards from app_state.
    void on_show() override;

private:
    struct ServiceCard {
        QLabel* status;
        QPushButton* btn;
        QPushButton* cancel;      // shown while the service's login waits
        QPushButton* disconnect;  // shown while connected
    };
    // What a worker takes with it: never the screen's state, only a way back to it.
    struct WorkerLink {
        std::shared_ptr<EngineFacade> engine;
        GuiPoster poster;
        AuthView* view;  // used only inside posted calls, on the GUI thread
    };

    ServiceCard makeServiceCard(QWidget* parent, QGridLayout* grid, int col, const QString& service,
                                const QString& btnText, void (AuthView::*command)());
    void refreshStatus();
    static void setServiceStatus(QLabel* label, QPushButton* btn, bool connected, const QString& service);
    void saveClientId();
    // Stores `clientId` (trimmed, checked) and drops the Spotify session; false when it failed, with
    // the reason in the status line.
    bool storeClientId(const QString& clientId);
    void showClientIdStatus(const QString& text, const char* tone);
    void copyRedirectUri();
    // Gives "Copiar" its text back; each action of the screen starts with it.
    void resetCopyButton();
    void clearClientId();
    void connectSpotify();
    void connectTidal();
    // Asks before clearClientId.
    void askClearClientId();
    // At start: the logins kept by earlier processes connect without a browser; a kept Spotify login
    // that Spotify refuses says why (it is forgotten then).
    static void _restore_worker(const WorkerLink& link, const std::string& clientId);
    // "Desconectar": asks, then forgets the service's kept login and its session.
    void askDisconnect(bool spotify);
    // End the wait of the login under way; the card is then as before the attempt.
    void cancelSpotifyLogin();
    void cancelTidalLogin();
    // After a connection: focus on what comes next ("Continuar" once both are connected).
    void focusNextStep();
    // A login ended by `stop` (a cancel or a newer attempt) changes nothing on the screen.
    static void _spotify_worker(const WorkerLink& link, const std::string& clientId,
                                const std::stop_source& stop);
    // Stops waiting for the device login when `stop` is requested; the screen is then as before.
    static void _tidal_worker(const WorkerLink& link, const std::stop_source& stop);
    void showSpotifyUrlDialog(const QString& url);
    // `stop` ends the login's wait when the dialog is cancelled.
    void showTidalUrlDialog(const QString& url, const std::stop_source& stop);
    // Closes the device-login dialog of the attempt that `stop` belongs to, if still open.
    void closeTidalDialog(const std::stop_source& stop);
    // Shows `msg` with `help` under it; empty texts hide their labels. `detail` (the failure's own
    // words) goes to the message's tooltip as the technical details.
    void showError(const QString& msg, const QString& help = {}, const QString& detail = {});
    void setTabOrder();
    void _on_continue();
    // "Acerca de": the version, the licence, the data folder and the report's place.
    void showAbout();
    // The last kept run's line, hidden while there is no history; "Historial" lists every kept run.
    void showLastRun();
    void showHistory();
    [[nodiscard]] WorkerLink workerLink();

    ListferryApp& m_app;
    QLineEdit* _cid_entry = nullptr;
    QPushButton* _save_btn = nullptr;
    QPushButton* _clear_btn = nullptr;
    QLineEdit* _redirect_entry = nullptr;
    QPushButton* _copy_redirect_btn = nullptr;
    LinkLabel* _help_link = nullptr;
    QLabel* _cid_status = nullptr;
    QLabel* _spotify_status = nullptr;
    QPushButton* _spotify_btn = nullptr;
    QPushButton* _spotify_cancel_btn = nullptr;
    QPushButton* _spotify_disconnect_btn = nullptr;
    QLabel* _tidal_status = nullptr;
    QPushButton* _tidal_btn = nullptr;
    QPushButton* _tidal_cancel_btn = nullptr;
    QPushButton* _tidal_disconnect_btn = nullptr;
    QLabel* _error_lbl = nullptr;
    QLabel* _error_help_lbl = nullptr;
    LinkLabel* _error_link_lbl = nullptr;
    QPushButton* _continue_btn = nullptr;
    LinkLabel* _about_link = nullptr;
    QWidget* m_lastRunRow = nullptr;
    QLabel* _last_run_lbl = nullptr;
    LinkLabel* _history_link = nullptr;
    // The waits of the latest Spotify and TIDAL attempts; GUI thread only.
    std::stop_source m_spotifyStop;
    std::stop_source m_tidalStop;
    QPointer<QDialog> m_spotifyDialog;  // the address shown when no browser started
    // The device-login dialog shown last and the attempt it belongs to; GUI thread only.
    QPointer<QDialog> m_tidalDialog;
    std::stop_source m_tidalDialogStop;
};

}  // namespace listferry::gui
