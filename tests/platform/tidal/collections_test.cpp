/*
 * Runs the Tidal collection reads and edits against a fake service and checks both their results
 * and the requests they sent. The fixture stocks the fake with a catalogue; tests about one
 * playlist then create it through a helper that remembers its uuid and clears the request log, so
 * the log holds only what follows. Reads run inside a task loop and are judged by item order, page
 * offsets and page size. Edits are judged by what the service holds afterwards and by the sequence
 * of GET, DELETE and POST. Injected faults are used up one per matching request, in the order
 * injected, so a fault without a status lets one request pass and delays the next fault.
 */
#include "platform/tidal/collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "engine/tidal_test_support.h"
#include "platform/http/paging.h"

namespace listferry::tidal {
namespace {

using TidalTrack = Track;
using TidalPlaylist = Playlist;
using TidalUser = User;

using namespace std::chrono_literals;
using testing::Fault;
using testing::RecordedRequest;

// Catalogue ids run from here to 5119, because the fixture adds 120 tracks. The videos added
// further down use ids from 701 and so cannot collide with them.
constexpr std::int64_t FIRST_TRACK = 5000;

// The catalogue ids FIRST_TRACK .. FIRST_TRACK + n - 1.
std::vector<std::int64_t> track_ids(int n, std::int64_t first = FIRST_TRACK) {
    // The count is converted to an unsigned size, so it must not be negative. Zero gives an empty
    // list, which the cases for empty collections rely on.
    std::vector<std::int64_t> ids(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = first + i;
    return ids;
}

// Keeps the order of the read, so comparing the result with a list of ids also catches swapped,
// missing and repeated tracks.
std::vector<std::int64_t> ids_of(const std::vector<TidalTrack>& tracks) {
    std::vector<std::int64_t> out;
    for (const auto& t : tracks) out.push_back(t.id);
    return out;
}

std::vector<long long> offsets_of(const std::vector<RecordedRequest>& requests) {
    std::vector<long long> out;
    // A request without an offset is listed as -1, which no expected list contains, so it makes
    // the comparison fail.
    for (const auto& r : requests) out.push_back(std::stoll(r.query_value("offset").value_or("-1")));
    // Further pages are requested side by side and may reach the log in any order, so only the
    // sorted offsets can be compared.
    std::sort(out.begin(), out.end());
    return out;
}

// Each request carried exactly one "offset", after its "limit".
void expect_own_offsets(const std::vector<RecordedRequest>& requests) {
    for (const auto& r : requests) {
        std::vector<std::string> names;
        // Names are gathered with repeats, since looking up a value by name would hide a second
        // offset on the same request.
        for (const auto& [name, value] : r.query) names.push_back(name);
        EXPECT_EQ(std::count(names.begin(), names.end(), "offset"), 1) << ::testing::PrintToString(names);
        // A missing name gives end(), which is not less than any position, so a request without a
        // limit fails here too.
        EXPECT_LT(std::find(names.begin(), names.end(), "limit"),
                  std::find(names.begin(), names.end(), "offset"));
    }
}

// GoogleTest builds a new fixture object for each test, so the constructor stocks the catalogue
// every time and uuid_ starts empty. Within one test the service keeps its state, which is why
// loops over cases create a further playlist on each pass.
class TidalPatchTest : public testing::TidalEngineTest {
protected:
    TidalPatchTest() {
        // 120 tracks cover the largest uses: 110 favourites in one test, and FIRST_TRACK + 100 as
        // a track that lies outside the playlists of up to 90 tracks.
        for (const std::int64_t id : track_ids(120)) {
            testing::TidalTrackSpec t;
            t.id = id;
            t.title = "Track " + std::to_string(id);
            t.artists = {"Ada"};
            fake_.add_tidal_track(t);
        }
    }

    // A playlist of the user's holding `items` (catalogue tracks or videos), as read through the session.
    TidalPlaylist playlist(const std::string& title, std::vector<std::int64_t> items) {
        testing::TidalPlaylistSpec wanted;
        wanted.title = title;
        wanted.items = std::move(items);
        // The newest playlist becomes the target of items_path() and tracks_on_service(). A second
        // call redirects both, so checks on an earlier playlist must come before it.
        uuid_ = fake_.add_tidal_playlist(wanted);
        TidalPlaylist read = client_->playlist(uuid_);
        // Reading the playlist back was a request of its own. Without this the exact request
        // sequences expected by the tests would start with an extra GET.
        fake_.clear_log();
        return read;
    }
    // Has the form of a recorded endpoint. Fault prefixes need "/tidal-api/v1" in front of it, or
    // they match nothing.
    std::string items_path() const { return "/playlists/" + uuid_ + "/items"; }
    // Asks the fake directly instead of the session, so a check of the contents adds nothing to
    // the request log.
    std::vector<std::int64_t> tracks_on_service() const { return fake_.tidal_playlist(uuid_)->track_ids(); }

    std::string uuid_;
};

TEST_F(TidalPatchTest, PlaylistTracksAreReadWholeInPagesOfTheAnsweredSize) {
    struct Case {
        int total;
        int served_limit;  // 0: the 20 asked for
        // In ascending order, as offsets_of() returns them. The number of entries also decides
        // whether a progress bar is expected.
        std::vector<long long> offsets;
    };
    // The step between offsets is the limit in the first answer, not the one asked for. With 45
    // tracks and pages of 20, reads start at 0, 20 and 40, and the last brings 5. If the service
    // serves 15, they start at 0, 15 and 30, although each request still says 20.
    const Case cases[] = {
        {0, 0, {0}},            // one request, nothing read
        {5, 0, {0}},            // answered with limit 5: the whole collection on one page
        {20, 0, {0}},           // fits on the first page
        {40, 0, {0, 20}},       //
        {45, 0, {0, 20, 40}},   // rounded up
        {45, 15, {0, 15, 30}},  // the service answers 15 to a request for 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " served " + std::to_string(c.served_limit));
        // Built anew on each pass, so a served limit set by one case does not carry over to the
        // next.
        testing::TidalSettings settings;
        settings.playlist_tracks.served_limit = c.served_limit;
        fake_.set_tidal_settings(settings);
        const TidalPlaylist list = playlist("Road", track_ids(c.total));

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto tracks = tasks::run_task_loop([&] { return get_all_playlist_tracks(list); });
        // The status line goes to stdout and the progress bar to stderr, so the two are captured
        // apart and checked on their own.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string bar = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(ids_of(tracks), track_ids(c.total));
        EXPECT_EQ(out, "Loading tracks from Tidal playlist 'Road'\n");
        const auto requests = testing::tidal_requests(fake_, "GET", "/playlists/" + uuid_ + "/tracks");
        EXPECT_EQ(offsets_of(requests), c.offsets);
        for (const auto& r : requests) EXPECT_EQ(r.query_value("limit"), "20");
        expect_own_offsets(requests);
        EXPECT_EQ(bar.empty(), c.offsets.size() == 1) << bar;  // a bar only for further pages
    }
}

// Makes early pages finish last by slowing their mapping, then checks that the joined list follows
// the offsets and not the order of completion.
TEST_F(TidalPatchTest, PagesThatCompleteInReverseStillComeOutInOffsetOrder) {
    playlist("Long", track_ids(90));
    std::mutex mutex;
    std::vector<int> finished;  // first positions of the further pages, as they were mapped
    Parser<TidalTrack> slow_early_pages = [&](const Json& record) {
        // The record's index is (position + 1) * 100000, so 100000 stands for position 0 and
        // 2100000 for position 20.
        const int position = record["index"].get<int>() / 100000 - 1;
        // Acts once per further page, on its first record: positions 20, 40, 60 and 80. Position 0
        // is left out because the other offsets are known only after the first page has been
        // answered.
        if (position > 0 && position % 20 == 0) {
            // Waits 90, 60, 30 and 0 ms for positions 20, 40, 60 and 80, so each page finishes
            // about 30 ms ahead of the one before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(120 - 3 * position / 2));
            // Pages are mapped on several threads at once and share this vector. The lock is taken
            // after the sleep; held during it, the waits would run one after another and the
            // intended order would be lost.
            std::lock_guard lock(mutex);
            finished.push_back(position);
        }
        return tidal::parse_track(record);
    };
    ::testing::internal::CaptureStderr();
    const auto tracks = tasks::run_task_loop([&] {
        // Only the limit is passed in. The offset is added for each page, and expect_own_offsets()
        // below verifies that pages do not pick up each other's.
        return _get_all_chunks<TidalTrack>(tidal::Session::playlist_path(uuid_) + "/tracks", client_,
                                           slow_early_pages, Params{{"limit", "20"}});
    });
    ::testing::internal::GetCapturedStderr();

    // This order needs the four further pages in progress together. With only three at a time,
    // page 80 would start when page 60 was done and could not be first.
    EXPECT_EQ(finished, (std::vector<int>{80, 60, 40, 20}));
    EXPECT_EQ(ids_of(tracks), track_ids(90));
    const auto requests = testing::tidal_requests(fake_, "GET", "/playlists/" + uuid_ + "/tracks");
    EXPECT_EQ(offsets_of(requests), (std::vector<long long>{0, 20, 40, 60, 80}));
    expect_own_offsets(requests);
}

TEST_F(TidalPatchTest, AFailedPageFailsTheWholeRead) {
    playlist("Long", track_ids(90));
    Parser<TidalTrack> failing = [](const Json& record) -> std::optional<TidalTrack> {
        // Position 45 lies on the third page, which covers 40 to 59. The error therefore arises
        // while further pages are being mapped, and it must come out of the task loop instead of
        // leaving a gap in the list.
        if (record["index"].get<int>() / 100000 - 1 == 45) throw std::runtime_error("bad item");
        return tidal::parse_track(record);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(tasks::run_task_loop([&] {
                     return _get_all_chunks<TidalTrack>(tidal::Session::playlist_path(uuid_) + "/tracks",
                                                        client_, failing, Params{{"limit", "20"}});
                 }),
                 std::runtime_error);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(TidalPatchTest, APageThatFailsForAPassingCauseIsReadAgainOnItsOwnAfterATaskSleep) {
    // The wait before the repeat is a task sleep (the session's own blocking sleep is not used), on
    // the session's schedule: its first step, 1 s.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the first page" : "a later page");
        const TidalPlaylist list = playlist("Long", track_ids(90));
        // Ends in "/tracks", so reading the playlist itself does not match and cannot use up a
        // fault meant for a page.
        const std::string tracks = "/tidal-api/v1/playlists/" + uuid_ + "/tracks";
        fake_.clear_faults();
        if (!first) fake_.inject(Fault{.path_prefix = tracks});  // the first page is served as it is
        // On the first pass this meets the request for offset 0. On the second, the plain fault
        // above covers that request and the 503 falls on whichever further page is asked for next.
        fake_.inject(Fault{.path_prefix = tracks, .status = 503});
        // The sleeper keeps the waits of both passes, so the count so far marks where this pass
        // begins.
        const std::size_t waits_before = sleeper_.retry_waits().size();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto read = tasks::run_task_loop([&] { return get_all_playlist_tracks(list); });
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(ids_of(read), track_ids(90));
        const std::vector<std::chrono::seconds> waits = sleeper_.retry_waits();
        EXPECT_EQ(std::vector<std::chrono::seconds>(waits.begin() + static_cast<std::ptrdiff_t>(waits_before),
                                                    waits.end()),
                  (std::vector<std::chrono::seconds>{1s}));
        const auto requests = testing::tidal_requests(fake_, "GET", "/playlists/" + uuid_ + "/tracks");
        EXPECT_EQ(requests.size(), 6u);  // five pages, the failed one twice
    }
}

TEST_F(TidalPatchTest, APageThatIsNotAPageFailsTheRead) {
    playlist("Long", track_ids(90));
    const std::string tracks = "/tidal-api/v1/playlists/" + uuid_ + "/tracks";
    struct Case {
        const char* name;
        Fault fault;
    };
    // The status is 200, so the refusal has to come from checking the content of the page and not
    // from the handling of HTTP errors.
    const auto body = [&](const char* text) {
        return Fault{.path_prefix = tracks, .status = 200, .body = text};
    };
    const auto page = [&](Json answer) {
        return Fault{.path_prefix = tracks, .status = 200, .body = answer.dump()};
    };
    const Json items = Json::array();
    // Each answer breaks one rule of a page: it is an object with items, its limit is above 0 and
    // at most the 20 asked for, and its total is a number that is neither negative nor implausibly
    // large. A limit of 0, for one, would give no step from one offset to the next.
    const Case cases[] = {
        {"empty object", body("{}")},
        {"null", body("null")},
        {"not an object", body("[]")},
        {"no items", Fault{.path_prefix = tracks, .drop_items = true}},
        {"limit 0", page({{"limit", 0}, {"offset", 0}, {"totalNumberOfItems", 90}, {"items", items}})},
        {"limit above the size asked",
         page({{"limit", 21}, {"offset", 0}, {"totalNumberOfItems", 90}, {"items", items}})},
        {"total negative",
         page({{"limit", 20}, {"offset", 0}, {"totalNumberOfItems", -1}, {"items", items}})},
        {"total too large",
         page({{"limit", 20}, {"offset", 0}, {"totalNumberOfItems", 2000000}, {"items", items}})},
        {"total not a number",
         page({{"limit", 20}, {"offset", 0}, {"totalNumberOfItems", "90"}, {"items", items}})},
    };
    for (const Case& c : cases) {
        for (const bool first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (first ? " on the first page" : " on a later page"));
            fake_.clear_faults();
            if (!first) fake_.inject(Fault{.path_prefix = tracks});  // the first page is served as it is
            fake_.inject(c.fault);
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            // The playlist is read again on each pass, but at a path without "/tracks", so that
            // read leaves the injected faults for the pages.
            EXPECT_THROW(
                tasks::run_task_loop([&] { return get_all_playlist_tracks(client_->playlist(uuid_)); }),
                http::MalformedPage);
            ::testing::internal::GetCapturedStdout();
            ::testing::internal::GetCapturedStderr();
        }
    }
}

TEST_F(TidalPatchTest, FavouritesAreReadOldestFirstWithTheEngineOrder) {
    const auto ids = track_ids(110);
    // Added from the highest id down, which makes the order by date the reverse of the order by
    // id. A result sorted by id would fail.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) fake_.add_tidal_favorite(*it);  // newest: 5000

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const TidalUser user = client_->user();
    const auto tracks = tasks::run_task_loop([&] { return get_all_favorites(user.favorites, "DATE"); });
    // Unlike the reads of playlists and their tracks, this one prints no status line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(ids_of(tracks), std::vector<std::int64_t>(ids.rbegin(), ids.rend()));
    const auto requests = testing::tidal_requests(fake_, "GET", "/users/");
    // Favourites are asked for 100 at a time, so 110 of them need a second page at offset 100.
    EXPECT_EQ(offsets_of(requests), (std::vector<long long>{0, 100}));
    for (const auto& r : requests) {
        EXPECT_EQ(r.endpoint, "/users/" + std::to_string(user.id) + "/favorites/tracks");
        EXPECT_EQ(r.query_value("limit"), "100");
        EXPECT_EQ(r.query_value("order"), "DATE");
        EXPECT_EQ(r.query_value("orderDirection"), "ASC");
    }
    expect_own_offsets(requests);
}

TEST_F(TidalPatchTest, UserPlaylistsAreReadTenAtATime) {
    for (int i = 0; i < 25; ++i) {
        testing::TidalPlaylistSpec wanted;
        wanted.title = "List " + std::to_string(i);
        fake_.add_tidal_playlist(wanted);
    }
    testing::TidalPlaylistSpec foreign;
    foreign.title = "Someone else's";
    // A playlist by another creator must stay out of the result. If it came through, 26 playlists
    // would be read instead of 25.
    foreign.creator_id = 42;
    fake_.add_tidal_playlist(foreign);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const TidalUser user = client_->user();
    const auto playlists = tasks::run_task_loop([&] { return get_all_playlists(user); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Loading playlists from Tidal user\n");
    ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(playlists.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(playlists[static_cast<std::size_t>(i)].name, "List " + std::to_string(i));
        // Calls such as get_all_playlist_tracks() take nothing but the playlist, so each result
        // has to carry the session it was read with.
        EXPECT_EQ(playlists[static_cast<std::size_t>(i)].session, client_);
    }
    const auto requests = testing::tidal_requests(fake_, "GET", "/users/");
    EXPECT_EQ(offsets_of(requests), (std::vector<long long>{0, 10, 20}));
    for (const auto& r : requests) EXPECT_EQ(r.query_value("limit"), "10");
}

TEST_F(TidalPatchTest, EmptyingRemovesFromTheFrontWithTheFreshTagOfEachReRead) {
    TidalPlaylist list = playlist("Road", track_ids(45));

    ::testing::internal::CaptureStderr();
    clear_tidal_playlist(list);
    const std::string bar = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(tracks_on_service().empty());
    EXPECT_EQ(list.num_tracks, 0);
    // Reads and removals are taken together, since the way they alternate is what is checked.
    const auto requests = testing::tidal_requests(fake_, "", "/playlists/" + uuid_);
    std::vector<std::string> sent;
    // A set, so that a tag used twice shows up as a smaller count: three removals must carry three
    // different tags, each from the read just before.
    std::set<std::string> tags;
    for (const auto& r : requests) {
        sent.push_back(r.method + " " + r.endpoint);
        if (r.method == "DELETE") tags.insert(r.header("If-None-Match").value_or(""));
        EXPECT_EQ(r.status, 200) << r.method << " " << r.endpoint;  // a stale tag would be refused (412)
    }
    // Removal goes by position. What remains moves to the front, so positions 0 to 19 serve again
    // for the second chunk. 45 tracks make chunks of 20, 20 and 5, with a read before each and one
    // after the last to confirm the result.
    const std::string twenty = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19";
    const std::string read = "GET /playlists/" + uuid_;
    EXPECT_EQ(sent, (std::vector<std::string>{read, "DELETE " + items_path() + "/" + twenty, read,
                                              "DELETE " + items_path() + "/" + twenty, read,
                                              "DELETE " + items_path() + "/0,1,2,3,4", read}));
    EXPECT_EQ(tags.size(), 3u);
    EXPECT_NE(bar.find("45/45"), std::string::npos) << bar;
}

TEST_F(TidalPatchTest, EmptyingGoesOnWhileTheFrontHoldsVideos) {
    // Positions count videos too, so the first removals take videos and leave the track count as it is.
    std::vector<std::int64_t> items;
    // 25 videos stand before the tracks and a removal takes at most 20 positions, so the first one
    // cannot reach a track. An unchanged track count must therefore not be taken as a removal
    // without effect.
    for (std::int64_t v = 1; v <= 25; ++v) {
        fake_.add_tidal_video({.id = 700 + v, .title = "Clip", .artists = {"Ada"}});
        items.push_back(700 + v);
    }
    for (const auto id : track_ids(5)) items.push_back(id);
    TidalPlaylist list = playlist("Clips first", items);
    // Confirms the setup: of 30 items only the 5 tracks are counted. If videos were counted too,
    // the test would no longer cover its case.
    ASSERT_EQ(list.num_tracks, 5);

    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(clear_tidal_playlist(list));
    ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(tracks_on_service().empty());
    EXPECT_EQ(list.num_tracks, 0);
}

TEST_F(TidalPatchTest, EditsStartFromTheCurrentPlaylistNotTheOneReadEarlier) {
    // Read with two tracks; then another app (or an earlier sync of the run) edits the playlist.
    TidalPlaylist emptied = playlist("Shared", track_ids(2));
    // The object still says two tracks while the service now holds 45. Removing by the old count
    // would leave 43 behind.
    fake_.set_tidal_playlist_tracks(uuid_, track_ids(45));
    ::testing::internal::CaptureStderr();
    clear_tidal_playlist(emptied);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tracks_on_service().empty());
    EXPECT_EQ(emptied.num_tracks, 0);

    TidalPlaylist appended = playlist("Shared too", track_ids(2));
    // Swaps in three other tracks, 5050 to 5052, so that both the count and the contents differ
    // from what the object was read with.
    fake_.set_tidal_playlist_tracks(uuid_, track_ids(3, FIRST_TRACK + 50));
    ::testing::internal::CaptureStderr();
    add_multiple_tracks_to_playlist(appended, {FIRST_TRACK + 100});
    ::testing::internal::GetCapturedStderr();
    std::vector<std::int64_t> expected = track_ids(3, FIRST_TRACK + 50);
    expected.push_back(FIRST_TRACK + 100);
    EXPECT_EQ(tracks_on_service(), expected);
    const auto adds = testing::tidal_requests(fake_, "POST", "/playlists/");
    ASSERT_EQ(adds.size(), 1u);  // sent with the current tag: no 412 to recover from
    EXPECT_EQ(adds[0].status, 200);
    // The insert position is the current count of 3, which is the end of the list. The count of 2
    // read earlier would have put the new track before the last one.
    EXPECT_EQ(adds[0].form_value("toIndex"), "3");
}

TEST_F(TidalPatchTest, RemovalsRideOutAStaleTagAndAReadThatLagsBehind) {
    {
        SCOPED_TRACE("a 412 on a removal re-reads and tries again");
        TidalPlaylist list = playlist("Road", track_ids(25));
        // Only the first DELETE is refused, as the fault is used up by it. The 25 tracks then
        // still need chunks of 20 and 5.
        fake_.inject(Fault{.method = "DELETE", .path_prefix = "/tidal-api/v1" + items_path(), .status = 412});
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(clear_tidal_playlist(list));
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(tracks_on_service().empty());
        EXPECT_EQ(fake_.count_requests("DELETE", ""), 3u);  // the refused one, then two chunks
    }
    {
        SCOPED_TRACE("the read right after a removal still shows the playlist before it");
        TidalPlaylist list = playlist("Lagging", track_ids(5));
        const std::string path = "/tidal-api/v1/playlists/" + uuid_;
        // Saves the answer that shows all five tracks, to be replayed after the removal as a read
        // that lags behind.
        const std::string stale = client_->request("GET", tidal::Session::playlist_path(uuid_)).body;
        fake_.clear_log();
        fake_.inject(Fault{.method = "GET", .path_prefix = path});  // the read before the removal
        // The first read after the DELETE gets the saved answer, and later ones get the real
        // state. One unchanged read is thus no proof that the removal failed.
        fake_.inject(Fault{.method = "GET", .path_prefix = path, .status = 200, .body = stale});
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(clear_tidal_playlist(list));
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(tracks_on_service().empty());
        EXPECT_EQ(list.num_tracks, 0);
        std::vector<std::string> sent;
        for (const auto& r : fake_.requests()) sent.push_back(r.method);
        // The lagging read is followed by another read and not by a second DELETE. The last GET
        // shows the empty playlist and ends the work.
        EXPECT_EQ(sent, (std::vector<std::string>{"GET", "DELETE", "GET", "GET"}));
    }
}

TEST_F(TidalPatchTest, ARemovalAcceptedWithoutEffectStopsWithAnError) {
    TidalPlaylist list = playlist("Stuck", track_ids(45));
    // The fake answers 200 in place of carrying out the removal, so all 45 tracks stay and every
    // later read shows them.
    fake_.inject(
        Fault{.method = "DELETE", .path_prefix = "/tidal-api/v1" + items_path(), .status = 200, .body = ""});

    ::testing::internal::CaptureStderr();
    try {
        clear_tidal_playlist(list);
        // Reached only if nothing was thrown. It records a failure and lets the test go on to
        // release the captured stream.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'Stuck'"), std::string::npos) << e.what();
    }
    ::testing::internal::GetCapturedStderr();

    // The counterpart of the lagging read above: there a later read shows the change, here none
    // does, so the code gives up after a single DELETE.
    EXPECT_EQ(fake_.count_requests("DELETE", ""), 1u);
    EXPECT_EQ(tracks_on_service().size(), 45u);
}

TEST_F(TidalPatchTest, AppendingSendsChunksOfTwentyInListOrder) {
    struct Case {
        int count;
        std::vector<std::size_t> chunks;
    };
    // No ids give no chunk, exactly 20 give one full chunk without an empty one after it, and 45
    // give 20, 20 and 5.
    const Case cases[] = {{0, {}}, {20, {20}}, {45, {20, 20, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The existing track, 5100, is in none of the added lists, so its place at the front shows
        // that the new ones were appended after it.
        TidalPlaylist list = playlist("Fresh", {FIRST_TRACK + 100});  // one track already there
        std::vector<std::int64_t> ids = track_ids(c.count);
        std::reverse(ids.begin(), ids.end());  // list order, not id order

        ::testing::internal::CaptureStderr();
        add_multiple_tracks_to_playlist(list, ids);
        ::testing::internal::GetCapturedStderr();

        std::vector<std::int64_t> expected = {FIRST_TRACK + 100};
        expected.insert(expected.end(), ids.begin(), ids.end());
        EXPECT_EQ(tracks_on_service(), expected);
        std::vector<std::size_t> chunks;
        for (const auto& r : testing::tidal_requests(fake_, "POST", "/playlists/")) {
            const std::string sent = r.form_value("trackIds").value_or("");
            // The ids are joined by commas, so a chunk of 20 has 19 commas and the count is one
            // more.
            chunks.push_back(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), ',') + 1));
        }
        EXPECT_EQ(chunks, c.chunks);
        // With nothing to add, even the read of the current playlist is skipped.
        if (c.count == 0) {
            EXPECT_TRUE(fake_.requests().empty());
        }
    }
}

TEST_F(TidalPatchTest, EmptyingAnEmptyPlaylistOnlyReadsIt) {
    TidalPlaylist list = playlist("Empty", {});
    clear_tidal_playlist(list);
    const auto requests = fake_.requests();
    // The first read already shows that there is nothing to remove, so neither a DELETE nor a
    // confirming read follows.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].endpoint, "GET /playlists/" + uuid_);
}

}  // namespace
}  // namespace listferry::tidal
