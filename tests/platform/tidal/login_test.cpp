/*
 * Checks how a Tidal session is restored from .session.yml in the working directory, and when a
 * device login replaces it. Most tests plant a file, call open_tidal_session, then look at three
 * traces: the links handed to the callback, the text on stdout and the file left on disk. One link
 * means that the device login ran; none means that the stored tokens were accepted. The fixture
 * moves into a temporary directory first, since the file is named by a relative path. The last
 * tests cover the file's text format and its removal.
 */
#include "platform/tidal/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"

namespace listferry::tidal {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::FakeServices;
using listferry::testing::TempDir;

using listferry::testing::mode_of;
using listferry::testing::read_file;
using listferry::testing::write_file;

// The opener is set for the whole process, so the destructor puts an empty one back; otherwise a
// later test would call a lambda whose captures are gone.
struct OpenerGuard {
    explicit OpenerGuard(browser::Opener opener) { browser::set_opener(std::move(opener)); }
    ~OpenerGuard() { browser::set_opener({}); }
};

// Member order matters: dir_ must exist before cwd_ enters it, and cwd_ is destroyed first, so the
// process has left the directory by the time dir_ goes.
class TidalSessionFileTest : public ::testing::Test {
protected:
    Config config() {
        Config c;
        c.api_url = fake_.tidal_api_url();
        c.auth_url = fake_.tidal_auth_url();
        // Polling pauses return at once, so a device login costs no real time unless a test puts
        // in a sleep of its own.
        c.sleep = [](std::chrono::milliseconds) {};
        return c;
    }
    // Opens the session with a link callback; returns the links handed over.
    std::vector<std::string> open() {
        std::vector<std::string> links;
        // Each call replaces session_, so a test that loops over cases looks at the session of its
        // latest open().
        session_ = open_tidal_session(config(), [&](const std::string& link) { links.push_back(link); });
        return links;
    }
    // Builds a file that the fake accepts, because the tokens were issued by it. The session id is
    // a filler: a test that loads this text passes with the value x.
    std::string stored_file(const listferry::testing::IssuedTokens& t) {
        return "access_token: " + t.access_token + "\nrefresh_token: " + t.refresh_token +
               "\nsession_id: x\ntoken_type: Bearer\n";
    }

    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    FakeServices fake_;
    std::shared_ptr<V1Port> session_;
};

TEST_F(TidalSessionFileTest, WithoutAFileTheDeviceLoginRunsAndTheTokensAreStoredPrivately) {
    ::testing::internal::CaptureStdout();
    const auto links = open();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // with a callback nothing is printed
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].rfind("https://link.tidal.com/", 0), 0u);
    const std::string expected = "access_token: " + session_->session().access_token() +
                                 "\nrefresh_token: " + session_->session().refresh_token() +
                                 "\nsession_id: " + session_->session().session_id() +
                                 "\ntoken_type: Bearer\n";
    EXPECT_EQ(read_file(".session.yml"), expected);
    EXPECT_EQ(mode_of(".session.yml"), 0600u);
}

TEST_F(TidalSessionFileTest, AcceptedTokensAreUsedAndTheFileIsLeftAlone) {
    const std::string stored = stored_file(fake_.issue_tidal_tokens());
    write_file(".session.yml", stored);
    chmod(".session.yml", 0644);  // written by an older version: still read
    EXPECT_TRUE(open().empty());
    // Comparing the whole text catches a rewrite too: a stored session_id of x would not survive
    // the file being written from the live session.
    EXPECT_EQ(read_file(".session.yml"), stored);
    EXPECT_TRUE(session_->check_login());
}

