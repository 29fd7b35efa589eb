// The run entry over recorded flows: which flows each mode calls and with what, what it returns,
// and how a failing step comes back.
#include "engine/sync/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/sync/retry.h"

namespace listferry::sync {
namespace {

// Holds just the two keys a flow result needs here: "Mix" gives the id "id-Mix" and the name
// "Mix", and the recorded batch text is built from the name.
SpotifyPlaylist playlist_named(const std::string& name) {
    return SpotifyPlaylist{{"id", "id-" + name}, {"name", name}};
}

// Records each flow as "name(details)" and answers from its fields; `fail_in` makes that flow throw
// std::out_of_range("gone").
class RecordedFlows final : public SyncFlows {
public:
    // Appended before a flow may fail, so a flow that throws still stands last in this list.
    std::vector<std::string> calls;
    // Compared as a prefix of the recorded text, so "sync_playlists_wrapper" also catches
    // "sync_playlists_wrapper(Mix, Rock)". Empty means no flow fails.
    std::string fail_in;
    // Replaceable, so that a test can have the chosen flow throw a type other than the default
    // one.
    std::function<void()> failure = [] { throw std::out_of_range("gone"); };
    TidalNameMap tidal_playlists;
    std::vector<std::string> failing;  // playlists the batch reports as failed

    void sync_favorites_wrapper(SpotifySession, TidalSession, const SyncConfig&,
                                const ProgressCallback& progress, std::stop_token) override {
        enter("sync_favorites_wrapper");
        if (progress) progress(1, 1, "Favoritos sincronizados");
    }
    std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession, TidalSession,
                                                            const SyncConfig&) override {
        enter("get_user_playlist_mappings");
        // Neither playlist has a TIDAL partner, so the batch text carries no arrow: "Mix, Rock".
        return {{playlist_named("Mix"), std::nullopt}, {playlist_named("Rock"), std::nullopt}};
    }
    std::vector<PlaylistMapping> get_playlists_from_config(SpotifySession, TidalSession,
                                                           const SyncConfig&) override {
        enter("get_playlists_from_config");
        // The partner's name is left empty, which is why the expected batch text ends right after
        // the arrow: "Paired -> ".
        return {{playlist_named("Paired"), TidalPlaylist{}}};
    }
    SpotifyPlaylist get_spotify_playlist(SpotifySession, const std::string& reference) override {
        enter("get_spotify_playlist(" + reference + ")");
        // The name repeats the reference as it arrived, so a test can tell from the batch whether
        // a link was cut down to its id first.
        return playlist_named("Playlist " + reference);
    }
    TidalNameMap get_tidal_playlists_wrapper(TidalSession) override {
        enter("get_tidal_playlists_wrapper");
        return tidal_playlists;
    }
    BatchResult sync_playlists_wrapper(SpotifySession, TidalSession,
                                       const std::vector<PlaylistMapping>& playlists, const SyncConfig&,
                                       const ProgressCallback& progress, std::stop_token) override {
        std::string names;
        // Joins the names in batch order and adds the partner where there is one, for example "A
        // -> B, C" when only A is paired.
        for (const PlaylistMapping& mapping : playlists)
            names += (names.empty() ? "" : ", ") + read_text(mapping.spotify, "name") +
                     (mapping.tidal ? " -> " + mapping.tidal->name : "");
        // Comes after the names are joined, since they are part of the recorded text, and before
        // the result is built, so a failing batch reports no progress and returns nothing.
        enter("sync_playlists_wrapper(" + names + ")");
        BatchResult result;
        for (const PlaylistMapping& mapping : playlists) {
            const std::string name = read_text(mapping.spotify, "name");
            (std::find(failing.begin(), failing.end(), name) != failing.end() ? result.failed
                                                                              : result.successful)
                .push_back(name);
        }
        // One report closes the batch, with both counts at the number of playlists: two playlists
        // give "2/2 done" in the fixture's list.
        const int n = static_cast<int>(playlists.size());
        if (progress) progress(n, n, "done");
        return result;
    }

private:
    void enter(const std::string& call) {
        calls.push_back(call);
        // rfind with position 0 matches at the start only, which makes this a prefix test. The
        // emptiness check matters because an empty prefix would match each call.
        if (!fail_in.empty() && call.rfind(fail_in, 0) == 0) failure();
    }
};

class RunTest : public ::testing::Test {
protected:
    // Both sessions are null because the recorded flows ignore theirs. Calls and reports pile up
    // over several runs in one test unless the test clears them.
    SyncResults run(const SyncRequest& request, const SyncConfig& config = SyncConfig::object()) {
        return run_sync(
            request, config, nullptr, nullptr,
            [this](int current, int total, const std::string& message) {
                reports_.push_back(std::to_string(current) + "/" + std::to_string(total) + " " + message);
            },
            {.flows = &flows_});
    }

