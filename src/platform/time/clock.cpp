/*
 * Tells the local wall-clock time and turns it into its stored text and back. now() shifts the
 * system clock by the zone's current offset; format_local_time and parse_local_time are each
 * other's inverse down to the microsecond.
 */
#include "platform/time/clock.h"

#include <cstdio>
#include <ctime>

namespace listferry {

namespace {

// Takes plain digits only, no sign or space, and sets `out` only on success.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

LocalTime SystemClock::now() const {
    using namespace std::chrono;
    const auto sys_now = time_point_cast<microseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(sys_now);
    std::tm local{};
    // The _r form fills the caller's own struct, so threads share no buffer.
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC, daylight saving included: 7200 turns 10:00 UTC into
    // 12:00.
    const auto offset = std::chrono::seconds(local.tm_gmtoff);
    return LocalTime{sys_now.time_since_epoch() + offset};
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

std::string format_local_time(LocalTime time) {
    using namespace std::chrono;
    // floor, not a cast, so that a time before 1970 falls on its own day and the rest is not
    // negative.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> hms{time - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
    return buffer;
}

std::optional<LocalTime> parse_local_time(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length comes first, as it guards the fixed indexes after it.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    if (!read_digits(text, 0, 4, y) || !read_digits(text, 5, 2, mo) || !read_digits(text, 8, 2, d) ||
        !read_digits(text, 11, 2, h) || !read_digits(text, 14, 2, mi) || !read_digits(text, 17, 2, s))
        return std::nullopt;
    long long micros = 0;
    if (text.size() > 19) {
        // For ".25" the text has 22 characters, so 2 digits; 25 is multiplied by 10 four times,
        // giving 250000 microseconds.
        const std::size_t digits = text.size() - 20;
        if (text[19] != '.' || digits < 1 || digits > 6) return std::nullopt;
        int fraction = 0;
        if (!read_digits(text, 20, digits, fraction)) return std::nullopt;
        micros = fraction;
        for (std::size_t i = digits; i < 6; ++i) micros *= 10;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as 30 February; the digits cannot be negative, so upper bounds are
    // enough.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return LocalTime{local_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} +
                     microseconds{micros}};
}

}  // namespace listferry
