#include "game/world/xdb_table.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"

namespace {

int32_t i32_at(const uint8_t* p) { return (int32_t)load_le32(p); }
int16_t i16_at(const uint8_t* p) { return (int16_t)load_le16(p); }

bool sizes_ok(const uint8_t* p, int16_t out[XDB_POOLS]) {
  for (uint32_t k = 0; k < XDB_POOLS; ++k) {
    out[k] = i16_at(p + 2 * k);
    if (out[k] < 0) return false;
  }
  return true;
}

// Index links: negative is none, otherwise below the count.
bool link_ok(int32_t index, uint64_t count) { return index < 0 || (uint64_t)index < count; }

// Per node: not reached; open with its child link next, its sibling link next, or both
// followed; finished.
enum : uint8_t { MARK_NONE = 0, MARK_CHILD_NEXT = 1, MARK_SIBLING_NEXT = 2, MARK_LINKS_TAKEN = 3, MARK_DONE = 4 };

// A depth-first walk over child and sibling links from every node, with an explicit stack
// so that a long hostile chain cannot exhaust the thread's stack. Reaching a node still
// open on the walk's path is a cycle; a node finished earlier is not walked again. The
// mark byte also says which link of an open node comes next, so a frame is one index.
bool links_acyclic(const XdbNode* nodes, uint64_t count) {
  if (count == 0) return true;
  uint8_t* mark = (uint8_t*)calloc((size_t)count, 1);
  uint32_t* stack = (uint32_t*)malloc((size_t)count * sizeof(uint32_t));  // counts come from u32 fields
  if (!mark || !stack) {
    free(mark);
    free(stack);
    return false;
  }
  bool ok = true;
  for (uint64_t start = 0; start < count && ok; ++start) {
    if (mark[start] != MARK_NONE) continue;
    uint64_t depth = 0;
    stack[depth++] = (uint32_t)start;
    mark[start] = MARK_CHILD_NEXT;
    while (depth > 0 && ok) {
      const uint32_t at = stack[depth - 1];
      const uint8_t m = mark[at];
      if (m == MARK_LINKS_TAKEN) {
        mark[at] = MARK_DONE;
        --depth;
        continue;
      }
      const XdbNode* to = m == MARK_CHILD_NEXT ? nodes[at].child : nodes[at].sibling;
      mark[at] = m == MARK_CHILD_NEXT ? MARK_SIBLING_NEXT : MARK_LINKS_TAKEN;
      if (!to) continue;
      const uint64_t t = (uint64_t)(to - nodes);
      if (mark[t] != MARK_NONE && mark[t] != MARK_DONE) {
        ok = false;
      } else if (mark[t] == MARK_NONE) {
        mark[t] = MARK_CHILD_NEXT;
        stack[depth++] = (uint32_t)t;  // at most count frames: each node is open once
      }
    }
  }
  free(mark);
  free(stack);
  return ok;
}

void free_arrays(XdbRow* rows, XdbNode* nodes, XdbSection* sections) {
  free(rows);
  free(nodes);
  free(sections);
}

}  // namespace

int xdb_table_parse(XdbTable* table, const uint8_t* data, uint64_t size) {
  if (!table || !data || size < XDB_HEADER_SIZE) return 0;
  if (table->rows || table->nodes || table->sections) return 0;
  const uint64_t row_count = load_le32(data + 8);
  const uint64_t node_count = load_le32(data + 12);
  const uint64_t section_count = load_le32(data + 16);
  if (row_count > XDB_ROWS_MAX || (size - XDB_HEADER_SIZE) / XDB_ROW_SIZE < row_count) return 0;
  const uint64_t node_offset = xdb_node_offset(row_count);
  if (node_offset > size || (size - node_offset) / XDB_NODE_SIZE < node_count) return 0;
  const uint64_t section_offset = node_offset + XDB_NODE_SIZE * node_count;
  if (section_offset > size || (size - section_offset) / XDB_SECTION_SIZE < section_count) return 0;

  XdbRow* rows = row_count ? (XdbRow*)calloc((size_t)row_count, sizeof(XdbRow)) : nullptr;
  XdbNode* nodes = node_count ? (XdbNode*)calloc((size_t)node_count, sizeof(XdbNode)) : nullptr;
  XdbSection* sections = section_count ? (XdbSection*)calloc((size_t)section_count, sizeof(XdbSection)) : nullptr;
  if ((row_count && !rows) || (node_count && !nodes) || (section_count && !sections)) {
    free_arrays(rows, nodes, sections);
    return 0;
  }

  int16_t shared[XDB_POOLS];
  bool ok = sizes_ok(data + 24, shared);
  for (uint64_t i = 0; ok && i < section_count; ++i) {
    const uint8_t* p = data + section_offset + XDB_SECTION_SIZE * i;
    sections[i] = XdbSection{load_le16(p), load_le16(p + 2), load_le32(p + 4)};
  }
  for (uint64_t i = 0; ok && i < node_count; ++i) {
    const uint8_t* p = data + node_offset + XDB_NODE_SIZE * i;
    XdbNode& n = nodes[i];
    memcpy(n.volume, p, XDB_NODE_VOLUME);
    const int32_t child = i32_at(p + 80), sibling = i32_at(p + 84), section = i32_at(p + 88);
    if (!link_ok(child, node_count) || !link_ok(sibling, node_count) || !link_ok(section, section_count)) {
      ok = false;
      break;
    }
    n.child = child < 0 ? nullptr : &nodes[child];
    n.sibling = sibling < 0 ? nullptr : &nodes[sibling];
    n.section = section < 0 ? nullptr : &sections[section];
    if (n.section && n.section->stream_section >= section_count) ok = false;
  }
  ok = ok && links_acyclic(nodes, node_count);
  for (uint64_t i = 0; ok && i < row_count; ++i) {
    const uint8_t* p = data + XDB_HEADER_SIZE + XDB_ROW_SIZE * i;
    XdbRow& r = rows[i];
    memcpy(r.head, p, XDB_ROW_HEAD);
    const int32_t root = i32_at(p + 28);
    if (root < 0 || (uint64_t)root >= node_count || !sizes_ok(p + 32, r.pool_sizes)) {
      ok = false;
      break;
    }
    r.root = &nodes[root];
  }
  if (!ok) {
    free_arrays(rows, nodes, sections);
    return 0;
  }
  table->rows = rows;
  table->nodes = nodes;
  table->sections = sections;
  table->row_count = row_count;
  table->node_count = node_count;
  table->section_count = section_count;
  table->header_word = load_le32(data + 4);
  memcpy(table->shared_sizes, shared, sizeof shared);
  return 1;
}

void xdb_table_free(XdbTable* table) {
  if (!table) return;
  free_arrays(table->rows, table->nodes, table->sections);
  memset(table, 0, sizeof *table);
}
