/*
 * Prepares the engine's store and words the warning about a working folder that others can write
 * in. Both work on the process's current directory, so a change of directory has to come before
 * either call.
 */
#include "engine/store/startup.h"

#include <filesystem>
#include <stdexcept>

#include "engine/store/cache.h"
#include "platform/files/data_dir.h"

namespace listferry {

void start_engine() {
    try {
        cache::start_caches(".cache.db");
    } catch (const cache::StoreError& e) {
        // Rewrapped so that main can show one std::runtime_error with the cause in it; exceptions
        // other than StoreError pass unchanged.
        throw std::runtime_error(std::string("cannot prepare the match-failure store: ") + e.what());
    }
}

std::optional<std::string> shared_folder_warning() {
    const std::filesystem::path folder = std::filesystem::current_path();
    const std::optional<files::OtherWriters> others = files::others_who_can_write(folder);
    if (!others) return std::nullopt;
    std::string who;
    // `name` is used for a group or an owner; "everyone" has nobody to name.
    switch (others->kind) {
        case files::OtherWriters::Kind::everyone:
            who = "every user can write in it";
            break;
        case files::OtherWriters::Kind::group:
            who = "the group '" + others->name + "' can write in it";
            break;
        case files::OtherWriters::Kind::owner:
            who = "it belongs to the user '" + others->name + "'";
            break;
    }
    return "warning: other users can change the working folder " + folder.string() + " (" + who +
           "): they could plant links or swap the files kept there, the TIDAL tokens among them. Use a "
           "folder only you can write in, e.g. with --data-dir.";
}

}  // namespace listferry
