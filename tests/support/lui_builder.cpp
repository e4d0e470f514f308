/*
 * Builds layout and guides files as little-endian byte vectors, from the inside out. Small records
 * are made first, joined into counted lists and tables, and wrapped by block and file. Lengths and
 * offsets not yet known go in as zero and are patched with set16 or set32 once the bytes they
 * depend on are in place. No state is kept between calls.
 */
#include "tests/support/lui_builder.h"

#include <string.h>

#include "tests/support/lz_builder.h"

namespace lui {

void put16(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void putf(Bytes& b, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  put32(b, u);
}
void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void set32(Bytes& b, size_t at, uint32_t v) {
  set16(b, at, v & 0xFFFF);
  set16(b, at + 2, v >> 16);
}

Bytes node(uint16_t kind, uint32_t identifier, uint32_t flags, const Bytes& data, const std::vector<uint16_t>& slots) {
  Bytes b;
  put16(b, kind);
  put16(b, 0);
  put32(b, identifier);
  put32(b, flags);
  // Ten slots fill bytes 12 to 31 of the header. Missing ones become 0xFFFF, and those past the
  // tenth are dropped.
  for (size_t i = 0; i < 10; ++i) put16(b, i < slots.size() ? slots[i] : 0xFFFF);
  b.insert(b.end(), data.begin(), data.end());
  // The length covers header and data but has only 16 bits, so a node must stay below 65536 bytes.
  set16(b, 2, (uint32_t)b.size());
  return b;
}

Bytes group_node(uint32_t identifier, uint32_t flags, const std::vector<uint32_t>& children,
                 const std::vector<uint16_t>& slots) {
  Bytes d;
  put32(d, (uint32_t)children.size());
  for (uint32_t c : children) put32(d, c);
  return node(16, identifier, flags, d, slots);
}

// No offset table is written, so a reader steps from record to record by each one's own length.
Bytes node_list(const std::vector<Bytes>& nodes) {
  Bytes b;
  put32(b, (uint32_t)nodes.size());
  for (const Bytes& n : nodes) b.insert(b.end(), n.begin(), n.end());
  return b;
}

// The size counts the four head bytes: a play command has 9 operand bytes, so it stores 13. No
// padding is added.
Bytes command(uint8_t opcode, const Bytes& operands) {
  Bytes b{opcode, 0};
  put16(b, (uint32_t)(4 + operands.size()));
  b.insert(b.end(), operands.begin(), operands.end());
  return b;
}

Bytes play_command(uint32_t element, uint32_t animation, uint8_t mode) {
  Bytes o;
  put32(o, element);
  put32(o, animation);
  o.push_back(mode);
  return command(32, o);
}

Bytes set_command(uint32_t element, const std::vector<std::pair<uint16_t, int16_t>>& pairs) {
  Bytes o;
  put32(o, element);
  put32(o, (uint32_t)pairs.size());
  for (auto& p : pairs) {
    put16(o, p.first);
    put16(o, (uint16_t)p.second);
  }
  return command(33, o);
}

Bytes sequence(uint32_t name_hash, uint16_t frame, const std::vector<Bytes>& commands) {
  Bytes b;
  put32(b, name_hash);
  put32(b, 0);
  put16(b, frame);
  put16(b, (uint32_t)commands.size());
  for (const Bytes& c : commands) b.insert(b.end(), c.begin(), c.end());
  set32(b, 4, (uint32_t)b.size());
  return b;
}

Bytes sequence_table(const std::vector<Bytes>& sequences) { return node_list(sequences); }

Bytes animation(uint32_t identifier, uint16_t length, const std::vector<Track>& tracks) {
  Bytes b;
  put16(b, 0);
  put16(b, length);
  put32(b, (uint32_t)tracks.size());
  put32(b, identifier);
  put32(b, 0);
  for (const Track& t : tracks) {
    Bytes tb;
    put16(tb, 0);
    put16(tb, t.property);
    put16(tb, 0);
    put16(tb, (uint32_t)t.keys.size());
    for (auto& k : t.keys) {
      put16(tb, k.first);
      put16(tb, (uint16_t)k.second);
    }
    // A track without keys still takes 12 bytes: four zero bytes fill the place of one key while
    // the key count stays 0.
    if (t.keys.empty()) put32(tb, 0);
    set16(tb, 4, (uint32_t)tb.size());
    b.insert(b.end(), tb.begin(), tb.end());
  }
  set32(b, 12, (uint32_t)b.size());
  return b;
}

Bytes animation_table(const std::vector<Bytes>& animations) { return node_list(animations); }

Bytes block(const Bytes& nodes, const Bytes& actions) {
  Bytes b;
  put32(b, 0);
  put32(b, 12);
  // Both offsets count from the block's start; a 40-byte node list puts the actions at 52.
  put32(b, (uint32_t)(12 + nodes.size()));
  b.insert(b.end(), nodes.begin(), nodes.end());
  b.insert(b.end(), actions.begin(), actions.end());
  return b;
}

Bytes file(const std::vector<Layout>& layouts, const Bytes& animations, const std::vector<Image>& images) {
  Bytes b(20, 0);
  // Image list, then directory and blocks, then the animation section to the end.
  set32(b, 16, (uint32_t)b.size());
  put32(b, (uint32_t)images.size());
  for (const Image& im : images) {
    put32(b, im.hash);
    b.push_back(0);
    b.push_back(im.texture);
    put16(b, 0);
    putf(b, im.left);
    putf(b, im.top);
    putf(b, im.right);
    putf(b, im.bottom);
  }
  size_t d = b.size();
  set32(b, 12, (uint32_t)d);
  put32(b, (uint32_t)layouts.size());
  // The rows are reserved before the blocks are appended, because each offset is known only when
  // its block is placed. An index stays valid when b reallocates; a pointer would not.
  size_t rows = b.size();
  b.resize(b.size() + 8 * layouts.size());
  for (size_t i = 0; i < layouts.size(); ++i) {
    Bytes body = layouts[i].compressed ? lz_compress(layouts[i].block) : layouts[i].block;
    set32(b, rows + 8 * i, layouts[i].hash);
    // Block offsets count from the directory start d, not from the file start: with one layout the
    // first is 4 + 8 = 12.
    set32(b, rows + 8 * i + 4, (uint32_t)(b.size() - d));
    b.insert(b.end(), body.begin(), body.end());
  }
  set32(b, 8, (uint32_t)b.size());
  b.insert(b.end(), animations.begin(), animations.end());
  return b;
}

Bytes guides(uint32_t version, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  Bytes b{'Z', 'R', 'N', 'G'};
  put32(b, version);
  for (auto& e : entries) {
    put32(b, e.first);
    put32(b, e.second);
    for (int i = 0; i < 8; ++i) b.push_back((uint8_t)i);
  }
  return b;
}

}  // namespace lui
