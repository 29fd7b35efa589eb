#include "cli/program.h"

#include <exception>
#include <iostream>

#include "cli/interrupt.h"
#include "cli/settings.h"
#include "engine/auth.h"
#include "engine/startup.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "platform/console/failure_text.h"
#include "platform/files/data_dir.h"
#include "platform/version.h"

namespace listferry::cli {

namespace {

// What a run stopped by Ctrl-C did and left undone.
void print_stop_report(const SyncResults& results) {
    const auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& name : names) out += "\n    - " + name;
        return names.empty() ? std::string(" none") : out;
    };
    std::cout << "\nStopped by Ctrl-C at a safe point; run again to finish.\n"
              << "  Synced:" << list(results.successful) << "\n"
              << "  Failed:" << list(results.failed) << "\n"
              << "  Not reached:" << list(results.not_reached) << std::endl;
}

int run(const Options& options) {
    const SyncConfig config = load_settings(options.config_file);
    validate_settings(config);
    if (const auto warning = settings_file_warning(options.config_file))
        std::cerr << "listferry-sync: " << *warning << std::endl;
    if (options.data_dir) {
        try {
            files::enter_data_dir(*options.data_dir);
        } catch (const files::DataDirError& e) {
            throw UsageError(e.what());
        }
    }
    if (const auto warning = shared_folder_warning())
        std::cerr << "listferry-sync: " << *warning << std::endl;
    start_engine();

    const SpotifySession spotify = auth::open_spotify_session(config["spotify"]);
    const TidalSession tidal = auth::open_tidal_session();
    const InterruptWatch interrupt;
    const SyncResults results = sync::run_sync({options.mode, options.playlist_reference}, config, spotify,
                                               tidal, {}, {.stop = interrupt.token()});
    if (results.stopped) {
        print_stop_report(results);
        return INTERRUPTED_STATUS;
    }
    return results.failed.empty() ? 0 : 3;
}

// Runs the program; a failed step of the run is reported by the failure that stopped it.
int run_reporting_causes(const Options& options) {
    try {
        return run(options);
    } catch (const sync::RunFailed& failure) {
        std::rethrow_if_nested(failure);
        throw;
    }
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_arguments(args);
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << "\n\n" << USAGE;
        return 2;
    }
    if (options.help) {
        std::cout << USAGE;
        return 0;
    }
    if (options.version) {
        std::cout << "listferry-sync " << program_version() << "\n";
        return 0;
    }
    try {
        return run_reporting_causes(options);
    } catch (const sync::SyncAborted& stop) {
        return stop.exit_status;
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "listferry-sync: the run failed: " << console::shown_what(e) << std::endl;
        return 4;
    }
}

}  // namespace listferry::cli
