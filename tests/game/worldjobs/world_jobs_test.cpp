/*
 * Checks the avalanche, environment and idle jobs of a presentation, and the dispatcher that opens
 * and closes them along with the snowfall. A Stage supplies the records a job site points at and
 * callbacks that answer from its own fields, so a test scripts a neighbour by setting a field and
 * reads back what the job asked for. Control runs from an open, through the node's operations or a
 * direct draw call, to a close, with errors returned as numbers. The avalanche control record and
 * neighbour table are process-wide, so each Stage saves and restores them.
 */
#include "game/worldjobs/world_jobs.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/snowfall/snowfall.h"
#include "game/tuning/world_job_defaults.h"

namespace {

// A presentation over a game module with an initialised avalanche system, the course's
// environment settings and scripted buckets, zone sets and renderer.
struct Stage {
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<GameplayContext> context = std::make_unique<GameplayContext>();
  std::unique_ptr<EnvironmentSettings> settings = std::make_unique<EnvironmentSettings>();
  PresentationRecord presentation{};
  WorldJobNeighbours ops{};
  WorldJobSite site{};
  AvalancheNeighbourOps avalanche_ops{};
  const AvalancheNeighbourOps* avalanche_before = nullptr;
  AvalancheControl control_before{};
  uint32_t emitters = 0;

  // Bucket count the scripted renderer reports. 7 is above the bucket index of all three jobs, so
  // an open passes this check unless a test lowers it.
  uint32_t buckets = 7;
  int refuses = 0;
  int insert_error = 0;
  std::vector<uint32_t> inserted;
  int unlinked = 0;
  int walking = 0;
  int holds = 1;
  uint32_t course = 3;
  const char* world = "glacier";
  std::vector<std::string> reloads;
  int run_links_calls = 0;
  int run_links_error = 0;
  float zone[2][ENVIRONMENT_ZONE_KINDS][ENVIRONMENT_ZONE_VALUES];
  int zone_missing = -1;  // the kind whose set is missing
  std::vector<uint32_t> zone_views;
  int transforms_error = 0;
  std::vector<uint32_t> programs;
  std::vector<TintQuad> quads;
  std::vector<float> tint_x;
  int tint_begin_answer = 0;
  int pool = 0;
  std::vector<uintptr_t> drawn;
  int begins = 0, ends = 0;

