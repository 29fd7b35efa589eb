// v1_port.h: TIDAL's v1 API (our Session) behind the engine's TIDAL port. Ids are the service's
// numbers written in decimal; an entry's id is its place among the playlist's tracks and the track's
// id ("3:12345"), good until the playlist is next written. Entity tags, offsets, positions and
// read-backs stay in here and in Session.
// Writes keep Session's guarantees (session.h): a write whose answer is lost is read back before it
// is sent again, so none applies twice. Removing every entry empties the playlist from the front,
// 20 positions per removal; other removals go by position from the back, after a fresh read of the
// playlist's items that checks each entry is still where it was read. The service cannot move
// entries (can_move is false) and has no ISRC lookup (isrcs_per_request is 0, tracks_by_isrc
// finds nothing without asking).
// Threads: as Session, any number at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "platform/tidal/records.h"
#include "platform/tidal/session.h"

namespace listferry::tidal {

// The port's records of the client's records.
TidalTrack to_record(const Track& track);
TidalAlbum to_record(const Album& album);
TidalPlaylist to_record(const Playlist& playlist);

// The service's number for `id`. Throws TidalUnknownId (naming `what`, e.g. "track") for text that
// is no positive whole number, before any request.
std::int64_t number_of(const TidalId& id, const char* what);

class V1Port final : public TidalPort {
public:
    explicit V1Port(std::shared_ptr<Session> session);

    // The client underneath: its login, tokens and request layer.
    [[nodiscard]] Session& session() const { return *session_; }

    [[nodiscard]] std::string describe() const override { return Session::describe(); }
    bool check_login() override;
    void start_run(double rate_limit) override;
    [[nodiscard]] RepeatWaits repeat_schedule() const override;

    TidalUser user() override;
    tasks::Task<std::vector<TidalPlaylist>> playlists() override;
    TidalPlaylist playlist(const TidalId& id) override;
    tasks::Task<std::vector<TidalEntry>> playlist_entries(TidalPlaylist playlist) override;
    tasks::Task<std::vector<TidalTrack>> favorites() override;
    std::vector<TidalAlbum> search_albums(const std::string& query) override;
    std::vector<TidalTrack> search_tracks(const std::string& query) override;
    std::vector<TidalTrack> album_tracks(const TidalId& album_id) override;
    TidalTrack track(const TidalId& id) override;
    void check_track_id(const TidalId& id) const override { number_of(id, "track"); }
    [[nodiscard]] int isrcs_per_request() const override { return 0; }
    std::vector<TidalTrack> tracks_by_isrc(const std::vector<std::string>& isrcs) override;

    TidalPlaylist create_playlist(const std::string& title, const std::string& description) override;
    void add_tracks(TidalPlaylist& playlist, const std::vector<TidalId>& track_ids) override;
    void remove_entries(TidalPlaylist& playlist, const std::vector<TidalEntry>& entries) override;
    [[nodiscard]] bool can_move() const override { return false; }
    void move_entries(TidalPlaylist& playlist, const std::vector<TidalEntry>& entries,
                      const std::optional<TidalEntry>& before) override;
    void add_favorites(const std::vector<TidalId>& track_ids) override;

private:
    // A client playlist for `playlist`, read afresh (with its entity tag).
    Playlist fresh(const TidalPlaylist& playlist);
    // Removes the entries that are not a whole playlist: by position, from the back.
    void remove_some(Playlist& current, const std::vector<TidalEntry>& entries);

    const std::shared_ptr<Session> session_;
};

}  // namespace listferry::tidal
