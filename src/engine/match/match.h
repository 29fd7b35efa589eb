// match.h: finding each Spotify track's recording on TIDAL: the records' comparison, one track's
// search, the batch of searches with its report, the run's album shelf and the matches set by hand.
#pragma once

#include "engine/match/album_shelf.h"
#include "engine/match/batch_search.h"
#include "engine/match/manual_match.h"
#include "engine/match/matching.h"
#include "engine/match/tidal_search.h"
