// The module restore's step machine over doubles of the other owners' parts, on a gameplay
// whose Source actor this thread owns: admission and its refusals, the stage order, the
// registry wait, each stage's failure printed once and latched, the cancel's undo order
// and its resumption, the token's cancel callback, and the restore that may repair a
// gameplay a cancelled restore left behind.
#include "replay/replay_restore.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/slot_job.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "replay/module_snapshot.h"
#include "replay/snapshot_stream.h"
#include "files/saves/save_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/effect_groups.h"

namespace {

// ---- the parts' doubles: each logs its name and answers from its script ----

struct PartScript {
  // An entry left at zero succeeds on its first call. The checks run in the order busy, stall, rc,
  // so a part can be busy for some calls and fail afterwards.
  int rc;         // answered once the busy calls are spent; 0 succeeds
  int busy;       // calls answering `busy_rc` not done first
  int busy_rc;    // 16 unless set
  int stall;      // answer 0 with done 0
};

// The script array is indexed by PartId and has room for 64 entries; the part list must stay
// within that.
struct Doubles {
  std::vector<std::string> log;
  PartScript script[64] = {};
};
// The doubles ignore their user pointer and find their script here. It belongs to the Rig
// constructed last, so with two Rigs alive only the newer one can be stepped.
Doubles* g_doubles = nullptr;

// One list drives the ids, the functions and the table. Each name must equal a field of
// ReplayRestoreParts, because SET assigns p.n directly; a new part with this signature needs just
// its name added here.
#define PARTS(X)                                                                                                   \
  X(riders_detach) X(teardown) X(quiesce) X(quiesce_cancel) X(silence) X(process) X(services) X(module_apply)     \
  X(players) X(avalanche_begin) X(avalanche_step) X(wscript) X(crowd2d_begin) X(crowd3d_read) X(effects_read)    \
  X(bucket1_begin) X(module_finish) X(crowd2d_finish) X(crowd3d_finish) X(effects_finish) X(bucket1_step)       \
  X(bucket8) X(focus) X(views) X(rebuild) X(module_cancel) X(slot_clear) X(avalanche_cancel) X(crowd2d_cancel)  \
  X(crowd2d_release) X(crowd3d_cancel) X(effects_cancel) X(focus_cancel) X(views_cancel) X(focus_set_clear)     \
  X(inventory_cancel)

enum PartId : uint32_t {
#define ID(n) P_##n,
  PARTS(ID)
#undef ID
  P_COUNT
};

// The name is logged before the answer is chosen, so busy and failing calls appear in the log too.
// That is how the tests tell a resumed part from a skipped one.
int scripted(uint32_t id, const char* name, int* done) {
  Doubles& d = *g_doubles;
  d.log.push_back(name);
  PartScript& s = d.script[id];
  if (s.busy > 0) {
    --s.busy;
    *done = 0;
    return s.busy_rc ? s.busy_rc : ZARN_EBUSY;
  }
  // Success without completion, which differs from busy: the step machine is given no reason to
  // wait.
  if (s.stall) {
    *done = 0;
    return 0;
  }
  *done = 1;
  return s.rc;
}

#define FN(n) \
  int part_##n(void*, ReplayRestoreContext*, int* done) { return scripted(P_##n, #n, done); }
PARTS(FN)
#undef FN

int services_check_ok(void*, GameplayContext*, SnapshotStream*) { return 0; }

// services_check takes other arguments, so it is set by hand and stays out of the log. Fields
// outside the list, such as crowd3d_destroy, remain null.
ReplayRestoreParts double_parts() {
  ReplayRestoreParts p = {};
  p.services_check = services_check_ok;
#define SET(n) p.n = part_##n;
  PARTS(SET)
#undef SET
  return p;
}

// The part a restore stage runs, and the stage that fails when it does.
struct StagePart {
  uint32_t stage;
  PartId part;
};
// Stage 1 appears twice because it runs two parts, the detach before the teardown. Stage 3 has no
// part and therefore no row, so 23 rows cover stages 1 to 23.
const StagePart kStageParts[] = {
    {1, P_riders_detach},   {1, P_teardown},        {2, P_quiesce},        {4, P_silence},
    {5, P_process},         {6, P_services},        {7, P_module_apply},   {8, P_players},
    {9, P_avalanche_begin}, {10, P_avalanche_step}, {11, P_wscript},       {12, P_crowd2d_begin},
    {13, P_crowd3d_read},   {14, P_effects_read},   {15, P_bucket1_begin}, {16, P_module_finish},
    {17, P_crowd2d_finish}, {18, P_crowd3d_finish}, {19, P_effects_finish}, {20, P_bucket1_step},
    {21, P_bucket8},        {22, P_focus},          {23, P_views},
};

// ---- the gameplay ----

struct Rig {
  // Zeroed memory gives a gameplay with no token, no pending restore and no deferred work; the
  // constructor adds just what admission asks for.
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<ModuleLinks> links = std::make_unique<ModuleLinks>();
  NativeActor* actor = nullptr;
  // Their addresses stand in for owners' objects the doubles never look into. Admission needs them
  // to be non-null, as the "no Crowd3d" case shows.
  int parent = 0, service = 0, host = 0, world = 0, course = 0, script = 0, crowd3d = 0;
  Crowd2d crowd2d = {};
  EffectGroups effects = {};
  SlotJob* job = static_cast<SlotJob*>(calloc(1, sizeof(SlotJob)));
  FocusObjectSet set = {};
  NativeActorFrame update = {};
  SnapshotStream s;
  int rider_restore = 0, course_record = 0;
  Doubles doubles;
  ReplayRestoreParts parts = double_parts();
  const ReplayRestoreParts* before = nullptr;

