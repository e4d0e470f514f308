// The SDL video driver the window tests open real windows with: the system's own.
#pragma once

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
inline constexpr char kTestWindowDriver[] = "windows";
#else
inline constexpr char kTestWindowDriver[] = "x11";
#endif

// True when the tests run with that driver chosen and, where it needs one, a display server.
inline bool test_window_display(void) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!driver || strcmp(driver, kTestWindowDriver) != 0) return false;
#if defined(_WIN32)
  return true;
#else
  return getenv("DISPLAY") != nullptr;
#endif
}
