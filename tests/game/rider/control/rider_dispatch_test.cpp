/*
 * Runs rider_control_dispatch against a fake input sampler and a fake handler table, then checks
 * which handler ran, which input word it got and which errors stick to the rider. A dispatch reads
 * a word, hands it to the handler of the current submode and latches a failure, so later calls
 * return the error without sampling again. The second half feeds rider_contacts_resolve canned
 * answers and checks which contact pass it picks. The installed handler table is shared by all
 * rigs, so whoever installs one must put the previous one back.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "tests/game/rider/control/control_rig.h"

namespace {

// What the fake handlers record and how they answer. A negative submode_after leaves the rider's
// submode alone.
struct Handlers {
  std::vector<std::string> calls;
  uint64_t word = 0;
  int answer = 0;
  int32_t submode_after = -1;
};
Handlers* hd(void* c) { return (Handlers*)c; }

// The sampler signature carries no test pointer, so its script and call count live in a global.
struct Sampler {
  int calls = 0;
  int answer = 0;
  uint64_t word = 0;
};
Sampler g_sampler;

int sample(RiderControl*, const RiderControlContext*, uint64_t* word) {
  ++g_sampler.calls;
  *word = g_sampler.word;
  return g_sampler.answer;
}

// Installs its own table for the life of the rig. Constructing a rig also zeroes g_sampler, so a
// second rig in the same test restarts the call count.
struct DispatchRig : ControlRig {
  Handlers h;
  RiderControlHandlers table;
  const RiderControlHandlers* hbefore;
  RiderController controller = HUMAN_RIDER_CONTROLLER;
  DispatchRig() {
    g_sampler = Sampler{};
    controller.sample_input = sample;
    rider->links.controller = &controller;
    // Starts from the unbuilt table, so a handler not replaced below answers ZARN_ENOTSUP.
    table = *rider_control_handlers_unbuilt();
    table.context = &h;
    table.cruise = [](void* x, RiderControl* c, const RiderControlContext*, const uint64_t* w) {
      hd(x)->calls.push_back("cruise");
      hd(x)->word = *w;
      // Lets a handler change the state before it returns, which the failure line must show.
      if (hd(x)->submode_after >= 0) c->rider->mode.submode = hd(x)->submode_after;
      return hd(x)->answer;
    };
    table.stopped = [](void* x, RiderControl*, const RiderControlContext*) {
      hd(x)->calls.push_back("stopped");
      return hd(x)->answer;
    };
    hbefore = rider_control_handlers_install(&table);
    state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  }
  // Rigs in one scope are destroyed in reverse order, so each puts back the table it found.
  ~DispatchRig() { rider_control_handlers_install(hbefore); }
  int run() { return rider_control_dispatch(&c, &ctx, tuning.get()); }
};

TEST(RiderDispatch, TheWordGoesToTheSubmodeHandler) {
  DispatchRig r;
  g_sampler.word = 0xABCD000ull;
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.h.calls, std::vector<std::string>{"cruise"});
  EXPECT_EQ(r.h.word, 0xABCD000ull);
  // Submode 9 runs its handler without a word; 13 and 14 read input but run nothing.
  r.state(RIDER_MODE_GROUND, RIDER_SUB_STOPPED);
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.h.calls.back(), "stopped");
  for (int32_t s : {13, 14}) {
    r.state(RIDER_MODE_POSED, s);
    const int before = g_sampler.calls;
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(g_sampler.calls, before + 1);
  }
  // Still just cruise and stopped: submodes 13 and 14 added no call.
  EXPECT_EQ(r.h.calls.size(), 2u);
  // The physics share's handlers are not built yet.
  r.state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
  EXPECT_EQ(r.run(), ZARN_ENOTSUP);
  EXPECT_EQ(r.c.control_error, ZARN_ENOTSUP);
}

// The handler moves the rider to submode 3 and then fails, hence submode=0 beside submode_after=3.
// The second and third runs return the latched 5 without a sample, a handler call or another line.
TEST(RiderDispatch, AHandlerFailureIsPrintedOnceWithTheStateItLeft) {
  DispatchRig r;
  r.h.answer = 5;
  r.h.submode_after = RIDER_SUB_STUMBLE;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.run(), 5);
  EXPECT_EQ(r.run(), 5);
  EXPECT_EQ(r.run(), 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "PLAYER_INPUT_FAILURE selection=2 stage=consumer error=5 mode=0 submode=0 mode_after=0 "
            "submode_after=3\n");
  EXPECT_EQ(g_sampler.calls, 1);
  EXPECT_EQ(r.h.calls.size(), 1u);
  EXPECT_EQ(r.c.control_error, 5);
}

// A busy read is returned but neither stored nor printed, so the next run samples again.
// ZARN_ENODATA latches, which is why four runs make three sampler calls.
TEST(RiderDispatch, ReadFailuresLatchButABusyReadDoesNot) {
  DispatchRig r;
  g_sampler.answer = ZARN_EBUSY;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.run(), ZARN_EBUSY);
  EXPECT_EQ(r.c.control_error, 0);
  g_sampler.answer = 0;
  EXPECT_EQ(r.run(), 0);
  g_sampler.answer = ZARN_ENODATA;
  EXPECT_EQ(r.run(), ZARN_ENODATA);
  EXPECT_EQ(r.run(), ZARN_ENODATA);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "PLAYER_INPUT_FAILURE selection=2 stage=read error=120 mode=0 submode=0 mode_after=0 submode_after=0\n");
  EXPECT_EQ(g_sampler.calls, 3);
  EXPECT_EQ(r.h.calls.size(), 1u);
}

TEST(RiderDispatch, GuardsAndLatches) {
  DispatchRig r;
  EXPECT_EQ(rider_control_dispatch(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
  r.c.physics_ready = 0;
  EXPECT_EQ(r.run(), ZARN_EINVAL);
  r.c.physics_ready = 1;
  r.rider->lifecycle.load_state = 6;
  EXPECT_EQ(r.run(), ZARN_EINVAL);
  r.rider->lifecycle.load_state = 7;
  // With both errors set, the reset error wins over the control error.
  r.c.reset_error = 11;
  r.c.control_error = 5;
  EXPECT_EQ(r.run(), 11);
  r.c.reset_error = 0;
  EXPECT_EQ(r.run(), 5);
  EXPECT_EQ(g_sampler.calls, 0);
  // No controller, or one without its sample slot.
  r.c.control_error = 0;
  r.controller.sample_input = nullptr;
  uint64_t word = 0;
  EXPECT_EQ(rider_input_read(&r.c, &r.ctx, &word), ZARN_ENOTSUP);
  r.rider->links.controller = nullptr;
  EXPECT_EQ(rider_input_read(&r.c, &r.ctx, &word), ZARN_ENOTSUP);
  // The controller is still null here, so the null word is refused before the controller is looked
  // at.
  EXPECT_EQ(rider_input_read(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
}

TEST(RiderDispatch, ReplayedInputAt90HzNeverAsksTheController) {
  DispatchRig r;
  r.ctx.step_rate = 90;
  r.session->replay_flag = 1;
  testing::internal::CaptureStderr();
  // The result is ignored, as the sampler count is the point.
  r.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_sampler.calls, 0);
  // Live input at 90 Hz is read, and a missing session is refused after the read.
  DispatchRig q;
  q.ctx.step_rate = 90;
  q.ctx.session = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(q.run(), ZARN_EINVAL);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_sampler.calls, 1);
}

TEST(RiderDispatch, LinesPastTheCapAreCountedAndReportedOnce) {
  // Clears the count left by earlier tests in this process.
  rider_dispatch_suppressed_report();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    // A fresh rig each time has no latched error, so all 40 failures try to print.
    DispatchRig r;
    r.h.answer = 7;
    EXPECT_EQ(r.run(), 7);
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  // Lines printed by earlier tests may have used part of the cap, so the exact number is open. If
  // 30 come out here, the report must count 10.
  EXPECT_LE(lines, 32u);
  testing::internal::CaptureStderr();
  const uint64_t n = rider_dispatch_suppressed_report();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 40u - lines);
  EXPECT_GE(n, 8u);
  EXPECT_EQ(err, "PLAYER_INPUT_FAILURE_SUPPRESSED count=" + std::to_string(n) + "\n");
  EXPECT_EQ(rider_dispatch_suppressed_report(), 0u);
}

}  // namespace

namespace {

struct Contacts {
  int found = 0, with_object = 0, held = 0, active = 0;
  std::string ran;
};
Contacts* ct(void* c) { return (Contacts*)c; }

// The session's pass runs for a contact with an object, a held slot or an active session pass. A
// contact found without an object stays with the rider's own pass. When the session pass is needed
// but the session is null, the call fails and nothing runs.
TEST(RiderContactsResolve, ChoosesTheSessionOrTheRidersOwnPass) {
  struct Case {
    int found, with_object, held, active;
    bool session;
    const char* ran;
    int rc;
  } cases[] = {
      {0, 0, 0, 0, true, "own", 0},          {0, 0, 0, 1, true, "session", 0}, {1, 1, 0, 0, true, "session", 0},
      {1, 0, 0, 0, true, "own", 0},          {0, 0, 1, 0, true, "session", 0}, {1, 1, 0, 0, false, "", ZARN_EINVAL},
      {0, 0, 0, 0, false, "own", 0},
  };
  for (const Case& k : cases) {
    ControlRig r;
    Contacts c{k.found, k.with_object, k.held, k.active, ""};
    RiderControlHandlers t = *rider_control_handlers_unbuilt();
    t.context = &c;
    t.contact_current = [](void* x, RiderControl*, int* found, int* obj) {
      *found = ct(x)->found;
      *obj = ct(x)->with_object;
      return 0;
    };
    t.contact_slot_held = [](void* x, RiderControl*, int* held) {
      *held = ct(x)->held;
      return 0;
    };
    t.session_pass_active = [](void* x, RaceSession*, int* active) {
      *active = ct(x)->active;
      return 0;
    };
    t.session_contacts_resolve = [](void* x, RiderControl*, const RiderControlContext*) {
      ct(x)->ran = "session";
      return 0;
    };
    t.own_contacts_resolve = [](void* x, RiderControl*, const RiderControlContext*) {
      ct(x)->ran = "own";
      return 0;
    };
    const RiderControlHandlers* before = rider_control_handlers_install(&t);
    if (!k.session) r.ctx.session = nullptr;
    EXPECT_EQ(rider_contacts_resolve(&r.c, &r.ctx), k.rc);
    EXPECT_EQ(c.ran, k.ran) << k.found << k.with_object << k.held << k.active << k.session;
    // The table and its context are locals of this loop body, so they must be uninstalled before
    // it ends.
    rider_control_handlers_install(before);
  }
  ControlRig r;
  r.ctx.gameplay = nullptr;
  EXPECT_EQ(rider_contacts_resolve(&r.c, &r.ctx), ZARN_EINVAL);
  r.ctx.gameplay = (GameplayContext*)&r.gameplay;
  EXPECT_EQ(rider_contacts_resolve(&r.c, &r.ctx), ZARN_ENOTSUP);  // the contact list is not built
}

}  // namespace
