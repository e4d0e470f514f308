// Bytes placed at the very end of a readable page with an inaccessible page after them,
// so a reader that looks one byte past its text faults at once.
#pragma once

#include <stddef.h>

#include <string>

struct GuardedText {
  char* base = nullptr;  // the two pages
  size_t span = 0;
  const char* data = nullptr;
  size_t size = 0;

  GuardedText() = default;
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  ~GuardedText();

  // False when the pages could not be set up; bytes of at most one page.
  bool place(const std::string& bytes);
};
