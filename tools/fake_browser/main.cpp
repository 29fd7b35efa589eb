// listferry-fake-browser URL: a scripted browser for trying the program against the sandbox without
// a real one (name it in BROWSER). It does what a browser does once the user has approved: GET the
// address without following redirects and, when the answer sends it on (3xx with Location), GET that
// address too, which hands the login back to the program's loopback listener.
// Only loopback IP addresses are visited (the program's own check for redirect addresses, plain http on
// 127.a.b.c or [::1]), so it never reaches a real service; any other address (such as TIDAL's device
// link, which the sandbox confirms by itself) is named on standard error and left.
// Exits 0 when it did its part, 1 when a visit failed, 2 on a bad command line.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "platform/http/http.h"
#include "platform/spotify/loopback.h"

namespace {

// GETs `url` once; the answer, or nothing after naming the failure on standard error.
std::optional<listferry::http::Response> visit(listferry::http::Client& client, const std::string& url) {
    listferry::http::Request request;
    request.url = url;
    request.headers = {{"Accept", "text/html"}, {"Connection", "close"}};
    request.timeout = std::chrono::seconds(10);
    const listferry::http::Outcome outcome = client.perform(request);
    if (outcome.error != listferry::http::TransportError::none) {
        std::cerr << "listferry-fake-browser: " << listferry::http::redact_url(url) << ": "
                  << listferry::http::describe(outcome.error) << " (" << outcome.error_text << ")\n";
        return std::nullopt;
    }
    std::cerr << "listferry-fake-browser: GET " << listferry::http::redact_url(url) << " -> "
              << outcome.response.status << "\n";
    return outcome.response;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: listferry-fake-browser URL\n";
        return 2;
    }
    const std::string url = argv[1];
    if (!listferry::spotify::parse_loopback(url)) {
        std::cerr << "listferry-fake-browser: not visiting " << listferry::http::redact_url(url)
                  << " (only loopback addresses)\n";
        return 0;
    }
    listferry::http::global_init();
    listferry::http::Client client;
    const auto page = visit(client, url);
    if (!page) return 1;
    if (page->status / 100 != 3) return page->status / 100 == 2 ? 0 : 1;
    const auto location = page->header("Location");
    if (!location) {
        std::cerr << "listferry-fake-browser: a redirect without Location\n";
        return 1;
    }
    if (!listferry::spotify::parse_loopback(*location)) {
        std::cerr << "listferry-fake-browser: not following to " << listferry::http::redact_url(*location)
                  << " (only loopback addresses)\n";
        return 0;
    }
    const auto back = visit(client, *location);
    return back && back->status / 100 == 2 ? 0 : 1;
}
