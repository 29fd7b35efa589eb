/*
 * Runs the Spotify login code against a fake service and checks how logins are made, kept in the
 * session file, refreshed and forgotten. A typical test logs in or plants an entry with keep(),
 * changes the fake's world or injects a fault, then opens or restores a session. It judges the
 * outcome by the exception, the fake's request log and the entries that kept() reads back from
 * disk. The file in the working directory and the request log carry over between the steps of a
 * test, so the log is cleared just before a step whose requests are counted.
 */
#include "engine/accounts/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/accounts/spotify_tokens.h"
#include "engine/sync/retry.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"

namespace listferry::auth {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::FakeServices;
using listferry::testing::SpotifyApp;
using listferry::testing::TempDir;

using listferry::testing::mode_of;
using listferry::testing::read_file;
using listferry::testing::write_file;

// Holds the process-wide browser opener for one scope and resets it to an empty one at the end, so
// that no later code calls an opener whose captured objects are gone.
struct OpenerGuard {
    explicit OpenerGuard(browser::Opener opener) { browser::set_opener(std::move(opener)); }
    ~OpenerGuard() { browser::set_opener({}); }
};

// Member order matters here. cwd_ is built from dir_, and browser_ comes last so that it is
// destroyed first: its lambda captures `this` and uses fake_. The session file has a relative
// name, so the working directory decides where it lands.
class SpotifySessionTest : public ::testing::Test {
protected:
    // redirect_ already has its value here, because default member initialisers run before the
    // constructor's body. The registered address and the one in settings() must be the same
    // string.
    SpotifySessionTest() {
        fake_.export_environment();
        fake_.add_spotify_app(SpotifyApp{"cli-app", "cli-secret", {redirect_}, false});
    }
    SpotifyConfig settings() const {
        return {{"client_id", "cli-app"},
                {"client_secret", "cli-secret"},
                {"username", "lucia"},
                {"redirect_uri", redirect_}};
    }

    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    FakeServices fake_;
    std::string redirect_ =
        "http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) + "/callback";
    OpenerGuard browser_{[this](const std::string& url) { return fake_.open_in_browser(url); }};
};

TEST_F(SpotifySessionTest, SettingsLoginAuthorisesAtOnce) {
    ::testing::internal::CaptureStdout();
    const SpotifySession session = open_spotify_session(settings());
    ::testing::internal::GetCapturedStdout();
    // Counted before the first API call, so the one token request must come from opening the
    // session and not from current_user().
    EXPECT_EQ(fake_.count_requests("POST", "/spotify-accounts/api/token"), 1u);
    EXPECT_FALSE(session->current_user()["id"].get<std::string>().empty());
}

TEST_F(SpotifySessionTest, AMissingSettingFailsBeforeAnyRequestNamingTheKey) {
    // client_secret is left out of this list because its absence means something else, as the
    // second half of the test shows.
    for (const char* key : {"client_id", "username", "redirect_uri"}) {
        SCOPED_TRACE(key);
        SpotifyConfig config = settings();
        config.erase(key);
        try {
            open_spotify_session(config);
            ADD_FAILURE() << "no failure";
        } catch (const MissingKey& e) {
            EXPECT_EQ(e.key, key);
        }
    }
    // Without a secret the Client ID is the window's: only its kept login may serve, and there is none.
    SpotifyConfig window = settings();
    window.erase("client_secret");
    EXPECT_THROW(open_spotify_session(window), spotify::LoginNeeded);
    // With both the secret and the Client ID gone, the missing key is what gets reported, not the
    // need for a login.
    window.erase("client_id");
    EXPECT_THROW(open_spotify_session(window), MissingKey);
    // Covers all five attempts above, since the log is not cleared between them.
    EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(SpotifySessionTest, ARefusedSettingsLoginReportsTheUserAndStops) {
    SpotifyConfig config = settings();
    config["client_secret"] = "wrong";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Starts at 0 so that a login that throws nothing fails the comparison with 1 as well.
    int status = 0;
    try {
        open_spotify_session(config);
    } catch (const sync::SyncAborted& stop) {
        status = stop.exit_status;
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error opening Spotify sesion; could not get token for username: lucia\n");
}

TEST_F(SpotifySessionTest, WindowLoginFailuresCarryTheirDetailAndCause) {
    fake_.with_world([](auto& w) { w.spotify.settings.refuse_authorization = true; });
    try {
        open_spotify_session_gui(listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
        FAIL() << "no failure";
    } catch (const SpotifyLoginFailed& e) {
        EXPECT_EQ(e.reason, SpotifyLoginFailed::Reason::refused);
        EXPECT_EQ(e.detail, "access_denied");
        // std::rethrow_if_nested does nothing when no cause is attached, so this also fails if the
        // login error loses its nested exception.
        EXPECT_THROW(std::rethrow_if_nested(e), spotify::OAuthError);
    }
    // The refusal has to be lifted again, or the cases below would stop at the authorisation and
    // never reach the token request they are about.
    fake_.with_world([](auto& w) { w.spotify.settings.refuse_authorization = false; });

    struct Case {
        const char* token_answer;
        const char* detail;
    };
    // The three shapes of the detail text: code and description joined by a colon, the code alone
    // when there is no description, and a general sentence with the HTTP status when the code is
    // empty.
    const Case cases[] = {
        {R"({"error":"invalid_grant","error_description":"Invalid authorization code"})",
         "invalid_grant: Invalid authorization code"},
        {R"({"error":"invalid_client"})", "invalid_client"},
        {R"({"error":"","error_description":"odd"})", "Spotify refused the token request (HTTP 400): odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token_answer);
        fake_.inject(listferry::testing::Fault{.method = "POST",
                                               .path_prefix = "/spotify-accounts/api/token",
                                               .status = 400,
                                               .body = c.token_answer});
        try {
            open_spotify_session_gui(listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
            ADD_FAILURE() << "no failure";
        } catch (const SpotifyLoginFailed& e) {
            EXPECT_EQ(e.reason, SpotifyLoginFailed::Reason::refused);
            EXPECT_EQ(e.detail, c.detail);
            EXPECT_THROW(std::rethrow_if_nested(e), spotify::OAuthError);  // the cause travels along
        }
    }
}

// --- The kept Spotify logins (.spotify_session.yml) -----------------------------------------------

using listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
using listferry::testing::IssuedTokens;
using std::chrono::seconds;
using std::chrono::system_clock;

// The user name tells the two kinds of login apart: the window's entry has none, while the
// settings' entry carries the one given in settings(). Changing either place alone would make
// kept(SETTINGS) miss.
const SpotifyLoginKey WINDOW{DEFAULT_SPOTIFY_CLIENT_ID, std::nullopt};
const SpotifyLoginKey SETTINGS{"cli-app", "lucia"};

// Reads the file afresh on each call, so the result shows what the code under test has written so
// far and not a remembered state.
std::vector<SpotifyLoginEntry> kept_entries() {
    return parse_spotify_session_file(read_file(SPOTIFY_SESSION_FILE));
}

// Returns the first match, or nothing when the file holds no such login.
std::optional<spotify::StoredTokens> kept(const SpotifyLoginKey& key) {
    for (const SpotifyLoginEntry& entry : kept_entries())
        if (entry.key == key) return entry.tokens;
    return std::nullopt;
}

// Writes `key`'s entry (beside the others) with these tokens, lasting `left` from now.
void keep(const SpotifyLoginKey& key, const IssuedTokens& tokens, seconds left) {
    std::vector<SpotifyLoginEntry> entries =
        std::filesystem::exists(SPOTIFY_SESSION_FILE) ? kept_entries() : std::vector<SpotifyLoginEntry>{};
    // Dropping the old entry first keeps one entry per login. The parser leaves out a second one
    // of the same key, so an appended duplicate would be ignored in favour of the old tokens.
    std::erase_if(entries, [&](const SpotifyLoginEntry& e) { return e.key == key; });
    // A negative `left` puts the expiry in the past: seconds(-10) makes an entry that has to be
    // refreshed before use.
    entries.push_back({key, {tokens.access_token, system_clock::now() + left, tokens.refresh_token}});
    write_file(SPOTIFY_SESSION_FILE, format_spotify_session_file(entries));
    chmod(SPOTIFY_SESSION_FILE, 0600);
}

// The same services and folder as SpotifySessionTest, with the kept logins' counts.
class KeptSpotifyLoginTest : public SpotifySessionTest {
protected:
    IssuedTokens window_tokens() { return fake_.issue_spotify_tokens(DEFAULT_SPOTIFY_CLIENT_ID); }
    // Counts logins and refreshes alike, as both post to this path. A refresh without a login
    // shows as one token request while logins() stays at 0.
    std::size_t token_requests() const { return fake_.count_requests("POST", "/spotify-accounts/api/token"); }
    std::size_t logins() const { return fake_.count_requests("GET", "/spotify-accounts/authorize"); }
};

TEST_F(KeptSpotifyLoginTest, AWindowLoginIsKeptPrivatelyAndTheNextProcessUsesItWithoutARequest) {
    EXPECT_EQ(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), nullptr);  // nothing kept yet
    EXPECT_EQ(fake_.requests().size(), 0u);

    const auto before = system_clock::now();
    open_spotify_session_gui(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
    EXPECT_EQ(mode_of(SPOTIFY_SESSION_FILE), 0600u);
    const auto entry = kept(WINDOW);
    ASSERT_TRUE(entry);
    // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
    EXPECT_EQ(entry->access_token.rfind("BQ", 0), 0u);
    EXPECT_EQ(entry->refresh_token.rfind("AQB", 0), 0u);
    // One second of slack on both sides allows for the file holding whole seconds. A login at 10.9
    // s with a lifetime of 3600 s ends at 3610.9 and may be stored as 3610, which is still above
    // 10.9 + 3599 = 3609.9.
    EXPECT_GE(entry->expires_at, before + seconds(3599));  // wall-clock time: now + expires_in
    EXPECT_LE(entry->expires_at, system_clock::now() + seconds(3601));

    fake_.clear_log();
    const SpotifySession restored = restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(token_requests(), 0u);
    EXPECT_FALSE(restored->current_user()["id"].get<std::string>().empty());
    const auto calls = fake_.requests();
    ASSERT_EQ(calls.size(), 1u);
    // The kept access token itself is sent, which shows that the restore took it from the file.
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + entry->access_token);
}

// An expired kept token is refreshed as the login was made: the window's public client sends its
// client_id and no secret, the settings' confidential client its secret. The new token is kept (and
// a rotated refresh token with it), so the next process needs no request.
TEST_F(KeptSpotifyLoginTest, AnExpiredKeptTokenIsRefreshedAsItsClientAndTheNewOneKept) {
    struct Case {
        const char* name;
        SpotifyLoginKey key;
        bool rotate;
    };
    const Case cases[] = {
        {"window", WINDOW, false}, {"window, rotating", WINDOW, true}, {"settings", SETTINGS, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.with_world([&](auto& w) { w.spotify.settings.rotate_refresh_tokens = c.rotate; });
        const IssuedTokens old = fake_.issue_spotify_tokens(c.key.client_id);
        keep(c.key, old, seconds(-10));
        // The entry's past expiry makes the client refresh; this makes the service refuse the old
        // access token too, so the final current_user() call can succeed with the new token alone.
        fake_.expire_spotify_tokens();
        fake_.clear_log();
        ::testing::internal::CaptureStdout();
        // The `false` forbids a new login, so a refresh is the one way left to get a session from
        // the settings. A key without a user name takes the window's path.
        const SpotifySession session = c.key.username ? open_spotify_session(settings(), false)
                                                      : restore_spotify_session(c.key.client_id, redirect_);
        ::testing::internal::GetCapturedStdout();
        ASSERT_NE(session, nullptr);
        const auto requests = fake_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].form_value("grant_type"), "refresh_token");
        EXPECT_EQ(requests[0].form_value("refresh_token"), old.refresh_token);
        // Holds for both clients: the confidential one sends its secret in the Basic header,
        // checked below, and the public one has none to send.
        EXPECT_FALSE(requests[0].form_value("client_secret"));
        if (c.key.username) {
            EXPECT_EQ(requests[0].header("Authorization").value_or("").rfind("Basic ", 0), 0u);
            EXPECT_FALSE(requests[0].form_value("client_id"));
        } else {
            EXPECT_EQ(requests[0].form_value("client_id"), c.key.client_id);
            EXPECT_FALSE(requests[0].header("Authorization"));
        }
        const auto entry = kept(c.key);
        ASSERT_TRUE(entry);
        EXPECT_NE(entry->access_token, old.access_token);
        EXPECT_GT(entry->expires_at, system_clock::now() + seconds(3000));
        // Compares two truth values: the refresh token must have changed when the fake rotates and
        // must be the same when it does not.
        EXPECT_EQ(entry->refresh_token != old.refresh_token, c.rotate);
        EXPECT_FALSE(session->current_user()["id"].get<std::string>().empty());

        // Second half of the case: the entry just written must be good enough that another open
        // needs no token request.
        fake_.clear_log();
        if (c.key.username)
            open_spotify_session(settings(), false);
        else
            EXPECT_NE(restore_spotify_session(c.key.client_id, redirect_), nullptr);
        EXPECT_EQ(token_requests(), 0u);
    }
}

// Spotify refusing the refresh (revoked or expired access, a Client ID it no longer knows, a 401)
// removes that login's entry, and only it, and says why; a network failure forgets nothing.
TEST_F(KeptSpotifyLoginTest, ARefusedRefreshForgetsTheKeptLoginAndSaysWhy) {
    struct Case {
        const char* name;
        // Run after the entries are kept, because revoking has to hit tokens that are already
        // issued.
        std::function<void()> refuse;
        const char* error;
        int status;
    };
    const Case cases[] = {
        {"revoked", [&] { fake_.revoke_spotify_refresh_tokens(); }, "invalid_grant", 400},
        {"app deleted",
         [&] {
             fake_.with_world([](auto& w) {
                 std::erase_if(w.spotify.apps,
                               [](const SpotifyApp& a) { return a.client_id == DEFAULT_SPOTIFY_CLIENT_ID; });
             });
         },
         "invalid_client", 400},
        {"401",
         [&] {
             fake_.inject(listferry::testing::Fault{
                 .method = "POST",
                 .path_prefix = "/spotify-accounts/api/token",
                 .status = 401,
                 .body = R"({"error":"invalid_client","error_description":"Invalid client"})"});
         },
         "invalid_client", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "app deleted" case takes this app out of the world, so each round puts it back.
        // Where it is still registered this adds a second copy, which does no harm there, as
        // erase_if removes all copies.
        fake_.with_world([](auto& w) {
            w.spotify.apps.push_back({DEFAULT_SPOTIFY_CLIENT_ID, std::nullopt, {}, true});
        });
        // A settings login that is still valid, kept as a witness: it must outlive the removal of
        // the window's entry.
        keep(SETTINGS, fake_.issue_spotify_tokens("cli-app"), seconds(3600));
        keep(WINDOW, window_tokens(), seconds(-10));
        c.refuse();
        try {
            restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
            ADD_FAILURE() << "no failure";
        } catch (const spotify::StoredLoginRefused& refused) {
            EXPECT_EQ(refused.error, c.error);
            EXPECT_EQ(refused.status, c.status);
        }
        EXPECT_FALSE(kept(WINDOW));
        EXPECT_TRUE(kept(SETTINGS));
        EXPECT_EQ(logins(), 0u);  // never the browser
        fake_.clear_log();
        // The second try finds no entry, so it returns null without a request instead of meeting
        // the same refusal again.
        EXPECT_EQ(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), nullptr);
        EXPECT_EQ(fake_.requests().size(), 0u);
    }

    // No answer, or a 503: the entry stays for the next try.
    keep(WINDOW, window_tokens(), seconds(-10));
    const std::string before = read_file(SPOTIFY_SESSION_FILE);
    // The count is set far above one so that retries of the same request fail too and the error
    // reaches the caller.
    fake_.inject(listferry::testing::Fault{.method = "POST",
                                           .path_prefix = "/spotify-accounts/api/token",
                                           .times = 100,
                                           .close_silently = true});
    EXPECT_THROW(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), http::RequestError);
    fake_.clear_faults();
    fake_.inject(listferry::testing::Fault{
        .method = "POST", .path_prefix = "/spotify-accounts/api/token", .times = 100, .status = 503});
    EXPECT_THROW(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), http::RequestError);
    fake_.clear_faults();
    // The whole file is compared, so neither failure may touch even the expiry or the order of the
    // entries.
    EXPECT_EQ(read_file(SPOTIFY_SESSION_FILE), before);
    // With the faults gone the same entry refreshes normally, so the failed tries did not use up
    // its refresh token.
    EXPECT_NE(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), nullptr);
}

// The settings' login: kept tokens mean no address printed and no browser. A revoked one is
// forgotten; with someone to ask a new login follows, without anyone it is LoginNeeded's turn.
TEST_F(KeptSpotifyLoginTest, TheSettingsLoginUsesItsKeptTokensAndLogsInOnlyWhenItMay) {
    // Nothing is kept yet and no login is allowed, so the call has to give up before sending
    // anything.
    EXPECT_THROW(open_spotify_session(settings(), false), spotify::LoginNeeded);
    EXPECT_EQ(fake_.requests().size(), 0u);
    ::testing::internal::CaptureStdout();
    open_spotify_session(settings());  // the console login, with the browser
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Open this address to authorise Spotify: "),
              std::string::npos);
    EXPECT_EQ(logins(), 1u);
    fake_.clear_log();
    ::testing::internal::CaptureStdout();
    open_spotify_session(settings(), false);
    // The stem "authori" would catch the address line printed above as well as other wordings of a
    // request to authorise.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("authori"), std::string::npos);
    EXPECT_EQ(fake_.requests().size(), 0u);

