#include "engine/sync/matching.h"
