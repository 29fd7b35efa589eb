#include "platform/files/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"

namespace listferry::files {
namespace {

using listferry::testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The names in `dir`, so a test can tell that no temporary stayed behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask for the guard's lifetime.
struct UmaskGuard {
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous); }
    const mode_t previous;
};

TEST(PrivateFile, NewAndReplacedFilesAreOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    const auto path = dir.path() / "tokens.yml";
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        UmaskGuard umask(mask);
        std::filesystem::remove(path);
        write_private_file(path, "first\n");
        EXPECT_EQ(read_file(path), "first\n");
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);

        std::filesystem::permissions(path, std::filesystem::perms(0644));  // left by an older version
        const ino_t before = stat_of(path).st_ino;
        write_private_file(path, "");
        EXPECT_EQ(read_file(path), "");
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
        EXPECT_NE(stat_of(path).st_ino, before);  // a new file renamed over it, not the old one rewritten
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tokens.yml"});
    }
}

TEST(PrivateFile, AFailedWriteThrowsNamingTheFileAndLeavesNoTemporary) {
    TempDir dir;
    // A directory stands where the file should go: the temporary is written, the rename fails.
    std::filesystem::create_directory(dir.path() / "taken");
    try {
        write_private_file(dir.path() / "taken", "text");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot replace " + (dir.path() / "taken").string() + ": ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

    // A missing folder: not even the temporary can be made.
    EXPECT_THROW(write_private_file(dir.path() / "missing" / "file", "text"), std::runtime_error);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace listferry::files
