// Writes archives in every variant of the game's archive format for tests: the 16-byte
// "BIG" header with any variant byte (size fields of 0 to 4 bytes), the 6-byte compact
// form, with or without the letter-and-digits trailer, members that are archives
// themselves (build them first and pass the bytes), and damaged directories (a member at
// offset 0, a name without its NUL, fields that point anywhere).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct BigMember {
  std::string name;
  std::vector<uint8_t> data;
  bool no_nul = false;          // the name goes out without its terminating NUL
  int64_t offset = -1;          // >= 0: written in place of the real offset (0: "at offset 0")
  int64_t size = -1;            // >= 0: written in place of the real size
};

struct BigOptions {
  bool compact = false;         // the 0xC0 0xFB form with 3-byte fields
  uint8_t variant = 'F';        // long form: '0'..'3' give 0..3-byte sizes, others 4
  bool trailer = false;         // 8 trailer bytes ("L231" and four more) after the directory
  uint8_t trailer_letter = 'L'; // the trailer's first byte
  int64_t directory_end = -1;   // >= 0: written in place of the real directory end
  uint32_t align = 1;           // member data starts on multiples of this
};

struct BigLayout {
  uint64_t directory_start = 0;
  uint64_t directory_end = 0;   // after the trailer, as written in the header
  std::vector<uint64_t> entry_offset;  // where each member's directory entry starts
  std::vector<uint64_t> data_offset;   // where each member's bytes start
};

std::vector<uint8_t> big_build(const std::vector<BigMember>& members, const BigOptions& options = BigOptions(),
                               BigLayout* layout = nullptr);

// A member from text or bytes.
BigMember big_member(const std::string& name, const std::string& text);
BigMember big_member(const std::string& name, const std::vector<uint8_t>& bytes);
