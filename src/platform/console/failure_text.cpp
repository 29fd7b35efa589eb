/*
 * Turns a failure and the failures nested in it into type and message pairs, outermost first, and
 * one such pair into traceback text. Each level is reached by rethrowing its exception_ptr, since
 * only a handler gives access to the object, and nested_cause then supplies the next level until
 * it returns null.
 */
#include "platform/console/failure_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/text/text.h"

namespace listferry::console {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Falls back to the raw name when demangling fails; the buffer comes from malloc, so it is
    // copied before free, which accepts null.
    std::string out = status == 0 && readable != nullptr ? readable : name;
    std::free(readable);
    return out;
}

FailureLink link_of(const std::exception& failure) {
    return {demangle(typeid(failure).name()), shown_what(failure)};
}

// Appends the links from `next` on; stops after an unknown one.
void append_chain(std::exception_ptr next, std::vector<FailureLink>& chain) {
    while (next) {
        try {
            std::rethrow_exception(next);
        } catch (const std::exception& failure) {
            chain.push_back(link_of(failure));
            next = nested_cause(failure);
        } catch (...) {
            // The empty type makes known() false; without a std::exception there is no cause to
            // follow.
            chain.push_back({});
            return;
        }
    }
}

}  // namespace

std::string FailureLink::kind() const {
    const std::string wrapper = "std::_Nested_exception<";
    // "std::_Nested_exception<std::runtime_error>" has 42 characters: dropping the 23 of the
    // wrapper and the final ">" leaves "std::runtime_error". An empty type fails the prefix test,
    // so back() is not reached.
    if (type.rfind(wrapper, 0) == 0 && type.back() == '>')
        return type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
    return type;
}

std::vector<FailureLink> failure_chain(const std::exception_ptr& failure) {
    std::vector<FailureLink> chain;
    append_chain(failure, chain);
    return chain;
}

std::vector<FailureLink> failure_chain(const std::exception& failure) {
    std::vector<FailureLink> chain{link_of(failure)};
    append_chain(nested_cause(failure), chain);
    return chain;
}

std::exception_ptr nested_cause(const std::exception& failure) {
    // The cast needs the dynamic type, so callers must pass the caught object by reference, not a
    // sliced copy.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&failure);
    return nested != nullptr ? nested->nested_ptr() : nullptr;
}

std::vector<std::exception_ptr> nested_failures(std::exception_ptr failure) {
    std::vector<std::exception_ptr> chain;
    while (failure) {
        chain.push_back(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            failure = nested_cause(e);
        } catch (...) {
            failure = nullptr;
        }
    }
    return chain;
}

std::string shown_what(const std::exception& failure) {
    // Cutting comes last so that the limit applies to the text after replacement.
    return text::cut_long(text::printable(failure.what()), FAILURE_TEXT_LIMIT);
}

std::string traceback_text(const FailureLink& link) {
    return "Traceback (most recent failure):\n  " +
           (link.known() ? link.type + ": " + link.message : std::string("unknown failure"));
}

}  // namespace listferry::console
