/*
 * Looks at and acts on a window from outside, finding it by exact title and, unless the pid is 0,
 * by its owning process. Each probe searches afresh and keeps no handle, so a window that has gone
 * simply gives false. X11 and Windows have their own versions behind the same functions, and a
 * third set answers false where neither is available. The two-halves check at the end is shared
 * and rests on whichever sampler was built.
 */
#include "tests/support/window_probe.h"

#if !defined(_WIN32) && __has_include(<X11/Xlib.h>)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

#include <vector>

namespace {

// Errors for windows that vanish while they are looked at are expected; the default
// handler would end the test program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads the process id the window declares about itself, or -1 when there is none, which matches
// no real process.
long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    // Xlib returns 32-bit property items as an array of long, which is 8 bytes each on 64-bit
    // Linux, so the value has to be read as a long.
    pid = (long)*(unsigned long*)data;
  }
  // Xlib can hand back a buffer even when the property does not pass the test above, so it is
  // freed on both paths.
  if (data) XFree(data);
  return pid;
}

// The first window of the title (and the pid, unless 0) below the root.
Window find(Display* d, int pid, const char* title) {
  // Walks the whole tree, not just the root's children, because a window manager may put the
  // window inside a frame of its own. Children are listed bottom to top and taken from the back,
  // so the topmost is looked at first.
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
    // The query fails for a window that has vanished meanwhile; its children are skipped and the
    // search goes on.
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return 0;
}

// One display connection for the length of a probe, closed on every return path. The display is
// null when no server can be reached, so callers test it first.
struct Connection {
  Display* display;
  Connection() : display(XOpenDisplay(nullptr)) {
    // The error handler belongs to the whole process, not to this connection, and stays set after
    // it closes.
    if (display) XSetErrorHandler(ignore_errors);
  }
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

}  // namespace

bool window_probe_available(void) { return true; }

