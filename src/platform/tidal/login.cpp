/*
 * Opens a TIDAL session from the stored token file or, when that gives no usable login, through
 * the device login, whose tokens are then written back for the next start. One Session object
 * serves both ways and ends up inside the returned V1Port. The YAML helpers keep the round trip
 * exact: what format_session_file writes must read back as the same text, and a missing value as
 * null.
 */
#include "platform/tidal/login.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "platform/browser/browser.h"
#include "platform/console/console.h"
#include "platform/files/private_file.h"
#include "platform/text/text.h"

namespace listferry::tidal {

namespace {

// A scalar in YAML's plain form when it reads back as the same text, else single- or double-quoted.
std::string yaml_scalar(const std::string& text) {
    static const std::regex plain_safe(R"(^[A-Za-z0-9_./+=-][A-Za-z0-9_./+=:-]*$)");
    // Words that YAML readers may take for null or a boolean; a token spelled "no" must be quoted
    // to stay text.
    static const std::regex special(
        R"(^(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N)$)");
    // Texts that may be read as numbers, such as 1234, 1e5, 0x1F or the base-60 form 12:30.
    static const std::regex number(
        R"(^[-+]?(\.?[0-9][0-9_]*(\.[0-9_]*)?([eE][-+]?[0-9]+)?|0x[0-9a-fA-F_]+|0o?[0-7_]+|\.(inf|Inf|INF|nan|NaN|NAN)|[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?)$)");
    // "Bearer" and "ab==" stay plain; "no", "1234", "a b" and "abc:" go on to the quoted forms.
    const bool plain = !text.empty() && std::regex_match(text, plain_safe) &&
                       !std::regex_match(text, special) && !std::regex_match(text, number) &&
                       text.back() != ':' && text.find(": ") == std::string::npos && text.front() != '-' &&
                       text.front() != '.';
    if (plain) return text;
    bool printable = true;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // count as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) printable = false;
    if (printable) {
        std::string out = "'";
        // Inside single quotes a quote is escaped by doubling it: it's becomes 'it''s'.
        for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // Only double quotes allow escapes, which control characters need: byte 0x07 is written as
    // \x07.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Whether a loaded YAML value counts as "something" (not empty, null, zero or false).
bool is_truthy(const YAML::Node& node) {
    // A missing or empty file leaves a null node, so it leads to the device login without a log
    // line.
    if (!node || node.IsNull()) return false;
    if (node.IsMap() || node.IsSequence()) return node.size() > 0;
    if (node.IsScalar()) {
        static const std::regex falsy(
            R"(^(|~|null|Null|NULL|false|False|FALSE|no|No|NO|off|Off|OFF|[-+]?0+(\.0*)?|[-+]?\.0+)$)");
        // A quoted scalar is text, whatever it says; only plain ones can be null, false or zero.
        if (node.Tag() == "!") return !node.Scalar().empty();
        // Plain 0, -0.0, no and ~ count as nothing; any other plain text is something, and the
        // caller then reports that it is no mapping.
        return !std::regex_match(node.Scalar(), falsy);
    }
    return false;
}

std::string required_entry(const YAML::Node& value, const char* key) {
    // Indexing a const node does not add the key; a missing one gives an undefined node, caught on
    // the next line. A null entry is defined but not a scalar, so a stored "access_token: null" is
    // refused as not being text.
    const YAML::Node entry = value[key];
    if (!entry) throw std::runtime_error(std::string("'") + key + "'");
    if (!entry.IsScalar()) throw std::runtime_error(std::string("'") + key + "' is not text");
    return entry.Scalar();
}

}  // namespace

std::string format_session_file(const std::optional<std::string>& access_token,
                                const std::optional<std::string>& refresh_token,
                                const std::optional<std::string>& session_id,
                                const std::optional<std::string>& token_type) {
    // A missing value becomes a bare null, while the text "null" comes out quoted, so the two stay
    // distinct.
    auto value = [](const std::optional<std::string>& v) {
        return v ? yaml_scalar(*v) : std::string("null");
    };
    return "access_token: " + value(access_token) + "\n" + "refresh_token: " + value(refresh_token) + "\n" +
           "session_id: " + value(session_id) + "\n" + "token_type: " + value(token_type) + "\n";
}

void forget_tidal_session() { std::filesystem::remove(TIDAL_SESSION_FILE); }

std::shared_ptr<V1Port> open_tidal_session(std::optional<Config> config,
                                           const std::function<void(const std::string&)>& on_url,
                                           const std::stop_token& stop) {
    // The token file holds two tokens of about a kilobyte each; far more is not a file we wrote.
    constexpr std::size_t MAX_SESSION_FILE_BYTES = std::size_t{64} * 1024;
    // A file that cannot be read means no earlier session; one that is not YAML fails the call here.
    // A link, a FIFO, another user's file or an oversized one is refused unread, with a message.
    YAML::Node stored;
    {
        std::optional<std::string> text;
        try {
            text = files::read_private_file(TIDAL_SESSION_FILE,
                                            {.max_bytes = MAX_SESSION_FILE_BYTES, .owned_by_user = true});
        } catch (const files::UnsafeFileError& e) {
            console::log_line(std::string("Error loading previous Tidal Session: \n") + e.what());
        } catch (const std::runtime_error&) {
            text.reset();  // unreadable: as if there were none
        }
        // Outside the try above on purpose of control flow: a parse error leaves the function
        // instead of starting a new login.
        if (text) stored = YAML::Load(*text);
    }

    auto session = std::make_shared<Session>(config ? *config : Config::from_environment());
    if (is_truthy(stored)) {
        try {
            if (!stored.IsMap()) throw std::runtime_error("the token file holds no mapping");
            const std::string token_type = required_entry(stored, "token_type");
            const std::string access_token = required_entry(stored, "access_token");
            const std::string refresh_token = required_entry(stored, "refresh_token");
            // A false result falls through to the device login silently; an exception does the
            // same after a log line. The session_id in the file is not needed for restoring.
            if (session->load_oauth_session(token_type, access_token, refresh_token))
                return std::make_shared<V1Port>(session);
        } catch (const std::exception& e) {
            console::log_line(std::string("Error loading previous Tidal Session: \n") + e.what());
        }
    }

    const DeviceLogin login = session->start_device_login();
    std::string link = login.verification_uri_complete;
    if (link.rfind("https://", 0) != 0) link = "https://" + link;
    if (on_url) {
        on_url(link);
    } else {
        // Only the printed copy passes through text::printable; the browser gets the link
        // unchanged.
        console::log_line("Login with the webbrowser: " + text::printable(link));
        browser::open(link);
    }
    // Blocks until the login ends and throws when it fails or is cancelled, so the token file
    // below is written only after a completed login.
    session->complete_device_login(login, stop);

    // Empty strings are stored as null rather than as empty text.
    auto known = [](const std::string& v) {
        return v.empty() ? std::nullopt : std::optional<std::string>(v);
    };
    // Written before the port is returned: a failed write fails the whole call, even though the
    // login itself succeeded.
    files::write_private_file(
        TIDAL_SESSION_FILE,
        format_session_file(known(session->access_token()), known(session->refresh_token()),
                            known(session->session_id()), known(session->token_type())));
    return std::make_shared<V1Port>(session);
}

}  // namespace listferry::tidal
