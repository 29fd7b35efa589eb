/*
 * Drives the HTTP client over real loopback connections and checks what reaches the server, what
 * comes back and how failures are classed. Client::perform returns an Outcome even when the
 * network fails; raise_for_outcome turns a failed one into a RequestError, and send goes straight
 * to a response or that error. LocalServer answers most of the requests and counts accepted
 * connections, while FakeServices stands in for a music service that applies a write and then
 * hangs up. Several tests put SECRET into the query and check that it stays out of the error text.
 */
#include "platform/http/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fakes/fake_services.h"
#include "platform/spotify/client.h"
#include "platform/tidal/failures.h"

namespace listferry::http {
namespace {

// Counts the connections that the server accepts (each one is one task of its queue).
class CountingQueue : public httplib::TaskQueue {
public:
    // A kept-alive connection holds its worker until it closes, so the pool must be larger than
    // the number of connections a test keeps open at once. The counter is only referenced and must
    // outlive the queue.
    explicit CountingQueue(std::atomic<int>& accepted) : pool_(32), accepted_(accepted) {}
    void enqueue(std::function<void()> fn) override {
        ++accepted_;
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<int>& accepted_;
};

// `size` blanks, gzip-compressed: a small answer that inflates to a large one.
std::string gzip_of_blanks(std::size_t size) {
    // The zeroed struct leaves the allocator pointers null, which tells zlib to use its own.
    z_stream stream{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // its own format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string chunk(1 << 16, ' ');
    std::string out;
    char buffer[1 << 16];
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        // One chunk of blanks is fed again and again: 1048576 takes 16 rounds of 65536, and the
        // last one, with nothing left, passes Z_FINISH. A size of 0 still makes one round, so the
        // result is a complete gzip stream.
        const std::size_t piece = std::min(left, chunk.size());
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        stream.avail_in = static_cast<uInt>(piece);
        // A completely filled buffer may mean that more output is waiting, so deflate runs again
        // with the same input state until it leaves room. Stopping earlier would lose compressed
        // bytes.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A loopback server for one test, served on its own thread.
class LocalServer {
public:
    // Tests that need TLS pass in an SSLServer; the routes and the counting are the same for both
    // kinds. The callbacks hold this, so the object must stay where it was built.
    explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        // The library takes ownership of the returned queue and deletes it when it stops
        // listening.
        server_->new_task_queue = [this] { return new CountingQueue(accepted_); };
        // A low limit would make the server close connections after a few requests, and the
        // reconnects would spoil the tests that count connections.
        server_->set_keep_alive_max_count(100000);
        server_->set_keep_alive_timeout(60);
        server_->set_tcp_nodelay(true);
        // The library listens with a backlog of 5; a burst of connections would wait for SYN
        // retransmits. Widen it once bound.
        server_->set_socket_options([this](int fd) {
            // A custom callback replaces the library's own socket setup, so the defaults have to
            // be applied here by hand.
            httplib::default_socket_options(fd);
            listen_fd_ = fd;
        });
        server_->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string text = "method=GET";
            // The parameters arrive decoded and sorted by name, which makes the echoed text
            // predictable.
            for (const auto& [k, v] : req.params) text += ";" + k + "=" + v;
            text += ";agent=" + req.get_header_value("User-Agent");
            text += ";x=" + req.get_header_value("X-Test");
            res.set_header("X-Answer", "yes");
            res.set_content(text, "text/plain");
        });
        server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("body=" + req.body + ";type=" + req.get_header_value("Content-Type"),
                            "text/plain");
        });
        server_->Delete("/echo", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("deleted", "text/plain");
        });
        server_->Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("{\"failure\":true}", "application/json");
        });
        // /gzip/N: N blanks sent gzip-compressed; /plain/N: N blanks as they are.
        server_->Get("/gzip/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            // The body is compressed already, so the header is set by hand for the client to know
            // that it must inflate it.
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip_of_blanks(std::stoull(req.matches[1])), "application/octet-stream");
        });
        server_->Get("/plain/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoull(req.matches[1]), ' '), "application/octet-stream");
        });
        // A byte every 100 ms, 80 in all.
        server_->Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(80, "text/plain",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The provider is called until 80 bytes are out, so the
                                         // full answer would take about 8 seconds.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         sink.write("x", 1);
                                         return offset < 80;
                                     });
        });
        server_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            res.set_content("late", "text/plain");
        });
        // The port is bound and listening before the constructor returns, so url() is valid at
        // once and an early connection waits in the backlog until the thread accepts it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        ::listen(listen_fd_, 256);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    ~LocalServer() {
        // Stopping makes listen_after_bind return, which lets the join end. Without the join,
        // destroying a running std::thread would terminate the program.
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Counts connections, not requests: many requests over one kept-alive connection add 1.
    int accepted() const { return accepted_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::atomic<int> accepted_{0};
    int port_ = 0;
    int listen_fd_ = -1;
    std::thread thread_;
};

