// Names longer than the kernel's own path limit, reached one piece at a time.
#pragma once

// A path split into a folder held open and the rest of the path below it. Paths within
// the kernel's limit are left whole (dir is AT_FDCWD); longer ones have their leading
// folders opened in pieces that fit, each piece resolved exactly as the kernel resolves
// the whole path (links followed, ".." after them), so the path names the same file.
struct PosixAt {
  int dir;
  const char* rest;
};

// 0 or a status; at is always fit for posix_at_close.
int posix_at_open(const char* path, PosixAt* at);
void posix_at_close(PosixAt* at);