    // Refused and someone can answer: the user is told and asked again.
    keep(SETTINGS, {kept(SETTINGS)->access_token, kept(SETTINGS)->refresh_token}, seconds(-10));
    fake_.revoke_spotify_refresh_tokens();
    // Remembered before the new login overwrites the entry, for the comparison further down.
    const std::string revoked = kept(SETTINGS)->refresh_token;
    ::testing::internal::CaptureStdout();
    open_spotify_session(settings());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Spotify refused the stored login (invalid_grant); signing in again.\n"),
              std::string::npos)
        << out;
    // One since the log was last cleared, so it is the new login after the refusal and not the
    // first one of the test.
    EXPECT_EQ(logins(), 1u);
    ASSERT_TRUE(kept(SETTINGS));
    EXPECT_NE(kept(SETTINGS)->refresh_token, revoked);

    // Refused and no one to ask.
    keep(SETTINGS, {kept(SETTINGS)->access_token, kept(SETTINGS)->refresh_token}, seconds(-10));
    fake_.revoke_spotify_refresh_tokens();
    fake_.clear_log();
    EXPECT_THROW(open_spotify_session(settings(), false), spotify::StoredLoginRefused);
    // The entry is removed even though no login replaces it, so the next run is not refused with
    // the same token.
    EXPECT_FALSE(kept(SETTINGS));
    EXPECT_EQ(logins(), 0u);
}

