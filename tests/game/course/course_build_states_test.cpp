// The build's states on the landed owners: a real streamed course world, holder, course
// streaming record and lens batch under the course-load doubles.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "game/course/course_load.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/world_emitters.h"
#include "gfx/draw/draw_context.h"
#include <memory>

#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_random.h"
#include "game/loop/game_module.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "gfx/world/lens_batch.h"
#include "host/common/status.h"
#include "tests/support/course_load_doubles.h"
#include "tests/support/course_world_rig.h"

namespace {

uint8_t g_scope_word;
LensSettingsBlock g_lens{};
const LensBatchOps* g_lens_ops = (const LensBatchOps*)&g_lens;  // only its presence is read

struct BuildFixture {
  CourseLoadRig rig;
  CourseWorldRig world;
  Course* course;
  WorldHolder* holder;
  CourseSoundGroup groups[2] = {};

  BuildFixture() {
    course = &rig.loader->course;
    holder = rig.doubles.holder;
    rig.context->course_slots.world = holder;
    course->context = rig.context;
    course->sound = rig.sound;
    course->script_host = rig.host;
    memset(course->event_slots, 0xff, sizeof course->event_slots);
    holder->open = 1;
    holder->stream.open = 1;
    holder->stream.world.initialised = 1;
    strcpy(groups[0].name, "s01");
    strcpy(groups[1].name, "s02");
    holder->stream.world.groups = {groups, 2};
  }
  ~BuildFixture() {
    free(rig.context->streaming);
    rig.context->streaming = nullptr;
    lens_batch_destroy(&rig.context->course_slots.lens);
    course->context = nullptr;
  }
  int run(uint32_t state) { return course_build_state_run(course, state); }
};

}  // namespace

