/*
 * Runs one local HTTP server that plays the Spotify and TIDAL account and API services, each under
 * its own path prefix. Requests go through serve(), which picks the service, settles on at most
 * one fault, waits out the latency, lets a route answer from the world, alters or replaces that
 * answer and logs it. The world is guarded by world_mutex_; faults, budgets, latency, log and
 * browser visits by control_mutex_. serve() takes the two locks one after the other, not nested.
 * The constructor waits for the server to run, and shutdown cuts open connections until the
 * listening thread ends.
 */
#include "fakes/fake_services.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>

#include "fakes/fake_routes.h"
#include "platform/tidal/failures.h"

namespace listferry::testing {

namespace {

constexpr const char* HOST = "127.0.0.1";
// Ends inside a string, so a JSON parser must reject it.
constexpr const char* MALFORMED_BODY = R"({"items": [{"id": 1, "title": "Trunc)";

struct Base {
    const char* prefix;
    Service service;
};
// The URL getters pick their prefix by position in this table, so a changed order has to be
// carried over to them.
constexpr Base BASES[] = {{"/spotify-accounts", Service::spotify_accounts},
                          {"/spotify-api/v1", Service::spotify_api},
                          {"/tidal-auth/v1/oauth2", Service::tidal_auth},
                          {"/tidal-api/v1", Service::tidal_api}};

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal. An
    // empty prefix matches any text, which lets a fault or latency rule without a path apply
    // everywhere.
    return text.substr(0, prefix.size()) == prefix;
}

// When a name occurs more than once, the first value wins.
std::optional<std::string> field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

// Percent-decoding of a path ('+' stays a plus sign there).
std::string decode_path(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes only a percent sign followed by two hex digits: "a%20b" becomes "a b", while a
        // trailing "%2" or a "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            // Skips the two digits; the loop's own step then passes the percent sign.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Resource not found";
        case 412:
            return "Precondition failed";
        case 429:
            return "API rate limit exceeded";
        case 500:
            return "Server error";
        case 502:
            return "Bad gateway.";
        case 503:
            return "Service unavailable";
        default:
            return "Error";
    }
}

// Ends kept-alive connections that this process accepted on `port` (only the one from `peer_port`
// when given): their workers wait for the next request and would otherwise hold the shutdown for the
// whole keep-alive time.
void cut_accepted_connections(int port, std::optional<int> peer_port = std::nullopt) {
    // Lists the process's open descriptors through Linux's /proc. With the error code given, a
    // directory that cannot be opened yields no entries instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        struct stat info {};
        // A descriptor may have been closed since it was listed, or be a file or a pipe; such
        // entries are passed over.
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // The local port tells the server's end from a client's end in the same process, since a
        // client socket has the server's port as its peer port instead.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        // The listening socket has the same local port but no peer, so this call fails for it and
        // it stays open.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (peer_port && ntohs(peer.sin_port) != *peer_port) continue;
        ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

namespace routes {

std::string usual_error_body(Service service, int status) {
    switch (service) {
        case Service::spotify_api:
            return Json({{"error", {{"status", status}, {"message", reason(status)}}}}).dump();
        case Service::spotify_accounts:
            return Json({{"error", status >= 500 ? "server_error" : "invalid_request"},
                         {"error_description", reason(status)}})
                .dump();
        case Service::tidal_auth:
            // On the token service a 401 speaks of an unknown client, whereas the API's 401 below
            // speaks of an expired token.
            if (status == 401)
                return Json({{"status", 401},
                             {"error", "invalid_client"},
                             {"sub_status", tidal::sub_status::UNKNOWN_CLIENT},
                             {"error_description", "Client not found"}})
                    .dump();
            return Json({{"status", status},
                         {"error", status >= 500 ? "server_error" : "invalid_request"},
                         {"error_description", reason(status)}})
                .dump();
        case Service::tidal_api:
            // This answer carries no message or sub-status, so a client can recognise the
            // throttling by the status alone.
            if (status == 429) return "{}";
            if (status == 412)
                return Json({{"status", 412},
                             {"subStatus", tidal::sub_status::STALE_TAG},
                             {"userMessage",
                              "You must send the correct Etag value in the If-None-Match header to modify a "
                              "playlist"}})
                    .dump();
            if (status == 404)
                return Json({{"status", 404},
                             {"subStatus", tidal::sub_status::NOT_FOUND},
                             {"userMessage", reason(404)}})
                    .dump();
            if (status == 401)
                return Json({{"status", 401},
                             {"subStatus", tidal::sub_status::TOKEN_EXPIRED},
                             {"userMessage", "The token has expired. (Expired on time)"}})
                    .dump();
            return Json({{"status", status}, {"userMessage", reason(status)}}).dump();
        case Service::unknown:
            break;
    }
    return "";
}

}  // namespace routes

// --- Recorded requests ----------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
    return field(query, name);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return http::find_header(headers, name);
}

