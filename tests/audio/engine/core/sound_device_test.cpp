// The sound device over the scripted output and DSP, a host context owned by the test
// thread and the module double: the attach's refusals and its periodic hooks, the DSP stage
// of the teardown, the teardown resumed after a busy channel, the unregistration, and a
// failure at each scripted attach step torn down without anything left.
#include "audio/engine/core/sound_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"

namespace {

int g_hook_runs = 0;
int counting_hook(void*) {
  ++g_hook_runs;
  return ZARN_OK;
}
int failing_hook(void*) { return ZARN_EIO; }

// At namespace scope so that it outlives the test body: TearDown still detaches the device after
// the body's locals are gone.
ThreadStopHold g_hold;

// Gives each test a fresh device and doubles but leaves the attach to the test. TearDown detaches
// whatever state it finds, so a detach must also report done for a device that was never attached
// or is already torn down.
class SoundDeviceTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    AdpcmTestItem item;
    item.blocks = {4, 4};
    bytes = adpcm_test_item(item);
    first.blocks = {40, 40, 40};  // 3360 samples: 70 ms
    second.rate = 24000;
    second.blocks = {20, 20};     // 1120 samples: 46 ms
    second.seed = 5;
    ASSERT_TRUE(files.open({bytes_file_of("music/a.str", bytes), bytes_file_of("music/first.str", adpcm_test_item(first)),
                            bytes_file_of("music/second.str", adpcm_test_item(second))}));
    doubles = std::make_unique<SoundDeviceDoubles>();
    device = std::make_unique<SoundDevice>();
    g_hook_runs = 0;
  }
  void TearDown() override {
    SoundDetachResult r = detach();
    EXPECT_EQ(r.done, 1);
    check_nothing_left();
    // The device goes before the doubles, which own the host context and module it was attached
    // to.
    device.reset();
    doubles.reset();
  }
  int attach() { return sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr); }
  // Detaches until done or 2 minutes; the last result.
  SoundDetachResult detach(int* last = nullptr) {
    // One detach call may get only part of the way, so busy and try-again answers are retried. Any
    // other code ends the loop at once and reaches the caller through last. If the time runs out,
    // done is still 0 and the caller's check fails.
    SoundDetachResult r = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int rc = sound_device_detach(device.get(), &r);
      if (last) *last = rc;
      if (r.done || (rc != ZARN_EBUSY && rc != ZARN_EAGAIN)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return r;
  }
  // Looks at both sides of the teardown: the device's own pointers must be null, and the doubles'
  // counts of live outputs and DSPs must be back at zero, which catches a pointer that was cleared
  // without its object being destroyed.
  void check_nothing_left() {
    EXPECT_EQ(device->thread, nullptr);
    EXPECT_EQ(device->core, nullptr);
    EXPECT_EQ(device->output, nullptr);
    EXPECT_EQ(device->provider, nullptr);
    EXPECT_EQ(device->dsp.dsp, nullptr);
    EXPECT_EQ(device->group, nullptr);
    EXPECT_EQ(device->blobs.entries, nullptr);
    EXPECT_EQ(device->attached, 0);
    EXPECT_EQ(doubles->outputs, 0);
    EXPECT_EQ(doubles->dsps, 0);
    EXPECT_FALSE(doubles->output.created);
  }
  // A channel of the device's group playing the item.
  uint32_t playing_channel() {
    SoundPlayParams params;
    sound_play_params_init(&params);
    std::vector<uint8_t> memory(1 << 16);
    ChannelOpenResult r = channel_group_open_memory(device->group, &params, 4, 16, memory.data(), memory.size());
    EXPECT_EQ(r.error, 0);
    SharedBuffer* buffer = stream_shared_buffer(bytes);
    EXPECT_EQ(sound_channel_queue_memory(device->group, (uint32_t)r.channel, buffer, 0, 0).error, 0);
    // The test gives up its own reference as soon as the item is queued, so playback has to go on
    // without it.
    shared_buffer_release(&buffer);
    SoundChannel& ch = device->group->channels[r.channel];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The context tick and notification run are made here because the test thread owns the
    // context; no other thread does it for the device.
    while (!(ch.voice && ch.voice->playing) && std::chrono::steady_clock::now() < deadline) {
      host_context_tick(&doubles->context);
      host_context_notify_run(&doubles->context, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_NE(ch.voice, nullptr);
    return (uint32_t)r.channel;
  }

  // Two items on one channel, played out and released.
  void play_two_items(bool from_files);

  std::vector<uint8_t> bytes;
  AdpcmTestItem first, second;
  StreamServiceRig files;
  std::unique_ptr<SoundDeviceDoubles> doubles;
  std::unique_ptr<SoundDevice> device;
};

TEST_F(SoundDeviceTest, AttachBuildsEveryPartOnTheOwnerThreadOnlyAndOnce) {
  int off_owner = -1;
  // An attach from a thread that does not own the context is refused before it marks the device,
  // so the same device can still be attached below.
  std::thread other([&] { off_owner = attach(); });
  other.join();
  EXPECT_EQ(off_owner, ZARN_EINVAL);
  EXPECT_EQ(device->attached, 0);
  EXPECT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, nullptr, nullptr), ZARN_EINVAL);

  ASSERT_EQ(attach(), 0);
  EXPECT_EQ(device->running, 1);
  EXPECT_EQ(device->streams_ready, 1);
  EXPECT_EQ(device->periodic_registered, 1);
  EXPECT_EQ(device->retire_registered, 1);
  EXPECT_EQ(doubles->retire_argument, device.get());
  EXPECT_NE(device->thread, nullptr);
  // The group is a pointer to a member of the device itself. A detached device is therefore
  // recognised by this pointer being null, not by the channels being gone.
  EXPECT_EQ(device->group, &device->channels);
  EXPECT_EQ(device->group->count, 16u);
  EXPECT_EQ(device->blobs.entry_count, 16u);
  EXPECT_EQ(sound_device_blob_table(device.get()), &device->blobs);
  EXPECT_EQ(sound_device_voice_setup(device.get())->engine, device->core->engine);
  EXPECT_EQ(device->control.phase_step, 0.5f);
  EXPECT_EQ(doubles->dsp_attached, 1);
  EXPECT_EQ(device->dsp.listener.room_hf, -100);
  // The mask is still full because the attach fills in the listener without applying it. The
  // teardown test relies on this when it counts its own apply as the first.
  EXPECT_EQ(device->dsp.listener.mask, 0x0FFFu);
  EXPECT_EQ(device->core->engine->output_started, 1);
  EXPECT_TRUE(doubles->output.created);
  // The instance table shares the start of the device.
  EXPECT_EQ((void*)device->core->table.shared, (void*)device.get());

  EXPECT_EQ(attach(), ZARN_EBUSY);
  // This second context is set up with the same actor as the first, so the refusal comes from the
  // device being attached already, not from the calling thread.
  HostContext other_context = {};
  host_context_init(&other_context, doubles->actor);
  EXPECT_EQ(sound_device_attach(device.get(), &other_context, &doubles->module, files.service, nullptr), ZARN_EBUSY);

  // The periodic callback runs the hooks on the owner's notification run.
  ASSERT_EQ(sound_device_hook_add(device.get(), counting_hook, nullptr), 0);
  host_context_tick(&doubles->context);
  host_context_notify_run(&doubles->context, 0);
  EXPECT_EQ(g_hook_runs, 1);
}

