/*
 * Turns a status code into message text by indexing two constant tables, one for codes from 0 and
 * one for codes from 100. A code that falls in neither range gets one shared fallback string. The
 * returned pointers refer to string literals, so callers must not free or modify them, and no
 * state is kept between calls.
 */
#include "host/common/status.h"

namespace {

// The Windows C runtime's message table for its own numbers 0 to 42.
const char* const kRuntimeMessages[] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

// Its texts for the POSIX numbers 100 to 140 (lower case, as the runtime words them);
// 43 to 99 and everything past 140 have none.
const int kPosixFirst = 100;
// Position alone ties a text to its code, so an inserted or dropped line would shift every later
// message. Code 138, for example, reads entry 38, "timed out".
const char* const kPosixMessages[] = {
    "address in use",
    "address not available",
    "address family not supported",
    "connection already in progress",
    "bad message",
    "operation canceled",
    "connection aborted",
    "connection refused",
    "connection reset",
    "destination address required",
    "host unreachable",
    "identifier removed",
    "operation in progress",
    "already connected",
    "too many symbolic link levels",
    "message size",
    "network down",
    "network reset",
    "network unreachable",
    "no buffer space",
    "no message available",
    "no link",
    "no message",
    "no protocol option",
    "no stream resources",
    "not a stream",
    "not connected",
    "state not recoverable",
    "not a socket",
    "not supported",
    "operation not supported",
    "other",
    "value too large",
    "owner dead",
    "protocol error",
    "protocol not supported",
    "wrong protocol type",
    "timer expired",
    "timed out",
    "text file busy",
    "operation would block",
};

}  // namespace

const char* zarn_strerror(int code) {
  // Both counts come from the arrays themselves, so the range checks below follow when a table
  // grows.
  const int count = (int)(sizeof(kRuntimeMessages) / sizeof(kRuntimeMessages[0]));
  const int posix_count = (int)(sizeof(kPosixMessages) / sizeof(kPosixMessages[0]));
  // The lower bound matters because code is signed: a negative value fails here and in the next
  // test, and ends at the fallback.
  if (code >= 0 && code < count) return kRuntimeMessages[code];
  if (code >= kPosixFirst && code < kPosixFirst + posix_count) return kPosixMessages[code - kPosixFirst];
  // Codes 43 to 99 land here, and so do the program's own numbers such as 16385.
  return "Unknown error";
}
