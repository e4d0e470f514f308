// The lit rider model draw: the lights, word B of the current state, the view block word
// around the draw and the two flags by part kind, over a one-part model in a recording
// frame.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/view_blocks.h"
#include "gfx/model/model_draw.h"
#include "gfx/model/model_pose.h"
#include "gfx/draw/render_state.h"
#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_draw.h"
#include "tests/support/draw_rig.h"
#include "tests/support/model_builder.h"

namespace {

// A 4x4 matrix is 16 floats of 4 bytes, hence the 64; with four floats to a row, the diagonal
// falls on indices 0, 5, 10 and 15.
void identity(float m[16]) {
  memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// One part of kind 2 on mesh set 1 of a two-node instance.
struct LitScene {
  // Members are destroyed in reverse order after the destructor body has run, so the rig, declared
  // first, outlives the list, the model bytes and the tables that point at one another.
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ModelTestLayout layout{};
  // Owns the sample model block. data.vertex_data points into this buffer, so it must not be
  // resized or freed while data is in use.
  std::vector<uint8_t> bytes;
  ModelData data{};
  float morph_weights[2] = {};
  BlendListGlobalEntry lists[2] = {};
  BlendListGlobalTable table{};
  ModelMeshRecord record = {};
  ModelInstance* m = nullptr;
  ModelHandle* h = nullptr;
  // Forty floats, the same size as the context's lights, so a test can compare the two arrays
  // whole.
  float environment[40] = {};

  // The steps build on each other: a started frame, then the draw hooks, the parsed model data, an
  // instance whose one part refers to that data, its first published pose, and last the handle
  // that the draw takes.
  LitScene() {
    rig.start_frame(&list, &first);
    // The palette block is created only if the renderer has no first list yet, so a rig that
    // already brought one is left as it is.
    if (!palette_list_get(rig.renderer(), 0)) {
      EXPECT_EQ(palette_block_create(rig.renderer()), 1);
    }
    EXPECT_EQ(model_draw_hooks_install(d()), 1);
    bytes = model_test_block(model_test_sample(), &layout);
    model_block_header_read(bytes.data(), &data.header);
    // The header's mesh and morph offsets count from the end of the header, so base skips it and
    // size shrinks by the same amount.
    const uint8_t* base = bytes.data() + MODEL_HEADER_SIZE;
    const uint64_t size = bytes.size() - MODEL_HEADER_SIZE;
    EXPECT_EQ(model_meshes_parse(&data.meshes, &data, base, size, data.header.mesh_offset, data.header.mesh_count), 0);
    EXPECT_EQ(morph_targets_parse(&data.morph, &data, base, size, data.header.morph_offset, morph_weights, 2), 0);
    EXPECT_EQ(morph_buffers_create(&data), 0);
    // The vertices are borrowed from the block, not copied; their size follows from the header's
    // count times the packed vertex size.
    data.vertex_data = base + layout.vertex_offset;
    data.vertex_size = (uint64_t)data.header.vertex_count * MODEL_PACKED_VERTEX;
    EXPECT_EQ(model_mesh_cache_build(&data), 0);
    // Each list gets one entry that differs only in its second field: {100, 0, 0} for list 0 and
    // {100, 1, 0} for list 1.
    for (uint32_t k = 0; k < 2; ++k) {
      lists[k].count = 1;
      lists[k].entries[0] = {100, (uint8_t)k, 0};
    }
    table = {lists, 2, 2};
    record = {nullptr, &data, 0, 0, lists, 2, nullptr, 0};
    EXPECT_TRUE(model_instance_create(&m));
    m->loaded = 1;
    EXPECT_TRUE(model_instance_nodes_create(m, 2, 2));
    // One 64-byte matrix for each of the two nodes. With identity here and in the skins, the pose
    // adds no transform of its own to the part.
    m->inverse_bind = (float(*)[16])malloc(2 * 64);
    identity(m->inverse_bind[0]);
    identity(m->inverse_bind[1]);
    m->inverse_bind_count = 2;
    identity(m->skins[0]);
    identity(m->skins[1]);
    m->weight_flags[0] = m->weight_flags[1] = 1;
    EXPECT_TRUE(model_instance_parts_create(m));
    m->part_count = 1;
    ModelPart& part = m->parts[0];
    // The part points at the scene's own record, and set_blends below at its table, so both have
    // to live as long as the instance.
    part.sets[1] = {&record, 1};
    part.enable[1] = 1;
    part.kind = 2;
    part.name_length = 2;
    m->set_blends[1] = &table;
    EXPECT_TRUE(model_instance_publish_initial(m));
    EXPECT_TRUE(model_handle_create(&h, m, d(), nullptr, 0));
    // The values run 0.25, 0.5 up to 10.0, no two alike, so a float copied to the wrong place
    // shows up in the comparison.
    for (int i = 0; i < 40; ++i) environment[i] = 0.25f * (float)(i + 1);
  }
  // Teardown goes from users to owners: queued work and list entries first, then the hooks and the
  // handle, and only then the meshes and morph data they drew from. The renderer's list pointer is
  // cleared before the list is destroyed, so it isn't left pointing at a dead list.
  ~LitScene() {
    graphics_batcher_clear_queue(rig.batcher);
    EXPECT_EQ(draw_list_reset(&list), 1);
    EXPECT_EQ(model_draw_hooks_remove(d()), 1);
    model_handle_release(&h);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    model_mesh_cache_free(&data);
    morph_buffers_free(&data);
    morph_set_free(&data.morph);
    model_meshes_free(&data.meshes);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  std::vector<DrawListEntry*> entries() {
    std::vector<DrawListEntry*> out;
    // The low bit of the frame index picks the bank, so frame 6 reads bank 0 and frame 7 bank 1.
    // The pointers returned go straight into that bank and hold only until the list is reset.
    DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
};

TEST(RiderModelDrawLit, LightsWordBAndTheSecondFlagForPartsOfKindTwo) {
  // The two flags are swapped between the cases, which shows that a part of kind 2 answers to the
  // second flag and not to the first.
  struct Case {
    uint8_t first, second;
    bool part_flag;
  } const cases[] = {{0, 1, true}, {1, 0, false}};
  for (const Case& c : cases) {
    LitScene s;
    // With every bit set beforehand, both the cleared and the kept bits can be seen afterwards.
    s.d()->state->blend = 0xFFFFFFFFu;
    const uint32_t blend_before = s.d()->state->blend;
    ASSERT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 0xABCDu, 1, c.first, c.second), 0);
    EXPECT_EQ(memcmp(s.d()->lights, s.environment, sizeof s.environment), 0);
    // The mask clears bits 2 to 6 and 0x14 sets bits 2 and 4 again, so 0xFFFFFFFF becomes
    // 0xFFFFFF97 and the bits outside that field are untouched.
    EXPECT_EQ(s.d()->state->blend, (blend_before & 0xFFFFFF83u) | 0x14u);
    std::vector<DrawListEntry*> e = s.entries();
    ASSERT_EQ(e.size(), 1u) << (int)c.first;
    // 0x1C differs from 0x14 in bit 3 alone. That bit appears in the part's own entry when the
    // second flag is 1, while the context's state checked above stays without it.
    EXPECT_EQ(e[0]->state.blend & 0x1Cu, c.part_flag ? 0x1Cu : 0x14u) << (int)c.first;
    // The word lives for the draw only: the block exists, its word is clear again.
    EXPECT_EQ(s.d()->view_block_count[s.d()->frame_index & 1], 1u);
    EXPECT_EQ(*draw_context_view_block_word(s.d(), 0), 0u);
  }
}

TEST(RiderModelDrawLit, AModelThatFailsGivesFiveAndClearsTheWord) {
  LitScene s;
  s.m->loaded = 0;  // the draw refuses and latches
  // The failure comes from inside the draw, after the view word was due to be set, so the word
  // must be put back on this path as well as on success.
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 0xABCDu, 0, 0, 0), 5);
  EXPECT_NE(s.d()->sticky_error, 0);
  EXPECT_EQ(*draw_context_view_block_word(s.d(), 0), 0u);
  EXPECT_TRUE(s.entries().empty());
}