std::optional<std::string> RecordedRequest::form_value(std::string_view name) const {
    // Parses the body on each call and does not look at the Content-Type, so it suits requests
    // known to be url-encoded.
    return field(http::parse_query(body), name);
}

// --- Connection queue -----------------------------------------------------------------------------

// Serves each accepted connection on a worker of its own: keeps `min_workers` ready and starts
// another whenever none is idle, so a kept-alive connection never makes another one wait.
// Counts the connections (the accept loop queues one task per connection).
class FakeServices::ConnectionQueue : public httplib::TaskQueue {
public:
    // The counter is shared with FakeServices, so it stays readable there whatever becomes of this
    // queue.
    ConnectionQueue(std::size_t min_workers, std::shared_ptr<std::atomic<std::size_t>> accepted)
        : accepted_(std::move(accepted)) {
        // Workers started here block on the mutex until the list is filled, then go on to wait for
        // jobs.
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < min_workers; ++i) workers_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        ++*accepted_;
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Compared with the queue's length and not with zero, because a notified worker counts as
        // idle until it wakes. With one idle worker and two jobs queued, 1 < 2 starts another
        // worker, so the second job does not wait for the first connection to end.
        if (idle_ < jobs_.size()) workers_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    void shutdown() override {
        {
            // Set under the lock, so a worker cannot test the flag, miss the notification and then
            // sleep on. The lock is released before the joins because the workers need it to
            // leave.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        // No worker is added once stopping_ is set, so the list no longer changes.
        for (auto& worker : workers_) worker.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            // The wait releases the lock, and the predicate covers both spurious wake-ups and jobs
            // that were queued before the worker got here.
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // An empty queue after the wait means the queue is stopping. Jobs still queued at that
            // point are run first.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs unlocked, since one job serves a whole connection and would otherwise
            // block new connections from being queued.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::shared_ptr<std::atomic<std::size_t>> accepted_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    std::vector<std::thread> workers_;        // guarded by mutex_
    std::size_t idle_ = 0;                    // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
};

// What serve() hands to its caller: the reply, or the manner in which the connection is to break.
// A silent answer is also marked as dropped, so a caller that only asks whether an answer came can
// check that one flag.
struct FakeServices::Answer {
    routes::Reply reply;
    bool dropped = false;
    bool silent = false;  // the connection closes before any byte of the answer
};

// --- Life -----------------------------------------------------------------------------------------

FakeServices::FakeServices() : FakeServices(Options{}) {}

FakeServices::FakeServices(Options options)
    : options_(options),
      server_(std::make_unique<httplib::Server>()),
      accepted_(std::make_shared<std::atomic<std::size_t>>(0)),
      browser_client_(std::make_unique<http::Client>()) {
    // A connection closed under an answer makes the server's write to it fail; that must not end
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::size_t workers = std::max<std::size_t>(options_.min_workers, 1);
    // A local copy lets the factory below share ownership of the counter without capturing this
    // object.
    auto accepted = accepted_;
    // The server takes ownership of the queue returned here.
    server_->new_task_queue = [workers, accepted] { return new ConnectionQueue(workers, accepted); };
    server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max() / 2);
    // An idle connection may hold its worker this many seconds, which is why shutdown cuts
    // connections instead of waiting for them.
    server_->set_keep_alive_timeout(120);
    server_->set_tcp_nodelay(true);
    // Filled by the callback below while the socket is being bound; it stays at -1 if the callback
    // does not run, and the backlog is then left alone.
    int listen_fd = -1;
    // The library listens with a backlog of 5; a burst of new connections would wait for SYN
    // retransmits. The backlog is widened once bound.
    server_->set_socket_options([&listen_fd](int fd) {
        httplib::default_socket_options(fd);
        listen_fd = fd;
    });
    // The handlers are in place before the socket is bound, so the first request already finds
    // them.
    install_routes();
    // Port 0 asks for any free port, and the chosen one is kept for the URLs. A fixed port is
    // either bound as given or reported as an error.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(HOST);
        if (port_ <= 0) throw std::runtime_error("the fake services found no free port");
    } else {
        if (!server_->bind_to_port(HOST, options_.port))
            throw std::runtime_error("the fake services cannot listen on port " +
                                     std::to_string(options_.port));
        port_ = options_.port;
    }
    // A second listen() on a socket that already listens changes its backlog.
    if (listen_fd >= 0) ::listen(listen_fd, 512);
    // The callback above refers to a local variable of this constructor, so it must be replaced
    // before the constructor returns.
    server_->set_socket_options(httplib::default_socket_options);
    // The flag is set whenever listening ends, including at once on an error, so the wait below
    // cannot hang on a server that did not start.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listening_done_ = true;
    });
    while (!server_->is_running() && !listening_done_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() { shut_down(); }

void FakeServices::shut_down() {
    server_->stop();
    // Cutting is repeated because a connection may be accepted or picked up between two passes.
    // The listening call returns only after the workers have been joined.
    while (!listening_done_) {
        cut_accepted_connections(port_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
}

// Has no trailing slash: the prefixes in the table start with one, and open_in_browser adds its
// own.
std::string FakeServices::root_url() const {
    return std::string("http://") + HOST + ":" + std::to_string(port_);
}
std::string FakeServices::spotify_accounts_url() const { return root_url() + BASES[0].prefix; }
std::string FakeServices::spotify_api_url() const { return root_url() + BASES[1].prefix; }
std::string FakeServices::tidal_auth_url() const { return root_url() + BASES[2].prefix; }
std::string FakeServices::tidal_api_url() const { return root_url() + BASES[3].prefix; }

// Overwrites values that are already set, and does so for the whole process, so call it before the
// code under test reads these variables.
void FakeServices::export_environment() const {
    ::setenv("LISTFERRY_SPOTIFY_ACCOUNTS_URL", spotify_accounts_url().c_str(), 1);
    ::setenv("LISTFERRY_SPOTIFY_API_URL", spotify_api_url().c_str(), 1);
    ::setenv("LISTFERRY_TIDAL_AUTH_URL", tidal_auth_url().c_str(), 1);
    ::setenv("LISTFERRY_TIDAL_API_URL", tidal_api_url().c_str(), 1);
}

// --- Serving --------------------------------------------------------------------------------------

void FakeServices::install_routes() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        http::Headers headers;
        // A header that was sent several times stays several entries.
        for (const auto& [name, value] : request.headers) headers.emplace_back(name, value);
        const auto question = request.target.find('?');
        // The query is cut from the raw target and is still encoded, because serve() parses it
        // itself. The path, in contrast, arrives already decoded from the library.
        const std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
        Answer answer = serve(request.method, request.path, query, headers, request.body);
        if (answer.silent) {
            // Matching the peer's port closes just this client's connection. It happens before the
            // handler returns, so the status set next does not reach the client.
            cut_accepted_connections(port_, request.remote_port);
            response.status = 200;
            return;
        }
        if (answer.dropped) {
            // Promises a body, then gives up without writing it: the library closes the connection.
            response.status = 200;
            response.set_content_provider(64, "application/json",
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.status = answer.reply.status;
        for (const auto& [name, value] : answer.reply.headers) response.set_header(name, value);
        response.set_content(answer.reply.body, answer.reply.content_type);
    };
    // One handler takes these methods on any path; a path that belongs to no service gets its 404
    // inside serve().
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
}

FakeServices::Answer FakeServices::serve(const std::string& method, const std::string& path,
                                         const std::string& query, const http::Headers& headers,
                                         const std::string& body) {
    RecordedRequest record;
    // Taken before any delay, so the record shows when the request came in and not when it was
    // answered.
    record.received = std::chrono::steady_clock::now();
    record.method = method;
    record.path = path;
    record.query = http::parse_query(query);
    record.headers = headers;
    record.body = body;
    for (const Base& base : BASES) {
        // The character after the prefix must be a slash or the end of the path:
        // "/tidal-api/v1/search" belongs to the TIDAL API, while "/tidal-api/v10" does not.
        if (starts_with(path, base.prefix) &&
            (path.size() == std::strlen(base.prefix) || path[std::strlen(base.prefix)] == '/')) {
            record.service = base.service;
            record.endpoint = path.substr(std::strlen(base.prefix));
            // A request to the bare prefix is given the endpoint "/", so the routes do not see an
            // empty one.
            if (record.endpoint.empty()) record.endpoint = "/";
            break;
        }
    }

    // The order decides what a request uses up. During a blackout queued faults stay queued, a
    // queued fault costs no budget, and a random fault is drawn only for a request that got past
    // the other three.
    std::optional<Fault> fault = blackout_fault(method, record.service);
    if (!fault) fault = take_fault(method, path);
    if (!fault) {
        fault = budget_fault(record.service, record.endpoint);
        // Marks refusals by a budget only; a 429 from a queued or random fault leaves it false.
        record.throttled = fault.has_value();
    }
    if (!fault) fault = random_fault(method, path);
    // The rule latency and the fault's own delay add up. The sleep holds no lock, so other
    // requests are answered in the meantime.
    auto delay = latency_for(method, path);
    if (fault) delay += fault->delay;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // A fault that only delays, or only drops the items, leaves the route's answer in place.
    const bool replaced = fault && (fault->drop_connection || fault->close_silently ||
                                    fault->malformed_body || fault->status != 0);

    Answer answer;
    // With take_effect the route still runs and changes the world, and its reply is thrown away
    // below: the client sees a failure although its write was done.
    if (!replaced || fault->take_effect) {
        routes::Call call;
        call.method = method;
        call.endpoint = record.endpoint;
        call.query = record.query;
        call.headers = headers;
        call.body = body;
        // Read after the delay, so the routes judge time by the moment of the answer.
        call.now = std::chrono::steady_clock::now();
        // Compared as a prefix, so a charset after the media type does no harm. For other bodies
        // the form stays empty.
        if (starts_with(http::find_header(headers, "Content-Type").value_or(""),
                        "application/x-www-form-urlencoded"))
            call.form = http::parse_query(body);
        // Held for the whole route call, so requests change the world one at a time.
        std::lock_guard lock(world_mutex_);
        switch (record.service) {
            case Service::spotify_accounts:
                call.base_url = spotify_accounts_url();
                answer.reply = routes::spotify_accounts(world_, call);
                break;
            case Service::spotify_api:
                call.base_url = spotify_api_url();
                answer.reply = routes::spotify_api(world_, call);
                break;
            case Service::tidal_auth:
                call.base_url = tidal_auth_url();
                answer.reply = routes::tidal_auth(world_, call);
                break;
            case Service::tidal_api:
                call.base_url = tidal_api_url();
                answer.reply = routes::tidal_api(world_, call);
                break;
            case Service::unknown:
                answer.reply.status = 404;
                answer.reply.content_type = "text/plain";
                answer.reply.body = "no fake service at " + path;
                break;
        }
    }
    // When a fault sets several of these, the first match counts: silent close, then dropped
    // connection, then malformed body, then plain status.
    if (replaced) {
        answer.reply = routes::Reply{};
        if (fault->close_silently) {
            answer.silent = true;
            answer.dropped = true;
            // The log shows status 0 for a request that got no byte of an answer.
            answer.reply.status = 0;
        } else if (fault->drop_connection) {
            answer.dropped = true;
            answer.reply.status = 200;
        } else if (fault->malformed_body) {
            // A malformed body may come with an error status; without one it arrives as a 200.
            answer.reply.status = fault->status != 0 ? fault->status : 200;
            answer.reply.body = fault->body.value_or(MALFORMED_BODY);
        } else {
            answer.reply.status = fault->status;
            answer.reply.body =
                fault->body ? *fault->body : routes::usual_error_body(record.service, fault->status);
            if (fault->retry_after)
                answer.reply.headers.emplace_back("Retry-After", std::to_string(*fault->retry_after));
        }
    }

    // Works on the route's own answer. Parsing runs without exceptions, and a body that is not a
    // JSON object passes through unchanged.
    if (fault && fault->drop_items && !replaced) {
        auto json = Json::parse(answer.reply.body, nullptr, false);
        if (json.is_object()) {
            json.erase("items");
            answer.reply.body = json.dump();
        }
    }

    record.status = answer.reply.status;
    record.dropped = answer.dropped;
    record.faulted = replaced || (fault && fault->drop_items);
    // Logged once the answer is settled, so the log is in order of completion. A client that has
    // its answer already finds its request there.
    std::lock_guard lock(control_mutex_);
    log_.push_back(std::move(record));
    return answer;
}

std::optional<Fault> FakeServices::take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(control_mutex_);
    // Faults are tried in the order they were injected, and the first match is used. An empty
    // method matches any method.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((!it->method.empty() && it->method != method) || !starts_with(path, it->path_prefix)) continue;
        // Copied before the entry may be erased. An entry with times 2 serves two requests and is
        // removed with the second.
        Fault taken = *it;
        if (--it->times <= 0) faults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::optional<Fault> FakeServices::blackout_fault(const std::string& method, Service service) {
    std::lock_guard lock(control_mutex_);
    if (!blackout_) return std::nullopt;
    // Once the allowed writes are used up, requests to any service are closed without an answer,
    // reads included.
    if (blackout_writes_ >= blackout_->writes) return Fault{.close_silently = true};
    // Only TIDAL API requests other than GET count as writes; a token request to the auth service
    // does not.
    if (service != Service::tidal_api || method == "GET") return std::nullopt;
    ++blackout_writes_;
    // With 3 writes and last_unanswered set, writes one and two are answered, the third takes
    // effect but its answer is lost, and from then on nothing is answered.
    if (blackout_writes_ == blackout_->writes && blackout_->last_unanswered)
        return Fault{.close_silently = true, .take_effect = true};
    return std::nullopt;
}

std::optional<Fault> FakeServices::budget_fault(Service service, const std::string& endpoint) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(control_mutex_);
    if (service == Service::tidal_api && tidal_budget_) {
        const TidalBudget& budget = *tidal_budget_;
        // Refills by the time since the last request, up to the burst. At a rate of 4 and a burst
        // of 5, one token left and half a second passed give min(5, 1 + 2) = 3 tokens.
        tidal_tokens_ = std::min(
            budget.burst,
            tidal_tokens_ + std::chrono::duration<double>(now - tidal_refilled_).count() * budget.rate);
        tidal_refilled_ = now;
        // A request costs one whole token. A refused one costs nothing, and the fraction in the
        // bucket is kept for the next refill.
        if (tidal_tokens_ >= 1) {
            tidal_tokens_ -= 1;
            return std::nullopt;
        }
        ++tidal_refusals_;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // A share of the refused searches gets a 400 with the throttling message instead of a 429.
        // A random number is drawn only for a search with a positive share, so other requests do
        // not shift the seeded sequence.
        if (starts_with(endpoint, "/search") && budget.bad_request_share > 0 &&
            unit(budget_engine_) < budget.bad_request_share)
            return Fault{.status = 400,
                         .body = Json({{"status", 400},
                                       {"subStatus", tidal::sub_status::INVALID_PARAMETER},
                                       {"userMessage", tidal::THROTTLED_SEARCH_MESSAGE}})
                                     .dump()};
        return Fault{.status = 429, .retry_after = budget.retry_after};
    }
    if (service == Service::spotify_api && spotify_budget_) {
        const SpotifyBudget& budget = *spotify_budget_;
        // Calls older than the window leave at the front; the times are stored in order, so the
        // scan can stop at the first one still inside.
        while (!spotify_calls_.empty() && now - spotify_calls_.front() >= budget.window)
            spotify_calls_.pop_front();
        // Compares the unsigned size with the signed limit by value. Only accepted calls are
        // stored, so refused retries do not lengthen the wait.
        if (std::cmp_less(spotify_calls_.size(), budget.calls)) {
            spotify_calls_.push_back(now);
            return std::nullopt;
        }
        ++spotify_refusals_;
        // A place becomes free when the oldest stored call leaves the window. With a window of 30
        // seconds and that call 12.4 seconds old, 17.6 seconds remain, which the header gives as
        // 18; rounding down would send the client back too early.
        const auto free_in = spotify_calls_.front() + budget.window - now;
        return Fault{.status = 429,
                     .retry_after = static_cast<int>(
                         std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(free_in).count()))};
    }
    return std::nullopt;
}

std::optional<Fault> FakeServices::random_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(control_mutex_);
    if (!random_ || !starts_with(path, random_->path_prefix)) return std::nullopt;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The draw lies in 0 up to but not including 100, so a percentage of 0 hits no request and one
    // of 100 hits each matching request.
    if (unit(random_engine_) * 100 >= random_->percent) return std::nullopt;
    Fault fault;
    // The five kinds are equally likely: three error statuses, a connection dropped during the
    // answer, and one closed without any answer.
    switch (std::uniform_int_distribution<int>(0, 4)(random_engine_)) {
        case 0:
            fault.status = 503;
            break;
        case 1:
            fault.status = 500;
            break;
        case 2:
            fault.status = 429;
            fault.retry_after = 1;
            break;
        case 3:
            fault.drop_connection = true;
            break;
        default:
            fault.close_silently = true;
            break;
    }
    // A 429 is a refusal: the service did nothing.
    fault.take_effect =
        method != "GET" && fault.status != 429 && unit(random_engine_) < random_->applied_share;
    // Counts the faults handed out. The two counters below cover those that still took effect and
    // the 429s on TIDAL API paths.
    ++random_served_;
    if (fault.take_effect) ++random_applied_;
    if (fault.status == 429 && starts_with(path, "/tidal-api")) ++random_tidal_throttles_;
    return fault;
}

