#include "platform/http/paging.h"

#include <gtest/gtest.h>

namespace listferry::http {
namespace {

using Json = nlohmann::json;

Json page(Json limit, Json total) { return {{"items", Json::array()}, {"limit", limit}, {"total", total}}; }

// A page's numbers decide how many requests follow it: none of them may plan more than MAX_PAGES
// pages, and none is converted when it does not fit (1e300 is a float, 2^64-1 an unsigned).
TEST(CheckPage, BoundsThePlanAndReadsNoNumberOutOfRange) {
    struct Case {
        const char* name;
        Json page;
        bool accepted;
    };
    const Case cases[] = {
        {"the most pages, by one", page(1, MAX_PAGES), true},
        {"one page too many", page(1, MAX_PAGES + 1), false},
        {"the largest collection, 50 a page", page(50, MAX_COLLECTION_SIZE), true},
        {"the largest collection, 49 a page", page(49, MAX_COLLECTION_SIZE), false},
        {"total 1e15", page(1, 1'000'000'000'000'000LL), false},
        {"total 1e300", page(1, 1e300), false},
        {"total -1e300", page(1, -1e300), false},
        {"total 2^64-1", page(1, 18446744073709551615ULL), false},
        {"limit 1e300", page(1e300, 10), false},
        {"limit 2^64-1", page(18446744073709551615ULL, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(check_page(c.page, "total", 50, "GET /x"));
        } else {
            EXPECT_THROW(check_page(c.page, "total", 50, "GET /x"), MalformedPage);
        }
    }
}

TEST(PageCounter, ALongerListingFailsAfterTheMostPages) {
    PageCounter pages("GET /albums/7/tracks");
    for (long long i = 0; i < MAX_PAGES; ++i) pages.count();
    try {
        pages.count();
        ADD_FAILURE() << "no failure";
    } catch (const MalformedPage& e) {
        EXPECT_NE(std::string(e.what()).find("GET /albums/7/tracks"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace listferry::http