TEST(RiderModelDrawLit, RefusalsBeforeTheDraw) {
  LitScene s;
  // A view block past the last: every block in use.
  for (uint32_t i = 0; i < DRAW_VIEW_BLOCKS; ++i) {
    // Each new projection value makes a view that matches no earlier block, so the calls hand out
    // indices 0, 1, 2 and so on until none are left.
    s.d()->view->projection[3] = (float)(i + 1);
    ASSERT_EQ(draw_context_view_block(s.d()), i);
  }
  s.d()->view->projection[3] = 1000.0f;
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 1, 0, 0, 0), 5);
  EXPECT_TRUE(s.entries().empty());
  // The exhausted blocks may have latched an error; clearing it here lets the check further down
  // prove that the 120 refusals latch nothing.
  s.d()->sticky_error = 0;
  // This is the value block 0 was made with, so the view matches an existing block again and the
  // successful draw at the end needs no new one.
  s.d()->view->projection[3] = 1.0f;
  // Levels outside 0..3, a missing context part.
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 1, 4, 0, 0), 120);
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 1, -1, 0, 0), 120);
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, nullptr, 1, 0, 0, 0), 120);
  EXPECT_EQ(rider_model_draw_lit(nullptr, s.h, nullptr, s.environment, 1, 0, 0, 0), 120);
  // The list is taken away for one call and put back, because the scene's destructor and the last
  // draw both rely on it.
  void* list = s.rig.renderer()->draw_list;
  s.rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(rider_model_draw_lit(s.d(), s.h, nullptr, s.environment, 1, 0, 0, 0), 120);
  s.rig.renderer()->draw_list = list;
  EXPECT_EQ(s.d()->sticky_error, 0);
  EXPECT_TRUE(s.entries().empty());
  // The stage routine needs the rider's model.
  RiderDrawFrame f{};
  f.context = s.d();
  RiderDrawRider r{};
  // The rider is still all zero here, so its model is null; the same frame and rider succeed once
  // a model, a detail level and the lights are filled in.
  EXPECT_EQ(rider_model_draw_stage(&f, &r, 0), 120);
  r.model = s.h;
  r.detail = 1;
  memcpy(r.environment, s.environment, sizeof r.environment);
  EXPECT_EQ(rider_model_draw_stage(&f, &r, 0), 0);
  EXPECT_EQ(s.entries().size(), 1u);
}

}  // namespace

