/*
 * Tests the SDL controller backend on virtual pads, partly through the registry and partly by
 * calling its ops directly. The direct tests follow a device from init and open through read and
 * rumble to retire, mark and close, and they check the result code when a step comes too early,
 * from another thread or after the pad is gone. The registry tests check that values, serials and
 * reports come through unchanged. Each virtual pad records its motor calls, and the backend's
 * counters show which sends and stops took place.
 */
#include "enginehost/input/sdl_pad_backend.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/user_env.h"
#include "tests/support/virtual_pad.h"

namespace {

// Long enough that SDL never stops a motor on its own while a test runs.
const uint32_t kRumbleMs = 60000;

// These queries replace the runtime version check. 2.23.9 shows that a high patch number does not
// make up for the minor one, and 3.0.0 shows that a newer major version is refused too.
void version_2_23(SdlPadVersion* v) { *v = {2, 23, 9}; }
void version_3_0(SdlPadVersion* v) { *v = {3, 0, 0}; }
void version_2_24(SdlPadVersion* v) { *v = {2, 24, 0}; }

class Pads : public ::testing::Test {
 protected:
  void SetUp() override {
    virtual_pad_sdl_begin();
    ASSERT_EQ(sdl_pad_backend_create(&backend_, kRumbleMs), 0);
    ASSERT_EQ(sdl_pad_backend_ops(backend_, &ops_), 0);
  }
  // Destroying the registry closes its devices and shuts the backend down, so the explicit
  // shutdown is only for tests that called init themselves. The backend refuses to be destroyed
  // while a device is open, so a leaked handle shows up here.
  void TearDown() override {
    if (registry_) {
      EXPECT_EQ(input_registry_destroy(&registry_), 0);
    }
    SdlPadStats stats;
    sdl_pad_backend_stats(backend_, &stats);
    if (stats.initialized) {
      EXPECT_EQ(ops_.shutdown(ops_.user), 0);
    }
    EXPECT_EQ(sdl_pad_backend_destroy(&backend_), 0);
    for (VirtualPad& pad : pads_) virtual_pad_detach(&pad);
    virtual_pad_sdl_end();
    // Checked after the backend and the virtual pads have both let go. A leftover count would mean
    // an init without its matching shutdown.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    if (settings_loaded_) user_settings_close(&settings_);
    // The root is empty unless the test made its own user data.
    if (!env_.root.empty()) user_env_close(&env_);
  }

  // User data whose settings.toml has the given [input] line, and optionally a mapping
  // file: its text, or a folder of that name when folder is set.
  void user_data(const char* input_line, const std::string* mapping = nullptr, bool folder = false) {
    // Call this before the backend is initialized, since init is when the settings and the mapping
    // file take effect.
    user_env_open(&env_);
    std::string dir = env_.program + "/userdata";
    folder_make(dir);
    file_put(dir + "/settings.toml", std::string("[input]\n") + input_line + "\n");
    if (folder) folder_make(dir + "/gamecontrollerdb.txt");
    // A null mapping means no file at all, while an empty string creates an empty file. The
    // mapping test treats these as separate cases.
    if (mapping) file_put(dir + "/gamecontrollerdb.txt", *mapping);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // Set only after the load succeeded, because the ASSERT returns first. TearDown therefore
    // never closes settings that were not loaded.
    settings_loaded_ = true;
  }

  // Pads live as long as the fixture, so a test may end with them attached.
  VirtualPad& attach(const VirtualPadOptions& options = VirtualPadOptions()) {
    pads_.emplace_back();
    virtual_pad_attach(&pads_.back(), options);
    return pads_.back();
  }
  static InputDeviceIdentity identity_of(const VirtualPad* pad) {
    return {INPUT_KIND_VIRTUAL, 0, virtual_pad_identity_value(pad)};
  }

