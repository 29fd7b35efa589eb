#include "gui/stdout_diversion.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace listferry::gui {

namespace {

std::mutex& oneAtATime() {
    static std::mutex mutex;
    return mutex;
}

// A socket queue large enough that a long message is one packet (the kernel may cap it lower).
constexpr int WANTED_BUFFER = 4 * 1024 * 1024;

}  // namespace

StdoutDiversion::StdoutDiversion(Sink onWrite) : m_exclusive(oneAtATime()) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair for the log");
    m_readFd = pair[0];
    m_writeFd = pair[1];
    setsockopt(m_writeFd, SOL_SOCKET, SO_SNDBUF, &WANTED_BUFFER, sizeof WANTED_BUFFER);
    socklen_t length = sizeof m_largestWrite;
    if (getsockopt(m_writeFd, SOL_SOCKET, SO_SNDBUF, &m_largestWrite, &length) != 0 || m_largestWrite < 65536)
        m_largestWrite = 65536;

    try {
        m_reader = std::thread([this, onWrite = std::move(onWrite)] { readAll(onWrite); });
    } catch (...) {
        close(m_readFd);
        close(m_writeFd);
        throw;
    }
    std::fflush(stdout);
    m_savedFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(m_writeFd, STDOUT_FILENO);
}

StdoutDiversion::~StdoutDiversion() {
    std::fflush(stdout);
    if (m_savedFd >= 0) {
        dup2(m_savedFd, STDOUT_FILENO);
        close(m_savedFd);
    } else {
        close(STDOUT_FILENO);  // there was no standard output to give back
    }
    // Ends the reader's stream even if a child process still holds a copy of the socket.
    shutdown(m_writeFd, SHUT_WR);
    close(m_writeFd);
    m_reader.join();
    close(m_readFd);
}

void StdoutDiversion::readAll(const Sink& onWrite) const {
    std::vector<char> buffer(static_cast<std::size_t>(m_largestWrite) + 1);
    while (true) {
        const ssize_t got = recv(m_readFd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        onWrite(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace listferry::gui