  Stage() {
    // The destructor writes this copy back, so a trigger or enable flag set by one test cannot
    // reach the next.
    control_before = *avalanche_control_get();
    *avalanche_control_get() = AvalancheControl{};
    avalanche_ops = *avalanche_neighbours_unbuilt();
    avalanche_ops.context = this;
    // Hands out made-up handles, 0x1000 for the first emitter and 0x1001 for the next, so each is
    // non-null and distinct and a draw can be matched to its chunk. They must not be dereferenced.
    // The table is installed before avalanche_system_init so that the emitters made there come
    // from here.
    avalanche_ops.trail_create = [](void* c, void** out) {
      *out = (void*)(uintptr_t)(0x1000 + ((Stage*)c)->emitters++);
      return 0;
    };
    avalanche_ops.emitter_release = [](void*, void*) { return 0; };
    avalanche_before = avalanche_neighbours_install(&avalanche_ops);
    EXPECT_EQ(avalanche_system_init(system()), 0);
    world_job_colour_defaults(&module->job_colour);
    context->module = module.get();
    presentation.context = context.get();
    settings->live = 1;
    settings->view_count = 1;
    settings->has_replay_manager = 1;
    settings->has_base_state = 1;
    settings->program_table_present = 1;
    // Each slot's value follows from its place: view 0, row 1, value 2 holds 0.25 + 0.18 = 0.43,
    // and the same slot of view 1 is 0.25 higher. That makes a value routed from the wrong slot
    // visible.
    for (int v = 0; v < 2; v++)
      for (uint32_t k = 0; k < ENVIRONMENT_ZONE_KINDS; k++)
        for (uint32_t i = 0; i < ENVIRONMENT_ZONE_VALUES; i++)
          zone[v][k][i] = 0.25f * (float)(v + 1) + 0.01f * (float)(k * 16 + i);
    // Starting from the unbuilt table means an entry that is not replaced below keeps its unbuilt
    // behaviour instead of being a null pointer or garbage.
    ops = *world_job_neighbours_unbuilt();
    ops.context = this;
    ops.bucket_count = [](void* c) { return ((Stage*)c)->buckets; };
    ops.bucket_refuses = [](void* c, uint32_t) { return ((Stage*)c)->refuses; };
    ops.insert = [](void* c, uint32_t bucket, EffectNode*) {
      Stage* s = (Stage*)c;
      if (s->insert_error) return s->insert_error;
      s->inserted.push_back(bucket);
      return 0;
    };
    ops.unlink = [](void* c, EffectNode*) {
      ((Stage*)c)->unlinked++;
      return 0;
    };
    ops.buckets_walking = [](void* c) { return ((Stage*)c)->walking; };
    ops.bucket_holds = [](void* c, uint32_t, const EffectNode*) { return ((Stage*)c)->holds; };
    ops.reload_source = [](void* c, uint32_t* course, const char** world) {
      *course = ((Stage*)c)->course;
      *world = ((Stage*)c)->world;
      return 0;
    };
    ops.reload = [](void* c, AvalancheSystem*, const char* name) {
      ((Stage*)c)->reloads.push_back(name);
      return 0;
    };
    ops.run_links = [](void* c, void**, void**, void**, void**) {
      Stage* s = (Stage*)c;
      s->run_links_calls++;
      return s->run_links_error;
    };
    ops.emitter_free_points = [](void*, void*) { return 0; };
    // Rows start at ENVIRONMENT_ZONE_FIRST_KIND, so kind 5 is row 1 and kind 12 is row 8. The view
    // is recorded before the missing-kind test, so a failed lookup is logged too.
    ops.zone_set = [](void* c, uint32_t view, uint32_t kind, const float** values) {
      Stage* s = (Stage*)c;
      s->zone_views.push_back(view);
      if ((int)kind == s->zone_missing) return 120;
      *values = s->zone[view][kind - ENVIRONMENT_ZONE_FIRST_KIND];
      return 0;
    };
    ops.transforms_rebuild = [](void* c) { return ((Stage*)c)->transforms_error; };
    ops.flash_step = [](void*) { return 0; };
    ops.draw_check = [](void*, const EffectDrawArgs*) { return 0; };
    ops.patch_command = [](void* c, const EffectDrawArgs*, uint32_t program) {
      ((Stage*)c)->programs.push_back(program);
      return 0;
    };
    ops.tint_begin = [](void* c, const EffectDrawArgs*, float x, float) {
      ((Stage*)c)->tint_x.push_back(x);
      return ((Stage*)c)->tint_begin_answer;
    };
    ops.tint_quad = [](void* c, const EffectDrawArgs*, const TintQuad* q) {
      ((Stage*)c)->quads.push_back(*q);
      return 0;
    };
    ops.tint_end = [](void*, const EffectDrawArgs*) { return 0; };
    ops.command_pool_idle = [](void* c) { return ((Stage*)c)->pool; };
    ops.avalanche_draw_begin = [](void* c, const EffectDrawArgs*) {
      ((Stage*)c)->begins++;
      return 0;
    };
    ops.draw_end = [](void* c, const EffectDrawArgs*) {
      ((Stage*)c)->ends++;
      return 0;
    };
    // Compares the options byte for byte with the one expected record and requires emitter kind 7.
    // Any difference answers 22 and leaves the emitter out of drawn.
    ops.emitter_draw = [](void* c, void* emitter, uint32_t kind, const AvalancheDrawOptions* o) {
      const AvalancheDrawOptions want = {{7, 5, 9, 1, 1, 1, -1}};
      if (kind != 7 || memcmp(o, &want, sizeof want) != 0) return 22;
      ((Stage*)c)->drawn.push_back((uintptr_t)emitter);
      return 0;
    };
    site.presentation = &presentation;
    site.ops = &ops;
    site.settings = settings.get();
  }
  // The first four lines undo whatever a test scripted, because a close answers an error while the
  // presentation is open, the buckets are being walked, the bucket denies the node or the pool is
  // busy. Closing a job that is not open is harmless. Groups are cleared because tests hang locals
  // there that are already gone. The neighbour table is put back after the shutdown, so emitters
  // made by this Stage's callbacks are also released through them.
  ~Stage() {
    presentation.closing = 1;
    walking = 0;
    holds = 1;
    pool = 0;
    world_job_avalanche_close(&site);
    world_job_environment_close(&site);
    world_job_idle_close(&site);
    system()->groups = nullptr;
    avalanche_system_shutdown(system());
    avalanche_neighbours_install(avalanche_before);
    *avalanche_control_get() = control_before;
  }
  AvalancheSystem* system() { return (AvalancheSystem*)(void*)module->avalanche; }
  // Sets the presentation state that the chosen job expects, since an open under another state
  // answers 22. Tests of that refusal must call the job's own open function instead.
  int open(uint32_t state) {
    presentation.state = state;
    switch (state) {
      case WORLD_JOB_STATE_AVALANCHE: return world_job_avalanche_open(&site);
      case WORLD_JOB_STATE_ENVIRONMENT: return world_job_environment_open(&site);
      default: return world_job_idle_open(&site);
    }
  }
  // Null until the matching job is open. update() and env_update() use the result unchecked, so
  // they need an open job.
  EffectNode* node(uint32_t state) {
    switch (state) {
      case WORLD_JOB_STATE_AVALANCHE: return site.avalanche ? &site.avalanche->node : nullptr;
      case WORLD_JOB_STATE_ENVIRONMENT: return site.environment ? &site.environment->node : nullptr;
      default: return site.idle ? &site.idle->node : nullptr;
    }
  }
  int close(uint32_t state) {
    switch (state) {
      case WORLD_JOB_STATE_AVALANCHE: return world_job_avalanche_close(&site);
      case WORLD_JOB_STATE_ENVIRONMENT: return world_job_environment_close(&site);
      default: return world_job_idle_close(&site);
    }
  }
  EffectResult update() {
    EffectUpdateRecord record{};
    EffectNode* n = node(WORLD_JOB_STATE_AVALANCHE);
    return n->ops->update(n, &record);
  }
  EffectResult env_update() {
    EffectUpdateRecord record{};
    EffectNode* n = node(WORLD_JOB_STATE_ENVIRONMENT);
    return n->ops->update(n, &record);
  }
  int tint() {
    EffectDrawArgs record{};
    record.draw_context = reinterpret_cast<DrawContext*>(this);
    return environment_tint_draw(site.environment, &record);
  }
};

const uint32_t kStates[3] = {WORLD_JOB_STATE_AVALANCHE, WORLD_JOB_STATE_ENVIRONMENT, WORLD_JOB_STATE_IDLE};
const uint32_t kBuckets[3] = {AVALANCHE_JOB_BUCKET, ENVIRONMENT_JOB_BUCKET, IDLE_JOB_BUCKET};

// Runs six cases for each job on a fresh Stage. The bucket index must be below the bucket count: a
// count of index + 1 opens, a count equal to the index answers 120. A refusing bucket gives 129, a
// closing presentation or wrong state 22, and the insert's own error 12 comes through unchanged. A
// failed open leaves no job behind, and a second open of a held job answers 16.
TEST(WorldJobs, OpensTakeTheirBucketAndRefuseWhatDoesNotFit) {
  struct Case {
    const char* what;
    uint32_t buckets;
    int refuses, closing, wrong_state, insert_error;
    int want;
  };
  for (int j = 0; j < 3; j++) {
    const Case cases[] = {
        {"opens", kBuckets[j] + 1, 0, 0, 0, 0, 0},
        {"too few buckets", kBuckets[j], 0, 0, 0, 0, 120},
        {"bucket refuses", 7, 1, 0, 0, 0, 129},
        {"cancelled", 7, 0, 1, 0, 0, 22},
        {"another state", 7, 0, 0, 1, 0, 22},
        {"insert fails", 7, 0, 0, 0, 12, 12},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " job " + std::to_string(j));
      Stage s;
      s.buckets = c.buckets;
      s.refuses = c.refuses;
      s.presentation.closing = (uint32_t)c.closing;
      s.insert_error = c.insert_error;
      // The wrong state is the next number up, which for the avalanche job is the environment
      // job's valid state, so an open has to check for its own state and not just for a known one.
      s.presentation.state = kStates[j] + (c.wrong_state ? 1 : 0);
      int rc = j == 0 ? world_job_avalanche_open(&s.site)
               : j == 1 ? world_job_environment_open(&s.site)
                        : world_job_idle_open(&s.site);
      EXPECT_EQ(rc, c.want);
      EXPECT_EQ(s.node(kStates[j]) != nullptr, c.want == 0);
      if (c.want == 0) {
        ASSERT_EQ(s.inserted.size(), 1u);
        EXPECT_EQ(s.inserted[0], kBuckets[j]);
        EXPECT_EQ(s.open(kStates[j]), 16);
      }
    }
  }
}

