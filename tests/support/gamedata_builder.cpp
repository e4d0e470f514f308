/*
 * Writes three kinds of game database into byte vectors, with numbers in little-endian order. The
 * rewards and bolt-on files keep their strings in a pool appended at the end, and rows name a
 * string by its offset in the pool plus one, which leaves 0 free for no string. The reward builder
 * is filled step by step through str and table and closed by finish, while the other two files are
 * built in a single call.
 */
#include "tests/support/gamedata_builder.h"

#include "host/common/bytes.h"

namespace {

void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back((uint8_t)(v >> (8 * k)));
}

void put16(std::vector<uint8_t>* out, int16_t v) {
  uint8_t b[2];
  store_le16(b, (uint16_t)v);
  out->insert(out->end(), b, b + 2);
}

// The first text added, say "board", gets reference 1 and takes six bytes with its NUL, so the
// next one gets 7. Equal texts are stored again, not shared.
uint32_t pool_add(std::string* pool, const std::string& text) {
  if (text.empty()) return 0;
  uint32_t ref = (uint32_t)pool->size() + 1;
  pool->append(text);
  pool->push_back('\0');
  return ref;
}

void put_pairs(std::vector<uint8_t>* out, const std::vector<BoltOnPairSpec>& rows) {
  put32(out, (uint32_t)rows.size());
  for (const BoltOnPairSpec& r : rows) {
    out->push_back(r.group);
    out->push_back(r.value);
    put16(out, r.x);
    put16(out, r.y);
    put16(out, r.z);
  }
}

}  // namespace

// Wraps modulo 256: record 2 at offset 3 gives 74 + 33 + 1 = 108, and record 9 at offset 0 gives
// 334, stored as 78.
uint8_t character_pattern_byte(uint32_t record, uint32_t offset) { return (uint8_t)(record * 37 + offset * 11 + 1); }

std::vector<std::string> character_standard_names() {
  return {"Arvid", "Britt", "Colm", "Dagny", "Eero", "Frida", "Gunnar", "Hilde", "Ivo", "Jonna"};
}

std::vector<uint8_t> character_database_build(const std::vector<std::string>& names, size_t size) {
  // Works on at least 1360 bytes, ten records of 136, so the loops can fill whole records; the
  // resize at the end cuts down to a smaller size.
  std::vector<uint8_t> out(size > 1360 ? size : 1360);
  for (uint32_t r = 0; r < 10; ++r) {
    for (uint32_t i = 0; i < 136; ++i) out[r * 136 + i] = character_pattern_byte(r, i);
    for (uint32_t i = 0; i < 16; ++i) out[r * 136 + 32 + i] = 0;
    // The conditional yields a temporary string, and binding it to the reference keeps it alive
    // for the rest of the pass.
    const std::string& name = r < names.size() ? names[r] : std::string();
    for (size_t i = 0; i < name.size() && i < 16; ++i) out[r * 136 + 32 + i] = (uint8_t)name[i];
  }
  for (size_t i = 1360; i < out.size(); ++i) out[i] = 0xEE;
  out.resize(size);
  return out;
}

// Unlike pool_add, an empty text is stored too: it takes one NUL byte and gets a real reference.
uint32_t RewardFileBuilder::str(const std::string& text) {
  uint32_t ref = (uint32_t)pool.size() + 1;
  pool.append(text);
  pool.push_back('\0');
  return ref;
}

void RewardFileBuilder::table(uint32_t index, const std::vector<std::vector<uint32_t>>& rows, int64_t count) {
  put32(&body, index);
  put32(&body, count >= 0 ? (uint32_t)count : (uint32_t)rows.size());
  for (const std::vector<uint32_t>& row : rows) {
    for (uint32_t w : row) put32(&body, w);
  }
  ++headers;
}

