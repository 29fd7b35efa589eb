/*
 * Obtains bearer tokens from the login host, renews them and fills in the user's session details
 * from the API. A login or refresh answer passes through take_token_answer into tokens_, and
 * read_sessions then adds the session id, user id and country once a login or stored token is in
 * place. tokens_ is the state shared by all threads: refresh_locked and take_token_answer expect
 * the caller to hold mutex_ exclusively, while current and read_sessions lock it themselves and
 * must be called without it. A refusal comes back as false, whereas a missing answer or failing
 * host throws, except while polling, where it may just mean another round.
 */
#include "platform/tidal/tokens.h"

#include <algorithm>
#include <mutex>

#include "platform/http/answer_values.h"
#include "platform/tasks/stop.h"
#include "platform/tidal/failures.h"

namespace listferry::tidal {

namespace {

// The seconds that `answer` states under `key`, taken within [shortest, longest]; `fallback` when it
// states none (absent or not a number).
std::chrono::seconds seconds_within(const Json& answer, const char* key, std::chrono::seconds fallback,
                                    std::chrono::seconds shortest, std::chrono::seconds longest) {
    // The fallback is returned as it stands, without clamping. For the poll interval, a stated 0
    // becomes 1 second, 600 becomes 60, and a missing or non-numeric value gives 5. A body that
    // failed to parse is not an object, so it takes the fallback too.
    if (!answer.is_object() || !answer.contains(key)) return fallback;
    return std::chrono::seconds(
        http::clamped_number(answer[key], shortest.count(), longest.count()).value_or(fallback.count()));
}

}  // namespace

// The client is kept as a pointer and not owned, so it must outlive this store.
TokenStore::TokenStore(Config config, http::Client& client) : config_(std::move(config)), client_(&client) {}

// Returns a copy, so a caller can build and send a request without holding the lock. It waits
// while a refresh is running, because that holds the lock exclusively.
Tokens TokenStore::current() const {
    std::shared_lock lock(mutex_);
    return tokens_;
}

void TokenStore::refresh_if_expiring() {
    std::unique_lock lock(mutex_);
    // The time is checked under the exclusive lock: threads that queued behind a refresh find
    // refresh_at moved on or empty, and do not refresh a second time.
    if (tokens_.refresh_at && std::chrono::steady_clock::now() >= *tokens_.refresh_at &&
        !tokens_.refresh_token.empty()) {
        // Cleared before the attempt, so a refresh that throws or is refused is not repeated ahead
        // of every later request. The next one then comes through refresh_if_current, and a
        // successful answer with a lifetime sets the time anew.
        tokens_.refresh_at.reset();
        refresh_locked();
    }
}

// Hands back the raw outcome without judging it, since its callers differ: a poll treats a missing
// answer as a reason to wait, a refresh throws for it.
http::Outcome TokenStore::send_auth(const std::vector<std::pair<std::string, std::string>>& form) {
    http::Request request;
    request.method = "POST";
    request.url = config_.auth_url + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = http::form_encode(form);
    return client_->perform(request);
}

// Callers check that the answer is an object with a non-empty access_token first, as the token is
// overwritten here unconditionally. The type check precedes every assignment, so a throw leaves
// the old tokens whole.
void TokenStore::take_token_answer(const Json& answer) {
    // The type goes into every Authorization header: only "Bearer" is taken, in one spelling.
    if (answer.contains("token_type") && !http::is_bearer(text_or(answer, "token_type")))
        throw LoginError("TIDAL's token answer is not for a bearer token");
    tokens_.token_type = "Bearer";
    tokens_.access_token = text_or(answer, "access_token");
    const std::string refresh = text_or(answer, "refresh_token");
    if (!refresh.empty()) tokens_.refresh_token = refresh;  // refresh answers usually keep the old one
    // With a lifetime of 3600 seconds and the margin of 60, the refresh falls due after 3540
    // seconds. Without a lifetime, refresh_at stays as it was.
    if (const auto lifetime = http::token_lifetime(answer))
        tokens_.refresh_at =
            std::chrono::steady_clock::now() + http::refresh_after(*lifetime, REFRESH_MARGIN);
    const Json& user = answer.contains("user") ? answer["user"] : Json();
    const std::int64_t uid = int_or(user, "userId", int_or(answer, "user_id", 0));
    // Zero stands for no id, so an answer that omits the user keeps the id already known; the
    // country is kept likewise when empty.
    if (uid != 0) tokens_.user_id = uid;
    const std::string country = text_or(user, "countryCode");
    if (!country.empty()) tokens_.country_code = country;
}

DeviceLogin TokenStore::start_device_login() {
    http::Request request;
    request.method = "POST";
    request.url = config_.auth_url + "/device_authorization";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = http::form_encode({{"client_id", config_.client_id}, {"scope", SCOPE}});
    const http::Outcome outcome = client_->perform(request);
    // An answered failure is read first, as it may mean a LoginError; raise_for_outcome then deals
    // with the case of no answer.
    if (outcome.error == http::TransportError::none &&
        (outcome.response.status < 200 || outcome.response.status > 299))
        std::rethrow_exception(read_failure_answer(Exchange::device_login_start,
                                                   request.method + " " + http::redact_url(request.url),
                                                   outcome.response)
                                   .failure);
    http::raise_for_outcome(request, outcome);
    const auto json = Json::parse(outcome.response.body, nullptr, false);
    DeviceLogin login;
    login.device_code = text_or(json, "deviceCode");
    login.user_code = text_or(json, "userCode");
    login.verification_uri_complete =
        text_or(json, "verificationUriComplete", text_or(json, "verificationUri"));
    login.expires_in =
        seconds_within(json, "expiresIn", DEVICE_LOGIN_LIFETIME, SHORTEST_DEVICE_LOGIN, LONGEST_DEVICE_LOGIN);
    login.interval =
        seconds_within(json, "interval", DEVICE_POLL_INTERVAL, SHORTEST_POLL_INTERVAL, LONGEST_POLL_INTERVAL);
    // Polling needs the device code and the user needs the link, so neither may be missing. An
    // empty user_code is let through.
    if (login.device_code.empty() || login.verification_uri_complete.empty())
        throw LoginError("TIDAL's device login answer holds no device code or link");
    return login;
}

bool TokenStore::pause(std::chrono::milliseconds duration, const std::stop_token& stop) const {
    // The thread's current stop ends the pause too (the real sleep returns at once then): without
    // this check the login would poll again straight away, over and over.
    const std::stop_token thread_stop = tasks::current_stop();
    const auto stopped = [&] { return stop.stop_requested() || thread_stop.stop_requested(); };
    // A default stop token can never be asked to stop, so one whole sleep is enough.
    if (!stop.stop_possible()) {
        config_.sleep(duration);
        return !stopped();
    }
    while (duration.count() > 0) {
        if (stopped()) return false;
        // The last step is cut to what remains: 250 ms is slept as 100, 100 and 50.
        const auto step = std::min(duration, STOP_CHECK_STEP);
        config_.sleep(step);
        duration -= step;
    }
    return !stopped();
}

void TokenStore::complete_device_login(const DeviceLogin& login, const std::stop_token& stop) {
    const auto deadline = std::chrono::steady_clock::now() + login.expires_in;
    auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(login.interval);
    const std::vector<std::pair<std::string, std::string>> form = {
        {"client_id", config_.client_id},
        {"client_secret", config_.client_secret},
        {"device_code", login.device_code},
        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
        {"scope", SCOPE}};
    while (std::chrono::steady_clock::now() < deadline) {
        if (stop.stop_requested()) throw LoginCancelled();
        const http::Outcome outcome = send_auth(form);
        if (outcome.error == http::TransportError::none) {
            const http::Response& response = outcome.response;
            if (response.status == 200) {
                const auto json = Json::parse(response.body, nullptr, false);
                if (!json.is_object() || text_or(json, "access_token").empty())
                    throw LoginError("TIDAL's token answer holds no access token");
                {
                    // The lock covers only the storing. read_sessions locks mutex_ itself, and a
                    // shared_mutex is not recursive, so holding it further would deadlock.
                    std::unique_lock lock(mutex_);
                    take_token_answer(json);
                }
                read_sessions();
                return;
            }
            const FailureAnswer answer = read_failure_answer(Exchange::device_login_poll, "", response);
            if (!answer.poll_again) std::rethrow_exception(answer.failure);
            // The longer interval lasts for the rest of this login: 5 seconds becomes 10, then 15,
            // up to 60.
            if (answer.slow_down)
                interval =
                    std::min<std::chrono::milliseconds>(interval + SLOW_DOWN_STEP, LONGEST_POLL_INTERVAL);
        }
        // Pending, throttled or no answer: wait and poll again while the code lives.
        if (!pause(interval, stop)) throw LoginCancelled();
    }
    throw LoginError("the TIDAL login expired before it was confirmed");
}

// The lock stays held during the request, so other threads wait for the new token. False means no
// refresh token, a refusal, or a 200 without an access token; tokens_ is then unchanged.
bool TokenStore::refresh_locked() {
    if (tokens_.refresh_token.empty()) return false;
    const http::Outcome outcome = send_auth({{"grant_type", "refresh_token"},
                                             {"refresh_token", tokens_.refresh_token},
                                             {"client_id", config_.client_id},
                                             {"client_secret", config_.client_secret},
                                             {"scope", SCOPE}});
    if (outcome.error != http::TransportError::none) {
        // Rebuilt for the error report with method and URL only, leaving out the form with its
        // refresh token and client secret.
        http::Request shown;
        shown.method = "POST";
        shown.url = config_.auth_url + "/token";
        http::raise_for_outcome(shown, outcome);
    }
    const http::Response& response = outcome.response;
    if (response.status == 200) {
        const auto json = Json::parse(response.body, nullptr, false);
        if (!json.is_object() || text_or(json, "access_token").empty()) return false;
        take_token_answer(json);
        return true;
    }
    const FailureAnswer answer =
        read_failure_answer(Exchange::refresh, "POST " + config_.auth_url + "/token", response);
    if (answer.failure) std::rethrow_exception(answer.failure);
    return false;  // refused: the stored login is no longer valid
}

bool TokenStore::refresh_if_current(const std::string& rejected) {
    std::unique_lock lock(mutex_);
    // If two threads are refused with token A, the first replaces it by B; the second, once it
    // gets the lock, sees B and returns without a request. `rejected` must therefore be the token
    // the refused request carried.
    if (tokens_.access_token != rejected) return true;  // another thread has refreshed already
    return refresh_locked();
}

bool TokenStore::read_sessions() {
    http::Request request;
    request.url = config_.api_url + "/sessions";
    const Tokens tokens = current();
    request.headers = {{"Authorization", tokens.token_type + " " + tokens.access_token}};
    const http::Outcome outcome = client_->perform(request);
    // Only a 401 counts as a refusal; other failures throw, so an outage is not mistaken for an
    // invalid login.
    if (outcome.error == http::TransportError::none && outcome.response.status == 401) return false;
    http::raise_for_outcome(request, outcome);
    const auto json = Json::parse(outcome.response.body, nullptr, false);
    std::unique_lock lock(mutex_);
    // Fields missing from the answer keep their present values.
    tokens_.session_id = text_or(json, "sessionId", tokens_.session_id);
    const std::int64_t uid = int_or(json, "userId", 0);
    if (uid != 0) tokens_.user_id = uid;
    tokens_.country_code = text_or(json, "countryCode", tokens_.country_code);
    return true;
}

bool TokenStore::load_oauth_session(const std::string& token_type, const std::string& access_token,
                                    const std::string& refresh_token) {
    {
        std::unique_lock lock(mutex_);
        if (!token_type.empty() && !http::is_bearer(token_type))
            throw LoginError("the stored TIDAL token type is not Bearer");
        // Starts from empty tokens so that no session id, user id or country of an earlier login
        // survives. refresh_at is empty too, so a stored token is renewed only after a refusal.
        tokens_ = Tokens{};
        tokens_.access_token = access_token;
        tokens_.refresh_token = refresh_token;
    }
    if (read_sessions()) return true;
    {
        // Scoped so that the lock is released before read_sessions takes it again.
        std::unique_lock lock(mutex_);
        if (!refresh_locked()) return false;
    }
    return read_sessions();
}

bool TokenStore::check_login() {
    if (current().access_token.empty()) return false;
    if (read_sessions()) return true;
    if (!refresh_if_current(current().access_token)) return false;
    return read_sessions();
}

}  // namespace listferry::tidal
