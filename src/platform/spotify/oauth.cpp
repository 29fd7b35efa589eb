#include "platform/spotify/oauth.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cstdlib>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/browser/browser.h"

namespace listferry::spotify {

namespace {

constexpr auto REFRESH_MARGIN = std::chrono::seconds(60);

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no cryptographic random source available");
    return bytes;
}

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    std::size_t i = 0;
    while (i + 2 < bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
        i += 3;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// "127.a.b.c" with each part a number up to 255; nothing else ("127.0.0.1.example.com" is a name).
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

const char* PAGE_DONE =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Autorización completada</h1><p>Ya puedes cerrar esta pestaña y volver a Listferry Sync.</p>"
    "</body></html>";
const char* PAGE_REFUSED =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Autorización rechazada</h1><p>Spotify no concedió el acceso. Ya puedes cerrar esta pestaña."
    "</p></body></html>";
const char* PAGE_BAD_REQUEST =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Solicitud no válida</h1><p>Esta respuesta no pertenece al inicio de sesión en curso.</p>"
    "</body></html>";

// Listeners waiting on each address ("host:port"), so that a newer login can end an older one.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, LoopbackListener*>& registry() {
    static std::map<std::string, LoopbackListener*> listeners;  // guarded by registry_mutex()
    return listeners;
}

// The fields of an OAuth error answer, or nothing when the body is not one.
std::pair<std::string, std::optional<std::string>> oauth_error_fields(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return {"", std::nullopt};
    std::string error;
    std::optional<std::string> description;
    if (const auto it = json.find("error"); it != json.end()) {
        if (it->is_string()) error = it->get<std::string>();
        if (it->is_object() && it->contains("message") && (*it)["message"].is_string())
            description = (*it)["message"].get<std::string>();
    }
    if (const auto it = json.find("error_description"); it != json.end() && it->is_string())
        description = it->get<std::string>();
    return {error, description};
}

}  // namespace

Endpoints Endpoints::from_environment() {
    Endpoints e;
    e.accounts_url = http::strip_trailing_slash(
        http::environment_setting("LISTFERRY_SPOTIFY_ACCOUNTS_URL", e.accounts_url));
    e.api_url = http::strip_trailing_slash(http::environment_setting("LISTFERRY_SPOTIFY_API_URL", e.api_url));
    return e;
}

std::string make_code_verifier() { return base64url(random_bytes(48)); }

std::string code_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string make_state() { return base64url(random_bytes(24)); }

std::string base64(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::optional<LoopbackAddress> parse_loopback(std::string_view uri) {
    constexpr std::string_view scheme = "http://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto slash = uri.find('/');
    std::string_view authority = uri.substr(0, slash);
    LoopbackAddress address;
    address.path = slash == std::string_view::npos ? "/" : std::string(uri.substr(slash));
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
            if (port > 65535) return std::nullopt;
        }
        address.port = port;
    }
    const bool loopback =
        address.host == "::1" || is_ipv4_loopback(address.host);  // Spotify refuses "localhost"
    if (!loopback) return std::nullopt;
    return address;
}

