/*
 * Tests the input service against a real SDL event queue, with virtual controllers as devices. The
 * fixture builds the pad backend, registry, mailbox and service on the test thread, which becomes
 * the service's host thread. A request made on that thread is carried out inside the call, while
 * one from another thread posts a wake event and waits until the host thread pumps. The tests
 * steer focus and count wakes through two atomics that the service reaches by callback, and they
 * read rumble back from the calls each virtual pad records.
 */
#include "enginehost/input/input_service.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "host/common/status.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/virtual_pad.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto kDeadline = std::chrono::seconds(20);

// Both callbacks get the address stored beside them in the config. The counters are atomic because
// a wake is counted on the requesting thread while the host thread polls the total.
uint32_t focus_of(void* user, SDL_Window*) { return static_cast<std::atomic<uint32_t>*>(user)->load(); }
void count_wake(void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

class Service : public ::testing::Test {
 protected:
  // The order follows the dependencies: the registry needs the backend's ops, and the service
  // needs registry, backend, window and mailbox. An ASSERT leaves SetUp at the first failure, so
  // later steps never run on a missing object.
  void SetUp() override {
    // The dummy video driver never gives a window keyboard focus, and without focus SDL
    // ignores controller input while a window exists.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    virtual_pad_sdl_begin();
    window_ = SDL_CreateWindow("input", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_EQ(sdl_pad_backend_create(&backend_, 100), 0);
    ASSERT_EQ(sdl_pad_backend_ops(backend_, &ops_), 0);
    // The second value is the starting focus and agrees with focus_, which also starts at 1.
    InputRegistryConfig rc = {4, 1};
    ASSERT_EQ(input_registry_create(&registry_, &rc, &ops_), 0);
    ASSERT_EQ(host_input_mailbox_create(&mailbox_), 0);
    // The service keeps working with the addresses of wakes_ and focus_, so both must outlive it.
    // 16 is the rumble keep-alive interval in milliseconds, and 100 repeats the value given to the
    // backend.
    config_ = {registry_, backend_, window_, mailbox_, {count_wake, &wakes_}, {focus_of, &focus_}, 16, 100};
    InputServiceResult r;
    ASSERT_EQ(input_service_create(&service_, &config_, &r), 1) << r.system_error;
    queue_ = input_service_queue(service_);
    // The index in set_.pads is the port number, so status[1] of a sample belongs to port 1.
    // Samples always ask for every port, connected or not.
    for (uint32_t i = 0; i < PAD_PORTS; ++i) set_.pads[i] = input_service_pad(service_, i);
    // Creating the window can leave events behind, and several tests compare exact queue counts,
    // so each starts from an empty queue.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // Teardown runs from user to used: the service goes before the mailbox and registry, and the
  // registry before the backend whose ops it calls. The pads are detached only after that, so
  // closing can still reach their motors.
  void TearDown() override {
    InputServiceResult r;
    // A test may already have destroyed the service itself, which leaves service_ null.
    if (service_) {
      EXPECT_EQ(input_service_destroy(&service_, &r), 1);
    }
    EXPECT_EQ(host_input_mailbox_destroy(&mailbox_), 0);
    EXPECT_EQ(input_registry_destroy(&registry_), 0);
    EXPECT_EQ(sdl_pad_backend_destroy(&backend_), 0);
    SDL_DestroyWindow(window_);
    for (VirtualPad& pad : pads_) virtual_pad_detach(&pad);
    virtual_pad_sdl_end();
    // The event filter and the hint are global to the process. Without resetting them, a filter or
    // a "0" hint set by one test would change the next one.
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
  }

  VirtualPad& attach(const VirtualPadOptions& options = VirtualPadOptions()) {
    // A deque does not move its elements when it grows at the end, so references returned earlier
    // stay valid after another attach.
    pads_.emplace_back();
    virtual_pad_attach(&pads_.back(), options);
    return pads_.back();
  }
  bool pump() {
    InputServiceResult r;
    return input_service_pump(service_, &r) == 1;
  }
  // Runs on the host thread, so the request is answered inside the call and no pump is needed.
  // Tests use it both to read the pads and to push pending rumble out.
  PadSampleSet sample() {
    PadSampleSet out;
    int32_t sys = -1;
    EXPECT_TRUE(input_request_sample(queue_, &set_, &out, &sys));
    EXPECT_EQ(sys, 0);
    return out;
  }
  // Pumps on this (host) thread until done is set, with a deadline.
  void pump_until(const std::atomic<bool>& done) {
    auto end = Clock::now() + kDeadline;
    while (!done.load() && Clock::now() < end) {
      pump();
      std::this_thread::yield();
    }
    // done is read once more here, because the answer and the deadline can arrive together.
    ASSERT_TRUE(done.load()) << "the requester never finished";
  }
  // With a null buffer, peeking only counts the matching events and leaves them queued. The range
  // covers SDL's joystick events from axis motion to button up.
  int pending_joystick() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, 0x600, 0x604); }

  std::atomic<uint32_t> focus_{1};
  std::atomic<int> wakes_{0};
  SDL_Window* window_ = nullptr;
  SdlPadBackend* backend_ = nullptr;
  InputDeviceOps ops_{};
  InputDeviceRegistry* registry_ = nullptr;
  HostInputMailbox* mailbox_ = nullptr;
  InputServiceConfig config_{};
  InputService* service_ = nullptr;
  InputRequestQueue* queue_ = nullptr;
  PadSet set_{};
  std::deque<VirtualPad> pads_;
};

TEST_F(Service, HostThreadRequestRunsAtOnce) {
  InputDeviceIdentity id;
  // Starts at a value the call must overwrite, so the check for 0 below proves that the result was
  // written.
  uint32_t assigned = 9;
  int32_t sys = -1;
  EXPECT_EQ(input_request_assign_port(queue_, 0, &id, &assigned, &sys), 0);
  EXPECT_EQ(assigned, 0u);
  EXPECT_EQ(wakes_.load(), 0);
  // 0x8000 to 0xFFFF is SDL's range for user events, where the wake lives. None may be queued,
  // because a host thread request needs no wake.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, 0x8000, 0xFFFF), 0);
  EXPECT_TRUE(input_request_queue_idle(queue_));
  // Ports run from 0 to 3, so 4 is the first number refused, both by the request and by the pad
  // lookup.
  EXPECT_EQ(input_request_assign_port(queue_, 4, &id, &assigned, &sys), INPUT_BAD_ARGUMENT);
  EXPECT_EQ(input_service_pad(service_, 4), nullptr);
}

TEST_F(Service, RequestFromAnotherThreadWakesThePump) {
  VirtualPad& pad = attach();
  std::atomic<bool> done{false};
  PadSampleSet out{};
  bool ran = false;
  int32_t sys = -1;
  std::thread requester([&] {
    ran = input_request_sample(queue_, &set_, &out, &sys);
    done.store(true);
  });
  // The pump has to run while the requester waits. Joining first would block both threads, since
  // only this thread can answer the request.
  pump_until(done);
  requester.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(sys, 0);
  EXPECT_GE(wakes_.load(), 1);
  EXPECT_EQ(out.status[0].record_size, PAD_RECORD_SIZE);
  EXPECT_TRUE(input_pad_connected(set_.pads[0]));
  (void)pad;
}

// SDL drops an event when its filter returns 0. Device and window events lie below SDL_USEREVENT
// and still pass, so only wakes are lost.
int drop_user_events(void*, SDL_Event* e) { return e->type >= SDL_USEREVENT ? 0 : 1; }

TEST_F(Service, FilteredWakeWithdrawsTheRequest) {
  SDL_SetEventFilter(drop_user_events, nullptr);
  StderrCapture capture;
  InputDeviceIdentity id;
  uint32_t assigned = 0;
  int32_t sys = 0;
  int rc = -1;
  std::thread requester([&] { rc = input_request_assign_port(queue_, 1, &id, &assigned, &sys); });
  // Joining without any pump works only because the requester notices the failed wake and takes
  // its own request back. If it stayed queued, this join would never return.
  requester.join();
  std::string text = capture.text();
  EXPECT_EQ(rc, INPUT_WITHDRAWN);
  EXPECT_EQ(sys, ZARN_EIO);
  // The wake callback counts only wakes that were really posted.
  EXPECT_EQ(wakes_.load(), 0);
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_TRUE(input_request_queue_idle(queue_));
  // result=0 is what SDL_PushEvent returns for a filtered event. A real SDL error would give a
  // negative number.
  EXPECT_NE(text.find("native input wake failed: result=0 type="), std::string::npos) << text;
  EXPECT_NE(text.find("SDL=event filtered"), std::string::npos) << text;
}

TEST_F(Service, WakeReclaimsDeviceEventsFromAFullQueue) {
  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  // SDL limits the length of its queue, so a push fails long before 100000. The bound only keeps
  // the loop finite.
  int pushed = 0;
  while (pushed < 100000 && SDL_PushEvent(&e) == 1) ++pushed;
  ASSERT_LT(pushed, 100000);
  EXPECT_EQ(input_wake_post(queue_->callbacks.wake == nullptr ? 0 : service_->link->event_type), 0);
  // Posting the wake takes 32 device events out to make room. With 65535 pushed, for example,
  // 65503 would remain, plus the one wake counted next.
  EXPECT_EQ(pending_joystick(), pushed - 32);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, service_->link->event_type, service_->link->event_type), 1);
  // The two values sit just outside the user event range: 0x7FFF is one below 0x8000, and 0x10000
  // is one above 0xFFFF.
  EXPECT_EQ(input_wake_post(0x7FFF), ZARN_EINVAL);
  EXPECT_EQ(input_wake_post(0x10000), ZARN_EINVAL);
  pump();  // the pump drops every device event and the wake
  EXPECT_EQ(pending_joystick(), 0);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

