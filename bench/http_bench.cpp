// Small GET requests from 16 threads against the fake services: requests per second, connections
// the server accepted, and the clients' CPU time per request.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "fakes/fake_services.h"
#include "platform/http/http.h"

int main() {
    using namespace listferry;
    testing::FakeServices fake;
    const auto tokens = fake.issue_spotify_tokens(testing::DEFAULT_SPOTIFY_CLIENT_ID);
    http::Client client;
    constexpr int threads = 16;
    constexpr int total = 2000;
    // Each next++ hands out one ticket, so tickets 0 to 1999 give exactly 2000 requests whichever
    // thread takes them. Every thread ends on one refused ticket, which leaves the counter at
    // 2016.
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::atomic<long long> cpu_ns{0};
    const std::string url = fake.spotify_api_url() + "/me";
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            http::Request request;
            request.url = url;
            request.headers = {{"Authorization", "Bearer " + tokens.access_token}};
            timespec begin{};
            // This clock counts only the calling thread's CPU time, so both readings must be taken
            // inside the worker; time spent blocked on the network is left out.
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
            while (next++ < total)
                if (client.perform(request).response.status != 200) ++failures;
            timespec end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            // The nanosecond difference may be negative and still add up: from 1.9 s to 2.1 s is
            // 1000000000 - 800000000 = 200000000 ns.
            cpu_ns += (end.tv_sec - begin.tv_sec) * 1000000000LL + (end.tv_nsec - begin.tv_nsec);
        });
    // Joining comes first: the workers use these locals by reference, and the totals are complete
    // only afterwards.
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "http: %d GETs from %d threads in %.3f s = %.0f requests/s; connections opened: %zu "
        "(at most %d); client CPU per request: %.1f us; failures: %d\n",
        total, threads, seconds, total / seconds, fake.accepted_connections(), threads,
        static_cast<double>(cpu_ns.load()) / total / 1000.0, failures.load());
    // Success also needs connections to be reused: 2000 requests over at most 16 connections.
    return failures == 0 && fake.accepted_connections() <= static_cast<std::size_t>(threads) ? 0 : 1;
}
