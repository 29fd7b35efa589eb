/*
 * Runs the Spotify login from end to end against the fake services of the fixture: getting a
 * token, refreshing it, falling back to a new login, and the ways these fail. OpenerGuard puts a
 * test's own function in place of the browser opener. Passing the address on to open_in_browser
 * plays a user who answers, returning true alone plays one who never does, and returning false
 * means that no browser started. Tests that need a refresh expire or revoke tokens in the fake
 * first, then judge by the requests and visits it logged.
 */
#include "platform/spotify/oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/spotify/loopback.h"
#include "platform/spotify/spotify_test_fixture.h"

namespace listferry::spotify {
namespace {

using listferry::testing::OpenerGuard;
using listferry::testing::SpotifyApp;
using listferry::testing::SpotifyTest;
using namespace std::chrono_literals;

// A browser whose user has not answered yet: it keeps the login pages it was given, and the test
// approves one (through the fake services' stand-in) when it chooses.
class WaitingBrowser {
public:
    bool open(const std::string& url) {
        // The login calls this on its own thread while the test waits in first_page, so the list
        // needs the lock.
        std::lock_guard lock(mutex_);
        pages_.push_back(url);
        opened_.notify_all();
        // True tells the login that a browser started, so it goes on waiting for the answer.
        return true;
    }
    // The first page opened, once one is; nothing after `timeout`.
    std::optional<std::string> first_page(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so a page opened earlier is returned at
        // once.
        if (!opened_.wait_for(lock, timeout, [this] { return !pages_.empty(); })) return std::nullopt;
        return pages_.front();
    }
    std::size_t pages() {
        std::lock_guard lock(mutex_);
        return pages_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::vector<std::string> pages_;  // guarded by mutex_
};

TEST_F(SpotifyTest, PkceLoginGetsATokenThatTheApiAccepts) {
    SpotifyClient client = logged_in_client();
    EXPECT_EQ(client.current_user()["id"], fake_.snapshot().spotify.user_id);
    const auto visits = fake_.browser_visits();
    // One login means one visit; the lines below index it, so a different count ends the test
    // here.
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].callback_status, 200);
    EXPECT_NE(visits[0].url.find("code_challenge_method=S256"), std::string::npos);
}

TEST_F(SpotifyTest, RefusedAuthorisationIsAnOAuthFailureWithItsCode) {
    fake_.with_world([](auto& w) { w.spotify.settings.refuse_authorization = true; });
    try {
        manager(pkce_options())->get_access_token();
        FAIL() << "no failure";
    } catch (const OAuthError& e) {
        // The service's own code must arrive in `error`, where a caller can compare it, and not
        // only in the message.
        EXPECT_EQ(e.error, "access_denied");
    }
}

TEST_F(SpotifyTest, StrayRequestsWithAWrongOrMissingStateDoNotEndTheLogin) {
    std::vector<long> stray_statuses;
    // The opener runs while the login is under way, so the listener must already be answering when
    // the browser is started. Three stray requests go to the redirect address before the real
    // visit. The last one carries an error with a wrong state, which must not be taken for the
    // user's refusal.
    OpenerGuard opener([&](const std::string& url) {
        http::Client client;
        for (const std::string query :
             {"?code=forged&state=wrong", "?code=forged", "?error=access_denied&state=x"}) {
            http::Request r;
            r.url = redirect_ + query;
            stray_statuses.push_back(client.perform(r).response.status);
        }
        return fake_.open_in_browser(url);
    });
    SpotifyClient client(manager(pkce_options()), endpoints());
    EXPECT_NO_THROW(client.current_user());
    EXPECT_EQ(stray_statuses, (std::vector<long>{400, 400, 400}));
}

TEST_F(SpotifyTest, LoginFailsClearlyWhenNoAnswerComesNoBrowserStartsOrThePortIsTaken) {
    {
        // Each case has its own block, so its guard is gone before the next case begins.
        OpenerGuard nothing([](const std::string&) { return true; });  // the user never answers
        OAuthOptions o = pkce_options();
        // Nobody answers, so the whole time-out passes; 200 ms keeps the test short.
        o.login_timeout = 200ms;
        try {
            manager(o)->get_access_token();
            FAIL() << "no failure";
        } catch (const OAuthError& e) {
            EXPECT_EQ(e.error, "timeout");
        }
    }
    {
        OpenerGuard no_browser([](const std::string&) { return false; });
        try {
            manager(pkce_options())->get_access_token();
            FAIL() << "no failure";
        } catch (const OAuthError& e) {
            // The whole address, so the user can finish by hand.
            EXPECT_NE(std::string(e.what()).find("browser"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("&code_challenge="), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("&state="), std::string::npos) << e.what();
        }
    }
    {
        // The test takes the redirect port itself before the login starts, so the login cannot
        // listen there. The message must name the address and port, so the user knows what to
        // free.
        const auto address = parse_loopback(redirect_);
        ASSERT_TRUE(address);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(address->port));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
        listen(fd, 1);
        try {
            manager(pkce_options())->get_access_token();
            FAIL() << "no failure";
        } catch (const OAuthError& e) {
            EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(address->port)),
                      std::string::npos)
                << e.what();
        }
        close(fd);
    }
}

