/*
 * Adds parts from packs made in memory to an assembly and checks the name lookup, the copied data,
 * the grouping by channel and the refusals. A pack is a 16-byte header, a directory of 448-byte
 * entries and the part data, and the writer also returns the decoded bytes to compare with. An add
 * returns 1 when nothing is wrong, even if the name is absent, so added tells whether a part
 * really joined. A refused add returns 0 with an error of 22 or 28 and must leave the assembly as
 * it was.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "game/rider/model/rider_model.h"
#include "tests/support/model_pack_writer.h"

namespace {

struct Pack {
  std::vector<uint8_t> bytes;
  ModelPackLayout layout;
  // The view borrows the bytes, so the Pack has to outlive it. The final 1 marks the pack as
  // loaded.
  ModelPack view() const { return ModelPack{bytes.data(), bytes.size(), 1}; }
};

Pack make(const ModelPackSpec& spec) {
  Pack p;
  p.bytes = model_pack_bytes(spec, &p.layout);
  return p;
}

// Frees the assembly at the end of each scope, which in the table-driven test means once per case.
struct Assembly {
  ModelAssembly a = {};
  explicit Assembly(uint32_t groups = 8, uint32_t slots = 1) { EXPECT_EQ(model_assembly_init(&a, groups, slots), 0); }
  ~Assembly() { model_assembly_free(&a); }
};

TEST(ModelPack, NamesMatchWithoutRegardToLetterCase) {
  uint8_t entry[16] = {};
  // Only seven bytes are copied, and the zeros after them end the name within its 16-byte field.
  memcpy(entry, "Board_L", 7);
  EXPECT_TRUE(model_part_name_equal("board_l", entry));
  EXPECT_TRUE(model_part_name_equal("BOARD_L", entry));
  EXPECT_FALSE(model_part_name_equal("board_", entry));
  EXPECT_FALSE(model_part_name_equal("board_lx", entry));
  EXPECT_FALSE(model_part_name_equal("board[l", entry));  // '[' is not a folded letter
  uint8_t full[16];
  // All 16 characters agree, but the field has no room left for the NUL, so the longest name that
  // can match has 15.
  memset(full, 'a', 16);
  EXPECT_FALSE(model_part_name_equal("aaaaaaaaaaaaaaaa", full));  // no common NUL in 16 bytes
}

TEST(ModelPack, AddFindsTheEntryInAnotherCaseAndCopiesTheDecodedPart) {
  ModelPackSpec spec;
  spec.parts = {model_pack_part("Head", 3, 2), model_pack_part("Board", 1, 3)};
  Pack pack = make(spec);
  ModelPack view = pack.view();
  Assembly as;
  int32_t added = -1, error = -1;
  ASSERT_EQ(rider_model_add_mesh(&as.a, &view, "bOARD", 2, 0, &added, &error), 1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(as.a.group_count, 1u);
  const RiderModelGroup& g = as.a.groups[0];
  EXPECT_EQ(g.channel_id, 1);
  EXPECT_EQ(g.pass_flags, 1u << 2);
  EXPECT_EQ(g.nodes->count, 3u);
  ASSERT_EQ(as.a.buffer_count, 1u);
  SharedBuffer* b = as.a.buffers[0];
  EXPECT_EQ(g.passes[2][0].buffer, b);
  const std::vector<uint8_t>& decoded = pack.layout.decoded[1];
  // The shared buffer is the 448-byte directory entry followed directly by the decoded part data.
  ASSERT_EQ(shared_buffer_size(b), 448 + decoded.size());
  // Board is the second entry, so its record starts after the header and one entry, at 16 + 448 =
  // 464.
  EXPECT_EQ(memcmp(shared_buffer_data(b), pack.bytes.data() + 16 + 448, 448), 0);
  EXPECT_EQ(memcmp(shared_buffer_data(b) + 448, decoded.data(), decoded.size()), 0);

  // An absent name succeeds and adds nothing; the same channel joins its group.
  ASSERT_EQ(rider_model_add_mesh(&as.a, &view, "hat", 0, 0, &added, &error), 1);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(as.a.group_count, 1u);
  // This variant takes no slot argument. Pass 0 sets bit 0 beside the earlier bit 2, so the flags
  // become 4 | 1 = 5.
  ASSERT_EQ(rider_model_add_mesh_first_slot(&as.a, &view, "board", 0, &added, &error), 1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(as.a.group_count, 1u);
  EXPECT_EQ(as.a.groups[0].pass_flags, (1u << 2) | 1u);
}

TEST(ModelPack, AnEmptyPackAddsNothing) {
  Pack pack = make(ModelPackSpec{});
  ModelPack view = pack.view();
  Assembly as;
  // Starting at -1 shows that both outputs are written even when there is nothing to add.
  int32_t added = -1, error = -1;
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "any", 0, 0, &added, &error), 1);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(error, 0);
}

TEST(ModelPack, BadPacksAndEntriesAreRefusedWith22) {
  struct Case {
    const char* what;
    // The first function changes the description before the pack is written, the second the
    // finished bytes. A null pointer skips that step.
    void (*spec)(ModelPackSpec&);
    void (*bytes)(std::vector<uint8_t>&);
  };
  // The part count 0x8001 is negative as a signed 16-bit number. The decoded size 0xFFFFFF00 plus
  // the 448-byte entry would wrap to 192 in 32 bits, so a buffer sized that way would be far too
  // small for the data.
  const Case cases[] = {
      {"a pack of 11 bytes", nullptr, [](std::vector<uint8_t>& b) { b.resize(11); }},
      {"the directory runs past the file", [](ModelPackSpec& s) { s.part_count = 3; }, nullptr},
      {"a negative part count", [](ModelPackSpec& s) { s.part_count = 0x8001; }, nullptr},
      {"a directory offset with bit 15", [](ModelPackSpec& s) { s.directory = 0x8010; }, nullptr},
      {"a data offset past the pack", nullptr, [](std::vector<uint8_t>& b) { b[11] = 0x7F; }},
      {"an entry without NUL in its name", [](ModelPackSpec& s) { s.parts[0].nul = false; }, nullptr},
      {"a data position past the pack", [](ModelPackSpec& s) { s.parts[1].position = 1u << 20; }, nullptr},
      {"a data position just past the data", nullptr,
       [](std::vector<uint8_t>& b) {
         uint32_t data = b[8] | b[9] << 8 | b[10] << 16 | (uint32_t)b[11] << 24;
         // The position counts from the start of the data. With a pack of 2000 bytes and data at
         // 912 it would be 1089, which is below 2000, yet 912 + 1089 = 2001 lies past the end. A
         // check against the pack size alone would let it through.
         uint32_t past = (uint32_t)b.size() - data + 1;  // still inside the pack
         // The position follows the 16-byte name in the second entry.
         memcpy(b.data() + 16 + 448 + 16, &past, 4);
       }},
      {"a decoded size below the stream's", [](ModelPackSpec& s) { s.parts[1].decoded_size = 900; }, nullptr},
      {"a decoded size above the stream's", [](ModelPackSpec& s) { s.parts[1].decoded_size = 1700; }, nullptr},
      {"plain data where compressed is expected", [](ModelPackSpec& s) { s.parts[1].compressed = false; }, nullptr},
      {"a decoded size above the limit", [](ModelPackSpec& s) { s.parts[1].decoded_size = (64 << 20) + 1; }, nullptr},
      {"a decoded size that wraps in 32 bits", [](ModelPackSpec& s) { s.parts[1].decoded_size = 0xFFFFFF00u; },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPackSpec spec;
    spec.parts = {model_pack_part("first", 0, 2), model_pack_part("wanted", 1, 2)};
    // Twenty nodes make the part large enough for the decoded sizes 900 and 1700 to fall on either
    // side of the real one.
    spec.parts[1].block.nodes.resize(20);
    if (c.spec) c.spec(spec);
    Pack pack = make(spec);
    std::vector<uint8_t> edited = pack.bytes;
    if (c.bytes) c.bytes(edited);
    ModelPack view{edited.data(), edited.size(), 1};
    Assembly as;
    int32_t added = -1, error = -1;
    EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "wanted", 0, 0, &added, &error), 0);
    EXPECT_EQ(error, 22);
    EXPECT_EQ(added, 0);
    // A refusal leaves neither a group nor a buffer behind, so a caller can go on using the
    // assembly.
    EXPECT_EQ(as.a.group_count, 0u);
    EXPECT_EQ(as.a.buffer_count, 0u);
  }
}

TEST(ModelPack, BadArgumentsAreRefusedWith22) {
  ModelPackSpec spec;
  spec.parts = {model_pack_part("p", 0, 1)};
  Pack pack = make(spec);
  ModelPack view = pack.view();
  ModelPack unloaded = view;
  unloaded.loaded = 0;
  // With four passes and two slots, pass 4 and slot 2 are the first values out of range, and slot
  // 1 is the last valid one.
  Assembly as(4, 2);
  int32_t added, error;
  EXPECT_EQ(rider_model_add_mesh(&as.a, &unloaded, "p", 0, 0, &added, &error), 0);
  EXPECT_EQ(error, 22);
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "p", 4, 0, &added, &error), 0);
  EXPECT_EQ(error, 22);
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "p", 0, 2, &added, &error), 0);
  EXPECT_EQ(error, 22);
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "p", 0, 1, &added, &error), 1);
  // Once the built flag is set the assembly takes no more parts. The same call with the flag clear
  // would succeed.
  as.a.built = 1;
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "p", 0, 0, &added, &error), 0);
  EXPECT_EQ(error, 22);
  as.a.built = 0;
}

TEST(ModelPack, APartWithoutAFreeGroupRecordGives28) {
  ModelPackSpec spec;
  // Parts a and c share channel 0 and b has channel 1, so with a single group record only b needs
  // one that is not there.
  spec.parts = {model_pack_part("a", 0, 1), model_pack_part("b", 1, 1), model_pack_part("c", 0, 2)};
  Pack pack = make(spec);
  ModelPack view = pack.view();
  Assembly as(1, 1);
  int32_t added, error;
  ASSERT_EQ(rider_model_add_mesh(&as.a, &view, "a", 0, 0, &added, &error), 1);
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "b", 0, 0, &added, &error), 0);
  EXPECT_EQ(error, 28);
  EXPECT_EQ(as.a.buffer_count, 1u);  // the refused part left nothing behind
  // A part of a channel that has its record still joins it.
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "c", 1, 0, &added, &error), 1);
  EXPECT_EQ(added, 1);
}

TEST(ModelPack, NodeRecordsPastThePartDataGive22) {
  ModelPackSpec spec;
  spec.parts = {model_pack_part("p", 0, 2)};
  // The block claims 200 node records while the data holds two, so the count has to be checked
  // against the decoded size before the nodes are read.
  spec.parts[0].block.node_count = 200;
  Pack pack = make(spec);
  ModelPack view = pack.view();
  Assembly as;
  int32_t added, error;
  EXPECT_EQ(rider_model_add_mesh(&as.a, &view, "p", 0, 0, &added, &error), 0);
  EXPECT_EQ(error, 22);
  EXPECT_EQ(as.a.buffer_count, 0u);
}

TEST(ModelPack, PartBuffersGrowPastTheFirstSixteen) {
  ModelPackSpec spec;
  spec.parts = {model_pack_part("p", 0, 1)};
  Pack pack = make(spec);
  ModelPack view = pack.view();
  Assembly as(1, 40);
  int32_t added, error;
  // Each part takes a slot of its own and the passes cycle through 0 to 3. The upper-case name
  // still finds the entry p.
  for (uint32_t s = 0; s < 40; ++s) ASSERT_EQ(rider_model_add_mesh(&as.a, &view, "P", s % 4, s, &added, &error), 1);
  EXPECT_EQ(as.a.buffer_count, 40u);
  // Sixteen doubled twice is 64, the first such size that holds 40 pointers.
  EXPECT_EQ(as.a.buffer_capacity, 64u);
  // Part 39 went to pass 39 % 4 = 3, and its slot must still name the same buffer after the list
  // has grown.
  EXPECT_EQ(as.a.groups[0].passes[3][39].buffer, as.a.buffers[39]);
}

}  // namespace