  Rig() {
    g_doubles = &doubles;
    // The table is handed over by address, so a test may still replace a field of rig.parts after
    // construction and the restore will use it.
    before = replay_restore_parts_install(&parts);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
    // The pushed frame and its actor are what make this thread the Source actor's owner for
    // admission; the gameplay fields below must name the same frame, parent and actor.
    EXPECT_EQ(native_actor_frame_push(actor, &update, &parent), 0);
    g->source_frame = &update;
    g->initialised = 1;
    g->source_parent = &parent;
    g->source_actor = actor;
    g->module = module.get();
    module->links = links.get();
    module->host = reinterpret_cast<HostContext*>(&host);
    links->services.game_data = reinterpret_cast<GameDataService*>(&service);
    g->world_holder_link = &world;
    g->course = &course;
    g->session_link = &g->session;
    g->snapshot_words.script_state = &script;
    g->crowd2d = &crowd2d;
    g->crowd3d = &crowd3d;
    g->effect_groups = &effects;
    g->slot_job = job;
    // The set refers to the session's own focus record, so both views of the focus share one
    // object.
    set.record = &g->session.focus;
    g->snapshot_words.focus_objects = &set;
    g->current = 3;
    g->state_valid = 1;
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, 4096), 0);
    // Comes last because it serialises the gameplay through module_record_transfer and so needs
    // the module, the links and the state set above.
    write_module_stage();
  }
  ~Rig() {
    replay_restore_parts_install(before);
    g_doubles = nullptr;
    // A test stopped by an ASSERT can leave the actor held exclusively. The hold is dropped first,
    // then the frame is popped and the actor destroyed.
    if (actor && actor->exclusive_identity) {
      actor->exclusive_identity = nullptr;
      actor->exclusive_frame = nullptr;
    }
    if (update.actor) native_actor_frame_pop(&update);
    int error = 0;
    native_actor_destroy(&actor, &error);
    // An abandoned restore may still hold a borrow, and a test may have altered the format; both
    // are put back before the stream is released.
    s.borrows = 0;
    s.format = SNAPSHOT_FORMAT_CURRENT;
    snapshot_stream_release(&s);
    free(job);
    free(g);
  }
  // The stream the preflight reads: the module stage of a gameplay in state 3, with the
  // first slot record naming `objects` handles.
  void write_module_stage(uint32_t objects = 0) {
    ASSERT_EQ(snapshot_stream_restart(&s), 0);
    for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
      // A slot record is a fixed head whose last word counts the 4-byte handles that follow. With
      // objects = 2, the first head ends in 2 and is followed by 8 bytes; the other heads end in 0
      // and nothing follows them.
      uint8_t head[MODULE_SLOT_RECORD_SIZE] = {};
      const uint32_t n = i == 0 ? objects : 0;
      store_le32(head + MODULE_SLOT_RECORD_SIZE - 4, n);
      ASSERT_EQ(snapshot_stream_write(&s, head, sizeof head), 0);
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t h[4] = {1, 2, 3, 4};
        ASSERT_EQ(snapshot_stream_write(&s, h, 4), 0);
      }
    }
    ASSERT_EQ(module_record_transfer(g, &s, 0), 0);
    // Format and content are set on every rewrite, so a stream rebuilt in the middle of a test is
    // again one that admission accepts without a session.
    s.format = SNAPSHOT_FORMAT_CURRENT;
    s.content = SNAPSHOT_CONTENT_CAPTURE;
  }
  // One call runs as many stages as it can, not just one. Passing another playback pointer lets a
  // test resume with the wrong stream; null selects the rig's own.
  int step(ReplayRestoreContext* c, int* done, ReplayPlaybackToken* token = nullptr, void* playback = nullptr) {
    return replay_restore_step(c, g, playback ? playback : &s, &rider_restore, &course_record, token, done);
  }
  // Steps until done or an answer other than busy, at most a bounded number of calls.
  int run(ReplayRestoreContext* c, int* done, ReplayPlaybackToken* token = nullptr) {
    int rc = 0;
    // The bound turns a part that never finishes into a failed expectation instead of a hang.
    for (int i = 0; i < 64; ++i) {
      rc = step(c, done, token);
      if (*done || (rc != ZARN_EBUSY && rc != ZARN_EAGAIN)) return rc;
    }
    return rc;
  }
  int cancel(ReplayRestoreContext* c, StepResult* r) {
    int rc = 0;
    for (int i = 0; i < 64; ++i) {
      rc = replay_restore_cancel(c, r);
      // r->done is looked at before the code, because a finished cancel may still return an undo
      // error. Retrying it then would hit an idle context.
      if (r->done || (rc != ZARN_EBUSY && rc != ZARN_EAGAIN)) return rc;
    }
    return rc;
  }
  // Swapping empties the log, so each comparison covers only the calls made since the previous
  // one.
  std::vector<std::string> take_log() {
    std::vector<std::string> out;
    out.swap(doubles.log);
    return out;
  }
};

// Tests the fields that mark a context as idle, not its every byte, so this is a check of
// reusability and not of full erasure.
bool all_zero(const ReplayRestoreContext& c) {
  static const ReplayRestoreContext zero = {};
  return c.stage == 0 && c.token == nullptr && c.gameplay == nullptr && c.latched == 0 && c.cancel_started == 0 &&
         memcmp(&c.own_token, &zero.own_token, sizeof c.own_token) == 0;
}

// Counts occurrences of the text, wherever they stand in a line. REPLAY_RESTORE_FAILURE does not
// match inside REPLAY_RESTORE_ADMISSION_FAILURE, so the two messages are counted separately.
int count_lines(const std::string& text, const char* head) {
  int n = 0;
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
  return n;
}