// Leaves the method at its default, which the GET routes of LocalServer answer.
Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

TEST(HttpClient, SendsMethodHeadersQueryAndBody) {
    LocalServer server;
    Client client;
    Request r = get(server.url("/echo?a=1&b=two%20words"));
    r.headers = {{"X-Test", "hello"}};
    const Response got = send(client, r);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "method=GET;a=1;b=two words;agent=" + std::string(USER_AGENT) + ";x=hello");
    // The server sent "X-Answer"; the lookup has to ignore case, as HTTP header names do.
    EXPECT_EQ(got.header("x-answer"), "yes");

    Request post;
    post.method = "POST";
    post.url = server.url("/echo");
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The ampersand and the comma inside the values must be escaped, or the server would read "Mix
    // & Match" as two fields. A blank becomes %20, not a plus sign.
    post.body = form_encode({{"title", "Mix & Match"}, {"ids", "1,2"}});
    EXPECT_EQ(send(client, post).body,
              "body=title=Mix%20%26%20Match&ids=1%2C2;type=application/x-www-form-urlencoded");

    Request del;
    del.method = "DELETE";
    del.url = server.url("/echo");
    EXPECT_EQ(send(client, del).body, "deleted");
}

TEST(HttpClient, FailureAnswersCarryTheResponseAndTellTransientFromFinal) {
    LocalServer server;
    Client client;
    struct Case {
        int status;
        bool transient;
    };
    // Only 429 and the 5xx answers are worth another attempt; the other 4xx would fail the same
    // way again.
    const Case cases[] = {{404, false}, {403, false}, {400, false}, {412, false},
                          {429, true},  {500, true},  {503, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            send(client, get(server.url("/status/" + std::to_string(c.status) + "?token=SECRET")));
            ADD_FAILURE() << "no failure";
        } catch (const RequestError& e) {
            // ASSERT leaves the test here when there is no response, before the lines below
            // dereference it.
            ASSERT_TRUE(e.response);
            EXPECT_EQ(e.response->status, c.status);
            EXPECT_EQ(e.response->body, "{\"failure\":true}");
            EXPECT_EQ(e.is_transient(), c.transient);
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
        }
    }
}

TEST(HttpClient, NetworkFaultsAreTransientAndNameNoQuery) {
    Client client;
    // A port that was just free: bound, read and closed again without listening.
    int free_port = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address has port 0, which lets the system choose a free one; getsockname then
        // tells which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        free_port = ntohs(address.sin_port);
        close(fd);
    }
    const Request r = get("http://127.0.0.1:" + std::to_string(free_port) + "/x?code=SECRET");
    const Outcome outcome = client.perform(r);
    // Nothing listens on the port, so the connection itself fails and no response exists. That is
    // why e.response is empty below, unlike after a 404.
    EXPECT_EQ(outcome.error, TransportError::connect);
    try {
        raise_for_outcome(r, outcome);
        ADD_FAILURE() << "no failure";
    } catch (const RequestError& e) {
        EXPECT_FALSE(e.response);
        EXPECT_TRUE(e.is_transient());
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, FailureTextHoldsNoControlCharacters) {
    Outcome no_answer;
    no_answer.error = TransportError::other;
    no_answer.error_text = "server said \x1b[2J\r\nforged";
    Outcome refused;
    refused.response.status = 404;
    // Hostile text can enter a message in two ways: through the transport's error text, as in the
    // first outcome, and through the address, which both outcomes share.
    for (const Outcome& outcome : {no_answer, refused}) {
        try {
            raise_for_outcome(get("http://127.0.0.1:1/playlists/id\x1b]0;t\x07\n?q=1"), outcome);
            ADD_FAILURE() << "no failure";
        } catch (const RequestError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.find_first_of("\x1b\x07\r\n"), std::string::npos) << text;
            // Each control character turns into one U+FFFD and the printable text around it stays,
            // so the path can still be recognised. The query is gone.
            EXPECT_NE(text.find("/playlists/id\uFFFD]0;t\uFFFD\uFFFD"), std::string::npos) << text;
        }
    }
}

