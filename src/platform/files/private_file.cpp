#include "platform/files/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace listferry::files {

namespace {

// Tries a few temporary names before giving up: one may be left over by a process that ended
// mid-write and had the same id.
constexpr int NAME_ATTEMPTS = 16;

std::atomic<unsigned> next_temporary{0};

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::generic_category().message(error));
}

// Creates a new temporary beside `path`, never following a link; returns its descriptor.
int create_temporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next_temporary++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        if (fd >= 0) return fd;
        if (errno != EEXIST) fail("cannot create", temporary, errno);
    }
    fail("cannot create", temporary, EEXIST);
}

// Closes and removes the temporary after a failed step, then throws for that step.
[[noreturn]] void abandon(int fd, const std::string& temporary, const char* what, const std::string& named) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what, named, saved);
}

}  // namespace

void write_private_file(const std::filesystem::path& target, std::string_view text) {
    const std::string path = target.string();
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) abandon(fd, temporary, "cannot restrict", temporary);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(fd, temporary, "cannot write", path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) abandon(fd, temporary, "cannot write", path);
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        fail("cannot write", path, saved);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, saved);
    }
}

}  // namespace listferry::files
