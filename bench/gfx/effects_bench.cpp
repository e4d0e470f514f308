// The effects' share of a 90 Hz step (11.1 ms): 200 emitters stepped once each and 10
// bone-attached sets of 10 emitters updated once each (budget 2%, 222 us, together), the 16,384 point vertices of one animated-points pass (budget 1%, 111 us)
// and a sprite-mode trail of 2,000 particles (budget 2%, 222 us), per iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/effects/trails.h"
#include "gfx/model/model_pose.h"
#include "gfx/renderer/render_settings.h"
#include "tests/support/draw_rig.h"

namespace {

// Builds each workload by hand before its loop, with fixed seeds for the random numbers, and then
// times the engine's step, update, point or draw function on it. The bone-set benchmark swaps the
// emitter scene operations for stubs, and the trail benchmark installs the sprite operations that
// draw; both put the previous table back afterwards. The loops hold their load steady: finished
// emitters are re-armed, and what a trail draw left in the list and the vertex count is cleared
// with the clock stopped.
void BM_EmittersStep200(benchmark::State& state) {
  GameRandom r;
  random_seed(&r, 1);
  std::vector<EmitterState> emitters(200);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float step[4] = {0.5f, 0, 0.25f, 0};
  for (uint32_t i = 0; i < emitters.size(); ++i) {
    EmitterStateDescription d;
    memset(&d, 0, sizeof d);
    // Counts run from 10 for the first emitter to 10 + 199 * 7 = 1403 for the last, so the steps
    // cover small and large emitters.
    d.count = 10 + i * 7;
    // Indices 0, 3, ... 198 get a stop time, which is 67 of the 200; the others get -1.
    d.stop_time = i % 3 == 0 ? 2.0f : -1.0f;
    d.time_scale = 1.0f + (float)(i % 4);
    d.lifetime_mean = 1.5f;
    d.lifetime_range = 0.5f;
    d.velocity_axis[2][2] = 100.0f;
    d.drift[2] = -300.0f;
    d.frame_count = 4;
    d.frame_rate = 20.0f;
    emitter_state_create(&emitters[i], &d, m, step, &r);
  }
  for (auto _ : state) {
    for (EmitterState& e : emitters) {
      // A finished emitter is re-armed with the same 2.0 it was created with. Otherwise the
      // emitters with a stop time would stay done and later iterations would measure less work.
      if (e.done) e.done = 0, e.stop_timer = 2.0f;
      benchmark::DoNotOptimize(emitter_fade_step(&e, 90));
    }
  }
}
BENCHMARK(BM_EmittersStep200);

// Stands in for real emission: it only moves the write index on by the visible flag and reports 1,
// so the timing covers the set's update and not the making of particles.
int emit_count(ParticleEmitter* e, const float*, const float*, uint8_t visible, float) {
  e->write_index += visible;
  return 1;
}
int spawn_none(ParticleEmitterSet*, int32_t, int32_t, const float*, const float*, const RenderStateRecord*,
               GameRandom*, int32_t*) {
  return 0;
}
int release_none(ParticleEmitterSet*, int32_t) { return 0; }
// The entries are matched by position: emit, spawn, release.
const EmitterSceneOps kCounting = {emit_count, spawn_none, release_none};

// Ten riders' sets on one model of a body part (a root and the 22 body bones) and a board
// part, every emitter with an offset, inherited velocity, a chance and noise.
void BM_BoneSets10(benchmark::State& state) {
  std::vector<ModelNode> body(23), board(2);
  // The names start at node 1, which leaves node 0 as the root without a name.
  for (uint32_t b = 0; b < EMITTER_BODY_BONES; ++b) strncpy(body[b + 1].name, emitter_bone_name(b), 15);
  strncpy(board[1].name, "board_childg", 15);
  ModelNodeTable body_table = {body.data(), 23, nullptr, 0}, board_table = {board.data(), 2, nullptr, 0};
  ModelInstance* m = nullptr;
  ModelHandle* handle = nullptr;
  // The 25 instance nodes are the 23 of the body followed by the 2 of the board.
  if (!model_instance_create(&m) || !model_instance_parts_create(m) || !model_instance_nodes_create(m, 25, 0)) {
    state.SkipWithError("no model");
    return;
  }
  m->part_count = 2;
  m->parts[0] = {};
  m->parts[0].nodes = &body_table;
  m->parts[1] = {};
  m->parts[1].kind = EMITTER_BOARD_PART_KIND;
  // The board's nodes follow the body's, so its node 1, the named one, is instance node 23 + 1 =
  // 24.
  m->parts[1].first_node = 23;
  m->parts[1].nodes = &board_table;
  for (uint32_t i = 0; i < 25; ++i) {
    memset(m->bones[i], 0, 64);
    // An identity matrix with x translation i, so that each bone sits at a different place: bone 7
    // at x = 7.
    m->bones[i][0] = m->bones[i][5] = m->bones[i][10] = m->bones[i][15] = 1.0f;
    m->bones[i][12] = (float)i;
  }
  m->loaded = 1;
  model_handle_create(&handle, m, nullptr, nullptr, 0);
  NoiseTable noise;
  noise_table_init_seeded(&noise);
  EmitterDefinition definition = {};
  definition.attach_offset[1] = 5.0f;
  definition.owner_velocity_weight = 0.5f;
  definition.direction_weight = 1.0f;
  definition.local_velocity[2] = 3.0f;
  definition.speed_max = 200.0f;
  definition.chance = 0.7f;
  definition.noise_threshold = 0.8f;
  definition.noise_rate = 1.5f;
  std::vector<ParticleEmitterSet> sets(10);
  std::vector<ParticleEmitter> emitters(100);
  std::vector<EffectRider> riders(10);
  for (uint32_t s = 0; s < sets.size(); ++s) {
    sets[s] = {};
    // Clearing the set leaves 0 here, which is also the index of a real node, so the bones are set
    // to -1 explicitly.
    for (int32_t& b : sets[s].bones) b = -1;
    // Each set takes its own reference besides the one from creation. The ten are given back
    // through the sets after the loop and the creating one through the local handle.
    model_handle_retain(handle);
    sets[s].model = handle;
    riders[s] = {};
    riders[s].velocity[2] = 300.0f + (float)s;
    riders[s].ground_normal[1] = 1.0f;
    sets[s].rider = &riders[s];
    for (uint32_t i = 0; i < EMITTER_SET_SLOTS; ++i) {
      ParticleEmitter& e = emitters[s * 10 + i];
      e = {};
      // Spreads the attachments over the bones: set 2 uses 2, 5, 8 and so on, wrapping at
      // EMITTER_BONES.
      e.attach_index = (s + 3 * i) % EMITTER_BONES;
      e.definition = &definition;
      sets[s].emitters[i] = &e;
    }
  }
  const EmitterSceneOps* before = particle_emitter_ops_install(&kCounting);
  for (auto _ : state) {
    for (uint32_t s = 0; s < sets.size(); ++s)
      if (!emitter_set_update_rider(&sets[s], &riders[s], &noise)) state.SkipWithError("the update failed");
  }
  particle_emitter_ops_install(before);
  for (ParticleEmitterSet& s : sets) model_handle_release(&s.model);
  model_handle_release(&handle);
}
BENCHMARK(BM_BoneSets10);

void BM_PointVertices16384(benchmark::State& state) {
  GameRandom r;
  random_seed(&r, 2);
  EffectRandomTable table = {};
  if (!effect_random_table_create(&table, &r)) {
    state.SkipWithError("no random table");
    return;
  }
  uint32_t first = 0;
  for (auto _ : state) {
    EffectRandomPoint* points = nullptr;
    benchmark::DoNotOptimize(effect_random_points(&table, first, 16384, &points));
    // The call hands over a new buffer on each pass, so the release belongs inside the loop and is
    // part of the measured time.
    free(points);
    // Moves the start so that passes do not reread the same range. The mask wraps at 32768: 32241
    // + 977 = 33218 becomes 450. As 977 is odd, all 32768 starts come up before one repeats.
    first = (first + 977) & 0x7FFF;
  }
  effect_random_table_free(&table);
}
BENCHMARK(BM_PointVertices16384);

// 20 ring points, 100 particles per segment, every one in front of the view.
void BM_SpriteTrail2000(benchmark::State& state) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  GameRandom r;
  random_seed(&r, 3);
  EffectRandomTable table = {};
  if (!draw_pool_create(rig.d, DRAW_CMD_SPRITES) || !effect_random_table_create(&table, &r)) {
    state.SkipWithError("no rig");
    return;
  }
  rig.d->effect_random = &table;
  rig.d->m.world_view_projection[15] = 100.0f;
  const TrailSpriteOps* before = trail_sprite_ops_install(gfx_trail_sprite_ops());
  std::vector<float> positions(80, 0.0f), velocities(80, 0.0f);
  for (int i = 0; i < 20; ++i) {
    // The points lie 10 units apart along x, from 0 to 190.
    positions[4 * i] = 10.0f * (float)i;
    velocities[4 * i + 3] = 1.0f;
  }
  ParticleEmitter e = {};
  e.positions = (float(*)[4])positions.data();
  e.velocities = (float(*)[4])velocities.data();
  e.count = e.capacity = 20;
  e.draw_flag = 1;
  e.state.count = 2000;
  e.state.interval = 0.001f;
  e.state.life_base = 10.0f;
  e.state.size_base = 4.0f;
  e.state.colour_base[3] = 128.0f;
  e.state.ghost_weight = 1.0f;
  for (auto _ : state) {
    trail_draw(rig.d, &list, &e);
    state.PauseTiming();
    // The error stays latched in the context, so one check after the draw is enough to catch a
    // failure anywhere in it.
    if (rig.d->sticky_error) state.SkipWithError("the trail failed");
    draw_list_reset(&list);
    rig.d->frame_vertex_count = 0;
    draw_pools_select(rig.d);
    state.ResumeTiming();
  }
  trail_sprite_ops_install(before);
  // The renderer and the context outlive the list and the table in this teardown, so their
  // pointers are cleared before the objects are destroyed.
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  draw_pool_free(rig.d, DRAW_CMD_SPRITES);
  rig.d->effect_random = nullptr;
  effect_random_table_free(&table);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}
BENCHMARK(BM_SpriteTrail2000);

}  // namespace
