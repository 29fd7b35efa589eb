/*
 * Finds the folder a program works in, creates it where needed, enters it, and tells who else can
 * write there. read_data_dir_option turns the command line into a path, falling back on
 * user_data_dir for a bare option; enter_data_dir takes such a path and changes the working
 * directory as its last step, so a refusal leaves the old one in place. others_who_can_write is a
 * separate check that changes nothing and judges by mode bits and owner.
 */
#include "platform/files/data_dir.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace listferry::files {

namespace {

constexpr std::string_view OPTION = "--data-dir";
constexpr const char* FOLDER_NAME = "listferry-sync";

// Unset, empty and relative values all give nullopt, so user_data_dir simply moves on to its next
// choice.
std::optional<std::filesystem::path> absolute_setting(const char* name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
    return path;
}

[[noreturn]] void refuse(const std::filesystem::path& dir, const std::string& why) {
    throw DataDirError("cannot use the data folder " + dir.string() + ": " + why);
}

// Creates each missing component of `dir` with mode 0700, whatever the umask.
void create_private_folders(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : dir) {
        // For /a/b the prefix is /, then /a, then /a/b, so a parent exists before its child is
        // made.
        prefix /= part;
        std::error_code error;
        if (std::filesystem::is_directory(prefix, error)) continue;
        const bool created = std::filesystem::create_directory(prefix, error);
        if (error) refuse(dir, "cannot create " + prefix.string() + ": " + error.message());
        if (!created) continue;  // made by someone else meanwhile
        // create_directory leaves the mode to the umask: with 022 the folder would be 0755.
        // Setting 0700 before the next round means children are made inside an already closed
        // parent.
        std::filesystem::permissions(prefix, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        if (error) refuse(dir, "cannot restrict " + prefix.string() + " to its owner: " + error.message());
    }
}

// Buffer size for the reentrant passwd and group look-ups.
constexpr std::size_t ACCOUNT_BUFFER = std::size_t{16} * 1024;

std::optional<std::string> user_name(uid_t uid, gid_t* primary_group = nullptr) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(ACCOUNT_BUFFER);
    // An unknown uid is no error to getpwuid_r: it returns 0 and leaves found null, hence both
    // tests.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (primary_group != nullptr) *primary_group = entry.pw_gid;
    // pw_name points into buffer, which ends with this function, so the name is copied out.
    return std::string(entry.pw_name);
}

// The group's name, and whether it is the user's private group (see others_who_can_write).
std::pair<std::string, bool> look_at_group(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(ACCOUNT_BUFFER);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {std::to_string(gid), false};
    const std::string name = entry.gr_name;
    gid_t primary = 0;
    const std::optional<std::string> user = user_name(::geteuid(), &primary);
    // For user ann, group ann counts as own if it is her primary group and lists nobody or just
    // ann; listing bob as well makes it shared. A user without a passwd entry has no own group.
    bool own = user && primary == gid && *user == name;
    for (char** member = entry.gr_mem; own && *member != nullptr; ++member)
        if (*user != *member) own = false;
    return {name, own};
}

}  // namespace

std::filesystem::path user_data_dir() {
    if (auto data_home = absolute_setting("XDG_DATA_HOME")) return *data_home / FOLDER_NAME;
    if (auto home = absolute_setting("HOME")) return *home / ".local" / "share" / FOLDER_NAME;
    throw DataDirError(
        "cannot find the user's data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
}

std::optional<std::filesystem::path> read_data_dir_option(const std::vector<std::string>& args,
                                                          std::size_t& i) {
    const std::string_view arg = args.at(i);
    // Requiring '=' right after the option keeps a longer word such as --data-dirs from matching;
    // it falls through to nullopt below.
    if (arg.starts_with(OPTION) && arg.size() > OPTION.size() && arg[OPTION.size()] == '=') {
        const std::string_view value = arg.substr(OPTION.size() + 1);
        if (value.empty()) throw DataDirError("--data-dir= needs a folder");
        return std::filesystem::path(value);
    }
    if (arg != OPTION) return std::nullopt;
    if (i + 1 < args.size() && !args[i + 1].empty() && !args[i + 1].starts_with('-'))
        return std::filesystem::path(args[++i]);
    return user_data_dir();
}

void enter_data_dir(const std::filesystem::path& dir) {
    std::error_code error;
    // A relative path is resolved against the current working directory, so this comes before the
    // change of folder.
    const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error) refuse(dir, error.message());
    if (!std::filesystem::exists(absolute, error)) create_private_folders(absolute);
    if (!std::filesystem::is_directory(absolute, error)) refuse(absolute, "it is not a folder");
    // Creating files needs write and search permission together; read permission lets the folder
    // be listed.
    if (::access(absolute.c_str(), R_OK | W_OK | X_OK) != 0)
        refuse(absolute, std::generic_category().message(errno));
    std::filesystem::current_path(absolute, error);
    if (error) refuse(absolute, error.message());
}

std::optional<OtherWriters> others_who_can_write(const std::filesystem::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        refuse(dir, "cannot examine it: " + std::generic_category().message(errno));
    // The widest access is reported first: mode 0777 gives everyone, whatever the group. A folder
    // of mode 0770 with the user's own group goes on to the owner test.
    if ((info.st_mode & S_IWOTH) != 0) return OtherWriters{OtherWriters::Kind::everyone, "everyone"};
    if ((info.st_mode & S_IWGRP) != 0) {
        auto [name, own] = look_at_group(info.st_gid);
        if (!own) return OtherWriters{OtherWriters::Kind::group, std::move(name)};
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return OtherWriters{OtherWriters::Kind::owner,
                            user_name(info.st_uid).value_or(std::to_string(info.st_uid))};
    return std::nullopt;
}

}  // namespace listferry::files
