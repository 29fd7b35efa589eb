/*
 * Sorts failures into those worth repeating, reports them, sets the waits between attempts, and
 * reads paged Spotify collections with these rules. After a failed attempt the retry loop asks
 * is_retryable, then calls detail::report_failure, which throws SyncAborted when no retry is left,
 * and then sleeps for retry_wait. The describe_argument overloads supply the argument text of the
 * abort report. The paged read fetches the first page alone, because its total and limit give the
 * other offsets, then reads the rest concurrently and joins them in offset order.
 */
#include "engine/sync/retry.h"

#include <cmath>

#include "platform/console/failure_text.h"
#include "platform/http/http.h"
#include "platform/http/paging.h"
#include "platform/spotify/client.h"
#include "platform/text/text.h"

namespace listferry::sync {

namespace {

// The failure's message text, and its trace text: its type and message.
struct FailureText {
    std::string message;
    std::string trace;
};

FailureText describe_failure(const std::exception_ptr& error) {
    const std::vector<console::FailureLink> chain = console::failure_chain(error);
    // Only the first link of the chain is reported. An empty chain gives a default link, and a
    // link that is not known() gets the fixed text.
    const console::FailureLink first = chain.empty() ? console::FailureLink{} : chain.front();
    return {first.known() ? first.message : "unknown failure", console::traceback_text(first)};
}

}  // namespace

// The argument counts down, so the cases run from the first wait to the last: 1 + 10 + 60 + 300 +
// 600 makes 971 seconds before the sixth attempt. A larger budget starts with one-second waits:
// from 7, the first three waits are one second each. The retry loop does not get here with 0,
// since report_failure has thrown by then.
std::chrono::seconds retry_wait(int remaining) {
    switch (remaining) {
        case 5:
            return std::chrono::seconds(1);
        case 4:
            return std::chrono::seconds(10);
        case 3:
            return std::chrono::seconds(60);
        case 2:
            return std::chrono::seconds(300);
        case 1:
            return std::chrono::seconds(600);
        default:
            return std::chrono::seconds(1);
    }
}

bool is_retryable(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored failure is sorted by type. Handlers are tried in order, so
        // the quota case must stay ahead of RequestError, or is_transient() could decide it.
        // `error` must not be null.
        std::rethrow_exception(error);
    } catch (const spotify::QuotaExceeded&) {
        return false;  // hours away: the user must hear of it now
    } catch (const http::RequestError& e) {
        return e.is_transient();
    } catch (...) {
        // This also takes in what is not a std::exception, so the SyncAborted of an inner retry
        // loop is not retried by an outer one.
        return false;
    }
}

void detail::report_failure(const std::exception_ptr& error, int remaining, const std::string& arguments) {
    const FailureText text = describe_failure(error);
    // The number includes the attempt about to be made: the first failure under the default budget
    // prints 5, the fifth prints 1.
    if (remaining != 0) {
        console::log_line(text.message + " occurred, retrying " + std::to_string(remaining) + " times");
    } else {
        console::log_line(text.message + " could not be recovered");
    }
    try {
        std::rethrow_exception(error);
    } catch (const spotify::ApiError&) {
        // A Spotify failure's text already holds the service's message; its answer is not shown.
    } catch (const http::RequestError& e) {
        // A failure that came without an answer, such as a lost connection, has no response to
        // show.
        if (e.response) {
            // The service's answer may be of any size and hold any bytes.
            console::log_line("Response message: " +
                              text::cut_long(text::printable(e.response->body), console::FAILURE_TEXT_LIMIT));
            // Builds text like {'a': '1', 'b': '2'}. The closing brace is added after the cut, so
            // a shortened list still ends with it.
            std::string headers = "{";
            for (std::size_t i = 0; i < e.response->headers.size(); ++i) {
                const auto& [name, value] = e.response->headers[i];
                headers += (i == 0 ? "'" : ", '") + name + "': '" + value + "'";
            }
            console::log_line("Response headers: " +
                              text::cut_long(text::printable(headers), console::FAILURE_TEXT_LIMIT) + "}");
        }
    } catch (...) {
    }
    // This stands outside the try block above, whose catch-all would swallow SyncAborted. With
    // retries left the function simply returns and the caller waits.
    if (remaining == 0) {
        console::log_line("Aborting sync");
        console::log_line("The following arguments were provided:\n\n " + text::printable(arguments));
        console::log_line(text.trace);
        throw SyncAborted{1};
    }
}

