// Drawing posed models: the skinned records a set emits, what they hold and what their
// handler hands the batcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "game/actors/actor_math.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/model/model_draw.h"
#include "gfx/model/dyn_mesh.h"
#include "gfx/model/model_pose.h"
#include "tests/support/draw_rig.h"
#include "tests/support/model_builder.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Clears the 64 bytes of sixteen floats, then sets the diagonal, elements 0, 5, 10 and 15.
void identity(float m[16]) {
  memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// One part of the sample block (one mesh of palette {0, 1}, two morph targets) on a
// two-node instance whose inverse binds and skins do not commute, in a recording frame.
struct ModelScene {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ModelTestLayout layout{};
  // Backs the parsed model: data.vertex_data points into this vector, so it must not be resized
  // while data is in use.
  std::vector<uint8_t> bytes;
  ModelData data{};
  float morph_weights[2] = {};
  BlendListGlobalEntry lists[2] = {};
  // List k names bone 1 - k, the reverse of lists, so a palette tells which of the two was used.
  BlendListGlobalEntry swapped[2] = {};
  BlendListGlobalTable table{};
  // Two levels of the same mesh data, told apart only by their blend lists.
  ModelMeshRecord records[2] = {};
  ModelInstance* m = nullptr;
  ModelHandle* h = nullptr;

  // second_mesh: a second mesh of palette {1, 0} over vertices 1..3.
  explicit ModelScene(bool second_mesh = false) {
    // The frame has to be recording before the hooks are installed and tests draw, since emitted
    // entries go into this list.
    rig.start_frame(&list, &first);
    if (!palette_list_get(rig.renderer(), 0)) {
      EXPECT_EQ(palette_block_create(rig.renderer()), 1);
    }
    EXPECT_EQ(model_draw_hooks_install(d()), 1);
    ModelTestBlock block = model_test_sample();
    if (second_mesh) block.meshes.push_back(ModelTestMesh{{1, 0}, {1, 2, 3}, -1, 0, -1, -1});
    bytes = model_test_block(block, &layout);
    // The header is read first because the parse calls below take their offsets and counts from
    // it. Those offsets count from the end of the header, hence base.
    model_block_header_read(bytes.data(), &data.header);
    const uint8_t* base = bytes.data() + MODEL_HEADER_SIZE;
    const uint64_t size = bytes.size() - MODEL_HEADER_SIZE;
    EXPECT_EQ(model_meshes_parse(&data.meshes, &data, base, size, data.header.mesh_offset, data.header.mesh_count), 0);
    EXPECT_EQ(morph_targets_parse(&data.morph, &data, base, size, data.header.morph_offset, morph_weights, 2), 0);
    EXPECT_EQ(morph_buffers_create(&data), 0);
    data.vertex_data = base + layout.vertex_offset;
    data.vertex_size = (uint64_t)data.header.vertex_count * MODEL_PACKED_VERTEX;
    EXPECT_EQ(model_mesh_cache_build(&data), 0);
    for (uint32_t k = 0; k < 2; ++k) {
      // One bone at weight 100 makes a palette matrix equal to that bone's matrix, with no
      // blending to round.
      lists[k].count = 1;
      lists[k].entries[0] = {100, (uint8_t)k, 0};
      swapped[k].count = 1;
      swapped[k].entries[0] = {100, (uint8_t)(1 - k), 0};
    }
    table = {lists, 2, 2};
    records[0] = {nullptr, &data, 0, 0, lists, 2, nullptr, 0};
    records[1] = {nullptr, &data, 0, 0, swapped, 2, nullptr, 0};

    EXPECT_TRUE(model_instance_create(&m));
    m->loaded = 1;
    EXPECT_TRUE(model_instance_nodes_create(m, 2, 2));
    // Two matrices of 64 bytes. The scene never frees this block itself; it belongs to the
    // instance.
    m->inverse_bind = (float(*)[16])malloc(2 * 64);
    identity(m->inverse_bind[0]);
    identity(m->inverse_bind[1]);
    // Node 1 moves y by -1 here, while its skin doubles and then moves x by 1. Inverse bind first
    // gives a translation of (1, -2, 0); the reverse order would give (1, -1, 0), so swapping them
    // shows.
    m->inverse_bind[1][13] = -1.0f;
    m->inverse_bind_count = 2;
    identity(m->skins[0]);
    m->skins[0][12] = 3.0f;
    identity(m->skins[1]);
    m->skins[1][0] = m->skins[1][5] = m->skins[1][10] = 2.0f;
    m->skins[1][12] = 1.0f;
    // Weights {1, 0}, both flagged as set, so a record that requires either of them is satisfied.
    m->weights[0] = 1.0f;
    m->weight_flags[0] = m->weight_flags[1] = 1;
    EXPECT_TRUE(model_instance_parts_create(m));
    m->part_count = 1;
    ModelPart& part = m->parts[0];
    part.sets[0] = {records, 2};
    part.enable[0] = 1;
    part.kind = 2;
    // The part uses two weights starting at the first, exactly the instance's two; moving the
    // offset or shortening the length makes a draw fail, as the refusal cases rely on.
    part.name_offset = 0;
    part.name_length = 2;
    m->set_blends[0] = &table;
    m->shading = 0x55;
    // Publishing follows the skins, weights and flags, because draws read the published pose; a
    // test that changes weights afterwards has to publish again.
    EXPECT_TRUE(model_instance_publish_initial(m));
    EXPECT_TRUE(model_handle_create(&h, m, d(), nullptr, 0));
  }
  ~ModelScene() {
    // Teardown goes from users to owners: queued packets, then list entries, then the pool's
    // records, which all may refer to the model, and only then the handle. The renderer's list
    // pointer is cleared before the list is destroyed, and the model data goes after everything
    // that draws from it.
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
  // Reads the bank of the current frame's parity. The pointers are into that bank, so fetch them
  // again after further draws or a reset.
  std::vector<DrawListEntry*> entries() {
    std::vector<DrawListEntry*> out;
    DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  // The newest packet, or null for an empty queue, which tests use to see that a handler queued
  // nothing.
  const DrawPacket* queued() {
    const BatcherQueue& q = rig.batcher->queue;
    return q.count ? (const DrawPacket*)q.packets[q.count - 1] : nullptr;
  }
  // The palette matrix of bone j as the record carries it: inverse bind then skin, transposed.
  void palette_of(uint32_t j, float out[16]) {
    float s[16];
    // The product is made in a copy, leaving the instance's skin unchanged.
    memcpy(s, m->skins[j], 64);
    mat4_premul(s, m->inverse_bind[j]);
    // For node 1 the y translation of -2 moves from s[13] to out[7].
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[c * 4 + r] = s[r * 4 + c];
  }
};

TEST(ModelDraw, EmitsOneSkinnedEntryPerBatchThatKeepsItsHandleAndBlobUntilReleased) {
  ModelScene s;
  // Kept so the blend check below can show that bits outside the replaced field come through
  // unchanged.
  const RenderStateRecord before = *s.d()->state;
  // The eye in the model's frame: a quarter turn about z at (1, 2, 3).
  float turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  memcpy(*s.d()->matrix, turn, 64);
  const float eye[4] = {5, 7, 11, 1};
  memcpy(s.d()->m.eye, eye, 16);
  model_draw(s.h, s.d(), &s.list, 0, 1, 0);
  ASSERT_EQ(s.d()->sticky_error, 0);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  SkinnedModelCommand* c = (SkinnedModelCommand*)e[0]->command;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->handler, (const void*)&draw_command_handlers[DRAW_CMD_SKINNED_MODEL]);
  EXPECT_EQ(c->handle, s.h);
  EXPECT_EQ(c->mesh, &s.records[0]);
  EXPECT_EQ(c->batch, 0u);
  EXPECT_EQ(c->shading, 0x55u);
  // Four times the first row (0, 1, 0), five times the second (-1, 0, 0) and eight times the third
  // give (-5, 4, 8).
  EXPECT_EQ(c->eye[0], -5.0f);  // (4, 5, 8) through the rows
  EXPECT_EQ(c->eye[1], 4.0f);
  EXPECT_EQ(c->eye[2], 8.0f);
  EXPECT_EQ(c->eye[3], 1.0f);
  ASSERT_EQ(c->palette_count, 2u);
  for (uint32_t j = 0; j < 2; ++j) {
    float want[16];
    s.palette_of(j, want);
    // The palette must match bit for bit, so it has to be multiplied in the same order as
    // palette_of does it.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(bits(c->palette[j][k]), bits(want[k])) << j << "," << k;
  }
  // A part of kind 2 takes flag A: the part-flag blend and the second control class.
  EXPECT_EQ(e[0]->state.state & 0xC3u, 0xC3u);
  // The mask clears bits 2 to 16 and keeps the rest of the earlier word; the new bits give 0x1801C
  // in that field.
  EXPECT_EQ(e[0]->state.blend, (before.blend & 0xFFFE0003u) | 0x18000u | 0x1Cu);
  EXPECT_EQ(e[0]->state.control >> 24 & 3u, 2u);
  // The weights {1, 0} were applied before the blob was copied: target 0 moves vertex 0
  // by +1 in x and vertex 2 by +2 in y.
  ASSERT_NE(c->blob, nullptr);
  MorphBlobBuffer blob = morph_blob_buffer(c->blob);
  // Four vertices of three floats, 48 bytes. Vertex v, axis a is float 3 * v + a, so float 7 is
  // the y of vertex 2.
  ASSERT_EQ(blob.length, 48u);
  EXPECT_EQ(blob.data[0], 1.0f);
  EXPECT_EQ(blob.data[7], 2.0f);
  EXPECT_EQ(blob.data[5], 0.0f);
  // The caller, the pool record, the heap copy and the entry.
  EXPECT_EQ(s.h->references.load(), 4u);
  // One reference is the pool record's and one the heap copy's; the entry itself holds only the
  // handle.
  EXPECT_EQ(c->blob->references.load(), 2u);

  // Dropped by its owner, the model still draws from the recorded entry.
  ModelHandle* owner = s.h;
  model_handle_release(&s.h);
  draw_command_handlers[DRAW_CMD_SKINNED_MODEL](c, s.d());
  ASSERT_EQ(s.d()->sticky_error, 0);
  const DrawPacket* p = s.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 8u);
  EXPECT_EQ(p->program, 8u);
  EXPECT_EQ(p->topology, 4u);
  EXPECT_EQ(p->vertex_count, 4u);
  EXPECT_EQ(p->index_count, 4u);
  const ModelVertex* v = (const ModelVertex*)p->vertices;
  EXPECT_EQ(v[2].extra[1], 2.0f);  // the blob rides in the vertices' extra data
  EXPECT_EQ(v[3].position[0], 3.0f);
  const float* block = (const float*)p->blocks[DRAW_BLOCK_KIND8];
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memcmp(block, c->palette, 2 * 64), 0);
  // The lights start at float 512, after room for 32 matrices of sixteen floats, though only two
  // matrices are in use.
  EXPECT_EQ(memcmp(block + 512, c->lights, sizeof c->lights), 0);
  EXPECT_EQ(s.d()->view_dirty, 1u);
  EXPECT_EQ(owner->references.load(), 3u);
  // Releasing the entry frees the copy; the pool record's references go with the pool.
  EXPECT_EQ(draw_list_reset(&s.list), 1);
  // The reset gives back two of the three references, the entry's and the heap copy's; the pool
  // record still holds the last.
  EXPECT_EQ(owner->references.load(), 1u);
}

