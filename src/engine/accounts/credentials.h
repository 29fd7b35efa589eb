// credentials.h: the Spotify Client ID that the user types into the window's connection screen,
// kept between starts in ".spotify_client_id" in the working directory (readable by the user only),
// and the loopback address to which Spotify's authorisation returns (the user's Spotify app must
// list it).
// Threads: one thread at a time (the window calls it from its GUI thread).
#pragma once

#include <string>

namespace listferry::credentials {

inline constexpr const char* SPOTIFY_REDIRECT_URI = "http://127.0.0.1:8888/callback";

// The saved Client ID without surrounding white space; empty text when there is none, the file
// cannot be read, or the name holds no regular file (a link, a FIFO) or more than 1 KiB. Never
// throws for input or output reasons.
std::string load_client_id();

// Saves `client_id` without surrounding white space and without a line end, replacing the file
// with a new one of mode 0600. Throws std::runtime_error when the file cannot be written.
void save_client_id(const std::string& client_id);

// Forgets the saved Client ID; every failure (a missing file included) is ignored.
void clear_client_id() noexcept;

}  // namespace listferry::credentials