  void create_registry(uint32_t focused = 1) {
    InputRegistryConfig config = {4, focused};
    ASSERT_EQ(input_registry_create(&registry_, &config, &ops_), 0);
  }
  // The returned serial names this one opening in later registry calls. A pad that is closed and
  // opened again must be addressed by its new serial.
  uint64_t open(const VirtualPad* pad) {
    InputDeviceIdentity id = identity_of(pad);
    uint64_t serial = 0;
    EXPECT_EQ(input_registry_open(registry_, &id, &serial, nullptr), 0);
    return serial;
  }
  // a and b drive the main rumble pair, c and d the trigger pair.
  int output(uint64_t serial, uint16_t a, uint16_t b, uint16_t c = 0, uint16_t d = 0) {
    const uint16_t motors[4] = {a, b, c, d};
    return input_registry_set_output(registry_, serial, motors, 0, nullptr);
  }
  // Returns a string, so that comparisons look at the text and not at pointers.
  std::string last_message() {
    SdlPadError e;
    sdl_pad_backend_last_error(backend_, &e);
    return e.message;
  }
  SdlPadError last_error() {
    SdlPadError e;
    sdl_pad_backend_last_error(backend_, &e);
    return e;
  }
  SdlPadStats stats() {
    SdlPadStats s;
    sdl_pad_backend_stats(backend_, &s);
    return s;
  }
  // A direct open of the backend, without the registry.
  void* open_direct(const VirtualPad* pad) {
    InputDeviceIdentity id = identity_of(pad);
    void* handle = nullptr;
    EXPECT_EQ(ops_.open(ops_.user, &id, &handle), 0);
    return handle;
  }
  // The backend demands this order: retire the output, mark the device as closing, then close.
  // Skipping a step ends the process, as the death test at the end shows.
  void close_direct(void* handle) {
    EXPECT_EQ(ops_.retire_output(ops_.user, handle), 0);
    EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 0);
    ops_.close(ops_.user, handle);
  }

  UserEnv env_;
  UserSettings settings_;
  bool settings_loaded_ = false;
  // A deque keeps the references that attach returned valid while more pads are added.
  std::deque<VirtualPad> pads_;
  SdlPadBackend* backend_ = nullptr;
  InputDeviceOps ops_{};
  InputDeviceRegistry* registry_ = nullptr;
};

// A mapping line for the pad that swaps A and B and keeps four buttons and two axes.
std::string swap_line(const VirtualPad* pad) {
  // a:b1 ties A to joystick button 1 and b:b0 ties B to button 0. The newline ends the entry in
  // the mapping file.
  return virtual_pad_mapping_guid(pad) + ",Zarn Test Pad,a:b1,b:b0,x:b2,y:b3,leftx:a0,lefty:a1," +
         kVirtualPadMappingPlatform + "\n";
}

