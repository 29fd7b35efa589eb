/*
 * Drives a Session against a fake Tidal service, from login and token refresh through reads and
 * searches to playlist writes, pacing and stops. Tests shape the service's answers with injected
 * faults or changed settings, run a call, then compare the result with the fake's request log and
 * stored playlists. Time is mostly simulated and kept in two places: the sleep hook records login
 * polls and repeat waits, while VirtualPace records the pacing of requests. The order of set-up
 * counts: a log or fault list is cleared right before the calls it should cover.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <set>
#include <thread>

#include "fakes/fake_services.h"
#include "platform/http/paging.h"
#include "platform/tasks/stop.h"
#include "platform/tidal/parsers.h"
#include "platform/tidal/session.h"
#include "platform/tidal/virtual_pace.h"

namespace listferry::tidal {
namespace {

using listferry::testing::DeviceOutcome;
using listferry::testing::FakeServices;
using listferry::testing::Fault;
using listferry::testing::TidalAlbumSpec;
using listferry::testing::TidalBudget;
using listferry::testing::TidalPlaylistSpec;
using listferry::testing::TidalTrackSpec;
using namespace std::chrono_literals;

// Counts and positions past the int range read as the nearest bound, never wrapped into a small
// number that could pass for a real one.
TEST(TidalRecords, NumbersPastTheIntRangeReadAsTheNearestBound) {
    // Cut to 32 bits this would read as 16, a believable track count, and its negative as -16. The
    // parsers must give INT_MAX and INT_MIN instead.
    constexpr long long huge = 4294967312LL;  // 2^32 + 16
    const auto album = parse_album({{"id", 1}, {"title", "A"}, {"numberOfTracks", huge}});
    ASSERT_TRUE(album);
    EXPECT_EQ(album->num_tracks, INT_MAX);
    const auto track = parse_track({{"id", 2}, {"trackNumber", huge}, {"volumeNumber", -huge}});
    ASSERT_TRUE(track);
    EXPECT_EQ(track->track_number, INT_MAX);
    EXPECT_EQ(track->volume_number, INT_MIN);
}

// The album a track record names in its short form gives the track's album title.
TEST(TidalRecords, TheAlbumTitleComesFromTheShortAlbum) {
    // The title is taken when the album is an object with a text title. A null title, a null
    // album, an album that is a bare string and a missing album all give an empty title, and the
    // track itself is still read.
    const struct {
        Json album;
        const char* title;
    } cases[] = {
        {{{"id", 5}, {"title", "Harbour Lights"}, {"cover", nullptr}}, "Harbour Lights"},
        {{{"id", 5}, {"title", nullptr}}, ""},
        {nullptr, ""},
        {"Harbour Lights", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.album.dump());
        const auto track = parse_track({{"id", 2}, {"title", "Song"}, {"album", c.album}});
        ASSERT_TRUE(track);
        EXPECT_EQ(track->album, c.title);
    }
    EXPECT_EQ(parse_track({{"id", 2}})->album, "");
}

// The two clocks are separate on purpose: paused_ adds up what the session sleeps for polls and
// repeats, pace_ holds the waits before requests. A test can so tell a repeat's wait from a pacing
// pause.
class TidalTest : public ::testing::Test {
protected:
    Config config() {
        Config c;
        c.api_url = fake_.tidal_api_url();
        c.auth_url = fake_.tidal_auth_url();
        // Adds the pause up and returns at once. The hook refers to the fixture, so a session must
        // not outlive its test.
        c.sleep = [this](std::chrono::milliseconds d) { paused_ += d; };
        c.pace_now = pace_.now();
        c.pace_wait = pace_.wait();
        return c;
    }
    std::shared_ptr<Session> logged_in() {
        auto session = std::make_shared<Session>(config());
        const auto tokens = fake_.issue_tidal_tokens();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a session.
        EXPECT_TRUE(session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token));
        return session;
    }
    // Track ids follow from the album's: album 7 gets 7001, 7002 and so on, with titles such as
    // "Harbour Lights 2" and codes such as ISRC7002. Tests rely on this scheme when they check
    // order and single tracks.
    void add_album(std::int64_t id, const std::string& title, int tracks) {
        TidalAlbumSpec album{.id = id, .title = title, .artists = {"Ada"}};
        for (int i = 1; i <= tracks; ++i)
            album.tracks.push_back(TidalTrackSpec{.id = id * 1000 + i,
                                                  .title = title + " " + std::to_string(i),
                                                  .isrc = "ISRC" + std::to_string(id * 1000 + i),
                                                  .artists = {"Ada"}});
        fake_.add_tidal_album(album);
    }

    FakeServices fake_;
    std::chrono::milliseconds paused_{0};
    VirtualPace pace_;  // the pacing of requests, on virtual time
};

TEST_F(TidalTest, DeviceLoginConfirmsAfterPendingPolls) {
    // The service answers "pending" three times before it confirms, so the login has to wait at
    // least three intervals, as checked at the end.
    fake_.with_world([](auto& w) { w.tidal.settings.pending_polls = 3; });
    auto session = std::make_shared<Session>(config());
    const DeviceLogin login = session->start_device_login();
    EXPECT_EQ(login.verification_uri_complete.rfind("link.tidal.com/", 0), 0u);  // no scheme
    session->complete_device_login(login);
    EXPECT_FALSE(session->access_token().empty());
    EXPECT_FALSE(session->refresh_token().empty());
    EXPECT_FALSE(session->session_id().empty());
    EXPECT_EQ(session->token_type(), "Bearer");
    EXPECT_EQ(session->user_id(), 51234567);
    EXPECT_EQ(session->country_code(), "ES");
    EXPECT_TRUE(session->check_login());
    EXPECT_GE(paused_, 3 * login.interval);  // waited the interval between polls
}

TEST_F(TidalTest, DeviceLoginThatDoesNotSucceedFailsClearly) {
    struct Case {
        DeviceOutcome outcome;
        bool revoked;
        const char* says;
    };
    const Case cases[] = {{DeviceOutcome::expire, false, "expired"},
                          {DeviceOutcome::deny, false, "refused"},
                          {DeviceOutcome::confirm, true, "client id setting"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        fake_.with_world([&](auto& w) {
            w.tidal.settings.device_outcome = c.outcome;
            // The world outlives each case, so client ids revoked for one case have to be cleared
            // before the next.
            w.tidal.settings.revoked_client_ids.clear();
            if (c.revoked) w.tidal.settings.revoked_client_ids.insert(DEFAULT_CLIENT_ID);
        });
        auto session = std::make_shared<Session>(config());
        try {
            // Both steps stand in one try block, so the test accepts the LoginError from the start
            // of the login or from its polling.
            session->complete_device_login(session->start_device_login());
            ADD_FAILURE() << "no failure";
        } catch (const LoginError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The service's timing values are taken within bounds: a poll a second at most, a wait of a day at
// most; a missing interval is the standard's 5 s.
TEST_F(TidalTest, DeviceLoginTimingIsTakenWithinBounds) {
    struct Case {
        const char* fields;
        std::chrono::seconds interval, lifetime;
    };
    // Values are brought into range: an interval of 0 or less becomes 1 s and a huge one 60 s,
    // while a lifetime stays between 60 s and 86400 s. Fractions are cut, so 2.9 gives 2 s, and
    // the text "300" is read as a number. 18446744073709551615 is 2^64 - 1, past a signed 64-bit
    // integer, and must land on the upper bound and not wrap to a negative number.
    const Case cases[] = {
        {R"("interval":2,"expiresIn":300)", 2s, 300s},
        {R"("interval":0,"expiresIn":0)", 1s, 60s},
        {R"("interval":-4,"expiresIn":-1)", 1s, 60s},
        {R"("interval":1e300,"expiresIn":1e300)", 60s, 86400s},
        {R"("interval":-1e300,"expiresIn":18446744073709551615)", 1s, 86400s},
        {R"("interval":2.9,"expiresIn":"300")", 2s, 300s},
        {R"("expiresIn":600)", 5s, 600s},
    };
    auto session = std::make_shared<Session>(config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // One fault answers one request, so each round injects its own. The fields are pasted in
        // as raw JSON, which lets a case leave one out or use a number no integer can hold.
        fake_.inject(
            Fault{.path_prefix = "/tidal-auth/v1/oauth2/device_authorization",
                  .status = 200,
                  .body = std::string(R"({"deviceCode":"d","userCode":"U","verificationUriComplete":)"
                                      R"("link.tidal.com/U",)") +
                          c.fields + "}"});
        const DeviceLogin login = session->start_device_login();
        EXPECT_EQ(login.interval, c.interval);
        EXPECT_EQ(login.expires_in, c.lifetime);
    }
}

TEST_F(TidalTest, DeviceLoginPollsNoFasterThanOnceASecond) {
    fake_.with_world([](auto& w) {
        w.tidal.settings.interval = 0;
        w.tidal.settings.pending_polls = 3;
    });
    std::vector<std::chrono::milliseconds> pauses;
    Config counted = config();
    counted.sleep = [&pauses](std::chrono::milliseconds d) { pauses.push_back(d); };
    auto session = std::make_shared<Session>(counted);
    session->complete_device_login(session->start_device_login());
    // Three pending answers give three pauses. The service's interval of 0 is raised to 1000 ms,
    // and without a stop token each pause reaches the hook in one piece.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, 1000ms));
}

TEST_F(TidalTest, AStopEndsTheDeviceLoginsWaitWithinAStep) {
    fake_.with_world([](auto& w) {
        // With a minute between polls, a wait that did not look at the stop would overrun the time
        // limit below by far.
        w.tidal.settings.interval = 60;
        w.tidal.settings.pending_polls = 1000;
    });
    Config real_pauses = config();
    real_pauses.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    auto session = std::make_shared<Session>(real_pauses);
    const DeviceLogin login = session->start_device_login();
    std::stop_source stop;
    // The stop has to come from another thread, since this one is blocked in the login. It is
    // asked about 300 ms into the first wait.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session->complete_device_login(login, stop.get_token()), LoginCancelled);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    // Allows the 300 ms before the stop and five checking steps as slack for a busy machine.
    EXPECT_LT(took, 300ms + 5 * STOP_CHECK_STEP);
    // The one request is the first poll, sent before the wait began.
    EXPECT_EQ(fake_.count_requests("POST", "/tidal-auth/v1/oauth2/token"), 1u);  // no poll after it
    EXPECT_THROW(session->complete_device_login(login, stop.get_token()), LoginCancelled);  // asked before
}

// A token answer's lifetime is read within a minute and a day: an ended or endless one must not set
// off a refresh before every call.
TEST_F(TidalTest, HostileTokenLifetimesDoNotRefreshBeforeEveryCall) {
    // Raw JSON for the lifetime: ended, zero, too short, far too large either way, and a string
    // that is no number.
    for (const char* expires_in : {"-5", "0", "1", "1e300", "-1e300", "1000000000000000", "\"soon\""}) {
        SCOPED_TRACE(expires_in);
        auto session = logged_in();
        fake_.expire_tidal_tokens();  // the next call's 401 sets off a refresh
        // Issued after the expiry, so this pair is valid while the session still holds the old
        // one. The injected answer below hands it over as the result of the refresh.
        const auto fresh = fake_.issue_tidal_tokens();
        fake_.inject(Fault{.path_prefix = "/tidal-auth/v1/oauth2/token",
                           .status = 200,
                           .body = R"({"access_token":")" + fresh.access_token + R"(","refresh_token":")" +
                                   fresh.refresh_token + R"(","token_type":"Bearer","expires_in":)" +
                                   expires_in + "}"});
        fake_.clear_log();
        // The first call meets a 401, refreshes and is sent again. The other three must use the
        // new token as it is; if the lifetime were believed as given, a value like -5 would bring
        // a refresh before each of them.
        for (int i = 0; i < 4; ++i) session->get_json("sessions");
        EXPECT_EQ(session->access_token(), fresh.access_token);
        EXPECT_EQ(fake_.count_requests("POST", "/tidal-auth/v1/oauth2/token"), 1u);
    }
}

// Only a bearer token is taken, in any letter case, and sent as "Bearer"; a token type or a stored
// token that would add a header line is never sent.
TEST_F(TidalTest, OnlyBearerTokensAreTakenAndNoTokenAddsAHeaderLine) {
    struct Case {
        const char* token_type;
        bool taken;
    };
    // The letter case of the type does not matter, but another type is refused, and so is "Bearer"
    // with anything behind it.
    const Case cases[] = {{"bearer", true}, {"BEARER", true}, {"MAC", false}, {"Bearer\r\nX-Evil: 1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token_type);
        auto session = logged_in();
        fake_.expire_tidal_tokens();
        const auto fresh = fake_.issue_tidal_tokens();
        // Building the body through Json escapes the CR and LF, so the answer is valid JSON and
        // the session gets the real line break back when it parses it.
        fake_.inject(Fault{
            .path_prefix = "/tidal-auth/v1/oauth2/token",
            .status = 200,
            .body =
                Json{{"access_token", fresh.access_token}, {"token_type", c.token_type}, {"expires_in", 3600}}
                    .dump()});
        fake_.clear_log();
        if (c.taken) {
            session->get_json("sessions");
            EXPECT_EQ(session->token_type(), "Bearer");
            // The last request is the call repeated after the refresh. The lower-case or
            // upper-case type of the answer must not show up in its header.
            EXPECT_EQ(fake_.requests().back().header("Authorization"), "Bearer " + fresh.access_token);
        } else {
            // The refresh itself gets an answer, but its token type is not accepted, so the call
            // ends as a failed login and not as a failed request.
            EXPECT_THROW(session->get_json("sessions"), LoginError);
        }
        for (const auto& request : fake_.requests()) EXPECT_FALSE(request.header("X-Evil")) << request.path;
    }
    const auto tokens = fake_.issue_tidal_tokens();
    fake_.clear_log();
    auto restored = std::make_shared<Session>(config());
    EXPECT_THROW(
        restored->load_oauth_session("Bearer\r\nX-Evil: 1", tokens.access_token, tokens.refresh_token),
        LoginError);
    // A bad type fails as a LoginError, a token that cannot stand in a header as a request error.
    // Callers that catch one of them do not see the other.
    EXPECT_THROW(
        restored->load_oauth_session("Bearer", tokens.access_token + "\r\nX-Evil: 1", tokens.refresh_token),
        http::RequestError);
    // Both loads are turned down before anything goes out; even a request without the added header
    // line would count here.
    EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(TidalTest, RestoreAcceptsRefreshesOrRefusesStoredTokens) {
    const auto tokens = fake_.issue_tidal_tokens();
    EXPECT_TRUE(std::make_shared<Session>(config())->load_oauth_session("Bearer", tokens.access_token,
                                                                        tokens.refresh_token));
    fake_.expire_tidal_tokens();  // the access token is old: a refresh brings a new one
    auto refreshed = std::make_shared<Session>(config());
    // The refresh takes place inside the load, so true also means that the session already holds a
    // working access token.
    EXPECT_TRUE(refreshed->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token));
    EXPECT_NE(refreshed->access_token(), tokens.access_token);
    EXPECT_EQ(refreshed->refresh_token(), tokens.refresh_token);  // kept: the answer has none

    fake_.expire_tidal_tokens();
    // From here on neither token is of use. The load reports that with false and not with an
    // exception, which lets a caller go on to a new login.
    fake_.with_world([](auto& w) { w.tidal.settings.refuse_refresh = true; });
    EXPECT_FALSE(std::make_shared<Session>(config())->load_oauth_session("Bearer", tokens.access_token,
                                                                         tokens.refresh_token));
    EXPECT_FALSE(std::make_shared<Session>(config())->load_oauth_session("Bearer", "garbage", "garbage"));
}

TEST_F(TidalTest, ExpiredTokenIsRefreshedOnceWhileManyThreadsSearch) {
    add_album(7, "Harbour Lights", 3);
    auto session = logged_in();
    fake_.expire_tidal_tokens();
    // Taken before the threads start, so that the difference at the end counts the refreshes they
    // caused.
    const std::size_t before = fake_.count_requests("POST", "/tidal-auth/v1/oauth2/token");
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The result is counted in an atomic and checked after the joins. Each thread may run
            // into the expired token, and each must still get its albums.
            if (!session->search("Harbour Lights Ada", SearchType::albums).albums.empty()) ++found;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 8);
    // Eight threads share one session and one expired token. Those that find a refresh under way
    // or done have to take its result: a refresh per thread would give up to eight here.
    EXPECT_EQ(fake_.count_requests("POST", "/tidal-auth/v1/oauth2/token") - before, 1u);
}

TEST_F(TidalTest, EveryApiRequestCarriesTheTokenAndCountry) {
    add_album(7, "Harbour Lights", 2);
    auto session = logged_in();
    // The login's own requests are left out, so the loop looks at the search and the album
    // listing.
    fake_.clear_log();
    session->search("Harbour", SearchType::tracks);
    session->album_tracks(7);
    for (const auto& r : fake_.requests()) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.query_value("countryCode"), "ES");
        EXPECT_EQ(r.header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
    }
}

TEST_F(TidalTest, SearchAndAlbumListingGiveViewsInOrder) {
    add_album(7, "Harbour Lights", 120);  // more than one page of the largest size
    fake_.add_tidal_track(TidalTrackSpec{.id = 99,
                                         .title = "Song",
                                         .version = "Remix",
                                         .isrc = "Q1",
                                         .duration = 215,
                                         .artists = {"Ada", "Bo"},
                                         .available = false});
    auto session = logged_in();
    const auto albums = session->search("Harbour Lights Ada", SearchType::albums).albums;
    ASSERT_FALSE(albums.empty());
    EXPECT_EQ(albums[0].name, "Harbour Lights");
    EXPECT_EQ(albums[0].num_tracks, 120);
    const auto listing = session->album_tracks(7);
    ASSERT_EQ(listing.size(), 120u);
    // Position i holds track 7001 + i. The listing is put together from several pages, so a page
    // out of place or read twice shows up here.
    for (int i = 0; i < 120; ++i) EXPECT_EQ(listing[static_cast<std::size_t>(i)].id, 7000 + i + 1);

    // Unavailable tracks are reached through playlists (the service answers 404 for them by id).
    const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Old", .items = {99}});
    // Reads one raw page and maps it with parse_track, which keeps unavailable tracks in the
    // result and marks them.
    const Json page = session->get_json("playlists/" + uuid + "/tracks", {{"limit", "20"}, {"offset", "0"}});
    const auto tracks = map_page<Track>(page, &parse_track);
    ASSERT_EQ(tracks.size(), 1u);
    const auto* track = &tracks[0];
    EXPECT_EQ(track->name, "Song");
    EXPECT_EQ(track->version, "Remix");
    EXPECT_EQ(track->isrc, "Q1");
    EXPECT_EQ(track->duration, 215);
    ASSERT_EQ(track->artists.size(), 2u);
    EXPECT_EQ(track->artists[1].name, "Bo");
    EXPECT_FALSE(track->available);
}

TEST_F(TidalTest, OneTrackIsReadByIdInTheUsersCountryAndAnUnknownOneIs404) {
    add_album(7, "Harbour Lights", 2);
    auto session = logged_in();
    fake_.clear_log();
    const Track track = session->track(7002);
    EXPECT_EQ(track.id, 7002);
    EXPECT_EQ(track.name, "Harbour Lights 2");
    EXPECT_EQ(track.album, "Harbour Lights");
    EXPECT_EQ(track.isrc, "ISRC7002");
    // A single request: the album title checked above must come from the track's own record and
    // not from a second read.
    ASSERT_EQ(fake_.requests().size(), 1u);
    EXPECT_EQ(fake_.requests()[0].endpoint, "/tracks/7002");
    EXPECT_EQ(fake_.requests()[0].query_value("countryCode"), "ES");
    try {
        session->track(424242);
        ADD_FAILURE() << "an unknown track was read";
    } catch (const RequestFailed& e) {
        // The response is optional in the failure, so it is checked before its status is read.
        ASSERT_TRUE(e.response);
        EXPECT_EQ(e.response->status, 404);
        EXPECT_EQ(e.sub_status, sub_status::NOT_FOUND);
    }
}

TEST_F(TidalTest, TooBigPagesAreAskedAgainAtTheNamedSizeWhichIsRemembered) {
    const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Mix"});
    auto session = logged_in();
    fake_.clear_log();
    // The service refuses 100 and names 50 as its largest size. The call asks again with 50 by
    // itself, and the caller sees the answer to the second request.
    const Json first =
        session->get_json("playlists/" + uuid + "/tracks", {{"limit", "100"}, {"offset", "0"}});
    EXPECT_EQ(first["limit"], 50);
    session->get_json("playlists/" + uuid + "/tracks", {{"limit", "100"}, {"offset", "50"}});
    std::vector<std::string> limits;
    for (const auto& r : fake_.requests()) limits.push_back(r.query_value("limit").value_or(""));
    // The first call sent 100 and then 50. The second call also asked for 100 but went out with 50
    // straight away, so the refusal is paid for once.
    EXPECT_EQ(limits, (std::vector<std::string>{"100", "50", "50"}));

    // A size past any int is no size to ask again with: the refusal stands.
    fake_.inject(Fault{.path_prefix = "/tidal-api/v1/playlists",
                       .status = 400,
                       .body = R"({"status":400,"subStatus":1001,)"
                               R"("userMessage":"Too big page, max page size is [99999999999]"})"});
    EXPECT_THROW(session->get_json("playlists/" + uuid + "/items", {{"limit", "100"}, {"offset", "0"}}),
                 RequestFailed);
}

TEST_F(TidalTest, ThrottlingIsItsOwnFailureKind) {
    auto session = logged_in();
    // The throttling reaches the caller as an exception: a search is not repeated here, in
    // contrast to the writes further down.
    fake_.inject(Fault{.path_prefix = "/tidal-api/v1/search", .status = 429, .retry_after = 2});
    EXPECT_THROW(session->search("x", SearchType::tracks), TooManyRequests);
    fake_.inject(
        Fault{.path_prefix = "/tidal-api/v1/search",
              .status = 400,
              .body = R"({"status":400,"subStatus":1002,"userMessage":"countryCode parameter missing"})"});
    // The service may also throttle a search with a 400 that carries sub-status 1002. The status
    // alone does not tell: a 400 with sub-status 1001 is the refusal of a page size.
    EXPECT_THROW(session->search("x", SearchType::tracks), TooManyRequests);
    try {
        session->playlist("00000000-0000-0000-0000-000000000000");
        FAIL() << "no failure";
    } catch (const TooManyRequests&) {
        FAIL() << "a 404 is no throttling";
    } catch (const RequestFailed& e) {
        EXPECT_EQ(e.response->status, 404);
        // A missing playlist stays missing, so the failure must not count as one that is worth a
        // repeat.
        EXPECT_FALSE(e.is_transient());
    }
}

TEST_F(TidalTest, PlaylistsAreCreatedReadAndAppendedWithFreshTags) {
    auto session = logged_in();
    Playlist playlist = session->create_playlist("Road trip", "Songs for the car");
    EXPECT_EQ(playlist.name, "Road trip");
    EXPECT_EQ(playlist.num_tracks, 0);
    // Writes send this tag back, so a new playlist has to carry one for its first add to work.
    EXPECT_FALSE(playlist.etag.empty());
    for (std::int64_t id = 1; id <= 4; ++id) fake_.add_tidal_track(TidalTrackSpec{.id = id, .title = "T"});
    session->add_tracks(playlist, {1, 2});
    session->add_tracks(playlist, {3, 4});  // straight after: needs the tag of the first add
    EXPECT_EQ(playlist.num_tracks, 4);
    EXPECT_EQ(fake_.tidal_playlist(playlist.id)->track_ids(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    // add_tracks updates the caller's Playlist in place, its count as well as its tag. That is
    // what lets the same object be used for one write after another.
    EXPECT_EQ(playlist.etag, fake_.tidal_playlist(playlist.id)->etag);

    // A stale tag is answered 412: read again and try once more.
    fake_.inject(Fault{.method = "POST", .path_prefix = "/tidal-api/v1/playlists/", .status = 412});
    fake_.add_tidal_track(TidalTrackSpec{.id = 5, .title = "T"});
    session->add_tracks(playlist, {5});
    EXPECT_EQ(fake_.tidal_playlist(playlist.id)->track_ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    const Playlist again = session->playlist(playlist.id);
    EXPECT_EQ(again.num_tracks, 5);
    EXPECT_EQ(again.description, "Songs for the car");
}

TEST_F(TidalTest, StaleTagsAreReadAgainWithDoublingPausesThenGiveUp) {
    for (std::int64_t id = 1; id <= 3; ++id) fake_.add_tidal_track(TidalTrackSpec{.id = id, .title = "T"});
    auto session = logged_in();
    struct Write {
        const char* name;
        // Limits the fault to the write itself; the reads of the tag between the attempts must go
        // through.
        std::string method;
        std::function<void(Playlist&)> send;
        std::vector<std::int64_t> after;  // the playlist's tracks after one write
    };
    // Both start from tracks 1 and 2. The add appends track 3, while the removal takes positions
    // and not track ids, so {0} drops track 1 and leaves track 2.
    const Write writes[] = {
        {"add", "POST", [&](Playlist& p) { session->add_tracks(p, {3}); }, {1, 2, 3}},
        {"removal", "DELETE", [&](Playlist& p) { session->remove_items(p, {0}); }, {2}},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.name);
        Playlist playlist = session->playlist(fake_.add_tidal_playlist({.title = "Mix", .items = {1, 2}}));
        const std::string path = "/tidal-api/v1/playlists/" + playlist.id + "/items";
        // Three stale answers in a row are waited out: 250, 500 and 1000 ms.
        paused_ = 0ms;
        fake_.inject(Fault{.method = write.method, .path_prefix = path, .times = 3, .status = 412});
        write.send(playlist);
        EXPECT_EQ(fake_.tidal_playlist(playlist.id)->track_ids(), write.after);
        EXPECT_EQ(playlist.num_tracks, static_cast<int>(write.after.size()));
        EXPECT_EQ(playlist.etag, fake_.tidal_playlist(playlist.id)->etag);
        // 250 + 500 + 1000 = 1750 ms, one pause after each of the three stale answers.
        EXPECT_EQ(paused_, 1750ms);
        // A fourth one goes to the caller.
        paused_ = 0ms;
        // Four stale answers use up the first attempt and its three repeats.
        fake_.inject(Fault{.method = write.method, .path_prefix = path, .times = 4, .status = 412});
        try {
            write.send(playlist);
            FAIL() << "no failure";
        } catch (const RequestFailed& e) {
            EXPECT_EQ(e.response->status, 412);
            EXPECT_EQ(e.sub_status, sub_status::STALE_TAG);
        }
        // The same sum as before: after the fourth refusal there is no further pause. The track
        // list below is unchanged, so the failed write left nothing behind.
        EXPECT_EQ(paused_, 1750ms);
        EXPECT_EQ(fake_.tidal_playlist(playlist.id)->track_ids(), write.after);
    }
}

TEST_F(TidalTest, AlbumListingFailsOnAPageThatIsNotAPage) {
    add_album(7, "Harbour Lights", 120);  // pages at 0, 50 and 100
    auto session = logged_in();
    const std::string tracks = "/tidal-api/v1/albums/7/tracks";
    // A fault with nothing but a path uses up one request and leaves its answer alone. Put first
    // in a list, it moves the next fault on to the second page.
    const Fault served{.path_prefix = tracks};  // a page served as it is
    struct Case {
        const char* name;
        std::vector<Fault> faults;
    };
    // Each answer has status 200 and breaks the page in another way: no items, no fields, a limit
    // of 60 where 50 was asked, a total given as text. The last one is well formed but would need
    // 200000 requests for its listing.
    const Case cases[] = {
        {"first page without items", {Fault{.path_prefix = tracks, .drop_items = true}}},
        {"second page without items", {served, Fault{.path_prefix = tracks, .drop_items = true}}},
        {"second page empty object", {served, Fault{.path_prefix = tracks, .status = 200, .body = "{}"}}},
        {"limit above the size asked",
         {served, Fault{.path_prefix = tracks,
                        .status = 200,
                        .body = R"({"limit":60,"offset":50,"totalNumberOfItems":120,"items":[]})"}}},
        {"total not a number",
         {Fault{.path_prefix = tracks,
                .status = 200,
                .body = R"({"limit":50,"offset":0,"totalNumberOfItems":"120","items":[]})"}}},
        // A request per entry, for as long as the server keeps it up.
        {"pages of one in a long listing",
         {Fault{.path_prefix = tracks,
                .times = 1000,
                .status = 200,
                .body = R"({"limit":1,"offset":0,"totalNumberOfItems":200000,"items":[{"id":7001}]})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with 1000 repeats leaves most of them unused, and they would answer the
        // requests of whatever comes next.
        fake_.clear_faults();
        for (const Fault& f : c.faults) fake_.inject(f);
        fake_.clear_log();
        EXPECT_THROW(session->album_tracks(7), http::MalformedPage);
        // The bad page is recognised when it arrives, on the first or second request. Without this
        // bound, the listing in pages of one could run for a long time before it failed.
        EXPECT_LE(fake_.count_requests("GET", tracks), 2u);
    }
    fake_.clear_faults();
    // The same session lists the album in full afterwards, so a bad page leaves no lasting mark on
    // it.
    EXPECT_EQ(session->album_tracks(7).size(), 120u);
}

TEST_F(TidalTest, AppendingGoesAfterVideosToo) {
    fake_.add_tidal_track(TidalTrackSpec{.id = 1, .title = "T"});
    fake_.add_tidal_track(TidalTrackSpec{.id = 2, .title = "U"});
    fake_.add_tidal_video(listferry::testing::TidalVideoSpec{.id = 50, .title = "V"});
    // One track and one video: counted by tracks alone the end would be position 1, which is
    // before the video. The new track must go to position 2.
    const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Mixed", .items = {1, 50}});
    auto session = logged_in();
    Playlist playlist = session->playlist(uuid);
    session->add_tracks(playlist, {2});
    EXPECT_EQ(fake_.tidal_playlist(uuid)->item_ids(), (std::vector<std::int64_t>{1, 50, 2}));
}

TEST_F(TidalTest, FavouritesAreAddedOneById) {
    fake_.add_tidal_track(TidalTrackSpec{.id = 31, .title = "T"});
    auto session = logged_in();
    EXPECT_EQ(session->favorites_path(), "users/51234567/favorites");
    session->add_favorite_track(31);
    const auto favorites = fake_.tidal_favorites();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].track_id, 31);
}

// Paced at the run's rate with small bursts, requests from several threads stay within a budget
// of the same rate that allows bigger bursts: none is refused.
TEST_F(TidalTest, PacedRequestsOfManyThreadsStayWithinTheServicesBudget) {
    add_album(7, "Harbour Lights", 3);
    Config real_pace = config();
    // Without the virtual clock and wait the requests are paced in real time, as they must be when
    // the service counts them against a rate per second.
    real_pace.pace_now = {};
    real_pace.pace_wait = {};
    auto session = std::make_shared<Session>(real_pace);
    const auto tokens = fake_.issue_tidal_tokens();
    ASSERT_TRUE(session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token));
    session->start_run(40);
    // Set after the login, so its requests do not use up the budget. The service allows 12 at once
    // and 40 a second; 24 requests sent without pacing would soon exceed that.
    fake_.set_tidal_budget(TidalBudget{.rate = 40, .burst = 12});
    fake_.clear_log();
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 6; ++j)
                if (!session->search("Harbour Lights", SearchType::albums).albums.empty()) ++found;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 24);
    // Stricter than counting results: not one request may have been turned down on the way.
    EXPECT_EQ(fake_.tidal_budget_refusals(), 0);
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/search"), 24u);
}

// A throttling answer to one thread's request pauses the next request of another thread for its
// Retry-After, or for the first back-off without one; other failures pause nothing.
TEST_F(TidalTest, AThrottlingAnswerPausesTheRequestsOfOtherThreads) {
    add_album(7, "Harbour Lights", 3);
    const std::string throttled_search =
        R"({"status":400,"subStatus":1002,"userMessage":"countryCode parameter missing"})";
    struct Case {
        const char* name;
        Fault fault;
        std::chrono::milliseconds least, most;
    };
    // The path is filled in later, since it is the same for all cases. Without a Retry-After the
    // pause is the first back-off of 1000 ms plus up to a quarter, so at most 1250 ms. A 503 is a
    // failure but no sign of throttling, so it pauses nothing.
    const Case cases[] = {
        {"429 with Retry-After", Fault{.status = 429, .retry_after = 2}, 2000ms, 2000ms},
        {"429 without Retry-After", Fault{.status = 429}, 1000ms, 1250ms},
        {"the search's throttling 400", Fault{.status = 400, .body = throttled_search}, 1000ms, 1250ms},
        {"503", Fault{.status = 503}, 0ms, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so the pause and the lowered rate of one do not reach into
        // the next.
        auto session = logged_in();
        session->start_run(10);
        Fault fault = c.fault;
        fault.path_prefix = "/tidal-api/v1/search";
        fake_.inject(fault);
        EXPECT_THROW(session->search("Harbour Lights", SearchType::albums), http::RequestError);
        // Forgets the waits up to the failure; what is measured is the pause that the other thread
        // meets.
        pace_.clear();
        // Three tracks fit on one page, so this is a single request. A second one would wait for a
        // token of the lowered rate and break the exact limit of 2000 ms. It also goes to another
        // endpoint than the search, which shows that the pause holds for the whole session.
        std::thread other([&] { EXPECT_EQ(session->album_tracks(7).size(), 3u); });
        other.join();
        EXPECT_GE(pace_.waited(), c.least);
        EXPECT_LE(pace_.waited(), c.most);
    }
}

// A stop ends a request before it is sent and the repeat waits of writes and re-reads at once:
// nothing is sent after it.
TEST_F(TidalTest, AStopEndsRequestsAndRepeatWaitsAtOnce) {
    for (std::int64_t id = 1; id <= 2; ++id) fake_.add_tidal_track(TidalTrackSpec{.id = id, .title = "T"});
    std::stop_source stop;
    Config stopping = config();
    // The stop comes while the session waits.
    stopping.sleep = [&stop](std::chrono::milliseconds) { stop.request_stop(); };
    auto session = std::make_shared<Session>(stopping);
    const auto tokens = fake_.issue_tidal_tokens();
    ASSERT_TRUE(session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token));
    const std::string uuid = fake_.add_tidal_playlist({.title = "Mix", .items = {1}});
    Playlist playlist = session->playlist(uuid);
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        bool stopped_before;
        std::function<void()> run;
        std::size_t requests;  // sent in all
    };
    // The numbers follow from where the stop strikes: 0 when it was asked before the first
    // request, 1 when it comes in the wait between a failed write and its repeat. The re-read
    // waits before it reads, so nothing is sent there either.
    const Case cases[] = {
        {"a request", std::nullopt, true, [&] { session->search("T", SearchType::tracks); }, 0},
        {"a write's repeat", Fault{.method = "POST", .status = 503}, false,
         [&] { session->add_favorite_track(1); }, 1},
        {"a stale tag's wait", Fault{.method = "POST", .status = 412}, false,
         [&] { session->add_tracks(playlist, {2}); }, 1},
        {"a re-read's wait", std::nullopt, false,
         [&] { session->reread_until(playlist, [](const Playlist&) { return false; }); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stop cannot be taken back once asked, so each case needs a new source. It has to be in
        // place before the scope below takes its token.
        stop = std::stop_source();
        if (c.stopped_before) stop.request_stop();
        fake_.clear_faults();
        if (c.fault) {
            Fault fault = *c.fault;
            fault.path_prefix = "/tidal-api/v1";
            fake_.inject(fault);
        }
        fake_.clear_log();
        const tasks::StopScope scope(stop.get_token());
        EXPECT_THROW(c.run(), tasks::StopRequested);
        EXPECT_EQ(fake_.requests().size(), c.requests);
    }
    // The failed writes were not applied and never repeated, so the playlist still has its one
    // track and there is no favourite.
    EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(fake_.tidal_favorites().empty());
}

// The user's playlists are read at a run's first creation only; the session's own creations are
// added to them, so after a failure that may hide a creation (read again then) an earlier playlist
// of the same title is not taken for the new one.
TEST_F(TidalTest, CreationsReadTheUsersPlaylistsOnceARunAndAgainWhenUncertain) {
    // Already there before the session creates anything, with the title that is used twice below.
    const std::string theirs = fake_.add_tidal_playlist({.title = "Mix"});
    auto session = logged_in();
    session->start_run(10);
    const std::string listing = "/tidal-api/v1/users/51234567/playlists";
    fake_.clear_log();
    const std::string first = session->create_playlist("Mix", "").id;
    session->create_playlist("Road trip", "");
    session->create_playlist("Road trip 2", "");
    // Three creations, one read: the list was fetched for the first, and the session added its own
    // new playlists to what it knew.
    EXPECT_EQ(fake_.count_requests("GET", listing), 1u);

    // The playlist is created but the answer says 503, so the session cannot know which. It reads
    // the list again and looks for a "Mix" that it had not known before.
    fake_.inject(Fault{.method = "POST", .path_prefix = listing, .status = 503, .take_effect = true});
    const std::string second = session->create_playlist("Mix", "").id;
    EXPECT_EQ(fake_.count_requests("GET", listing), 2u);
    // Three creations before and one now. A fifth POST would mean that the uncertain one was
    // repeated and had left a duplicate.
    EXPECT_EQ(fake_.count_requests("POST", listing), 4u);  // not sent again
    std::set<std::string> mixes;
    for (const auto& p : fake_.tidal_playlists())
        if (p.title == "Mix") mixes.insert(p.uuid);
    // Had the session taken an older "Mix" for the new one, second would equal theirs or first,
    // and the set would be one short of the three playlists on the service.
    EXPECT_EQ(mixes, (std::set<std::string>{theirs, first, second}));

    session->start_run(10);
    session->create_playlist("Evening", "");
    // A new run drops the known list, because the user may have changed the playlists in the
    // meantime.
    EXPECT_EQ(fake_.count_requests("GET", listing), 3u);
}

// Each write survives one transient failure of each kind, and lands exactly once: a write that may
// have been applied is checked before it is sent again, one that surely was not is sent again.
TEST_F(TidalTest, WritesAreRepeatedAfterTransientFailuresAndLandOnce) {
    for (std::int64_t id = 1; id <= 3; ++id) fake_.add_tidal_track(TidalTrackSpec{.id = id, .title = "T"});
    auto session = logged_in();
    struct Failure {
        const char* name;
        Fault fault;
        std::chrono::milliseconds wait;
    };
    // take_effect marks the answers that fail although the write was applied. From the outside the
    // two 503s look alike, as do the two silently closed connections, so the session has to check
    // before it sends again. The 429 waits the 3 s it names instead of the first step of 1 s.
    const Failure failures[] = {
        {"503, not applied", Fault{.status = 503}, 1000ms},
        {"503, applied", Fault{.status = 503, .take_effect = true}, 1000ms},
        {"429 with Retry-After", Fault{.status = 429, .retry_after = 3}, 3000ms},
        {"cut answer, applied", Fault{.drop_connection = true, .take_effect = true}, 1000ms},
        {"closed unanswered, applied", Fault{.close_silently = true, .take_effect = true}, 1000ms},
        {"closed unanswered, not applied", Fault{.close_silently = true}, 1000ms},
    };
    struct Write {
        const char* name;
        std::string method;
        std::string path;  // below the API
        std::function<void()> run;
        std::function<void()> check;
    };
    // Shared by all the lambdas below: the creation sets it from its result, the other writes get
    // it from the set-up in the loop.
    std::string uuid;
    const auto tracks = [&] { return fake_.tidal_playlist(uuid)->track_ids(); };
    const Write writes[] = {
        {"create", "POST", "/users/51234567/playlists",
         [&] { uuid = session->create_playlist("Road trip", "").id; },
         [&] {
             ASSERT_EQ(fake_.tidal_playlists().size(), 1u);
             EXPECT_EQ(fake_.tidal_playlists().front().uuid, uuid);
         }},
        {"add", "POST", "/playlists/",
         [&] {
             // Reads the playlist anew for its present tag. The fault is bound to the write's
             // method, so this GET does not use it up.
             Playlist p = session->playlist(uuid);
             session->add_tracks(p, {2, 3});
             EXPECT_EQ(p.num_tracks, 3);
         },
         [&] {
             EXPECT_EQ(tracks(), (std::vector<std::int64_t>{1, 2, 3}));
         }},
        {"remove", "DELETE", "/playlists/",
         [&] {
             Playlist p = session->playlist(uuid);
             session->remove_items(p, {0});
             EXPECT_EQ(p.num_tracks, 2);
         },
         [&] {
             EXPECT_EQ(tracks(), (std::vector<std::int64_t>{2, 3}));
         }},
        {"favourite", "POST", "/users/51234567/favorites/tracks", [&] { session->add_favorite_track(3); },
         [&] {
             ASSERT_EQ(fake_.tidal_favorites().size(), 1u);
             EXPECT_EQ(fake_.tidal_favorites().front().track_id, 3);
         }},
    };
    for (const Write& write : writes) {
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(write.name) + ": " + failure.name);
            fake_.with_world([&](auto& w) {
                // Emptied for each pair of write and failure, so that the checks can ask for
                // exactly one playlist or favourite and a write applied twice shows up.
                w.tidal.playlists.clear();
                w.tidal.favorites.clear();
            });
            if (std::string(write.name) != "create") {
                uuid = fake_.add_tidal_playlist({.title = "Road trip", .items = {1}});
                // The removal starts from three tracks, so taking away position 0 leaves 2 and 3.
                // Applied a second time, it would remove track 2 as well.
                if (std::string(write.name) == "remove") fake_.set_tidal_playlist_tracks(uuid, {1, 2, 3});
            }
            fake_.clear_log();
            paused_ = 0ms;
            Fault fault = failure.fault;
            fault.method = write.method;
            fault.path_prefix = "/tidal-api/v1" + write.path;
            fake_.inject(fault);
            write.run();
            write.check();
            // One wait for one failure. The check whether the write had been applied adds no pause
            // of its own.
            EXPECT_EQ(paused_, failure.wait);
            // Sent again only when it had not been applied.
            EXPECT_EQ(fake_.count_requests(write.method, fault.path_prefix), fault.take_effect ? 1u : 2u);
        }
    }
}

// The repeats of one write wait 1, 2, 4, 8, 16 and 29 s (a minute in all), then the failure is the
// caller's; the schedule is a setting.
TEST_F(TidalTest, WriteRepeatsStopWhenTheirWaitsAreSpent) {
    fake_.add_tidal_track(TidalTrackSpec{.id = 1, .title = "T"});
    struct Case {
        std::chrono::milliseconds first, total;
        std::vector<std::chrono::milliseconds> waits;
    };
    // The waits double until the total is reached, and the last is cut to what remains: 1 + 2 + 4
    // + 8 + 16 = 31 s leaves 29 s of 60 instead of 32, and 10 + 20 = 30 ms leaves 20 ms of 50
    // instead of 40. A total of 0 allows no repeat at all.
    const Case cases[] = {{1000ms, 60000ms, {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 29000ms}},
                          {10ms, 50ms, {10ms, 20ms, 20ms}},
                          {10ms, 0ms, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.count());
        Config shortened = config();
        std::vector<std::chrono::milliseconds> waits;
        shortened.sleep = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
        shortened.write_retry_first_wait = c.first;
        shortened.write_retry_total = c.total;
        auto session = std::make_shared<Session>(shortened);
        const auto tokens = fake_.issue_tidal_tokens();
        ASSERT_TRUE(session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token));
        // The 100 failures are more than any case needs, so the rest must go before the next one
        // injects its own.
        fake_.clear_faults();
        fake_.clear_log();
        fake_.inject(Fault{.method = "POST",
                           .path_prefix = "/tidal-api/v1/users/51234567/favorites",
                           .times = 100,
                           .status = 503});
        try {
            session->add_favorite_track(1);
            FAIL() << "no failure";
        } catch (const RequestFailed& e) {
            EXPECT_EQ(e.response->status, 503);
            EXPECT_TRUE(e.is_transient());
        }
        EXPECT_EQ(waits, c.waits);
        // The first attempt and one repeat after each wait, which makes 7, 4 and 1 requests for
        // the three cases.
        EXPECT_EQ(fake_.count_requests("POST", "/tidal-api/v1/users/51234567/favorites"), c.waits.size() + 1);
        EXPECT_TRUE(fake_.tidal_favorites().empty());
    }
}

// The reads a write makes (the tag before, the count after) are repeated too, and so are the pages
// of the engine's listings.
TEST_F(TidalTest, ReadsOnAWritesPathAreRepeated) {
    fake_.add_tidal_track(TidalTrackSpec{.id = 1, .title = "T"});
    const std::string uuid = fake_.add_tidal_playlist({.title = "Mix"});
    auto session = logged_in();
    Playlist playlist;
    // With an empty tag, add_tracks has to read the playlist before it can write. That read meets
    // both dropped connections and must be repeated twice.
    playlist.id = uuid;  // as listed: no tag yet
    fake_.inject(Fault{.method = "GET",
                       .path_prefix = "/tidal-api/v1/playlists/" + uuid,
                       .times = 2,
                       .drop_connection = true});
    session->add_tracks(playlist, {1});
    EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), (std::vector<std::int64_t>{1}));
    fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/playlists/" + uuid, .status = 502});
    EXPECT_EQ(session->get_json_repeating("playlists/" + uuid + "/tracks",
                                          {{"limit", "10"}, {"offset", "0"}})["totalNumberOfItems"],
              1);
    // Nothing left over: all three failures did hit a read, so the calls succeeded by repeating
    // and not because the faults missed them.
    EXPECT_EQ(fake_.pending_faults(), 0);
}

}  // namespace
}  // namespace listferry::tidal
