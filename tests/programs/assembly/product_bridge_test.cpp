// The engine bridge's game side in the product: the title open, the game's begin and the two
// closes drive the bridge host of the module's bridge record (over a scripted bridge and
// host), and the physics step's input entries read the running game loop's bridge.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "enginehost/bridge/engine_bridge.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/bridge_rig.h"

namespace {

// A bridge host over a scripted bridge: a real (idle) worker as its tick source, bridge
// calls that succeed, host requests answered at once as scripted.
struct ScriptedHost {
  StepAccumulator accumulator = {};
  TimerService* timers = nullptr;
  SourceWorker* worker = nullptr;
  // Only the address of this int is used, as a non-null EngineBridge pointer; none of the
  // callbacks below look through it.
  int bridge_object = 0;
  std::vector<int32_t> requests;
  int32_t limits[3] = {};
  // sh_request hands this and request_code back to its caller. The defaults 1 and 0 mean served at
  // once; the close test sets 0 and 4 to make the host put the request off.
  int32_t request_done = 1;
  int32_t request_code = 0;
  int32_t maps_in_use = 0;
  EngineBridgeNeighbours n = {};
  EngineBridgeHost holder = {};
  std::unique_ptr<GameBridgeRecord> record = std::make_unique<GameBridgeRecord>();
};

void no_step(StepAccumulator*) {}
// The worker is created over an accumulator that needs an operations table; this one does nothing,
// so its ticks run no game step.
const StepAccumulatorOps kSteps = {no_step};
ScriptedHost* of(void* c) { return static_cast<ScriptedHost*>(c); }

SourceWorker* sh_worker(void* c, EngineBridge*) { return of(c)->worker; }
void sh_ok(void*, EngineBridge*, BridgeCallResult* r) { *r = BridgeCallResult{1, 0}; }
BridgeTitleStatus sh_request(void* c, TitleHost*, int32_t kind, EngineBridge**, int32_t focused, int32_t first,
                             int32_t second, int32_t* done) {
  ScriptedHost* h = of(c);
  // Recorded before the limits are checked, so a request the host refuses still counts as one that
  // reached it.
  h->requests.push_back(kind);
  *done = 0;
  if (kind == BRIDGE_REQUEST_OPEN_INPUT) {
    // {1, 16, 100} passes because 0 < 16 < 100 and focused is 1. {1, 100, 16} fails on 100 < 16
    // and returns with done still 0 and the limits untouched.
    if (!(first > 0 && first < second && (focused == 0 || focused == 1))) return BridgeTitleStatus{1, ZARN_EINVAL};
    h->limits[0] = focused;
    h->limits[1] = first;
    h->limits[2] = second;
  }
  *done = h->request_done;
  return BridgeTitleStatus{h->request_code, 0};
}
int32_t sh_maps_in_use(void* c) { return of(c)->maps_in_use; }

class ProductBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install has to come first, because the bridge entries under test are read from the
    // product state it fills.
    ASSERT_EQ(product_assembly_install(), 0);
    ops = product_state()->game.neighbours.bridge;
    int error = 0;
    ASSERT_TRUE(timer_service_create(&h.timers, &error)) << error;
    h.accumulator.ops = &kSteps;
    h.accumulator.steps_per_tick = 1.0f;
    ASSERT_TRUE(source_worker_create(&h.worker, h.timers, &h.accumulator, 60, &error)) << error;
    // Starting from the unbuilt table leaves every entry not replaced below with that table's own
    // answer. The copy overwrites the whole struct, so the context and the callbacks must be set
    // after it.
    h.n = *engine_bridge_neighbours_unbuilt();
    h.n.context = &h;
    h.n.bridge_source_worker = sh_worker;
    h.n.bridge_attach_input = sh_ok;
    h.n.bridge_open_frames = sh_ok;
    h.n.bridge_unbind_frames = sh_ok;
    h.n.bridge_close_input = sh_ok;
    h.n.title_bridge_request = sh_request;
    h.n.input_maps_in_use = sh_maps_in_use;
    // This completes the path a call takes: the record names the holder, the holder names the
    // neighbours, and their context leads back to h, where the callbacks find the script.
    h.holder.neighbours = &h.n;
    h.holder.bridge = reinterpret_cast<EngineBridge*>(&h.bridge_object);
    h.record->host = &h.holder;
  }
  void TearDown() override {
    int error = 0;
    SourceWorkerErrors errors = {};
    // The worker was created on the timer service, so it goes first and the timers after it.
    EXPECT_TRUE(source_worker_destroy(&h.worker, &error, &errors)) << error;
    EXPECT_TRUE(timer_service_destroy(&h.timers, &error)) << error;
  }
  // Returns the entry's own result, 1 for opened and 0 for refused with the reason in s->code. The
  // array reference makes the compiler insist on exactly three parameters.
  int open(const uint32_t (&parameters)[3], BridgeStatus* s) {
    return ops->engine_bridge_title_open(ops->context, h.record.get(), parameters, s);
  }
  const GameBridgeOps* ops = nullptr;
  ScriptedHost h;
};

