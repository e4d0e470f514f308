// The course world's neighbours as the product installs them, each reached from the caller
// that uses it: the course streaming's course switch, the course transport's session
// steps, the sky's switches, the course setting's words, the section release's terrain
// queue, the players reset's frame release, the course's lens block, the module's world
// render-settings block and the course reset's world words, rewind and slot release.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/model/rider_light.h"
#include "game/world/course_sections.h"
#include "game/world/course_setting.h"
#include "game/world/course_world.h"
#include "game/world/fog_pass.h"
#include "game/world/gameplay_services.h"
#include "game/world/section_release.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/world/fog_draw.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"
#include "tests/support/draw_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

// A zeroed module and gameplay context, bound to each other and ready, as the course's
// neighbours find them.
struct WorldRig {
  std::unique_ptr<GameModule, Freed> module{(GameModule*)calloc(1, sizeof(GameModule))};
  std::unique_ptr<GameplayContext, Freed> ctx{(GameplayContext*)calloc(1, sizeof(GameplayContext))};
  WorldRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    ctx->module = module.get();
    ctx->ready = 1;
  }
  // The context's race session as the players load leaves it: initialised and linked.
  RaceSession* session() {
    ctx->session.initialised = 1;
    ctx->session.context = ctx.get();
    ctx->session_link = &ctx->session;
    return &ctx->session;
  }
};

}  // namespace

TEST(ProductCourseWorld, TheCourseSwitchIsTheGameSessionsOverTheContext) {
  WorldRig rig;
  const CourseSectionsOps* o = course_sections_ops();
  GameplayContext* g = rig.ctx.get();

  // The begin takes the table's row as the course id: a switch already under way for
  // course 5 refuses another row and goes on for its own.
  uint64_t word = 0;
  ModuleLinks links{};
  links.services.game_data = (GameDataService*)&word;
  rig.module->links = &links;
  g->view_set = g->ui_manager = &word;
  g->replay_manager = (const uint32_t*)&word;
  EXPECT_EQ(o->course_begin(o->context, g, 5), ZARN_ENODATA);  // no race session yet
  rig.session();
  g->select_phase = 1;
  g->requested_course = 5;
  EXPECT_EQ(o->course_begin(o->context, g, 7), ZARN_EBUSY);
  EXPECT_EQ(o->course_begin(o->context, g, 23), ZARN_EINVAL);
  EXPECT_EQ(g->requested_course, 5);
  g->select_phase = 0;

  // Ready while no course phase is asked for or active; not while one is asked for.
  int32_t ready = -1;
  EXPECT_EQ(o->course_ready(o->context, g, &ready), 0);
  EXPECT_EQ(ready, 1);
  g->course_phase_request = 10;
  EXPECT_EQ(o->course_ready(o->context, g, &ready), 0);
  EXPECT_EQ(ready, 0);
  g->course_phase_request = 0;

  // The commit makes the course phase transition the context's pending state; the
  // transition word both refuses it and answers the streaming's transition test.
  EXPECT_EQ(o->in_transition(o->context, g), 0);
  g->transition_busy = 1;
  EXPECT_EQ(o->in_transition(o->context, g), 1);
  EXPECT_EQ(o->course_commit(o->context, g, 0), ZARN_EBUSY);
  EXPECT_EQ(g->pending, 0u);
  g->transition_busy = 0;
  EXPECT_EQ(o->course_commit(o->context, g, 1), ZARN_ENOTSUP);
  EXPECT_EQ(g->pending, 0u);
  g->pending_arg = 9;
  EXPECT_EQ(o->course_commit(o->context, g, 0), 0);
  EXPECT_EQ(g->pending, 10u);
  EXPECT_EQ(g->pending_arg, 0u);
  // The request's own guards hold behind the commit.
  g->pending = 0;
  g->entry = 1;
  EXPECT_EQ(o->course_commit(o->context, g, 0), ZARN_EBUSY);
  EXPECT_EQ(g->pending, 0u);
  rig.module->links = nullptr;
}

