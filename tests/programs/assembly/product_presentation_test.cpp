// The race presentation's neighbour operations the product installs, called through the
// course record's presentation table as the presentation's load and close call them.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "audio/game/world/sound_triggers.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_phase.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/snowfall/snowfall.h"
#include "game/world/world_holder.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"

namespace {

struct Op {
  PresentationOp op;
  uint32_t arg;
};

class ProductPresentation : public ::testing::Test {
 protected:
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> context{new GameplayContext()};
  std::unique_ptr<PresentationRecord> record{new PresentationRecord()};
  NativeActor* actor = nullptr;
  HostContext host{};
  int view_set = 0;
  const PresentationNeighbours* n = nullptr;

  void SetUp() override {
    ASSERT_EQ(product_assembly_install(), 0);
    n = &product_state()->gameplay_course.presentation;
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error)) << error;
    host_context_init(&host, actor);
    module->host = &host;
    context->module = module.get();
    record->context = context.get();
  }
  void TearDown() override {
    product_sound_world()->busy.store(0);
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }
  int call(Op o, int32_t* out) { return n->op(n->context, record.get(), o.op, o.arg, out); }
};

// Every installed operation refuses a record without its context before touching the
// record or the answer; the ones still unbuilt answer 129 even with a whole record.
TEST_F(ProductPresentation, RefusalsTouchNothingAndTheUnbuiltStay129) {
  const Op ours[] = {{PRESENT_VIEW_BIND, 0},         {PRESENT_SOUND_SETUP, 0},     {PRESENT_ACTOR_PUMP, 0},
                     {PRESENT_COURSE_PHASE_CLOSE, 0}, {PRESENT_VIEW_CLOSE, 0},      {PRESENT_SNOWFALL_CLOSE, 0},
                     {PRESENT_JOB_SLOT_RELEASE, 2},   {PRESENT_WORLD_JOB_CLOSE, 1}, {PRESENT_SOUND_CLOSE, 0},
                     {PRESENT_SOUND_CLOSE, 2},        {PRESENT_SOUND_CLOSE, 3},     {PRESENT_OPTIONS_READ, 0},
                     {PRESENT_SCRIPT_PENDING_CLOSE, 0}, {PRESENT_SNOWFALL_SETUP, 0},   {PRESENT_WORLD_JOB_SETUP, 2}};
  for (const Op& o : ours) {
    SCOPED_TRACE(o.op * 10 + o.arg);
    record->context = nullptr;
    PresentationRecord before;
    memcpy(&before, record.get(), sizeof before);
    int32_t out = 7;
    EXPECT_EQ(call(o, &out), ZARN_EINVAL);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(memcmp(&before, record.get(), sizeof before), 0);
  }
  // Without a sound system the sound's set-up and its releases refuse too.
  record->context = context.get();
  for (const Op& o : {Op{PRESENT_SOUND_SETUP, 0}, Op{PRESENT_SOUND_CLOSE, 2}, Op{PRESENT_SOUND_CLOSE, 3},
                      Op{PRESENT_SOUND_CLOSE, 4}}) {
    int32_t out = 7;
    EXPECT_EQ(call(o, &out), ZARN_EINVAL) << o.op << " " << o.arg;
    EXPECT_EQ(record->first_error, 0);
  }
  const PresentationOp unbuilt[] = {PRESENT_SLOT_JOB_OPEN, PRESENT_FIRST_STATE_INIT, PRESENT_STATE_READY,
                                    PRESENT_PLAYBACK_SLOT_COPY};
  for (PresentationOp op : unbuilt) {
    int32_t out = 0;
    EXPECT_EQ(call({op, 0}, &out), ZARN_ENOTSUP) << op;
  }
}

