// Keys and clicks sent to an SDL window as X events, from a connection of their own, the
// way the server delivers a player's input: SDL reads them from its own connection and
// turns them into window events. Not built for Windows, whose tests push SDL events.
#pragma once

#include <SDL2/SDL.h>

struct XEventSender;

#if !defined(_WIN32)
// False (with the reason in *why) when the window is not on an X display.
bool x_sender_open(XEventSender** out, SDL_Window* window, const char** why);
void x_sender_close(XEventSender** sender);
// A press and a release of the key with this X keysym name ("Down", "Right", "Return").
bool x_send_key(XEventSender* sender, const char* keysym);
// The pointer moved over the window's pixel, then a left press and release there.
bool x_send_click(XEventSender* sender, int x, int y);
#endif
