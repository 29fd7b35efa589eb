/*
 * Checks how the data folder is chosen, entered and judged. The first tests cover the choice, from
 * the environment or from the command line option; the next ones enter a folder and look at the
 * working directory, and the last asks who else could write in one. Environment and working
 * directory belong to the whole process, so the tests change them through guard objects, and the
 * files live in temporary folders.
 */
#include "platform/files/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace listferry::files {
namespace {

namespace fs = std::filesystem;
using listferry::testing::CwdGuard;
using listferry::testing::TempDir;

// Sets (or, with nullptr, removes) an environment variable and gives the old value back.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may stop being
        // valid once the variable is set.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~EnvSetting() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would put the old value back a second time, perhaps over a newer setting.
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    // Unset and empty are different states, and the cases below use both: nullptr removes the
    // variable, while "" sets it to an empty text.
    void set(const char* value) {
        if (value != nullptr)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

TEST(DataDir, UserFolderFollowsXdgDataHomeThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;  // nullptr: refused
    };
    const Case cases[] = {
        {"/x/data", "/home/ana", "/x/data/listferry-sync"},
        {nullptr, "/home/ana", "/home/ana/.local/share/listferry-sync"},
        {"", "/home/ana", "/home/ana/.local/share/listferry-sync"},
        {"relative/data", "/home/ana", "/home/ana/.local/share/listferry-sync"},  // XDG ignores it
        {nullptr, nullptr, nullptr},
        {"relative/data", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        // Both settings end with each turn of the loop, so every case starts from the original
        // environment.
        EnvSetting xdg("XDG_DATA_HOME", c.xdg);
        EnvSetting home("HOME", c.home);
        if (c.folder != nullptr)
            EXPECT_EQ(user_data_dir(), fs::path(c.folder));
        else
            EXPECT_THROW(user_data_dir(), DataDirError);
    }
}

TEST(DataDir, OptionTakesItsFolderInEachForm) {
    // Fixes the default folder, so that the forms without a value have a known answer.
    EnvSetting xdg("XDG_DATA_HOME", "/x/data");
    struct Case {
        std::vector<std::string> args;
        std::optional<fs::path> folder;
        std::size_t next;  // where i stands afterwards
    };
    const Case cases[] = {
        {{"--data-dir=/a b"}, "/a b", 0},
        {{"--data-dir", "rel/dir", "--all"}, "rel/dir", 1},
        {{"--data-dir", "--all"}, "/x/data/listferry-sync", 0},
        {{"--data-dir"}, "/x/data/listferry-sync", 0},
        {{"--data-directory"}, std::nullopt, 0},
        {{"--all", "--data-dir"}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // i points at the option and moves only if the next argument is used as its value:
        // "--data-dir rel/dir" ends at 1. Before "--all" it stays at 0, so that "--all" can still
        // be read as an option of its own.
        std::size_t i = 0;
        EXPECT_EQ(read_data_dir_option(c.args, i), c.folder);
        EXPECT_EQ(i, c.next);
    }
    std::size_t i = 0;
    // An equals sign with nothing after it is an error, whereas the bare option falls back to the
    // user's folder.
    EXPECT_THROW(read_data_dir_option({"--data-dir="}, i), DataDirError);
}

TEST(DataDir, EnteringCreatesPrivateFoldersAndWorksThere) {
    TempDir dir;
    CwdGuard cwd(dir.path());
    // Under this mask a folder made with mode 0777 would come out as 0755, so the owner-only modes
    // checked below must come from enter_data_dir itself.
    const mode_t umask = ::umask(022);
    enter_data_dir("made/here");
    ::umask(umask);
    // The temporary path may contain symbolic links, while current_path gives the resolved one;
    // canonical makes the two comparable.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path() / "made/here"));
    EXPECT_EQ(fs::status(dir.path() / "made").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir.path() / "made/here").permissions(), fs::perms::owner_all);
    std::ofstream("file") << "x";
    EXPECT_TRUE(fs::exists(dir.path() / "made/here/file"));

    // A folder that exists is used as it is.
    fs::create_directory(dir.path() / "shared");
    fs::permissions(dir.path() / "shared", fs::perms(0755), fs::perm_options::replace);
    enter_data_dir(dir.path() / "shared");
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path() / "shared"));
    // An existing folder keeps its 0755: the private mode is only for folders that are created.
    EXPECT_EQ(fs::status(dir.path() / "shared").permissions(), fs::perms(0755));
}

