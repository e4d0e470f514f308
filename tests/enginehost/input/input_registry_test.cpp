/*
 * Runs the device registry against scripted devices whose answers and readings a test can change
 * between calls. The registry opens a device under a serial, reads and checks its state, drives
 * its motors, and parks it on focus loss by retiring its output and marking it. A failing step
 * leads to a close or a new parking, and the optional report tells which was tried and how it
 * ended. A parking or close that fails leaves the registry unsettled, which blocks further opens
 * and focus gain until a retry succeeds. The counters of the scripted devices show which backend
 * calls were really made.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/input/input_device.h"
#include "tests/enginehost/input/script_devices.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = layer_.add(11);
    b_ = layer_.add(12);
  }
  // The scripted failures are cleared first, because a device that cannot be retired or marked
  // would keep the registry from being destroyed. Tests that did not create one still pass, since
  // destroying an empty slot succeeds.
  void TearDown() override {
    for (auto& d : layer_.devices) d->retire_result = d->mark_result = 0;
    layer_.shutdown_result = 0;
    EXPECT_EQ(input_registry_destroy(&registry_), 0);
    EXPECT_EQ(registry_, nullptr);
  }
  void create(uint32_t focused = 1, bool with_rumble = true, uint32_t capacity = 4) {
    InputRegistryConfig config = {capacity, focused};
    InputDeviceOps ops = layer_.ops(with_rumble);
    ASSERT_EQ(input_registry_create(&registry_, &config, &ops), 0);
  }
  // Expects success; a test that wants a refusal calls input_registry_open itself.
  uint64_t open(ScriptDevice* d, InputDeviceReport* report = nullptr) {
    uint64_t serial = 0;
    EXPECT_EQ(input_registry_open(registry_, &d->identity, &serial, report), 0);
    return serial;
  }
  int read(uint64_t serial, InputDeviceState* state, uint32_t background = 0,
           InputDeviceReport* report = nullptr) {
    return input_registry_read(registry_, serial, state, background, report);
  }
  // Motors that are not named get 0, which matters because a value past a device's motor count is
  // refused.
  int output(uint64_t serial, uint16_t m0, uint16_t m1, uint16_t m2 = 0, uint16_t m3 = 0,
             uint32_t background = 0, InputDeviceReport* report = nullptr) {
    const uint16_t motors[4] = {m0, m1, m2, m3};
    return input_registry_set_output(registry_, serial, motors, background, report);
  }

  ScriptLayer layer_;
  ScriptDevice* a_ = nullptr;
  ScriptDevice* b_ = nullptr;
  InputDeviceRegistry* registry_ = nullptr;
};

// A closed value of 1 says that the cleanup was a close rather than a parking, not that it worked.
// A failed close reads 1, 0, 1 and its error, while a successful parking reads 0, 1, 1, 0.
void expect_report(const InputDeviceReport& r, uint32_t closed, uint32_t succeeded, uint32_t attempted,
                   int error) {
  EXPECT_EQ(r.closed, closed);
  EXPECT_EQ(r.close_succeeded, succeeded);
  EXPECT_EQ(r.close_attempted, attempted);
  EXPECT_EQ(r.close_error, error);
}

// The table accepts capacities from 1 to 64 and a focused flag of 0 or 1. Of the operations only
// slot 4 may be empty.
TEST(RegistryCreate, RefusesBadConfigurationsAndMissingOperations) {
  ScriptLayer layer;
  struct Case {
    uint32_t capacity, focused;
    int missing;  // operation slot left empty, -1 none
    int expected;
  };
  const Case cases[] = {
      {0, 1, -1, 1}, {65, 1, -1, 1}, {4, 2, -1, 1}, {1, 0, -1, 0}, {64, 1, -1, 0},
      {4, 1, 0, 1},  {4, 1, 1, 1},   {4, 1, 2, 1},  {4, 1, 3, 1},  {4, 1, 4, 0},
      {4, 1, 5, 1},  {4, 1, 6, 1},   {4, 1, 7, 1},
  };
  for (const Case& c : cases) {
    InputDeviceOps ops = layer.ops();
    // The operations are reached by position, so the slot numbers in the table follow the field
    // order of InputDeviceOps and must change along with it.
    void** slots = (void**)&ops;
    if (c.missing >= 0) slots[c.missing] = nullptr;
    InputRegistryConfig config = {c.capacity, c.focused};
    InputDeviceRegistry* r = nullptr;
    int inits = layer.inits;
    EXPECT_EQ(input_registry_create(&r, &config, &ops), c.expected) << c.capacity << " " << c.missing;
    EXPECT_EQ(r != nullptr, c.expected == 0);
    EXPECT_EQ(layer.inits - inits, c.expected == 0 ? 1 : 0) << "init only for a valid registry";
    // Runs for refused cases as well, where r is still null and destroy answers 0.
    EXPECT_EQ(input_registry_destroy(&r), 0);
  }
  // A slot that already holds a registry, and an init that fails.
  InputDeviceOps ops = layer.ops();
  InputRegistryConfig config = {4, 1};
  InputDeviceRegistry* r = nullptr;
  ASSERT_EQ(input_registry_create(&r, &config, &ops), 0);
  InputDeviceRegistry* kept = r;
  EXPECT_EQ(input_registry_create(&r, &config, &ops), 1);
  EXPECT_EQ(r, kept);
  EXPECT_EQ(input_registry_destroy(&r), 0);
  layer.init_result = 7;
  // The error of the backend's init passes through unchanged, and the slot stays empty.
  EXPECT_EQ(input_registry_create(&r, &config, &ops), 7);
  EXPECT_EQ(r, nullptr);
}

TEST_F(Registry, OpensEachIdentityOnceWithSerialsNeverReused) {
  create();
  // Kinds 0 and 3 are refused, and so is a valid kind with the value 0.
  InputDeviceIdentity bad[] = {{0, 0, 11}, {3, 0, 11}, {INPUT_KIND_PHYSICAL, 0, 0}};
  for (const InputDeviceIdentity& id : bad) {
    // The preset 99 shows that a refused open writes 0 and does not merely leave the serial alone.
    uint64_t serial = 99;
    EXPECT_EQ(input_registry_open(registry_, &id, &serial, nullptr), 1);
    EXPECT_EQ(serial, 0u);
  }
  uint64_t first = open(a_);
  EXPECT_EQ(first, 1u);
  uint64_t serial = 99;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &serial, nullptr), 6);
  EXPECT_EQ(serial, 0u);
  // The same value as another kind is another device.
  ScriptDevice* virt = layer_.add(11);
  // Both identities have to change, because a reading that names another identity than its device
  // is refused.
  virt->identity.kind = virt->reading.identity.kind = INPUT_KIND_VIRTUAL;
  EXPECT_EQ(open(virt), 2u);
  EXPECT_EQ(input_registry_close(registry_, first), 0);
  EXPECT_EQ(open(a_), 3u) << "a reopened device gets a new serial";
  InputDeviceState state;
  EXPECT_EQ(read(first, &state), 1) << "the closed serial is unknown";
  // An identity the backend does not know: its answer passes through.
  InputDeviceIdentity unknown = {INPUT_KIND_PHYSICAL, 0, 77};
  EXPECT_EQ(input_registry_open(registry_, &unknown, &serial, nullptr), INPUT_NO_OUTPUT);
}

TEST_F(Registry, FullRegistryAndHandlelessOpen) {
  create(1, true, 2);
  open(a_);
  open(b_);
  ScriptDevice* c = layer_.add(13);
  uint64_t serial = 0;
  EXPECT_EQ(input_registry_open(registry_, &c->identity, &serial, nullptr), 9);
  // A full registry refuses before the device is read.
  EXPECT_EQ(c->reads, 0);
  // Serial 1 belongs to a_, the first device opened. Its slot is freed so that the next opens get
  // as far as the backend.
  input_registry_close(registry_, 1);
  c->open_gives_handle = false;
  EXPECT_EQ(input_registry_open(registry_, &c->identity, &serial, nullptr), 1) << "success without a handle";
  // With no handle there is nothing to close, so the backend's own error is the answer.
  c->open_result = 7;
  EXPECT_EQ(input_registry_open(registry_, &c->identity, &serial, nullptr), 7);
  EXPECT_EQ(serial, 0u);
}

TEST_F(Registry, GenerationCountsChangesOnly) {
  create();
  uint64_t serial = open(a_);
  InputDeviceState s;
  ASSERT_EQ(read(serial, &s), 0);
  uint64_t g = s.generation;
  EXPECT_EQ(g, 1u) << "the open read the first state";
  // Timeline: each step changes the reading (or not) before the next read.
  struct Step {
    // Steps build on each other: each edits the reading left by the one before, and raise is the
    // expected growth of the generation over the previous read. Moving the axis back counts as a
    // change, since a reading is compared with the last state and not with older ones.
    const char* what;
    void (*apply)(InputDeviceReading*);
    uint64_t raise;
  };
  const Step steps[] = {
      {"identical", [](InputDeviceReading*) {}, 0},
      {"axis moved", [](InputDeviceReading* r) { r->axes[1] = -1234; }, 1},
      {"identical again", [](InputDeviceReading*) {}, 0},
      {"button down", [](InputDeviceReading* r) { r->buttons[0] |= 1u << 7; }, 1},
      {"axis back", [](InputDeviceReading* r) { r->axes[1] = 0; }, 1},
      {"button up", [](InputDeviceReading* r) { r->buttons[0] = 0; }, 1},
      {"fewer buttons", [](InputDeviceReading* r) { r->button_count = 4; }, 1},
  };
  for (const Step& step : steps) {
    step.apply(&a_->reading);
    ASSERT_EQ(read(serial, &s), 0) << step.what;
    EXPECT_EQ(s.generation, g + step.raise) << step.what;
    g = s.generation;
    EXPECT_EQ(s.axes[1], a_->reading.axes[1]);
    EXPECT_EQ(s.buttons[0], a_->reading.buttons[0]);
    EXPECT_EQ(s.button_count, a_->reading.button_count);
    EXPECT_EQ(s.identity.value, 11u);
  }
}

TEST_F(Registry, SpentGenerationInvalidatesTheState) {
  create();
  uint64_t serial = open(a_);
  // a_ is the first device opened and sits in slot 0. Writing the counter directly saves reaching
  // its limit by reads.
  registry_->devices[0].generation = UINT64_MAX;
  InputDeviceState s;
  ASSERT_EQ(read(serial, &s), 0) << "an unchanged state needs no new generation";
  EXPECT_EQ(s.generation, UINT64_MAX);
  a_->reading.axes[0] = 9;
  // A changed state would need a new generation and none is left, so the read fails. Wrapping to 0
  // would let a caller mistake a new state for an old one.
  EXPECT_EQ(read(serial, &s), 9);
  EXPECT_EQ(output(serial, 1, 1), 5) << "the state is invalid";
}

TEST_F(Registry, RefusesReadingsThatBreakTheRules) {
  create();
  uint64_t serial = open(a_);
  InputDeviceState good;
  ASSERT_EQ(read(serial, &good), 0);
  // Each entry breaks one rule of an otherwise good reading from a_, which has 2 axes, 8 buttons
  // and 2 motors; bit 8 is thus the first past the buttons, and axis 2 the first past the axes.
  struct Case {
    const char* what;
    void (*apply)(InputDeviceReading*);
  };
  const Case cases[] = {
      {"17 axes", [](InputDeviceReading* r) { r->axis_count = 17; }},
      {"257 buttons", [](InputDeviceReading* r) { r->button_count = 257; }},
      {"5 motors", [](InputDeviceReading* r) { r->motor_count = 5; }},
      {"bit past the buttons", [](InputDeviceReading* r) { r->buttons[0] = 1u << 8; }},
      {"bit in a later word", [](InputDeviceReading* r) { r->buttons[3] = 1ull << 63; }},
      {"value past the axes", [](InputDeviceReading* r) { r->axes[2] = 1; }},
      {"connected 2", [](InputDeviceReading* r) { r->connected = 2; }},
      {"another identity", [](InputDeviceReading* r) { r->identity.value = 12; }},
      {"another kind", [](InputDeviceReading* r) { r->identity.kind = INPUT_KIND_VIRTUAL; }},
  };
  for (const Case& c : cases) {
    // The good reading is saved and put back, so the cases stay independent and the read after
    // each one shows that the device recovered.
    InputDeviceReading saved = a_->reading;
    c.apply(&a_->reading);
    InputDeviceState s;
    // A pattern that is not zero shows that the failed read clears the whole record instead of
    // leaving it untouched.
    memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(read(serial, &s), 1) << c.what;
    InputDeviceState zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0) << c.what << ": nothing of the bad reading is returned";
    a_->reading = saved;
    ASSERT_EQ(read(serial, &s), 0) << c.what << ": the device stays open";
    EXPECT_EQ(memcmp(s.axes, good.axes, sizeof s.axes), 0);
    EXPECT_EQ(s.button_count, good.button_count);
  }
  // Button bits up to the count are fine, at every word boundary.
  a_->reading.button_count = 129;
  // 129 buttons fill two words of 64 bits and the lowest bit of a third, so all ones twice and
  // then 1 is the largest legal pattern. The value 2 in the third word sets the bit just past
  // them.
  a_->reading.buttons[0] = ~0ull;
  a_->reading.buttons[1] = ~0ull;
  a_->reading.buttons[2] = 1;
  InputDeviceState s;
  EXPECT_EQ(read(serial, &s), 0);
  a_->reading.buttons[2] = 2;
  EXPECT_EQ(read(serial, &s), 1);
}

// A registry without a rumble operation takes devices that report no motors. The first reading of
// a_ still reports two, so the device that was just opened is closed again, as the report shows.
TEST_F(Registry, MotorsNeedTheRumbleOperation) {
  create(1, false);
  uint64_t serial = 0;
  InputDeviceReport report;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &serial, &report), 1) << "a reading with motors";
  expect_report(report, 1, 1, 1, 0);
  a_->reading.motor_count = 0;
  serial = open(a_);
  EXPECT_EQ(output(serial, 1, 1), 2) << "no rumble operation, no output";
}

TEST_F(Registry, UnpluggedDeviceIsClosedAndItsSerialForgotten) {
  create();
  uint64_t serial = open(a_);
  uint64_t other = open(b_);
  a_->reading.connected = 0;
  // With the device disconnected an axis count of 99 is not treated as a bad reading: the answer
  // is 3 and not 1.
  a_->reading.axis_count = 99;  // nothing else of a disconnected reading counts
  InputDeviceState s;
  InputDeviceReport report;
  EXPECT_EQ(read(serial, &s, 0, &report), 3);
  expect_report(report, 1, 1, 1, 0);
  EXPECT_EQ(a_->closes, 1);
  // The second read no longer finds the serial, so the disconnect is reported once.
  EXPECT_EQ(read(serial, &s, 0, &report), 1);
  EXPECT_EQ(input_registry_close(registry_, serial), 1);
  EXPECT_EQ(read(other, &s), 0) << "the other device is untouched";
  // A detached device whose output could not be stopped (12) still closes.
  b_->read_result = 3;
  // This device reports its loss the other way, through the answer of the read call rather than
  // through the connected field.
  b_->retire_result = INPUT_DETACHED;
  EXPECT_EQ(read(other, &s, 0, &report), 3);
  expect_report(report, 1, 1, 1, 0);
  EXPECT_EQ(b_->closes, 1);
}

TEST_F(Registry, FocusLossParksDevicesAndBackgroundReadsUnparkThem) {
  create();
  uint64_t serial = open(a_);
  ASSERT_EQ(input_registry_set_focus(registry_, 0), 0);
  EXPECT_EQ(a_->retires, 1);
  EXPECT_EQ(a_->marks, 1);
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 0);
  EXPECT_EQ(a_->retires, 1) << "a settled loss is not repeated";
  InputDeviceState s;
  // The count is noted to show that the refused read below does not reach the device.
  int reads = a_->reads;
  EXPECT_EQ(read(serial, &s), 4);
  EXPECT_EQ(a_->reads, reads);
  EXPECT_EQ(output(serial, 1, 1), 4);

  a_->reading.axes[0] = 500;
  // The background flag lets an unfocused registry read the device, which also unparks it, so the
  // output after it is accepted.
  ASSERT_EQ(read(serial, &s, 1), 0);
  EXPECT_EQ(s.axes[0], 500);
  EXPECT_EQ(output(serial, 7, 8, 0, 0, 1), 0);
  EXPECT_EQ(a_->background, 1u);
  // Focus back after a background read: the next output waits for a fresh state.
  ASSERT_EQ(input_registry_set_focus(registry_, 1), 0);
  // The state from the background read does not carry over, so output is refused until a read with
  // focus succeeds.
  EXPECT_EQ(output(serial, 1, 1), 5);
  ASSERT_EQ(input_registry_set_focus(registry_, 0), 0);

  // A failing background read parks the device again.
  a_->read_result = 7;
  InputDeviceReport report;
  EXPECT_EQ(read(serial, &s, 1, &report), 7);
  expect_report(report, 0, 1, 1, 0);
  // Two focus losses and the failed background read make three.
  EXPECT_EQ(a_->retires, 3);
  EXPECT_TRUE(a_->retired && a_->marked);
  // Parked again and failing: the registry is unsettled and background reads stop.
  a_->retire_result = 7;
  // The read fails and so does the parking after it. The answer is the read's error, and the
  // report carries the error of the parking.
  EXPECT_EQ(read(serial, &s, 1, &report), 7);
  expect_report(report, 0, 0, 1, 7);
  a_->read_result = 0;
  EXPECT_EQ(read(serial, &s, 1), 4);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 5);
  a_->retire_result = 0;
  // Repeating the focus loss is the way out of the unsettled state: it tries the parking again,
  // and once that succeeds focus can return.
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 0);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 0);
  uint64_t g = 0;
  ASSERT_EQ(read(serial, &s), 0);
  g = s.generation;
  ASSERT_EQ(read(serial, &s), 0);
  // The first read after focus returned stored the state, so an identical second read keeps its
  // generation.
  EXPECT_EQ(s.generation, g);
}

TEST_F(Registry, FocusGainWaitsForAFailedParkingToSucceed) {
  create();
  uint64_t sa = open(a_);
  uint64_t sb = open(b_);
  a_->mark_result = 7;
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 7);
  EXPECT_EQ(b_->marks, 1) << "one failing device does not stop the others";
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 5);
  // Asking again does not settle anything; a focus gain does not retry the parking.
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 5);
  uint64_t serial = 0;
  ScriptDevice* c = layer_.add(13);
  EXPECT_EQ(input_registry_open(registry_, &c->identity, &serial, nullptr), 5);
  InputDeviceState s;
  EXPECT_EQ(read(sb, &s, 1), 4) << "no background reads while unsettled";
  // The retry takes up just the step that failed: a_ had its output retired before the mark
  // failed, and b_ was parked in full.
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 7);
  EXPECT_EQ(a_->retires, 1) << "retired output is not retired again";
  EXPECT_EQ(b_->marks, 1) << "a parked device is not parked again";
  a_->mark_result = 0;
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 0);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 0);
  // Focus back: both take a fresh state.
  EXPECT_EQ(output(sa, 1, 1), 5) << "no state since focus came back";
  ASSERT_EQ(read(sa, &s), 0);
  EXPECT_EQ(output(sa, 1, 1), 0);
  ASSERT_EQ(read(sb, &s), 0);
}

TEST_F(Registry, UnpluggedDeviceDoesNotHoldFocusChangesPending) {
  create();
  uint64_t serial = open(a_);
  open(b_);
  // Output that cannot be stopped because the device is gone counts as retired, so the focus
  // change settles. The device stays open until the next read reports the loss and closes it.
  a_->retire_result = INPUT_DETACHED;
  a_->read_result = 3;
  EXPECT_EQ(input_registry_set_focus(registry_, 0), 0);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 0);
  InputDeviceState s;
  InputDeviceReport report;
  EXPECT_EQ(read(serial, &s, 0, &report), 3);
  expect_report(report, 1, 1, 1, 0);
  EXPECT_EQ(a_->closes, 1);
}

// Without focus an open parks the device instead of taking a first state. If the parking fails,
// the open tries to close the device, and if that fails too, the caller gets the serial along with
// the error.
TEST_F(Registry, OpenWhileUnfocusedParksWithoutReading) {
  create(0);
  InputDeviceReport report;
  uint64_t serial = open(a_, &report);
  EXPECT_NE(serial, 0u);
  expect_report(report, 0, 1, 1, 0);
  EXPECT_EQ(a_->reads, 0);
  EXPECT_EQ(a_->retires, 1);
  EXPECT_EQ(a_->marks, 1);
  // Parking fails: the device is closed again.
  b_->mark_result = 5;
  uint64_t sb = 1;
  EXPECT_EQ(input_registry_open(registry_, &b_->identity, &sb, &report), 5);
  EXPECT_EQ(sb, 2u) << "not closable: the serial is returned for a later close";
  expect_report(report, 1, 0, 1, 5);
  // The close has to mark the device first and that still fails, so the backend's close is not
  // reached.
  EXPECT_EQ(b_->closes, 0);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 5) << "the failed close left the registry unsettled";
}

TEST_F(Registry, FailedFirstReadClosesTheNewDevice) {
  create();
  InputDeviceReport report;
  uint64_t serial = 5;
  a_->read_result = 7;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &serial, &report), 7);
  EXPECT_EQ(serial, 0u);
  expect_report(report, 1, 1, 1, 0);
  EXPECT_EQ(a_->closes, 1);
  // An open that reports an error along with its handle is closed again too.
  a_->read_result = 0;
  a_->open_result = 7;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &serial, &report), 7);
  EXPECT_EQ(a_->closes, 2);
  // The one read comes from the first attempt; an open that reports an error is closed without
  // reading the device.
  EXPECT_EQ(a_->reads, 1);
  // When that close fails the serial is returned so the caller can close it later.
  a_->open_result = 0;
  a_->read_result = 7;
  a_->retire_result = 7;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &serial, &report), 7);
  // The two failed opens used up serials 1 and 2 even though both returned 0, so this device gets
  // 3.
  EXPECT_EQ(serial, 3u);
  expect_report(report, 1, 0, 1, 7);
  InputDeviceState s;
  // The device still holds its slot, but the one thing left to do with the serial is to close it.
  EXPECT_EQ(read(serial, &s), INPUT_CLOSING);
  a_->retire_result = 0;
  EXPECT_EQ(input_registry_close(registry_, serial), 0);
  EXPECT_EQ(a_->closes, 3);
}

TEST_F(Registry, OutputChecksThenDrivesTheMotors) {
  create();
  ScriptDevice* still = layer_.add(13, 2, 8, 0);
  uint64_t serial = open(a_);
  uint64_t no_motors = open(still);
  // A device without motors is refused even when all values are 0.
  EXPECT_EQ(output(no_motors, 0, 0), 2);
  EXPECT_EQ(output(serial, 0, 0, 1, 0), 1) << "a value past the two motors";
  EXPECT_EQ(output(serial, 0, 0, 0, 1), 1);
  // Values are checked before the backend is called, so the refused outputs moved nothing.
  EXPECT_EQ(a_->rumbles, 0);
  EXPECT_EQ(output(serial, 20004, 65535), 0);
  EXPECT_EQ(a_->motors[0], 20004);
  EXPECT_EQ(a_->motors[1], 65535);
  EXPECT_EQ(a_->background, 0u);
  EXPECT_EQ(output(99, 1, 1), 1);
  // A failure invalidates the state; a disconnect closes the device.
  a_->rumble_result = 7;
  EXPECT_EQ(output(serial, 1, 1), 7);
  // The script would still fail with 7, so the answer 5 shows that the registry refuses before it
  // calls the device. A successful read makes output possible again.
  EXPECT_EQ(output(serial, 1, 1), 5) << "no valid state after the failure";
  a_->rumble_result = 0;
  InputDeviceState s;
  ASSERT_EQ(read(serial, &s), 0);
  a_->rumble_result = 3;
  InputDeviceReport report;
  EXPECT_EQ(output(serial, 1, 1, 0, 0, 0, &report), 3);
  expect_report(report, 1, 1, 1, 0);
  EXPECT_EQ(a_->closes, 1);
}

TEST_F(Registry, BackgroundOutputFailureParksTheDeviceAgain) {
  create();
  uint64_t serial = open(a_);
  ASSERT_EQ(input_registry_set_focus(registry_, 0), 0);
  InputDeviceState s;
  // The background read supplies the valid state that an output needs; without it the output would
  // be refused before reaching the failing rumble call.
  ASSERT_EQ(read(serial, &s, 1), 0);
  a_->rumble_result = 7;
  InputDeviceReport report;
  EXPECT_EQ(output(serial, 1, 2, 0, 0, 1, &report), 7);
  expect_report(report, 0, 1, 1, 0);
  // The focus loss retired the device once, and the failed output did so again.
  EXPECT_EQ(a_->retires, 2);
  EXPECT_TRUE(a_->retired && a_->marked);
}

TEST_F(Registry, FailedCloseKeepsTheDeviceClosing) {
  create();
  uint64_t serial = open(a_);
  a_->retire_result = 7;
  EXPECT_EQ(input_registry_close(registry_, serial), 7);
  InputDeviceState s;
  EXPECT_EQ(read(serial, &s), INPUT_CLOSING);
  EXPECT_EQ(output(serial, 1, 1), INPUT_CLOSING);
  uint64_t again = 0;
  EXPECT_EQ(input_registry_open(registry_, &a_->identity, &again, nullptr), 6) << "still in its slot";
  // A closing device's output that cannot be stopped because it is gone counts as retired.
  a_->retire_result = INPUT_DETACHED;
  a_->mark_result = 5;
  // The answer 12 lets the close get past the retire step, and it now fails at the mark.
  EXPECT_EQ(input_registry_close(registry_, serial), 5);
  EXPECT_EQ(registry_->last_error, 5);
  a_->mark_result = 0;
  EXPECT_EQ(input_registry_close(registry_, serial), 0);
  EXPECT_EQ(registry_->last_error, 0) << "a close that succeeds clears the last error";
  // One retire failed with 7 and one answered 12. The last close started at the mark, because
  // finished steps are remembered across attempts.
  EXPECT_EQ(a_->retires, 2) << "retired once it answered 12";
  EXPECT_EQ(a_->closes, 1);
  // After a successful close the serial is unknown, so closing twice is an error and not a repeat.
  EXPECT_EQ(input_registry_close(registry_, serial), 1);
}

TEST_F(Registry, CallbackReenteringTheRegistryIsBusy) {
  create();
  uint64_t serial = open(a_);
  std::vector<int> answers;
  // Runs inside the backend's read, while the registry is still in the middle of a call, and tries
  // each of the six entry points that take a registry.
  layer_.on_read = [&](ScriptDevice*) {
    InputDeviceState s;
    uint64_t other = 0;
    const uint16_t motors[4] = {0, 0, 0, 0};
    // Destroy empties the slot it is given when it succeeds, so it gets a copy and registry_ keeps
    // its value either way.
    InputDeviceRegistry* copy = registry_;
    answers.push_back(input_registry_read(registry_, serial, &s, 0, nullptr));
    answers.push_back(input_registry_open(registry_, &b_->identity, &other, nullptr));
    answers.push_back(input_registry_set_output(registry_, serial, motors, 0, nullptr));
    answers.push_back(input_registry_set_focus(registry_, 0));
    answers.push_back(input_registry_close(registry_, serial));
    answers.push_back(input_registry_destroy(&copy));
  };
  InputDeviceState s;
  EXPECT_EQ(read(serial, &s), 0);
  EXPECT_EQ(answers, std::vector<int>(6, 6));
  // The callback refers to local variables of this test and has to go before they do, since
  // TearDown still works with the layer. It would also re-enter during the next read.
  layer_.on_read = nullptr;
  EXPECT_EQ(read(serial, &s), 0) << "the busy byte is released";
}

// Destroy works in stages and keeps what it has finished. While a device fails to close the
// registry stays in CLOSING and other calls answer 8; when the backend's shutdown fails it stays
// in CLOSED, and the next destroy repeats just the shutdown.
TEST_F(Registry, DestroyResumesAfterFailures) {
  create();
  uint64_t serial = open(a_);
  open(b_);
  a_->mark_result = 7;
  EXPECT_EQ(input_registry_destroy(&registry_), 7);
  ASSERT_NE(registry_, nullptr);
  EXPECT_EQ(b_->closes, 1) << "the other device closes";
  EXPECT_EQ(registry_->state, (uint32_t)INPUT_REGISTRY_CLOSING);
  InputDeviceState s;
  EXPECT_EQ(read(serial, &s), 8);
  EXPECT_EQ(input_registry_set_focus(registry_, 1), 8);
  EXPECT_EQ(input_registry_close(registry_, serial), 8);
  a_->mark_result = 0;
  layer_.shutdown_result = 7;
  EXPECT_EQ(input_registry_destroy(&registry_), 7);
  EXPECT_EQ(registry_->state, (uint32_t)INPUT_REGISTRY_CLOSED);
  // The device is closed once, although destroy ran twice by now and runs again below.
  EXPECT_EQ(a_->closes, 1);
  layer_.shutdown_result = 0;
  EXPECT_EQ(input_registry_destroy(&registry_), 0);
  EXPECT_EQ(registry_, nullptr);
  EXPECT_EQ(layer_.shutdowns, 2);
  InputDeviceRegistry* none = nullptr;
  EXPECT_EQ(input_registry_destroy(&none), 0);
  // A missing slot is a bad argument, while the empty slot above counts as already destroyed.
  EXPECT_EQ(input_registry_destroy(nullptr), 1);
}

TEST_F(Registry, RefusesBadFlagsAndOutputRecords) {
  create();
  uint64_t serial = open(a_);
  InputDeviceState s;
  EXPECT_EQ(read(serial, &s, 2), 1);
  EXPECT_EQ(output(serial, 1, 1, 0, 0, 2), 1);
  EXPECT_EQ(input_registry_set_focus(registry_, 2), 1);
  EXPECT_EQ(input_registry_read(registry_, serial, nullptr, 0, nullptr), 1);
  // The output record may not lie in the registry's own memory, nor in its device table as in the
  // next check, because filling or clearing it would overwrite the registry's own data.
  EXPECT_EQ(input_registry_read(registry_, serial, (InputDeviceState*)registry_, 0, nullptr), 1);
  EXPECT_EQ(input_registry_read(registry_, serial, (InputDeviceState*)registry_->devices, 0, nullptr), 1);
  EXPECT_EQ(input_registry_set_output(registry_, serial, nullptr, 0, nullptr), 1);
  EXPECT_EQ(input_registry_open(registry_, &b_->identity, nullptr, nullptr), 1);
  EXPECT_EQ(input_registry_read(nullptr, serial, &s, 0, nullptr), 1);
  EXPECT_EQ(a_->rumbles, 0);
  // The single read is the one made by the open, so the refused calls were turned away before the
  // backend.
  EXPECT_EQ(a_->reads, 1);
}

}  // namespace
