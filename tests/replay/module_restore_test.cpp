// The module record check of a restore's preflight: the recorded state read on private
// copies, the slot records' bound, and the recorded state's rules against the live flow,
// in and outside same-run mode.
#include "replay/module_restore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/module_snapshot.h"
#include "replay/replay_manager.h"
#include "replay/snapshot_stream.h"

namespace {

// A zeroed gameplay context tied to a real module. State 0 leaves state_valid at 0, so Gameplay(0)
// has no state in force, while Gameplay(3) gets current 3 and state_valid 1. The context is calloc
// memory with no constructor run, which is why the destructor hands it to free.
struct Gameplay {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  explicit Gameplay(uint32_t state) {
    g->initialised = 1;
    g->module = module.get();
    g->current = state;
    g->state_valid = state != 0;
  }
  ~Gameplay() { free(g); }
};

// Owns one stream with an 8192-byte buffer. A test may leave the format at legacy, so the
// destructor sets the current one again before the release.
struct Stream {
  SnapshotStream s;
  Stream() {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, 8192), 0);
  }
  ~Stream() {
    s.format = SNAPSHOT_FORMAT_CURRENT;
    snapshot_stream_release(&s);
  }
};

// A module stage: 15 slot records (the first with `objects` handles), then the record of
// a gameplay in `state`.
void module_stage(Stream* out, const Gameplay& recording, uint32_t objects = 0) {
  // An ASSERT in this helper returns from the helper alone, so a failed write leaves a short stage
  // and the calling test goes on with it.
  for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
    uint8_t head[MODULE_SLOT_RECORD_SIZE] = {};
    const uint32_t n = i == 0 ? objects : 0;
    // The handle count is the last word of a slot record. A reader must go by it to find the next
    // record, since 4 bytes per handle follow: 60 handles put 240 bytes between the first record
    // and the second.
    store_le32(head + MODULE_SLOT_RECORD_SIZE - 4, n);
    ASSERT_EQ(snapshot_stream_write(&out->s, head, sizeof head), 0);
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t h[4] = {1, 2, 3, 4};
      ASSERT_EQ(snapshot_stream_write(&out->s, h, 4), 0);
    }
  }
  // The last argument gives the direction: 0 writes the context's fields to the stream, 1 reads
  // them back.
  ASSERT_EQ(module_record_transfer(recording.g, &out->s, 0), 0);
}

TEST(ModuleRestore, PeekReadsOnCopiesAndBoundsTheSlotRecords) {
  Gameplay live(3), recording(13);
  recording.g->state13.sub_state = 2;
  Stream s;
  // 60 handles is the largest count a slot record may carry; the stage with 61 further down is
  // refused for that one extra handle.
  module_stage(&s, recording, 60);
  GameplayContext* scratch = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  ASSERT_EQ(module_record_peek(live.g, &s.s, scratch), 0);
  EXPECT_EQ(scratch->current, 13u);
  EXPECT_EQ(scratch->state13.sub_state, 2u);
  // The scratch context is the live one overlaid with the record's fields, so a pointer the record
  // does not carry is still the live gameplay's.
  EXPECT_EQ(scratch->module, live.module.get());  // the rest is the live gameplay's
  EXPECT_EQ(live.g->current, 3u);
  // The peek must not move the stream's own read position, because a later restore reads the same
  // bytes from the start.
  EXPECT_EQ(s.s.read_pos, s.s.data);
  free(scratch);

  Stream wide;
  module_stage(&wide, recording, 61);
  // 99 is a marker no case records. It has to survive each refusal, as the state is handed out
  // only when the check succeeds.
  uint32_t r = 99;
  EXPECT_EQ(module_record_check(live.g, &wide.s, &r), ZARN_ERANGE);
  EXPECT_EQ(r, 99u);
  // A stream that ends inside the handles or the record.
  Stream cut;
  // One byte less than the full stage: the slot records and their handles are whole, and the
  // module record lacks its last byte.
  ASSERT_EQ(snapshot_stream_write(&cut.s, s.s.data, s.s.used - 1), 0);
  EXPECT_EQ(module_record_check(live.g, &cut.s, &r), ZARN_ENODATA);
  Stream shorter;
  // The first slot record announces 60 handles, 240 bytes, but only 8 bytes follow it, so the walk
  // over the slots runs out before it reaches the module record.
  ASSERT_EQ(snapshot_stream_write(&shorter.s, s.s.data, MODULE_SLOT_RECORD_SIZE + 8), 0);
  EXPECT_EQ(module_record_check(live.g, &shorter.s, &r), ZARN_ENODATA);
}

