/*
 * Checks the text functions in two ways: against ICU called directly, over a broad set of samples,
 * and against tables of inputs with exact expected results. The icu_ helpers convert UTF-8 to
 * UTF-16, apply one ICU operation and convert back, so both sides are compared as UTF-8 bytes.
 * Ill-formed input runs through most of the tests, because the functions that return new text must
 * repair it, while trim_view returns the original bytes.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace listferry {
namespace {

// ICU's own answers, to hold the byte-wise ASCII paths to.
icu::UnicodeString icu_text(std::string_view utf8) {
    // fromUTF8 turns ill-formed bytes into U+FFFD, so the answers of these helpers are always
    // well-formed, as those of the adapter must be.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string icu_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string icu_lower(std::string_view utf8) {
    icu::UnicodeString text = icu_text(utf8);
    // The root locale keeps the result independent of the machine's settings; under a Turkish
    // locale "I" would become a dotless i.
    text.toLower(icu::Locale::getRoot());
    return icu_utf8(text);
}

std::string icu_nfd(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // The normalizer is a shared instance owned by ICU and must not be deleted.
    const icu::UnicodeString out =
        icu::Normalizer2::getNFDInstance(status)->normalize(icu_text(utf8), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return icu_utf8(out);
}

std::string icu_trim(std::string_view utf8) {
    const icu::UnicodeString text = icu_text(utf8);
    // Both indexes count UTF-16 units, and moveIndex32 steps over whole code points, so a
    // surrogate pair is never split. If everything is white space, begin reaches end and the
    // second loop does not run.
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1))))
        end = text.moveIndex32(end, -1);
    return icu_utf8(text.tempSubStringBetween(begin, end));
}

// Texts for the comparisons with ICU: every ASCII byte, alone and between letters, plus titles and names.
std::vector<std::string> sample_texts() {
    std::vector<std::string> texts = {"",
                                      "Song - Live (2011) [Remastered]",
                                      "  HELLO World\t\n",
                                      "AC/DC & Queen, feat. Someone",
                                      "\x0B\x0C\r Intro \x1C\x1F",
                                      "Élan",
                                      "İstanbul",
                                      "ΟΔΟΣ ΣΟΦΟΣ",
                                      "Straße ẞ",
                                      "\u3000\u00A0Tokyo\u2003\u0085",
                                      "Cafe\u0301",
                                      "\u200BZero\u200B",
                                      "Bad \xFF bytes \xE3\x80"};
    std::string all_ascii;
    for (int c = 0; c < 0x80; ++c) {
        all_ascii.push_back(static_cast<char>(c));
        // The constructor with a count keeps the zero byte as a real character; a C string would
        // end there and give an empty text.
        texts.push_back(std::string(1, static_cast<char>(c)));
        // For a tab this gives "\taZ\t": trimming must take both ends, and lower-casing must
        // change only the Z.
        texts.push_back(std::string(1, static_cast<char>(c)) + "aZ" + std::string(1, static_cast<char>(c)));
    }
    texts.push_back(all_ascii);
    return texts;
}

TEST(TextAdapter, AgreesWithIcuOnAsciiAndOtherTexts) {
    for (const std::string& text : sample_texts()) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(text::to_lower(text), icu_lower(text));
        EXPECT_EQ(text::normalize_nfd(text), icu_nfd(text));
        EXPECT_EQ(text::trim(text), icu_trim(text));
        // trim_view only narrows the range and keeps bad bytes, while trim also repairs them.
        // Repairing the view must therefore give the same text as trim.
        EXPECT_EQ(text::trim(text), text::to_valid_utf8(text::trim_view(text)));
    }
}

TEST(TextAdapter, AsciiWhiteSpaceIsTheUnicodeWhiteSpace) {
    for (char32_t c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(static_cast<int>(c));
        // Tab to carriage return are U+0009 to U+000D, which with the space makes six. The
        // separators U+001C to U+001F do not have the Unicode White_Space property, though some
        // other definitions count them.
        const bool white = c == ' ' || (c >= '\t' && c <= '\r');
        EXPECT_EQ(text::is_white_space(c), white);
    }
}

TEST(TextAdapter, LowerCaseUsesFullMappingsAndContext) {
    // One code point becomes two, i and a combining dot, so the text grows from 2 bytes to 3.
    // Lower-casing cannot be done in place or one code point at a time.
    EXPECT_EQ(text::to_lower("İ"), "i\u0307");
    EXPECT_EQ(text::to_lower("ΟΔΟΣ ΣΟΦΟΣ"), "οδος σοφος");  // final sigma where a word ends
    EXPECT_EQ(text::to_lower("ẞ"), "ß");
    EXPECT_EQ(text::to_lower("ABC-xyz [1]"), "abc-xyz [1]");
}

TEST(TextAdapter, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"\u3000\u00A0 Song\u2003\u0085\u2028", "Song"},
        {"\u200BSong\u200B", "\u200BSong\u200B"},  // zero width space is no white space
        {" \t", ""},
        {"a b", "a b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(text::trim(c.in), c.out);
        EXPECT_EQ(text::trim_view(c.in), c.out);
    }
}

TEST(TextAdapter, IllFormedBytesReadAsReplacementCharacters) {
    struct Case {
        std::string_view in;
        std::string_view repaired;
    };
    // The number of replacements depends on how far a sequence could have been valid. E3 80 is a
    // proper start of a three-byte character, so it yields one. ED may not be followed by A0, so
    // ED A0 80 yields one for each byte.
    const Case cases[] = {
        {"\xFF", "\uFFFD"},
        {"ok\xC3", "ok\uFFFD"},                  // truncated sequence
        {"\xE3\x80 x", "\uFFFD x"},              // one replacement for the whole truncated sequence
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\x80\xE3\x80\x80", "\uFFFD\u3000"},    // stray trail byte before an ideographic space
        {"é\u3000", "é\u3000"},                  // well-formed text is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        // Text is valid exactly when repairing changes nothing, which here is true of the last row
        // alone.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.repaired);
        EXPECT_EQ(text::to_valid_utf8(c.in), c.repaired);
        EXPECT_EQ(text::to_utf8(text::to_code_points(c.in)), c.repaired);
        // Each function must treat bad bytes as if the text had been repaired first, so both calls
        // have to agree.
        EXPECT_EQ(text::to_lower(c.in), text::to_lower(c.repaired));
        EXPECT_EQ(text::normalize_nfd(c.in), text::normalize_nfd(c.repaired));
        EXPECT_EQ(text::trim(c.in), text::trim(c.repaired));
    }
    EXPECT_EQ(text::trim_view(" \xFF\xE3\x80\x80"), "\xFF");  // the ill-formed byte stays, the space goes
}

TEST(TextAdapter, CodePointsRoundTrip) {
    // Holds one character each of 1, 2, 3 and 4 bytes in UTF-8, so every encoded length is decoded
    // and encoded again.
    const std::string text = "a\u00E9\u6771\U0001F3B5";
    EXPECT_EQ(text::to_code_points(text), (std::u32string{U'a', U'\u00E9', U'\u6771', U'\U0001F3B5'}));
    EXPECT_EQ(text::to_utf8(text::to_code_points(text)), text);
    EXPECT_TRUE(text::is_ascii("plain text"));
    EXPECT_FALSE(text::is_ascii("caf\xC3\xA9"));
}

TEST(TextAdapter, PrintableReplacesEveryControlCharacterAndKeepsTheRest) {
    const std::string mark = "\uFFFD";
    struct Case {
        std::string_view in;
        std::string out;
    };
    // Only the control character itself is replaced, not the sequence it starts: "\x1b[2J" keeps
    // its "[2J", which is harmless as plain text once the escape is gone.
    const Case cases[] = {
        {"Caf\u00E9 \u6771 \U0001F3B5 \u00A0\u00FF", "Caf\u00E9 \u6771 \U0001F3B5 \u00A0\u00FF"},
        {"a\nb\rc\td", "a" + mark + "b" + mark + "c" + mark + "d"},
        {"\x1b[2J\x1b]0;title\x07", mark + "[2J" + mark + "]0;title" + mark},
        {std::string_view("nul\0x", 5), "nul" + mark + "x"},
        {"del\x7f", "del" + mark},
        {"c1 \u0085 \u009b6n \u009f", "c1 " + mark + " " + mark + "6n " + mark},  // NEL, CSI, APC
        {"raw \x9b"
         "6n",
         "raw " + mark + "6n"},  // a lone C1 byte is ill-formed UTF-8
        {"\x1f \x20", mark + "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(text::printable(c.in), c.out);
    }
    // Tries every code point below U+0200, where all the controls are, then samples the rest. A
    // step of 0x101 also moves the low byte, giving 0x200, 0x301, 0x402 and so on.
    for (char32_t c = 0; c < 0x110000; c += (c < 0x200 ? 1 : 0x101)) {
        // Surrogates have no well-formed UTF-8 form, so they could not come back unchanged.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const std::string one = text::to_utf8(std::u32string(1, c));
        EXPECT_EQ(text::printable(one), control ? mark : one) << static_cast<unsigned>(c);
    }
}

TEST(TextAdapter, CutLongKeepsWholeCharactersAndSaysHowMuchWentAway) {
    // The limit counts bytes, and a text of exactly that length is returned whole, without a note.
    EXPECT_EQ(text::cut_long("short", 5), "short");
    EXPECT_EQ(text::cut_long("abcdef", 4), "abcd … [2 bytes cut]");
    // The text has 6 bytes and é takes the third and fourth, so a limit of 3 falls inside it. The
    // cut moves back to 2 bytes, which leaves 4 to report.
    EXPECT_EQ(text::cut_long("ab\u00E9cd", 3), "ab … [4 bytes cut]");  // é is not split
    // The note comes on top of the limit, so the result is longer than 4096 bytes. The number in
    // it is 1048576 - 4096 = 1044480.
    EXPECT_EQ(text::cut_long(std::string(1 << 20, 'x'), 4096).size(),
              4096 + std::string(" … [1044480 bytes cut]").size());
}

TEST(TextAdapter, FoldKeepsTheLettersAndDigitsOfEveryScript) {
    struct Case {
        std::string in, out;
    };
    // An apostrophe vanishes without a gap, so "Don't" gives "dont", while a dash separates words.
    // Runs of separators become one space and none stay at the ends. An ampersand turns into the
    // word "and", with or without spaces around it, but other signs such as + and = are dropped.
    const Case cases[] = {
        {"Don’t Stop – Live", "dont stop live"},
        {"Don't  Stop-Live!", "dont stop live"},
        {"Rock & Roll", "rock and roll"},
        {"Rock&Roll", "rock and roll"},
        {"Café", "cafe"},
        {"CAFE\u0301", "cafe"},
        {"Straße", "strasse"},  // full case folding
        {"İstanbul", "istanbul"},
        {"ＳＯＮＧ（Ｌｉｖｅ）", "song live"},  // compatibility forms
        {"ﬁne", "fine"},
        {"Ночь", "ночь"},
        {"ΤΡΑΓΟΥΔΙ", "τραγουδι"},
        {"夜に駆ける", "夜に駆ける"},
        {"사랑해", text::fold("사랑해")},  // Hangul stays letters (as its jamo)
        {"2 + 2 = 4", "2 2 4"},
        {"…", ""},
        {"  ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::fold(c.in), c.out);
    }
    // The Hangul row above takes its expected text from fold itself, so these two checks carry the
    // weight: the letters are not dropped, and different words stay different.
    EXPECT_FALSE(text::fold("사랑해").empty());
    EXPECT_NE(text::fold("사랑해"), text::fold("안녕"));
    EXPECT_EQ(text::fold("\xFF"), "");  // an ill-formed byte is the replacement character, no letter
}

}  // namespace
}  // namespace listferry