TEST_F(Pads, InitNeedsRuntime2_24) {
  struct Case {
    SdlPadVersionQuery query;
    int expected;
  };
  // The null query goes back to asking the real SDL, so the last case also requires the library in
  // use to be 2.24 or a later 2.x.
  const Case cases[] = {{version_2_23, 2}, {version_3_0, 2}, {version_2_24, 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(sdl_pad_backend_set_version_query(backend_, c.query), 0);
    EXPECT_EQ(ops_.init(ops_.user), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(last_message(), "SDL2 runtime version below 2.24");
      EXPECT_EQ(last_error().kind, 2u);
      EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
      EXPECT_EQ(stats().initialized, 0u);
    } else {
      EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
      // The query can be changed only while the backend is down, so each successful case must shut
      // down before the loop sets the next one.
      EXPECT_EQ(sdl_pad_backend_set_version_query(backend_, nullptr), 6) << "fixed once initialized";
      EXPECT_EQ(ops_.init(ops_.user), 6) << "already initialized";
      EXPECT_EQ(ops_.shutdown(ops_.user), 0);
      EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    }
  }
  // Only the two accepted cases count. A refused init leaves the counters alone.
  EXPECT_EQ(stats().inits, 2u);
  EXPECT_EQ(stats().shutdowns, 2u);
}

TEST_F(Pads, MappingFileFromTheUserData) {
  VirtualPad& pad = attach();
  // Each case loads its own user data. SDL keeps mappings while its joystick subsystem
  // runs (this test holds it), so the one that adds a mapping comes last.
  enum { NONE, MALFORMED, EMPTY, FOLDER, SWAP };
  for (int which : {NONE, MALFORMED, EMPTY, FOLDER, SWAP}) {
    SCOPED_TRACE(which);
    // Only SWAP and MALFORMED have text, and EMPTY writes a file of no length. NONE and FOLDER
    // pass null below, so no file is written for them.
    std::string text = which == SWAP ? swap_line(&pad) : which == MALFORMED ? "not a mapping\n\x01,,,\n" : "";
    user_data("rumble = true", which == NONE || which == FOLDER ? nullptr : &text, which == FOLDER);
    if (which == FOLDER) {
      InputRegistryConfig config = {4, 1};
      // A missing, empty or malformed file is tolerated, but one that cannot be read at all makes
      // init fail, and with it the creation of the registry.
      EXPECT_EQ(input_registry_create(&registry_, &config, &ops_), 7);
      EXPECT_EQ(registry_, nullptr);
      EXPECT_EQ(last_message(), "Cannot load gamecontrollerdb.txt");
      EXPECT_EQ(last_error().has_sdl_code, 1u);
      EXPECT_EQ(last_error().sdl_code, -1);
      EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u) << "the subsystem is shut again";
      EXPECT_EQ(stats().initialized, 0u);
    } else {
      create_registry();
      uint64_t serial = open(&pad);
      // The press is on joystick button 0, below the mapping, so the same input reads as A by
      // default and as B after the swap.
      virtual_pad_button(&pad, 0, 1);
      InputDeviceState s;
      ASSERT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 0);
      if (which == SWAP) {
        EXPECT_EQ(s.button_count, 4u);
        EXPECT_EQ(s.axis_count, 2u);
        // Bit n of the mask is SDL button n. B is button 1, so the expected mask is 2.
        EXPECT_EQ(s.buttons[0], 1u << SDL_CONTROLLER_BUTTON_B) << "the joystick's button 0 is B now";
      } else {
        EXPECT_EQ(s.button_count, 20u);
        EXPECT_EQ(s.buttons[0], 1u << SDL_CONTROLLER_BUTTON_A);
      }
      // Released again, so the next case starts with no button held.
      virtual_pad_button(&pad, 0, 0);
      ASSERT_EQ(input_registry_destroy(&registry_), 0);
    }
    user_settings_close(&settings_);
    // Cleared so that TearDown does not close the same settings a second time.
    settings_loaded_ = false;
    user_env_close(&env_);
  }
}

TEST_F(Pads, RemappedControllerMustBeReopened) {
  VirtualPad& pad = attach();
  std::string text = swap_line(&pad);
  user_data("rumble = true", &text);
  create_registry();
  uint64_t serial = open(&pad);
  InputDeviceState s;
  ASSERT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 0);
  // The same number of buttons, one of them another control now.
  std::string moved = virtual_pad_mapping_guid(&pad) + ",Zarn Test Pad,a:b0,b:b1,x:b2,back:b3,leftx:a0,lefty:a1," +
                      kVirtualPadMappingPlatform;
  // The new mapping replaces Y with BACK and still has four buttons. Comparing counts would miss
  // the change, so this passes only if the bindings themselves are compared.
  ASSERT_GE(SDL_GameControllerAddMapping(moved.c_str()), 0);
  EXPECT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 2);
  EXPECT_EQ(last_message(), "SDL control binding changed; reopen explicitly");
  EXPECT_EQ(last_error().kind, 2u);
  // The refusal lasts: a second read does not quietly accept the new bindings. Otherwise a caller
  // could go on using the old meaning of each button.
  EXPECT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 2) << "until reopened";
  ASSERT_EQ(input_registry_close(registry_, serial), 0);
  serial = open(&pad);
  ASSERT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 0);
  InputDeviceIdentity id = identity_of(&pad);
  InputDeviceDescription d;
  ASSERT_EQ(sdl_pad_backend_describe_open(backend_, &id, &d), 0);
  EXPECT_EQ(d.button_count, 4u);
  // Controls are listed by rising SDL number: A 0, B 1, X 2, BACK 4. With Y, number 3, unmapped,
  // BACK moves into the fourth place.
  EXPECT_EQ(d.button_ids[3], (int32_t)SDL_CONTROLLER_BUTTON_BACK);
}