LoopbackListener::LoopbackListener(const LoopbackAddress& address, std::string state)
    : state_(std::move(state)), path_(address.path), server_(std::make_unique<httplib::Server>()) {
    const std::string shown =
        "http://" + (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
        ":" + std::to_string(address.port);
    key_ = address.host + ":" + std::to_string(address.port);
    // Exclusive use of the port: the library's default also sets SO_REUSEPORT, which would let
    // another program (or another copy of this one) bind the same address and receive the browser's
    // return, code included.
    server_->set_socket_options([](int fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server_->Get(path_, [this](const httplib::Request& request, httplib::Response& response) {
        const std::string given = request.has_param("state") ? request.get_param_value("state") : "";
        std::lock_guard lock(mutex_);
        if (done_ || given.empty() || given != state_) {
            // A stray or forged request neither completes nor ends the login.
            response.status = 400;
            response.set_content(PAGE_BAD_REQUEST, "text/html; charset=utf-8");
            return;
        }
        if (request.has_param("code")) {
            code_ = request.get_param_value("code");
            response.set_content(PAGE_DONE, "text/html; charset=utf-8");
        } else {
            error_ = request.has_param("error") ? request.get_param_value("error") : "invalid_request";
            if (request.has_param("error_description"))
                error_description_ = request.get_param_value("error_description");
            response.set_content(PAGE_REFUSED, "text/html; charset=utf-8");
        }
        done_ = true;
        ready_.notify_all();
    });

    std::lock_guard registry_lock(registry_mutex());
    if (const auto it = registry().find(key_); it != registry().end()) {
        it->second->supersede();  // ends the older attempt and frees the port
        registry().erase(it);
    }
    if (address.port == 0) {
        port_ = server_->bind_to_any_port(address.host);
        if (port_ < 0) throw OAuthError("cannot listen for Spotify's answer on " + shown);
    } else {
        if (!server_->bind_to_port(address.host, address.port))
            throw OAuthError("cannot listen for Spotify's answer on " + shown +
                             ": the address is in use by another program");
        port_ = address.port;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([server = server_.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only reaches a server that already runs; one stopped earlier would serve forever.
    while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    registry()[key_] = this;
}

LoopbackListener::~LoopbackListener() {
    {
        std::lock_guard registry_lock(registry_mutex());
        if (const auto it = registry().find(key_); it != registry().end() && it->second == this)
            registry().erase(it);
    }
    close();
}

void LoopbackListener::close() {
    std::call_once(closed_, [this] {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    });
}

void LoopbackListener::supersede() {
    {
        std::lock_guard lock(mutex_);
        superseded_ = true;
        ready_.notify_all();
    }
    close();
}

std::string LoopbackListener::wait_for_code(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool answered = ready_.wait_for(lock, timeout, [this] { return done_ || superseded_; });
    const bool superseded = superseded_ && !done_;
    const std::string code = code_;
    const std::string error = error_;
    const std::string description = error_description_;
    lock.unlock();

    {
        std::lock_guard registry_lock(registry_mutex());
        if (const auto it = registry().find(key_); it != registry().end() && it->second == this)
            registry().erase(it);
    }
    close();
    if (superseded) throw OAuthError("the Spotify login was replaced by a newer login attempt");
    if (!answered) throw OAuthError("no answer from Spotify's authorisation page in time", "timeout");
    if (!error.empty())
        throw OAuthError("Spotify authorisation failed: " + error, error,
                         description.empty() ? std::nullopt : std::optional<std::string>(description));
    return code;
}

OAuthManager::OAuthManager(OAuthOptions options, Endpoints endpoints, http::Client& client)
    : options_(std::move(options)), endpoints_(std::move(endpoints)), client_(&client) {}

std::string OAuthManager::authorize_url(const std::string& state, const std::string& challenge) const {
    std::vector<std::pair<std::string, std::string>> fields = {{"client_id", options_.client_id},
                                                               {"response_type", "code"},
                                                               {"redirect_uri", options_.redirect_uri}};
    if (is_pkce()) {
        fields.emplace_back("code_challenge_method", "S256");
        fields.emplace_back("code_challenge", challenge);
    }
    fields.emplace_back("scope", options_.scope);
    fields.emplace_back("state", state);
    return endpoints_.accounts_url + "/authorize?" + http::form_encode(fields);
}

bool OAuthManager::usable() const {
    return token_ && std::chrono::steady_clock::now() + REFRESH_MARGIN < token_->expires_at;
}

std::string OAuthManager::get_access_token() {
    {
        std::shared_lock lock(token_mutex_);
        if (usable()) return token_->access_token;
    }
    std::unique_lock lock(token_mutex_);
    if (usable()) return token_->access_token;
    refresh_or_log_in();
    return token_->access_token;
}

std::string OAuthManager::refresh_after_unauthorized(const std::string& rejected) {
    std::unique_lock lock(token_mutex_);
    if (token_ && token_->access_token != rejected) return token_->access_token;  // another thread refreshed
    refresh_or_log_in();
    return token_->access_token;
}

void OAuthManager::request_token(std::vector<std::pair<std::string, std::string>> fields) {
    http::Request request;
    request.method = "POST";
    request.url = endpoints_.accounts_url + "/api/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    if (options_.client_secret) {
        request.headers.emplace_back("Authorization",
                                     "Basic " + base64(options_.client_id + ":" + *options_.client_secret));
    } else {
        fields.emplace_back("client_id", options_.client_id);
    }
    request.body = http::form_encode(fields);
    request.timeout = options_.request_timeout;

    http::Outcome outcome = client_->perform(request);
    if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
    const http::Response& response = outcome.response;
    if (response.status != 200) {
        auto [error, description] = oauth_error_fields(response.body);
        if (response.status >= 500 || response.status == 429) http::raise_for_outcome(request, outcome);
        throw OAuthError("Spotify refused the token request (HTTP " + std::to_string(response.status) + ")",
                         error, description);
    }
    const auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string())
        throw OAuthError("Spotify's token answer holds no access token");
    Token token;
    token.access_token = json["access_token"].get<std::string>();
    if (json.contains("refresh_token") && json["refresh_token"].is_string()) {
        token.refresh_token = json["refresh_token"].get<std::string>();
    } else if (token_) {
        token.refresh_token = token_->refresh_token;  // an answer without one keeps the old one
    }
    const long long expires_in = json.contains("expires_in") && json["expires_in"].is_number()
                                     ? json["expires_in"].get<long long>()
                                     : 3600;
    token.expires_at = std::chrono::steady_clock::now() + std::chrono::seconds(expires_in);
    token_ = std::move(token);
}

void OAuthManager::refresh_or_log_in() {
    if (token_ && !token_->refresh_token.empty()) {
        try {
            refresh();
            return;
        } catch (const OAuthError& e) {
            // An expired or revoked refresh token means "log in again"; other refusals pass.
            if (e.error != "invalid_grant") throw;
            token_.reset();
        }
    }
    log_in();
}

void OAuthManager::refresh() {
    request_token({{"grant_type", "refresh_token"}, {"refresh_token", token_->refresh_token}});
}

std::string OAuthManager::receive_code_by_console(const std::string& url, const std::string& state) {
    if (options_.input == nullptr) throw OAuthError("no console to read the redirected address from");
    if (options_.output != nullptr)
        *options_.output << "Enter the URL you were redirected to: " << std::flush;
    std::string line;
    if (!std::getline(*options_.input, line)) throw OAuthError("no redirected address was entered");
    const auto q = line.find('?');
    std::string code;
    std::string error;
    std::string got_state;
    if (q != std::string::npos) {
        for (const auto& [name, value] : http::parse_query(std::string_view(line).substr(q + 1))) {
            if (name == "code") code = value;
            if (name == "error") error = value;
            if (name == "state") got_state = value;
        }
    }
    static_cast<void>(url);
    if (got_state != state)
        throw OAuthError("the redirected address does not belong to this login", "state_mismatch");
    if (!error.empty()) throw OAuthError("Spotify authorisation failed: " + error, error);
    if (code.empty()) throw OAuthError("the redirected address holds no authorisation code");
    return code;
}

void OAuthManager::log_in() {
    const std::string state = make_state();
    const std::string verifier = is_pkce() ? make_code_verifier() : std::string();
    const std::string url = authorize_url(state, is_pkce() ? code_challenge(verifier) : std::string());
    const auto loopback = parse_loopback(options_.redirect_uri);

    std::string code;
    if (is_pkce()) {
        if (!loopback)
            throw OAuthError(
                "the redirect address must be a loopback http address such as "
                "http://127.0.0.1:8888/callback");
        LoopbackListener listener(*loopback, state);
        if (options_.output != nullptr) *options_.output << "Opening the browser at: " << url << std::endl;
        if (!browser::open(url))
            throw OAuthError("no web browser could be started to authorise Spotify; open " +
                             http::redact_url(url) + " in a browser");
        code = listener.wait_for_code(options_.login_timeout);
    } else {
        // The console program prints the address in every case.
        if (options_.output != nullptr)
            *options_.output << "Open this address to authorise Spotify: " << url << std::endl;
        if (options_.open_browser && loopback) {
            LoopbackListener listener(*loopback, state);
            browser::open(url);
            code = listener.wait_for_code(options_.login_timeout);
        } else {
            code = receive_code_by_console(url, state);
        }
    }
    std::vector<std::pair<std::string, std::string>> fields = {
        {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", options_.redirect_uri}};
    if (is_pkce()) fields.emplace_back("code_verifier", verifier);
    request_token(std::move(fields));
}

}  // namespace listferry::spotify
