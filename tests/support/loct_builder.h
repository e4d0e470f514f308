// Builds ".loc" text tables for tests, benchmarks and fuzz seeds: rows of identifiers and
// texts, the sentinel, remap pairs, and the faults a table can carry.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct LoctBuildRow {
  uint32_t id;
  std::string text;  // written as UTF-16, one unit per byte
  // The string index written for the row; -1: the row's own string. An index of the row
  // count or above leaves the row without a text.
  int64_t index = -1;
};

struct LoctBuildPair {
  uint16_t key;
  uint16_t index;
};

struct LoctBuildShape {
  std::vector<LoctBuildRow> rows;  // sorted by id by the builder
  uint32_t sentinel = 0xFFFFFFFFu;
  bool remapped = false;               // flags bit 0
  std::vector<LoctBuildPair> pairs;    // sorted by key by the builder
  uint16_t sections = 2;               // k; the last section entry is the string section
  // Faults.
  bool bad_magic = false;
  bool negative_count = false;
  bool odd_string = false;             // the first string starts one byte later
  bool unterminated_last = false;      // the last string runs to the end of the file
  uint32_t string_offset_of_first = 0; // non-zero: the first string's offset, as written
  uint32_t pair_count = 0xFFFFFFFFu;   // not all ones: the pair count as written
  uint32_t identifier_offset = 0;      // non-zero: I as written
  uint16_t sections_written = 0;       // non-zero: k as written (the layout keeps sections)
};

std::vector<uint8_t> loct_build(const LoctBuildShape& shape);
// A table of n rows (ids 1000 + 7 i, texts "text <i>" padded to about text_bytes bytes).
std::vector<uint8_t> loct_build_rows(uint32_t n, uint32_t text_bytes);
// A UTF-16 text back as 8-bit (each unit's low byte), up to its terminator; "(null)" for null.
std::string loct_text(const uint16_t* text);