TEST(CourseBuildStates, BindTheStreamedWorldOnce) {
  BuildFixture f;
  // Without a streamed world the world's states refuse.
  for (uint32_t state : {4u, 5u, 6u, 7u}) EXPECT_EQ(f.run(state), ZARN_EINVAL) << state;
  ASSERT_TRUE(f.world.create(1, 1));
  f.holder->stream.world.world = &f.world.world;

  EXPECT_EQ(f.run(5), 0);
  EXPECT_EQ(f.world.world.sound, f.rig.sound);
  EXPECT_EQ(f.course->world_sound_borrowed, 1u);

  EXPECT_EQ(f.run(6), 0);
  EXPECT_EQ(f.world.world.parameter_record, (void*)f.rig.module->world_parameters);
  EXPECT_EQ(f.run(6), ZARN_EBUSY);  // taken once

  EXPECT_EQ(f.run(7), ZARN_ENOTSUP);  // the script host's target is not reachable yet
  f.rig.doubles.ops.scope_target = [](void*, void*) -> void* { return &g_scope_word; };
  EXPECT_EQ(f.run(7), 0);
  EXPECT_EQ(f.world.world.scope_target, (void*)&g_scope_word);
  EXPECT_EQ(f.world.world.scope_data, (void*)f.course->event_slots);
  EXPECT_EQ(f.run(7), ZARN_EBUSY);

  EXPECT_EQ(f.run(12), ZARN_EINVAL);  // no set made yet
  EXPECT_EQ(f.run(11), ZARN_EINVAL);  // the holder has no render settings
  RenderSettings settings{};
  const float origin[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  memcpy(settings.job_origin, origin, sizeof origin);
  f.holder->render_settings = &settings;
  ASSERT_EQ(f.run(11), 0);
  EmitterListenerSet* set = f.course->emitter_set;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(memcmp(set->last[0], origin, sizeof origin), 0);
  EXPECT_EQ(memcmp(set->last[1], origin, sizeof origin), 0);
  EXPECT_EQ(f.run(11), ZARN_EBUSY);
  EXPECT_EQ(f.course->emitter_set, set);
  EXPECT_EQ(f.run(12), 0);
  EXPECT_EQ(f.world.world.emitter_set, (void*)set);
  EXPECT_EQ(f.run(12), 0);  // already registered
  EXPECT_EQ(f.course->emitter_registered, 1u);
  // The close undoes these links in its own order; here they are let go before the world closes.
  f.world.world.sound = nullptr;
  f.world.world.parameter_record = nullptr;
  f.world.world.scope_target = nullptr;
  f.world.world.scope_data = nullptr;
  f.world.world.emitter_set = nullptr;
  EXPECT_EQ(emitter_listener_set_free(set), 0);
  free(set);
  f.holder->render_settings = nullptr;
  GameStepResult result{};
  EXPECT_EQ(f.world.close_until_done(&result), 0);
}

TEST(CourseBuildStates, StreamingOpenCountsItselfInTheHolder) {
  BuildFixture f;
  // The holder has no light table and none is reachable: nothing is made.
  EXPECT_EQ(f.run(9), ZARN_ENODATA);
  EXPECT_EQ(f.rig.context->streaming, nullptr);
  f.holder->light_table = (WorldLights*)&g_lens;  // attached already
  f.holder->course_borrows = UINT32_MAX;
  EXPECT_EQ(f.run(9), ZARN_EOVERFLOW);
  EXPECT_EQ(f.rig.context->streaming, nullptr);
  f.holder->course_borrows = 0;
  // A streamed world that is not set up leaves no record behind.
  f.holder->stream.world.initialised = 0;
  EXPECT_EQ(f.run(9), ZARN_EINVAL);
  EXPECT_EQ(f.rig.context->streaming, nullptr);
  EXPECT_EQ(f.holder->course_borrows, 0u);
  f.holder->stream.world.initialised = 1;

  ASSERT_EQ(f.run(8), 0);  // the sky the sections select into
  ASSERT_EQ(f.run(9), 0);
  auto* r = (CourseStreamingRecord*)f.rig.context->streaming;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(f.holder->course_borrows, 1u);
  EXPECT_EQ(r->sections.holder, f.holder);
  EXPECT_EQ(r->sections.sky, f.rig.context->course_slots.sky);
  EXPECT_EQ(r->groups.row, (int32_t)COURSE_ROW_NONE);
  EXPECT_EQ(f.run(9), ZARN_EBUSY);
  EXPECT_EQ(f.holder->course_borrows, 1u);
  free(f.rig.context->course_slots.sky);
  f.rig.context->course_slots.sky = nullptr;
  f.holder->light_table = nullptr;
}

TEST(CourseBuildStates, LensFogAndSettingNeedTheirRenderers) {
  BuildFixture f;
  EXPECT_EQ(f.run(17), ZARN_ENOTSUP);
  f.rig.doubles.ops.lens_settings = [](void*, GameplayContext*) -> const LensSettingsBlock* { return &g_lens; };
  EXPECT_EQ(f.run(17), ZARN_ENOTSUP);  // no lens renderer
  f.rig.doubles.ops.lens_ops = g_lens_ops;
  EXPECT_EQ(f.run(17), 0);
  EXPECT_NE(f.rig.context->course_slots.lens, nullptr);
  EXPECT_EQ(f.run(17), ZARN_EBUSY);
  // The fog and the setting take the course's holder and answer their unbuilt renderers.
  EXPECT_EQ(f.run(16), ZARN_ENOTSUP);
  EXPECT_EQ(f.course->fog.holder, f.holder);
  EXPECT_EQ(f.course->fog.pass, nullptr);
  EXPECT_EQ(f.run(18), ZARN_EINVAL);  // the holder is not bound to a region
  EXPECT_EQ(f.course->setting.light_state, nullptr);
  // States outside the table refuse.
  for (uint32_t state : {0u, 1u, 14u, 15u, 19u}) EXPECT_EQ(f.run(state), ZARN_EINVAL) << state;
}

namespace {

struct MeterCalls {
  uint32_t inits = 0;
  float scale = 0.0f;
};
MeterCalls g_meter;

}  // namespace

// The course-load states on their landed owners; the owners not built yet answer 129.
TEST(CourseLoadStates, MeterSectionHandleTableAndArchiveCell) {
  CourseLoadRig rig;
  CourseLoader* l = rig.loader.get();
  ASSERT_EQ(rig.begin_load(), 0);

  // State 1: the loop's meter, reset with its time scale and eased toward the course's share.
  EXPECT_EQ(course_load_state_run(l, 1), ZARN_EINVAL);  // no loop to show it
  GameGraphicsOps gfx{};
  gfx.load_meter_init = [](void*, LoadMeter* m, float scale) {
    *m = LoadMeter{};
    m->time_scale = scale;
    ++g_meter.inits;
  };
  GameNeighbours neighbours{};
  neighbours.graphics = &gfx;
  GameLoop loop{};
  loop.neighbours = &neighbours;
  loop.meter.target = 20.0f;
  ModuleLinks links{};
  links.loop = &loop;
  rig.module->links = &links;
  EXPECT_EQ(course_load_state_run(l, 1), 0);
  EXPECT_EQ(g_meter.inits, 1u);
  EXPECT_EQ(loop.meter.time_scale, 13.2f);
  EXPECT_EQ(loop.meter.target, 43.5f);

  // State 7: section 0 must be there.
  rig.doubles.section0 = 0;
  EXPECT_EQ(course_load_state_run(l, 7), ZARN_ENODATA);
  rig.doubles.section0 = 1;
  EXPECT_EQ(course_load_state_run(l, 7), 0);
  // State 3 and 9 need the draw context and the game data of the services.
  EXPECT_EQ(course_load_state_run(l, 3), ZARN_EINVAL);
  EXPECT_EQ(course_load_state_run(l, 9), ZARN_EINVAL);

  // State 20: 64 entries chained free, each tagged.
  ASSERT_EQ(course_load_state_run(l, 20), 0);
  CourseHandleTable* t = l->handle_table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->capacity, 64u);
  EXPECT_EQ(t->free_head, 0u);
  uint32_t walked = 0;
  for (uint32_t i = t->free_head; i < COURSE_HANDLES; i = t->entries[i].next) {
    EXPECT_EQ(t->entries[i].tag, 128u);
    ++walked;
  }
  EXPECT_EQ(walked, 64u);
  EXPECT_EQ(course_load_state_run(l, 20), ZARN_EBUSY);
  EXPECT_EQ(l->handle_table, t);

  // State 23: the context's archive cell, which the course's mount then keeps its archive in.
  const CourseOps* landed = course_ops_landed();
  EXPECT_EQ(landed->archive_cell(landed->context, rig.context), nullptr);
  ASSERT_EQ(course_load_state_run(l, 23), 0);
  ASSERT_NE(l->archive_cell, nullptr);
  EXPECT_EQ(*l->archive_cell, nullptr);
  EXPECT_EQ(landed->archive_cell(landed->context, rig.context), l->archive_cell);
  EXPECT_EQ(course_load_state_run(l, 23), ZARN_EBUSY);

  // The states whose owners are not built answer 129; states outside the table refuse.
  for (uint32_t state : {2u, 5u, 8u, 10u, 11u, 12u, 13u, 15u, 16u, 17u, 18u, 19u, 22u}) {
    EXPECT_EQ(course_load_state_run(l, state), ZARN_ENOTSUP) << state;
  }
  for (uint32_t state : {0u, 4u, 14u, 21u, 24u}) EXPECT_EQ(course_load_state_run(l, state), ZARN_EINVAL) << state;
  // The script host's bind runs on the table it is given: an inactive context refuses.
  CourseScriptBindOps bind = *course_script_bind_ops_unbuilt();
  bind.words = [](void*, CourseScriptBindWords* out) {
    *out = CourseScriptBindWords{};
    return 0;
  };
  rig.doubles.ops.script_bind_ops = &bind;
  EXPECT_EQ(course_load_state_run(l, 5), ZARN_EINVAL);
  EXPECT_EQ(l->script_bind.stage, 0u);

  free(l->handle_table);
  free(l->archive_cell);
  rig.module->links = nullptr;
  rig.context->course_slots.loader = nullptr;
}