TEST(ReplayRestore, RunsTheStagesInSnapshotOrderAndReleasesEverything) {
  Rig rig;
  // Set beforehand so the check after the run shows that a completed restore clears it.
  rig.g->replay_restore_pending = 1;
  ReplayRestoreContext c = {};
  int done = 0;
  // No double is busy, so a single call goes from admission through stage 23 and releases
  // everything.
  ASSERT_EQ(rig.step(&c, &done), 0);
  EXPECT_EQ(done, 1);
  const std::vector<std::string> expected = {
      "riders_detach",  "teardown",       "quiesce",      "silence",        "process",       "services",
      "module_apply",   "players",        "avalanche_begin", "avalanche_step", "wscript",    "crowd2d_begin",
      "crowd3d_read",   "effects_read",   "bucket1_begin", "module_finish", "crowd2d_finish", "crowd3d_finish",
      "effects_finish", "bucket1_step",   "bucket8",      "focus",          "views"};
  EXPECT_EQ(rig.take_log(), expected);
  // The own token is closed, the stream's borrow given back, the gameplay free again.
  EXPECT_TRUE(all_zero(c));
  EXPECT_EQ(rig.g->replay_token, nullptr);
  EXPECT_EQ(rig.g->replay_token_held, 0u);
  EXPECT_EQ(rig.s.borrows, 0u);
  EXPECT_EQ(rig.g->replay_restore_pending, 0u);
  EXPECT_EQ(rig.actor->exclusive_identity, nullptr);
}

TEST(ReplayRestore, RefusalsAtStageZeroLeaveTheGameplayUntouched) {
  Rig rig;
  int done = 0;
  struct Case {
    const char* name;
    // Each case breaks one condition and then mends it, so the cases share one Rig without
    // influencing each other.
    void (*set)(Rig*);
    void (*unset)(Rig*);
    int rc;
  };
  const Case cases[] = {
      {"content 1", [](Rig* r) { r->s.content = SNAPSHOT_CONTENT_STATE; },
       [](Rig* r) { r->s.content = SNAPSHOT_CONTENT_CAPTURE; }, ZARN_ENOTSUP},
      {"format 1", [](Rig* r) { r->s.format = 1; }, [](Rig* r) { r->s.format = SNAPSHOT_FORMAT_CURRENT; },
       ZARN_ENOTSUP},
      {"content 3 without a session", [](Rig* r) { r->s.content = SNAPSHOT_CONTENT_MODULE; },
       [](Rig* r) { r->s.content = SNAPSHOT_CONTENT_CAPTURE; }, ZARN_ENOTSUP},
      {"no Source actor", [](Rig* r) { r->g->source_parent = nullptr; },
       [](Rig* r) { r->g->source_parent = &r->parent; }, ZARN_ENODATA},
      {"no Crowd3d", [](Rig* r) { r->g->crowd3d = nullptr; }, [](Rig* r) { r->g->crowd3d = &r->crowd3d; },
       ZARN_ENODATA},
      {"no slot job", [](Rig* r) { r->g->slot_job = nullptr; }, [](Rig* r) { r->g->slot_job = r->job; },
       ZARN_ENODATA},
      {"prepared step", [](Rig* r) { r->g->session.physics.record = r; },
       [](Rig* r) { r->g->session.physics.record = nullptr; }, ZARN_EBUSY},
      {"deferred operation", [](Rig* r) { r->g->snapshot_words.deferred[1] = 1; },
       [](Rig* r) { r->g->snapshot_words.deferred[1] = 0; }, ZARN_EBUSY},
      {"Crowd2d mid-restore", [](Rig* r) { r->crowd2d.busy = 1; }, [](Rig* r) { r->crowd2d.busy = 0; }, ZARN_EBUSY},
      {"effect groups mid-restore", [](Rig* r) { r->effects.state = 1; }, [](Rig* r) { r->effects.state = 0; },
       ZARN_EBUSY},
      {"focus set busy", [](Rig* r) { r->set.busy = 1; }, [](Rig* r) { r->set.busy = 0; }, ZARN_EBUSY},
      {"slot job restoring", [](Rig* r) { r->job->restoring = 1; }, [](Rig* r) { r->job->restoring = 0; },
       ZARN_EBUSY},
      {"borrows full", [](Rig* r) { r->s.borrows = UINT32_MAX; }, [](Rig* r) { r->s.borrows = 0; },
       ZARN_EOVERFLOW},
      {"another token open", [](Rig* r) { r->g->replay_token_held = 1; },
       [](Rig* r) { r->g->replay_token_held = 0; }, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh context per case; stage 0 and an empty log afterwards show that the refusal came
    // before any part ran.
    ReplayRestoreContext c = {};
    k.set(&rig);
    EXPECT_EQ(rig.step(&c, &done), k.rc);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(c.stage, 0u);
    EXPECT_TRUE(rig.take_log().empty());
    EXPECT_EQ(rig.g->replay_token, nullptr);
    k.unset(&rig);
    // Checked after unset because the overflow case itself sets the counter to UINT32_MAX. In the
    // other cases a non-zero value would be a borrow taken by the refused admission and not
    // returned.
    EXPECT_EQ(rig.s.borrows, 0u);
  }
  // A rebuild token is refused before anything else.
  ReplayRestoreContext c = {};
  ReplayPlaybackToken rebuild = {};
  rebuild.kind = REPLAY_TOKEN_REBUILD;
  EXPECT_EQ(rig.step(&c, &done, &rebuild), ZARN_ENOTSUP);
  EXPECT_EQ(replay_restore_step(&c, rig.g, &rig.s, nullptr, &rig.course_record, nullptr, &done), ZARN_EINVAL);
  // Everything back: the same context admits.
  EXPECT_EQ(rig.step(&c, &done), 0);
  EXPECT_EQ(done, 1);
}

TEST(ReplayRestore, ARegistryStillQuiescingWaitsAndResumesInStageTwo) {
  Rig rig;
  // The count falls only when the part really runs: 2 to 1 on the first step, unchanged on the
  // refused one, 1 to 0 on the third, and the fourth step goes through.
  rig.doubles.script[P_quiesce].busy = 2;
  ReplayRestoreContext c = {};
  int done = 0;
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  EXPECT_TRUE(replay_restore_waiting(&c));
  EXPECT_EQ(c.stage, 2u);
  EXPECT_EQ(rig.take_log(), (std::vector<std::string>{"riders_detach", "teardown", "quiesce"}));
  // Resumed with another playback record: refused, nothing runs.
  SnapshotStream other = rig.s;
  EXPECT_EQ(rig.step(&c, &done, nullptr, &other), ZARN_EBUSY);
  EXPECT_TRUE(rig.take_log().empty());
  EXPECT_EQ(c.stage, 2u);
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  EXPECT_TRUE(replay_restore_waiting(&c));
  EXPECT_EQ(rig.take_log(), (std::vector<std::string>{"quiesce"}));
  EXPECT_EQ(rig.step(&c, &done), 0);
  EXPECT_EQ(done, 1);
  std::vector<std::string> log = rig.take_log();
  ASSERT_FALSE(log.empty());
  // The resumed step begins with the waiting part itself; the detach and the teardown of stage 1
  // are not repeated.
  EXPECT_EQ(log.front(), "quiesce");
  EXPECT_EQ(log[1], "silence");
  EXPECT_FALSE(replay_restore_waiting(&c));
}

TEST(ReplayRestore, TheQueriesSeeARestoreFromItsAdmissionToItsRelease) {
  Rig rig;
  GameplayContext other_gameplay = {};
  GameplayContext* other = &other_gameplay;
  // The 7s are neither 0 nor 1, so a query that forgets to write its output cannot pass.
  int32_t playing = 7, damaged = 7, wait = 7;
  EXPECT_EQ(replay_restore_active(rig.g, &playing, &damaged), 0);
  EXPECT_EQ(playing, 0);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(replay_restore_wait(rig.g, &wait), 0);
  // The wait answer is 1 while no restore is active and 0 while one is, the reverse of the active
  // query.
  EXPECT_EQ(wait, 1);
  // One busy call parks the restore so it can be observed undamaged; the next step then reaches
  // the wscript stage and fails, which shows the damaged state.
  rig.doubles.script[P_quiesce].busy = 1;
  rig.doubles.script[P_wscript].rc = ZARN_EILSEQ;
  ReplayRestoreContext c = {};
  int done = 0;
  ASSERT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  EXPECT_EQ(replay_restore_active(rig.g, &playing, &damaged), 1);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(replay_restore_wait(rig.g, &wait), 0);
  EXPECT_EQ(wait, 0);
  // Another gameplay sees none.
  EXPECT_EQ(replay_restore_active(other, &playing, &damaged), 0);
  EXPECT_EQ(replay_restore_wait(other, &wait), 0);
  EXPECT_EQ(wait, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&c, &done), ZARN_EILSEQ);
  testing::internal::GetCapturedStderr();
  // A failed restore still counts as active. It keeps its hold on the gameplay until the cancel
  // has finished.
  EXPECT_EQ(replay_restore_active(rig.g, &playing, &damaged), 1);
  EXPECT_EQ(damaged, 1);
  StepResult r = {};
  ASSERT_EQ(rig.cancel(&c, &r), 0);
  EXPECT_EQ(replay_restore_active(rig.g, &playing, &damaged), 0);
  EXPECT_EQ(replay_restore_wait(rig.g, &wait), 0);
  EXPECT_EQ(wait, 1);
  GameplayModuleNeighbours t = {};
  replay_restore_fill_module(&t);
  EXPECT_NE(t.replay_restore, nullptr);
}