TEST(ModelDraw, RecordedReferencesStayExactWhileAnotherThreadTakesAndDropsItsOwn) {
  ModelScene s;
  // Each round takes and drops one reference, so this thread adds nothing to the final count. It
  // never drops a reference it did not take.
  std::thread other([h = s.h] {
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(model_handle_retain(h));
      ModelHandle* copy = h;
      model_handle_release(&copy);
    }
  });
  // Entries take and the list's release drops references through the draw list's view.
  for (int frame = 0; frame < 200; ++frame) {
    model_draw(s.h, s.d(), &s.list, 0, 0, 0);
    ASSERT_EQ(draw_list_reset(&s.list), 1);
    // Without the select each of the 200 frames would take a new record and leave its reference
    // there, ending at 201 instead of 2.
    draw_pools_select(s.d());  // the pool's record is taken again, dropping what it held
  }
  // Joined before the count is read, so a reference held for a moment by the other thread cannot
  // be counted.
  other.join();
  EXPECT_EQ(s.d()->sticky_error, 0);
  EXPECT_EQ(s.h->references.load(), 2u);  // the test's and the last pool record's
}

TEST(ModelDraw, PerPartSkinningPicksTheLevelsRecordAndItsPalette) {
  ModelScene s;
  // With this set, the part's level indexes the set's records, so level 1 picks records[1].
  s.m->skinned = 1;
  s.m->parts[0].level = 1;
  // Both class bits are set beforehand and must end as 0, which shows the field is replaced and
  // not merely added to.
  s.d()->state->control |= 3u << 24;  // the record's class replaces the current one
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  ASSERT_EQ(s.d()->sticky_error, 0);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  SkinnedModelCommand* c = (SkinnedModelCommand*)e[0]->command;
  EXPECT_EQ(c->mesh, &s.records[1]);
  float want[16];
  s.palette_of(1, want);  // the level's lists swap the bones
  // The mesh's palette starts with list 0, and in the swapped lists that list names bone 1.
  EXPECT_EQ(memcmp(c->palette[0], want, 64), 0);
  // A part not of kind 2 takes flag B (0 here): the plain blend, the first control class.
  EXPECT_EQ(e[0]->state.blend & 0x1FFFCu, 0x18014u);
  EXPECT_EQ(e[0]->state.control >> 24 & 3u, 0u);
  // The set holds two records, levels 0 and 1, so this lookup finds none and the entry count stays
  // at 1.
  s.m->parts[0].level = 2;  // no record at that level: nothing drawn
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  EXPECT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.d()->sticky_error, 0);
}

