/*
 * Feeds small hand-built model blocks to the model data code and checks the status, the parsed
 * tables and what is left behind after a refusal. A test takes the sample block, changes one
 * thing, and wraps it in Block, which builds the bytes and reads the header back; the parsers then
 * work on offsets counted from the end of that header. Status 0 means accepted, 1 a bad count,
 * range or reference, and 3 an overlap that cannot be shared. Later stages use the results of
 * earlier ones: rebasing needs parsed nodes, binding needs meshes and blend lists, and the mesh
 * cache needs parsed meshes and vertex data. Parsed sets own memory, so a successful parse is
 * paired with its free call.
 */
#include "gfx/model/model_data.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "files/shared_buffer.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/texture/texture_names.h"
#include "tests/support/draw_rig.h"
#include "tests/support/model_builder.h"

namespace {

// A built block with its data base.
struct Block {
  ModelTestLayout layout{};  // before the bytes, which fill it
  std::vector<uint8_t> bytes;
  ModelBlockHeader header{};
  explicit Block(const ModelTestBlock& m) : bytes(model_test_block(m, &layout)) {
    model_block_header_read(bytes.data(), &header);
  }
  // Offsets in the block are counted from the end of the header, not from the start of the bytes,
  // so the parsers get this base and a size without the header.
  const uint8_t* base() const { return bytes.data() + MODEL_HEADER_SIZE; }
  uint64_t size() const { return bytes.size() - MODEL_HEADER_SIZE; }
  // The last argument is the header's offset within the data. Here the header lies ahead of the
  // base and outside the data, and UINT64_MAX says so; a real offset would make the header one
  // more region that nothing may overlap.
  int validate() const { return model_block_validate(bytes.data(), base(), size(), UINT64_MAX); }
};

// Only the header is filled in. It is enough for the parsers that look up the part's own counts,
// such as the number of vertices or morph targets.
ModelData data_of(const Block& b) {
  ModelData d{};
  d.header = b.header;
  return d;
}

// Compares floats by their exact bits, because == would accept 0.0 for -0.0 and so hide a lost
// sign.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// ---- Validation ----

TEST(ModelBlockValidate, SampleBlockPassesAndCountsOrRegionsOutOfRangeFail) {
  EXPECT_EQ(Block(model_test_sample()).validate(), 0);

  struct Case {
    const char* what;
    void (*edit)(ModelTestBlock&);
  };
  // Counts are signed 16-bit values, so 32768 is the first that turns negative and 0xFFFF reads as
  // -1. Offsets follow the sample's layout: the node table runs from 32 for 3 * 80 bytes, so 40
  // lies inside it, and 32 + 240 + 16 + 24 = 312 reaches the mesh table.
  const Case cases[] = {
      {"65 morph targets", [](ModelTestBlock& m) { m.morphs.resize(65); }},
      {"node count 32768", [](ModelTestBlock& m) { m.node_count = 32768; }},
      {"mesh count 32768", [](ModelTestBlock& m) { m.mesh_count = 32768; }},
      {"vertex count 32768", [](ModelTestBlock& m) { m.vertex_count = 32768; }},
      {"negative blend count", [](ModelTestBlock& m) { m.blend_count = 0xFFFF; }},
      {"negative morph count", [](ModelTestBlock& m) { m.morph_count = 0xFFFF; }},
      {"node table past the end", [](ModelTestBlock& m) { m.node_count = 200; }},
      {"blend list of 4 entries", [](ModelTestBlock& m) { m.blends[0].entries.resize(4); }},
      {"vertex data past the end", [](ModelTestBlock& m) { m.vertex_count = 5; }},
      {"deltas over the node table", [](ModelTestBlock& m) { m.morphs[0].offset = 40; }},
      {"index data over the mesh table", [](ModelTestBlock& m) { m.meshes[0].offset = 32 + 3 * 80 + 2 * 8 + 2 * 12; }},
      {"material over the node table", [](ModelTestBlock& m) { m.meshes[0].material = 2; }},
      {"two targets overlapping", [](ModelTestBlock& m) { m.morphs[1].offset = 32 + 3 * 80 + 2 * 8 + 2 * 12 + 24 + 4; }},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh sample, so a refusal can come only from that case's own change.
    ModelTestBlock m = model_test_sample();
    c.edit(m);
    EXPECT_EQ(Block(m).validate(), 1) << c.what;
  }
}

TEST(ModelBlockValidate, MaterialRecordsMayOverlapEachOtherOnly) {
  ModelTestBlock m = model_test_sample();
  m.meshes.push_back(ModelTestMesh{{0}, {1, 2, 3}, -1, 0, -1, -1});  // the same record
  EXPECT_EQ(Block(m).validate(), 0);
  // A material record is 20 bytes long and the shared one starts at 0, so offset 4 puts index data
  // inside it. Sharing is allowed between material records, not between a record and other data.
  m.meshes[1].offset = 4;  // index data inside the shared material record
  EXPECT_EQ(Block(m).validate(), 1);
}

TEST(ModelBlockValidate, HeaderInsideAResourceIsARegion) {
  // A resource whose header sits at offset 0 and whose node table the builder placed at 32:
  // read through the resource the node table starts inside the header.
  Block b(model_test_sample());
  EXPECT_EQ(model_block_validate(b.bytes.data(), b.bytes.data(), b.bytes.size(), 0), 1);
  // A node-only block whose table lies past the header passes; moved onto the header it fails.
  ModelTestBlock nodes_only;
  nodes_only.nodes = {ModelTestNode{}};
  Block n(nodes_only);
  std::vector<uint8_t> r(600, 0);
  memcpy(r.data(), n.bytes.data(), 446);
  // The word at byte 36 of the header holds the node table's offset. At 500 the 80-byte table ends
  // at 580, past the copied header and within the 600 bytes, so the block passes.
  uint32_t at = 500;
  memcpy(r.data() + 36, &at, 4);
  memcpy(r.data() + at, n.base() + n.layout.node_offset, 80);
  EXPECT_EQ(model_block_validate(r.data(), r.data(), r.size(), 0), 0);
  at = 400;  // the header's own bytes
  memcpy(r.data() + 36, &at, 4);
  EXPECT_EQ(model_block_validate(r.data(), r.data(), r.size(), 0), 1);
}

// ---- Rider model validation and the loader ----

struct LoaderRecord {
  int calls = 0;
  void* model = nullptr;
  int answer = 0;
};

// Passes the context back to the record, counts the call and keeps the model pointer, so a test
// can tell both whether the loader ran and what it was given.
int record_load(void* context, void* model) {
  LoaderRecord* r = (LoaderRecord*)context;
  ++r->calls;
  r->model = model;
  return r->answer;
}

TEST(ModelPartsValidate, LoaderRunsOnlyAfterEveryBlockPasses) {
  Block good(model_test_sample());
  ModelTestBlock bad_model = model_test_sample();
  bad_model.morphs.resize(65);
  Block bad(bad_model);

  SharedBuffer* buffer = shared_buffer_create(good.bytes.size());
  ASSERT_NE(buffer, nullptr);
  memcpy(shared_buffer_data(buffer), good.bytes.data(), good.bytes.size());
  // The buffer is one byte shorter than the 448 a block's header needs, although everything in it
  // is a copy of a good block.
  SharedBuffer* small = shared_buffer_create(447);
  ASSERT_NE(small, nullptr);
  memcpy(shared_buffer_data(small), good.bytes.data(), 447);

  int model = 0;
  LoaderRecord record;
  // 7 differs from the other statuses seen here (0, 1 and 129), so getting it back proves that the
  // loader's answer is passed on unchanged.
  record.answer = 7;
  ModelRiderLoaderOps ops{&record, record_load, model_rider_release_unbuilt};
  EXPECT_EQ(model_rider_loader_ops()->rider_model_load, model_rider_loader_unbuilt);
  ModelBlockRef refs[2] = {};
  refs[0].buffer = buffer;
  // The blocks point at the refs array, so the changes made to its entries below take effect
  // without building this again.
  ModelRiderBlocks blocks{refs, 1};
  EXPECT_EQ(model_parts_validate(&model, &blocks), 129);  // the stand-in loader

  model_rider_loader_install(&ops);
  EXPECT_EQ(model_parts_validate(&model, &blocks), 7);
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.model, &model);

