/*
 * Builds table files from an XdbSpec, sometimes damages them, and checks what xdb_table_parse
 * makes of the bytes. A successful parse turns the file's indexes into pointers between the
 * table's own arrays; a refused one returns 0 and must leave the table empty. The tests start from
 * a zeroed table and free it before parsing into it again, because parse also refuses a table that
 * still holds something. Beyond the plain layout they cover count limits, sizes that run past the
 * end, and link loops.
 */
#include "game/world/xdb_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>

#include "tests/support/xdb_builder.h"

namespace {

// Looks at the arrays and their counts but not at the header word or the shared sizes, so a file
// with just a header also counts as empty.
bool empty(const XdbTable& t) {
  return !t.rows && !t.nodes && !t.sections && t.row_count == 0 && t.node_count == 0 && t.section_count == 0;
}

// Two rows over a root with two children (one a leaf), three sections.
XdbSpec small_spec() {
  XdbSpec s;
  s.header_word = 0x12345678;
  s.shared_sizes[3] = 7;
  // Each node lists child, sibling, section and six volume floats, with -1 for no link. Node 0 has
  // child 1, whose sibling is 2. Node 2 has no links and serves as the second row's root.
  s.nodes = {{1, -1, 0, {1, 2, 3, 4, 5, 6}}, {-1, 2, 1, {}}, {-1, -1, -1, {}}};
  // Each section lists its record count, the section it streams and its offset.
  s.sections = {{5, 2, 0x100}, {6, 0, 0x200}, {7, 1, 0x300}};
  XdbRowSpec a;
  a.name = "ASKYROW";
  a.section = 2;
  a.root = 0;
  a.sizes[1] = 9;
  XdbRowSpec b;
  b.root = 2;
  b.sizes[27] = 1;
  s.rows = {a, b};
  return s;
}

TEST(XdbTable, ParsesRowsNodesAndSections) {
  std::vector<uint8_t> f = xdb_build(small_spec());
  XdbTable t{};
  ASSERT_EQ(xdb_table_parse(&t, f.data(), f.size()), 1);
  ASSERT_EQ(t.row_count, 2u);
  ASSERT_EQ(t.node_count, 3u);
  ASSERT_EQ(t.section_count, 3u);
  EXPECT_EQ(t.header_word, 0x12345678u);
  EXPECT_EQ(t.shared_sizes[3], 7);
  EXPECT_EQ(memcmp(t.rows[0].head, "ASKYROW", 7), 0);
  EXPECT_EQ(t.rows[0].pool_sizes[1], 9);
  EXPECT_EQ(t.rows[1].pool_sizes[27], 1);
  // Links must point into this table's own arrays: root index 0 becomes the address of nodes[0],
  // and -1 becomes null.
  EXPECT_EQ(t.rows[0].root, &t.nodes[0]);
  EXPECT_EQ(t.rows[1].root, &t.nodes[2]);
  EXPECT_EQ(t.nodes[0].child, &t.nodes[1]);
  EXPECT_EQ(t.nodes[0].sibling, nullptr);
  EXPECT_EQ(t.nodes[1].sibling, &t.nodes[2]);
  EXPECT_EQ(t.nodes[0].section, &t.sections[0]);
  EXPECT_EQ(t.nodes[2].section, nullptr);
  EXPECT_EQ(t.nodes[2].child, nullptr) << "child and sibling -1 make a leaf";
  float max_z;
  // The sixth float is at byte 24, not at 20 where six packed floats would put it, so the two
  // groups of three are 16 bytes apart. It is copied out because the volume is raw bytes.
  memcpy(&max_z, t.nodes[0].volume + 24, 4);
  EXPECT_EQ(max_z, 6.0f);
  EXPECT_EQ(t.sections[2].record_count, 7);
  EXPECT_EQ(t.sections[2].stream_section, 1);
  EXPECT_EQ(t.sections[1].offset, 0x200u);
  xdb_table_free(&t);
  EXPECT_TRUE(empty(t));
}

TEST(XdbTable, HeaderOnlyFileIsAnEmptyTable) {
  std::vector<uint8_t> f = xdb_build(XdbSpec{});
  ASSERT_EQ(f.size(), 80u);
  XdbTable t{};
  ASSERT_EQ(xdb_table_parse(&t, f.data(), f.size()), 1);
  EXPECT_TRUE(empty(t));
  // 79 bytes is one short of the 80-byte header.
  EXPECT_EQ(xdb_table_parse(&t, f.data(), 79), 0) << "a table that is not empty is refused too";
}

TEST(XdbTable, NodesFollowTheRowsAtTheNextMultipleOf16) {
  // Two rows add 176 bytes to the 80-byte header, 88 each on average, while the third adds 96.
  // Padding is thus applied once after the last row and not to each row, where the steps would be
  // equal.
  EXPECT_EQ(xdb_node_offset(0), 80u);
  EXPECT_EQ(xdb_node_offset(3), 352u);
  EXPECT_EQ(xdb_node_offset(2), 256u);
  EXPECT_EQ(xdb_node_offset(255), xdb_builder_node_offset(255));
  XdbSpec s;
  s.nodes = {{}};
  for (int i = 0; i < 3; ++i) s.rows.push_back(XdbRowSpec{});
  std::vector<uint8_t> f = xdb_build(s);
  // A node takes 96 bytes, and with no sections the file ends right after it.
  ASSERT_EQ(f.size(), 352u + 96u);
  // Marking the byte in the finished file checks the offset against the parser itself and not just
  // against the builder.
  f[352] = 0x11;  // first byte of the only node's volume
  XdbTable t{};
  ASSERT_EQ(xdb_table_parse(&t, f.data(), f.size()), 1);
  EXPECT_EQ(t.nodes[0].volume[0], 0x11);
  xdb_table_free(&t);
  // The table was freed just before, so the missing byte is the reason for this refusal.
  EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size() - 1), 0) << "one byte short of the node";
  xdb_table_free(nullptr);
}

