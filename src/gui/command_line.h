// command_line.h: the window's command line. It is read before Qt starts, so --help, --version and
// a wrong argument need no display. No Qt here.
// Threads: main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace listferry::gui {

struct WindowOptions {
    std::optional<std::filesystem::path> dataDir;  // set: work there instead of the working directory
    bool help = false;
    bool version = false;
};

// Reads `listferry [--data-dir[=CARPETA]] [--help] [--version]`. Ends the program here, returning
// its exit status, for --help and --version (the text on `out`, 0) and for a wrong argument (the
// message on `err`, 2). Otherwise returns nullopt and leaves the options in `options`; the data
// folder is not created yet.
std::optional<int> readCommandLine(const std::vector<std::string>& args, WindowOptions& options,
                                   std::ostream& out, std::ostream& err);

}  // namespace listferry::gui
