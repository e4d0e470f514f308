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
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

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
                     {PRESENT_SCRIPT_PENDING_CLOSE, 0}};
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
  const PresentationOp unbuilt[] = {PRESENT_SLOT_JOB_OPEN,  PRESENT_SNOWFALL_SETUP,
                                    PRESENT_WORLD_JOB_SETUP, PRESENT_FIRST_STATE_INIT,  PRESENT_STATE_READY,
                                    PRESENT_PLAYBACK_SLOT_COPY};
  for (PresentationOp op : unbuilt) {
    int32_t out = 0;
    EXPECT_EQ(call({op, 0}, &out), ZARN_ENOTSUP) << op;
  }
}

// Each set-up the product does and its close: the close leaves the context as the set-up
// found it, and closes of what the product never opens are done at once.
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

}  // namespace
