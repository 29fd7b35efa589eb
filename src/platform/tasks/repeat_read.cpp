/*
 * Words the one log line that a repeated read leaves: the first failure of the error's chain and
 * the wait in seconds.
 */
#include "platform/tasks/repeat_read.h"

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/failure_text.h"

namespace listferry::tasks {

void report_repeat(const std::exception_ptr& error, std::chrono::milliseconds wait) {
    // Whole seconds as "1 s", parts of one as "0.25 s".
    std::string shown = std::to_string(wait.count() / 1000);
    if (const long long part = wait.count() % 1000; part != 0) {
        // Adding 1000 keeps leading zeros: 1050 ms has part 50, so "1050", then "050", trimmed to
        // "05" and shown as 1.05. A nonzero part ends the trimming before the string is empty.
        std::string digits = std::to_string(1000 + part).substr(1);
        while (digits.back() == '0') digits.pop_back();
        shown += "." + digits;
    }
    const std::vector<console::FailureLink> chain = console::failure_chain(error);
    const std::string message =
        !chain.empty() && chain.front().known() ? chain.front().message : "unknown failure";
    console::log_line(message + " occurred, repeating it in " + shown + " s");
}

}  // namespace listferry::tasks
