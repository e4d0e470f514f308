// The window system the presenter drives: its video subsystem, one window and the
// displays. The game uses the SDL implementation; tests install a scripted one. Every call
// runs on the host thread. Integer results are 0 for success, else a failure whose text
// the error call gives.
#pragma once

#include <stdint.h>

struct WindowHandle;  // one window of the window system

// The layout of the window system's own display mode record.
struct WindowDisplayMode {
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t refresh_rate;
  void* driver_data;
};

struct WindowBounds {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

enum : uint32_t {
  WINDOW_FLAG_FULLSCREEN = 0x1,
  WINDOW_FLAG_SHOWN = 0x4,
  WINDOW_FLAG_HIDDEN = 0x8,
  WINDOW_FLAG_RESIZABLE = 0x20,
  WINDOW_FLAG_MINIMIZED = 0x40,
  WINDOW_FLAG_MAXIMIZED = 0x80,
  WINDOW_FLAG_FULLSCREEN_DESKTOP = 0x1001,
  WINDOW_FLAG_VULKAN = 0x10000000,
  WINDOW_POS_UNDEFINED = 0x1FFF0000,
  WINDOW_POS_CENTERED = 0x2FFF0000,
};

struct WindowSystem {
  int (*video_init)(void);
  void (*video_quit)(void);
  // The current video driver's name, or null before the video subsystem runs.
  const char* (*current_driver)(void);
  // 1 when the library was built with the named driver.
  int (*driver_offered)(const char* name);
  const char* (*error_text)(void);
  WindowHandle* (*create_window)(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint32_t flags);
  void (*destroy_window)(WindowHandle* window);
  uint32_t (*window_id)(WindowHandle* window);
  WindowHandle* (*window_from_id)(uint32_t id);
  uint32_t (*window_flags)(WindowHandle* window);
  void (*window_size)(WindowHandle* window, int32_t* width, int32_t* height);
  void (*window_position)(WindowHandle* window, int32_t* x, int32_t* y);
  // The pixel size a Vulkan surface of the window has.
  void (*drawable_size)(WindowHandle* window, int32_t* width, int32_t* height);
  int (*window_display_index)(WindowHandle* window);
  int (*window_display_mode)(WindowHandle* window, WindowDisplayMode* out);
  int (*display_count)(void);
  const char* (*display_name)(int index);
  int (*display_bounds)(int index, WindowBounds* out);
  int (*display_usable_bounds)(int index, WindowBounds* out);
  int (*desktop_mode)(int index, WindowDisplayMode* out);
  int (*current_mode)(int index, WindowDisplayMode* out);
  int (*display_mode_count)(int index);  // negative on failure
  int (*display_mode)(int index, int mode, WindowDisplayMode* out);
  uint32_t (*ticks)(void);  // milliseconds since the library started
  // Mode changes; the window may reach the requested state later (or never).
  int (*set_fullscreen)(WindowHandle* window, uint32_t flags);  // 0, or a fullscreen flag
  void (*restore_window)(WindowHandle* window);
  void (*maximize_window)(WindowHandle* window);
  void (*set_bordered)(WindowHandle* window, int bordered);
  // The mode an exclusive fullscreen window uses; null for the desktop's.
  int (*set_display_mode)(WindowHandle* window, const WindowDisplayMode* mode);
  void (*set_position)(WindowHandle* window, int32_t x, int32_t y);
  void (*set_size)(WindowHandle* window, int32_t width, int32_t height);
};

// The table in force (the SDL one unless a test installed another); never null.
const WindowSystem* window_system(void);
// Installs a table (null restores SDL's) and gives back the one in force before.
const WindowSystem* window_system_install(const WindowSystem* table);
const WindowSystem* window_system_sdl(void);

// 1 when the presenter can open its Vulkan window on this video driver: "windows" on
// Windows; "x11", and "wayland" when the window system offers it, elsewhere.
int window_driver_supported(const WindowSystem* ws, const char* driver);