TEST(SkinnedEmit, TheSecondProgramsBlendAndAMaterialOfKind5) {
  ModelScene s;
  const RenderStateRecord before = *s.d()->state;
  // This kind changes the blend word: 0x1B200 replaces the 0x18000 seen for the other material.
  s.records[0].material_kind = 5;
  float bones[2][16];
  s.palette_of(0, bones[0]);
  s.palette_of(1, bones[1]);
  const uint32_t modes[2] = {0, 0};
  uint32_t row = 0;
  // skinned_mesh_emit builds no palette of its own here; it is given the number of a list made
  // beforehand, so this has to come first.
  ASSERT_TRUE(model_palette_build(s.d(), bones, 2, s.lists, 2, modes, &row));
  const float weights[2] = {0, 0};
  // The 9 is the shading word the record must carry, as checked below.
  SkinnedDrawItem item = {s.h, &s.records[0], weights, 2, 9, 0, 24, 0, row};
  skinned_mesh_emit(s.d(), &s.list, &item);
  ASSERT_EQ(s.d()->sticky_error, 0);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]->state.blend, (before.blend & 0xFFFE0003u) | 0x1B200u | 0x14u);
  EXPECT_EQ(e[0]->state.control >> 24 & 3u, 2u);
  EXPECT_EQ(((SkinnedModelCommand*)e[0]->command)->shading, 9u);
  // The mesh has two morph targets, so one weight is too few: the error latches and the earlier
  // entry stays the only one.
  item.weight_count = 1;  // fewer weights than the mesh's targets
  skinned_mesh_emit(s.d(), &s.list, &item);
  EXPECT_EQ(s.d()->sticky_error, 1);
  EXPECT_EQ(s.entries().size(), 1u);
}

