/*
 * Decides whether a parsed answer may be read as a page, and works out which further pages a
 * listing needs. check_page() turns every bad shape into MalformedPage through fail() and
 * otherwise returns sizes in range, from which page_offsets() can list the remaining offsets.
 * PageCounter bounds the other way of reading, where pages are fetched one after another.
 */
#include "platform/http/paging.h"

#include <optional>

namespace listferry::http {

namespace {

// The whole number under `key`, or nothing when it is absent or not a whole number.
std::optional<long long> whole_number(const nlohmann::json& page, std::string_view key) {
    const auto it = page.find(key);
    if (it == page.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        // Clamped to 1,000,001 before the narrowing: a number past the signed range would
        // otherwise come out negative and be reported as such.
        if (value > static_cast<unsigned long long>(MAX_COLLECTION_SIZE)) return MAX_COLLECTION_SIZE + 1;
        return static_cast<long long>(value);
    }
    return it->get<long long>();
}

[[noreturn]] void fail(const std::string& source, const std::string& why) {
    throw MalformedPage(source + ": the answer is not a page (" + why + ")");
}

std::string shown(const std::optional<long long>& value) {
    return value ? std::to_string(*value) : std::string("missing or not a whole number");
}

}  // namespace

PageShape check_page(const nlohmann::json& page, std::string_view total_key, long long asked_limit,
                     const std::string& source) {
    if (!page.is_object()) fail(source, page.is_null() ? "empty" : "not an object");
    const auto items = page.find("items");
    if (items == page.end() || !items->is_array()) fail(source, "no items list");
    const auto limit = whole_number(page, "limit");
    // The limit is checked before the division further down, so the divisor is at least 1.
    if (!limit || *limit < 1 || *limit > asked_limit)
        fail(source, "limit " + shown(limit) + ", asked for " + std::to_string(asked_limit));
    // A total of 1,000,000 at limit 50 makes exactly 20,000 pages and passes; at limit 49 it makes
    // 20,409 and fails.
    const auto total = whole_number(page, total_key);
    if (!total || *total < 0 || *total > MAX_COLLECTION_SIZE)
        fail(source, std::string(total_key) + " " + shown(total));
    // Both are bounded above, so the count cannot overflow.
    if ((*total + *limit - 1) / *limit > MAX_PAGES)
        fail(source, std::string(total_key) + " " + std::to_string(*total) + " in pages of " +
                         std::to_string(*limit) + ": more than " + std::to_string(MAX_PAGES) + " pages");
    return {*limit, *total};
}

void PageCounter::count() {
    if (++pages_ > MAX_PAGES)
        throw MalformedPage(source_ + ": the listing did not end after " + std::to_string(MAX_PAGES) +
                            " pages");
}

std::vector<long long> page_offsets(long long total, long long limit) {
    std::vector<long long> offsets;
    if (limit <= 0) return offsets;
    // 120 entries at limit 50 make 169 / 50 = 3 pages, so offsets 50 and 100; a total of 0 or 50
    // gives none.
    const long long pages = (total + limit - 1) / limit;  // exact division rounded up
    for (long long n = 1; n < pages; ++n) offsets.push_back(limit * n);
    return offsets;
}

}  // namespace listferry::http