TEST_F(Pads, DescribesTheControlsSdlReports) {
  ASSERT_EQ(ops_.init(ops_.user), 0);
  struct Case {
    uint32_t rumble, triggers, hats;
    std::vector<uint32_t> motors;
  };
  // Kinds 1 and 2 are the main pair, 3 and 4 the trigger pair. A pad with trigger motors only
  // reports {3, 4}, so callers must go by the kind and not by the position.
  const Case cases[] = {
      {1, 1, 0, {1, 2, 3, 4}}, {1, 0, 1, {1, 2}}, {0, 1, 0, {3, 4}}, {0, 0, 2, {}},
  };
  for (const Case& c : cases) {
    VirtualPadOptions options;
    options.rumble = c.rumble;
    options.triggers = c.triggers;
    options.hats = c.hats;
    VirtualPad& pad = attach(options);
    InputDeviceIdentity id = identity_of(&pad);
    InputDeviceDescription d;
    // A description comes from the opened controller, so asking before the open is refused.
    EXPECT_EQ(sdl_pad_backend_describe_open(backend_, &id, &d), 2) << "not open yet";
    void* handle = open_direct(&pad);
    ASSERT_EQ(sdl_pad_backend_describe_open(backend_, &id, &d), 0);
    EXPECT_EQ(d.identity.value, id.value);
    EXPECT_EQ(d.axis_count, 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(d.axis_ids[i], (int32_t)i);
    EXPECT_EQ(d.button_count, 20u) << "no touchpad button on a virtual controller";
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(d.button_ids[i], (int32_t)i);
    EXPECT_EQ(std::vector<uint32_t>(d.motor_kinds, d.motor_kinds + d.motor_count), c.motors);
    EXPECT_EQ(d.hat_count, (int32_t)c.hats);
    EXPECT_EQ(d.ball_count, 0);
    close_direct(handle);
    virtual_pad_detach(&pad);
  }
}

TEST_F(Pads, EnumeratesAttachedJoysticks) {
  VirtualPad& pad = attach();
  VirtualPadOptions options;
  options.game_controller = 0;
  std::string long_name(200, 'n');
  options.name = long_name.c_str();
  VirtualPad& plain = attach(options);
  ASSERT_EQ(ops_.init(ops_.user), 0);
  uint32_t count = 99;
  // A null buffer with capacity 0 asks only for the count.
  ASSERT_EQ(sdl_pad_backend_enumerate(backend_, nullptr, 0, &count), 0);
  // At least two, because the machine running the test may have joysticks of its own.
  ASSERT_GE(count, 2u);
  std::vector<SdlJoystickEntry> entries(count);
  uint32_t listed = 0;
  ASSERT_EQ(sdl_pad_backend_enumerate(backend_, entries.data(), count, &listed), 0);
  EXPECT_EQ(listed, count);
  const SdlJoystickEntry* a = nullptr;
  const SdlJoystickEntry* b = nullptr;
  for (const SdlJoystickEntry& e : entries) {
    if (e.instance_id == pad.instance_id) a = &e;
    if (e.instance_id == plain.instance_id) b = &e;
  }
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, (uint32_t)INPUT_KIND_VIRTUAL);
  EXPECT_EQ(a->identity_value, virtual_pad_identity_value(&pad));
  EXPECT_EQ(a->is_game_controller, 1u);
  EXPECT_STREQ(a->name, "Zarn Test Pad");
  EXPECT_EQ(a->has_name, 1u);
  EXPECT_EQ(a->name_truncated, 0u);
  EXPECT_EQ(strlen(a->guid), 32u);
  EXPECT_EQ(b->is_game_controller, 0u);
  EXPECT_EQ(b->name_truncated, 1u);
  // The name of 200 characters is cut to 127, which leaves room for the terminator, and the entry
  // is flagged as truncated.
  EXPECT_EQ(std::string(b->name), std::string(127, 'n'));

  // One place too few gives 9, but the count is still written, so the caller can retry with a
  // larger buffer.
  EXPECT_EQ(sdl_pad_backend_enumerate(backend_, entries.data(), count - 1, &listed), 9);
  EXPECT_EQ(listed, count);
  std::vector<SdlJoystickEntry> big(65);
  // A capacity of 65 is refused as a bad argument and not reduced to a permitted one. The next two
  // calls are refused likewise: places without a buffer, and no place for the count.
  EXPECT_EQ(sdl_pad_backend_enumerate(backend_, big.data(), 65, &listed), 1);
  EXPECT_EQ(sdl_pad_backend_enumerate(backend_, nullptr, 3, &listed), 1);
  EXPECT_EQ(sdl_pad_backend_enumerate(backend_, entries.data(), count, nullptr), 1);

  // Only game controllers open, by their kind and value.
  InputDeviceIdentity ids[] = {
      {INPUT_KIND_VIRTUAL, 0, b->identity_value},
      {INPUT_KIND_PHYSICAL, 0, a->identity_value},
      {INPUT_KIND_VIRTUAL, 0, 0x80000000ull},
  };
  for (const InputDeviceIdentity& id : ids) {
    // Starts non-null, so the check below proves that a failed open clears the handle.
    void* handle = (void*)1;
    EXPECT_EQ(ops_.open(ops_.user, &id, &handle), 2);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(Pads, RefusesBadCallsAndCallsFromOtherThreads) {
  VirtualPad& pad = attach();
  InputDeviceIdentity id = identity_of(&pad);
  void* handle = nullptr;
  InputDeviceReading reading;
  EXPECT_EQ(ops_.open(ops_.user, &id, &handle), 5) << "not initialized";
  EXPECT_EQ(ops_.shutdown(ops_.user), 5);
  ASSERT_EQ(ops_.init(ops_.user), 0);
  // These are malformed and give 1, unlike a well-formed identity that no controller has, which
  // gives 2. Kinds 0 and 3 do not exist, and values run from 1 to 0x80000000, so 0 and 0x80000001
  // lie just outside.
  InputDeviceIdentity bad[] = {{0, 0, 1}, {3, 0, 1}, {INPUT_KIND_VIRTUAL, 0, 0}, {INPUT_KIND_VIRTUAL, 0, 0x80000001ull}};
  for (const InputDeviceIdentity& b : bad) EXPECT_EQ(ops_.open(ops_.user, &b, &handle), 1);
  handle = open_direct(&pad);
  void* again = nullptr;
  EXPECT_EQ(ops_.open(ops_.user, &id, &again), 6);
  // The address of a local variable is passed as a handle. The backend has to look it up among its
  // own devices before using it.
  EXPECT_EQ(ops_.read(ops_.user, &again, &reading), 1) << "not a device of the backend";
  EXPECT_EQ(ops_.shutdown(ops_.user), 6) << "a device is open";
  EXPECT_EQ(sdl_pad_backend_destroy(&backend_), 6);

  std::vector<int> answers;
  // The backend belongs to the thread that created it. All eight calls must give 1, although the
  // same handle and arguments are valid on the owning thread.
  std::thread other([&] {
    InputDeviceOps copy;
    const uint16_t motors[4] = {1, 1, 0, 0};
    uint32_t count = 0;
    InputDeviceDescription d;
    answers.push_back(ops_.read(ops_.user, handle, &reading));
    answers.push_back(ops_.rumble(ops_.user, handle, motors, 0));
    answers.push_back(ops_.retire_output(ops_.user, handle));
    answers.push_back(ops_.mark_closing(ops_.user, handle));
    answers.push_back(ops_.shutdown(ops_.user));
    answers.push_back(sdl_pad_backend_ops(backend_, &copy));
    answers.push_back(sdl_pad_backend_enumerate(backend_, nullptr, 0, &count));
    answers.push_back(sdl_pad_backend_describe_open(backend_, &id, &d));
  });
  other.join();
  EXPECT_EQ(answers, std::vector<int>(8, 1));
  EXPECT_EQ(pad.rumble_calls.size(), 0u);
  // The refused calls changed nothing: the device was neither retired nor closed and still reads
  // as connected.
  EXPECT_EQ(ops_.read(ops_.user, handle, &reading), 0);
  EXPECT_EQ(reading.connected, 1u);
  close_direct(handle);
  EXPECT_EQ(sdl_pad_backend_create(&backend_, 100), 1) << "slot in use";
  SdlPadBackend* none = nullptr;
  // A rumble duration of 0 is refused, and the caller's pointer stays null.
  EXPECT_EQ(sdl_pad_backend_create(&none, 0), 1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Pads, ReadsFollowAScriptedTimeline) {
  VirtualPad& pad = attach();
  create_registry();
  uint64_t serial = open(&pad);
  const std::vector<VirtualPadEvent> timeline = {
      {1, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 1},
      {2, VIRTUAL_PAD_AXIS, SDL_CONTROLLER_AXIS_LEFTY, -32768},
      {2, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_PADDLE4, 1},
      {4, VIRTUAL_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767},
      {5, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0},
      {5, VIRTUAL_PAD_AXIS, SDL_CONTROLLER_AXIS_LEFTY, 0},
  };
  struct Expect {
    uint64_t buttons;
    int32_t left_y, right_trigger;
    // How much the generation should grow in this step. It rises by one when a read finds any
    // change, however many there were: step 2 has two events and raises it by 1, and step 3 has
    // none and leaves it.
    uint64_t raise;
  };
  const Expect expected[] = {
      {0, 0, 0, 0},
      {1u << 0, 0, 0, 1},
      {(1u << 0) | (1u << 19), -32768, 0, 1},
      {(1u << 0) | (1u << 19), -32768, 0, 0},
      {(1u << 0) | (1u << 19), -32768, 32767, 1},
      {1u << 19, 0, 32767, 1},
  };
  InputDeviceState s;
  // The first read sets the starting generation that the steps are counted from.
  ASSERT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 0);
  uint64_t g = s.generation;
  for (uint32_t step = 0; step < 6; ++step) {
    virtual_pad_play(&pad, timeline, step);
    ASSERT_EQ(input_registry_read(registry_, serial, &s, 0, nullptr), 0) << step;
    EXPECT_EQ(s.buttons[0], expected[step].buttons) << step;
    EXPECT_EQ(s.axes[SDL_CONTROLLER_AXIS_LEFTY], expected[step].left_y) << step;
    EXPECT_EQ(s.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], expected[step].right_trigger) << step;
    EXPECT_EQ(s.generation, g + expected[step].raise) << step;
    EXPECT_EQ(s.motor_count, 4u);
    g = s.generation;
  }
}

TEST_F(Pads, RumbleValuesReachTheMotorsUnchanged) {
  VirtualPad& pad = attach();
  create_registry();
  uint64_t serial = open(&pad);
  ASSERT_EQ(output(serial, 20004, 65535, 1, 40000), 0);
  ASSERT_EQ(pad.rumble_calls.size(), 1u);
  EXPECT_EQ(pad.rumble_calls[0].first, 20004);
  EXPECT_EQ(pad.rumble_calls[0].second, 65535);
  ASSERT_EQ(pad.trigger_calls.size(), 1u) << "trigger motors go through the trigger call";
  EXPECT_EQ(pad.trigger_calls[0].first, 1);
  EXPECT_EQ(pad.trigger_calls[0].second, 40000);
  // The main pair keeps one motor on, while the trigger pair goes to zero. That zero is still a
  // send, so both counters below reach 2.
  ASSERT_EQ(output(serial, 0, 65535, 0, 0), 0);
  EXPECT_EQ(pad.rumble_calls.back().first, 0);
  EXPECT_EQ(pad.trigger_calls.back().second, 0) << "a zero pair stops its motors";
  EXPECT_EQ(stats().rumble_sends, 2u);
  EXPECT_EQ(stats().trigger_sends, 2u);
  // Closing stops only the pair still running.
  size_t triggers = pad.trigger_calls.size();
  // The trigger pair is already at zero, so closing makes a single stop, for the main pair.
  ASSERT_EQ(input_registry_close(registry_, serial), 0);
  EXPECT_EQ(pad.rumble_calls.back().second, 0);
  EXPECT_EQ(pad.trigger_calls.size(), triggers);
  EXPECT_EQ(stats().stops, 1u);
  EXPECT_EQ(stats().live_devices, 0u);
}

TEST_F(Pads, RumbleSwitchedOffInTheSettings) {
  user_data("rumble = false");
  VirtualPad& pad = attach();
  create_registry();
  uint64_t serial = open(&pad);
  // With rumble off, an output still succeeds, so the caller needs no special case, but nothing
  // reaches the motors or the send counters.
  EXPECT_EQ(output(serial, 20004, 65535, 7, 7), 0);
  EXPECT_EQ(output(serial, 0, 0, 0, 0), 0);
  EXPECT_TRUE(pad.rumble_calls.empty());
  EXPECT_TRUE(pad.trigger_calls.empty());
  EXPECT_EQ(stats().rumble_sends + stats().trigger_sends, 0u);
  ASSERT_EQ(input_registry_close(registry_, serial), 0);
  EXPECT_EQ(stats().stops, 0u) << "nothing was started, nothing to stop";
}

TEST_F(Pads, UnpluggingARumblingController) {
  VirtualPad& pad = attach();
  VirtualPad& other = attach();
  ASSERT_EQ(ops_.init(ops_.user), 0);
  void* handle = open_direct(&pad);
  const uint16_t motors[4] = {300, 400, 0, 0};
  ASSERT_EQ(ops_.rumble(ops_.user, handle, motors, 0), 0);
  virtual_pad_detach(&pad);
  InputDeviceReading reading;
  // Reading an unplugged pad is not an error in the backend: it returns 0 and says connected = 0.
  // The registry turns that into result 3 further down.
  ASSERT_EQ(ops_.read(ops_.user, handle, &reading), 0);
  EXPECT_EQ(reading.connected, 0u);
  EXPECT_EQ(ops_.rumble(ops_.user, handle, motors, 0), 3);
  // 12 means the motors could not be stopped because the device is gone. The output still counts
  // as retired, so marking and closing go through below.
  EXPECT_EQ(ops_.retire_output(ops_.user, handle), 12);
  EXPECT_EQ(last_message(), "Detached output channel retired without motor stop");
  EXPECT_EQ(last_error().kind, 3u);
  InputDeviceIdentity id = identity_of(&pad);
  InputDeviceDescription d;
  EXPECT_EQ(sdl_pad_backend_describe_open(backend_, &id, &d), 3);
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 0);
  ops_.close(ops_.user, handle);
  EXPECT_EQ(stats().live_devices, 0u);
  // The registry initializes the backend itself, and a second init would be refused, so the direct
  // use has to end first.
  ASSERT_EQ(ops_.shutdown(ops_.user), 0);

  // Through the registry: the next read closes it and says so.
  create_registry();
  uint64_t serial = open(&other);
  ASSERT_EQ(output(serial, 1000, 0), 0);
  virtual_pad_detach(&other);
  InputDeviceState s;
  InputDeviceReport report;
  EXPECT_EQ(input_registry_read(registry_, serial, &s, 0, &report), 3);
  EXPECT_EQ(report.closed, 1u);
  EXPECT_EQ(report.close_succeeded, 1u);
  // The device was closed by the read before, so its serial no longer names anything, and the
  // result is 1 instead of 3.
  EXPECT_EQ(input_registry_read(registry_, serial, &s, 0, &report), 1);
  EXPECT_EQ(stats().live_devices, 0u);
}

