// The TIDAL port's contract, run against every adapter with its fake service: listings read whole
// over several pages, entries in order with duplicates kept, writes landing exactly as asked and
// exactly once through lost answers, passing failures repeated, unknown ids refused with
// TidalUnknownId. The tests speak to the port only; what differs per adapter is in its fixture
// (tidal_port_fixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "contract/tidal_port_fixture.h"
#include "fakes/fake_clock.h"
#include "platform/http/http.h"
#include "platform/tasks/repeat_read.h"
#include "platform/tasks/tasks.h"

namespace listferry::contract {

// Each test seeds a service through the fixture, acts through the port, and compares the result
// with what the port reads back, what the fixture reports the service holds, or both. The test
// class makes its fixture on first use and keeps it until renew(), so the steps of a test share
// one service. Listings are tasks, driven to their end by run_task_loop; single reads and writes
// are plain calls. Fault tests set failures with fail_next before the call and then check
// faults_spent, so a call that never met its failure cannot pass unnoticed.
void PrintTo(const Adapter& adapter, std::ostream* out) { *out << adapter.name; }

namespace {

using Ids = std::vector<TidalId>;

// Task sleeps (the repeats of a page read) move a clock that stands still otherwise, so that the
// waits of the repeats take no real time.
class NoWaitSleeper final : public tasks::Sleeper {
public:
    // Keeps a reference, so the clock has to outlive the sleeper.
    explicit NoWaitSleeper(testing::FakeClock& clock) : clock_(clock) {}
    tasks::Task<void> pause(std::chrono::microseconds duration) override {
        // The fake clock jumps by the full pause at once, while the real wait is a single
        // millisecond: a pause of 30 seconds costs 1 ms. The real sleep still suspends the task,
        // so a waiting task gives way as it would in earnest.
        clock_.advance(duration);
        co_await tasks::real_sleep(std::chrono::milliseconds(1));
    }

private:
    testing::FakeClock& clock_;
};

// Labels for the traces of the fault tests. The "applied, then" ones mark failures that come after
// the write has taken effect.
const char* name_of(Failure failure) {
    switch (failure) {
        case Failure::throttled:
            return "429";
        case Failure::server_error:
            return "503";
        case Failure::reset:
            return "reset";
        case Failure::lost_after_5xx:
            return "applied, then 500";
        case Failure::lost_after_reset:
            return "applied, then reset";
    }
    // Reached only by a value outside the cases above. With no default in the switch, compilers
    // can warn when a new Failure lacks a label.
    return "?";
}

// Order and duplicates are kept, so comparing the result with a list of ids checks both at once.
Ids track_ids(const std::vector<TidalEntry>& entries) {
    Ids out;
    for (const TidalEntry& entry : entries) out.push_back(entry.track.id);
    return out;
}

Ids track_ids(const std::vector<TidalTrack>& tracks) {
    Ids out;
    for (const TidalTrack& track : tracks) out.push_back(track.id);
    return out;
}

// `ids` picked at `places`.
Ids pick(const Ids& ids, const std::vector<std::size_t>& places) {
    // at() throws for a place out of range, so a mistake in a table of cases ends the test instead
    // of reading past the list.
    Ids out;
    for (const std::size_t place : places) out.push_back(ids.at(place));
    return out;
}

// Takes `a` by value: the caller's list, such as a case's `held`, stays as it was.
Ids concat(Ids a, const Ids& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GoogleTest makes a new object for each test and parameter, so no fixture, clock or sleeper
// carries over from one test to the next.
class TidalPortContract : public ::testing::TestWithParam<Adapter> {
public:
    // The members are built before this body runs, so the pointers handed over here already point
    // to a finished clock and sleeper.
    TidalPortContract() {
        tasks::set_clock(&clock_);
        tasks::set_sleeper(&sleeper_);
    }
    ~TidalPortContract() override {
        // The fixture goes first, while the clock and sleeper are still installed for anything its
        // teardown runs. The pointers are then cleared before the members they point to are
        // destroyed.
        fixture_.reset();
        tasks::set_sleeper(nullptr);
        tasks::set_clock(nullptr);
    }

    // The adapter's fixture; a fresh one (a fresh service and port) after renew().
    TidalPortFixture& fixture() {
        // Made on demand, which lets renew() merely drop the old fixture. References taken from
        // fixture() or port() end with that fixture, so don't hold them across renew().
        if (!fixture_) fixture_ = GetParam().make();
        return *fixture_;
    }
    void renew() { fixture_.reset(); }
    TidalPort& port() { return fixture().port(); }

    // The playlist as the port reads it, and its entries.
    TidalPlaylist read(const TidalId& id) { return port().playlist(id); }
    // run_task_loop blocks until the task is done, so capturing `playlist` by reference is fine
    // here.
    std::vector<TidalEntry> entries(const TidalPlaylist& playlist) {
        return tasks::run_task_loop([&] { return port().playlist_entries(playlist); });
    }
    std::vector<TidalTrack> favorites() {
        return tasks::run_task_loop([&] { return port().favorites(); });
    }
    std::vector<TidalPlaylist> playlists() {
        return tasks::run_task_loop([&] { return port().playlists(); });
    }

    // The playlist's items on the service, or a failure when it has none such.
    Ids on_service(const TidalId& playlist) {
        // A missing playlist is recorded as a failure of its own before the empty list is
        // returned. Without that, a test expecting no items would also pass when the playlist
        // itself was gone.
        const auto items = fixture().playlist_items(playlist);
        if (!items) ADD_FAILURE() << "the service has no playlist " << playlist;
        return items.value_or(Ids{});
    }

    // Runs `call`, expecting TidalUnknownId naming `id`.
    static void expect_unknown(const std::function<void()>& call, const TidalId& id) {
        // Handlers are tried in order, so the specific type stands before std::exception. Each
        // outcome but the expected one is recorded as a non-fatal failure, and the checks after
        // the call still run.
        try {
            call();
            ADD_FAILURE() << "no TidalUnknownId for " << id;
        } catch (const TidalUnknownId& e) {
            EXPECT_EQ(e.id, id) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "expected TidalUnknownId for " << id << ", got: " << e.what();
        }
    }

private:
    // Declaration order matters: sleeper_ takes a reference to clock_, so clock_ has to be built
    // before it and destroyed after it.
    testing::FakeClock clock_{testing::at("2025-03-01 12:00:00")};
    NoWaitSleeper sleeper_{clock_};
    std::unique_ptr<TidalPortFixture> fixture_;
};

// --- Reads -----------------------------------------------------------------------------------------

TEST_P(TidalPortContract, PlaylistEntriesComeInOrderOverSeveralPages) {
    // Two full pages and a partial third: with a page of 50, n is 103, and the two repeats below
    // make it 105.
    const int n = 2 * fixture().page_size(Listing::playlist_entries) + 3;
    Ids tracks = fixture().add_tracks(n);
    // The same track again, on another page than its first.
    tracks.push_back(tracks.front());
    tracks.push_back(tracks[1]);
    const TidalPlaylist playlist = read(fixture().add_playlist("Long", tracks));
    EXPECT_EQ(playlist.num_tracks, static_cast<int>(tracks.size()));

    const std::vector<TidalEntry> read_back = entries(playlist);
    EXPECT_EQ(track_ids(read_back), tracks);
    // A set drops equal ids, so its size matches the number of entries only when no two share an
    // id.
    std::set<TidalId> entry_ids;
    for (const TidalEntry& entry : read_back) entry_ids.insert(entry.entry_id);
    EXPECT_EQ(entry_ids.size(), read_back.size()) << "every entry has an id of its own";
    // The two repeats stand last, so size - 2 is the second copy of the first track: place 103 of
    // 105 in the example above. Both copies have to carry the same track data.
    EXPECT_EQ(read_back.front().track.name, read_back[tracks.size() - 2].track.name);
}

TEST_P(TidalPortContract, FavoritesComeOldestFirstOverSeveralPages) {
    // The reversal below takes the first ten tracks, so the page size has to be at least 4, which
    // gives 11.
    const Ids tracks = fixture().add_tracks(2 * fixture().page_size(Listing::favorites) + 3);
    Ids oldest_first = tracks;
    // Added in an order of their own, so that the order read cannot come from the catalogue.
    std::reverse(oldest_first.begin(), oldest_first.begin() + 10);
    fixture().add_favorites(oldest_first);
    EXPECT_EQ(track_ids(favorites()), oldest_first);
}

TEST_P(TidalPortContract, UserPlaylistsAreListedWholeOverSeveralPages) {
    const int n = 2 * fixture().page_size(Listing::playlists) + 3;
    const Ids tracks = fixture().add_tracks(3);
    std::vector<TidalPlaylist> seeded;
    for (int i = 0; i < n; ++i) {
        // Track counts cycle through 0, 1, 2 and 3, so empty playlists are listed too. With three
        // tracks seeded, begin() + 3 is just the end.
        const Ids held(tracks.begin(), tracks.begin() + i % 4);
        const std::string title = "List " + std::to_string(i);
        seeded.push_back({fixture().add_playlist(title, held), title, static_cast<int>(held.size()), ""});
    }
    std::vector<TidalPlaylist> listed = playlists();
    // Fatal on a mismatch, because the loop below indexes both lists by the places of one.
    ASSERT_EQ(listed.size(), seeded.size());
    const auto by_id = [](const TidalPlaylist& a, const TidalPlaylist& b) { return a.id < b.id; };
    // The contract sets no order for this listing, so both sides are sorted by id to pair them up.
    std::sort(listed.begin(), listed.end(), by_id);
    std::sort(seeded.begin(), seeded.end(), by_id);
    for (std::size_t i = 0; i < seeded.size(); ++i) {
        EXPECT_EQ(listed[i].id, seeded[i].id);
        EXPECT_EQ(listed[i].name, seeded[i].name);
        EXPECT_EQ(listed[i].num_tracks, seeded[i].num_tracks) << seeded[i].name;
    }
}

// --- Writes ----------------------------------------------------------------------------------------

TEST_P(TidalPortContract, DuplicatesAreEntriesOfTheirOwn) {
    // Removing one of two entries of a track removes that one: the other keeps its place.
    const Ids t = fixture().add_tracks(2);
    struct Case {
        std::size_t removed;
        Ids left;
    };
    // From {t0, t1, t0}, removing place 0 leaves {t1, t0} and removing place 2 leaves {t0, t1}.
    // The results differ, so a port that removes by track, or takes the wrong copy, fails one of
    // the cases.
    for (const Case& c : {Case{0, {t[1], t[0]}}, Case{2, {t[0], t[1]}}}) {
        SCOPED_TRACE("entry " + std::to_string(c.removed));
        TidalPlaylist playlist = read(fixture().add_playlist("Twice", {t[0], t[1], t[0]}));
        const std::vector<TidalEntry> read_back = entries(playlist);
        ASSERT_EQ(track_ids(read_back), (Ids{t[0], t[1], t[0]}));
        EXPECT_NE(read_back[0].entry_id, read_back[2].entry_id);
        port().remove_entries(playlist, {read_back[c.removed]});
        EXPECT_EQ(on_service(playlist.id), c.left);
        // Reads through the same playlist object the write was given, so it has to be fit for use
        // after the removal.
        EXPECT_EQ(track_ids(entries(playlist)), c.left);
    }
}

TEST_P(TidalPortContract, AddedTracksLandAtTheEndInOrder) {
    // With a page of 50 this is 101 tracks; together with the two repeats below, the long case
    // adds 103 to the 3 already held.
    const int many = 2 * fixture().page_size(Listing::playlist_entries) + 1;
    const Ids t = fixture().add_tracks(many + 3);
    const Ids first(t.begin(), t.begin() + 3);
    Ids long_add(t.begin() + 3, t.end());
    long_add.push_back(t[0]);  // a track the playlist holds already
    long_add.push_back(t[5]);  // twice in one add
    struct Case {
        std::string name;
        Ids held;
        Ids added;
    };
    const Case cases[] = {
        {"one to an empty playlist", {}, {t[1]}},
        {"some to an empty playlist", {}, first},
        {"more than a page, with duplicates", first, long_add},
        {"nothing", first, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidalPlaylist playlist = read(fixture().add_playlist(c.name, c.held));
        // The "nothing" case passes an empty list: the call has to succeed and change nothing.
        port().add_tracks(playlist, c.added);
        const Ids wanted = concat(c.held, c.added);
        // The service is checked first, then the port's own view, so a port that only updates what
        // it remembers fails here.
        EXPECT_EQ(on_service(playlist.id), wanted);
        EXPECT_EQ(playlist.num_tracks, static_cast<int>(wanted.size())) << "the playlist is current";
        EXPECT_EQ(track_ids(entries(playlist)), wanted);
    }
}

TEST_P(TidalPortContract, RemovedEntriesAreExactlyTheOnesGiven) {
    // Longer than a page, with a track twice, so that places and tracks both matter.
    const int n = fixture().page_size(Listing::playlist_entries) + 5;
    // One track fewer than n, as the repeat inserted next brings the list to n items.
    Ids t = fixture().add_tracks(n - 1);
    // Places 2 and 7 now hold the same track. "A middle subset" removes place 7 and keeps 2, while
    // "every other" removes 2 and keeps 7, so both copies are told apart.
    t.insert(t.begin() + 7, t[2]);
    std::vector<std::size_t> every(t.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    std::vector<std::size_t> every_other;
    for (std::size_t i = 0; i < t.size(); i += 2) every_other.push_back(i);
    struct Case {
        std::string name;
        std::vector<std::size_t> removed;  // places, in the order given
    };
    const Case cases[] = {
        {"the first", {0}},
        {"the last", {t.size() - 1}},
        {"a middle subset, out of order", {9, 3, 7, 4}},
        {"every other", every_other},
        {"all but the first", std::vector<std::size_t>(every.begin() + 1, every.end())},
        {"all but the last", std::vector<std::size_t>(every.begin(), every.end() - 1)},
        {"all", every},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidalPlaylist playlist = read(fixture().add_playlist(c.name, t));
        const std::vector<TidalEntry> read_back = entries(playlist);
        ASSERT_EQ(track_ids(read_back), t);
        std::vector<TidalEntry> removed;
        for (const std::size_t place : c.removed) removed.push_back(read_back[place]);
        port().remove_entries(playlist, removed);
        // The expected list is worked out by place, not by track id; going by id would drop both
        // copies of the repeated track.
        Ids wanted;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) wanted.push_back(t[i]);
        EXPECT_EQ(on_service(playlist.id), wanted);
        EXPECT_EQ(playlist.num_tracks, static_cast<int>(wanted.size())) << "the playlist is current";
    }
}

TEST_P(TidalPortContract, MovedEntriesLandWhereAsked) {
    // Moving is an optional ability of a port. The test is reported as skipped, not passed, where
    // it is lacking.
    if (!port().can_move()) GTEST_SKIP() << "this service cannot move entries";
    const Ids t = fixture().add_tracks(5);
    struct Case {
        std::string name;
        std::vector<std::size_t> moved;
        // The entry, by its place before the move, that the moved ones go in front of; nullopt
        // sends them to the end.
        std::optional<std::size_t> before;
        // The expected result, as places in the list before the move.
        std::vector<std::size_t> order;
    };
    // To trace one: moving {1, 2} before 4 takes them out, leaving 0, 3, 4, and puts them in front
    // of 4, giving 0, 3, 1, 2, 4. The target is an entry, not an index, so it doesn't shift when
    // the moved ones are lifted out.
    const Case cases[] = {
        {"two to the front, in the order given", {3, 1}, 0, {3, 1, 0, 2, 4}},
        {"one to the end", {0}, std::nullopt, {1, 2, 3, 4, 0}},
        {"a run before a later entry", {1, 2}, 4, {0, 3, 1, 2, 4}},
        {"one back before its neighbour", {4}, 3, {0, 1, 2, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidalPlaylist playlist = read(fixture().add_playlist(c.name, t));
        const std::vector<TidalEntry> read_back = entries(playlist);
        std::vector<TidalEntry> moved;
        for (const std::size_t place : c.moved) moved.push_back(read_back[place]);
        std::optional<TidalEntry> before;
        if (c.before) before = read_back[*c.before];
        port().move_entries(playlist, moved, before);
        EXPECT_EQ(on_service(playlist.id), pick(t, c.order));
        EXPECT_EQ(playlist.num_tracks, static_cast<int>(t.size()));
    }
}

// Videos hold places in a playlist but are no entries: entries, removals and adds go around them.
TEST_P(TidalPortContract, VideosInAPlaylistAreNoEntriesAndStayWhereTheyAre) {
    const Ids t = fixture().add_tracks(5);
    const Ids v{fixture().add_video(), fixture().add_video(), fixture().add_video()};
    TidalPlaylist playlist =
        read(fixture().add_playlist("Clips", {v[0], t[0], t[1], v[1], t[2], t[3], v[2]}));
    // Seven items on the service, but only the four tracks count.
    EXPECT_EQ(playlist.num_tracks, 4);
    const std::vector<TidalEntry> read_back = entries(playlist);
    ASSERT_EQ(track_ids(read_back), (Ids{t[0], t[1], t[2], t[3]}));

    // Entry 1 is item 2 on the service and entry 3 is item 5. A port using entry places as item
    // places would hit t[0] and v[1] instead.
    port().remove_entries(playlist, {read_back[1], read_back[3]});
    EXPECT_EQ(on_service(playlist.id), (Ids{v[0], t[0], v[1], t[2], v[2]}));
    EXPECT_EQ(playlist.num_tracks, 2);

    // The end means the end of the items, so the new tracks land behind the closing video, not
    // behind the last track.
    port().add_tracks(playlist, {t[4], t[1]});
    EXPECT_EQ(on_service(playlist.id), (Ids{v[0], t[0], v[1], t[2], v[2], t[4], t[1]}));
    EXPECT_EQ(playlist.num_tracks, 4);
    EXPECT_EQ(track_ids(entries(playlist)), (Ids{t[0], t[2], t[4], t[1]}));
}

// --- Faults ----------------------------------------------------------------------------------------

// Each write, through each failure that passes, whether or not the write was applied before it:
// the call succeeds and the write is there exactly once.
TEST_P(TidalPortContract, WritesThroughAPassingFailureLandExactlyOnce) {
    struct Write {
        std::string name;
        // The kind of request the fault is set on, which has to be one that `run` causes, or the
        // fault stays unspent.
        Request request;
        // Seeds the service, writes through the port and checks the service's state afterwards.
        std::function<void(TidalPortContract&)> run;
    };
    const Write writes[] = {
        {"create_playlist", Request::create_playlist,
         [](TidalPortContract& self) {
             // One of that title already: it is not taken for the one created.
             const TidalId older = self.fixture().add_playlist("Road trip", {});
             const TidalPlaylist created = self.port().create_playlist("Road trip", "For the car");
             EXPECT_NE(created.id, older);
             EXPECT_EQ(created.name, "Road trip");
             // A create repeated after a lost answer would show up here as a third playlist of the
             // title.
             Ids titled = self.fixture().playlists_titled("Road trip");
             std::sort(titled.begin(), titled.end());
             Ids wanted{older, created.id};
             std::sort(wanted.begin(), wanted.end());
             EXPECT_EQ(titled, wanted);
             EXPECT_EQ(self.read(created.id).name, "Road trip");
         }},
        {"add_tracks", Request::add_tracks,
         [](TidalPortContract& self) {
             const Ids t = self.fixture().add_tracks(4);
             TidalPlaylist playlist = self.read(self.fixture().add_playlist("Mix", {t[0], t[1]}));
             // t[0] is in the playlist already, so finding it there doesn't tell whether the add
             // was applied. Applied twice, the add would leave 8 items instead of 5.
             self.port().add_tracks(playlist, {t[2], t[0], t[3]});
             EXPECT_EQ(self.on_service(playlist.id), (Ids{t[0], t[1], t[2], t[0], t[3]}));
             EXPECT_EQ(playlist.num_tracks, 5);
         }},
        {"remove_entries, some", Request::remove_entries,
         [](TidalPortContract& self) {
             const Ids t = self.fixture().add_tracks(5);
             TidalPlaylist playlist = self.read(self.fixture().add_playlist("Mix", t));
             const std::vector<TidalEntry> read_back = self.entries(playlist);
             self.port().remove_entries(playlist, {read_back[1], read_back[3]});
             EXPECT_EQ(self.on_service(playlist.id), pick(t, {0, 2, 4}));
             EXPECT_EQ(playlist.num_tracks, 3);
         }},
        {"remove_entries, all", Request::remove_entries,
         [](TidalPortContract& self) {
             const Ids t = self.fixture().add_tracks(3);
             TidalPlaylist playlist = self.read(self.fixture().add_playlist("Mix", t));
             self.port().remove_entries(playlist, self.entries(playlist));
             // Emptying has to leave the playlist itself in place, since on_service() reports a
             // failure when it is gone.
             EXPECT_EQ(self.on_service(playlist.id), Ids{});
             EXPECT_EQ(playlist.num_tracks, 0);
         }},
        {"add_favorites", Request::add_favorites,
         [](TidalPortContract& self) {
             const Ids t = self.fixture().add_tracks(3);
             self.fixture().add_favorites({t[0]});
             self.port().add_favorites({t[1], t[2]});
             // The list is compared in order: the favorite seeded before comes first, then the
             // added two as given, each once.
             EXPECT_EQ(self.fixture().favorites(), t);
         }},
    };
    for (const Write& write : writes) {
        for (const Failure failure : {Failure::throttled, Failure::server_error, Failure::reset,
                                      Failure::lost_after_5xx, Failure::lost_after_reset}) {
            SCOPED_TRACE(write.name + " through " + name_of(failure));
            renew();  // each on a fresh service, with nothing known from an earlier write
            fixture().fail_next(write.request, failure);
            // An exception is turned into a failure of this pairing alone, so the remaining writes
            // and failures are still tried.
            try {
                write.run(*this);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the write failed: " << e.what();
            }
            EXPECT_TRUE(fixture().faults_spent()) << "the write met its fault";
        }
    }
}

// The listings, with their first page failing twice in passing: read whole all the same.
TEST_P(TidalPortContract, ListingsAreReadWholeThroughPassingFailures) {
    const Ids t = fixture().add_tracks(2 * fixture().page_size(Listing::playlist_entries) + 1);
    const TidalPlaylist playlist = read(fixture().add_playlist("Long", t));
    fixture().add_favorites(t);
    // The two lost-answer failures are left out, as they concern writes applied before the answer
    // failed. Reads change nothing, so one fixture serves the whole loop.
    for (const Failure failure : {Failure::throttled, Failure::server_error, Failure::reset}) {
        SCOPED_TRACE(name_of(failure));
        fixture().fail_next(Request::playlist_page, failure, 2);
        EXPECT_EQ(track_ids(entries(playlist)), t);
        fixture().fail_next(Request::favorites_page, failure, 2);
        EXPECT_EQ(track_ids(favorites()), t);
        fixture().fail_next(Request::playlists_page, failure, 2);
        const std::vector<TidalPlaylist> listed = playlists();
        // Only one playlist was seeded, so a page taken twice after a repeat would show as a
        // larger count.
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed[0].id, playlist.id);
        EXPECT_TRUE(fixture().faults_spent());
    }
}

// A single read passes a passing failure on as one; repeated on the port's repeat schedule (as the
// engine repeats its reads), it succeeds.
TEST_P(TidalPortContract, OneReadIsRepeatedOnTheRepeatSchedule) {
    const TidalId id = fixture().add_tracks(1).front();
    for (const Failure failure : {Failure::throttled, Failure::server_error, Failure::reset}) {
        SCOPED_TRACE(name_of(failure));
        fixture().fail_next(Request::track, failure, 2);
        // port().track() makes its request once and throws on failure; repeat_read calls the
        // lambda again by the port's schedule. With two failures set, the third try has to
        // succeed, so the schedule must allow at least three.
        const TidalTrack track = tasks::run_task_loop(
            [&] { return tasks::repeat_read(port().repeat_schedule(), [&] { return port().track(id); }); });
        EXPECT_EQ(track.id, id);
        EXPECT_TRUE(fixture().faults_spent());
    }
}

// --- Unknown ids -----------------------------------------------------------------------------------

TEST_P(TidalPortContract, UnknownIdsAreRefusedWithTheirId) {
    TidalPortFixture& f = fixture();
    const Ids t = f.add_tracks(2);
    const TidalId unknown_playlist = f.unknown_playlist_id();
    const TidalId unknown_track = f.unknown_track_id();
    const TidalId malformed = f.malformed_track_id();
    // One track held and one favorite make a baseline: the checks below show both additions and
    // losses after the refused writes.
    TidalPlaylist playlist = read(f.add_playlist("Kept", {t[0]}));
    f.add_favorites({t[0]});

    expect_unknown([&] { port().playlist(unknown_playlist); }, unknown_playlist);
    // A playlist value built by hand, claiming three tracks, that the port never read. It has to
    // be refused rather than answered with an empty list.
    expect_unknown([&] { entries({unknown_playlist, "Gone", 3, ""}); }, unknown_playlist);
    expect_unknown([&] { port().track(unknown_track); }, unknown_track);
    expect_unknown([&] { port().track(malformed); }, malformed);
    // The check on its own refuses a malformed id, just as the read above does.
    expect_unknown([&] { port().check_track_id(malformed); }, malformed);
    EXPECT_NO_THROW(port().check_track_id(t[0]));

    // A write naming a track the service does not know adds nothing of it.
    expect_unknown([&] { port().add_tracks(playlist, {t[1], unknown_track}); }, unknown_track);
    expect_unknown([&] { port().add_tracks(playlist, {malformed}); }, malformed);
    // t[1] is known and stood before the unknown id in the refused add, yet it must not be there
    // either: an add is all or nothing.
    EXPECT_EQ(on_service(playlist.id), Ids{t[0]});
    expect_unknown([&] { port().add_favorites({unknown_track}); }, unknown_track);
    expect_unknown([&] { port().add_favorites({malformed}); }, malformed);
    EXPECT_EQ(f.favorites(), Ids{t[0]});
}

// A playlist removed (by another app) after it was read: writes to it are refused as unknown.
TEST_P(TidalPortContract, WritesToARemovedPlaylistAreRefusedWithItsId) {
    const Ids t = fixture().add_tracks(3);
    struct Case {
        std::string name;
        // Takes the playlist and its entries as they were read before the removal.
        std::function<void(TidalPlaylist&, const std::vector<TidalEntry>&)> write;
    };
    const Case cases[] = {
        {"add_tracks", [&](TidalPlaylist& p, const auto&) { port().add_tracks(p, {t[0]}); }},
        {"remove_entries, some", [&](TidalPlaylist& p, const auto& e) { port().remove_entries(p, {e[1]}); }},
        {"remove_entries, all", [&](TidalPlaylist& p, const auto& e) { port().remove_entries(p, e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidalPlaylist playlist = read(fixture().add_playlist("Soon gone", t));
        const std::vector<TidalEntry> read_back = entries(playlist);
        // Deleted through the fixture, not the port, so the port isn't told and `playlist` and
        // `read_back` still look valid.
        fixture().delete_playlist(playlist.id);
        expect_unknown([&] { c.write(playlist, read_back); }, playlist.id);
    }
}

// Each Adapter listed here runs the whole suite, so another adapter joins by adding its name and
// make function. The name becomes the suffix of the test names, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, TidalPortContract, ::testing::Values(Adapter{"v1", make_v1_fixture}),
                         [](const ::testing::TestParamInfo<Adapter>& adapter) { return adapter.param.name; });

}  // namespace
}  // namespace listferry::contract
