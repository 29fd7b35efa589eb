/*
 * Checks the fake streaming services from the client's side: most tests set up a world or a fault
 * in process, send real HTTP requests through the project's client, and compare status, headers,
 * JSON and the world that results. A fixture gives each test its own server, HTTP client and TIDAL
 * token, so no world, fault or budget carries over from one test to the next. Within a test the
 * order of calls matters, because codes, ETags, fault uses, budgets and the request log are all
 * used up or moved on by earlier requests. The last test needs no server: it builds sandbox worlds
 * directly and checks that they repeat for a seed and have the intended shape.
 */
#include "fakes/fake_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "fakes/sandbox_world.h"
#include "platform/http/http.h"
#include "platform/spotify/encoding.h"
#include "platform/spotify/listener.h"
#include "platform/tidal/failures.h"

namespace listferry::testing {
namespace {

using namespace std::chrono_literals;

// VERIFIER and CHALLENGE belong together: codes are requested with CHALLENGE under S256 and
// exchanged with VERIFIER. Changing one alone turns the exchanges expected to succeed below into
// invalid_grant.
const char* VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const char* CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const char* REDIRECT = "http://127.0.0.1:8888/callback";
const char* PUBLIC_APP = "publicapp0000000000000000000001";
const char* SECRET_APP = "secretapp0000000000000000000002";

// A fake with two registered apps, spoken to through our libcurl client.
class FakeServicesTest : public ::testing::Test {
protected:
    // PUBLIC_APP has no secret and proves itself with PKCE, while SECRET_APP has one and must send
    // it in a Basic header. Both register REDIRECT alone, which is what the redirect tests below
    // vary against.
    FakeServicesTest() {
        fake_.add_spotify_app({PUBLIC_APP, std::nullopt, {REDIRECT}, false});
        fake_.add_spotify_app({SECRET_APP, "s3cret", {REDIRECT}, false});
    }

    // Sends one request on the shared client, so sequential calls reuse its connection. A POST
    // gets the form content type and a body even when the form is empty; another method gets them
    // only when it has fields, so a plain GET or DELETE goes out without a body. Redirects come
    // back as they are, which lets tests read the 302 and its Location.
    http::Outcome send(const std::string& method, const std::string& url, http::Headers headers = {},
                       const Fields& form = {}) {
        http::Request request;
        request.method = method;
        request.url = url;
        request.headers = std::move(headers);
        if (!form.empty() || method == "POST") {
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
            request.body = http::form_encode(form);
        }
        return client_.perform(request);
    }
    // Serves both APIs, since Spotify and TIDAL alike take the access token as a Bearer header.
    http::Outcome get(const std::string& url, const std::string& token) {
        return send("GET", url, {{"Authorization", "Bearer " + token}});
    }
    // Parses without exceptions: a body that is not JSON gives a discarded value, which the
    // malformed-body test looks for. The result is a mutable temporary, so looking up an absent
    // key on it yields null and the comparison fails in the ordinary way.
    static Json json(const http::Outcome& outcome) {
        return Json::parse(outcome.response.body, nullptr, false);
    }

    // The authorisation code from a PKCE authorisation of `app`.
    std::string authorize_code(const char* app = PUBLIC_APP) {
        // Asks for the code with a challenge, so whoever exchanges it must present VERIFIER. The
        // code is read from the redirect's query; the callback address itself is never contacted.
        const auto outcome = send("GET", fake_.spotify_accounts_url() + "/authorize?" +
                                             http::form_encode({{"client_id", app},
                                                                {"response_type", "code"},
                                                                {"redirect_uri", REDIRECT},
                                                                {"code_challenge_method", "S256"},
                                                                {"code_challenge", CHALLENGE},
                                                                {"scope", "playlist-read-private"},
                                                                {"state", "st4te"}}));
        const auto location = outcome.response.header("Location").value_or("");
        // Without a question mark find gives npos, and npos + 1 wraps to 0, so the whole text is
        // parsed, no field named code turns up and the result is empty. Callers assert on that
        // before they use the code.
        for (const auto& [name, value] : http::parse_query(location.substr(location.find('?') + 1)))
            if (name == "code") return value;
        return {};
    }
    http::Outcome token_request(const Fields& form, http::Headers headers = {}) {
        return send("POST", fake_.spotify_accounts_url() + "/api/token", std::move(headers), form);
    }

    // The country code is sent unless the caller passes its own query, so a custom query has to
    // repeat it where the endpoint needs it. An empty query leaves out the question mark too, as
    // used for /sessions and for the test of the absent country code.
    std::string tidal_api(const std::string& path, const std::string& query = "countryCode=ES") {
        return fake_.tidal_api_url() + path + (query.empty() ? "" : "?" + query);
    }
    // The playlist's tag travels in If-None-Match, which is where the fake looks for it on writes.
    // An empty etag sends no such header: that suits favourites, which need none, and lets a test
    // show that a playlist write without a tag is refused.
    http::Outcome tidal_write(const std::string& method, const std::string& path, const std::string& etag,
                              const Fields& form = {}) {
        http::Headers headers = {{"Authorization", "Bearer " + tidal_token_}};
        if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
        return send(method, tidal_api(path), headers, form);
    }