TEST(SkinnedKind, IndicesCountFromTheBatchsFirstVertex) {
  ModelScene s(true);
  // The pointer is cleared after the free so that the scene's teardown does not free it a second
  // time.
  free(s.data.batches[1].rebased);  // without the cache's rebased copy
  s.data.batches[1].rebased = nullptr;
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  std::vector<DrawListEntry*> e = s.entries();
  // One entry for each batch, in mesh order, so e[1] is the added mesh.
  ASSERT_EQ(e.size(), 2u);
  SkinnedModelCommand* c = (SkinnedModelCommand*)e[1]->command;
  EXPECT_EQ(c->batch, 1u);
  draw_command_handlers[DRAW_CMD_SKINNED_MODEL](c, s.d());
  ASSERT_EQ(s.d()->sticky_error, 0);
  const DrawPacket* p = s.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->vertex_count, 3u);
  // The mesh's indices {1, 2, 3} less its lowest vertex, 1, give {0, 1, 2}, and the packet's
  // vertices begin at vertex 1 to match.
  const uint16_t want[3] = {0, 1, 2};
  EXPECT_EQ(memcmp(p->indices, want, sizeof want), 0);
  EXPECT_EQ(((const ModelVertex*)p->vertices)[0].position[0], 1.0f);
}

TEST(ModelDraw, AGivenPoseMakesABlobOfItsOwnWeightsAndLeavesTheMorphSet) {
  ModelScene s;
  s.m->weights[0] = 0.0f;
  s.m->weights[1] = 1.0f;
  // Published again so that the pose retained next carries weights {0, 1} and not the {1, 0} from
  // the set-up.
  ASSERT_TRUE(model_instance_publish_initial(s.m));
  PoseBuffer* pose = model_instance_pose_retain(s.m);
  const uint32_t current = s.data.morph.current;
  model_draw_posed(s.h, s.d(), &s.list, 0, 0, 0, pose);
  ASSERT_EQ(s.d()->sticky_error, 0);
  // The current buffer would have switched had the weights been applied to the shared morph set; a
  // given pose computes its offsets apart from it.
  EXPECT_EQ(s.data.morph.current, current);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  MorphBlobBuffer blob = morph_blob_buffer(((SkinnedModelCommand*)e[0]->command)->blob);
  ASSERT_NE(blob.data, nullptr);
  EXPECT_EQ(blob.data[5], -1.0f);  // target 1 moves vertex 1 by -1 in z
  EXPECT_EQ(blob.data[0], 0.0f);
  // No reference is left behind by the draw, so the record does not depend on the pose once it has
  // been made.
  EXPECT_EQ(pose->references.load(), 2u);  // the instance's and this test's
  pose_buffer_release(&pose);
}