TEST(ProductCourseWorld, TheTransportStepsCountOnTheContextsSession) {
  WorldRig rig;
  const GameplayServiceOps* o = gameplay_service_ops();
  GameplayContext* g = rig.ctx.get();
  uint32_t word = 0;
  StepResult r{};
  EXPECT_EQ(o->session_transport_step(o->context, g, &word, &r), ZARN_ENODATA);
  EXPECT_EQ(o->session_transport_clear(o->context, g), ZARN_ENODATA);
  RaceSession* s = rig.session();
  s->initialised = 0;
  EXPECT_EQ(o->session_transport_step(o->context, g, &word, &r), ZARN_EINVAL);
  s->initialised = 1;

  for (uint32_t n = 1; n <= 2; ++n) {
    EXPECT_EQ(o->session_transport_step(o->context, g, &word, &r), 0);
    EXPECT_EQ(word, n);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.clean, 1u);
  }
  // Busy while the session runs a frame or an operation of its own: nothing counted.
  struct Busy {
    const char* what;
    void (*set)(RaceSession*, uint32_t);
  } const kBusy[] = {
      {"frame", [](RaceSession* x, uint32_t v) { x->player_frame.active = v; }},
      {"reset", [](RaceSession* x, uint32_t v) { x->reset.stage = v; }},
      {"prerace", [](RaceSession* x, uint32_t v) { x->prerace_active = v; }},
      {"players load", [](RaceSession* x, uint32_t v) { x->players_load.state = v; }},
      {"roster release", [](RaceSession* x, uint32_t v) { x->roster_stage = v; }},
      {"group add", [](RaceSession* x, uint32_t v) { x->group_add.step = v; }},
  };
  for (const Busy& b : kBusy) {
    b.set(s, 1);
    word = 0;
    EXPECT_EQ(o->session_transport_step(o->context, g, &word, &r), ZARN_EBUSY) << b.what;
    EXPECT_EQ(r.done, 0u) << b.what;
    EXPECT_EQ(s->transport_counter, 2u) << b.what;
    b.set(s, 0);
  }
  s->transport_counter = UINT32_MAX;
  EXPECT_EQ(o->session_transport_step(o->context, g, &word, &r), ZARN_EOVERFLOW);
  EXPECT_EQ(s->transport_counter, UINT32_MAX);
  EXPECT_EQ(o->session_transport_clear(o->context, g), 0);
  EXPECT_EQ(s->transport_counter, 0u);
}