namespace {

// A bare instance of eight nodes whose bone matrices are translations only, behind a handle.
struct PosedModel {
  // Declared before the handle so that it is still alive when the destructor body releases the
  // handle that was created on it.
  std::unique_ptr<DrawContext> d{new DrawContext()};
  ModelInstance* m = nullptr;
  ModelHandle* h = nullptr;
  PosedModel() {
    EXPECT_TRUE(model_instance_create(&m));
    m->loaded = 1;
    EXPECT_TRUE(model_instance_nodes_create(m, 8, 0));
    for (uint32_t i = 0; i < 8; ++i) {
      identity(m->bones[i]);
      // Bone 2 lands at (6, 1, 12) and bone 5 at (15, 1, 15). Different places for different bones
      // make a wrong bone index change the computed view.
      m->bones[i][12] = (float)i * 3.0f;
      m->bones[i][13] = (float)(i % 3) - 1.0f;
      m->bones[i][14] = 10.0f + (float)i;
    }
    EXPECT_TRUE(model_handle_create(&h, m, d.get(), nullptr, 0));
  }
  ~PosedModel() { model_handle_release(&h); }
};

// A visible rider centred between bones 2 and 5, with bound bones numbered from 1 so that bone 0
// is left out.
RiderDrawRider shadow_rider(ModelHandle* h) {
  RiderDrawRider r{};
  r.visible = 1;
  r.model = h;
  r.shadow_centre[0] = 2;
  r.shadow_centre[1] = 5;
  r.up[1] = 0.25f;
  r.up[2] = 1.0f;
  for (uint32_t i = 0; i < SHADOW_BOUND_BONES; ++i) r.shadow.bound_bones[i] = i + 1;
  return r;
}

}  // namespace

