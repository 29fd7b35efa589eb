/*
 * Checks how numbers and token fields from JSON answers become bounded values, using tables of raw
 * JSON text that is parsed first, as a real answer would be. A value of the wrong type gives an
 * empty optional, while a number out of range is clamped where the function has limits.
 */
#include "platform/http/answer_values.h"

#include <gtest/gtest.h>

namespace listferry::http {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(AnswerNumbers, OutOfRangeNumbersAreNeverConverted) {
    struct Case {
        const char* text;
        std::optional<long long> value, clamped;  // clamped to [1, 60]
    };
    // Fractions are cut toward zero: -2.9 becomes -2, then clamps to 1. 18446744073709551615
    // exceeds the long long range, so it has no value, yet it still clamps to 60.
    const Case cases[] = {
        {"42", 42, 42},
        {"-7", -7, 1},
        {"2.9", 2, 2},
        {"-2.9", -2, 1},
        {"1e300", std::nullopt, 60},
        {"-1e300", std::nullopt, 1},
        {"9223372036854775807", 9223372036854775807LL, 60},
        {"18446744073709551615", std::nullopt, 60},
        {"9.3e18", std::nullopt, 60},
        {"\"5\"", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = Json::parse(c.text);
        EXPECT_EQ(to_long_long(value), c.value);
        EXPECT_EQ(clamped_number(value, 1, 60), c.clamped);
    }
}

TEST(TokenAnswer, LifetimeIsKeptWithinAMinuteAndADayAndRefreshedBeforeItEnds) {
    struct Case {
        const char* answer;
        std::optional<std::chrono::seconds> lifetime;
    };
    const Case cases[] = {
        {R"({"expires_in":3600})", 3600s},          {R"({"expires_in":-5})", 60s},
        {R"({"expires_in":1e300})", 86400s},        {R"({"expires_in":604800})", 86400s},
        {R"({"expires_in":"3600"})", std::nullopt}, {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(token_lifetime(Json::parse(c.answer)), c.lifetime);
    }
    EXPECT_EQ(refresh_after(3600s, 60s), 3540s);
    EXPECT_EQ(refresh_after(60s, 60s), 30s);  // never at once: half the lifetime is used
    // Taking off the margin leaves 40s, less than half of 100s, so the half wins; for 3600s the
    // 3540s left is the larger.
    EXPECT_EQ(refresh_after(100s, 60s), 50s);
}

TEST(TokenAnswer, OnlyBearerInAnyCase) {
    for (const char* type : {"Bearer", "bearer", "BEARER", "bEaReR"}) EXPECT_TRUE(is_bearer(type)) << type;
    // The whole text must match, so a trailing blank or an appended header line fails too.
    for (const char* type : {"", "MAC", "Bearer ", "Bearer\r\nX-Evil: 1", "Bearerx"})
        EXPECT_FALSE(is_bearer(type)) << type;
}

}  // namespace
}  // namespace listferry::http
