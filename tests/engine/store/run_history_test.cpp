// The run history file: the last runs kept, and a file that is no history of ours never read.
#include "engine/store/run_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/sync/failure_kind.h"
#include "engine/sync/run.h"
#include "fakes/temp_dir.h"
#include "platform/http/http.h"
#include "platform/spotify/token_store.h"
#include "platform/tidal/failures.h"

namespace listferry::sync {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::TempDir;

RunHistoryEntry run_at(std::int64_t when) {
    RunHistoryEntry entry;
    entry.started_at = when;
    entry.mode = "all";
    entry.playlists = {{.name = "Mix \xff", .created = true, .added = 3, .not_found = 1}};
    return entry;
}

TEST(RunHistory, KeepsTheLastRunsOldestFirst) {
    const TempDir dir;
    const CwdGuard cwd(dir.path());
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(HISTORY_KEPT) + 5; ++i) append_history(run_at(i));
    const std::vector<RunHistoryEntry> runs = load_history();
    ASSERT_EQ(runs.size(), HISTORY_KEPT);
    EXPECT_EQ(runs.front().started_at, 6);
    EXPECT_EQ(runs.back().started_at, static_cast<std::int64_t>(HISTORY_KEPT) + 5);
    // A name that is not UTF-8 is kept with its bad bytes replaced, not lost with the run.
    EXPECT_EQ(runs.back().playlists.front().name, "Mix \xEF\xBF\xBD");
    EXPECT_EQ(runs.back().playlists.front().added, 3);
    struct stat info {};
    ASSERT_EQ(::stat(HISTORY_FILE, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A planted link, a FIFO, or a file that is no history of ours reads as no history and is replaced
// by the next run's, without following or waiting on it.
TEST(RunHistory, AFileThatIsNoHistoryOfOursCountsAsNone) {
    const std::vector<std::pair<const char*, std::function<void()>>> planted = {
        {"link", [] { std::filesystem::create_symlink("elsewhere.json", HISTORY_FILE); }},
        {"fifo", [] { ASSERT_EQ(::mkfifo(HISTORY_FILE, 0600), 0); }},
        {"not json", [] { std::ofstream(HISTORY_FILE) << "{runs: ["; }},
        {"wrong shape", [] { std::ofstream(HISTORY_FILE) << R"({"runs": [{"mode": 3}]})"; }},
    };
    for (const auto& [name, plant] : planted) {
        SCOPED_TRACE(name);
        const TempDir dir;
        const CwdGuard cwd(dir.path());
        std::ofstream("elsewhere.json") << "not yours";
        plant();
        EXPECT_TRUE(load_history().empty());
        append_history(run_at(7));
        EXPECT_FALSE(std::filesystem::is_symlink(HISTORY_FILE));
        ASSERT_EQ(load_history().size(), 1U);
        std::ifstream other("elsewhere.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "not yours");
    }
}

// A failure is kept with its kind, so that the window and a scheduled run's notification can tell
// in Spanish what to do long after the exception is gone.
TEST(RunHistory, AFailedScheduledRunKeepsItsKindAcrossTheFile) {
    const TempDir dir;
    const CwdGuard cwd(dir.path());
    RunHistoryEntry entry = run_at(7);
    entry.ending = RunHistoryEntry::Ending::failed;
    entry.failure = "Spotify refused the kept login";
    entry.failure_kind = failure_kind_name(FailureKind::spotify_login);
    entry.scheduled = true;
    entry.playlists.front().name = "Mix";
    append_history(entry);
    ASSERT_EQ(load_history(), std::vector<RunHistoryEntry>{entry});
    EXPECT_EQ(failure_kind_named(load_history().front().failure_kind), FailureKind::spotify_login);
    EXPECT_EQ(failure_kind_named("something else"), FailureKind::other);
}

TEST(FailureKind, IsFoundInsideTheRunsFailure) {
    const auto nested_in_run = [](auto failure) {
        try {
            try {
                throw failure;
            } catch (...) {
                std::throw_with_nested(RunFailed("reading the playlists"));
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    struct Case {
        std::exception_ptr failure;
        FailureKind kind;
    };
    const Case cases[] = {
        {nested_in_run(spotify::StoredLoginRefused("refused", "invalid_grant", std::nullopt, 400)),
         FailureKind::spotify_login},
        {nested_in_run(tidal::LoginError("expired")), FailureKind::tidal_login},
        {nested_in_run(tidal::LoginCancelled()), FailureKind::other},
        {nested_in_run(http::RequestError("GET x", http::TransportError::connect, std::nullopt)),
         FailureKind::network},
        {nested_in_run(std::runtime_error("odd")), FailureKind::other},
        {std::make_exception_ptr(std::runtime_error("alone")), FailureKind::other},
        {nullptr, FailureKind::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_failure(c.failure), c.kind);
        EXPECT_FALSE(failure_help_es(c.kind).empty());
    }
}

}  // namespace
}  // namespace listferry::sync