TEST(ModelDraw, QuietSkipsAndRefusals) {
  // An expected error of 0 means the draw is skipped in silence, 1 that it is refused and the
  // context latches it. In both cases no entry may appear and no reference may stay taken.
  struct Case {
    const char* what;
    void (*edit)(ModelScene&);
    uint32_t set;
    int32_t sticky;
  } cases[] = {
      {"every part disabled", [](ModelScene& s) { s.m->parts[0].enable[0] = 0; }, 0, 0},
      {"enabled in another set only", [](ModelScene& s) { s.m->parts[0].enable[1] = 1, s.m->parts[0].enable[0] = 0; }, 0, 0},
      {"the mesh record off", [](ModelScene& s) { s.records[0].off = 1; }, 0, 0},
      {"models off", [](ModelScene& s) { s.rig.settings.state.models_off = 1; }, 0, 0},
      {"a mesh without batches", [](ModelScene& s) { s.data.batches[0].range = 0; }, 0, 0},
      {"set 4", [](ModelScene&) {}, 4, 1},
      {"a retiring handle", [](ModelScene& s) { s.h->retiring.store(1); }, 0, 1},
      {"a record of another handle", [](ModelScene& s) { s.records[0].handle = nullptr; }, 0, 1},
      {"more inverse binds than nodes", [](ModelScene& s) { s.m->inverse_bind_count = 3; }, 0, 1},
      {"fewer weights than targets", [](ModelScene& s) { s.m->parts[0].name_length = 1; }, 0, 1},
      {"name data past the weights", [](ModelScene& s) { s.m->parts[0].name_offset = 1; }, 0, 1},
      {"a required weight unset",
       [](ModelScene& s) {
         // Static because the record keeps this pointer after the lambda has returned.
         static const uint16_t required[1] = {1};
         s.records[0].required = required;
         s.records[0].required_count = 1;
         // Cleared in the instance and in the published pose as well, so the weight counts as
         // unset whichever of them is read.
         s.m->weight_flags[1] = 0;
         s.m->current->weight_flags[1] = 0;
       },
       0, 1},
      {"a palette bone past the matrices", [](ModelScene& s) { s.lists[1].entries[0].bone = 2; }, 0, 1},
      {"a pose of another generation",
       [](ModelScene& s) {
         // A fresh block takes the old one's place, so the pose published under the old one no
         // longer matches the instance.
         generation_block_release(&s.m->generation);
         s.m->generation = generation_block_create();
       },
       0, 1},
  };
  for (const Case& c : cases) {
    // A new scene for each case, since an edit or a latched error would carry over into the next.
    ModelScene s;
    c.edit(s);
    model_draw(s.h, s.d(), &s.list, c.set, 0, 0);
    EXPECT_EQ(s.d()->sticky_error, c.sticky) << c.what;
    EXPECT_EQ(s.entries().size(), 0u) << c.what;
    EXPECT_EQ(s.h->references.load(), 1u) << c.what;
    // Undoes the retiring case before the scene's teardown releases the handle.
    s.h->retiring.store(0);
  }
  ModelScene s;
  // Null is an error here, not a request for the instance's current pose.
  model_draw_posed(s.h, s.d(), &s.list, 0, 0, 0, nullptr);  // a posed draw needs its pose
  EXPECT_EQ(s.d()->sticky_error, 1);
  // Once latched, nothing more is recorded.
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  EXPECT_EQ(s.entries().size(), 0u);
}

TEST(ModelDraw, AUsedUpBankEndsTheSetQuietly) {
  ModelScene s;
  // Takes the whole bank directly, leaving no record for the draw.
  for (uint32_t i = 0; i < SKINNED_BANK_RECORDS; ++i) ASSERT_NE(skinned_pool_take(s.d()), nullptr);
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  // Running out is not an error for skinned models, unlike the morph models' pool, where a used-up
  // bank latches one.
  EXPECT_EQ(s.d()->sticky_error, 0);
  EXPECT_EQ(s.entries().size(), 0u);
}

TEST(SkinnedKind, TheHandlerRefusesARecordWhoseMeshLeftItsHandle) {
  ModelScene s;
  model_draw(s.h, s.d(), &s.list, 0, 0, 0);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  SkinnedModelCommand* c = (SkinnedModelCommand*)e[0]->command;
  // The entry was recorded while the mesh still belonged to the handle, so only the handler's own
  // check at draw time can notice the change.
  s.records[0].handle = nullptr;
  draw_command_handlers[DRAW_CMD_SKINNED_MODEL](c, s.d());
  EXPECT_EQ(s.d()->sticky_error, 1);
  EXPECT_EQ(s.queued(), nullptr);
  // The count matches a freshly emitted entry: the test, the pool record, the heap copy and the
  // entry.
  EXPECT_EQ(s.h->references.load(), 4u);  // the handler's own reference given back
}

// ---- Morph models ----

