/*
 * Tests the Spotify client against the fake services: the shape of the pages it returns, how it
 * asks for them, and what it does when the service says 429, fails or gets a bad id. Tests of
 * waiting use virtual time, where sleeps are recorded and the clock is moved by hand, except the
 * stop test, which waits for real. Faults are injected after the client has logged in, so they
 * meet the call under test. Clearing the log before a call lets a count of zero prove that nothing
 * was sent.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/spotify/client.h"
#include "platform/spotify/spotify_test_fixture.h"
#include "platform/spotify/virtual_pauses.h"
#include "platform/tasks/stop.h"

namespace listferry::spotify {
namespace {

using listferry::testing::Fault;
using listferry::testing::spotify_track;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTest;
using listferry::testing::SpotifyTrackSpec;
using namespace std::chrono_literals;

TEST_F(SpotifyTest, TrackPagesCarryTheRecordUnderItemWhateverKeyTheServiceUsed) {
    const Json song =
        spotify_track(SpotifyTrackSpec{.name = "Song", .artists = {"Ada"}, .album = "Blue", .isrc = "X1"});
    // The three entries are an ordinary track, an entry without a record and a local file.
    const std::string playlist = fake_.add_spotify_playlist(SpotifyPlaylistSpec{
        .name = "Mix",
        .items = {song, nullptr, listferry::testing::spotify_local_track("Home", "Me", "Tape", 60000)}});
    fake_.add_spotify_saved_track(song);
    SpotifyClient client = logged_in_client();

    for (const auto keys : {listferry::testing::EntryKeys::item, listferry::testing::EntryKeys::track,
                            listferry::testing::EntryKeys::both}) {
        // The same client is used throughout, so it has to go by the keys of each answer.
        fake_.with_world([keys](auto& w) { w.spotify.settings.entry_keys = keys; });
        const Json page = client.playlist_items(playlist, 0);
        // The empty entry must stay in the page: dropping it would shift the entries behind it
        // away from their offsets.
        ASSERT_EQ(page["items"].size(), 3u);
        EXPECT_EQ(page["items"][0]["item"]["name"], "Song");
        EXPECT_TRUE(page["items"][1]["item"].is_null());
        EXPECT_TRUE(page["items"][2]["item"]["id"].is_null());  // local file passes through
    }
    const Json saved = client.current_user_saved_tracks(0);  // the service answers with "track"
    ASSERT_EQ(saved["items"].size(), 1u);
    EXPECT_EQ(saved["items"][0]["item"]["name"], "Song");
}

TEST_F(SpotifyTest, PagedReadsAskForTheLargestPageSize) {
    std::vector<Json> items;
    for (int i = 0; i < 120; ++i)
        items.push_back(spotify_track(SpotifyTrackSpec{.name = "T" + std::to_string(i), .artists = {"A"}}));
    const std::string playlist =
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Big", .items = items});
    for (const Json& item : items) fake_.add_spotify_saved_track(item);
    // These 59 and "Big" make the 60 playlists expected below.
    for (int i = 0; i < 59; ++i)
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "P" + std::to_string(i)});
    SpotifyClient client = logged_in_client();
    // The check of the limits below goes over the whole log, so the login's requests must not be
    // in it.
    fake_.clear_log();

    struct Read {
        const char* name;
        std::function<Json(int)> at;
        int total;
    };
    const Read reads[] = {
        {"playlist items", [&](int offset) { return client.playlist_items(playlist, offset); }, 120},
        {"saved tracks", [&](int offset) { return client.current_user_saved_tracks(offset); }, 120},
        {"user playlists", [&](int offset) { return client.current_user_playlists(offset); }, 60},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const Json first = read.at(0);
        EXPECT_EQ(first["total"], read.total);
        EXPECT_EQ(first["limit"], PAGE_SIZE);
        EXPECT_EQ(first["items"].size(), 50u);
        const Json last = read.at(100);
        // Of 120 entries, 20 are left at offset 100. Of 60 there are none, and reading past the
        // end must give an empty page, not a failure.
        EXPECT_EQ(last["items"].size(), static_cast<std::size_t>(read.total > 100 ? read.total - 100 : 0));
    }
    for (const auto& r : fake_.requests()) {
        SCOPED_TRACE(r.endpoint);
        EXPECT_EQ(r.query_value("limit"), "50");
        // The first page of the user's playlists goes without an offset.
        if (r.endpoint == "/me/playlists") {
            // A request with a limit alone has one query value, and one with an offset has two;
            // both sides of the comparison must agree.
            EXPECT_EQ(r.query_value("offset").has_value(), r.query.size() == 2);
        } else {
            EXPECT_TRUE(r.query_value("offset"));
        }
    }
    // One request for offset 0 and one for offset 100.
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me/playlists"), 2u);
}

// A 429 is waited out on the service's terms: its Retry-After when that is short, a doubling
// back-off without one, at most three times; a long wait (or a used-up quota that names none) goes
// to the caller at once, with nothing slept.
TEST_F(SpotifyTest, A429IsWaitedOutOrToldAsAUsedUpQuota) {
    // The call succeeded in the end, gave up after its retries, or was refused at once because the
    // wait is too long or unknown.
    enum class Ends { answered, api_error, quota };
    const std::string quota_body =
        R"({"error":{"status":429,"message":"Too many requests","reason":"QUOTA_EXCEEDED"}})";
    struct Case {
        const char* name;
        // How many 429 answers come before the service answers normally again.
        int times;
        std::optional<int> retry_after;
        std::optional<std::string> body;
        Ends ends;
        // The pauses expected, in order.
        std::vector<std::chrono::milliseconds> waits;
    };
    // With four 429s the client sends, waits, sends again and so on; after the third wait the
    // fourth 429 goes to the caller, hence three waits. Without a Retry-After they double: 1, 2
    // and 4 s. The reason in the body does not decide alone: a used-up quota with a Retry-After of
    // 30 s is still waited out.
    const Case cases[] = {
        {"short Retry-After, twice", 2, 3, {}, Ends::answered, {3s, 3s}},
        {"short Retry-After, four times", 4, 1, {}, Ends::api_error, {1s, 1s, 1s}},
        {"no Retry-After, three times", 3, {}, {}, Ends::answered, {1s, 2s, 4s}},
        {"no Retry-After, four times", 4, {}, {}, Ends::api_error, {1s, 2s, 4s}},
        {"Retry-After of an hour", 1, 3600, {}, Ends::quota, {}},
        {"quota used up, short Retry-After", 1, 30, quota_body, Ends::answered, {30s}},
        {"quota used up, no Retry-After", 1, {}, quota_body, Ends::quota, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own clock and its own client, so a pause from one case cannot hold up
        // the next, and the 30 s pass without real waiting.
        listferry::testing::VirtualPauses time;
        SpotifyClient client = logged_in_client(time.options());
        fake_.inject(Fault{.method = "GET",
                           .path_prefix = "/spotify-api/v1/me",
                           .times = c.times,
                           .status = 429,
                           .retry_after = c.retry_after,
                           .body = c.body});
        // Stays as it is when the call throws nothing.
        Ends ended = Ends::answered;
        try {
            client.current_user();
        } catch (const QuotaExceeded& e) {
            ended = Ends::quota;
            EXPECT_EQ(e.http_status, 429);
        } catch (const ApiError& e) {
            ended = Ends::api_error;
            EXPECT_EQ(e.http_status, 429);
            EXPECT_TRUE(e.is_transient());
        }
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(time.waits(), c.waits);
        // Removes what is left of the fault, so the next case starts without it.
        fake_.clear_faults();
    }
}

// The quota's failure says in words what happened and when to try again, and until then the client
// sends nothing more.
TEST_F(SpotifyTest, AUsedUpQuotaIsToldAndRefusesEveryRequestUntilItsTime) {
    listferry::testing::VirtualPauses time;
    SpotifyClient client = logged_in_client(time.options());
    // The wait is 3 * 3600 = 10800 s, which the message below gives as 3 hours.
    fake_.inject(
        Fault{.method = "GET",
              .path_prefix = "/spotify-api/v1/me",
              .status = 429,
              .retry_after = 3 * 3600,
              .body = R"({"error":{"status":429,"message":"Too many requests","reason":"QUOTA_EXCEEDED"}})"});
    try {
        client.current_user();
        FAIL() << "no failure";
    } catch (const QuotaExceeded& e) {
        // A match at position 0 means that the message begins with this text.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Spotify's request quota for this app is used up; try again in about 3 hours", 0),
                  0u)
            << e.what();
        EXPECT_EQ(e.retry_after, std::optional(std::chrono::seconds(3h)));
        EXPECT_EQ(e.reason, "QUOTA_EXCEEDED");
    }
    fake_.clear_log();
    time.pass(1h);
    try {
        // Another endpoint than the one that met the 429, since the refusal holds for the whole
        // client. One of the three hours has passed, so the message must say 2.
        client.current_user_playlists();
        FAIL() << "no failure";
    } catch (const QuotaExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("try again in about 2 hours"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
    // Together with the hour above this reaches exactly three hours, when requests must go out
    // again.
    time.pass(2h);
    EXPECT_NO_THROW(client.current_user_playlists());
    // The client refused the calls and did not sleep through the quota.
    EXPECT_TRUE(time.waits().empty());
}

TEST(DescribeWait, RoundsToTheLargestFittingUnit) {
    // The times sit on either side of each change of unit. 0 s is raised to 1; 150 s are 2.5
    // minutes and round up to 3. 3569 s round to 59 minutes, while 3570 s round to 60 and so
    // become 1 hour. 35 hours stay hours, and 36 are 1.5 days, rounded up to 2.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {0s, "in about 1 second"},  {1s, "in about 1 second"},    {59s, "in about 59 seconds"},
        {60s, "in about 1 minute"}, {150s, "in about 3 minutes"}, {3569s, "in about 59 minutes"},
        {3570s, "in about 1 hour"}, {3h, "in about 3 hours"},     {35h, "in about 35 hours"},
        {36h, "in about 2 days"},   {24h * 7, "in about 7 days"},
    };
    for (const auto& [wait, text] : cases) EXPECT_EQ(describe_wait(wait), text) << wait.count();
}

// A 429 pauses every request of the client, not only the one that met it: a request that another
// thread starts meanwhile waits for the rest of that pause before it is sent.
TEST_F(SpotifyTest, A429PausesTheRequestsOfOtherThreadsToo) {
    // Guards the clock, the list of waits and both flags, which the two threads share through the
    // callbacks below.
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point now{1h};
    std::vector<std::pair<std::string, std::chrono::milliseconds>> waits;  // by thread, in order
    bool first_waiting = false;
    bool second_waited = false;
    // The first request runs on the test's own thread, and this id tells its waits from the
    // other's.
    const std::thread::id first_thread = std::this_thread::get_id();
    ClientOptions options;
    options.now = [&] {
        std::lock_guard lock(mutex);
        return now;
    };
    // The first request's wait lasts until the other thread has waited too.
    options.sleep = [&](std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        const bool first = std::this_thread::get_id() == first_thread;
        waits.emplace_back(first ? "first" : "second", wait);
        if (first) {
            first_waiting = true;
            changed.notify_all();
            // Waiting releases the lock, so the other thread can read the clock and enter its own
            // sleep. The 10 s bound keeps a failing test from hanging: without a second wait the
            // comparison at the end fails.
            changed.wait_for(lock, 10s, [&] { return second_waited; });
        } else {
            second_waited = true;
            changed.notify_all();
        }
        // The first thread moves the clock only after the second has recorded its wait. Moved
        // earlier, the pause would already be over for the second request, which would then go out
        // without waiting.
        now += wait;
        return true;
    };
    // The login comes before the fault is set, so the first wait recorded is that of the 429.
    SpotifyClient client = logged_in_client(options);
    fake_.inject(
        Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .status = 429, .retry_after = 5});
    // An exception that left the thread's function would end the program, so it is carried over to
    // this thread.
    std::exception_ptr second_failure;
    {
        // Started once the first request waits out its 429.
        std::thread starter([&] {
            {
                std::unique_lock lock(mutex);
                // When this gives up, the second request is not sent, and the checks of the waits
                // and the count report it.
                if (!changed.wait_for(lock, 10s, [&] { return first_waiting; })) return;
            }
            try {
                client.current_user_playlists();
            } catch (...) {
                second_failure = std::current_exception();
            }
        });
        EXPECT_NO_THROW(client.current_user());
        // The results of the other thread may be read only after the join.
        starter.join();
    }
    EXPECT_FALSE(second_failure);
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> expected = {{"first", 5s},
                                                                                     {"second", 5s}};
    // Both waits are the full 5 s, because the clock stood still between them.
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me/playlists"), 1u);
}

// A stop asked during a pause ends it at once: the request is not sent again, and the thread's
// work ends with tasks::StopRequested.
TEST_F(SpotifyTest, AStopEndsThePauseAtOnce) {
    SpotifyClient client = logged_in_client();  // real waits on this thread's current stop
    // 50 s are short enough to be waited out and not told as a quota, yet far longer than this
    // test should take.
    fake_.inject(
        Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .status = 429, .retry_after = 50});
    fake_.clear_log();
    std::stop_source stop;
    bool stopped = false;
    std::thread worker([&] {
        // Ties the stop to this thread, where the client's pause looks for it.
        const tasks::StopScope scope(stop.get_token());
        try {
            client.current_user();
        } catch (const tasks::StopRequested&) {
            stopped = true;
        }
    });
    while (fake_.count_requests("GET", "/spotify-api/v1/me") == 0) std::this_thread::sleep_for(5ms);
    // The log shows that the request arrived, not that the pause has begun. A stop that comes
    // first must end the pause just the same.
    stop.request_stop();
    // `stopped` is a plain bool, so it is read only after the join.
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me"), 1u);
    // A request of another thread meanwhile is paused as well, and its stop ends that too.
    const tasks::StopScope scope(stop.get_token());
    // The 429's pause still holds for the whole client, so this call has to wait before it sends.
    // The stop was asked already, so it throws at once and nothing goes out.
    EXPECT_THROW(client.current_user_playlists(), tasks::StopRequested);
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me/playlists"), 0u);
}

TEST_F(SpotifyTest, FailureKindsFollowTheAnswer) {
    SpotifyClient client = logged_in_client();
    try {
        // The id is well formed but unknown, so the request is sent and the service itself answers
        // 404.
        client.playlist("0000000000000000000000");
        FAIL() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.http_status, 404);
        EXPECT_FALSE(e.message.empty());
    }
    fake_.inject(Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .drop_connection = true});
    try {
        client.current_user();
        FAIL() << "no failure";
    } catch (const http::RequestError& e) {
        // The connection dropped before an answer, so there is no response to look at, and the
        // failure counts as one that may pass.
        EXPECT_FALSE(e.response);
        EXPECT_TRUE(e.is_transient());
    }
}

TEST(PlaylistReference, ReducesEveryKnownFormToTheId) {
    struct Case {
        const char* in;
        const char* id;  // nullptr: refused
    };
    // The accepted forms differ in scheme, old user part, language part, query, fragment and
    // blanks around the id. Refused are other kinds of object, another host, a short link, which
    // does not contain the playlist's id, and text that is no id.
    const Case cases[] = {
        {"fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:playlist:fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:user:lucia:playlist:fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2?si=a1b2c3", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"https://open.spotify.com/intl-de/playlist/fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2#x", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"  fJBd0Kh8oOOL8dKLzdocJ2 ", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:album:fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"https://open.spotify.com/album/fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"https://spotify.link/AbCdEf123", nullptr},
        {"https://evil.example/playlist/fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"../../me", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto id = playlist_id_from_reference(c.in);
        if (c.id == nullptr) {
            EXPECT_FALSE(id);
        } else {
            EXPECT_EQ(id.value_or("<none>"), c.id);
        }
    }
}

TEST_F(SpotifyTest, ABadReferenceFailsWithoutARequest) {
    SpotifyClient client = logged_in_client();
    fake_.clear_log();
    // Put into a path as it is, this text would lead to another endpoint. It is refused with
    // ApiError, the same type as the service's own refusals.
    EXPECT_THROW(client.playlist("../../me?x=1"), ApiError);
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
}

// Any track the user's library holds is read by id; the service refuses an id of the wrong length
// (400) and answers 404 for one it does not know; an id that cannot be a path segment is not sent.
TEST_F(SpotifyTest, OneTrackIsReadByIdAndBadIdsAreRefused) {
    const Json saved = spotify_track(SpotifyTrackSpec{.name = "Saved", .artists = {"Ada"}, .album = "A"});
    const Json listed = spotify_track(SpotifyTrackSpec{.name = "Listed", .artists = {"Bo"}, .album = "B"});
    fake_.add_spotify_saved_track(saved);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mix", .items = {listed}});
    SpotifyClient client = logged_in_client();
    // One track is held as a saved track and the other only in a playlist; both must come back as
    // the whole record.
    for (const Json& record : {saved, listed})
        EXPECT_EQ(client.track(record["id"].get<std::string>()), record);

    // The first id has the right form but belongs to no track. The other two are one character too
    // short and one too long; they can still be path segments, so they are sent and the service
    // refuses them.
    const struct {
        std::string id;
        long status;
    } refused[] = {
        {listferry::testing::spotify_id("nowhere"), 404},
        {saved["id"].get<std::string>().substr(1), 400},
        {saved["id"].get<std::string>() + "0", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.id);
        try {
            client.track(c.id);
            ADD_FAILURE() << "read";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.http_status, c.status);
        }
    }
    fake_.clear_log();
    // These two cannot be path segments: one would climb to another endpoint and the other would
    // leave the segment empty.
    EXPECT_THROW(client.track("../me"), ApiError);
    EXPECT_THROW(client.track(""), ApiError);
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
}

}  // namespace
}  // namespace listferry::spotify
