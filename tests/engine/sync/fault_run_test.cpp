// Whole-library runs with transient faults on every call, and runs cut off after each kind of write
// and run again: either way TIDAL must end as an undisturbed run leaves it, with nothing twice and
// nothing missing.
#include <gtest/gtest.h>

#include "engine/sync/library_run.h"

namespace listferry::testing {
namespace {

TidalState undisturbed_state(const std::function<void(World&)>& build) {
    LibraryRun run(build);
    EXPECT_TRUE(run.try_run_whole());
    return run.state();
}

// 5 % of all calls fail (503, 500, 429, a cut answer or a connection closed unanswered), and half
// of the failing writes were applied first. The run still ends without a failure, as the run without
// faults ends. The match cache lives as long as the process: the first run under faults is the one
// whose searches meet faults too.
TEST(FaultRun, TransientFaultsOnEveryCallLeaveTheLibraryAsWithoutThem) {
    std::vector<TidalState> faulty;
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        LibraryRun run(build_small_library);
        run.log_in();
        run.fake().set_random_faults(RandomFaults{.seed = seed, .percent = 5});
        const SyncResults results = run.run_whole();
        EXPECT_TRUE(results.failed.empty());
        EXPECT_GT(run.fake().random_faults_served(), 0);
        faulty.push_back(run.state());
    }
    const TidalState expected = undisturbed_state(build_small_library);
    ASSERT_FALSE(expected.playlists.empty());
    for (const TidalState& state : faulty) EXPECT_EQ(state, expected);
}

// The kind of a write request of the TIDAL API, as the run sends them.
std::string write_kind(const RecordedRequest& request) {
    if (request.service != Service::tidal_api || request.method == "GET") return "";
    if (request.method == "DELETE") return "remove";
    if (request.endpoint.find("/favorites/") != std::string::npos) return "favourite";
    if (request.endpoint.rfind("/users/", 0) == 0) return "create";
    return "add";
}

// A run killed after any write (with the write under way applied or not, its answer lost) and run
// again ends as an undisturbed run: the next run finishes what the first left.
TEST(FaultRun, ARunCutOffAfterEachKindOfWriteIsFinishedByTheNext) {
    std::vector<std::string> kinds;  // of the undisturbed run's writes, in order
    TidalState expected;
    {
        LibraryRun run(build_small_library);
        run.log_in();
        run.fake().clear_log();
        ASSERT_TRUE(run.try_run_whole());
        expected = run.state();
        for (const RecordedRequest& request : run.fake().requests())
            if (const std::string kind = write_kind(request); !kind.empty()) kinds.push_back(kind);
    }
    // The first and the last write of each kind.
    std::vector<int> cuts;
    for (const char* kind : {"create", "add", "remove", "favourite"}) {
        const auto first = std::find(kinds.begin(), kinds.end(), kind);
        ASSERT_NE(first, kinds.end()) << kind;
        cuts.push_back(static_cast<int>(first - kinds.begin()) + 1);
        const auto last = std::find(kinds.rbegin(), kinds.rend(), kind);
        cuts.push_back(static_cast<int>(kinds.rend() - last));
    }
    for (const int writes : cuts) {
        for (const bool unanswered : {false, true}) {
            SCOPED_TRACE(kinds[static_cast<std::size_t>(writes - 1)] + " #" + std::to_string(writes) +
                         (unanswered ? ", its answer lost" : ""));
            LibraryRun run(build_small_library);
            run.log_in();
            run.fake().set_blackout(Blackout{.writes = writes, .last_unanswered = unanswered});
            const bool finished = run.try_run_whole();
            // Cut off after the very last write, the run has nothing left to do.
            if (unanswered || writes < static_cast<int>(kinds.size())) {
                EXPECT_FALSE(finished);
            }
            run.fake().set_blackout(std::nullopt);
            EXPECT_TRUE(run.try_run_whole());
            EXPECT_EQ(run.state(), expected);
        }
    }
}

}  // namespace
}  // namespace listferry::testing
