/*
 * Checks what the console helpers really write: the progress bar draws into a temporary file that
 * is read back, and log_line is captured from standard output.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace listferry::console {
namespace {

std::string read_all(std::FILE* file) {
    // Writing leaves the position at the end of the file, so without the rewind nothing would be
    // read.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

TEST(ProgressBar, DrawsCountsAndClosesOnEveryPath) {
    std::FILE* out = std::tmpfile();
    {
        ProgressBar bar("Fetching additional data chunks", 4, out);
        bar.advance();
        // 1 + 3 steps reach the total of 4, hence "4/4" and "100%" below.
        bar.advance(3);
    }  // closed by the destructor
    const std::string text = read_all(out);
    EXPECT_NE(text.find("Fetching additional data chunks: "), std::string::npos);
    EXPECT_NE(text.find("4/4"), std::string::npos);
    EXPECT_NE(text.find("100%"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    std::fclose(out);
}

TEST(ProgressBar, DrawsNothingForAnEmptyTotal) {
    std::FILE* out = std::tmpfile();
    {
        ProgressBar bar("Nothing", 0, out);
        // Closed here and again by the destructor; neither may write anything.
        bar.close();
    }
    EXPECT_EQ(read_all(out), "");
    std::fclose(out);
}

TEST(LogLine, WritesTheMessageAndALineBreakToStandardOutput) {
    ::testing::internal::CaptureStdout();
    log_line("ℹ️  first");
    log_line("");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ℹ️  first\n\n");
}

}  // namespace
}  // namespace listferry::console
