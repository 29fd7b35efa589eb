// accounts.h: the user's accounts: the Spotify logins (the settings' and the window's) with their
// kept tokens, and the Client ID the user typed in. The TIDAL login belongs to its adapter.
#pragma once

#include "engine/accounts/auth.h"
#include "engine/accounts/credentials.h"
#include "engine/accounts/spotify_tokens.h"