// A settings file without a secret is the window's public client: its kept tokens, refreshed
// without a secret; never a login of its own.
TEST_F(KeptSpotifyLoginTest, ASettingsFileWithoutASecretUsesTheWindowsKeptLogin) {
    // The Client ID alone is enough here: without a secret, neither the user name nor the redirect
    // address is asked for.
    const SpotifyConfig window = {{"client_id", DEFAULT_SPOTIFY_CLIENT_ID}};
    EXPECT_THROW(open_spotify_session(window), spotify::LoginNeeded);  // may log in, but never does
    EXPECT_EQ(fake_.requests().size(), 0u);

    const IssuedTokens tokens = window_tokens();
    keep(WINDOW, tokens, seconds(-10));
    fake_.expire_spotify_tokens();
    const SpotifySession session = open_spotify_session(window);
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].form_value("client_id"), DEFAULT_SPOTIFY_CLIENT_ID);
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_NE(kept(WINDOW)->access_token, tokens.access_token);
    // The refresh replaced the window's entry in place; a second one would mean that the settings
    // file had stored its tokens under a key of its own.
    EXPECT_EQ(kept_entries().size(), 1u);

    keep(WINDOW, {kept(WINDOW)->access_token, kept(WINDOW)->refresh_token}, seconds(-10));
    fake_.revoke_spotify_refresh_tokens();
    EXPECT_THROW(open_spotify_session(window), spotify::StoredLoginRefused);
    EXPECT_FALSE(kept(WINDOW));
}