// The players-load states on their landed owners; the replay and rider owners answer 129.
TEST(PlayersLoadStates, SessionSeedPathSessionAndMeter) {
  CourseLoadRig rig;
  PlayersLoad* p = &rig.loader->players;
  p->context = rig.context;
  int32_t done = 0;

  // State 4: the context's own race session, named in the step context.
  EXPECT_EQ(course_players_state_run(p, 4, &done), ZARN_EINVAL);  // no course world yet
  EXPECT_EQ(rig.context->session_link, nullptr);
  uint8_t world_word = 0;
  rig.context->course = &world_word;
  ASSERT_EQ(course_players_state_run(p, 4, &done), 0);
  EXPECT_EQ(rig.context->session_link, &rig.context->session);
  EXPECT_EQ(p->step_context.session, &rig.context->session);
  EXPECT_EQ(course_players_state_run(p, 4, &done), ZARN_EBUSY);

  // State 3: the event's generator seeded from the render settings' one, on the renderer.
  EXPECT_EQ(course_players_state_run(p, 3, &done), ZARN_EINVAL);  // no event mode
  auto mode = std::make_unique<EventMode>();
  rig.module->event_mode = mode.get();
  RenderSettings settings{};
  random_seed(&settings.random, 12345);
  rig.context->course_slots.world = rig.doubles.holder;
  rig.doubles.holder->render_settings = &settings;
  GameRandom drawn = settings.random;
  auto reference = std::make_unique<EventMode>();
  event_mode_random_seed(reference.get(), random_next(&drawn));
  ASSERT_EQ(course_players_state_run(p, 3, &done), 0);
  EXPECT_EQ(memcmp(&settings.random, &drawn, sizeof drawn), 0);  // one value drawn
  EXPECT_EQ(memcmp(&mode->random, &reference->random, sizeof drawn), 0);
  rig.doubles.holder->render_settings = nullptr;
  rig.context->course_slots.world = nullptr;
  EXPECT_EQ(rig.doubles.calls("section 7").size(), 2u);  // asked on each try

  // State 5 binds the session to the streamed world's paths, which is not there.
  EXPECT_EQ(course_players_state_run(p, 5, &done), ZARN_EINVAL);

  // State 7: the meter's share once the riders are set up.
  GameLoop loop{};
  loop.meter.target = 43.5f;
  ModuleLinks links{};
  links.loop = &loop;
  rig.module->links = &links;
  ASSERT_EQ(course_players_state_run(p, 7, &done), 0);
  EXPECT_EQ(loop.meter.target, 55.0f);
  EXPECT_EQ(loop.meter.previous_target, 43.5f);
  // State 2 needs the services' draw context.
  EXPECT_EQ(course_players_state_run(p, 2, &done), ZARN_EINVAL);

  for (uint32_t state : {1u, 51u, 6u, 8u, 9u, 91u, 94u, 95u, 96u}) {
    EXPECT_EQ(course_players_state_run(p, state, &done), ZARN_ENOTSUP) << state;
  }
  for (uint32_t state : {0u, 10u, 90u, 92u, 93u, 97u}) {
    EXPECT_EQ(course_players_state_run(p, state, &done), ZARN_EINVAL) << state;
  }
  // Reset step 5: the session's riders and set-ups undone by their owner first, then the
  // session itself goes and the context and step context forget it.
  EXPECT_EQ(course_players_reset_step_run(p, 5, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.context->session_link, &rig.context->session);  // not released under live riders
  rig.doubles.ops.session_undo = [](void*, PlayersLoad*, int32_t* d) {
    *d = 0;
    return 0;
  };
  EXPECT_EQ(course_players_reset_step_run(p, 5, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.context->session_link, &rig.context->session);
  rig.doubles.ops.session_undo = [](void*, PlayersLoad*, int32_t*) { return 0; };
  EXPECT_EQ(course_players_reset_step_run(p, 5, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.context->session_link, nullptr);
  EXPECT_EQ(p->step_context.session, nullptr);
  EXPECT_EQ(rig.context->session.initialised, 0u);
  EXPECT_EQ(course_players_reset_step_run(p, 5, &done), 0);  // nothing left to undo
  // The steps whose record is absent are done at once; the others answer their owners.
  for (uint32_t step : {1u, 4u, 6u}) {
    EXPECT_EQ(course_players_reset_step_run(p, step, &done), 0) << step;
    EXPECT_EQ(done, 1);
  }
  EXPECT_EQ(course_players_reset_step_run(p, 0, &done), ZARN_ENOTSUP);
  EXPECT_EQ(course_players_reset_step_run(p, 3, &done), ZARN_ENOTSUP);
  EXPECT_EQ(course_players_reset_step_run(p, 2, &done), ZARN_EINVAL);
  EXPECT_EQ(course_players_reset_step_run(p, 7, &done), ZARN_EINVAL);
  rig.module->links = nullptr;
  rig.module->event_mode = nullptr;
  rig.context->course = nullptr;
  p->context = nullptr;
}

// The player-world record: opened by the course load, linked by the build to the holder as
// the scene's collision query user (the holder's player count and the sample cache).

// State 4 gives the context the links the race session reads: the streamed course world and
// the loader's step context; a link already set is kept, and a refused session takes back
// what was filled.
TEST(PlayersLoadStates, TheSessionsContextLinksComeFromTheLoadedCourseAndTheStepContext) {
  CourseLoadRig rig;
  PlayersLoad* p = &rig.loader->players;
  p->context = rig.context;
  GameplayContext* g = rig.context;
  uint8_t words[9] = {};
  RiderStepContext& k = p->step_context;
  k.course_record = &words[0];
  k.scene_record = &words[1];
  k.world_path = &words[2];
  k.view = &words[3];
  k.profile = &words[4];
  k.session_state = &words[5];
  k.event_tables = &words[6];
  k.sound = &words[7];
  uint8_t own_view = 0;
  g->view = &own_view;
  int32_t done = 0;
  EXPECT_EQ(course_players_state_run(p, 4, &done), ZARN_EINVAL) << "no course world streamed";
  EXPECT_EQ(g->course_record, nullptr) << "taken back";
  EXPECT_EQ(g->sound, nullptr);
  EXPECT_EQ(g->view, &own_view) << "a link set before the fill is not taken back";
  g->course_slots.world = rig.doubles.holder;
  CourseWorld* streamed = reinterpret_cast<CourseWorld*>(&words[8]);
  rig.doubles.holder->stream.world.world = streamed;
  ASSERT_EQ(course_players_state_run(p, 4, &done), 0);
  EXPECT_EQ(g->course, streamed);
  const struct {
    const char* name;
    void* got;
    void* want;
  } rows[] = {
      {"course record", g->course_record, &words[0]}, {"scene record", g->scene_record, &words[1]},
      {"world holder", g->world_holder, &words[2]},   {"view (kept)", g->view, &own_view},
      {"profile", g->profile, &words[4]},             {"session state", g->session_state, &words[5]},
      {"event tables", g->event_tables, &words[6]},   {"sound", g->sound, &words[7]},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  EXPECT_EQ(g->session_link, &g->session);
  EXPECT_EQ(race_session_release(&g->session), 0);
  rig.doubles.holder->stream.world.world = nullptr;
  g->course_slots.world = nullptr;
}
TEST(CourseLoadStates, PlayerWorldOpensThenAttachesOnce) {
  BuildFixture f;
  CourseLoader* l = f.rig.loader.get();
  ASSERT_EQ(f.rig.begin_load(), 0);
  ASSERT_EQ(course_load_state_run(l, 6), 0);
  PlayerWorld* w = l->player_world;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->cache.entries, nullptr);  // the link makes it
  EXPECT_EQ(l->player_world_state, 1u);
  EXPECT_EQ(course_load_state_run(l, 6), ZARN_EBUSY);
  EXPECT_EQ(l->player_world, w);

  EXPECT_EQ(f.run(13), ZARN_EINVAL);  // no surface set yet
  uint8_t surfaces = 0, settings = 0;
  f.rig.context->course_slots.surfaces = &surfaces;
  f.rig.context->course_slots.players_released = 1;
  EXPECT_EQ(f.run(13), ZARN_EBUSY);
  f.rig.context->course_slots.players_released = 0;
  f.holder->bound = 1;
  f.holder->render_settings = (RenderSettings*)&settings;
  ASSERT_EQ(f.run(13), 0);
  EXPECT_EQ(w->holder, f.holder);
  EXPECT_NE(w->cache.entries, nullptr);
  EXPECT_EQ(f.holder->player, 1u);
  EXPECT_EQ(f.holder->contact, 0u);
  EXPECT_EQ(l->player_world_state, 2u);
  EXPECT_EQ(f.run(13), ZARN_EBUSY);  // attached once
  EXPECT_EQ(f.holder->player, 1u);

  terrain_sample_cache_free(&w->cache);
  free(w);
  f.rig.context->course_slots.surfaces = nullptr;
  f.rig.context->course_slots.loader = nullptr;
}
