#include "platform/files/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace listferry::files {

namespace {

// Tries a few temporary names before giving up; with 128 random bits a clash means someone is
// creating names on purpose.
constexpr int NAME_ATTEMPTS = 16;
constexpr std::size_t NAME_RANDOM_BYTES = 16;

constexpr std::size_t READ_CHUNK = std::size_t{16} * 1024;

constexpr mode_t PRIVATE_MODE = S_IRUSR | S_IWUSR;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::generic_category().message(error));
}

using Reason = UnsafeFileError::Reason;

[[noreturn]] void refuse(const std::string& path, Reason reason, const std::string& why) {
    throw UnsafeFileError(reason, "refusing " + path + ": " + why);
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    // Closes now, reporting the failure that a close of a written file can bring.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// A failed open: O_NOFOLLOW answers ELOOP for a link; a FIFO without a reader (opened for writing
// without blocking) answers ENXIO, a folder opened for writing EISDIR.
[[noreturn]] void fail_open(const std::string& path, int error) {
    if (error == ELOOP) refuse(path, Reason::link, "it is a symbolic link");
    if (error == ENXIO || error == EISDIR) refuse(path, Reason::not_regular, "it is not a regular file");
    fail("cannot open", path, error);
}

struct stat stat_of(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("cannot examine", path, errno);
    return info;
}

// Refuses anything but a regular file and, with `owned`, a file of another user or one with a second
// name: a hard link planted in the folder can lead to any file the user may write, such as one of
// root's when root runs the program.
void check_regular(const struct stat& info, const std::string& path, bool owned) {
    if (!S_ISREG(info.st_mode)) refuse(path, Reason::not_regular, "it is not a regular file");
    if (!owned) return;
    if (info.st_uid != ::geteuid())
        refuse(path, Reason::other_owner,
               "it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    if (info.st_nlink != 1) refuse(path, Reason::not_private, "it has another name (a hard link)");
}

// Opens an existing or new file of the user for writing: regular, owned by the user, mode 0600.
// O_NONBLOCK keeps a FIFO without a reader from blocking the open.
Descriptor open_private(const std::string& path, int access) {
    Descriptor fd(::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, PRIVATE_MODE));
    if (fd.get() < 0) fail_open(path, errno);
    const struct stat info = stat_of(fd.get(), path);
    check_regular(info, path, true);
    if ((info.st_mode & 07777) != PRIVATE_MODE && ::fchmod(fd.get(), PRIVATE_MODE) != 0)
        fail("cannot restrict", path, errno);
    return fd;
}

std::string random_suffix() {
    std::array<std::uint8_t, NAME_RANDOM_BYTES> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot draw a temporary name for", "a private file", errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0f];
    }
    return out;
}

// Creates a new temporary beside `path` under a random name, never following a link, and checks
// that what was made is the private file asked for; returns its descriptor.
int create_temporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        temporary = path + ".tmp-" + random_suffix();
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_MODE);
        if (fd < 0) {
            if (errno != EEXIST) fail("cannot create", temporary, errno);
            continue;
        }
        struct stat info {};
        const bool private_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                                  info.st_uid == ::geteuid() && info.st_nlink == 1;
        if (private_file) return fd;
        ::close(fd);
        ::unlink(temporary.c_str());
        refuse(temporary, Reason::not_private, "the new file is not a private regular file");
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

// Writes all of `text`; returns 0 or the errno of the write that failed.
int write_all(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::optional<std::string> read_private_file(const std::filesystem::path& target, const ReadRules& rules) {
    const std::string path = target.string();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail_open(path, errno);
    }
    const struct stat info = stat_of(fd.get(), path);
    check_regular(info, path, rules.owned_by_user);
    const std::string too_long = "it is longer than " + std::to_string(rules.max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(info.st_size) > rules.max_bytes) refuse(path, Reason::too_long, too_long);

    // The file may grow while it is read: reading stops one byte past the bound.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, READ_CHUNK> chunk{};
    while (text.size() <= rules.max_bytes) {
        const std::size_t room = std::min(chunk.size(), rules.max_bytes + 1 - text.size());
        const ssize_t n = ::read(fd.get(), chunk.data(), room);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) return text;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    refuse(path, Reason::too_long, too_long);
}

void write_private_file(const std::filesystem::path& target, std::string_view text) {
    const std::string path = target.string();
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (::fchmod(fd, PRIVATE_MODE) != 0) abandon(fd, temporary, "cannot restrict", temporary);
    if (const int error = write_all(fd, text)) {
        errno = error;
        abandon(fd, temporary, "cannot write", path);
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

void append_private_file(const std::filesystem::path& target, std::string_view text) {
    const std::string path = target.string();
    Descriptor fd = open_private(path, O_WRONLY | O_APPEND);
    if (const int error = write_all(fd.get(), text)) fail("cannot write", path, error);
    if (fd.close() != 0) fail("cannot write", path, errno);
}

void prepare_private_file(const std::filesystem::path& target) {
    const std::string path = target.string();
    Descriptor fd = open_private(path, O_RDWR);
    if (fd.close() != 0) fail("cannot write", path, errno);
}

}  // namespace listferry::files