// Two processes on one kept login (the window and a scheduled run): the one that refreshes second
// takes the token the first kept instead of spending its own rotated-away refresh token, which
// Spotify would refuse.
TEST_F(KeptSpotifyLoginTest, TwoSessionsOnOneKeptLoginTakeEachOthersNewerToken) {
    // Rotation makes the first refresh invalidate the refresh token that both sessions started
    // with, so the second session cannot get by with the one it holds.
    fake_.with_world([](auto& w) { w.spotify.settings.rotate_refresh_tokens = true; });
    // An hour left means that both restores load the same tokens without refreshing, so both
    // sessions start out equal.
    keep(WINDOW, window_tokens(), seconds(3600));
    const SpotifySession first = restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
    const SpotifySession second = restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
    // Expires the tokens at the service alone; the file still claims an hour, so it is the 401
    // answer and not the clock that starts the refresh.
    fake_.expire_spotify_tokens();  // 401 for both; the first refreshes
    EXPECT_FALSE(first->current_user()["id"].get<std::string>().empty());
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_FALSE(second->current_user()["id"].get<std::string>().empty());
    // Still one: the second session met its 401, found the newer token in the file and used it
    // without a token request.
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_TRUE(kept(WINDOW));
}

// One entry per login: a new login replaces its own entry only; forgetting removes one, and the
// file goes with the last.
TEST_F(KeptSpotifyLoginTest, EntriesAreKeptOnePerLoginAndForgottenOneByOne) {
    ::testing::internal::CaptureStdout();
    open_spotify_session(settings());
    ::testing::internal::GetCapturedStdout();
    open_spotify_session_gui(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
    const std::string first_window = kept(WINDOW)->access_token;
    open_spotify_session_gui(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);  // asked for: a login, not the kept one
    // One settings login and two window logins; the second window login goes to the browser
    // although a valid entry was kept.
    EXPECT_EQ(logins(), 3u);
    ASSERT_EQ(kept_entries().size(), 2u);
    EXPECT_NE(kept(WINDOW)->access_token, first_window);
    EXPECT_TRUE(kept(SETTINGS));

    forget_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID);
    EXPECT_FALSE(kept(WINDOW));
    EXPECT_TRUE(kept(SETTINGS));
    EXPECT_EQ(mode_of(SPOTIFY_SESSION_FILE), 0600u);
    forget_spotify_session("cli-app");  // the settings' entry has a user name: not the window's
    EXPECT_TRUE(kept(SETTINGS));
    // Forgetting by the full key, user name included, reaches the entry that the call by Client ID
    // left alone. It is the last one, so the file goes too.
    SpotifyTokenFile(SETTINGS).forget();
    EXPECT_FALSE(std::filesystem::exists(SPOTIFY_SESSION_FILE));
    forget_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID);  // nothing left: nothing happens
    EXPECT_FALSE(std::filesystem::exists(SPOTIFY_SESSION_FILE));
}

