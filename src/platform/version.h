// version.h: the program's version, as the root CMakeLists.txt's project() states it.
// Threads: any thread.
#pragma once

#include <string_view>

namespace listferry {

// "MAJOR.MINOR.PATCH", for --version and the package.
std::string_view program_version();

}  // namespace listferry