struct MorphScene : ModelScene {
  uint32_t row = 0;
  // Points at the scene's own weights and records, so it is valid only while this scene stays
  // where it is.
  MorphModelDraw draw{};
  float weights[2] = {1.0f, 0.0f};
  explicit MorphScene(bool second_mesh = false) : ModelScene(second_mesh) {
    float bones[2][16];
    // palette_of already transposes and the build transposes again, so the list does not hold what
    // palette_of returns. Tests therefore compare a command's palettes with the list itself.
    palette_of(0, bones[0]);
    palette_of(1, bones[1]);
    const uint32_t modes[2] = {0, 0};
    EXPECT_TRUE(model_palette_build(d(), bones, 2, lists, 2, modes, &row));
    draw = MorphModelDraw{h, &records[0], weights, 2, row, {1, 2, 3, 4}};
  }
};

TEST(MorphModel, EmitsOneRecordOfEveryBatchsPalettesAndItsHandlerDrawsThem) {
  for (bool weighted : {false, true}) {
    MorphScene s;
    const uint32_t current = s.data.morph.current;
    s.d()->pass_tag = 1;
    // The two forms differ in where the weights go: the plain one applies them to the morph set
    // and switches its buffer, the weighted one computes the blob separately.
    morph_model_emit_body(s.d(), &s.list, &s.draw, weighted);
    ASSERT_EQ(s.d()->sticky_error, 0) << weighted;
    EXPECT_EQ(s.data.morph.current == current, weighted);  // weighted leaves the set alone
    // Control class 2 and the pass's order for what the context records next.
    EXPECT_EQ(s.d()->state->control >> 24 & 3u, 2u);
    // The order is a 19-bit field starting at bit 5; with this pass tag it must read 8192 + 1600 =
    // 9792.
    EXPECT_EQ(s.d()->state->control >> 5 & 0x7FFFFu, 8192u + 1600u);
    std::vector<DrawListEntry*> e = s.entries();
    ASSERT_EQ(e.size(), 1u);
    MorphModelCommand* c = (MorphModelCommand*)e[0]->command;
    // The record stores the address of a table slot, not the function, so calling it takes one
    // more dereference.
    EXPECT_EQ(c->handler, &morph_model_handlers[0]);
    EXPECT_EQ(c->handle, s.h);
    EXPECT_EQ(c->batch_count, 1u);
    EXPECT_EQ(c->words[3], 4);
    ASSERT_EQ(c->palettes[0].count, 2u);
    EXPECT_EQ(memcmp(c->palettes[0].matrices, palette_list_get(s.rig.renderer(), s.row), 2 * 64), 0);
    ASSERT_NE(c->blob, nullptr);
    EXPECT_EQ(morph_blob_buffer(c->blob).data[7], 2.0f);
    // Unlike a skinned record, the morph pool's record holds no reference, so resetting the list
    // alone brings the count back to 1.
    EXPECT_EQ(s.h->references.load(), 3u);  // the test's, the copy's and the entry's
    (*c->handler)(c, s.d());
    ASSERT_EQ(s.d()->sticky_error, 0);
    const DrawPacket* p = s.queued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 13u);
    EXPECT_EQ(p->program, 14u);
    EXPECT_EQ(p->topology, 4u);
    EXPECT_EQ(p->vertex_count, 4u);
    EXPECT_EQ(((const ModelVertex*)p->vertices)[2].extra[1], 2.0f);
    // The block the packet carries begins with the batch's two matrices, 128 bytes.
    EXPECT_EQ(memcmp(p->blocks[DRAW_BLOCK_KIND13], c->palettes[0].matrices, 2 * 64), 0);
    EXPECT_EQ(draw_list_reset(&s.list), 1);
    EXPECT_EQ(s.h->references.load(), 1u);
  }
}

TEST(MorphModel, NoBatchesRecordNothingAndRefusalsLatch) {
  struct Case {
    const char* what;
    void (*edit)(MorphScene&);
    int32_t sticky;
  } cases[] = {
      {"no mesh batches", [](MorphScene& s) { s.data.batches[0].range = 0; }, 0},
      {"models off", [](MorphScene& s) { s.rig.settings.state.models_off = 1; }, 0},
      {"a used-up bank",
       [](MorphScene& s) {
         DrawPool* p = &s.d()->pools_second[1];
         // Puts the cursor at the end of the current frame's bank, as if its records had been
         // taken.
         p->cursor = (MorphModelCommand*)p->bank[s.d()->frame_index & 1] + MORPH_MODEL_BANK_RECORDS;
       },
       1},
      {"fewer weights than targets", [](MorphScene& s) { s.draw.weight_count = 1; }, 1},
      {"a part of another handle", [](MorphScene& s) { s.records[0].handle = nullptr; }, 1},
      {"a palette number past the list", [](MorphScene& s) { s.draw.palette_row = (s.row + 1) % PALETTE_LISTS; }, 1},
  };
  for (const Case& c : cases) {
    MorphScene s;
    c.edit(s);
    // Remembered to show that a draw with nothing to record uses up no pool record.
    const void* cursor = s.d()->pools_second[1].cursor;
    morph_model_emit(s.d(), &s.list, &s.draw);
    EXPECT_EQ(s.d()->sticky_error, c.sticky) << c.what;
    EXPECT_EQ(s.entries().size(), 0u) << c.what;
    // Only the silent cases promise an unmoved cursor; for a refusal the test makes no claim about
    // it.
    if (c.sticky == 0) {
      EXPECT_EQ(s.d()->pools_second[1].cursor, cursor) << c.what;
    }
    EXPECT_EQ(s.h->references.load(), 1u) << c.what;
  }
}