std::string describe_argument(const Json& value) {
    // A record is named briefly instead of dumped whole: type "playlist", id "x1" and name "Mix"
    // give Spotify playlist(id='x1', name='Mix'). Without a string type it reads "Spotify record",
    // and an id or name that is not a string appears as JSON, such as id=null.
    if (value.is_object() && value.contains("id") && value.contains("name")) {
        const Json& id = value["id"];
        const Json& name = value["name"];
        return std::string(value.contains("type") && value["type"].is_string()
                               ? "Spotify " + value["type"].get<std::string>()
                               : "Spotify record") +
               "(id=" + (id.is_string() ? "'" + id.get<std::string>() + "'" : id.dump()) +
               ", name=" + (name.is_string() ? "'" + name.get<std::string>() + "'" : name.dump()) + ")";
    }
    // Text of up to 200 bytes stays whole; longer text becomes its first 200 bytes and three dots.
    std::string text = value.dump();
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text;
}
std::string describe_argument(const SpotifyTrack& track) {
    return "Spotify track(id='" + track.id + "', name='" + track.name + "')";
}
std::string describe_argument(const std::string& value) { return "'" + value + "'"; }
std::string describe_argument(const char* value) { return describe_argument(std::string(value)); }
std::string describe_argument(long long value) { return std::to_string(value); }
std::string describe_argument(int value) { return std::to_string(value); }
// The static describe() needs no client object, so the pointer is never followed and may be null.
std::string describe_argument(const std::shared_ptr<spotify::SpotifyClient>&) {
    return spotify::SpotifyClient::describe();
}
std::string describe_argument(const TidalSession& session) { return session ? session->describe() : "None"; }
std::string describe_argument(const tasks::Semaphore& semaphore) {
    return "Semaphore(value=" + std::to_string(semaphore.count()) + ")";
}
std::string describe_argument(tasks::Semaphore* semaphore) {
    return semaphore != nullptr ? describe_argument(*semaphore) : "None";
}

Task<std::vector<SpotifyTrack>> _fetch_all_from_spotify_in_chunks(
    std::function<SpotifyTrackPage(int offset)> fetch_function) {
    using Page = SpotifyTrackPage;
    // Every page is read on the worker pool: a page's own waits (a 429's pause) hold no task. A page
    // that fails in passing is read again alone, after its own wait; the pages read already stand.
    auto read_first = [](std::function<Page(int)> fetch) -> Task<Page> {
        // The function is captured by copy because the request runs on another thread.
        auto request = [fetch] { return fetch(0); };
        co_return co_await tasks::run_blocking(std::move(request));
    };
    auto first_arguments = std::tuple{fetch_function};
    Page first = co_await repeat_on_request_error(read_first, std::move(first_arguments));
    std::vector<SpotifyTrack> records = std::move(first.items);
    // A collection that fits on one page, or is empty, ends here without a progress bar.
    if (!first.has_next) co_return records;

    // With a total of 250 and a limit of 100, the pages still to read start at 100 and 200.
    const std::vector<long long> offsets = http::page_offsets(first.total, first.limit);
    if (offsets.empty()) co_return records;

    console::ProgressBar bar("Fetching additional data chunks", static_cast<long>(offsets.size()));
    // The service counts requests in a rolling window: a few page reads at a time, not all at once. A
    // page holds its permit only while its request runs, not during a repeat's wait.
    tasks::Semaphore in_flight(PAGE_READS_IN_FLIGHT);
    auto read_page = [](std::function<Page(int)> fetch, int at, tasks::Semaphore* permits) -> Task<Page> {
        // The type is spelled out because read_holding_permit deduces its result type from
        // std::function, which a bare lambda would not allow.
        std::function<Page()> request = [fetch, at] { return fetch(at); };
        co_return co_await read_holding_permit(permits, std::move(request));
    };
    // The tasks borrow in_flight and bar from this coroutine's frame, so both must outlive them.
    std::vector<Task<Page>> pages;
    pages.reserve(offsets.size());
    for (const long long offset : offsets) {
        // Everything is passed as a parameter, not captured: parameters are kept in the
        // coroutine's frame, while captures would die with this temporary lambda before the task
        // runs.
        pages.push_back([](auto read, std::function<Page(int)> fetch, int at, tasks::Semaphore* permits,
                           console::ProgressBar& progress) -> Task<Page> {
            auto arguments = std::tuple{std::move(fetch), at, permits};
            Page page = co_await repeat_on_request_error(read, std::move(arguments));
            // Reached once per page, after it has succeeded, so repeated attempts do not move the
            // bar.
            progress.advance();
            co_return page;
        }(read_page, fetch_function, static_cast<int>(offset), &in_flight, bar));
    }
    // Results come back in the order of `pages`, not of completion, which keeps the records in
    // playlist order.
    std::vector<Page> extra = co_await tasks::gather(std::move(pages));
    bar.close();
    for (Page& page : extra)
        for (SpotifyTrack& track : page.items) records.push_back(std::move(track));
    co_return records;
}

}  // namespace listferry::sync