// One rule of the recorded state. The set function runs before the stage is written, so its edits
// to the recording reach the stream, while its edits to the live context are what the check
// compares that record with.
struct Case {
  const char* name;
  uint32_t live, recorded;
  void (*set)(GameplayContext* live, GameplayContext* recording);
  int rc;
};

void nothing(GameplayContext*, GameplayContext*) {}

TEST(ModuleRestore, RecordedStateRulesOutsideSameRunMode) {
  // Static, because the case functions are lambdas without captures, as the conversion to a plain
  // function pointer demands, and such a lambda can still name a static local.
  static int host_word = 0;
  static ScriptHost* const host = reinterpret_cast<ScriptHost*>(&host_word);
  // The return codes separate the outcomes: ZARN_EILSEQ for a sub-state out of range in the
  // record, ZARN_ENOTSUP for a state the live gameplay cannot take over, and ZARN_EBUSY for a live
  // hold that is not at rest.
  const Case cases[] = {
      {"plain states", 3, 4, nothing, 0},
      {"no live state", 0, 3, nothing, 0},
      {"13 into 3", 3, 13, nothing, ZARN_ENOTSUP},
      {"3 into 13", 13, 3, nothing, ZARN_ENOTSUP},
      {"state 17 counts as 0", 3, 17, nothing, 0},
      {"14 sub-state 4", 14, 14, [](GameplayContext*, GameplayContext* r) { r->snapshot_words.flow.state14_sub_b = 4; },
       ZARN_EILSEQ},
      {"14 without its hold", 14, 14, nothing, ZARN_ENOTSUP},
      {"14 held, same sub-states", 14, 14,
       [](GameplayContext* l, GameplayContext*) {
         // Overlay hold 1 goes with state 14 and hold 0 with state 13. Both the held flag and the
         // borrow are set here, and the sub-states agree because both contexts start zeroed.
         l->snapshot_words.overlay_holds[1].held = 1;
         l->snapshot_words.overlay_holds[1].borrow = host;
       },
       0},
      {"14 held, other sub-state", 14, 14,
       [](GameplayContext* l, GameplayContext* r) {
         l->snapshot_words.overlay_holds[1].held = 1;
         l->snapshot_words.overlay_holds[1].borrow = host;
         // The hold is as good as in the case above; the refusal comes from the sub-state alone, 2
         // in the record against 0 live.
         r->snapshot_words.flow.state14_sub_a = 2;
       },
       ZARN_ENOTSUP},
      {"13 sub-state 4", 13, 13, [](GameplayContext*, GameplayContext* r) { r->state13.sub_state = 4; }, ZARN_EILSEQ},
      {"13 finishing needs no borrow", 13, 13,
       [](GameplayContext* l, GameplayContext* r) {
         // With sub-state 3 on both sides a held overlay passes without a borrow. The next case
         // has the same hold at sub-state 0, where the missing borrow is a refusal.
         l->snapshot_words.overlay_holds[0].held = 1;
         l->state13.sub_state = 3;
         r->state13.sub_state = 3;
       },
       0},
      {"13 in frame needs its borrow", 13, 13,
       [](GameplayContext* l, GameplayContext*) { l->snapshot_words.overlay_holds[0].held = 1; }, ZARN_ENOTSUP},
      {"5 without the race hold", 5, 5, nothing, ZARN_ENOTSUP},
      {"5 with the race hold", 5, 5,
       [](GameplayContext* l, GameplayContext*) {
         GameplayRaceHold& h = l->snapshot_words.race_hold;
         h.held = 1;
         h.sub_state = 5;
         h.borrow = 1;
       },
       0},
      {"5 with the race hold, other flow mode", 5, 5,
       [](GameplayContext* l, GameplayContext* r) {
         GameplayRaceHold& h = l->snapshot_words.race_hold;
         h.held = 1;
         h.sub_state = 5;
         h.borrow = 1;
         // The race hold is complete, so what differs is the flow mode: 2 in the record, 0 live.
         r->mode = 2;
       },
       ZARN_ENOTSUP},
      {"15 held at 8", 15, 15,
       [](GameplayContext* l, GameplayContext*) {
         l->snapshot_words.hold15_held = 1;
         l->snapshot_words.hold15_sub_state = 8;
       },
       0},
      {"15 not held", 15, 15, nothing, ZARN_ENOTSUP},
      {"15 held at 7 is not at rest", 15, 15,
       [](GameplayContext* l, GameplayContext*) {
         l->snapshot_words.hold15_held = 1;
         // A hold that exists but stands at 7 answers busy, unlike a missing hold, which answers
         // unsupported. Sub-state 8 is the one accepted above.
         l->snapshot_words.hold15_sub_state = 7;
       },
       ZARN_EBUSY},
      {"7 without its flag", 7, 7, nothing, ZARN_ENOTSUP},
      {"7 with its flag", 7, 7, [](GameplayContext* l, GameplayContext*) { l->state7.active = 1; }, 0},
      {"2 without the event start", 2, 2, nothing, ZARN_ENOTSUP},
      {"2 ready", 2, 2,
       [](GameplayContext* l, GameplayContext*) {
         GameplayEventStart& e = l->snapshot_words.event_start;
         e.present = 1;
         e.state = GAMEPLAY_EVENT_START_READY;
         e.ready = 1;
       },
       0},
      {"10 idle ui", 10, 10,
       [](GameplayContext* l, GameplayContext*) {
         // The ui flow counts as idle at these values. The next case sets only word 1 to 18 and
         // leaves the others 0, which is not enough.
         const uint32_t st[4] = {3, 18, 0, 6};
         memcpy(l->snapshot_words.ui.state, st, sizeof st);
       },
       0},
      {"10 elsewhere in the ui flow", 10, 10,
       [](GameplayContext* l, GameplayContext*) { l->snapshot_words.ui.state[1] = 18; }, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gameplay live(c.live), recording(c.recorded);
    c.set(live.g, recording.g);
    Stream s;
    module_stage(&s, recording);
    uint32_t r = 99;
    EXPECT_EQ(module_record_check(live.g, &s.s, &r), c.rc);
    // On success the state comes back as recorded. The state 17 case therefore reports 17,
    // although the rules treat it as 0.
    EXPECT_EQ(r, c.rc == 0 ? c.recorded : 99u);
    // The preflight runs on the same stream straight after the check. It can give the same answer
    // because the check left the read position alone.
    EXPECT_EQ(module_restore_preflight(live.g, &s.s), c.rc);
    EXPECT_EQ(live.g->current, c.live);  // nothing of the record reached the live gameplay
  }
}

TEST(ModuleRestore, RefusalsBeforeTheRecordAndSameRunMode) {
  Gameplay live(3), recording(13);
  Stream s;
  module_stage(&s, recording);
  EXPECT_EQ(module_record_check(nullptr, &s.s, nullptr), ZARN_EINVAL);
  EXPECT_EQ(module_record_check(live.g, nullptr, nullptr), ZARN_EINVAL);
  // The recorded 13 does not fit the live 3 and would answer ZARN_ENOTSUP. Getting ZARN_EBUSY
  // shows that the cancelled flag is looked at before the state rules, and the pending transition
  // below likewise.
  live.g->snapshot_words.restore[1] = 1;
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), ZARN_EBUSY);
  live.g->snapshot_words.restore[1] = 0;
  live.g->pending = 4;
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), ZARN_EBUSY);  // not quiet
  live.g->pending = 0;
  s.s.format = SNAPSHOT_FORMAT_LEGACY;
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), ZARN_ENOTSUP);
  // With the flag, the pending state and the format all put back, the refusal that remains is the
  // rule of 13 into 3.
  s.s.format = SNAPSHOT_FORMAT_CURRENT;
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), ZARN_ENOTSUP);

  // A manager recording with this stream among its captures: same-run mode, where state
  // 13 answers its hold's latched error.
  std::unique_ptr<ReplayManager> m = std::make_unique<ReplayManager>();
  int session = 0;
  m->state = 2;
  m->session = &session;
  m->ring.captured.head = &s.s;
  m->ring.captured.count = 1;
  // The gameplay keeps the address of the state word inside the manager, so later writes to
  // m->state take effect without linking again.
  live.g->replay_manager = &m->state;
  // In same-run mode the refusal of 13 into 3 no longer applies. What stops the restore is the
  // error on overlay hold 0, passed on unchanged as 77.
  live.g->snapshot_words.overlay_holds[0].error = 77;
  EXPECT_EQ(module_restore_same_run(live.g, &s.s), 1);
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), 77);
  m->state = 10;  // neither recording nor playing
  EXPECT_EQ(module_restore_same_run(live.g, &s.s), 0);
  EXPECT_EQ(module_record_check(live.g, &s.s, nullptr), ZARN_ENOTSUP);
  m->state = 2;
  // Only the 16 most recent captures count.
  std::vector<SnapshotStream> older(16);
  for (uint32_t i = 0; i < 16; ++i) {
    // These streams serve as list nodes only. They get no buffer, so there is nothing to release
    // when the vector goes.
    snapshot_stream_init(&older[i]);
    // The chain is older[0] to older[15] and then the stage. Starting at older[0] the stage is the
    // 17th capture and out of reach; starting at older[1] it is the 16th and found. The count
    // stays 1 throughout, so it does not bound the walk.
    older[i].next = i + 1 < 16 ? &older[i + 1] : &s.s;
  }
  m->ring.captured.head = &older[0];
  EXPECT_EQ(module_restore_same_run(live.g, &s.s), 0);
  m->ring.captured.head = &older[1];
  EXPECT_EQ(module_restore_same_run(live.g, &s.s), 1);
  s.s.next = nullptr;
  // The manager is declared after the live gameplay and destroyed before it, so the link is cut
  // while both still exist.
  live.g->replay_manager = nullptr;
}

}  // namespace

