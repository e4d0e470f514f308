// The window system over SDL: the only file of the presenter that calls SDL.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <string.h>

#include "enginehost/present/window_system.h"

// Pointers to WindowDisplayMode are cast straight to SDL_DisplayMode below, so its fields must
// keep SDL's order and types; this stops the build when the size differs.
static_assert(sizeof(WindowDisplayMode) == sizeof(SDL_DisplayMode), "display mode layout");
// Flag words go to and from SDL without translation, which works only while the values are equal.
static_assert((uint32_t)WINDOW_FLAG_VULKAN == (uint32_t)SDL_WINDOW_VULKAN && (uint32_t)WINDOW_FLAG_SHOWN == (uint32_t)SDL_WINDOW_SHOWN &&
                  (uint32_t)WINDOW_FLAG_HIDDEN == (uint32_t)SDL_WINDOW_HIDDEN && (uint32_t)WINDOW_FLAG_RESIZABLE == (uint32_t)SDL_WINDOW_RESIZABLE &&
                  (uint32_t)WINDOW_FLAG_MINIMIZED == (uint32_t)SDL_WINDOW_MINIMIZED && (uint32_t)WINDOW_FLAG_MAXIMIZED == (uint32_t)SDL_WINDOW_MAXIMIZED &&
                  (uint32_t)WINDOW_FLAG_FULLSCREEN_DESKTOP == (uint32_t)SDL_WINDOW_FULLSCREEN_DESKTOP,
              "window flags");
// The special positions likewise pass unchanged through create_window and set_position.
static_assert((uint32_t)WINDOW_POS_UNDEFINED == (uint32_t)SDL_WINDOWPOS_UNDEFINED && (uint32_t)WINDOW_POS_CENTERED == (uint32_t)SDL_WINDOWPOS_CENTERED,
              "window positions");

