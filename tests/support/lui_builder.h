// Writes ".lui" layout files for tests: the header, the animation section, the layout
// directory with stored or compressed blocks, node lists, sequence tables and the image
// list; and remix guides files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lui {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void putf(Bytes& b, float v);
void set16(Bytes& b, size_t at, uint32_t v);
void set32(Bytes& b, size_t at, uint32_t v);

// A node record: the 32-byte header then the kind's data; the length is filled in.
Bytes node(uint16_t kind, uint32_t identifier, uint32_t flags, const Bytes& data = {},
           const std::vector<uint16_t>& slots = {});
Bytes group_node(uint32_t identifier, uint32_t flags, const std::vector<uint32_t>& children,
                 const std::vector<uint16_t>& slots = {});
Bytes node_list(const std::vector<Bytes>& nodes);

// Sequence commands and records.
Bytes command(uint8_t opcode, const Bytes& operands = {});
Bytes play_command(uint32_t element, uint32_t animation, uint8_t mode);
Bytes set_command(uint32_t element, const std::vector<std::pair<uint16_t, int16_t>>& pairs);
Bytes sequence(uint32_t name_hash, uint16_t frame, const std::vector<Bytes>& commands);
Bytes sequence_table(const std::vector<Bytes>& sequences);

// Animations: tracks of {frames, value} keys.
struct Track {
  uint16_t property;
  std::vector<std::pair<uint16_t, int16_t>> keys;
};
Bytes animation(uint32_t identifier, uint16_t length, const std::vector<Track>& tracks);
Bytes animation_table(const std::vector<Bytes>& animations);

// A plain layout block (12-byte head, node list, action table).
Bytes block(const Bytes& nodes, const Bytes& actions);

struct Layout {
  uint32_t hash;
  Bytes block;
  bool compressed = false;
};
struct Image {
  uint32_t hash;
  uint8_t texture;
  float left, top, right, bottom;
};

// The whole file.
Bytes file(const std::vector<Layout>& layouts, const Bytes& animations = animation_table({}),
           const std::vector<Image>& images = {});

// A guides file: "ZRNG", version, then {layout, element, 8 offset bytes} entries.
Bytes guides(uint32_t version, const std::vector<std::pair<uint32_t, uint32_t>>& entries);

}  // namespace lui
