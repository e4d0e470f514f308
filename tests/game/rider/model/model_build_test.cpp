/*
 * Builds rider models from small packs made in memory and checks what a build leaves behind, what
 * it refuses and what a failed build still owns. Parts are first added to the assembly, where each
 * channel gets one group, and rider_model_load then orders the groups, gives them ranges of nodes
 * and floats and fills the instance from them. The instance ends up pointing into the assembly and
 * the view into the instance, so the three have to live together. Rig holds everything a build
 * needs and has to outlive it, and the parts must be added before load runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "game/rider/model/rider_model.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/texture_names.h"
#include "tests/support/model_pack_writer.h"

namespace {

// A model instance with its rider model over one pack, released through the loader table.
struct Rig {
  // The pack below points into this vector, so it must not change once the constructor has filled
  // it.
  std::vector<uint8_t> bytes;
  ModelPack pack = {};
  ModelInstance* instance = nullptr;
  RiderModel* model = nullptr;
  DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
  TextureNameTable* textures = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
  int32_t skin[MODEL_ENV_SELECTORS] = {};
  float frame[4] = {0, 0, 0, 1};
  RiderModelStatus status = {};
  int32_t partial = -1;
  // Member initializers run before the constructor body, so the rider loader table is in place
  // when the instance is created. The table it replaced is kept for the destructor.
  const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());

  explicit Rig(const std::vector<ModelPackPart>& parts, uint32_t groups = 16, uint32_t slots = 1) {
    ModelPackSpec spec;
    spec.parts = parts;
    bytes = model_pack_bytes(spec);
    pack = ModelPack{bytes.data(), bytes.size(), 1};
    // EXPECT is used because the ASSERT macros return from the enclosing function, which gtest
    // does not support in a constructor.
    EXPECT_TRUE(model_instance_create(&instance));
    EXPECT_EQ(rider_model_attach(instance, groups, slots, &model), 0);
  }
  ~Rig() {
    // The instance goes first, while the rider loader table is still installed, because its
    // release reaches the rider model through that table.
    model_instance_free(instance);
    model_rider_loader_install(before);
    free(context);
    free(textures);
  }
  void add(const char* name, uint32_t pass = 0, uint32_t slot = 0) {
    int32_t added = 0, error = 0;
    // A name that is not in the pack also returns 1, so added has to be checked as well. A failed
    // ASSERT leaves only this helper and does not stop the calling test.
    ASSERT_EQ(rider_model_add_mesh(&model->assembly, &pack, name, pass, slot, &added, &error), 1) << error;
    ASSERT_EQ(added, 1);
  }
  void add_all(const std::vector<ModelPackPart>& parts) {
    for (const ModelPackPart& p : parts) add(p.name.c_str());
  }
  int load() { return rider_model_load(model, context, textures, skin, frame, &status, &partial); }
};

TEST(RiderModelBuild, GroupsAreNumberedInChannelIdOrder) {
  // The arguments are name, channel, node count and float count. The channels are added as 7, 2,
  // 5, so the wanted order 2, 5, 7 can only come from the build.
  std::vector<ModelPackPart> parts = {model_pack_part("legs", 7, 3, 2), model_pack_part("hips", 2, 2),
                                      model_pack_part("head", 5, 4, 1)};
  // Each of the two low flag bits adds one animated channel to a node. The legs keep their default
  // flags, which add none.
  parts[1].node_flags = {3, 1};
  parts[2].node_flags = {2, 0, 3, 3};
  Rig rig(parts);
  rig.add_all(parts);
  ASSERT_EQ(rig.load(), 0);
  RiderModel* m = rig.model;
  ASSERT_EQ(m->built, 1u);
  ASSERT_EQ(m->assembly.group_count, 3u);
  struct Want {
    int32_t channel;
    uint32_t first_node, first_float;
    int32_t float_group;
    uint64_t bits;
  };
  // hips 2 nodes, head 4 nodes + 1 float, legs 3 nodes + 2 floats: 9 nodes, floats at bits 9, 10.
  const Want want[] = {{2, 0, 0, -1, 0x3}, {5, 2, 0, 0, 0x3Cull | 1ull << 9}, {7, 6, 1, 1, 0x1C0ull | 1ull << 10}};
  for (uint32_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    const RiderModelGroup& group = m->assembly.groups[g];
    EXPECT_EQ(group.channel_id, want[g].channel);
    EXPECT_EQ(group.first_node, want[g].first_node);
    EXPECT_EQ(group.first_float, want[g].first_float);
    EXPECT_EQ(group.float_group, want[g].float_group);
    EXPECT_EQ(group.node_bits, want[g].bits);
    EXPECT_EQ(m->view.groups[g].channel_id, (uint32_t)want[g].channel);
    EXPECT_EQ(m->view.groups[g].node_bits, want[g].bits);
  }
  // Bits 0 to 8 stand for the nine nodes. Bits 9 and 10 stand for the two groups that have floats,
  // one bit per group however many floats it holds.
  EXPECT_EQ(m->animated_mask, 0x1FFull | 3ull << 9);
  EXPECT_EQ(m->node_count, 9u);
  EXPECT_EQ(m->float_count, 3u);
  ASSERT_EQ(m->channel_table_length, 8u);
  // The table is indexed by channel id and holds the group's first node, or -1 where no group has
  // that id. The highest id is 7, hence eight entries.
  const int32_t table[8] = {-1, -1, 0, -1, -1, 2, -1, 6};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m->channel_table[i], table[i]) << i;
  // Parents within a group become absolute; the channel offsets add 3 per animated channel.
  EXPECT_EQ(m->anim_nodes[0].parent, -1);
  // Node 3 is the second node of the head, whose range starts at 2, so its local parent 0 becomes
  // 2. Node 8 is the third node of the legs, and its local parent 1 becomes 6 + 1 = 7.
  EXPECT_EQ(m->anim_nodes[3].parent, 2);
  EXPECT_EQ(m->anim_nodes[8].parent, 7);
  // Flags 3, 1 for the hips and 2, 0, 3, 3 for the head add 6, 3, 3, 0, 6 and 6. Each entry is the
  // sum before its own node, and the legs stay at 24.
  const uint32_t offsets[9] = {0, 6, 9, 12, 12, 18, 24, 24, 24};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(m->channel_offsets[i], offsets[i]) << i;
  // The instance: per-node arrays, float flags of every part, the first pose, skinning.
  ModelInstance* in = rig.instance;
  EXPECT_EQ(in->node_count, 9u);
  EXPECT_EQ(in->weight_count, 3u);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(in->weight_flags[f], 1u);
  EXPECT_EQ(in->bones[4][0], 1.0f);
  EXPECT_EQ(in->bones[4][5], 1.0f);
  ASSERT_NE(in->current, nullptr);
  EXPECT_EQ(in->inverse_bind_count, 9u);
  EXPECT_EQ(in->loaded, 1u);
  ASSERT_EQ(in->part_count, 3u);
  EXPECT_EQ(in->parts[1].first_node, 2u);
  // The head was added to pass 0 only, so just that pass is enabled.
  EXPECT_EQ(in->parts[1].enable[0], 1u);
  EXPECT_EQ(in->parts[1].enable[1], 0u);
  ASSERT_NE(in->parts[1].sets[0].meshes, nullptr);
  // The mesh holds the address of the draw data inside the assembly, not a copy, so the groups may
  // not move or be freed while the instance uses them.
  EXPECT_EQ(in->parts[1].sets[0].meshes[0].data, &m->assembly.groups[1].passes[0][0].draw);
  EXPECT_EQ(m->view.node_count, 9u);
  // The view shares the instance's weight array, so a weight written there is seen through both.
  EXPECT_EQ(m->view.floats, in->weights);
  // Loading twice is refused.
  EXPECT_EQ(rig.load(), 1);
}

// A mask made as (1 << n) - 1 breaks at n = 64, because shifting a 64-bit value by 64 is undefined
// in C++. A full group therefore needs the all-ones result checked on its own.
TEST(RiderModelBuild, SixtyFourNodesGiveTheAllOnesMask) {
  std::vector<ModelPackPart> parts = {model_pack_part("body", 4, 64)};
  Rig rig(parts);
  rig.add_all(parts);
  ASSERT_EQ(rig.load(), 0);
  EXPECT_EQ(rig.model->assembly.groups[0].node_bits, ~0ull);
  EXPECT_EQ(rig.model->animated_mask, ~0ull);
}

TEST(RiderModelBuild, NodesAndFloatGroupsAboveSixtyFourFail) {
  struct Case {
    uint32_t nodes_each;
    int expect;
  };
  // Five groups with floats: 5 x 12 = 60 nodes + 5 float groups = 65; 59 + 5 = 64 builds.
  for (const Case& c : {Case{12, 1}, Case{0, 0}}) {
    std::vector<ModelPackPart> parts;
    for (uint8_t g = 0; g < 5; ++g) {
      const char name[3] = {'g', static_cast<char>('0' + g), 0};
      // A nodes_each of 0 selects the mixed sizes, 11 nodes for the first group and 12 for the
      // other four, which makes 59.
      parts.push_back(model_pack_part(name, g, c.nodes_each ? c.nodes_each : (g ? 12u : 11u), 1));
    }
    Rig rig(parts);
    rig.add_all(parts);
    EXPECT_EQ(rig.load(), c.expect);
    EXPECT_EQ(rig.model->built, c.expect == 0 ? 1u : 0u);
  }
}

TEST(RiderModelBuild, TwoGroupsWithOneChannelIdFail) {
  // The second part's nodes name channel 1 as well, so only the duplicate is wrong.
  std::vector<ModelPackPart> parts = {model_pack_part("a", 1, 2), model_pack_part("b", 3, 2)};
  for (ModelTestNode& n : parts[1].block.nodes) n.group = 1;
  Rig rig(parts);
  rig.add_all(parts);
  // The id is changed after both parts were added. Had the second part named channel 1 in the
  // pack, it would have joined the first group and there would be no duplicate.
  rig.model->assembly.groups[1].channel_id = 1;
  EXPECT_EQ(rig.load(), 1);
  EXPECT_EQ(rig.model->built, 0u);
}

TEST(RiderModelBuild, BadGroupsAndRemapTablesFail) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<ModelPackPart>&);
  };
  // The part has two floats, so 0 and 1 are the valid remap entries and 2 is the first one out of
  // range.
  const Case cases[] = {
      {"a remap entry at the float count", [](std::vector<ModelPackPart>& p) { p[0].remap[1] = 2; }},
      {"a remap table past the data", [](std::vector<ModelPackPart>& p) { p[0].remap.clear(); }},
      {"a float count above 64", [](std::vector<ModelPackPart>& p) { p[0].block.morph_count = 65; }},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    SCOPED_TRACE(cases[k].what);
    std::vector<ModelPackPart> parts = {model_pack_part("a", 1, 2, 2)};
    cases[k].edit(parts);
    Rig rig(parts);
    // The add must succeed here, as these tables are judged by the build and not when the part
    // joins.
    rig.add("a");
    EXPECT_EQ(rig.load(), 1);
    EXPECT_EQ(rig.model->built, 0u);
  }
}

TEST(RiderModelBuild, AFailureBeforeTheBuiltFlagLeavesItAttachedForOneTeardown) {
  // The second part's vertices run past its data: its draw data fails after the node
  // arrays, masks and node lists were made.
  std::vector<ModelPackPart> parts = {model_pack_part("a", 0, 3, 1), model_pack_part("b", 1, 2, 2)};
  parts[1].block.vertex_count = 4000;
  Rig rig(parts);
  rig.add("a", 0);
  rig.add("a", 1);
  rig.add("b", 0);
  // The result is 3 here, where the refused inputs in the other tests give 1.
  EXPECT_EQ(rig.load(), 3);
  RiderModel* m = rig.model;
  EXPECT_EQ(m->built, 0u);
  EXPECT_NE(m->node_lists, nullptr);
  EXPECT_NE(rig.instance->bones, nullptr);
  EXPECT_NE(m->assembly.groups[0].remap, nullptr);
  // The first part's draw data was already finished when the second failed, so the teardown has to
  // undo finished and unfinished parts alike.
  EXPECT_EQ(m->assembly.groups[0].passes[0][0].complete, 1u);
  // The teardown frees it all and a build can run again; the instance's release frees the
  // rest once (the sanitizer sees a leak or a double free).
  rider_model_teardown(m);
  EXPECT_EQ(m->node_lists, nullptr);
  EXPECT_EQ(rig.instance->bones, nullptr);
  EXPECT_EQ(m->assembly.groups[0].remap, nullptr);
  EXPECT_EQ(m->assembly.groups[0].passes[0][0].complete, 0u);
  // The teardown drops what the build made but keeps the part buffers, which is what lets a second
  // load start without adding the parts again.
  EXPECT_NE(m->assembly.groups[0].passes[0][0].buffer, nullptr);
  rig.model->assembly.groups[1].passes[0][0].buffer = nullptr;  // drop the bad part (the assembly still holds it)
  EXPECT_EQ(rig.load(), 0);  // built again without the bad part
  EXPECT_EQ(m->built, 1u);
}

TEST(RiderModelBuild, ASharedModelNeedsEverySlotCountAndTheInputs) {
  std::vector<ModelPackPart> parts = {model_pack_part("a", 0, 2)};
  {
    Rig rig(parts, 4, 3);
    rig.add("a", 0, 2);
    ASSERT_EQ(rig.load(), 0);
    // Only slot 2 has a part, yet the pass counts three slots. The meshes keep their slot index,
    // so code that walks them must expect null data in an empty slot.
    EXPECT_EQ(rig.model->assembly.groups[0].pass_counts[0], 3u);
    EXPECT_EQ(rig.instance->parts[0].sets[0].count, 3u);
    EXPECT_EQ(rig.instance->parts[0].sets[0].meshes[0].data, nullptr);
    EXPECT_NE(rig.instance->parts[0].sets[0].meshes[2].data, nullptr);
  }
  {
    Rig rig(parts);
    rig.add("a");
    rig.model->shared = 1;
    // The model claims two shared slots while its group has one, and the build refuses the
    // mismatch.
    rig.model->shared_slot_count = 2;
    EXPECT_EQ(rig.load(), 1);
  }
  // Each round leaves out exactly one of the four inputs, so every null check is reached on its
  // own.
  for (int missing = 0; missing < 4; ++missing) {
    Rig rig(parts);
    rig.add("a");
    DrawContext* c = missing == 0 ? nullptr : rig.context;
    TextureNameTable* t = missing == 1 ? nullptr : rig.textures;
    const int32_t* s = missing == 2 ? nullptr : rig.skin;
    const float* f = missing == 3 ? nullptr : rig.frame;
    EXPECT_EQ(rider_model_load(rig.model, c, t, s, f, &rig.status, &rig.partial), 1) << missing;
  }
}

TEST(RiderModelBuild, TheLoaderTableLoadsAndReleasesThroughTheInstance) {
  std::vector<ModelPackPart> parts = {model_pack_part("a", 0, 2)};
  Rig rig(parts);
  rig.add("a");
  RiderModelLoadArgs args = {rig.model, rig.context, rig.textures, rig.skin, rig.frame, &rig.status, &rig.partial};
  ModelRiderBlocks blocks = {nullptr, 0};
  // This call knows nothing of rider models. It reaches the build through the installed loader
  // table, which the built flag confirms.
  EXPECT_EQ(model_parts_validate(&args, &blocks), 0);
  EXPECT_EQ(rig.model->built, 1u);
  // The handle keeps the part buffers; the last release frees the instance and the rider
  // model with it.
  ModelHandle* handle = nullptr;
  ASSERT_TRUE(model_handle_create(&handle, rig.instance, rig.context, rig.model->assembly.buffers,
                                  rig.model->assembly.buffer_count));
  // The handle owns the instance from here on, so the pointer is cleared to keep the destructor
  // from freeing it a second time.
  rig.instance = nullptr;
  model_handle_release(&handle);
}

}  // namespace
