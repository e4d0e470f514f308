// State restore jobs, the saved point and the node and saved restores over the rig's six
// riders, their replay-state node and its track segment.
#include "replay/state_restore.h"

#include <gtest/gtest.h>

#include "tests/support/state_restore_rig.h"

namespace {

using namespace state_restore_rig;

// Follows one job from begin to finish. Begin links the job and its stream in the token and takes
// an undo, steps return busy until the fake's waits run out, and finish hands the rebuild to the
// caller and clears the job pointer.
TEST(StateRestoreJob, ANodeIsRebuiltAndHandedOver) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(r.c.token.job, job);
  EXPECT_EQ(r.c.token.stream, &job->rebuild->own);
  EXPECT_EQ(job->undo.content, SNAPSHOT_CONTENT_MODULE);
  EXPECT_EQ(r.c.list(0)->count, 0u);  // the live contacts are in the undo's rows
  int done = 0;
  // Two waits make two busy steps, and the third step restores. The early finish in between is not
  // a step and uses up no wait.
  g_fake.waits = 2;
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
  EXPECT_EQ(job->touched, 1u);
  EXPECT_EQ(state_restore_is_waiting(job), 1);
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
  // A refused finish must leave the job pointer set and the output null, since the same job is
  // stepped again right after and finished later.
  ReplayRebuild* out = nullptr;
  EXPECT_EQ(state_restore_finish(&job, &out), ZARN_EBUSY);  // not restored yet
  ASSERT_EQ(state_restore_step(job, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(job->state, (uint32_t)STATE_JOB_RESTORED);
  ASSERT_EQ(state_restore_step(job, &done), 0);  // restored stays done
  EXPECT_EQ(done, 1);
  ASSERT_EQ(state_restore_finish(&job, &out), 0);
  EXPECT_EQ(job, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->rebuilt, 1u);
  // The rebuild handed out no longer depends on the job or the node: its contact restore is gone,
  // its view has no parent and the node's borrow count is back to zero.
  EXPECT_EQ(out->contact_restore, nullptr);
  EXPECT_EQ(out->view.parent, nullptr);
  EXPECT_EQ(r.node.borrows, 0u);
  EXPECT_EQ(r.c.all(), r.recorded);  // the snapshot's contacts
  // The restored game stands one past the recorded moment: the session tick is the recorded tick
  // plus one, and the playback frame is kFrame + 1 for a node at kFrame.
  EXPECT_EQ(r.c.rig.s->tick, r.c.id.tick + 1);
  EXPECT_EQ(r.m->track.read_pos, 4u);
  EXPECT_EQ(r.m->current_node, &r.node);
  EXPECT_EQ(r.m->playback_frame, kFrame + 1);
  EXPECT_EQ(r.c.token.job, nullptr);
  EXPECT_EQ(r.c.token.stream, nullptr);
  EXPECT_EQ(g_fake.refused, 0u);
  r.m->track.read_pos = 0;
  EXPECT_EQ(replay_rebuild_free(&out), 0);
}

// Each refusal is set up alone and undone before the next, so each code belongs to one cause. The
// begin that succeeds near the end shows that the earlier refusals left no lasting state.
TEST(StateRestoreJob, BeginRefusesWhatItCannotRestore) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  // Stands for a slot already in use. It is a non-null address and not a real job, so begin has to
  // refuse it without reading through it.
  StateRestoreJob* full = reinterpret_cast<StateRestoreJob*>(&r);
  EXPECT_EQ(state_restore_begin(&full, r.g(), &r.node, nullptr, nullptr, 0), ZARN_EINVAL);
  r.m->saved_point = &r.node;  // the saved point is no recorded moment
  EXPECT_EQ(r.begin(&job), ZARN_ENOENT);
  r.m->saved_point = nullptr;
  // Initialised but never put on the manager's list, so begin cannot find it and answers as it
  // does for the saved point.
  SnapshotStream stray;
  snapshot_stream_init(&stray);
  EXPECT_EQ(state_restore_begin(&job, r.g(), &stray, nullptr, nullptr, 0), ZARN_ENOENT);
  // A pending node blocks begin whichever node it is; here it is not even the one being restored.
  r.m->pending_node = &stray;
  EXPECT_EQ(r.begin(&job), ZARN_EBUSY);
  r.m->pending_node = nullptr;
  r.g()->snapshot_words.replay_broken = 1;
  EXPECT_EQ(r.begin(&job), ZARN_EBUSY);
  r.g()->snapshot_words.replay_broken = 0;
  // A snapshot of another frame than its segment's.
  r.node.tick += 1;
  EXPECT_EQ(r.begin(&job), ZARN_NOT_NOW);
  r.node.tick -= 1;
  // An undo that cannot be taken leaves nothing behind.
  g_fake.capture_rc = ZARN_EIO;
  EXPECT_EQ(r.begin(&job), ZARN_EIO);
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(r.node.borrows, 0u);
  EXPECT_EQ(r.c.token.job, nullptr);
  EXPECT_EQ(r.c.token.stream, nullptr);
  g_fake.capture_rc = 0;
  ASSERT_EQ(r.begin(&job), 0);
  StepResult res = {};
  // Ending a job that was never stepped succeeds and completes in a single call.
  ASSERT_EQ(state_restore_end(&job, &res), 0);
  EXPECT_EQ(res.done, 1u);
}

// Ends a job at three stages and expects the same live game each time. The undo snapshot is read
// back just when a step has touched the game, but the riders' state is re-applied in all three
// cases, because begin alone already moves their contacts into the undo.
TEST(StateRestoreJob, EndingPutsTheLiveGameBack) {
  struct Case {
    const char* name;
    int steps;  // forward steps before the end
    int waits;
    bool undo_restored;  // the undo snapshot is read back
  };
  const Case cases[] = {
      {"never stepped", 0, 0, false},
      {"touched and waiting", 1, 3, true},
      {"restored, not finished", 1, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JobRig r;
    // Taken before begin, because begin empties the riders' live contact lists.
    const Picture before = r.picture();
    StateRestoreJob* job = nullptr;
    ASSERT_EQ(r.begin(&job), 0);
    g_fake.waits = k.waits;
    int done = 0;
    // The result is ignored on purpose: the step gives busy in the waiting case and success in the
    // restored one.
    for (int i = 0; i < k.steps; ++i) state_restore_step(job, &done);
    StepResult res = {};
    EXPECT_EQ(state_restore_end(&job, &res), 0);
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(res.error, 0);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(g_fake.steps[SNAPSHOT_CONTENT_MODULE], k.undo_restored ? 1u : 0u);
    EXPECT_EQ(g_fake.ai_applies[1], 1u);
    EXPECT_TRUE(r.picture() == before);
    EXPECT_EQ(r.node.borrows, 0u);
    EXPECT_FALSE(state_restore_gameplay_broken(r.g()));
    EXPECT_EQ(g_fake.refused, 0u);
    // Without a job the end is done at once.
    res = {};
    EXPECT_EQ(state_restore_end(&job, &res), 0);
    EXPECT_EQ(res.done, 1u);
  }
}

// Two different errors tell the two results apart: error keeps the forward failure that stopped
// the job, while error2 and the return value carry the failure of the undo. The end is still done
// and frees the slot, but new jobs are refused from then on.
TEST(StateRestoreJob, AFailedUndoMarksTheGameplayBroken) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  g_fake.fail_rc = ZARN_EILSEQ;
  int done = 0;
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EILSEQ);
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EILSEQ);  // latched
  EXPECT_EQ(state_restore_error(job), ZARN_EILSEQ);
  // Cleared before the end, so that the failure seen there comes from undo_rc.
  g_fake.fail_rc = 0;
  g_fake.undo_rc = ZARN_EIO;
  StepResult res = {};
  EXPECT_EQ(state_restore_end(&job, &res), ZARN_EIO);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, ZARN_EILSEQ);
  EXPECT_EQ(res.error2, ZARN_EIO);
  EXPECT_TRUE(state_restore_gameplay_broken(r.g()));
  EXPECT_EQ(g_fake.ai_applies[1], 0u);  // nothing re-applied over a half-restored game
  EXPECT_EQ(r.begin(&job), ZARN_EBUSY);
  EXPECT_EQ(job, nullptr);
}

