#pragma once
// The Steam bridge library's exports and the payment callback it calls. The
// launcher and the libraries built against this header agree on __cdecl and
// undecorated names (the library's .def file lists them).

#define STEAM_CALL __cdecl

extern "C" {
// Called by the bridge, on any thread, with the context steam_init was given,
// whenever a purchase completes.
using steam_pay_cb = void(STEAM_CALL*)(void* context, const char* order_id, bool authorized);

// Writes a UTF-8 JSON reply into buf and returns the number of bytes written.
using steam_init_fn = int(STEAM_CALL*)(int app_id, int is_web_game, char* buf, int buf_size,
                                       steam_pay_cb callback, void* context);
// Lets the bridge do its work; called on every tick.
using steam_update_fn = void(STEAM_CALL*)();
// The game's payment status.
using steam_pay_status_fn = void(STEAM_CALL*)(int status);
}