// Busy normally means "call again". Here the part's own context already holds an error, so waiting
// would never end and the restore must report that error instead of ZARN_EBUSY.
int module_busy_latched(void*, ReplayRestoreContext* r, int* done) {
  *done = 0;
  r->module.latched = ZARN_EILSEQ;
  return ZARN_EBUSY;
}
int focus_busy_latched(void*, ReplayRestoreContext* r, int* done) {
  *done = 0;
  r->focus.latched = ZARN_ERANGE;
  return ZARN_EBUSY;
}

TEST(ReplayRestore, TheModuleAndFocusStagesFailEvenOnBusyWithTheirOwnLatchedError) {
  struct Case {
    // A pointer to member picks the table field, so one loop can replace a different part for each
    // case.
    ReplayRestorePart ReplayRestoreParts::*part;
    ReplayRestorePart fn;
    uint32_t stage;
    int rc;
  };
  const Case cases[] = {
      {&ReplayRestoreParts::module_apply, module_busy_latched, 7, ZARN_EILSEQ},
      {&ReplayRestoreParts::module_finish, module_busy_latched, 16, ZARN_EILSEQ},
      {&ReplayRestoreParts::focus, focus_busy_latched, 22, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.parts.*k.part = k.fn;
    ReplayRestoreContext c = {};
    int done = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.step(&c, &done), k.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    char line[64];
    // The printed code has to be the latched one and not the busy answer the part returned.
    snprintf(line, sizeof line, "stage=%u error=%d", k.stage, k.rc);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_FALSE(replay_restore_waiting(&c));
    // The doubled undo parts do not touch these records, so the test clears the planted errors
    // itself. The cancel then still reports k.rc, since the restore latched its own copy.
    c.module = ModuleRestoreContext{};
    c.focus = FocusRestore{};
    StepResult r = {};
    EXPECT_EQ(rig.cancel(&c, &r), 0);
    EXPECT_EQ(r.error, k.rc);
  }
}

// Undo parts for a failure at each stage, in the cancel's order.
std::vector<std::string> expected_undo(uint32_t stage) {
  std::vector<std::string> u;
  // Each threshold is the stage at which a resource is first touched, and the failing stage counts
  // as having touched it. For stage 14 the order is module_cancel, slot_clear, avalanche_cancel,
  // crowd2d_cancel, crowd2d_release, crowd3d_cancel, effects_cancel, focus_set_clear, quiesce.
  if (stage >= 7) u.push_back("module_cancel");  // a double leaves the module context idle
  u.push_back("slot_clear");
  if (stage >= 9) u.push_back("avalanche_cancel");
  if (stage >= 12) {
    // The Crowd2d is undone in two steps, first dropping the unfinished read and then giving up
    // the members' objects.
    u.push_back("crowd2d_cancel");
    u.push_back("crowd2d_release");
  }
  if (stage >= 13) u.push_back("crowd3d_cancel");
  if (stage >= 14) u.push_back("effects_cancel");
  if (stage >= 22) u.push_back("focus_cancel");
  if (stage >= 23) u.push_back("views_cancel");
  // Strictly above 2: a restore that failed while quiescing has not got past the registry yet.
  if (stage > 2) u.push_back("focus_set_clear");
  if (stage >= 15) u.push_back("inventory_cancel");
  // The registry is quiesced once more as the last undo step, after the other parts have let go of
  // their objects.
  if (stage >= 2) u.push_back("quiesce");
  return u;
}

TEST(ReplayRestore, EachStageFailsOnceLatchedAndTheCancelUndoesInOrder) {
  for (const StagePart& k : kStageParts) {
    char name[64];
    snprintf(name, sizeof name, "stage %u", k.stage);
    SCOPED_TRACE(name);
    Rig rig;
    // A code of its own per stage, never a busy code.
    const int code = 200 + (int)k.stage;
    rig.doubles.script[k.part].rc = code;
    ReplayRestoreContext c = {};
    int done = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.step(&c, &done), code);
    ASSERT_FALSE(rig.take_log().empty());
    // Later calls answer the latched code without running anything again.
    EXPECT_EQ(rig.step(&c, &done), code);
    EXPECT_EQ(rig.step(&c, &done), code);
    EXPECT_TRUE(rig.take_log().empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // Three calls failed, yet the message appears once: only the call that latches the error
    // prints.
    EXPECT_EQ(count_lines(err, "REPLAY_RESTORE_FAILURE"), 1) << err;
    char line[96];
    // The pattern stops at "tick=" so the test does not depend on the tick's value.
    snprintf(line, sizeof line, "REPLAY_RESTORE_FAILURE stage=%u error=%d timing=0 tick=", k.stage, code);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_FALSE(replay_restore_waiting(&c));
    EXPECT_EQ(done, 0);
    rig.take_log();
    // A part the module context stands for only runs its undo when it started.
    if (k.stage >= 7) c.module.state = 1;
    StepResult r = {};
    EXPECT_EQ(rig.cancel(&c, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, code);
    EXPECT_EQ(r.error2, 0);
    std::vector<std::string> want = expected_undo(k.stage);
    // A failure inside the quiesce has to withdraw the quiesce request before anything else, which
    // the thresholds alone do not express.
    if (k.stage == 2) want = {"quiesce_cancel", "slot_clear", "quiesce"};
    // When the very first part fails nothing has been torn down, so there is nothing to undo. A
    // failure in the teardown, also stage 1, still needs slot_clear.
    if (k.stage == 1 && k.part == P_riders_detach) want = {};
    EXPECT_EQ(rig.take_log(), want);
    EXPECT_TRUE(all_zero(c));
    // A cancel leaves the gameplay marked as awaiting a restore, whatever stage failed. Only a
    // completed restore clears the mark.
    EXPECT_EQ(rig.g->replay_restore_pending, 1u);
    EXPECT_EQ(rig.g->replay_token, nullptr);
    EXPECT_EQ(rig.s.borrows, 0u);
  }
}

TEST(ReplayRestore, AStalledPartFailsWithFiveAndAMissingObjectLaterWithTheLostCode) {
  Rig rig;
  // A part that answers 0 without done gives no cause to wait, so the machine turns it into
  // ZARN_EIO, printed as 5, and does not loop.
  rig.doubles.script[P_players].stall = 1;
  ReplayRestoreContext c = {};
  int done = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&c, &done), ZARN_EIO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("REPLAY_RESTORE_FAILURE stage=8 error=5"), std::string::npos) << err;
  StepResult r = {};
  ASSERT_EQ(rig.cancel(&c, &r), 0);

  Rig lost;
  // Parks the second restore in stage 10, so an object can vanish between two calls. The step must
  // look at the gameplay again on resuming and not rely on the checks made at admission.
  lost.doubles.script[P_avalanche_step].busy = 1;
  ReplayRestoreContext d = {};
  EXPECT_EQ(lost.step(&d, &done), ZARN_EBUSY);
  EXPECT_TRUE(replay_restore_waiting(&d));
  lost.g->crowd2d = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(lost.step(&d, &done), (int)REPLAY_RESTORE_LOST);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "REPLAY_RESTORE_FAILURE stage=10 error=16385"), 1) << err;
  EXPECT_EQ(count_lines(err, "REPLAY_RESTORE_ADMISSION_FAILURE"), 1) << err;
  // The Crowd2d was not touched yet, so the cancel does not need it.
  ASSERT_EQ(lost.cancel(&d, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // 16385 in the message is REPLAY_RESTORE_LOST, and the cancel hands back the same code.
  EXPECT_EQ(r.error, (int)REPLAY_RESTORE_LOST);
}

TEST(ReplayRestore, ACancelResumesAtTheUndoPartThatWasNotDone) {
  Rig rig;
  // Fails in stage 14, so the undo covers the parts up to the effect groups; inventory work starts
  // at stage 15, and its scripted error must never surface.
  rig.doubles.script[P_effects_read].rc = ZARN_EILSEQ;
  rig.doubles.script[P_crowd3d_cancel].busy = 1;
  rig.doubles.script[P_inventory_cancel].rc = ZARN_ENODATA;  // not started: never runs
  rig.doubles.script[P_avalanche_cancel].rc = ZARN_ERANGE;   // an undo error: the second
  ReplayRestoreContext c = {};
  int done = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&c, &done), ZARN_EILSEQ);
  testing::internal::GetCapturedStderr();
  rig.take_log();
  StepResult r = {};
  // The avalanche undo fails on this call but does not stop it: the error is remembered and the
  // cancel goes on until the Crowd3d part is busy.
  EXPECT_EQ(replay_restore_cancel(&c, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(rig.take_log(), (std::vector<std::string>{"slot_clear", "avalanche_cancel", "crowd2d_cancel",
                                                      "crowd2d_release", "crowd3d_cancel"}));
  // The restore itself stays refused once a cancel started.
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  EXPECT_FALSE(replay_restore_waiting(&c));
  // Resumes with crowd3d_cancel, and the earlier undo parts are not run twice. The return value is
  // the undo error, while r.error keeps the failure that led to the cancel and r.error2 the undo's
  // own.
  EXPECT_EQ(replay_restore_cancel(&c, &r), ZARN_ERANGE);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EILSEQ);
  EXPECT_EQ(r.error2, ZARN_ERANGE);
  EXPECT_EQ(rig.take_log(), (std::vector<std::string>{"crowd3d_cancel", "effects_cancel", "focus_set_clear",
                                                      "quiesce"}));
  EXPECT_EQ(replay_restore_cancel(&c, &r), ZARN_EINVAL);  // idle
}

