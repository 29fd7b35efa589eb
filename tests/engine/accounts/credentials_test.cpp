/*
 * Exercises saving, loading and clearing the client ID against real files. Each test creates a
 * TempDir and then a CwdGuard on its path, because the store uses the relative name
 * .spotify_client_id, which must resolve inside that directory. The expectations fix a contract
 * with two sides: loading answers an empty string when the file is missing, is a directory, link
 * or fifo, or is too large, while saving throws if it cannot put its file in place.
 */
#include "engine/accounts/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "fakes/temp_dir.h"

namespace listferry::credentials {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::TempDir;

std::string file_text() {
    std::ifstream file(".spotify_client_id", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ClientIdStore, SavesTrimmedLoadsTrimmedAndClears) {
    TempDir dir;
    CwdGuard cwd(dir.path());
    EXPECT_EQ(load_client_id(), "");  // no file
    clear_client_id();                // no file: nothing happens

    save_client_id("  0f1e2d3c4b5a  \n");
    EXPECT_EQ(file_text(), "0f1e2d3c4b5a");
    struct stat info {};
    ASSERT_EQ(stat(".spotify_client_id", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // readable by the user only
    EXPECT_EQ(load_client_id(), "0f1e2d3c4b5a");

    std::ofstream(".spotify_client_id") << "abc123\n   ";  // edited by hand
    EXPECT_EQ(load_client_id(), "abc123");

    clear_client_id();
    EXPECT_EQ(load_client_id(), "");
    EXPECT_FALSE(std::ifstream(".spotify_client_id"));
}

TEST(ClientIdStore, UnreadableFileLoadsEmptyAndUnwritableSaveFails) {
    TempDir dir;
    CwdGuard cwd(dir.path());
    std::filesystem::create_directory(".spotify_client_id");  // a directory where the file should be
    EXPECT_EQ(load_client_id(), "");
    EXPECT_THROW(save_client_id("abc"), std::runtime_error);
    clear_client_id();  // fails quietly on a non-empty name or removes the empty directory
}

TEST(ClientIdStore, PlantedOrOversizedFilesLoadEmptyWithoutWaiting) {
    TempDir dir;
    CwdGuard cwd(dir.path());
    std::ofstream("victim") << "attacker-client-id";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Opening a fifo for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so a plain open-and-read would hang here instead of failing an expectation.
    const Case cases[] = {
        {"link", [] { std::filesystem::create_symlink("victim", ".spotify_client_id"); }},
        {"link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", ".spotify_client_id"); }},
        {"fifo", [] { ASSERT_EQ(::mkfifo(".spotify_client_id", 0600), 0); }},
        {"over 1 KiB", [] { std::ofstream(".spotify_client_id") << std::string(1025, 'a'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_EQ(load_client_id(), "");
        // Removing a symlink deletes the link and not its target, so "victim" is still there for
        // the cases that follow.
        std::filesystem::remove(".spotify_client_id");
    }
    // 1000 + 3 + 21 = 1024 bytes, one less than the refused 1025. The limit counts the raw file,
    // whitespace included, since the trimmed ID has just 3 characters.
    std::ofstream(".spotify_client_id") << std::string(1000, ' ') << "abc" << std::string(21, '\n');
    EXPECT_EQ(load_client_id(), "abc");  // 1 KiB exactly

    // Saving replaces a planted link instead of writing through it.
    std::filesystem::remove(".spotify_client_id");
    std::filesystem::create_symlink("victim", ".spotify_client_id");
    save_client_id("mine");
    EXPECT_EQ(file_text(), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(".spotify_client_id"));
    std::ifstream victim("victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "attacker-client-id");
}

}  // namespace
}  // namespace listferry::credentials