TEST_F(Service, PortsFollowControllersAndTheirClose) {
  VirtualPad& first = attach();
  VirtualPad& second = attach();
  // The first sample hands out ports in order of attachment, port 0 to the first pad and port 1 to
  // the second.
  PadSampleSet s = sample();
  EXPECT_EQ(set_.pads[0]->identity.value, virtual_pad_identity_value(&first));
  EXPECT_EQ(set_.pads[1]->identity.value, virtual_pad_identity_value(&second));
  EXPECT_EQ(s.status[1].record_size, PAD_RECORD_SIZE);
  virtual_pad_detach(&first);
  s = sample();  // pad 0's read finds it gone and closes it
  EXPECT_EQ(s.status[0].absent_code, INPUT_DISCONNECTED);
  EXPECT_FALSE(input_pad_connected(set_.pads[0]));
  VirtualPad& third = attach();
  // The new controller takes the freed port 0. The second one stays on port 1 rather than moving
  // down, so a player's port does not change when another pad leaves.
  s = sample();
  EXPECT_EQ(set_.pads[0]->identity.value, virtual_pad_identity_value(&third));
  EXPECT_EQ(set_.pads[1]->identity.value, virtual_pad_identity_value(&second));
  EXPECT_EQ(s.status[0].record_size, PAD_RECORD_SIZE);
}