TEST(ReplayRestore, StoppingTheGameplayRunsTheCancelThroughTheOwnToken) {
  Rig rig;
  // Leaves the restore waiting in stage 20 with its token open and the stream borrowed, the state
  // in which a gameplay may be stopped.
  rig.doubles.script[P_bucket1_step].busy = 1;
  ReplayRestoreContext c = {};
  int done = 0;
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  ASSERT_EQ(rig.g->replay_token, &c.own_token);
  EXPECT_EQ(c.own_token.uses, 1u);
  EXPECT_EQ(rig.s.borrows, 1u);
  rig.take_log();
  StepResult r = {};
  // The token carries enough to find its restore, so the caller needs neither the context nor the
  // step function. The result equals a direct cancel: token closed, borrow returned, context idle.
  EXPECT_EQ(replay_playback_token_run_cancel(&c.own_token, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.g->replay_token, nullptr);
  EXPECT_EQ(rig.g->replay_restore_pending, 1u);
  EXPECT_EQ(rig.s.borrows, 0u);
  EXPECT_TRUE(all_zero(c));
}

TEST(ReplayRestore, ARestoreUnderTheGameplaysTokenRepairsACancelledGameplay) {
  Rig rig;
  rig.g->snapshot_words.restore[1] = 1;  // a cancelled module restore's word
  ReplayRestoreContext c = {};
  int done = 0;
  // Its own admission still refuses, as every other restore does.
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  // The second call shows that the refusal is repeatable and silent; it is not latched as a
  // failure.
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "REPLAY_RESTORE_PREFLIGHT_FAILURE"), 0) << err;
  EXPECT_EQ(rig.g->snapshot_words.restore[1], 1u);
  EXPECT_EQ(rig.g->replay_token, nullptr);

  ReplayPlaybackToken token = {};
  int owner = 0;
  // The token is opened before the restore and handed to it. That is what allows the restore to
  // enter a gameplay whose restore word is still set.
  ASSERT_EQ(replay_playback_token_open(&token, rig.g, &owner), 0);
  // A preflight that fails otherwise prints once and leaves the word as it was.
  rig.write_module_stage(61);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_ERANGE);
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_ERANGE);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "REPLAY_RESTORE_PREFLIGHT_FAILURE phase=module error=34"), 1) << err;
  EXPECT_EQ(rig.g->snapshot_words.restore[1], 1u);
  EXPECT_EQ(token.uses, 0u);

  rig.write_module_stage();
  // A repair that fails and is cancelled leaves the word set again.
  rig.doubles.script[P_players].rc = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.run(&c, &done, &token), ZARN_EILSEQ);
  testing::internal::GetCapturedStderr();
  // Admission cleared the word, as the repair is now under way. The cancel below has to set it
  // again, or the half-restored gameplay would pass for a sound one.
  EXPECT_EQ(rig.g->snapshot_words.restore[1], 0u);
  StepResult r = {};
  ASSERT_EQ(rig.cancel(&c, &r), 0);
  EXPECT_EQ(rig.g->snapshot_words.restore[1], 1u);
  EXPECT_EQ(token.uses, 0u);
  rig.doubles.script[P_players].rc = 0;
  // The same context and token serve again after the cancel, so a failed repair can simply be
  // retried.
  EXPECT_EQ(rig.run(&c, &done, &token), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.g->snapshot_words.restore[1], 0u);
  // The given token stays open with its use given back.
  EXPECT_EQ(rig.g->replay_token, &token);
  EXPECT_EQ(token.uses, 0u);
  EXPECT_EQ(rig.s.borrows, 0u);
  EXPECT_EQ(replay_playback_token_close(&token), 0);
}

