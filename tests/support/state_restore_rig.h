// A session of six riders whose replay manager holds one replay-state node at frame 60 with
// its track segment, for the state restore jobs' tests and the seek benchmark. The module
// restore and the module snapshot are doubles that save and restore two words of "game"
// (the session's tick and a stand-in word); the rebuild, the contact restores and the
// checkpoints are the real ones.
#pragma once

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
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"
#include "tests/support/contact_session.h"
#include "tests/support/sim_capture_builder.h"

namespace state_restore_rig {

inline constexpr int32_t kFrame = 60;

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
inline Fake g_fake;

inline int fake_collect(void*, GameplayContext*, AiRecord* out) {
  memset(out, 0, sizeof *out);
  out->random[0] = g_fake.ai;
  return 0;
}

inline int fake_apply(void*, GameplayContext*, const AiRecord* r, uint32_t apply) {
  g_fake.ai_applies[apply ? 1 : 0]++;
  if (!apply) return 0;
  if (g_fake.apply_rc) return g_fake.apply_rc;
  g_fake.ai = r->random[0];
  return 0;
}

inline int fake_grid(void*, GameplayContext*, ReplayRebuild*) { return 0; }

inline int fake_capture(void*, GameplayContext* g, SnapshotStream* s) {
  if (g_fake.capture_rc) return g_fake.capture_rc;
  uint8_t b[8];
  store_le32(b, g->session.tick);
  store_le32(b + 4, g_fake.game);
  return snapshot_stream_write(s, b, sizeof b);
}

// The module restore: the first call starts (and touches the game), then it may wait; a
// rebuilt stream ends in the rebuild's phases, a module stream gives back its two words.
inline int fake_step(void*, ReplayRestoreContext* c, GameplayContext* g, void* playback, void*, void*,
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

inline int fake_cancel(void*, ReplayRestoreContext* c, StepResult* out) {
  g_fake.cancels++;
  *out = {};
  out->done = 1;
  out->error = c->latched;
  memset((void*)c, 0, sizeof *c);
  return 0;
}

inline const StateRestoreOps kOps = {nullptr, fake_collect, fake_apply, fake_grid, nullptr, fake_capture, fake_step,
                              fake_cancel};

inline int phase_ok(void*, GameplayContext*, ReplayRebuild*) { return 0; }
inline int moded_ok(void*, GameplayContext*, ReplayRebuild*, uint32_t) { return 0; }
inline const ReplayRebuildPhases kPhases = {nullptr, phase_ok, moded_ok, moded_ok};

inline int module_part(void*, GameplayContext*, SnapshotStream* s, uint32_t* split) {
  uint8_t bytes[24] = {1, 2, 3};
  int rc = snapshot_stream_write(s, bytes, 16);
  *split = s->used;
  if (rc == 0) rc = snapshot_stream_write(s, bytes + 16, 8);
  return rc;
}

inline int ai_part(void*, GameplayContext*, const CaptureIdentity* id, uint8_t** bytes, uint32_t* length) {
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.rider_count = 6;
  return ai_record_encode(&r, id, bytes, length);
}

inline int contact_part(void*, GameplayContext* g, const CaptureIdentity* id, SnapshotStream* s, uint8_t** bytes,
                 size_t* length) {
  return contact_block_capture(&g->session, id, s, bytes, length);
}

inline const StateSnapshotSources kSources = {nullptr, module_part, ai_part, contact_part};

inline uint64_t time_of(const TrackPoint& p) {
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

}  // namespace state_restore_rig
