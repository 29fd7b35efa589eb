// v1_fixture.cpp: the contract suite's fixture for TIDAL's v1 API: tidal::V1Port on a Session logged
// in at the fake services, whose world holds numbered tracks and uuid-named playlists.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "contract/tidal_port_fixture.h"
#include "engine/tidal_test_support.h"
#include "fakes/fake_services.h"
#include "platform/tidal/v1_port.h"

namespace listferry::contract {
namespace {

using testing::Fault;

// Maps the suite's abstract seeding, inspection and faults onto one FakeServices object. Seeding
// and inspection go straight to the fake, while the port reaches it through a logged-in session,
// so a test can compare what the port did with what the service holds. Ids cross the boundary as
// text: the fake counts tracks in integers, hence the std::stoll and std::to_string pairs.
class V1Fixture final : public TidalPortFixture {
public:
    // Members are initialised in their declaration order, so fake_ has to stay declared above
    // user_ and port_, which are both built from it.
    V1Fixture()
        : user_(fake_.with_world([](testing::World& world) { return world.tidal.user_id; })),
          port_(testing::logged_in_tidal_session(fake_)) {}

    TidalPort& port() override { return *port_; }

    // Ids come from a counter that add_video() shares, so a track and a video never get the same
    // one. On a fresh fixture add_tracks(2) returns "70001" and "70002", and a video added next is
    // 70003. With n at zero or below the result is empty.
    std::vector<TidalId> add_tracks(int n) override {
        std::vector<TidalId> ids;
        for (int i = 0; i < n; ++i) {
            testing::TidalTrackSpec track;
            track.id = next_track_++;
            track.title = "Track " + std::to_string(track.id);
            track.artists = {"Ada"};
            track.isrc = "USAAA" + std::to_string(track.id);
            fake_.add_tidal_track(track);
            ids.push_back(std::to_string(track.id));
        }
        return ids;
    }

    TidalId add_video() override {
        testing::TidalVideoSpec video;
        video.id = next_track_++;
        video.title = "Video " + std::to_string(video.id);
        video.artists = {"Ada"};
        fake_.add_tidal_video(video);
        return std::to_string(video.id);
    }

    // The items must be numeric ids such as add_tracks() and add_video() return, because
    // std::stoll throws on text that has no leading number. Repeated ids are passed on as they
    // are.
    TidalId add_playlist(const std::string& title, const std::vector<TidalId>& items) override {
        testing::TidalPlaylistSpec playlist;
        playlist.title = title;
        for (const TidalId& id : items) playlist.items.push_back(std::stoll(id));
        return fake_.add_tidal_playlist(playlist);
    }

    void add_favorites(const std::vector<TidalId>& tracks) override {
        for (const TidalId& id : tracks) fake_.add_tidal_favorite(std::stoll(id));
    }

    // Edits the world directly instead of sending a request. A uuid that matches no playlist
    // removes nothing and raises no error.
    void delete_playlist(const TidalId& playlist) override {
        fake_.with_world([&](testing::World& world) {
            std::erase_if(world.tidal.playlists,
                          [&](const testing::TidalPlaylistState& p) { return p.uuid == playlist; });
        });
    }

    [[nodiscard]] int page_size(Listing listing) const override {
        // The page sizes the adapter asks for; the fake serves them whole.
        switch (listing) {
            case Listing::playlist_entries:
                return 20;
            case Listing::favorites:
                return 100;
            case Listing::playlists:
                return 10;
        }
        // Reached only by a value outside the enum, since the three listings return above. If the
        // adapter changes a page size, the number here must follow, or tests built around page
        // borders no longer meet them.
        throw std::logic_error("unknown listing");
    }
    [[nodiscard]] TidalId unknown_track_id() const override { return "999999999"; }
    [[nodiscard]] TidalId unknown_playlist_id() const override {
        return "00000000-0000-4000-8000-000000000000";
    }
    // Starts with digits on purpose: a lenient parse such as std::stoll would read it as 12, so a
    // port has to check the whole text to reject it.
    [[nodiscard]] TidalId malformed_track_id() const override { return "12ab"; }

