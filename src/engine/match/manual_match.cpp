/*
 * Checks and applies the user's own choice of a match: ids are tested for form, then looked up on
 * the services, and an answer that blames the id becomes UnknownTrack while other failures pass
 * through unchanged. The two writers each touch the match cache first and the failure store
 * second, with no transaction around the pair.
 */
#include "engine/match/manual_match.h"

#include <algorithm>

#include "engine/store/cache.h"
#include "platform/spotify/client.h"
#include "platform/text/text.h"

namespace listferry::sync {

std::vector<TidalTrack> search_tidal_tracks(const TidalSession& tidal_session, const std::string& query) {
    const std::string wanted = text::trim(query);
    if (wanted.empty()) return {};
    return tidal_session->search_tracks(wanted);
}

bool is_spotify_track_id(const std::string& id) { return id.size() == 22 && spotify::is_base62(id); }

TidalTrack check_match_ids(const SpotifySession& spotify_session, const TidalSession& tidal_session,
                           const std::string& spotify_id, const std::string& tidal_id) {
    // The quoted id is cut to 200 bytes, so that an overlong argument cannot flood the message.
    if (!is_spotify_track_id(spotify_id))
        throw UnknownTrack("'" + spotify_id.substr(0, 200) +
                           "' is not a Spotify track id (22 letters and digits)");
    try {
        tidal_session->check_track_id(tidal_id);
    } catch (const TidalUnknownId& e) {
        throw UnknownTrack(e.what());
    }
    try {
        spotify_session->track(spotify_id);
    } catch (const spotify::ApiError& e) {
        // 400 is the service's answer to an id it cannot read, 404 to one it does not know.
        if (e.http_status != 400 && e.http_status != 404) throw;
        throw UnknownTrack("Spotify has no track '" + spotify_id + "'");
    }
    try {
        return tidal_session->track(tidal_id);
    } catch (const TidalUnknownId& e) {
        throw UnknownTrack(e.what());
    }
}

void set_manual_match(const std::string& spotify_id, const TidalId& tidal_id) {
    // The order matters when a store throws: if this call fails, the failure record has not been
    // touched.
    cache::track_match_cache().set_manual_match(spotify_id, tidal_id);
    cache::failure_cache().remove_match_failure(spotify_id);
}

void forget_match(const std::string& spotify_id) {
    // Both records have to go, because a recent failure left behind would keep the next run from
    // searching the track.
    cache::track_match_cache().forget_track(spotify_id);
    cache::failure_cache().remove_match_failure(spotify_id);
}

}  // namespace listferry::sync