// No step is taken, so the undo snapshot is not read back and the failing re-apply is the sole
// cause. That is enough to mark the gameplay broken.
TEST(StateRestoreJob, AFailedReapplyMarksTheGameplayBroken) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  g_fake.apply_rc = ZARN_EIO;
  StepResult res = {};
  EXPECT_EQ(state_restore_end(&job, &res), ZARN_EIO);
  EXPECT_EQ(res.error2, ZARN_EIO);
  EXPECT_TRUE(state_restore_gameplay_broken(r.g()));
}

// Being linked in the token is not enough for a stream to be accepted. It must also fit the
// direction the job is going, and the track position and the source must still be those the job
// began with.
TEST(StateRestoreJob, TheModuleRestoreReadsOnlyTheJobsStreams) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 1);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->undo), 0);  // not while restoring forward
  // The node itself is refused even while it is being restored; the job reads through the
  // rebuild's own stream.
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &r.node), 0);
  r.c.token.stream = &job->undo;  // linked, but the job is not rolling back
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->undo), 0);
  r.c.token.stream = &job->rebuild->own;
  r.m->track.read_pos = 2;  // the track moved under the job
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 0);
  int done = 0;
  // A moved track gives busy and is not latched: the next step, with the track back in place,
  // reports the changed source instead.
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
  r.m->track.read_pos = 0;
  const void* source = r.m->source;
  r.m->source = &r;  // another source
  EXPECT_EQ(state_restore_step(job, &done), ZARN_NOT_NOW);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 0);
  // With the source back the job can still be ended normally, so neither refusal has spoiled it.
  r.m->source = source;
  StepResult res = {};
  ASSERT_EQ(state_restore_end(&job, &res), 0);
}

