/*
 * Pins down the text form of local times and the zone of the system clock. The text tests parse a
 * string and format the result again, comparing text with text, so no expected time point is
 * spelled out. The clock test changes TZ for the whole process while it runs.
 */
#include "platform/time/clock.h"

#include <gtest/gtest.h>

namespace listferry {
namespace {

TEST(LocalTimeText, RoundTripsWithSixFractionDigits) {
    const char* texts[] = {"2024-03-01 12:00:00.000000", "1999-12-31 23:59:59.999999",
                           "2024-02-29 00:00:00.000001"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto parsed = parse_local_time(text);
        // Must be an ASSERT: the next line dereferences the result, which is empty when parsing
        // fails.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(format_local_time(*parsed), text);
    }
}

TEST(LocalTimeText, AcceptsHandEditedFormsAndRefusesOthers) {
    struct Case {
        const char* text;
        const char* read_as;  // nullptr: refused
    };
    // A short fraction is padded on the right: .5 reads as 500000 microseconds, not 5.
    const Case cases[] = {
        {"2024-03-01 12:00:00", "2024-03-01 12:00:00.000000"},
        {"2024-03-01 12:00:00.5", "2024-03-01 12:00:00.500000"},
        {"2024-03-01 12:00:00.123", "2024-03-01 12:00:00.123000"},
        {"2024-03-01T12:00:00", nullptr},
        {"2024-02-30 12:00:00", nullptr},
        {"2024-03-01 24:00:00", nullptr},
        {"2024-03-01 12:00:00.", nullptr},
        {"2024-03-01 12:00:00.1234567", nullptr},
        {"2024-03-01 12:00", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_local_time(c.text);
        if (c.read_as == nullptr) {
            EXPECT_FALSE(parsed);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(format_local_time(*parsed), c.read_as);
        }
    }
}

TEST(SystemClock, FollowsTheLocalZone) {
    setenv("TZ", "UTC-3", 1);  // POSIX sign: three hours ahead of UTC
    tzset();
    const auto local = system_clock().now().time_since_epoch();
    const auto utc = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Local wall time counted from the epoch runs 10800 seconds ahead here; the 5 allow for the
    // two clocks being read one after the other.
    EXPECT_NEAR(std::chrono::duration<double>(local - utc).count(), 3 * 3600, 5);
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace listferry
