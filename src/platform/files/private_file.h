// private_file.h: the files the program keeps in its working folder (tokens, the Client ID, the
// not-found report, the failure store), opened so that a name planted by someone else cannot turn
// them elsewhere. Nothing here follows a symbolic link or waits on a FIFO or a device; only regular
// files are read or written, and reads stop at a bound the caller names.
// A write goes to a new temporary file of mode 0600 beside the target, with a random name, reaches
// the disk and is then renamed over the target, so readers see the old text or the new, never a
// half-written or wider-readable file.
// Threads: any thread; two writes to the same path at once leave one of the two texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace listferry::files {

// A name of the working folder holds something the program must not use: a symbolic link, a FIFO,
// a device or folder, or more bytes than the reader's bound; where a file of the user is expected,
// another user's file or one with a second name (hard link). The message names the file and the reason.
struct UnsafeFileError : std::runtime_error {
    enum class Reason { link, not_regular, other_owner, too_long, not_private };
    UnsafeFileError(Reason why, const std::string& message) : std::runtime_error(message), reason(why) {}
    Reason reason;
};

struct ReadRules {
    std::size_t max_bytes = 0;   // a longer file is refused, not cut short
    bool owned_by_user = false;  // also refuse another user's file or a hard link (token files)
};

// The text of `path`, or nullopt when nothing has that name. Throws UnsafeFileError when `path` is
// not a regular file (a link included), is longer than rules.max_bytes or, with owned_by_user,
// belongs to another user or has a second name; std::runtime_error naming the file when it cannot
// be read.
std::optional<std::string> read_private_file(const std::filesystem::path& path, const ReadRules& rules);

// Replaces `path` with a file of mode 0600 holding `text`, whatever the umask or an older file's
// mode; a link at `path` is replaced, never followed. Throws std::runtime_error naming the file;
// the temporary is removed then.
void write_private_file(const std::filesystem::path& path, std::string_view text);

// Appends `text` to `path`, creating it with mode 0600 when missing; an existing file of the user
// loses any group and other permission bits. Throws UnsafeFileError when `path` is not a regular file
// of the user with one name (a link included), std::runtime_error naming the file on other failures.
void append_private_file(const std::filesystem::path& path, std::string_view text);

// Makes sure `path` is a regular file of the user with mode 0600, creating it empty when missing, so
// that a library which opens it by name later (SQLite) finds a private file. Throws as
// append_private_file does.
void prepare_private_file(const std::filesystem::path& path);

}  // namespace listferry::files
