// retry_after.h: reading a throttled answer's Retry-After header, for both service clients.
// Threads: pure function; any thread.
#pragma once

#include <optional>

#include "platform/http/http.h"

namespace listferry::http {

// The whole seconds of the answer's Retry-After header; nothing when it is absent, empty or not a
// plain number of seconds (the date form is not used by either service). Very large values stop
// growing past 1,000,000, which every caller treats as too long to wait.
std::optional<long long> retry_after_seconds(const Response& response);

}  // namespace listferry::http
