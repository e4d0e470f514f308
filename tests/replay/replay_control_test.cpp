// The replay control's entry checks and the answers that start nothing: the demo set's
// name bound and latched error, a play request with an empty demo or in a running mode, a
// stop in mode 0, the mode query, the demo tick feeding the live record, and a destroy
// refused while an operation (a session reset) runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "replay/replay_control.h"

namespace {

struct Rig {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  int rider = 0;
  int files = 0;
  ReplayInputSource* source = nullptr;
  Rig() {
    g->initialised = 1;
    g->session_link = &g->session;
    EXPECT_EQ(replay_source_create(nullptr, 9, 0, &source), 0);
    EXPECT_EQ(replay_control_attach(g, &g->session, reinterpret_cast<Rider*>(&rider), &files, 9, source), 0);
  }
  ReplayControl* c() { return static_cast<ReplayControl*>(g->replay_control); }
  ~Rig() {
    if (g->replay_control != nullptr) {
      c()->op.type = 0;
      StepResult r;
      EXPECT_EQ(replay_control_destroy(g, &r), 0);
      EXPECT_EQ(r.done, 1u);
    }
    free(g);
  }
};

TEST(ReplayControl, EntryChecks) {
  Rig r;
  uint32_t mode = 9;
  EXPECT_EQ(replay_control_current_tick(r.g, &mode), 0);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(replay_control_attach(r.g, &r.g->session, nullptr, &r.files, 9, r.source), ZARN_EBUSY);
  RaceSession other{};
  r.g->session_link = &other;
  EXPECT_EQ(replay_control_current_tick(r.g, &mode), ZARN_EBUSY);
  EXPECT_EQ(replay_control_forget_snapshot(r.g), ZARN_EBUSY);
  r.g->session_link = &r.g->session;
  r.g->initialised = 0;
  EXPECT_EQ(replay_control_forget_snapshot(r.g), ZARN_EINVAL);
  r.g->initialised = 1;
  GameplayContext* bare = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  EXPECT_EQ(replay_control_current_tick(bare, &mode), ZARN_ENODATA);
  bare->initialised = 1;
  EXPECT_EQ(replay_control_forget_snapshot(bare), ZARN_EINVAL);
  free(bare);
  r.c()->snapshot_taken = 1;
  EXPECT_EQ(replay_control_forget_snapshot(r.g), 0);
  EXPECT_EQ(r.c()->snapshot_taken, 0);
}

TEST(ReplayControl, DemoSetName) {
  {
    Rig r;
    // 15 characters pass the name check and the set-up runs up to the course's demo pairs.
    EXPECT_EQ(replay_control_select_demos(r.g, "abcdefghijklmno"), ZARN_ENOTSUP);
    EXPECT_STREQ(r.c()->set_name, "abcdefghijklmno");
    EXPECT_NE(r.c()->demo, nullptr);
    EXPECT_EQ(r.c()->demo->capacity, (uint32_t)DEMO_BUFFER_CAPACITY);
    ASSERT_NE(r.c()->demos, nullptr);
    EXPECT_EQ(r.c()->demos[39].id, -1);
    EXPECT_EQ(r.c()->stream.capacity, (uint64_t)REPLAY_CONTROL_STREAM_SIZE);
    EXPECT_EQ(r.c()->setup_state, 3u);
  }
  {
    Rig r;
    EXPECT_EQ(replay_control_select_demos(r.g, "abcdefghijklmnop"), ZARN_ERANGE);
    EXPECT_EQ(r.c()->demo, nullptr);
    // Latched: a good name later gets the same answer.
    EXPECT_EQ(replay_control_select_demos(r.g, "abc"), ZARN_ERANGE);
    // The close clears the set-up.
    EXPECT_EQ(replay_control_close(r.g), 0);
    EXPECT_EQ(replay_control_select_demos(r.g, "abc"), ZARN_ENOTSUP);
  }
}

TEST(ReplayControl, RequestsThatStartNothing) {
  Rig r;
  int32_t done = 0;
  EXPECT_EQ(replay_control_play_request(r.g, 1, &done), ZARN_ENODATA);  // no demo buffer
  EXPECT_EQ(replay_control_play_request(r.g, 3, &done), ZARN_EINVAL);
  replay_control_select_demos(r.g, "set");
  EXPECT_EQ(replay_control_play_request(r.g, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.c()->op.type, 0u);
  EXPECT_EQ(r.c()->mode, 0u);
  // An attempt needs no demo: it goes on to its operation, which this build does not run.
  EXPECT_EQ(replay_control_play_request(r.g, 2, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 0);
  // Nothing running, mode 0: a stop does nothing.
  EXPECT_EQ(replay_control_stop_request(r.g), 0);
  EXPECT_FALSE(replay_control_is_active(r.g));
  // A mode already active: a second play request is done.
  r.c()->mode = REPLAY_MODE_DEMO;
  r.c()->demo->end = 3;
  done = 0;
  EXPECT_EQ(replay_control_play_request(r.g, 2, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.c()->op.type, 0u);
  // A running operation of another type cannot be stopped.
  r.c()->op.type = 1;
  EXPECT_TRUE(replay_control_is_active(r.g));
  EXPECT_FALSE(replay_control_is_running(r.g));
  r.c()->op.waiting = 1;
  EXPECT_TRUE(replay_control_is_running(r.g));
  EXPECT_EQ(replay_control_stop_request(r.g), ZARN_EBUSY);
  r.c()->op = {};
  r.c()->mode = 0;
}

TEST(ReplayControl, DemoTickFeedsTheLiveRecord) {
  Rig r;
  replay_control_select_demos(r.g, "set");
  DemoInputBuffer* d = r.c()->demo;
  const uint8_t bytes[] = {2, 255, 0, 1, 51, 25};
  memcpy(d->data, bytes, sizeof(bytes));
  d->end = sizeof(bytes);
  ReplayInputView step{};
  int32_t ended = 0;
  // Outside demo playback nothing is read.
  ASSERT_EQ(replay_control_demo_tick(r.g, &step, &ended), 0);
  EXPECT_EQ(d->position, 0u);
  r.c()->mode = REPLAY_MODE_DEMO;
  ASSERT_EQ(replay_control_demo_tick(r.g, &step, &ended), 0);
  EXPECT_EQ(r.source->live->count, 2u);
  EXPECT_EQ(r.source->live->entries[0].value, 1.0f);
  EXPECT_EQ(r.source->sequence, 2u);
  ASSERT_EQ(replay_control_demo_tick(r.g, &step, &ended), 0);
  EXPECT_EQ(r.source->live->count, 1u);
  EXPECT_EQ(replay_control_demo_tick(r.g, &step, &ended), ZARN_EILSEQ);  // n = 25
  r.c()->mode = 0;
}

TEST(ReplayControl, DestroyWhileTheSessionResets) {
  Rig r;
  r.c()->op.type = 1;
  r.c()->op.state = 3;
  r.c()->op.owns_reset = 1;
  StepResult out{};
  EXPECT_EQ(replay_control_destroy(r.g, &out), ZARN_EBUSY);
  EXPECT_NE(r.g->replay_control, nullptr);
  EXPECT_EQ(replay_control_close(r.g), ZARN_EBUSY);
  r.c()->op = {};
  // A reader still holding the source sees it closed after the destroy.
  ReplayInputView v;
  replay_control_view(r.c(), &v);
  ReplayInputSource* rider = nullptr;
  ASSERT_EQ(replay_source_borrow(&v, &rider), 0);
  ASSERT_EQ(replay_control_destroy(r.g, &out), 0);
  EXPECT_EQ(r.g->replay_control, nullptr);
  EXPECT_FALSE(replay_source_active(rider));
  EXPECT_EQ(replay_input_take(rider, nullptr, 1), ZARN_ECANCELED);
  EXPECT_EQ(replay_source_release(&rider), 0);
}

// Busy only while the control's own operation runs inside its step under its playing token,
// and the call comes from the operation: the Source actor's top frame, or the finish or
// callback.
TEST(ReplayControl, BusyOnlyFromInsideItsOperation) {
  Rig r;
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error)) << error;
  int parent = 0;
  NativeActorFrame update = {};
  NativeActorFrame nested = {};
  r.g->source_parent = &parent;
  r.g->source_actor = actor;
  ASSERT_EQ(native_actor_frame_push(actor, &update, &parent), 0);
  r.g->source_frame = &update;
  ReplayControlOperation& op = r.c()->op;
  op.type = 1;
  op.in_step = 1;
  EXPECT_FALSE(replay_control_is_busy(r.g));  // no token yet
  ASSERT_EQ(replay_playback_token_open(&op.token, r.g, r.c()), 0);
  EXPECT_TRUE(replay_control_is_busy(r.g));
  op.in_step = 0;
  EXPECT_FALSE(replay_control_is_busy(r.g));
  op.in_step = 1;
  // A call from a frame above the Source's current one is not the operation's.
  ASSERT_EQ(native_actor_frame_push(actor, &nested, &parent), 0);
  EXPECT_FALSE(replay_control_is_busy(r.g));
  op.in_callback = 1;
  EXPECT_TRUE(replay_control_is_busy(r.g));
  op.in_callback = 0;
  native_actor_frame_pop(&nested);
  r.g->source_frame = nullptr;
  EXPECT_TRUE(replay_control_is_busy(r.g));  // neither a node nor a frame
  ASSERT_EQ(replay_playback_token_close(&op.token), 0);
  EXPECT_FALSE(replay_control_is_busy(r.g));
  op = {};
  native_actor_frame_pop(&update);
  native_actor_destroy(&actor, &error);
}

}  // namespace