TEST(ReplayRestore, AGivenTokenMustBeTheGameplaysWithoutUses) {
  Rig rig;
  ReplayPlaybackToken token = {};
  int owner = 0;
  ASSERT_EQ(replay_playback_token_open(&token, rig.g, &owner), 0);
  ReplayRestoreContext c = {};
  int done = 0;
  // It names the gameplay but was never opened, so the gameplay does not point back to it. The
  // match is made on the gameplay's side.
  ReplayPlaybackToken stranger = {};
  stranger.gameplay = rig.g;
  EXPECT_EQ(rig.step(&c, &done, &stranger), ZARN_EBUSY);
  // A token already in use belongs to some other running operation, so a restore may not share it.
  token.uses = 1;
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_EBUSY);
  token.uses = 0;
  // Under a session's token: its playback stream only, and never a replay state (content 1)
  // or, until the rebuild's verification is here, a rebuilt one (content 2).
  int session = 0;
  token.session = &session;
  // A copy again: under a session, the stream must be the very object the token names.
  SnapshotStream elsewhere = rig.s;
  token.stream = &elsewhere;
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_EBUSY);
  token.stream = &rig.s;
  rig.s.content = SNAPSHOT_CONTENT_STATE;
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_ENOTSUP);
  rig.s.content = SNAPSHOT_CONTENT_REBUILT;
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_ENOTSUP);
  rig.s.content = SNAPSHOT_CONTENT_CAPTURE;
  EXPECT_TRUE(rig.take_log().empty());
  // Taking the session off the token makes the remaining steps plain restores under a caller's
  // token.
  token.session = nullptr;
  token.stream = nullptr;
  // Without a token while the gameplay holds one.
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  // Resumed with the context's own token in place of the given one: refused.
  rig.doubles.script[P_quiesce].busy = 1;
  EXPECT_EQ(rig.step(&c, &done, &token), ZARN_EBUSY);
  EXPECT_EQ(c.stage, 2u);
  EXPECT_EQ(token.uses, 1u);
  // The one busy answer was spent by the step before, so this ZARN_EBUSY can only come from the
  // token check. Had the quiesce run, the restore would have gone on.
  EXPECT_EQ(rig.step(&c, &done), ZARN_EBUSY);
  EXPECT_EQ(c.stage, 2u);
  EXPECT_EQ(rig.step(&c, &done, &token), 0);
  EXPECT_EQ(done, 1);
  // Completion gives back the use but leaves the token open, so the caller still has to close it.
  EXPECT_EQ(token.uses, 0u);
  EXPECT_EQ(replay_playback_token_close(&token), 0);
}

}  // namespace

