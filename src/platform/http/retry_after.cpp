/*
 * Reads the delay digit by digit, so a sign, a blank or a date gives nothing.
 */
#include "platform/http/retry_after.h"

namespace listferry::http {

std::optional<long long> retry_after_seconds(const Response& response) {
    const auto value = response.header("Retry-After");
    if (!value || value->empty()) return std::nullopt;
    long long seconds = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
        // Leaving here keeps a long run of digits from overflowing.
        if (seconds > 1'000'000) return seconds;
    }
    return seconds;
}

}  // namespace listferry::http
