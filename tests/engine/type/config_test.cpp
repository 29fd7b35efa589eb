/*
 * Checks how settings and record fields are read out of JSON, and how a fresh SyncResults looks.
 * Setting readers fall back to a default for an absent or null key and throw WrongType, naming the
 * key, for a value of the wrong kind. Record readers have no default unless read_or supplies one,
 * so there a missing key is an error.
 */
#include "engine/type/config.h"

#include <gtest/gtest.h>

namespace listferry {
namespace {

TEST(SyncConfigReaders, DefaultsApplyWhereTheKeyIsAbsentOrNull) {
    // The same defaults must come from a config without the keys and from one that holds them as
    // null.
    for (const Json& config :
         {Json::object(),
          Json{{"max_concurrency", nullptr}, {"rate_limit", nullptr}, {"excluded_playlists", nullptr}}}) {
        SCOPED_TRACE(config.dump());
        EXPECT_EQ(get_max_concurrency(config), 10);
        EXPECT_EQ(get_rate_limit(config), 10);
        EXPECT_TRUE(get_excluded_playlists(config).empty());
    }
    EXPECT_TRUE(get_open_browser(Json::object()));
}

TEST(SyncConfigReaders, GivenValuesAreRead) {
    const Json config = {
        {"max_concurrency", 4}, {"rate_limit", 2.5}, {"excluded_playlists", {"spotify:playlist:abc", "def"}}};
    EXPECT_EQ(get_max_concurrency(config), 4);
    EXPECT_EQ(get_rate_limit(config), 2.5);
    EXPECT_EQ(get_excluded_playlists(config), (std::vector<std::string>{"spotify:playlist:abc", "def"}));
    EXPECT_FALSE(get_open_browser(Json{{"open_browser", false}}));
}

TEST(SyncConfigReaders, WrongKindsNameTheKey) {
    struct Case {
        Json config;
        const char* key;
    };
    const Case cases[] = {
        {{{"max_concurrency", "ten"}}, "max_concurrency"},
        {{{"max_concurrency", 2.5}}, "max_concurrency"},
        {{{"max_concurrency", 1e300}}, "max_concurrency"},  // past every integer type
        {{{"max_concurrency", 18446744073709551615ULL}}, "max_concurrency"},
        {{{"rate_limit", "fast"}}, "rate_limit"},
        {{{"excluded_playlists", "abc"}}, "excluded_playlists"},
        {{{"excluded_playlists", {1, 2}}}, "excluded_playlists"},
        {{{"open_browser", "yes"}}, "open_browser"},
    };
    // Each row spoils one key only, so the other three readers return their defaults and the
    // exception can come just from the reader under test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.dump());
        try {
            get_max_concurrency(c.config);
            get_rate_limit(c.config);
            get_excluded_playlists(c.config);
            get_open_browser(c.config);
            ADD_FAILURE() << "no failure";
        } catch (const WrongType& e) {
            EXPECT_EQ(e.key, c.key);
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos);
        }
    }
}

TEST(RecordReaders, MissingAndNullKeysFailNamingTheKey) {
    const Json track = {{"name", nullptr}, {"id", "abc"}};
    EXPECT_EQ(read_text(track, "id"), "abc");
    // The inner handler checks which key is named, then rethrows so that the outer expectation
    // still sees the exception type.
    EXPECT_THROW(
        {
            try {
                read_text(track, "duration_ms");
            } catch (const MissingKey& e) {
                EXPECT_EQ(e.key, "duration_ms");
                throw;
            }
        },
        MissingKey);
    // A key that is present but null counts as the wrong type, not as missing.
    EXPECT_THROW(read_text(track, "name"), WrongType);
    // A null record has no keys to offer, so the failure is the one for a missing key.
    EXPECT_THROW(read_required(Json(nullptr), "id"), MissingKey);
    EXPECT_EQ(read_or<std::string>(track, "name", "fallback"), "fallback");
}

TEST(SyncResults, StartsEmptyWithTheReportName) {
    const SyncResults results;
    EXPECT_TRUE(results.successful.empty());
    EXPECT_TRUE(results.failed.empty());
    EXPECT_EQ(results.not_found_file, "songs not found.txt");
}

}  // namespace
}  // namespace listferry
