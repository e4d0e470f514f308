/*
 * Looks for a window by title and owning pid, walking the X window tree from the default root,
 * then measures it or asks it to close. Each call opens its own display connection and searches
 * afresh, so no window id is kept between calls. Without a display the window functions return
 * false.
 */
#include "tests/programs/window/x11_close.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

#include <vector>

namespace {

// Errors for windows that vanish while they are looked at are expected; the default
// handler would end the test program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Gives -1 when the property is absent or malformed, so such a window matches no positive pid.
long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    // Xlib hands back format 32 data as an array of C longs, even where a long has 64 bits.
    pid = (long)*(unsigned long*)data;
  }
  if (data) XFree(data);
  return pid;
}

// The first window of the title (and the pid, unless 0) below the root.
Window find(Display* d, int pid, const char* title) {
  // An explicit stack gives a depth-first walk: the last child pushed is looked at next.
  std::vector<Window> todo = {DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      bool match = strcmp(name, title) == 0 && (pid == 0 || window_pid(d, w) == pid);
      XFree(name);
      if (match) return w;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return 0;
}

struct Connection {
  Display* display;
  Connection() : display(XOpenDisplay(nullptr)) {
    if (display) XSetErrorHandler(ignore_errors);
  }
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

}  // namespace

bool x11_available(void) { return true; }

bool x11_window_size(int pid, const char* title, int* width, int* height) {
  Connection c;
  if (!c.display) return false;
  Window w = find(c.display, pid, title);
  XWindowAttributes a;
  // On failure *width and *height stay as the caller left them.
  if (!w || !XGetWindowAttributes(c.display, w, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

bool x11_window_exists(int pid, const char* title) {
  Connection c;
  return c.display && find(c.display, pid, title) != 0;
}

bool x11_close_window(int pid, const char* title) {
  Connection c;
  if (!c.display) return false;
  Window w = find(c.display, pid, title);
  if (!w) return false;
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(c.display, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  // With no event mask the message goes to the client that created the window. True means it was
  // sent; the window may still be open.
  bool sent = XSendEvent(c.display, w, False, NoEventMask, &e) != 0;
  XFlush(c.display);
  return sent;
}

#else
// Without the X11 client library (the Windows build) no window is found: the tests that
// need one skip.
bool x11_available(void) { return false; }
bool x11_window_size(int, const char*, int*, int*) { return false; }
bool x11_window_exists(int, const char*) { return false; }
bool x11_close_window(int, const char*) { return false; }
#endif
