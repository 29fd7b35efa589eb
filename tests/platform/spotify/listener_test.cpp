/*
 * Drives the loopback listener over raw TCP sockets to pin down what it answers, what it refuses
 * and how long a bad connection may hold it. A test asks for port 0 and dials the port the
 * listener reports; only the address-in-use test names a port, taken from a socket it holds
 * itself. RawConnection sends the bytes and reads up to the close, status_of takes the code from
 * what came back, and wait_for_code tells which authorisation code the listener kept.
 */
#include "platform/spotify/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace listferry::spotify {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the listener, so a test can send exactly the bytes it wants, as slowly
// as it wants.
class RawConnection {
public:
    // A failed connect does not throw; it shows in connected(), and a later send_text then returns
    // false.
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    // A copy would close the same descriptor twice, and the second close could hit one opened in
    // between.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    bool send_text(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test program. A short write counts as a failure too.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What arrives until the listener closes the connection or `limit` passes.
    std::string read_until_closed(std::chrono::milliseconds limit) {
        // The deadline is set once, so bytes that trickle in do not extend the limit.
        const auto deadline = Clock::now() + limit;
        std::string got;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd wait{fd_, POLLIN, 0};
            // The cast cuts 1.6 ms down to 1, and the added 1 makes poll wait 2 ms, so it does not
            // wake just before the deadline for another round.
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count()) + 1) <= 0) break;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // A reset counts as a close as well: the system may send one when the peer closes
                // with input still unread, as after a refused body. On a time-out closed_ stays
                // false, which is how a test tells the two ends apart.
                closed_ = n == 0 || errno == ECONNRESET;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    [[nodiscard]] bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// The status line's code of an answer, 0 when there is none.
int status_of(const std::string& answer) {
    // The prefix has 9 characters and the code 3, hence 12: "HTTP/1.1 404 Not Found" gives 404.
    // Anything shorter gives 0 and fails a comparison rather than throwing from substr or stoi.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Port 0 lets the system choose a free port.
LoopbackAddress any_port(const std::string& path) { return {"127.0.0.1", 0, path}; }

TEST(LoopbackListener, ServesOnlyGetOnTheRedirectPathComparedAsText) {
    // Characters that mean something in a regular expression are plain characters of the path.
    LoopbackListener listener(any_port("/cb(1).x"), "st");
    struct Case {
        const char* request;
        int status;
    };
    // As a regular expression `(1)` would match a bare 1, so the last request would miss the path.
    // The refused requests carry the right state and come first, so a code wrongly taken from one
    // of them would come out as "forged" below.
    const Case cases[] = {
        {"GET /cb(1)Xx?state=st&code=forged HTTP/1.1\r\nHost: h\r\n\r\n", 404},
        {"GET /cb(1).x/more?state=st&code=forged HTTP/1.1\r\nHost: h\r\n\r\n", 404},
        {"POST /cb(1).x?state=st&code=forged HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405},
        {"HEAD /cb(1).x?state=st&code=forged HTTP/1.1\r\nHost: h\r\n\r\n", 405},
        {"GET /cb(1).x?state=st&code=good HTTP/1.1\r\nHost: h\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RawConnection connection(listener.port());
        ASSERT_TRUE(connection.send_text(c.request));
        EXPECT_EQ(status_of(connection.read_until_closed(5s)), c.status);
    }
    EXPECT_EQ(listener.wait_for_code(1s), "good");
}

TEST(LoopbackListener, APortHeldByAnotherProgramFailsAsAddressInUse) {
    // Another program listens on a port of its own choosing.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    // The port was left at 0 for bind, so the system chose one; getsockname writes it back into
    // `in`, in network byte order.
    socklen_t size = sizeof in;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&in), &size), 0);
    const int port = ntohs(in.sin_port);

    try {
        LoopbackListener listener({"127.0.0.1", port, "/callback"}, "st");
        ADD_FAILURE() << "bound a port that another program holds";
    } catch (const AddressInUse& failure) {
        EXPECT_EQ(failure.port, port);
    }
    ::close(holder);
}

TEST(LoopbackListener, RefusesABigBodyWithoutWaitingForIt) {
    LoopbackListener listener(any_port("/callback"), "st");
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        RawConnection connection(listener.port());
        // The header announces 300,000,000 bytes and only 4,096 follow. A listener that waited for
        // the rest would be held until its read time-out, so an answer before IO_TIMEOUT shows
        // that it did not wait.
        ASSERT_TRUE(connection.send_text(std::string(method) +
                                         " /callback?state=wrong HTTP/1.1\r\nHost: h\r\n"
                                         "Content-Length: 300000000\r\n\r\n" +
                                         std::string(4096, 'x')));
        const auto start = Clock::now();
        const int status = status_of(connection.read_until_closed(10s));
        EXPECT_NE(status, 0);
        EXPECT_NE(status, 200);
        EXPECT_LT(Clock::now() - start, IO_TIMEOUT);
    }
}

TEST(LoopbackListener, CutsAStalledConnectionAfterTheReadTimeOut) {
    LoopbackListener listener(any_port("/callback"), "st");
    // One connection sends nothing at all, the other stops in the middle of the request line.
    for (const std::string sent : {"", "GET /callback?st"}) {
        SCOPED_TRACE(sent);
        RawConnection connection(listener.port());
        ASSERT_TRUE(sent.empty() || connection.send_text(sent));
        const auto start = Clock::now();
        connection.read_until_closed(10s);
        EXPECT_TRUE(connection.closed());
        // The extra 1.5 s leaves room for the listener to notice the time-out and for a busy
        // machine.
        EXPECT_LT(Clock::now() - start, IO_TIMEOUT + 1500ms);
    }
}

TEST(LoopbackListener, ServesTheBrowsersReturnWhileSlowConnectionsAreOpen) {
    LoopbackListener listener(any_port("/callback"), "st");
    // Eight connections that each send a byte every second: fast enough never to time out.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawConnection>(listener.port()));
        ASSERT_TRUE(slow.back()->connected());
        // There is no line end, so the request stays unfinished however many bytes follow.
        slow.back()->send_text("GET /callback?state=");
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto& connection : slow) connection->send_text("a");
            // The second is slept in ten steps, so `stop` is seen within about 100 ms and the join
            // below is short.
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // the slow ones are accepted first

    RawConnection browser(listener.port());
    ASSERT_TRUE(browser.send_text("GET /callback?state=st&code=real HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(status_of(browser.read_until_closed(4s)), 200);
    stop = true;
    trickle.join();
    EXPECT_EQ(listener.wait_for_code(1s), "real");
}

}  // namespace
}  // namespace listferry::spotify
