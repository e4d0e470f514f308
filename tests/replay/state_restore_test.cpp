// State restore jobs, the saved point and the node and saved restores, over a session of six
// riders whose manager holds one replay-state node at frame 60 with its track segment. The
// module restore and the module snapshot are doubles that save and restore two words of
// "game" (the session's tick and a stand-in word); the rebuild, the contact restores and the
// checkpoints are the real ones.
#include "replay/state_restore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/contact_block.h"
#include "replay/node_restore.h"
#include "replay/replay_manager.h"
#include "replay/state_snapshot.h"
#include "tests/support/contact_session.h"
#include "tests/support/sim_capture_builder.h"

namespace {

const int32_t kFrame = 60;

// The game as the doubles save it.
struct Fake {
  uint32_t game;  // stands for the module state
  uint32_t ai;    // stands for the computer riders
  uint32_t ai_applies[2];
  int fail_rc;          // the forward restore fails with this code (latched)
  int waits;            // the forward restore answers 16 this many times after starting
  int undo_waits;       // the undo restore answers 16 this many times
  int undo_rc;          // the undo restore fails with this code
  int apply_rc;         // the computer riders' apply with flag 1 fails
  int capture_rc;
  uint32_t steps[4];    // restore calls by stream content
  uint32_t cancels;
  uint32_t refused;     // streams the job did not accept
};
Fake g_fake;

int fake_collect(void*, GameplayContext*, AiRecord* out) {
  memset(out, 0, sizeof *out);
  out->random[0] = g_fake.ai;
  return 0;
}

int fake_apply(void*, GameplayContext*, const AiRecord* r, uint32_t apply) {
  g_fake.ai_applies[apply ? 1 : 0]++;
  if (!apply) return 0;
  if (g_fake.apply_rc) return g_fake.apply_rc;
  g_fake.ai = r->random[0];
  return 0;
}

int fake_grid(void*, GameplayContext*, ReplayRebuild*) { return 0; }

int fake_capture(void*, GameplayContext* g, SnapshotStream* s) {
  if (g_fake.capture_rc) return g_fake.capture_rc;
  uint8_t b[8];
  store_le32(b, g->session.tick);
  store_le32(b + 4, g_fake.game);
  return snapshot_stream_write(s, b, sizeof b);
}

// The module restore: the first call starts (and touches the game), then it may wait; a
// rebuilt stream ends in the rebuild's phases, a module stream gives back its two words.
int fake_step(void*, ReplayRestoreContext* c, GameplayContext* g, void* playback, void*, void*,
              ReplayPlaybackToken*, int* done) {
  *done = 0;
  SnapshotStream* s = static_cast<SnapshotStream*>(playback);
  const bool module_stream = s->content == SNAPSHOT_CONTENT_MODULE;
  const bool undo = module_stream && !(s->keyframe & 1);  // the saved point is a keyframe
  if (c->stage == 0) {
    if (s->content != SNAPSHOT_CONTENT_CAPTURE && state_restore_accepts_stream(g, s) != 1) {
      g_fake.refused++;
      return ZARN_ENOTSUP;
    }
    c->stage = 1;
    c->gameplay = g;
    c->stream = s;
    g_fake.game = 0xDEAD;  // torn down
  }
  g_fake.steps[s->content & 3]++;
  int* waits = undo ? &g_fake.undo_waits : &g_fake.waits;
  if (!module_stream && g_fake.fail_rc) {
    c->latched = g_fake.fail_rc;
    return g_fake.fail_rc;
  }
  if (undo && g_fake.undo_rc) {
    c->latched = g_fake.undo_rc;
    return g_fake.undo_rc;
  }
  c->retry = 0;
  if (*waits > 0) {
    --*waits;
    c->retry = 1;  // waiting for a part to settle, as the module restore marks it
    return ZARN_EBUSY;
  }
  int rc = 0;
  if (s->content == SNAPSHOT_CONTENT_REBUILT) {
    ReplayRebuild* r = static_cast<ReplayRebuild*>(s->owner);
    s->read_pos = s->data + s->used;
    g->session.tick = (uint32_t)r->identity.tick + 1;
    g_fake.game = 0x600D;
    rc = replay_rebuild_run(g, r);
  } else if (module_stream) {
    uint8_t b[8];
    s->read_pos = s->data;
    rc = snapshot_stream_read(s, b, sizeof b);
    g->session.tick = load_le32(b);
    g_fake.game = load_le32(b + 4);
  } else {
    g_fake.game = 0x1000u + (uint32_t)s->tick;
  }
  memset((void*)c, 0, sizeof *c);
  if (rc) return rc;
  *done = 1;
  return 0;
}

int fake_cancel(void*, ReplayRestoreContext* c, StepResult* out) {
  g_fake.cancels++;
  *out = {};
  out->done = 1;
  out->error = c->latched;
  memset((void*)c, 0, sizeof *c);
  return 0;
}

const StateRestoreOps kOps = {nullptr, fake_collect, fake_apply, fake_grid, nullptr, fake_capture, fake_step,
                              fake_cancel};

int phase_ok(void*, GameplayContext*, ReplayRebuild*) { return 0; }
int moded_ok(void*, GameplayContext*, ReplayRebuild*, uint32_t) { return 0; }
const ReplayRebuildPhases kPhases = {nullptr, phase_ok, moded_ok, moded_ok};

int module_part(void*, GameplayContext*, SnapshotStream* s, uint32_t* split) {
  uint8_t bytes[24] = {1, 2, 3};
  int rc = snapshot_stream_write(s, bytes, 16);
  *split = s->used;
  if (rc == 0) rc = snapshot_stream_write(s, bytes + 16, 8);
  return rc;
}

int ai_part(void*, GameplayContext*, const CaptureIdentity* id, uint8_t** bytes, uint32_t* length) {
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.rider_count = 6;
  return ai_record_encode(&r, id, bytes, length);
}

int contact_part(void*, GameplayContext* g, const CaptureIdentity* id, SnapshotStream* s, uint8_t** bytes,
                 size_t* length) {
  return contact_block_capture(&g->session, id, s, bytes, length);
}

const StateSnapshotSources kSources = {nullptr, module_part, ai_part, contact_part};

uint64_t time_of(const TrackPoint& p) {
  uint64_t t = 0;
  EXPECT_EQ(track_point_time(&p, &t), 0);
  return t;
}

// What the tests compare of the live game.
struct Picture {
  uint32_t tick, game, ai;
  std::vector<std::vector<Seen>> contacts;
  bool operator==(const Picture& o) const {
    return tick == o.tick && game == o.game && ai == o.ai && contacts == o.contacts;
  }
};

// Six riders with recorded contacts in a replay-state node at frame 60 (its track segment at
// point 3, the session's identity), then other contacts live and the replay playing.
struct JobRig {
  ContactSession c;
  std::unique_ptr<ReplayManager> m{new ReplayManager{}};
  SnapshotStream node = {};
  ReplayPendingCapture pending{};
  uint8_t block[40] = {};
  std::vector<std::vector<Seen>> recorded;
  const StateRestoreOps* ops_before = nullptr;

