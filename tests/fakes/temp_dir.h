// temp_dir.h: a fresh directory under the system's temporary folder, removed with everything in it
// when the object goes. CwdGuard changes the working directory and gives the old one back. The file
// helpers read, plant and inspect small files there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace listferry::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class CwdGuard {
public:
    explicit CwdGuard(const std::filesystem::path& dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::filesystem::path previous_;
};

// The whole content of `path`; empty when it cannot be read.
inline std::string read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(const char* path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The permission bits of `path` (0 when it is missing).
inline mode_t mode_of(const char* path) {
    struct stat info {};
    stat(path, &info);
    return info.st_mode & 0777;
}

}  // namespace listferry::testing