std::chrono::milliseconds FakeServices::latency_for(const std::string& method,
                                                    const std::string& path) const {
    std::lock_guard lock(control_mutex_);
    auto delay = latency_;
    // Matching rules add to the base instead of replacing it: a base of 20 ms with two matching
    // rules of 30 and 50 ms gives 100 ms.
    for (const auto& rule : latency_rules_)
        if ((rule.method.empty() || rule.method == method) && starts_with(path, rule.path_prefix))
            delay += rule.delay;
    return delay;
}

// --- World shortcuts ------------------------------------------------------------------------------

World FakeServices::snapshot() const {
    // The lock covers a copy of the whole world, so the caller can examine the result while
    // requests go on changing the original.
    std::lock_guard lock(world_mutex_);
    return world_;
}

void FakeServices::set_spotify_user(std::string id, std::string display_name) {
    std::lock_guard lock(world_mutex_);
    world_.spotify.user_id = std::move(id);
    world_.spotify.display_name = std::move(display_name);
}

void FakeServices::add_spotify_app(SpotifyApp app) {
    std::lock_guard lock(world_mutex_);
    // Removes an app with the same client id first, so adding an app again replaces it.
    std::erase_if(world_.spotify.apps, [&](const SpotifyApp& a) { return a.client_id == app.client_id; });
    world_.spotify.apps.push_back(std::move(app));
}