  JobRig() {
    g_fake = Fake{};
    g_fake.game = 0x11;
    g_fake.ai = 0x22;
    GameplayContext* g = c.rig.context.get();
    g->replay_manager = &m->state;
    m->initialised = 1;
    m->ready = 1;
    TrackBlock& t = m->track;
    memcpy(block, "ZARNAB01", 8);
    store_le32(block + 8, sizeof block);
    store_le32(block + 16, 16);
    store_le32(block + 36, grid_fnv1a(block, 36));
    for (uint32_t i = 0; i < 6; ++i) {
      TrackPoint p = {};
      p.epoch = c.id.epoch;
      p.ticks = c.id.ticks - 3 + i;
      p.step = c.id.step - 3 + i;
      p.epoch_start_ns = c.id.epoch_start_ns;
      p.tick = (int32_t)c.id.tick;
      p.layout = c.id.layout;
      EXPECT_EQ(track_point_begin(&t, &p), 0);
      for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(track_point_set_value(&t, k, 10 * k + i), 0);
      EXPECT_EQ(track_point_commit(&t), 0);
      if (i == 3) {
        SimCapturePtr cap = sim_capture_make(6, 1, 3);
        ActorGrid a = {};
        a.identity = track_point_identity(&t.points[i]);
        a.block = block;
        a.block_size = sizeof block;
        EXPECT_EQ(track_segment_add(&t, kFrame, time_of(t.points[i]) + 5, i, cap.get(), &a), 0);
      }
    }
    for (int i = 0; i < 6; ++i) c.fill(i, 3);
    recorded = c.all();
    snapshot_stream_init(&node);
    EXPECT_EQ(snapshot_stream_alloc(&node, SNAPSHOT_STATE_BYTES), 0);
    node.tick = kFrame;
    m->frames = kFrame;
    m->pending_capture = &pending;
    m->pending_node = &node;
    const StateSnapshotSources* before = state_snapshot_sources_install(&kSources);
    const CaptureIdentity id = track_point_identity(&t.points[3]);
    EXPECT_EQ(state_snapshot_write(g, &node, &id), 0);
    state_snapshot_sources_install(before);
    m->pending_capture = nullptr;
    m->pending_node = nullptr;
    m->frames = kFrame + 1;  // the track ends in the frame of its segment
    snapshot_list_push_back(&m->ring.captured, &node);
    // The race went on after the capture.
    for (int i = 0; i < 6; ++i) rider_contact_clear(c.list(i));
    c.fill(0, 2, 30);
    c.fill(4, 1, 40);
    c.rig.s->tick += 7;
    c.play();
    ops_before = state_restore_ops_install(&kOps);
    replay_rebuild_phases_install(&kPhases);
  }
  ~JobRig() {
    replay_rebuild_phases_install(nullptr);
    state_restore_ops_install(ops_before);
    ReplayRebuild* state = static_cast<ReplayRebuild*>(m->replay_state);
    EXPECT_EQ(replay_rebuild_free(&state), 0);
    saved_point_free(m.get());
    snapshot_stream_release(&node);
    track_clear(&m->track);
  }
  GameplayContext* g() { return c.rig.context.get(); }
  Picture picture() { return {c.rig.s->tick, g_fake.game, g_fake.ai, c.all()}; }
  int begin(StateRestoreJob** job) { return state_restore_begin(job, g(), &node, nullptr, nullptr, 1000000000ull); }
};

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
  g_fake.waits = 2;
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
  EXPECT_EQ(job->touched, 1u);
  EXPECT_EQ(state_restore_is_waiting(job), 1);
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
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
  EXPECT_EQ(out->contact_restore, nullptr);
  EXPECT_EQ(out->view.parent, nullptr);
  EXPECT_EQ(r.node.borrows, 0u);
  EXPECT_EQ(r.c.all(), r.recorded);  // the snapshot's contacts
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

TEST(StateRestoreJob, BeginRefusesWhatItCannotRestore) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  StateRestoreJob* full = reinterpret_cast<StateRestoreJob*>(&r);
  EXPECT_EQ(state_restore_begin(&full, r.g(), &r.node, nullptr, nullptr, 0), ZARN_EINVAL);
  r.m->saved_point = &r.node;  // the saved point is no recorded moment
  EXPECT_EQ(r.begin(&job), ZARN_ENOENT);
  r.m->saved_point = nullptr;
  SnapshotStream stray;
  snapshot_stream_init(&stray);
  EXPECT_EQ(state_restore_begin(&job, r.g(), &stray, nullptr, nullptr, 0), ZARN_ENOENT);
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
  ASSERT_EQ(state_restore_end(&job, &res), 0);
  EXPECT_EQ(res.done, 1u);
}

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
    const Picture before = r.picture();
    StateRestoreJob* job = nullptr;
    ASSERT_EQ(r.begin(&job), 0);
    g_fake.waits = k.waits;
    int done = 0;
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

