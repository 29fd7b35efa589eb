/*
 * Decides whether a TIDAL track is the recording a Spotify track names, and which of several
 * candidates is best. Raw titles, version labels and artist names are first cut and folded into a
 * TrackRecord: comparison keys, version flags and credits. compare_tracks then weighs two records,
 * by ISRC first and otherwise by title, artists, version and length in turn, and the ranking
 * functions order candidates by the verdicts it gave. Albums go through the same title cutting and
 * credit comparison. Nothing here sends a request or keeps state between calls.
 */
#include "engine/match/matching.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "platform/text/text.h"

namespace listferry::sync {

namespace {

using Words = std::vector<std::string_view>;

// Gives views into `folded`, not copies, so the caller has to keep that string alive in a variable
// for as long as it uses the words. Runs of spaces give no empty words: in "a  b" the second space
// is found at `start` itself and is skipped.
Words split_words(std::string_view folded) {
    Words words;
    std::size_t start = 0;
    while (start < folded.size()) {
        const std::size_t end = std::min(folded.find(' ', start), folded.size());
        if (end > start) words.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Compares whole words, so "live" is not found in "alive" or "lives".
bool has_word(const Words& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Prefix test for words with several endings: "remaster" also finds "remastered" and
// "remastering".
bool has_word_starting(const Words& words, std::string_view prefix) {
    return std::any_of(words.begin(), words.end(),
                       [prefix](std::string_view w) { return w.starts_with(prefix); });
}

// A year a remaster label names ("2011 Remaster", "Remastered 2009"), or 0.
int year_in(const Words& words) {
    for (const std::string_view w : words) {
        // Exactly four digits are required, which also means std::stoi below can neither fail nor
        // overflow.
        if (w.size() != 4 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int year = std::stoi(std::string(w));
        // The first number in range wins; one such as 1080 is passed over and the search goes on.
        if (year >= 1900 && year <= 2099) return year;
    }
    return 0;
}

// What a cut part of a title says.
enum class PartKind { guests, version, descriptor, title };

// Only looked for as the first word of a part, so "Dancing with Ada" in brackets is not taken for
// a guest credit.
constexpr std::array<std::string_view, 4> GUEST_MARKS = {"feat", "ft", "featuring", "with"};

// Words that describe a release without making another recording of the song: a part made of these
// alone (and of version words) is cut without a trace.
constexpr std::array<std::string_view, 24> DESCRIPTOR_WORDS = {
    "version", "anniversary", "mono",   "stereo", "single", "album",    "original", "bonus",
    "track",   "edition",     "deluxe", "mix",    "mixed",  "remixed",  "take",     "recording",
    "digital", "the",         "a",      "and",    "of",     "explicit", "clean",    "ver"};

// Sets the version flags that `words` name; true when any was named.
bool read_version(const Words& words, RecordingVersion& version) {
    // Flags are only ever raised here, apart from the year and the explicit mark, which a later
    // part may overwrite. Calling this for each part of a title with the same `version` therefore
    // adds up what the parts say: "(Live) [2011 Remaster]" ends with live, remaster and the year
    // 2011.
    bool named = false;
    auto set = [&named](bool& flag) {
        flag = true;
        named = true;
    };
    if (has_word(words, "live") || has_word(words, "vivo") || has_word(words, "directo")) set(version.live);
    if (has_word(words, "unplugged")) {
        set(version.live);
        set(version.acoustic);
    }
    if (has_word_starting(words, "remaster") || has_word_starting(words, "remasteriz")) {
        set(version.remaster);
        // A label without a year leaves 0, which same_remaster reads as unknown.
        if (const int year = year_in(words)) version.remaster_year = year;
    }
    if (has_word(words, "acoustic") || has_word(words, "acustico") || has_word(words, "acustica"))
        set(version.acoustic);
    if (has_word(words, "demo")) set(version.demo);
    const bool radio = has_word(words, "radio");
    if ((radio && (has_word(words, "edit") || has_word(words, "version") || has_word(words, "mix"))) ||
        has_word(words, "edit"))
        set(version.radio_edit);
    if (has_word(words, "extended")) set(version.extended);
    if (has_word(words, "instrumental")) set(version.instrumental);
    if (has_word(words, "acapella") || has_word(words, "acappella") ||
        ((has_word(words, "cappella") || has_word(words, "capella")) && has_word(words, "a")))
        set(version.a_cappella);
    if (has_word(words, "karaoke") || (has_word(words, "originally") && has_word(words, "performed")) ||
        (has_word(words, "backing") && has_word(words, "track")))
        set(version.karaoke);
    // "mix" alone means a remix, as in "Club Mix", unless a neighbouring word makes it a name for
    // the ordinary release. "Original Mix" and "Stereo Mix" raise no flag and fall through to the
    // descriptors; "Radio Mix" counts as a radio edit and "Extended Mix" as extended.
    const bool plain_mix = has_word(words, "mix") && !radio && !has_word(words, "original") &&
                           !has_word(words, "extended") && !has_word(words, "album") &&
                           !has_word(words, "single") && !has_word(words, "mono") &&
                           !has_word(words, "stereo");
    if (has_word(words, "remix") || has_word(words, "rmx") || has_word(words, "rework") ||
        has_word(words, "remixed") || has_word(words, "dub") || has_word(words, "vip") || plain_mix)
        set(version.remix);
    // When a part holds both words, "explicit" wins. Neither word leaves the mark as it was,
    // possibly unset, which same_edit treats as compatible with either edit.
    if (has_word(words, "explicit")) {
        version.explicit_content = true;
        named = true;
    } else if (has_word(words, "clean")) {
        version.explicit_content = false;
        named = true;
    }
    return named;
}

// Any four-digit word passes too, so "1999 Edition" is a descriptor. An empty list would also
// pass; classify deals with it beforehand.
bool only_descriptors(const Words& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) {
        return std::find(DESCRIPTOR_WORDS.begin(), DESCRIPTOR_WORDS.end(), w) != DESCRIPTOR_WORDS.end() ||
               (w.size() == 4 &&
                std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }));
    });
}

// Sorts one cut part and, as a side effect, records the version it names in `version`. The order
// of the tests decides mixed parts: "with Ada, live" is a guest credit and raises no flag, while
// "Live at the Forum" is a version, so its other words are dropped from the title as well.
PartKind classify(const Words& words, RecordingVersion& version) {
    if (words.empty()) return PartKind::descriptor;
    if (std::find(GUEST_MARKS.begin(), GUEST_MARKS.end(), words.front()) != GUEST_MARKS.end())
        return PartKind::guests;
    if (read_version(words, version)) return PartKind::version;
    // "From "The Film"", "Original Motion Picture Soundtrack", "Bonus Track", "Mono": labels of the
    // release, not of the song.
    if (words.front() == "from" || has_word(words, "soundtrack") || has_word(words, "ost") ||
        only_descriptors(words))
        return PartKind::descriptor;
    // Whatever is left is taken to tell songs apart, such as "Part Two", and split_title puts it
    // back into the title.
    return PartKind::title;
}

// The raw pieces of a title: its main text and the parts cut off it (bracketed, or after a spaced dash).
struct RawParts {
    // Not trimmed: a cut bracket or dash may leave spaces at its ends.
    std::string main;
    // Bracketed parts come first, then dashed ones, each kind in title order.
    std::vector<std::string> parts;
};

// `i` is a byte offset, and `length` is written only when the answer is true. Requiring the spaces
// keeps "Twenty-One" whole, and a dash at the very start or end of the text cuts nothing.
bool is_dash_at(std::string_view text, std::size_t i, std::size_t& length) {
    // "-", en dash, em dash, with a space on each side.
    static constexpr std::array<std::string_view, 3> DASHES = {"-", "\xE2\x80\x93", "\xE2\x80\x94"};
    if (i == 0 || text[i - 1] != ' ') return false;
    for (const std::string_view dash : DASHES) {
        if (text.substr(i, dash.size()) == dash && i + dash.size() < text.size() &&
            text[i + dash.size()] == ' ') {
            length = dash.size();
            return true;
        }
    }
    return false;
}

// Works in two passes. "Song (feat. Ada) - Live" first gives the part "feat. Ada" and the rest
// "Song   - Live"; the second pass then cuts at the dash, leaving the main text "Song   " and the
// part " Live". A dash inside brackets does not split, since the bracketed text has already left
// `rest`.
RawParts cut_parts(std::string_view title) {
    RawParts out;
    std::string rest;
    // Bracketed parts first; an unclosed bracket runs to the end.
    for (std::size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        if (c != '(' && c != '[') {
            rest.push_back(c);
            continue;
        }
        const char close = c == '(' ? ')' : ']';
        // Depth counts only brackets of the kind that opened, so "(Live (2011))" is one part,
        // "Live (2011)", and a square bracket inside round ones is ordinary text.
        int depth = 1;
        std::size_t j = i + 1;
        for (; j < title.size() && depth > 0; ++j) {
            if (title[j] == c) ++depth;
            if (title[j] == close) --depth;
        }
        // After a closed bracket `j` stands one past the closing character, so `j - 1` is where
        // the part's text ends.
        const std::size_t end = depth == 0 ? j - 1 : title.size();
        out.parts.emplace_back(title.substr(i + 1, end - i - 1));
        // The space stands in for the bracket: it keeps the words on either side apart and lets a
        // dash right after the bracket still count as spaced.
        rest.push_back(' ');
        // The loop's own increment then steps past the closing bracket, or past the end when none
        // was found.
        i = depth == 0 ? j - 1 : title.size();
    }
    // Then the parts after spaced dashes.
    std::size_t start = 0;
    // The first piece becomes the main text and later ones become parts; a title with no dash goes
    // whole to the main text after the loop.
    bool first = true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        std::size_t length = 0;
        if (!is_dash_at(rest, i, length)) continue;
        (first ? out.main : out.parts.emplace_back()) = rest.substr(start, i - start);
        first = false;
        start = i + length;
        // Resuming on the space after the dash lets that space also serve as the one before a next
        // dash: "A - - B" is cut twice, with a blank part between.
        i = start - 1;
    }
    (first ? out.main : out.parts.emplace_back()) = rest.substr(start);
    return out;
}

// Cuts an unbracketed guest mark out of the main text: "Song feat. Ada" -> "Song", guests "Ada".
void cut_inline_guests(std::string& main, std::vector<std::string>& guests) {
    // Marks are searched in the lower-case copy but cut at the same offset in the original. That
    // holds only while both have the same byte length, so a title whose length changes with its
    // case is left uncut.
    const std::string lowered = text::to_lower(main);
    static constexpr std::array<std::string_view, 3> MARKS = {" feat. ", " ft. ", " featuring "};
    // The marks are tried in list order and one cut at most is made. "Song feat. Ada ft. Bob"
    // gives the single guest text "Ada ft. Bob", which read_credit later splits at " ft. ".
    for (const std::string_view mark : MARKS) {
        const std::size_t at = lowered.find(mark);
        if (at == std::string::npos || lowered.size() != main.size()) continue;
        guests.push_back(main.substr(at + mark.size()));
        main.resize(at);
        return;
    }
}

// Drops everything but ASCII letters and digits, so that "gb-abc-12-00001" and "GBABC1200001"
// compare equal. An ISRC with none of these becomes empty, which the comparisons read as unknown.
std::string upper_isrc(std::string_view isrc) {
    std::string out;
    for (const char c : isrc) {
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

// Title keys carry no spaces, so "Good Bye" and "Goodbye" meet as the same key.
std::string without_spaces(std::string_view folded) {
    std::string out;
    out.reserve(folded.size());
    for (const char c : folded)
        if (c != ' ') out.push_back(c);
    return out;
}

// Adds `credit` (a new name, or a guest mark to a name already credited) and its names to `record`.
void add_credit(TrackRecord& record, Credit credit) {
    // A name that folds to nothing could match no one and is left out.
    if (credit.name.empty()) return;
    for (Credit& known : record.credits) {
        if (known.name != credit.name) continue;
        // The guest mark sticks once set. This lets read_spotify_track add the listed artists
        // first and the title's guests after them without a name appearing twice.
        known.guest = known.guest || credit.guest;
        return;
    }
    auto add_name = [&record](const std::string& name) {
        if (!name.empty() &&
            std::find(record.artists.begin(), record.artists.end(), name) == record.artists.end())
            record.artists.push_back(name);
    };
    // `artists` receives the whole name and then its parts, without repeats; `credits` keeps them
    // together as one entry.
    add_name(credit.name);
    for (const std::string& part : credit.parts) add_name(part);
    record.credits.push_back(std::move(credit));
}

// Whether two folded texts say the same, directly or, across scripts, in Latin letters.
bool same_text(const std::string& a, const std::string& a_latin, const std::string& b,
               const std::string& b_latin) {
    // Two missing texts are no evidence, so empty never equals empty.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    // Latin forms are tried only when exactly one side is ASCII. Two different texts that are both
    // non-ASCII stay different, since the same Latin spelling may stand for different originals.
    if (text::is_ascii(a) == text::is_ascii(b)) return false;
    // An empty Latin form means the text is ASCII already and stands for itself.
    return (a_latin.empty() ? a : a_latin) == (b_latin.empty() ? b : b_latin);
}

// Guests do not count here: a part has to be a main artist of the other side, by name, Latin form
// or as part of a combined name.
bool named_by(const std::string& part, const std::vector<Credit>& credits) {
    return std::any_of(credits.begin(), credits.end(), [&part](const Credit& c) {
        return !c.guest && (c.name == part || c.latin == part ||
                            std::find(c.parts.begin(), c.parts.end(), part) != c.parts.end());
    });
}

// A name that credits several artists, each of which the other side credits.
bool all_parts_named(const Credit& credit, const std::vector<Credit>& other) {
    // With one side crediting "Ada & Bob" and the other Ada and Bob separately, both parts are
    // found and the credit agrees. If Bob is only a guest there, it does not.
    return credit.parts.size() >= 2 &&
           std::all_of(credit.parts.begin(), credit.parts.end(),
                       [&other](const std::string& p) { return named_by(p, other); });
}

// Compares the credits as sets of names, blind to order, repeats and guest marks. Two empty lists
// are equal, which artists_agree has to rule out itself.
bool same_credits(const std::vector<Credit>& a, const std::vector<Credit>& b) {
    auto names = [](const std::vector<Credit>& credits) {
        std::vector<std::string> out;
        out.reserve(credits.size());
        for (const Credit& c : credits) out.push_back(c.latin.empty() ? c.name : c.latin);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    return names(a) == names(b);
}

// Titles such as "Intro" say little: a track of that title is taken only from a similar album.
bool generic_title(const std::string& key) {
    // The entries are written as title keys, without spaces, and have to equal the whole key:
    // "Intro" is generic, "Intro to Rain" is not.
    static constexpr std::array<std::string_view, 10> GENERIC = {
        "intro",   "outro",    "interlude",   "skit",       "prelude",
        "reprise", "untitled", "hiddentrack", "bonustrack", "introduction"};
    return std::find(GENERIC.begin(), GENERIC.end(), key) != GENERIC.end();
}

// An album title without its bracketed and dashed parts ("(Deluxe Edition)", "- Remastered"), folded.
std::string album_title(std::string_view name) {
    const std::string normalized = text::normalize_nfkc(name);
    std::string folded = text::fold(cut_parts(normalized).main);
    // A name that is all brackets would leave nothing to compare, so it is folded whole instead.
    return folded.empty() ? text::fold(normalized) : folded;
}

// A live album: "Live at the Forum", "Live in Lisbon", "Unplugged", "Songs (Live)". Its tracks are
// live takes even when their titles do not say so.
bool live_album(std::string_view name) {
    const RawParts raw = cut_parts(text::normalize_nfkc(name));
    for (const std::string& part : raw.parts) {
        // A fresh set of flags for each part, since the album's other labels must not reach the
        // track's version; only the live flag is asked for.
        RecordingVersion version;
        const std::string folded = text::fold(part);
        if (read_version(split_words(folded), version) && version.live) return true;
    }
    const std::string folded = text::fold(raw.main);
    const Words words = split_words(folded);
    if (has_word(words, "unplugged")) return true;
    static constexpr std::array<std::string_view, 6> PLACES = {"at", "in", "from", "on", "aus", "en"};
    // "live" has to open the name and be followed by a place word, so "Live at the Forum" counts
    // but "Live Forever" and a plain "Live" do not.
    return words.size() >= 2 && words[0] == "live" &&
           std::find(PLACES.begin(), PLACES.end(), words[1]) != PLACES.end();
}

// Returns an empty string for ASCII text, which same_text takes to mean that the text itself is
// the Latin form.
std::string latin_of(const std::string& folded) {
    return text::is_ascii(folded) ? std::string() : without_spaces(text::fold(text::to_latin(folded)));
}

// Fills the title keys of `record` from its folded title.
void set_title(TrackRecord& record, std::string title) {
    // Has to come first: both keys are derived from the stored title, as the argument is empty
    // after the move.
    record.title = std::move(title);
    record.title_key = without_spaces(record.title);
    record.latin_key = latin_of(record.title);
}

// An unset mark agrees with either edit; only explicit against clean is a difference.
bool same_edit(const RecordingVersion& a, const RecordingVersion& b) {
    return !a.explicit_content || !b.explicit_content || *a.explicit_content == *b.explicit_content;
}

bool same_remaster(const RecordingVersion& a, const RecordingVersion& b) {
    // A remaster never equals an unlabelled master, but two remasters differ only when both name a
    // year: 2009 against 2011 differs, "Remastered" against 2011 does not.
    if (a.remaster != b.remaster) return false;
    return a.remaster_year == 0 || b.remaster_year == 0 || a.remaster_year == b.remaster_year;
}

// The ratio's core: the code points in the common runs Ratcliff/Obershelp finds (the longest common
// run, earliest in `a`, then in `b`, then the same on the pieces left and right of it).
template <class Char>
std::size_t count_matching(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    // Half-open ranges of both texts still to be compared. Keeping them in a vector instead of
    // recursing means that long texts cannot exhaust the call stack.
    struct Span {
        std::size_t a_begin, a_end, b_begin, b_end;
    };
    std::vector<Span> pending{{0, a.size(), 0, b.size()}};
    // One row of the usual common-run table at a time: entry j + 1 is the length of the run that
    // ends at b[j] and the current character of `a`. Both rows are allocated once for the whole of
    // `b` and indexed by absolute position.
    std::vector<std::size_t> run(b.size() + 1);
    std::vector<std::size_t> previous_run(b.size() + 1);
    std::size_t matched = 0;
    while (!pending.empty()) {
        const Span span = pending.back();
        pending.pop_back();
        // Clears what an earlier span left, including the border entry at b_begin. Without this a
        // run could seem to begin outside the current span.
        std::fill(previous_run.begin() + static_cast<std::ptrdiff_t>(span.b_begin),
                  previous_run.begin() + static_cast<std::ptrdiff_t>(span.b_end) + 1, 0);
        run[span.b_begin] = 0;
        std::size_t best_a = span.a_begin;
        std::size_t best_b = span.b_begin;
        std::size_t best_length = 0;
        for (std::size_t i = span.a_begin; i < span.a_end; ++i) {
            for (std::size_t j = span.b_begin; j < span.b_end; ++j) {
                const std::size_t length = a[i] == b[j] ? previous_run[j] + 1 : 0;
                run[j + 1] = length;
                // The strict comparison keeps the first of equally long runs, which gives the tie
                // order promised above.
                if (length > best_length) {
                    best_length = length;
                    // The run ends at i, so it began length - 1 places before. For "abcd" and
                    // "bcde" the best run "bcd" ends at i = 3 and j = 2, giving starts 1 and 0.
                    best_a = i + 1 - length;
                    best_b = j + 1 - length;
                }
            }
            std::swap(run, previous_run);
        }
        // Nothing in common, so this span needs no further splitting; this also ends the work for
        // empty texts.
        if (best_length == 0) continue;
        matched += best_length;
        // A side is queued only when both texts have something there, since an empty piece can
        // match nothing.
        if (best_a > span.a_begin && best_b > span.b_begin)
            pending.push_back({span.a_begin, best_a, span.b_begin, best_b});
        if (best_a + best_length < span.a_end && best_b + best_length < span.b_end)
            pending.push_back({best_a + best_length, span.a_end, best_b + best_length, span.b_end});
    }
    return matched;
}

// Twice the matched characters over the total length: "abcd" and "bcde" share 3 of 4 + 4, so 2 x 3
// / 8 = 0.75. Two empty texts give 1.0, which is why callers that compare album names reject empty
// ones first.
template <class Char>
double ratio_of(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    return 2.0 * static_cast<double>(count_matching(a, b)) / static_cast<double>(total);
}

}  // namespace

// Turns a raw title into a search text, a folded comparison title, guest names and version flags.
// "Song (Part Two) [feat. Ada] - Live" gives the search text "Song", the title "song part two",
// the guest "Ada" and the live flag.
TitleParts split_title(std::string_view title, std::optional<std::string_view> version_label) {
    const std::string normalized = text::normalize_nfkc(title);
    RawParts raw = cut_parts(normalized);
    // TIDAL's separate version label joins as one more part, uncut, so "Live" there and "(Live)"
    // in a Spotify title lead to the same flag.
    if (version_label && !version_label->empty()) raw.parts.push_back(text::normalize_nfkc(*version_label));
    TitleParts out;
    // Has to precede both `main` and `kept`, or the guest names would stay in the search text and
    // in the title key.
    cut_inline_guests(raw.main, out.guests);
    out.main = text::trim(raw.main);
    std::string kept = raw.main;
    for (const std::string& part : raw.parts) {
        const std::string folded = text::fold(part);
        const Words words = split_words(folded);
        switch (classify(words, out.version)) {
            case PartKind::guests: {
                const std::string name = text::trim(part);
                const std::size_t space = name.find_first_of(" \t");
                // Drops the mark itself, so "feat. Ada" leaves "Ada". A part without any space has
                // no name after the mark and adds no guest.
                if (space != std::string::npos) out.guests.push_back(name.substr(space + 1));
                break;
            }
            case PartKind::version:
            case PartKind::descriptor:
                break;
            case PartKind::title:
                // A part that is neither guest, version nor release label belongs to the song's
                // name and goes back into the compared title, though not into the search text.
                kept += " " + part;
                break;
        }
    }
    out.title = text::fold(kept);
    // A title that is all brackets ("(Interlude)") keeps its words.
    if (out.title.empty() && !raw.main.empty()) out.title = text::fold(raw.main);
    // Reached by a title such as "(Live)", whose only part was cut as a version: the first part
    // with any text becomes the title "live", while the live flag stays set. If no part has text
    // the title stays empty, and an empty title agrees with none.
    if (out.title.empty()) {
        for (const std::string& part : raw.parts) {
            const std::string folded = text::fold(part);
            if (!folded.empty()) {
                out.title = folded;
                break;
            }
        }
    }
    return out;
}

Credit read_credit(std::string_view name, bool guest) {
    Credit credit;
    credit.guest = guest;
    credit.name = text::fold(name);
    // An unnamed credit has no parts either, and add_credit drops it.
    if (credit.name.empty()) return credit;
    credit.latin = text::is_ascii(credit.name) ? std::string() : text::fold(text::to_latin(credit.name));
    // Split the raw name at the separators of several artists in one name.
    const std::string normalized = text::normalize_nfkc(name);
    // Separators are found in the lower-case copy and the pieces taken from the normalized text at
    // the same offsets, which requires equal byte lengths.
    const std::string lowered = text::to_lower(normalized);
    if (lowered.size() != normalized.size()) return credit;  // offsets would not carry over
    // Symbols cut wherever they stand, so "Ada/Bob" splits without spaces; words need a space on
    // both sides, so "Alexandra" is not cut at its "and".
    static constexpr std::array<std::string_view, 11> SEPARATORS = {
        ",", "&", "+", "/", ";", " and ", " x ", " feat. ", " ft. ", " featuring ", " with "};
    std::size_t start = 0;
    std::size_t i = 0;
    bool split = false;
    // Takes the piece from `start` up to `end`, leaving out empty and repeated ones. A band whose
    // own name holds a separator loses nothing, as the whole name stays in credit.name.
    auto take = [&](std::size_t end) {
        std::string part = text::fold(std::string_view(normalized).substr(start, end - start));
        if (!part.empty() && std::find(credit.parts.begin(), credit.parts.end(), part) == credit.parts.end())
            credit.parts.push_back(std::move(part));
    };
    while (i < lowered.size()) {
        bool cut = false;
        for (const std::string_view separator : SEPARATORS) {
            if (std::string_view(lowered).substr(i, separator.size()) == separator) {
                take(i);
                i += separator.size();
                start = i;
                cut = split = true;
                break;
            }
        }
        if (!cut) ++i;
    }
    // Adds the piece after the last separator. A name without separators keeps `parts` empty, and
    // all_parts_named needs at least two.
    if (split) take(lowered.size());
    return credit;
}

// Agreement needs one of three things: the same set of names, one main artist in common, or a
// combined name whose parts are all main artists of the other side. A guest in common is not
// enough, or two songs with the same guest would count as the same act.
bool artists_agree(const std::vector<Credit>& a, const std::vector<Credit>& b) {
    // The same people, whoever of them each service calls the guest.
    if (!a.empty() && same_credits(a, b)) return true;
    for (const Credit& x : a) {
        if (x.guest) continue;
        for (const Credit& y : b)
            if (!y.guest && same_text(x.name, x.latin, y.name, y.latin)) return true;
        if (all_parts_named(x, b)) return true;
    }
    return std::any_of(b.begin(), b.end(),
                       [&a](const Credit& y) { return !y.guest && all_parts_named(y, a); });
}

std::optional<std::string> latin_query(std::string_view text) {
    // Latin letters with marks ("Añoranza") fold to ASCII: TIDAL's search reads them already.
    if (text::is_ascii(text::fold(text))) return std::nullopt;
    std::string latin = text::to_latin(text);
    // A Latin form that changed nothing or still holds other characters is no use as a second
    // query, so none is offered.
    if (latin == text || !text::is_ascii(latin)) return std::nullopt;
    return latin;
}

TrackRecord read_spotify_track(const SpotifyTrack& track) {
    TrackRecord out;
    out.has_id = !track.id.empty();
    out.isrc = upper_isrc(track.isrc);
    TitleParts title = split_title(track.name);
    out.search_title = std::move(title.main);
    set_title(out, std::move(title.title));
    out.version = title.version;
    // Spotify's own mark replaces whatever the title's words said, so this has to follow the copy
    // of the version.
    out.version.explicit_content = track.explicit_content;
    // Spotify lists the guests among the artists too; the title tells which they are.
    std::vector<std::string> guests;
    for (const std::string& guest : title.guests) {
        const Credit credit = read_credit(guest);
        // Both the whole guest text and its parts are listed: for "Ada & Bob" in the title, the
        // artists Ada and Bob on the track are each marked as guests.
        guests.push_back(credit.name);
        guests.insert(guests.end(), credit.parts.begin(), credit.parts.end());
    }
    for (const SpotifyArtist& artist : track.artists) {
        Credit credit = read_credit(artist.name);
        credit.guest = std::find(guests.begin(), guests.end(), credit.name) != guests.end();
        add_credit(out, std::move(credit));
    }
    // Adds title guests missing from the artist list. A name already credited is only marked as a
    // guest.
    for (const std::string& guest : title.guests) add_credit(out, read_credit(guest, true));
    if (track.album) {
        out.album = album_title(track.album->name);
        out.album_tracks = track.album->total_tracks;
        // The album can only add the live flag; a title that says "Live" keeps it on a studio
        // album.
        if (live_album(track.album->name)) out.version.live = true;
    }
    out.disc = track.disc_number;
    out.track_number = track.track_number;
    // NaN marks an unknown length. compare_takes then refuses the pair, so that only an equal ISRC
    // can still match the track.
    out.duration_ms = track.duration_ms.value_or(std::numeric_limits<double>::quiet_NaN());
    return out;
}

// Mirrors read_spotify_track for the other service. It does not fill `album_tracks`, which
// same_by_place compares, so that field has to be set separately before a comparison by place.
TrackRecord read_tidal_track(const TidalTrack& track) {
    TrackRecord out;
    out.has_id = true;
    out.tidal_id = track.id;
    out.isrc = upper_isrc(track.isrc);
    std::optional<std::string_view> label;
    if (track.version) label = *track.version;
    TitleParts title = split_title(track.name, label);
    set_title(out, std::move(title.title));
    out.version = title.version;
    // Unlike on the Spotify side, the mark may be missing here, and then the title's or label's
    // word stands.
    if (track.explicit_content) out.version.explicit_content = track.explicit_content;
    for (const TidalArtist& artist : track.artists)
        add_credit(out, read_credit(artist.name, artist.featured));
    for (const std::string& guest : title.guests) add_credit(out, read_credit(guest, true));
    out.album = album_title(track.album);
    if (live_album(track.album)) out.version.live = true;
    out.disc = track.volume_number;
    out.track_number = track.track_number;
    // From seconds to the milliseconds of the Spotify side: 215 becomes 215000.
    out.duration_ms = 1000.0 * track.duration;
    out.available = track.available;
    return out;
}

namespace {

// Uses the keys without spaces and, when one title is ASCII and the other is not, their Latin
// forms.
bool titles_agree(const TrackRecord& a, const TrackRecord& b) {
    return same_text(a.title_key, a.latin_key, b.title_key, b.latin_key);
}

// The part of the comparison after the titles: artists, versions and lengths.
Verdict compare_takes(const TrackRecord& tidal, const TrackRecord& spotify) {
    if (!artists_agree(tidal.credits, spotify.credits)) return Verdict::different;
    const RecordingVersion& t = tidal.version;
    const RecordingVersion& s = spotify.version;
    // Another work of the song never stands in.
    if (t.remix != s.remix || t.instrumental != s.instrumental || t.a_cappella != s.a_cappella ||
        t.karaoke != s.karaoke)
        return Verdict::different;
    const double gap = std::fabs(tidal.duration_ms - spotify.duration_ms);
    // Every comparison with NaN is false, so the case is settled here explicitly.
    if (std::isnan(gap)) return Verdict::different;
    const bool other_take = t.live != s.live || t.acoustic != s.acoustic || t.demo != s.demo;
    const bool other_master = !same_remaster(t, s);
    const bool other_edit = !same_edit(t, s);
    if (!other_take && !other_master && !other_edit) {
        // A radio edit or extended label that differs is only trusted as far as the lengths agree.
        return gap < DURATION_TOLERANCE_MS ? Verdict::same : Verdict::different;
    }
    // A live, acoustic or demo take has a length of its own; a remaster or the other edit keeps it.
    const bool other_length = t.radio_edit != s.radio_edit || t.extended != s.extended;
    // For example, a live take of 250000 ms against a studio one of 200000 ms has a gap of 50000,
    // under the limit 0.3 x 250000 = 75000, and is another version. If one of them is also
    // labelled extended, the wide limit does not apply and the pair is different.
    double limit = DURATION_TOLERANCE_MS;
    if (other_master) limit = 5000;
    if (other_take && !other_length)
        limit = std::max(limit, 0.3 * std::max(tidal.duration_ms, spotify.duration_ms));
    return gap < limit ? Verdict::other_version : Verdict::different;
}

}  // namespace

// The tests run from strongest to weakest. A Spotify track without an id matches nothing, not even
// by ISRC, and an equal ISRC settles the matter before titles, artists or lengths are looked at.
Verdict compare_tracks(const TrackRecord& tidal, const TrackRecord& spotify) {
    if (!spotify.has_id) return Verdict::different;
    if (!spotify.isrc.empty() && spotify.isrc == tidal.isrc) return Verdict::same;
    if (!titles_agree(tidal, spotify)) return Verdict::different;
    // A missing album name on either side also refuses a generic title, as nothing else would tell
    // one "Intro" by an artist from another.
    if (generic_title(spotify.title_key) &&
        (tidal.album.empty() || spotify.album.empty() || similarity_ratio(tidal.album, spotify.album) < 0.6))
        return Verdict::different;
    return compare_takes(tidal, spotify);
}

// A second chance for titles in different scripts whose Latin forms do not meet either: the
// position on the album stands in for the title. Everything else has to fit, down to a verdict of
// `same`.
bool same_by_place(const TrackRecord& tidal, const TrackRecord& spotify) {
    if (!spotify.has_id || spotify.title_key.empty() || tidal.title_key.empty()) return false;
    // Two titles in the same kind of script that differ are simply different songs, and titles
    // that agree are left to compare_tracks.
    if (text::is_ascii(tidal.title_key) == text::is_ascii(spotify.title_key) || titles_agree(tidal, spotify))
        return false;
    // A track number of 0 is unknown, and on a one-track release the position proves nothing,
    // hence at least 2 tracks.
    return spotify.track_number > 0 && tidal.disc == spotify.disc &&
           tidal.track_number == spotify.track_number && spotify.album_tracks >= 2 &&
           tidal.album_tracks == spotify.album_tracks && compare_takes(tidal, spotify) == Verdict::same;
}

bool better_candidate(const TrackRecord& a, Verdict a_verdict, std::size_t a_order, const TrackRecord& b,
                      Verdict b_verdict, std::size_t b_order, const TrackRecord& spotify) {
    const auto same_isrc = [&spotify](const TrackRecord& r) {
        return !spotify.isrc.empty() && r.isrc == spotify.isrc;
    };
    const auto key = [&](const TrackRecord& r, Verdict v) {
        // Compared from left to right, with true above false. Availability comes before the
        // verdict, so an available other version beats an unavailable exact one, and an equal ISRC
        // lifts a candidate only if it can be played.
        return std::array<bool, 5>{same_isrc(r) && r.available, r.available,
                                   same_edit(r.version, spotify.version), v == Verdict::same,
                                   same_credits(r.credits, spotify.credits)};
    };
    const auto ka = key(a, a_verdict);
    const auto kb = key(b, b_verdict);
    if (ka != kb) return ka > kb;
    const double da = std::fabs(a.duration_ms - spotify.duration_ms);
    const double db = std::fabs(b.duration_ms - spotify.duration_ms);
    // An unknown length says nothing about closeness, so such a pair is settled by the order
    // alone.
    if (da != db && !std::isnan(da) && !std::isnan(db)) return da < db;
    return a_order < b_order;
}

// One pass that keeps the better of two. It does not drop candidates judged `different`:
// better_candidate only asks whether a verdict is `same`, so the caller has to leave those out. An
// empty list gives no result.
std::optional<Candidate> best_candidate(const std::vector<Candidate>& candidates,
                                        const TrackRecord& spotify) {
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates)
        if (best == nullptr ||
            better_candidate(c.record, c.verdict, c.order, best->record, best->verdict, best->order, spotify))
            best = &c;
    if (best == nullptr) return std::nullopt;
    return *best;
}

// Stricter than better_candidate's same_edit: the explicit marks have to be equal, so an unset
// mark does not fit a set one, and the credited names have to be the same set.
bool exact_at_its_place(const Candidate& candidate, const TrackRecord& spotify) {
    const TrackRecord& r = candidate.record;
    return candidate.verdict == Verdict::same && r.available && spotify.track_number > 0 &&
           r.disc == spotify.disc && r.track_number == spotify.track_number &&
           r.version.explicit_content == spotify.version.explicit_content &&
           same_credits(r.credits, spotify.credits);
}

// Holds without looking at the verdict. Such a candidate leads on the first entry of
// better_candidate's key, so none that lacks the ISRC or is unavailable can outrank it.
bool exact_hit(const Candidate& candidate, const TrackRecord& spotify) {
    return !spotify.isrc.empty() && candidate.record.isrc == spotify.isrc && candidate.record.available &&
           same_edit(candidate.record.version, spotify.version);
}

bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold) {
    const std::string spotify_name = album_title(spotify_album.name);
    const std::string tidal_name = album_title(tidal_album.name);
    // similarity_ratio gives 1.0 for two empty texts, so without this test two nameless albums
    // would look alike.
    if (spotify_name.empty() || tidal_name.empty()) return false;
    bool alike = similarity_ratio(spotify_name, tidal_name) >= threshold;
    if (!alike && text::is_ascii(spotify_name) != text::is_ascii(tidal_name)) {
        // Across scripts: alike in Latin letters, or else the same number of tracks (not a single).
        alike = similarity_ratio(text::fold(text::to_latin(spotify_name)),
                                 text::fold(text::to_latin(tidal_name))) >= threshold;
        const int spotify_tracks = spotify_album.total_tracks;
        // The track count can replace the likeness of the names only across scripts; the artists
        // still have to agree below.
        alike = alike || (spotify_tracks >= 2 && spotify_tracks == tidal_album.num_tracks);
    }
    if (!alike) return false;
    std::vector<Credit> spotify_credits;
    spotify_credits.reserve(spotify_album.artists.size());
    for (const SpotifyArtist& artist : spotify_album.artists)
        spotify_credits.push_back(read_credit(artist.name));
    std::vector<Credit> tidal_credits;
    tidal_credits.reserve(tidal_album.artists.size());
    for (const TidalArtist& artist : tidal_album.artists) tidal_credits.push_back(read_credit(artist.name));
    return artists_agree(tidal_credits, spotify_credits);
}

// Non-ASCII text is compared by code point, because different letters can share bytes: "é" and "è"
// have the first of their two UTF-8 bytes in common, which would score 2 x 1 / 4 = 0.5 instead of
// 0.
double similarity_ratio(std::string_view a, std::string_view b) {
    if (text::is_ascii(a) && text::is_ascii(b)) return ratio_of(a, b);  // bytes are code points
    const std::u32string a_points = text::to_code_points(a);
    const std::u32string b_points = text::to_code_points(b);
    return ratio_of(std::u32string_view(a_points), std::u32string_view(b_points));
}

}  // namespace listferry::sync
