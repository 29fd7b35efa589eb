/*
 * Checks which redirect addresses parse_loopback takes and how it splits one into host, port and
 * path; a refusal is an empty optional.
 */
#include "platform/spotify/loopback.h"

#include <gtest/gtest.h>

namespace listferry::spotify {
namespace {

TEST(LoopbackAddress, OnlyLoopbackIpLiteralsOverPlainHttp) {
    struct Case {
        const char* uri;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8888/callback", true},
        {"http://[::1]:8888/callback", true},
        {"http://127.1.2.3/cb", true},
        {"http://localhost:8888/callback", false},
        {"http://127.0.0.1.evil.com:8888/cb", false},
        {"http://127.0.0.256:8888/cb", false},
        {"https://127.0.0.1:8888/callback", false},
        {"http://10.0.0.1:8888/callback", false},
        {"http://127.0.0.1:99999/callback", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(parse_loopback(c.uri).has_value(), c.loopback);
    }
    // The query is left out of the path.
    const auto address = parse_loopback("http://127.0.0.1:8888/callback?x=1");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host, "127.0.0.1");
    EXPECT_EQ(address->port, 8888);
    EXPECT_EQ(address->path, "/callback");
}

}  // namespace
}  // namespace listferry::spotify
