#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <utility>

#include "platform/tasks/stop.h"
#include "platform/text/text.h"

namespace listferry::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim_ascii(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

TransportError classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportError::dns;
        case CURLE_COULDNT_CONNECT:
            return TransportError::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError::timeout;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransportError::reset;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return TransportError::tls;
        default:
            return TransportError::other;
    }
}

// Where the answer body goes, and how much of it is taken.
struct BodySink {
    std::string* body;
    std::size_t cap;
    bool over_cap = false;
};

// Called with the decoded body, piece by piece: a piece that would take the body past its cap ends
// the transfer (libcurl fails it with CURLE_WRITE_ERROR) before it is stored.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t length = size * count;
    if (length > sink->cap - sink->body->size()) {
        sink->over_cap = true;
        return 0;
    }
    sink->body->append(data, length);
    return length;
}

// A control character in a header field would end its line early and start a line of its own.
bool is_header_safe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear();  // a new header block (after 100 Continue or an interim answer)
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        response->headers.emplace_back(trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
    return size * count;
}

// Locks for the share handle's DNS cache and TLS sessions.
struct ShareLocks {
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<ShareLocks*>(user)->locks[data].unlock();
}

// Owns one curl object, as cpr's CurlHolder does: `Free` releases it with its owner; moved, never
// copied. A moved-from owner holds nothing.
template <class T, auto Free>
class CurlOwner {
public:
    CurlOwner() = default;
    // Takes `made`, what a curl constructor gave. Throws std::bad_alloc when that is nothing.
    explicit CurlOwner(T* made) : owned_(made) {
        if (owned_ == nullptr) throw std::bad_alloc();
    }
    ~CurlOwner() {
        if (owned_ != nullptr) Free(owned_);
    }
    CurlOwner(CurlOwner&& other) noexcept : owned_(std::exchange(other.owned_, nullptr)) {}
    CurlOwner& operator=(CurlOwner&& other) noexcept {
        std::swap(owned_, other.owned_);  // the other frees what this held
        return *this;
    }
    CurlOwner(const CurlOwner&) = delete;
    CurlOwner& operator=(const CurlOwner&) = delete;

    [[nodiscard]] T* get() const { return owned_; }

protected:
    T* owned_ = nullptr;
};

using EasyHandle = CurlOwner<CURL, curl_easy_cleanup>;
// Shares the DNS cache and TLS sessions between easy handles. REQUIRES: freed after every easy
// handle that uses it.
using ShareHandle = CurlOwner<CURLSH, curl_share_cleanup>;

// The header lines of one request.
class HeaderList : public CurlOwner<curl_slist, curl_slist_free_all> {
public:
    // Adds `line` at the end. Throws std::bad_alloc.
    void append(const std::string& line) {
        curl_slist* extended = curl_slist_append(owned_, line.c_str());
        if (extended == nullptr) throw std::bad_alloc();
        owned_ = extended;
    }
};

// A share handle that shares the DNS cache and TLS sessions, locking through `locks`.
ShareHandle make_share(ShareLocks& locks) {
    ShareHandle share(curl_share_init());
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, &locks);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

const char* describe(TransportError error) {
    switch (error) {
        case TransportError::none:
            return "answered";
        case TransportError::dns:
            return "host name not resolved";
        case TransportError::connect:
            return "connection failed";
        case TransportError::timeout:
            return "timed out";
        case TransportError::reset:
            return "connection reset";
        case TransportError::tls:
            return "TLS failure";
        case TransportError::other:
            return "transport failure";
        case TransportError::too_large:
            return "answer too large";
        case TransportError::refused:
            return "not sent";
    }
    return "transport failure";
}

bool is_idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool RequestError::is_transient() const {
    if (throttled == Throttled::yes || incomplete) return true;
    if (response) return response->status == 429 || response->status >= 500;
    return transport == TransportError::dns || transport == TransportError::connect ||
           transport == TransportError::timeout || transport == TransportError::reset;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl failed to start");
    });
}

// The idle easy handles of a Client and the share handle they use. Members are freed in reverse
// order: the easy handles before the share handle, and that before its locks.
struct Client::Pool {
    ShareLocks share_locks;
    const ShareHandle share = make_share(share_locks);

    std::mutex mutex;
    std::vector<EasyHandle> idle;  // guarded by mutex
    std::size_t created = 0;       // guarded by mutex

    EasyHandle take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
            ++created;
        }
        return EasyHandle(curl_easy_init());
    }

    void give_back(EasyHandle handle) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(handle));
    }
};

// libcurl starts before the pool's share handle is made.
Client::Client() : pool_((global_init(), std::make_unique<Pool>())) {}