std::string FakeServices::add_spotify_playlist(SpotifyPlaylistSpec playlist) {
    std::lock_guard lock(world_mutex_);
    return world_.spotify.add_playlist(std::move(playlist));
}

void FakeServices::add_spotify_saved_track(Json track) {
    std::lock_guard lock(world_mutex_);
    world_.spotify.saved_tracks.push_back(std::move(track));
}

void FakeServices::set_spotify_settings(const SpotifySettings& settings) {
    std::lock_guard lock(world_mutex_);
    world_.spotify.settings = settings;
}

void FakeServices::expire_spotify_tokens() {
    std::lock_guard lock(world_mutex_);
    world_.spotify.expire_tokens();
}

void FakeServices::revoke_spotify_refresh_tokens() {
    std::lock_guard lock(world_mutex_);
    world_.spotify.revoke_refresh_tokens();
}

IssuedTokens FakeServices::issue_spotify_tokens(const std::string& client_id, const std::string& scope) {
    std::lock_guard lock(world_mutex_);
    SpotifyWorld& spotify = world_.spotify;
    // May be null: an unknown client still gets tokens and is recorded as having no secret.
    const SpotifyApp* app = spotify.find_app(client_id);
    // Braced initialisers run from left to right, so the access token takes its number from the
    // counter before the refresh token does.
    IssuedTokens tokens{routes::make_token("BQ", spotify.issued), routes::make_token("AQB", spotify.issued)};
    // The expiry time is fixed here from the current settings; a later change of expires_in does
    // not move it.
    spotify.access_tokens[tokens.access_token] = {
        client_id, scope,
        std::chrono::steady_clock::now() + std::chrono::seconds(spotify.settings.expires_in)};
    spotify.refresh_tokens[tokens.refresh_token] = {client_id, scope,
                                                    app != nullptr && app->client_secret.has_value(), false};
    return tokens;
}