// A planted name is refused unread (followed, it would sign the user in to someone else's account),
// reported without its text, and a new login replaces it with a private file of the user's.
TEST_F(KeptSpotifyLoginTest, AKeptLoginFileThatIsNotTheUsersOwnIsRefusedUnread) {
    keep(WINDOW, window_tokens(), seconds(3600));
    // Renaming a valid file gives a target that would work if it were read, so a refusal can come
    // from how it is placed and not from what it contains.
    std::filesystem::rename(SPOTIFY_SESSION_FILE, "theirs.yml");
    const std::string theirs = read_file("theirs.yml");
    const std::string their_token = parse_spotify_session_file(theirs).at(0).tokens.access_token;
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be set up here
    };
    // Some of these punish a careless read with a hang: opening a fifo for reading waits for a
    // writer, and /dev/zero never ends.
    const Case cases[] = {
        {"link", [] { return ::symlink("theirs.yml", SPOTIFY_SESSION_FILE) == 0; }},
        {"link to /dev/zero", [] { return ::symlink("/dev/zero", SPOTIFY_SESSION_FILE) == 0; }},
        {"fifo", [] { return ::mkfifo(SPOTIFY_SESSION_FILE, 0600) == 0; }},
        {"hard link", [] { return ::link("theirs.yml", SPOTIFY_SESSION_FILE) == 0; }},
        {"over 64 KiB",
         [&] {
             // The padding is a YAML comment, so the text stays valid and its size is the one
             // thing wrong with it: 65536 filler bytes on top of the entry itself.
             write_file(SPOTIFY_SESSION_FILE,
                        theirs + "# " + std::string(std::size_t{64} * 1024, 'x') + "\n");
             return true;
         }},
        {"another user's",
         [&] {
             write_file(SPOTIFY_SESSION_FILE, theirs);
             return ::chown(SPOTIFY_SESSION_FILE, 4242, 4242) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last round left, since symlink, mkfifo and link fail when the name
        // exists. A link is removed itself, not its target.
        std::filesystem::remove(SPOTIFY_SESSION_FILE);
        if (!c.plant()) continue;  // giving a file away needs root
        fake_.clear_log();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), nullptr);
        EXPECT_THROW(open_spotify_session({{"client_id", DEFAULT_SPOTIFY_CLIENT_ID}}, false),
                     spotify::LoginNeeded);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The prefix ends before the reason, which differs from case to case.
        EXPECT_EQ(out.rfind("Error loading previous Spotify login: \nrefusing .spotify_session.yml: ", 0), 0u)
            << out;
        EXPECT_EQ(out.find(their_token), std::string::npos);
        EXPECT_EQ(fake_.requests().size(), 0u);

        ::testing::internal::CaptureStdout();
        open_spotify_session_gui(DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
        ::testing::internal::GetCapturedStdout();
        // The login must put a new file under the name. Writing through the link would have left
        // the link in place and changed the file it points to.
        EXPECT_FALSE(std::filesystem::is_symlink(SPOTIFY_SESSION_FILE));
        EXPECT_EQ(mode_of(SPOTIFY_SESSION_FILE), 0600u);
        ASSERT_EQ(kept_entries().size(), 1u);  // theirs is not carried over
        EXPECT_NE(kept(WINDOW)->access_token, their_token);
    }
    // Also catches a write through the hard link, which shares its content with theirs.yml and
    // would not show up as a symlink.
    EXPECT_EQ(read_file("theirs.yml"), theirs);
}

