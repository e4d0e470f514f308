// The effect stages of the live draw: the model handle held for each call, bone positions
// from the instance's bone lists, the pulse's session rule with its event slot query, and
// the sparks' emitter, flare points and hot-point sprites.
#include "scene/rider/rider_effect_stages.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/animated_points.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/effects/particle_emitter.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "scene/rider/rider_draw.h"
#include "scene/rider/rider_trail_draw.h"
#include "tests/support/draw_rig.h"
#include "tests/support/game_module_double.h"
#include "tests/support/loaded_game_data.h"

namespace {

// Eight nodes: bone i's first-list translation (3i, 0, 10 + 100 i) and its second-list
// rows (r + 1) x (i + 1) in every lane, behind a handle.
struct Model {
  std::unique_ptr<DrawContext> d{new DrawContext()};
  ModelInstance* m = nullptr;
  ModelHandle* h = nullptr;
  Model() {
    // The fatal ASSERT forms return from the function and cannot be used in a constructor, so a
    // failure here is recorded and the constructor runs on.
    EXPECT_TRUE(model_instance_create(&m));
    m->loaded = 1;
    EXPECT_TRUE(model_instance_nodes_create(m, 8, 0));
    for (uint32_t i = 0; i < 8; ++i) {
      memset(m->bones[i], 0, sizeof m->bones[i]);
      // Elements 0, 5 and 10 are the diagonal and 12 to 14 the translation, so each bone is
      // unrotated and only moved. Bone 2 lies at (6, 0, 210), the depth the anger marker test
      // starts from.
      m->bones[i][0] = m->bones[i][5] = m->bones[i][10] = 1.0f;
      m->bones[i][12] = 3.0f * (float)i;
      m->bones[i][13] = 0.0f;
      m->bones[i][14] = 10.0f + 100.0f * (float)i;
      m->bones[i][15] = 1.0f;
      // k / 4 is the row. The value 15 read back later can only be row 2 of bone 4, 3 x 5, since
      // no other row of these eight bones gives it; a mixed-up row or bone would show.
      for (int k = 0; k < 16; ++k) m->skins[i][k] = (float)((k / 4 + 1) * (int)(i + 1));
    }
    EXPECT_TRUE(model_handle_create(&h, m, d.get(), nullptr, 0));
  }
  ~Model() { model_handle_release(&h); }
};

// A draw context ready to record, with the command pools and a selector table i -> i.
struct Rig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  // With each selector equal to its index, a texture number found in a recorded entry is the
  // effect's own index in the table, such as 23 for the anger marker or 57 for the boost.
  uint32_t selectors[RIDER_EFFECT_SELECTORS];
  RenderStateRecord base = render_state_default_record();
  RiderEffectDrawState s{};
  float matrix[16] = {};
  Rig() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    for (uint32_t i = 0; i < RIDER_EFFECT_SELECTORS; i++) selectors[i] = i;
    // The draw state points at this object's own list, base record and selectors, and the context
    // at its matrix, so a Rig has to stay where it was built and must not be copied.
    s = {rig.d, &list, &base, selectors};
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1.0f;
    rig.d->matrix = &matrix;
  }
  ~Rig() {
    // The queue is emptied while the list and the pools still exist, and the renderer lets go of
    // the list before it is destroyed. The DrawRig member is destroyed after this body, so the
    // context and renderer are still there for each step.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    animated_points_pool_free(rig.d);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  // The low bit of the frame index picks one of two banks. The tests read counts and entries
  // through here so that they look at the bank of the frame being recorded.
  const DrawListBank& bank() const { return list.banks[rig.d->frame_index & 1]; }
};

RiderEffectRider computer(ModelHandle* h) {
  RiderEffectRider r{};
  r.model = h;
  // The three bones differ, so a test can break one index and see which stage reads it. The human
  // and scripted words stay 0, and -1 stands for no player.
  r.head_bone = 2;
  r.light_bone = 3;
  r.axis_bone = 4;
  r.player_index = -1;
  r.boost_axis[0] = 1.0f;
  return r;
}