TEST(StateRestoreJob, AFailedUndoMarksTheGameplayBroken) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  g_fake.fail_rc = ZARN_EILSEQ;
  int done = 0;
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EILSEQ);
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EILSEQ);  // latched
  EXPECT_EQ(state_restore_error(job), ZARN_EILSEQ);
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

TEST(StateRestoreJob, TheModuleRestoreReadsOnlyTheJobsStreams) {
  JobRig r;
  StateRestoreJob* job = nullptr;
  ASSERT_EQ(r.begin(&job), 0);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 1);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->undo), 0);  // not while restoring forward
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &r.node), 0);
  r.c.token.stream = &job->undo;  // linked, but the job is not rolling back
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->undo), 0);
  r.c.token.stream = &job->rebuild->own;
  r.m->track.read_pos = 2;  // the track moved under the job
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 0);
  int done = 0;
  EXPECT_EQ(state_restore_step(job, &done), ZARN_EBUSY);
  r.m->track.read_pos = 0;
  const void* source = r.m->source;
  r.m->source = &r;  // another source
  EXPECT_EQ(state_restore_step(job, &done), ZARN_NOT_NOW);
  EXPECT_EQ(state_restore_accepts_stream(r.g(), &job->rebuild->own), 0);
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
  const Picture before = r.picture();
  ASSERT_EQ(saved_point_capture(r.g()), 0);
  SavedPointRecord* p = static_cast<SavedPointRecord*>(r.m->saved_point_record);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.m->saved_point, &p->stream);
  EXPECT_EQ(p->stream.content, SNAPSHOT_CONTENT_MODULE);
  EXPECT_EQ(p->stream.keyframe, 1u);
  EXPECT_EQ(p->stream.tick, r.m->frames);
  EXPECT_EQ(p->tick, r.c.rig.s->tick);
  EXPECT_TRUE(r.picture() == before);  // the riders got their lists back
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EBUSY);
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
  r.m->ring.captured = {};
  EXPECT_EQ(saved_point_capture(r.g()), ZARN_EILSEQ);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
}

