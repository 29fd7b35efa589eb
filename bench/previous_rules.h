// previous_rules.h: the matching that the releases before version and edit awareness used, kept
// here so the match-quality bench can set today's figures beside theirs on the same library.
//
// A TIDAL track passed when the ISRCs were equal, or when the duration differed by less than 2 s, the
// Spotify title (cut before " - ", "(" and "[" and before "feat.") was contained in the TIDAL title
// and the artists shared a name piece. The search took the first passing track: first the entry with
// the Spotify track's disc and number on each album of a similar name and artist, then the first hit
// of a title-and-artist search. Text was reduced by NFD with every code point above 127 dropped, so
// a title in another script became empty and fitted any title.
// Threads: any; the search functions block on the session's requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/type/spotify.h"
#include "platform/tidal/session.h"

namespace listferry::tidal {
class Session;
}

namespace listferry::previous_rules {

// NFD, then every code point above 127 dropped: "Élan" -> "Elan", "東京" -> "".
std::string normalize(std::string_view text);

// The text before the first "-", then before "(", then before "[", trimmed after each cut.
std::string simple(std::string_view text);

// Same recording by the previous test: equal ISRCs, or duration, title and artists agree.
bool match(const tidal::Track& tidal, const Json& spotify);

// The TIDAL track the previous rules placed for `spotify`: the album step, then the title search.
// Throws what the session's requests throw.
std::optional<tidal::Track> find_track(const Json& spotify, tidal::Session& session);

}  // namespace listferry::previous_rules