TEST(ProductCourseWorld, TheSkySwitchesAreTheModulesAndStopTheSkyDraw) {
  WorldRig rig;
  const CourseSkyDrawOps* o = course_sky_draw_ops();
  int32_t on = -1, off = -1;
  EXPECT_EQ(o->sky_switches(o->context, rig.ctx.get(), &on, &off), 0);
  EXPECT_EQ(on, 1);  // a new module draws its sky
  EXPECT_EQ(off, 0);
  rig.module->sky_off = 1;
  EXPECT_EQ(o->sky_switches(o->context, rig.ctx.get(), &on, &off), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(off, 1);
  rig.module->sky_switched_off = 1;
  rig.module->sky_off = 0;
  EXPECT_EQ(o->sky_switches(o->context, rig.ctx.get(), &on, &off), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(off, 0);
  rig.ctx->module = nullptr;
  EXPECT_EQ(o->sky_switches(o->context, rig.ctx.get(), &on, &off), ZARN_EINVAL);
  rig.ctx->module = rig.module.get();

  // The draw refuses with the switch off, and the sky-off flag quiets even that.
  CourseSky sky{};
  rig.ctx->course_slots.sky = &sky;
  EXPECT_EQ(course_sky_draw(rig.ctx.get(), nullptr, nullptr), ZARN_ENODATA);
  rig.module->sky_off = 1;
  EXPECT_EQ(course_sky_draw(rig.ctx.get(), nullptr, nullptr), 0);
  rig.ctx->course_slots.sky = nullptr;
}

TEST(ProductCourseWorld, TheSettingWordsReadTheLightStateTheContextAndItsSession) {
  WorldRig rig;
  ProductState* p = product_state();
  ASSERT_EQ(course_ops()->setting_ops, &p->course_setting);
  const CourseSettingOps* o = course_ops()->setting_ops;
  GameModule* saved = &p->game.module;
  GameplayContext* before = saved->gameplay_context;
  saved->gameplay_context = rig.ctx.get();
  RiderLightState* light = rider_light_state_shared();
  const uint32_t ready_before = light->ready;
  light->ready = 1;
  CourseSettingWords w{};
  EXPECT_EQ(o->words(o->context, &w), 0);
  EXPECT_EQ(w.light_ready, 1u);
  EXPECT_EQ(w.world_borrows, 0u);
  EXPECT_EQ(w.session_busy, 0u);
  light->ready = ready_before;

  rig.ctx->course_slots.world_borrows = 3;
  RaceSession* s = rig.session();
  s->phase = RACE_PHASE_PRERACE;
  s->reset.stage = 2;
  s->player_frame.active = 1;
  EXPECT_EQ(o->words(o->context, &w), 0);
  EXPECT_EQ(w.world_borrows, 1u);
  EXPECT_EQ(w.script.race_phase, (uint32_t)RACE_PHASE_PRERACE);
  EXPECT_EQ(w.session_busy, 1u);
  EXPECT_EQ(w.player_frame, 1u);

  // The setting's close waits while the context holds world borrows or the session works.
  WorldHolder holder{};
  holder.setting = 1;
  GameplayCourseSetting setting{};
  setting.light_state = light;
  setting.holder = &holder;
  setting.ops = o;
  EXPECT_EQ(course_setting_close(&setting), ZARN_EBUSY);
  rig.ctx->course_slots.world_borrows = 0;
  EXPECT_EQ(course_setting_close(&setting), ZARN_EBUSY);
  s->reset.stage = 0;
  EXPECT_EQ(course_setting_close(&setting), ZARN_EBUSY);
  s->player_frame.active = 0;
  saved->gameplay_context = before;
}

TEST(ProductCourseWorld, TheSectionReleaseWaitsOnTheTerrainQueueOfTheWorldsSettings) {
  const int rc = product_assembly_install();
  ASSERT_EQ(rc, 0);
  const CourseWorldReleaseOps* o = course_world_release();
  std::unique_ptr<CourseWorld, Freed> world{(CourseWorld*)calloc(1, sizeof(CourseWorld))};
  RenderSettings settings{};
  std::unique_ptr<TerrainPatchSet, Freed> set{(TerrainPatchSet*)calloc(1, sizeof(TerrainPatchSet))};
  TerrainQueueItem items[4] = {};
  int32_t pending = -1;
  // No settings or no patch set: nothing can be queued.
  EXPECT_EQ(o->patches_pending(o->context, world.get(), &pending), 0);
  EXPECT_EQ(pending, 0);
  world->owner = &settings;
  EXPECT_EQ(o->patches_pending(o->context, world.get(), &pending), 0);
  EXPECT_EQ(pending, 0);
  settings.terrain_patches = set.get();
  struct Case {
    TerrainQueueItem* queue;
    uint32_t capacity, count;
    int rc;
    int32_t pending;
  } const kCases[] = {
      {items, 4, 0, 0, 0},        {items, 4, 1, 0, 1},       {items, 4, 4, 0, 1},
      {items, 4, 5, ZARN_EINVAL, 0}, {nullptr, 4, 2, ZARN_EINVAL, 0}, {nullptr, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    set->queue = c.queue;
    set->queue_capacity = c.capacity;
    set->queue_count = c.count;
    pending = -1;
    EXPECT_EQ(o->patches_pending(o->context, world.get(), &pending), c.rc) << c.count << "/" << c.capacity;
    EXPECT_EQ(pending, c.pending) << c.count << "/" << c.capacity;
  }
  // The section's busy test answers busy while patches wait, before it looks at a lease.
  set->queue = items;
  set->queue_capacity = 4;
  set->queue_count = 1;
  WorldLeaseStack stack{};
  int32_t busy = 0;
  EXPECT_EQ(course_world_section_busy(world.get(), &stack, &busy), 0);
  EXPECT_EQ(busy, 1);
  set->queue_count = 5;
  EXPECT_EQ(course_world_section_busy(world.get(), &stack, &busy), ZARN_EINVAL);
}

TEST(ProductCourseWorld, ThePlayersResetStopsOrReleasesTheSessionsFrame) {
  WorldRig rig;
  PlayersLoad players{};
  players.context = rig.ctx.get();
  int32_t done = 0;
  // Without a session the step has nothing to do; an idle session neither.
  EXPECT_EQ(course_players_reset_step_run(&players, 1, &done), 0);
  EXPECT_EQ(done, 1);
  RaceSession* s = rig.session();
  EXPECT_EQ(course_players_reset_step_run(&players, 1, &done), 0);
  EXPECT_EQ(done, 1);
  // A frame mid-step is quiesced: while its call runs, the step waits.
  s->player_frame.active = 1;
  s->split_frame_busy = 1;
  EXPECT_EQ(course_players_reset_step_run(&players, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s->quiesce[RACE_QUIESCE_FRAME].active, 0u);  // refused before it began
  s->split_frame_busy = 0;
  // Free to stop, the quiesce runs through and the frame is gone.
  EXPECT_EQ(course_players_reset_step_run(&players, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->player_frame.active, 0u);
  EXPECT_EQ(s->quiesce[RACE_QUIESCE_FRAME].active, 0u);
}

TEST(ProductCourseWorld, TheLensBlockAndTheRenderSettingsBlockAreSettled) {
  WorldRig rig;
  const CourseOps* o = course_ops();
  EXPECT_EQ(o->lens_settings(o->context, rig.ctx.get()), nullptr);  // no world yet
  WorldHolder holder{};
  RenderSettings settings{};
  rig.ctx->course_slots.world = &holder;
  EXPECT_EQ(o->lens_settings(o->context, rig.ctx.get()), nullptr);
  holder.render_settings = &settings;
  const LensSettingsBlock* lens = o->lens_settings(o->context, rig.ctx.get());
  ASSERT_NE(lens, nullptr);
  EXPECT_EQ(lens->factors[0], 1.0f);
  EXPECT_EQ(lens->factors[LENS_FLARE_ELEMENTS - 1], -1.0f);
  for (uint32_t k = 1; k < LENS_FLARE_ELEMENTS; ++k) EXPECT_LT(lens->factors[k], lens->factors[k - 1]) << k;
  rig.ctx->course_slots.world = nullptr;

  const GameWorldOps* w = product_state()->game.neighbours.world;
  memset(rig.module->world_render_settings, 0xAB, sizeof rig.module->world_render_settings);
  w->world_render_settings_init(w->context, rig.module->world_render_settings,
                                sizeof rig.module->world_render_settings);
  for (uint8_t b : rig.module->world_render_settings) ASSERT_EQ(b, 0u);
}

TEST(ProductCourseWorld, TheCourseResetsWorldWordsRewindAndSlotRelease) {
  WorldRig rig;
  const CourseResetOps* o = &product_state()->course_reset;
  ASSERT_EQ(product_state()->race_flow.reset, o);
  GameplayContext* g = rig.ctx.get();
  CourseResetWorldWords w{};
  w.hud_open = 1;
  EXPECT_EQ(o->world_words(o->context, g, &w), 0);
  EXPECT_EQ(w.script_instance, 0u);
  EXPECT_EQ(w.script_busy, 0u);
  EXPECT_EQ(w.world_db_busy, 0u);
  EXPECT_EQ(w.hud_open, 0u);

  // The rewind: the context's world holder, open and not closing.
  StepResult r{};
  const void* owner = &g->course_reset;
  EXPECT_EQ(o->world_db_reset(o->context, g, owner, &r), ZARN_EINVAL);
  WorldHolder holder{};
  g->course_slots.world = &holder;
  EXPECT_EQ(o->world_db_reset(o->context, g, owner, &r), ZARN_EINVAL);
  holder.open = 1;
  holder.closing = 1;
  EXPECT_EQ(o->world_db_reset(o->context, g, owner, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  holder.closing = 0;
  EXPECT_EQ(o->world_db_reset(o->context, g, owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  r = {};
  EXPECT_EQ(o->world_db_finish(o->context, g, owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  g->course_slots.world = nullptr;

  // The slot release gives back slot 2 or 3 of the owner over the real host's slots.
  std::unique_ptr<ScriptHost> host{new ScriptHost()};
  script_host_init(host.get());
  int owner_word = 0, other = 0;
  ScriptHostSlot& slot = host->slots.slots[3];
  int32_t held = -1;
  // Another owner's slot is left alone and reported done.
  slot.owner = &other;
  EXPECT_EQ(o->slot_release(o->context, host.get(), 3, &owner_word, &held, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(slot.owner, (void*)&other);
  slot.owner = &owner_word;
  slot.running = 1;
  EXPECT_EQ(o->slot_release(o->context, host.get(), 3, &owner_word, &held, &r), ZARN_EBUSY);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(r.done, 0u);
  slot.running = 0;
  slot.error = ZARN_EIO;
  slot.end_owner = &owner_word;
  EXPECT_EQ(o->slot_release(o->context, host.get(), 3, &owner_word, &held, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(r.clean, 0u);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(slot.owner, nullptr);
  EXPECT_EQ(slot.end_owner, nullptr);
  // A slot still running is stepped for its owner until idle before the claim goes.
  ScriptSlotStepFn saved_step = host->slots.step;
  host->slots.step = [](void* user, ScriptHostSlot* s, uint32_t, StepResult* out) {
    int* steps = static_cast<int*>(user);
    if (++*steps == 2) s->run_state = 0;
    out->done = s->run_state == 0 ? 1u : 0u;
    return 0;
  };
  int steps = 0;
  host->slots.step_user = &steps;
  slot.owner = &owner_word;
  slot.error = 0;
  slot.run_state = 1;
  EXPECT_EQ(o->slot_release(o->context, host.get(), 3, &owner_word, &held, &r), 0);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(slot.owner, (void*)&owner_word);
  EXPECT_EQ(o->slot_release(o->context, host.get(), 3, &owner_word, &held, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(slot.owner, nullptr);
  EXPECT_EQ(steps, 2);
  host->slots.step = saved_step;
  host->slots.step_user = nullptr;
  // Only the presentation slots are released this way.
  host->slots.slots[1].owner = &owner_word;
  EXPECT_EQ(o->slot_release(o->context, host.get(), 1, &owner_word, &held, &r), ZARN_EINVAL);
  EXPECT_EQ(host->slots.slots[1].owner, (void*)&owner_word);
  EXPECT_EQ(o->slot_release(o->context, host.get(), 4, &owner_word, &held, &r), ZARN_EINVAL);
  host->slots.slots[1].owner = nullptr;
}

TEST(ProductCourseWorld, TheFogPassDrawsOnTheGameModulesRendererUnderItsOwnRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FogPassOps* fog = course_ops()->fog_ops;
  ASSERT_NE(fog, nullptr);
  EXPECT_EQ(fog->fog_draw(fog->context, nullptr, 0, 0, 0, 0), ZARN_ENODATA) << "no render module";
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  product_state()->gfx_engine.module = &rig.module;
  std::unique_ptr<WorldHolder, Freed> holder{(WorldHolder*)calloc(1, sizeof(WorldHolder))};
  holder->open = 1;
  GameplayFog pass = {nullptr, holder.get(), 1, fog};
  ASSERT_EQ(fog_pass_create(&pass), 0);
  RenderStateRecord* base = rig.d->state;
  EXPECT_EQ(fog_pass_draw(&pass, nullptr, 0), 0);
  EXPECT_EQ(rig.d->state, base);

  // A drawable object with the state stack full: the pass fails, the stack is as it was.
  WorldModel model = {};
  model.mesh_words[0] = 1;
  std::unique_ptr<WorldObject, Freed> object{(WorldObject*)calloc(1, sizeof(WorldObject))};
  object->lit.model = &model;
  object->model_link = &model;
  const void* objects[1] = {object.get()};
  while (draw_context_state_can_push(rig.d)) ASSERT_EQ(draw_context_state_push(rig.d), 0);
  RenderStateRecord* top = rig.d->state;
  EXPECT_EQ(fog_pass_draw(&pass, objects, 1), ZARN_EIO);
  EXPECT_EQ(rig.d->state, top);
  while (rig.d->state != base) ASSERT_EQ(draw_context_state_pop(rig.d), 0);
  // The renderer's own refusals.
  EXPECT_EQ(renderer_fog_draw(rig.d, nullptr, nullptr, 0), ZARN_EINVAL);
  RenderStateRecord record = render_state_default_record();
  EXPECT_EQ(renderer_fog_draw(rig.d, &record, nullptr, 1), ZARN_EINVAL);
  WorldObject* none[1] = {nullptr};
  EXPECT_EQ(renderer_fog_draw(rig.d, &record, none, 1), ZARN_EINVAL);
  EXPECT_EQ(rig.d->state, base) << "popped after a refused object";
  EXPECT_EQ(fog_pass_destroy(&pass), 0);
  product_state()->gfx_engine.module = nullptr;

  // The pass's words as the record the renderer draws under.
  renderer_fog_record(0x0000000A00000003ull, 0x10000007u, 42, &record);
  EXPECT_EQ(record.state, 3u);
  EXPECT_EQ(record.blend, 10u);
  EXPECT_EQ(record.control, 0x10000007u);
  EXPECT_EQ(record.textures[0], 42);
  EXPECT_EQ(record.textures[1], -1);
  renderer_fog_record(0, 0, 0xFFFF, &record);
  EXPECT_EQ(record.textures[0], -1) << "no mist loaded: no texture";
}

TEST(ProductCourseWorld, TheResetsTeardownGivesBackTheRewindAndTheHostSlotsItHolds) {
  WorldRig rig;
  ProductState* p = product_state();
  GameplayContext* g = rig.ctx.get();
  g->neighbours = &p->gameplay;
  ASSERT_EQ(platform_mutex_init(&rig.module->mutex), 0);
  std::unique_ptr<ScriptHost> host{new ScriptHost()};
  script_host_init(host.get());
  host->open = 1;
  host->borrows = 1;  // the reset's borrow
  rig.module->script_host = host.get();
  WorldHolder holder{};
  holder.open = 1;
  g->course_slots.world = &holder;
  // A reset stopped in its slot phase: the rewind open, slot 3 held by the block.
  int owner = 0;
  GameplayCourseResetBlock& b = g->course_reset;
  b.owner = &owner;
  b.phase = 12;
  b.world_open = 1;
  b.slot_mask = 1u << 3;
  b.host = host.get();
  host->slots.slots[3].owner = &g->course_reset;
  host->slots.slots[2].owner = &owner;  // not the block's: left alone

  StepResult out{};
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = gameplay_course_reset_teardown(g, &owner, &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(host->slots.slots[3].owner, nullptr);
  EXPECT_EQ(host->slots.slots[2].owner, (void*)&owner);
  EXPECT_EQ(host->borrows, 0u);
  EXPECT_EQ(b.owner, nullptr);
  EXPECT_EQ(b.slot_mask, 0u);
  rig.module->script_host = nullptr;
  platform_mutex_destroy(&rig.module->mutex);
}
