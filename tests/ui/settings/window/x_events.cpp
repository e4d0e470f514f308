/*
 * Sends keys and clicks to an SDL window over a second X connection, so that they reach SDL
 * through the server. Opening looks up the window's X id and connects; each send call then fills
 * one event, sends it as a press, changes it into the release and waits for the server. Nothing
 * here pumps SDL, so the caller has to do that before the events show up in its queue.
 */
#include "tests/ui/settings/window/x_events.h"

#if !defined(_WIN32)

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdlib.h>

struct XEventSender {
  Display* display;  // our own connection
  Window window;
  Window root;
};

bool x_sender_open(XEventSender** out, SDL_Window* window, const char** why) {
  *out = nullptr;
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo checks this version first and fails when it is not filled in.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    *why = "the window is not an X window";
    return false;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    *why = "no X display";
    return false;
  }
  XEventSender* s = static_cast<XEventSender*>(calloc(1, sizeof(XEventSender)));
  if (!s) {
    XCloseDisplay(d);
    *why = "out of memory";
    return false;
  }
  s->display = d;
  s->window = info.info.x11.window;
  s->root = DefaultRootWindow(d);
  *out = s;
  return true;
}

void x_sender_close(XEventSender** sender) {
  if (!sender || !*sender) return;
  XCloseDisplay((*sender)->display);
  free(*sender);
  *sender = nullptr;
}

bool x_send_key(XEventSender* s, const char* keysym) {
  const KeySym sym = XStringToKeysym(keysym);
  if (sym == NoSymbol) return false;
  // The code depends on the display's keyboard map; 0 means that no key produces the symbol.
  const KeyCode code = XKeysymToKeycode(s->display, sym);
  if (code == 0) return false;
  XEvent e = {};
  e.xkey.display = s->display;
  e.xkey.window = s->window;
  e.xkey.root = s->root;
  e.xkey.subwindow = None;
  e.xkey.time = CurrentTime;
  e.xkey.same_screen = True;
  e.xkey.keycode = code;
  e.xkey.type = KeyPress;
  if (!XSendEvent(s->display, s->window, True, KeyPressMask, &e)) return false;
  e.xkey.type = KeyRelease;
  if (!XSendEvent(s->display, s->window, True, KeyReleaseMask, &e)) return false;
  // Xlib buffers requests, so this flushes both events and waits until the server has handled
  // them; False keeps events already queued here.
  XSync(s->display, False);
  return true;
}

bool x_send_click(XEventSender* s, int x, int y) {
  // A real pointer move: the server sends the motion (and the window's enter) itself.
  XWarpPointer(s->display, None, s->window, 0, 0, 0, 0, x, y);
  XSync(s->display, False);
  XEvent e = {};
  e.xbutton.display = s->display;
  e.xbutton.window = s->window;
  e.xbutton.root = s->root;
  e.xbutton.subwindow = None;
  e.xbutton.time = CurrentTime;
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.same_screen = True;
  e.xbutton.button = Button1;
  e.xbutton.type = ButtonPress;
  if (!XSendEvent(s->display, s->window, True, ButtonPressMask, &e)) return false;
  e.xbutton.type = ButtonRelease;
  // An X release reports the buttons as they were just before it, so button 1 still counts as
  // held.
  e.xbutton.state = Button1Mask;
  if (!XSendEvent(s->display, s->window, True, ButtonReleaseMask, &e)) return false;
  XSync(s->display, False);
  return true;
}

#endif