    RecordedFlows flows_;
    std::vector<std::string> reports_;
};

TEST_F(RunTest, EachModeCallsItsFlowsAndReturnsTheirNames) {
    // One row: what goes into run_sync, then what the flows must have seen and reported, then the
    // names that must come back as successful.
    struct Case {
        const char* name;
        SyncRequest request;
        SyncConfig config;
        std::vector<std::string> calls;
        std::vector<std::string> reports;  // what the flows reported through the callback
        std::vector<std::string> successful;
    };
    // Only the presence of a pair counts here: the fake answers with "Paired" whatever ids the
    // configuration gives.
    const SyncConfig pairs = {{"sync_playlists", Json::array({{{"spotify_id", "a"}, {"tidal_id", "b"}}})}};
    // A null value must act like an absent key, so a configured run with it falls back to the
    // user's own playlists.
    const SyncConfig no_pairs = {{"sync_playlists", nullptr}};
    const std::vector<std::string> all_calls = {"get_user_playlist_mappings",
                                                "sync_playlists_wrapper(Mix, Rock)"};
    // The rows fix three choices: a reference left over in "all" mode is ignored, a link is cut to
    // the id before its query ("ABC123"), and a URI is handed on whole.
    const Case cases[] = {
        {"all", {SyncMode::all, "left-over"}, {}, all_calls, {"2/2 done"}, {"Mix", "Rock"}},
        {"all ignores configured pairs",
         {SyncMode::all, ""},
         pairs,
         all_calls,
         {"2/2 done"},
         {"Mix", "Rock"}},
        {"configured pairs",
         {SyncMode::configured, ""},
         pairs,
         {"get_playlists_from_config", "sync_playlists_wrapper(Paired -> )"},
         {"1/1 done"},
         {"Paired"}},
        {"configured without pairs",
         {SyncMode::configured, ""},
         {},
         all_calls,
         {"2/2 done"},
         {"Mix", "Rock"}},
        {"configured with null pairs",
         {SyncMode::configured, ""},
         no_pairs,
         all_calls,
         {"2/2 done"},
         {"Mix", "Rock"}},
        {"favorites",
         {SyncMode::favorites, ""},
         {},
         {"sync_favorites_wrapper"},
         {"1/1 Favoritos sincronizados"},
         {"Favoritos"}},
        {"playlist by link",
         {SyncMode::playlist, "https://open.spotify.com/playlist/ABC123?si=x7"},
         {},
         {"get_spotify_playlist(ABC123)", "get_tidal_playlists_wrapper",
          "sync_playlists_wrapper(Playlist ABC123)"},
         {"1/1 done"},
         {"Playlist ABC123"}},
        {"playlist by URI",
         {SyncMode::playlist, "spotify:playlist:XYZ"},
         {},
         {"get_spotify_playlist(spotify:playlist:XYZ)", "get_tidal_playlists_wrapper",
          "sync_playlists_wrapper(Playlist spotify:playlist:XYZ)"},
         {"1/1 done"},
         {"Playlist spotify:playlist:XYZ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole test, not for one row, so the calls and reports of the
        // row before must go first.
        flows_.calls.clear();
        reports_.clear();
        const SyncResults results = run(c.request, c.config);
        EXPECT_EQ(flows_.calls, c.calls);
        EXPECT_EQ(reports_, c.reports);
        EXPECT_EQ(results.successful, c.successful);
        EXPECT_TRUE(results.failed.empty());
        EXPECT_EQ(results.not_found_file, NOT_FOUND_FILE);
    }
}

TEST_F(RunTest, OnePlaylistGoesIntoTheTidalPlaylistOfItsName) {
    TidalPlaylist existing;
    // Differs in case from "Playlist XYZ", the name the fake gives to the reference "XYZ", so the
    // lookup has to match without regard to case.
    existing.name = "playlist xyz";
    flows_.tidal_playlists.insert(existing);
    flows_.failing = {"Playlist XYZ"};
    ::testing::internal::CaptureStdout();
    // The captured output is dropped: the test judges only the batch call and the returned lists.
    const SyncResults results = run({SyncMode::playlist, "XYZ"});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(flows_.calls.back(), "sync_playlists_wrapper(Playlist XYZ -> playlist xyz)");
    EXPECT_TRUE(results.successful.empty());
    EXPECT_EQ(results.failed, std::vector<std::string>{"Playlist XYZ"});
}

TEST_F(RunTest, AFailedStepComesBackNamedWithItsCauseNested) {
    struct Case {
        SyncRequest request;
        const char* fail_in;
        const char* step;
    };
    // The lookup row expects 'nope' in the step name, the id cut from the link and not the link
    // itself.
    const Case cases[] = {
        {{SyncMode::all, ""}, "get_user_playlist_mappings", "get_user_playlist_mappings"},
        {{SyncMode::all, ""}, "sync_playlists_wrapper", "sync_playlists_wrapper"},
        {{SyncMode::configured, ""}, "sync_playlists_wrapper", "sync_playlists_wrapper"},
        {{SyncMode::favorites, ""}, "sync_favorites_wrapper", "sync_favorites_wrapper"},
        {{SyncMode::playlist, "https://x/playlist/nope"},
         "get_spotify_playlist",
         "Spotify playlist lookup of 'nope'"},
        {{SyncMode::playlist, "nope"}, "get_tidal_playlists_wrapper", "get_tidal_playlists_wrapper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        flows_.fail_in = c.fail_in;
        try {
            run(c.request);
            // Reached only when the run returns normally. It marks the test as failed without
            // leaving the loop, so later rows still run.
            ADD_FAILURE() << "no failure";
        } catch (const RunFailed& failure) {
            EXPECT_EQ(failure.step, c.step);
            // Rethrows the cause stored inside the failure. Without a nested cause it would return
            // quietly, and the expectation would fail.
            EXPECT_THROW(std::rethrow_if_nested(failure), std::out_of_range);
        }
    }

    // A configured run reads its pairs in a step of its own.
    flows_.fail_in = "get_playlists_from_config";
    try {
        // An empty array still counts as configured pairs, unlike an absent or null key, so the
        // run gets as far as reading them.
        run({SyncMode::configured, ""}, {{"sync_playlists", Json::array()}});
        ADD_FAILURE() << "no failure";
    } catch (const RunFailed& failure) {
        EXPECT_EQ(failure.step, "get_playlists_from_config");
    }
}

TEST_F(RunTest, TheRetryAbortAndUnknownFailuresKeepTheirKind) {
    flows_.fail_in = "get_user_playlist_mappings";
    // The abort must pass through without being wrapped as a failed step, with its exit status
    // intact; a RunFailed would not reach the handler below.
    flows_.failure = [] { throw SyncAborted{7}; };
    try {
        run({SyncMode::all, ""});
        ADD_FAILURE() << "no abort";
    } catch (const SyncAborted& stop) {
        EXPECT_EQ(stop.exit_status, 7);
    }

    // An int has no std::exception base, so this covers the wrapping of thrown values that a
    // handler for standard exceptions would miss.
    flows_.failure = [] { throw 42; };
    try {
        run({SyncMode::all, ""});
        ADD_FAILURE() << "no failure";
    } catch (const RunFailed& failure) {
        EXPECT_EQ(failure.step, "get_user_playlist_mappings");
        EXPECT_THROW(std::rethrow_if_nested(failure), int);
    }
}

}  // namespace
}  // namespace listferry::sync
