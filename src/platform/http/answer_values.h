// answer_values.h: values read from the services' answers without trusting them. A number may be any
// JSON number (a whole number past 64 bits, a fraction, 1e300): nothing here converts one that its
// target cannot hold. A token answer's lifetime is taken within bounds, and its type must be Bearer.
// Threads: pure functions; any thread.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace listferry::http {

// `value` as a long long: a whole number in range as it is, a fraction in range cut toward zero.
// Nothing for a number out of range and for anything that is not a number.
std::optional<long long> to_long_long(const nlohmann::json& value);

// `value` limited to [low, high]: a number out of range (however large) reads as the nearest bound,
// a fraction is cut toward zero first. Nothing for anything that is not a number.
// REQUIRES: low <= high.
std::optional<long long> clamped_number(const nlohmann::json& value, long long low, long long high);

// A token answer's "expires_in" is taken within these bounds: a token that lasts seconds (or has
// ended) would send a token request or a new login before every call, and one that lasts for ever
// would never be refreshed.
inline constexpr std::chrono::seconds SHORTEST_TOKEN_LIFETIME{60};
inline constexpr std::chrono::seconds LONGEST_TOKEN_LIFETIME{86400};

// The lifetime that the token answer `answer` states in "expires_in", within the bounds above;
// nothing when it states none (absent or not a number).
std::optional<std::chrono::seconds> token_lifetime(const nlohmann::json& answer);

// How long after it came a token that lasts `lifetime` is refreshed: `margin` before its end, but
// not before half its lifetime has passed (a token barely longer than the margin is still used).
std::chrono::seconds refresh_after(std::chrono::seconds lifetime, std::chrono::seconds margin);

// Whether a token answer's "token_type" names a bearer token ("Bearer", in any letter case), the
// only kind both services give and the only kind this program sends.
bool is_bearer(std::string_view token_type);

}  // namespace listferry::http
