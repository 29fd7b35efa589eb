// listferry-sandbox [--port N] [--seed S] [--budgets]: serves the fake Spotify and TIDAL services
// with a generated library, so the program can be tried by hand without real accounts. Prints the
// environment settings that point the program at it, then serves until SIGINT or SIGTERM.
// With --budgets both APIs keep the real services' request budgets and answer throttling past them
// (TIDAL about 4 requests a second with bursts to 12, a share of its refused searches as the 400 it
// sends then; Spotify 180 calls in 30 s).
// Two Spotify apps accept any loopback redirect: the generated public one, for the window's PKCE
// login, and a fixed confidential one (with a secret), for the console program's login.
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigset_t and sigwait are POSIX, not in <csignal>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "fakes/fake_services.h"
#include "fakes/sandbox_world.h"

namespace {

constexpr const char* CONSOLE_CLIENT_ID = "5a4db0c0a50e1e5a4db0c0a50e1e0001";
constexpr const char* CONSOLE_CLIENT_SECRET = "sandbox-console-secret";

int usage() {
    std::cerr << "usage: listferry-sandbox [--port N] [--seed S] [--budgets]\n";
    return 2;
}

bool read_number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    listferry::testing::FakeServices::Options options;
    unsigned long long seed = 1;
    bool budgets = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned long long value = 0;
        if (arg == "--budgets") {
            budgets = true;
        } else if ((arg == "--port" || arg == "--seed") && i + 1 < argc && read_number(argv[i + 1], value)) {
            if (arg == "--port") {
                if (value > 65535) return usage();
                options.port = static_cast<int>(value);
            } else {
                seed = value;
            }
            ++i;
        } else {
            return usage();
        }
    }

    // Every thread started from here on inherits the blocked signals; main waits for them below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        listferry::testing::FakeServices services(options);
        const auto summary = services.with_world([seed](listferry::testing::World& world) {
            return listferry::testing::build_sandbox_world(world, seed);
        });
        services.add_spotify_app({CONSOLE_CLIENT_ID, CONSOLE_CLIENT_SECRET, {}, true});
        if (budgets) {
            services.set_tidal_budget(listferry::testing::TidalBudget{.bad_request_share = 0.2});
            services.set_spotify_budget(listferry::testing::SpotifyBudget{});
        }

        std::cout
            << "export LISTFERRY_SPOTIFY_ACCOUNTS_URL=" << services.spotify_accounts_url() << "\n"
            << "export LISTFERRY_SPOTIFY_API_URL=" << services.spotify_api_url() << "\n"
            << "export LISTFERRY_TIDAL_AUTH_URL=" << services.tidal_auth_url() << "\n"
            << "export LISTFERRY_TIDAL_API_URL=" << services.tidal_api_url() << "\n"
            << "# Spotify client id: " << summary.spotify_client_id << " (public, for the window)\n"
            << "# Spotify confidential app: client_id " << CONSOLE_CLIENT_ID << ", client_secret "
            << CONSOLE_CLIENT_SECRET << " (for listferry-sync)\n"
            << "# Spotify user " << summary.spotify_user_id << ": " << summary.owned_playlists
            << " own playlists (" << summary.playlist_entries << " entries), " << summary.followed_playlists
            << " followed, " << summary.saved_tracks << " saved tracks; " << summary.findable_tracks << " of "
            << summary.spotify_tracks << " tracks findable on TIDAL\n"
            << "# TIDAL user " << summary.tidal_user_id << ", catalogue of " << summary.tidal_catalogue_tracks
            << " tracks; the device login confirms after 2 polls\n"
            << (budgets ? "# Request budgets on: TIDAL 4 a second (bursts to 12), Spotify 180 calls in 30 s\n"
                        : "")
            << "# Serving on port " << services.port() << " (seed " << seed << "); stop with Ctrl-C"
            << std::endl;

        int received = 0;
        sigwait(&stop_signals, &received);
        std::cout << "# Stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "listferry-sandbox: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
