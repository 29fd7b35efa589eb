// The long run under faults (label "long", left out of make test): the sandbox library, every
// playlist and then the saved tracks, with 5 % transient faults on every call over several seeds.
#include <gtest/gtest.h>

#include "engine/sync/library_run.h"

namespace listferry::testing {
namespace {

void build_sandbox(World& world) { build_sandbox_world(world, 7); }

// Each LibraryRun starts with empty stores, so the searches of every run meet faults too.
TEST(FaultSoak, TheSandboxLibraryUnderFaultsEndsAsWithoutThem) {
    std::vector<TidalState> faulty;
    for (const std::uint64_t seed : {11u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(seed);
        LibraryRun run(build_sandbox);
        run.log_in();
        run.fake().set_random_faults(RandomFaults{.seed = seed, .percent = 5});
        const SyncResults results = run.run_whole();
        EXPECT_TRUE(results.failed.empty());
        faulty.push_back(run.state());
        std::cout << "seed " << seed << ": " << run.fake().random_faults_served() << " faults, "
                  << run.fake().random_faults_applied() << " of them writes applied first" << std::endl;
    }
    LibraryRun run(build_sandbox);
    ASSERT_TRUE(run.try_run_whole());
    for (const TidalState& state : faulty) EXPECT_EQ(state, run.state());
}

}  // namespace
}  // namespace listferry::testing
