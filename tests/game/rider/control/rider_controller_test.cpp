/*
 * Exercises the human rider's controller: its function table, impulses, rumble, input sampling and
 * the recording stream. A double supplies the input fetch, the replay link and the rumble option,
 * so each test chooses the path by changing its answers. A sample is packed from the rider's own
 * pad or from a fetched source, and with a stream attached it goes through the exchange, which may
 * replace it with a recorded word. Rumble strength and sustain live in the rider's input state,
 * decay on each apply and end up as the pad's two requested values. A stream taken from the slot
 * pair has to be given back through the same pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "enginehost/input/pad_state.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"
#include "tests/game/rider/control/control_rig.h"

namespace {

// The controller's neighbours: the player frame's fetch, the replay manager with its
// recorded word, the module links, the vibration option and the bridge's cell check.
struct ControllerDouble {
  // With 2 the sample reads the rider's own pad and with 0 it uses the fetched source. A refusal
  // such as ZARN_ECANCELED is handed back to the caller.
  int fetch_answer = 2;
  RiderInputFetch fetch = {};
  int replay_answer = 0;
  RiderReplayLink link = {};
  int exchange_taken = 0;
  uint64_t recorded = 0;
  int exchanges = 0;
  uint64_t exchanged = 0;
  int enabled_ok = 1;
  int32_t enabled = 1;
  int enabled_error = 0;
  int check_error = 0;
  // Only the addresses of these two matter: they serve as non-null handles for types the double
  // does not build.
  int game_data = 0, bridge = 0;
};

ControllerDouble* cd(void* c) { return (ControllerDouble*)c; }

RiderControllerOps controller_double_ops(ControllerDouble* d) {
  RiderControllerOps o = *rider_controller_ops_unbuilt();
  o.context = d;
  o.input_fetch = [](void* c, Rider*, RaceSession*, RiderInputFetch* out) {
    *out = cd(c)->fetch;
    return cd(c)->fetch_answer;
  };
  o.replay_link = [](void* c, GameplayContext*, RiderReplayLink* out) {
    *out = cd(c)->link;
    return cd(c)->replay_answer;
  };
  o.input_exchange = [](void* c, void*, InputRecordStream*, uint64_t* word, int* taken) {
    ++cd(c)->exchanges;
    cd(c)->exchanged = *word;
    *taken = cd(c)->exchange_taken;
    // The word is replaced only when the exchange takes over; otherwise the pad's word goes on
    // unchanged.
    if (*taken) *word = cd(c)->recorded;
    return 0;
  };
  o.module_links = [](void* c, GameModule*, RiderModuleLinks* out) {
    out->game_data = (GameDataService*)&cd(c)->game_data;
    out->bridge = (EngineBridge*)&cd(c)->bridge;
    return 0;
  };
  o.rumble_enabled = [](void* c, GameDataService*, uint32_t, int32_t* flag, int* error) {
    *flag = cd(c)->enabled;
    *error = cd(c)->enabled_error;
    return cd(c)->enabled_ok;
  };
  o.rumble_check = [](void* c, EngineBridge*, const PadState* cell, int32_t* error) -> PadState* {
    *error = cd(c)->check_error;
    return cd(c)->check_error != 0 ? nullptr : (PadState*)cell;
  };
  return o;
}

// A map whose JumpPressed is 1 and everything else 0: submode 0 packs bit 14.
struct JumpMap {
  InputMap map{};
  JumpMap() {
    std::string text;
    // The loop writes one line per action up to ACTION_RESET_PATH, so an action numbered after it
    // would be missing from the map text.
    for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a) {
      text += std::string(input_map_action_name(a)) + (a == ACTION_JUMP_PRESSED ? " = 1;\n" : " = 0;\n");
    }
    EXPECT_TRUE(input_map_compile_text(&map, text.data(), text.size(), 0));
  }
  ~JumpMap() { input_map_free(&map); }
};
constexpr uint64_t kJumpBit = 1ull << 14;

// The double's table must be installed and the previous one restored, as the pointer is shared by
// all riders. The session used by ctx is the one inside play, so a test changes session state
// through play->session.
struct ControllerRig : ControlRig {
  ControllerDouble cdbl;
  RiderControllerOps cops;
  const RiderControllerOps* cbefore;
  std::unique_ptr<GameplayContext> play{new GameplayContext()};
  std::unique_ptr<PadState> pad{new PadState()};
  JumpMap jump;
  InputPortFrame port = {};
  InputPortBinding binding = {};
  int module = 0, manager = 0;
  InputStreamSlots slots = {};

  ControllerRig() {
    cops = controller_double_ops(&cdbl);
    cbefore = rider_controller_ops_install(&cops);
    EXPECT_EQ(rider_controller_install_human(&c), 0);
    play->module = (GameModule*)&module;
    binding = InputPortBinding{&jump.map, &port, pad.get(), nullptr, 0};
    rider->select.port_binding = &binding;
    cdbl.link = RiderReplayLink{&manager, &slots, 0};
    ctx.session = &play->session;
    state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  }
  ~ControllerRig() {
    // A test may end with a stream attached or packets queued. The stream goes back to its slots
    // and the queue is emptied while the rider, the slots and the double's table are all still in
    // place.
    rider_input_stream_detach(rider.get());
    SimPacketQueue* q = queue();
    sim_packet_queue_clear(q, nullptr);
    rider_controller_ops_install(cbefore);
  }
  SimPacketQueue* queue() { return (SimPacketQueue*)rider->driving.input.packet_queue; }
  float& strength() { return rider->driving.input.rumble_strength; }
  float& sustain() { return rider->driving.input.rumble_sustain; }
  int apply() { return HUMAN_RIDER_CONTROLLER.rumble_apply(&c, play.get()); }
  uint16_t low() const { return pad->requested_low.load(); }
  uint16_t high() const { return pad->requested_high.load(); }
};

TEST(RiderController, InstallAndTheSmallSlots) {
  ControllerRig r;
  EXPECT_EQ(rider_controller_of(&r.c), &HUMAN_RIDER_CONTROLLER);
  EXPECT_EQ(r.body->human, 1);
  EXPECT_EQ(HUMAN_RIDER_CONTROLLER.is_computer(&r.c), 0);
  // The answer follows the body's human flag, not which controller is installed.
  r.body->human = 0;
  EXPECT_EQ(HUMAN_RIDER_CONTROLLER.is_computer(&r.c), 1);
  float speed = 7.0f;
  EXPECT_EQ(HUMAN_RIDER_CONTROLLER.path_speed_target(&r.c, nullptr, &r.ctx, &speed), 0);
  EXPECT_EQ(speed, 0.0f);
  EXPECT_EQ(HUMAN_RIDER_CONTROLLER.path_speed_target(&r.c, nullptr, &r.ctx, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_controller_install_human(nullptr), ZARN_EINVAL);
  // A queue still holding a packet refuses a new install.
  ASSERT_EQ(sim_packet_queue_push(r.queue(), &r.binding), 0);
  EXPECT_EQ(rider_controller_install_human(&r.c), ZARN_EBUSY);

  r.strength() = 50.0f;
  HUMAN_RIDER_CONTROLLER.rumble_pulse(&r.c, 40.0f);
  EXPECT_EQ(r.strength(), 50.0f);  // a smaller pulse changes nothing
  HUMAN_RIDER_CONTROLLER.rumble_pulse(&r.c, 60.0f);
  EXPECT_EQ(r.strength(), 60.0f);
  // Comparisons with NaN are false, and a pulse is dropped only when it compares as not larger. So
  // NaN replaces 60, and afterwards 10 replaces NaN.
  HUMAN_RIDER_CONTROLLER.rumble_pulse(&r.c, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(r.strength()));
  HUMAN_RIDER_CONTROLLER.rumble_pulse(&r.c, 10.0f);
  EXPECT_EQ(r.strength(), 10.0f);  // a NaN strength takes any pulse
  // The decay slot sets the sustain directly and leaves the strength alone; the gradual fall
  // happens in the apply step.
  HUMAN_RIDER_CONTROLLER.rumble_decay(&r.c, 3.0f);
  EXPECT_EQ(r.sustain(), 3.0f);
  HUMAN_RIDER_CONTROLLER.reset(&r.c);
  EXPECT_EQ(r.strength(), 0.0f);
  EXPECT_EQ(r.sustain(), 0.0f);
}

TEST(RiderController, ImpulseAddsAndRestartsTheFlight) {
  ControllerRig r;
  r.body->velocity[0] = 1.0f;
  const float v[4] = {2.0f, 3.0f, 4.0f, 0.5f};
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // All four components are added, the fourth included: 1 + 2 gives 3, and the last becomes 0.5.
  EXPECT_EQ(rider_add_impulse(&r.c, &r.ctx, v), 0);
  EXPECT_EQ(r.body->velocity[0], 3.0f);
  EXPECT_EQ(r.body->velocity[3], 0.5f);
  EXPECT_EQ(r.flight.speed_limit, 0.0f);  // no flight on the ground
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  EXPECT_EQ(rider_add_impulse(&r.c, &r.ctx, v), 0);
  // An impulse in the air starts the flight again with a limit of 120 km/h, in body velocity
  // units.
  EXPECT_EQ(r.flight.speed_limit, 120.0f * 27.777779f);
  r.c.airborne_motion = nullptr;
  EXPECT_EQ(rider_add_impulse(&r.c, &r.ctx, v), ZARN_ENODATA);
  // The velocity is added before the missing flight is noticed, 5 + 2 = 7. A caller that repeats
  // the call after this error would add the impulse twice.
  EXPECT_EQ(r.body->velocity[0], 7.0f);  // changed all the same
  EXPECT_EQ(rider_add_impulse(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
}

struct RumbleCase {
  float strength, sustain;
  float strength_after, sustain_after, motor0, motor1;
};

// The strength rows fit a loss of 5.2 x strength + 1111.11 per second: 1000 loses 6311.11 / 60,
// about 105.19, and leaves 894.81. The sustain loses 50 per second, so 100 becomes 99.17. Motor
// values are not limited here, as the 4.5781 shows, and a strength of 100 is too weak to turn
// either motor.
TEST(RiderController, RumbleDecayTable) {
  const RumbleCase cases[] = {
      {100.0f, 0.0f, 72.81482f, 0.0f, 0.0f, 0.0f},
      {1000.0f, 0.0f, 894.81488f, 0.0f, 0.82038f, 0.0f},
      {5000.0f, 0.0f, 4548.148f, 0.0f, 4.5781f, 0.66952f},
      {0.0f, 100.0f, 0.0f, 99.166664f, 0.49333f, 0.095833f},
  };
  for (const RumbleCase& k : cases) {
    // The motors start at -1 so that an expected 0 proves it was written.
    float s = k.strength, u = k.sustain, m[2] = {-1.0f, -1.0f};
    rider_rumble_decay_step(&s, &u, m);
    EXPECT_NEAR(s, k.strength_after, 1e-3f) << k.strength;
    EXPECT_FLOAT_EQ(u, k.sustain_after) << k.sustain;
    EXPECT_NEAR(m[0], k.motor0, 1e-4f) << k.strength;
    EXPECT_NEAR(m[1], k.motor1, 1e-4f) << k.strength;
  }
}

TEST(RiderController, RumbleReachesThePad) {
  ControllerRig r;
  r.strength() = 100.0f;
  EXPECT_EQ(r.apply(), 0);
  EXPECT_FLOAT_EQ(r.strength(), 72.81482f);
  EXPECT_EQ(r.low(), 0);
  EXPECT_EQ(r.high(), 0);
  r.strength() = 5000.0f;
  EXPECT_EQ(r.apply(), 0);
  // The first motor's 4.5781 is above full power, so the pad value stops at 65535.
  EXPECT_EQ(r.low(), 65535);
  EXPECT_EQ(r.high(), pad_rumble_value(0.66952f));
  // A fixed lower bound keeps the check before it from passing if the conversion itself returned
  // almost nothing.
  EXPECT_GT(r.high(), 20000);
  // A NaN pulse reaches the pad as 0.
  HUMAN_RIDER_CONTROLLER.rumble_pulse(&r.c, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(r.apply(), 0);
  EXPECT_EQ(r.low(), 0);
  EXPECT_EQ(r.high(), 0);
}

TEST(RiderController, RumbleStopsWhenOffOrReplayingAndReportsItsLinks) {
  ControllerRig r;
  // 0 and 10 lie just outside the states that silence the rumble and 1 and 9 are its ends. The
  // strength and sustain are set again on each turn because a stop clears both.
  for (int32_t state : {0, 1, 9, 10}) {
    r.cdbl.link.state = state;
    r.strength() = 5000.0f;
    r.sustain() = 100.0f;
    EXPECT_EQ(r.apply(), 0);
    const bool stopped = state >= 1 && state <= 9;
    EXPECT_EQ(r.strength() == 0.0f, stopped) << state;
    EXPECT_EQ(r.sustain() == 0.0f, stopped) << state;
    EXPECT_EQ(r.low() == 0, stopped) << state;
  }
  r.cdbl.link.state = 0;
  // Switching the option off clears the stored strength too, so an old pulse does not return when
  // it is switched on again.
  r.cdbl.enabled = 0;
  r.strength() = 5000.0f;
  EXPECT_EQ(r.apply(), 0);
  EXPECT_EQ(r.strength(), 0.0f);
  EXPECT_EQ(r.low(), 0);
  EXPECT_EQ(r.high(), 0);

  // The option's read fails while its error is still 0, so apply has to supply a code of its own.
  // Once the double names an error, that one is returned.
  r.cdbl.enabled_ok = 0;
  EXPECT_EQ(r.apply(), ZARN_EIO);  // a failure without a code
  r.cdbl.enabled_error = ZARN_ERANGE;
  EXPECT_EQ(r.apply(), ZARN_ERANGE);
  r.cdbl.enabled_ok = 1;
  r.cdbl.check_error = ZARN_ENODEV;
  EXPECT_EQ(r.apply(), ZARN_ENODEV);
  r.cdbl.check_error = 0;
  r.cdbl.replay_answer = ZARN_ENODATA;
  EXPECT_EQ(r.apply(), ZARN_ENODATA);
  r.cdbl.replay_answer = 0;
  EXPECT_EQ(rider_rumble_apply(r.rider.get(), nullptr), ZARN_ENODATA);
  r.play->module = nullptr;
  EXPECT_EQ(r.apply(), ZARN_ENODATA);
  // No pad: nothing to do, not even the links are read.
  r.rider->select.port_binding = nullptr;
  r.strength() = 5000.0f;
  EXPECT_EQ(rider_rumble_apply(r.rider.get(), nullptr), 0);
  EXPECT_EQ(r.strength(), 5000.0f);
  EXPECT_EQ(rider_rumble_apply(nullptr, r.play.get()), ZARN_EINVAL);
}

TEST(RiderController, SampleOwnPadAndReplayExchange) {
  ControllerRig r;
  uint64_t word = 0;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), 0);
  EXPECT_EQ(word, kJumpBit);
  // A staged record in the session while reading the own pad: not ready.
  InputStagingRecord staged = {};
  // A staged record means the step's input is already set aside, so reading the pad as well is
  // refused until the record is gone.
  staged.staged = 1;
  r.play->session.staging.input = &staged;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_EBUSY);
  r.play->session.staging.input = nullptr;

  // With a stream from the manager's pair the word goes through the exchange.
  ASSERT_EQ(rider_input_stream_attach(r.rider.get(), &r.slots), 0);
  ASSERT_NE(r.rider->driving.input.input_stream, nullptr);
  // A rider holds one stream at a time; a second attach is refused so that the first keeps its
  // slot.
  EXPECT_EQ(rider_input_stream_attach(r.rider.get(), &r.slots), ZARN_EBUSY);
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), 0);
  EXPECT_EQ(r.cdbl.exchanges, 1);
  // The exchange is given the freshly packed pad word, which is what a recording needs to store.
  EXPECT_EQ(r.cdbl.exchanged, kJumpBit);
  r.cdbl.exchange_taken = 1;
  r.cdbl.recorded = 0x1234000ull;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), 0);
  EXPECT_EQ(word, 0x1234000ull);  // the recorded word, at once
  // A manager whose pair is not the stream's: inconsistent links.
  InputStreamSlots other = {};
  // The stream came from r.slots, so a manager showing another pair does not own it, and the
  // sample refuses to exchange through it.
  r.cdbl.link.slots = &other;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_EINVAL);
  r.cdbl.link.slots = &r.slots;

  r.cdbl.fetch_answer = ZARN_ECANCELED;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_ECANCELED);
  r.cdbl.fetch_answer = 2;
  // The fetch would succeed again here, so the inactive rider alone is the reason for the refusal.
  r.rider->life.active = 0;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_ECANCELED);
  r.rider->life.active = 1;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
}

TEST(RiderController, SampleStagedAtSixtyMatchesAndPopsPackets) {
  ControllerRig r;
  r.cdbl.fetch_answer = 0;
  InputPortFrame staged_port = {};
  void* channel = &r.manager;
  r.cdbl.fetch.source = InputPortBinding{&r.jump.map, &staged_port, r.pad.get(), channel, 0};
  r.cdbl.fetch.rate = 60;
  r.cdbl.fetch.packet = &staged_port;
  uint64_t word = 0;
  // With an empty queue there is nothing to match, and the word is packed directly from the
  // fetched source.
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), 0);
  EXPECT_EQ(word, kJumpBit);
  // A queued packet of the same binding is read and then popped.
  ASSERT_EQ(sim_packet_queue_push(r.queue(), &r.cdbl.fetch.source), 0);
  // Two packets are queued so that the length going from 2 to 1 shows one popped per sample, not a
  // cleared queue.
  ASSERT_EQ(sim_packet_queue_push(r.queue(), &r.cdbl.fetch.source), 0);
  EXPECT_EQ(r.queue()->length, 2u);
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), 0);
  EXPECT_EQ(r.queue()->length, 1u);
  // A packet of another binding: 16385.
  int other_map = 0;
  // The remaining packet still names the pad as its aux, so pointing the source at another object
  // breaks the match.
  r.cdbl.fetch.source.aux = &other_map;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_NOT_NOW);
  r.cdbl.fetch.source.aux = r.pad.get();
  // Without the packet link or the input-service link the queue cannot be matched.
  r.cdbl.fetch.packet = nullptr;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_NOT_NOW);
  r.cdbl.fetch.packet = &staged_port;
  // The packet link has been restored, so the missing channel alone causes this refusal.
  r.cdbl.fetch.source.channel = nullptr;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_NOT_NOW);
}

TEST(RiderController, SampleAtNinetyReadsTheStaging) {
  ControllerRig r;
  r.cdbl.fetch_answer = 0;
  r.cdbl.fetch.rate = 90;
  r.cdbl.fetch.deadline = 77;
  uint64_t word = 0;
  // No step claimed: the staging's own refusal comes back.
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_EBUSY);
  // A stream whose pair the manager does not hold: refused before the staging is read.
  ASSERT_EQ(rider_input_stream_attach(r.rider.get(), &r.slots), 0);
  // The earlier call failed with ZARN_EBUSY from the staging. Getting ZARN_EINVAL now, with no
  // exchange counted, shows that the stream's link is checked first.
  r.cdbl.replay_answer = ZARN_ENODATA;
  EXPECT_EQ(rider_input_sample(&r.c, &r.ctx, &word), ZARN_EINVAL);
  EXPECT_EQ(r.cdbl.exchanges, 0);
}

TEST(RiderController, StreamAttachDetachAndBind) {
  ControllerRig r;
  InputStreamSlots full = {};
  InputRecordStream* a = nullptr;
  InputRecordStream* b = nullptr;
  ASSERT_EQ(input_stream_open(&full, &a), 0);
  ASSERT_EQ(input_stream_open(&full, &b), 0);
  // Success here does not promise a stream: with both slots taken the rider goes on without one. A
  // caller that needs a recording has to look at input_stream, not at the return value.
  EXPECT_EQ(rider_input_stream_attach(r.rider.get(), &full), 0);
  EXPECT_EQ(r.rider->driving.input.input_stream, nullptr);  // both taken: runs without
  EXPECT_EQ(r.rider->driving.input.stream_slots, nullptr);
  input_stream_close(&full, &a);
  input_stream_close(&full, &b);
  EXPECT_EQ(rider_input_stream_attach(r.rider.get(), nullptr), ZARN_EINVAL);
  ASSERT_EQ(rider_input_stream_attach(r.rider.get(), &r.slots), 0);
  EXPECT_EQ(r.slots.slot[0], r.rider->driving.input.input_stream);
  EXPECT_EQ(rider_input_stream_detach(r.rider.get()), 0);
  EXPECT_EQ(r.slots.slot[0], nullptr);
  EXPECT_EQ(r.rider->driving.input.stream_slots, nullptr);
  EXPECT_EQ(input_stream_slots_busy(&r.slots), 0);
  EXPECT_EQ(rider_input_stream_detach(nullptr), ZARN_EINVAL);
  // A stream without its slot link cannot be given back: refused, and the stream is kept.
  ASSERT_EQ(rider_input_stream_attach(r.rider.get(), &r.slots), 0);
  void* held = r.rider->driving.input.input_stream;
  r.rider->driving.input.stream_slots = nullptr;
  EXPECT_EQ(rider_input_stream_detach(r.rider.get()), ZARN_EINVAL);
  EXPECT_EQ(r.rider->driving.input.input_stream, held);
  EXPECT_EQ(r.slots.slot[0], held);
  // Putting the link back lets the detach find the slot again; otherwise the stream would keep it
  // occupied.
  r.rider->driving.input.stream_slots = &r.slots;
  EXPECT_EQ(rider_input_stream_detach(r.rider.get()), 0);
  EXPECT_EQ(input_stream_slots_busy(&r.slots), 0);

  // Binding: no pad keeps none; a held binding refuses another.
  r.rider->select.port_binding = nullptr;
  // Port -1 means no pad, so no map set is needed. Port 0 does need one, and the same null is
  // refused.
  EXPECT_EQ(rider_input_bind(r.rider.get(), nullptr, -1, 0), 0);
  EXPECT_EQ(r.rider->select.port_binding, nullptr);
  EXPECT_EQ(rider_input_bind(r.rider.get(), nullptr, 0, 0), ZARN_EINVAL);
  InputMapSet set = {};
  EXPECT_EQ(rider_input_bind(r.rider.get(), &set, 0, 0), ZARN_ENODATA);  // the set is not bound
  r.rider->select.port_binding = &r.binding;
  // The set is still unbound, which gave ZARN_ENODATA before, so a held binding is checked ahead
  // of the set.
  EXPECT_EQ(rider_input_bind(r.rider.get(), &set, 0, 0), ZARN_EBUSY);

  RaceSessionOps table = *race_session_ops_unbuilt();
  rider_controller_race_ops_fill(&table);
  // Even a request for no pad is refused while the rider holds a binding; the old one is not
  // dropped silently.
  EXPECT_EQ(table.rider_input_bind(nullptr, r.rider.get(), nullptr, -1, 0), ZARN_EBUSY);
  r.strength() = 100.0f;
  EXPECT_EQ(table.rider_rumble_apply(nullptr, r.rider.get(), r.play.get()), 0);
  // The same value as the direct apply gives for 100, so the race table's entry runs one decay
  // step and no more.
  EXPECT_FLOAT_EQ(r.strength(), 72.81482f);
}

}  // namespace
