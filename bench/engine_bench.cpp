// engine_bench: the engine's network-bound figures against the fake services, as a plain timed
// program (each figure is one long run, not a micro-loop):
//   rate         a batch search of 300 tracks with 30 ms server latency, paced by the releaser with
//                max_concurrency 10 at rate_limit 10 and 100, and with all 300 permits at once: how
//                far search starts run ahead of the releaser's bound (10 + 12 t + 3 for 10 and 10),
//                and the batch time against (permits - 10) / 12 s + one latency and against what
//                the worker pool alone allows;
//   connections  connections the fake accepted during each batch (the pool has 16 threads);
//   paging       whole reads at 50 ms server latency: a Spotify playlist of 10,000 items (pages of
//                50), a TIDAL playlist of 2,000 tracks (pages of 20), TIDAL favourites of 5,000
//                (pages of 100); goal under 1 s each.
// Progress bars go to standard error; the figures to standard output. Arguments "rate" and "paging"
// run only those sections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/match/batch_search.h"
#include "engine/store/cache.h"
#include "engine/sync/retry.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/spotify/client.h"
#include "platform/spotify/oauth.h"
#include "platform/tasks/tasks.h"
#include "platform/tidal/session.h"
#include "platform/tidal/v1_port.h"

namespace listferry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeServices;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::shared_ptr<tidal::V1Port> tidal_session(FakeServices& fake) {
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    auto session = std::make_shared<tidal::Session>(config);
    const auto tokens = fake.issue_tidal_tokens();
    if (!session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token))
        throw std::runtime_error("the fake refused its own TIDAL tokens");
    return std::make_shared<tidal::V1Port>(session);
}

// A Spotify client logged in by PKCE through the fake's browser stand-in.
std::shared_ptr<spotify::SpotifyClient> spotify_client(FakeServices& fake) {
    browser::set_opener([&fake](const std::string& url) { return fake.open_in_browser(url); });
    spotify::OAuthOptions options;
    options.client_id = testing::DEFAULT_SPOTIFY_CLIENT_ID;
    options.redirect_uri = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
    options.scope = "playlist-read-private user-library-read";
    options.login_timeout = 10s;
    const spotify::Endpoints endpoints{fake.spotify_accounts_url(), fake.spotify_api_url()};
    auto auth = std::make_shared<spotify::OAuthManager>(options, endpoints);
    auth->get_access_token();
    browser::set_opener({});
    return std::make_shared<spotify::SpotifyClient>(auth, endpoints);
}

// --- Rate -----------------------------------------------------------------------------------------

constexpr int BATCH_TRACKS = 300;
constexpr auto SEARCH_LATENCY = 30ms;

// Album i by Artist i holds Song i, so every track is found through its album: one permit each.
void add_catalogue(FakeServices& fake) {
    for (int i = 0; i < BATCH_TRACKS; ++i) {
        testing::TidalTrackSpec track;
        track.id = 100000 + i;
        track.title = "Song " + std::to_string(i);
        track.artists = {"Artist " + std::to_string(i)};
        track.isrc = "BEN" + std::to_string(1000000 + i);
        testing::TidalAlbumSpec album;
        album.id = 200000 + i;
        album.title = "Album " + std::to_string(i);
        album.artists = track.artists;
        album.tracks = {track};
        fake.add_tidal_album(album);
    }
}

std::vector<SpotifyTrack> batch_tracks(const std::string& prefix) {
    std::vector<SpotifyTrack> tracks;
    for (int i = 0; i < BATCH_TRACKS; ++i) {
        testing::SpotifyTrackSpec s;
        s.id = prefix + std::to_string(i);
        s.name = "Song " + std::to_string(i);
        s.artists = {"Artist " + std::to_string(i)};
        s.album = "Album " + std::to_string(i);
        s.isrc = "BEN" + std::to_string(1000000 + i);
        tracks.push_back(spotify::read_track(testing::spotify_track(s)));
    }
    return tracks;
}

// The releaser's pace on a real clock: a wake-up comes a little late, so it releases
// round(rate_limit x (period + a bit)) permits, for max_concurrency 10 three every period.
struct Pace {
    double period;      // seconds
    long per_wake_up;   // permits of a slightly late wake-up
    double per_second;  // per_wake_up / period
};

Pace pace(int max_concurrency, double rate_limit) {
    const double period = max_concurrency / rate_limit / 4;
    const long per_wake_up = sync::permits_for(rate_limit, period * 1.001);
    return {period, per_wake_up, static_cast<double>(per_wake_up) / period};
}

