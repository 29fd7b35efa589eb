// The window's keyboard: Enter and Space press the focused button, Enter elsewhere presses the
// screen's default button, except in widgets that use Enter themselves and inside dialogs; every
// table (and list) of rows is one Tab stop, whose rows the arrows walk.
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "gui/views/widgets.h"
#include "gui_test_support.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

namespace {

// This many tracks not found, in playlist "Mix".
std::vector<listferry::MissingTrack> tracksNotFound(int count) {
    // Ids and titles carry the index, so each row is distinct: a count of 3 gives sp0, sp1 and
    // sp2. A count of zero gives an empty list.
    std::vector<listferry::MissingTrack> tracks;
    for (int i = 0; i < count; ++i)
        tracks.push_back({listferry::MissingTrack::Kind::not_found,
                          listferry::MissingTrack::Why::none,
                          "Mix",
                          "sp" + std::to_string(i),
                          "Ana",
                          "Canción " + std::to_string(i),
                          "Álbum",
                          187000,
                          {}});
    return tracks;
}

// The shown dialog of that object name over the window, once it is there.
QDialog* shownDialog(const WindowFixture& window, const char* name) {
    // The search is repeated at each poll, because the dialog may not exist yet when the click
    // that opens it returns. The lambda writes to the outer variable, so the pointer returned is
    // the one last seen visible. On a timeout qFatal ends the whole test program, so callers need
    // no null check.
    QDialog* dialog = nullptr;
    const auto shown = [&] {
        dialog = window.app().findChild<QDialog*>(QString::fromLatin1(name));
        return dialog != nullptr && dialog->isVisible();
    };
    if (!QTest::qWaitFor(shown)) qFatal("no dialog %s", name);
    return dialog;
}

}  // namespace

// A screen of each kind of widget, with "Continuar" as its default button; each press is counted.
class TestScreen : public QWidget {
public:
    // The child widgets come from the member initializers, which run before this body, so all of
    // them exist when the layout and the connections are made.
    TestScreen() {
        auto* column = new QVBoxLayout(this);
        const QList<QWidget*> widgets{other, fallback, plainField, ownField, editor, log, radio, link};
        for (QWidget* widget : widgets) column->addWidget(widget);
        // These object names are the values of the "focus" column in the key table below, which
        // finds the widgets by them; rename both together.
        other->setObjectName(QStringLiteral("other"));
        fallback->setObjectName(QStringLiteral("fallback"));
        plainField->setObjectName(QStringLiteral("plainField"));
        ownField->setObjectName(QStringLiteral("ownField"));
        editor->setObjectName(QStringLiteral("editor"));
        log->setObjectName(QStringLiteral("log"));
        // Being read-only is all that sets this view apart from the editor: Enter goes to the
        // screen's default here, but makes a new line there.
        log->setReadOnly(true);
        radio->setObjectName(QStringLiteral("radio"));
        link->setObjectName(QStringLiteral("link"));
        connect(other, &QPushButton::clicked, this, [this] { ++otherPresses; });
        connect(fallback, &QPushButton::clicked, this, [this] { ++defaultPresses; });
        connect(link, &LinkLabel::clicked, this, [this] { ++linkPresses; });
        // Only this field gets an Enter action of its own; plainField stays without one, so the
        // two show both outcomes.
        setFieldEnterAction(ownField, [this] { ++fieldActions; });
        setScreenDefault(this, fallback);
    }

    QPushButton* other = new QPushButton(QStringLiteral("Otro"), this);
    QPushButton* fallback = new QPushButton(QStringLiteral("Continuar"), this);
    QLineEdit* plainField = new QLineEdit(this);
    QLineEdit* ownField = new QLineEdit(this);
    QPlainTextEdit* editor = new QPlainTextEdit(this);
    QPlainTextEdit* log = new QPlainTextEdit(this);
    QRadioButton* radio = new QRadioButton(QStringLiteral("Todas"), this);
    LinkLabel* link = new LinkLabel(QStringLiteral("guía"), this);
    // The counters start at zero with each new screen, so a test can compare absolute numbers.
    int otherPresses = 0;
    int defaultPresses = 0;
    int linkPresses = 0;
    int fieldActions = 0;
};

