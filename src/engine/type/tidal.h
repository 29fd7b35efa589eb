// tidal.h: the views of TIDAL objects that the engine reads, under the engine's names. Our TIDAL
// client (platform/tidal) defines and fills them from the service's JSON; the engine never asks the
// service for anything through them except via the client.
// Threads: plain values; copy freely, share for reading only.
#pragma once

#include "platform/tidal/records.h"

namespace listferry {

using TidalArtist = tidal::Artist;
using TidalTrack = tidal::Track;
using TidalAlbum = tidal::Album;
using TidalPlaylist = tidal::Playlist;
using TidalFavorites = tidal::Favorites;
using TidalUser = tidal::User;

}  // namespace listferry