void FakeServices::set_tidal_user(std::int64_t id, std::string country_code) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.user_id = id;
    world_.tidal.country_code = std::move(country_code);
}

void FakeServices::add_tidal_album(TidalAlbumSpec album) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.add_album(std::move(album));
}

void FakeServices::add_tidal_track(TidalTrackSpec track) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.add_track(std::move(track));
}

void FakeServices::add_tidal_video(TidalVideoSpec video) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.add_video(std::move(video));
}

std::string FakeServices::add_tidal_playlist(TidalPlaylistSpec playlist) {
    std::lock_guard lock(world_mutex_);
    return world_.tidal.add_playlist(std::move(playlist));
}

void FakeServices::add_tidal_favorite(std::int64_t track_id) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.add_favorite(track_id);
}

void FakeServices::set_tidal_settings(const TidalSettings& settings) {
    std::lock_guard lock(world_mutex_);
    world_.tidal.settings = settings;
}

void FakeServices::expire_tidal_tokens() {
    std::lock_guard lock(world_mutex_);
    world_.tidal.expire_tokens();
}

IssuedTokens FakeServices::issue_tidal_tokens(const std::string& client_id) {
    std::lock_guard lock(world_mutex_);
    TidalWorld& tidal = world_.tidal;
    // Both tokens are stored with the same session id, which ties them together as one login.
    const std::string session = tidal.make_uuid();
    IssuedTokens tokens{routes::make_token("eyJhbGciOiJFUzI1NiJ9.", tidal.issued),
                        routes::make_token("eyJhbGciOiJFUzUxMiJ9.", tidal.issued)};
    tidal.access_tokens[tokens.access_token] = {
        client_id, session,
        std::chrono::steady_clock::now() + std::chrono::seconds(tidal.settings.expires_in)};
    tidal.refresh_tokens[tokens.refresh_token] = {client_id, session};
    return tokens;
}

