// tidal_failure.h: what a TIDAL adapter's failures mean to the engine, without the engine knowing
// the adapter. Kept apart from the port so that an adapter's failure types can say it cheaply.
// Threads: plain values and functions; any thread.
#pragma once

#include <exception>

namespace listferry {

// Implemented by an adapter's failures, so that the engine can tell what one means without knowing
// the adapter: a login that the service refused (expired, revoked) needs the user to connect again.
struct TidalFailureMeaning {
    TidalFailureMeaning() = default;
    TidalFailureMeaning(const TidalFailureMeaning&) = default;
    TidalFailureMeaning& operator=(const TidalFailureMeaning&) = default;
    virtual ~TidalFailureMeaning() = default;
    [[nodiscard]] virtual bool login_refused() const noexcept = 0;
};

// Whether `failure` (or a failure nested in it) is a refused TIDAL login.
bool is_refused_tidal_login(const std::exception& failure);

}  // namespace listferry
