// The review of tracks not found: "Buscar en Tidal…" on the results screen opens the search dialog
// for a not-found or skipped row; the user searches, chooses with the keyboard or the mouse, and the
// choice is kept as the track's manual match, marked in the table and synced by "Sincronizar de
// nuevo".
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "engine/store/cache.h"
#include "gui/app.h"
#include "gui/views/track_search.h"
#include "gui_test_support.h"
#include "platform/http/http.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;
using listferry::MissingTrack;
using listferry::TidalTrack;

namespace {

using Kind = MissingTrack::Kind;
using Why = MissingTrack::Why;

// Builds one search result. Artists and album are fixed, so the tests can expect "Ana, Luis" and
// "Álbum" in each row. The id is held as text, which is how it later shows up in
// "set_manual_match(sp1=222)". Without a version the title is shown bare; with "Remix" it becomes
// "Canción (Remix)".
TidalTrack tidalTrack(std::int64_t id, const std::string& name, std::optional<std::string> version,
                      bool available, double seconds) {
    TidalTrack track;
    track.id = std::to_string(id);
    track.name = name;
    track.version = std::move(version);
    track.artists = {{"Ana"}, {"Luis"}};
    track.duration = seconds;
    track.available = available;
    track.album = "Álbum";
    return track;
}

// Rows: 0 and 2 are one Spotify track in two playlists; 1 was skipped after an earlier failure;
// 3 is a local file and 4 a duplicate, neither of which a search could fix.
listferry::SyncResults resultsWithMissing() {
    listferry::SyncResults results;
    results.successful = {"Noche", "Mix"};
    // The tests address table rows by their position in this list, so inserting a row in the
    // middle would shift the indexes they use.
    results.missing = {
        {Kind::not_found, Why::none, "Noche", "sp1", "Ana, Luis", "Canción", "Álbum", 187000, {}},
        {Kind::earlier_failure, Why::none, "Noche", "sp2", "Ana", "Otra", "", 0, {}},
        {Kind::not_found, Why::none, "Mix", "sp1", "Ana, Luis", "Canción", "Álbum", 187000, {}},
        {Kind::cannot_copy, Why::local_file, "Mix", "", "Yo", "grabación.mp3", "", 61000, {}},
        {Kind::cannot_copy, Why::duplicate, "Mix", "sp3", "Ana", "Canción", "Álbum", 187000, {}},
    };
    return results;
}

}  // namespace