TEST_F(Service, OpenPortKeepsItsControllerUntilClosed) {
  VirtualPad& first = attach();
  sample();
  ASSERT_TRUE(input_pad_connected(set_.pads[0]));
  virtual_pad_detach(&first);
  VirtualPad& other = attach();
  // Enumeration alone does not free the port: its device is still open.
  InputDeviceIdentity id;
  uint32_t assigned = 0;
  int32_t sys = 0;
  // No sample runs between the detach and this request, so nothing has read the lost device and
  // closed it. Port 0 therefore still reports the first pad, and the newcomer gets port 1.
  ASSERT_EQ(input_request_assign_port(queue_, 0, &id, &assigned, &sys), 0);
  EXPECT_EQ(id.value, virtual_pad_identity_value(&first));
  ASSERT_EQ(input_request_assign_port(queue_, 1, &id, &assigned, &sys), 0);
  EXPECT_EQ(id.value, virtual_pad_identity_value(&other));
}

TEST_F(Service, RecordFollowsTheStandardLayout) {
  VirtualPad& pad = attach();
  ASSERT_EQ(sample().status[0].record_size, PAD_RECORD_SIZE);  // the first sample opens and reads
  virtual_pad_button(&pad, SDL_CONTROLLER_BUTTON_A, 1);
  virtual_pad_button(&pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  virtual_pad_button(&pad, SDL_CONTROLLER_BUTTON_START, 1);
  virtual_pad_button(&pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  // Vertical axes change sign in the record. Negating -32768 would give 32768, which does not fit
  // 16 bits, so the expected result is 32767, while 1000 simply becomes -1000. The horizontal -5
  // is kept as it is.
  virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_RIGHTY, 1000);
  virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_LEFTX, -5);
  virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  PadSampleSet s = sample();
  ASSERT_EQ(s.status[0].record_size, PAD_RECORD_SIZE);
  const PadRecord& r = s.records[0];
  // The four pressed buttons are split over two arrays: two appear as 1 here, and the other two as
  // 255 in analog.
  const uint8_t digital[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  // SDL moves the virtual trigger's raw range onto 0..32767; the record rounds that to bytes.
  SDL_GameController* c = SDL_GameControllerFromInstanceID(pad.instance_id);
  ASSERT_NE(c, nullptr);
  int32_t left = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  // A raw 1 in the range -32768..32767 lies 32769 steps above the bottom, and 32769 * 32767 /
  // 65535 is about 16384.25, cut to 16384.
  EXPECT_EQ(left, 16384);
  // The last two bytes are the triggers. Adding 16383, half the divisor, rounds to nearest:
  // (4177920 + 16383) / 32767 gives 128.
  const uint8_t analog[8] = {255, 0, 0, 0, 0, 255, (16384 * 255 + 16383) / 32767, 255};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.digital[i], digital[i]) << i;
    EXPECT_EQ(r.analog[i], analog[i]) << i;
  }
  EXPECT_EQ(r.axes[0], -5);
  EXPECT_EQ(r.axes[1], 32767);
  EXPECT_EQ(r.axes[3], -1000);
}

