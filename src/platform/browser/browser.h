// browser.h: opens a web address in the user's default browser, through one replaceable opener.
// The default starts the program named by $BROWSER, else xdg-open, with the address as its single
// argument and without a shell, so no character of the address can change what runs.
// Threads: any thread; replacing the opener while another thread opens is safe.
#pragma once

#include <functional>
#include <string>

namespace listferry::browser {

// Returns true when a browser was started for `url`.
using Opener = std::function<bool(const std::string& url)>;

// Opens `url` with the current opener.
bool open(const std::string& url);

// Replaces the opener (tests, the sandbox); an empty function restores the default.
void set_opener(Opener opener);

// The platform's opener: $BROWSER or xdg-open, started without a shell. False when the program
// cannot be started or exits with a failure within a few seconds.
bool open_with_platform(const std::string& url);

}  // namespace listferry::browser
