/*
 * Checks how a caught failure becomes text. Two helpers throw real nested exceptions and return
 * them as exception pointers, which failure_chain turns into a list of links from the outermost
 * failure to its innermost cause. Each link carries a type and a cleaned message, and
 * traceback_text prints a single link.
 */
#include "platform/console/failure_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace listferry::console {
namespace {

struct Outer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure of kind Outer ("wrapped") around std::out_of_range ("404"), thrown as
// std::throw_with_nested does it.
std::exception_ptr nested_pair() {
    try {
        try {
            throw std::out_of_range("404");
        } catch (...) {
            // throw_with_nested stores the exception being handled at that moment, so it has to be
            // called inside this catch block; elsewhere the cause would be empty.
            std::throw_with_nested(Outer("wrapped"));
        }
    } catch (...) {
        return std::current_exception();
    }
}

std::exception_ptr nested_around_unknown() {
    try {
        try {
            // An int does not derive from std::exception, so it has no message to read and nothing
            // further to follow.
            throw 7;
        } catch (...) {
            std::throw_with_nested(std::logic_error("outer"));
        }
    } catch (...) {
        return std::current_exception();
    }
}

TEST(FailureChain, NamesEachFailureOutermostFirst) {
    const std::vector<FailureLink> chain = failure_chain(nested_pair());
    ASSERT_EQ(chain.size(), 2u);
    // The type is the standard library's wrapper around Outer, as really thrown; kind() takes the
    // wrapper off and leaves the name to show.
    EXPECT_EQ(chain[0].type, "std::_Nested_exception<listferry::console::(anonymous namespace)::Outer>");
    EXPECT_EQ(chain[0].kind(), "listferry::console::(anonymous namespace)::Outer");
    EXPECT_EQ(chain[0].message, "wrapped");
    EXPECT_EQ(chain[1].type, "std::out_of_range");
    EXPECT_EQ(chain[1].kind(), "std::out_of_range");
    EXPECT_EQ(chain[1].message, "404");

    // From the failure object itself, the same chain.
    try {
        std::rethrow_exception(nested_pair());
    } catch (const std::exception& e) {
        const std::vector<FailureLink> same = failure_chain(e);
        ASSERT_EQ(same.size(), 2u);
        EXPECT_EQ(same[1].message, "404");
        EXPECT_NE(nested_cause(e), nullptr);
    }
}

TEST(FailureChain, AFailureOfUnknownKindEndsTheChain) {
    const std::vector<FailureLink> chain = failure_chain(nested_around_unknown());
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(chain[0].known());
    EXPECT_EQ(chain[0].kind(), "std::logic_error");
    EXPECT_FALSE(chain[1].known());

    const std::vector<FailureLink> alone = failure_chain(std::make_exception_ptr(7));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_FALSE(alone[0].known());
    // An empty pointer holds no failure, so the chain has no links, unlike an unknown failure,
    // which gives one.
    EXPECT_TRUE(failure_chain(std::exception_ptr{}).empty());
    EXPECT_EQ(nested_cause(std::runtime_error("plain")), nullptr);
}

TEST(FailureChain, TracebackTextNamesTheTypeAsThrown) {
    struct Case {
        FailureLink link;
        const char* text;
    };
    const Case cases[] = {
        {{"std::runtime_error", "boom"}, "Traceback (most recent failure):\n  std::runtime_error: boom"},
        {{"std::_Nested_exception<std::runtime_error>", "x"},
         "Traceback (most recent failure):\n  std::_Nested_exception<std::runtime_error>: x"},
        {{}, "Traceback (most recent failure):\n  unknown failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(traceback_text(c.link), c.text);
    }
}

TEST(FailureChain, MessagesAreShownWithoutControlCharactersAndCut) {
    // 1 << 20 is 1,048,576 bytes, meant to go well past the limit.
    const std::string body(1 << 20, 'b');
    const std::vector<FailureLink> chain =
        failure_chain(std::runtime_error("HTTP 500\n\x1b[2J fake line\r" + body));
    ASSERT_EQ(chain.size(), 1u);
    const std::string& message = chain[0].message;
    // Line feed, escape and carriage return each become one U+FFFD, so the first two stand side by
    // side. rfind with position 0 matches only at the start.
    EXPECT_EQ(message.rfind("HTTP 500\uFFFD\uFFFD[2J fake line\uFFFDbbb", 0), 0u) << message.substr(0, 40);
    // The 40 extra bytes leave room for the note that says how much was cut.
    EXPECT_LE(message.size(), FAILURE_TEXT_LIMIT + 40);
    EXPECT_NE(message.find("bytes cut]"), std::string::npos);
}

}  // namespace
}  // namespace listferry::console
