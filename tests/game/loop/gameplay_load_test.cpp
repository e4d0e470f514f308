/*
 * Drives the presentation's open, load and close calls and the replay queue flush against a
 * scripted table that logs neighbour calls. A test opens a record through the rig, takes load
 * steps until done turns 1, and may then close it step by step. A busy answer from the table
 * surfaces as a return of 0 with done 0, and the record's state shows which step is waiting. Other
 * failures are latched in the record and come back on later steps. The record and the table hold
 * raw addresses into the rig, so it must not be moved or copied.
 */
#include "game/loop/gameplay_load.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"

namespace {

// Indexed directly by the PresentationOp value, so the order must follow that enum; a wrong order
// would make busy, fail and out act on the wrong op. Entry 0 is a placeholder.
const char* kNames[PRESENT_OP_COUNT] = {
    "",           "view_bind",      "layer_create",  "slot_job_open", "snowfall",     "sound_setup",
    "sound_stop", "options",        "ui_create",     "ui_destroy",    "draw_owner",   "world_job",
    "first_state", "state_step",    "actor_pump",    "ready",         "playback_copy", "request",
    "holds",      "stage_running",  "effect_users",  "phase_close",   "view_close",   "release",
    "snow_close", "job_slot",       "world_close",   "holder_gone",   "load_close",   "sound_close",
    "script_close", "players_retire"};

// Logs "name" (or "name:arg" for ops with an argument that matters); busy[name] answers
// 16 that many times, fail[name] after that; out[name] is the op's *out (default 1).
struct Script {
  std::vector<std::string> log;
  std::map<std::string, int> fail, busy, out;
  // The lambda captures nothing so that it fits a plain function pointer; the script comes in
  // through the context argument, which is this object's own address.
  PresentationNeighbours table{this, [](void* c, PresentationRecord*, PresentationOp op, uint32_t arg, int32_t* o) {
                                 Script* s = static_cast<Script*>(c);
                                 std::string name = kNames[op];
                                 // Only the log entry gets the argument. The out, busy and fail
                                 // lookups use the bare name, so out["request"] applies whatever
                                 // the argument is.
                                 if (op == PRESENT_REQUEST_STATE || op == PRESENT_PLAYBACK_SLOT_COPY)
                                   name.append(":").append(std::to_string(arg));
                                 s->log.push_back(name);
                                 // The out value is written before busy and fail are looked at, so
                                 // a refused call still leaves it set.
                                 auto f = s->out.find(kNames[op]);
                                 *o = f == s->out.end() ? 1 : f->second;
                                 auto b = s->busy.find(kNames[op]);
                                 if (b != s->busy.end() && b->second > 0) {
                                   b->second--;
                                   return (int)ZARN_EBUSY;
                                 }
                                 auto e = s->fail.find(kNames[op]);
                                 return e == s->fail.end() ? 0 : e->second;
                               }};
  Script() {
    // These ops answer 0 unless a test says otherwise. With them at 0 and the rest at 1, a load
    // runs from open to done in a single step.
    for (const char* n : {"stage_running", "effect_users", "holds", "sound_stop", "sound_setup"}) out[n] = 0;
  }
};

struct Rig {
  Script script;
  NativeActor* actor = nullptr;
  HostContext host{};
  GameLoop loop{};
  ModuleLinks links{};
  std::unique_ptr<GameModule> game{new GameModule{}};
  // Zeroed C memory, released with free in the destructor, so no constructor or destructor of the
  // context runs.
  GameplayContext* ctx = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  CourseLoadRecord load{};
  int sound = 0, view = 0;
  PresentationRecord record{};