  // A second block inside a resource: refused unless the resource is loaded.
  refs[1].resource = bad.bytes.data();
  refs[1].resource_size = bad.bytes.size();
  refs[1].resource_state = 1;
  refs[1].header_offset = 0;
  blocks.count = 2;
  // The first block is still good, but one bad block refuses the whole model. The loader must not
  // see a model of which only a part has passed.
  EXPECT_EQ(model_parts_validate(&model, &blocks), 1);
  refs[1].resource = good.bytes.data();
  refs[1].resource_size = good.bytes.size();
  refs[1].resource_state = 0;
  EXPECT_EQ(model_parts_validate(&model, &blocks), 1);
  refs[1].resource_state = 1;
  // Starting 445 bytes before the end leaves too little for a header, so the block has to be
  // refused before any of its fields are used.
  refs[1].header_offset = good.bytes.size() - 445;  // leaves 445 bytes
  EXPECT_EQ(model_parts_validate(&model, &blocks), 1);
  refs[0].buffer = small;
  blocks.count = 1;
  EXPECT_EQ(model_parts_validate(&model, &blocks), 1);
  // The count still stands at one: none of the four refusals above reached the loader.
  EXPECT_EQ(record.calls, 1);

  // The operations and the record are locals, so they are uninstalled before they go out of scope.
  model_rider_loader_install(nullptr);
  shared_buffer_release(&buffer);
  shared_buffer_release(&small);
}

// ---- Nodes ----

TEST(ModelNodes, ParseKeepsFieldsRebaseMakesParentsAbsoluteAndFindMatchesWholeNames) {
  Block b(model_test_sample());
  ModelNodeTable t;
  ASSERT_EQ(model_nodes_parse(&t, b.base(), b.size(), b.header.node_offset, b.header.node_count), 0);
  ASSERT_EQ(t.count, 3u);
  EXPECT_STREQ(t.nodes[1].name, "spine");
  EXPECT_EQ(t.nodes[2].group, 1);
  // Straight after parsing, a parent is an index within the node's group. Node 2 has parent 0 in
  // group 1, which becomes an index into the whole skeleton only when the group's base is added.
  EXPECT_EQ(t.nodes[2].parent, 0);
  EXPECT_EQ(t.nodes[1].kept24, 0x11223344);
  EXPECT_EQ(t.nodes[2].position[1], 2.0f);
  EXPECT_EQ(t.nodes[0].rotation[3], 1.0f);
  EXPECT_EQ(model_data_find_node(&t, "head"), 2);
  EXPECT_EQ(model_data_find_node(&t, "hea"), -1);
  EXPECT_EQ(model_data_find_node(&t, "heads"), -1);

  const uint32_t bases[2] = {0, 0x10002};  // low 16 bits only
  // The groups are checked before anything is written, so the failed call leaves the parents as
  // they were and the same table can be rebased again.
  EXPECT_EQ(model_nodes_rebase(&t, bases, 1), 1);  // group 1 outside one group
  EXPECT_EQ(t.nodes[2].parent, 0);
  ASSERT_EQ(model_nodes_rebase(&t, bases, 2), 0);
  // A parent of -1 marks a root and gets no base. For node 2 the base 0x10002 is cut to its low 16
  // bits, 2, and 0 + 2 = 2.
  EXPECT_EQ(t.nodes[0].parent, -1);
  EXPECT_EQ(t.nodes[1].parent, 0);
  EXPECT_EQ(t.nodes[2].parent, 2);
  model_nodes_free(&t);
  EXPECT_EQ(model_data_find_node(&t, "head"), -1);

  // Loading parses and rebases in one call. With one base for two groups the rebase step fails,
  // and the nodes already parsed are freed rather than handed over half done.
  EXPECT_EQ(model_nodes_load(&t, b.base(), b.size(), b.header.node_offset, 3, bases, 1), 1);
  EXPECT_EQ(t.nodes, nullptr);
  EXPECT_EQ(t.count, 0u);
}

