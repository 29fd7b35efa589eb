/*
 * Searches a failure and then those nested in it, outermost first, for a refused login; a nested
 * object outside std::exception ends the search.
 */
#include "engine/ports/tidal_failure.h"

namespace listferry {

bool is_refused_tidal_login(const std::exception& failure) {
    if (const auto* meaning = dynamic_cast<const TidalFailureMeaning*>(&failure))
        if (meaning->login_refused()) return true;
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& nested) {
        return is_refused_tidal_login(nested);
    } catch (...) {
    }
    return false;
}

}  // namespace listferry
