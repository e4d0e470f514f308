// Hands a URI to the desktop (the file browser for a "file:///" folder). Tests install a
// hook so that no browser ever starts.
#include "host/userdata/user_settings.h"

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "host/common/status.h"

namespace {

UserDataUriHook g_hook = nullptr;
void* g_hook_user = nullptr;

// SDL's drivers that show nothing on a screen: no desktop stands behind them.
bool headless_driver(const char* name, size_t length) {
  static const char* const kHeadless[] = {"dummy", "offscreen", "evdev"};
  for (const char* h : kHeadless) {
    if (strlen(h) == length && SDL_strncasecmp(name, h, length) == 0) return true;
  }
  return false;
}

// True when every driver of the (comma-separated) list is headless.
bool headless_list(const char* list) {
  if (!list || !list[0]) return false;
  const char* p = list;
  while (*p) {
    const char* end = strchr(p, ',');
    size_t length = end ? (size_t)(end - p) : strlen(p);
    if (length && !headless_driver(p, length)) return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

#if !defined(_WIN32)
// SDL hands the URI to "xdg-open" from a child that never waits for it, so its answer is 0
// whether or not anything opened: look for the handler and a display first.
bool desktop_handler_found() {
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
  const char* path = getenv("PATH");
  if (!path) return false;
  const char* p = path;
  char candidate[4096];
  while (true) {
    const char* end = strchr(p, ':');
    size_t length = end ? (size_t)(end - p) : strlen(p);
    if (length && length + sizeof "/xdg-open" <= sizeof candidate) {
      memcpy(candidate, p, length);
      memcpy(candidate + length, "/xdg-open", sizeof "/xdg-open");
      if (access(candidate, X_OK) == 0) return true;
    }
    if (!end) return false;
    p = end + 1;
  }
}
#endif

bool desktop_present() {
  const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (headless_list(driver)) return false;
#if !defined(_WIN32)
  if (!desktop_handler_found()) return false;
#endif
  return true;
}

}  // namespace

int user_data_open_uri(const char* uri) {
  if (!uri || !uri[0]) return ZARN_EINVAL;
  if (g_hook) return g_hook(g_hook_user, uri);
  // Without a desktop (a headless video driver, no display or no handler) nothing would
  // open; the caller offers a retry.
  if (!desktop_present()) return ZARN_EIO;
  return SDL_OpenURL(uri) == 0 ? 0 : ZARN_EIO;
}

UserDataUriHook user_data_open_uri_hook(UserDataUriHook hook, void* user) {
  UserDataUriHook before = g_hook;
  g_hook = hook;
  g_hook_user = user;
  return before;
}
