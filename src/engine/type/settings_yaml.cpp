/*
 * Walks a parsed YAML tree recursively and builds the same tree in JSON. A plain scalar's kind is
 * decided by matching its whole text against patterns in turn: null, booleans, whole numbers,
 * floats, and text for what is left.
 */
#include "engine/type/settings_yaml.h"

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace listferry {

Json settings_from_yaml(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return nullptr;
        case YAML::NodeType::Sequence: {
            Json out = Json::array();
            for (const auto& item : node) out.push_back(settings_from_yaml(item));
            return out;
        }
        case YAML::NodeType::Map: {
            Json out = Json::object();
            // Keys are taken as their raw text, without the kind detection below: a key `on` stays
            // "on" and does not become true.
            for (const auto& entry : node) out[entry.first.Scalar()] = settings_from_yaml(entry.second);
            return out;
        }
        case YAML::NodeType::Scalar:
            break;
    }
    const std::string& text = node.Scalar();
    if (node.Tag() == "!") return text;  // quoted: always text
    static const std::regex null_form(R"(^(~|null|Null|NULL)$)");
    static const std::regex true_form(R"(^(true|True|TRUE|yes|Yes|YES|on|On|ON)$)");
    static const std::regex false_form(R"(^(false|False|FALSE|no|No|NO|off|Off|OFF)$)");
    static const std::regex int_form(R"(^[-+]?[0-9]+$)");
    static const std::regex float_form(R"(^[-+]?([0-9]+\.[0-9]*|\.[0-9]+|[0-9]+)([eE][-+]?[0-9]+)?$)");
    if (std::regex_match(text, null_form)) return nullptr;
    if (std::regex_match(text, true_form)) return true;
    if (std::regex_match(text, false_form)) return false;
    if (std::regex_match(text, int_form)) {
        // strtoll reports overflow only through errno, which it never clears itself. A number too
        // long for long long, such as 9223372036854775808, falls through to float_form, which also
        // accepts bare digits, and becomes a double.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return value;
    }
    if (std::regex_match(text, float_form)) return std::strtod(text.c_str(), nullptr);
    return text;
}

}  // namespace listferry
