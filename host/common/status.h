// Status codes shared by the whole program.
//
// Results are the errno numbers of the Windows C runtime, each with one fixed meaning in
// this program. They are our own constants on purpose: the host's <errno.h> gives several
// of these numbers other meanings (on Linux 36, 38, 42, 103..140 differ), so no code may
// compare a result against an errno macro.
#pragma once

#include <stdint.h>

enum : int {
  ZARN_OK = 0,
  ZARN_EPERM = 1,        // called off the owner thread, or the owner is missing
  ZARN_ENOENT = 2,       // absent (a missing optional file is normal and not reported)
  ZARN_ESRCH = 3,        // a file changed between two reads
  ZARN_EINTR = 4,
  ZARN_EIO = 5,          // generic failure: a callee failed without a code
  ZARN_ENXIO = 6,
  ZARN_E2BIG = 7,
  ZARN_ENOEXEC = 8,
  ZARN_EBADF = 9,        // invalid handle
  ZARN_ECHILD = 10,
  ZARN_EAGAIN = 11,      // busy, try again (callers poll again next frame)
  ZARN_ENOMEM = 12,      // out of memory
  ZARN_EACCES = 13,      // access denied
  ZARN_EFAULT = 14,      // sound runtime missing
  ZARN_EBUSY = 16,       // busy, try again
  ZARN_EEXIST = 17,      // already exists, or more than one candidate
  ZARN_EXDEV = 18,
  ZARN_ENODEV = 19,      // no folder or no file service
  ZARN_ENOTDIR = 20,     // not a folder
  ZARN_EISDIR = 21,      // a folder
  ZARN_EINVAL = 22,      // bad argument or inconsistent links between objects
  ZARN_ENFILE = 23,
  ZARN_EMFILE = 24,
  ZARN_ENOTTY = 25,
  ZARN_EFBIG = 27,
  ZARN_ENOSPC = 28,      // fixed list or output full
  ZARN_ESPIPE = 29,
  ZARN_EROFS = 30,
  ZARN_EMLINK = 31,      // more than one hard link
  ZARN_EPIPE = 32,       // no more chunks
  ZARN_EDOM = 33,
  ZARN_ERANGE = 34,      // index out of a fixed table
  ZARN_EDEADLK = 36,     // the wait would block the thread that must do the work
  ZARN_ENAMETOOLONG = 38,// name or path too long
  ZARN_ENOLCK = 39,
  ZARN_ENOSYS = 40,
  ZARN_ENOTEMPTY = 41,   // folder not empty
  ZARN_EILSEQ = 42,      // bad magic or layout of a file or record
  ZARN_EALREADY = 103,   // already started or already set
  ZARN_EBADMSG = 104,    // checksum or digest mismatch
  ZARN_ECANCELED = 105,  // cancelled, orderly stop, or closed
  ZARN_ELOOP = 114,      // reparse point, or removal deeper than 128 levels
  ZARN_ENOBUFS = 119,    // no room: a new entry would overwrite one a reader still needs
  ZARN_ENODATA = 120,    // a required sub-object is missing
  ZARN_ENOTRECOVERABLE = 127, // a restore is pending and no playback token is held
  ZARN_ENOTSUP = 129,    // unsupported kind or state
  ZARN_EOVERFLOW = 132,  // a counter would overflow
  ZARN_EPROTO = 134,     // a neighbour answered outside its contract
  ZARN_ETIMEDOUT = 138,  // deadline passed
  ZARN_EWOULDBLOCK = 140,
  ZARN_NOT_NOW = 16385,       // simulation and replay layers: not now
  ZARN_NO_SIGNING_KEY = 16386 // a save store without its signing key
};

// The runtime's message text for a status code, as the Windows C runtime's strerror words
// it: its own texts for 0..42, lower-case ones for 100..140, "Unknown error" for the
// rest. Never null.
const char* zarn_strerror(int code);
