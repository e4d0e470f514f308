// Console output.
#pragma once

#include <stddef.h>

#include "host/platform/text.h"

enum PlatformStream { PLATFORM_STDOUT = 1, PLATFORM_STDERR = 2 };

// 1 when the stream is an interactive console (the Windows console, a terminal here).
int platform_stream_is_console(PlatformStream stream);

// Writes wide text to a console stream; returns 0 or a status. The Windows build writes
// UTF-16 through the console API; a terminal here gets the same text as UTF-8.
int platform_console_write(PlatformStream stream, const PlatformWChar* text, size_t length);

// The console's line end: carriage return and line feed on the Windows console, a line
// feed on a terminal here (null-terminated).
const PlatformWChar* platform_console_line_end(void);

// What the system's file names are called in messages to the user ("Windows filename"
// in the Windows build).
const char* platform_file_name_noun(void);
