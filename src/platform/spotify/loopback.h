// loopback.h: which addresses count as loopback for the browser's return from a login: plain http
// on 127.a.b.c (four plain numbers) or [::1]. Spotify refuses "localhost", and a name could resolve
// anywhere, so names never count. The scripted browser of the sandbox applies the same check.
// Threads: plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace listferry::spotify {

// Host, port and path of an http address ("http://127.0.0.1:8888/callback").
struct LoopbackAddress {
    std::string host;
    int port = 80;
    std::string path = "/";
};

// Whether `host` (without brackets) is "::1" or an IPv4 literal 127.a.b.c with each part a number up
// to 255; "127.0.0.1.example.com" is a name and is not.
bool is_loopback_host(std::string_view host);

// The parts of `uri` when it is plain http on a loopback IP (127.x.x.x or [::1]) with a port of at
// most 65535; nothing otherwise.
std::optional<LoopbackAddress> parse_loopback(std::string_view uri);

}  // namespace listferry::spotify