bool window_probe_size(int pid, const char* title, int* width, int* height) {
  Connection c;
  if (!c.display) return false;
  Window w = find(c.display, pid, title);
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(c.display, w, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

bool window_probe_exists(int pid, const char* title) {
  Connection c;
  return c.display && find(c.display, pid, title) != 0;
}

// True means that the window was found and the requests were sent. The server may still refuse the
// focus, for instance for a window not yet viewable, and that error is ignored.
bool window_probe_focus(int pid, const char* title) {
  Connection c;
  if (!c.display) return false;
  Window w = find(c.display, pid, title);
  if (!w) return false;
  XRaiseWindow(c.display, w);
  XSetInputFocus(c.display, w, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled both requests, so a caller's next step does not overtake
  // them.
  XSync(c.display, False);
  return true;
}

// Sends the message a window manager sends for its close button, so the program can run its own
// shutdown. True means sent, not closed.
bool window_probe_close(int pid, const char* title) {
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
  // With an empty event mask the event goes to the client that created the window.
  bool sent = XSendEvent(c.display, w, False, NoEventMask, &e) != 0;
  XFlush(c.display);
  return sent;
}

// The channel of a pixel under a visual's mask, scaled to 8 bits.
static uint32_t channel(unsigned long pixel, unsigned long mask) {
  // Without this a zero mask would keep the loop below from ending.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1ul)) ++shift;
  const unsigned long top = mask >> shift;
  // For mask 0xF800 the shift is 11 and the top value 31, so a field of 31 gives 255 and one of 16
  // gives 131.
  return (uint32_t)(((pixel >> shift) & top) * 255ul / top);
}

// Points are fractions of the window's size, and each result is packed as 0xRRGGBB. The results
// are written only when the whole image could be read.
bool window_probe_sample(int pid, const char* title, const float (*points)[2], int count, uint32_t* rgb) {
  Connection c;
  if (!c.display || count <= 0) return false;
  Window w = find(c.display, pid, title);
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(c.display, w, &a) || a.width <= 0 || a.height <= 0 ||
      a.map_state != IsViewable)
    return false;
  // Read from the screen where the window lies: what the display shows, whichever way the
  // pictures reached the window; one image over every point, so all come from one picture.
  // Raised first: the windows of tests run side by side on one display lie over each other,
  // and the screen there shows the topmost.
  XRaiseWindow(c.display, w);
  XSync(c.display, False);
  Window root = DefaultRootWindow(c.display), child = 0;
  int ox = 0, oy = 0;
  // Finds where the window's top left corner lies on the root, since the image is taken in root
  // coordinates.
  if (!XTranslateCoordinates(c.display, w, root, 0, 0, &ox, &oy, &child)) return false;
  std::vector<int> xs((size_t)count), ys((size_t)count);
  // The box starts inside out, so the first point sets all four edges.
  int x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
  for (int i = 0; i < count; ++i) {
    int x = (int)(points[i][0] * (float)a.width), y = (int)(points[i][1] * (float)a.height);
    // A point at 1.0 would fall one past the edge: in a window 100 wide it becomes 99.
    x = x < 0 ? 0 : x >= a.width ? a.width - 1 : x;
    y = y < 0 ? 0 : y >= a.height ? a.height - 1 : y;
    xs[(size_t)i] = x;
    ys[(size_t)i] = y;
    x0 = x < x0 ? x : x0;
    y0 = y < y0 ? y : y0;
    x1 = x > x1 ? x : x1;
    y1 = y > y1 ? y : y1;
  }
  // Both edges belong to the box, hence the + 1; a single point reads a 1 by 1 image. A box that
  // leaves the screen fails and gives null.
  XImage* image = XGetImage(c.display, root, ox + x0, oy + y0, (unsigned)(x1 - x0 + 1), (unsigned)(y1 - y0 + 1),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  for (int i = 0; i < count; ++i) {
    const unsigned long pixel = XGetPixel(image, xs[(size_t)i] - x0, ys[(size_t)i] - y0);
    rgb[i] = channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
             channel(pixel, image->blue_mask);
  }
  XDestroyImage(image);
  return true;
}

#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <string.h>
#include <windows.h>

namespace {

// Carries the search terms into the enumeration callback and the match back out.
struct Search {
  DWORD pid;
  const char* title;
  HWND found;
};

// TRUE continues the enumeration and FALSE ends it at the first match. A title that does not fit
// the 256-byte buffer is cut short and does not match.
BOOL CALLBACK visit(HWND w, LPARAM user) {
  Search* s = reinterpret_cast<Search*>(user);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (s->pid != 0 && owner != s->pid) return TRUE;
  char name[256];
  if (GetWindowTextA(w, name, sizeof name) <= 0 || strcmp(name, s->title) != 0) return TRUE;
  s->found = w;
  return FALSE;
}

// The first top-level window of the title (and the process, unless 0).
HWND find(int pid, const char* title) {
  Search s = {(DWORD)pid, title, nullptr};
  // The return value is no use here, because stopping early also makes it FALSE; found stays null
  // without a match.
  EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace

bool window_probe_available(void) { return true; }

// Measures the client area without frame and title bar. A hidden window gives false here, though
// window_probe_exists still finds it.
bool window_probe_size(int pid, const char* title, int* width, int* height) {
  HWND w = find(pid, title);
  RECT r;
  if (!w || !IsWindowVisible(w) || !GetClientRect(w, &r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

bool window_probe_exists(int pid, const char* title) { return find(pid, title) != nullptr; }

bool window_probe_focus(int pid, const char* title) {
  HWND w = find(pid, title);
  return w && SetForegroundWindow(w);
}

bool window_probe_close(int pid, const char* title) {
  HWND w = find(pid, title);
  // Posted, not sent: the call returns before the window has handled the message.
  return w && PostMessageW(w, WM_CLOSE, 0, 0);
}

// Sampling has no Windows version, so window_probe_two_halves gives false there too.
bool window_probe_sample(int, const char*, const float (*)[2], int, uint32_t*) { return false; }

#else
// Without the X11 client library no window is found: the tests that need one skip.
bool window_probe_available(void) { return false; }
bool window_probe_size(int, const char*, int*, int*) { return false; }
bool window_probe_exists(int, const char*) { return false; }
bool window_probe_close(int, const char*) { return false; }
bool window_probe_focus(int, const char*) { return false; }
bool window_probe_sample(int, const char*, const float (*)[2], int, uint32_t*) { return false; }
#endif

bool window_probe_two_halves(int pid, const char* title, uint32_t* left, uint32_t* right) {
  // Three points on each side of the middle, spread in height and clear of the dividing line.
  static const float kPoints[6][2] = {{0.42f, 0.45f}, {0.45f, 0.5f}, {0.43f, 0.55f},
                                      {0.55f, 0.45f}, {0.58f, 0.5f}, {0.57f, 0.55f}};
  uint32_t rgb[6];
  if (!window_probe_sample(pid, title, kPoints, 6, rgb)) return false;
  // Each side has to be one exact colour and the two have to differ, so a plain or half-drawn
  // picture gives false and leaves the outputs alone.
  if (rgb[0] != rgb[1] || rgb[0] != rgb[2] || rgb[3] != rgb[4] || rgb[3] != rgb[5] || rgb[0] == rgb[3]) return false;
  *left = rgb[0];
  *right = rgb[3];
  return true;
}