// Only a kept entry of sound values is used; a token that would add a header line is never sent.
TEST_F(KeptSpotifyLoginTest, KeptEntriesWithOddValuesAreLeftUnused) {
    // The tokens are real ones of the fake, so an entry that is wrongly accepted would yield a
    // session instead of failing later for another reason.
    const IssuedTokens tokens = window_tokens();
    const std::string id = std::string("- client_id: ") + DEFAULT_SPOTIFY_CLIENT_ID + "\n";
    // An expiry an hour ahead, in seconds since the epoch, so that none of the entries using it is
    // turned down merely for being old.
    const std::string later = std::to_string(
        std::chrono::duration_cast<seconds>((system_clock::now() + seconds(3600)).time_since_epoch())
            .count());
    // One flaw per text: a line break inside the token (the doubled backslashes leave \r\n for
    // YAML to decode within the quotes), an expiry that is no number, no refresh token, a list
    // where text belongs, a mapping instead of a list of entries, and YAML that does not parse.
    const std::string cases[] = {
        id + "  access_token: \"" + tokens.access_token + "\\r\\nX-Evil: 1\"\n  expires_at: " + later +
            "\n  refresh_token: " + tokens.refresh_token + "\n",
        id + "  access_token: " + tokens.access_token +
            "\n  expires_at: soon\n  refresh_token: " + tokens.refresh_token + "\n",
        id + "  access_token: " + tokens.access_token + "\n  expires_at: " + later + "\n",
        id + "  access_token: [" + tokens.access_token + "]\n  expires_at: " + later +
            "\n  refresh_token: " + tokens.refresh_token + "\n",
        "client_id: " + std::string(DEFAULT_SPOTIFY_CLIENT_ID) + "\naccess_token: " + tokens.access_token +
            "\n",
        "- [unclosed\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        write_file(SPOTIFY_SESSION_FILE, text);
        fake_.clear_log();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(restore_spotify_session(DEFAULT_SPOTIFY_CLIENT_ID, redirect_), nullptr);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fake_.requests().size(), 0u);
    }
}

