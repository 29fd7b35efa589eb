// The sync options screen: the three modes, the link entry that only the specific mode enables,
// the validation of "Sincronizar" and what it stores in app_state.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "gui/app.h"
#include "gui_test_support.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

class TestSyncOptionsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_window->open();
        m_window->connectBoth();
        m_window->app().show(Screen::SyncOptions);
    }
    void cleanup() {
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    void startsWithAllPlaylistsAndTheEntryDisabled() {
        QVERIFY(radio("_radio_all")->isChecked());
        QCOMPARE(radio("_radio_all")->text(), QStringLiteral("Todas mis playlists"));
        QCOMPARE(radio("_radio_specific")->text(), QStringLiteral("Una playlist específica"));
        QCOMPARE(radio("_radio_fav")->text(), QStringLiteral("Solo mis favoritos"));
        QVERIFY(!entry()->isEnabled());
        QCOMPARE(entry()->text(), QString());
        QVERIFY(entry()->placeholderText().startsWith("https://"));
        QVERIFY(entry()->placeholderText().endsWith("/playlist/..."));
        QCOMPARE(error()->text(), QString());
    }

    void onlyTheSpecificModeEnablesTheEntryWhichKeepsItsText() {
        click(radio("_radio_specific"));
        QVERIFY(entry()->isEnabled());
        QTest::keyClicks(entry(), "spotify:playlist:abc");
        click(radio("_radio_fav"));
        QVERIFY(!entry()->isEnabled());
        QCOMPARE(entry()->text(), QStringLiteral("spotify:playlist:abc"));
        click(radio("_radio_specific"));
        QVERIFY(entry()->isEnabled());
        click(radio("_radio_all"));
        QVERIFY(!entry()->isEnabled());
    }

    void syncStoresTheChoiceOrRefusesAMissingLink_data() {
        QTest::addColumn<QString>("mode");   // radio to choose
        QTest::addColumn<QString>("typed");  // typed while the specific mode is on
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("storedMode");
        QTest::addColumn<QString>("storedUri");
        QTest::newRow("all") << "_radio_all"
                             << "" << true << "all"
                             << "";
        QTest::newRow("favorites") << "_radio_fav"
                                   << "" << true << "favorites"
                                   << "";
        QTest::newRow("specific, link with spaces")
            << "_radio_specific"
            << "  https://open.spotify.com/playlist/X1  " << true << "specific"
            << "https://open.spotify.com/playlist/X1";
        QTest::newRow("specific, no link") << "_radio_specific"
                                           << "" << false << "all"
                                           << "";
        QTest::newRow("specific, blanks only") << "_radio_specific"
                                               << "   " << false << "all"
                                               << "";
        QTest::newRow("all with a left-over link") << "_radio_all"
                                                   << " spotify:playlist:old " << true << "all"
                                                   << "spotify:playlist:old";
        QTest::newRow("favorites with a left-over link") << "_radio_fav"
                                                         << "abc " << true << "favorites"
                                                         << "abc";
    }
    void syncStoresTheChoiceOrRefusesAMissingLink() {
        QFETCH(QString, mode);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, storedMode);
        QFETCH(QString, storedUri);
        click(radio("_radio_specific"));
        QTest::keyClicks(entry(), typed);
        click(radio(mode.toLatin1().constData()));
        click(m_window->find<QPushButton>("_sync_btn"));

        const AppState& state = m_window->app().app_state;
        QCOMPARE(QString::fromStdString(state.sync_mode), storedMode);
        QCOMPARE(QString::fromStdString(state.specific_uri), storedUri);
        if (accepted) {
            QCOMPARE(m_window->app().currentScreen(), Screen::Progress);
            QCOMPARE(error()->text(), QString());
        } else {
            QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
            QCOMPARE(error()->text(), QStringLiteral("Introduce la URL o URI de la playlist."));
        }
    }

    void comingBackClearsTheMessageAndKeepsTheChoice() {
        click(radio("_radio_specific"));
        click(m_window->find<QPushButton>("_sync_btn"));
        QVERIFY(!error()->text().isEmpty());
        QTest::keyClicks(entry(), "spotify:playlist:abc");
        click(m_window->find<QPushButton>("_back_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::Auth);
        click(m_window->find<QPushButton>("_continue_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
        QCOMPARE(error()->text(), QString());
        QVERIFY(radio("_radio_specific")->isChecked());
        QVERIFY(entry()->isEnabled());
        QCOMPARE(entry()->text(), QStringLiteral("spotify:playlist:abc"));
    }

private:
    QRadioButton* radio(const char* name) const {
        return m_window->find<QRadioButton>(Screen::SyncOptions, name);
    }
    QLineEdit* entry() const { return m_window->find<QLineEdit>(Screen::SyncOptions, "_uri_entry"); }
    QLabel* error() const { return m_window->find<QLabel>(Screen::SyncOptions, "_error_lbl"); }

    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

QTEST_MAIN(TestSyncOptionsView)
#include "sync_options_view_test.moc"