void FakeServices::set_tidal_playlist_tracks(const std::string& uuid,
                                             const std::vector<std::int64_t>& track_ids) {
    std::lock_guard lock(world_mutex_);
    TidalPlaylistState* playlist = world_.tidal.find_playlist(uuid);
    if (playlist == nullptr) throw std::invalid_argument("no fake TIDAL playlist " + uuid);
    // One time is shared by the items added in this call.
    const std::string now = world_.tidal.tick();
    playlist->items.clear();
    // The old items are gone by now. Each new entry gets a UUID of its own, so a track id listed
    // twice gives two separate entries.
    for (const auto id : track_ids) playlist->items.push_back({id, false, now, world_.tidal.make_uuid()});
    world_.tidal.touch(*playlist);
}

// Returns a copy, so later requests do not change what the caller holds. An unknown UUID gives an
// empty result, whereas setting the tracks of one throws.
std::optional<TidalPlaylistState> FakeServices::tidal_playlist(const std::string& uuid) const {
    std::lock_guard lock(world_mutex_);
    for (const auto& playlist : world_.tidal.playlists)
        if (playlist.uuid == uuid) return playlist;
    return std::nullopt;
}

std::vector<TidalPlaylistState> FakeServices::tidal_playlists() const {
    std::lock_guard lock(world_mutex_);
    return world_.tidal.playlists;
}

