// The render settings' defaults and the draw entries the other subsystems' tables take.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "enginehost/engine/engine_neighbours.h"
#include "files/boot/boot_neighbours.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/loop/game_neighbours.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/effects/trails.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/render_settings.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"

namespace {

TEST(RenderSettings, DefaultsOfTheGraphicsFields) {
  RenderSettings s;
  // Filling the struct with 0x5A first means that a field the initialiser leaves out keeps that
  // pattern and fails its check; a zeroed struct could hide the gap behind a default of zero.
  memset(&s, 0x5A, sizeof s);
  render_settings_init(&s);
  EXPECT_EQ(s.bound, nullptr);
  EXPECT_EQ(s.state.defaults.state, 0x02C00000u);
  EXPECT_EQ(s.state.defaults.blend, 0x00058014u);
  EXPECT_EQ(s.state.defaults.control, 0x10000000u);
  for (int16_t t : s.state.defaults.textures) EXPECT_EQ(t, -1);
  EXPECT_EQ(s.state.clear_alpha, 255u);
  EXPECT_EQ(s.state.fog_start, 500.0f);
  EXPECT_EQ(s.state.fog_density, 0.05f);
  EXPECT_EQ(s.state.fog_colour[1], 0.462f);
  const float calibration[4] = {-9.0f, 0.0f, 1.03f, 1.0f};
  EXPECT_EQ(memcmp(s.calibration, calibration, sizeof calibration), 0);
  EXPECT_EQ(s.mist[0], 25000.0f);
  EXPECT_EQ(s.mist[1], 18000.0f);
  EXPECT_EQ(s.fov_scale, 2.0f);
  EXPECT_EQ(s.min_near, 25.0f);
  EXPECT_EQ(s.projection_mode, 1u);
  // Indices 0, 5, 10 and 15 are the ones divisible by 5, the diagonal of a 4 x 4 matrix, so this
  // asks for the identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.base_matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(s.screen_offset[0], 0.0f);
  GameRandom seeded;
  random_seed(&seeded, 0);
  EXPECT_EQ(memcmp(&s.random, &seeded, sizeof seeded), 0);
}

TEST(RenderSettings, TheRidersConstantsStartAtTheirDefaults) {
  RenderSettings s;
  memset(&s, 0x5A, sizeof s);
  render_settings_init(&s);
  const RenderSettings::RiderConstants& k = s.rider;
  // A row keeps a pointer into s.rider, not a copy, so the table only holds good while s is alive.
  struct Row {
    const char* name;
    const float* got;
    float want[4];
  };
  const Row rows[] = {
      {"zero", k.zero_vector, {0, 0, 0, 0}},          {"up", k.up_axis, {0, 0, 1, 0}},
      {"three", k.rsqrt_three, {3, 3, 3, 3}},         {"half", k.rsqrt_half, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"fourth row", k.transform_row, {0, 0, 0, 1}},  {"reference offset", k.reference_offset, {0, 0, 0, 0}},
  };
  for (const Row& r : rows)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.got[i], r.want[i]) << r.name << " lane " << i;
  EXPECT_EQ(k.effect_random, 0u);
}

// The riders' initialiser runs last: it sees the graphics fields already written.
float g_seen_fov = 0.0f;
uint32_t g_seen_library = 0;
// The hook just records what it finds, and the test compares it after the initialiser has
// returned. A g_seen_fov of 0 doubles as the mark for "not called", since the default it would see
// is 2.
void rider_init(RenderSettings* s) {
  g_seen_fov = s->fov_scale;
  g_seen_library = effects_definition_library()->initialised;
}

TEST(RenderSettings, TheRidersInitialiserRunsLast) {
  EXPECT_EQ(rider_draw_settings_init_install(rider_init), nullptr);
  RenderSettings s;
  // The definition library is reached through a global accessor, so an earlier test may have set
  // it up already. Clearing the flag makes the 1 seen by the hook prove that this call initialised
  // the library before the hook ran.
  effects_definition_library()->initialised = 0;
  render_settings_init(&s);
  EXPECT_EQ(g_seen_fov, 2.0f);
  EXPECT_EQ(g_seen_library, 1u);
  EXPECT_EQ(rider_draw_settings_init_install(nullptr), rider_init);
  g_seen_fov = 0.0f;
  render_settings_init(&s);
  EXPECT_EQ(g_seen_fov, 0.0f) << "taken out again";
}