TEST_F(SoundDeviceTest, WithEveryNotificationSlotTakenTheAttachSucceedsAndHooksNeverRun) {
  // With both registrations impossible the attach still returns 0. The two flags record what was
  // not registered, and the fixture's teardown has to complete without them.
  doubles->fill_notify_slots();
  doubles->retire_table_full = true;
  ASSERT_EQ(attach(), 0);
  EXPECT_EQ(device->periodic_registered, 0);
  EXPECT_EQ(device->retire_registered, 0);
  ASSERT_EQ(sound_device_hook_add(device.get(), counting_hook, nullptr), 0);
  // A single tick and run is enough to call a registered hook, so five without a call show that
  // nothing is registered.
  for (int i = 0; i < 5; ++i) {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
  }
  EXPECT_EQ(g_hook_runs, 0);
}

TEST_F(SoundDeviceTest, HooksStopForGoodAtALatchedErrorAndAMissingHookLatches22) {
  ASSERT_EQ(attach(), 0);
  struct Case {
    SoundDeviceHookFn first;
    int error;
    int runs;
  };
  // The second hook is the counting one in each case, so runs tells whether the pass got that far:
  // 1 + 1 = 2 when both count, 0 when the first fails or is null.
  const Case cases[] = {{counting_hook, 0, 2}, {failing_hook, ZARN_EIO, 0}, {nullptr, ZARN_EINVAL, 0}};
  for (const Case& c : cases) {
    // The error stays latched until it is cleared by hand; without this the next case would run no
    // hooks at all.
    device->hook_error.store(0);
    device->hook_count = 0;
    device->hooks[0] = SoundDeviceHook{c.first, nullptr};
    device->hooks[1] = SoundDeviceHook{counting_hook, nullptr};
    device->hook_count = 2;
    g_hook_runs = 0;
    EXPECT_EQ(sound_device_hooks_run(device.get()), c.error);
    EXPECT_EQ(g_hook_runs, c.runs);
    EXPECT_EQ(sound_device_hooks_run(device.get()), c.error);
    // For the case without an error this is 2 * 2 = 4, so a good pass can be repeated; for the
    // other two it stays 0.
    EXPECT_EQ(g_hook_runs, c.runs * 2);  // nothing runs after a latched error
  }
  // The last case leaves its error latched and two hooks in place. A latched error stops hooks
  // from running but not from being added.
  EXPECT_EQ(sound_device_hook_add(device.get(), counting_hook, nullptr), 0);
  device->hook_count = 0;
  device->hook_error.store(0);
}

