// failure_kind.h: a failed run sorted by what its user can do about it, and that in Spanish, for the
// places that tell a failure after the fact (the run history, a scheduled run's notification) and
// so keep no exception to look at.
// Threads: pure functions; any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace listferry::sync {

enum class FailureKind {
    other,          // nothing the user can cure by a step of their own
    network,        // a service could not be reached
    spotify_login,  // the kept Spotify login is missing or was refused
    tidal_login,    // the TIDAL login expired or was refused
    spotify_quota,  // Spotify has limited the app's requests for a while
    playlist,       // the chosen playlist link is wrong or unreadable
    settings,       // the automatic sync's settings file can't be used
};

// "other", "network", ... as kept in the history; an unknown name is FailureKind::other.
const char* failure_kind_name(FailureKind kind);
FailureKind failure_kind_named(std::string_view name);

// The first kind it recognises in the chain of `failure` and the failures nested in it, from the
// innermost outwards. Never throws.
FailureKind classify_failure(const std::exception_ptr& failure);

// What happened and what to do, one or two sentences in Spanish.
std::string failure_help_es(FailureKind kind);

}  // namespace listferry::sync