TEST(RenderSettings, TheDefaultsWriteTheEmitterTemplateAndSeedTheNoise) {
  RenderSettings s;
  render_settings_init(&s);
  // The initialiser writes more than the struct it is given: the emitter template and the noise
  // table are shared state, reached here without going through s.
  const EmitterDefinitionLibrary* l = effects_definition_library();
  EXPECT_EQ(l->initialised, 1u);
  EXPECT_EQ(l->template_rows[0].texture_selector, 5u);
  const NoiseTable* n = effects_noise_table();
  EXPECT_EQ(n->random_state, NOISE_SEED);
  EXPECT_EQ(n->sample_count, 160.0f);
  EXPECT_EQ(n->samples[1], 0.104759f);
}

TEST(RenderSettings, TheEngineHostsBlockHoldsThemAndASmallOneIsLeftAlone) {
  alignas(16) uint8_t block[RENDER_SETTINGS_SIZE];
  memset(block, 0x5A, sizeof block);
  GraphicsOps ops = {};
  gfx_fill_engine_graphics(&ops);
  ASSERT_NE(ops.render_settings_defaults, nullptr);
  // One byte too few for the struct: the entry must leave the block alone, not fill the part that
  // fits.
  ops.render_settings_defaults(nullptr, block, sizeof(RenderSettings) - 1);
  EXPECT_EQ(block[0], 0x5A);
  ops.render_settings_defaults(nullptr, block, sizeof block);
  EXPECT_EQ(((RenderSettings*)block)->fov_scale, 2.0f);
  EXPECT_EQ(((RenderSettings*)block)->bound, nullptr);
}

TEST(DrawEntries, TheActorsEntries) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  ScriptActorNeighbourOps s = {};
  gfx_fill_script_actor_draw(&s);
  ControllerNeighbourOps c = {};
  gfx_fill_controller_draw(&c);
  // The start-up view is the ortho over 640 x 480 with depth 0..1000.
  const float inside[8] = {100, 100, 10, 1, 200, 200, 20, 1};
  const float outside[8] = {-900, 100, 10, 1, -800, 200, 20, 1};
  const float across[8] = {600, 100, 10, 1, 700, 200, 20, 1};
  // A box is two corners of four floats, lowest first. The two entries use 1 in opposite senses:
  // box_in_view returns 1 for a box at least partly visible, while box_classify returns 0 for
  // inside, 1 for outside and 2 for across. The third box spans x 600 to 700 and so straddles the
  // edge at 640.
  EXPECT_EQ(s.box_in_view(nullptr, rig.d, inside), 1);
  EXPECT_EQ(s.box_in_view(nullptr, rig.d, outside), 0);
  EXPECT_EQ(s.box_in_view(nullptr, rig.d, across), 1);
  EXPECT_EQ(c.box_classify(nullptr, rig.d, inside), 0);
  EXPECT_EQ(c.box_classify(nullptr, rig.d, outside), 1);
  EXPECT_EQ(c.box_classify(nullptr, rig.d, across), 2);
  // The pushed record takes the blend preset; a negative one keeps the copied record's.
  const uint32_t blend = rig.d->state->blend;
  ASSERT_EQ(s.render_state_push(nullptr, rig.d, 9), ZARN_OK);
  // The preset sits in bits 2 to 6 of the blend word, so preset 9 appears there as 0x24; the other
  // bits must come through from the record below.
  EXPECT_EQ((rig.d->state->blend >> 2) & 0x1F, 9u);
  EXPECT_EQ(rig.d->state->blend & ~(0x1Fu << 2), blend & ~(0x1Fu << 2));
  ASSERT_EQ(s.render_state_push(nullptr, rig.d, -1), ZARN_OK);
  EXPECT_EQ((rig.d->state->blend >> 2) & 0x1F, 9u);
  ASSERT_EQ(s.render_state_push(nullptr, rig.d, 1), ZARN_OK);
  // Three pushes fit above the start-up record and the fourth is refused. A refused push must not
  // move the stack, because the three pops below have to land exactly on the first record.
  EXPECT_EQ(s.render_state_push(nullptr, rig.d, 1), ZARN_ENOSPC);
  for (int i = 0; i < 3; ++i) s.render_state_pop(nullptr, rig.d);
  EXPECT_EQ(rig.d->state->blend, blend);
  // One pop too many stays at the bottom record instead of stepping below the array.
  s.render_state_pop(nullptr, rig.d);
  EXPECT_EQ(rig.d->state, &rig.renderer()->states[0]);
  EXPECT_EQ(s.draw_error(nullptr, rig.d), 0);
  EXPECT_EQ(c.draw_status(nullptr, rig.d), ZARN_ENODATA);
  int buffer = 0;
  rig.d->frame_vertex_buffers[0] = &buffer;
  EXPECT_EQ(c.draw_status(nullptr, rig.d), ZARN_OK);
  rig.d->frame_vertex_buffers[0] = nullptr;
  draw_context_fail(rig.d);
  EXPECT_EQ(s.draw_error(nullptr, rig.d), 1);
  // The buffer slot is null again at this point, yet the status is 1 and not ZARN_ENODATA: a
  // latched failure takes precedence over a missing buffer.
  EXPECT_EQ(c.draw_status(nullptr, rig.d), 1);
}