// ---- the saved point ----------------------------------------------------------------------

TEST(SavedPoint, IsKeptOnlyWithTheTrackAtItsStart) {
  JobRig r;
  r.m->track.read_pos = 1;
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EBUSY);
  r.m->track.read_pos = 0;
  // Compared again after the capture and after the failing one, to show that keeping a point
  // leaves the live game as it was.
  const Picture before = r.picture();
  ASSERT_EQ(saved_point_capture(r.g()), 0);
  SavedPointRecord* p = static_cast<SavedPointRecord*>(r.m->saved_point_record);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.m->saved_point, &p->stream);
  EXPECT_EQ(p->stream.content, SNAPSHOT_CONTENT_MODULE);
  EXPECT_EQ(p->stream.keyframe, 1u);
  // The record holds two separate counters: the stream's tick is the manager's frame count, and
  // the record's own tick is the session's. The saved restore later checks the session against the
  // second.
  EXPECT_EQ(p->stream.tick, r.m->frames);
  EXPECT_EQ(p->tick, r.c.rig.s->tick);
  EXPECT_TRUE(r.picture() == before);  // the riders got their lists back
  // One saved point at a time: a second capture is refused while the first is kept.
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EBUSY);
  // A borrow taken by hand. The free has to check it before it releases any part, or the borrower
  // would be left with a half-freed record.
  p->stream.borrows = 1;
  EXPECT_EQ(saved_point_free(r.m.get()), ZARN_EBUSY);
  EXPECT_NE(p->contacts, nullptr);  // a refused free keeps the whole record
  EXPECT_EQ(r.m->saved_point, &p->stream);
  p->stream.borrows = 0;
  ASSERT_EQ(saved_point_free(r.m.get()), 0);
  EXPECT_EQ(r.m->saved_point, nullptr);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  // A failing part leaves no record.
  g_fake.capture_rc = ZARN_EIO;
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EIO);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  EXPECT_TRUE(r.picture() == before);
}

TEST(SavedPoint, AnotherSegmentCountIsRefused) {
  JobRig r;
  // Empties the node list while the track keeps its segment, so the two counts no longer agree and
  // the capture is refused before a record is kept.
  r.m->ring.captured = {};
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EILSEQ);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
}

// ---- the node and saved restores ----------------------------------------------------------

