// encoding.h: the encodings of Spotify's logins: PKCE verifiers and their S256 challenges, the
// unguessable `state` of a login attempt, and base64 for HTTP Basic. Random values come from
// OpenSSL's cryptographic source.
// Threads: plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace listferry::spotify {

// A PKCE code verifier: 64 characters of the unreserved set from a cryptographic random source.
// Throws std::runtime_error when no such source is available.
std::string make_code_verifier();
// BASE64URL(SHA-256(verifier)) without padding.
std::string code_challenge(std::string_view verifier);
// A random, unguessable `state` value.
std::string make_state();
// Standard base64 with padding (for HTTP Basic).
std::string base64(std::string_view bytes);

}  // namespace listferry::spotify
