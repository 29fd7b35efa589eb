#include "platform/http/answer_values.h"

#include <gtest/gtest.h>

namespace listferry::http {
namespace {

using Json = nlohmann::json;

TEST(AnswerNumbers, OutOfRangeNumbersAreNeverConverted) {
    struct Case {
        const char* text;
        std::optional<long long> value, clamped;  // clamped to [1, 60]
    };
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

}  // namespace
}  // namespace listferry::http