TEST(XdbTable, RowCountLimit) {
  // Both files are complete and differ just in the number of rows, so 256 is refused for the count
  // alone.
  for (uint32_t rows : {255u, 256u}) {
    XdbSpec s;
    s.nodes = {{}};
    s.rows.resize(rows);
    std::vector<uint8_t> f = xdb_build(s);
    XdbTable t{};
    EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size()), rows == 255 ? 1 : 0) << rows;
    EXPECT_EQ(t.row_count, rows == 255 ? 255u : 0u);
    xdb_table_free(&t);
  }
}

TEST(XdbTable, LinkShapes) {
  // Nodes are given as child, sibling, section. In the two-node loop, node 0 has child 1 and node
  // 1 has sibling 0, which leads back to the start. Sharing is allowed, though: where nodes 0 and
  // 1 both have child 2, the file parses. The check must therefore tell a node still on the
  // current path from one already finished, as a plain visited mark would refuse both.
  struct Case {
    const char* what;
    std::vector<XdbNodeSpec> nodes;
    int expect;
    int32_t root = 0;
  };
  const Case cases[] = {
      {"a child of itself", {{0, -1, -1}}, 0},
      {"a sibling of itself", {{-1, 0, -1}}, 0},
      {"a two-node loop", {{1, -1, -1}, {-1, 0, -1}}, 0},
      {"a loop below the start", {{1, -1, -1}, {2, -1, -1}, {-1, 1, -1}}, 0},
      {"a loop back through a sibling link", {{-1, 1, -1}, {0, -1, -1}}, 0},
      {"a loop closed by a sibling's sibling", {{-1, 1, -1}, {-1, 2, -1}, {-1, 0, -1}}, 0},
      {"a node reached twice without a cycle", {{2, 1, -1}, {2, -1, -1}, {-1, -1, -1}}, 1},
      {"child and sibling to the same leaf", {{1, 1, -1}, {}}, 1},
      {"a leaf reached from a later node", {{}, {0, -1, -1}}, 1},
      {"child at the node count", {{1, -1, -1}}, 0},
      {"sibling at the node count", {{-1, 1, -1}}, 0},
      {"section at the section count", {{-1, -1, 1}}, 0},
      {"any negative index is none", {{-5, INT32_MIN, -2}}, 1},
      // Node 0 is a leaf, so a walk from it alone never meets the loop under the row's root.
      {"a loop no walk from node 0 reaches", {{}, {2, -1, -1}, {-1, 1, -1}}, 0, 1},
  };
  for (const Case& c : cases) {
    XdbSpec s;
    s.nodes = c.nodes;
    // One section exists, so index 0 would be valid and the case using index 1 sits exactly at the
    // count.
    s.sections = {{}};
    XdbRowSpec row;
    row.root = c.root;
    s.rows = {row};
    std::vector<uint8_t> f = xdb_build(s);
    XdbTable t{};
    EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size()), c.expect) << c.what;
    if (!c.expect) {
      EXPECT_TRUE(empty(t)) << c.what;
    }
    // Runs for refused files too, where the table is already empty.
    xdb_table_free(&t);
  }
}