TEST(NodeRestore, AReplayStateNodeBecomesTheReplayState) {
  JobRig r;
  NodeRestore nr = {};
  // Five frames past the node. The restore picks the latest node at or before the playback frame,
  // which is still the one at kFrame.
  r.m->playback_frame = kFrame + 5;
  g_fake.waits = 1;
  int done = 0;
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EBUSY);
  EXPECT_EQ(r.m->node_restore, &nr);
  EXPECT_EQ(r.m->restore_node, &r.node);
  EXPECT_EQ(r.node.borrows, 2u);  // the restore's and the rebuild's view
  // The second run does the rest in one call: it steps the job to its end, finishes it, stores the
  // rebuild as the manager's replay state and drops both borrows.
  ASSERT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  ReplayRebuild* state = static_cast<ReplayRebuild*>(r.m->replay_state);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->rebuilt, 1u);
  EXPECT_EQ(r.m->node_restore, nullptr);
  EXPECT_EQ(r.m->restore_node, nullptr);
  EXPECT_EQ(r.m->current_node, &r.node);
  EXPECT_EQ(r.node.borrows, 0u);
  EXPECT_EQ(r.c.all(), r.recorded);
  r.m->track.read_pos = 0;
}

// The list holds nodes at kFrame, kFrame + 10 and kFrame + 20, the last being the saved point.
// From kFrame + 25 the search passes over the saved point and takes the node at + 10, which is
// restored without building a replay state.
TEST(NodeRestore, AModuleNodeGoesThroughTheModuleRestoreAndTheSavedPointIsSkipped) {
  JobRig r;
  SnapshotStream capture, saved;
  snapshot_stream_init(&capture);
  snapshot_stream_init(&saved);
  ASSERT_EQ(snapshot_stream_alloc(&capture, 16), 0);
  ASSERT_EQ(snapshot_stream_alloc(&saved, 16), 0);
  capture.tick = kFrame + 10;
  saved.tick = kFrame + 20;
  snapshot_list_push_back(&r.m->ring.captured, &capture);
  snapshot_list_push_back(&r.m->ring.captured, &saved);
  r.m->saved_point = &saved;
  r.m->playback_frame = kFrame + 25;  // at the saved point: the node before it
  NodeRestore nr = {};
  int done = 0;
  ASSERT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  // The fake's game value includes the tick of the stream it read, so + 10 shows that the capture
  // was used and not the saved point.
  EXPECT_EQ(g_fake.game, 0x1000u + kFrame + 10);
  EXPECT_EQ(r.m->current_node, &capture);
  // A module node leaves playback at its own tick, unlike a replay-state node, which leaves it one
  // frame later.
  EXPECT_EQ(r.m->playback_frame, kFrame + 10);
  EXPECT_EQ(r.m->replay_state, nullptr);
  EXPECT_EQ(capture.borrows, 0u);
  // Below every node there is nothing to restore.
  r.m->playback_frame = kFrame - 1;
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_ENODATA);
  r.m->saved_point = nullptr;
  // Both streams live on this test's stack, so they must leave the manager's list before they are
  // released and go out of scope.
  snapshot_list_unlink(&r.m->ring.captured, &capture);
  snapshot_list_unlink(&r.m->ring.captured, &saved);
  snapshot_stream_release(&capture);
  snapshot_stream_release(&saved);
}