// ---- the resumable apply over a gameplay with a script host and a slot job ----

#include "game/actors/class_records.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/loop/game_random.h"
#include "replay/replay_streams.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/race_flow_doubles.h"

namespace {

// A gameplay that a restore can be applied to. The constructor installs two process-wide operation
// tables that are members of the rig, and the destructor puts the earlier ones back, so a rig must
// stay where it was built and rigs must end in reverse order.
struct ApplyRig {
  ActorRecordStreamOps streams = {};
  const ActorRecordStreamOps* streams_before = nullptr;
  ControllerNeighbourOps controller = {};
  const ControllerNeighbourOps* controller_before = nullptr;
  RaceFlowRig flow;
  SlotJob job = {};
  GameRandom random = {};
  WorldConstants constants_value = {};
  const WorldConstants* constants = &constants_value;
  std::unique_ptr<ReplayManager> manager = std::make_unique<ReplayManager>();
  int session = 0;
  GameplayContext* g() { return flow.ctx(); }
  ApplyRig() {
    // The table starts as a copy of the unbuilt one, so entries that the fill leaves alone still
    // have a defined answer.
    streams = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&streams);
    streams_before = actor_record_stream_ops_install(&streams);
    controller = *controller_neighbours_unbuilt();
    replay_streams_fill_controller(&controller);
    controller_before = controller_neighbours_install(&controller);
    GameplayContext* c = g();
    job.context = c;
    job.module = flow.module();
    constants_value.random = &random;
    job.draw_record = &constants;
    // -1 means no slot; 0 would be the index of the first one.
    job.pending_slot = -1;
    job.release_slot = -1;
    c->slot_job = &job;
    c->initialised = 1;
    manager->state = 2;
    manager->session = &session;
    // The session's rider has pending contacts the rig leaves open; a module stage is
    // only restored at rest.
    memcpy(riders, c->session.riders, sizeof riders);
    memset(c->session.riders, 0, sizeof c->session.riders);
  }
  // Its initialiser runs before the constructor body, although it stands below it, so the pointers
  // saved there are not wiped again.
  Rider* riders[RACE_MAX_RIDERS] = {};
  ControllerRig world;  // the course's tables the slot job's handles resolve in
  ModuleRestoreContext context() {
    ModuleRestoreContext c = {};
    c.tables = &world.context;
    return c;
  }
  ~ApplyRig() {
    // The riders must be back before the flow member is torn down, which happens after this body.
    // The manager is destroyed before the flow too, hence the cleared link.
    memcpy(g()->session.riders, riders, sizeof riders);
    g()->replay_manager = nullptr;
    actor_record_stream_ops_install(streams_before);
    controller_neighbours_install(controller_before);
  }
  // A module stage recording state `state`, the replay manager's latest capture.
  void stage(Stream* out, uint32_t state, bool same_run = true) {
    ASSERT_EQ(slot_job_save(&job, &out->s), 0);
    // The record is written from a byte copy of the live context with the state changed, so the
    // live gameplay never shows the recorded state before the restore. The copy owns nothing it
    // points to and is freed without any destructor.
    GameplayContext* recording = static_cast<GameplayContext*>(malloc(sizeof(GameplayContext)));
    memcpy((void*)recording, (const void*)g(), sizeof *recording);
    recording->current = state;
    recording->previous = 3;
    EXPECT_EQ(module_record_transfer(recording, &out->s, 0), 0);
    free(recording);
    // With same_run false the manager still records but lists no capture, which takes the stream
    // out of same-run mode.
    manager->ring.captured.head = same_run ? &out->s : nullptr;
    g()->replay_manager = &manager->state;
  }
};