TEST(ModelNodes, BadNamesAndTablesAreRefusedWithAnEmptyTable) {
  ModelTestBlock m = model_test_sample();
  // The name fills all 16 bytes and has no terminator, so a string function would run on into the
  // next field. The whole table is refused for it.
  m.nodes[1].name = "sixteen_chars_xx";
  m.nodes[1].nul = false;
  Block b(m);
  ModelNodeTable t;
  EXPECT_EQ(model_nodes_parse(&t, b.base(), b.size(), b.header.node_offset, 3), 1);
  EXPECT_EQ(t.nodes, nullptr);
  EXPECT_EQ(model_nodes_parse(&t, b.base(), b.size(), b.header.node_offset, 1), 0);  // the first node is fine
  model_nodes_free(&t);
  // A node takes 80 bytes and only 79 are left from this offset.
  EXPECT_EQ(model_nodes_parse(&t, b.base(), b.size(), b.size() - 79, 1), 1);
  EXPECT_EQ(model_nodes_parse(&t, b.base(), b.size(), 0, 32768), 1);
}

// ---- Morph targets ----

TEST(MorphTargets, EqualOffsetsShareOneCopyAndOtherOverlapsGiveThree) {
  ModelTestBlock m = model_test_sample();
  Block plain(m);
  ModelData d = data_of(plain);
  MorphSet set;
  // Filled with 9 so that the zero expected below must have been written by the parse.
  float weights[4] = {9, 9, 9, 9};
  ASSERT_EQ(morph_targets_parse(&set, &d, plain.base(), plain.size(), plain.header.morph_offset, weights, 4), 0);
  EXPECT_EQ(set.target_count, 2);
  EXPECT_EQ(set.copy_count, 2u);
  EXPECT_EQ(set.targets[0].deltas[1].dy, 512);
  EXPECT_EQ(set.targets[1].deltas[0].vertex, 1);
  EXPECT_EQ(weights[0], 0.0f);
  EXPECT_TRUE(set.ready);
  morph_set_free(&set);

  m.morphs.push_back(ModelTestMorph{{{7, 0, 0, 0}}, -1, -1});
  // Built only to learn where the first target's deltas lie; the offset of the third target is
  // then set from that layout and the block is built again.
  Block three(m);
  m.morphs[2].offset = three.layout.morph_data[0];  // the first target's deltas, one of them
  Block shared(m);
  d = data_of(shared);
  ASSERT_EQ(morph_targets_parse(&set, &d, shared.base(), shared.size(), shared.header.morph_offset, weights, 3), 0);
  EXPECT_EQ(set.copy_count, 2u);
  EXPECT_EQ(set.targets[2].deltas, set.targets[0].deltas);
  // A shared copy does not mean a shared count: the third target starts at the first one's deltas
  // but keeps its own length of one.
  EXPECT_EQ(set.targets[2].delta_count, 1);
  morph_set_free(&set);

  // A delta is 8 bytes, so this offset is properly aligned and still refused. Morph targets share
  // a copy only when they start at the same offset, unlike blend lists and mesh data, where an
  // aligned overlap is accepted.
  m.morphs[2].offset = three.layout.morph_data[0] + 8;  // the first target's second delta
  Block overlap(m);
  d = data_of(overlap);
  EXPECT_EQ(morph_targets_parse(&set, &d, overlap.base(), overlap.size(), overlap.header.morph_offset, weights, 3), 3);
  EXPECT_EQ(set.target_count, 0);
  EXPECT_EQ(set.copy_count, 0u);
}

