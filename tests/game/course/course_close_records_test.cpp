// The course close and the module retire over the landed closes: the course-side records
// the real load and build states open are all given back, nothing stays allocated and
// every holder count, borrow and the host's course count is back to zero. Entries whose
// owners are not built stand in as absent records (done at once).
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <memory>

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/course_sections.h"
#include "game/world/fog_pass.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_emitters.h"
#include "gfx/world/lens_batch.h"
#include "host/common/status.h"
#include "tests/support/course_load_doubles.h"
#include "tests/support/course_world_rig.h"

namespace {

struct Counts {
  uint32_t surfaces_destroyed = 0;
  uint32_t sound_returns = 0;
  uint32_t world_closes = 0;
  uint32_t borrows_at_world_close = UINT32_MAX;  // what the holder still lent when it closed
};
Counts g_counts;

int absent_check(void*, GameplayLoader*, GameplayCheck) { return 0; }
int absent_call(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult* out) {
  out->done = 1;
  return 0;
}
uintptr_t absent_word(void*, GameplayLoader*, GameplayWord) { return 0; }

uint32_t lent(const WorldHolder* h) {
  return h->effects + h->actors + h->player + h->avalanche + h->contact + h->view + h->setting + h->trigger +
         h->sky + h->course_borrows + h->tail;
}

// The world close stands in for the holder's own (its streamer is not built): it shows what
// the holder still lends when the course lets go of it.
int world_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  WorldHolder* h = l->load.link.context->course_slots.world;
  ++g_counts.world_closes;
  g_counts.borrows_at_world_close = lent(h);
  out->done = 1;
  return 0;
}
int sound_return_entry(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult* out) {
  ++g_counts.sound_returns;
  out->done = 1;
  return 0;
}

// The landed table, with the unbuilt entries answering as absent records.
GameplayLoadOps landed_with_absent() {
  GameplayLoadOps absent{};
  gameplay_load_ops_fill_all(&absent, absent_check, absent_call, absent_word);
  absent.step_sources = [](void*, GameplayLoader*, GameplayStepSources*) { return 0; };
  absent.session_busy = [](void*, GameplayLoader*, uint32_t f[GAMEPLAY_SESSION_BUSY_FIELDS]) {
    memset(f, 0, GAMEPLAY_SESSION_BUSY_FIELDS * sizeof *f);
    return 0;
  };
  absent.rider_holds_borrow = [](void*, GameplayLoader*, uint32_t) { return 0; };
  absent.rider_retire = [](void*, GameplayLoader*, uint32_t, StepResult* out) {
    out->done = 1;
    return 0;
  };
  GameplayLoadOps t = *gameplay_load_ops_landed();
  const GameplayLoadOps* unbuilt = gameplay_load_ops_unbuilt();
  static_assert(sizeof(GameplayLoadOps) % sizeof(void*) == 0, "a table of pointers");
  const size_t n = sizeof(GameplayLoadOps) / sizeof(void*);
  auto* out = reinterpret_cast<unsigned char*>(&t);
  const auto* u = reinterpret_cast<const unsigned char*>(unbuilt);
  const auto* a = reinterpret_cast<const unsigned char*>(&absent);
  for (size_t i = 1; i < n; ++i) {
    size_t at = i * sizeof(void*);
    if (memcmp(out + at, u + at, sizeof(void*)) == 0) memcpy(out + at, a + at, sizeof(void*));
  }
  t.world_close = world_close_entry;
  t.sound_return_world = sound_return_entry;
  // The rig's module has no services or threads: the checks of those are tested on their own.
  for (auto entry : {&GameplayLoadOps::check_begin_links, &GameplayLoadOps::check_attach,
                     &GameplayLoadOps::check_starting, &GameplayLoadOps::check_phase2,
                     &GameplayLoadOps::check_ready_words, &GameplayLoadOps::check_job_running,
                     &GameplayLoadOps::check_detach, &GameplayLoadOps::check_activation_handover,
                     &GameplayLoadOps::check_activation_call, &GameplayLoadOps::check_retire_call,
                     &GameplayLoadOps::check_retire_merge, &GameplayLoadOps::check_retire_idle})
    t.*entry = absent_check;
  return t;
}

uint8_t g_lens_word;
LensSettingsBlock g_lens{};