// Each set-up the product does and its close: the close leaves the context as the set-up
// found it, and the world closes of a gameplay that opened no world jobs are done at once.
TEST_F(ProductPresentation, SetUpAndCloseLeaveNothingHeld) {
  struct Pair {
    Op setup;
    Op close;
    int setup_rc;  // the set-up's answer over a context with the view set
  };
  const Pair pairs[] = {
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_VIEW_CLOSE, 0}, 0},
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_SNOWFALL_CLOSE, 0}, 0},
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_JOB_SLOT_RELEASE, 0}, 0},
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_JOB_SLOT_RELEASE, 2}, 0},
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_WORLD_JOB_CLOSE, 1}, 0},
      {{PRESENT_VIEW_BIND, 0}, {PRESENT_SCRIPT_PENDING_CLOSE, 0}, 0},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.close.op * 10 + p.close.arg);
    context->view_set = &view_set;
    int32_t out = 7;
    EXPECT_EQ(call(p.setup, &out), p.setup_rc);
    out = 7;
    EXPECT_EQ(call(p.close, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(context->view_set, &view_set);  // the course close's to release
    EXPECT_EQ(context->slot_job, nullptr);
    EXPECT_EQ(record->first_error, 0);
  }
  // The bind needs the view set the course load made.
  context->view_set = nullptr;
  int32_t out = 0;
  EXPECT_EQ(call({PRESENT_VIEW_BIND, 0}, &out), ZARN_ENODATA);
  // Closes past their lists are range errors, not done.
  EXPECT_EQ(call({PRESENT_JOB_SLOT_RELEASE, 3}, &out), ZARN_ERANGE);
  EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 2}, &out), ZARN_ERANGE);
  // The options' read needs the game data the module links to.
  EXPECT_EQ(call({PRESENT_OPTIONS_READ, 0}, &out), ZARN_ENODATA);
  // A context without a course phase record has no phase to close: done.
  out = 0;
  EXPECT_EQ(call({PRESENT_COURSE_PHASE_CLOSE, 0}, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(record->script_close, 0u);
  // A phase with nothing pending and no script host closes at once and leaves the script
  // host's pending load alone.
  std::unique_ptr<CoursePhase> phase(new CoursePhase());
  course_phase_init(phase.get());
  context->phase_record = phase.get();
  out = 0;
  EXPECT_EQ(call({PRESENT_COURSE_PHASE_CLOSE, 0}, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(record->script_close, 0u);
  EXPECT_EQ(record->first_error, 0);
  context->phase_record = nullptr;
}

// The sound close's leaf retire waits while the sound world is busy and finishes on a
// later call once it is free.
TEST_F(ProductPresentation, ABusyLeafRetireResumes) {
  SoundWorld* w = product_sound_world();
  w->busy.store(1);
  int32_t out = 0;
  EXPECT_EQ(call({PRESENT_SOUND_CLOSE, 0}, &out), ZARN_EBUSY);
  EXPECT_EQ(call({PRESENT_SOUND_CLOSE, 0}, &out), ZARN_EBUSY);
  w->busy.store(0);
  EXPECT_EQ(call({PRESENT_SOUND_CLOSE, 0}, &out), 0);
  EXPECT_EQ(record->first_error, 0);
}

// The sound close's last release takes a sound system with nothing left to unload as done;
// one still holding the course's world list is not.
TEST_F(ProductPresentation, AnUnloadWithNothingLeftIsDone) {
  std::unique_ptr<SoundSystem> sound(new SoundSystem());
  record->sound = sound.get();
  int32_t out = 7;
  EXPECT_EQ(call({PRESENT_SOUND_CLOSE, 3}, &out), 0);
  EXPECT_EQ(out, 0);
  sound->world_load.list_loaded = 1;
  EXPECT_NE(call({PRESENT_SOUND_CLOSE, 3}, &out), 0);
  sound->world_load.list_loaded = 0;
  sound->world_banks.error = ZARN_EIO;
  EXPECT_NE(call({PRESENT_SOUND_CLOSE, 3}, &out), 0);
}

void count(void* data) { ++*static_cast<int*>(data); }

// The hand-over's pump runs the engine actor's posted work, one task a call.
TEST_F(ProductPresentation, ThePumpRunsTheEngineActorsPostedTasks) {
  int ran = 0, error = 0;
  ASSERT_TRUE(native_actor_post(actor, count, &ran, &error)) << error;
  ASSERT_TRUE(native_actor_post(actor, count, &ran, &error)) << error;
  int32_t out = 7;
  EXPECT_EQ(call({PRESENT_ACTOR_PUMP, 0}, &out), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(call({PRESENT_ACTOR_PUMP, 0}, &out), 0);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(call({PRESENT_ACTOR_PUMP, 0}, &out), 0);
  EXPECT_EQ(ran, 2);
  module->host = nullptr;
  EXPECT_EQ(call({PRESENT_ACTOR_PUMP, 0}, &out), ZARN_ENODATA);
}

// A running course the world jobs go into: the current game module with its effect
// buckets, the world holder's render settings, a one-view set and a one-rider session.
class ProductPresentationWorld : public ::testing::Test {
 public:  // the refusal table's spoilers reach the parts
  NativeActor* actor = nullptr;
  HostContext host{};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> context{new GameplayContext()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<RenderSettings> settings{new RenderSettings()};
  std::unique_ptr<CameraViewSet> views{new CameraViewSet()};
  std::unique_ptr<PresentationRecord> record{new PresentationRecord()};
  const PresentationNeighbours* n = nullptr;
  bool registered = false, buckets = false;

  void SetUp() override {
    ASSERT_EQ(product_assembly_install(), 0);
    n = &product_state()->gameplay_course.presentation;
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error)) << error;
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->gameplay_context = context.get();
    context->module = module.get();
    context->initialised = 1;
    ASSERT_EQ(game_module_register(module.get()), 0);
    registered = true;
    ASSERT_EQ(scene_state_make(context.get()), 0);
    ASSERT_EQ(effect_buckets_module_open(context.get()), 0);
    buckets = true;
    context->course_slots.open = 1;
    context->course_slots.world = holder.get();
    holder->render_settings = settings.get();
    settings->course_live = 1;
    views->view_count = views->active_count = 1;
    context->view_set = views.get();
    session->human_count = 1;
    context->session_link = session.get();
    record->context = context.get();
  }
  void TearDown() override {
    // Whatever a failed case left open goes with the course.
    record->closing = 1;
    int32_t out = 0;
    if (n != nullptr) {
      call({PRESENT_SNOWFALL_CLOSE, 0}, &out);
      for (uint32_t i = 0; i < 3; i++) call({PRESENT_JOB_SLOT_RELEASE, i}, &out);
      call({PRESENT_WORLD_JOB_CLOSE, 1}, &out);
    }
    for (ProductWorldJobSite& s : product_state()->world_job_sites) memset(&s, 0, sizeof s);
    if (buckets) effect_buckets_module_close(context.get());
    scene_state_free(context.get());
    module->gameplay_context = nullptr;
    if (registered) {
      EXPECT_EQ(game_module_unregister(module.get()), 0);
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }
  int call(Op o, int32_t* out) { return n->op(n->context, record.get(), o.op, o.arg, out); }
  EffectBuckets* set() { return effect_buckets_of(context.get()); }
  uint32_t sites_held() {
    uint32_t held = 0;
    for (const ProductWorldJobSite& s : product_state()->world_job_sites) held += s.gameplay != nullptr ? 1u : 0u;
    return held;
  }
};

// The snowfall and the idle job go into their buckets; every close waits until the
// presentation closes, then takes them out, and the last world-job close gives the site
// back. A second round over the same context finds nothing left of the first.
TEST_F(ProductPresentationWorld, SetUpThenCloseLeavesNothingHeld) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    record->closing = 0;
    int32_t out = 7;
    ASSERT_EQ(call({PRESENT_SNOWFALL_SETUP, 0}, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(sites_held(), 1u);
    const EffectNode* snow = effect_bucket_first(set(), SNOWFALL_BUCKET);
    ASSERT_NE(snow, nullptr);
    EXPECT_EQ(reinterpret_cast<const SnowfallJob*>(snow)->world->sine, module->sine);
    EXPECT_EQ(call({PRESENT_SNOWFALL_SETUP, 0}, &out), ZARN_EBUSY) << "one snowfall a gameplay";
    record->state = WORLD_JOB_STATE_IDLE;
    ASSERT_EQ(call({PRESENT_WORLD_JOB_SETUP, 2}, &out), 0);
    ASSERT_NE(effect_bucket_first(set(), IDLE_JOB_BUCKET), nullptr);
    EXPECT_NE(module->idle_marker, nullptr);

    // Before the close every held job waits and stays.
    const Op closes[] = {{PRESENT_SNOWFALL_CLOSE, 0}, {PRESENT_JOB_SLOT_RELEASE, 2}, {PRESENT_WORLD_JOB_CLOSE, 0},
                         {PRESENT_WORLD_JOB_CLOSE, 1}};
    for (const Op& o : closes) EXPECT_EQ(call(o, &out), ZARN_EBUSY) << o.op << " " << o.arg;
    EXPECT_EQ(effect_bucket_first(set(), SNOWFALL_BUCKET), snow);
    EXPECT_EQ(sites_held(), 1u);

    record->closing = 1;
    EXPECT_EQ(call({PRESENT_SNOWFALL_CLOSE, 0}, &out), 0);
    EXPECT_TRUE(effect_bucket_empty(set(), SNOWFALL_BUCKET));
    EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 0}, &out), ZARN_EBUSY) << "the idle job is still there";
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(call({PRESENT_JOB_SLOT_RELEASE, i}, &out), 0) << i;
    EXPECT_TRUE(effect_bucket_empty(set(), IDLE_JOB_BUCKET));
    EXPECT_EQ(module->idle_marker, nullptr);
    EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 0}, &out), 0);
    EXPECT_EQ(sites_held(), 1u) << "the site goes with the last close";
    EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 1}, &out), 0);
    EXPECT_EQ(sites_held(), 0u);
    EXPECT_EQ(out, 0);
  }
}