namespace {

SDL_Window* sdl(WindowHandle* w) { return (SDL_Window*)w; }

// SDL counts subsystem starts, so each success needs its own video_quit. As in the other status
// wrappers here, SDL's negative error becomes 1.
int video_init() { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 0 : 1; }
void video_quit() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
const char* current_driver() { return SDL_GetCurrentVideoDriver(); }

// Searches the drivers built into SDL; a match does not prove that the driver can start on this
// machine.
int driver_offered(const char* name) {
  if (!name) return 0;
  int n = SDL_GetNumVideoDrivers();
  for (int i = 0; i < n; i++) {
    const char* d = SDL_GetVideoDriver(i);
    if (d && strcmp(d, name) == 0) return 1;
  }
  return 0;
}

// The text is SDL's own buffer and a later SDL error may replace it, so read or copy it at once.
const char* error_text() { return SDL_GetError(); }

// Null when SDL cannot create the window; error_text then has the reason.
WindowHandle* create_window(const char* title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
  return (WindowHandle*)SDL_CreateWindow(title, x, y, w, h, flags);
}

void destroy_window(WindowHandle* w) { SDL_DestroyWindow(sdl(w)); }
uint32_t window_id(WindowHandle* w) { return SDL_GetWindowID(sdl(w)); }
WindowHandle* window_from_id(uint32_t id) { return (WindowHandle*)SDL_GetWindowFromID(id); }
uint32_t window_flags(WindowHandle* w) { return SDL_GetWindowFlags(sdl(w)); }
void window_size(WindowHandle* w, int32_t* width, int32_t* height) { SDL_GetWindowSize(sdl(w), width, height); }
void window_position(WindowHandle* w, int32_t* x, int32_t* y) { SDL_GetWindowPosition(sdl(w), x, y); }
// Measured in pixels, while window_size uses screen coordinates. In a high-DPI window 1280 x 720
// can have a drawable of 2560 x 1440.
void drawable_size(WindowHandle* w, int32_t* width, int32_t* height) {
  SDL_Vulkan_GetDrawableSize(sdl(w), width, height);
}
// Negative on failure, passed through as SDL gives it; presenter_read_video_state_locked tests for
// that.
int window_display_index(WindowHandle* w) { return SDL_GetWindowDisplayIndex(sdl(w)); }
// This is the mode the window would use in exclusive fullscreen, not the display's current one.
int window_display_mode(WindowHandle* w, WindowDisplayMode* out) {
  return SDL_GetWindowDisplayMode(sdl(w), (SDL_DisplayMode*)out) == 0 ? 0 : 1;
}
int display_count() { return SDL_GetNumVideoDisplays(); }
const char* display_name(int index) { return SDL_GetDisplayName(index); }

// r must stay a reference. The callers run the SDL query in the same argument list, and the
// reference lets the rectangle be read in here, after the query has filled it. Passed by value, it
// could be copied before the query ran. On failure out is left alone.
int bounds(int rc, const SDL_Rect& r, WindowBounds* out) {
  if (rc != 0) return 1;
  *out = WindowBounds{r.x, r.y, r.w, r.h};
  return 0;
}
int display_bounds(int index, WindowBounds* out) {
  SDL_Rect r = {};
  return bounds(SDL_GetDisplayBounds(index, &r), r, out);
}
// Leaves out the space the desktop reserves, such as a taskbar or dock.
int display_usable_bounds(int index, WindowBounds* out) {
  SDL_Rect r = {};
  return bounds(SDL_GetDisplayUsableBounds(index, &r), r, out);
}
// Differs from current_mode while a fullscreen window has changed the display's resolution: this
// one still gives the desktop's own mode.
int desktop_mode(int index, WindowDisplayMode* out) {
  return SDL_GetDesktopDisplayMode(index, (SDL_DisplayMode*)out) == 0 ? 0 : 1;
}
int current_mode(int index, WindowDisplayMode* out) {
  return SDL_GetCurrentDisplayMode(index, (SDL_DisplayMode*)out) == 0 ? 0 : 1;
}
int display_mode_count(int index) { return SDL_GetNumDisplayModes(index); }
int display_mode(int index, int mode, WindowDisplayMode* out) {
  return SDL_GetDisplayMode(index, mode, (SDL_DisplayMode*)out) == 0 ? 0 : 1;
}
// Milliseconds in 32 bits, wrapping after about 49 days, so measure intervals by unsigned
// subtraction.
uint32_t ticks() { return SDL_GetTicks(); }
// Flags of 0 bring the window back to windowed mode.
int set_fullscreen(WindowHandle* w, uint32_t flags) { return SDL_SetWindowFullscreen(sdl(w), flags) == 0 ? 0 : 1; }
void restore_window(WindowHandle* w) { SDL_RestoreWindow(sdl(w)); }
void maximize_window(WindowHandle* w) { SDL_MaximizeWindow(sdl(w)); }
void set_bordered(WindowHandle* w, int bordered) { SDL_SetWindowBordered(sdl(w), bordered ? SDL_TRUE : SDL_FALSE); }
// Takes effect for exclusive fullscreen only; a plain window's size is changed with set_size.
int set_display_mode(WindowHandle* w, const WindowDisplayMode* mode) {
  return SDL_SetWindowDisplayMode(sdl(w), (const SDL_DisplayMode*)mode) == 0 ? 0 : 1;
}
void set_position(WindowHandle* w, int32_t x, int32_t y) { SDL_SetWindowPosition(sdl(w), x, y); }
void set_size(WindowHandle* w, int32_t width, int32_t height) { SDL_SetWindowSize(sdl(w), width, height); }

// Filled by position, so the order must follow the members of WindowSystem. Several neighbours
// share a signature, such as restore_window and maximize_window, and swapping those would still
// compile.
const WindowSystem kSdl = {
    video_init,     video_quit,          current_driver,        driver_offered,    error_text,
    create_window,  destroy_window,      window_id,             window_from_id,    window_flags,
    window_size,    window_position,     drawable_size,         window_display_index, window_display_mode,
    display_count,  display_name,        display_bounds,        display_usable_bounds, desktop_mode,
    current_mode,   display_mode_count, display_mode, ticks,
    set_fullscreen, restore_window, maximize_window, set_bordered, set_display_mode, set_position, set_size,
};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep the pointer and must
// not free it.
const WindowSystem* window_system_sdl(void) { return &kSdl; }