TEST(RiderEffectStages, BonePositionsAndRowsOfTheHeldInstance) {
  Model p;
  // The count is compared with its starting value and not with a fixed number, since the handle's
  // own creation may already have counted.
  const uint64_t references = p.h->references.load();
  RiderBones b;
  ASSERT_EQ(rider_bones_hold(p.h, &b), 0);
  EXPECT_EQ(p.h->references.load(), references + 1);
  float out[4];
  ASSERT_EQ(rider_bone_position(&b, 5, out), 0);
  const float want[4] = {15.0f, 0.0f, 510.0f, 1.0f};
  EXPECT_EQ(memcmp(out, want, sizeof want), 0);
  ASSERT_EQ(rider_bone_row(&b, 4, 2, out), 0);
  for (float v : out) EXPECT_EQ(v, 15.0f);  // row 2 of bone 4 in the second list
  // Eight nodes give indices 0 to 7, so 8 is the first one past the end and 7, tried below, the
  // last that answers.
  for (int32_t bad : {-1, 8, 1000}) {
    EXPECT_EQ(rider_bone_position(&b, bad, out), 120) << bad;
    EXPECT_EQ(rider_bone_row(&b, bad, 2, out), 120) << bad;
  }
  EXPECT_EQ(rider_bone_position(&b, 7, out), 0);
  // Bone 0 is good here, so the refusal comes from the row: a matrix has rows 0 to 3.
  EXPECT_EQ(rider_bone_row(&b, 0, 4, out), 120);
  rider_bones_release(&b);
  EXPECT_EQ(b.held, nullptr);
  EXPECT_EQ(p.h->references.load(), references);
  // The release cleared the hold, so even a bone that exists is refused with 120.
  EXPECT_EQ(rider_bone_position(&b, 0, out), 120) << "no hold";
  rider_bones_release(&b);  // twice: nothing
  EXPECT_EQ(p.h->references.load(), references);
  EXPECT_EQ(rider_bones_hold(nullptr, &b), 120);
  // A handle being retired gives 16, not the 120 of a missing one, and takes no reference. The
  // flag is put back before the fixture releases the handle.
  p.h->retiring.store(1);
  EXPECT_EQ(rider_bones_hold(p.h, &b), 16);
  EXPECT_EQ(p.h->references.load(), references);
  p.h->retiring.store(0);
}

// Every stage that reads bones: a bad bone gives 120, a retiring handle 16, and the handle's
// count is back where it was on every return.
TEST(RiderEffectStages, EachBoneStageHoldsTheHandleForTheCallOnly) {
  Model p;
  Rig x;
  const RiderEffectSettings settings = {1.0f, 1, 1, {1, 1, 1, 1}, {0, 0}, {1, 1}};
  const float colour[4] = {1, 1, 1, 1};
  const RiderPulseSession session = {2, 2, nullptr, 0};
  float entries[RIDER_AIR_ENTRIES][2][4] = {};
  const AirRing air = {entries, 3, 4, 0.0f, 4};
  float ring[RIDER_BOOST_ENTRIES][2][4] = {};
  uint8_t valid[RIDER_BOOST_ENTRIES];
  memset(valid, 1, sizeof valid);
  const BoostRing boost = {10.0f, 1.0f, 4.0f, 0.0f, 100.0f, 0, 0, nullptr, 57, 2, 3, ring, valid};
  const AngerMarker anger[2] = {{1.0f, 1, 1, 1, 1, 0, 0}, {1.0f, 1, 1, 1, 1, 0, 0}};
  RenderStateRecord* top = x.rig.d->state;
  enum { PULSE, AIR, BOOST, ANGER };
  // The pulse is drawn for view 1 and the anger marker for view 0, so the rider set up for each
  // case has to show in that view or the stage returns 0 without looking at a bone.
  auto run = [&](int stage, const RiderEffectRider& r) {
    switch (stage) {
      case PULSE: return rider_pulse_stage_draw(colour, &r, &session, &x.s, 1);
      case AIR: return rider_air_stage_draw(&air, &r, &x.s, &settings);
      case BOOST: return rider_boost_stage_draw(&boost, &r, &x.s, &settings);
      default: return rider_anger_stage_draw(anger, &r, &x.s, 0);
    }
  };
  struct Case {
    const char* what;
    int stage;
    // Each change is a lambda without captures, so it fits a plain function pointer; it alters the
    // case's own rider copy or the shared model. The rows named "unread" spoil a bone the stage
    // does not use and expect 0.
    void (*apply)(RiderEffectRider&, Model&);
    int want;
  } const cases[] = {
      {"pulse", PULSE, [](RiderEffectRider&, Model&) {}, 0},
      {"pulse head past the nodes", PULSE, [](RiderEffectRider& r, Model&) { r.head_bone = 8; }, 120},
      {"pulse light bone unread", PULSE, [](RiderEffectRider& r, Model&) { r.light_bone = -1; }, 0},
      {"pulse retiring", PULSE, [](RiderEffectRider&, Model& m) { m.h->retiring.store(1); }, 16},
      {"pulse no model", PULSE, [](RiderEffectRider& r, Model&) { r.model = nullptr; }, 120},
      {"air", AIR, [](RiderEffectRider&, Model&) {}, 0},
      {"air light negative", AIR, [](RiderEffectRider& r, Model&) { r.light_bone = -1; }, 120},
      {"air axis past the nodes", AIR, [](RiderEffectRider& r, Model&) { r.axis_bone = 8; }, 120},
      {"air head unread", AIR, [](RiderEffectRider& r, Model&) { r.head_bone = 8; }, 0},
      {"air retiring", AIR, [](RiderEffectRider&, Model& m) { m.h->retiring.store(1); }, 16},
      {"boost", BOOST, [](RiderEffectRider&, Model&) {}, 0},
      {"boost light past the nodes", BOOST, [](RiderEffectRider& r, Model&) { r.light_bone = 8; }, 120},
      {"boost axis bone unread", BOOST, [](RiderEffectRider& r, Model&) { r.axis_bone = 8; }, 0},
      {"boost retiring", BOOST, [](RiderEffectRider&, Model& m) { m.h->retiring.store(1); }, 16},
      {"anger", ANGER, [](RiderEffectRider&, Model&) {}, 0},
      {"anger head negative", ANGER, [](RiderEffectRider& r, Model&) { r.head_bone = -1; }, 120},
      {"anger retiring", ANGER, [](RiderEffectRider&, Model& m) { m.h->retiring.store(1); }, 16},
      {"anger human: nothing", ANGER, [](RiderEffectRider& r, Model& m) { r.human = 1, m.h->retiring.store(1); }, 0},
  };
  for (const Case& c : cases) {
    RiderEffectRider r = computer(p.h);
    // With two humans a computer rider's pulse shows in no view, and the stage would return 0
    // before the hold. As human player 0 the rider shows in view 1, so the bad head bone and the
    // retiring handle are reached.
    if (c.stage == PULSE) r.human = 1, r.player_index = 0;  // shows in view 1
    const uint64_t references = p.h->references.load();
    const uint64_t before = x.bank().count;
    c.apply(r, p);
    EXPECT_EQ(run(c.stage, r), c.want) << c.what;
    // This runs for failures too: an early return after the hold, as with a bad bone, must still
    // release, or the count would stay one too high.
    EXPECT_EQ(p.h->references.load(), references) << c.what;
    if (c.want) {
      EXPECT_EQ(x.bank().count, before) << c.what;
    }
    // The handle is shared by the whole table, so a retiring flag left set would make the
    // following cases fail with 16.
    p.h->retiring.store(0);
  }
  EXPECT_EQ(x.rig.d->state, top) << "every state popped";
}

