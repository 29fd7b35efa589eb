#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "platform/browser/browser.h"
#include "platform/spotify/client.h"
#include "platform/spotify/oauth.h"

namespace listferry::spotify {
namespace {

using listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
using listferry::testing::FakeServices;
using listferry::testing::Fault;
using listferry::testing::spotify_track;
using listferry::testing::SpotifyApp;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTrackSpec;
using namespace std::chrono_literals;

// Replaces the browser for one test.
struct OpenerGuard {
    explicit OpenerGuard(browser::Opener opener) { browser::set_opener(std::move(opener)); }
    ~OpenerGuard() { browser::set_opener({}); }
};

class SpotifyTest : public ::testing::Test {
protected:
    SpotifyTest()
        : redirect_("http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) +
                    "/callback") {}

    Endpoints endpoints() const { return {fake_.spotify_accounts_url(), fake_.spotify_api_url()}; }

    OAuthOptions pkce_options() const {
        OAuthOptions o;
        o.client_id = DEFAULT_SPOTIFY_CLIENT_ID;
        o.redirect_uri = redirect_;
        o.scope = "playlist-read-private user-library-read";
        o.login_timeout = 10s;
        return o;
    }

    std::shared_ptr<OAuthManager> manager(OAuthOptions options) {
        return std::make_shared<OAuthManager>(std::move(options), endpoints());
    }

    // A client that is logged in through the browser stand-in.
    SpotifyClient logged_in_client(ClientOptions client_options = {}) {
        auto auth = manager(pkce_options());
        auth->get_access_token();
        return SpotifyClient(auth, endpoints(), http::default_client(), std::move(client_options));
    }

    FakeServices fake_;
    std::string redirect_;
    OpenerGuard browser_{[this](const std::string& url) { return fake_.open_in_browser(url); }};
};

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string verifier = make_code_verifier();
    EXPECT_GE(verifier.size(), 43u);
    EXPECT_LE(verifier.size(), 128u);
    EXPECT_EQ(
        verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
        std::string::npos);
    EXPECT_NE(make_code_verifier(), verifier);
    EXPECT_EQ(base64("my-client-id:my-client-secret"), "bXktY2xpZW50LWlkOm15LWNsaWVudC1zZWNyZXQ=");
}

TEST(LoopbackAddress, OnlyLoopbackIpLiteralsOverPlainHttp) {
    struct Case {
        const char* uri;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8888/callback", true},
        {"http://[::1]:8888/callback", true},
        {"http://127.1.2.3/cb", true},
        {"http://localhost:8888/callback", false},
        {"http://127.0.0.1.evil.com:8888/cb", false},
        {"http://127.0.0.256:8888/cb", false},
        {"https://127.0.0.1:8888/callback", false},
        {"http://10.0.0.1:8888/callback", false},
        {"http://127.0.0.1:99999/callback", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(parse_loopback(c.uri).has_value(), c.loopback);
    }
    const auto address = parse_loopback("http://127.0.0.1:8888/callback?x=1");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host, "127.0.0.1");
    EXPECT_EQ(address->port, 8888);
    EXPECT_EQ(address->path, "/callback");
}

TEST_F(SpotifyTest, PkceLoginGetsATokenThatTheApiAccepts) {
    SpotifyClient client = logged_in_client();
    EXPECT_EQ(client.current_user()["id"], fake_.snapshot().spotify.user_id);
    const auto visits = fake_.browser_visits();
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
        EXPECT_EQ(e.error, "access_denied");
    }
}

