/*
 * Turns untrusted JSON numbers and a token type into values the program can use. token_lifetime
 * passes expires_in to clamped_number, which converts through to_long_long and picks a bound
 * itself when a number does not fit; refresh_after works out a wait from a lifetime.
 */
#include "platform/http/answer_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace listferry::http {

namespace {

// 2^63 as a double: every double below it (and at or above -2^63) fits a long long.
constexpr double TWO_TO_63 = 9223372036854775808.0;

}  // namespace

std::optional<long long> to_long_long(const nlohmann::json& value) {
    // This test comes first because is_number_integer is true for unsigned values too, and 2^63
    // would not survive the signed path.
    if (value.is_number_unsigned()) {
        const auto n = value.get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(n);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // The upper test is strict because 2^63 is one past the largest long long, while -2^63
        // fits.
        if (!(d >= -TWO_TO_63 && d < TWO_TO_63)) return std::nullopt;  // NaN fails too
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

std::optional<long long> clamped_number(const nlohmann::json& value, long long low, long long high) {
    if (!value.is_number()) return std::nullopt;
    if (const auto n = to_long_long(value)) return std::clamp(*n, low, high);
    // Out of range: beyond one end or the other.
    const bool negative = value.is_number_float() && value.get<double>() < 0;
    // Only a float can be too low here: signed integers fit, and unsigned ones fail upward. So
    // -1e300 gives low and 1e300 gives high.
    return negative ? low : high;
}

std::optional<std::chrono::seconds> token_lifetime(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const auto it = answer.find("expires_in");
    if (it == answer.end()) return std::nullopt;
    const auto seconds = clamped_number(*it, SHORTEST_TOKEN_LIFETIME.count(), LONGEST_TOKEN_LIFETIME.count());
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(*seconds);
}

std::chrono::seconds refresh_after(std::chrono::seconds lifetime, std::chrono::seconds margin) {
    // With a margin of 300 s, a lifetime of 3600 s gives 3300 s; one of 60 s gives 30 s instead of
    // -240 s.
    return std::max(lifetime - margin, lifetime / 2);
}

bool is_bearer(std::string_view token_type) {
    constexpr std::string_view bearer = "bearer";
    // Equal sizes are checked first, since std::equal reads as many characters from bearer as
    // token_type has.
    return token_type.size() == bearer.size() &&
           std::equal(token_type.begin(), token_type.end(), bearer.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace listferry::http