TEST(MorphTargets, CountsVerticesAndWeightsAreChecked) {
  ModelTestBlock m = model_test_sample();
  float weights[65] = {};
  MorphSet set;
  {
    m.morphs[0].deltas[1].vertex = 4;  // four vertices
    Block b(m);
    ModelData d = data_of(b);
    EXPECT_EQ(morph_targets_parse(&set, &d, b.base(), b.size(), b.header.morph_offset, weights, 2), 1);
    // Put back in range so that the checks below fail for their own reasons and not because of
    // this vertex.
    m.morphs[0].deltas[1].vertex = 3;
  }
  Block b(m);
  ModelData d = data_of(b);
  EXPECT_EQ(morph_targets_parse(&set, &d, b.base(), b.size(), b.header.morph_offset, weights, 1), 1);  // short
  EXPECT_EQ(set.copy_count, 0u);
  // The count comes from the header in the model data, not from the block's bytes, so changing it
  // here is enough. The weights have room for 65, which leaves the limit of 64 targets as the
  // reason for the refusal.
  d.header.morph_count = 65;
  EXPECT_EQ(morph_targets_parse(&set, &d, b.base(), b.size(), b.header.morph_offset, weights, 65), 1);
  d.header.morph_count = 2;
  EXPECT_EQ(morph_targets_parse(&set, &d, b.base(), b.size(), b.size() - 8, weights, 2), 1);

  // Buffers: two per part with targets, the shared one otherwise.
  ASSERT_EQ(morph_targets_parse(&d.morph, &d, b.base(), b.size(), b.header.morph_offset, weights, 2), 0);
  ASSERT_EQ(morph_buffers_create(&d), 0);
  EXPECT_NE(d.morph.buffers[0], d.morph.buffers[1]);
  // Each buffer holds three floats for each of the four vertices, so index 11 is the last one; it
  // must start at zero.
  EXPECT_EQ(d.morph.buffers[0][3 * 4 - 1], 0.0f);
  morph_buffers_free(&d);
  morph_set_free(&d.morph);
  // With the set freed there are no targets left, and both buffer pointers are set to the same
  // shared block. They must not be freed as if each owned its memory.
  ASSERT_EQ(morph_buffers_create(&d), 0);
  EXPECT_EQ(d.morph.buffers[0], d.shared_offsets);
  EXPECT_EQ(d.morph.buffers[1], d.shared_offsets);
  morph_buffers_free(&d);
}

// ---- Blend lists ----

TEST(BlendLists, EntryCountsTableOverlapAndAlignmentOfMergedRegions) {
  ModelTestBlock m = model_test_sample();
  BlendListSet set;
  {
    Block b(m);
    ASSERT_EQ(blend_lists_parse(&set, b.base(), b.size(), b.header.blend_offset, 2), 0);
    EXPECT_EQ(set.region_count, 1u);  // the two lists touch
    EXPECT_EQ(set.lists[1].count, 2u);
    EXPECT_EQ(set.lists[1].entries[1].group, 1);
    // The first list has one entry, so the second starts one entry further on in the same copy.
    // Lists that touch are merged into one region and point into it.
    EXPECT_EQ(set.lists[1].entries, set.lists[0].entries + 1);
    blend_lists_free(&set);
  }
  struct Case {
    const char* what;
    void (*edit)(ModelTestBlock&, const ModelTestLayout&);
    int status;
  };
  const Case cases[] = {
      {"4 entries", [](ModelTestBlock& m, const ModelTestLayout&) { m.blends[0].entries.resize(4); }, 1},
      {"entries over the table's unread bytes",
       [](ModelTestBlock& m, const ModelTestLayout& l) {
         m.blends[1].entries.resize(1);
         m.blends[1].offset = l.blend_offset + 8;
       },
       3},
      {"overlap two bytes off",
       [](ModelTestBlock& m, const ModelTestLayout& l) { m.blends[1].offset = l.blend_data[0] + 2; }, 3},
  };
  for (const Case& c : cases) {
    ModelTestBlock e = m;
    ModelTestLayout l;
    // Built once just to fill in the layout, since the edits place lists relative to where the
    // builder put them; Block then builds the edited version.
    model_test_block(e, &l);
    c.edit(e, l);
    Block b(e);
    EXPECT_EQ(blend_lists_parse(&set, b.base(), b.size(), b.header.blend_offset, 2), c.status) << c.what;
    EXPECT_EQ(set.lists, nullptr) << c.what;
    EXPECT_EQ(set.count, 0u) << c.what;
  }
  ModelTestLayout l;
  {
    Block b(m);
    l = b.layout;
    // Entries are 4 bytes each and the second list has two, so it needs 8 bytes from its start;
    // the size given ends after 7.
    EXPECT_EQ(blend_lists_parse(&set, b.base(), l.blend_data[1] + 7, b.header.blend_offset, 2), 1);  // entries cut
  }
  // An aligned overlap shares the bytes.
  m.blends.push_back(ModelTestBlend{{{25, 3, 1}}, -1, -1});
  // The third list has moved the data, so the layout is taken again before an offset is derived
  // from it.
  model_test_block(m, &l);
  m.blends[1].offset = l.blend_data[0];
  m.blends[1].entries = {{100, 0, 0}, {0, 0, 0}};
  Block b(m);
  ASSERT_EQ(blend_lists_parse(&set, b.base(), b.size(), b.header.blend_offset, 3), 0);
  EXPECT_EQ(set.lists[1].entries, set.lists[0].entries);
  blend_lists_free(&set);
}