// One missing emitter among the chunks, here at index 63, is enough to refuse the open with 120,
// and so is an uninitialised system. Both are repaired before the last open, which also fills the
// vertex table.
TEST(WorldJobs, AvalancheOpenNeedsTheSystemAndEveryChunkEmitter) {
  Stage s;
  void* kept = s.system()->chunks[63].emitter;
  s.system()->chunks[63].emitter = nullptr;
  EXPECT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 120);
  s.system()->chunks[63].emitter = kept;
  s.system()->initialised = 0;
  EXPECT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 120);
  s.system()->initialised = 1;
  EXPECT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  EXPECT_EQ(s.module->job_vertices.avalanche[2079].blue, 0u);
  EXPECT_EQ(s.module->job_vertices.avalanche[1].blue, 255u);
}

// The table init drops the system's members when no group exists: the count goes from 1 to 0 and
// slot 0 becomes null. With a group present both stay as they were. The vertices are written
// either way.
TEST(WorldJobs, AvalancheVertexTableKeepsMembersThatGroupsList) {
  for (int grouped = 0; grouped < 2; grouped++) {
    Stage s;
    AvalancheGroup group{};
    AvalancheMember member{};
    s.system()->members[0] = &member;
    s.system()->member_count = 1;
    if (grouped) s.system()->groups = &group;
    avalanche_vertex_table_init(s.module.get());
    EXPECT_EQ(s.system()->member_count, grouped ? 1u : 0u);
    EXPECT_EQ(s.system()->members[0] != nullptr, grouped == 1);
    EXPECT_EQ(s.module->job_vertices.avalanche[0].alpha, 255u);
    // The group and member are locals declared after the Stage, so they die before its destructor
    // shuts the system down. Their addresses have to be out of the system by then.
    s.system()->groups = nullptr;
    s.system()->members[0] = nullptr;
    s.system()->member_count = 0;
  }
}

// While the control is disabled an update succeeds but leaves both requests standing, so the first
// enabled update finds them: it reloads once, clears the reload request, runs the links and turns
// trigger -1 into 0. A positive trigger is not consumed, so two updates at 2 raise the link runs
// from 1 to 3. After each full update the job is back at state 0 with its run cursor at 0.
TEST(WorldJobs, AvalancheUpdateFollowsTheControlRecord) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  AvalancheControl* ctl = avalanche_control_get();
  ctl->trigger_request = -1;
  // Disabled: nothing is reloaded, applied or triggered.
  ctl->reload_request = 1;
  EXPECT_EQ(s.update(), effect_result_make(0, 0, false));
  EXPECT_EQ(s.run_links_calls, 0);
  EXPECT_TRUE(s.reloads.empty());
  EXPECT_EQ(s.site.avalanche->state, 0u);
  ctl->enabled = 1;
  EXPECT_EQ(s.update(), effect_result_make(0, 0, false));
  ASSERT_EQ(s.reloads.size(), 1u);
  EXPECT_EQ(s.reloads[0], "glacier.xav");
  EXPECT_EQ(ctl->reload_request, 0u);
  EXPECT_EQ(s.run_links_calls, 1);
  EXPECT_EQ(ctl->trigger_request, 0);
  EXPECT_EQ(s.update(), effect_result_make(0, 0, false));
  EXPECT_EQ(s.run_links_calls, 1);  // a -1 trigger starts once
  ctl->trigger_request = 2;
  s.update();
  s.update();
  EXPECT_EQ(s.run_links_calls, 3);  // a positive one on every update
  EXPECT_EQ(ctl->trigger_request, 2);
  EXPECT_EQ(s.site.avalanche->state, 0u);
  EXPECT_EQ(s.site.avalanche->run_cursor, 0u);
}