// A hostile chain deep enough to exhaust a recursive walk's stack.
TEST(XdbTable, LongChainsAreWalkedWithoutRecursion) {
  const uint32_t n = 1000000;
  XdbSpec s;
  s.nodes.resize(n);
  // Each node's child is the next one, and the last keeps no child, so the chain is a million
  // levels deep and ends in a leaf.
  for (uint32_t i = 0; i + 1 < n; ++i) s.nodes[i].child = (int32_t)(i + 1);
  std::vector<uint8_t> f = xdb_build(s);
  XdbTable t{};
  ASSERT_EQ(xdb_table_parse(&t, f.data(), f.size()), 1);
  xdb_table_free(&t);
  // The last node now leads back to node 0. The spec has no rows, so the loop must be found by
  // walking the nodes themselves and not just from row roots.
  s.nodes[n - 1].sibling = 0;
  f = xdb_build(s);
  EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size()), 0) << "the chain closed into a loop";
  EXPECT_TRUE(empty(t));
}

TEST(XdbTable, RefusedFilesLeaveTheTableEmpty) {
  // A case changes either the spec before the file is built or the bytes afterwards; the unused
  // function stays null and is skipped. The declared counts alter what the file claims without
  // adding data. A node count of 0x7FFFFFFF at 96 bytes each comes to about 206 billion bytes, so
  // a size check done in 32 bits would wrap.
  struct Case {
    const char* what;
    std::function<void(XdbSpec&)> edit;
    std::function<void(std::vector<uint8_t>&)> bytes;
  };
  const Case cases[] = {
      {"a shared pool size of -1", [](XdbSpec& s) { s.shared_sizes[27] = -1; }, nullptr},
      {"a row pool size of -1", [](XdbSpec& s) { s.rows[1].sizes[0] = -1; }, nullptr},
      {"a root equal to the node count", [](XdbSpec& s) { s.rows[0].root = 3; }, nullptr},
      {"a negative root", [](XdbSpec& s) { s.rows[1].root = -1; }, nullptr},
      {"a referenced section streaming its count", [](XdbSpec& s) { s.sections[0].stream = 3; }, nullptr},
      {"more rows declared than written", [](XdbSpec& s) { s.declared_rows = 3; }, nullptr},
      {"more nodes declared than written", [](XdbSpec& s) { s.declared_nodes = 4; }, nullptr},
      {"more sections declared than written", [](XdbSpec& s) { s.declared_sections = 4; }, nullptr},
      {"a node count past the end", [](XdbSpec& s) { s.declared_nodes = 0x7FFFFFFF; }, nullptr},
      {"a section count past the end", [](XdbSpec& s) { s.declared_sections = 0xFFFFFFFE; }, nullptr},
      {"the last section cut short", nullptr, [](std::vector<uint8_t>& f) { f.pop_back(); }},
  };
  for (const Case& c : cases) {
    XdbSpec s = small_spec();
    if (c.edit) c.edit(s);
    std::vector<uint8_t> f = xdb_build(s);
    if (c.bytes) c.bytes(f);
    XdbTable t{};
    EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size()), 0) << c.what;
    EXPECT_TRUE(empty(t)) << c.what;
  }
  // An unreferenced section may name any section to stream: only a node's section is checked.
  XdbSpec s = small_spec();
  // This becomes section 3, which no node in the spec refers to.
  s.sections.push_back({0, 999, 0});
  std::vector<uint8_t> f = xdb_build(s);
  XdbTable t{};
  EXPECT_EQ(xdb_table_parse(&t, f.data(), f.size()), 1);
  xdb_table_free(&t);
  EXPECT_EQ(xdb_table_parse(nullptr, f.data(), f.size()), 0);
  // The table is empty again at this point, so the null data pointer is what gets refused, even
  // with a nonzero size.
  EXPECT_EQ(xdb_table_parse(&t, nullptr, f.size()), 0);
}

}  // namespace
