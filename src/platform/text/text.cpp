#include "platform/text/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace listferry::text {

namespace {

// ICU's UTF-8 functions copy ill-formed bytes unchanged, so they get text with U+FFFD in their place:
// `utf8` itself when well-formed, else the repaired copy kept in `storage`.
icu::StringPiece well_formed_piece(std::string_view utf8, std::string& storage) {
    if (!is_valid_utf8(utf8)) {
        storage = to_valid_utf8(utf8);
        utf8 = storage;
    }
    return {utf8.data(), static_cast<int32_t>(utf8.size())};
}

// One of ICU's shared normalizers (`get` is its getter), or a failure naming `what`.
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*get)(UErrorCode&), const char* what) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status) || n == nullptr)
        throw std::runtime_error(std::string("ICU ") + what + " unavailable: " + u_errorName(status));
    return *n;
}

const icu::Normalizer2& nfd() {
    static const icu::Normalizer2& instance = normalizer(&icu::Normalizer2::getNFDInstance, "NFD normalizer");
    return instance;
}

const icu::Normalizer2& nfkc_instance() {
    static const icu::Normalizer2& instance =
        normalizer(&icu::Normalizer2::getNFKCInstance, "NFKC normalizer");
    return instance;
}

const icu::Normalizer2& nfkc_casefold() {
    static const icu::Normalizer2& instance =
        normalizer(&icu::Normalizer2::getNFKCCasefoldInstance, "NFKC case folding");
    return instance;
}

std::string normalize_with(const icu::Normalizer2& normalizer, std::string_view utf8, const char* what) {
    std::string repaired;
    const icu::StringPiece source = well_formed_piece(utf8, repaired);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 2);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    normalizer.normalizeUTF8(0, source, sink, nullptr, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + " failed: " + u_errorName(status));
    return out;
}

// A transliterator of this thread (ICU's are not safe to share while they work).
icu::Transliterator& transliterator(const char* id) {
    thread_local std::unique_ptr<icu::Transliterator> latin_ascii;
    thread_local std::unique_ptr<icu::Transliterator> any_latin;
    std::unique_ptr<icu::Transliterator>& slot =
        std::string_view(id) == "Latin-ASCII" ? latin_ascii : any_latin;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(
            icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !slot)
            throw std::runtime_error(std::string("ICU transliterator ") + id +
                                     " unavailable: " + u_errorName(status));
    }
    return *slot;
}

std::string transliterate(const char* id, std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    transliterator(id).transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Apostrophes join the letters around them: ' ’ ‘ ʼ ` ´ and the full-width one.
bool is_apostrophe(char32_t c) {
    return c == U'\'' || c == U'\u2019' || c == U'\u2018' || c == U'\u02BC' || c == U'`' || c == U'\u00B4' ||
           c == U'\uFF07';
}

// Letters, digits and the marks that letters of some scripts are written with (the spacing ones).
bool is_word_character(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_isalnum(cp)) return true;
    const int8_t type = u_charType(cp);
    return type == U_COMBINING_SPACING_MARK || type == U_OTHER_NUMBER || type == U_LETTER_NUMBER;
}

// The folded words of `code_points` (already case-folded and decomposed), as fold() joins them.
template <class Points>
std::string join_words(const Points& code_points) {
    std::u32string out;
    bool pending_break = false;
    auto add_break = [&] { pending_break = !out.empty(); };
    for (const auto point : code_points) {
        const auto c = static_cast<char32_t>(point);
        if (is_apostrophe(c)) continue;
        const int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
        if (c == U'&') {
            add_break();
            if (pending_break) out.push_back(U' ');
            out += U"and";
            pending_break = true;
            continue;
        }
        if (!is_word_character(c)) {
            add_break();
            continue;
        }
        if (pending_break) out.push_back(U' ');
        pending_break = false;
        out.push_back(c);
    }
    return to_utf8(out);
}

// The White_Space code points below 0x80: tab, line feed, vertical tab, form feed, carriage return, space.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string ascii_to_lower(std::string_view ascii) {
    std::string out(ascii);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
    // One pass without an early exit, so the compiler can vectorize it.
    unsigned char seen = 0;
    for (const char c : bytes) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

bool is_valid_utf8(std::string_view bytes) {
    if (is_ascii(bytes)) return true;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view utf8) {
    if (is_valid_utf8(utf8)) return std::string(utf8);
    return to_utf8(to_code_points(utf8));
}

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
        if (error) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
    }
    return out;
}

std::string normalize_nfd(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);  // no ASCII code point has a decomposition
    return normalize_with(nfd(), utf8, "NFD normalization");
}

std::string normalize_nfkc(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);  // ASCII is NFKC already
    return normalize_with(nfkc_instance(), utf8, "NFKC normalization");
}

std::string fold(std::string_view utf8) {
    if (is_ascii(utf8)) return join_words(ascii_to_lower(utf8));
    // Case folding with compatibility forms, then the accents split off so that they can be dropped.
    const std::string folded = normalize_with(nfkc_casefold(), utf8, "NFKC case folding");
    return join_words(to_code_points(normalize_nfd(transliterate("Latin-ASCII", folded))));
}

std::string to_latin(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);
    std::string repaired;
    const icu::StringPiece source = well_formed_piece(utf8, repaired);
    return transliterate("Any-Latin; Latin-ASCII",
                         std::string_view(source.data(), static_cast<std::size_t>(source.size())));
}

std::string to_lower(std::string_view utf8) {
    // In ASCII text only A to Z change, and no mapping there depends on context or locale.
    if (is_ascii(utf8)) return ascii_to_lower(utf8);
    std::string repaired;
    const icu::StringPiece source = well_formed_piece(utf8, repaired);
    std::string out;
    out.reserve(utf8.size() + 4);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);  // "": the root locale
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("lower-casing failed: ") + u_errorName(status));
    return out;
}

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0; }

std::string_view trim_view(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < length) {
        if (bytes[begin] < 0x80) {
            if (!is_ascii_white_space(bytes[begin])) break;
            ++begin;
            continue;
        }
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, next, length, c);
        if (!is_white_space(static_cast<char32_t>(c))) break;
        begin = next;
    }
    // A white space code point is a well-formed sequence that starts with a lead byte, and no earlier
    // sequence takes a lead byte as its trail; so the last code point is white space exactly when the
    // bytes from the last lead byte on decode to white space.
    int32_t end = length;
    while (end > begin) {
        if (bytes[end - 1] < 0x80) {
            if (!is_ascii_white_space(bytes[end - 1])) break;
            --end;
            continue;
        }
        int32_t start = end - 1;
        while (start > begin && end - start < U8_MAX_LENGTH && U8_IS_TRAIL(bytes[start])) --start;
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, next, end, c);
        if (next != end || !is_white_space(static_cast<char32_t>(c))) break;
        end = start;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trim(std::string_view utf8) { return to_valid_utf8(trim_view(utf8)); }

std::string printable(std::string_view utf8) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
    const std::string valid = to_valid_utf8(utf8);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += REPLACEMENT;
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            out += REPLACEMENT;  // U+0080 to U+009F: C2 80 to C2 9F in well-formed UTF-8
            ++i;
        } else {
            out += valid[i];
        }
    }
    return out;
}

std::string cut_long(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return std::string(utf8);
    std::size_t kept = max_bytes;
    // Back to the start of a sequence, so no character is split.
    while (kept > 0 && (static_cast<unsigned char>(utf8[kept]) & 0xC0) == 0x80) --kept;
    return std::string(utf8.substr(0, kept)) + " … [" + std::to_string(utf8.size() - kept) + " bytes cut]";
}

}  // namespace listferry::text