// QTest runs init and cleanup around each test and each data row, so every one starts from a new
// window on the results screen. The private helpers look the widgets up again at each call,
// because the search dialog comes and goes during a test.
class TestTrackSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // cleanup destroys the only window after each test. Qt would by default take the closing of
    // the last window as a request to quit, while later tests still need the event loop.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    // The results are stored before the screen is shown, so that the table has rows to present
    // when a test begins.
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_window->open();
        m_window->connectBoth();
        m_window->app().app_state.results = resultsWithMissing();
        m_window->app().show(Screen::Results);
    }
    // Runs after a failed test as well, so the state it finds may be half finished. The order
    // matters: the dialog is reached through the window, and the workers are waited for while the
    // window still exists.
    void cleanup() {
        // A test may end with the dialog open, as the one about a choice that cannot be kept does.
        if (TrackSearchDialog* open = dialog()) open->done(QDialog::Rejected);
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    // Follows one track through the whole review: open by keyboard, search twice, choose, change
    // the choice by mouse, then start the sync again.
    void enterOnARowSearchesChoosesAndMarksEveryRowOfTheTrack() {
        FakeEngine& engine = m_window->engine();
        // The fake ignores the query and gives the same three tracks each time: one that is not
        // available, one available remix and one available but much shorter.
        engine.search = [](const std::string&) {
            return std::vector<TidalTrack>{tidalTrack(111, "Canción", std::nullopt, false, 187),
                                           tidalTrack(222, "Canción", "Remix", true, 187.4),
                                           tidalTrack(333, "Canción", std::nullopt, true, 61)};
        };
        QCOMPARE(table()->currentRow(), 0);  // the first reviewable row is ready
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_Return);
        QTRY_VERIFY(dialog() != nullptr);
        QCOMPARE(query()->text(), QStringLiteral("Ana, Luis Canción"));
        // The prefilled query is searched at once; Enter in the field searches what it then holds.
        QTRY_COMPARE(results()->rowCount(), 3);
        // back() is the latest engine call, so it has to be checked before the next step adds
        // another one.
        QVERIFY(engine.calls().back() == "search_tidal_tracks(Ana, Luis Canción)");
        QLabel* status = dialog()->findChild<QLabel*>(QStringLiteral("_status_lbl"));
        query()->setFocus();
        // With the prefilled text selected, typing replaces it; otherwise "Ana Luis" would be
        // added to the old query.
        query()->selectAll();
        QTest::keyClicks(query(), QStringLiteral("Ana Luis"));
        QTest::keyClick(query(), Qt::Key_Return);
        // Compared at once, without a retry: this text lasts only until the answer is delivered,
        // and a wait could miss it.
        QCOMPARE(status->text(), QStringLiteral("Buscando…"));
        // The wait is on the status and not on the row count, because three rows could still be
        // those of the first search.
        QTRY_COMPARE(status->text(), QStringLiteral("3 resultados"));
        QVERIFY(engine.calls().back() == "search_tidal_tracks(Ana Luis)");
        // A duration of 187.4 seconds is shown as 3:07, since 3 × 60 + 7 = 187 and the fraction is
        // not displayed.
        QCOMPARE(cells(1), (QStringList{"Canción (Remix)", "Ana, Luis", "Álbum", "3:07", "Sí"}));
        // value(4) gives an empty string if the column is absent, so a changed table fails the
        // comparison and does not crash the test.
        QCOMPARE(cells(0).value(4), QStringLiteral("No"));
        // The first result is chosen, but it cannot be played on TIDAL: it is no match to keep.
        QCOMPARE(results()->currentRow(), 0);
        QVERIFY(!useBtn()->isEnabled());
        // The button has to follow the current row: off at row 0, which is not available, and on
        // at row 1, which is.
        QTest::keyClick(results(), Qt::Key_Down);
        QCOMPARE(results()->currentRow(), 1);
        QVERIFY(useBtn()->isEnabled());
        // Enter in the results table does the same as the button: it keeps the current row, here
        // id 222.
        QTest::keyClick(results(), Qt::Key_Return);

        QTRY_VERIFY(dialog() == nullptr);
        QVERIFY(engine.calls().back() == "set_manual_match(sp1=222)");
        const QString marked = QStringLiteral(
            "Elegida a mano: «Canción (Remix)» de Ana, Luis. Se copiará en la próxima sincronización.");
        for (const int row : {0, 2}) {  // the same track in two playlists
            QCOMPARE(table()->item(row, 2)->text(), QStringLiteral("✓ Elegida"));
            QCOMPARE(table()->item(row, 2)->toolTip(), marked);
        }
        // Row 1 is another track, sp2, so a choice made for sp1 must leave its state alone.
        QCOMPARE(table()->item(1, 2)->text(), QStringLiteral("Omitida"));

        // A wrong pick can be changed: the chosen track is searched again and chosen anew.
        table()->setCurrentCell(0, 0);
        // A row already marked as chosen still counts as reviewable.
        QVERIFY(reviewBtn()->isEnabled());
        // The new answer has its own id, 444, so the call log can tell the second choice from the
        // first.
        engine.search = [](const std::string&) {
            return std::vector<TidalTrack>{tidalTrack(444, "Canción", "Acoustic", true, 187)};
        };
        click(reviewBtn());
        QTRY_VERIFY(dialog() != nullptr);
        QTRY_COMPARE(results()->rowCount(), 1);
        // The only result is available and becomes current without a key press, which is what
        // turns the button on.
        QTRY_VERIFY(useBtn()->isEnabled());
        click(useBtn());
        QTRY_VERIFY(dialog() == nullptr);
        QVERIFY(engine.calls().back() == "set_manual_match(sp1=444)");
        // Both rows of sp1 must show the new choice; a row still naming the remix would contradict
        // the match that was kept.
        for (const int row : {0, 2}) {
            QCOMPARE(table()->item(row, 2)->text(), QStringLiteral("✓ Elegida"));
            QVERIFY2(table()->item(row, 2)->toolTip().contains(QStringLiteral("«Canción (Acoustic)»")),
                     qPrintable(table()->item(row, 2)->toolTip()));
        }

        // "Repetir con lo elegido" runs the same selection for real, which puts the track in place.
        QPushButton* again = m_window->find<QPushButton>(Screen::Results, "_sync_now_btn");
        // The button appears only after a choice: the tests that end without one check that it is
        // hidden.
        QVERIFY(again->isVisible());
        QCOMPARE(again->text(), QStringLiteral("Repetir con lo elegido"));
        click(again);
        QCOMPARE(m_window->app().currentScreen(), Screen::Progress);
        QTRY_VERIFY(m_window->app().app_state.results.has_value());
        QVERIFY(!m_window->engine().lastRequest().preview);
    }

    // Row 2 is left out because it is the same track as row 0. A manual match is kept under the
    // Spotify id, and the local file has none; the duplicate has one, sp3, and is refused all the
    // same.
    void onlyTracksASearchCouldFixHaveTheAction_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("offered");
        QTest::newRow("not found") << 0 << true;
        QTest::newRow("skipped after an earlier failure") << 1 << true;
        QTest::newRow("local file, no Spotify id") << 3 << false;
        QTest::newRow("duplicate") << 4 << false;
    }
    // The button and the Enter key are two ways to the same action, so both must agree on whether
    // the row can be searched.
    void onlyTracksASearchCouldFixHaveTheAction() {
        QFETCH(int, row);
        QFETCH(bool, offered);
        table()->setCurrentCell(row, 0);
        QCOMPARE(reviewBtn()->isEnabled(), offered);
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_Return);
        QTRY_COMPARE(dialog() != nullptr, offered);
        // The query is the artists followed by the title, so row 1 gives "Ana" + "Otra" = "Ana
        // Otra". It is read only when a dialog was offered, since query() needs one.
        if (offered)
            QCOMPARE(query()->text(),
                     row == 1 ? QStringLiteral("Ana Otra") : QStringLiteral("Ana, Luis Canción"));
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);  // Enter pressed no other button
    }

    // An available result is on show, so a match could have been kept; leaving with Escape must
    // still keep none.
    void escapeClosesWithoutAMatch() {
        m_window->engine().search = [](const std::string&) {
            return std::vector<TidalTrack>{tidalTrack(222, "Canción", std::nullopt, true, 187)};
        };
        click(reviewBtn());
        QTRY_VERIFY(dialog() != nullptr);
        QTRY_COMPARE(results()->rowCount(), 1);
        // The key goes to the table, where the focus would be while choosing, and must still close
        // the dialog around it.
        QTest::keyClick(results(), Qt::Key_Escape);
        QTRY_VERIFY(dialog() == nullptr);
        // The whole log is searched, not just its last entry, because a match stored at any moment
        // would be wrong.
        for (const std::string& call : m_window->engine().calls())
            QVERIFY2(!call.starts_with("set_manual_match"), call.c_str());
        QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("No encontrada"));
        // isHidden() asks about the button's own state, so it does not pass merely because a
        // parent is not on screen.
        QVERIFY(m_window->find<QPushButton>(Screen::Results, "_sync_now_btn")->isHidden());
    }

    // In the failure rows, the text after the first colon is the message of the exception thrown.
    // Only the connection error gets a second line with help.
    void aSearchWithoutResultsOrAFailureSaysSo_data() {
        QTest::addColumn<QString>("failure");  // empty: TIDAL answers with no tracks
        QTest::addColumn<QString>("status");
        QTest::newRow("no results") << ""
                                    << "Tidal no encontró nada para «Ana, Luis Canción»";
        QTest::newRow("a failure") << "refused"
                                   << "No se pudo buscar en Tidal: TIDAL said no";
        QTest::newRow("no connection, with help")
            << "offline"
            << "No se pudo buscar en Tidal: GET https://openapi.tidal.com: no answer\n"
               "No hay conexión con el servicio. Comprueba tu conexión a Internet (y el proxy o el "
               "cortafuegos, si usas alguno) y vuelve a intentarlo.";
    }
    void aSearchWithoutResultsOrAFailureSaysSo() {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        // The text is captured by value, so the search has its own copy whenever it runs. The
        // return type is spelled out because "return {}" gives the compiler nothing to deduce it
        // from.
        m_window->engine().search = [failure](const std::string&) -> std::vector<TidalTrack> {
            namespace http = listferry::http;
            if (failure == "refused") throw std::runtime_error("TIDAL said no");
            if (failure == "offline")
                throw http::RequestError("GET https://openapi.tidal.com: no answer",
                                         http::TransportError::connect, std::nullopt);
            return {};
        };
        click(reviewBtn());
        QTRY_VERIFY(dialog() != nullptr);
        QLabel* label = dialog()->findChild<QLabel*>(QStringLiteral("_status_lbl"));
        QTRY_COMPARE(label->text(), status);
        QCOMPARE(results()->rowCount(), 0);
        // With no rows there is nothing to choose, so the button stays off after an empty answer
        // and after a failure alike.
        QVERIFY(!useBtn()->isEnabled());
    }

    void aChoiceThatCannotBeKeptIsShownAndMarksNothing() {
        m_window->engine().search = [](const std::string&) {
            return std::vector<TidalTrack>{tidalTrack(222, "Canción", std::nullopt, true, 187)};
        };
        // The search succeeds and only the storing fails, which separates this message from the
        // one for a failed search.
        m_window->engine().set_match = [](const std::string&, const listferry::TidalId&) {
            throw listferry::cache::StoreError("database is locked");
        };
        click(reviewBtn());
        QTRY_VERIFY(dialog() != nullptr);
        QTRY_COMPARE(results()->rowCount(), 1);
        click(useBtn());
        QLabel* label = dialog()->findChild<QLabel*>(QStringLiteral("_status_lbl"));
        QTRY_COMPARE(label->text(), QStringLiteral("No se pudo guardar tu elección: database is locked"));
        // The dialog stays open so that the message can be read and the choice is not lost.
        QVERIFY(dialog()->isVisible());
        QVERIFY(useBtn()->isEnabled());  // the user may try again
        // The row is marked only once the engine has kept the match, so a failed save leaves the
        // text as it was.
        QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("No encontrada"));
        QVERIFY(m_window->find<QPushButton>(Screen::Results, "_sync_now_btn")->isHidden());
    }