const uint32_t kTitle[3] = {1, 16, 100};

TEST_F(ProductBridge, TheTitleOpenAsksTheHostForInputWithTheStartRecordsLimits) {
  struct Case {
    const char* what;
    uint32_t parameters[3];
    bool host;
    int32_t code;
    size_t requests;
  };
  // 0x80000000 is 2147483648, one more than an int32_t holds, while the host request takes signed
  // limits. Those rows must be refused before the host is asked, hence 0 requests; the reversed
  // limits fit and are refused by the host itself, hence 1.
  const Case refused[] = {
      {"no bridge host", {1, 16, 100}, false, ZARN_EINVAL, 0},
      {"a limit beyond a signed word", {1, 0x80000000u, 100}, true, ZARN_EINVAL, 0},
      {"the last limit beyond a signed word", {1, 16, 0x80000000u}, true, ZARN_EINVAL, 0},
      {"limits the host refuses", {1, 100, 16}, true, ZARN_EINVAL, 1},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    h.requests.clear();
    h.record->host = c.host ? &h.holder : nullptr;
    BridgeStatus s = {};
    EXPECT_EQ(open(c.parameters, &s), 0);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(h.requests.size(), c.requests);
    // A refusal must leave the holder as it was, since the following rows and the successful open
    // below reuse it.
    EXPECT_EQ(h.holder.input_started, 0u);
  }
  h.record->host = &h.holder;
  BridgeStatus s = {};
  EXPECT_EQ(ops->engine_bridge_game_begin(ops->context, h.record.get(), &s), 0) << "before the title open";
  EXPECT_EQ(s.code, ZARN_EINVAL);

  h.requests.clear();
  ASSERT_EQ(open(kTitle, &s), 1) << s.code;
  EXPECT_EQ(h.requests, (std::vector<int32_t>{BRIDGE_REQUEST_OPEN_INPUT}));
  EXPECT_EQ(h.limits[0], 1);
  EXPECT_EQ(h.limits[1], 16);
  EXPECT_EQ(h.limits[2], 100);
  EXPECT_EQ(h.holder.input_started, 1u);
  ASSERT_EQ(ops->engine_bridge_game_begin(ops->context, h.record.get(), &s), 1) << s.code;
  EXPECT_EQ(h.holder.input_confirmed, 1u);
  EXPECT_EQ(ops->engine_bridge_game_begin(ops->context, h.record.get(), &s), 0) << "the game begins once";
  EXPECT_EQ(s.code, ZARN_EINVAL);
}

