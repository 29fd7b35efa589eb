#include "platform/http/answer_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace listferry::http {

namespace {

// 2^63 as a double: every double below it (and at or above -2^63) fits a long long.
constexpr double TWO_TO_63 = 9223372036854775808.0;

}  // namespace

std::optional<long long> to_long_long(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(n);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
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
    return negative ? low : high;
}

}  // namespace listferry::http
