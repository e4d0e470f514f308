// Writes the game databases for tests: the character database, the rewards table and the
// bolt-on catalogue, in any order and with any damage a test wants (counts, references and
// groups are written as given), plus a standard catalogue that a whole profile loads from.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Ten 136-byte records (more bytes when size is larger, cut when smaller). Every byte outside
// the name is a pattern of the record and the offset (pattern_byte); a name of 16 characters
// goes out without a NUL.
std::vector<uint8_t> character_database_build(const std::vector<std::string>& names, size_t size = 1360);
uint8_t character_pattern_byte(uint32_t record, uint32_t offset);
std::vector<std::string> character_standard_names();

// Rewards table: up to nine headers with their rows, each row written as the given words;
// finish adds empty headers up to nine, the trailer word and the pool.
struct RewardFileBuilder {
  std::string pool;
  std::vector<uint8_t> body;
  uint32_t headers = 0;
  // The 1-based reference of a new pool string.
  uint32_t str(const std::string& text);
  // A header with index and row count (rows.size() unless count is given), then the words.
  void table(uint32_t index, const std::vector<std::vector<uint32_t>>& rows, int64_t count = -1);
  std::vector<uint8_t> finish(bool trailer = true) const;
};

struct BoltOnItem {
  uint8_t group = 0;
  uint16_t id = 0;
  int16_t parent = -1;
  int16_t price = 100;
  uint32_t flags = 0;
  uint8_t category = 0xFF;
  std::vector<std::string> strings;  // up to eight; "" writes reference 0
  uint8_t e1 = 0, e2 = 0, e16 = 0, e17 = 0, e18 = 0, e19 = 0;
  int16_t x1 = 0, x2 = 0, x3 = 0;
};

struct BoltOnLinkSpec {
  uint8_t group = 0;
  int16_t source = 0;
  uint8_t k0 = 1;  // on-link
  int16_t condition = -1;
  uint8_t k1 = 0;
  int16_t target = -1;
  uint8_t k2 = 1;  // choose the target
};

struct BoltOnPairSpec {
  uint8_t group = 0;
  uint8_t value = 0;
  int16_t x = 0, y = 0, z = 0;
};

struct BoltOnFileSpec {
  uint32_t id_count = 64;
  std::vector<BoltOnItem> items;
  std::vector<BoltOnLinkSpec> links;
  std::vector<BoltOnPairSpec> companions;
  std::vector<BoltOnPairSpec> defaults;
  int64_t entry_count = -1;  // >= 0: written in place of the real count
  bool trailer = true;
};

std::vector<uint8_t> bolt_on_file_build(const BoltOnFileSpec& spec);

// Items every group of the standard catalogue holds. Riders 0..9: item 4 worn from the start
// (price -1, kind 1) with its companion 12; items 10 and 11 (kind 2) free (price 0) and
// exclusive under parent 20; item 20 a parent with cascade, choosing its child 21 (kind 3,
// for sale) through a link; item 30 chosen by a default row.
// Stock characters 10..29: items 4 and 40.
BoltOnFileSpec bolt_on_standard_spec();