TEST(WorldJobs, AvalancheReloadChecks) {
  struct Case {
    const char* world;
    uint32_t course;
    int grouped;
    int want;
  };
  // Course 21 is the last one accepted and 22 answers 120. The file name has room for 24 bytes: 19
  // characters plus ".xav" plus the terminator is exactly 24, while 20 characters need 25 and
  // answer 34. Existing groups block a reload with 129.
  const Case cases[] = {
      {"glacier", 21, 0, 0},
      {"glacier", 22, 0, 120},
      {"twenty_characters_xx", 3, 0, 34},  // with ".xav" no room is left for the end
      {"nineteen_characters", 3, 0, 0},
      {"glacier", 3, 1, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    Stage s;
    AvalancheGroup group{};
    if (c.grouped) s.system()->groups = &group;
    s.world = c.world;
    s.course = c.course;
    ASSERT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
    avalanche_control_get()->enabled = 1;
    avalanche_control_get()->reload_request = 1;
    EXPECT_EQ(effect_result_error(s.update()), c.want);
    EXPECT_EQ(s.reloads.size(), c.want == 0 ? 1u : 0u);
    // A refused reload leaves its request set, so a later update finds it again; a successful one
    // clears it.
    EXPECT_EQ(avalanche_control_get()->reload_request, c.want == 0 ? 0u : 1u);
    // Checks before the reload are not latched.
    EXPECT_EQ(s.site.avalanche->error, 0u);
    s.system()->groups = nullptr;
  }
}

// The second update answers the stored 120 without running the links again, although the callback
// would now succeed. The latch lives in the job, so releasing it and opening a new one is what
// clears the error. Closing when no job is held answers 0.
TEST(WorldJobs, AvalancheUpdateErrorStaysLatchedUntilTheRelease) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  avalanche_control_get()->enabled = 1;
  avalanche_control_get()->trigger_request = 1;
  s.run_links_error = 120;
  EXPECT_EQ(s.update(), effect_result_make(120, 0, false));
  s.run_links_error = 0;
  EXPECT_EQ(s.update(), effect_result_make(120, 0, false));
  EXPECT_EQ(s.run_links_calls, 1);
  // The close waits for the cancel, the walk and the bucket.
  EXPECT_EQ(s.close(WORLD_JOB_STATE_AVALANCHE), 16);
  s.presentation.closing = 1;
  s.walking = 1;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_AVALANCHE), 16);
  s.walking = 0;
  s.holds = 0;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_AVALANCHE), 16);
  s.holds = 1;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_AVALANCHE), 0);
  EXPECT_EQ(s.site.avalanche, nullptr);
  EXPECT_EQ(s.unlinked, 1);
  EXPECT_EQ(s.close(WORLD_JOB_STATE_AVALANCHE), 0);
  s.presentation.closing = 0;
  EXPECT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  EXPECT_EQ(s.update(), effect_result_make(0, 0, false));
}

// With the system marked as applied, an update goes on to advance the runs. Run value -1 is good
// for one advance and becomes 0, while 1 stays. The refusing run sits in slot 2, so the cursor
// stops at 2 and the state at 4, which tells where the advance broke off. Removing that run does
// not help, because the error is latched.
TEST(WorldJobs, AvalancheAdvanceStopsAtTheFailedRunAndClearsAOneShotRun) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  AvalancheControl* ctl = avalanche_control_get();
  ctl->enabled = 1;
  ctl->run = -1;
  s.system()->applied = 1;
  EXPECT_EQ(s.update(), effect_result_make(0, 0, false));
  EXPECT_EQ(ctl->run, 0);
  ctl->run = 1;
  // A run that has not joined its rumble refuses its advance.
  AvalancheGroup group{};
  AvalancheRun bad{};
  bad.group = &group;
  s.system()->runs[2] = &bad;
  EXPECT_EQ(s.update(), effect_result_make(129, 0, false));
  EXPECT_EQ(s.site.avalanche->run_cursor, 2u);
  EXPECT_EQ(s.site.avalanche->state, 4u);
  EXPECT_EQ(ctl->run, 1);
  s.system()->runs[2] = nullptr;
  EXPECT_EQ(s.update(), effect_result_make(129, 0, false));  // latched
  s.system()->applied = 0;
}

// One run in slot 5 holds two chunks, and the member of just one of them has particles, so a full
// draw yields one emitter. Drawing needs both the enabled control and an applied system. Without
// either, the draw still succeeds but issues no begin, and the begin and end counts match in each
// case.
TEST(WorldJobs, AvalancheDrawWalksTheChunksWithParticles) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_AVALANCHE), 0);
  AvalancheGroup group{};
  AvalancheMember with{}, without{};
  with.has_particles = 1;
  AvalancheChunk& a = s.system()->chunks[3];
  AvalancheChunk& b = s.system()->chunks[4];
  a.member = &with;
  b.member = &without;
  AvalancheChunk* chunks[2] = {&a, &b};
  AvalancheRun run{};
  run.group = &group;
  run.chunk_array = chunks;
  run.chunk_count = 2;
  s.system()->runs[5] = &run;
  EffectDrawArgs record{};
  EffectNode* n = s.node(WORLD_JOB_STATE_AVALANCHE);
  struct Case {
    uint32_t enabled, applied;
    int begins;
  };
  const Case cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    s.drawn.clear();
    s.begins = s.ends = 0;
    avalanche_control_get()->enabled = c.enabled;
    s.system()->applied = (uint8_t)c.applied;
    EXPECT_EQ(n->ops->draw(n, &record), effect_result_make(0, 0, false));
    EXPECT_EQ(s.begins, c.begins);
    EXPECT_EQ(s.ends, c.begins);
    ASSERT_EQ(s.drawn.size(), (size_t)c.begins);
    if (c.begins) {
      EXPECT_EQ(s.drawn[0], (uintptr_t)a.emitter);
    }
  }
  // The run, the members and the chunk array are locals, so they are unhooked before the Stage
  // shuts the system down.
  s.system()->runs[5] = nullptr;
  s.system()->applied = 0;
  a.member = b.member = nullptr;
}