TEST(RiderEffectStages, TheStagesReadTheirBonesAndSettings) {
  Model p;
  Rig x;
  RiderEffectRider r = computer(p.h);
  // The anger marker shows at the head bone's depth (bone 2 at 210 under the identity).
  const AngerMarker anger[2] = {{1.0f, 1, 1, 1, 1, 0, 0}, {0.0f, 1, 1, 1, 1, 0, 0}};
  ASSERT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 0), 0);
  EXPECT_EQ(x.bank().count, 1u);
  EXPECT_EQ(x.bank().entries[0].state.textures[0], 23);
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 1), 0) << "view 1's record has no intensity";
  // There is one anger record for each of two views, so view 2 would read past the array and is
  // refused.
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 2), 120);
  // Element 14 is the depth under the identity matrix. At 2000 the marker is left out though the
  // call still succeeds, and at 1999 it is drawn, so the limit itself is already too far.
  p.m->bones[2][14] = 2000.0f;
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 0), 0);
  EXPECT_EQ(x.bank().count, 1u) << "the head bone at depth 2000";
  p.m->bones[3][14] = 100.0f;  // the light bone does not move the marker
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 0), 0);
  EXPECT_EQ(x.bank().count, 1u);
  p.m->bones[2][14] = 1999.0f;
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 0), 0);
  EXPECT_EQ(x.bank().count, 2u);
  // The air ribbon: the low ribbon (texture 63) unless the bone mode or the air float.
  float entries[RIDER_AIR_ENTRIES][2][4] = {};
  const AirRing air = {entries, 3, 4, 0.0f, 4};
  RiderEffectSettings settings = {1.0f, 0, 1, {1, 1, 1, 1}, {0, 0}, {1, 1}};
  struct AirCase {
    uint32_t mode;
    float air;
    // Texture 61 is chosen by a nonzero bone mode or by an air value above zero. A value of -1
    // does not count as being in the air and keeps 63.
    int16_t texture;
  } const air_cases[] = {{0, 0.0f, 63}, {1, 0.0f, 61}, {0, 0.5f, 61}, {0, -1.0f, 63}};
  for (const AirCase& c : air_cases) {
    settings.air_bone_mode = c.mode;
    r.air = c.air;
    // The bank keeps filling over the loop, so the count taken before the call is also the index
    // of the first entry that the call adds.
    const uint64_t before = x.bank().count;
    ASSERT_EQ(rider_air_stage_draw(&air, &r, &x.s, &settings), 0);
    ASSERT_EQ(x.bank().count, before + 2) << "two ribbons";
    EXPECT_EQ(x.bank().entries[before].state.textures[0], c.texture) << c.mode << " " << c.air;
  }
  const AirRing one = {entries, 3, 1, 0.0f, 4};
  // A bone index of -1 gives 120 as soon as it is read, so the 0 below proves that the entry count
  // is tested first.
  r.light_bone = -1;  // one entry: nothing drawn, no bone read
  EXPECT_EQ(rider_air_stage_draw(&one, &r, &x.s, &settings), 0);
  r.light_bone = 3;
  // The boost: nothing without the enable word, even with a bad bone.
  float ring[RIDER_BOOST_ENTRIES][2][4] = {};
  uint8_t valid[RIDER_BOOST_ENTRIES];
  memset(valid, 1, sizeof valid);
  const BoostRing boost = {10.0f, 1.0f, 4.0f, 0.0f, 100.0f, 0, 0, nullptr, 57, 2, 3, ring, valid};
  settings.boost_enable = 0;
  // The bad bone stays in place over both calls: disabled the stage returns 0, enabled it returns
  // 120, so the enable word is what keeps the bone from being read.
  r.light_bone = 8;
  const uint64_t before = x.bank().count;
  EXPECT_EQ(rider_boost_stage_draw(&boost, &r, &x.s, &settings), 0);
  EXPECT_EQ(x.bank().count, before);
  settings.boost_enable = 1;
  EXPECT_EQ(rider_boost_stage_draw(&boost, &r, &x.s, &settings), 120);
  r.light_bone = 3;
  EXPECT_EQ(rider_boost_stage_draw(&boost, &r, &x.s, &settings), 0);
  EXPECT_EQ(x.bank().count, before + 2);
  EXPECT_EQ(x.bank().entries[before].state.textures[0], 57);
  // Without the current matrix the pulse and the anger marker cannot place themselves.
  x.rig.d->matrix = nullptr;
  EXPECT_EQ(rider_anger_stage_draw(anger, &r, &x.s, 0), 120);
  const float colour[4] = {1, 1, 1, 1};
  const RiderPulseSession two = {2, 2, nullptr, 0};
  r.human = 1, r.player_index = 0;
  EXPECT_EQ(rider_pulse_stage_draw(colour, &r, &two, &x.s, 1), 120);
  EXPECT_EQ(rider_pulse_stage_draw(colour, &r, &two, &x.s, 0), 0) << "not this view: no matrix needed";
}

