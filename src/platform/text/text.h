// text.h: the Unicode operations the engine needs, on UTF-8 text, with ICU kept out of sight.
// Invalid UTF-8 never fails: each ill-formed sequence reads as U+FFFD (the replacement character).
// Pure ASCII text takes byte-wise paths that give the same results as ICU without its cost.
// Threads: any thread, any number at once; nothing here keeps state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace listferry::text {

// The code points of `utf8`.
std::u32string to_code_points(std::string_view utf8);

// UTF-8 of `code_points`.
std::string to_utf8(std::u32string_view code_points);

// Canonical decomposition (Normalization Form D).
std::string normalize_nfd(std::string_view utf8);

// Compatibility normalisation (NFKC): full-width, styled and other compatibility forms become their
// plain characters, so "（Live）" reads "(Live)" and "ﬁ" reads "fi".
std::string normalize_nfkc(std::string_view utf8);

// The text as matching compares it: NFKC with full case folding, Latin letters written in plain
// ASCII (ø -> o, đ -> d, ı -> i, æ -> ae), combining marks taken off, apostrophes dropped (so "Don’t"
// and "Don't" both read "dont"), "&" read as the word "and", and every other character that is not
// a letter or a digit a word break; the words joined by single spaces. Letters and digits of every
// script are kept: "Don’t Stop – Live" -> "dont stop live", "Ночь" -> "ночь". Text of punctuation
// alone folds to "".
std::string fold(std::string_view utf8);

// `utf8` written in Latin letters by Unicode's transliteration rules, then in ASCII where a Latin
// letter has a plain form: "Река" -> "Reka", "Звёзды" -> "Zvezdy". Scripts without such rules, and
// the readings of Han characters in Japanese, come out only roughly. ASCII text comes back unchanged.
std::string to_latin(std::string_view utf8);

// Unicode default lower-case conversion with full mappings (U+0130 becomes "i" + U+0307).
std::string to_lower(std::string_view utf8);

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `utf8` without leading and trailing Unicode white space.
std::string trim(std::string_view utf8);

// The same cut as `trim`, as a view into `utf8`; ill-formed bytes are kept as they are (they are never
// white space, so the cut falls where `trim` puts it).
std::string_view trim_view(std::string_view utf8);

// True when every byte is ASCII (below 0x80).
bool is_ascii(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `utf8` with each ill-formed sequence replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view utf8);

// `utf8` made safe to print or write as one line: control characters (C0, line breaks, tab and
// escape included; DEL; C1, U+0080 to U+009F) and ill-formed sequences become U+FFFD, a mark that
// shows something was there and that no terminal or line-based reader acts on.
std::string printable(std::string_view utf8);

// `utf8` unchanged when it has at most `max_bytes` bytes; else its first bytes up to a character
// boundary within `max_bytes`, then " … [N bytes cut]".
std::string cut_long(std::string_view utf8, std::size_t max_bytes);

}  // namespace listferry::text