// The job's effect is the marker it leaves in the module, which points at the job's own data; the
// close must therefore clear it before that data goes. Its operations accept a null record, and
// retire_prepare is the one that sets the last part of the result.
TEST(WorldJobs, IdleJobMarksTheModuleUntilItsRelease) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_IDLE), 0);
  ASSERT_NE(s.module->idle_marker, nullptr);
  EXPECT_EQ(s.module->idle_marker, s.site.idle->data);
  EffectNode* n = s.node(WORLD_JOB_STATE_IDLE);
  EXPECT_EQ(n->ops->update(n, nullptr), effect_result_make(0, 0, false));
  EXPECT_EQ(n->ops->draw(n, nullptr), effect_result_make(0, 0, false));
  EXPECT_EQ(n->ops->retire_prepare(n, nullptr), effect_result_make(0, 0, true));
  s.presentation.closing = 1;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_IDLE), 0);
  EXPECT_EQ(s.module->idle_marker, nullptr);
  EXPECT_EQ(s.site.idle, nullptr);
}

// A held patch list refuses the open with 16 and can be retried once the hold is lifted. The stale
// count 9 and pass 5 show that a successful open resets them. The job's cell holds the address of
// the list inside the settings, so the settings must outlive the job.
TEST(WorldJobs, EnvironmentOpenSetsProgramsAndPointsAtThePatchList) {
  Stage s;
  s.settings->patch_list.hold = 1;
  EXPECT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 16);
  s.settings->patch_list.hold = 0;
  s.settings->patch_list.count = 9;
  s.settings->patch_pass = 5;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  EXPECT_EQ(s.settings->patch_list.count, 0u);
  EXPECT_EQ(s.settings->patch_pass, 0u);
  EXPECT_EQ(s.settings->programs[95], 55u);
  EXPECT_EQ(s.settings->view_program[0], 68u);
  EXPECT_EQ(*s.site.environment->data->cell, &s.settings->patch_list);
  EXPECT_EQ(s.module->job_colour.strip_written, 1u);
  EXPECT_EQ(s.module->job_colour.corner_written, 1u);
  EXPECT_EQ(s.module->job_vertices.strip[261].y, 1.0f);
  EXPECT_EQ(s.module->job_vertices.strip[261].red, 96u);
  // This second Stage lives inside the first. It saves the first one's control record and
  // neighbour table and, being destroyed first, puts them back before the outer Stage closes down.
  Stage none;
  none.site.settings = nullptr;
  EXPECT_EQ(none.open(WORLD_JOB_STATE_ENVIRONMENT), 120);
}

// One or two views work and three answer 120. Kinds 4 and 12 are the first and last zone sets, so
// a gap at either end is noticed. A generation of 1 after an open at 0 answers 129, and the error
// 33 from the transforms comes through unchanged. Each view in use is asked for nine sets, giving
// 9 or 18 lookups.
TEST(WorldJobs, EnvironmentUpdateReadsTheViewsInUse) {
  struct Case {
    uint32_t views;
    int missing_kind;
    uint32_t generation;
    int transforms;
    int want;
  };
  const Case cases[] = {
      {1, -1, 0, 0, 0}, {2, -1, 0, 0, 0}, {3, -1, 0, 0, 120}, {1, 12, 0, 0, 120},
      {1, 4, 0, 0, 120}, {1, -1, 1, 0, 129}, {1, -1, 0, 33, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.views * 100 + c.missing_kind);
    Stage s;
    ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
    s.settings->view_count = c.views;
    s.zone_missing = c.missing_kind;
    s.settings->generation = c.generation;
    s.transforms_error = c.transforms;
    s.settings->patch_word = 7;
    EXPECT_EQ(s.env_update(), effect_result_make(c.want, 0, false));
    if (c.want == 0) {
      EXPECT_EQ(s.zone_views.size(), 9u * c.views);
      for (uint32_t v : s.zone_views) EXPECT_LT(v, c.views);
    }
    // The word is cleared before the transforms are rebuilt, so it is 0 even when that step fails
    // with 33. The earlier refusals leave it at 7.
    EXPECT_EQ(s.settings->patch_word, c.want == 0 || c.want == 33 ? 0u : 7u);
  }
}