TEST_F(Pads, RetireAfterAFailedRumbleStopsTheMotorsAndClears) {
  VirtualPad& pad = attach();
  ASSERT_EQ(ops_.init(ops_.user), 0);
  void* handle = open_direct(&pad);
  const uint16_t on[4] = {100, 100, 5, 5};
  const uint16_t more[4] = {200, 200, 5, 5};
  ASSERT_EQ(ops_.rumble(ops_.user, handle, on, 0), 0);
  pad.fail_rumble = 1;
  EXPECT_EQ(ops_.rumble(ops_.user, handle, more, 0), 7);
  EXPECT_EQ(last_message(), "virtual motor jammed");
  EXPECT_EQ(last_error().has_sdl_code, 1u);
  // After a failed rumble it is unknown what the motors are doing. The different message shows
  // that this call was refused before it reached SDL, where the motor would have jammed again.
  EXPECT_EQ(ops_.rumble(ops_.user, handle, on, 0), 7);
  EXPECT_EQ(last_message(), "Controller output state uncertain after failed rumble");
  // A device with uncertain output must not be closed, or a motor could be left running with no
  // handle to stop it.
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 5);
  // The stop fails too: still uncertain, and not closable.
  EXPECT_EQ(ops_.retire_output(ops_.user, handle), 7);
  EXPECT_EQ(last_message(), "Controller output state uncertain after failed rumble");
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 5);
  // The stop goes through: the output is known to be off.
  pad.fail_rumble = 0;
  size_t calls = pad.rumble_calls.size();
  EXPECT_EQ(ops_.retire_output(ops_.user, handle), 0);
  // Exactly one more call on the main pair, and it is a stop. Once that succeeds the uncertainty
  // is cleared and rumble is accepted again.
  ASSERT_EQ(pad.rumble_calls.size(), calls + 1);
  EXPECT_EQ(pad.rumble_calls.back().first, 0);
  EXPECT_EQ(pad.rumble_calls.back().second, 0);
  EXPECT_EQ(pad.trigger_calls.back().first, 0) << "both pairs stopped";
  EXPECT_EQ(ops_.rumble(ops_.user, handle, more, 0), 0) << "rumble works again";
  EXPECT_EQ(pad.rumble_calls.back().first, 200);
  close_direct(handle);
}

