// Text conversion between the platform's wide strings (UTF-16) and the program's UTF-8.
//
// Wide strings are char16_t everywhere so the same code runs on every platform; a Win32
// build passes its wchar_t strings through unchanged (both are UTF-16 there).
#pragma once

#include <stddef.h>

typedef char16_t PlatformWChar;

size_t platform_wcslen(const PlatformWChar* s);

// Strict conversions: any unpaired surrogate or malformed/overlong/out-of-range UTF-8
// sequence is refused with 42; 12 when out of memory; 22 for a null input or output.
// The result is a new zero-terminated string owned by the caller (free()).
int platform_utf16_to_utf8(const PlatformWChar* in, char** out);
int platform_utf16_to_utf8_n(const PlatformWChar* in, size_t length, char** out, size_t* out_length);
int platform_utf8_to_utf16(const char* in, PlatformWChar** out);
int platform_utf8_to_utf16_n(const char* in, size_t length, PlatformWChar** out, size_t* out_length);

// Lossless widening of bytes the system handed us as a narrow argument: valid UTF-8 becomes
// UTF-16, every byte of an invalid sequence becomes the lone surrogate U+DC00 + byte, so a
// strict conversion back refuses it exactly as it would refuse a bad wide argument.
int platform_utf8_to_utf16_escaped(const char* in, PlatformWChar** out);