// A loaded service answers the selected event slot: a computer rider's pulse shows in every
// view only in slots 4 and 5 while a replay plays (states 14..16).
TEST(RiderEffectStages, ThePulseRuleReadsTheLoadedServicesEventSlot) {
  Model p;
  LoadedGameDataService data;
  ModuleDouble module;
  int error = 0;
  // The module double stands behind the started service, so a slot written to it in the loop is
  // what the service's query answers.
  ASSERT_TRUE(data.start_loaded(&module, &error)) << error;
  struct Case {
    uint8_t slot;
    int32_t replay;
    uint32_t views, mask;
  } const cases[] = {
      {4, 15, 2, 3u}, {5, 14, 1, 1u}, {5, 16, 2, 3u}, {3, 15, 2, 0u}, {6, 15, 2, 0u}, {4, 13, 2, 0u}, {4, 17, 2, 0u},
  };
  for (const Case& c : cases) {
    module.event_mode.setup.slot = c.slot;
    const RiderEffectRider r = computer(p.h);
    // One human is needed here: with two, the pulse rule decides by player number and does not ask
    // the service for the slot.
    const RiderPulseSession session = {1, c.views, data.service, c.replay};
    // The mask starts at a value no case expects, so an expected 0 has to be written by the call.
    uint32_t mask = 99;
    EXPECT_EQ(rider_pulse_mask_compute(&r, &session, &mask), 0) << int(c.slot) << " " << c.replay;
    EXPECT_EQ(mask, c.mask) << int(c.slot) << " " << c.replay;
  }
  // The release is called by hand so that its result and error can be checked.
  EXPECT_TRUE(data.release(&error)) << error;
}

// The spark material: white sprites over the whole texture, and both states the context's
// default drawn additively in the effect pass with the spark texture.
TEST(RiderEffectStages, TheSparkMaterialDrawsAdditivelyWithTheSparkTexture) {
  Rig x;
  DrawContext* d = x.rig.d;
  // The context is about to point at a local table, so its own pointer is kept and put back at the
  // end.
  int8_t* kept = d->effect_textures;
  int32_t table[EFFECT_TEXTURE_TABLE_SIZE / 4] = {};
  // An entry of -1 means the texture is not loaded, and it has to reach the record as -1 and not
  // as a texture number.
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENTRIES; ++i) table[i] = -1;
  d->effect_textures = reinterpret_cast<int8_t*>(table);
  float material[8];
  RenderStateRecord unloaded = {};
  ASSERT_EQ(rider_spark_material(d, material, &unloaded, &unloaded), 0);
  EXPECT_EQ(unloaded.textures[0], -1) << "no texture while the spark's is not loaded";
  // The value is wider than a texture slot's 16 bits: 0x10133 loses its upper bit and arrives as
  // 0x133.
  table[RIDER_SPARK_TEXTURE] = 0x10133;
  RenderStateRecord points = {}, sprites = {};
  ASSERT_EQ(rider_spark_material(d, material, &points, &sprites), 0);
  const float want[8] = {1, 1, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(memcmp(material, want, sizeof want), 0);
  // The material starts from the context's own default record where it has a state block, so the
  // expected values are built from the same source and not from fixed numbers.
  const RenderStateRecord base = d->state_block ? d->state_block->defaults : render_state_default_record();
  EXPECT_EQ(points.state, base.state & ~3u);
  // The mask keeps the top eleven bits and the lowest two of the default blend word; bits 2 to 20
  // are replaced as a whole by the effect's value.
  EXPECT_EQ(points.blend, (base.blend & 0xFFE00003u) | 0x00020A1Cu) << "added on, no depth write";
  // The pass number sits in the top six bits of the control word, while the low five bits keep the
  // default's value.
  EXPECT_EQ(points.control >> 26, RIDER_EFFECT_PASS);
  EXPECT_EQ(points.control & 0x1Fu, base.control & 0x1Fu);
  EXPECT_EQ(points.textures[0], 0x133) << "the selector's low 16 bits";
  EXPECT_EQ(memcmp(&points.textures[1], &base.textures[1], 3 * sizeof(int16_t)), 0);
  EXPECT_EQ(memcmp(&points, &sprites, sizeof points), 0);
  EXPECT_EQ(rider_spark_material(nullptr, material, &points, &sprites), 22);
  EXPECT_EQ(rider_spark_material(d, material, nullptr, &sprites), 22);
  d->effect_textures = kept;
}