TEST(BlendLists, RegisterRebasesSharedEntriesOnceAndReusesEqualGlobalLists) {
  ModelTestBlock m = model_test_sample();
  m.blends.push_back(ModelTestBlend{{{100, 0, 0}}, -1, -1});
  m.blends.push_back(ModelTestBlend{{{100, 1, 1}}, -1, -1});
  ModelTestLayout l;
  model_test_block(m, &l);
  m.blends[2].offset = l.blend_data[0];  // the first list's bytes
  Block b(m);
  BlendListSet set;
  ASSERT_EQ(blend_lists_parse(&set, b.base(), b.size(), b.header.blend_offset, 4), 0);
  BlendListGlobalEntry storage[4] = {};
  BlendListGlobalTable global{storage, 0, 4};
  // Only the low byte of a base is added to a bone: 0x105 gives 5 for group 0 and 0x302 gives 2
  // for group 1. A bone 1 in group 1 therefore becomes 3.
  const uint32_t bases[2] = {0x105, 0x302};
  // Every group is checked before any bone is changed. Had the failed call already rebased some
  // entries, the next one would add the base to them twice.
  EXPECT_EQ(blend_lists_register(&set, &global, bases, 1), 1);  // group 1
  EXPECT_EQ(global.count, 0u);
  ASSERT_EQ(blend_lists_register(&set, &global, bases, 2), 0);
  // Lists 0 and 2 point at the same bytes. Rebasing list by list would make this 10 instead of 5.
  EXPECT_EQ(set.lists[0].entries[0].bone, 5);  // once, though two lists hold it
  EXPECT_EQ(set.lists[1].entries[1].bone, 2);
  EXPECT_EQ(set.lists[3].entries[0].bone, 3);
  // Lists 0 and 2 are equal: one global entry.
  EXPECT_EQ(global.count, 3u);
  EXPECT_EQ(set.lists[0].global_index, 0);
  EXPECT_EQ(set.lists[2].global_index, 0);
  EXPECT_EQ(set.lists[1].global_index, 1);
  EXPECT_EQ(set.lists[3].global_index, 2);
  blend_lists_free(&set);

  // A second model's equal list reuses the entry; a new one needs room.
  Block again(model_test_sample());
  ASSERT_EQ(blend_lists_parse(&set, again.base(), again.size(), again.header.blend_offset, 2), 0);
  global.capacity = 3;
  // The base of group 0 is the same as before, so list 0 matches the stored entry and needs no
  // room. Group 1 now gives bone 7 instead of 2, so list 1 would need a fourth entry in a table
  // limited to three.
  const uint32_t other[2] = {0x105, 0x7};
  EXPECT_EQ(blend_lists_register(&set, &global, other, 2), 1);  // list 1 differs, table full
  // The index found for list 0 is kept even though the call as a whole failed, so the status has
  // to be checked before the indices are used.
  EXPECT_EQ(set.lists[0].global_index, 0);
  blend_lists_free(&set);
}

// ---- Meshes and materials ----

TEST(ModelMeshes, SharedOffsetsCopyOnceAndMisalignedOverlapGivesThree) {
  ModelTestBlock m = model_test_sample();
  m.meshes.push_back(ModelTestMesh{{0, 1}, {0, 1, 2, 3}, -1, 0, -1, -1});
  m.meshes.push_back(ModelTestMesh{{1}, {3}, -1, 0, -1, -1});
  ModelTestLayout l;
  model_test_block(m, &l);
  m.meshes[1].offset = l.mesh_data[0];      // the same data
  // Palette entries and indices are 16-bit values, so 6 bytes in means three values in: the third
  // mesh points at data + 3 of the one copy.
  m.meshes[2].offset = l.mesh_data[0] + 6;  // inside, aligned
  Block b(m);
  ModelData d = data_of(b);
  ModelMeshSet set;
  ASSERT_EQ(model_meshes_parse(&set, &d, b.base(), b.size(), b.header.mesh_offset, 3), 0);
  EXPECT_EQ(set.copy_count, 1u);
  EXPECT_EQ(set.meshes[0].data, set.meshes[1].data);
  EXPECT_EQ(set.meshes[2].data, set.meshes[0].data + 3);
  EXPECT_EQ(set.meshes[0].total, 6u);
  EXPECT_EQ(set.meshes[0].data[5], 3);
  model_meshes_free(&set);

  // An odd distance would leave the 16-bit values straddling those of the copy, so the overlap
  // cannot be shared and the whole set is refused.
  m.meshes[2].offset = (int64_t)l.mesh_data[0] + 5;
  Block odd(m);
  EXPECT_EQ(model_meshes_parse(&set, &d, odd.base(), odd.size(), odd.header.mesh_offset, 3), 3);
  EXPECT_EQ(set.meshes, nullptr);
  EXPECT_EQ(set.count, 0u);

  // Touching regions stay apart; bad fields give 1.
  m.meshes[2].offset = (int64_t)l.mesh_data[0] + 12;
  Block touch(m);
  // The first mesh has 2 palette entries and 4 indices, 12 bytes in all, so an offset 12 further
  // on starts right behind it. Mesh data is merged only where it overlaps, which makes two copies
  // here.
  ASSERT_EQ(model_meshes_parse(&set, &d, touch.base(), touch.size(), touch.header.mesh_offset, 3), 0);
  EXPECT_EQ(set.copy_count, 2u);
  model_meshes_free(&set);
  const struct {
    const char* what;
    void (*edit)(ModelTestMesh&);
  } bad[] = {
      {"index count 32768", [](ModelTestMesh& s) { s.index_count = 32768; }},
      {"palette count 32768", [](ModelTestMesh& s) { s.palette_count = 32768; }},
      {"material past the end", [](ModelTestMesh& s) { s.material = 5000; }},
  };
  for (const auto& c : bad) {
    ModelTestBlock e = model_test_sample();
    c.edit(e.meshes[0]);
    Block eb(e);
    EXPECT_EQ(model_meshes_parse(&set, &d, eb.base(), eb.size(), eb.header.mesh_offset, 1), 1) << c.what;
    EXPECT_EQ(set.meshes, nullptr) << c.what;
  }
  // The first mesh needs 12 bytes and the size given cuts off the last of them.
  EXPECT_EQ(model_meshes_parse(&set, &d, b.base(), b.layout.mesh_data[0] + 11, b.header.mesh_offset, 1), 1);
}

struct NamedTextures {
  // Names map to texture selectors. Two entries are there for the edges: "none" resolves to -1,
  // which means no texture, and "huge" to 2048, which binding refuses as a main texture.
  TextureNameTable table{};
  NamedTextures() {
    record_span_init(&table, nullptr, 0);
    const TextureNameEntry entries[] = {{"tex0", 10}, {"tex1", 11}, {"tex2", 12}, {"tex3", 13},
                                        {"none", -1}, {"huge", 2048}};
    EXPECT_TRUE(texture_name_table_preset(&table, entries, 6));
  }
};

