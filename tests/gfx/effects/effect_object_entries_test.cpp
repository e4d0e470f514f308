/*
 * Exercises the emitter entries from two sides: once through a scripted actor whose operation
 * table is filled with them, and otherwise by calling create, step, view, points emit and release
 * directly. Each test copies a description to the start of a zeroed record, has an emitter state
 * made from it, and reads the outcome back through the state, the view or the draw context. A
 * state made by a direct create is released by the test itself.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "game/loop/game_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/effect_object_entries.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Fields not set here stay zero from the memset. With no lifetime range the longest lifetime is
// exactly the mean, 0.5, which the clock and stop checks below rely on.
EmitterStateDescription spray(float stop_time) {
  EmitterStateDescription d;
  memset(&d, 0, sizeof d);
  d.count = 12;
  d.stop_time = stop_time;
  d.time_scale = 1.0f;
  d.size_start = 4.0f;
  d.size_end = 8.0f;
  d.lifetime_mean = 0.5f;
  d.velocity_axis[2][2] = 30.0f;
  d.drift[2] = -50.0f;
  d.texture_selector = 9;
  d.blend_mode = 3;
  d.frame_count = 4;
  d.frame_rate = 30.0f;
  return d;
}

TEST(EffectObjectEntries, ABasicActorsEffectRunsOnTheRealEntries) {
  ScriptActorRig rig;
  ASSERT_TRUE(rig.ok);
  effects_fill_script_actor(&rig.script.ops);  // the installed table, now with the real emitters
  uint8_t record[EMITTER_OBJECT_DESCRIPTION_BYTES] = {};
  const EmitterStateDescription d = spray(-1.0f);
  memcpy(record, &d, sizeof d);
  record[216] = 0x2A;  // the target handle: the actor's, not the emitter's
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_with_emitter(&a, &rig.context, o, record), ZARN_OK);
  ActorAttachments* att = actor_attachments_get(a);
  ASSERT_NE(att, nullptr);
  EffectObject* e = reinterpret_cast<EffectObject*>(att->particles);
  ASSERT_NE(e, nullptr);
  const EmitterState* s = static_cast<const EmitterState*>(e->state);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 12u);
  EXPECT_EQ(s->clock, 0.5f);  // continuous: the ring full from the start
  // The description has no position and no area axes, so the base is the object's translation with
  // nothing added or centred.
  EXPECT_EQ(s->position_base[0], o->lit.transform[12]);
  EffectEmitterView v;
  ASSERT_EQ(effects_emitter_view(nullptr, e->state, &v), ZARN_OK);
  EXPECT_EQ(v.hidden, 1);  // never stepped
  for (int i = 0; i < 3; ++i) ASSERT_EQ(basic_actor_update(a), ZARN_OK);
  EXPECT_EQ(s->updated, 1);
  // 30 frames a second over 1/60 s is 0.5 a step. Three updates give 1.5, still below the frame
  // count of 4, so nothing has wrapped.
  EXPECT_FLOAT_EQ(s->frame_phase, 1.5f);
  ASSERT_EQ(effects_emitter_view(nullptr, e->state, &v), ZARN_OK);
  EXPECT_EQ(v.hidden, 0);
  EXPECT_EQ(v.enabled, 1);
  EXPECT_EQ(v.blend_kind, 3);
  EXPECT_EQ(v.base_frame, 9);
  EXPECT_EQ(v.current_frame, s->frame_phase);
  EXPECT_EQ(v.box[0], s->bounds_min[0]);
  EXPECT_EQ(v.box[6], s->bounds_max[2]);
  // The box is two corners of four floats: the minimum in 0 to 2, the maximum in 4 to 6, and a 1.0
  // after the minimum.
  EXPECT_EQ(v.box[3], 1.0f);
  EXPECT_LT(v.box[2], v.box[6]);
}

TEST(EffectObjectEntries, CreateViewAndRefusals) {
  GameRandom rng;
  random_seed(&rng, 3);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  const float ref[4] = {0, 0, 0, 0};
  uint8_t record[EMITTER_OBJECT_DESCRIPTION_BYTES] = {};
  EmitterStateDescription d = spray(0.25f);
  d.count = 0;
  memcpy(record, &d, sizeof d);
  void* state = nullptr;
  ASSERT_EQ(effects_emitter_create(nullptr, record, m, ref, &rng, &state), ZARN_OK);
  void* again = state;
  // An out pointer that already holds a state is refused, so a live emitter cannot be overwritten
  // and lost.
  EXPECT_EQ(effects_emitter_create(nullptr, record, m, ref, &rng, &again), ZARN_EINVAL);
  EXPECT_EQ(effects_emitter_create(nullptr, record, m, ref, nullptr, &again), ZARN_EINVAL);
  ASSERT_EQ(effects_emitter_step(nullptr, state, 60), ZARN_OK);
  EffectEmitterView v;
  ASSERT_EQ(effects_emitter_view(nullptr, state, &v), ZARN_OK);
  EXPECT_EQ(v.hidden, 1);  // count 0 is never drawn
  // Timed: done once the stop time and the longest lifetime have run out.
  for (int i = 0; i < 60 && v.enabled; ++i) {
    // 0.25 s of stop time and 0.5 s of lifetime take about 45 steps at a rate of 60, so the bound
    // of 60 leaves room. The view is read again each pass because the loop condition tests it.
    ASSERT_EQ(effects_emitter_step(nullptr, state, 60), ZARN_OK);
    ASSERT_EQ(effects_emitter_view(nullptr, state, &v), ZARN_OK);
  }
  EXPECT_EQ(v.enabled, 0);
  EXPECT_EQ(effects_emitter_view(nullptr, nullptr, &v), ZARN_EINVAL);
  EXPECT_EQ(effects_emitter_step(nullptr, nullptr, 60), ZARN_EINVAL);
  effects_emitter_release(nullptr, state);
}

// The points' frame indexes the texture table's 32-bit selectors, 91 of them.
TEST(EffectObjectEntries, PointsEmitReadsTheTextureTablesSelectors) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  GameRandom rng;
  random_seed(&rng, 5);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float ref[4] = {0, 0, 0, 0};
  uint8_t record[EMITTER_OBJECT_DESCRIPTION_BYTES] = {};
  const EmitterStateDescription desc = spray(0.25f);
  memcpy(record, &desc, sizeof desc);
  void* state = nullptr;
  ASSERT_EQ(effects_emitter_create(nullptr, record, m, ref, &rng, &state), ZARN_OK);
  // Entry 90 not loaded, entry 22 (whose third byte is byte 90 of the table) loaded.
  const int32_t missing = -1, loaded = 0;
  memcpy(rig.d->effect_textures + 4 * 90, &missing, 4);
  // Entry 22 fills bytes 88 to 91. A lookup that used 90 as a byte offset would find a 0 here and
  // draw, where the right one finds the -1 of entry 90.
  memcpy(rig.d->effect_textures + 4 * 22, &loaded, 4);
  // A marker that a draw would replace.
  rig.d->state->textures[0] = 99;
  EXPECT_TRUE(effects_points_emit(nullptr, rig.d, state, 90));
  EXPECT_EQ(rig.d->state->textures[0], 99);  // nothing drawn
  EXPECT_FALSE(draw_context_failed(rig.d));
  // 91 is the first index past the table. Unlike an entry that is merely not loaded, it returns
  // false and marks the context as failed.
  EXPECT_FALSE(effects_points_emit(nullptr, rig.d, state, 91));
  EXPECT_TRUE(draw_context_failed(rig.d));
  effects_emitter_release(nullptr, state);
  graphics_batcher_clear_queue(rig.batcher);
  // The list is a local of this test, so the renderer must let go of it before it is destroyed.
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

}  // namespace