// The local names carry the kind number, so s5 is row 1 and s12 is row 8. Colour and add are each
// divided by their largest component: (2, 1, 0.5) becomes (1, 0.5, 0.25) and (5, 2.5, 0) becomes
// (1, 0.5, 0).
TEST(WorldJobs, EnvironmentUpdateRoutesTheZoneValues) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  s.settings->weight[0] = 0.25f;
  s.settings->view_byte = 3;
  s.settings->replay_state = 1;
  float* s4 = s.zone[0][0];
  float* s5 = s.zone[0][1];
  float* s6 = s.zone[0][2];
  float* s7 = s.zone[0][3];
  float* s10 = s.zone[0][6];
  float* s12 = s.zone[0][8];
  s5[0] = 8.0f;
  s7[0] = 2.0f, s7[1] = 1.0f, s7[2] = 0.5f;  // normalised to (1, 0.5, 0.25) in the settings
  s7[3] = 5.0f, s7[4] = 2.5f, s7[5] = 0.0f;
  s10[0] = 4.0f;
  ASSERT_EQ(s.env_update(), effect_result_make(0, 0, false));
  const EnvironmentSettings& st = *s.settings;
  EXPECT_EQ(st.kind5.mode, 2u);
  EXPECT_EQ(st.kind5.value, 2.0f);
  EXPECT_EQ(st.kind5.values[0], s5[1]);
  EXPECT_EQ(st.kind5.values[1], s5[2]);
  EXPECT_EQ(st.kind5.scale, 1.0f);
  EXPECT_EQ(st.kind5.triple[2], s5[5]);
  EXPECT_EQ(st.colour[0], 1.0f);
  EXPECT_EQ(st.colour[1], 0.5f);
  EXPECT_EQ(st.colour[2], 0.25f);
  EXPECT_EQ(st.add[0], 1.0f);  // (1, 0.5, 0)
  EXPECT_EQ(st.add[1], 0.5f);
  EXPECT_EQ(st.level12, s12[10]);
  EXPECT_EQ(st.flash_gate, 1u);
  EXPECT_EQ(st.kind6[0], s6[0]);
  EXPECT_EQ(st.kind6[6], s6[6]);
  // The view's row holds the colour undivided in slots 10 to 12, here 2, 1 and 0.5, but the add
  // divided in 13 to 15. Slot 2 is half of s5[0]: 8 gives 4 here and 16 gives 8 in the second
  // update. Slot 0 is not compared.
  const float want[16] = {0,       3.0f,  4.0f,  s5[3], s5[4], s5[5], 3.0f,  s4[0],
                          s5[1],   s5[2], 2.0f,  1.0f,  0.5f,  1.0f,  0.5f,  0.0f};
  for (int i = 1; i < 16; i++) EXPECT_EQ(st.view_env[0][i], want[i]) << i;
  // The holds keep their blocks; the neutral flag whitens the tint.
  s.settings->hold5 = s.settings->hold6 = 1;
  s.settings->neutral = 1;
  s.settings->replay_state = 2;
  s5[0] = 16.0f;
  s6[0] = -9.0f;
  // Copied by value, because st refers to the live settings and would show the new value after the
  // update. The inputs are changed first so that a hold that fails is visible.
  const float kept6 = st.kind6[0];
  ASSERT_EQ(s.env_update(), effect_result_make(0, 0, false));
  EXPECT_EQ(st.kind5.value, 2.0f);
  EXPECT_EQ(st.kind6[0], kept6);
  EXPECT_EQ(st.colour[0], 1.0f);
  EXPECT_EQ(st.colour[2], 1.0f);
  EXPECT_EQ(st.add[0], 0.0f);
  EXPECT_EQ(st.flash_gate, 0u);
  EXPECT_EQ(st.view_env[0][2], 8.0f);
  EXPECT_EQ(st.view_env[0][12], 1.0f);
  EXPECT_EQ(st.view_env[0][13], 0.0f);
}

// The strip is rewritten when the colour differs from its cached form. Setting a vertex's red to 1
// plants a marker: it survives an update that skips the rewrite and returns to 96 in one that does
// it. Changing blue alone still rewrites the whole vertex.
TEST(WorldJobs, EnvironmentUpdateRefreshesTheStripWhenTheColourChanges) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  s.module->job_vertices.strip[4].red = 1;
  ASSERT_EQ(s.env_update(), effect_result_make(0, 0, false));
  EXPECT_EQ(s.module->job_vertices.strip[4].red, 96u);  // the cached forms start at -1
  EXPECT_EQ(s.module->job_colour.cached[0], 96.0f);
  s.module->job_vertices.strip[4].red = 1;
  ASSERT_EQ(s.env_update(), effect_result_make(0, 0, false));
  EXPECT_EQ(s.module->job_vertices.strip[4].red, 1u);  // unchanged colour: no rewrite
  s.module->job_colour.colour[2] = 40;
  ASSERT_EQ(s.env_update(), effect_result_make(0, 0, false));
  EXPECT_EQ(s.module->job_vertices.strip[4].red, 96u);
  EXPECT_EQ(s.module->job_vertices.strip[4].blue, 40u);
  EXPECT_EQ(s.module->job_vertices.strip[4].alpha, 255u);
}