TEST(RiderEffectStages, ThePulseRuleAsksForTheEventSlotOnlyWhereItReadsIt) {
  Model p;
  Rig x;
  const float colour[4] = {0.5f, 1.0f, 0.25f, 0.0f};
  GameDataService failing{};  // not loaded: the query refuses
  uint8_t slot = 0;
  int query_error = 0;
  ASSERT_FALSE(game_data_get_event_slot(&failing, &slot, &query_error));
  // The expected code is learned from the query itself, so the rule must hand the service's error
  // on unchanged; 5 is expected where the query fails but reports 0.
  const int want_error = query_error ? query_error : 5;
  struct Case {
    const char* what;
    uint32_t humans, views;
    int32_t human, player, scripted;
    GameDataService* data;
    int want;
    // With two humans a human rider's pulse goes to the other player's view: player 0 gives bit 1,
    // mask 2, and player 1 gives bit 0, mask 1. With one view, player 0's bit falls outside and
    // the mask is 0.
    uint32_t mask;
  } const cases[] = {
      {"two humans: player 0 in view 1", 2, 2, 1, 0, 0, nullptr, 0, 2u},
      {"two humans: player 1 in view 0", 2, 2, 1, 1, 0, nullptr, 0, 1u},
      {"two humans, a computer rider", 2, 2, 0, -1, 0, nullptr, 0, 0u},
      {"two humans, one view", 2, 1, 1, 0, 0, nullptr, 0, 0u},
      {"one human: never the human's", 1, 1, 1, 0, 0, nullptr, 0, 0u},
      {"scripted: never", 1, 1, 0, -1, 1, nullptr, 0, 0u},
      {"no views: nothing asked", 1, 0, 0, -1, 0, nullptr, 0, 0u},
      {"a computer rider asks", 1, 1, 0, -1, 0, &failing, want_error, 0u},
      {"a computer rider without a service", 1, 1, 0, -1, 0, nullptr, 22, 0u},
  };
  for (const Case& c : cases) {
    RiderEffectRider r = computer(p.h);
    r.human = c.human, r.player_index = c.player, r.scripted = c.scripted;
    const RiderPulseSession session = {c.humans, c.views, c.data, 15};
    uint32_t mask = 99;
    EXPECT_EQ(rider_pulse_mask_compute(&r, &session, &mask), c.want) << c.what;
    EXPECT_EQ(mask, c.mask) << c.what;
    RiderPulseSnapshot snap;
    // The fill makes unwritten fields visible. The mask is checked after failures too, so it must
    // be written as 0 there, while the other fields are checked only on success.
    memset(&snap, 0xAB, sizeof snap);
    EXPECT_EQ(rider_pulse_views_compute(&snap, colour, &r, &session, x.selectors), c.want) << c.what;
    EXPECT_EQ(snap.mask, c.mask) << c.what;
    if (!c.want) {
      EXPECT_EQ(memcmp(snap.colour, colour, sizeof colour), 0) << c.what;
      EXPECT_EQ(snap.texture_selector, 43) << c.what;
      for (float b : snap.base) EXPECT_EQ(b, 0.0f) << c.what;
    }
    // The live stage draws in the views of the mask only.
    for (uint32_t view = 0; view < 2; ++view) {
      const uint64_t before = x.bank().count;
      // The rule's error comes back for both views, even though the mask is 0 and nothing would be
      // drawn in either.
      EXPECT_EQ(rider_pulse_stage_draw(colour, &r, &session, &x.s, view), c.want) << c.what << " " << view;
      // Shifting the mask by the view gives the entries expected: mask 2 adds none in view 0 and
      // one in view 1.
      EXPECT_EQ(x.bank().count, before + ((c.mask >> view) & 1u)) << c.what << " " << view;
    }
  }
  RiderEffectRider r = computer(p.h);
  const RiderPulseSession session = {2, 2, nullptr, 0};
  // The mask covers views 0 and 1, so view 2 is out of range and gives 34, unlike the 120 of a
  // missing bone or matrix.
  EXPECT_EQ(rider_pulse_stage_draw(colour, &r, &session, &x.s, 2), 34);
  RiderPulseSnapshot snap;
  // A missing selector table is no error for the snapshot: the texture becomes -1 where the
  // identity table gives 43.
  EXPECT_EQ(rider_pulse_views_compute(&snap, colour, &r, &session, nullptr), 0);
  EXPECT_EQ(snap.texture_selector, -1);
}

