// failure_text.h: the readable form of a failure and of the failures nested in it
// (std::throw_with_nested): each one's type and message, outermost first, and the traceback text
// that the console log prints for one of them.
// Threads: any thread; plain functions without shared state.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace listferry::console {

// One failure of a chain. `type` is empty for a failure that is no std::exception.
struct FailureLink {
    std::string type;     // the demangled name of its dynamic type, as typeid names it
    std::string message;  // shown_what()

    [[nodiscard]] bool known() const { return !type.empty(); }
    // The kind it was thrown as: `type` without the wrapper that std::throw_with_nested adds.
    [[nodiscard]] std::string kind() const;
};

// `failure` and the failures nested in it, outermost first. A failure that is no std::exception
// ends the chain as an unknown link; a null `failure` gives an empty chain.
std::vector<FailureLink> failure_chain(const std::exception_ptr& failure);
std::vector<FailureLink> failure_chain(const std::exception& failure);

// The failure nested in `failure` by std::throw_with_nested, or null when there is none.
std::exception_ptr nested_cause(const std::exception& failure);

// `failure` and the failures nested in it, outermost first, for a caller that looks at their types;
// a failure that is no std::exception ends the chain. Empty for a null `failure`.
std::vector<std::exception_ptr> nested_failures(std::exception_ptr failure);

// Longest failure message, answer body or header list that the log shows; the rest is cut with a
// mark. Service answers can be of any size, and a log line is for reading.
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 4096;

// `failure.what()` as the log shows it: control characters replaced (text::printable), cut to
// FAILURE_TEXT_LIMIT bytes.
std::string shown_what(const std::exception& failure);

// "Traceback (most recent failure):\n  TYPE: MESSAGE", or "...\n  unknown failure" for an unknown link.
std::string traceback_text(const FailureLink& link);

}  // namespace listferry::console
