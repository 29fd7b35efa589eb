// How well matching chooses, on the labelled library (tests/fakes/labelled_library.h): the console
// program runs end to end against the fake services (relevance search, a Spotify app and login
// through the fake), and what it placed for each Spotify track is read back from the working
// folder's .cache.db. The previous rules (previous_rules.h) search the same services track by track.
// Each case is then exact (the labelled recording or another streamable copy of it), another
// version (one the label accepts), wrong, missed, an unstreamable copy placed, or rightly absent.
//
// Usage: match_quality [--cases] [MARKDOWN_FILE]
//   --cases        also list every case that either rule set does not get right
//   MARKDOWN_FILE  the table as Markdown as well
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "engine/store/cache.h"
#include "fakes/fake_services.h"
#include "fakes/labelled_library.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/tidal/session.h"
#include "previous_rules.h"
#include "quiet.h"

namespace {

using namespace listferry;
using testing::LabelledCase;

using bench::Quiet;

// The first two, wrong and unstreamable describe a track that was placed; missed and absent
// describe a case where nothing was.
enum class Outcome { exact, other_version, wrong, missed, unstreamable, absent };

const char* name_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::exact:
            return "exact";
        case Outcome::other_version:
            return "other version";
        case Outcome::wrong:
            return "wrong";
        case Outcome::missed:
            return "missed";
        case Outcome::unstreamable:
            return "unstreamable placed";
        case Outcome::absent:
            return "rightly absent";
    }
    // Every enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return "";
}

bool holds(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The order of the tests decides the result. The label's own lists come before the availability
// check, so a track the label accepts is exact or another version even if the catalogue marks it
// unavailable.
Outcome classify(const LabelledCase& c, std::optional<std::int64_t> placed,
                 const testing::TidalWorld& tidal) {
    if (!placed) return c.want || !c.stand_in.empty() ? Outcome::missed : Outcome::absent;
    if (*placed == c.want || holds(c.also, *placed)) return Outcome::exact;
    if (holds(c.stand_in, *placed)) return Outcome::other_version;
    // An unavailable track is kept apart from a wrong one, so it does not add to the false
    // matches. An id that the catalogue does not hold falls through to wrong.
    const auto track = tidal.tracks.find(*placed);
    if (track != tidal.tracks.end() && !track->second.available) return Outcome::unstreamable;
    return Outcome::wrong;
}

// Running counts for one rule set, over one phenomenon or over the whole library. Each case goes
// through add once, so the outcome counts sum to cases.
struct Figures {
    int cases = 0;
    int has = 0;  // cases with a streamable copy of the same recording
    std::map<Outcome, int> count;

    void add(const LabelledCase& c, Outcome outcome) {
        ++cases;
        if (c.want) ++has;
        // The first use of an outcome creates its entry at zero before the increment.
        ++count[outcome];
    }
    // Looks the outcome up with find, as operator[] would insert and cannot be used in a const
    // method; an outcome never counted gives 0.
    [[nodiscard]] int of(Outcome outcome) const {
        const auto it = count.find(outcome);
        return it == count.end() ? 0 : it->second;
    }
    // The denominator of the false-match rate: missed and absent are left out because no track was
    // placed for them.
    [[nodiscard]] int placed() const {
        return of(Outcome::exact) + of(Outcome::other_version) + of(Outcome::wrong) +
               of(Outcome::unstreamable);
    }
};

// Rounds to a whole percentage, so 2 of 3 gives "67%". A zero denominator gives "-", as when a
// phenomenon has no streamable copies and recall means nothing.
std::string percent(int part, int whole) {
    if (whole == 0) return "-";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", 100.0 * part / whole);
    return buffer;
}

// This order fixes cells 0 to 5 of every row. The headings in print_table and markdown_table are
// written out by hand in the same order, so a change here needs both changed.
const Outcome COLUMNS[] = {Outcome::exact,  Outcome::other_version, Outcome::wrong,
                           Outcome::missed, Outcome::unstreamable,  Outcome::absent};

// One rule set's figures for a row: the counts, recall and false matches.
std::vector<std::string> cells(const Figures& f) {
    std::vector<std::string> out;
    for (const Outcome outcome : COLUMNS) out.push_back(std::to_string(f.of(outcome)));
    // Cells 6 and 7 have different denominators. With 45 exact among 50 cases TIDAL has, recall is
    // 90%; with 3 wrong among 60 placed, false matches are 5%.
    out.push_back(percent(f.of(Outcome::exact), f.has));
    out.push_back(percent(f.of(Outcome::wrong), f.placed()));
    return out;
}

// Both figures receive the same cases, so the tables read cases and has from now alone.
struct Row {
    std::string name;
    Figures now, before;
};

// The last row is taken to be the total, by position, and gets the dashed line above it. The
// widths 5, 5, 5, 6, 5, 6, 6 and 5 with seven spaces make 50, the width of the group heading.
void print_table(const std::vector<Row>& rows) {
    const char* group = "exact other wrong missed unstr absent recall false";
    std::printf("%-38s %5s %4s | %-50s | %s\n", "", "", "", "current rules", "previous rules");
    std::printf("%-38s %5s %4s | %s | %s\n", "phenomenon", "cases", "has", group, group);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (i + 1 == rows.size()) std::printf("%s\n", std::string(38 + 12 + 2 * 53 + 2, '-').c_str());
        std::printf("%-38s %5d %4d", row.name.c_str(), row.now.cases, row.now.has);
        for (const Figures* f : {&row.now, &row.before}) {
            const auto c = cells(*f);
            std::printf(" | %5s %5s %5s %6s %5s %6s %6s %5s", c[0].c_str(), c[1].c_str(), c[2].c_str(),
                        c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str(), c[7].c_str());
        }
        std::printf("\n");
    }
}

