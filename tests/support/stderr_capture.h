// Reading back a temporary file, and standard error sent to one for a scope's lifetime.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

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
    file_ = tmpfile();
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