// The input close waits (16) while a map is borrowed or the host has not served the retire
// yet and resumes where it stopped; the close after it only checks, and a close without a
// begun game takes the input down itself.
TEST_F(ProductBridge, TheClosesTakeTheInputDownInTheHostsOrderAndWaitWhileItIsInUse) {
  BridgeStatus s = {};
  ASSERT_EQ(open(kTitle, &s), 1) << s.code;
  ASSERT_EQ(ops->engine_bridge_game_begin(ops->context, h.record.get(), &s), 1) << s.code;
  // The borrowed map is checked before anything is taken down, so this attempt leaves input_closed
  // at 0 and sends the host no request.
  h.maps_in_use = 1;
  EXPECT_EQ(ops->engine_bridge_input_close(ops->context, h.record.get(), &s), 0);
  EXPECT_EQ(s.code, ZARN_EBUSY);
  EXPECT_EQ(h.holder.input_closed, 0u);
  h.maps_in_use = 0;
  // With the map returned the close gets one step further: the input closes, but the retire
  // request goes unserved, so input_closed is 1 while input_retired stays 0.
  h.request_done = 0;
  h.request_code = 4;  // not now: the host did not serve it
  EXPECT_EQ(ops->engine_bridge_input_close(ops->context, h.record.get(), &s), 0);
  EXPECT_EQ(s.code, ZARN_EBUSY);
  EXPECT_EQ(h.holder.input_closed, 1u);
  EXPECT_EQ(h.holder.input_retired, 0u);
  h.request_done = 1;
  h.request_code = 0;
  // The third attempt finds the input already closed and only has to repeat the retire request.
  // The two waits before it must not have been kept as errors, so first_error is still 0.
  ASSERT_EQ(ops->engine_bridge_input_close(ops->context, h.record.get(), &s), 1) << s.code;
  EXPECT_EQ(h.holder.input_retired, 1u);
  EXPECT_EQ(h.holder.first_error, 0);
  // One open, one retire the host put off and one it served; the attempt stopped by the borrowed
  // map adds nothing.
  const std::vector<int32_t> up_and_down = {BRIDGE_REQUEST_OPEN_INPUT, BRIDGE_REQUEST_RETIRE_INPUT,
                                            BRIDGE_REQUEST_RETIRE_INPUT};
  EXPECT_EQ(h.requests, up_and_down);

  h.maps_in_use = 1;
  EXPECT_EQ(ops->engine_bridge_close(ops->context, h.record.get(), &s), 0) << "a map still borrowed";
  EXPECT_EQ(s.code, ZARN_EBUSY);
  h.maps_in_use = 0;
  EXPECT_EQ(ops->engine_bridge_close(ops->context, h.record.get(), &s), 1) << s.code;
  EXPECT_EQ(h.requests, up_and_down) << "nothing is asked twice";
  EXPECT_NE(h.holder.bridge, nullptr) << "the bridge itself is the engine's to release";

  // A game that never began: the close takes down what the title open opened.
  h.holder = EngineBridgeHost{};
  // The fresh holder clears the progress flags, but also its links to the neighbours and the
  // bridge, so both are set again before the open.
  h.holder.neighbours = &h.n;
  h.holder.bridge = reinterpret_cast<EngineBridge*>(&h.bridge_object);
  h.requests.clear();
  ASSERT_EQ(open(kTitle, &s), 1) << s.code;
  EXPECT_EQ(ops->engine_bridge_close(ops->context, h.record.get(), &s), 1) << s.code;
  EXPECT_EQ(h.holder.input_closed, 1u);
  EXPECT_EQ(h.holder.input_retired, 1u);
  EXPECT_EQ(h.requests, (std::vector<int32_t>{BRIDGE_REQUEST_OPEN_INPUT, BRIDGE_REQUEST_RETIRE_INPUT}));

  // A released bridge has no input left; a record without its host is refused.
  h.holder.bridge = nullptr;
  EXPECT_EQ(ops->engine_bridge_input_close(ops->context, h.record.get(), &s), 1);
  h.record->host = nullptr;
  EXPECT_EQ(ops->engine_bridge_close(ops->context, h.record.get(), &s), 0);
  EXPECT_EQ(s.code, ZARN_EINVAL);
}

const uint64_t kMs = 1000000ull;