// A spark record over a real trail holder, a flare state and the record's two states.
struct Sparks {
  ParticleEmitter emitter{};
  ParticleTrail holder{};
  EmitterState flare{};
  SparkRecord rec{};
  Sparks() {
    // The record reaches the emitter through the holder, and both pointers lead to members of this
    // object, so it must not be copied. The tests null one link at a time to see which is checked.
    holder.emitter = &emitter;
    rec.emitter = &holder;
    rec.flare = &flare;
    flare.count = 8;
    rec.points_state = render_state_default_record();
    // Different textures in the two states, 31 and 32, tell from a recorded entry whether the
    // flare points or the hot sprites drew it.
    rec.points_state.textures[0] = 31;
    rec.sprites_state = render_state_default_record();
    rec.sprites_state.textures[0] = 32;
    for (int k = 0; k < 3; ++k) {
      rec.points[k][0] = (float)k;
      rec.points[k][3] = 1.0f;
      rec.sizes[k] = 20.0f + (float)k;
    }
  }
};

TEST(RiderEffectStages, SparksDrawTheEmitterTheFlarePointsAndTheHotSprites) {
  Rig x;
  // The flare points draw from this pool, which the rig does not create by itself; its destructor
  // frees it.
  ASSERT_EQ(animated_points_pool_create(x.rig.d), 1);
  Sparks sp;
  const RiderEffectSettings settings = {1.0f, 0, 1, {1, 0.5f, 0.25f, 1}, {0.25f, 0.5f}, {0.5f, 0.25f}};
  RenderStateRecord* top = x.rig.d->state;
  EXPECT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 0);
  EXPECT_EQ(x.bank().count, 0u) << "nothing emits";
  sp.rec.emitting = 1;
  ASSERT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 0);
  ASSERT_EQ(x.bank().count, 1u);
  // The number was set in slot 0 of the points state but is found in slot 3 of the entry, so the
  // points draw moves it there.
  EXPECT_EQ(x.bank().entries[0].state.textures[3], 31) << "the points state's texture";
  EXPECT_EQ(x.rig.d->state, top);
  sp.rec.emitting = 0;
  sp.rec.hot = 1;
  ASSERT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 0);
  ASSERT_GT(x.bank().count, 1u);
  // Entry 0 is left from the emitting draw before, so the sprites begin at 1.
  for (uint64_t i = 1; i < x.bank().count; ++i)
    EXPECT_EQ(x.bank().entries[i].state.textures[0], 32) << "the sprites state";
  EXPECT_EQ(x.rig.d->state, top);
  // The flare must exist while it emits; the holder and its emitter always.
  sp.rec.emitting = 1;
  sp.rec.flare = nullptr;
  EXPECT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 120);
  EXPECT_EQ(rider_spark_points_draw(&sp.rec, x.rig.d, &x.list), 120);
  sp.rec.emitting = 0;
  sp.rec.hot = 0;
  EXPECT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 0) << "the flare is read only while emitting";
  sp.holder.emitter = nullptr;
  // Nothing emits and nothing is hot here, so the links to the holder and emitter are checked
  // before either flag matters.
  EXPECT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 22);
  sp.rec.emitter = nullptr;
  EXPECT_EQ(rider_spark_stage_draw(&sp.rec, &x.s, &settings), 22);
  // A full stack refuses with 120 and leaves the top alone.
  Sparks full;
  full.rec.hot = 1;
  // The top is set to the last record of the stack, which leaves no room for the push the sprites
  // need. The refusal has to come before the pointer moves, or it would leave the array.
  x.rig.d->state = &x.rig.renderer()->states[RENDER_STATE_DEPTH - 1];
  RenderStateRecord* last = x.rig.d->state;
  EXPECT_EQ(rider_spark_sprites_draw(&full.rec, x.rig.d, &x.list, &settings), 120);
  EXPECT_EQ(rider_spark_stage_draw(&full.rec, &x.s, &settings), 120);
  EXPECT_EQ(x.rig.d->state, last);
  x.rig.d->state = top;
  // A latched error comes back from the sprites.
  x.rig.d->sticky_error = 7;
  // The latched error is returned as it stands, and the state is still popped on that path.
  EXPECT_EQ(rider_spark_sprites_draw(&full.rec, x.rig.d, &x.list, &settings), 7);
  EXPECT_EQ(x.rig.d->state, top);
  x.rig.d->sticky_error = 0;
}

TEST(RiderEffectStages, TheSparkRecordsResetGivesBothStatesTheDefaultRecord) {
  // The reset's other steps are the rider library's; here only the two states it writes.
  SparkRecord rec{};
  // Neither state may keep a byte of this fill, since the compares below cover the whole records.
  memset(&rec.points_state, 0x5A, sizeof rec.points_state);
  memset(&rec.sprites_state, 0x5A, sizeof rec.sprites_state);
  const RiderVisualSettings settings = {nullptr, {1, 2, 3, 4}, {0, 0, 0, 0}};
  rider_spark_reset(&rec, &settings, nullptr);  // the scene's material entry answers as installed
  const RenderStateRecord want = render_state_default_record();
  EXPECT_EQ(memcmp(&rec.points_state, &want, sizeof want), 0);
  EXPECT_EQ(memcmp(&rec.sprites_state, &want, sizeof want), 0);
}

}  // namespace