// ---- the default table's Crowd2d and effect-group parts over the real scene records ----

namespace {

// Adapters for the neighbours' table, whose entries take a 64-bit length where the stream
// functions take 32 bits.
int stream_write(SnapshotStream* s, const void* data, uint64_t n) { return snapshot_stream_write(s, data, (uint32_t)n); }
int stream_read(SnapshotStream* s, void* data, uint64_t n) { return snapshot_stream_read(s, data, (uint32_t)n); }

// The members point at one another (list to objects, shared to list, tables to shared, groups to
// tables), so a SceneRig must stay where it was constructed and not be copied.
struct SceneRig {
  WorldObject objects[4] = {};
  WorldObject* list[4] = {};
  WorldObjectTable shared = {};
  SceneObjectTables tables = {};
  WorldObjectPool pool = {};
  WorldModel model = {};
  EffectDrawRecord record = {};
  EffectGroups groups = {};
  Crowd2d crowd = {};
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  SnapshotStream s;
  SaveNeighbours saves = {};
  const SaveNeighbours* before = nullptr;
  SceneRig() {
    model.node_count = 1;
    for (uint32_t i = 0; i < 4; ++i) {
      WorldObject& o = objects[i];
      o.model_link = &model;
      // The four diagonal elements make an identity transform.
      o.lit.transform[0] = o.lit.transform[5] = o.lit.transform[10] = o.lit.transform[15] = 1.0f;
      o.bounds[4] = o.bounds[5] = o.bounds[6] = 1.0f;
      list[i] = &o;
    }
    shared.objects = list;
    shared.object_count = 4;
    tables.shared = &shared;
    pool.tag = 0x80;
    pool.free_head = -1;
    EXPECT_EQ(effect_groups_init(&groups, &tables, &record, &pool), 0);
    crowd.open = 1;
    crowd.texture.ready = 1;
    // -1 marks an empty slot. The zeroed value would be handle 0, which is not the empty mark.
    for (CrowdMember& m : crowd.members) m.handle = -1;
    g->effect_groups = &groups;
    g->crowd2d = &crowd;
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, 4096), 0);
    s.format = SNAPSHOT_FORMAT_CURRENT;
    // A copy of the current table with two entries replaced, so the other neighbours keep working
    // and the destructor can put the old table back.
    saves = *save_neighbours();
    saves.snapshot_stream_write = stream_write;
    saves.snapshot_stream_read = stream_read;
    before = save_neighbours_install(&saves);
  }
  ~SceneRig() {
    // A test that stops between begin and finish leaves the crowd busy. The flag is cleared first
    // so that the members' borrows can be released, before the groups, the table and the stream
    // go.
    crowd.busy = 0;
    crowd2d_release_actors(&crowd);
    effect_groups_destroy(&groups);
    save_neighbours_install(before);
    snapshot_stream_release(&s);
    free(g);
  }
  // The crowd's record with one member on shared object 2 in slot 5, then empty groups.
  void write(bool whole = true) {
    uint8_t crowd_bytes[CROWD2D_SNAPSHOT_BYTES];
    // The object index sits above the low byte: 2 << 8 | 0xFF = 767. The other slots hold ~0, the
    // same bits as the empty handle -1.
    for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) store_le32(crowd_bytes + 4 * i, i == 5 ? (2u << 8 | 0xFFu) : ~0u);
    ASSERT_EQ(snapshot_stream_write(&s, crowd_bytes, sizeof crowd_bytes), 0);
    const uint8_t none[4] = {};
    // An empty group is a single zero word. With whole false only two of them are written, so the
    // stream ends inside the groups.
    for (uint32_t i = 0; i < (whole ? EFFECT_GROUP_COUNT : 2u); ++i) ASSERT_EQ(snapshot_stream_write(&s, none, 4), 0);
  }
  // Takes the part from the default table, whatever is installed. An answer of 0 without done
  // becomes -1, so an unfinished part cannot be mistaken for a finished one.
  int part(ReplayRestorePart ReplayRestoreParts::*which, ReplayRestoreContext* c) {
    int done = 0;
    const int rc = (replay_restore_parts_default()->*which)(nullptr, c, &done);
    return rc ? rc : (done ? 0 : -1);
  }
};