std::vector<uint8_t> RewardFileBuilder::finish(bool trailer) const {
  std::vector<uint8_t> out = body;
  // The filler indexes follow the number of tables written, not the indexes those tables used:
  // after two tables come 2 to 8. With nine or more nothing is added. The work is done on a copy,
  // so tables can still be added afterwards.
  for (uint32_t h = headers; h < 9; ++h) {
    put32(&out, h);
    put32(&out, 0);
  }
  if (trailer) put32(&out, 0x5452574Cu);
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}

std::vector<uint8_t> bolt_on_file_build(const BoltOnFileSpec& spec) {
  std::string pool;
  std::vector<uint8_t> out;
  put32(&out, spec.id_count);
  put32(&out, spec.entry_count >= 0 ? (uint32_t)spec.entry_count : (uint32_t)spec.items.size());
  // An item takes 56 bytes: four single bytes, six 16-bit values, four more bytes, eight string
  // references and the flags.
  for (const BoltOnItem& it : spec.items) {
    out.push_back(it.group);
    out.push_back(it.e1);
    out.push_back(it.e2);
    out.push_back(it.category);
    put16(&out, (int16_t)it.id);
    put16(&out, it.parent);
    put16(&out, it.x1);
    put16(&out, it.x2);
    put16(&out, it.x3);
    put16(&out, it.price);
    out.push_back(it.e16);
    out.push_back(it.e17);
    out.push_back(it.e18);
    out.push_back(it.e19);
    // Always eight references: missing strings are written as 0 and those past the eighth are
    // ignored.
    for (size_t s = 0; s < 8; ++s) put32(&out, s < it.strings.size() ? pool_add(&pool, it.strings[s]) : 0);
    put32(&out, it.flags);
  }
  put32(&out, (uint32_t)spec.links.size());
  // A link takes 12 bytes in three groups of four, each ending in a 16-bit item id.
  for (const BoltOnLinkSpec& l : spec.links) {
    out.push_back(l.group);
    out.push_back(l.k0);
    put16(&out, l.source);
    out.push_back(0);
    out.push_back(l.k1);
    put16(&out, l.condition);
    out.push_back(0);
    out.push_back(l.k2);
    put16(&out, l.target);
  }
  put_pairs(&out, spec.companions);
  put_pairs(&out, spec.defaults);
  if (spec.trailer) put32(&out, 0);
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}

BoltOnFileSpec bolt_on_standard_spec() {
  BoltOnFileSpec spec;
  // One above the highest id used below, which is 40.
  spec.id_count = 41;
  // Groups 0 to 9 get seven items each and groups 10 to 29 get two, 110 in all. The braces follow
  // the field order: group, id, parent, price, flags, category, strings.
  for (uint8_t g = 0; g < 30; ++g) {
    std::string tag = std::to_string(g);
    if (g < 10) {
      // Sorted by parent id, as the file keeps them.
      spec.items.push_back({g, 4, -1, -1, 1u << 8, 1, {"Board " + tag, "board", "", "", "", "", "", "eighth"}});
      spec.items.push_back({g, 12, -1, 50, 0, 0xFF, {"", "strap"}});
      spec.items.push_back({g, 20, -1, 80, 1u << 3, 2, {"Pack " + tag}});
      spec.items.push_back({g, 30, -1, 60, 0, 0xFF, {}});
      spec.items.push_back({g, 10, 20, 0, 1u << 0, 3, {"Cap"}});
      spec.items.push_back({g, 11, 20, 0, 1u << 0 | 2u << 8, 3, {"Hat"}});
      spec.items.push_back({g, 21, 20, 90, 3u << 8, 0xFF, {}});
      spec.links.push_back({g, 20, 1, -1, 0, 21, 1});
      spec.companions.push_back({g, 0, 0, 4, 12});
      spec.defaults.push_back({g, 0, 0, 0, 30});
    } else {
      spec.items.push_back({g, 4, -1, -1, 0, 0xFF, {"", "suit " + tag}});
      spec.items.push_back({g, 40, -1, 0, 0, 0xFF, {}});
    }
  }
  return spec;
}