namespace {

// The live draw's stage table over one visible rider with effect records: the defaults run
// every effect stage into the renderer's command list.
TEST(RiderEffectStages, TheLiveDrawsDefaultsDrawEachEffectOfTheRidersRecords) {
  Model p;
  Rig x;
  ASSERT_EQ(animated_points_pool_create(x.rig.d), 1);
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE];
  for (uint32_t i = 0; i < 91; ++i) {
    const int32_t v = (int32_t)(200 + i);
    // The table is a byte array with no promise of int32_t alignment, so the values are copied in.
    // Entry i holds 200 + i, so a recorded texture less 200 names the selector used: 243 is the
    // pulse's 43.
    memcpy(table + 4 * i, &v, 4);
  }
  x.rig.d->effect_textures = table;
  float entries[RIDER_AIR_ENTRIES][2][4] = {};
  const AirRing air = {entries, 3, 4, 0.0f, 4};
  const AngerMarker anger[2] = {{1.0f, 1, 1, 1, 1, 0, 0}, {1.0f, 1, 1, 1, 1, 0, 0}};
  const float colour[4] = {1, 1, 1, 1};
  PlanesRing planes = {};
  planes.count = 2;
  GlowRecord glow = {};
  glow.visible = 1;
  Sparks sp;
  sp.rec.emitting = 1;
  RiderEffectRecords records = {};
  records.rider = computer(p.h);
  records.rider.human = 1, records.rider.player_index = 1;  // the pulse shows in view 0
  records.air = &air;
  records.anger = anger;  // a human's: not drawn
  records.pulse_colour = colour;
  records.planes = &planes;
  records.glow = &glow;
  records.spark = &sp.rec;
  RiderDrawRider rider{};
  rider.visible = 1;
  rider.effects = &records;
  const RiderEffectSettings settings = {1.0f, 1, 1, {1, 1, 1, 1}, {0, 0}, {1, 1}};
  const RiderPulseSession session = {2, 2, nullptr, 0};
  RiderDrawFrame f{};
  // The defaults fill in the stage table, so the frame's own fields are set after it.
  rider_draw_frame_defaults(&f);
  f.context = x.rig.d;
  f.effect_base = &x.base;
  f.effect_settings = &settings;
  f.pulse_session = &session;
  RiderDrawRider nothing{};  // no records: every effect stage passes
  nothing.visible = 1;
  const uint32_t effects[] = {RIDER_STAGE_TRAIL, RIDER_STAGE_PULSE, RIDER_STAGE_AIR,   RIDER_STAGE_BOOST,
                              RIDER_STAGE_PLANES, RIDER_STAGE_SPARK, RIDER_STAGE_ANGER, RIDER_STAGE_SPRAY,
                              RIDER_STAGE_GLOW};
  for (uint32_t stage : effects) {
    // A null stage would crash the call below, so the loop stops here and names the stage.
    ASSERT_NE(f.stages[stage], nullptr) << rider_draw_stage_word(stage);
    EXPECT_EQ(f.stages[stage](&f, &nothing, 0), 0) << rider_draw_stage_word(stage);
  }
  EXPECT_EQ(x.bank().count, 0u);
  EXPECT_EQ(f.stages[RIDER_STAGE_ATTACHED], nullptr);
  struct Step {
    uint32_t stage;
    // The count is exact except for the glow, where it is a minimum. The anger marker adds 0
    // because this rider is human.
    uint64_t added;
    int16_t texture;  // of the first entry, -2 unchecked
  } const steps[] = {
      {RIDER_STAGE_PULSE, 1, 200 + 43}, {RIDER_STAGE_AIR, 2, 200 + 61}, {RIDER_STAGE_PLANES, 4, 200 + 62},
      {RIDER_STAGE_ANGER, 0, -2},       {RIDER_STAGE_GLOW, 4, 200 + 24}, {RIDER_STAGE_SPARK, 1, -2},
  };
  for (const Step& s : steps) {
    const uint64_t before = x.bank().count;
    ASSERT_EQ(f.stages[s.stage](&f, &rider, 0), 0) << rider_draw_stage_word(s.stage);
    ASSERT_GE(x.bank().count, before + s.added) << rider_draw_stage_word(s.stage);
    if (s.stage != RIDER_STAGE_GLOW) {
      EXPECT_EQ(x.bank().count, before + s.added) << rider_draw_stage_word(s.stage);
    }
    if (s.texture != -2 && s.added) {
      EXPECT_EQ(x.bank().entries[before].state.textures[0], s.texture) << rider_draw_stage_word(s.stage);
    }
  }
  // The pulse of view 1 is the other player's.
  f.view_index = 1;
  uint64_t before = x.bank().count;
  EXPECT_EQ(f.stages[RIDER_STAGE_PULSE](&f, &rider, 0), 0);
  EXPECT_EQ(x.bank().count, before);
  // What the stages need of the frame.
  struct Missing {
    const char* what;
    uint32_t stage;
    void (*apply)(RiderDrawFrame&, Rig&);
  } const missing[] = {
      {"no base record", RIDER_STAGE_AIR, [](RiderDrawFrame& fr, Rig&) { fr.effect_base = nullptr; }},
      {"no settings", RIDER_STAGE_AIR, [](RiderDrawFrame& fr, Rig&) { fr.effect_settings = nullptr; }},
      {"no settings for the sparks", RIDER_STAGE_SPARK, [](RiderDrawFrame& fr, Rig&) { fr.effect_settings = nullptr; }},
      {"no session", RIDER_STAGE_PULSE, [](RiderDrawFrame& fr, Rig&) { fr.pulse_session = nullptr; }},
      {"no selectors", RIDER_STAGE_PLANES, [](RiderDrawFrame&, Rig& r) { r.rig.d->effect_textures = nullptr; }},
      {"no command list", RIDER_STAGE_GLOW, [](RiderDrawFrame&, Rig& r) { r.rig.renderer()->draw_list = nullptr; }},
  };
  for (const Missing& m : missing) {
    // Changes to the frame stay in this copy, but those made through the rig reach the shared
    // context and renderer, so the table and the list are put back after each case. The view is
    // still 1, where this pulse is not shown, so the missing session is noticed before the view is
    // considered.
    RiderDrawFrame g = f;
    m.apply(g, x);
    before = x.bank().count;
    EXPECT_EQ(g.stages[m.stage](&g, &rider, 0), 120) << m.what;
    EXPECT_EQ(x.bank().count, before) << m.what;
    x.rig.d->effect_textures = table;
    x.rig.renderer()->draw_list = &x.list;
  }
  // A rider whose head bone is not in its model stops the pulse with 120.
  f.view_index = 0;
  records.rider.head_bone = 9;
  EXPECT_EQ(f.stages[RIDER_STAGE_PULSE](&f, &rider, 0), 120);
  // The local table is gone before the rig is destroyed, so the context must not keep pointing at
  // it.
  x.rig.d->effect_textures = nullptr;
}

}  // namespace