TEST_F(TidalSessionFileTest, RefusedOrBrokenStoresLeadToTheDeviceLogin) {
    struct Case {
        const char* name;
        std::string text;
        // Whether the loading error must be printed. Tokens that the service refuses and files
        // that hold nothing are passed over silently; content of the wrong shape is reported.
        bool message;
    };
    const Case cases[] = {
        {"refused tokens", "access_token: old\nrefresh_token: old\nsession_id: s\ntoken_type: Bearer\n",
         false},
        {"empty file", "", false},
        {"empty mapping", "{}\n", false},
        {"null", "~\n", false},
        {"no refresh token", "access_token: a\ntoken_type: Bearer\n", true},
        {"not a mapping", "- a\n- b\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(".session.yml", c.text);
        // The login of the case before left a 0600 file, and writing over it may keep that mode.
        // Widening it here makes the 0600 check below prove something.
        chmod(".session.yml", 0644);
        ::testing::internal::CaptureStdout();
        const auto links = open();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(links.size(), 1u);
        // Both sides are booleans, so this also fails when a message appears in a case that should
        // be silent.
        EXPECT_EQ(out.rfind("Error loading previous Tidal Session: \n", 0) == 0, c.message) << out;
        EXPECT_EQ(read_file(".session.yml").rfind("access_token: ", 0), 0u);
        EXPECT_EQ(mode_of(".session.yml"), 0600u);  // a wider file is replaced by a private one
    }
}

TEST_F(TidalSessionFileTest, ATokenFileThatIsNotTheUsersOwnIsRefusedUnread) {
    // Working tokens elsewhere: followed, they would log the user in to someone else's account.
    const std::string theirs = stored_file(fake_.issue_tidal_tokens());
    // The link cases point at this file. It holds working tokens, so following a link would log in
    // without a device login, and writing through one would change the text compared at the end.
    write_file("theirs.yml", theirs);
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be set up here
    };
    const Case cases[] = {
        {"link", [] { return ::symlink("theirs.yml", ".session.yml") == 0; }},
        {"link to /dev/zero", [] { return ::symlink("/dev/zero", ".session.yml") == 0; }},
        {"fifo", [] { return ::mkfifo(".session.yml", 0600) == 0; }},
        {"hard link", [] { return ::link("theirs.yml", ".session.yml") == 0; }},
        {"over 64 KiB",
         [&] {
             // The 65536 filler bytes alone reach 64 KiB and the token lines push the file over
             // it. The filler is a YAML comment, so the size is the one thing wrong with this
             // file.
             write_file(".session.yml", theirs + "# " + std::string(64 * 1024, 'x') + "\n");
             return true;
         }},
        {"another user's",
         [&] {
             write_file(".session.yml", theirs);
             return ::chown(".session.yml", 4242, 4242) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target. symlink, mkfifo and link fail when the name is
        // taken, so without this the later cases would be skipped as impossible to set up.
        std::filesystem::remove(".session.yml");
        if (!c.plant()) continue;  // giving a file away needs root
        ::testing::internal::CaptureStdout();
        const auto links = open();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(links.size(), 1u);  // the device login ran
        EXPECT_EQ(out.rfind("Error loading previous Tidal Session: \nrefusing .session.yml: ", 0), 0u) << out;
        EXPECT_FALSE(std::filesystem::is_symlink(".session.yml"));
        EXPECT_EQ(mode_of(".session.yml"), 0600u);
        // "access_token: " is 12 letters and signs plus a colon and a space, 14 in all, so the new
        // session's token must stand right behind the first key.
        EXPECT_EQ(read_file(".session.yml").find(session_->session().access_token()),
                  14u);  // "access_token: "
    }
    EXPECT_EQ(read_file("theirs.yml"), theirs);
}

// A stored token type or token that would add a header line is never sent: the device login runs.
TEST_F(TidalSessionFileTest, StoredValuesThatWouldAddAHeaderLineAreNeverSent) {
    const auto tokens = fake_.issue_tidal_tokens();
    const std::string refresh = "\nrefresh_token: " + tokens.refresh_token + "\nsession_id: s\n";
    // The tokens are valid in all three, so a refusal can come from the added text or the type
    // alone. The doubled backslashes reach the file as YAML escapes, which turn into a real CR and
    // LF when the quoted value is read.
    const std::string cases[] = {
        "access_token: " + tokens.access_token + refresh + "token_type: \"Bearer\\r\\nX-Evil: 1\"\n",
        "access_token: " + tokens.access_token + refresh + "token_type: MAC\n",
        "access_token: \"" + tokens.access_token + "\\r\\nX-Evil: 1\"" + refresh + "token_type: Bearer\n",
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        write_file(".session.yml", stored);
        // Drops the requests of the case before, so the header check covers this load and its
        // device login.
        fake_.clear_log();
        ::testing::internal::CaptureStdout();
        const auto links = open();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(links.size(), 1u);
        EXPECT_EQ(out.rfind("Error loading previous Tidal Session: \n", 0), 0u) << out;
        for (const auto& request : fake_.requests()) EXPECT_FALSE(request.header("X-Evil")) << request.path;
        EXPECT_NE(read_file(".session.yml").find("token_type: Bearer\n"), std::string::npos);
    }
}

TEST_F(TidalSessionFileTest, AStopEndsTheDeviceLoginsWaitAndStoresNothing) {
    // Far more pending answers than the test has time for, so the login cannot end by being
    // confirmed.
    fake_.with_world([](auto& w) { w.tidal.settings.pending_polls = 1000; });
    Config real_pauses = config();
    real_pauses.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    // The stop is asked from inside the link callback, which runs before the login is confirmed,
    // so the wait has to notice it.
    EXPECT_THROW(open_tidal_session(
                     real_pauses, [&stop](const std::string&) { stop.request_stop(); }, stop.get_token()),
                 LoginCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(std::ifstream(".session.yml"));
}

TEST_F(TidalSessionFileTest, AYamlSyntaxErrorFailsBeforeAnyLogin) {
    write_file(".session.yml", "access_token: [unclosed\n");
    std::vector<std::string> links;
    // Unlike a well-formed file with the wrong content, text that is not YAML ends the call with
    // an exception and does not fall back to the device login.
    EXPECT_ANY_THROW(open_tidal_session(config(), [&](const std::string& l) { links.push_back(l); }));
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(fake_.count_requests("", "/tidal-auth"), 0u);
}

TEST_F(TidalSessionFileTest, WithoutACallbackTheLinkIsPrintedAndOpened) {
    fake_.with_world([](auto& w) { w.tidal.settings.verification_uri = "https://link.example/dev"; });
    std::vector<std::string> opened;
    // Declared after opened and so destroyed before it: the opener is reset while the vector it
    // refers to still exists.
    OpenerGuard opener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ::testing::internal::CaptureStdout();
    session_ = open_tidal_session(config());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://link.example/dev/", 0), 0u);  // already https: unchanged
    EXPECT_EQ(out, "Login with the webbrowser: " + opened[0] + "\n");
}

TEST(SessionFileFormat, ValuesArePlainWhereYamlAllowsAndQuotedWhereItMust) {
    struct Case {
        std::optional<std::string> value;
        const char* written;
    };
    // An absent value is written as a bare null, so the text "null" needs quotes to stay a string,
    // as do "true" and "123". A single quote is doubled inside single quotes, and a line break
    // needs double quotes, where \n is an escape.
    const Case cases[] = {
        {"eyJhbGciOi.J9x_y-z", "eyJhbGciOi.J9x_y-z"},
        {std::nullopt, "null"},
        {"", "''"},
        {"null", "'null'"},
        {"true", "'true'"},
        {"123", "'123'"},
        {"a: b", "'a: b'"},
        {"it's", "'it''s'"},
        {"#hash", "'#hash'"},
        {"line\nbreak", "\"line\\nbreak\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(format_session_file(c.value, "r", "s", "Bearer"),
                  std::string("access_token: ") + c.written +
                      "\nrefresh_token: r\nsession_id: s\ntoken_type: Bearer\n");
    }
}

TEST_F(TidalSessionFileTest, ForgettingTheLoginRemovesItsFileAndNeverFollowsALink) {
    forget_tidal_session();  // none: nothing to do
    write_file(".session.yml", "access_token: a\n");
    forget_tidal_session();
    EXPECT_FALSE(std::filesystem::exists(".session.yml"));
    write_file("theirs.yml", "keep me");
    ASSERT_EQ(::symlink("theirs.yml", ".session.yml"), 0);
    forget_tidal_session();
    // is_symlink looks at the link itself, while exists would follow it to theirs.yml.
    EXPECT_FALSE(std::filesystem::is_symlink(".session.yml"));
    EXPECT_EQ(read_file("theirs.yml"), "keep me");
}

}  // namespace
}  // namespace listferry::tidal
