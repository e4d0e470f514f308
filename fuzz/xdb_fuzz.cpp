// Feeds arbitrary bytes to the world database parser; a parsed table's links are walked
// once so that a pointer the parser resolved wrongly shows.
#include <stddef.h>
#include <stdint.h>

#include "game/world/xdb_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XdbTable t{};
  if (xdb_table_parse(&t, data, size)) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < t.node_count; ++i) {
      const XdbNode& n = t.nodes[i];
      if (n.child) sum += n.child->volume[0];
      if (n.sibling) sum += n.sibling->volume[1];
      if (n.section) sum += n.section->stream_section < t.section_count ? 1 : 0;
    }
    for (uint64_t i = 0; i < t.row_count; ++i) sum += t.rows[i].root->volume[2];
    if (sum == 0xFFFFFFFFFFFFull) t.header_word ^= 1;
  }
  xdb_table_free(&t);
  return 0;
}