// The expected values fit 20000 + strength * 45535 with the fraction cut: 0.0001 gives 20004.55,
// so 20004, and 0.5 gives 42767.5, so 42767. Any positive strength thus starts above 20000, while
// zero, negative values and NaN mean off.
TEST(PadRumble, StrengthValues) {
  struct Case {
    float strength;
    uint16_t value;
  } cases[] = {{0.0f, 0}, {-0.0f, 0}, {-0.0001f, 0}, {NAN, 0}, {INFINITY, 65535}, {1.0f, 65535},
               {0.0001f, 20004}, {0.5f, 42767}};
  for (const Case& c : cases) EXPECT_EQ(pad_rumble_value(c.strength), c.value) << c.strength;
}

TEST(PadRumble, CreateRefusals) {
  PadState* pad = nullptr;
  int32_t rc = -1;
  // Any non-null address will do as the queue, since this test sends no request through it.
  InputRequestQueue* fake = reinterpret_cast<InputRequestQueue*>(&rc);
  // The keep-alive interval must be above 0 and shorter than the rumble duration. With 100 and 100
  // the motors could run out just as the renewal is due.
  EXPECT_EQ(pad_state_create(&pad, fake, 100, 100, &rc), 0);
  EXPECT_EQ(pad_state_create(&pad, fake, 0, 100, &rc), 0);
  EXPECT_EQ(pad_state_create(&pad, nullptr, 16, 100, &rc), 0);
  // rc started at -1, so a refused argument still writes it, and writes 0: the refusal shows only
  // in the return value.
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(pad_state_create(&pad, fake, 16, 100, &rc), 1);
  // A refused port number does not put the pad into port mode, so the valid assignment on the next
  // line still succeeds.
  EXPECT_EQ(pad_state_assign_port(pad, 4), 0);
  EXPECT_EQ(pad_state_assign_port(pad, 2), 1);
  EXPECT_EQ(pad_state_assign_port(pad, 1), 0);  // already in port mode
  PadStatus st;
  EXPECT_EQ(pad_state_destroy(&pad, &st), 1);
  EXPECT_EQ(pad, nullptr);
}

