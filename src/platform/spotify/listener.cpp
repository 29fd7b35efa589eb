#include "platform/spotify/listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <map>

#include "platform/spotify/pages.h"
#include "platform/tasks/stop.h"

namespace listferry::spotify {

namespace {

// Listeners waiting on each address ("host:port"), so that a newer login can end an older one.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, LoopbackListener*>& registry() {
    static std::map<std::string, LoopbackListener*> listeners;  // guarded by registry_mutex()
    return listeners;
}

}  // namespace

LoopbackListener::LoopbackListener(const LoopbackAddress& address, std::string state)
    : key_(address.host + ":" + std::to_string(address.port)),
      state_(std::move(state)),
      path_(address.path),
      server_(std::make_unique<httplib::Server>()) {
    const std::string shown =
        "http://" + (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
        ":" + std::to_string(address.port);
    // Exclusive use of the port: the library's default also sets SO_REUSEPORT, which would let
    // another program (or another copy of this one) bind the same address and receive the browser's
    // return, code included.
    server_->set_socket_options([](int fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // Any local program may connect, so no request may hold the listener long or make it buffer
    // much: the browser's return is one small GET.
    server_->set_payload_max_length(MAX_REQUEST_BODY);
    server_->set_read_timeout(IO_TIMEOUT);
    server_->set_write_timeout(IO_TIMEOUT);
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(IO_TIMEOUT).count());
    server_->new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };

    // Every request is answered here, before the library reads a body or looks for a route: the
    // redirect path is compared as text, and only GET is served on it.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (request.path != path_) {
            response.status = 404;
        } else if (request.method != "GET") {
            response.status = 405;
            response.set_header("Allow", "GET");
        } else {
            answer(request, response);
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    std::lock_guard registry_lock(registry_mutex());
    if (const auto it = registry().find(key_); it != registry().end()) {
        it->second->supersede();  // ends the older attempt and frees the port
        registry().erase(it);
    }
    if (address.port == 0) {
        port_ = server_->bind_to_any_port(address.host);
        if (port_ < 0) throw OAuthError("cannot listen for Spotify's answer on " + shown);
    } else {
        if (!server_->bind_to_port(address.host, address.port))
            throw AddressInUse("cannot listen for Spotify's answer on " + shown +
                                   ": the address is in use by another program",
                               address.port);
        port_ = address.port;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([server = server_.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only reaches a server that already runs; one stopped earlier would serve forever.
    while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    registry()[key_] = this;
}

void LoopbackListener::answer(const httplib::Request& request, httplib::Response& response) {
    const std::string given = request.has_param("state") ? request.get_param_value("state") : "";
    std::lock_guard lock(mutex_);
    if (done_ || given.empty() || given != state_) {
        // A stray or forged request neither completes nor ends the login.
        response.status = 400;
        response.set_content(pages::BAD_REQUEST, "text/html; charset=utf-8");
        return;
    }
    if (request.has_param("code")) {
        code_ = request.get_param_value("code");
        response.set_content(pages::DONE, "text/html; charset=utf-8");
    } else {
        error_ = request.has_param("error") ? request.get_param_value("error") : "invalid_request";
        if (request.has_param("error_description"))
            error_description_ = request.get_param_value("error_description");
        response.set_content(pages::REFUSED, "text/html; charset=utf-8");
    }
    done_ = true;
    ready_.notify_all();
}

LoopbackListener::~LoopbackListener() {
    leave_registry();
    close();
}

void LoopbackListener::leave_registry() {
    std::lock_guard registry_lock(registry_mutex());
    if (const auto it = registry().find(key_); it != registry().end() && it->second == this)
        registry().erase(it);
}

void LoopbackListener::close() {
    std::call_once(closed_, [this] {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    });
}

void LoopbackListener::supersede() {
    {
        std::lock_guard lock(mutex_);
        superseded_ = true;
        ready_.notify_all();
    }
    close();
}

std::string LoopbackListener::wait_for_code(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::stop_token stop = tasks::current_stop();
    const bool answered = ready_.wait_for(lock, stop, timeout, [this] { return done_ || superseded_; });
    const bool stopped = !answered && stop.stop_requested();
    const bool superseded = superseded_ && !done_;
    std::string code = code_;
    const std::string error = error_;
    const std::string description = error_description_;
    lock.unlock();

    leave_registry();
    close();
    if (stopped) throw tasks::StopRequested{};
    if (superseded) throw OAuthError("the Spotify login was replaced by a newer login attempt");
    if (!answered) throw OAuthError("no answer from Spotify's authorisation page in time", "timeout");
    if (!error.empty())
        throw OAuthError("Spotify authorisation failed: " + error, error,
                         description.empty() ? std::nullopt : std::optional<std::string>(description));
    return code;
}

}  // namespace listferry::spotify
