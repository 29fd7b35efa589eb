/*
 * Builds the main window with its screens, switches between them, opens the start boxes and
 * decides when the window may close. Closing during a run takes several steps, remembered in
 * m_closeWhenStopped and m_quitNow: the first close offers to stop the run, and runEnded() closes
 * the window once the run is over. A further close in between offers to quit at once. Each of
 * these paths comes back through closeEvent, which closes the poster before it lets the window go.
 */
#include "gui/app.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <iostream>

#include "gui/views/auth.h"
#include "gui/views/playlist_chooser.h"
#include "gui/views/progress.h"
#include "gui/views/results.h"
#include "gui/views/screen.h"
#include "gui/views/sync_options.h"
#include "gui/views/widgets.h"
#include "platform/files/data_dir.h"

namespace listferry::gui {

namespace {

// How often a box waiting for the window to be placed looks again.
constexpr int PLACE_WAIT_MS = 50;

// The names serve as the screens' object names and in show()'s error line. The "?" after the
// switch is reached only by a value outside the enum.
const char* screenName(Screen name) {
    switch (name) {
        case Screen::Auth:
            return "auth";
        case Screen::SyncOptions:
            return "sync";
        case Screen::Progress:
            return "progress";
        case Screen::Results:
            return "results";
    }
    return "?";
}

}  // namespace

std::optional<QString> sharedFolderWarning(const std::filesystem::path& folder) {
    const std::optional<files::OtherWriters> others = files::others_who_can_write(folder);
    if (!others) return std::nullopt;
    // Used for a group or an owner only; the wording for everyone names nobody.
    const QString name = QString::fromStdString(others->name);
    QString who;
    switch (others->kind) {
        case files::OtherWriters::Kind::everyone:
            who = QStringLiteral("cualquier usuario puede escribir en ella");
            break;
        case files::OtherWriters::Kind::group:
            who = QStringLiteral("el grupo «%1» puede escribir en ella").arg(name);
            break;
        case files::OtherWriters::Kind::owner:
            who = QStringLiteral("pertenece al usuario «%1»").arg(name);
            break;
    }
    // Both values go into one arg() call, which replaces them in a single pass. With two chained
    // calls, a folder whose name contains "%2" would have that part replaced as well.
    return QStringLiteral(
               "Otros usuarios pueden modificar la carpeta de trabajo «%1» (%2). Podrían colocar enlaces "
               "o cambiar los archivos que Listferry Sync guarda en ella, entre ellos los tokens de "
               "Tidal.\n\nUse una carpeta en la que solo usted pueda escribir, por ejemplo con "
               "--data-dir.")
        .arg(QString::fromStdString(folder.string()), who);
}

ListferryApp::ListferryApp(std::shared_ptr<EngineFacade> engine, QWidget* parent)
    : QMainWindow(parent),
      m_engine(std::move(engine)),
      m_poster(this),
      m_container(new QStackedWidget(this)) {
    setWindowTitle(QStringLiteral("Listferry Sync"));
    // Opens at 780 wide; it can be widened and maximised, and a short window scrolls its screens.
    resize(780, 720);
    setMinimumSize(780, 480);

    // Loaded before the screens are built, so the ids are already in app_state when their
    // constructors receive this window.
    app_state.excluded_playlists = loadExcludedPlaylists();

    m_container->setObjectName(QStringLiteral("container"));
    m_container->setAutoFillBackground(true);  // the window colour; every screen above it is transparent
    setCentralWidget(m_container);

    const std::pair<Screen, ScreenView*> screens[] = {
        {Screen::Auth, new AuthView(m_container, *this)},
        {Screen::SyncOptions, new SyncOptionsView(m_container, *this)},
        {Screen::Progress, new ProgressView(m_container, *this)},
        {Screen::Results, new ResultsView(m_container, *this)},
    };
    for (const auto& [name, screen] : screens) {
        screen->setObjectName(QString::fromLatin1(screenName(name)));
        m_frames.emplace(name, screen);
        if (name == Screen::Auth || name == Screen::Results) {  // these scroll by themselves
            m_container->addWidget(screen);
            m_pages.emplace(name, screen);
            continue;
        }
        // Below its smallest size, the screen scrolls instead of being squeezed or cut.
        QScrollArea* scroll = makeScreenScroller(
            m_container, QString::fromLatin1(screenName(name)) + QStringLiteral("_scroll"));
        scroll->setWidget(screen);
        m_container->addWidget(scroll);
        // The scroller is recorded, not the screen inside it, because the stack can only switch to
        // a widget that was added to it directly. m_frames keeps the screen itself, for on_show
        // and firstFocus.
        m_pages.emplace(name, scroll);
    }
    // Comes after the loop because show() looks the screen up with at(), which throws for a name
    // not yet in the maps.
    show(Screen::Auth);
}

// Covers a window destroyed without an accepted close; after one, this closes the poster a second
// time. It runs before the members and child widgets are destroyed.
ListferryApp::~ListferryApp() { m_poster.close(); }

void ListferryApp::show(Screen name) {
    Q_ASSERT(QThread::currentThread() == thread());
    ScreenView* screen = m_frames.at(name);
    try {
        // Runs before the switch, so a screen that failed to prepare is not brought to the front.
        // Catching here also keeps the exception from travelling up into Qt's event loop.
        screen->on_show();
    } catch (const std::exception& e) {
        std::cerr << "Could not show the screen \"" << screenName(name) << "\": " << e.what() << std::endl;
        return;
    }
    m_container->setCurrentWidget(m_pages.at(name));
    // Focus moves only after the switch, when the widget's page is the current one. A screen may
    // return null to leave the focus alone.
    if (QWidget* first = screen->firstFocus()) first->setFocus();
}

void ListferryApp::showStartWarning(const QString& text) {
    showStartBox(text, QMessageBox::Warning, "start_warning");
}

void ListferryApp::showStartNotice(const QString& text) {
    showStartBox(text, QMessageBox::Information, "start_notice");
}

void ListferryApp::showStartBox(const QString& text, int icon, const char* name) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), QStringLiteral("Listferry Sync"), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QString::fromLatin1(name));
    // Frees the box when it is dismissed. Otherwise each one would stay in memory as a child of
    // the window until the window itself goes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    openOverWindow(box);
}