TEST(RiderShadowPrepare, TheLightViewOfTheInstancesBonesWithTheUpAxisAndTheMargin) {
  PosedModel p;
  RiderDrawFrame f{};
  f.shadow_margin = 70.0f;
  RiderDrawRider r = shadow_rider(p.h);
  // The count is compared after the call: whatever the routine retains on the handle it has to
  // give back.
  const uint64_t references = p.h->references.load();
  ASSERT_EQ(rider_shadow_prepare(&f, &r, 0), 0);
  EXPECT_EQ(r.shadow.valid, 1);
  EXPECT_EQ(p.h->references.load(), references);
  // The expected shadow starts from a fresh rider, since r.shadow already holds results, and goes
  // through the view computation directly with the same bones, centres, up axis and margin. The
  // whole records can then be compared bytewise.
  RiderShadow want = shadow_rider(p.h).shadow;
  ASSERT_EQ(rider_shadow_view_compute(&want, p.m->bones, 8, 2, 5, r.up, 70.0f), 0);
  EXPECT_EQ(memcmp(&want, &r.shadow, sizeof want), 0);
  // Bone 2 has x 6 and bone 5 has x 15, and (6 + 15) / 2 is 10.5.
  EXPECT_EQ(r.shadow.centre[0], 10.5f);  // midway between bones 2 and 5
}

TEST(RiderShadowPrepare, InvisibleNoModelCentresOutsideAndRetiringHandles) {
  PosedModel p;
  RiderDrawFrame f{};
  f.shadow_margin = 70.0f;
  // An invisible rider is no error and gives 0, yet its shadow must stay invalid just like the
  // refused ones.
  struct Case {
    const char* what;
    void (*apply)(RiderDrawRider&, PosedModel&);
    int want;
  } const cases[] = {
      {"invisible", [](RiderDrawRider& r, PosedModel&) { r.visible = 0; }, 0},
      {"no model", [](RiderDrawRider& r, PosedModel&) { r.model = nullptr; }, 120},
      {"centre negative", [](RiderDrawRider& r, PosedModel&) { r.shadow_centre[0] = -1; }, 120},
      {"centre past the nodes", [](RiderDrawRider& r, PosedModel&) { r.shadow_centre[1] = 8; }, 120},
      {"no bone matrices", [](RiderDrawRider&, PosedModel& m) { m.m->node_count = 0; }, 120},
      {"retiring", [](RiderDrawRider&, PosedModel& m) { m.h->retiring.store(1); }, 16},
  };
  for (const Case& c : cases) {
    RiderDrawRider r = shadow_rider(p.h);
    // The model is shared by the cases, so the node count is saved before the change and restored
    // with the retiring flag at the end of the round; the rider is built anew each time.
    const uint32_t nodes = p.m->node_count;
    const uint64_t references = p.h->references.load();
    c.apply(r, p);
    EXPECT_EQ(rider_shadow_prepare(&f, &r, 0), c.want) << c.what;
    EXPECT_EQ(r.shadow.valid, 0) << c.what;
    EXPECT_EQ(p.h->references.load(), references) << c.what;
    p.m->node_count = nodes;
    p.h->retiring.store(0);
  }
}

// The wake stage draws the rider's wake with effect texture 56 unless the wake word hides
// it; a rider without a wake has nothing to draw.
TEST(RiderWakeStage, TheRidersWakeWithTextureFiftySixUnlessTheWordHidesIt) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  // Remembers whether this test created the pool, so that the end destroys it only in that case.
  const bool own_pool = prims_2d_pool_create(rig.d) == 1;
  const int32_t selector = 0x123;
  // The table is addressed at four units per texture, so texture 56 starts at 224. The value
  // stored here is looked for again in the first drawn entry.
  memcpy(rig.d->effect_textures + 4 * RIDER_WAKE_TEXTURE, &selector, 4);
  RiderWake wake = {};
  const float at[4] = {0, 0, 0, 1};
  ASSERT_EQ(rider_wake_create(&wake, 0, 10.0f, at), 0);
  const float t[16] = {0.1f};
  float h[4] = {}, colour[4] = {1, 1, 1, 1};
  RiderWakeTuning tuning = {};
  memcpy(tuning.t, t, sizeof t);
  tuning.reference = h;
  tuning.colour = colour;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rider_wake_push(&wake, &tuning), 0);
  const RenderStateRecord base = {};
  RiderDrawFrame f{};
  f.context = rig.d;
  RiderDrawRider r{};
  // Neither a wake nor a base state is set, and the result is 0: the missing wake is settled
  // before the base state is asked for.
  EXPECT_EQ(rider_wake_stage_draw(&f, &r, 0), 0);  // no wake
  r.wake = &wake;
  EXPECT_EQ(rider_wake_stage_draw(&f, &r, 0), 120);  // no base state
  f.effect_base = &base;
  f.wake_word = 1;
  EXPECT_EQ(rider_wake_stage_draw(&f, &r, 0), 0);
  // A reference to the live bank, so the count read after the second draw includes what that draw
  // added.
  DrawListBank& bank = list.banks[rig.d->frame_index & 1];
  EXPECT_EQ(bank.count, 0u);
  f.wake_word = 0;
  EXPECT_EQ(rider_wake_stage_draw(&f, &r, 0), 0);
  ASSERT_EQ(bank.count, 4u);  // five strands
  EXPECT_EQ(bank.entries[0].state.textures[0], 0x123);
  rider_wake_free(&wake);
  // Detached before the list is destroyed, since the list is a local of this test and the renderer
  // lives on in the rig.
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  if (own_pool) prims_2d_pool_destroy(rig.d);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