TEST(SpotifySessionFileFormat, EntriesReadBackAsWrittenWhateverTheirText) {
    // A time in whole seconds, because the file stores no fractions and the comparison at the end
    // is exact.
    const auto at = system_clock::time_point(seconds(1717203600));
    // Names chosen to trip a plain YAML writer: unquoted, "yes", "null" and "123" can read back as
    // other types, "a: b #c" as a mapping with a comment, and a line break would split the value.
    const std::vector<SpotifyLoginEntry> entries = {
        {{"0f1e2d3c4b5a69788796a5b4c3d2e1f0", std::nullopt}, {"BQabc-_.~+/=", at, "AQBdef"}},
        {{"cli-app", "lucia"}, {"BQ1", at, "AQB1"}},
        {{"cli-app", "yes"}, {"BQ2", at, "AQB2"}},
        {{"cli-app", "a: b #c"}, {"BQ3", at, "AQB3"}},
        {{"cli-app", "it's\nLucía"}, {"BQ4", at, "AQB4"}},
        {{"cli-app", ""}, {"BQ5", at, "AQB5"}},
        {{"123", "null"}, {"BQ6", at, "AQB6"}},
    };
    const std::string text = format_spotify_session_file(entries);
    // Cuts the text before the second entry. The first has no user name, and the expected text
    // shows that no line is written for it and that harmless values stay unquoted.
    EXPECT_EQ(text.substr(0, text.find("\n- ")),
              "- client_id: 0f1e2d3c4b5a69788796a5b4c3d2e1f0\n  access_token: BQabc-_.~+/=\n"
              "  expires_at: 1717203600\n  refresh_token: AQBdef");
    const auto back = parse_spotify_session_file(text);
    ASSERT_EQ(back.size(), entries.size());
    // Entries are compared by index, so their order must survive the round trip as well.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].key, entries[i].key);
        EXPECT_EQ(back[i].tokens.access_token, entries[i].tokens.access_token);
        EXPECT_EQ(back[i].tokens.refresh_token, entries[i].tokens.refresh_token);
        EXPECT_EQ(back[i].tokens.expires_at, at);
    }
    // A second entry of the same login is left out; so is an empty file.
    EXPECT_EQ(parse_spotify_session_file(text + format_spotify_session_file({entries[1]})).size(),
              entries.size());
    EXPECT_TRUE(parse_spotify_session_file("").empty());
}

}  // namespace
}  // namespace listferry::auth
