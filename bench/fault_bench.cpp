// The sandbox library (every playlist, then the saved tracks) with 5 % transient faults on every
// call, half of the write faults applied first, against the same run without faults, at rate_limit
// 100 with every wait cut to at most 1 s: the wall times and their ratio, and whether both runs left
// TIDAL alike (every playlist's title and items, the favourites in order: nothing lost, nothing
// twice). Each run goes in a child process of its own, so both start with empty caches. An argument
// limits the faults to the requests below that path (e.g. /tidal-api/v1/playlists), to see what one
// kind of call costs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/store/cache.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/sandbox_world.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/tidal/v1_port.h"

namespace {

using namespace listferry;

constexpr std::chrono::seconds LONGEST_WAIT{1};

// Real waits, each cut to LONGEST_WAIT.
class ShortWaits final : public tasks::Sleeper {
public:
    tasks::Task<void> pause(std::chrono::microseconds duration) override {
        co_await tasks::real_sleep(std::min<std::chrono::microseconds>(duration, LONGEST_WAIT));
    }
};

struct Figures {
    double seconds = 0;
    int failed = 0;
    int faults = 0;
    int applied = 0;
    int tidal_throttles = 0;      // 429s from TIDAL, each a pause of every TIDAL request (Retry-After 1 s)
    std::size_t tidal_state = 0;  // a digest of what the run left on TIDAL (tidal_state)
};

// What `fake`'s TIDAL holds: each playlist's title and items in order (by title, as the uuids
// differ from run to run), then the favourites in the order they were added, as one digest.
std::size_t tidal_state(const testing::FakeServices& fake) {
    std::vector<std::string> playlists;
    for (const testing::TidalPlaylistState& playlist : fake.tidal_playlists()) {
        std::string line = playlist.title + ":";
        for (const std::int64_t id : playlist.item_ids()) line += " " + std::to_string(id);
        playlists.push_back(std::move(line));
    }
    std::sort(playlists.begin(), playlists.end());
    std::string state;
    for (const std::string& line : playlists) state += line + "\n";
    state += "favourites:";
    for (const testing::TidalFavorite& favorite : fake.tidal_favorites())
        state += " " + std::to_string(favorite.track_id);
    return std::hash<std::string>{}(state);
}

// One whole run on a fresh sandbox world, with `percent` % random faults.
Figures run_once(double percent, const std::string& path_prefix) {
    testing::TempDir dir;
    testing::CwdGuard cwd(dir.path());
    cache::start_caches(".cache.db");
    testing::FakeServices fake;
    const auto summary =
        fake.with_world([](testing::World& w) { return testing::build_sandbox_world(w, 7); });
    browser::set_opener([&](const std::string& url) { return fake.open_in_browser(url); });
    ShortWaits waits;
    tasks::set_sleeper(&waits);

    spotify::OAuthOptions options;
    options.client_id = summary.spotify_client_id;
    options.redirect_uri = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
    options.scope = "playlist-read-private user-library-read";
    const spotify::Endpoints endpoints{fake.spotify_accounts_url(), fake.spotify_api_url()};
    auto spotify_session = std::make_shared<spotify::SpotifyClient>(
        std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints, http::default_client(),
        spotify::ClientOptions{.sleep = [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, LONGEST_WAIT));
            return true;
        }});
    spotify_session->current_user();  // the login, before any fault
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    config.write_retry_first_wait = std::chrono::milliseconds(250);  // 250, 500, 1000, 250 ms
    config.write_retry_total = std::chrono::milliseconds(2000);
    config.sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, LONGEST_WAIT));
    };
    auto tidal_client = std::make_shared<tidal::Session>(config);
    const auto tokens = fake.issue_tidal_tokens();
    tidal_client->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);
    const TidalSession tidal_session = std::make_shared<tidal::V1Port>(tidal_client);

    if (percent > 0)
        fake.set_random_faults(
            testing::RandomFaults{.seed = 21, .percent = percent, .path_prefix = path_prefix});
    const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 100}};
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    try {
        const SyncResults playlists =
            sync::run_sync({sync::SyncMode::all, ""}, settings, spotify_session, tidal_session);
        const SyncResults favorites =
            sync::run_sync({sync::SyncMode::favorites, ""}, settings, spotify_session, tidal_session);
        figures.failed = static_cast<int>(playlists.failed.size() + favorites.failed.size());
    } catch (...) {
        figures.failed = -1;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.tidal_state = tidal_state(fake);
    figures.faults = fake.random_faults_served();
    figures.applied = fake.random_faults_applied();
    figures.tidal_throttles = fake.random_tidal_throttles();
    tasks::set_sleeper(nullptr);
    browser::set_opener({});
    return figures;
}

// run_once(percent) in a child process (quiet), its figures read back through a pipe.
Figures in_child(double percent, const std::string& path_prefix) {
    int ends[2];
    if (pipe(ends) != 0) return {.failed = -1};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const Figures figures = run_once(percent, path_prefix);
        (void)!write(ends[1], &figures, sizeof figures);
        _exit(0);
    }
    close(ends[1]);
    Figures figures{.failed = -1};
    if (read(ends[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures.failed = -1;
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path_prefix = argc > 1 ? argv[1] : "";
    const Figures calm = in_child(0, path_prefix);
    const Figures faulty = in_child(5, path_prefix);
    const bool alike = calm.tidal_state == faulty.tidal_state;
    std::printf(
        "faults run%s%s: without faults %.2f s (%d failed); with 5 %% faults %.2f s (%d failed, %d faults, "
        "%d "
        "writes applied before failing); ratio %.2f (aim < 1.5); TIDAL playlists and favourites %s\n",
        path_prefix.empty() ? "" : " below ", path_prefix.c_str(), calm.seconds, calm.failed, faulty.seconds,
        faulty.failed, faulty.faults, faulty.applied, calm.seconds > 0 ? faulty.seconds / calm.seconds : 0.0,
        alike ? "alike after both runs" : "DIFFER between the runs");
    // The pauses that honouring TIDAL's Retry-After costs at the least, apart from the rest.
    if (faulty.tidal_throttles > 0 && calm.seconds > 0)
        std::printf(
            "  of the faults, %d were TIDAL 429s asking for 1 s: without those pauses the ratio is "
            "about %.2f\n",
            faulty.tidal_throttles, (faulty.seconds - faulty.tidal_throttles) / calm.seconds);
    return calm.failed == 0 && faulty.failed == 0 && alike ? 0 : 1;
}