std::vector<TidalFavorite> FakeServices::tidal_favorites() const {
    std::lock_guard lock(world_mutex_);
    return world_.tidal.favorites;
}

// --- Faults, latency, log -------------------------------------------------------------------------

void FakeServices::inject(Fault fault) {
    // take_fault serves an entry before it counts down, so one with zero uses would still hit a
    // request if it were queued.
    if (fault.times <= 0) return;
    std::lock_guard lock(control_mutex_);
    faults_.push_back(std::move(fault));
}

void FakeServices::clear_faults() {
    std::lock_guard lock(control_mutex_);
    faults_.clear();
}

int FakeServices::pending_faults() const {
    std::lock_guard lock(control_mutex_);
    int total = 0;
    // Adds up the uses that remain, so one fault with times 3 counts as three.
    for (const auto& fault : faults_) total += fault.times;
    return total;
}

void FakeServices::set_random_faults(std::optional<RandomFaults> faults) {
    std::lock_guard lock(control_mutex_);
    random_ = std::move(faults);
    // Seeding again makes the draws repeat for the same seed; which request meets which draw still
    // depends on the order of arrival.
    if (random_) random_engine_.seed(random_->seed);
}

void FakeServices::set_blackout(std::optional<Blackout> blackout) {
    std::lock_guard lock(control_mutex_);
    blackout_ = blackout;
    // A newly set blackout counts its writes from zero, and an empty one ends the blackout.
    blackout_writes_ = 0;
}

TidalBudget TidalBudget::scaled(double factor) const {
    // Rate and burst grow alike, so the time to refill an empty bucket is unchanged, and so is the
    // Retry-After value.
    TidalBudget out = *this;
    out.rate *= factor;
    out.burst *= factor;
    return out;
}

SpotifyBudget SpotifyBudget::scaled(double factor) const {
    SpotifyBudget out = *this;
    // Rounded to the nearest whole call, halves away from zero: 10 calls scaled by 0.25 give 3.
    // The window keeps its length.
    out.calls = static_cast<int>(std::lround(calls * factor));
    return out;
}

void FakeServices::set_tidal_budget(std::optional<TidalBudget> budget) {
    std::lock_guard lock(control_mutex_);
    tidal_budget_ = budget;
    if (!tidal_budget_) return;
    // Starts with a full bucket, so the first burst of requests passes. The refusal count runs on
    // from earlier budgets.
    tidal_tokens_ = tidal_budget_->burst;
    tidal_refilled_ = std::chrono::steady_clock::now();
    budget_engine_.seed(tidal_budget_->seed);
}