TEST(DrawEntries, TheBootAndGameModuleEntries) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  BootNeighbours boot = {};
  gfx_fill_boot_neighbours(&boot);
  // A lambda without captures is needed to convert to a plain function pointer, so the counter has
  // to be static for it to be reached.
  static int ran;
  int32_t error = -1;
  ASSERT_EQ(boot.draw_context_run_on_owner(nullptr, rig.d, [](void*) { ++ran; }, nullptr, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(boot.render_view_set_screen_format(nullptr, rig.renderer(), DRAW_LAYOUT_WIDE), ZARN_OK);
  EXPECT_EQ(rig.renderer()->layout, 2u);
  EXPECT_EQ(rig.renderer()->safe_area[2], 0.75f);
  EXPECT_EQ(boot.game_renderer_set_screen_offset(nullptr, rig.renderer(), 5, -2), ZARN_OK);
  EXPECT_EQ(rig.renderer()->screen_offset[1], -2.0f);
  EXPECT_EQ(boot.render_view_set_screen_format(nullptr, nullptr, 0), ZARN_EINVAL);

  GameGraphicsOps g = {};
  gfx_fill_game_graphics(&g);
  SourceWorker* a = (SourceWorker*)&error;  // never called through: only bound
  SourceWorker* b = (SourceWorker*)&ran;
  EXPECT_EQ(g.game_renderer_bind_worker(nullptr, rig.renderer(), a), 0);
  EXPECT_EQ(g.game_renderer_bind_worker(nullptr, rig.renderer(), a), 0);
  // The first bind sticks: the same worker may be bound again, but a different one or null is
  // refused.
  EXPECT_NE(g.game_renderer_bind_worker(nullptr, rig.renderer(), b), 0);
  EXPECT_NE(g.game_renderer_bind_worker(nullptr, rig.renderer(), nullptr), 0);
}

}  // namespace

namespace {

TEST(DrawEntries, TrailSpritesGoThroughImmediateDrawing) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  ASSERT_EQ(draw_pool_create(rig.d, DRAW_CMD_SPRITES), 1);
  const TrailSpriteOps* ops = gfx_trail_sprite_ops();
  EXPECT_TRUE(ops->room(rig.d));
  const uint32_t before = rig.d->frame_vertex_count;
  const float position[4] = {1, 2, 3, 1}, colour[4] = {1, 1, 0.5f, 0};
  ops->emit(rig.d, &list, position, 6.0f, colour);
  EXPECT_EQ(rig.d->sticky_error, 0);
  EXPECT_GE(rig.d->frame_vertex_count - before, 8u);
  // The vertex count may grow by more than eight, so the sprite is found by stepping back eight
  // FrameVertex places from the end, and that memory is then read as SpriteVertex.
  const SpriteVertex* v = (const SpriteVertex*)((const FrameVertex*)rig.d->frame_vertices + (rig.d->frame_vertex_count - 8));
  EXPECT_EQ(v[0].offset[0], -6.0f);
  EXPECT_EQ(v[3].offset[1], 6.0f);
  EXPECT_EQ(v[3].u, 1.0f);
  // The third component, 0.5, gives 127.5 of 255 and is cut down to 0x7F; the fourth, 0, ends up
  // in the lowest byte.
  EXPECT_EQ(v[0].colour, 0xFFFF7F00u);
  // The list is a local of this test, so the renderer has to let go of it before it is destroyed.
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  draw_pool_free(rig.d, DRAW_CMD_SPRITES);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

}  // namespace
