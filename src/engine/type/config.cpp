/*
 * Turns loosely typed JSON settings into checked C++ values, and words a recording's version for
 * logs. Each settings reader looks its key up through find_value, takes its default on nullptr,
 * and otherwise checks the JSON kind before converting, so a bad value ends in a WrongType that
 * quotes it. Nothing is cached: a reader looks at the map again on each call.
 */
#include "engine/type/config.h"

#include <cmath>

namespace listferry {

namespace {

// The value under `key`, or nullptr when the key is absent or null.
const Json* find_value(const Json& config, const char* key) {
    // A config that is not a map, such as the null that settings_from_yaml gives for an empty
    // document, counts as having no keys, so the readers fall back to their defaults.
    if (!config.is_object()) return nullptr;
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return nullptr;
    // Points into `config`, so it is valid only while that map lives unchanged.
    return &*it;
}

[[noreturn]] void wrong(const char* key, const Json& value, const char* expected) {
    throw WrongType(key, std::string("setting '") + key + "' must be " + expected + ", not " + value.dump());
}

}  // namespace

int get_max_concurrency(const SyncConfig& config) {
    const Json* value = find_value(config, "max_concurrency");
    if (value == nullptr) return DEFAULT_MAX_CONCURRENCY;
    // Unsigned comes first because is_number_integer() is also true for unsigned values. A number
    // too large for int, such as 3000000000, returns from neither branch and reaches wrong() at
    // the end.
    if (value->is_number_unsigned()) {
        const auto n = value->get<unsigned long long>();
        if (n <= INT32_MAX) return static_cast<int>(n);
    } else if (value->is_number_integer()) {
        const auto n = value->get<long long>();
        if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    }
    if (value->is_number_float()) {
        // The range is checked before any conversion: converting 1e300 to an integer is undefined.
        const double d = value->get<double>();
        // 8.0 gives 8, while 8.5 fails the trunc test. NaN fails the comparisons too, so both end
        // in wrong().
        if (d >= INT32_MIN && d <= INT32_MAX && d == std::trunc(d)) return static_cast<int>(d);
    }
    wrong("max_concurrency", *value, "a whole number");
}

double get_rate_limit(const SyncConfig& config) {
    const Json* value = find_value(config, "rate_limit");
    if (value == nullptr) return DEFAULT_RATE_LIMIT;
    if (!value->is_number()) wrong("rate_limit", *value, "a number");
    return value->get<double>();
}

std::vector<std::string> get_excluded_playlists(const SyncConfig& config) {
    const Json* value = find_value(config, "excluded_playlists");
    if (value == nullptr) return {};
    if (!value->is_array()) wrong("excluded_playlists", *value, "a list of text");
    std::vector<std::string> out;
    for (const Json& entry : *value) {
        // One entry of another kind rejects the whole list, and the message quotes the list, not
        // the entry. An id of digits alone must be quoted in YAML, or it arrives here as a number.
        if (!entry.is_string()) wrong("excluded_playlists", *value, "a list of text");
        out.push_back(entry.get<std::string>());
    }
    return out;
}

bool get_open_browser(const SpotifyConfig& config) {
    const Json* value = find_value(config, "open_browser");
    if (value == nullptr) return true;
    if (!value->is_boolean()) wrong("open_browser", *value, "true or false");
    return value->get<bool>();
}

std::string describe_version(const RecordingVersion& version) {
    std::vector<std::string> parts;
    if (version.live) parts.emplace_back("live");
    if (version.remaster)
        parts.push_back(version.remaster_year > 0 ? std::to_string(version.remaster_year) + " remaster"
                                                  : std::string("remaster"));
    if (version.acoustic) parts.emplace_back("acoustic");
    if (version.demo) parts.emplace_back("demo");
    if (version.radio_edit) parts.emplace_back("radio edit");
    if (version.extended) parts.emplace_back("extended");
    if (version.instrumental) parts.emplace_back("instrumental");
    if (version.remix) parts.emplace_back("remix");
    if (version.a_cappella) parts.emplace_back("a cappella");
    if (version.karaoke) parts.emplace_back("karaoke");
    // Must stand before the edit is added: a plain take marked explicit then reads "studio,
    // explicit" and not just "explicit".
    if (parts.empty()) parts.emplace_back("studio");
    if (version.explicit_content) parts.emplace_back(*version.explicit_content ? "explicit" : "clean edit");
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace listferry