namespace {

// The trail stage builds the view's settings from the frame: its trail word, the tuning
// record and the texture of the trail choice.
TEST(RiderEffectStages, TheTrailStageTakesItsSettingsFromTheFrame) {
  Rig x;
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE];
  for (uint32_t i = 0; i < 91; ++i) {
    const int32_t v = (int32_t)(300 + i);
    memcpy(table + 4 * i, &v, 4);
  }
  x.rig.d->effect_textures = table;
  const float u[3] = {0.25f, 0.5f, 0.75f}, point[4] = {0, 0, 0, 1}, dir[4] = {1, 0, 0, 0};
  RiderTrail trail = {};
  ASSERT_EQ(rider_trail_create(&trail, u, point, dir), 0);
  // The ring is filled by hand with 64 samples and a head in the middle, so the draw has a full
  // trail without any updates having run.
  trail.count = 64;
  trail.head = 30;
  for (int s = 0; s < 6; s++)
    for (int q = 0; q < 64; q++) trail.colours[s][q] = 0xFF808080u;
  RiderTrailParams tuning;
  rider_trail_params_defaults(&tuning);
  RiderEffectRecords records = {};
  records.trail = &trail;
  RiderDrawRider rider{};
  rider.effects = &records;
  RiderDrawFrame f{};
  rider_draw_frame_defaults(&f);
  f.context = x.rig.d;
  f.trail_choice = 12;
  f.trail_word = 1;
  f.trail_tuning = &tuning;
  EXPECT_EQ(f.stages[RIDER_STAGE_TRAIL](&f, &rider, 0), 0);
  EXPECT_EQ(x.bank().count, 0u) << "the trail word turns trails off";
  f.trail_word = 0;
  // The missing tuning is an error only once trails are on; the call before returned 0 without
  // drawing.
  f.trail_tuning = nullptr;
  EXPECT_EQ(f.stages[RIDER_STAGE_TRAIL](&f, &rider, 0), 120);
  f.trail_tuning = &tuning;
  ASSERT_EQ(f.stages[RIDER_STAGE_TRAIL](&f, &rider, 0), 0);
  // Of the five entries the last two carry the chosen texture, choice 12 giving 300 + 12 = 312.
  ASSERT_EQ(x.bank().count, 5u);
  EXPECT_EQ(x.bank().entries[3].state.textures[0], 312) << "the band pass carries the choice's texture";
  EXPECT_EQ(x.bank().entries[4].state.textures[0], 312);
  x.rig.d->effect_textures = nullptr;
  // The items keep their snapshot until the command list goes.
  graphics_batcher_clear_queue(x.rig.batcher);
  x.rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&x.list);
  rider_trail_free(&trail);
}

}  // namespace
