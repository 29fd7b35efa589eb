/*
 * Makes a uniquely named directory for a test and switches the working directory; each destructor
 * undoes its constructor's work and drops errors, because a destructor must not throw.
 */
#include "fakes/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace listferry::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "listferry-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CwdGuard::CwdGuard(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace listferry::testing