std::string markdown_table(const std::vector<Row>& rows) {
    std::ostringstream out;
    out << "Each figure: current rules / previous rules. Recall: exact ÷ cases TIDAL has; false matches: "
           "wrong ÷ placed.\n\n";
    out << "| Phenomenon | Cases | TIDAL has | Exact | Other version | Wrong | Missed | Unstreamable placed "
           "| "
           "Rightly absent | Recall | False matches |\n";
    out << "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const bool total = i + 1 == rows.size();
        const auto now = cells(row.now);
        const auto before = cells(row.before);
        // Only the last row is set in bold, so the total must be last here too.
        auto bold = [total](const std::string& text) { return total ? "**" + text + "**" : text; };
        out << "| " << bold(row.name) << " | " << bold(std::to_string(row.now.cases)) << " | "
            << bold(std::to_string(row.now.has));
        // Pairs the two rule sets cell by cell, so 12 exact now and 9 before read "12 / 9".
        for (std::size_t c = 0; c < now.size(); ++c) out << " | " << bold(now[c] + " / " + before[c]);
        out << " |\n";
    }
    return out.str();
}

// Text for the case list. An id that the catalogue lacks is printed as the bare number, so a
// strange placement still shows.
std::string describe(std::optional<std::int64_t> id, const testing::TidalWorld& tidal) {
    if (!id) return "nothing";
    const auto track = tidal.tracks.find(*id);
    if (track == tidal.tracks.end()) return std::to_string(*id);
    std::string text = std::to_string(*id) + " «" + track->second.title;
    if (track->second.version) text += " (" + *track->second.version + ")";
    text += "»";
    if (!track->second.available) text += " unstreamable";
    return text;
}

// The console program against `fake`, in a fresh folder: what it placed, by Spotify id.
std::map<std::string, std::int64_t> run_console(testing::FakeServices& fake, int& status) {
    // The same string is registered with the app and written to settings.yml; the two must agree,
    // as an OAuth login is tied to its registered redirect address.
    const std::string redirect =
        "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
    fake.add_spotify_app({"match-quality-app", "match-quality-secret", {redirect}, false});
    testing::TempDir dir;
    // The relative names settings.yml and .cache.db below depend on this folder. Declared after
    // dir, the guard is destroyed first, while the folder still exists.
    testing::CwdGuard cwd(dir.path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream("settings.yml")
        << "spotify:\n  client_id: match-quality-app\n  client_secret: match-quality-secret\n"
           "  username: lucia\n  redirect_uri: "
        << redirect << "\nmax_concurrency: 10\nrate_limit: 1000\n";
    {
        const Quiet quiet;
        // The login runs in the scripted browser: as if someone at a terminal could answer it.
        status = cli::run_program({"--config", "settings.yml", "--all"}, true);
    }
    // Only tracks with a stored match get an entry; main reads a missing id as nothing placed.
    std::map<std::string, std::int64_t> placed;
    for (const auto& stored : cache::TrackMatchDatabase(".cache.db").load_matches())
        placed[stored.track_id] = std::stoll(stored.tidal_id);  // the v1 adapter's ids are numbers
    return placed;
}

// The previous rules, track by track, through a logged-in session of our TIDAL client.
std::map<std::string, std::optional<std::int64_t>> run_previous(testing::FakeServices& fake,
                                                                const std::map<std::string, Json>& tracks) {
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    tidal::Session session(config);
    const auto tokens = fake.issue_tidal_tokens();
    session.load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);
    std::map<std::string, std::optional<std::int64_t>> placed;
    for (const auto& [id, track] : tracks) {
        const auto found = previous_rules::find_track(track, session);
        // Every track gets an entry, an empty one when nothing was found, because main looks the
        // ids up with at().
        placed[id] = found ? std::optional(found->id) : std::nullopt;
    }
    return placed;
}

}  // namespace

