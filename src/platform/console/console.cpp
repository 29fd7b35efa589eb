#include "platform/console/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/tasks/turn.h"
#include "platform/text/text.h"

namespace listferry::console {

namespace {

std::mutex& stdout_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One write(2) for `text` where the descriptor takes it whole (stdio would split a long text into
// blocks, and the window's log shows each write as an entry of its own); the rest follows on a
// partial write. Failures are dropped, as stdio drops them.
void write_whole(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string format_duration(double seconds) {
    const long s = static_cast<long>(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", s / 60, s % 60);
    return buffer;
}

}  // namespace

void log_line(std::string_view message) {
    tasks::report_in_turn([shown = text::cut_long(message, LOG_LINE_LIMIT)] {
        std::lock_guard lock(stdout_mutex());
        std::fflush(stdout);  // what others printed comes first
        write_whole(shown);
        write_whole("\n");
    });
}

ProgressBar::ProgressBar(std::string description, long total, std::FILE* out)
    : description_(std::move(description)),
      total_(total),
      out_(out),
      started_(std::chrono::steady_clock::now()) {
    if (total_ > 0) draw(false);
}

ProgressBar::~ProgressBar() { close(); }

void ProgressBar::advance(long by) {
    if (closed_) return;
    count_ += by;
    const auto now = std::chrono::steady_clock::now();
    if (count_ >= total_ || now - last_draw_ >= std::chrono::milliseconds(100)) draw(false);
}

void ProgressBar::close() {
    if (closed_) return;
    closed_ = true;
    if (total_ > 0) draw(true);
}

void ProgressBar::draw(bool final) {
    if (total_ <= 0) return;
    last_draw_ = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(last_draw_ - started_).count();
    const double fraction = total_ > 0 ? static_cast<double>(count_) / static_cast<double>(total_) : 0;
    constexpr int width = 20;
    const int filled = static_cast<int>(fraction * width + 1e-9);
    std::string bar(static_cast<std::size_t>(std::max(0, std::min(width, filled))), '#');
    bar.resize(width, ' ');
    const double rate = elapsed > 0 ? static_cast<double>(count_) / elapsed : 0;
    const std::string label = description_.empty() ? std::string() : description_ + ": ";
    std::fprintf(out_, "\r%s%3d%%|%s| %ld/%ld [%s, %.2fit/s]", label.c_str(),
                 static_cast<int>(fraction * 100), bar.c_str(), count_, total_,
                 format_duration(elapsed).c_str(), rate);
    if (final) std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace listferry::console