struct CloseFixture {
  CourseLoadRig rig;
  CourseWorldRig world;
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader()};
  GameplayLoadOps table = landed_with_absent();
  const GameplayLoadOps* table_before;
  GameplayServiceOps services = *gameplay_service_ops_landed();
  FogPassOps fog = *fog_pass_ops_unbuilt();
  RenderSettings settings{};
  CourseSoundGroup groups[2] = {};
  uint8_t lights_word = 0;
  GameplayContext* ctx;
  WorldHolder* holder;
  Course* course;

  CloseFixture() {
    g_counts = Counts{};
    ctx = rig.context;
    holder = rig.doubles.holder;
    course = &loader->load.course;
    table_before = gameplay_load_ops_install(&table);
    services.surfaces_destroy = [](void*, GameplayContext*, void*) {
      ++g_counts.surfaces_destroyed;
      return 0;
    };
    gameplay_service_ops_install(&services);
    fog.links_ready = [](void*) { return 0; };
    fog.run_on_renderer = [](void*, int (*fn)(void*), void* arg) { return fn(arg); };
    fog.sprite_state = [](void*, uint64_t* state, uint32_t* companion) {
      *state = 0;
      *companion = 0;
      return 0;
    };
    fog.effect_texture = [](void*, const char*, uint16_t* selector) {
      *selector = 1;
      return 0;
    };
    CourseOps& ops = rig.doubles.ops;
    ops.fog_ops = &fog;
    ops.lens_settings = [](void*, GameplayContext*) -> const LensSettingsBlock* { return &g_lens; };
    ops.lens_ops = (const LensBatchOps*)&g_lens_word;  // only its presence is read
    // The archive cell is the course load's own (state 23), as the landed entry gives it.
    ops.archive_cell = course_ops_landed()->archive_cell;
    ops.session_undo = [](void*, PlayersLoad*, int32_t* done) {
      *done = 1;
      return 0;
    };
    // The reset's session step is the landed one; the other steps' owners are doubles.
    ops.reset_step = [](void*, PlayersLoad* p, uint32_t step, int32_t* done) {
      *done = 1;
      return step == 5 ? course_players_reset_step_run(p, step, done) : 0;
    };
    holder->open = 1;
    holder->bound = 1;
    holder->stream.open = 1;
    holder->stream.world.initialised = 1;
    holder->render_settings = &settings;
    holder->light_table = (WorldLights*)&lights_word;  // attached already
    strcpy(groups[0].name, "s01");
    strcpy(groups[1].name, "s02");
    holder->stream.world.groups = {groups, 2};
  }
  ~CloseFixture() {
    gameplay_load_ops_install(table_before);
    gameplay_service_ops_install(nullptr);
    world.world.emitter_set = nullptr;
    GameStepResult result{};
    world.close_until_done(&result);
  }

  int begin() {
    return course_load_begin(&loader->load, ctx, rig.holder_storage, rig.region, rig.sound, rig.host, nullptr,
                             nullptr);
  }

  // What the real load and build states open: the player world, the handle table and the
  // archive cell of the course load; the course world with its archive mounted in that
  // cell; the sky, the streaming record, the emitter set (registered with the streamed
  // world), the attached player world, the fog pass and the lens batch of the build; the
  // players load with its race session.
  void open_all() {
    ASSERT_EQ(begin(), 0);
    CourseLoader* l = &loader->load;
    for (uint32_t state : {6u, 20u, 23u}) ASSERT_EQ(course_load_state_run(l, state), 0) << state;
    ASSERT_EQ(course_world_open(course, ctx, rig.sound, rig.host, nullptr, 0, 0), 0);
    FileJob mount{};
    mount.kind = FILE_JOB_MOUNT;
    mount.priority = COURSE_MOUNT_PRIORITY;
    mount.target = course->archive_path;
    mount.name = "";
    ASSERT_EQ(course_archive_job(course, &mount), 0);
    ASSERT_NE(*l->archive_cell, nullptr);
    ASSERT_TRUE(world.create(1, 1));
    holder->stream.world.world = &world.world;
    ctx->course_slots.world = holder;  // as the course load's world open leaves it
    ctx->course_slots.surfaces = calloc(1, 32);
    for (uint32_t state : {8u, 9u, 11u, 12u, 13u, 16u, 17u}) {
      ASSERT_EQ(course_build_state_run(course, state), 0) << state;
    }
    ASSERT_NE(ctx->streaming, nullptr);
    ASSERT_NE(course->emitter_set, nullptr);
    ASSERT_NE(course->fog.pass, nullptr);
    ASSERT_NE(ctx->course_slots.lens, nullptr);
    ASSERT_EQ(l->player_world_state, 2u);
    EXPECT_EQ(holder->player, 1u);  // the player-world link
    EXPECT_EQ(holder->course_borrows, 1u);
    EXPECT_EQ(holder->tail, 1u);
    EXPECT_EQ(rig.doubles.host_counter, 1u);
    course->state = COURSE_BUILT;
    RiderStepContext step{};
    step.context = ctx;
    ASSERT_EQ(players_load_begin(&l->players, course, &step, rig.links, rig.link_a, rig.roster, &rig.link_b), 0);
    ctx->course = &lights_word;  // the session names a course world
    int32_t done = 0;
    ASSERT_EQ(course_players_state_run(&l->players, 4, &done), 0);
    ASSERT_NE(ctx->session_link, nullptr);
  }

  int retire(int limit = 50) {
    int rc = 0;
    for (int i = 0; i < limit; ++i) {
      StepResult r{};
      rc = gameplay_module_retire(loader.get(), &r);
      if (r.done) return rc;
      if (rc != 0 && rc != ZARN_EBUSY) return rc;
    }
    return ZARN_ETIMEDOUT;
  }

  void expect_all_given_back() {
    EXPECT_EQ(g_counts.world_closes, 1u);
    EXPECT_EQ(g_counts.borrows_at_world_close, 0u);
    EXPECT_EQ(lent(holder), 0u);
    EXPECT_EQ(rig.doubles.host_counter, 0u);
    EXPECT_EQ(g_counts.sound_returns, (uint32_t)rig.doubles.sound_borrows);
    EXPECT_EQ(g_counts.surfaces_destroyed, 1u);
    EXPECT_EQ(ctx->streaming, nullptr);
    EXPECT_EQ(ctx->course_slots.sky, nullptr);
    EXPECT_EQ(ctx->course_slots.lens, nullptr);
    EXPECT_EQ(ctx->course_slots.surfaces, nullptr);
    EXPECT_EQ(ctx->course_slots.parked_surfaces, nullptr);
    EXPECT_EQ(ctx->course_slots.world, nullptr);
    EXPECT_EQ(ctx->course_slots.loader, nullptr);
    EXPECT_EQ(ctx->session_link, nullptr);
    EXPECT_EQ(ctx->session.initialised, 0u);
    EXPECT_EQ(holder->course, nullptr);
    // The course-load part is zeroed: the records it named are gone (ASan shows they were freed).
    EXPECT_EQ(loader->load.player_world, nullptr);
    EXPECT_EQ(loader->load.handle_table, nullptr);
    EXPECT_EQ(loader->load.archive_cell, nullptr);
    EXPECT_EQ(loader->load.course.emitter_set, nullptr);
    EXPECT_EQ(loader->load.players.context, nullptr);
    EXPECT_EQ(rig.doubles.calls("unmount").size(), 1u);
  }
};

}  // namespace