// A job's release waits while the buckets are walked and finishes on a later call.
TEST_F(ProductPresentationWorld, AReleaseDuringTheBucketWalkResumes) {
  int32_t out = 0;
  ASSERT_EQ(call({PRESENT_SNOWFALL_SETUP, 0}, &out), 0);
  record->state = WORLD_JOB_STATE_IDLE;
  ASSERT_EQ(call({PRESENT_WORLD_JOB_SETUP, 2}, &out), 0);
  record->closing = 1;
  set()->walk_depth = 1;
  EXPECT_EQ(call({PRESENT_JOB_SLOT_RELEASE, 2}, &out), ZARN_EBUSY);
  EXPECT_EQ(call({PRESENT_JOB_SLOT_RELEASE, 2}, &out), ZARN_EBUSY);
  EXPECT_NE(effect_bucket_first(set(), IDLE_JOB_BUCKET), nullptr);
  set()->walk_depth = 0;
  EXPECT_EQ(call({PRESENT_JOB_SLOT_RELEASE, 2}, &out), 0);
  EXPECT_TRUE(effect_bucket_empty(set(), IDLE_JOB_BUCKET));
  EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 1}, &out), ZARN_EBUSY) << "the snowfall is still there";
  EXPECT_EQ(call({PRESENT_SNOWFALL_CLOSE, 0}, &out), 0);
  EXPECT_EQ(call({PRESENT_WORLD_JOB_CLOSE, 1}, &out), 0);
  EXPECT_EQ(sites_held(), 0u);
}

