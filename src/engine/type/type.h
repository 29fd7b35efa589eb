// type.h: the records and settings every part of the engine shares: run settings and their YAML
// form, the Spotify records under the engine's names, and what a run reports.
#pragma once

#include "engine/type/config.h"
#include "engine/type/settings_yaml.h"
#include "engine/type/spotify.h"