// A cancel may need several calls. While the undo waits it returns busy and keeps the job, so the
// caller must keep the NodeRestore alive and call again until done is set.
TEST(NodeRestore, ACancelMidJobWaitsForTheUndoThenGivesTheFirstError) {
  JobRig r;
  const Picture before = r.picture();
  NodeRestore nr = {};
  r.m->playback_frame = kFrame;
  g_fake.fail_rc = ZARN_EILSEQ;
  int done = 0;
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EILSEQ);
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EILSEQ);
  g_fake.fail_rc = 0;
  g_fake.undo_waits = 1;
  StepResult out = {};
  EXPECT_EQ(replay_node_restore_cancel(&nr, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_NE(nr.job, nullptr);
  // The return value tells how the cancel went, so it is 0 here; the error that stopped the
  // restore is given in out.error.
  ASSERT_EQ(replay_node_restore_cancel(&nr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EILSEQ);
  EXPECT_EQ(nr.manager, nullptr);  // zeroed
  EXPECT_EQ(r.m->node_restore, nullptr);
  EXPECT_EQ(r.node.borrows, 0u);
  EXPECT_TRUE(r.picture() == before);
  EXPECT_EQ(replay_node_restore_cancel(&nr, &out), ZARN_EINVAL);  // idle
}

TEST(SavedRestore, WithoutASavedPointItIsDoneAtOnce) {
  JobRig r;
  SavedRestore sr = {};
  int done = 0;
  ASSERT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.m->saved_restore, nullptr);
}

// Saves the live game, moves away from it with a node restore, then brings it back. At the end the
// saved point is used up, the replay state is gone and the track is at its start again.
TEST(SavedRestore, TheSavedPointComesBackAndTheFinishWaitsForOtherBorrows) {
  JobRig r;
  ASSERT_EQ(replay_manager_save_point(r.m.get(), r.g()), 0);
  // Taken after the save and before the node restore changes the game; this is what the saved
  // restore has to bring back.
  const Picture kept = r.picture();
  SavedPointRecord* p = static_cast<SavedPointRecord*>(r.m->saved_point_record);
  NodeRestore nr = {};
  int done = 0;
  r.m->playback_frame = kFrame;
  ASSERT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), 0);
  SavedRestore sr = {};
  g_fake.waits = 1;
  EXPECT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EBUSY);
  EXPECT_EQ(replay_saved_restore_owns_stream(r.m.get(), &p->stream), 1);
  EXPECT_EQ(replay_saved_restore_waiting(&sr), 1);
  SnapshotStream view;
  snapshot_stream_init(&view);
  // Only the parent link is set, with no borrow counted, so this view does not hold up the finish
  // below.
  view.parent = &p->stream;  // a view of the saved point is the saved point's
  EXPECT_EQ(replay_saved_restore_owns_stream(r.m.get(), &view), 1);
  EXPECT_EQ(replay_saved_restore_owns_stream(r.m.get(), &r.node), 0);
  EXPECT_EQ(g_fake.ai_applies[0], 1u);  // checked before the job
  // Restored; then another view borrows the saved point before the finish.
  p->stream.borrows++;
  g_fake.waits = 0;
  ASSERT_NE(sr.job, nullptr);
  EXPECT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  // The restoring is over and just the release is held back by the extra borrow. The next run goes
  // on from this phase, so the riders' state is applied once and not again.
  EXPECT_EQ(sr.phase, (uint32_t)SAVED_RESTORE_RELEASING);
  p->stream.borrows--;
  ASSERT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(r.picture() == kept);
  EXPECT_EQ(g_fake.ai_applies[1], 1u);
  EXPECT_EQ(r.m->saved_point, nullptr);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  EXPECT_EQ(r.m->replay_state, nullptr);
  EXPECT_EQ(r.m->track.read_pos, 0u);
  EXPECT_EQ(r.m->current_node, nullptr);
  EXPECT_EQ(r.m->saved_restore, nullptr);
}

TEST(SavedRestore, ARestoreThatEndsAtAnotherTickIsRefused) {
  JobRig r;
  ASSERT_EQ(replay_manager_save_point(r.m.get(), r.g()), 0);
  SavedPointRecord* p = static_cast<SavedPointRecord*>(r.m->saved_point_record);
  p->tick += 1;  // the module restore does not bring the session to the kept tick
  SavedRestore sr = {};
  int done = 0;
  EXPECT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_NOT_NOW);
  EXPECT_EQ(replay_saved_restore_run(&sr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_NOT_NOW);  // latched
  // The tick is compared before the riders' state is applied, so a mismatch never puts the kept
  // riders onto a session at another tick.
  EXPECT_EQ(g_fake.ai_applies[1], 0u);
  StepResult out = {};
  // A failed restore does not use up the saved point: the cancel gives back its borrow and leaves
  // the record with the manager.
  ASSERT_EQ(replay_saved_restore_cancel(&sr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_NOT_NOW);
  EXPECT_EQ(r.m->saved_restore, nullptr);
  EXPECT_EQ(p->stream.borrows, 0u);
  EXPECT_EQ(r.m->saved_point, &p->stream);  // kept for another try
}

}  // namespace
