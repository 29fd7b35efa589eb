// ports.h: the doors through which the engine reaches a service it does not own: TIDAL's port and
// its records, which every TIDAL adapter implements, and what an adapter's failures mean.
#pragma once

#include "engine/ports/tidal_failure.h"
#include "engine/ports/tidal_port.h"
