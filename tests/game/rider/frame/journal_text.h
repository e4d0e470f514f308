// The rider frame doubles keep what they were called with as a journal of words; the
// tests compare it as one line.
#pragma once

#include <string>
#include <vector>

// The journal's words in order, one space between them.
inline std::string journal_text(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}