TEST_F(Pads, FailedTriggerRumbleStopsBothPairsOnRetire) {
  VirtualPad& pad = attach();
  ASSERT_EQ(ops_.init(ops_.user), 0);
  void* handle = open_direct(&pad);
  // A freshly opened device does not count as retired, even though nothing was ever sent to it.
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 5) << "output not retired yet";
  pad.fail_triggers = 1;
  const uint16_t triggers_only[4] = {0, 0, 5, 5};
  EXPECT_EQ(ops_.rumble(ops_.user, handle, triggers_only, 0), 7);
  pad.fail_triggers = 0;
  EXPECT_EQ(ops_.retire_output(ops_.user, handle), 0);
  // After a failure neither pair can be assumed to be off, so retiring stops both, one stop for
  // each.
  EXPECT_EQ(stats().stops, 2u) << "the rumble pair is stopped too, though it was not started";
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 0);
  ops_.close(ops_.user, handle);
}

TEST_F(Pads, ReadAndRumbleWithoutMotors) {
  VirtualPadOptions options;
  options.rumble = 0;
  options.triggers = 0;
  VirtualPad& pad = attach(options);
  create_registry();
  uint64_t serial = open(&pad);
  // The request is refused through the registry here. The raw handle is then taken from the
  // registry's first slot, to check that the backend refuses it by itself as well.
  EXPECT_EQ(output(serial, 1, 1), 2);
  void* handle = registry_->devices[0].handle;
  const uint16_t motors[4] = {1, 1, 0, 0};
  EXPECT_EQ(ops_.rumble(ops_.user, handle, motors, 0), 2);
}