// A snowfall set-up over a course that lacks a part refuses, holds no site and puts
// nothing into the buckets.
TEST_F(ProductPresentationWorld, ARefusedSnowfallHoldsNothing) {
  struct Case {
    const char* name;
    void (*spoil)(ProductPresentationWorld*);
    int rc;
  };
  const Case cases[] = {
      {"no view set", [](ProductPresentationWorld* t) { t->context->view_set = nullptr; }, ZARN_ENODATA},
      {"no session", [](ProductPresentationWorld* t) { t->context->session_link = nullptr; }, ZARN_ENODATA},
      {"course closed", [](ProductPresentationWorld* t) { t->context->course_slots.open = 0; }, ZARN_ENODATA},
      {"no render settings", [](ProductPresentationWorld* t) { t->holder->render_settings = nullptr; }, ZARN_ENODATA},
      {"three race views", [](ProductPresentationWorld* t) { t->session->human_count = 3; }, ZARN_ENOTSUP},
      {"no race view", [](ProductPresentationWorld* t) { t->session->human_count = 0; }, ZARN_ENOTSUP},
      {"views differ", [](ProductPresentationWorld* t) { t->views->view_count = 2; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(this);
    int32_t out = 7;
    EXPECT_EQ(call({PRESENT_SNOWFALL_SETUP, 0}, &out), c.rc);
    EXPECT_EQ(sites_held(), 0u);
    EXPECT_TRUE(effect_bucket_empty(set(), SNOWFALL_BUCKET));
    // Without a site the job set-ups have nothing to go into.
    record->state = WORLD_JOB_STATE_IDLE;
    EXPECT_EQ(call({PRESENT_WORLD_JOB_SETUP, 2}, &out), ZARN_ENODATA);
    EXPECT_TRUE(effect_bucket_empty(set(), IDLE_JOB_BUCKET));
    context->view_set = views.get();
    context->session_link = session.get();
    context->course_slots.open = 1;
    holder->render_settings = settings.get();
    session->human_count = 1;
    views->view_count = 1;
  }
  // Over a site, the jobs the course has no record for refuse and leave nothing linked;
  // a job past the three is a range error.
  int32_t out = 0;
  ASSERT_EQ(call({PRESENT_SNOWFALL_SETUP, 0}, &out), 0);
  record->state = WORLD_JOB_STATE_ENVIRONMENT;
  EXPECT_EQ(call({PRESENT_WORLD_JOB_SETUP, 1}, &out), ZARN_ENODATA) << "the world holder has no environment settings";
  record->state = WORLD_JOB_STATE_AVALANCHE;
  EXPECT_EQ(call({PRESENT_WORLD_JOB_SETUP, 0}, &out), ZARN_ENODATA) << "the avalanche system is not set up";
  EXPECT_EQ(call({PRESENT_WORLD_JOB_SETUP, 3}, &out), ZARN_ERANGE);
  EXPECT_TRUE(effect_bucket_empty(set(), ENVIRONMENT_JOB_BUCKET));
  EXPECT_TRUE(effect_bucket_empty(set(), AVALANCHE_JOB_BUCKET));
  record->state = WORLD_JOB_STATE_IDLE + 1;
  EXPECT_NE(call({PRESENT_WORLD_JOB_SETUP, 2}, &out), 0) << "the idle job belongs to its own load state";
  EXPECT_TRUE(effect_bucket_empty(set(), IDLE_JOB_BUCKET));
}

}  // namespace