TEST_F(SpotifyTest, WithoutABrowserTheWholeAddressIsHandedOverAndTheLoginWaitsForIt) {
    OpenerGuard no_browser([](const std::string&) { return false; });
    // Carries the address from the login's thread to this one. A promise takes one value, so a
    // second call of the handler would throw.
    std::promise<std::string> handed;
    OAuthOptions o = pkce_options();
    // With this handler set, a browser that does not start no longer ends the login: the address
    // is handed over and the wait goes on.
    o.on_no_browser = [&handed](const std::string& url) { handed.set_value(url); };
    auto login = std::async(std::launch::async, [&] { return manager(o)->get_access_token(); });
    auto address = handed.get_future();
    ASSERT_EQ(address.wait_for(10s), std::future_status::ready);
    const std::string url = address.get();
    EXPECT_NE(url.find("&code_challenge="), std::string::npos) << url;
    EXPECT_NE(url.find("&state="), std::string::npos) << url;
    EXPECT_TRUE(fake_.open_in_browser(url));  // the user opens it by hand
    // get() returns once the visit above has reached the listener and the code was exchanged, and
    // it rethrows a failure of the login.
    EXPECT_FALSE(login.get().empty());
}

TEST_F(SpotifyTest, ANewerLoginOnTheSameAddressEndsTheOlderOne) {
    std::promise<void> older_waiting;
    auto older_opened = older_waiting.get_future();
    std::atomic<int> opens{0};
    OpenerGuard opener([&](const std::string& url) {
        // The counter tells the first attempt from the second; it is atomic because the two
        // openers run on different threads.
        if (opens++ == 0) {
            older_waiting.set_value();  // the first attempt's user never answers
            return true;
        }
        return fake_.open_in_browser(url);
    });
    auto older = std::async(std::launch::async, [&] { return manager(pkce_options())->get_access_token(); });
    // Without this wait the attempt below could start first, and the one expected to lose would be
    // the newer.
    older_opened.wait();
    EXPECT_FALSE(manager(pkce_options())->get_access_token().empty());
    try {
        older.get();
        FAIL() << "the older attempt went on";
    } catch (const OAuthError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST_F(SpotifyTest, ExpiredTokenIsRefreshedOnceWhileManyThreadsRead) {
    SpotifyClient client = logged_in_client();
    fake_.expire_spotify_tokens();
    // The login has already asked this endpoint for its token, so only the difference counts.
    const std::size_t before = fake_.count_requests("POST", "/spotify-accounts/api/token");
    std::vector<std::thread> readers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            if (client.current_user().contains("id")) ++ok;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(ok.load(), 8);
    // All eight readers start out with the expired token. One refresh must serve them all; a
    // refresh by each reader would give 8.
    EXPECT_EQ(fake_.count_requests("POST", "/spotify-accounts/api/token") - before, 1u);
}

TEST_F(SpotifyTest, RefreshKeepsOrReplacesTheRefreshTokenAsTheAnswerSays) {
    // One run leaves the refresh token as it is, the other has the answer replace it. The setting
    // is made before the client logs in.
    for (const bool rotate : {false, true}) {
        SCOPED_TRACE(rotate);
        fake_.with_world([rotate](auto& w) { w.spotify.settings.rotate_refresh_tokens = rotate; });
        SpotifyClient client = logged_in_client();
        for (int round = 0; round < 2; ++round) {  // the second refresh needs the right refresh token
            fake_.expire_spotify_tokens();
            EXPECT_NO_THROW(client.current_user());
        }
    }
}

// The answer to the refresh that the next call sets off (after a 401) carries `fields` with a token
// that the API accepts.
class HostileTokenAnswer : public SpotifyTest {
protected:
    // `fields` is spliced in as raw JSON, so it must be whole `"name":value` members without a
    // comma at the end. The old tokens are expired before the fresh ones are issued, so the answer
    // holds tokens that work and only `fields` can spoil it. The log is cleared last, so later
    // counts start with the refresh.
    void answer_next_refresh_with(const std::string& fields) {
        fake_.expire_spotify_tokens();
        const auto fresh = fake_.issue_spotify_tokens(testing::DEFAULT_SPOTIFY_CLIENT_ID);
        fake_.inject(testing::Fault{.path_prefix = "/spotify-accounts/api/token",
                                    .status = 200,
                                    .body = R"({"access_token":")" + fresh.access_token +
                                            R"(","refresh_token":")" + fresh.refresh_token + "\"," + fields +
                                            "}"});
        fake_.clear_log();
    }
};

// A token answer's lifetime is read within a minute and a day: an ended or endless one must not set
// off a refresh (or a new login) before every call.
TEST_F(HostileTokenAnswer, LifetimesOutOfBoundsDoNotRefreshBeforeEveryCall) {
    // The numbers are kept as text so that they reach the answer exactly as written, also where no
    // integer type could hold them.
    for (const char* expires_in : {"-5", "0", "1", "1e300", "-1e300", "1000000000000000"}) {
        SCOPED_TRACE(expires_in);
        SpotifyClient client = logged_in_client();
        answer_next_refresh_with(std::string(R"("token_type":"Bearer","expires_in":)") + expires_in);
        // The first call meets the 401 and refreshes; the other three must get by with that token.
        // A lifetime of 0 taken at its word would make them refresh again, and the count below
        // would exceed 1.
        for (int i = 0; i < 4; ++i) client.current_user();
        EXPECT_EQ(fake_.count_requests("POST", "/spotify-accounts/api/token"), 1u);
        EXPECT_EQ(fake_.count_requests("GET", "/spotify-accounts/authorize"), 0u);
    }
}

TEST_F(HostileTokenAnswer, OnlyBearerTokensAreTaken) {
    struct Case {
        const char* token_type;
        bool taken;
    };
    // The values are JSON fragments with their own quotes, so 7 stands for a number where text
    // belongs. Upper and lower case do not matter in the name. The value with a line break would
    // begin a new header line if it were copied into a request.
    const Case cases[] = {{"\"bearer\"", true},
                          {"\"BEARER\"", true},
                          {"\"MAC\"", false},
                          {"\"Bearer\\r\\nX-Evil: 1\"", false},
                          {"7", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token_type);
        auto auth = manager(pkce_options());
        // Logs in with an ordinary answer first, so the one prepared below goes to the refresh.
        auth->get_access_token();
        answer_next_refresh_with(std::string(R"("expires_in":3600,"token_type":)") + c.token_type);
        if (c.taken) {
            EXPECT_NO_THROW(auth->refresh_after_unauthorized(auth->get_access_token()));
        } else {
            EXPECT_THROW(auth->refresh_after_unauthorized(auth->get_access_token()), OAuthError);
        }
    }
}

TEST_F(SpotifyTest, RevokedRefreshTokenLeadsToANewLogin) {
    SpotifyClient client = logged_in_client();
    fake_.expire_spotify_tokens();
    fake_.revoke_spotify_refresh_tokens();
    EXPECT_NO_THROW(client.current_user());
    // The first visit is the login of the client, the second the one that replaced the refused
    // refresh token.
    EXPECT_EQ(fake_.browser_visits().size(), 2u);
}

TEST_F(SpotifyTest, ConfidentialLoginSendsTheSecretWithPkceAndNeverShowsTheSecret) {
    const std::string secret = "s3cr3t-value-xyz";
    fake_.add_spotify_app(SpotifyApp{"confidential-app", secret, {redirect_}, false});
    OAuthOptions o = pkce_options();
    o.client_id = "confidential-app";
    o.client_secret = secret;
    SpotifyClient client(manager(o), endpoints());
    EXPECT_NO_THROW(client.current_user());
    const auto visits = fake_.browser_visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_NE(visits[0].url.find("code_challenge_method=S256"), std::string::npos) << visits[0].url;
    EXPECT_NE(visits[0].url.find("code_challenge="), std::string::npos) << visits[0].url;
    bool exchange_seen = false;
    // Only the request with this grant type exchanges the code. The secret belongs in its
    // Authorization header and the PKCE verifier in its form, both at once.
    for (const auto& r : fake_.requests())
        if (r.endpoint == "/api/token" && r.form_value("grant_type") == "authorization_code") {
            exchange_seen = true;
            EXPECT_EQ(r.header("Authorization").value_or("").rfind("Basic ", 0), 0u);
            EXPECT_TRUE(r.form_value("code_verifier").has_value());
        }
    // Without this check the loop would also pass when it found no exchange at all.
    EXPECT_TRUE(exchange_seen);

    o.client_secret = "wrong-secret-abc";
    try {
        manager(o)->get_access_token();
        FAIL() << "no failure";
    } catch (const OAuthError& e) {
        EXPECT_EQ(e.error, "invalid_client");
        // An error's text may end up on a screen or in a log, so it must not repeat the secret.
        EXPECT_EQ(std::string(e.what()).find("wrong-secret-abc"), std::string::npos);
    }
}

TEST_F(SpotifyTest, ALoginWaitingForTheBrowserBlocksNoReaderOfAValidToken) {
    spotify::OAuthOptions options = pkce_options();
    options.login_timeout = 60s;  // the user takes their time; the test approves when it is ready
    const auto auth = manager(options);
    const std::string first = auth->get_access_token();
    fake_.revoke_spotify_refresh_tokens();  // so that the next refresh ends in a login

    WaitingBrowser waiting;
    // Installed after the first login, which needed a browser that answers.
    OpenerGuard opener([&](const std::string& url) { return waiting.open(url); });
    // This call blocks until the page is approved, so it needs a thread of its own.
    auto login = std::async(std::launch::async, [&] { return auth->refresh_after_unauthorized(first); });
    const auto page = waiting.first_page(30s);
    ASSERT_TRUE(page) << "no login started";

    // The login waits for the user. Readers of the still-valid token get it at once.
    auto reader = std::async(std::launch::async, [&] { return auth->get_access_token(); });
    // The 30 s are shorter than the login's 60 s time-out, so a reader stuck behind the login
    // fails here and cannot get through because the login gave up.
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready) << "a reader waited behind the login";
    EXPECT_EQ(reader.get(), first);

    // Another caller whose token was refused waits for the running login instead of starting one.
    auto second = std::async(std::launch::async, [&] { return auth->refresh_after_unauthorized(first); });
    // `second` may or may not be waiting by now. If it starts late, it finds a token newer than
    // `first` and must return that one, so the checks below hold in either order.
    EXPECT_TRUE(fake_.open_in_browser(*page));
    const std::string fresh = login.get();
    EXPECT_NE(fresh, first);
    EXPECT_EQ(second.get(), fresh);
    // A login of its own for the second caller would have opened another page.
    EXPECT_EQ(waiting.pages(), 1u);
}

}  // namespace
}  // namespace listferry::spotify