// A tint quad is needed when the colour, divided by its largest component, is not white or when
// some add is nonzero. A flash quad needs both its gate and a nonzero level. When neither applies
// the draw returns before tint_begin; when both do, one begin serves two quads.
TEST(WorldJobs, TintIsSkippedOnlyWhenNeutralWithoutFlash) {
  struct Case {
    float colour[3], add[3];
    uint32_t gate;
    float level;
    size_t quads;
  };
  const Case cases[] = {
      {{1, 1, 1}, {0, 0, 0}, 0, 0.0f, 0},
      {{1, 1, 1}, {0, 0, 0}, 1, 0.0f, 0},
      {{1, 1, 1}, {0, 0, 0}, 0, 0.5f, 0},
      {{2, 2, 2}, {0, 0, 0}, 0, 0.0f, 0},  // normalises to white
      {{1, 1, 0.99f}, {0, 0, 0}, 0, 0.0f, 1},
      {{1, 1, 1}, {0, 0, 0.01f}, 0, 0.0f, 1},
      {{1, 1, 1}, {0, 0, 0}, 1, 0.5f, 1},
      {{0.5f, 1, 1}, {0, 0, 0}, 1, 0.5f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quads * 1000 + c.gate * 10 + (int)(c.level * 2));
    Stage s;
    ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
    for (int i = 0; i < 3; i++) {
      s.settings->view_env[0][10 + i] = c.colour[i];
      s.settings->view_env[0][13 + i] = c.add[i];
    }
    s.settings->flash_gate = c.gate;
    s.settings->flash_level = c.level;
    EXPECT_EQ(s.tint(), 0);
    EXPECT_EQ(s.quads.size(), c.quads);
    EXPECT_EQ(s.tint_x.size(), c.quads ? 1u : 0u);
  }
}

// The second of two views covers the right half, x 320 and width 320. Colours are scaled to bytes
// and cut off, not rounded: the flash has 1 * 0.5 * 255 = 127.5, stored as 127, and 0.5 * 0.5 *
// 255 = 63.75, stored as 63. The flash quad goes out before the tint quad.
TEST(WorldJobs, TintQuadsCarryTheFlashAndTheTint) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  s.settings->view_count = 2;
  s.settings->current_view = 1;
  float* e = s.settings->view_env[1];
  e[10] = 0.5f, e[11] = 1.0f, e[12] = 0.25f;
  e[13] = 0.5f, e[14] = 0.0f, e[15] = 1.0f;
  s.settings->flash_gate = 1;
  s.settings->flash_level = 0.5f;
  s.settings->flash_colour[0] = 1.0f;
  s.settings->flash_colour[1] = 0.5f;
  s.settings->flash_mode = 0x23;
  ASSERT_EQ(s.tint(), 0);
  ASSERT_EQ(s.quads.size(), 2u);
  const TintQuad& f = s.quads[0];
  EXPECT_EQ(f.is_flash, 1u);
  EXPECT_EQ(f.x, 320.0f);
  EXPECT_EQ(f.width, 320.0f);
  EXPECT_EQ(f.colour[0], 127u);
  EXPECT_EQ(f.colour[1], 63u);
  EXPECT_EQ(f.colour[2], 0u);
  EXPECT_EQ(f.colour[3], 127u);
  // Just the low digit of flash mode 0x23 reaches the set value: 3 shifted left by 2 is 12.
  EXPECT_EQ(f.set, 0x3u << 2);
  const TintQuad& t = s.quads[1];
  EXPECT_EQ(t.colour[0], 127u);
  EXPECT_EQ(t.colour[2], 255u);
  EXPECT_EQ(t.colour[3], 255u);
  // The view's colour starts at multiplier slot 1, so its red 0.5 is in slot 1 and its blue 0.25
  // in slot 3. The add goes into the quad's colour bytes.
  EXPECT_EQ(t.multiplier[0], 1.0f);
  EXPECT_EQ(t.multiplier[1], 0.5f);
  EXPECT_EQ(t.multiplier[3], 0.25f);
  EXPECT_EQ(t.keep, ENVIRONMENT_TINT_KEEP);
  EXPECT_EQ(t.set, ENVIRONMENT_TINT_SET);
  // A failed switch to the pixel view drops both quads.
  s.quads.clear();
  s.tint_begin_answer = 1;
  EXPECT_EQ(s.tint(), 0);
  EXPECT_TRUE(s.quads.empty());
  s.settings->view_count = 1;
  s.settings->current_view = 0;
  s.settings->view_env[0][10] = 0.5f;
  s.tint_begin_answer = 0;
  s.tint_x.clear();
  ASSERT_EQ(s.tint(), 0);
  EXPECT_EQ(s.tint_x[0], 0.0f);
}

// The list takes ENVIRONMENT_PATCHES_MAX entries and then answers 132. On the full list a hold
// answers 5 and a closing presentation 120, so both are tested ahead of the capacity.
TEST(WorldJobs, PatchCollectAndDraw) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  int patch = 0;
  for (uint32_t i = 0; i < ENVIRONMENT_PATCHES_MAX; i++) ASSERT_EQ(environment_patch_collect(&s.site, &patch), 0);
  EXPECT_EQ(environment_patch_collect(&s.site, &patch), 132);
  s.settings->hold_value = 1;
  EXPECT_EQ(environment_patch_collect(&s.site, &patch), 5);  // held: the list refuses
  EXPECT_EQ(s.settings->patch_list.count, ENVIRONMENT_PATCHES_MAX);
  s.presentation.closing = 1;
  EXPECT_EQ(environment_patch_collect(&s.site, &patch), 120);
  s.presentation.closing = 0;

  EffectDrawArgs record{};

  record.draw_context = reinterpret_cast<DrawContext*>(&s);
  struct Case {
    uint32_t base_hold, index, program, view;
    int want;
    size_t commands;
  };
  // Program index 80 and program 0xFFFF are the largest values accepted; 81 and 0x10000 answer 34.
  // A base hold draws nothing but is no error, and view 1 answers 120 with one view in use. The
  // list is still full here, yet a draw issues a single command.
  const Case cases[] = {
      {0, 68, 0xFFFF, 0, 0, 1}, {1, 68, 7, 0, 0, 0}, {0, 80, 7, 0, 0, 1},
      {0, 81, 7, 0, 34, 0},     {0, 68, 0x10000, 0, 34, 0}, {0, 68, 7, 1, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index * 100 + c.view);
    s.programs.clear();
    s.settings->base_hold = c.base_hold;
    s.settings->current_view = c.view;
    s.settings->view_program[c.view] = c.index;
    // An index outside the table must not be written through, so the program goes to slot 0 in
    // that case.
    s.settings->programs[c.index < ENVIRONMENT_PROGRAMS ? c.index : 0] = c.program;
    EXPECT_EQ(environment_patch_draw(s.site.environment, &record), c.want);
    ASSERT_EQ(s.programs.size(), c.commands);
    if (c.commands) {
      EXPECT_EQ(s.programs[0], c.program);
    }
  }
  // A list not in use draws nothing.
  s.settings->current_view = 0;
  s.settings->view_program[0] = 68;
  s.settings->patch_list.in_use = 0;
  s.programs.clear();
  EXPECT_EQ(environment_patch_draw(s.site.environment, &record), 0);
  EXPECT_TRUE(s.programs.empty());
}

