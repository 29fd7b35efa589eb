// spotify_test_fixture.h: a fixture for tests of our Spotify client and its logins against the fake
// services, with the browser replaced by the fake services' stand-in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "platform/browser/browser.h"
#include "platform/spotify/client.h"
#include "platform/spotify/oauth.h"

namespace listferry::testing {

// Replaces the browser for one test.
struct OpenerGuard {
    explicit OpenerGuard(listferry::browser::Opener opener) {
        listferry::browser::set_opener(std::move(opener));
    }
    ~OpenerGuard() { listferry::browser::set_opener({}); }
};

class SpotifyTest : public ::testing::Test {
protected:
    SpotifyTest() : redirect_("http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/callback") {}

    spotify::Endpoints endpoints() const { return {fake_.spotify_accounts_url(), fake_.spotify_api_url()}; }

    spotify::OAuthOptions pkce_options() const {
        spotify::OAuthOptions o;
        o.client_id = DEFAULT_SPOTIFY_CLIENT_ID;
        o.redirect_uri = redirect_;
        o.scope = "playlist-read-private user-library-read";
        o.login_timeout = std::chrono::seconds(10);
        return o;
    }

    std::shared_ptr<spotify::OAuthManager> manager(spotify::OAuthOptions options) {
        return std::make_shared<spotify::OAuthManager>(std::move(options), endpoints());
    }

    // A client that is logged in through the browser stand-in.
    spotify::SpotifyClient logged_in_client(spotify::ClientOptions client_options = {}) {
        auto auth = manager(pkce_options());
        auth->get_access_token();
        return spotify::SpotifyClient(auth, endpoints(), http::default_client(), std::move(client_options));
    }

    FakeServices fake_;
    std::string redirect_;
    OpenerGuard browser_{[this](const std::string& url) { return fake_.open_in_browser(url); }};
};

}  // namespace listferry::testing