int main(int argc, char** argv) {
    bool list_cases = false;
    std::optional<std::filesystem::path> markdown;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cases") {
            list_cases = true;
        } else if (!arg.empty() && arg[0] != '-' && !markdown) {
            markdown = arg;
        } else {
            std::fprintf(stderr, "usage: match_quality [--cases] [MARKDOWN_FILE]\n");
            return 2;
        }
    }

    testing::FakeServices fake;
    const std::vector<LabelledCase> cases =
        fake.with_world([](testing::World& w) { return testing::build_labelled_library(w); });
    fake.with_world([](testing::World& w) {
        w.tidal.settings.interval = 0;
        w.tidal.settings.pending_polls = 1;
    });
    fake.export_environment();
    // The opener holds a reference to fake, so it is cleared at the end of main while fake still
    // exists.
    browser::set_opener([&fake](const std::string& url) { return fake.open_in_browser(url); });
    // Taken before either rule set runs, so classify and describe judge against the library as it
    // was built, not as the console program leaves it.
    const testing::World world = fake.snapshot();
    // Keyed by Spotify id, so a track that stands in several playlists is searched once by the
    // previous rules.
    std::map<std::string, Json> tracks;
    for (const auto& playlist : world.spotify.playlists)
        for (const Json& item : playlist.items) tracks[item["id"].get<std::string>()] = item;

    int status = 0;
    const auto now = run_console(fake, status);
    const auto before = run_previous(fake, tracks);

    std::vector<Row> rows;
    // Summed beside the rows and appended after the loop, since both tables treat the last row as
    // the total.
    Row total{"Total", {}, {}};
    std::vector<std::string> listed;
    int same = 0;  // cases where both rule sets placed the same track, or none
    for (const LabelledCase& c : cases) {
        // A new row starts whenever the phenomenon differs from the previous case's, so cases of
        // one phenomenon must be adjacent: the order A, A, B, A would give three rows, two of them
        // named A.
        if (rows.empty() || rows.back().name != c.phenomenon) rows.push_back({c.phenomenon, {}, {}});
        std::optional<std::int64_t> placed_now;
        if (const auto it = now.find(c.spotify_id); it != now.end()) placed_now = it->second;
        // Throws std::out_of_range if a labelled case's track is in no Spotify playlist of the
        // snapshot.
        const std::optional<std::int64_t> placed_before = before.at(c.spotify_id);
        if (placed_now == placed_before) ++same;
        const Outcome outcome_now = classify(c, placed_now, world.tidal);
        const Outcome outcome_before = classify(c, placed_before, world.tidal);
        rows.back().now.add(c, outcome_now);
        rows.back().before.add(c, outcome_before);
        total.now.add(c, outcome_now);
        total.before.add(c, outcome_before);
        // Looser than recall: another accepted version counts as right here and is not listed,
        // though recall counts only exact.
        auto right = [](Outcome o) {
            return o == Outcome::exact || o == Outcome::other_version || o == Outcome::absent;
        };
        if (list_cases && (!right(outcome_now) || !right(outcome_before))) {
            const Json& track = tracks.at(c.spotify_id);
            std::ostringstream line;
            line << "  [" << c.phenomenon << "] " << track["name"].get<std::string>() << " – "
                 << track["artists"][0]["name"].get<std::string>() << " (" << c.note << ")\n"
                 << "      want " << describe(c.want, world.tidal)
                 << "; current rules: " << name_of(outcome_now) << ", " << describe(placed_now, world.tidal)
                 << "; previous rules: " << name_of(outcome_before) << ", "
                 << describe(placed_before, world.tidal) << "\n";
            listed.push_back(line.str());
        }
    }
    rows.push_back(total);

    std::printf(
        "Match quality on the labelled library: %d cases, %d that TIDAL has streamable.\n"
        "Current rules: the console program end to end against the fake services (exit status %d).\n"
        "Previous rules: the first candidate that passes the old test, album step then title search.\n"
        "recall = exact / cases TIDAL has; false = wrong / placed (placed: exact, other, wrong, unstr).\n\n",
        total.now.cases, total.now.has, status);
    print_table(rows);
    std::printf("\nBoth rule sets placed the same TIDAL track (or none) for %d of %d cases.\n", same,
                total.now.cases);
    if (list_cases) {
        std::printf("\nCases that a rule set does not get right (%zu):\n", listed.size());
        for (const std::string& line : listed) std::printf("%s", line.c_str());
    }
    if (markdown) {
        std::ofstream(*markdown) << markdown_table(rows);
        std::printf("\nMarkdown table written to %s\n", markdown->c_str());
    }
    browser::set_opener({});
    // The exit status follows the console program alone; poor match figures do not make the bench
    // fail.
    return status == 0 ? 0 : 1;
}