// The pool's answer, 16 or 120, comes back unchanged and the job stays, so the close can be
// repeated. Once the pool answers 0 the job goes and the patch list is emptied and marked as not
// in use.
TEST(WorldJobs, EnvironmentReleaseWaitsForTheCommandPool) {
  Stage s;
  ASSERT_EQ(s.open(WORLD_JOB_STATE_ENVIRONMENT), 0);
  int patch = 0;
  ASSERT_EQ(environment_patch_collect(&s.site, &patch), 0);
  s.presentation.closing = 1;
  s.pool = 16;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_ENVIRONMENT), 16);
  ASSERT_NE(s.site.environment, nullptr);
  s.pool = 120;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_ENVIRONMENT), 120);
  s.pool = 0;
  EXPECT_EQ(s.close(WORLD_JOB_STATE_ENVIRONMENT), 0);
  EXPECT_EQ(s.site.environment, nullptr);
  EXPECT_EQ(s.settings->patch_list.count, 0u);
  EXPECT_EQ(s.settings->patch_list.in_use, 0u);
}

// An operation the dispatcher does not know leaves handled at 0 and answers 129. Arguments 0, 1
// and 2 pick the avalanche, environment and idle jobs, and 3 answers 34. The snowfall setup
// answers 22 until a snow world is set.
TEST(WorldJobs, PresentationOperationsOpenAndCloseTheJobsInOrder) {
  Stage s;
  WorldJobsPresentation jobs{};
  // This copies the site, so the jobs opened below are stored in jobs.site and not in s.site. The
  // destructor of s does not see them, and the test has to release them itself.
  jobs.site = s.site;
  int handled = 1;
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_VIEW_BIND, 0, &handled), 129);
  EXPECT_EQ(handled, 0);
  for (uint32_t arg = 0; arg < 3; arg++) {
    // The three job states are consecutive numbers, so adding the argument gives the state the
    // matching open requires.
    s.presentation.state = WORLD_JOB_STATE_AVALANCHE + arg;
    EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_WORLD_JOB_SETUP, arg, &handled), 0) << arg;
    EXPECT_EQ(handled, 1);
  }
  EXPECT_NE(jobs.site.avalanche, nullptr);
  EXPECT_NE(jobs.site.environment, nullptr);
  EXPECT_NE(jobs.site.idle, nullptr);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_WORLD_JOB_SETUP, 3, &handled), 34);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_SETUP, 0, &handled), 22);
  // The snowfall through the installed table: its insertion is not built yet.
  SnowfallWorld world{};
  float sine[SNOW_SINE_ENTRIES] = {};
  GameRandom random{};
  uint32_t snow_state = 0;
  world.sine = sine;
  world.particle_random = &random;
  world.snow_state = &snow_state;
  world.race_views = world.view_count = 1;
  jobs.snow_world = &world;
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_SETUP, 0, &handled), 129);
  EXPECT_EQ(jobs.snowfall, nullptr);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_CLOSE, 0, &handled), 0);
  SnowfallNeighbours snow = *snowfall_neighbours_unbuilt();
  snow.insert = [](void*, EffectNode*) { return 0; };
  snow.unlink = [](void*, EffectNode*) { return 0; };
  const SnowfallNeighbours* snow_before = snowfall_neighbours_install(&snow);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_SETUP, 0, &handled), 0);
  EXPECT_NE(jobs.snowfall, nullptr);
  // Nothing closes before the presentation is cancelled.
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_CLOSE, 0, &handled), 16);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_JOB_SLOT_RELEASE, 0, &handled), 16);
  s.presentation.closing = 1;
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_SNOWFALL_CLOSE, 0, &handled), 0);
  EXPECT_EQ(jobs.snowfall, nullptr);
  // The table is a local of this test, so the previous one goes back before it leaves scope.
  snowfall_neighbours_install(snow_before);
  // This operation does not release the jobs: it answers 16 while they are open, and 0 once the
  // slot releases below have closed them.
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_WORLD_JOB_CLOSE, 0, &handled), 16);
  for (uint32_t arg = 0; arg < 3; arg++)
    EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_JOB_SLOT_RELEASE, arg, &handled), 0) << arg;
  EXPECT_EQ(jobs.site.avalanche, nullptr);
  EXPECT_EQ(jobs.site.environment, nullptr);
  EXPECT_EQ(jobs.site.idle, nullptr);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_WORLD_JOB_CLOSE, 1, &handled), 0);
  EXPECT_EQ(world_jobs_presentation_op(&jobs, PRESENT_JOB_SLOT_RELEASE, 3, &handled), 34);
}

}  // namespace