// Repeats the step while it answers busy without being done, at most 8 times. A final code, an
// error or a busy step that reports done ends the loop; a restore that never settles ends as
// ZARN_ETIMEDOUT.
int apply_all(ModuleRestoreContext* c, GameplayContext* g, SnapshotStream* s) {
  int done = 0;
  for (int i = 0; i < 8; ++i) {
    const int rc = module_restore_apply_step(c, g, s, &done);
    if (rc != ZARN_EBUSY || done) return rc;
  }
  return ZARN_ETIMEDOUT;
}

TEST(ModuleRestoreApply, StateFiveTakesTheRaceHoldAndStateThreeGivesItBack) {
  ApplyRig rig;
  GameplayContext* g = rig.g();
  const uint32_t borrows = rig.flow.host_borrows;
  Stream five;
  rig.stage(&five, 5);
  ModuleRestoreContext c = rig.context();
  ASSERT_EQ(apply_all(&c, g, &five.s), 0);
  // State 4 is a completed apply still waiting for its finish. Until then restore[0] stays 1, and
  // finish clears it and takes the context back to 0.
  EXPECT_EQ(c.state, 4u);
  EXPECT_EQ(g->current, 5u);
  EXPECT_EQ(g->previous, 3u);
  EXPECT_EQ(g->state_valid, 1u);
  EXPECT_EQ(g->snapshot_words.race_hold.held, 1u);
  EXPECT_EQ(rig.flow.host_borrows, borrows + 1);
  EXPECT_EQ(g->snapshot_words.restore[0], 1u);
  int done = 0;
  ASSERT_EQ(module_restore_finish(&c, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(g->snapshot_words.restore[0], 0u);
  EXPECT_EQ(c.state, 0u);

  Stream three;
  // The gameplay now stands in state 5 with the race hold, so restoring 3 must hand the borrow
  // back: the count goes from borrows to borrows + 1 and back again.
  rig.stage(&three, 3);
  ModuleRestoreContext d = rig.context();
  ASSERT_EQ(apply_all(&d, g, &three.s), 0);
  EXPECT_EQ(g->current, 3u);
  EXPECT_EQ(g->snapshot_words.race_hold.held, 0u);
  EXPECT_EQ(rig.flow.host_borrows, borrows);
  ASSERT_EQ(module_restore_finish(&d, &done), 0);
}

TEST(ModuleRestoreApply, CancelGivesBackTheHoldsAndLeavesTheGameplayCancelled) {
  ApplyRig rig;
  GameplayContext* g = rig.g();
  const uint32_t borrows = rig.flow.host_borrows;
  Stream five;
  rig.stage(&five, 5);
  ModuleRestoreContext c = rig.context();
  ASSERT_EQ(apply_all(&c, g, &five.s), 0);
  ASSERT_EQ(rig.flow.host_borrows, borrows + 1);
  ModuleRestoreResult r = {};
  ASSERT_EQ(module_restore_cancel(&c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.flow.host_borrows, borrows);
  EXPECT_EQ(g->snapshot_words.race_hold.held, 0u);
  EXPECT_EQ(g->snapshot_words.restore[0], 0u);
  // A cancel swaps one flag for the other: restore[0], set while restoring, is cleared and
  // restore[1], the cancelled mark, is set.
  EXPECT_EQ(g->snapshot_words.restore[1], 1u);
  EXPECT_EQ(module_restore_cancel(&c, &r), ZARN_EINVAL);  // idle again
  // While cancelled, the gameplay refuses further checks.
  Stream again;
  rig.stage(&again, 3);
  int done = 0;
  // The context is idle again and the stream is a valid capture, so the refusal comes from the
  // gameplay's cancelled mark.
  EXPECT_EQ(module_restore_apply_step(&c, g, &again.s, &done), ZARN_EBUSY);
}

TEST(ModuleRestoreApply, AFailureAfterTheHoldsIsLatchedUntilTheCancel) {
  ApplyRig rig;
  GameplayContext* g = rig.g();
  const uint32_t borrows = rig.flow.host_borrows;
  Stream five;
  rig.stage(&five, 5);
  Stream other;
  rig.stage(&other, 5);
  // Staging the second stream made it the latest capture. The first has to be listed again, or its
  // step would fall outside same-run mode.
  rig.manager->ring.captured.head = &five.s;
  // Without the tables the slot job's handles resolve in, its read fails after the hold.
  ModuleRestoreContext c = rig.context();
  c.tables = nullptr;
  int done = 0;
  EXPECT_EQ(module_restore_apply_step(&c, g, &five.s, &done), ZARN_EINVAL);
  EXPECT_EQ(c.state, 1u);
  EXPECT_EQ(c.latched, ZARN_EINVAL);
  EXPECT_EQ(g->snapshot_words.restore[0], 1u);
  // The second call repeats the latched error. A different stream answers busy instead and leaves
  // the latch as it was, as finish still returns the first error.
  EXPECT_EQ(module_restore_apply_step(&c, g, &five.s, &done), ZARN_EINVAL);
  EXPECT_EQ(module_restore_apply_step(&c, g, &other.s, &done), ZARN_EBUSY);  // another stream
  EXPECT_EQ(module_restore_finish(&c, &done), ZARN_EINVAL);
  EXPECT_EQ(g->current, 1u);  // nothing of the record applied
  // The failed step keeps its borrow. Only the cancel gives it back, so a caller that drops the
  // context after an error would leave the count one too high.
  EXPECT_EQ(rig.flow.host_borrows, borrows + 1);
  ModuleRestoreResult r = {};
  ASSERT_EQ(module_restore_cancel(&c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.first_error, ZARN_EINVAL);
  EXPECT_EQ(rig.flow.host_borrows, borrows);
  EXPECT_EQ(g->snapshot_words.restore[1], 1u);
}

TEST(ModuleRestoreApply, RefusalsAtStateZeroChangeNothing) {
  ApplyRig rig;
  GameplayContext* g = rig.g();
  Stream five;
  rig.stage(&five, 5, false);  // not a capture of this run
  ModuleRestoreContext c = rig.context();
  int done = 0;
  EXPECT_EQ(module_restore_apply_step(&c, g, &five.s, &done), ZARN_ENOTSUP);
  EXPECT_EQ(c.state, 0u);
  EXPECT_EQ(g->snapshot_words.restore[0], 0u);
  EXPECT_EQ(g->snapshot_words.race_hold.held, 0u);
  rig.manager->ring.captured.head = &five.s;
  rig.flow.host_ready = 0;  // the hold cannot be taken
  EXPECT_EQ(module_restore_apply_step(&c, g, &five.s, &done), ZARN_ENODATA);
  // The hold could not be taken, so the context never left state 0. Cancel and finish then have
  // nothing to act on and refuse.
  EXPECT_EQ(c.state, 0u);
  ModuleRestoreResult r = {};
  EXPECT_EQ(module_restore_cancel(&c, &r), ZARN_EINVAL);
  EXPECT_EQ(module_restore_finish(&c, &done), ZARN_EINVAL);
}

}  // namespace
