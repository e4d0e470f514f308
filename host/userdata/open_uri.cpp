// Hands a URI to the desktop (the file browser for a "file:///" folder). Tests install a
// hook so that no browser ever starts.
#include "host/userdata/user_settings.h"

#include <SDL2/SDL.h>

#include "host/common/status.h"

namespace {

UserDataUriHook g_hook = nullptr;
void* g_hook_user = nullptr;

}  // namespace

int user_data_open_uri(const char* uri) {
  if (!uri || !uri[0]) return ZARN_EINVAL;
  if (g_hook) return g_hook(g_hook_user, uri);
  // Without a desktop (no video, no handler) SDL refuses; the caller offers a retry.
  return SDL_OpenURL(uri) == 0 ? 0 : ZARN_EIO;
}

UserDataUriHook user_data_open_uri_hook(UserDataUriHook hook, void* user) {
  UserDataUriHook before = g_hook;
  g_hook = hook;
  g_hook_user = user;
  return before;
}