TEST(MorphModel, TheHandlerSkipsBatchesNotDrawnAndIndexesFromTheBatchsFirstVertex) {
  MorphScene s(true);
  s.data.batches[0].range = 0;  // the first mesh is not drawn
  // Indices counted from the batch's minimum even without the cache's rebased copy.
  ASSERT_EQ(s.data.batches[1].minimum, 1u);
  free(s.data.batches[1].rebased);
  s.data.batches[1].rebased = nullptr;
  morph_model_emit(s.d(), &s.list, &s.draw);
  ASSERT_EQ(s.d()->sticky_error, 0);
  std::vector<DrawListEntry*> e = s.entries();
  ASSERT_EQ(e.size(), 1u);
  MorphModelCommand* c = (MorphModelCommand*)e[0]->command;
  // A batch that is not drawn still counts, so batch numbers in the record keep matching those of
  // the mesh data; skipping it is left to the handler.
  EXPECT_EQ(c->batch_count, 2u);
  // A forced refresh comes first: the world-view matrix is the model-view again.
  for (int k = 0; k < 16; ++k) s.d()->m.world_view[k] = 9.0f;
  s.d()->force_apply = 1;
  (*c->handler)(c, s.d());
  ASSERT_EQ(s.d()->sticky_error, 0);
  EXPECT_EQ(memcmp(s.d()->m.world_view, s.d()->m.model_view, 64), 0);
  // Two batches recorded but one packet queued: the one with range 0 was passed over.
  ASSERT_EQ(s.rig.batcher->queue.count, 1u);
  const DrawPacket* p = s.queued();
  ASSERT_EQ(p->vertex_count, 3u);
  ASSERT_EQ(p->index_count, 3u);
  EXPECT_EQ(p->indices[0], 0);
  EXPECT_EQ(p->indices[2], 2);
  EXPECT_EQ(((const ModelVertex*)p->vertices)[0].position[0], 1.0f);  // vertex 1 first
  // The offsets start at the batch's first vertex too: the second vertex of the packet is vertex
  // 2, whose y offset is 2.
  EXPECT_EQ(((const ModelVertex*)p->vertices)[1].extra[1], 2.0f);  // vertex 2's offset
}

// ---- The renderer's model set-up ----

TEST(ModelSetUp, InstallMakesThePoolsAndBlocksResetEmptiesTheListsAndRemoveWaitsForTheList) {
  DrawRig rig;
  DrawContext* d = rig.d;
  if (!palette_list_get(rig.renderer(), 0)) {
    ASSERT_EQ(palette_block_create(rig.renderer()), 1);
  }
  ASSERT_EQ(model_draw_hooks_install(d), 1);
  EXPECT_NE(draw_pool_of(d, DRAW_CMD_SKINNED_MODEL)->bank[0], nullptr);
  EXPECT_NE(d->pools_second[1].bank[0], nullptr);
  ASSERT_NE(d->dynamic_transforms, nullptr);
  // Returns 0 when the pools and blocks exist, so the calls cannot simply be repeated without a
  // remove between them.
  EXPECT_EQ(model_draw_hooks_install(d), 0);  // made already
  // The skinned slot of the main table reaches the models' handler: a record without a
  // handle is refused with 1, not 129.
  SkinnedModelCommand none = {};
  draw_command_handlers[DRAW_CMD_SKINNED_MODEL](&none, d);
  EXPECT_EQ(d->sticky_error, 1);

  // Gives list 5 three matrices and takes a transform from slot 2 below, so the reset has
  // something to empty.
  ASSERT_EQ(palette_list_reserve(rig.renderer(), 5, 3), 1);
  palette_list_set_count(rig.renderer(), 5, 3);
  DynTransforms* t = (DynTransforms*)d->dynamic_transforms;
  ASSERT_NE(dyn_transforms_next(t, 2), nullptr);
  model_draw_lists_reset(d);
  EXPECT_EQ(palette_list_count(rig.renderer(), 5), 0u);
  EXPECT_EQ(t->count[2], 0u);
  // A build advances before it uses the number, so the last list wraps round to 0.
  EXPECT_EQ(d->palette_next, PALETTE_LISTS - 1);  // the next palette goes into list 0

  DrawCommandList list{};
  void* saved = rig.renderer()->draw_list;
  rig.renderer()->draw_list = &list;
  // Removal is refused as a whole while the list executes, since its entries may still use the
  // pools; the transforms are therefore still there.
  list.executing = 1;
  EXPECT_EQ(model_draw_hooks_remove(d), 0);
  EXPECT_NE(d->dynamic_transforms, nullptr);
  list.executing = 0;
  EXPECT_EQ(model_draw_hooks_remove(d), 1);
  rig.renderer()->draw_list = saved;
  EXPECT_EQ(draw_pool_of(d, DRAW_CMD_SKINNED_MODEL)->bank[0], nullptr);
  EXPECT_EQ(d->pools_second[1].bank[0], nullptr);
  EXPECT_EQ(d->dynamic_transforms, nullptr);
  EXPECT_EQ(model_draw_hooks_remove(d), 1);  // nothing left
}

}  // namespace