TEST(ModelMaterials, EnvironmentNamesPickTheirEntryAndEveryNameResolves) {
  NamedTextures names;
  // Entry i holds 100 + i, so the selector found shows directly which entry the name picked:
  // "env7" gives 107. A name that is not "env" in lower case followed by a digit falls back to
  // entry 0.
  const int32_t env[10] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  const struct {
    const char* env_name;
    int16_t selector;
  } cases[] = {{"env7", 107}, {"env0", 100}, {"env9", 109}, {"envA", 100}, {"abcd", 100}, {"Env5", 100}};
  for (const auto& c : cases) {
    // A material record is five names of 4 bytes with no terminators: the four textures, then the
    // environment name at byte 16.
    uint8_t record[20];
    memcpy(record, "tex0tex1tex2tex3", 16);
    memcpy(record + 16, c.env_name, 4);
    ModelMesh mesh{};
    int32_t selector = 99;
    ASSERT_TRUE(model_material_resolve(nullptr, &names.table, &mesh, record, env, nullptr, &selector)) << c.env_name;
    EXPECT_EQ(mesh.env_selector, c.selector) << c.env_name;
    EXPECT_EQ(mesh.main_selector, 10);
    EXPECT_EQ(mesh.second_selector, 11);
    EXPECT_EQ(mesh.third_selector, 12);
    EXPECT_EQ(mesh.fourth_selector, 13);
  }
}

