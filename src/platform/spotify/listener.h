// listener.h: receives the browser's return to a loopback redirect address for one Spotify login
// attempt. A small HTTP server answers only GET on the redirect path (compared as text) and only a
// request carrying this attempt's `state`; anything else is refused and leaves the login waiting.
// Any local program can connect, so requests are kept small and short (bounds below), and enough
// workers serve that a few held connections cannot keep the browser's return waiting. The
// listeners of the process are registered by address, so that a newer login on the same address
// ends the older one and takes the port over.
// Threads: the constructor, wait_for_code and the destructor are called by the one thread that logs
// in; the server answers on a thread of its own; the registry may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/spotify/loopback.h"
#include "platform/spotify/oauth_error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace listferry::spotify {

// Largest request body the server takes. None is read in fact: every request is answered from
// its request line and headers (the browser's return has no body).
inline constexpr std::size_t MAX_REQUEST_BODY = 4096;
// Longest wait for a connection's request to start, for each read and each write; one request per
// connection.
inline constexpr std::chrono::milliseconds IO_TIMEOUT{2000};
// Connections served at once.
inline constexpr std::size_t WORKERS = 16;

// Receives the browser's return for one login attempt. Binding happens in the constructor.
// A newer listener on the same address ends this one (its wait fails) and takes the port over.
class LoopbackListener {
public:
    // Binds host:port. Throws AddressInUse naming the address when the port is held by another program.
    LoopbackListener(const LoopbackAddress& address, std::string state);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Waits for the request whose `state` matches and returns its `code`. Throws OAuthError with the
    // returned `error` (e.g. "access_denied"), with error "timeout" after `timeout`, or when a newer
    // login took the address over. A stop of the calling thread (tasks::current_stop) ends the wait
    // with tasks::StopRequested. The listener is closed on return.
    std::string wait_for_code(std::chrono::milliseconds timeout);

    // Port actually bound (useful when the address asked for port 0).
    [[nodiscard]] int port() const { return port_; }

private:
    // Answers a GET on the redirect path.
    void answer(const httplib::Request& request, httplib::Response& response);
    void supersede();
    void close();
    void leave_registry();

    // Constant after construction.
    const std::string key_;  // "host:port" as registered
    const std::string state_;
    const std::string path_;
    const std::unique_ptr<httplib::Server> server_;
    int port_ = 0;        // set in the constructor once bound
    std::thread thread_;  // started in the constructor; joined by close()

    std::mutex mutex_;
    std::condition_variable_any ready_;  // any: its wait also ends on the thread's stop
    bool done_ = false;                  // guarded by mutex_
    bool superseded_ = false;            // guarded by mutex_
    std::string code_;                   // guarded by mutex_
    std::string error_;                  // guarded by mutex_
    std::string error_description_;      // guarded by mutex_
    std::once_flag closed_;
};

}  // namespace listferry::spotify
