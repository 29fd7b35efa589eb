/*
 * Turns the program's arguments into window options, or into an exit status when the run ends at
 * the command line. readCommandLine has parseArguments read the whole list before it acts on any
 * option, then answers help, then version, and otherwise returns nullopt so the window can start.
 * A bad argument travels as WrongArgument from the parser to readCommandLine, which prints it and
 * returns 2.
 */
#include "gui/command_line.h"

#include <stdexcept>
#include <system_error>

#include "platform/files/data_dir.h"
#include "platform/version.h"

namespace listferry::gui {

namespace {

constexpr const char* USAGE =
    "Uso: listferry [--data-dir[=CARPETA]]\n"
    "     listferry --help | --version\n";

constexpr const char* OPTIONS =
    "\n"
    "Listferry Sync copia tu biblioteca de Spotify a TIDAL.\n"
    "\n"
    "  --data-dir[=CARPETA]  guarda .cache.db, .session.yml, .spotify_client_id y\n"
    "                        'songs not found.txt' en CARPETA y no en la carpeta de trabajo;\n"
    "                        sin CARPETA, $XDG_DATA_HOME/listferry-sync\n"
    "                        (~/.local/share/listferry-sync). Se crea con permisos 0700 si\n"
    "                        falta. El lanzador del escritorio la usa.\n"
    "  --help                este texto\n"
    "  --version             la versión del programa\n"
    "\n";

struct WrongArgument : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `args` must not hold the program name: parsing starts at index 0. A repeated --data-dir replaces
// the earlier one, so the last wins.
WindowOptions parseArguments(const std::vector<std::string>& args) {
    WindowOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            std::optional<std::filesystem::path> dataDir;
            try {
                dataDir = files::read_data_dir_option(args, i);
            } catch (const files::DataDirError& e) {
                // Rewrapped so readCommandLine has one type to catch for a bad folder and for an
                // unknown argument.
                throw WrongArgument(e.what());
            }
            if (!dataDir) throw WrongArgument("argumento desconocido '" + arg + "'");
            options.dataDir = std::move(dataDir);
        }
    }
    return options;
}

// The folder the window would work in, for the help text.
std::string dataFolderLine(const WindowOptions& options) {
    // With an error_code these calls give an empty path on failure instead of throwing, so --help
    // still prints its text.
    std::error_code error;
    if (options.dataDir) return std::filesystem::absolute(*options.dataDir, error).string() + " (--data-dir)";
    return std::filesystem::current_path(error).string() + " (la carpeta de trabajo)";
}

}  // namespace

std::optional<int> readCommandLine(const std::vector<std::string>& args, WindowOptions& options,
                                   std::ostream& out, std::ostream& err) {
    try {
        // Assigned only when the whole list parses: `--help --foo` throws here, leaves `options`
        // as it was and prints no help.
        options = parseArguments(args);
    } catch (const WrongArgument& e) {
        err << "listferry: " << e.what() << "\n\n" << USAGE << "Más información: listferry --help\n";
        return 2;
    }
    // Tested before version, so `--version --help` prints the help.
    if (options.help) {
        out << USAGE << OPTIONS << "Carpeta de datos: " << dataFolderLine(options) << "\n";
        return 0;
    }
    if (options.version) {
        out << "listferry " << program_version() << "\n";
        return 0;
    }
    return std::nullopt;
}

}  // namespace listferry::gui