void FakeServices::set_spotify_budget(std::optional<SpotifyBudget> budget) {
    std::lock_guard lock(control_mutex_);
    spotify_budget_ = budget;
    // Calls accepted under the earlier budget do not count against the new one.
    spotify_calls_.clear();
}

int FakeServices::tidal_budget_refusals() const {
    std::lock_guard lock(control_mutex_);
    return tidal_refusals_;
}

int FakeServices::spotify_budget_refusals() const {
    std::lock_guard lock(control_mutex_);
    return spotify_refusals_;
}

int FakeServices::random_faults_served() const {
    std::lock_guard lock(control_mutex_);
    return random_served_;
}

int FakeServices::random_tidal_throttles() const {
    std::lock_guard lock(control_mutex_);
    return random_tidal_throttles_;
}

int FakeServices::random_faults_applied() const {
    std::lock_guard lock(control_mutex_);
    return random_applied_;
}

void FakeServices::set_latency(std::chrono::milliseconds delay) {
    std::lock_guard lock(control_mutex_);
    // Sets the base delay only; the rules stay until clear_latency().
    latency_ = delay;
}

void FakeServices::add_latency(std::string method, std::string path_prefix, std::chrono::milliseconds delay) {
    std::lock_guard lock(control_mutex_);
    latency_rules_.push_back({std::move(method), std::move(path_prefix), delay});
}

void FakeServices::clear_latency() {
    std::lock_guard lock(control_mutex_);
    latency_ = std::chrono::milliseconds(0);
    latency_rules_.clear();
}

std::vector<RecordedRequest> FakeServices::requests() const {
    std::lock_guard lock(control_mutex_);
    return log_;
}

std::size_t FakeServices::count_requests(std::string_view method, std::string_view path_prefix) const {
    std::lock_guard lock(control_mutex_);
    std::size_t count = 0;
    // The prefix is held against the full path with the service's own part, for example
    // "/tidal-api/v1/search" and not "/search".
    for (const auto& request : log_)
        if ((method.empty() || request.method == method) && starts_with(request.path, path_prefix)) ++count;
    return count;
}

void FakeServices::clear_log() {
    std::lock_guard lock(control_mutex_);
    log_.clear();
}

// --- Browser stand-in -----------------------------------------------------------------------------

bool FakeServices::open_in_browser(const std::string& url) {
    BrowserVisit visit;
    visit.url = url;
    const std::string root = root_url();
    // The slash closes the port number: without it, a root ending in port 8080 would also match a
    // URL with port 80801. A foreign URL is recorded as a visit but not opened.
    if (!starts_with(url, root + "/")) {
        std::lock_guard lock(control_mutex_);
        visits_.push_back(std::move(visit));
        return false;
    }
    const std::string target = url.substr(root.size());
    const auto question = target.find('?');
    // serve() expects a decoded path, as the library supplies it for real requests. The query
    // stays encoded for the same reason.
    const std::string path = decode_path(target.substr(0, question));
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    // Calls serve() directly instead of going over HTTP, so the page view still meets faults and
    // latency and appears in the request log.
    const Answer answer =
        serve("GET", path, query, {{"User-Agent", "FakeBrowser/1.0"}, {"Accept", "text/html"}}, "");
    // A broken answer counts as status 0, whichever way the connection would have ended.
    visit.status = answer.dropped ? 0 : answer.reply.status;
    const auto location = http::find_header(answer.reply.headers, "Location");
    // Follows one redirect, to the address the service gave, which is how the login result reaches
    // the program's listener.
    if (!answer.dropped && answer.reply.status / 100 == 3 && location) {
        visit.location = *location;
        http::Request request;
        request.url = *location;
        // Closed at once, so the program's listener can stop without waiting for this connection.
        request.headers = {{"Connection", "close"}, {"User-Agent", "FakeBrowser/1.0"}};
        request.timeout = std::chrono::seconds(10);
        // No lock is held during this request, so the program may call the fake services while it
        // answers.
        const http::Outcome outcome = browser_client_->perform(request);
        // 0 stands for a callback that got no HTTP answer; otherwise it is the listener's own
        // status.
        visit.callback_status =
            outcome.error == http::TransportError::none ? static_cast<int>(outcome.response.status) : 0;
    }
    // The visit is stored after the callback has finished, so a recorded visit is complete.
    std::lock_guard lock(control_mutex_);
    visits_.push_back(std::move(visit));
    return true;
}

std::vector<BrowserVisit> FakeServices::browser_visits() const {
    std::lock_guard lock(control_mutex_);
    return visits_;
}

}  // namespace listferry::testing
