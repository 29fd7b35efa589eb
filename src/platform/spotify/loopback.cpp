/*
 * Takes a redirect address apart into host, port and path, and accepts it only when the host is a
 * loopback IP literal. parse_loopback cuts scheme, path and port off as text, then leaves the
 * verdict on the host to is_loopback_host. No name is looked up, so the answer depends on the text
 * alone.
 */
#include "platform/spotify/loopback.h"

#include <algorithm>

namespace listferry::spotify {

namespace {

constexpr int HIGHEST_PORT = 65535;

// "127.a.b.c" with each part a number up to 255; nothing else ("127.0.0.1.example.com" is a name).
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    // The bound is <= so that a trailing dot still yields an empty last part: "127.0.0.1." fails
    // there, and so does an empty host.
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        // At most three digits get past this test, so std::stoi below can neither throw nor
        // overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_loopback_host(std::string_view host) { return host == "::1" || is_ipv4_loopback(host); }

std::optional<LoopbackAddress> parse_loopback(std::string_view uri) {
    constexpr std::string_view scheme = "http://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto slash = uri.find('/');
    std::string_view authority = uri.substr(0, slash);
    LoopbackAddress address;
    address.path = slash == std::string_view::npos ? "/" : std::string(uri.substr(slash));
    // The path begins with its slash, so cutting off a query or fragment leaves at least "/".
    if (const auto q = address.path.find_first_of("?#"); q != std::string::npos) address.path.resize(q);
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port_text = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (!port_text.empty()) {
        int port = 0;
        for (const char c : port_text) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
            // Tested after each digit: port is at most 655359 here, so a long run of digits cannot
            // overflow it.
            if (port > HIGHEST_PORT) return std::nullopt;
        }
        address.port = port;
    }
    if (!is_loopback_host(address.host)) return std::nullopt;  // Spotify refuses "localhost"
    return address;
}

}  // namespace listferry::spotify
