/*
 * Selects the window system table in force, falling back to SDL's when none is installed, and
 * decides which video drivers can carry the presenter's window.
 */
#include "enginehost/present/window_system.h"

#include <string.h>

namespace {
const WindowSystem* g_window_system = nullptr;  // host thread only
}

const WindowSystem* window_system(void) { return g_window_system ? g_window_system : window_system_sdl(); }

const WindowSystem* window_system_install(const WindowSystem* table) {
  const WindowSystem* before = window_system();
  g_window_system = table;
  return before;
}

int window_driver_supported(const WindowSystem* ws, const char* driver) {
  if (!ws || !driver) return 0;
#ifdef _WIN32
  return strcmp(driver, "windows") == 0;
#else
  if (strcmp(driver, "x11") == 0) return 1;
  // The name is compared first, so driver_offered is asked about wayland alone.
  return strcmp(driver, "wayland") == 0 && ws->driver_offered("wayland");
#endif
}
