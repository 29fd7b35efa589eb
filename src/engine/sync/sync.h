// sync.h: the flows of a run: one playlist, the saved tracks, the batch of playlists, the run that
// starts them, its record and failure kinds, and the retries of the reads they make.
#pragma once

#include "engine/sync/failure_kind.h"
#include "engine/sync/favorites_sync.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/playlist_sync.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "engine/sync/run_record.h"