// The shadow stage's render over the real target commands and the model's shadow pass:
// begin, clear, the part in its shadow colour, end, and everything as before afterwards.
TEST(RiderShadowRenderStage, TheModelsShadowPassInsideTheBorderedTarget) {
  // The slot outlives the scene: the scene's list still holds its reference when it goes.
  TextureSlot target = {};
  LitScene s;
  // The target commands take their records from pools that LitScene does not set up, so the test
  // creates the three it needs and frees them at the end.
  for (uint32_t k : {DRAW_CMD_TARGET_CLEAR, DRAW_CMD_TARGET_BEGIN, DRAW_CMD_TARGET_END})
    ASSERT_EQ(draw_pool_create(s.d(), k), 1) << k;
  s.d()->textures.slots[7] = &target;
  ModelPart& part = s.m->parts[0];
  // LitScene fills mesh set 1 only; the shadow set borrows its record and blends, so the shadow
  // pass draws the same mesh.
  part.sets[SHADOW_MESH_SET] = part.sets[1];
  part.enable[SHADOW_MESH_SET] = 1;
  s.m->set_blends[SHADOW_MESH_SET] = s.m->set_blends[1];
  RiderDrawFrame f{};
  f.context = s.d();
  RiderDrawRider r{};
  EXPECT_EQ(rider_shadow_render_stage(&f, &r, 0), 120);  // no model
  r.model = s.h;
  r.mode = 1;
  r.shadow.texture_slot = 7;
  identity(r.shadow.target);
  // A value that the shadow colours don't use, so any light left over from the shadow pass would
  // show.
  for (int i = 0; i < 40; ++i) s.d()->lights[i] = 2.0f;
  const RenderStateRecord* top = s.d()->state;
  // The pointer and a copy of the contents are both kept: the stage must return to the same state
  // record and also leave that record's bytes unchanged.
  const RenderStateRecord before = *top;
  const ViewRecord* view = s.d()->view;
  ASSERT_EQ(rider_shadow_render_stage(&f, &r, 0), 0);
  EXPECT_EQ(s.d()->sticky_error, 0);
  EXPECT_EQ(s.d()->state, top);
  EXPECT_EQ(memcmp(s.d()->state, &before, sizeof before), 0);
  EXPECT_EQ(s.d()->view, view);
  EXPECT_EQ(s.d()->target_selector, -1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(s.d()->lights[i], 2.0f);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 4u);  // begin, clear, the part, end
  const SkinnedModelCommand* part_record = nullptr;
  // A command begins with a pointer to its handler entry, and comparing that pointer picks the
  // skinned model's command out of the four.
  for (DrawListEntry* x : e)
    if (*(const void* const*)x->command == (const void*)&draw_command_handlers[DRAW_CMD_SKINNED_MODEL])
      part_record = (const SkinnedModelCommand*)x->command;
  ASSERT_NE(part_record, nullptr);
  const float first[4] = {1.0f, 0.3f, 0.3f, 0.3f};  // a part of kind 2 in a non-zero mode
  EXPECT_EQ(memcmp(part_record->lights, first, sizeof first), 0);
  // The shadow colour fills the first four lights and the next one is zero, so the 2.0 set above
  // did not leak into the recorded command.
  EXPECT_EQ(part_record->lights[4], 0.0f);
  for (uint32_t k : {DRAW_CMD_TARGET_CLEAR, DRAW_CMD_TARGET_BEGIN, DRAW_CMD_TARGET_END}) draw_pool_free(s.d(), k);
  s.d()->textures.slots[7] = nullptr;
}