TEST(DataDir, AnUnusableFolderIsRefusedAndTheWorkingDirectoryStays) {
    TempDir dir;
    CwdGuard cwd(dir.path());
    std::ofstream("file") << "x";
    struct Case {
        const char* folder;
        const char* says;
    };
    // The first path exists but is a plain file; the second would need a folder inside that file,
    // so it fails at creation.
    const Case cases[] = {{"file", "it is not a folder"}, {"file/sub", "cannot create"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        try {
            enter_data_dir(c.folder);
            // Reached only if nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "not refused";
        } catch (const DataDirError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.folder), std::string::npos) << e.what();
        }
        // A refusal must come before the directory change takes effect, or later relative paths
        // would land elsewhere.
        EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
    }
}

TEST(DataDir, FoldersOthersCanWriteInAreNamed) {
    TempDir dir;
    const fs::path folder = dir.path() / "work";
    fs::create_directory(folder);
    const gid_t own_group = ::getegid();
    struct Case {
        unsigned mode;
        bool other_group;  // the folder's group is one the user does not own alone
        std::optional<OtherWriters::Kind> kind;
    };
    // The 2 bit of a digit grants writing. 0703 ends in 3 = 2 + 1, so everyone may write; the
    // group digit of 0750 is 5 = 4 + 1, so the group may not. The cases that need another group
    // come last, because the skip below ends the whole test.
    const Case cases[] = {
        {0700, false, std::nullopt},
        {0755, false, std::nullopt},
        {0777, false, OtherWriters::Kind::everyone},
        {01777, false, OtherWriters::Kind::everyone},  // sticky: others still plant new names
        {0703, false, OtherWriters::Kind::everyone},
        {0770, true, OtherWriters::Kind::group},
        {0750, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.other_group && ::chown(folder.c_str(), -1, 4242) != 0) GTEST_SKIP() << "cannot change groups";
        // All cases share one folder, so its group is set again each time and not taken over from
        // an earlier case.
        if (!c.other_group) {
            ASSERT_EQ(::chown(folder.c_str(), -1, own_group), 0);
        }
        fs::permissions(folder, fs::perms(c.mode), fs::perm_options::replace);
        const auto others = others_who_can_write(folder);
        // This must stop the test on a mismatch, since the kind is read from both optionals
        // afterwards.
        ASSERT_EQ(others.has_value(), c.kind.has_value());
        if (others) {
            EXPECT_EQ(others->kind, *c.kind);
        }
    }
    // The user's own private group may write: nobody else is in it. Only checked where the user's
    // primary group is such a group (root's is).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), -1, 0), 0);
        fs::permissions(folder, fs::perms(0770), fs::perm_options::replace);
        EXPECT_EQ(others_who_can_write(folder), std::nullopt);
    }
    // Another user's folder: that user may change it at will.
    if (::chown(folder.c_str(), 4242, -1) == 0) {
        // With 0755 neither group nor others may write, so only the foreign owner is left to
        // report.
        fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
        const auto others = others_who_can_write(folder);
        ASSERT_TRUE(others);
        EXPECT_EQ(others->kind, OtherWriters::Kind::owner);
        EXPECT_EQ(others->name, "4242");
    }
    EXPECT_THROW(others_who_can_write(dir.path() / "missing"), DataDirError);
}

}  // namespace
}  // namespace listferry::files