  Rig() {
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    links.loop = &loop;
    links.services.file_service = reinterpret_cast<FileService*>(&host);  // opaque here
    links.services.game_data = reinterpret_cast<GameDataService*>(&host);
    game->host = &host;
    game->links = &links;
    ctx->module = game.get();
    ctx->session_link = &ctx->session;
    // State 10 is what presentation_open accepts here; 9 is answered with ZARN_ENODATA.
    load.state = 10;
    load.context = ctx;
    load.session = &ctx->session;
    record.context = ctx;
    record.neighbours = &script.table;
  }
  ~Rig() {
    // A test that stops after the load leaves the overlay memory with the record. After a finished
    // close the pointer is null and free does nothing.
    free(record.overlay_ui);
    free(ctx);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  int open() { return presentation_open(&record, &load, &sound, &view); }
  int step(int32_t* done) { return presentation_load_step(&record, done); }
};

// The refused opens must leave the record closed, because the later open on the same record has to
// succeed. After that, another open is busy.
TEST(Presentation, OpenChecksTheLoadRecordAndRefusesASecondOpen) {
  Rig rig;
  rig.load.state = 9;
  EXPECT_EQ(rig.open(), ZARN_ENODATA);
  rig.load.state = 10;
  rig.load.context = nullptr;
  EXPECT_EQ(rig.open(), ZARN_ENODATA);
  rig.load.context = rig.ctx;
  EXPECT_EQ(presentation_open(&rig.record, &rig.load, nullptr, &rig.view), ZARN_EINVAL);
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.ctx->presentation_record, &rig.record);
  EXPECT_EQ(rig.record.state, 1u);
  EXPECT_EQ(rig.open(), ZARN_EBUSY);
}

// The three steps trace the waits: the first stops at state 7 with the meter at 93, the second
// repeats that step and stops at state 10 with 99, and the third finishes. The old target must
// survive as previous_target.
TEST(Presentation, TheMeterShows93AfterStepOneAnd99AfterStepEight) {
  Rig rig;
  ASSERT_EQ(rig.open(), 0);
  rig.script.busy["sound_setup"] = 1;  // waits at step 7
  int32_t done = 0;
  EXPECT_EQ(rig.step(&done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.record.state, 7u);
  EXPECT_FLOAT_EQ(rig.loop.meter.target, 93.0f);
  rig.script.busy["draw_owner"] = 1;  // waits at step 10
  EXPECT_EQ(rig.step(&done), 0);
  EXPECT_EQ(rig.record.state, 10u);
  EXPECT_FLOAT_EQ(rig.loop.meter.target, 99.0f);
  EXPECT_FLOAT_EQ(rig.loop.meter.previous_target, 93.0f);
  EXPECT_EQ(rig.step(&done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.game->presentation, rig.ctx);
  EXPECT_NE(rig.record.overlay_ui, nullptr);
  EXPECT_EQ(rig.ctx->presentation_pair[1], 1u);
}

TEST(Presentation, ASecondContextCannotClaimTheSlot) {
  Rig rig;
  GameplayContext other{};
  // While another context holds the module's slot the step at state 10 is a wait without an error,
  // however often it is tried. Once the slot is null the next step claims it and finishes.
  rig.game->presentation = &other;
  ASSERT_EQ(rig.open(), 0);
  int32_t done = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.step(&done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.record.state, 10u);
  }
  EXPECT_EQ(rig.game->presentation, &other);
  rig.game->presentation = nullptr;
  EXPECT_EQ(rig.step(&done), 0);
  EXPECT_EQ(done, 1);
}

TEST(Presentation, TheHandoverTakesTheReplayRoadOrTheStateRoad) {
  // With replay 1 the handover copies playback slot 3 and requests 16 without asking whether the
  // state is ready. With replay 0 it prepares the first state once, then repeats state_step,
  // actor_pump and ready on each load step until ready answers 1, and requests 10.
  for (uint32_t replay : {0u, 1u}) {
    Rig rig;
    rig.load.from_replay_path = replay;
    rig.record.playback_slot = 3;
    ASSERT_EQ(rig.open(), 0);
    rig.script.out["ready"] = 0;
    int32_t done = 0;
    EXPECT_EQ(rig.step(&done), 0);
    if (!replay) {
      EXPECT_EQ(done, 0);  // not ready: back to the state step
      rig.script.out["ready"] = 1;
      EXPECT_EQ(rig.step(&done), 0);
    }
    EXPECT_EQ(done, 1);
    std::vector<std::string> handover;
    // Collecting starts after draw_owner, and world_job entries are left out, so that only the
    // handover's own calls are compared.
    bool in = false;
    for (const auto& e : rig.script.log) {
      if (e == "draw_owner") in = true;
      else if (in && e != "world_job") handover.push_back(e);
    }
    std::vector<std::string> want =
        replay ? std::vector<std::string>{"playback_copy:3", "request:16"}
               : std::vector<std::string>{"first_state", "state_step", "actor_pump", "ready",
                                          "state_step", "actor_pump", "ready", "request:10"};
    EXPECT_EQ(handover, want) << "replay=" << replay;
    EXPECT_EQ(rig.load.entered, replay ? 0u : 1u);
    EXPECT_EQ(rig.record.handover, 4u);
  }
}

TEST(Presentation, BadStatesAndSlotWordsAreLatched) {
  {
    Rig rig;
    ASSERT_EQ(rig.open(), 0);
    // State 16 lies outside the steps. Putting a valid state back does not help, since the first
    // error is latched, and the empty log shows that no op was reached.
    rig.record.state = 16;
    int32_t done = 0;
    EXPECT_EQ(rig.step(&done), ZARN_EINVAL);
    rig.record.state = 1;
    EXPECT_EQ(rig.step(&done), ZARN_EINVAL);  // latched
    EXPECT_TRUE(rig.script.log.empty());
  }
  {
    Rig rig;
    rig.load.from_replay_path = 1;
    // Slot 3 is accepted in the handover test, so 4 is the first value refused. The check must
    // come before the copy.
    rig.record.playback_slot = 4;
    ASSERT_EQ(rig.open(), 0);
    int32_t done = 0;
    EXPECT_EQ(rig.step(&done), ZARN_ERANGE);
    EXPECT_EQ(rig.step(&done), ZARN_ERANGE);
    EXPECT_EQ(rig.script.log.back(), "draw_owner");  // nothing was copied
  }
  {
    Rig rig;
    ASSERT_EQ(rig.open(), 0);
    rig.script.fail["snowfall"] = ZARN_EILSEQ;
    int32_t done = 0;
    EXPECT_EQ(rig.step(&done), ZARN_EILSEQ);
    rig.script.fail.clear();
    EXPECT_EQ(rig.step(&done), ZARN_EILSEQ);
    // The state stays at the step that failed, which tells where the load stopped.
    EXPECT_EQ(rig.record.state, 5u);
  }
}

TEST(Presentation, CloseStepTakesEverythingDownAndWaitsForTheWorldHolder) {
  Rig rig;
  ASSERT_EQ(rig.open(), 0);
  int32_t done = 0;
  ASSERT_EQ(rig.step(&done), 0);
  ASSERT_EQ(done, 1);
  rig.record.sound_busy = 1;
  rig.script.log.clear();
  // The first close step gets as far as the holder check and waits there in close_state 5. The
  // second resumes at that point, which is why holder_gone is logged twice, once for each call,
  // while earlier work is not repeated.
  rig.script.out["holder_gone"] = 0;
  StepResult r;
  EXPECT_EQ(presentation_close_step(&rig.record, &r), 0);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(rig.record.close_state, 5u);
  rig.script.out["holder_gone"] = 1;
  EXPECT_EQ(presentation_close_step(&rig.record, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  std::vector<std::string> want = {"stage_running", "effect_users", "phase_close", "ui_destroy", "view_close",
                                   "effect_users", "release", "release", "release", "release", "effect_users",
                                   "snow_close", "job_slot", "job_slot", "job_slot", "world_close", "world_close",
                                   "holder_gone", "holder_gone", "load_close", "sound_close", "sound_close",
                                   "sound_close", "sound_close"};
  EXPECT_EQ(rig.script.log, want);
  EXPECT_EQ(rig.ctx->presentation_record, nullptr);
  EXPECT_EQ(rig.game->presentation, nullptr);
  EXPECT_EQ(rig.record.open, 0u);
  EXPECT_EQ(rig.record.overlay_ui, nullptr);
  // Closing an already closed record is answered as done.
  EXPECT_EQ(presentation_close_step(&rig.record, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// No load step has run here: the close still completes, but its result must carry ZARN_ECANCELED.
TEST(Presentation, CloseBeforeTheLoadFinishedLatchesCancelled) {
  Rig rig;
  ASSERT_EQ(rig.open(), 0);
  StepResult r;
  EXPECT_EQ(presentation_close_step(&rig.record, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ECANCELED);
}

struct Nodes {
  ReplaySourceNode n[3]{};
  // Static because free_node is a plain function pointer with no context argument. The nodes live
  // inside this struct, so freeing one only counts it.
  static int freed;
  static void free_node(ReplaySourceNode*) { freed++; }
};
int Nodes::freed = 0;

// A source of the rig's session queuing the first `count` nodes.
void source_setup(Rig& rig, Nodes& nodes, ReplaySource& s, int count) {
  // Callers pass an uninitialised source, so it is cleared first. The initial tail points into the
  // source itself, which therefore must not be moved afterwards.
  s = ReplaySource{};
  s.initial_tail = &s.inline_node.next;
  s.session = &rig.ctx->session;
  s.free_node = Nodes::free_node;
  s.head = &nodes.n[0];
  for (int i = 0; i + 1 < count; ++i) nodes.n[i].next = &nodes.n[i + 1];
  // The tail is the address of the last node's next field, so count must be from 1 to 3; 0 would
  // index before the array.
  s.tail = &nodes.n[count - 1].next;
  Nodes::freed = 0;
}

TEST(ReplaySourceFlush, FreesTheNodesAndCountsThemTwice) {
  Rig rig;
  Nodes nodes;
  ReplaySource s;
  source_setup(rig, nodes, s, 3);
  s.read_state = 2;
  s.read_word = 7;
  // The refused call must free nothing, since the total after the next call has to be exactly 3.
  EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), ZARN_NOT_NOW);  // not the context's source
  rig.ctx->replay_source = &s;
  EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), 0);
  EXPECT_EQ(Nodes::freed, 3);
  EXPECT_EQ(s.head, nullptr);
  EXPECT_EQ(s.tail, s.initial_tail);
  EXPECT_EQ(s.consumed, 3u);
  EXPECT_EQ(rig.ctx->session.replay_consumed, 3u);
  EXPECT_EQ(s.read_state, 0u);
  EXPECT_EQ(s.read_word, 0u);
}

TEST(ReplaySourceFlush, AnEmptySourceOnItsInlineNodeOnlyResetsTheTail) {
  Rig rig;
  ReplaySourceNode other{};
  ReplaySource s{};
  s.initial_tail = &other.next;
  s.tail = &s.inline_node.next;
  s.session = &rig.ctx->session;
  rig.ctx->replay_source = &s;
  EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), 0);
  EXPECT_EQ(s.tail, &other.next);
  EXPECT_EQ(s.consumed, 0u);
  EXPECT_EQ(rig.ctx->session.replay_consumed, 0u);
  // Empty with the tail elsewhere: nothing to do, not even the link checks.
  rig.ctx->replay_source = nullptr;
  EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), 0);
}

// Both counters are tried in turn with one node queued. From UINT64_MAX - 1 the sum would be
// UINT64_MAX and is refused before the node is freed; from UINT64_MAX - 2 it ends one below and is
// accepted.
TEST(ReplaySourceFlush, ACountThatWouldReachAllOnesFreesNothing) {
  for (int which : {0, 1}) {
    Rig rig;
    Nodes nodes;
    ReplaySource s;
    source_setup(rig, nodes, s, 1);
    rig.ctx->replay_source = &s;
    (which == 0 ? s.consumed : rig.ctx->session.replay_consumed) = UINT64_MAX - 1;
    EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), ZARN_EOVERFLOW);
    EXPECT_EQ(Nodes::freed, 0);
    EXPECT_EQ(s.head, &nodes.n[0]);
    (which == 0 ? s.consumed : rig.ctx->session.replay_consumed) = UINT64_MAX - 2;
    EXPECT_EQ(replay_source_queue_flush(rig.ctx, &s), 0);
    EXPECT_EQ(Nodes::freed, 1);
  }
}

}  // namespace
