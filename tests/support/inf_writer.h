// Writers of the audio configuration texts (banks.inf, music.inf and any other .inf) from
// tables of sections and keys, with the damage a test or fuzz seed needs: comments, mixed
// case keys, missing quotes, '=' or brackets, NUL bytes and other line endings.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct InfKey {
  std::string name;
  std::string value;
  bool quoted = true;        // false writes the value bare (numbers)
  bool equals = true;        // false leaves out the '='
  bool close_quote = true;   // false leaves the value's quote open
  bool tight = false;        // no blanks around the '='
  std::string trailer;       // written right after the value (e.g. ";comment")
};

struct InfSection {
  std::string name;
  std::vector<InfKey> keys;
  bool close_bracket = true;
};

struct InfWriteOptions {
  bool comments = false;         // a comment line before every section and key
  bool mixed_case_keys = false;  // key names in alternating case
  std::string line_end = "\n";
  int64_t nul_at = -1;           // >= 0: a NUL byte replaces the byte at that offset
};

InfKey inf_quoted(const std::string& name, const std::string& value);
InfKey inf_bare(const std::string& name, const std::string& value);

std::string inf_write(const std::vector<InfSection>& sections, const InfWriteOptions& options = {});

// banks.inf: GLOBAL with the base path, FE with the frontend banks, then WORLD with
// its keys (name/value pairs; a "BASEPATH" pair switches the base path).
std::vector<InfSection> banks_inf_sections(const std::string& base_path, const std::vector<std::string>& frontend,
                                           const std::vector<std::pair<std::string, std::string>>& world);

// music.inf: GLOBAL with the base path, then songs song00, song01... each with titles, the
// three stream names, BPM and a few mixing values derived from its index.
std::vector<InfSection> music_inf_sections(const std::string& base_path, uint32_t songs);
