// The game's window as another program on the display sees it: found by its title and the
// process that owns it, measured, and closed as a window manager's close button does. Kept
// apart from the tests: the display library's macros clash with the test framework's names.
#pragma once

// False where the tests are built without the X11 client library.
bool x11_available(void);
// True when the process has a window of that title; its size in *width and *height.
bool x11_window_size(int pid, const char* title, int* width, int* height);
// True when the process has a window of that title on the display at all (any process
// when pid is 0).
bool x11_window_exists(int pid, const char* title);
// Sends WM_DELETE_WINDOW to the process's window of that title; true when one was found.
bool x11_close_window(int pid, const char* title);
