// listferry-sync: the console program. Reads a settings file, logs in to both services and syncs
// the configured pairs, every owned playlist, one playlist or the saved tracks.
#include "cli/program.h"

int main(int argc, char** argv) {
    return listferry::cli::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