TEST_F(Service, RumbleIsSentKeptAliveAndStopped) {
  VirtualPad& vp = attach();
  sample();
  PadState* pad = set_.pads[0];
  ASSERT_EQ(pad_state_set_rumble(pad, 0, 1.0f), 1);
  ASSERT_EQ(pad_state_set_rumble(pad, 1, 0.0001f), 1);
  // Setting a strength only stores it; this sample sends both motors in one call.
  sample();
  ASSERT_FALSE(vp.rumble_calls.empty());
  EXPECT_EQ(vp.rumble_calls.back().first, 65535);
  EXPECT_EQ(vp.rumble_calls.back().second, 20004);
  EXPECT_EQ(pad->rumble_active, 1u);
  size_t calls = vp.rumble_calls.size();
  SdlPadStats before, after;
  sdl_pad_backend_stats(backend_, &before);
  pump();  // within the refresh interval: nothing
  sdl_pad_backend_stats(backend_, &after);
  EXPECT_EQ(after.rumble_sends, before.rumble_sends);
  // Moves the last send back by one full interval, so the keep-alive is due at once and the test
  // need not sleep.
  pad->last_send_ms -= 16;
  pump();
  sdl_pad_backend_stats(backend_, &after);
  EXPECT_EQ(after.rumble_sends, before.rumble_sends + 1);

  pad_state_set_rumble(pad, 0, 0.0f);
  pad_state_set_rumble(pad, 1, 0.0f);
  sample();
  EXPECT_EQ(vp.rumble_calls.back().first, 0);
  EXPECT_EQ(vp.rumble_calls.back().second, 0);
  EXPECT_EQ(pad->rumble_active, 0u);
  sdl_pad_backend_stats(backend_, &before);
  // Far more than an interval has passed, yet nothing may be sent, because a pad whose motors are
  // at zero needs no keep-alive.
  pad->last_send_ms -= 1000;
  pump();
  sample();
  sdl_pad_backend_stats(backend_, &after);
  EXPECT_EQ(after.rumble_sends, before.rumble_sends);  // zero was sent once
  (void)calls;
}

TEST_F(Service, TriggerOnlyMotorsAreBenign) {
  VirtualPadOptions o;
  // Leaves the pad with trigger motors only, while the strengths set here are for the main pair.
  // The missing output is reported in rumble_result, but it neither marks the pad as failed nor
  // spoils the record.
  o.rumble = 0;
  attach(o);
  sample();
  PadState* pad = set_.pads[0];
  pad_state_set_rumble(pad, 0, 0.5f);
  PadSampleSet s = sample();
  EXPECT_EQ(s.status[0].rumble_result, INPUT_NO_OUTPUT);
  EXPECT_EQ(pad->rumble_failed, 0u);
  EXPECT_EQ(s.status[0].record_size, PAD_RECORD_SIZE);
  EXPECT_TRUE(pump());
}

TEST_F(Service, FocusLossStopsRumbleAndResendsOnReturn) {
  VirtualPad& vp = attach();
  sample();
  PadState* pad = set_.pads[0];
  pad_state_set_rumble(pad, 0, 1.0f);
  sample();
  ASSERT_EQ(vp.rumble_calls.back().first, 65535);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
  focus_.store(0);
  pump();
  EXPECT_EQ(vp.rumble_calls.back().first, 0);  // the registry stopped the motors
  EXPECT_EQ(vp.rumble_calls.back().second, 0);
  pad->rumble_dirty.store(0);  // the refused read alone must mark it again
  PadSampleSet s = sample();
  EXPECT_EQ(s.status[0].record_size, 0u);
  // Lost focus is not an error: the port reports no record, no host error and an all-zero record,
  // so a held button cannot stick.
  EXPECT_EQ(s.status[0].host_error, 0);
  PadRecord zero{};
  EXPECT_EQ(memcmp(&s.records[0], &zero, sizeof(zero)), 0);
  EXPECT_EQ(pad->rumble_dirty.load(), 1u);
  focus_.store(1);
  pump();
  sample();
  // The strength was kept while focus was away and comes back without a new pad_state_set_rumble
  // call.
  EXPECT_EQ(vp.rumble_calls.back().first, 65535);
  SdlPadStats before, after;
  sdl_pad_backend_stats(backend_, &before);
  sample();  // resent once; the keep-alive takes over
  sdl_pad_backend_stats(backend_, &after);
  EXPECT_EQ(after.rumble_sends, before.rumble_sends);
}

TEST_F(Service, RemappedControllerIsClosedAndReopened) {
  VirtualPad& vp = attach();
  sample();
  uint64_t serial = set_.pads[0]->serial.load();
  std::string moved = virtual_pad_mapping_guid(&vp) + ",Zarn Test Pad,a:b1,b:b0,x:b2,y:b3,leftx:a0,lefty:a1," +
                      kVirtualPadMappingPlatform;
  // SDL returns 1 for a new mapping and 0 for an updated one. Only a negative result is a failure.
  ASSERT_GE(SDL_GameControllerAddMapping(moved.c_str()), 0);
  // The sample that finds the changed mapping closes the device and gives no record. The next one
  // opens it again, and the new serial proves that it is a fresh open rather than the old one
  // carried on.
  PadSampleSet s = sample();
  EXPECT_EQ(s.status[0].absent_code, INPUT_NO_OUTPUT);
  EXPECT_FALSE(input_pad_connected(set_.pads[0]));
  s = sample();
  EXPECT_EQ(s.status[0].record_size, PAD_RECORD_SIZE);
  EXPECT_NE(set_.pads[0]->serial.load(), serial);
}

