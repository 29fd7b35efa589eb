/*
 * Each function here throws std::logic_error with its own name in the message, without using its
 * arguments or changing any state, so a caller gets no result and must expect that exception.
 */
#include "engine/sync/manual_match.h"

namespace listferry::sync {

std::vector<TidalTrack> search_tidal_tracks(const TidalSession&, const std::string&) {
    throw std::logic_error("search_tidal_tracks: not built yet");
}

void check_match_ids(const SpotifySession&, const TidalSession&, const std::string&, const std::string&) {
    throw std::logic_error("check_match_ids: not built yet");
}

void set_manual_match(const std::string&, std::int64_t) {
    throw std::logic_error("set_manual_match: not built yet");
}

void forget_match(const std::string&) { throw std::logic_error("forget_match: not built yet"); }

}  // namespace listferry::sync