Client::~Client() = default;

std::size_t Client::handles_created() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->created;
}

namespace {

// Ends a transfer once its thread's stop is asked (libcurl asks at least once a second).
int end_on_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

Outcome Client::perform(const Request& request) {
    const std::stop_token stop = tasks::current_stop();
    if (stop.stop_requested()) throw tasks::StopRequested{};
    Outcome outcome;
    for (const auto& [name, value] : request.headers) {
        if (!is_header_safe(name) || !is_header_safe(value)) {
            outcome.error = TransportError::refused;
            outcome.error_text = "a control character in the header field '" +
                                 (is_header_safe(name) ? name : std::string("?")) + "'";
            return outcome;
        }
    }

    // Gives the handle back on every path, so its open connections serve later requests.
    struct Lease {
        Pool& pool;
        EasyHandle owned;
        ~Lease() { pool.give_back(std::move(owned)); }
    } lease{*pool_, pool_->take()};
    CURL* const handle = lease.owned.get();

    curl_easy_reset(handle);  // keeps open connections and caches
    char error_buffer[CURL_ERROR_SIZE] = {};
    HeaderList header_list;
    for (const auto& [name, value] : request.headers)
        header_list.append(value.empty() ? name + ";" : name + ": " + value);
    if (request.method != "GET" && !find_header(request.headers, "Expect")) header_list.append("Expect:");

    const auto timeout =
        request.timeout.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(REQUEST_TIMEOUT));
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, pool_->share.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_TIMEOUT).count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, request.low_speed.bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed.window.count()));
    // Refuses at once an answer whose stated length is past the cap; the decoded size is checked as
    // the body arrives (write_body), since a compressed answer states only its wire size.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_size));
    BodySink sink{&outcome.response.body, request.max_answer_size};
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &outcome.response);

    // libcurl sends a request again by itself when a reused connection closes before any byte of
    // the answer; a write may have been applied by then. On a fresh connection it never does that,
    // so a write is sent at most once and its caller decides what to do when no answer comes.
    if (!is_idempotent(request.method)) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    if (stop.stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, end_on_stop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    }

    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw tasks::StopRequested{};
    if (code != CURLE_OK) {
        if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
            outcome.error = TransportError::too_large;
            outcome.error_text = "larger than " + std::to_string(request.max_answer_size) + " bytes";
        } else {
            outcome.error = classify(code);
            outcome.error_text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        }
        outcome.response = Response{};
        // A handle whose transfer broke may hold a half-used connection; curl closes such ones itself.
        return outcome;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.response.status);
    return outcome;
}

Client& default_client() {
    static Client client;
    return client;
}

void raise_for_outcome(const Request& request, const Outcome& outcome) {
    // The address's path holds service ids and curl's text may quote the server: both are shown as
    // one line without control characters.
    const std::string where = text::printable(request.method + " " + redact_url(request.url));
    if (outcome.error == TransportError::too_large)
        throw RequestError(where + ": the answer was dropped (" + outcome.error_text + ")", outcome.error,
                           std::nullopt);
    if (outcome.error == TransportError::refused)
        throw RequestError(where + ": not sent (" + outcome.error_text + ")", outcome.error, std::nullopt);
    if (outcome.error != TransportError::none)
        throw RequestError(where + ": no answer (" + describe(outcome.error) + ": " +
                               text::printable(outcome.error_text) + ")",
                           outcome.error, std::nullopt);
    const long status = outcome.response.status;
    if (status < 200 || status > 299)
        throw RequestError(where + ": HTTP " + std::to_string(status), TransportError::none,
                           outcome.response);
}

Response send(Client& client, const Request& request) {
    Outcome outcome = client.perform(request);
    raise_for_outcome(request, outcome);
    return std::move(outcome.response);
}

std::string strip_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string environment_setting(const char* name, const std::string& fallback) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string redact_url(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    std::string out(url.substr(0, cut));
    // Drop any user-info ("user:password@") from the authority.
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto authority_end = out.find('/', scheme + 3);
        const auto at = out.find('@', scheme + 3);
        if (at != std::string::npos && (authority_end == std::string::npos || at < authority_end))
            out.erase(scheme + 3, at - scheme - 2);
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && value(text[i + 1]) >= 0 &&
                   value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += url_encode(name);
        out.push_back('=');
        out += url_encode(value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (!part.empty()) {
            const auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(url_decode(part), "");
            } else {
                out.emplace_back(url_decode(part.substr(0, eq)), url_decode(part.substr(eq + 1)));
            }
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace listferry::http