// Both service clients' failures belong to the HTTP layer's family, so one rule says which of them a
// later attempt may cure.
TEST(RequestFailure, TransientFailuresOfEveryServiceByOneRule) {
    auto answer = [](long status) {
        Response r;
        r.status = status;
        return r;
    };
    struct Case {
        const char* name;
        // Returning by value cuts a service's own error type down to RequestError, so
        // is_transient() must decide from what the base class holds. An override in a derived
        // class would have no effect here.
        std::function<RequestError()> failure;
        bool transient;
    };
    // The class can outweigh the status: a 400 is normally final, but as TooManyRequests it is
    // transient. Status 0 without a transport error is final, while a missing answer depends on
    // the kind of fault.
    const Case cases[] = {
        {"no answer: reset", [] { return RequestError("r", TransportError::reset, std::nullopt); }, true},
        {"no answer: dns", [] { return RequestError("d", TransportError::dns, std::nullopt); }, true},
        {"no answer: tls", [] { return RequestError("t", TransportError::tls, std::nullopt); }, false},
        {"no answer: other", [] { return RequestError("o", TransportError::other, std::nullopt); }, false},
        {"spotify 429", [] { return spotify::ApiError("s", 429, "", {}, ""); }, true},
        {"spotify 503", [&] { return spotify::ApiError("s", answer(503), "", ""); }, true},
        {"spotify 404", [&] { return spotify::ApiError("s", answer(404), "", ""); }, false},
        {"spotify bad reference", [] { return spotify::ApiError("s", 0, "", {}, ""); }, false},
        {"tidal 429", [&] { return tidal::TooManyRequests("t", TransportError::none, answer(429)); }, true},
        {"tidal throttled search (400)",
         [&] { return tidal::TooManyRequests("t", TransportError::none, answer(400)); }, true},
        {"tidal 502", [&] { return tidal::RequestFailed("t", answer(502), 0, ""); }, true},
        {"tidal 404",
         [&] { return tidal::RequestFailed("t", answer(404), tidal::sub_status::NOT_FOUND, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure().is_transient(), c.transient);
    }
}

TEST(HttpClient, WholeRequestTimeOutEndsTheWait) {
    LocalServer server;
    Client client;
    Request r = get(server.url("/slow"));
    // The server answers after 600 ms, four times this limit, so the wait must end on the client's
    // side.
    r.timeout = std::chrono::milliseconds(150);
    const Outcome outcome = client.perform(r);
    EXPECT_EQ(outcome.error, TransportError::timeout);
}

// A small answer may inflate to any size, and a plain one may be of any length: the decoded body is
// capped, and a failure past the cap is final (the same address gives the same answer again).
TEST(HttpClient, AnswersPastTheirCapAreDroppedAndFailForGood) {
    LocalServer server;
    Client client;
    constexpr std::size_t small_cap = 64 << 10;
    struct Case {
        const char* path;
        std::size_t cap;
        bool taken;
    };
    // The cap is inclusive and applies to decoded bytes: 65536 plain bytes pass and 65537 do not.
    // The gzip answer of 1048576 blanks is small on the wire but inflates to 16 times the cap.
    const Case cases[] = {
        {"/gzip/60000", small_cap, true},           {"/gzip/1048576", small_cap, false},
        {"/plain/65536", small_cap, true},          {"/plain/65537", small_cap, false},
        {"/gzip/41943040", MAX_ANSWER_SIZE, false},  // 40 MB from about 40 kB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Request r = get(server.url(std::string(c.path) + "?token=SECRET"));
        r.max_answer_size = c.cap;
        const Outcome outcome = client.perform(r);
        if (c.taken) {
            EXPECT_EQ(outcome.error, TransportError::none) << outcome.error_text;
            EXPECT_LE(outcome.response.body.size(), c.cap);
            continue;
        }
        EXPECT_EQ(outcome.error, TransportError::too_large) << outcome.error_text;
        // What arrived before the cap was hit is thrown away, so a caller cannot mistake a cut
        // answer for a whole one.
        EXPECT_TRUE(outcome.response.body.empty());
        try {
            raise_for_outcome(r, outcome);
            ADD_FAILURE() << "no failure";
        } catch (const RequestError& e) {
            EXPECT_FALSE(e.is_transient());
            EXPECT_NE(std::string(e.what()).find(server.url(c.path)), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
        }
    }
}

TEST(HttpClient, ADrippingAnswerEndsAtTheLowSpeedLimit) {
    LocalServer server;
    Client client;
    Request r = get(server.url("/drip"));
    // The overall limit is set far beyond the 8 seconds of the drip, so only the low-speed rule
    // can end the request within the 5 seconds allowed below.
    r.timeout = std::chrono::seconds(30);
    // One byte every 100 ms is about 10 bytes a second, well below the 100 asked for, and one
    // second of that is enough to give up.
    r.low_speed = {100, std::chrono::seconds(1)};
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = client.perform(r);
    EXPECT_EQ(outcome.error, TransportError::timeout) << outcome.error_text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A header value with a line break would put a line of its own into the request.
TEST(HttpClient, HeaderFieldsWithControlCharactersAreNeverSent) {
    LocalServer server;
    Client client;
    const char* values[] = {"Bearer a\r\nX-Test: injected", "a\nb", "a\rb", "a\x01", "a\x7f"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        Request r = get(server.url("/echo"));
        r.headers = {{"Authorization", value}};
        const Outcome outcome = client.perform(r);
        EXPECT_EQ(outcome.error, TransportError::refused);
        // Not even a connection was opened, so the check runs before any network work. The count
        // stays 0 across all the values because the server is shared by the loop.
        EXPECT_EQ(server.accepted(), 0);
        try {
            raise_for_outcome(r, outcome);
            ADD_FAILURE() << "no failure";
        } catch (const RequestError& e) {
            // The same header would be refused again, so another attempt is pointless.
            EXPECT_FALSE(e.is_transient());
        }
    }
    Request nul = get(server.url("/echo"));
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    nul.headers = {{"X-Test", std::string("a\0b", 3)}};
    EXPECT_EQ(client.perform(nul).error, TransportError::refused);
    Request tab = get(server.url("/echo"));
    // A tab is the one control character that HTTP allows inside a header value, so it must get
    // through.
    tab.headers = {{"X-Test", "a\tb"}};
    EXPECT_EQ(client.perform(tab).error, TransportError::none);
}

TEST(HttpClient, ManyThreadsReuseNoMoreConnectionsThanThreads) {
    LocalServer server;
    Client client;
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    std::atomic<int> ok{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each worker sends its 40 requests one after another, so at most 8 are in flight at a
            // time. 320 requests over at most 8 connections shows that handles go back to the
            // client and are used again.
            for (int i = 0; i < per_thread; ++i)
                if (client.perform(get(server.url("/echo"))).response.status == 200) ++ok;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(ok.load(), threads * per_thread);
    // This is an upper bound, not an exact count: a worker that starts late can take over a
    // connection that another has finished with.
    EXPECT_LE(server.accepted(), threads);
    EXPECT_LE(client.handles_created(), static_cast<std::size_t>(threads));
}

// A server may apply a write and then close the kept-alive connection before answering. libcurl
// would send a request again by itself in that case, but a write must reach the service once.
TEST(HttpClient, AWriteWhoseReusedConnectionClosesUnansweredIsSentOnce) {
    testing::FakeServices fake;
    const testing::IssuedTokens tokens = fake.issue_tidal_tokens();
    Client client;
    const Headers authorised = {{"Authorization", "Bearer " + tokens.access_token}};
    const std::string playlists = fake.tidal_api_url() + "/users/51234567/playlists";
    Request read = get(playlists + "?limit=10&offset=0&countryCode=ES");
    read.headers = authorised;
    // The order matters: the POST round makes the playlist that the DELETE round then looks up
    // with front() and removes.
    for (const char* method : {"POST", "DELETE"}) {
        SCOPED_TRACE(method);
        // Empties the request log, so that the count below covers this round's write alone.
        fake.clear_log();
        ASSERT_EQ(client.perform(read).response.status, 200);  // leaves a connection open
        Request write;
        write.method = method;
        write.headers = authorised;
        write.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        if (std::string(method) == "POST") {
            write.url = playlists + "?countryCode=ES";
            write.body = "title=Once&description=";
        } else {
            write.url = fake.tidal_api_url() + "/playlists/" + fake.tidal_playlists().front().uuid +
                        "?countryCode=ES";
        }
        // The fake carries out the write and then closes without a word, so the client cannot tell
        // whether it took effect.
        fake.inject(testing::Fault{.method = method, .close_silently = true, .take_effect = true});
        const Outcome outcome = client.perform(write);
        // The fault must reach the caller as a reset. A silent retry would show up as a second
        // request in the count below, and for POST as a second playlist.
        EXPECT_EQ(outcome.error, TransportError::reset) << outcome.error_text;
        EXPECT_EQ(fake.count_requests(method, ""), 1u);
        // Applied once: one playlist made, then none left.
        EXPECT_EQ(fake.tidal_playlists().size(), std::string(method) == "POST" ? 1u : 0u);
    }
    // A read on a kept-alive connection still reuses it.
    const std::size_t before = fake.accepted_connections();
    ASSERT_EQ(client.perform(read).response.status, 200);
    ASSERT_EQ(client.perform(read).response.status, 200);
    // The write's connection was closed, so the first read may need a new one; the second must
    // then reuse it, which allows one more in all.
    EXPECT_LE(fake.accepted_connections(), before + 1);
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SelfSigned() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid from now for 3600 seconds, so an expired date cannot be the reason for the
        // refusal.
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate its own issuer; no
        // authority known to the client vouches for it.
        X509_set_issuer_name(cert, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would make it invalid.
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        // The certificate holds its own reference to the key since X509_set_pubkey, so both must
        // be released.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TEST(HttpClient, RefusesAServerWhoseCertificateIsNotTrusted) {
    SelfSigned credentials;
    // The name matches the address and the dates are current, which leaves the unknown issuer as
    // the ground for refusal.
    LocalServer server(std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key));
    Client client;
    const Outcome outcome = client.perform(get(server.url("/echo", "https")));
    EXPECT_EQ(outcome.error, TransportError::tls) << outcome.error_text;
}

TEST(UrlText, EncodesDecodesAndRedacts) {
    // Escaping works on UTF-8 bytes, so é becomes the two escapes %C3%A9, while ~ is an unreserved
    // character and stays.
    EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
    // A plus sign decodes to a blank. Broken escapes, such as %zz or a %4 cut off at the end, are
    // kept as they are instead of failing.
    EXPECT_EQ(url_decode("a+b%20c%zz%4"), "a b c%zz%4");
    // A leading question mark is skipped, values are decoded, and a name without an equals sign
    // gets an empty value.
    const auto fields = parse_query("?code=abc%2Fd&state=x+y&empty");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"code", "abc/d"}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"state", "x y"}));
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"empty", ""}));

    struct Case {
        const char* in;
        const char* out;
    };
    // Query, fragment and user:pw are dropped because they can carry credentials; scheme, host,
    // port and path stay, so a message still tells which address failed.
    const Case cases[] = {
        {"https://api.example.com/v1/me?token=abc", "https://api.example.com/v1/me"},
        {"https://user:pw@host/p#frag", "https://host/p"},
        {"http://127.0.0.1:8888/callback", "http://127.0.0.1:8888/callback"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_url(c.in), c.out);
}

}  // namespace
}  // namespace listferry::http