// ---- the node and saved restores ----------------------------------------------------------

TEST(NodeRestore, AReplayStateNodeBecomesTheReplayState) {
  JobRig r;
  NodeRestore nr = {};
  r.m->playback_frame = kFrame + 5;
  g_fake.waits = 1;
  int done = 0;
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_EBUSY);
  EXPECT_EQ(r.m->node_restore, &nr);
  EXPECT_EQ(r.m->restore_node, &r.node);
  EXPECT_EQ(r.node.borrows, 2u);  // the restore's and the rebuild's view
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
  EXPECT_EQ(g_fake.game, 0x1000u + kFrame + 10);
  EXPECT_EQ(r.m->current_node, &capture);
  EXPECT_EQ(r.m->playback_frame, kFrame + 10);
  EXPECT_EQ(r.m->replay_state, nullptr);
  EXPECT_EQ(capture.borrows, 0u);
  // Below every node there is nothing to restore.
  r.m->playback_frame = kFrame - 1;
  EXPECT_EQ(replay_node_restore_run(&nr, r.m.get(), r.g(), nullptr, nullptr, &done), ZARN_ENODATA);
  r.m->saved_point = nullptr;
  snapshot_list_unlink(&r.m->ring.captured, &capture);
  snapshot_list_unlink(&r.m->ring.captured, &saved);
  snapshot_stream_release(&capture);
  snapshot_stream_release(&saved);
}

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

TEST(SavedRestore, TheSavedPointComesBackAndTheFinishWaitsForOtherBorrows) {
  JobRig r;
  ASSERT_EQ(replay_manager_save_point(r.m.get(), r.g()), 0);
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
  EXPECT_EQ(g_fake.ai_applies[1], 0u);
  StepResult out = {};
  ASSERT_EQ(replay_saved_restore_cancel(&sr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_NOT_NOW);
  EXPECT_EQ(r.m->saved_restore, nullptr);
  EXPECT_EQ(p->stream.borrows, 0u);
  EXPECT_EQ(r.m->saved_point, &p->stream);  // kept for another try
}

}  // namespace