// One batch on a fresh fake (so that its connections are counted from none).
void rate_figures(int max_concurrency, double rate_limit) {
    FakeServices fake;
    add_catalogue(fake);
    const auto session = tidal_session(fake);
    fake.set_latency(SEARCH_LATENCY);
    const std::vector<SpotifyTrack> tracks =
        batch_tracks("rate" + std::to_string(max_concurrency) + "/" + std::to_string(rate_limit) + "-");
    const SyncConfig config = {{"max_concurrency", max_concurrency}, {"rate_limit", rate_limit}};
    fake.clear_log();
    const std::size_t connections_before = fake.accepted_connections();
    const auto started = Clock::now();
    const auto not_found = tasks::run_task_loop(
        [&] { return sync::search_new_tracks_on_tidal(session, tracks, "Bench", config); });
    const auto ended = Clock::now();
    const std::size_t connections = fake.accepted_connections() - connections_before;

    std::vector<double> starts;
    std::size_t requests = 0;
    for (const auto& r : fake.requests()) {
        ++requests;
        if (r.endpoint == "/search") starts.push_back(seconds_between(started, r.received));
    }
    std::sort(starts.begin(), starts.end());
    const Pace p = pace(max_concurrency, rate_limit);
    // At most max_concurrency at once, then per_second, plus one wake-up's worth of slack.
    double worst_excess = -1e9;
    for (std::size_t k = 0; k < starts.size(); ++k)
        worst_excess =
            std::max(worst_excess, static_cast<double>(k + 1) -
                                       (max_concurrency + p.per_second * starts[k] + p.per_wake_up));
    const double latency = std::chrono::duration<double>(SEARCH_LATENCY).count();
    const double permits = static_cast<double>(starts.size());
    const double by_releaser = (permits - max_concurrency) / p.per_second + latency;
    // The workers' bound: every request holds a pool thread for one latency.
    const double by_workers = static_cast<double>(requests) * latency / tasks::WORKER_POOL_SIZE;
    const double took = seconds_between(started, ended);

    std::printf(
        "max_concurrency %d, rate_limit %g: %d tracks, %zu not found, %.0f searches (= permits), %zu "
        "requests\n",
        max_concurrency, rate_limit, BATCH_TRACKS, not_found ? not_found->size() : 0, permits, requests);
    std::printf("  releaser: %ld permits every %.3f s = %.0f/s after the first %d\n", p.per_wake_up, p.period,
                p.per_second, max_concurrency);
    std::printf("  max over t of started(t) - (%d + %.0f t + %ld): %+.2f\n", max_concurrency, p.per_second,
                p.per_wake_up, worst_excess);
    std::printf(
        "  batch %.3f s; the releaser allows (permits - %d) / %.0f s + one latency = %.3f s (x%.3f);"
        " the workers allow %.3f s (x%.3f)\n",
        took, max_concurrency, p.per_second, by_releaser, took / by_releaser, by_workers, took / by_workers);
    std::printf("  connections accepted during the batch: %zu (worker pool: %zu threads)\n", connections,
                tasks::WORKER_POOL_SIZE);
}

// --- Paging ---------------------------------------------------------------------------------------

constexpr auto PAGE_LATENCY = 50ms;

template <class Read>
void paging_figure(const char* what, std::size_t expected, Read read) {
    const auto started = Clock::now();
    const std::size_t got = read();
    const double took = seconds_between(started, Clock::now());
    std::printf("  %-44s %6zu items in %.3f s  (goal < 1 s)%s\n", what, got, took,
                got == expected ? "" : "  WRONG ITEM COUNT");
}

void paging_figures() {
    FakeServices fake;
    // Spotify: one playlist of 10,000 tracks.
    testing::SpotifyPlaylistSpec playlist;
    playlist.name = "Ten thousand";
    for (int i = 0; i < 10000; ++i) {
        testing::SpotifyTrackSpec s;
        s.name = "Track " + std::to_string(i);
        s.artists = {"Artist " + std::to_string(i % 97)};
        s.album = "Album " + std::to_string(i % 501);
        s.isrc = "PAG" + std::to_string(1000000 + i);
        playlist.items.push_back(testing::spotify_track(s));
    }
    const std::string playlist_id = fake.add_spotify_playlist(playlist);
    // TIDAL: 5,000 catalogue tracks, the first 2,000 in a playlist, all of them favourites.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5000; ++i) {
        testing::TidalTrackSpec t;
        t.id = 300000 + i;
        t.title = "Track " + std::to_string(i);
        t.artists = {"Artist " + std::to_string(i % 97)};
        fake.add_tidal_track(t);
        fake.add_tidal_favorite(t.id);
        ids.push_back(t.id);
    }
    testing::TidalPlaylistSpec tidal_playlist;
    tidal_playlist.title = "Two thousand";
    tidal_playlist.items.assign(ids.begin(), ids.begin() + 2000);
    const std::string uuid = fake.add_tidal_playlist(tidal_playlist);

    const auto spotify = spotify_client(fake);
    const auto session = tidal_session(fake);
    const TidalPlaylist tidal_list = session->playlist(uuid);
    fake.set_latency(PAGE_LATENCY);

    std::printf("paging, %lld ms server latency\n", static_cast<long long>(PAGE_LATENCY.count()));
    paging_figure("Spotify playlist, pages of 50", 10000, [&] {
        std::function<SpotifyTrackPage(int)> fetch = [spotify, playlist_id](int offset) {
            return spotify->playlist_tracks(playlist_id, offset);
        };
        return tasks::run_task_loop([&] { return sync::_fetch_all_from_spotify_in_chunks(fetch); }).size();
    });
    paging_figure("TIDAL playlist tracks, pages of 20", 2000, [&] {
        return tasks::run_task_loop([&] { return session->playlist_entries(tidal_list); }).size();
    });
    paging_figure("TIDAL favourites, pages of 100", 5000,
                  [&] { return tasks::run_task_loop([&] { return session->favorites(); }).size(); });
}

int run(bool rate, bool paging) {
    testing::TempDir dir;
    testing::CwdGuard cwd(dir.path());  // the not-found report and the failure store go here
    cache::start_caches((dir.path() / ".cache.db").string());
    if (rate) {
        std::printf(
            "rate, %lld ms server latency (goals: first figure <= 0, batch within 10%% of the "
            "releaser's time)\n",
            static_cast<long long>(SEARCH_LATENCY.count()));
        rate_figures(10, 10);
        rate_figures(10, 100);
        // Every permit at once: the worker pool is the only bound.
        rate_figures(BATCH_TRACKS, 1000);
    }
    if (paging) paging_figures();
    return 0;
}

}  // namespace
}  // namespace listferry

// engine_bench [rate] [paging]: the sections named, or all of them.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool rate = argc == 1;
    bool paging = argc == 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        rate = rate || arg == "rate";
        paging = paging || arg == "paging";
    }
    return listferry::run(rate, paging);
}
