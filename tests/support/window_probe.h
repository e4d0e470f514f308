// The game's window as another program on the display sees it: found by its title and the
// process that owns it, measured, and closed as a window manager's close button does: through
// the X11 client library, or the window functions on Windows. Kept apart from the tests: the
// system headers' macros clash with the test framework's names.
#pragma once

#include <stdint.h>

// False where the tests are built without the X11 client library (and not for Windows).
bool window_probe_available(void);
// True when the process has a window of that title; its size in *width and *height.
bool window_probe_size(int pid, const char* title, int* width, int* height);
// True when the process has a window of that title on the display at all (any process
// when pid is 0).
bool window_probe_exists(int pid, const char* title);
// Asks the process to close its window (WM_DELETE_WINDOW, WM_CLOSE on Windows) of that title's ; true when one was found.
bool window_probe_close(int pid, const char* title);
// Raises the process's window of that title and gives it the keyboard focus (the game reads
// its pads only while its window has it; windows of tests run side by side take it from
// each other); true when one was found.
bool window_probe_focus(int pid, const char* title);
// Reads the window's content at count points given as fractions of its width and height
// (x, y in 0..1), each as 0xRRGGBB in rgb[i], raising the window over others first; true
// when the window was found and read
// (false on Windows: its desktop gives no read-back of the swapchain's pictures).
bool window_probe_sample(int pid, const char* title, const float (*points)[2], int count, uint32_t* rgb);
// True when the window shows two flat halves of different colours at points inside each
// half, about its middle (a picture at least a quarter of the window's width), with the
// left half's colour in *left and the right's in *right.
bool window_probe_two_halves(int pid, const char* title, uint32_t* left, uint32_t* right);
