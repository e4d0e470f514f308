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
#include "game/rider/record/rider_record.h"
#include "replay/replay_control.h"
#include "replay/replay_manager.h"
#include "scene/camera/camera_core.h"
#include "scene/camera/camera_view.h"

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
    // 15 characters pass the name check and the set-up runs up to the game data's section.
    EXPECT_EQ(replay_control_select_demos(r.g, "abcdefghijklmno"), ZARN_ENODATA);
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
    EXPECT_EQ(replay_control_select_demos(r.g, "abc"), ZARN_ENODATA);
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
  // An attempt needs no demo: it goes on to its operation, which needs a replay manager.
  EXPECT_EQ(replay_control_play_request(r.g, 2, &done), ZARN_ENODATA);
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
  // A reset the session runs for another owner holds the control too.
  r.g->session.reset.stage = 2;
  EXPECT_EQ(replay_control_destroy(r.g, &out), ZARN_EBUSY);
  EXPECT_NE(r.g->replay_control, nullptr);
  r.g->session.reset.stage = 0;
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

// ---- the operations over scripted parts ----------------------------------------------------

namespace {

// The parts an operation runs, scripted: each answers busy while its count of busy answers
// lasts, then its code; the add puts a replay rider into the session.
struct Script {
  int remove_busy = 0, add_busy = 0, reset_busy = 0, restore_busy = 0;
  int snapshot_rc = 0, add_rc = 0;
  int removes = 0, removes_for_replay = 0, adds = 0, add_finishes = 0, resets = 0, commits = 0;
  int snapshots = 0, restores = 0, cancels = 0;
  Rider* replay = nullptr;
  RaceSession* session = nullptr;
  int32_t manager_at_snapshot = -1;
  ReplayManager* manager = nullptr;
};
Script* g_script = nullptr;

ReplayControlParts script_parts() {
  ReplayControlParts p = {};
  p.rider_remove = [](void*, RaceSession* s, const void*, int32_t* in_progress, StepResult* r) {
    g_script->removes++;
    *r = {};
    if (g_script->remove_busy > 0) {
      g_script->remove_busy--;
      *in_progress = 1;
      return 0;
    }
    *in_progress = 0;
    s->replay_rider = nullptr;
    r->done = 1;
    return 0;
  };
  p.rider_remove_for_replay = [](void*, RaceSession*, const void*, StepResult* r) {
    g_script->removes_for_replay++;
    *r = {};
    r->done = 1;
    return 0;
  };
  p.rider_add = [](void*, RaceSession* s, GameDataService*, const void*, int32_t* in_progress, int32_t* done,
                   int32_t* wait, StepResult* r) {
    g_script->adds++;
    *r = {};
    *wait = 0;
    if (g_script->add_busy > 0) {
      g_script->add_busy--;
      *in_progress = 1;
      *done = 0;
      return 0;
    }
    *in_progress = 0;
    *done = 1;
    r->done = 1;
    if (g_script->add_rc != 0) return g_script->add_rc;
    s->replay_rider = g_script->replay;
    return 0;
  };
  p.rider_add_finish = [](void*, RaceSession* s, GameDataService*, const void*, int32_t* in_progress, int32_t* wait,
                          StepResult* r) {
    g_script->add_finishes++;
    *r = {};
    *in_progress = 0;
    *wait = 0;
    r->done = 1;
    s->replay_rider = g_script->replay;
    return 0;
  };
  p.session_reset = [](void*, RaceSession*, GameModule*, const void*, int32_t* is_owner, StepResult* r) {
    g_script->resets++;
    *r = {};
    *is_owner = 1;
    if (g_script->reset_busy > 0) {
      g_script->reset_busy--;
      return 0;
    }
    r->done = 1;
    return 0;
  };
  p.session_reset_commit = [](void*, RaceSession*, const void*, StepResult* r) {
    g_script->commits++;
    *r = {};
    r->done = 1;
    return 0;
  };
  p.snapshot_write = [](void*, GameplayContext*, SnapshotStream* stream) {
    g_script->snapshots++;
    g_script->manager_at_snapshot = (int32_t)g_script->manager->state;
    if (g_script->snapshot_rc != 0) return g_script->snapshot_rc;
    const uint8_t bytes[] = {1, 2, 3};
    int rc = snapshot_stream_restart(stream);
    return rc != 0 ? rc : snapshot_stream_write(stream, bytes, sizeof(bytes));
  };
  p.restore_step = [](void*, ReplayControl*, int* done) {
    g_script->restores++;
    *done = 0;
    if (g_script->restore_busy > 0) {
      g_script->restore_busy--;
      return (int)ZARN_EBUSY;
    }
    *done = 1;
    return 0;
  };
  p.restore_cancel = [](void*, ReplayControl*, StepResult* r) {
    g_script->cancels++;
    *r = {};
    r->done = 1;
    return 0;
  };
  return p;
}

// A control over a gameplay whose Source actor lets the operation hold its token, with a
// replay manager, a view set of two cameras and the scripted parts installed.
struct OpRig {
  Rig r;
  Script script;
  ReplayControlParts parts = script_parts();
  const ReplayControlParts* old = nullptr;
  ReplayManager* manager = static_cast<ReplayManager*>(calloc(1, sizeof(ReplayManager)));
  NativeActor* actor = nullptr;
  int parent = 0;
  NativeActorFrame frame = {};
  Rider* bound = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  Rider* replay = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  CameraView views[2] = {};
  CameraViewSet set = {};
  OpRig() {
    g_script = &script;
    script.replay = replay;
    script.manager = manager;
    old = replay_control_parts_install(&parts);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
    r.g->source_parent = &parent;
    r.g->source_actor = actor;
    EXPECT_EQ(native_actor_frame_push(actor, &frame, &parent), 0);
    r.g->source_frame = &frame;
    r.g->replay_manager = &manager->state;
    manager->state = 3;
    r.c()->bound_rider = bound;
    set.view_count = 2;
    set.views[0] = &views[0];
    set.views[1] = &views[1];
    for (CameraView& v : views) EXPECT_EQ(camera_rider_ref_set(&v.core.rider, bound), 0);
    r.g->view_set = &set;
    replay_control_select_demos(r.g, "set");
    r.c()->demo->data[0] = 1;
    r.c()->demo->data[1] = 255;
    r.c()->demo->end = 2;
  }
  ReplayControl* c() { return r.c(); }
  ~OpRig() {
    // Whatever failed, the operation is finished before the rig goes.
    StepResult out{};
    for (int i = 0; i < 8 && c()->op.type != 0; i++) replay_control_poll(r.g, &out);
    c()->mode = 0;
    for (CameraView& v : views) camera_rider_ref_set(&v.core.rider, nullptr);
    replay_control_parts_install(old);
    g_script = nullptr;
    r.g->view_set = nullptr;
    native_actor_frame_pop(&frame);
    r.g->source_frame = nullptr;
    int error = 0;
    native_actor_destroy(&actor, &error);
    free(manager);
    free(bound);
    free(replay);
  }
};

}  // namespace