// The shadow pass: each part in one flat colour by its kind, carried as the record's
// lights; the context's own lights stay; the flags play no part.
TEST(ModelShadowPass, EachPartTakesTheColourOfItsKindAsFlatLights) {
  // The colours differ, so a part that took the wrong one is caught. Kinds 1 and 2 take the first,
  // 0 and 3 the second.
  const float first[4] = {1.0f, 0.3f, 0.3f, 0.3f};
  const float second[4] = {1.0f, 0.5f, 0.5f, 0.5f};
  struct Case {
    uint32_t kind;
    const float* colour;
  } const cases[] = {{1, first}, {2, first}, {0, second}, {3, second}};
  for (const Case& c : cases) {
    ModelScene s;
    s.m->parts[0].kind = c.kind;
    // A value neither colour contains: it would show in the record if the context's lights leaked
    // in, and its loss would show if the pass wrote to them.
    for (int i = 0; i < 40; ++i) s.d()->lights[i] = 9.0f;
    model_draw_shadow_pass(s.h, s.d(), &s.list, 0, first, second, nullptr);
    ASSERT_EQ(s.d()->sticky_error, 0) << c.kind;
    std::vector<DrawListEntry*> e = s.entries();
    ASSERT_EQ(e.size(), 1u) << c.kind;
    const SkinnedModelCommand* r = (const SkinnedModelCommand*)e[0]->command;
    // The colour fills the first four of forty floats and the rest must be zero.
    float want[40] = {};
    memcpy(want, c.colour, 16);
    EXPECT_EQ(memcmp(r->lights, want, sizeof want), 0) << c.kind;
    // With the part flag these three bits would read 0x1C, as in the ordinary draw of a kind 2
    // part.
    EXPECT_EQ(e[0]->state.blend & 0x1Cu, 0x14u) << c.kind;  // no part flag
    for (int i = 0; i < 40; ++i) EXPECT_EQ(s.d()->lights[i], 9.0f) << c.kind;
  }
}

TEST(ModelShadowPass, OnlyTheSetsPartsAndRefusalsLatch) {
  const float colour[4] = {1, 0, 0, 0};
  {
    ModelScene s;
    model_draw_shadow_pass(s.h, s.d(), &s.list, 3, colour, colour, nullptr);  // the part is not in set 3
    EXPECT_EQ(s.d()->sticky_error, 0);
    EXPECT_TRUE(s.entries().empty());
  }
  {
    ModelScene s;
    // The part is of kind 2 and would use the first colour, yet a missing second colour is still
    // refused.
    model_draw_shadow_pass(s.h, s.d(), &s.list, 0, colour, nullptr, nullptr);
    EXPECT_NE(s.d()->sticky_error, 0);
    EXPECT_TRUE(s.entries().empty());
  }
  {
    ModelScene s;
    // Only the count is raised; the array still holds two matrices, so the refusal must come
    // before any of them is read by that count.
    s.m->inverse_bind_count = MODEL_INVERSE_BIND_MAX + 1;  // more bones than the scratch holds
    model_draw_shadow_pass(s.h, s.d(), &s.list, 0, colour, colour, nullptr);
    EXPECT_NE(s.d()->sticky_error, 0);
    EXPECT_TRUE(s.entries().empty());
    // Put back before the scene's teardown, so that the instance is released with the count its
    // array really has.
    s.m->inverse_bind_count = 2;
  }
}
