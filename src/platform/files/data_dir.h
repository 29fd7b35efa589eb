// data_dir.h: the folder a program works in when started with --data-dir. By default both programs
// keep their files in the working directory; with --data-dir they create the folder (private to the
// user) and make it the working directory before the engine starts, so every file lands there.
// Either program also checks, once at start, whether others can write in the folder it works in:
// there they could plant links or swap files under the program's names.
// Threads: main thread only, before other threads start (the working directory is process-wide).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace listferry::files {

// The folder cannot be found, created or used; the message names the folder and the reason.
struct DataDirError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folder under the user's data folder: $XDG_DATA_HOME/listferry-sync when XDG_DATA_HOME is an
// absolute path, else $HOME/.local/share/listferry-sync. Throws DataDirError without either.
std::filesystem::path user_data_dir();

// Reads a --data-dir option at args[i]: "--data-dir=PATH", "--data-dir PATH" (the next argument,
// when it does not start with '-'), or a bare "--data-dir" (the user's data folder). Returns nullopt
// when args[i] is another argument; moves i onto a separate PATH. Throws DataDirError for an empty
// PATH or when the user's data folder cannot be found.
std::optional<std::filesystem::path> read_data_dir_option(const std::vector<std::string>& args,
                                                          std::size_t& i);

// Creates `dir` and its missing parents with mode 0700, checks that it is a folder the user may
// write in, and makes it the working directory. An existing folder keeps its mode. Throws
// DataDirError naming the folder.
void enter_data_dir(const std::filesystem::path& dir);

// Who besides the user may create, remove or rename entries in a folder.
struct OtherWriters {
    enum class Kind {
        everyone,  // the folder is writable by all users
        group,     // writable by a group that is not the user's own private group
        owner,     // owned by another user (not root), who may change its permissions at will
    };
    Kind kind;
    std::string name;  // the group's or the owner's name (a number when it has none)
};

// Who besides the user can write in `dir`, or nullopt when nobody can (root counts as trusted).
// A group is the user's own when it is the user's primary group, has the user's name and lists
// nobody else, as private user groups do. Throws DataDirError when `dir` cannot be examined.
std::optional<OtherWriters> others_who_can_write(const std::filesystem::path& dir);

}  // namespace listferry::files
