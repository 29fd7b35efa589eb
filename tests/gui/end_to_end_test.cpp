// The whole program through the window: the real engine and clients against the fake services, one
// run per mode, from typing the Client ID to the results screen, then what TIDAL holds afterwards.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/store/startup.h"
#include "fakes/fake_services.h"
#include "fakes/schedule_environment.h"
#include "fakes/temp_dir.h"
#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/look.h"
#include "gui/views/screen.h"
#include "gui/workers.h"
#include "gui_test_support.h"
#include "platform/browser/browser.h"

using namespace listferry;
using namespace listferry::gui;
namespace fakes = ::listferry::testing;
using fakes::FakeServices;
using fakes::SpotifyPlaylistSpec;
using fakes::SpotifyTrackSpec;
using fakes::TidalAlbumSpec;
using fakes::TidalPlaylistSpec;
using fakes::TidalTrackSpec;

namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;
constexpr int RUN_TIMEOUT_MS = 60000;
constexpr int MISSING = 9;  // the one track TIDAL does not have
const std::string RULE(26, '=');

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        applyLook(*qApp);
    }

    void init() {
        m_ids.clear();
        m_tracks.clear();
        m_dir = std::make_unique<fakes::TempDir>();
        m_cwd = std::make_unique<fakes::CwdGuard>(m_dir->path());
        start_engine();
        m_fake = std::make_unique<FakeServices>();
        m_fake->export_environment();
        browser::set_opener(
            [fake = m_fake.get()](const std::string& url) { return fake->open_in_browser(url); });
        // The device login confirms on the second poll, without waiting between polls.
        m_fake->with_world([](fakes::World& world) {
            world.tidal.settings.interval = 0;
            world.tidal.settings.pending_polls = 1;
        });
    }

    void cleanup() {
        WAIT_FOR_WORKERS();
        m_window.reset();
        browser::set_opener({});
        m_fake.reset();
        m_cwd.reset();
        m_dir.reset();
    }

    // The same library for every mode:
    //   "Mañana"           tracks 1, 2 and 9 (TIDAL lacks 9); not on TIDAL yet
    //   "Noche"            tracks 3, 4; TIDAL has a "Noche" holding track 4
    //   "De otra persona"  followed, owned by someone else: never copied
    //   saved tracks       5, 6, 9 (newest first), reported as the playlist "Favorites"
    // Playlists are "title: tracks" in TIDAL's creation order; favourites in the order added.
    void eachModeRunsToTheEnd_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("linkTo");  // the playlist whose link is typed
        QTest::addColumn<int>("correct");
        QTest::addColumn<int>("notFound");
        QTest::addColumn<QStringList>("reportedPlaylists");  // blocks of the report, in order
        QTest::addColumn<QStringList>("tidalPlaylists");
        QTest::addColumn<QString>("favourites");
        QTest::newRow("all") << "_radio_all" << QString() << 2 << 1 << QStringList{"Mañana", "Noche"}
                             << QStringList{"Noche: 3,4", "Mañana: 1,2"} << QString();
        QTest::newRow("specific") << "_radio_specific"
                                  << "Mañana" << 1 << 1 << QStringList{"Mañana"}
                                  << QStringList{"Noche: 4", "Mañana: 1,2"} << QString();
        QTest::newRow("favorites") << "_radio_fav" << QString() << 1 << 1 << QStringList{"Favorites"}
                                   << QStringList{"Noche: 4"} << "6,5";
    }
    void eachModeRunsToTheEnd() {
        QFETCH(QString, radio);
        QFETCH(QString, linkTo);
        QFETCH(int, correct);
        QFETCH(int, notFound);
        QFETCH(QStringList, reportedPlaylists);
        QFETCH(QStringList, tidalPlaylists);
        QFETCH(QString, favourites);

        buildLibrary();
        m_window = std::make_unique<ListferryApp>(makeRealEngine());
        connectBoth();
        if (QTest::currentTestFailed()) return;

        // Options: the mode, and for one playlist its link as the share menu gives it.
        click(find<QRadioButton>(radio.toLatin1().constData()));
        if (!linkTo.isEmpty())
            QTest::keyClicks(find<QLineEdit>("_uri_entry"),
                             QStringLiteral("https://open.spotify.com/playlist/%1?si=4f2a")
                                 .arg(QString::fromStdString(m_ids.at(linkTo))));
        click(find<QPushButton>("_sync_btn"));
        QCOMPARE(m_window->currentScreen(), Screen::Progress);

        auto* status = find<QLabel>("_status_lbl");
        QTRY_VERIFY2_WITH_TIMEOUT(
            status->text() == QStringLiteral("¡Sincronización completada!"),
            qPrintable(status->text() + "\n" + find<QPlainTextEdit>("_log")->toPlainText()), RUN_TIMEOUT_MS);
        QVERIFY(!find<QPlainTextEdit>("_log")->toPlainText().isEmpty());
        click(find<QPushButton>("_results_btn"));
        QCOMPARE(m_window->currentScreen(), Screen::Results);

        QCOMPARE(find<QLabel>("_ok_card")->text(), QString::number(correct));
        QCOMPARE(find<QLabel>("_fail_card")->text(), QStringLiteral("0"));
        QCOMPARE(find<QLabel>("_nf_card")->text(), QString::number(notFound));
        // The screen lists this run's missing track; the report file keeps its blocks as before.
        auto* table = find<QTableWidget>("_missing_table");
        QCOMPARE(table->rowCount(), notFound);
        const std::string missingName = m_tracks.at(MISSING)["name"].get<std::string>();
        QCOMPARE(table->item(0, 0)->text(),
                 radio == "_radio_fav" ? QStringLiteral("Favoritos") : QStringLiteral("Mañana"));
        QVERIFY(table->item(0, 1)->text().startsWith(QStringLiteral("Ada – ") +
                                                     QString::fromStdString(missingName)));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("No encontrada"));
        QCOMPARE(QString::fromStdString(listferry::gui::testing::readFile(NOT_FOUND_FILE)),
                 expectedReport(reportedPlaylists));

        QCOMPARE(tidalState(), tidalPlaylists);
        QString favs;
        for (const auto& favourite : m_fake->tidal_favorites())
            favs += (favs.isEmpty() ? "" : ",") + QString::number(trackNumber(favourite.track_id));
        QCOMPARE(favs, favourites);
    }

    // The automatic sync chosen in the window runs the console program on its own, as the timer
    // would: with nobody at a terminal and no browser, on the window's kept logins. It copies the
    // library, tells the desktop what changed, and the window's first screen shows it afterwards.
    void theAutomaticSyncChosenInTheWindowRunsWithoutIt() {
        const fakes::ScheduleEnvironment environment(m_dir->path() / "env");
        environment.provide("listferry-sync", LISTFERRY_SYNC_PROGRAM);
        buildLibrary();
        m_window = std::make_unique<ListferryApp>(makeRealEngine());
        connectBoth();
        if (QTest::currentTestFailed()) return;

        auto* combo = find<QComboBox>("_schedule_combo");
        combo->setCurrentIndex(combo->findText(QStringLiteral("Cada día")));
        click(find<QPushButton>("_schedule_btn"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            find<QLabel>("_schedule_lbl")->text().startsWith(QStringLiteral("Guardada: todas tus playlists")),
            qPrintable(find<QLabel>("_schedule_lbl")->text()), CONNECT_TIMEOUT_MS);
        const std::vector<std::string> command = environment.service_command();
        QVERIFY(command.size() > 2);
        QCOMPARE(command[1], "--data-dir=" + std::filesystem::current_path().string());

        QProcess run;
        run.setStandardInputFile(QProcess::nullDevice());
        QStringList arguments;
        for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
        run.start(QString::fromStdString(command[0]), arguments);
        QVERIFY(run.waitForFinished(RUN_TIMEOUT_MS));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
        QCOMPARE(environment.browser_opened(), std::string());
        QCOMPARE(tidalState(), (QStringList{"Noche: 3,4", "Mañana: 1,2"}));
        QCOMPARE(environment.notified(),
                 std::string("--app-name=Listferry Sync\n--icon=org.listferry.Sync\nListferry "
                             "Sync\n3 canciones nuevas en 2 playlists · 1 no encontrada\n"));

        click(find<QPushButton>("_back_btn"));
        QTRY_VERIFY(find<QLabel>("_last_run_lbl")
                        ->text()
                        .contains(QStringLiteral(
                            "(automática) — 3 canciones nuevas en 2 playlists · 1 no encontrada")));
    }

    // A cancel while a playlist is read and searched ends it before any write and leaves the rest;
    // the results say so, and syncing again completes the library without repeating what was done.
    void aCancelStopsAtASafePointAndTheNextRunCompletesTheJob() {
        const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4);
        for (const auto& [name, items] : std::vector<std::pair<std::string, std::vector<Json>>>{
                 {"Uno", {t1}}, {"Dos", {t2, t3}}, {"Tres", {t3}}, {"Cuatro", {t4, t1}}})
            m_ids[QString::fromStdString(name)] =
                m_fake->add_spotify_playlist(SpotifyPlaylistSpec{.name = name, .items = items});
        auto engine = std::make_shared<HeldEngine>(makeRealEngine(), "Sincronizando: Dos");
        m_window = std::make_unique<ListferryApp>(engine);
        connectBoth();
        if (QTest::currentTestFailed()) return;
        click(find<QRadioButton>("_radio_all"));
        click(find<QPushButton>("_sync_btn"));

        // The engine is held just as "Dos" begins (after the stop check of its turn): cancel there.
        QTRY_COMPARE_WITH_TIMEOUT(engine->held.waiting(), 1, RUN_TIMEOUT_MS);
        click(find<QPushButton>("_cancel_btn"));
        engine->held.open();
        auto* status = find<QLabel>("_status_lbl");
        QTRY_VERIFY2_WITH_TIMEOUT(status->text() == QStringLiteral("Sincronización cancelada"),
                                  qPrintable(status->text()), RUN_TIMEOUT_MS);
        QCOMPARE(tidalState(), (QStringList{"Uno: 1"}));  // "Dos" had sent nothing: left untouched
        click(find<QPushButton>("_results_btn"));
        QCOMPARE(find<QLabel>("_ok_card")->text(), QStringLiteral("1"));
        QVERIFY(find<QLabel>("_summary_lbl")->text().contains("3 sin procesar"));

        click(find<QPushButton>("_new_sync_btn"));
        click(find<QPushButton>("_sync_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(
            find<QLabel>("_status_lbl")->text() == QStringLiteral("¡Sincronización completada!"),
            RUN_TIMEOUT_MS);
        QCOMPARE(tidalState(), (QStringList{"Uno: 1", "Dos: 2,3", "Tres: 3", "Cuatro: 4,1"}));
    }

    // A preview writes nothing and announces the changes; the track it did not find is picked by
    // hand in the search dialog; "Sincronizar ahora" then makes exactly the announced changes, with
    // the hand-picked track in place and no search repeated.
    void aPreviewThenAHandPickedTrackThenTheRealRun() {
        buildLibrary();
        // TIDAL has track 9 under a longer recording by another line-up: no search accepts it.
        const std::string missingName = m_tracks.at(MISSING)["name"].get<std::string>();
        m_fake->add_tidal_album(TidalAlbumSpec{.id = base() + 500 + MISSING,
                                               .title = mode() + " en directo",
                                               .artists = {"Ada y su banda"},
                                               .tracks = {TidalTrackSpec{.id = tidalId(MISSING),
                                                                         .title = missingName,
                                                                         .duration = 330,
                                                                         .artists = {"Ada y su banda"}}}});
        m_window = std::make_unique<ListferryApp>(makeRealEngine());
        connectBoth();
        if (QTest::currentTestFailed()) return;

        m_fake->clear_log();
        click(find<QRadioButton>("_radio_all"));
        click(find<QCheckBox>("_preview_check"));
        click(find<QPushButton>("_sync_btn"));
        auto* status = find<QLabel>("_status_lbl");
        QTRY_VERIFY2_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("¡Vista previa completada!")),
                                  qPrintable(status->text()), RUN_TIMEOUT_MS);
        std::size_t writes = 0;
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"})
            writes += m_fake->count_requests(method, "/tidal-api");
        QCOMPARE(writes, std::size_t{0});
        QCOMPARE(tidalState(), (QStringList{"Noche: 4"}));
        QVERIFY(!std::filesystem::exists(NOT_FOUND_FILE));

        click(find<QPushButton>("_results_btn"));
        auto* plan = find<QTableWidget>("_plan_table");
        QStringList announced;
        for (int row = 0; row < plan->rowCount(); ++row)
            announced << plan->item(row, 0)->text() + ": " + plan->item(row, 1)->text();
        QCOMPARE(announced,
                 (QStringList{"Mañana: Crear con 2 canciones", "Noche: Reescribir: 0 quitadas, 1 añadida"}));

        // The track not found, picked by hand from TIDAL's results for its prefilled query.
        click(find<QPushButton>("_review_btn"));
        QPointer<QDialog> dialog;
        QTRY_VERIFY((dialog = m_window->findChild<QDialog*>(QStringLiteral("track_search"))) != nullptr);
        auto* results = dialog->findChild<QTableWidget*>(QStringLiteral("_results_table"));
        QTRY_VERIFY_WITH_TIMEOUT(results->rowCount() > 0, CONNECT_TIMEOUT_MS);
        QCOMPARE(results->item(0, 1)->text(), QStringLiteral("Ada y su banda"));
        results->selectRow(0);
        click(dialog->findChild<QPushButton*>(QStringLiteral("_use_btn")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull() || !dialog->isVisible(), CONNECT_TIMEOUT_MS);
        QVERIFY(find<QTableWidget>("_missing_table")->item(0, 2)->text().startsWith(QStringLiteral("✓")));

        m_fake->clear_log();
        click(find<QPushButton>("_sync_now_btn"));
        QTRY_VERIFY2_WITH_TIMEOUT(status->text() == QStringLiteral("¡Sincronización completada!"),
                                  qPrintable(status->text()), RUN_TIMEOUT_MS);
        QCOMPARE(tidalState(), (QStringList{"Noche: 3,4", "Mañana: 1,2,9"}));
        QCOMPARE(m_fake->count_requests("GET", "/tidal-api/v1/search"), std::size_t{0});
    }

