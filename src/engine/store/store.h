// store.h: what the engine keeps between runs: the match cache and the failed searches (.cache.db),
// the history of runs (.history.json), and the start-up that opens them.
#pragma once

#include "engine/store/cache.h"
#include "engine/store/run_history.h"
#include "engine/store/startup.h"
