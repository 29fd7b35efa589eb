// error_help.h: a sentence in Spanish for a person who meets a failure: what happened and what to do
// about it, for the causes a user can cure (a playlist link, the Client ID, the login port, the
// network, an expired TIDAL login) or must wait out (Spotify's request quota for the app).
// Threads: a pure function; any thread (workers call it before posting their failure).
#pragma once

#include <QString>
#include <exception>

namespace listferry::gui {

// The help for the first cause it knows in the chain of `failure` and the failures nested in it
// (std::rethrow_if_nested), looking from the innermost outwards; empty when none applies (and for an
// empty `failure`). Never throws.
QString errorHelp(const std::exception_ptr& failure);

// The outermost failure's own message, or "error desconocido" for one that is no std::exception.
// Never throws.
QString failureWords(const std::exception_ptr& failure);

}  // namespace listferry::gui
