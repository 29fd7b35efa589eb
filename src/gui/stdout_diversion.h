// stdout_diversion.h: sends the process's standard output (descriptor 1) to a callback for as long
// as the object lives. Each write(2) to descriptor 1 arrives as one call, in writing order: the
// descriptor is then one end of a sequenced-packet socket pair, which keeps write boundaries (a pipe
// would merge neighbouring writes). A single write larger than the socket's buffer fails whole
// (EMSGSIZE), so the engine's writer keeps each write short (console::log_line). The stdio buffer is flushed
// on the way in and on the way out, and the destructor gives descriptor 1 back on every exit path. Standard
// error is untouched. One diversion exists at a time: a second one waits in its constructor until the first
// is gone. Threads: construct and destroy on the same thread; `onWrite` runs on the object's reader thread.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace listferry::gui {

class StdoutDiversion {
public:
    using Sink = std::function<void(std::string_view text)>;

    // Diverts descriptor 1 to `onWrite`. Throws std::system_error when the socket pair cannot be
    // made; standard output is then unchanged.
    explicit StdoutDiversion(Sink onWrite);
    // Gives descriptor 1 back and returns once every diverted write has reached `onWrite`.
    ~StdoutDiversion();

    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;

private:
    void readAll(const Sink& onWrite) const;  // reader thread

    std::unique_lock<std::mutex> m_exclusive;
    // Set once in the constructor.
    int m_savedFd = -1;
    int m_writeFd = -1;
    int m_readFd = -1;
    int m_largestWrite = 0;
    std::thread m_reader;
};

}  // namespace listferry::gui
