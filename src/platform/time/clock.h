// clock.h: the local wall clock (no time zone, microsecond resolution) behind an interface, so that
// tests can replace "now", plus the one text form in which local date-times are stored.
// Threads: any thread; system_clock() is immutable.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace listferry {

// A local wall-clock moment, as the clock on the wall shows it, without zone.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

class Clock {
public:
    virtual ~Clock() = default;
    // The current local wall-clock time.
    [[nodiscard]] virtual LocalTime now() const = 0;
};

// The machine's clock in the process's local time zone.
class SystemClock final : public Clock {
public:
    [[nodiscard]] LocalTime now() const override;
};

// The process-wide real clock.
const Clock& system_clock();

// "YYYY-MM-DD HH:MM:SS.ffffff" (always six fraction digits).
std::string format_local_time(LocalTime time);

// Reads "YYYY-MM-DD HH:MM:SS.ffffff", also accepting "YYYY-MM-DD HH:MM:SS" and 1 to 6 fraction digits.
// Returns nothing for any other text or an impossible date or time.
std::optional<LocalTime> parse_local_time(std::string_view text);

}  // namespace listferry