// Qt Test runs init() and cleanup() around each test function and around each row of its data
// table, so no row sees the presses or the focus left by an earlier one.
class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        installKeyboard(app);
        installKeyboard(app);  // a second call adds no second handler: one key, one press
    }
    // The window must be active before a test starts, since a widget gets keyboard focus only in
    // the active window.
    void init() {
        m_screen = std::make_unique<TestScreen>();
        m_screen->show();
        QApplication::setActiveWindow(m_screen.get());
        QVERIFY(QTest::qWaitForWindowActive(m_screen.get()));
    }
    // Also correct after a test that has released or already reset the screen: resetting an empty
    // pointer does nothing.
    void cleanup() { m_screen.reset(); }

    // Each row names the widget with the focus, the key, and the four counts expected afterwards.
    // For example, Return in plainField expects 0, 1, 0, 0: one press of the default button and
    // nothing else. Checking all four counts also catches a key that acts twice or in two places.
    void keysPressTheFocusedButtonOrTheDefault_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("otherPresses");
        QTest::addColumn<int>("defaultPresses");
        QTest::addColumn<int>("linkPresses");
        QTest::addColumn<int>("fieldActions");
        QTest::newRow("Enter on a button") << "other" << int(Qt::Key_Return) << 1 << 0 << 0 << 0;
        QTest::newRow("keypad Enter on a button") << "other" << int(Qt::Key_Enter) << 1 << 0 << 0 << 0;
        QTest::newRow("Space on a button") << "other" << int(Qt::Key_Space) << 1 << 0 << 0 << 0;
        QTest::newRow("Enter on the default itself") << "fallback" << int(Qt::Key_Return) << 0 << 1 << 0 << 0;
        QTest::newRow("Enter in a plain field") << "plainField" << int(Qt::Key_Return) << 0 << 1 << 0 << 0;
        QTest::newRow("Enter in a field with its own action")
            << "ownField" << int(Qt::Key_Return) << 0 << 0 << 0 << 1;
        QTest::newRow("Enter in an editable text view")
            << "editor" << int(Qt::Key_Return) << 0 << 0 << 0 << 0;
        QTest::newRow("Enter in a read-only log") << "log" << int(Qt::Key_Return) << 0 << 1 << 0 << 0;
        QTest::newRow("Enter on a radio button") << "radio" << int(Qt::Key_Return) << 0 << 1 << 0 << 0;
        QTest::newRow("Enter on a link") << "link" << int(Qt::Key_Return) << 0 << 0 << 1 << 0;
        QTest::newRow("Space on a link") << "link" << int(Qt::Key_Space) << 0 << 0 << 1 << 0;
        QTest::newRow("Space in a plain field") << "plainField" << int(Qt::Key_Space) << 0 << 0 << 0 << 0;
    }
    void keysPressTheFocusedButtonOrTheDefault() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, otherPresses);
        QFETCH(int, defaultPresses);
        QFETCH(int, linkPresses);
        QFETCH(int, fieldActions);
        auto* widget = m_screen->findChild<QWidget*>(focus);
        widget->setFocus();
        // Focus may arrive only once events are processed, so this waits instead of checking at
        // once.
        QTRY_VERIFY(widget->hasFocus());
        QTest::keyClick(widget, static_cast<Qt::Key>(key));
        // The counts are compared without waiting: a press has to happen while the key event is
        // being handled.
        QCOMPARE(m_screen->otherPresses, otherPresses);
        QCOMPARE(m_screen->defaultPresses, defaultPresses);
        QCOMPARE(m_screen->linkPresses, linkPresses);
        QCOMPARE(m_screen->fieldActions, fieldActions);
        // An empty editor has one block, so a count of 2 shows that the key reached the editor
        // itself and was not just swallowed.
        if (focus == "editor") QCOMPARE(m_screen->editor->blockCount(), 2);  // Enter made a new line
    }

    void aDisabledOrHiddenDefaultIsNotPressed() {
        m_screen->plainField->setFocus();
        QTRY_VERIFY(m_screen->plainField->hasFocus());
        m_screen->fallback->setEnabled(false);
        QTest::keyClick(m_screen->plainField, Qt::Key_Return);
        // The button is enabled again before it is hidden, so the second key press tests hiding
        // alone. One count of 0 at the end covers both presses.
        m_screen->fallback->setEnabled(true);
        m_screen->fallback->hide();
        QTest::keyClick(m_screen->plainField, Qt::Key_Return);
        QCOMPARE(m_screen->defaultPresses, 0);
    }

    void enterWithoutAFocusedWidgetPressesTheShownScreensDefault() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        // Adding the screen to the layout makes it a child of the window, which deletes it at the
        // end of this function. Releasing the pointer first keeps cleanup() from deleting it a
        // second time.
        TestScreen* screen = m_screen.release();  // the window's child from now on
        column->addWidget(screen);
        // Done before the window is shown, so that activating it finds no child to give the focus
        // to.
        for (QWidget* widget : screen->findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), nullptr);
        // With no focused widget the key goes to the window itself, so the default has to be found
        // from the window down to the screen inside it.
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(screen->defaultPresses, 1);
    }

    // A dialog over the screen decides for itself: its own default button, never the screen's.
    void dialogsKeepTheirOwnDefault() {
        // The screen is the dialog's parent, so a search up the parents from the field could reach
        // the screen's default; the last check proves that it is not pressed. The dialog lives on
        // the stack and goes before cleanup() deletes the screen.
        QDialog dialog(m_screen.get());
        auto* column = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit(&dialog);
        auto* first = new QPushButton(QStringLiteral("Primero"), &dialog);
        auto* dialogDefault = new QPushButton(QStringLiteral("Aceptar"), &dialog);
        column->addWidget(field);
        column->addWidget(first);
        column->addWidget(dialogDefault);
        // An explicit default is needed because push buttons in a dialog are auto-default, and
        // "Primero" comes earlier in the dialog.
        dialogDefault->setDefault(true);
        int firstPresses = 0;
        connect(first, &QPushButton::clicked, &dialog, [&firstPresses] { ++firstPresses; });
        connect(dialogDefault, &QPushButton::clicked, &dialog, &QDialog::accept);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(firstPresses, 0);
        QCOMPARE(m_screen->defaultPresses, 0);
    }

    // Each table of rows in the window, and the control after it: Shift+Tab from that control enters
    // the table and marks a whole row, the arrows move between rows, and one Tab leaves it, however
    // many rows it has.
    void everyTableIsOneTabStop_data() {
        // "where" selects the path that opens the table, while "view" and "after" are object names
        // looked up in the window that holds it.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("after");
        QTest::newRow("results: the tracks") << "results"
                                             << "_missing_table"
                                             << "_new_sync_btn";
        QTest::newRow("preview: the plan") << "preview"
                                           << "_plan_table"
                                           << "_review_btn";
        QTest::newRow("the search on TIDAL") << "search"
                                             << "_results_table"
                                             << "_use_btn";
        QTest::newRow("the playlist chooser") << "chooser"
                                              << "_list"
                                              << "_all_btn";
    }
    void everyTableIsOneTabStop() {
        QFETCH(QString, where);
        QFETCH(QString, view);
        QFETCH(QString, after);
        // The plain test screen is not needed here; without it the fixture's window has the
        // activation and the focus to itself.
        m_screen.reset();
        WindowFixture fixture;
        FakeEngine& engine = fixture.engine();
        // The hooks are set before the window opens, because workers may call them from then on.
        // The search and the chooser each get three rows, the least that the wait further down
        // accepts.
        engine.search = [](const std::string&) {
            std::vector<listferry::TidalTrack> found(3);
            for (std::size_t i = 0; i < found.size(); ++i) {
                found[i].id = std::to_string(i + 1);
                found[i].name = "Canción " + std::to_string(i);
                found[i].available = true;
            }
            return found;
        };
        engine.own_playlists = [] {
            return std::vector<listferry::sync::OwnPlaylist>{
                {"id-1", "Road trip", 24}, {"id-2", "Focus", 33}, {"id-3", "Noche", 42}};
        };
        fixture.open();
        fixture.connectBoth();
        ListferryApp& app = fixture.app();
        listferry::SyncResults results;
        results.successful = {"Mix"};
        results.missing = tracksNotFound(55);
        // The preview shows its plan of 30 rows; the results show 55 missing tracks, so a table
        // with a Tab stop per row or cell would fail clearly.
        if (where == "preview") {
            results.preview = true;
            for (int i = 0; i < 30; ++i)
                results.plan.push_back(
                    {listferry::PlannedChange::Action::append, "Lista " + std::to_string(i), 10, 2, 0});
        }
        // The results are stored before the Results screen is shown, so the screen has them when
        // it comes to the front.
        app.app_state.results = results;
        QWidget* scope = &app;  // the window that holds the table
        if (where == "chooser") {
            app.show(Screen::SyncOptions);
            click(fixture.find<QPushButton>("_choose_btn"));
            scope = shownDialog(fixture, "playlist_chooser");
        } else {
            app.show(Screen::Results);
            if (where == "search") {
                // The search dialog is reached through the results screen's review button, so it
                // relies on the missing tracks set above.
                click(fixture.find<QPushButton>("_review_btn"));
                scope = shownDialog(fixture, "track_search");
            }
        }
        // The keys must go to the window that holds the table, which is the dialog for the chooser
        // and the search.
        QApplication::setActiveWindow(scope);
        QVERIFY(QTest::qWaitForWindowActive(scope));
        auto* rows = scope->findChild<QAbstractItemView*>(view);
        // Rows may come from a worker, so this waits for them. Three is the minimum, to leave room
        // for the step down.
        QTRY_VERIFY(rows->model()->rowCount() >= 3);
        auto* next = scope->findChild<QWidget*>(after);
        QTRY_VERIFY(next->isEnabled());
        // Entering the table marks a row again; the search's next button needs a row marked to be
        // there at all.
        if (where != "search") rows->clearSelection();

        next->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(next->hasFocus());
        QTest::keyClick(next, Qt::Key_Backtab);
        QTRY_VERIFY(rows->hasFocus());
        // Gives the current row if exactly its cells are selected, otherwise -1. With 4 columns, 4
        // selected cells in the current row pass; two whole rows make 8 and fail, and so does an
        // empty selection.
        const auto markedRow = [rows] {
            const QModelIndexList marked = rows->selectionModel()->selectedIndexes();
            const int columns = rows->model()->columnCount();
            if (marked.size() != columns) return -1;  // one whole row, no more
            for (const QModelIndex& index : marked)
                if (index.row() != rows->currentIndex().row()) return -1;
            return rows->currentIndex().row();
        };
        // Which row gets marked on entry is left open; the later checks are relative to it.
        // Entering at row 0 must give 1 after Down and 0 again after Up.
        const int entered = markedRow();
        QVERIFY(entered >= 0);
        QTest::keyClick(rows, Qt::Key_Down);
        QCOMPARE(markedRow(), entered + 1);
        QTest::keyClick(rows, Qt::Key_Up);
        QCOMPARE(markedRow(), entered);
        // Tab leaves at once, forward and back: the rows are no Tab stops of their own.
        QTest::keyClick(rows, Qt::Key_Tab);
        QTRY_VERIFY(next->hasFocus());
        QTest::keyClick(next, Qt::Key_Backtab);
        QTRY_VERIFY(rows->hasFocus());
        // Going backwards, only leaving the table is checked, since the control before it differs
        // from window to window.
        QTest::keyClick(rows, Qt::Key_Backtab);
        QTRY_VERIFY(!rows->hasFocus());
        // Leaving the table must not move or clear the mark.
        QCOMPARE(markedRow(), entered);
        // The cast holds because scope is either the window itself or a dialog returned by
        // shownDialog().
        if (scope != &app) static_cast<QDialog*>(scope)->reject();
        // This has to come before the function ends, while the fixture and its engine still exist;
        // cleanup() would run too late for them.
        WAIT_FOR_WORKERS();
    }

private:
    std::unique_ptr<TestScreen> m_screen;
};

// Creates the QApplication that initTestCase() and the fixture fetch through instance(). The moc
// include after it is needed because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestKeyboard)
#include "keyboard_test.moc"