// The physics step's bindings see the loop bridge's live ports and rumble cells, and their
// frame references read only the set of the step they were taken in.
TEST(ProductPhysicsInput, TheBindingsReadTheRunningLoopsBridge) {
  ASSERT_EQ(product_assembly_install(), 0);
  const PhysicsInputOps* ops = physics_input_ops();
  GameLoop* loop = &product_state()->game.bridge.loop;
  // The loop belongs to the shared product state, not to this test, so its bridge is cleared here
  // to start from a known state.
  loop->bridge = nullptr;
  void* ref = nullptr;
  EXPECT_EQ(ops->port_frame(ops->context, 0), nullptr) << "no running bridge";
  EXPECT_EQ(ops->frame_ref_take(ops->context, &ref), ZARN_EBUSY);

  BridgeRig rig;
  ASSERT_EQ(bridge_rig_open(&rig), 0);
  loop->bridge = rig.bridge;
  for (uint32_t port = 0; port < 4; ++port) {
    // Equal pointers show that the entries lend the bridge's own cells instead of copies. Ports
    // run from 0 to 3, so 4 below is the first one answered with null.
    EXPECT_EQ(ops->port_frame(ops->context, port), engine_bridge_port_frame(rig.bridge, port));
    EXPECT_NE(ops->port_frame(ops->context, port), nullptr);
    EXPECT_EQ(ops->port_rumble(ops->context, port), engine_bridge_port_rumble(rig.bridge, port));
    EXPECT_NE(ops->port_rumble(ops->context, port), nullptr);
  }
  EXPECT_EQ(ops->port_frame(ops->context, 4), nullptr);
  EXPECT_EQ(ops->port_rumble(ops->context, 4), nullptr);
  // A running bridge without a sampled set answers ZARN_EAGAIN, where no bridge at all gave
  // ZARN_EBUSY; ref stays null either way.
  EXPECT_EQ(ops->frame_ref_take(ops->context, &ref), ZARN_EAGAIN) << "nothing published yet";
  EXPECT_EQ(ref, nullptr);

  uint32_t consumed = 0;
  ASSERT_EQ(bridge_rig_publish(&rig, 1000 * kMs, 1001 * kMs, 0xF, 200), 0);
  // The published set becomes current through this sample step; consumed at 1 confirms it was
  // taken before a reference is asked for.
  ASSERT_EQ(engine_bridge_sample_step(rig.bridge, &consumed), 0);
  ASSERT_EQ(consumed, 1u);
  ASSERT_EQ(ops->frame_ref_take(ops->context, &ref), 0);
  ASSERT_NE(ref, nullptr);
  // The out pointer must be null on entry. Passing one that already holds a reference is refused,
  // so a held reference is not overwritten and lost.
  void* in_use = ref;
  EXPECT_EQ(ops->frame_ref_take(ops->context, &in_use), ZARN_EINVAL);
  const InputPortFrame* seen = nullptr;
  ASSERT_EQ(ops->port_record(ops->context, ref, 1, &seen), 0);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(memcmp(seen, engine_bridge_port_frame(rig.bridge, 1), sizeof *seen), 0);
  const InputPortFrame* none = nullptr;
  EXPECT_EQ(ops->port_record(ops->context, ref, 4, &none), ZARN_EINVAL);

  ASSERT_EQ(bridge_rig_publish(&rig, 1016 * kMs, 1017 * kMs, 0xF, 0), 0);
  // Sampling a second set makes ref stale: it was taken in the step before, so reading through it
  // now gives ZARN_EXDEV instead of the newer input.
  ASSERT_EQ(engine_bridge_sample_step(rig.bridge, &consumed), 0);
  EXPECT_EQ(ops->port_record(ops->context, ref, 1, &none), ZARN_EXDEV) << "the input moved under the step";
  // A stale reference still has to be dropped, and dropping null is accepted.
  ops->frame_ref_drop(ops->context, ref);
  ops->frame_ref_drop(ops->context, nullptr);

  // Cleared before the rig closes, so the shared loop is not left pointing at a bridge that is
  // gone.
  loop->bridge = nullptr;
  EXPECT_EQ(bridge_rig_close(&rig), 0);
}

}  // namespace
