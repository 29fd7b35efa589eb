#include "engine/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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

}  // namespace
}  // namespace listferry::credentials
