// A whole library run against the fake services' sandbox world (about 1,500 tracks in a dozen
// playlists): the first run's wall time against the bound the rate limit sets, a second run (all
// matches cached), and the process's peak memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "engine/cache.h"
#include "engine/sync/playlist_selection.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/sandbox_world.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "quiet.h"

namespace {

using namespace listferry;

using bench::Quiet;

}  // namespace

int main() {
    testing::TempDir dir;
    testing::CwdGuard cwd(dir.path());
    cache::start_caches(".cache.db");
    testing::FakeServices fake;
    const auto summary =
        fake.with_world([](testing::World& w) { return testing::build_sandbox_world(w, 7); });
    browser::set_opener([&](const std::string& url) { return fake.open_in_browser(url); });

    spotify::OAuthOptions options;
    options.client_id = summary.spotify_client_id;
    options.redirect_uri = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
    options.scope = "playlist-read-private user-library-read";
    const spotify::Endpoints endpoints{fake.spotify_accounts_url(), fake.spotify_api_url()};
    auto spotify_session = std::make_shared<spotify::SpotifyClient>(
        std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints);
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    auto tidal_session = std::make_shared<tidal::Session>(config);
    const auto tokens = fake.issue_tidal_tokens();
    tidal_session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);

    const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 100}};
    auto run = [&] {
        Quiet quiet;
        const auto mappings = sync::get_user_playlist_mappings(spotify_session, tidal_session, settings);
        return sync::sync_playlists_wrapper(spotify_session, tidal_session, mappings, settings);
    };

    fake.clear_log();
    auto start = std::chrono::steady_clock::now();
    const auto first = run();
    const double first_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t searches = fake.count_requests("GET", "/tidal-api/v1/search");
    const std::size_t batches = first.successful.size();  // one search batch per playlist at most
    // Each batch starts with 10 permits; after that the releaser wakes every 10 / 100 / 4 = 0.025 s and,
    // being a little late each time, rounds 100 x 0.025+ up to 3 permits: 120 a second.
    const double bound =
        std::max(0.0, static_cast<double>(searches) - 10.0 * static_cast<double>(batches)) / 120.0;

    fake.clear_log();
    start = std::chrono::steady_clock::now();
    const auto second = run();
    const double second_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t second_searches = fake.count_requests("GET", "/tidal-api/v1/search");

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "library run: %d playlists, %d entries; first run %.2f s with %zu searches (rate bound %.2f s, "
        "ratio %.2f); %zu synced, %zu failed\n",
        summary.owned_playlists, summary.playlist_entries, first_seconds, searches, bound,
        bound > 0 ? first_seconds / bound : 0.0, first.successful.size(), first.failed.size());
    std::printf(
        "second run: %.2f s (goal < 5 s) with %zu searches; peak memory %.1f MB (goal < 150 MB, fake "
        "services included)\n",
        second_seconds, second_searches, static_cast<double>(usage.ru_maxrss) / 1024.0);
    return first.failed.empty() && second.failed.empty() ? 0 : 1;
}
