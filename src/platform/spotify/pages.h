// pages.h: the pages that the loopback listener shows in the user's browser after a Spotify login,
// in Spanish like the window.
// Threads: constants; any thread.
#pragma once

namespace listferry::spotify::pages {

// The login gave a code: the user may go back to the program.
inline constexpr const char* DONE =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Autorización completada</h1><p>Ya puedes cerrar esta pestaña y volver a Listferry Sync.</p>"
    "</body></html>";
// Spotify sent the browser back with an error (the user refused, or the request was bad).
inline constexpr const char* REFUSED =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Autorización rechazada</h1><p>Spotify no concedió el acceso. Ya puedes cerrar esta pestaña."
    "</p></body></html>";
// A request that does not belong to the login in progress (wrong or missing state, or a repeat).
inline constexpr const char* BAD_REQUEST =
    "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listferry Sync</title></head>"
    "<body><h1>Solicitud no válida</h1><p>Esta respuesta no pertenece al inicio de sesión en curso.</p>"
    "</body></html>";

}  // namespace listferry::spotify::pages