using PadsDeathTest = Pads;

TEST_F(PadsDeathTest, ClosingOutOfOrderEndsTheProcess) {
  // This style runs each death check in a freshly started process, which suits a program that may
  // already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualPad& pad = attach();
  ASSERT_EQ(ops_.init(ops_.user), 0);
  void* handle = open_direct(&pad);
  // The close happens in the child process only, so here the handle stays open and the test can go
  // on with the next step.
  EXPECT_DEATH(ops_.close(ops_.user, handle), "INPUT_DEVICE_CLOSE_OUT_OF_ORDER");
  EXPECT_EQ(ops_.retire_output(ops_.user, handle), 0);
  EXPECT_DEATH(ops_.close(ops_.user, handle), "INPUT_DEVICE_CLOSE_OUT_OF_ORDER") << "retired, not marked";
  EXPECT_EQ(ops_.mark_closing(ops_.user, handle), 0);
  InputDeviceReading reading;
  // Reading clears both the retired and the marked state, so the whole sequence has to be repeated
  // before a close is allowed. close_direct does that at the end.
  ASSERT_EQ(ops_.read(ops_.user, handle, &reading), 0);
  EXPECT_DEATH(ops_.close(ops_.user, handle), "INPUT_DEVICE_CLOSE_OUT_OF_ORDER") << "a read reopened its output";
  close_direct(handle);
}

}  // namespace