TEST_F(Service, MotionLeavesTheQueueWithoutAReader) {
  for (int i = 0; i < 5; ++i) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window_);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = SDL_GetWindowID(window_);
  key.key.keysym.sym = SDLK_RETURN;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  // With no mailbox reader, mouse motion is thrown away so that it cannot pile up, but the key
  // press stays queued.
  pump();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 0);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
}

TEST_F(Service, PumpFeedsTheMailbox) {
  ASSERT_EQ(input_service_set_aspect(service_, 4, 3, 0), 1);
  HostInputEvent e;
  uint32_t got = 0;
  // This first pop makes the reader known to the mailbox. Without it the key would stay in SDL's
  // queue, as in the test above.
  ASSERT_EQ(host_input_mailbox_pop(mailbox_, 77, &e, &got), 0);
  pump();  // the reader's first pump
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = SDL_GetWindowID(window_);
  key.key.keysym.sym = SDLK_RETURN;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  pump();
  ASSERT_EQ(host_input_mailbox_pop(mailbox_, 77, &e, &got), 0);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(e.kind, HOST_INPUT_ACCEPT);
  EXPECT_EQ(e.geometry.window_width, 640u);
  EXPECT_EQ(e.geometry.aspect_width, 4u);
}

TEST_F(Service, DestroyWithdrawsAnUnclaimedRequest) {
  std::atomic<bool> done{false};
  int rc = -1;
  int32_t sys = 0;
  std::thread requester([&] {
    InputDeviceIdentity id;
    uint32_t assigned = 0;
    rc = input_request_assign_port(queue_, 0, &id, &assigned, &sys);
    done.store(true);
  });
  // Waits for the wake without pumping, so the request is certainly posted and certainly not
  // claimed when the service is destroyed.
  auto end = Clock::now() + kDeadline;
  while (wakes_.load() == 0 && Clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(wakes_.load(), 1);
  InputServiceResult r;
  EXPECT_EQ(input_service_destroy(&service_, &r), 1);
  requester.join();
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(sys, ZARN_ECANCELED);
  // The wake event is removed along with the request, so no later pump finds a wake for a service
  // that is gone.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, 0x8000, 0xFFFF), 0);
}

TEST_F(Service, WrongThreadIsRefused) {
  int pumped = -1, destroyed = -1;
  InputServiceResult pr{}, dr{};
  std::thread other([&] {
    pumped = input_service_pump(service_, &pr);
    destroyed = input_service_destroy(&service_, &dr);
  });
  other.join();
  EXPECT_EQ(pumped, 0);
  EXPECT_EQ(pr.system_error, ZARN_EPERM);
  EXPECT_EQ(destroyed, 0);
  // A refused destroy must leave the pointer set, so that TearDown can destroy the service from
  // the right thread.
  EXPECT_NE(service_, nullptr);
}

TEST_F(Service, TracedRequestWritesItsTimes) {
  // The switch is read once per thread: the requester is a fresh thread.
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  StderrCapture capture;
  std::atomic<bool> done{false};
  std::thread requester([&] {
    InputDeviceIdentity id;
    uint32_t assigned = 0;
    int32_t sys = 0;
    input_request_assign_port(queue_, 2, &id, &assigned, &sys);
    done.store(true);
  });
  pump_until(done);
  requester.join();
  // Unset only after the join, when the requester can no longer read it, and before another test
  // starts threads of its own.
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  std::string text = capture.text();
  size_t at = text.find("NATIVE_INPUT_REQUEST operation=5 start_ns=");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("result=0 error=0", at), std::string::npos) << text;
  // A claim time of 0 would mean that the host thread's claim was never recorded.
  EXPECT_EQ(text.find("claimed_ns=0 "), std::string::npos) << text;
}

}  // namespace