TEST(ModelMeshes, BindStoresTheMainSlotAndRemapsPalettesToGlobalLists) {
  DrawRig rig;
  NamedTextures names;
  ModelTestBlock m = model_test_sample();
  // The second material resolves to no main texture, so its mesh gets a null slot, which is
  // accepted; its other textures are still looked up. "env1" picks the second entry of the table
  // below, 5.
  m.materials.push_back(ModelTestMaterial{{"none", "tex1", "tex2", "tex3"}, "env1"});
  m.meshes.push_back(ModelTestMesh{{1}, {0, 1, 2}, -1, 1, -1, -1});
  Block b(m);
  ModelData d = data_of(b);
  ModelMeshSet set;
  BlendListSet blends;
  ASSERT_EQ(model_meshes_parse(&set, &d, b.base(), b.size(), b.header.mesh_offset, 2), 0);
  ASSERT_EQ(blend_lists_parse(&blends, b.base(), b.size(), b.header.blend_offset, 2), 0);
  // The global indices are set by hand in place of registering the lists, which makes the remapped
  // palettes easy to recognise.
  blends.lists[0].global_index = 40;
  blends.lists[1].global_index = 41;
  const int32_t env[10] = {0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t failed = 0;
  ASSERT_EQ(model_meshes_bind(&set, rig.d, &names.table, &blends, env, nullptr, &failed), 0);
  EXPECT_EQ(set.meshes[0].main_slot, &rig.d->textures.slots[10]);
  EXPECT_EQ(set.meshes[1].main_slot, nullptr);
  EXPECT_EQ(set.meshes[1].env_selector, 5);
  EXPECT_EQ(set.meshes[0].data[0], 40);
  EXPECT_EQ(set.meshes[0].data[1], 41);
  EXPECT_EQ(set.meshes[1].data[0], 41);
  // This is the mesh's first index, right behind its one palette entry. Remapping must stop at the
  // palette count, or it would rewrite indices as if they were list numbers.
  EXPECT_EQ(set.meshes[1].data[1], 0);  // indices untouched
  model_meshes_free(&set);

  // A palette entry outside the part's two lists, and a main selector of 2048.
  m.meshes[1].palette = {2};
  Block outside(m);
  ASSERT_EQ(model_meshes_parse(&set, &d, outside.base(), outside.size(), outside.header.mesh_offset, 2), 0);
  EXPECT_EQ(model_meshes_bind(&set, rig.d, &names.table, &blends, env, nullptr, &failed), 1);
  model_meshes_free(&set);
  // The palette is made good again so that the next failure comes from the texture selector alone.
  m.meshes[1].palette = {1};
  m.materials[1].names[0] = "huge";
  Block huge(m);
  ASSERT_EQ(model_meshes_parse(&set, &d, huge.base(), huge.size(), huge.header.mesh_offset, 2), 0);
  EXPECT_EQ(model_meshes_bind(&set, rig.d, &names.table, &blends, env, nullptr, &failed), 1);
  model_meshes_free(&set);
  blend_lists_free(&blends);
}

TEST(ModelPalette, RemapNeedsEveryEntryInsideTheMap) {
  uint16_t data[5] = {0, 2, 7, 8, 9};
  const uint16_t map[3] = {30, 31, 32};
  // With a palette count of 3 the value 7 is looked up in a map of three entries and fails. All
  // entries are checked before any is written, so the first value is still 0 afterwards.
  EXPECT_FALSE(model_palette_remap(data, 5, 3, 2, map, 3));  // 7 is outside
  EXPECT_EQ(data[0], 0);
  // Two palette entries and three indices make five values, but the data is said to hold four.
  EXPECT_FALSE(model_palette_remap(data, 4, 2, 3, map, 3));  // counts past the data
  // Only the first two values are palette entries now: 0 becomes 30 and 2 becomes 32, while 7
  // counts as an index and stays.
  EXPECT_TRUE(model_palette_remap(data, 5, 2, 3, map, 3));
  EXPECT_EQ(data[0], 30);
  EXPECT_EQ(data[1], 32);
  EXPECT_EQ(data[2], 7);
}

// ---- Vertices ----

TEST(ModelVertices, NormalsAndTextureCoordinatesAreClampedAndCorrectlyRounded) {
  // A normal packs x and y as signed values divided by 1023 and z as one divided by 511. The
  // lowest values would go past -1 (-1024 / 1023 and -512 / 511) and are clamped to it.
  const struct {
    int32_t x, y, z;
    float nx, ny, nz;
  } normals[] = {
      {0, 0, 0, 0.0f, 0.0f, 0.0f},
      {-1024, 1023, -512, -1.0f, 1.0f, -1.0f},
      {1, -1, 1, 1.0f / 1023.0f, -1.0f / 1023.0f, 1.0f / 511.0f},
      {700, 3, 511, 700.0f / 1023.0f, 3.0f / 1023.0f, 1.0f},
  };
  for (const auto& c : normals) {
    ModelTestBlock m;
    ModelTestVertex v;
    v.x = 1.5f;
    v.normal = model_test_normal(c.x, c.y, c.z);
    // The lowest 16-bit value divided by 32767 falls just below -1, so it shows the clamp; 12345
    // on the next line shows the ordinary division.
    v.u = -32768;
    v.v = 12345;
    v.palette = -0.0f;
    m.vertices = {v};
    Block b(m);
    ModelVertex out;
    ASSERT_TRUE(model_vertices_convert(&out, 1, b.base() + b.layout.vertex_offset, 24, nullptr, 0, 0));
    EXPECT_EQ(bits(out.normal[0]), bits(c.nx)) << c.x;
    EXPECT_EQ(bits(out.normal[1]), bits(c.ny)) << c.y;
    EXPECT_EQ(bits(out.normal[2]), bits(c.nz)) << c.z;
    EXPECT_EQ(out.position[0], 1.5f);
    EXPECT_EQ(out.u, -1.0f);
    EXPECT_EQ(bits(out.v), bits(12345.0f / 32767.0f));
    EXPECT_EQ(bits(out.palette), bits(-0.0f));
    // Without a source of extra data the field is cleared and not left as it was.
    EXPECT_EQ(out.extra[2], 0.0f);
  }
  // Extra data at stride 12; short sources refuse.
  std::vector<uint8_t> packed(48, 0);
  const float extra[6] = {1, 2, 3, 4, 5, 6};
  ModelVertex out[2];
  // Two vertices need 2 * 24 = 48 packed bytes and 2 * 12 = 24 extra bytes. The calls below are
  // each one byte short of these, or give a stride of 8, which is less than the three floats of
  // one record.
  ASSERT_TRUE(model_vertices_convert(out, 2, packed.data(), 48, (const uint8_t*)extra, 24, 12));
  EXPECT_EQ(out[1].extra[2], 6.0f);
  EXPECT_FALSE(model_vertices_convert(out, 2, packed.data(), 47, nullptr, 0, 0));
  EXPECT_FALSE(model_vertices_convert(out, 2, packed.data(), 48, (const uint8_t*)extra, 23, 12));
  EXPECT_FALSE(model_vertices_convert(out, 2, packed.data(), 48, (const uint8_t*)extra, 24, 8));
}

// ---- Mesh cache and batches ----

struct Parsed {
  Block block;
  ModelData data{};
  explicit Parsed(const ModelTestBlock& m) : block(m) {
    data = data_of(block);
    EXPECT_EQ(model_meshes_parse(&data.meshes, &data, block.base(), block.size(), block.header.mesh_offset,
                                 block.header.mesh_count),
              0);
    // Points into the block's bytes without copying, so the block must live as long as the data;
    // it is declared first and therefore destroyed last.
    data.vertex_data = block.base() + block.layout.vertex_offset;
    data.vertex_size = (uint64_t)block.header.vertex_count * 24;
  }
  // The cache goes before the meshes it was built from. Both calls also run when a test has made
  // the cache build fail.
  ~Parsed() {
    model_mesh_cache_free(&data);
    model_meshes_free(&data.meshes);
  }
};

TEST(ModelMeshCache, PaletteRegistersMustFitThePaletteCount) {
  const struct {
    float palette;
    bool drawn;
  } cases[] = {{4.0f, true}, {8.0f, false}, {4.99f, true}, {5.0f, false}, {-1.0f, false}, {256.0f, false}, {NAN, false}};
  for (const auto& c : cases) {
    ModelTestBlock m = model_test_sample();
    // The sample's mesh uses vertex 3, so its register decides about the whole batch. The mesh has
    // two palette entries: 4 and 4.99 pass, 5 is the first refused, and negative values, 256 and
    // NaN are refused too.
    m.vertices[3].palette = c.palette;
    Parsed p(m);
    ASSERT_EQ(model_mesh_cache_build(&p.data), 0);
    // A range of 0 marks a batch that is not drawn. The build itself still succeeds, so one bad
    // mesh does not cost the model its other meshes.
    EXPECT_EQ(p.data.batches[0].range != 0, c.drawn) << c.palette;
  }
  // Palette counts above 32 and indices past the vertices are not drawn.
  ModelTestBlock m = model_test_sample();
  m.meshes.push_back(ModelTestMesh{std::vector<uint16_t>(33, 0), {0}, -1, 0, -1, -1});
  m.meshes.push_back(ModelTestMesh{{0}, {0, 4}, -1, 0, -1, -1});
  // A mesh without indices has no lowest or highest vertex and gets range 0 as well.
  m.meshes.push_back(ModelTestMesh{{0}, {}, -1, 0, -1, -1});
  Parsed p(m);
  ASSERT_EQ(model_mesh_cache_build(&p.data), 0);
  EXPECT_NE(p.data.batches[0].range, 0u);
  EXPECT_EQ(p.data.batches[1].range, 0u);
  EXPECT_EQ(p.data.batches[2].range, 0u);
  EXPECT_EQ(p.data.batches[3].range, 0u);
}

TEST(ModelMeshCache, VertexDataSizeIsChecked) {
  Parsed p(model_test_sample());
  // The header gives four vertices, which need 4 * 24 = 96 bytes.
  p.data.vertex_size = 95;
  EXPECT_EQ(model_mesh_cache_build(&p.data), 1);
  EXPECT_EQ(p.data.vertices, nullptr);
  // This is 65537 * 24, one vertex more than the cache takes; 65536 * 24 = 1572864 is the largest
  // size accepted below.
  std::vector<uint8_t> big(1572888, 0);
  p.data.vertex_data = big.data();
  p.data.vertex_size = big.size();  // a multiple of 24 above the limit
  EXPECT_EQ(model_mesh_cache_build(&p.data), 1);
  p.data.vertex_size = 1572864;
  EXPECT_EQ(model_mesh_cache_build(&p.data), 0);
  // The cache covers all the vertex data it is given, not only the four vertices counted in the
  // header.
  EXPECT_EQ(p.data.cached_vertices, 65536u);
}

TEST(ModelMeshCache, BatchesRebaseIndicesAndGetServesCachedOrFreshVertices) {
  ModelTestBlock m = model_test_sample();
  // The lowest index is 1 and the highest 3, so the batch covers three vertices and its indices,
  // less 1, become 2, 0, 1, 1.
  m.meshes[0].indices = {3, 1, 2, 2};
  Parsed p(m);
  ASSERT_EQ(model_mesh_cache_build(&p.data), 0);
  const ModelMeshBatch& b = p.data.batches[0];
  EXPECT_EQ(b.minimum, 1u);
  EXPECT_EQ(b.range, 3u);
  ASSERT_NE(b.rebased, nullptr);
  EXPECT_EQ(b.rebased[0], 2);
  EXPECT_EQ(b.rebased[1], 0);

  const ModelMesh* mesh = &p.data.meshes.meshes[0];
  ModelVertex* scratch = nullptr;
  uint32_t capacity = 0;
  ModelBatchView v;
  // The mesh matches its batch and there is no extra data, so the view points straight into the
  // cache, at vertex 1. No vertex source is needed and the scratch memory is not allocated.
  ASSERT_TRUE(model_mesh_batch_get(&p.data, 0, mesh, nullptr, 0, nullptr, 0, 0, &scratch, &capacity, &v));
  EXPECT_EQ(v.vertices, p.data.vertices + 1);
  EXPECT_EQ(v.indices, b.rebased);
  EXPECT_EQ(v.index_base, 0u);
  EXPECT_EQ(scratch, nullptr);

  // Extra data per absolute vertex: must cover minimum + range records.
  float extra[12];
  for (int i = 0; i < 12; ++i) extra[i] = (float)i;
  // Extra records are found by absolute vertex number. The batch reaches vertex 3, so four records
  // or 48 bytes are needed, although it draws only three vertices.
  EXPECT_FALSE(model_mesh_batch_get(&p.data, 0, mesh, nullptr, 0, (const uint8_t*)extra, 36, 12, &scratch, &capacity, &v));
  ASSERT_TRUE(model_mesh_batch_get(&p.data, 0, mesh, nullptr, 0, (const uint8_t*)extra, 48, 12, &scratch, &capacity, &v));
  EXPECT_EQ(v.vertices, scratch);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(v.vertices[0].position[0], 1.0f);
  // The first vertex of the view is vertex 1, whose record starts at float 3. The last is vertex
  // 3, whose third float is number 3 * 3 + 2 = 11.
  EXPECT_EQ(v.vertices[0].extra[0], 3.0f);
  EXPECT_EQ(v.vertices[2].extra[2], 11.0f);

  // A mesh that does not match its batch is converted afresh and keeps absolute indices.
  ModelMesh changed = *mesh;
  // Leaves 3, 1, 2, which covers the same vertices; the count alone no longer agrees with the
  // batch, and that is enough to bypass the cache.
  changed.index_count = 3;
  ASSERT_TRUE(model_mesh_batch_get(&p.data, 0, &changed, p.data.vertex_data, p.data.vertex_size, nullptr, 0, 0,
                                   &scratch, &capacity, &v));
  EXPECT_EQ(v.index_base, 1u);
  // The indices come from the mesh itself, behind its two palette entries. They are still
  // absolute, so the base of 1 must be subtracted before they index the view: 3 - 1 = 2 is vertex
  // 3.
  EXPECT_EQ(v.indices, mesh->data + 2);
  EXPECT_EQ(v.range, 3u);
  EXPECT_EQ(v.vertices[v.indices[0] - v.index_base].position[0], 3.0f);
  EXPECT_EQ(bits(v.vertices[0].u), bits(1000.0f / 32767.0f));
  // ... and must pass the palette test on the fresh vertices.
  std::vector<uint8_t> packed(p.data.vertex_data, p.data.vertex_data + p.data.vertex_size);
  float eight = 8.0f;
  // The palette register is the last float of a 24-byte vertex, at byte 20; this one belongs to
  // vertex 2, which the mesh uses. The change is made in a copy, so the cached batch stays good
  // and only the fresh conversion can refuse it.
  memcpy(packed.data() + 2 * 24 + 20, &eight, 4);
  EXPECT_FALSE(model_mesh_batch_get(&p.data, 0, &changed, packed.data(), packed.size(), nullptr, 0, 0, &scratch,
                                    &capacity, &v));
  EXPECT_EQ(v.vertices, nullptr);
  // The scratch memory is allocated by the calls and reused between them, but it belongs to the
  // caller, who frees it once no view points into it.
  free(scratch);
}

}  // namespace
