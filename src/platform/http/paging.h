// paging.h: the check that every page of a paged answer (Spotify's and TIDAL's) passes before any of
// its items is used. A 2xx answer that is not a page (empty, not an object, without its items list,
// or with a page size or collection size no service would give) is never taken as data: reading
// it as an empty or short page would make a sync rewrite or append to a playlist that is whole.
// Threads: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listferry::http {

// The largest collection size a page may state (entries of a playlist, saved tracks, playlists of
// a user); a larger or negative one is read as a malformed page.
inline constexpr long long MAX_COLLECTION_SIZE = 1'000'000;
// The most pages one listing may take: the largest collection read 50 entries a page (the Spotify
// page size). A page whose page size and collection size would need more pages is malformed (a
// server that names a limit of 1 would otherwise set off a request per entry), and so is a listing
// read page by page that has not ended after this many pages.
inline constexpr long long MAX_PAGES = MAX_COLLECTION_SIZE / 50;

// A 2xx answer that is not a page. Not part of the request-failure family: it is not transient,
// so the retry wrapper passes it through at once and the read (and its playlist) fails.
struct MalformedPage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The page size and collection size that a page states.
struct PageShape {
    long long limit = 0;
    long long total = 0;
};

// Checks that `page` is an object with an "items" list, a whole-number "limit" from 1 to
// `asked_limit` and a whole-number `total_key` from 0 to MAX_COLLECTION_SIZE that together make at
// most MAX_PAGES pages, and returns those two. Throws MalformedPage, naming `source` (what was read,
// no query string), otherwise.
PageShape check_page(const nlohmann::json& page, std::string_view total_key, long long asked_limit,
                     const std::string& source);

// Counts the pages of a listing read page by page (each until the offset reaches the total the last
// page named). Throws MalformedPage, naming `source`, when the listing passes MAX_PAGES pages.
// Threads: one listing, one thread.
class PageCounter {
public:
    explicit PageCounter(std::string source) : source_(std::move(source)) {}
    // Counts one more page read.
    void count();

private:
    std::string source_;
    long long pages_ = 0;
};

// The offsets of the pages after the first: limit * n for n = 1 .. ceil(total / limit) - 1.
std::vector<long long> page_offsets(long long total, long long limit);

}  // namespace listferry::http