void ListferryApp::openOverWindow(QMessageBox* box) {
    // Only once the window is shown and has its place on the screen (a window manager places it a
    // moment after show()) does the box open, centred on it; until then it looks again shortly.
    const bool placed = isVisible() && windowHandle() != nullptr && windowHandle()->isExposed();
    if (!placed) {
        // `box` is the timer's context object: if it is destroyed while waiting, Qt drops the call
        // and the lambda never touches a dead pointer. The window is the box's parent, so `this`
        // is valid as long as the box is.
        QTimer::singleShot(PLACE_WAIT_MS, box, [this, box] { openOverWindow(box); });
        return;
    }
    // The size must be settled first, since the centring on the next line is computed from the
    // box's own rectangle.
    box->adjustSize();
    box->move(frameGeometry().center() - box->rect().center());
    box->open();
}

Screen ListferryApp::currentScreen() const {
    for (const auto& [name, page] : m_pages)
        if (m_container->currentWidget() == page) return name;
    return Screen::Auth;
}

void ListferryApp::runEnded() {
    // The progress screen must already report running() as false here. Otherwise closeEvent would
    // refuse this close and ask whether to quit at once.
    if (m_closeWhenStopped) close();
}

void ListferryApp::closeEvent(QCloseEvent* event) {
    // The cast relies on the constructor, which stores a ProgressView under Screen::Progress.
    auto* progress = static_cast<ProgressView*>(m_frames.at(Screen::Progress));
    if (progress->running() && !m_quitNow) {
        // Refuses this close whatever the user goes on to answer. A choice to leave comes later
        // through the callback, which leads to a new close().
        event->ignore();
        if (m_closeWhenStopped) {  // already stopping: a second close may quit at once
            askQuitNow();
            return;
        }
        const Question question{
            .name = "stop_question",
            .title = QStringLiteral("¿Detener la sincronización?"),
            .text = QStringLiteral("La sincronización sigue en curso. Si la detienes, terminará la operación "
                                   "en curso y la ventana se cerrará; lo que falte se completará al "
                                   "sincronizar de nuevo."),
            .act = QStringLiteral("Detener y cerrar"),
            .actName = "stop_and_close",
            .keep = QStringLiteral("Seguir sincronizando"),
            .keepName = "keep_syncing"};
        ask(this, question, [this] {
            auto* view = static_cast<ProgressView*>(m_frames.at(Screen::Progress));
            // The run may have ended while the question was open. Its runEnded() call then found
            // m_closeWhenStopped unset and did nothing, so the window has to be closed from here.
            if (!view->running()) {
                close();
                return;
            }
            // Set before cancelRun, so that runEnded() finds it even if the run ends during that
            // call.
            m_closeWhenStopped = true;
            view->cancelRun(
                QStringLiteral("Deteniendo… la ventana se cerrará al terminar la operación en curso"));
        });
        return;
    }
    // Reached when no run is under way, or when the user chose not to wait for the stop.
    m_poster.close();
    QMainWindow::closeEvent(event);
}

void ListferryApp::askQuitNow() {
    // Keeps repeated closes during the stop from piling up several copies of the same question.
    if (findChild<QMessageBox*>(QStringLiteral("quit_question")) != nullptr) return;
    const Question question{.name = "quit_question",
                            .title = QStringLiteral("¿Salir ya?"),
                            .text = QStringLiteral("La sincronización se está deteniendo. Si sales ya, la "
                                                   "operación en curso se corta a medias; la próxima "
                                                   "sincronización completará lo que falte."),
                            .act = QStringLiteral("Salir ya"),
                            .actName = "quit_now",
                            .keep = QStringLiteral("Esperar"),
                            .keepName = "keep_waiting",
                            .destructive = true};
    ask(this, question, [this] {
        // Must be set before close(): closeEvent reads it to let the window go although the run
        // still reports running.
        m_quitNow = true;
        close();
    });
}

}  // namespace listferry::gui
