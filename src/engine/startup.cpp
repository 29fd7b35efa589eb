/*
 * Prepares the engine's caches and rethrows a store failure as a runtime_error with context for
 * main.
 */
#include "engine/startup.h"

#include <stdexcept>

#include "engine/cache.h"

namespace listferry {

void start_engine() {
    try {
        cache::start_caches(".cache.db");
    } catch (const cache::StoreError& e) {
        throw std::runtime_error(std::string("cannot prepare the match-failure store: ") + e.what());
    }
}

}  // namespace listferry