TEST_F(SoundDeviceTest, TeardownAppliesThePaddedCellOnceZeroesSendsAndResumesAfterABusyChannel) {
  ASSERT_EQ(attach(), 0);
  uint32_t c = playing_channel();
  SoundChannel& ch = device->group->channels[c];
  ASSERT_NE(ch.voice, nullptr);
  // A voice with a send to zero: the engine's send level and the voice's own.
  ASSERT_EQ(sound_engine_lock(device->core->engine), 0);
  device->core->engine->send_level = 100;
  ASSERT_EQ(sound_voice_set_send(ch.voice, 100), 0);
  // A non-zero target here gives the zeros checked after the detach their meaning: the teardown
  // must have written them.
  EXPECT_NE(ch.voice->send_target[0], 0.0f);
  ASSERT_EQ(sound_engine_unlock(device->core->engine), 0);
  ch.busy = 1;  // an operation works on the channel
  SoundDetachResult r = {};
  // The DSP stage comes before the channels are released, so this call resets the DSP and zeroes
  // the sends, then stops at the busy channel with the stage still 0.
  EXPECT_EQ(sound_device_detach(device.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(device->stage, 0u);
  EXPECT_EQ(device->dsp_reset, 1);
  EXPECT_EQ(doubles->applies, 1);
  EXPECT_EQ(doubles->last_listener.room_hf, -6000);
  EXPECT_EQ(doubles->last_listener.reverb, 207);
  EXPECT_EQ(doubles->last_listener.mask, 0x0FFFu);
  // The apply received the full mask, and the record's own mask is cleared afterwards.
  EXPECT_EQ(device->dsp.listener.mask, 0u);
  EXPECT_EQ(device->core->engine->send_level, 0);
  for (uint32_t k = 0; k < ch.voice->channel_count; ++k) EXPECT_EQ(ch.voice->send_target[k], 0.0f);
  // Unregistering is refused until the teardown is done, and even then until the retirement
  // callback has run. The order is detach until done, retire callback, unregister.
  EXPECT_EQ(sound_device_unregister(device.get()), ZARN_EBUSY);
  EXPECT_EQ(sound_device_detach(device.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(device->stage, 0u);
  EXPECT_EQ(doubles->applies, 1);  // the DSP stage is not run again
  ch.busy = 0;
  EXPECT_EQ(attach(), ZARN_EBUSY);  // a retirement is pending
  int last = -1;
  r = detach(&last);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(doubles->applies, 1);
  check_nothing_left();
  SoundDetachResult again = {};
  // Repeating a finished detach is harmless and reports done again. The fixture's TearDown depends
  // on it, since it detaches once more after this test, when the context pointer is already null.
  EXPECT_EQ(sound_device_detach(device.get(), &again), 0);
  EXPECT_EQ(again.done, 1);
  // The retirement registration remains until the module's hook ran.
  EXPECT_EQ(sound_device_unregister(device.get()), ZARN_EBUSY);
  EXPECT_EQ(sound_device_retire_callback(device.get()), 0);
  EXPECT_EQ(doubles->retire_hooks, 0);
  EXPECT_EQ(sound_device_unregister(device.get()), 0);
  EXPECT_EQ(device->context, nullptr);
  // The context was fresh at the attach, so the periodic callback had taken its first slot;
  // unregistering empties that slot.
  EXPECT_EQ(doubles->context.notify[0].callback, nullptr);
  EXPECT_EQ(sound_device_unregister(device.get()), ZARN_EINVAL);
}

TEST_F(SoundDeviceTest, TheDetachAnswers16WhileTheMixThreadHasNotLetGoAndCompletesOnceItHas) {
  // Declared ahead of the first ASSERT so that its lifetime covers every early return from the
  // test.
  ThreadStopRelease release{&g_hold};
  ASSERT_EQ(attach(), 0);
  ASSERT_EQ(thread_stop_hold_install(&g_hold, doubles.get(), device.get()), 0);
  SoundDetachResult r = {};
  int rc = ZARN_EBUSY;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Earlier teardown stages may answer busy or try again too, so the loop goes on until the hold
  // itself reports that the stop has been reached.
  while (!g_hold.holding.load() && (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) &&
         std::chrono::steady_clock::now() < deadline) {
    rc = sound_device_detach(device.get(), &r);
  }
  ASSERT_TRUE(g_hold.holding.load());
  EXPECT_EQ(rc, ZARN_EBUSY);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(sound_device_detach(device.get(), &r), ZARN_EBUSY) << k;
    EXPECT_EQ(r.done, 0);
  }
  // Nothing after the stop has gone: the thread, the core and the output are all there.
  EXPECT_EQ(device->stage, 4u);
  EXPECT_NE(device->thread, nullptr);
  EXPECT_NE(device->core, nullptr);
  EXPECT_EQ(doubles->outputs, 1);
  EXPECT_EQ(device->retired, 0);
  // One stop request from the call that reached the hold and one from each of the 20 repeats: the
  // stop is asked for again on every call while the stage stays at 4.
  EXPECT_EQ(std::count(doubles->calls.begin(), doubles->calls.end(), std::string("thread_stop")), 21);
  g_hold.released.store(true);
  int last = -1;
  r = detach(&last);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(last, 0);
  check_nothing_left();
}

// Each pass makes one attach step fail, then requires the usual detach, retire callback and
// unregister to succeed on the partly built device. A new step in the attach needs an entry here,
// in its place in the order.
TEST_F(SoundDeviceTest, AFailureAtEachAttachStepLeavesWhatWasMadeForACleanTeardown) {
  // In attach order; the device's own steps through its fault seam, the rest through the
  // scripted output and module.
  const char* steps[] = {"add_retire_hook",   "provider",          "core",
                         "blob_table",        "audio_output_create", "dsp_state_defaults",
                         "dsp_mix_defaults",  "output_dsp_create",   "audio_output_attach_dsp",
                         "ring",              "output_voice_create", "group",
                         "control",           "thread",              "start_output"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // Replacing the device first destroys the previous one while the doubles it was attached to
    // still exist.
    device = std::make_unique<SoundDevice>();
    doubles.reset();  // the tables it installed go before the next ones are installed
    doubles = std::make_unique<SoundDeviceDoubles>();
    doubles->fail_step = step;
    // The voice creation fails through the output double's own result, not through fail_step. It
    // does not appear in the call log, which is why the last logged call for that step is expected
    // to be "ring".
    doubles->output.create_result = std::string(step) == "output_voice_create" ? ZARN_EIO : 0;
    EXPECT_EQ(attach(), ZARN_EIO);
    EXPECT_EQ(device->running, 0);
    // Nothing after the failing step ran.
    EXPECT_EQ(doubles->calls.back(), std::string(step) == "output_voice_create" ? "ring" : step);
    if (std::string(step) == "start_output") {
      EXPECT_NE(device->thread, nullptr);  // the teardown stops it
    }
    int last = -1;
    SoundDetachResult r = detach(&last);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(last, 0);
    check_nothing_left();
    EXPECT_EQ(doubles->applies, 0);
    // This must also return 0 in the first pass, where adding the retire hook is the step that
    // failed and there is no hook to remove.
    EXPECT_EQ(sound_device_retire_callback(device.get()), 0);
    EXPECT_EQ(sound_device_unregister(device.get()), 0);
    EXPECT_EQ(doubles->retire_hooks, 0);
    device = std::make_unique<SoundDevice>();  // the fixture's teardown detaches a fresh one
  }
}

// Both rounds use the same attached device, so the second also shows that the first gave its
// channel and packet queues back in a usable state.
TEST_F(SoundDeviceTest, ItemsPlayThroughTheMixThreadAndAnotherRateWaitsForTheFirstToPlayOut) {
  ASSERT_EQ(attach(), 0);
  for (bool from_files : {false, true}) {
    SCOPED_TRACE(from_files ? "file items" : "memory items");
    play_two_items(from_files);
  }
}

// Returns void because the ASSERT macros leave the function with a plain return.
void SoundDeviceTest::play_two_items(bool from_files) {
  SoundPlayParams params;
  sound_play_params_init(&params);
  std::vector<uint8_t> memory(1 << 16);
  ChannelOpenResult open = channel_group_open_memory(device->group, &params, 4, 16, memory.data(), memory.size());
  ASSERT_EQ(open.error, 0);
  uint32_t c = (uint32_t)open.channel;
  int32_t ids[2];
  const AdpcmTestItem* items[2] = {&first, &second};
  const char* paths[2] = {"music/first.str", "music/second.str"};
  for (int i = 0; i < 2; ++i) {
    ChannelItemResult q = {};
    if (from_files) {
      q = sound_channel_queue_file(device->group, c, paths[i], 0, 0);
    } else {
      SharedBuffer* buffer = stream_shared_buffer(adpcm_test_item(*items[i]));
      q = sound_channel_queue_memory(device->group, c, buffer, 0, 0);
      shared_buffer_release(&buffer);
    }
    ASSERT_EQ(q.error, 0);
    ids[i] = q.id;
  }
  SoundChannel& ch = device->group->channels[c];
  uint32_t first_position = 0, second_position = 0;
  int32_t first_state_at_switch = -1;
  bool switched = false, first_seen = false, second_seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    ASSERT_EQ(device->hook_error.load(), 0);
    ASSERT_EQ(ch.stream_error, 0);
    // The lock keeps the mix thread from changing or dropping the voice between the null check and
    // the read of its rate. The position queries are made after the unlock.
    ASSERT_EQ(sound_engine_lock(device->core->engine), 0);
    // 240 frames are 5 ms at 48000 Hz, so the two items, about 116 ms together, need at least some
    // 24 passes.
    doubles->output.advance(240);
    uint32_t rate = ch.voice ? ch.voice->stream->format.sample_rate : 0;
    ASSERT_EQ(sound_engine_unlock(device->core->engine), 0);
    ChannelPositionResult a = sound_channel_query_position(device->group, ids[0]);
    ChannelPositionResult b = sound_channel_query_position(device->group, ids[1]);
    EXPECT_EQ(a.error, 0);
    if (a.item.state == 2) {
      EXPECT_GE(a.item.position_ms, first_position);  // positions only move on
      first_position = a.item.position_ms;
      first_seen = true;
    }
    if (b.item.state == 2) {
      EXPECT_GE(b.item.position_ms, second_position);
      second_position = b.item.position_ms;
      second_seen = true;
    }
    // The voice's rate changes to 24000 only for the second item, so the first pass that sees it
    // marks the switch. The first item's state is taken in that same pass and only once; a later
    // reading could hide an overlap.
    if (rate == 24000 && !switched) {
      switched = true;
      first_state_at_switch = a.item.state;
    }
    // State 2 is an item being played and 3 one that has played out. Requiring the switch as well
    // keeps the loop from ending before the rate change was seen.
    if (switched && b.item.state == 3) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(switched);
  EXPECT_EQ(first_state_at_switch, 3);  // the first item had played out
  EXPECT_TRUE(first_seen);
  EXPECT_TRUE(second_seen);
  EXPECT_GT(first_position, 0u);
  // The first item has 3 * 40 blocks of 28 samples, 3360 in all, which is 70 ms at 48000 Hz; its
  // position may not run past that.
  EXPECT_LE(first_position, 70u);
  EXPECT_EQ(sound_channel_query_stream(device->group, c).stream.active, 0u);
  ChannelReleaseResult r = {};
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // A release may need several calls, because it waits for the mix to let go of the channel. The
  // sleep gives the mix thread time to do so.
  while (!r.released && std::chrono::steady_clock::now() < deadline) {
    sound_channel_release(device->group, c, &r, 0);
    if (!r.released) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(r.released);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(r.second_error, 0);
  EXPECT_EQ(device->core->feed.queues, 0u);  // every packet queue handed back
  EXPECT_EQ(device->hook_count, 0u);
}

TEST(SoundDeviceDsp, InitRefusesARecordInUseAndFreeWaitsForTheBinding) {
  SoundDeviceDoubles doubles;
  SoundDspRecord dsp = {};
  ASSERT_EQ(sound_dsp_init(&dsp, nullptr), 0);
  EXPECT_EQ(dsp.listener.decay_time, 1.49f);
  EXPECT_EQ(sound_dsp_init(&dsp, nullptr), ZARN_EINVAL);
  // Only the address is used, as a non-null output to bind. No output is created, so the count is
  // raised and lowered by hand around the binding.
  void* output = &doubles.outputs;
  ++doubles.outputs;
  ASSERT_EQ(sound_dsp_bind_output(&dsp, output), 0);
  EXPECT_EQ(sound_dsp_bind_output(&dsp, output), ZARN_EINVAL);
  doubles.fail_step = "dsp_compute_reverb";
  EXPECT_EQ(sound_dsp_apply(&dsp, &SOUND_I3DL2_PADDED_CELL), ZARN_EIO);
  // The reverb is computed before anything is applied, so a failure there leaves the apply count
  // at 0.
  EXPECT_EQ(doubles.applies, 0);
  EXPECT_EQ(sound_dsp_free(&dsp, output), ZARN_EBUSY);
  // Clearing the binding by hand takes the place of destroying the output; the record can be freed
  // only once it is bound to none.
  dsp.output = nullptr;
  --doubles.outputs;
  EXPECT_EQ(sound_dsp_free(&dsp, nullptr), 0);
  EXPECT_EQ(doubles.dsps, 0);
}

}  // namespace