    // Keeps a missing playlist (nullopt) apart from an existing one without items (an empty
    // vector).
    std::optional<std::vector<TidalId>> playlist_items(const TidalId& playlist) override {
        const auto state = fake_.tidal_playlist(playlist);
        if (!state) return std::nullopt;
        std::vector<TidalId> out;
        for (const std::int64_t id : state->item_ids()) out.push_back(std::to_string(id));
        return out;
    }

    // The creator is compared as well as the title, so a playlist of the same name that belongs to
    // someone else is not counted.
    std::vector<TidalId> playlists_titled(const std::string& title) override {
        std::vector<TidalId> out;
        for (const testing::TidalPlaylistState& p : fake_.tidal_playlists())
            if (p.title == title && p.creator_id == user_) out.push_back(p.uuid);
        return out;
    }

    // The fake's order is passed on without sorting.
    std::vector<TidalId> favorites() override {
        std::vector<TidalId> out;
        for (const testing::TidalFavorite& f : fake_.tidal_favorites())
            out.push_back(std::to_string(f.track_id));
        return out;
    }

    // Builds one fault in two steps: the request kind picks the method and path prefix, then the
    // failure picks the answer. The two choices are independent, so a new kind of either needs one
    // more case in its own switch.
    void fail_next(Request request, Failure failure, int times) override {
        Fault fault;
        fault.times = times;
        const std::string api = "/tidal-api/v1/";
        const std::string user = api + "users/" + std::to_string(user_) + "/";
        // Listing and creating playlists share a path and differ by method alone, as do reading
        // and adding favourites. The prefixes under `api` end in a slash and match whatever id
        // follows, while a user's playlists live under "users/<id>/" and so do not fall under
        // "playlists/".
        switch (request) {
            case Request::playlist_page:
                fault.method = "GET", fault.path_prefix = api + "playlists/";
                break;
            case Request::favorites_page:
                fault.method = "GET", fault.path_prefix = user + "favorites/tracks";
                break;
            case Request::playlists_page:
                fault.method = "GET", fault.path_prefix = user + "playlists";
                break;
            case Request::track:
                fault.method = "GET", fault.path_prefix = api + "tracks/";
                break;
            case Request::create_playlist:
                fault.method = "POST", fault.path_prefix = user + "playlists";
                break;
            case Request::add_tracks:
                fault.method = "POST", fault.path_prefix = api + "playlists/";
                break;
            case Request::remove_entries:
                fault.method = "DELETE", fault.path_prefix = api + "playlists/";
                break;
            case Request::add_favorites:
                fault.method = "POST", fault.path_prefix = user + "favorites/tracks";
                break;
        }
        switch (failure) {
            case Failure::throttled:
                fault.status = 429;
                break;
            case Failure::server_error:
                fault.status = 503;
                break;
            case Failure::reset:
                fault.close_silently = true;
                break;
            // The lost answers are the server error and reset cases plus take_effect: the write
            // happens, yet the caller sees a failure, which is what makes a blind retry apply it
            // twice.
            case Failure::lost_after_5xx:
                fault.status = 500;
                fault.take_effect = true;
                break;
            case Failure::lost_after_reset:
                fault.close_silently = true;
                fault.take_effect = true;
                break;
        }
        fake_.inject(fault);
    }

    [[nodiscard]] bool faults_spent() const override { return fake_.pending_faults() == 0; }

private:
    testing::FakeServices fake_;
    const std::int64_t user_;
    std::shared_ptr<tidal::V1Port> port_;
    std::int64_t next_track_ = 70001;
};

}  // namespace

std::unique_ptr<TidalPortFixture> make_v1_fixture() { return std::make_unique<V1Fixture>(); }

}  // namespace listferry::contract
