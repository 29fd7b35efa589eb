// settings_yaml.h: run settings read from YAML, as the console program's settings file and the
// automatic sync's settings hold them.
// Threads: a pure function; any thread.
#pragma once

#include <yaml-cpp/yaml.h>

#include "engine/type/config.h"

namespace listferry {

// Mappings become maps, sequences lists, plain scalars booleans, numbers or null where YAML reads
// them so; quoted scalars and everything else are text.
Json settings_from_yaml(const YAML::Node& node);

}  // namespace listferry