private:
    // Gives null when no dialog exists, which the tests take to mean closed. The lookup finds
    // hidden children too, so a closed dialog has to be destroyed, not just hidden, for these
    // checks to pass.
    TrackSearchDialog* dialog() const {
        return m_window->app().findChild<TrackSearchDialog*>(QStringLiteral("track_search"));
    }
    // This and the other dialog helpers use dialog() without a null check, so call them only once
    // it is known to be open.
    QLineEdit* query() const { return dialog()->findChild<QLineEdit*>(QStringLiteral("_query_entry")); }
    QTableWidget* results() const {
        return dialog()->findChild<QTableWidget*>(QStringLiteral("_results_table"));
    }
    QPushButton* useBtn() const { return dialog()->findChild<QPushButton*>(QStringLiteral("_use_btn")); }
    // Reads a row as shown, from left to right. Each cell must hold an item, since item() returns
    // null for an empty one.
    QStringList cells(int row) const {
        QStringList out;
        for (int col = 0; col < results()->columnCount(); ++col) out << results()->item(row, col)->text();
        return out;
    }
    QTableWidget* table() const { return m_window->find<QTableWidget>(Screen::Results, "_missing_table"); }
    QPushButton* reviewBtn() const { return m_window->find<QPushButton>(Screen::Results, "_review_btn"); }

    // Declared before the window, so the recorder is also destroyed after it if cleanup has not
    // reset them.
    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

// Supplies main() and the QApplication that initTestCase relies on. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTrackSearch)
#include "track_search_view_test.moc"
