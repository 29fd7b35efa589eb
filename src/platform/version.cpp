#include "platform/version.h"

namespace listferry {

// LISTFERRY_VERSION is set for this file alone (src/platform/CMakeLists.txt), so a new version
// rebuilds one file.
std::string_view program_version() { return LISTFERRY_VERSION; }

}  // namespace listferry
