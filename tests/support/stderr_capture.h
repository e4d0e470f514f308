// Reading back a temporary file, and standard error sent to one for a scope's lifetime.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#if defined(_WIN32)
#include <process.h>
#endif

// An anonymous read-write file, gone when closed. The Windows C library's own tmpfile makes
// its names in the drive's root from a short sequence, so test programs running side by side
// collide and it answers null; there each file is named by process and counter in the temporary
// folder instead.
inline FILE* test_tmpfile() {
#if defined(_WIN32)
  static std::atomic<unsigned> counter{0};
  const char* dir = getenv("TEMP");
  if (!dir || !*dir) dir = getenv("TMP");
  if (!dir || !*dir) dir = ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = std::string(dir) + "\\zarn-test-" + std::to_string(_getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    // "D": deleted when closed; "T": kept in memory where it can be.
    FILE* f = fopen(path.c_str(), "w+bTD");
    if (f) return f;
  }
#else
  for (int attempt = 0; attempt < 100; ++attempt) {
    FILE* f = tmpfile();
    if (f) return f;
  }
#endif
  fprintf(stderr, "test_tmpfile: no temporary file could be made\n");
  abort();
}

// Everything written to f so far.
inline std::string file_read_all(FILE* f) {
  fflush(f);
  std::string out;
  rewind(f);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = test_tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    restore();
    fclose(file_);
  }
  // Ends the capture and returns what was written.
  std::string text() {
    restore();
    return file_read_all(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_;
};