private:
    // The real engine, held once at the progress report `message` until the test opens `held`.
    class HeldEngine final : public EngineFacade {
    public:
        HeldEngine(std::shared_ptr<EngineFacade> real, std::string message)
            : real_(std::move(real)), message_(std::move(message)) {}
        listferry::gui::testing::Gate held;

        SpotifySession open_spotify_session_gui(const std::string& id, const std::string& redirect,
                                                std::function<void(const std::string&)> onUrl,
                                                std::stop_token stop) override {
            return real_->open_spotify_session_gui(id, redirect, std::move(onUrl), std::move(stop));
        }
        TidalSession open_tidal_session(std::function<void(const std::string&)> onUrl,
                                        std::stop_token stop) override {
            return real_->open_tidal_session(std::move(onUrl), std::move(stop));
        }
        bool check_login(const TidalSession& session) override { return real_->check_login(session); }
        SpotifySession restore_spotify_session(const std::string& id, const std::string& redirect) override {
            return real_->restore_spotify_session(id, redirect);
        }
        TidalSession restore_tidal_session() override { return real_->restore_tidal_session(); }
        void forget_spotify_session(const std::string& id) override { real_->forget_spotify_session(id); }
        void forget_tidal_session() override { real_->forget_tidal_session(); }
        std::vector<sync::OwnPlaylist> list_own_playlists(SpotifySession session) override {
            return real_->list_own_playlists(std::move(session));
        }
        std::vector<TidalTrack> search_tidal_tracks(TidalSession session, const std::string& query) override {
            return real_->search_tidal_tracks(std::move(session), query);
        }
        void set_manual_match(const std::string& spotifyId, const TidalId& tidalId) override {
            real_->set_manual_match(spotifyId, tidalId);
        }
        std::optional<schedule::Kept> kept_schedule() override { return real_->kept_schedule(); }
        schedule::Applied set_schedule(schedule::Frequency frequency,
                                       const schedule::Selection& selection) override {
            return real_->set_schedule(frequency, selection);
        }
        SyncResults run_sync(const sync::SyncRequest& request, const SyncConfig& config,
                             SpotifySession spotify, TidalSession tidal,
                             const sync::ProgressCallback& progress, const RunControls& controls) override {
            const sync::ProgressCallback holding = [this, &progress](int current, int total,
                                                                     const std::string& message) {
                if (progress) progress(current, total, message);
                if (message == message_) held.wait();
            };
            return real_->run_sync(request, config, std::move(spotify), std::move(tidal), holding, controls);
        }

    private:
        const std::shared_ptr<EngineFacade> real_;
        const std::string message_;
    };

    // Shows the window, stores the Client ID, connects both services by clicking and goes on to
    // the sync options.
    void connectBoth() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        // Connection: store the Client ID, then connect both services by clicking.
        QTest::keyClicks(find<QLineEdit>("_cid_entry"),
                         QString::fromLatin1(fakes::DEFAULT_SPOTIFY_CLIENT_ID));
        click(find<QPushButton>("_save_btn"));
        click(find<QPushButton>("_spotify_btn"));
        QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"),
                                  CONNECT_TIMEOUT_MS);
        const auto visits = m_fake->browser_visits();
        QCOMPARE(visits.size(), std::size_t{1});
        QVERIFY2(visits[0].location.starts_with("http://127.0.0.1:8888/callback?code="),
                 visits[0].location.c_str());
        QCOMPARE(visits[0].callback_status, 200);

        click(find<QPushButton>("_tidal_btn"));
        QPointer<QDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<QDialog*>("tidal_url_dialog")) != nullptr,
                                 CONNECT_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"),
                                  CONNECT_TIMEOUT_MS);
        QVERIFY(std::filesystem::exists(".session.yml"));
        QTRY_VERIFY(dialog.isNull());  // the login has ended: its dialog closed by itself

        auto* next = find<QPushButton>("_continue_btn");
        QVERIFY(next->isEnabled());
        click(next);
        QCOMPARE(m_window->currentScreen(), Screen::SyncOptions);
    }

    template <class T>
    T* find(const char* name) const {
        T* found = m_window->frame(m_window->currentScreen())->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) qFatal("no widget named %s", name);
        return found;
    }
    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Ids carry the mode, so the process-wide match cache never carries a match from one run over.
    std::string mode() const {
        const char* tag = QTest::currentDataTag();
        return tag != nullptr ? tag : QTest::currentTestFunction();
    }
    std::int64_t base() const {
        return 900000 + 1000 * static_cast<std::int64_t>(std::hash<std::string>{}(mode()) % 500);
    }
    std::int64_t tidalId(int n) const { return base() + n; }
    int trackNumber(std::int64_t tidal_id) const { return static_cast<int>(tidal_id - base()); }

    // Track n by the artist Ada; TIDAL has it (same ISRC, an album of its own) unless n is MISSING.
    Json track(int n) {
        const std::string name = mode() + " song " + std::to_string(n);
        const std::string album = mode() + " album " + std::to_string(n);
        const std::string isrc = "ES" + mode() + std::to_string(n);
        if (n != MISSING)
            m_fake->add_tidal_album(TidalAlbumSpec{
                .id = base() + 500 + n,
                .title = album,
                .artists = {"Ada"},
                .tracks = {TidalTrackSpec{
                    .id = tidalId(n), .title = name, .isrc = isrc, .duration = 200, .artists = {"Ada"}}}});
        Json record = fakes::spotify_track(SpotifyTrackSpec{.name = name,
                                                            .artists = {"Ada"},
                                                            .album = album,
                                                            .isrc = isrc,
                                                            .duration_ms = 200000,
                                                            .track_number = 1});
        m_tracks[n] = record;
        return record;
    }

    void buildLibrary() {
        const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4), t5 = track(5), t6 = track(6);
        const Json t9 = track(MISSING);
        m_ids["Mañana"] =
            m_fake->add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mañana", .items = {t1, t2, t9}});
        m_ids["Noche"] =
            m_fake->add_spotify_playlist(SpotifyPlaylistSpec{.name = "Noche", .items = {t3, t4}});
        m_fake->add_spotify_playlist(
            SpotifyPlaylistSpec{.name = "De otra persona", .owner_id = "someone", .items = {t1}});
        for (const Json& saved : {t5, t6, t9}) m_fake->add_spotify_saved_track(saved);
        m_fake->add_tidal_playlist(TidalPlaylistSpec{.title = "Noche", .items = {tidalId(4)}});
    }

    // The report file: a block per playlist that was searched, with the missing track's line in
    // those that hold it.
    QString expectedReport(const QStringList& playlists) const {
        const Json& missing = m_tracks.at(MISSING);
        std::string text;
        for (const QString& name : playlists) {
            text += RULE + "\nPlaylist: " + name.toStdString() + "\n" + RULE + "\n";
            if (name != QStringLiteral("Noche"))
                text +=
                    missing["id"].get<std::string>() + ": Ada - " + missing["name"].get<std::string>() + "\n";
        }
        return QString::fromStdString(text);
    }

    QStringList tidalState() const {
        QStringList out;
        for (const auto& playlist : m_fake->tidal_playlists()) {
            QStringList numbers;
            for (const std::int64_t id : playlist.track_ids()) numbers << QString::number(trackNumber(id));
            out << QString::fromStdString(playlist.title) + ": " + numbers.join(',');
        }
        return out;
    }

    std::unique_ptr<fakes::TempDir> m_dir;
    std::unique_ptr<fakes::CwdGuard> m_cwd;
    std::unique_ptr<FakeServices> m_fake;
    std::unique_ptr<ListferryApp> m_window;
    std::map<QString, std::string> m_ids;  // Spotify playlist ids by name
    std::map<int, Json> m_tracks;          // Spotify track records by number
};

QTEST_MAIN(TestEndToEnd)
#include "end_to_end_test.moc"