// An attempt snapshots the module once at its start and leaves the manager alone; ending
// it restores from that snapshot, waiting while the restore must be called again.
TEST(ReplayControlOps, AnAttemptSnapshotsAtItsStartAndRestoresAtItsEnd) {
  OpRig o;
  int32_t done = 0;
  ASSERT_EQ(replay_control_play_request(o.r.g, 2, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(o.c()->mode, (uint32_t)REPLAY_MODE_ATTEMPT);
  EXPECT_EQ(o.c()->snapshot_taken, 1);
  EXPECT_EQ(o.c()->stream.keyframe & 1u, 1u);
  EXPECT_EQ(o.c()->op.type, 0u);
  EXPECT_EQ(o.r.g->replay_token, nullptr);  // the token went with the operation
  EXPECT_EQ(o.manager->state, 3u);
  EXPECT_EQ(o.script.removes + o.script.adds + o.script.resets, 0);
  // A second request while the mode runs is done at once.
  ASSERT_EQ(replay_control_play_request(o.r.g, 2, &done), 0);
  EXPECT_EQ(o.script.snapshots, 1);
  o.script.restore_busy = 2;
  EXPECT_EQ(replay_control_stop_request(o.r.g), ZARN_EBUSY);
  EXPECT_TRUE(replay_control_is_active(o.r.g));
  EXPECT_EQ(replay_control_stop_request(o.r.g), ZARN_EBUSY);
  EXPECT_EQ(replay_control_stop_request(o.r.g), 0);
  EXPECT_EQ(o.script.restores, 3);
  EXPECT_EQ(o.c()->mode, 0u);
  EXPECT_FALSE(replay_control_is_active(o.r.g));
  // An attempt whose snapshot was dropped ends without a restore.
  ASSERT_EQ(replay_control_play_request(o.r.g, 2, &done), 0);
  EXPECT_EQ(o.script.snapshots, 1);  // the stream still held it
  ASSERT_EQ(replay_control_forget_snapshot(o.r.g), 0);
  ASSERT_EQ(replay_control_stop_request(o.r.g), 0);
  EXPECT_EQ(o.script.restores, 3);
  EXPECT_EQ(o.c()->mode, 0u);
  // A snapshot already taken is not taken again; a failed one is latched and finished.
  o.c()->snapshot_taken = 0;
  o.script.snapshot_rc = ZARN_ENOSPC;
  EXPECT_EQ(replay_control_play_request(o.r.g, 2, &done), ZARN_ENOSPC);
  EXPECT_EQ(replay_control_play_request(o.r.g, 2, &done), ZARN_ENOSPC);
  EXPECT_EQ(o.script.snapshots, 2);
  StepResult out{};
  ASSERT_EQ(replay_control_poll(o.r.g, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_ENOSPC);
  EXPECT_EQ(o.c()->op.type, 0u);
  EXPECT_EQ(o.r.g->replay_token, nullptr);
}

// Demo playback: the replay rider is removed, added again over the control's source and
// the session reset; the manager's state word is kept and set to closing; the first camera
// follows the replay rider. Stopping puts the word and the camera back.
TEST(ReplayControlOps, ADemoMovesTheRiderTheCamerasAndTheManagerWord) {
  OpRig o;
  o.script.remove_busy = 1;
  o.script.reset_busy = 1;
  int32_t done = 0;
  EXPECT_EQ(replay_control_play_request(o.r.g, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(o.c()->op.state, 1u);
  EXPECT_EQ(o.c()->op.waiting, 1);
  EXPECT_TRUE(replay_control_is_running(o.r.g));
  EXPECT_EQ(replay_control_play_request(o.r.g, 1, &done), ZARN_EBUSY);  // the reset waits
  EXPECT_EQ(o.c()->op.state, 3u);
  ASSERT_EQ(replay_control_play_request(o.r.g, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(o.c()->mode, (uint32_t)REPLAY_MODE_DEMO);
  EXPECT_EQ(o.manager->state, (uint32_t)REPLAY_STATE_CLOSING);
  EXPECT_EQ(o.script.manager_at_snapshot, (int32_t)REPLAY_STATE_CLOSING);
  EXPECT_EQ(o.views[0].core.rider, o.replay);
  EXPECT_EQ(o.views[1].core.rider, o.bound);
  EXPECT_EQ(o.r.g->session.replay_rider, o.replay);
  EXPECT_EQ(o.script.adds, 1);
  // The demo plays into the live record.
  ReplayInputView step{};
  int32_t ended = 0;
  ASSERT_EQ(replay_control_demo_tick(o.r.g, &step, &ended), 0);
  EXPECT_EQ(o.r.source->live->entries[0].value, 1.0f);
  ASSERT_EQ(replay_control_demo_tick(o.r.g, &step, &ended), 0);
  EXPECT_EQ(ended, 1);
  // The stop moves the cameras off the replay rider before it is removed, while the add
  // that follows still waits.
  o.script.add_busy = 1;
  EXPECT_EQ(replay_control_stop_request(o.r.g), ZARN_EBUSY);
  EXPECT_EQ(o.c()->op.state, 2u);
  EXPECT_EQ(o.views[0].core.rider, o.bound);
  EXPECT_EQ(o.views[1].core.rider, o.bound);
  ASSERT_EQ(replay_control_stop_request(o.r.g), 0);
  EXPECT_EQ(o.c()->mode, 0u);
  EXPECT_EQ(o.manager->state, 3u);
  EXPECT_EQ(o.views[0].core.rider, o.bound);
  EXPECT_EQ(o.views[1].core.rider, o.bound);
  EXPECT_EQ(o.r.g->session.replay_rider, o.replay);  // stop re-adds the rider the recording rides
  EXPECT_EQ(o.script.restores, 1);
  EXPECT_EQ(o.c()->snapshot_taken, 1);
}

// A finish while the rider add is owned finishes the add, points every camera back at the
// bound rider, removes the added rider, puts the manager's word back and closes the token.
TEST(ReplayControlOps, AFinishUndoesWhatTheOperationHeld) {
  OpRig o;
  o.script.add_busy = 5;
  int32_t done = 0;
  EXPECT_EQ(replay_control_play_request(o.r.g, 1, &done), ZARN_EBUSY);
  ASSERT_EQ(o.c()->op.owns_add, 1);
  // A camera already follows the rider the add is bringing in.
  o.r.g->session.replay_rider = o.replay;
  ASSERT_EQ(camera_rider_ref_set(&o.views[1].core.rider, o.replay), 0);
  StepResult out{};
  EXPECT_EQ(replay_control_op_finish(o.r.g, &o, &out), 0);  // another requester: nothing
  EXPECT_EQ(o.c()->op.type, 1u);
  ASSERT_EQ(replay_control_poll(o.r.g, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(o.script.add_finishes, 1);
  EXPECT_EQ(o.script.removes, 2);  // the state 1 removal and the added rider's
  EXPECT_EQ(o.r.g->session.replay_rider, nullptr);
  EXPECT_EQ(o.views[0].core.rider, o.bound);
  EXPECT_EQ(o.views[1].core.rider, o.bound);
  EXPECT_EQ(o.r.g->replay_token, nullptr);
  EXPECT_EQ(o.c()->op.type, 0u);

  // A finish after state 4 puts the manager's word back; the latched error is reported.
  o.script.add_busy = 0;
  o.script.snapshot_rc = ZARN_EIO;
  EXPECT_EQ(replay_control_play_request(o.r.g, 1, &done), ZARN_EIO);
  EXPECT_EQ(o.manager->state, (uint32_t)REPLAY_STATE_CLOSING);
  EXPECT_EQ(o.c()->op.owns_reset, 0);
  ASSERT_EQ(replay_control_poll(o.r.g, &out), 0);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(o.manager->state, 3u);
  EXPECT_EQ(o.c()->mode, 0u);

  // The gameplay's stop runs the same finish through the token's cancel.
  o.script.snapshot_rc = 0;
  o.script.reset_busy = 3;
  EXPECT_EQ(replay_control_play_request(o.r.g, 1, &done), ZARN_EBUSY);
  ASSERT_EQ(o.c()->op.owns_reset, 1);
  const int commits = o.script.commits;
  ASSERT_EQ(replay_playback_token_run_cancel(&o.c()->op.token, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(o.script.commits, commits + 1);
  EXPECT_EQ(o.c()->op.type, 0u);
  EXPECT_EQ(o.r.g->replay_token, nullptr);
}

// The start refuses without a manager or while it is busy; the game flow's stop belongs
// to its requester and on completion forgets the snapshot and resets the demo.
TEST(ReplayControlOps, StartRefusalsAndTheFlowStop) {
  OpRig o;
  int32_t done = 0;
  o.manager->state = REPLAY_STATE_PLAY_START;
  EXPECT_EQ(replay_control_play_request(o.r.g, 2, &done), ZARN_EBUSY);
  o.manager->state = 3;
  o.manager->error = 5;
  EXPECT_EQ(replay_control_play_request(o.r.g, 2, &done), ZARN_EBUSY);
  o.manager->error = 0;
  o.r.g->replay_manager = nullptr;
  EXPECT_EQ(replay_control_play_request(o.r.g, 2, &done), ZARN_ENODATA);
  o.r.g->replay_manager = &o.manager->state;
  EXPECT_EQ(o.c()->op.type, 0u);
  ASSERT_EQ(replay_control_play_request(o.r.g, 2, &done), 0);
  int flow = 0;
  int32_t owned = 0;
  StepResult out{};
  o.script.restore_busy = 1;
  ASSERT_EQ(replay_control_flow_stop(o.r.g, &flow, &owned, &out), 0);
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(out.done, 0u);
  // Another requester's stop of a running end is refused.
  int other = 0;
  EXPECT_EQ(replay_control_flow_stop(o.r.g, &other, &owned, &out), ZARN_EBUSY);
  EXPECT_EQ(owned, 0);
  ASSERT_EQ(replay_control_flow_stop(o.r.g, &flow, &owned, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(o.c()->snapshot_taken, 0);
  EXPECT_EQ(o.c()->demo->end, 0u);
  // Nothing running and mode 0: done at once.
  ASSERT_EQ(replay_control_flow_stop(o.r.g, &flow, &owned, &out), 0);
  EXPECT_EQ(out.done, 1u);
}