TEST(ReplayRestoreDefaults, TheCrowdAndTheGroupsAreReadAndResolvedInStreamOrder) {
  SceneRig rig;
  rig.write();
  ReplayRestoreContext c = {};
  c.gameplay = rig.g;
  c.stream = &rig.s;
  EXPECT_EQ(rig.part(&ReplayRestoreParts::crowd2d_begin, &c), 0);
  // Begin only reads the crowd's bytes; it stays busy until the finish part resolves the handles,
  // after the groups have been read from the stream.
  EXPECT_EQ(rig.crowd.busy, 1);
  EXPECT_EQ(rig.part(&ReplayRestoreParts::effects_read, &c), 0);
  EXPECT_TRUE(effect_groups_busy(&rig.groups));
  EXPECT_EQ(rig.s.read_pos, rig.s.data + rig.s.used);  // the stages' bytes exactly
  EXPECT_EQ(rig.part(&ReplayRestoreParts::crowd2d_finish, &c), 0);
  EXPECT_EQ(rig.part(&ReplayRestoreParts::effects_finish, &c), 0);
  EXPECT_FALSE(effect_groups_busy(&rig.groups));
  EXPECT_EQ(rig.crowd.busy, 0);
  EXPECT_EQ(rig.crowd.members[5].handle, (int32_t)(2u << 8 | 0xFFu));
  // The finished member holds a borrow on its object, and the release part must return it.
  EXPECT_GT(rig.objects[2].borrows, 0u);
  // Released again by the cancel's part.
  EXPECT_EQ(rig.part(&ReplayRestoreParts::crowd2d_release, &c), 0);
  EXPECT_EQ(rig.objects[2].borrows, 0u);
}

TEST(ReplayRestoreDefaults, ACutStreamFailsTheGroupsAndTheCancelDiscardsBoth) {
  SceneRig rig;
  rig.write(false);
  ReplayRestoreContext c = {};
  c.gameplay = rig.g;
  c.stream = &rig.s;
  ASSERT_EQ(rig.part(&ReplayRestoreParts::crowd2d_begin, &c), 0);
  const int rc = rig.part(&ReplayRestoreParts::effects_read, &c);
  EXPECT_NE(rc, 0);
  // Rules out the helper's "not done" value, so rc is a real error that the undo can be compared
  // with.
  EXPECT_NE(rc, -1);
  // The undo reports the latched error and leaves both records idle and reusable.
  EXPECT_EQ(rig.part(&ReplayRestoreParts::crowd2d_cancel, &c), 0);
  EXPECT_EQ(rig.crowd.busy, 0);
  EXPECT_EQ(rig.part(&ReplayRestoreParts::effects_cancel, &c), rc);
  EXPECT_FALSE(effect_groups_busy(&rig.groups));
  EXPECT_EQ(rig.groups.error, 0);
  // The finish part never ran, so no object was borrowed and the undo has none to return.
  EXPECT_EQ(rig.objects[2].borrows, 0u);
  // The not-built parts answer 129, and their undo ends at once.
  EXPECT_EQ(rig.part(&ReplayRestoreParts::crowd3d_read, &c), ZARN_ENOTSUP);
  int done = 0;
  // Called directly because the helper returns the error alone and would hide done. An undo that
  // fails but is done lets the cancel move on.
  EXPECT_EQ(replay_restore_parts_default()->crowd3d_cancel(nullptr, &c, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 1);
}

int crowd3d_gone(void*, ReplayRestoreContext*, int* done) {
  *done = 1;
  return 0;
}

TEST(ReplayRestoreDefaults, TheTeardownClearsTheSlotsReleasesTheCrowdAndWaitsOnTheCrowd3d) {
  SceneRig rig;
  SlotJob* job = static_cast<SlotJob*>(calloc(1, sizeof(SlotJob)));
  // -1 stands for "no slot" here; the zero from calloc would name slot 0.
  job->pending_slot = job->release_slot = -1;
  rig.g->slot_job = job;
  // Object 1 with handle 1 << 8 | 0xFF = 511 goes into slot 3 and takes a borrow, which the
  // teardown must give back.
  ASSERT_EQ(crowd2d_member_place(&rig.crowd, &rig.objects[1], 1u << 8 | 0xFFu, 3), 0);
  ASSERT_GT(rig.objects[1].borrows, 0u);
  ReplayRestoreContext c = {};
  c.gameplay = rig.g;
  // The default Crowd3d part is not built: the teardown stops there, its earlier parts done.
  EXPECT_EQ(rig.part(&ReplayRestoreParts::teardown, &c), ZARN_ENOTSUP);
  EXPECT_EQ(c.slot_clear_cursor, (uint32_t)WAVE_SLOTS);
  EXPECT_EQ(rig.objects[1].borrows, 0u);
  // Parts count from 0: the slots are 0, the Crowd2d is 1, and the teardown stands at 2, the
  // Crowd3d.
  EXPECT_EQ(c.teardown_part, 2u);
  ReplayRestoreParts parts = *replay_restore_parts_default();
  parts.crowd3d_destroy = crowd3d_gone;
  // The default teardown reaches crowd3d_destroy through the installed table, so replacing the
  // field in a local copy is not enough.
  const ReplayRestoreParts* before = replay_restore_parts_install(&parts);
  int done = 0;
  // The same context resumes at part 2 without clearing the slots or releasing the crowd again,
  // and completion sets the part index back to 0 for the next use.
  EXPECT_EQ(parts.teardown(nullptr, &c, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(c.teardown_part, 0u);
  replay_restore_parts_install(before);
  // A slot job that is restoring holds the teardown at its first part.
  job->restoring = 1;
  // The finished pass left the cursor at its end; without this reset there would be no slot left
  // to clear and the restoring job might not be noticed.
  c.slot_clear_cursor = 0;
  EXPECT_EQ(rig.part(&ReplayRestoreParts::teardown, &c), ZARN_EBUSY);
  EXPECT_EQ(c.teardown_part, 0u);
  // The rig frees only its gameplay, so the job made in this test is freed here.
  free(job);
}

}  // namespace
