// A whole library run against the fake services' sandbox world (about 1,500 tracks in a dozen
// playlists). First with the services unbounded: the first run's wall time against the bound the
// rate limit sets, the TIDAL requests it sent per 1,000 playlist entries by kind, a second run (all
// matches cached), and the process's peak memory. Then, from empty caches, against the services'
// request budgets (TIDAL's about 4 a second with bursts of 12, Spotify's rolling 30-second window),
// scaled ten times with the run's rate limit so that it takes seconds: the run's limit (100) is
// above TIDAL's budget (40), as a user who keeps the default meets the real service. Its time is
// set against the budget's bound (its TIDAL requests / 40 a second), with the 429s it drew.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "engine/store/cache.h"
#include "engine/sync/playlist_selection.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/sandbox_world.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/tidal/v1_port.h"
#include "quiet.h"

namespace {

using namespace listferry;

using bench::Quiet;

constexpr double BUDGET_SCALE = 10;

// The TIDAL API requests of a run, by kind.
struct TidalRequests {
    std::size_t searches = 0;
    std::size_t listings = 0;  // album track listings
    std::size_t reads = 0;     // other reads: playlists, their tracks, favourites, the user
    std::size_t writes = 0;
    [[nodiscard]] std::size_t total() const { return searches + listings + reads + writes; }
};

TidalRequests count_tidal(const testing::FakeServices& fake) {
    TidalRequests out;
    for (const testing::RecordedRequest& r : fake.requests()) {
        if (r.service != testing::Service::tidal_api) continue;
        if (r.method != "GET") {
            ++out.writes;
        } else if (r.endpoint.rfind("/search", 0) == 0) {
            ++out.searches;
        } else if (r.endpoint.rfind("/albums/", 0) == 0) {
            ++out.listings;
        } else {
            ++out.reads;
        }
    }
    return out;
}

// Both sessions, logged in against `fake`.
struct Sessions {
    SpotifySession spotify;
    TidalSession tidal;
};

Sessions log_in(testing::FakeServices& fake, const testing::SandboxSummary& summary) {
    browser::set_opener([&fake](const std::string& url) { return fake.open_in_browser(url); });
    spotify::OAuthOptions options;
    options.client_id = summary.spotify_client_id;
    options.redirect_uri = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
    options.scope = "playlist-read-private user-library-read";
    const spotify::Endpoints endpoints{fake.spotify_accounts_url(), fake.spotify_api_url()};
    Sessions sessions{std::make_shared<spotify::SpotifyClient>(
                          std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints),
                      nullptr};
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    auto tidal_client = std::make_shared<tidal::Session>(config);
    const auto tokens = fake.issue_tidal_tokens();
    tidal_client->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);
    sessions.tidal = std::make_shared<tidal::V1Port>(tidal_client);
    sessions.spotify->current_user();  // the login, before the clock starts
    return sessions;
}

sync::BatchResult run(const Sessions& sessions, const SyncConfig& settings) {
    Quiet quiet;
    const auto mappings = sync::get_user_playlist_mappings(sessions.spotify, sessions.tidal, settings);
    return sync::sync_playlists_wrapper(sessions.spotify, sessions.tidal, mappings, settings);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sandbox library on fresh fakes, in a working folder of its own with empty caches.
struct Library {
    Library() { cache::start_caches(".cache.db"); }
    testing::TempDir dir;
    testing::CwdGuard cwd{dir.path()};
    testing::FakeServices fake;
    testing::SandboxSummary summary =
        fake.with_world([](testing::World& w) { return testing::build_sandbox_world(w, 7); });
    Sessions sessions = log_in(fake, summary);
};

// The unbounded runs; true when nothing failed.
bool unbounded() {
    Library library;
    testing::FakeServices& fake = library.fake;
    const testing::SandboxSummary& summary = library.summary;
    const Sessions& sessions = library.sessions;
    const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 100}};

    fake.clear_log();
    auto start = std::chrono::steady_clock::now();
    const auto first = run(sessions, settings);
    const double first_seconds = seconds_since(start);
    const TidalRequests sent = count_tidal(fake);
    // Every TIDAL request is paced at the run's rate limit (100 a second), after a burst of 3.
    const double bound = std::max(0.0, static_cast<double>(sent.total()) - 3.0) / 100.0;

    fake.clear_log();
    start = std::chrono::steady_clock::now();
    const auto second = run(sessions, settings);
    const double second_seconds = seconds_since(start);
    const std::size_t second_searches = fake.count_requests("GET", "/tidal-api/v1/search");

    const double per_thousand = 1000.0 / summary.playlist_entries;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "library run: %d playlists, %d entries; first run %.2f s with %zu TIDAL requests (rate bound "
        "%.2f s, ratio %.2f); %zu synced, %zu failed\n",
        summary.owned_playlists, summary.playlist_entries, first_seconds, sent.total(), bound,
        bound > 0 ? first_seconds / bound : 0.0, first.successful.size(), first.failed.size());
    std::printf(
        "TIDAL requests per 1,000 entries: %.0f (searches %.0f, album listings %.0f, other reads %.0f, "
        "writes %.0f)\n",
        sent.total() * per_thousand, sent.searches * per_thousand, sent.listings * per_thousand,
        sent.reads * per_thousand, sent.writes * per_thousand);
    std::printf(
        "second run: %.2f s (goal < 5 s) with %zu searches; peak memory %.1f MB (goal < 150 MB, fake "
        "services included)\n",
        second_seconds, second_searches, static_cast<double>(usage.ru_maxrss) / 1024.0);
    return first.failed.empty() && second.failed.empty();
}

// The run against the budgets; true when nothing failed.
bool budgeted() {
    Library library;
    testing::FakeServices& fake = library.fake;
    const Sessions& sessions = library.sessions;
    const testing::TidalBudget budget = testing::TidalBudget{.bad_request_share = 0.2}.scaled(BUDGET_SCALE);
    fake.set_tidal_budget(budget);
    fake.set_spotify_budget(testing::SpotifyBudget{}.scaled(BUDGET_SCALE));
    const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 10 * BUDGET_SCALE}};

    fake.clear_log();
    const auto start = std::chrono::steady_clock::now();
    const auto result = run(sessions, settings);
    const double seconds = seconds_since(start);
    const TidalRequests sent = count_tidal(fake);
    const double bound = static_cast<double>(sent.total()) / budget.rate;
    std::printf(
        "budgeted run (TIDAL %.0f a second, bursts of %.0f; run's rate limit %.0f): %.2f s with %zu TIDAL "
        "requests (budget bound %.2f s, ratio %.2f, goal <= 1.15); 429s drawn: TIDAL %d, Spotify %d; %zu "
        "synced, %zu failed\n",
        budget.rate, budget.burst, 10 * BUDGET_SCALE, seconds, sent.total(), bound, seconds / bound,
        fake.tidal_budget_refusals(), fake.spotify_budget_refusals(), result.successful.size(),
        result.failed.size());
    return result.failed.empty();
}

}  // namespace

int main() {
    const bool unbounded_ok = unbounded();
    const bool budgeted_ok = budgeted();
    browser::set_opener({});
    return unbounded_ok && budgeted_ok ? 0 : 1;
}