TEST_F(SpotifyTest, StrayRequestsWithAWrongOrMissingStateDoNotEndTheLogin) {
    std::vector<long> stray_statuses;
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
        OpenerGuard nothing([](const std::string&) { return true; });  // the user never answers
        OAuthOptions o = pkce_options();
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
            EXPECT_NE(std::string(e.what()).find("browser"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("code_challenge"), std::string::npos) << e.what();
        }
    }
    {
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

TEST_F(SpotifyTest, ANewerLoginOnTheSameAddressEndsTheOlderOne) {
    std::promise<void> older_waiting;
    auto older_opened = older_waiting.get_future();
    std::atomic<int> opens{0};
    OpenerGuard opener([&](const std::string& url) {
        if (opens++ == 0) {
            older_waiting.set_value();  // the first attempt's user never answers
            return true;
        }
        return fake_.open_in_browser(url);
    });
    auto older = std::async(std::launch::async, [&] { return manager(pkce_options())->get_access_token(); });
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
    const std::size_t before = fake_.count_requests("POST", "/spotify-accounts/api/token");
    std::vector<std::thread> readers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            if (client.current_user().contains("id")) ++ok;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(fake_.count_requests("POST", "/spotify-accounts/api/token") - before, 1u);
}

TEST_F(SpotifyTest, RefreshKeepsOrReplacesTheRefreshTokenAsTheAnswerSays) {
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

TEST_F(SpotifyTest, RevokedRefreshTokenLeadsToANewLogin) {
    SpotifyClient client = logged_in_client();
    fake_.expire_spotify_tokens();
    fake_.revoke_spotify_refresh_tokens();
    EXPECT_NO_THROW(client.current_user());
    EXPECT_EQ(fake_.browser_visits().size(), 2u);
}

TEST_F(SpotifyTest, ConfidentialLoginSendsTheSecretAndNeverShowsIt) {
    const std::string secret = "s3cr3t-value-xyz";
    fake_.add_spotify_app(SpotifyApp{"confidential-app", secret, {redirect_}, false});
    OAuthOptions o = pkce_options();
    o.client_id = "confidential-app";
    o.client_secret = secret;
    SpotifyClient client(manager(o), endpoints());
    EXPECT_NO_THROW(client.current_user());
    const auto token_requests = fake_.requests();
    bool basic_seen = false;
    for (const auto& r : token_requests)
        if (r.endpoint == "/api/token" && r.header("Authorization").value_or("").rfind("Basic ", 0) == 0)
            basic_seen = true;
    EXPECT_TRUE(basic_seen);

    o.client_secret = "wrong-secret-abc";
    try {
        manager(o)->get_access_token();
        FAIL() << "no failure";
    } catch (const OAuthError& e) {
        EXPECT_EQ(e.error, "invalid_client");
        EXPECT_EQ(std::string(e.what()).find("wrong-secret-abc"), std::string::npos);
    }
}

TEST_F(SpotifyTest, TrackPagesCarryTheRecordUnderItemWhateverKeyTheServiceUsed) {
    const Json song =
        spotify_track(SpotifyTrackSpec{.name = "Song", .artists = {"Ada"}, .album = "Blue", .isrc = "X1"});
    const std::string playlist = fake_.add_spotify_playlist(SpotifyPlaylistSpec{
        .name = "Mix",
        .items = {song, nullptr, listferry::testing::spotify_local_track("Home", "Me", "Tape", 60000)}});
    fake_.add_spotify_saved_track(song);
    SpotifyClient client = logged_in_client();

    for (const auto keys : {listferry::testing::EntryKeys::item, listferry::testing::EntryKeys::track,
                            listferry::testing::EntryKeys::both}) {
        fake_.with_world([keys](auto& w) { w.spotify.settings.entry_keys = keys; });
        const Json page = client.playlist_items(playlist, 0);
        ASSERT_EQ(page["items"].size(), 3u);
        EXPECT_EQ(page["items"][0]["item"]["name"], "Song");
        EXPECT_TRUE(page["items"][1]["item"].is_null());
        EXPECT_TRUE(page["items"][2]["item"]["id"].is_null());  // local file passes through
    }
    const Json saved = client.current_user_saved_tracks(0);  // the service answers with "track"
    ASSERT_EQ(saved["items"].size(), 1u);
    EXPECT_EQ(saved["items"][0]["item"]["name"], "Song");
}

TEST_F(SpotifyTest, PagesFollowTheServicesOwnPageSize) {
    std::vector<Json> items;
    for (int i = 0; i < 250; ++i)
        items.push_back(spotify_track(SpotifyTrackSpec{.name = "T" + std::to_string(i), .artists = {"A"}}));
    const std::string playlist =
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Big", .items = items});
    SpotifyClient client = logged_in_client();
    const Json first = client.playlist_items(playlist, 0);
    EXPECT_EQ(first["total"], 250);
    EXPECT_EQ(first["limit"], 100);
    EXPECT_TRUE(first["next"].is_string());
    const Json last = client.playlist_items(playlist, 200);
    EXPECT_EQ(last["items"].size(), 50u);
    EXPECT_TRUE(last["next"].is_null());
    for (const auto& r : fake_.requests()) {
        if (r.endpoint.find("/items") != std::string::npos) {
            EXPECT_FALSE(r.query_value("limit"));
        }
    }
}

TEST_F(SpotifyTest, FailureKindsFollowTheAnswer) {
    std::vector<std::chrono::seconds> waits;
    SpotifyClient client = logged_in_client({.sleep = [&](std::chrono::seconds s) { waits.push_back(s); }});
    // A short 429 is waited out here, at most three times.
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/me", .times = 2, .status = 429, .retry_after = 3});
    EXPECT_NO_THROW(client.current_user());
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{3s, 3s}));
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/me", .times = 4, .status = 429, .retry_after = 1});
    try {
        client.current_user();
        FAIL() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.http_status, 429);
    }
    fake_.clear_faults();
    // A long one goes to the caller at once.
    waits.clear();
    fake_.inject(
        Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .status = 429, .retry_after = 3600});
    EXPECT_THROW(client.current_user(), ApiError);
    EXPECT_TRUE(waits.empty());

    try {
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
        EXPECT_FALSE(e.response);
        EXPECT_TRUE(e.is_transient());
    }
}

TEST(PlaylistReference, ReducesEveryKnownFormToTheId) {
    struct Case {
        const char* in;
        const char* id;  // nullptr: refused
    };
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
    EXPECT_THROW(client.playlist("../../me?x=1"), ApiError);
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
}

}  // namespace
}  // namespace listferry::spotify