    // Members are built in this order and destroyed in reverse: the token's initialiser calls
    // fake_, so fake_ must stay declared first, and client_ with its kept-alive connection goes
    // away before the server does.
    FakeServices fake_;
    http::Client client_;
    // Issued in process, so it leaves no request in the log and opens no connection. Tests that
    // count either one depend on that.
    std::string tidal_token_ = fake_.issue_tidal_tokens().access_token;
};

// Builds an album whose track ids follow its own: album_of(100, 5) holds tracks 101 to 105, titled
// "Song 0" to "Song 4". Albums in one world need ids far enough apart that these ranges do not
// overlap. The text and ISRCs are the same for every id, which the popularity test uses to get two
// albums that differ in nothing a query can match.
TidalAlbumSpec album_of(std::int64_t id, int tracks) {
    TidalAlbumSpec album{id, "Harbour Lights", std::nullopt, {"Mara Quell"}, {}, std::nullopt, "2021-09-17"};
    for (int i = 0; i < tracks; ++i)
        album.tracks.push_back(
            {id + 1 + i, "Song " + std::to_string(i), std::nullopt, "ESA0121000" + std::to_string(i)});
    return album;
}

// --- Spotify login ----------------------------------------------------------------------------------

TEST_F(FakeServicesTest, PkceCodeExchangeChecksVerifierRedirectAndSingleUse) {
    // One code serves the whole test: the two refused exchanges must leave it usable, the granted
    // one spends it, and the last attempt shows that it is spent. Moving the granted exchange up
    // would break the checks after it.
    const std::string code = authorize_code();
    ASSERT_FALSE(code.empty());
    const Fields exchange = {{"grant_type", "authorization_code"},
                             {"code", code},
                             {"redirect_uri", REDIRECT},
                             {"client_id", PUBLIC_APP}};

    // Builds the exchange form with some fields replaced or added. A field of the same name is
    // erased before the new one is appended, so the form holds each name once and the answer does
    // not depend on which duplicate the server would read.
    auto with = [&](Fields extra) {
        Fields form = exchange;
        for (auto& field : extra) {
            std::erase_if(form, [&](const auto& f) { return f.first == field.first; });
            form.push_back(field);
        }
        return token_request(form);
    };
    const auto wrong = with({{"code_verifier", std::string(VERIFIER) + "x"}});
    EXPECT_EQ(wrong.response.status, 400);
    EXPECT_EQ(json(wrong),
              Json({{"error", "invalid_grant"}, {"error_description", "code_verifier was incorrect"}}));
    // Only the port differs from the address the code was requested with. The authorisation page
    // accepts other loopback ports, but the exchange must repeat the very address used there.
    const auto other_redirect =
        with({{"code_verifier", VERIFIER}, {"redirect_uri", "http://127.0.0.1:8889/callback"}});
    EXPECT_EQ(json(other_redirect)["error_description"], "Invalid redirect URI");

    const auto granted = with({{"code_verifier", VERIFIER}});
    ASSERT_EQ(granted.response.status, 200);
    const Json answer = json(granted);
    EXPECT_EQ(answer["token_type"], "Bearer");
    EXPECT_EQ(answer["expires_in"], 3600);
    EXPECT_EQ(answer["scope"], "playlist-read-private");
    EXPECT_TRUE(answer["refresh_token"].is_string());
    // The granted token is tried on the Web API, which shows that the accounts service and the API
    // share one set of tokens.
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", answer["access_token"]).response.status, 200);

    // The form is the same as in the granted exchange, so the refusal can come only from the code
    // having been used.
    const auto again = with({{"code_verifier", VERIFIER}});
    EXPECT_EQ(json(again)["error_description"], "Invalid authorization code");
}

TEST_F(FakeServicesTest, AuthorizePageRedirectsOnlyToRegisteredAddresses) {
    // Declared outside the loop but given its refusal flag anew for each case, so the refusing
    // case does not depend on being last.
    SpotifySettings refusing;
    struct Case {
        const char* client_id;
        const char* redirect;
        bool refuse;
        int status;
        const char* location_prefix;  // empty: no redirect at all
    };
    // For the registered loopback address the port may differ, as 43123 does, while another path
    // or the name localhost in place of the number is refused. A bad client or redirect gets a
    // plain 400 without a redirect, since there is no trusted place to send the browser; a user's
    // refusal does go back to the program, with its state.
    const Case cases[] = {
        {PUBLIC_APP, REDIRECT, false, 302, "http://127.0.0.1:8888/callback?code="},
        {PUBLIC_APP, "http://127.0.0.1:43123/callback", false, 302, "http://127.0.0.1:43123/callback?code="},
        {PUBLIC_APP, "http://127.0.0.1:8888/other", false, 400, ""},
        {PUBLIC_APP, "http://localhost:8888/callback", false, 400, ""},
        {"unknownclient", REDIRECT, false, 400, ""},
        {PUBLIC_APP, REDIRECT, true, 302, "http://127.0.0.1:8888/callback?error=access_denied&state=st4te"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client_id) + " " + c.redirect);
        refusing.refuse_authorization = c.refuse;
        fake_.set_spotify_settings(refusing);
        const auto outcome = send("GET", fake_.spotify_accounts_url() + "/authorize?" +
                                             http::form_encode({{"client_id", c.client_id},
                                                                {"response_type", "code"},
                                                                {"redirect_uri", c.redirect},
                                                                {"code_challenge_method", "S256"},
                                                                {"code_challenge", CHALLENGE},
                                                                {"state", "st4te"}}));
        EXPECT_EQ(outcome.response.status, c.status);
        const auto location = outcome.response.header("Location");
        // An empty prefix in the table means that no Location header may be present, so a 400 that
        // still redirected would fail here.
        EXPECT_EQ(location.has_value(), *c.location_prefix != '\0');
        if (location) {
            // rfind with position 0 tests whether the address starts with the prefix. The whole
            // address cannot be compared because the code after "?code=" is made by the fake.
            EXPECT_EQ(location->rfind(c.location_prefix, 0), 0u) << *location;
        }
    }
}

TEST_F(FakeServicesTest, ConfidentialClientProvesItselfWithBasicSecretAndRotationReplacesRefreshToken) {
    // No code challenge is sent, so this code can be exchanged without a verifier and the secret
    // is the only proof asked for.
    const auto authorized = send("GET", fake_.spotify_accounts_url() + "/authorize?" +
                                            http::form_encode({{"client_id", SECRET_APP},
                                                               {"response_type", "code"},
                                                               {"redirect_uri", REDIRECT},
                                                               {"state", "s"}}));
    const std::string location = authorized.response.header("Location").value_or("");
    // Takes the first query field, so it relies on the code coming before the state in the
    // redirect. With no Location the list is empty and at() throws, which fails the test at this
    // point.
    const std::string code = http::parse_query(location.substr(location.find('?') + 1)).at(0).second;
    const Fields exchange = {
        {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", REDIRECT}};

    // The form names no client, so without a Basic header the fake cannot tell who is asking. This
    // refusal and the wrong secret below must not spend the code, which the correct request
    // afterwards still uses.
    EXPECT_EQ(json(token_request(exchange))["error"], "invalid_client");
    const auto wrong = token_request(
        exchange, {{"Authorization", "Basic " + spotify::base64(std::string(SECRET_APP) + ":no")}});
    EXPECT_EQ(json(wrong)["error"], "invalid_client");
    const http::Headers basic = {
        {"Authorization", "Basic " + spotify::base64(std::string(SECRET_APP) + ":s3cret")}};
    const Json granted = json(token_request(exchange, basic));
    ASSERT_TRUE(granted["refresh_token"].is_string());

    const Fields refresh = {{"grant_type", "refresh_token"}, {"refresh_token", granted["refresh_token"]}};
    const Json kept = json(token_request(refresh, basic));
    EXPECT_TRUE(kept["access_token"].is_string());
    EXPECT_FALSE(kept.contains("refresh_token"));  // not rotated: the old one stays valid

    // Rotation is switched on after the first refresh, so the same token is first seen to survive
    // a refresh and then to be replaced by one. The second use under rotation must fail, because
    // the token has given way to its successor.
    SpotifySettings rotating;
    rotating.rotate_refresh_tokens = true;
    fake_.set_spotify_settings(rotating);
    const Json rotated = json(token_request(refresh, basic));
    ASSERT_TRUE(rotated["refresh_token"].is_string());
    EXPECT_NE(rotated["refresh_token"], granted["refresh_token"]);
    EXPECT_EQ(json(token_request(refresh, basic))["error"], "invalid_grant");
    // Revokes the rotated token, which was still good until now. Its error description differs
    // from the one-use cases, so the whole body is compared.
    fake_.revoke_spotify_refresh_tokens();
    EXPECT_EQ(json(token_request(
                  {{"grant_type", "refresh_token"}, {"refresh_token", rotated["refresh_token"]}}, basic)),
              Json({{"error", "invalid_grant"}, {"error_description", "Refresh token revoked"}}));
}

TEST_F(FakeServicesTest, ConfidentialClientWithPkceNeedsBothItsSecretAndTheVerifier) {
    // This app has a secret, yet the code is bound to a challenge as well, so the exchange has to
    // satisfy both checks.
    const std::string code = authorize_code(SECRET_APP);
    ASSERT_FALSE(code.empty());
    const http::Headers basic = {
        {"Authorization", "Basic " + spotify::base64(std::string(SECRET_APP) + ":s3cret")}};
    const http::Headers wrong_secret = {
        {"Authorization", "Basic " + spotify::base64(std::string(SECRET_APP) + ":no")}};
    // Exchanges the same code on each call, varying only the verifier and the Basic header.
    // Without a value the verifier field is left out altogether, which is a different error from a
    // wrong one.
    auto exchange = [&](std::optional<std::string> verifier, const http::Headers& headers) {
        Fields form = {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", REDIRECT}};
        if (verifier) form.emplace_back("code_verifier", *verifier);
        return json(token_request(form, headers));
    };
    // The three refusals name three causes: no verifier is invalid_request, a wrong verifier
    // invalid_grant and a wrong secret invalid_client. The successful exchange has to stay last,
    // since it spends the code and proves that the refusals did not.
    EXPECT_EQ(exchange(std::nullopt, basic)["error"], "invalid_request");
    EXPECT_EQ(exchange(std::string(VERIFIER) + "x", basic)["error"], "invalid_grant");
    EXPECT_EQ(exchange(std::string(VERIFIER), wrong_secret)["error"], "invalid_client");
    EXPECT_TRUE(exchange(std::string(VERIFIER), basic)["access_token"].is_string());
}

// --- Spotify Web API --------------------------------------------------------------------------------

TEST_F(FakeServicesTest, WebApiRefusesExpiredTokensUntilRefreshed) {
    const auto tokens = fake_.issue_spotify_tokens(PUBLIC_APP);
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", tokens.access_token).response.status, 200);
    // Expiry hits the access tokens handed out so far and leaves refresh tokens alone, which is
    // why the renewal below succeeds and its new token is accepted.
    fake_.expire_spotify_tokens();
    const auto refused = get(fake_.spotify_api_url() + "/me", tokens.access_token);
    EXPECT_EQ(refused.response.status, 401);
    EXPECT_EQ(json(refused), Json::parse(R"({"error":{"status":401,"message":"The access token expired"}})"));
    const Json renewed = json(token_request({{"grant_type", "refresh_token"},
                                             {"refresh_token", tokens.refresh_token},
                                             {"client_id", PUBLIC_APP}}));
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", renewed["access_token"]).response.status, 200);
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", "made-up").response.status, 401);
}

TEST_F(FakeServicesTest, SpotifyPagesFollowTheServiceSizesAndLinks) {
    const auto token = fake_.issue_spotify_tokens(PUBLIC_APP).access_token;
    // The sizes are chosen so that every listing needs more than one page at the default limit of
    // 20. The last page then has a previous link, which the check after the paging loop reads.
    SpotifyPlaylistSpec big{.name = "Big"};
    for (int i = 0; i < 230; ++i)
        big.items.push_back(spotify_track({.name = "T" + std::to_string(i), .artists = {"A"}, .album = "B"}));
    const std::string id = fake_.add_spotify_playlist(big);
    // With "Big" these make the 25 playlists that the table expects for /me/playlists.
    for (int i = 0; i < 24; ++i) fake_.add_spotify_playlist({.name = "P" + std::to_string(i)});
    for (int i = 0; i < 45; ++i) fake_.add_spotify_saved_track(big.items[static_cast<std::size_t>(i)]);

    struct Case {
        std::string endpoint;
        int default_limit, max_limit, total;
    };
    const Case cases[] = {{"/playlists/" + id + "/items", 20, 50, 230},
                          {"/me/playlists", 20, 50, 25},
                          {"/me/tracks", 20, 50, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const std::string url = fake_.spotify_api_url() + c.endpoint;
        Json page = json(get(url, token));
        EXPECT_EQ(page["limit"], c.default_limit);
        EXPECT_EQ(page["total"], c.total);
        EXPECT_TRUE(page["previous"].is_null());
        EXPECT_EQ(page["href"], url + "?offset=0&limit=" + std::to_string(c.default_limit));
        int seen = static_cast<int>(page["items"].size());
        int pages = 1;
        // Follows the links as given, without building addresses, and ends when next is null.
        // Counting both items and pages catches a link that repeats or skips a page.
        while (page["next"].is_string()) {  // the links are absolute and lead back to the fake
            page = json(get(page["next"], token));
            seen += static_cast<int>(page["items"].size());
            ++pages;
        }
        EXPECT_EQ(seen, c.total);
        // Rounds up: 230 items at 20 a page give 249 / 20 = 12 pages, 25 give 2 and 45 give 3.
        EXPECT_EQ(pages, (c.total + c.default_limit - 1) / c.default_limit);
        // The page here is the last one read. For the 230 items its offset is 220, so its previous
        // link must point to offset 200.
        EXPECT_EQ(page["previous"],
                  url + "?offset=" + std::to_string(page["offset"].get<int>() - c.default_limit) +
                      "&limit=" + std::to_string(c.default_limit));

        EXPECT_EQ(json(get(url + "?limit=" + std::to_string(c.max_limit), token))["limit"], c.max_limit);
        // One past the maximum is refused and not quietly cut to the maximum, so a client that
        // asks for too much notices.
        const auto too_big = get(url + "?limit=" + std::to_string(c.max_limit + 1), token);
        EXPECT_EQ(too_big.response.status, 400);
        EXPECT_EQ(json(too_big)["error"]["message"], "Invalid limit");
        for (const char* refused : {"0", "-1", "fifty"}) {
            SCOPED_TRACE(refused);
            const auto answer = get(url + "?limit=" + refused, token);
            EXPECT_EQ(answer.response.status, 400);
            EXPECT_EQ(json(answer), Json({{"error", {{"status", 400}, {"message", "Invalid limit"}}}}));
        }
    }
}

TEST_F(FakeServicesTest, PlaylistEntriesCarryItemAndSavedTracksCarryTrack) {
    const auto token = fake_.issue_spotify_tokens(PUBLIC_APP).access_token;
    const Json track = spotify_track({.name = "Luz de Invierno",
                                      .artists = {"Los Faros"},
                                      .album = "Mar de Fondo",
                                      .isrc = "ESA011900123",
                                      .duration_ms = 214613,
                                      .track_number = 3});
    // Holds the four kinds of entry a playlist can return: a track, a local file, an entry whose
    // content is gone (null) and an episode. Their order matters, because the checks below go by
    // index.
    const std::string own = fake_.add_spotify_playlist(
        {.name = "Mixed",
         .items = {track, spotify_local_track("Primer Ensayo", "Banda del Garaje", "Demos 2003", 187000),
                   nullptr, spotify_episode("G8NPRVdD53X83RZJzzzzgE", "Capítulo 12", "Charlas", 1843000)}});
    // Another owner makes this a followed playlist. Its details can be read, but they come without
    // items, and its items endpoint answers 403.
    const std::string followed =
        fake_.add_spotify_playlist({.name = "Theirs", .owner_id = "someoneelse", .items = {track}});
    fake_.add_spotify_saved_track(track);

    const Json page = json(
        get(fake_.spotify_api_url() + "/playlists/" + own + "/items?additional_types=track,episode", token));
    ASSERT_EQ(page["items"].size(), 4u);
    // The two listings name their content differently: playlist entries use "item" and saved
    // tracks use "track". Each is checked to lack the other's key, so that a reader that mixes
    // them up fails against the fake.
    for (const Json& entry : page["items"]) EXPECT_FALSE(entry.contains("track"));
    EXPECT_EQ(page["items"][0]["item"]["external_ids"]["isrc"], "ESA011900123");
    EXPECT_TRUE(page["items"][1]["is_local"].get<bool>());
    EXPECT_TRUE(page["items"][1]["item"]["id"].is_null());
    EXPECT_TRUE(page["items"][2]["item"].is_null());
    EXPECT_EQ(page["items"][3]["item"]["type"], "episode");
    // Without additional_types the episode keeps its place but its item is null, so positions and
    // the number of entries do not shift.
    const Json without_episodes = json(get(fake_.spotify_api_url() + "/playlists/" + own + "/items", token));
    EXPECT_TRUE(without_episodes["items"][3]["item"].is_null());

    const Json saved = json(get(fake_.spotify_api_url() + "/me/tracks", token));
    EXPECT_EQ(saved["items"][0]["track"]["id"], track["id"]);
    EXPECT_FALSE(saved["items"][0].contains("item"));

    EXPECT_EQ(json(get(fake_.spotify_api_url() + "/playlists/" + own, token))["items"]["items"].size(), 4u);
    EXPECT_FALSE(json(get(fake_.spotify_api_url() + "/playlists/" + followed, token)).contains("items"));
    EXPECT_EQ(get(fake_.spotify_api_url() + "/playlists/" + followed + "/items", token).response.status, 403);
    // The older /tracks path is refused even for the user's own playlist, so a client must use
    // /items.
    EXPECT_EQ(get(fake_.spotify_api_url() + "/playlists/" + own + "/tracks", token).response.status, 403);
    EXPECT_EQ(get(fake_.spotify_api_url() + "/playlists/unknown0000000000000000", token).response.status,
              404);
}

// --- TIDAL login and API ----------------------------------------------------------------------------

TEST_F(FakeServicesTest, DeviceLoginAnswersPendingThenItsOutcome) {
    struct Case {
        DeviceOutcome outcome;
        bool revoked;
        int status;
        const char* error;  // empty: tokens
    };
    // The revoked case also has the confirm outcome: its client id is withdrawn only after the
    // pending polls, so it shows that a revoked client is refused even when the user has
    // confirmed.
    const Case cases[] = {{DeviceOutcome::confirm, false, 200, ""},
                          {DeviceOutcome::expire, false, 400, "expired_token"},
                          {DeviceOutcome::deny, false, 400, "access_denied"},
                          {DeviceOutcome::confirm, true, 401, "invalid_client"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Fresh settings for each case restore the two pending polls and lift the revocation left
        // by an earlier one.
        TidalSettings settings;
        settings.pending_polls = 2;
        settings.device_outcome = c.outcome;
        settings.verification_uri = "https://link.tidal.com";
        fake_.set_tidal_settings(settings);
        const Fields asked = {{"client_id", "tv"}, {"scope", "r_usr w_usr w_sub"}};
        const Json device = json(send("POST", fake_.tidal_auth_url() + "/device_authorization", {}, asked));
        ASSERT_TRUE(device["deviceCode"].is_string());
        EXPECT_EQ(device["verificationUriComplete"],
                  "https://link.tidal.com/" + device["userCode"].get<std::string>());
        const Fields poll = {{"client_id", "tv"},
                             {"client_secret", "x"},
                             {"device_code", device["deviceCode"]},
                             {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
        // Matches pending_polls = 2: the first two polls are told to wait, and the third gets the
        // outcome.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(json(send("POST", fake_.tidal_auth_url() + "/token", {}, poll))["error"],
                      "authorization_pending");
        // Withdrawing the client earlier would hit the device authorisation or the pending polls,
        // and the login would not get as far as the poll under test.
        if (c.revoked) {
            settings.revoked_client_ids = {"tv"};
            fake_.set_tidal_settings(settings);
        }
        const auto last = send("POST", fake_.tidal_auth_url() + "/token", {}, poll);
        EXPECT_EQ(last.response.status, c.status);
        // A refused login has no tokens, so the checks of user, session and reuse below apply to
        // the confirmed case alone.
        if (*c.error != '\0') {
            EXPECT_EQ(json(last)["error"], c.error);
            continue;
        }
        const Json tokens = json(last);
        EXPECT_EQ(tokens["user"]["countryCode"], "ES");
        EXPECT_EQ(tokens["user"]["userId"], 51234567);
        const Json session = json(get(fake_.tidal_api_url() + "/sessions", tokens["access_token"]));
        EXPECT_EQ(session["userId"], 51234567);
        // The device code is spent once it has given tokens; polling on with it is invalid_grant
        // and no second login.
        EXPECT_EQ(json(send("POST", fake_.tidal_auth_url() + "/token", {}, poll))["error"], "invalid_grant");
    }
}

TEST_F(FakeServicesTest, TidalApiNeedsCountryCodeAndAnUnexpiredToken) {
    // The empty query drops the country code, while the path and token are the same as in the
    // successful request below. The 400 can therefore come only from the parameter.
    const auto missing = get(tidal_api("/users/51234567/playlists", ""), tidal_token_);
    EXPECT_EQ(missing.response.status, 400);
    EXPECT_EQ(
        json(missing),
        Json::parse(R"({"status":400,"subStatus":1002,"userMessage":"countryCode parameter missing"})"));
    EXPECT_EQ(get(tidal_api("/users/51234567/playlists"), tidal_token_).response.status, 200);

    // Taken before the expiry on purpose: the access tokens so far stop working, but this refresh
    // token must still give a new one.
    const auto refresh_token = fake_.issue_tidal_tokens().refresh_token;
    fake_.expire_tidal_tokens();
    const auto expired = get(tidal_api("/sessions", ""), tidal_token_);
    EXPECT_EQ(expired.response.status, 401);
    EXPECT_EQ(json(expired)["subStatus"], tidal::sub_status::TOKEN_EXPIRED);
    const Fields refresh = {
        {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", "fX2JxdmntZWK0ixT"}};
    const Json renewed = json(send("POST", fake_.tidal_auth_url() + "/token", {}, refresh));
    // TIDAL's refresh answer carries no new refresh token, so a client has to keep the one it has.
    // The last check uses the same one again to show refuse_refresh at work.
    EXPECT_FALSE(renewed.contains("refresh_token"));
    EXPECT_EQ(get(tidal_api("/sessions", ""), renewed["access_token"]).response.status, 200);

    TidalSettings refusing;
    refusing.refuse_refresh = true;
    fake_.set_tidal_settings(refusing);
    EXPECT_EQ(json(send("POST", fake_.tidal_auth_url() + "/token", {}, refresh))["error"], "invalid_grant");
}

TEST_F(FakeServicesTest, PlaylistWritesNeedTheCurrentETagAndEachEditChangesIt) {
    fake_.add_tidal_album(album_of(100, 5));
    const std::string uuid = fake_.add_tidal_playlist({.title = "Road trip", .items = {101, 102, 103}});
    const auto read = get(tidal_api("/playlists/" + uuid), tidal_token_);
    const std::string etag = read.response.header("ETag").value_or("");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(json(read)["numberOfTracks"], 3);

    // With toIndex 1 the new tracks go in after the first one: 101, 102, 103 becomes 101, 104,
    // 105, 102, 103, in the order given.
    const Fields add = {
        {"trackIds", "104,105"}, {"onDupes", "FAIL"}, {"onArtifactNotFound", "FAIL"}, {"toIndex", "1"}};
    // Tries a write with no tag at all and one with a tag that is not current. Both must answer
    // 412 and leave the playlist untouched, which the state check after the loop confirms.
    for (const std::string& stale : {std::string(), std::string("\"1\"")}) {
        const auto refused = tidal_write("POST", "/playlists/" + uuid + "/items", stale, add);
        EXPECT_EQ(refused.response.status, 412);
        EXPECT_EQ(json(refused)["subStatus"], tidal::sub_status::STALE_TAG);
    }
    EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), (std::vector<std::int64_t>{101, 102, 103}));

    const auto added = tidal_write("POST", "/playlists/" + uuid + "/items", etag, add);
    ASSERT_EQ(added.response.status, 200);
    EXPECT_EQ(json(added), Json::parse(R"({"addedItemIds":[104,105]})"));
    EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), (std::vector<std::int64_t>{101, 104, 105, 102, 103}));
    const std::string next =
        get(tidal_api("/playlists/" + uuid), tidal_token_).response.header("ETag").value_or("");
    EXPECT_NE(next, etag);
    // Repeats the accepted write with the tag it used. The edit itself made that tag stale, so a
    // client has to read the playlist again between two edits.
    EXPECT_EQ(tidal_write("POST", "/playlists/" + uuid + "/items", etag, add).response.status, 412);

    // Duplicates and unknown ids follow onDupes / onArtifactNotFound.
    const Fields skipping = {{"trackIds", "101,999"}, {"onDupes", "SKIP"}, {"onArtifactNotFound", "SKIP"}};
    // Track 101 is already in the playlist and 999 is in no album, so with SKIP for both nothing
    // is added and the list of added ids is empty, where FAIL would refuse.
    EXPECT_EQ(json(tidal_write("POST", "/playlists/" + uuid + "/items", next, skipping))["addedItemIds"],
              Json::array());

    // An edit made elsewhere (another app) between two reads: new tracks, and the tag read before is stale.
    const std::string before =
        get(tidal_api("/playlists/" + uuid), tidal_token_).response.header("ETag").value_or("");
    // Changes the playlist without an HTTP write, so the client holding the earlier tag has no way
    // to know until its next write is refused.
    fake_.set_tidal_playlist_tracks(uuid, {105, 101});
    const auto after = get(tidal_api("/playlists/" + uuid), tidal_token_);
    EXPECT_EQ(json(after)["numberOfTracks"], 2);
    EXPECT_NE(after.response.header("ETag").value_or(""), before);
    EXPECT_EQ(tidal_write("POST", "/playlists/" + uuid + "/items", before, add).response.status, 412);
}

TEST_F(FakeServicesTest, DeleteRemovesZeroBasedPositionsThatCountVideos) {
    fake_.add_tidal_album(album_of(100, 4));
    fake_.add_tidal_video({900, "Official Video", {"Mara Quell"}, 200});
    const std::string uuid = fake_.add_tidal_playlist({.title = "Mixed", .items = {101, 900, 102, 103, 104}});
    const std::string etag = fake_.tidal_playlist(uuid)->etag;

    // The playlist has positions 0 to 4, so 5 is out of range and the whole request is refused.
    // Position 1 must not be removed either: the next delete still uses the same tag and counts on
    // all five items being there.
    EXPECT_EQ(tidal_write("DELETE", "/playlists/" + uuid + "/items/1,5", etag).response.status, 400);
    // Positions refer to the list before the delete and count the video. Of 101, 900, 102, 103,
    // 104 positions 0 and 2 are 101 and 102, leaving 900, 103, 104. Removing one by one, or
    // skipping the video when counting, would take 103 in place of 102.
    ASSERT_EQ(tidal_write("DELETE", "/playlists/" + uuid + "/items/0,2", etag).response.status, 200);
    const auto state = fake_.tidal_playlist(uuid);
    EXPECT_EQ(state->item_ids(), (std::vector<std::int64_t>{900, 103, 104}));
    EXPECT_NE(state->etag, etag);

    const Json items =
        json(get(tidal_api("/playlists/" + uuid + "/items", "countryCode=ES&limit=50"), tidal_token_));
    EXPECT_EQ(items["items"][0]["type"], "video");
    // The tracks listing leaves the video out and counts 2 where the playlist has 3 items, so an
    // index in this listing is not a position that a delete can use.
    const Json tracks =
        json(get(tidal_api("/playlists/" + uuid + "/tracks", "countryCode=ES&limit=50"), tidal_token_));
    EXPECT_EQ(tracks["totalNumberOfItems"], 2);
    EXPECT_EQ(tracks["items"][0]["id"], 103);
}

TEST_F(FakeServicesTest, TidalRefusesTooBigPagesPerEndpointFamily) {
    // Sixty tracks are more than the largest album page, so this listing shows a limit that is
    // really a page size, while the small playlist shows one lowered to the number of items.
    fake_.add_tidal_album(album_of(100, 60));
    const std::string uuid = fake_.add_tidal_playlist({.title = "P", .items = {101, 102, 103}});
    fake_.add_tidal_favorite(101);
    struct Case {
        std::string path;
        int default_limit, max_limit;
        int total;
    };
    // A default copy of the settings the fake runs with, so the table follows the defaults when
    // they change. It holds only until the test installs its own settings further down.
    const TidalSettings rules;
    const Case cases[] = {
        {"/albums/100/tracks", rules.album_tracks.default_limit, rules.album_tracks.max_limit, 60},
        {"/playlists/" + uuid + "/tracks", rules.playlist_tracks.default_limit,
         rules.playlist_tracks.max_limit, 3},
        {"/playlists/" + uuid + "/items", rules.playlist_items.default_limit, rules.playlist_items.max_limit,
         3},
        {"/users/51234567/playlists", rules.user_playlists.default_limit, rules.user_playlists.max_limit, 1},
        {"/users/51234567/favorites/tracks", rules.favorites.default_limit, rules.favorites.max_limit, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A first page that holds the whole collection answers its item count as the limit.
        EXPECT_EQ(json(get(tidal_api(c.path), tidal_token_))["limit"], std::min(c.default_limit, c.total));
        // At the largest page allowed the album still answers 50 out of 60, but the playlist with
        // 3 items answers 3. A client must not take the returned limit for the one it asked for.
        EXPECT_EQ(json(get(tidal_api(c.path, "countryCode=ES&limit=" + std::to_string(c.max_limit)),
                           tidal_token_))["limit"],
                  std::min(c.max_limit, c.total));
        const auto refused =
            get(tidal_api(c.path, "countryCode=ES&limit=" + std::to_string(c.max_limit + 1)), tidal_token_);
        EXPECT_EQ(refused.response.status, 400);
        EXPECT_EQ(
            json(refused),
            Json({{"status", 400},
                  {"subStatus", tidal::sub_status::PAGE_TOO_LARGE},
                  {"userMessage", "Too big page, max page size is [" + std::to_string(c.max_limit) + "]"}}));
    }

    TidalSettings smaller;
    // Makes the service hand out fewer tracks than asked for without an error: a request for 50
    // from offset 40 gets 20, tracks 41 to 60, and says so in its limit. A client that steps on by
    // the limit it asked for would skip tracks in such an album.
    smaller.album_tracks.served_limit = 20;
    fake_.set_tidal_settings(smaller);
    const Json page =
        json(get(tidal_api("/albums/100/tracks", "countryCode=ES&limit=50&offset=40"), tidal_token_));
    EXPECT_EQ(page["limit"], 20);
    EXPECT_EQ(page["offset"], 40);
    EXPECT_EQ(page["totalNumberOfItems"], 60);
    EXPECT_EQ(page["items"].size(), 20u);
    EXPECT_EQ(page["items"][0]["trackNumber"], 41);
}

TEST_F(FakeServicesTest, SearchMatchesFoldedWordsBestFirstAndCapsTotals) {
    fake_.add_tidal_track({1, "Canción del Mar", std::nullopt, "ES1", 200, {"Inés Vega"}});
    fake_.add_tidal_track({2, "Canción del Mar", "Remix", "ES2", 260, {"Inés Vega", "Tio Brand"}});
    fake_.add_tidal_track({3, "Canción del Mar", std::nullopt, "", 200, {"Inés Vega"}, false});
    fake_.add_tidal_track({4, "Mar", std::nullopt, "ES4", 180, {"Otra"}});
    fake_.add_tidal_track({5, "Canción del Mar", std::nullopt, "ES5", 200, {"Inés Vega"}, true, false});
    // Twenty more matches than the search cap of 300, for the last check. Their titles share no
    // word with the queries in the table.
    for (int i = 0; i < 320; ++i)
        fake_.add_tidal_track({1000 + i, "Eco " + std::to_string(i), std::nullopt, "", 100, {"X"}});

    // The ids are listed in the expected order, best match first. A query's words must all be
    // found in title, version or artists: "feat. Tio Brand" and "Remix" each leave only track 2,
    // while "mar" alone puts the track titled just "Mar" ahead of the longer titles.
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    };
    // 3 is unavailable and found all the same; 5 is not licensed in the user's country.
    const Case cases[] = {{"cancion del mar ines vega", {1, 3, 2}},
                          {"CANCIÓN DEL MAR (feat. Tio Brand)", {2}},
                          {"Canción del Mar - Remix", {2}},
                          {"mar", {4, 1, 3, 2}},
                          {"nothing like it", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json answer = json(get(
            tidal_api("/search",
                      http::form_encode({{"query", c.query}, {"types", "tracks"}, {"countryCode", "ES"}})),
            tidal_token_));
        // Sections that were not asked for are still present, empty, so a reader can look at their
        // totals without checking for the key.
        for (const char* section : {"artists", "albums", "videos", "playlists"})
            EXPECT_EQ(answer[section]["totalNumberOfItems"], 0) << section;
        std::vector<std::int64_t> ids;
        for (const Json& item : answer["tracks"]["items"]) {
            ids.push_back(item["id"]);
            // Track 3 is the one entered as unavailable and with an empty ISRC: it shows up as not
            // streamable and without an isrc key, not with an empty one.
            EXPECT_EQ(item["allowStreaming"], item["id"] != 3);
            EXPECT_EQ(item.contains("isrc"), item["id"] != 3);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(answer["topHit"].is_null(), c.ids.empty());
    }
    // A limit above the cap is not refused here, unlike in the listings: 500 is answered with 300,
    // and the total is cut to 300 as well although 320 tracks match.
    const Json many =
        json(get(tidal_api("/search", "query=eco&types=TRACKS&limit=500&countryCode=ES"), tidal_token_));
    EXPECT_EQ(many["tracks"]["totalNumberOfItems"], 300);
    EXPECT_EQ(many["tracks"]["limit"], 300);
    EXPECT_EQ(many["tracks"]["items"].size(), 300u);
}

// The real service's relevance order: any query word finds a candidate; more query words held,
// then fewer unused words, then popularity, then catalogue order; the limit cuts the page.
TEST_F(FakeServicesTest, RelevanceSearchRanksWordsHeldThenUnusedThenPopularity) {
    // Switches the ranking for this test alone; the search test above runs with the default style,
    // where every query word has to match.
    fake_.with_world([](World& w) { w.tidal.settings.search_style = SearchStyle::relevance; });
    fake_.add_tidal_track({.id = 1, .title = "Luz", .artists = {"Jonas Dahl"}, .popularity = 20});
    fake_.add_tidal_track({.id = 2, .title = "Luz Dorada", .artists = {"Jonas Dahl"}, .popularity = 90});
    fake_.add_tidal_track(
        {.id = 3, .title = "Luz", .version = "Live", .artists = {"Jonas Dahl"}, .popularity = 60});
    fake_.add_tidal_track({.id = 4, .title = "Luz", .artists = {"Mara Quell"}, .popularity = 95});
    fake_.add_tidal_track({.id = 5, .title = "Norte", .artists = {"Jonas Dahl"}, .popularity = 10});
    fake_.add_tidal_track({.id = 6, .title = "Norte", .artists = {"Jonas Dahl"}, .popularity = 10});
    fake_.add_tidal_track({.id = 7, .title = "Mar", .artists = {"Ada"}});
    fake_.add_tidal_track({.id = 8, .title = "Luz", .artists = {"Jonas Dahl"}, .licensed = false});
    // The two albums share title and artist, so nothing but popularity can order them: the louder
    // one has to come first although its id is higher.
    TidalAlbumSpec quiet = album_of(100, 1);
    quiet.popularity = 12;
    TidalAlbumSpec loud = album_of(200, 1);
    loud.popularity = 77;
    fake_.add_tidal_album(quiet);
    fake_.add_tidal_album(loud);

    struct Case {
        std::string query;
        std::string types;
        std::string limit;
        std::vector<std::int64_t> ids;
        int total;
    };
    // For "Luz (feat. Jonas Dahl)" tracks 1, 2 and 3 hold all three words; 1 leads with no unused
    // word, then popularity puts 2 (90) before 3 (60). Tracks 5 and 6 hold two words and tie, so
    // they keep catalogue order. Track 4 holds one and comes last despite its popularity of 95.
    // Track 7 matches nothing and 8 is not licensed, which gives a total of 6. The word "feat"
    // finds nothing by itself.
    const Case cases[] = {
        {"Luz (feat. Jonas Dahl)", "TRACKS", "10", {1, 2, 3, 5, 6, 4}, 6},
        {"Luz Jonas Dahl", "TRACKS", "3", {1, 2, 3}, 6},
        {"Norte", "TRACKS", "10", {5, 6}, 2},
        {"feat", "TRACKS", "10", {}, 0},
        {"Harbour Lights Ada", "ALBUMS", "10", {200, 100}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json answer = json(get(tidal_api("/search", http::form_encode({{"query", c.query},
                                                                             {"types", c.types},
                                                                             {"limit", c.limit},
                                                                             {"countryCode", "ES"}})),
                                     tidal_token_));
        const Json& section = answer[c.types == "TRACKS" ? "tracks" : "albums"];
        std::vector<std::int64_t> ids;
        for (const Json& item : section["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, c.ids);
        // The total counts the matches before the limit cuts the page: the query with limit 3
        // returns three ids and still reports 6.
        EXPECT_EQ(section["totalNumberOfItems"], c.total);
    }
    const Json first =
        json(get(tidal_api("/search", "query=dorada&types=TRACKS&countryCode=ES"), tidal_token_));
    EXPECT_EQ(first["tracks"]["items"][0]["popularity"], 90);
}

TEST_F(FakeServicesTest, AlbumListingsLeaveOutUnlicensedTracksAndNumberEachVolume) {
    // Volume 1: tracks 1-4, of which 1 and 3 are not licensed here; volume 2: tracks 1-2.
    TidalAlbumSpec album = album_of(300, 6);
    // The first four tracks go to volume 1 and the last two to volume 2; indexes 0 and 2 lose
    // their licence, which are tracks 1 and 3 of the first volume.
    for (std::size_t i = 0; i < 6; ++i) {
        album.tracks[i].volume_number = i < 4 ? 1 : 2;
        album.tracks[i].licensed = i != 0 && i != 2;
    }
    fake_.add_tidal_album(album);

    const Json page = json(get(tidal_api("/albums/300/tracks"), tidal_token_));
    std::vector<std::pair<int, int>> numbers;
    for (const Json& item : page["items"]) numbers.emplace_back(item["volumeNumber"], item["trackNumber"]);
    // Numbering restarts on volume 2, and the gaps stay open: the listed tracks keep 2 and 4 and
    // are not renumbered to 1 and 2. A track is therefore identified by volume and number
    // together.
    EXPECT_EQ(numbers, (std::vector<std::pair<int, int>>{{1, 2}, {1, 4}, {2, 1}, {2, 2}}));
    EXPECT_EQ(page["totalNumberOfItems"], 4);
    // The album still claims all 6 tracks while its listing totals 4, so a client cannot take the
    // difference as a sign of an incomplete read.
    EXPECT_EQ(json(get(tidal_api("/albums/300"), tidal_token_))["numberOfTracks"], 6);
    const Json search =
        json(get(tidal_api("/search", "query=harbour&types=ALBUMS&countryCode=ES"), tidal_token_));
    EXPECT_EQ(search["albums"]["items"][0]["numberOfTracks"], 6);
    // Track 301 is the album's first and unlicensed: it is hidden when asked for directly as well,
    // not just in the listing.
    EXPECT_EQ(get(tidal_api("/tracks/301"), tidal_token_).response.status, 404);
}

TEST_F(FakeServicesTest, BrokenSearchAnswersOnRequest) {
    fake_.add_tidal_track({1, "Mar", std::nullopt, "ES1", 200, {"Ada"}});
    struct Case {
        BrokenSearch broken;
        std::function<bool(const Json&)> holds;
    };
    // Each check needs the parts outside its own break to be intact: the second and third look
    // inside "tracks", which must then exist.
    const Case cases[] = {
        {BrokenSearch::no_section, [](const Json& a) { return !a.contains("tracks"); }},
        {BrokenSearch::no_items, [](const Json& a) { return !a["tracks"].contains("items"); }},
        {BrokenSearch::items_not_list, [](const Json& a) { return !a["tracks"]["items"].is_array(); }},
    };
    const std::string url = tidal_api("/search", "query=mar&types=TRACKS&countryCode=ES");
    for (const Case& c : cases) {
        // The count of 1 is used up by the next search, so every case breaks one answer and leaves
        // the one after it normal.
        fake_.with_world([&](World& w) {
            w.tidal.settings.broken_searches = 1;
            w.tidal.settings.broken_search = c.broken;
        });
        const auto broken = get(url, tidal_token_);
        EXPECT_EQ(broken.response.status, 200);
        EXPECT_TRUE(c.holds(json(broken))) << broken.response.body;
        EXPECT_TRUE(json(broken).contains("albums"));  // only the asked type's section breaks
        EXPECT_EQ(json(get(url, tidal_token_))["tracks"]["items"].size(), 1u);  // then normal again
    }
}

// --- Faults, connections, log -----------------------------------------------------------------------

TEST_F(FakeServicesTest, InjectedFaultsServeTheirCountInOrderThenNormalService) {
    // The first two searches take this fault and the third takes the 503 behind it, as faults are
    // used in the order they were injected. The fourth search finds no matching fault left and is
    // served normally.
    fake_.inject({.method = "GET",
                  .path_prefix = "/tidal-api/v1/search",
                  .times = 2,
                  .status = 429,
                  .retry_after = 1});
    fake_.inject({.path_prefix = "/tidal-api/v1/search", .status = 503});
    fake_.inject({.method = "POST", .path_prefix = "/tidal-api/v1/search", .status = 500});  // never matches
    const std::string url = tidal_api("/search", "query=x&countryCode=ES");
    for (int i = 0; i < 2; ++i) {
        const auto throttled = get(url, tidal_token_);
        EXPECT_EQ(throttled.response.status, 429);
        EXPECT_EQ(throttled.response.header("Retry-After"), "1");
        EXPECT_EQ(throttled.response.body, "{}");
    }
    EXPECT_EQ(get(url, tidal_token_).response.status, 503);
    EXPECT_EQ(get(url, tidal_token_).response.status, 200);
    // What is left is the POST fault, which no GET may use up.
    EXPECT_EQ(fake_.pending_faults(), 1);
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/search"), 4u);
    // The log runs from oldest to newest and holds just the four searches, because the token was
    // issued without a request. Its first entry is thus the first 429 and its last the normal
    // answer.
    const auto log = fake_.requests();
    EXPECT_TRUE(log.front().faulted);
    EXPECT_EQ(log.back().query_value("query"), "x");
}

TEST_F(FakeServicesTest, DroppedConnectionReachesTheClientAsAReset) {
    const auto token = fake_.issue_spotify_tokens(PUBLIC_APP).access_token;
    // The fault has a single use, so the same request right after it succeeds, on a new connection
    // if need be.
    fake_.inject({.path_prefix = "/spotify-api/v1/me", .drop_connection = true});
    const auto dropped = get(fake_.spotify_api_url() + "/me", token);
    EXPECT_EQ(dropped.error, http::TransportError::reset);
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", token).response.status, 200);

    // With take_effect the write happens although its answer is lost.
    fake_.add_tidal_album(album_of(100, 2));
    fake_.inject({.method = "POST",
                  .path_prefix = "/tidal-api/v1/users",
                  .drop_connection = true,
                  .take_effect = true});
    EXPECT_EQ(tidal_write("POST", "/users/51234567/favorites/tracks", "", {{"trackId", "101,102"}}).error,
              http::TransportError::reset);
    // Both favourites are there although the client saw an error, so after a lost answer a client
    // has to check the state and not assume that the write failed.
    EXPECT_EQ(fake_.tidal_favorites().size(), 2u);
}

// Random faults follow their seed, hit every kind of call, never apply a 429, and apply about the
// share of write faults asked for; a blackout serves the writes it allows, then closes every
// connection unanswered (the last allowed write applied but unanswered when asked).
TEST_F(FakeServicesTest, RandomFaultsAndBlackout) {
    fake_.add_tidal_album(album_of(100, 2));
    const std::string url = tidal_api("/search", "query=x&countryCode=ES");
    // Records which of 60 requests were faulted as a string of x and dots, so whole runs can be
    // compared. Requests go out one at a time, since requests served side by side could take the
    // draws in any order. Setting the faults again starts the draws from the seed, which is why a
    // second run with seed 4 gives the same pattern.
    auto faulted_pattern = [&](std::uint64_t seed) {
        fake_.set_random_faults(RandomFaults{.seed = seed, .percent = 30});
        std::string pattern;
        for (int i = 0; i < 60; ++i) {
            get(url, tidal_token_);
            pattern += fake_.requests().back().faulted ? 'x' : '.';
        }
        fake_.set_random_faults(std::nullopt);
        return pattern;
    };
    const std::string first = faulted_pattern(4);
    EXPECT_EQ(faulted_pattern(4), first);
    EXPECT_NE(faulted_pattern(5), first);
    EXPECT_NE(first.find('x'), std::string::npos);

    fake_.add_tidal_album(album_of(300, 200));  // tracks 301 to 500
    // At 100 percent every write is faulted, so whether a track landed depends only on the kind of
    // fault and on applied_share.
    fake_.set_random_faults(RandomFaults{.seed = 9, .percent = 100, .applied_share = 0.5});
    int applied = 0;
    for (int id = 301; id <= 500; ++id) {
        tidal_write("POST", "/users/51234567/favorites/tracks", "", {{"trackId", std::to_string(id)}});
        const RecordedRequest last = fake_.requests().back();
        EXPECT_TRUE(last.faulted);
        const auto favourites = fake_.tidal_favorites();
        // Looks in the world itself, since the faulted answer says nothing about whether the write
        // took effect. Every write uses a different track id, so an earlier success cannot be
        // mistaken for this one.
        const bool landed = std::any_of(favourites.begin(), favourites.end(),
                                        [id](const TidalFavorite& f) { return f.track_id == id; });
        if (last.status == 429) {
            EXPECT_FALSE(landed);
        }
        applied += landed ? 1 : 0;
    }
    EXPECT_GT(fake_.random_faults_applied(), 0);
    // The share of one half applies to faults other than 429, so somewhat fewer than half of the
    // 200 writes should land. The bounds are wide because they test the rough share and not a
    // particular sequence of draws.
    EXPECT_GT(applied, 50);
    EXPECT_LT(applied, 150);
    fake_.set_random_faults(std::nullopt);

    // Removes the favourites left by the random writes, so the count of 2 below comes from the
    // blackout's two writes alone.
    fake_.with_world([](auto& w) { w.tidal.favorites.clear(); });
    // The search that follows is a GET and does not count. Track 101 is the first write and is
    // answered; 102 is the second, applied but cut off; from then on even a search is closed
    // without an answer, until the blackout is lifted.
    fake_.set_blackout(Blackout{.writes = 2, .last_unanswered = true});
    EXPECT_EQ(get(url, tidal_token_).response.status, 200);
    EXPECT_EQ(
        tidal_write("POST", "/users/51234567/favorites/tracks", "", {{"trackId", "101"}}).response.status,
        200);
    EXPECT_EQ(tidal_write("POST", "/users/51234567/favorites/tracks", "", {{"trackId", "102"}}).error,
              http::TransportError::reset);
    EXPECT_EQ(fake_.tidal_favorites().size(), 2u);
    EXPECT_EQ(get(url, tidal_token_).error, http::TransportError::reset);
    fake_.set_blackout(std::nullopt);
    EXPECT_EQ(get(url, tidal_token_).response.status, 200);
}

// A TIDAL budget serves its burst, then refuses every API request until its bucket refills: with
// 429 (with or without Retry-After) or, for searches when asked, the throttling 400. Refusals are
// logged as throttled and counted; switched off, the service answers as usual again.
TEST_F(FakeServicesTest, TidalBudgetRefusesRequestsPastItsBucket) {
    const std::string search = tidal_api("/search", "query=x&countryCode=ES");
    const std::string sessions = tidal_api("/sessions", "");
    struct Case {
        const char* name;
        TidalBudget budget;
        int search_status;
        std::optional<std::string> retry_after;
    };
    // At a rate of 0.001 a new token takes 1000 seconds, so no refill can slip into the test and
    // exactly the burst of 3 is served. In the last case a share of 1 turns every refused search
    // into a 400, while other requests still get 429 with the default Retry-After of 1.
    const Case cases[] = {
        {"429 with Retry-After", {.rate = 0.001, .burst = 3, .retry_after = 2}, 429, "2"},
        {"429 without Retry-After",
         {.rate = 0.001, .burst = 3, .retry_after = std::nullopt},
         429,
         std::nullopt},
        {"searches refused with 400", {.rate = 0.001, .burst = 3, .bad_request_share = 1}, 400, "1"},
    };
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting a budget fills its bucket again, so each case starts with three requests to
        // spend although the one before ended with none.
        fake_.set_tidal_budget(c.budget);
        fake_.clear_log();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(get(search, tidal_token_).response.status, 200);
        const auto refused = get(search, tidal_token_);
        EXPECT_EQ(refused.response.status, c.search_status);
        if (c.search_status == 400) {
            EXPECT_EQ(json(refused)["userMessage"], tidal::THROTTLED_SEARCH_MESSAGE);
            EXPECT_EQ(json(refused)["subStatus"], tidal::sub_status::INVALID_PARAMETER);
        } else {
            // Both sides are optional, so this also checks that the header is absent in the case
            // without Retry-After.
            EXPECT_EQ(refused.response.header("Retry-After"), c.retry_after);
        }
        // Other requests are refused with 429 only.
        const auto other = get(sessions, tidal_token_);
        EXPECT_EQ(other.response.status, 429);
        EXPECT_EQ(other.response.header("Retry-After"), c.retry_after);
        // The refusal counter runs from the start of the fake and is not reset by a new budget, so
        // the expected number grows by two with each case: 2, 4, 6.
        refusals += 2;
        EXPECT_EQ(fake_.tidal_budget_refusals(), refusals);
        const auto log = fake_.requests();
        // Three served requests and two refused ones. The assertion guards the loop, which tells
        // them apart by index: entries 3 and 4 are the refusals.
        ASSERT_EQ(log.size(), 5u);
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].throttled, i >= 3) << i;
            EXPECT_EQ(log[i].faulted, i >= 3) << i;
        }
    }
    // Spotify's API is not TIDAL's budget.
    const auto spotify = fake_.issue_spotify_tokens(PUBLIC_APP).access_token;
    // The TIDAL bucket is empty at this point, so a Spotify call that drew on it would be refused.
    EXPECT_EQ(get(fake_.spotify_api_url() + "/me", spotify).response.status, 200);

    // The bucket refills at its rate, up to its burst.
    fake_.set_tidal_budget(TidalBudget{.rate = 10, .burst = 1});
    EXPECT_EQ(get(sessions, tidal_token_).response.status, 200);
    // At 10 tokens a second one is back after 100 ms; waiting 300 ms leaves room for coarse
    // timers.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(get(sessions, tidal_token_).response.status, 200);

    fake_.set_tidal_budget(std::nullopt);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(get(sessions, tidal_token_).response.status, 200);
}

// A Spotify budget allows its calls in any rolling window and refuses the next with 429, the
// service's rate-limit body and the seconds until a call leaves the window.
TEST_F(FakeServicesTest, SpotifyBudgetRefusesCallsPastItsRollingWindow) {
    const auto token = fake_.issue_spotify_tokens(PUBLIC_APP).access_token;
    const std::string me = fake_.spotify_api_url() + "/me";
    // The window is far longer than the test takes, so none of the three calls can leave it before
    // the fourth is refused.
    fake_.set_spotify_budget(SpotifyBudget{.calls = 3, .window = 30s});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(me, token).response.status, 200);
    const auto refused = get(me, token);
    EXPECT_EQ(refused.response.status, 429);
    EXPECT_EQ(json(refused), Json({{"error", {{"status", 429}, {"message", "API rate limit exceeded"}}}}));
    // An absent header becomes 0 and fails the lower bound, where stoi on an empty text would
    // throw. The exact value depends on how long the calls took, so only the range from 1 to the
    // window's 30 seconds is checked.
    const int retry_after = std::stoi(refused.response.header("Retry-After").value_or("0"));
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 30);
    EXPECT_TRUE(fake_.requests().back().throttled);
    EXPECT_EQ(fake_.spotify_budget_refusals(), 1);
    // TIDAL is not Spotify's budget.
    EXPECT_EQ(get(tidal_api("/sessions", ""), tidal_token_).response.status, 200);

    // Calls leave the window as it rolls on.
    fake_.set_spotify_budget(SpotifyBudget{.calls = 2, .window = 200ms});
    // The new budget starts with an empty window, so both calls pass although the one before it
    // had just refused a call.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get(me, token).response.status, 200);
    // Waits longer than the 200 ms window, so both calls have left it and the next one finds room.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(get(me, token).response.status, 200);

    fake_.set_spotify_budget(std::nullopt);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(get(me, token).response.status, 200);
}

TEST_F(FakeServicesTest, MalformedBodiesAndLatency) {
    fake_.inject({.path_prefix = "/tidal-api/v1/sessions", .malformed_body = true});
    const auto malformed = get(tidal_api("/sessions", ""), tidal_token_);
    EXPECT_EQ(malformed.response.status, 200);
    EXPECT_TRUE(json(malformed).is_discarded());

    // Pages that are not pages: bodies given with status 200, or the normal page without its items.
    fake_.add_tidal_album(album_of(100, 60));
    const std::string tracks = "/tidal-api/v1/albums/100/tracks";
    // Each body arrives with status 200 and exactly as given. A client that trusts the status
    // alone would take these for pages, so this is the shape its own checks are tested against.
    for (const char* body : {"", "null", "[]", "{}"}) {
        fake_.inject({.path_prefix = tracks, .status = 200, .body = body});
        const auto answer = get(tidal_api("/albums/100/tracks", "countryCode=ES"), tidal_token_);
        EXPECT_EQ(answer.response.status, 200);
        EXPECT_EQ(answer.response.body, body);
    }
    fake_.inject({.path_prefix = tracks, .drop_items = true});
    const Json itemless = json(get(tidal_api("/albums/100/tracks", "countryCode=ES"), tidal_token_));
    // Everything but the list stays as on a normal first page: the default limit of 10 and the
    // album's full total of 60. The reader has to notice the absent list itself, as the total
    // still promises tracks.
    EXPECT_EQ(itemless, Json({{"limit", 10}, {"offset", 0}, {"totalNumberOfItems", 60}}));
    EXPECT_TRUE(fake_.requests().back().faulted);
    EXPECT_TRUE(json(get(tidal_api("/albums/100/tracks", "countryCode=ES"), tidal_token_)).contains("items"));

    fake_.add_latency("GET", "/tidal-api/v1/sessions", 150ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(tidal_api("/sessions", ""), tidal_token_).response.status, 200);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(FakeServicesTest, KeptAliveConnectionServesSequentialRequestsAndManyClientsAtOnce) {
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(get(tidal_api("/sessions", ""), tidal_token_).response.status, 200);
    // Twenty requests over one connection: the client keeps it alive and the server does not close
    // it between requests. The later count of 1 + 64 builds on this.
    EXPECT_EQ(fake_.accepted_connections(), 1u);

    // More connections at once than workers kept ready: each one stays open until every client has
    // had its answers, so a connection left waiting for a free worker would time out.
    constexpr int THREADS = 64;
    // Counters shared by all threads, hence atomic. Expectations are checked after the joins, on
    // the main thread.
    std::atomic<int> ok{0};
    std::atomic<int> finished{0};
    // Holds the threads back until all have been started, so their connections really come at the
    // same time.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            // Each thread needs its own client, and so its own connection; a shared one would not
            // put more connections on the server than it has workers ready.
            http::Client own;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) {
                http::Request request;
                request.url = tidal_api("/sessions", "");
                request.headers = {{"Authorization", "Bearer " + tidal_token_}};
                // A connection that no worker picks up runs into this timeout and leaves ok short
                // of its expected count, so the fault shows as a failed check and not as a hang.
                request.timeout = 5s;
                if (own.perform(request).response.status == 200) ++ok;
            }
            ++finished;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // Keeps this thread's client, and with it the open connection, alive until all 64 have
            // had their answers. Were a thread to end early, its worker would be freed for another
            // connection and the test could pass with too few workers. The deadline lets the test
            // end even if some thread never finishes.
            while (finished < THREADS && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, THREADS * 5);
    EXPECT_EQ(fake_.accepted_connections(), 1u + THREADS);
    // 20 requests from the first loop and 64 times 5 from the threads, 340 in all; none may be
    // lost or logged twice under load.
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/sessions"), 20u + THREADS * 5);
}

TEST_F(FakeServicesTest, BrowserStandInDeliversTheCodeToTheLoopbackListener) {
    // Port 0 lets the system choose, so the redirect below must be built from the port the
    // listener reports. The state has to equal the one in the authorisation address, since the
    // listener is told to expect it.
    spotify::LoopbackListener listener({"127.0.0.1", 0, "/callback"}, "st4te");
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";
    const std::string url = fake_.spotify_accounts_url() + "/authorize?" +
                            http::form_encode({{"client_id", DEFAULT_SPOTIFY_CLIENT_ID},
                                               {"response_type", "code"},
                                               {"redirect_uri", redirect},
                                               {"code_challenge_method", "S256"},
                                               {"code_challenge", CHALLENGE},
                                               {"state", "st4te"}});
    // Visits the page and follows its redirect to the listener, so the code is already on its way
    // when the test starts to wait for it.
    EXPECT_TRUE(fake_.open_in_browser(url));
    const std::string code = listener.wait_for_code(5s);
    EXPECT_FALSE(code.empty());
    const auto visits = fake_.browser_visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].status, 302);
    EXPECT_EQ(visits[0].callback_status, 200);
    // The authorisation page is visited in process and the callback goes to the listener's port,
    // so the fake's own server sees no connection at all.
    EXPECT_EQ(fake_.accepted_connections(), 0u);
}

// --- Sandbox world ----------------------------------------------------------------------------------

TEST(SandboxWorld, SameSeedSameWorldOfTheIntendedShape) {
    World first;
    World second;
    const SandboxSummary summary = build_sandbox_world(first, 7);
    build_sandbox_world(second, 7);
    // An assertion and not an expectation, because the loop below indexes the second world by the
    // size of the first.
    ASSERT_EQ(first.spotify.playlists.size(), second.spotify.playlists.size());
    for (std::size_t i = 0; i < first.spotify.playlists.size(); ++i)
        EXPECT_EQ(first.spotify.playlists[i].items, second.spotify.playlists[i].items);
    World other;
    build_sandbox_world(other, 8);
    // A different seed must change the content, or equal worlds above would prove nothing about
    // the seed.
    EXPECT_NE(first.spotify.playlists[3].items, other.spotify.playlists[3].items);

    EXPECT_EQ(summary.owned_playlists, 12);
    EXPECT_EQ(summary.followed_playlists, 3);
    EXPECT_NEAR(summary.playlist_entries, 1500, 100);
    EXPECT_EQ(summary.saved_tracks, 200);
    // The cast comes before the division, as both counts are integers and would otherwise give 0.
    const double findable = static_cast<double>(summary.findable_tracks) / summary.spotify_tracks;
    EXPECT_GT(findable, 0.88);
    EXPECT_LT(findable, 0.96);
    EXPECT_EQ(first.tidal.playlists.size(), 3u);
    EXPECT_EQ(first.tidal.playlists[0].title, "Road trip");
    EXPECT_EQ(first.tidal.playlists[0].number_of_tracks(), 20);
    EXPECT_EQ(first.tidal.settings.pending_polls, 2);

    // Real-world shapes: albums with country gaps and with two volumes, Spotify tracks without an
    // ISRC in each form, unavailable TIDAL tracks without one.
    int gapped = 0;
    int two_volumes = 0;
    for (const auto& [id, album] : first.tidal.albums) {
        bool gap = false;
        bool second_volume = false;
        for (const TidalTrackSpec& track : album.tracks) {
            // Reads the licence from the catalogue by track id and not from the album's own copy.
            // at() throws when an album lists a track the catalogue does not have, so the loop
            // also checks that the two agree.
            gap = gap || !first.tidal.tracks.at(track.id).licensed;
            second_volume = second_volume || track.volume_number == 2;
        }
        // Adds one per album however many of its tracks are unlicensed, so the bounds below speak
        // of albums and not of tracks.
        gapped += gap ? 1 : 0;
        two_volumes += second_volume ? 1 : 0;
    }
    EXPECT_GT(gapped, 5);
    EXPECT_GT(two_volumes, 5);
    std::set<std::string> no_isrc_forms;
    for (const SpotifyPlaylistSpec& playlist : first.spotify.playlists) {
        for (const Json& item : playlist.items) {
            // Leaves out null entries, episodes and local files, which are no catalogue tracks and
            // say nothing about how a catalogue track comes without its ISRC.
            if (!item.is_object() || item.value("type", "") != "track" || item["is_local"] == true) continue;
            // Tells three forms apart: no external_ids key, external_ids set to null, and an isrc
            // with empty text. The "-" default keeps an object without an isrc key from counting
            // as empty text. A set collects the forms, so its size is 3 only when each one occurs
            // at least once.
            if (!item.contains("external_ids")) {
                no_isrc_forms.insert("absent");
            } else if (item["external_ids"].is_null()) {
                no_isrc_forms.insert("null");
            } else if (item["external_ids"].value("isrc", "-") == "") {
                no_isrc_forms.insert("empty text");
            }
        }
    }
    EXPECT_EQ(no_isrc_forms.size(), 3u);
    // Counts tracks that are both unavailable and without an ISRC; the condition groups before the
    // conditional operator, so each such track adds one.
    int unavailable_without_isrc = 0;
    for (const auto& [id, track] : first.tidal.tracks)
        unavailable_without_isrc += !track.available && track.isrc.empty() ? 1 : 0;
    EXPECT_GT(unavailable_without_isrc, 0);
}

}  // namespace
}  // namespace listferry::testing
