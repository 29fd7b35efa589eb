// answer_values.h: values read from the services' answers without trusting them. A number may be any
// JSON number (a whole number past 64 bits, a fraction, 1e300): nothing here converts one that its
// target cannot hold.
// Threads: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace listferry::http {

// `value` as a long long: a whole number in range as it is, a fraction in range cut toward zero.
// Nothing for a number out of range and for anything that is not a number.
std::optional<long long> to_long_long(const nlohmann::json& value);

// `value` limited to [low, high]: a number out of range (however large) reads as the nearest bound,
// a fraction is cut toward zero first. Nothing for anything that is not a number.
// REQUIRES: low <= high.
std::optional<long long> clamped_number(const nlohmann::json& value, long long low, long long high);

}  // namespace listferry::http