TEST(CourseCloseRecords, TheRetireGivesBackEveryRecordTheLoadOpened) {
  CloseFixture f;
  f.open_all();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(f.retire(), 0);
  f.expect_all_given_back();
  // Done stays done.
  StepResult r{};
  EXPECT_EQ(gameplay_module_retire(f.loader.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(g_counts.world_closes, 1u);
}

namespace {

// A record still held by someone else: the retire refuses at its stage, every call, until it
// is let go, and then gives everything back.
struct HeldCase {
  const char* name;
  void (*hold)(CloseFixture& f);
  void (*release)(CloseFixture& f);
};

const HeldCase kHeld[] = {
    {"emitter set in use",
     [](CloseFixture& f) { f.course->emitter_set->uses = 1; },
     [](CloseFixture& f) { f.course->emitter_set->uses = 0; }},
    {"handle in use", [](CloseFixture& f) { f.loader->load.handle_table->used = 1; },
     [](CloseFixture& f) { f.loader->load.handle_table->used = 0; }},
    {"rider borrows the context",
     [](CloseFixture& f) {
       ++f.ctx->course_slots.rider_borrows;
     },
     [](CloseFixture& f) { --f.ctx->course_slots.rider_borrows; }},
    {"streaming transport under way", [](CloseFixture& f) {
       ((CourseStreamingRecord*)f.ctx->streaming)->transport.state = 3;
     },
     [](CloseFixture& f) { ((CourseStreamingRecord*)f.ctx->streaming)->transport.state = 0; }},
};

}  // namespace

TEST(CourseCloseRecords, AHeldRecordStopsTheRetireUntilItIsLetGo) {
  for (const HeldCase& c : kHeld) {
    SCOPED_TRACE(c.name);
    gameplay_retire_logs_reset();
    CloseFixture f;
    f.open_all();
    if (::testing::Test::HasFatalFailure()) return;
    c.hold(f);
    for (int i = 0; i < 3; ++i) {
      StepResult r{};
      EXPECT_EQ(gameplay_module_retire(f.loader.get(), &r), ZARN_EBUSY);
      EXPECT_EQ(r.done, 0u);
    }
    c.release(f);
    ASSERT_EQ(f.retire(), 0);
    f.expect_all_given_back();
  }
  gameplay_retire_logs_reset();
}

// The closes written beside their opens: their refusals and an absent record.
TEST(CourseCloseRecords, ClosesOfTheLoadsOwnRecords) {
  CloseFixture f;
  ASSERT_EQ(f.begin(), 0);
  CourseLoader* l = &f.loader->load;
  // Absent records are closed at once.
  EXPECT_EQ(player_world_close(l), 0);
  EXPECT_EQ(player_world_free(l), 0);
  EXPECT_EQ(course_handle_table_close(l), 0);
  EXPECT_EQ(course_archive_cell_free(l), 0);
  EXPECT_EQ(course_streaming_cancel(f.ctx), 0);
  EmitterListenerSet* none = nullptr;
  EXPECT_EQ(emitter_set_destroy(&none, nullptr, nullptr), 0);

  // The player world: free refuses while attached; close detaches and keeps it open.
  ASSERT_EQ(course_load_state_run(l, 6), 0);
  f.ctx->course_slots.surfaces = &f.lights_word;
  f.ctx->course_slots.world = f.holder;
  ASSERT_EQ(player_world_attach(f.ctx), 0);
  EXPECT_EQ(player_world_free(l), ZARN_EBUSY);
  f.ctx->course_slots.rider_borrows = 1;
  EXPECT_EQ(player_world_close(l), ZARN_EBUSY);  // a rider borrows before the release
  f.ctx->course_slots.players_released = 1;
  EXPECT_EQ(player_world_close(l), 0);
  EXPECT_EQ(f.holder->player, 0u);
  EXPECT_EQ(l->player_world_state, 1u);
  EXPECT_EQ(player_world_free(l), ZARN_EBUSY);  // the rider still borrows
  f.ctx->course_slots.rider_borrows = 0;
  EXPECT_EQ(player_world_free(l), ZARN_EBUSY);  // the holder is still there
  f.ctx->course_slots.world = nullptr;
  EXPECT_EQ(player_world_free(l), 0);
  EXPECT_EQ(l->player_world, nullptr);
  f.ctx->course_slots.surfaces = nullptr;

  // The archive cell goes only once empty.
  ASSERT_EQ(course_load_state_run(l, 23), 0);
  *l->archive_cell = &f.lights_word;
  EXPECT_EQ(course_archive_cell_free(l), ZARN_EBUSY);
  *l->archive_cell = nullptr;
  EXPECT_EQ(course_archive_cell_free(l), 0);
  EXPECT_EQ(l->archive_cell, nullptr);

  // A registered set waits for the streamed world's holder to close.
  EmitterListenerSet* set = nullptr;
  ASSERT_EQ(emitter_set_create(f.ctx, &f.settings, &set), 0);
  uint32_t registered = 1;
  EXPECT_EQ(emitter_set_destroy(&set, &registered, f.holder), ZARN_EBUSY);
  f.holder->stream.open = 0;
  EXPECT_EQ(emitter_set_destroy(&set, &registered, f.holder), 0);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(registered, 0u);
  f.ctx->course_slots.loader = nullptr;
}
