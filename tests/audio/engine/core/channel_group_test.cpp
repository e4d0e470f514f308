// The channel group over a real sound core, engine and stream reader: opens and their
// refusals, the pump's registration among the device hooks, binding on the header, the
// setters with and without a voice, the resumable stop and release, and a damaged item
// failing its own channel only.
#include "audio/engine/core/channel_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// A hook that does nothing and succeeds. It exists to take up a place in the device's hook table,
// so a test can fill the table without changing what a pump does.
int idle_hook(void*) { return ZARN_OK; }

// Builds an item image from a codec number, a list of block sizes and a seed. The same arguments
// are used once for the fixture's playable item and once, with codec 7, for one that no voice
// accepts.
std::vector<uint8_t> mono_item(uint32_t codec, std::vector<uint32_t> blocks, uint32_t seed) {
  AdpcmTestItem item;
  item.codec = codec;
  item.blocks = blocks;
  item.seed = seed;
  return adpcm_test_item(item);
}

// Fixture with a running core, a stream service that serves one file and a channel group of
// sixteen. No thread pumps the group here. A test moves the streams and voices on by running the
// device's hooks itself, which makes the point between two pumps a stable place to look at a
// channel.
class ChannelGroupTest : public ::testing::Test, public ChannelCoreRig {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    item = mono_item(10, {4, 4}, 7);
    // The item is built before the service opens because the same bytes serve both as the file
    // music/a.str and as the memory item that the tests queue.
    ASSERT_TRUE(rig.open({bytes_file_of("music/a.str", item)}));
    start_channels(rig.service, 16);
    // A fatal assertion inside a helper returns from that helper only. Without this check the
    // setup would go on and take the address of a group that was never started.
    if (HasFatalFailure()) return;
    group = &device.channels;
    sound_play_params_init(&params);
  }
  void TearDown() override {
    if (group->channels) {
      // The channels have to go before the group does, and the group before the core. The device's
      // slot must then be null again, which shows that destroying the group gave the slot back.
      EXPECT_TRUE(release_group(group));
      EXPECT_EQ(channel_group_destroy(group), 0);
    }
    EXPECT_EQ(device.group, nullptr);
    stop_core();
  }
  ChannelOpenResult open() {
    // Capacity 4 and budget 16 need 3320 bytes of records and 6272 bytes for the aligned ring,
    // 9592 in all, so the 65536 bytes lent here are ample.
    return channel_group_open_memory(group, &params, 4, 16, memory.data(), memory.size());
  }
  // Pumps (as the device's hooks would) until done() or 2 minutes.
  bool pump_until(const std::function<bool()>& done) {
    // The limit runs on real time, because the stream reader works on its own while the test
    // sleeps between pumps. A stream that never gets ready becomes a false return, not a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      // The hooks run before done() is asked, so the condition sees the state just after a pump. A
      // hook error is recorded as a failure, but the loop carries on.
      EXPECT_EQ(sound_device_hooks_run(&device), 0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  int32_t queue_memory(uint32_t channel, const std::vector<uint8_t>& bytes) {
    SharedBuffer* buffer = stream_shared_buffer(bytes);
    ChannelItemResult q = sound_channel_queue_memory(group, channel, buffer, 0, 0);
    // The caller's reference is dropped straight after queueing, before any pump has run, so the
    // tests that play the item also show that playback does not lean on the caller's reference.
    shared_buffer_release(&buffer);
    EXPECT_EQ(q.error, 0);
    return q.id;
  }
  // An open channel whose voice the pump has bound on the item's header.
  uint32_t bound_channel() {
    // The checks here do not stop the test. If binding times out, the index still comes back, so a
    // test that dereferences the voice should first assert that it is there.
    ChannelOpenResult r = open();
    EXPECT_EQ(r.error, 0);
    uint32_t c = (uint32_t)r.channel;
    queue_memory(c, item);
    EXPECT_TRUE(pump_until([&] { return group->channels[c].voice && group->channels[c].voice->playing; }));
    return c;
  }
  uint32_t channels_in_use() const {
    uint32_t n = 0;
    // A channel holds its stream directly until the pump binds a voice, and then the voice holds
    // it and the channel's own pointer is null. Testing the stream alone would miss bound
    // channels. The logical or yields 0 or 1, so each channel counts once.
    for (uint64_t i = 0; i < group->count; ++i) n += group->channels[i].stream || group->channels[i].voice;
    return n;
  }
  ChannelReleaseResult release(uint32_t channel) {
    ChannelReleaseResult r = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      sound_channel_release(group, channel, &r, 0);
      // Busy and try-again mean that the release needs further steps, so the call is repeated. A
      // released channel, an absent one or any other code is final. The last result is returned
      // even on a timeout, which is why callers check its released field.
      if (r.released || r.absent || (r.code != ZARN_EBUSY && r.code != ZARN_EAGAIN)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return r;
  }

  std::vector<uint8_t> item;
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 16);
  StreamServiceRig rig;
  ChannelGroup* group = nullptr;
  // Passed to each open() as it stands at that moment. A test that wants other start values has to
  // change them before it opens the channel.
  SoundPlayParams params = {};
};

// Goes without the fixture, since it needs a device whose group slot is still empty. The accepted
// range of counts is 1 to 255, and both neighbours, 0 and 256, are refused.
TEST(ChannelGroupInit, RefusesBadCountsAndASecondGroupOfTheDevice) {
  SoundDevice device = {};
  ChannelGroup group = {}, other = {};
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  StreamFeedSet feed = {};
  ASSERT_EQ(stream_feed_set_init(&feed, 8), 0);
  for (uint64_t count : {0ull, 256ull}) {
    EXPECT_EQ(channel_group_init(&group, &device, engine, nullptr, &feed, count), ZARN_EINVAL) << count;
  }
  EXPECT_EQ(channel_group_init(&group, nullptr, engine, nullptr, &feed, 1), ZARN_EINVAL);
  ASSERT_EQ(channel_group_init(&group, &device, engine, nullptr, &feed, 255), 0);
  EXPECT_EQ(device.group, &group);
  // Two separate refusals: first another group on a device whose slot is taken, then the same
  // group a second time. Neither may disturb the first group, which is destroyed normally below.
  EXPECT_EQ(channel_group_init(&other, &device, engine, nullptr, &feed, 1), ZARN_EINVAL);
  EXPECT_EQ(channel_group_init(&group, &device, engine, nullptr, &feed, 1), ZARN_EINVAL);  // has channels
  // The slot is pointed at the other group by hand to reach the ownership check. It has to be put
  // back, or the real destroy would be refused as well.
  device.group = &other;
  EXPECT_EQ(channel_group_destroy(&group), ZARN_EINVAL);  // the slot names another group
  device.group = &group;
  EXPECT_EQ(channel_group_destroy(&group), 0);
  EXPECT_EQ(device.group, nullptr);
  EXPECT_EQ(stream_feed_set_destroy(&feed), 0);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
}

// Checks the size calculation on plain numbers. The base is only an address to align from and no
// memory lies behind it, so the function must work out its answer without reading through the
// pointer.
TEST(ChannelMemoryBudget, RecordsThenAnAlignedRingOfAtLeast6144Bytes) {
  struct Case {
    uint32_t capacity, budget;
    uint64_t base, size, ring;
  };
  // capacity 4, budget 16: 4*40 + 16*32 + 468 = 1140, then 6*292 + 428 = 2180: 3320 bytes.
  const Case cases[] = {
      {4, 16, 0x10000, 3320 + 6272 - 1, 0},           // short of 6272 after the records
      {4, 16, 0x10000, 3320 + 6272, 3320 + 6272 - 3328},  // the ring from 3200 + 128
      {4, 16, 0x10000 + 8, 3320 + 6272, 6144},        // records end at 3328: the ring from 3456
      {4, 16, 0x10000, 3320 + 6272 + 1000, 3320 + 6272 + 1000 - 3328},
      {4, 16, 0x10000, 1u << 31, 0},                  // a size of 2^31 or more
      {0, 2, 0x10000, 65536, 65536 - 1664},           // 64 + 468, then 584 + 428: 1544
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel_memory_ring_size(c.capacity, c.budget, (const void*)(uintptr_t)c.base, c.size), c.ring)
        << c.capacity << " " << c.budget << " " << c.size;
  }
}

TEST_F(ChannelGroupTest, RefusedOpensLeaveMinusNineAndTouchNothing) {
  struct Case {
    uint32_t capacity, budget;
    uint64_t size;
  };
  // Each refused by its own check alone: the memory would hold the records of any of them.
  const Case cases[] = {{255, 16, 1 << 20}, {4, 1, 1 << 16}, {4, 32768, 1 << 21}, {4, 16, 9000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> mem(c.size);
    ChannelOpenResult r = channel_group_open_memory(group, &params, c.capacity, c.budget, mem.data(), mem.size());
    EXPECT_EQ(r.channel, -9) << c.capacity << " " << c.budget;
    EXPECT_EQ(r.channel_again, -1);
    // A refused size or count is reported by the channel number -9 alone and the error stays 0.
    // The missing source below gives -9 as well but also sets an error, so a caller has to look at
    // both fields.
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.done, 0);
  }
  ChannelOpenResult none = channel_group_open_source(group, &params, 4, 16, nullptr, 0);
  EXPECT_EQ(none.channel, -9);
  EXPECT_EQ(none.error, ZARN_EINVAL);
  EXPECT_EQ(channels_in_use(), 0u);
  EXPECT_EQ(device.hook_count, 0u);
  EXPECT_EQ(group->pumping, 0);
}

// With sixteen channels in the group, indexes are handed out from 0 upwards. A full group answers
// like a refused open, with -9 and no error.
TEST_F(ChannelGroupTest, SixteenStreamsFillTheGroupAndTheSeventeenthGetsMinusNine) {
  for (int32_t i = 0; i < 16; ++i) {
    ChannelOpenResult r = open();
    EXPECT_EQ(r.channel, i);
    EXPECT_EQ(r.channel_again, i);
    EXPECT_EQ(r.done, 1);
  }
  EXPECT_EQ(device.hook_count, 1u);  // the pump once
  ChannelOpenResult r = open();
  EXPECT_EQ(r.channel, -9);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(channels_in_use(), 16u);
  // The channel index is the id base of the items.
  ChannelItemResult q = sound_channel_queue_file(group, 5, "music/a.str", 0, 0);
  EXPECT_EQ(q.error, 0);
  // The low byte of an item's id is the index of its channel, so an id queued on channel 5 ends in
  // 5 whatever the upper bits hold.
  EXPECT_EQ(q.id & 0xFF, 5);
}

// The pump's registration follows the number of open channels, not the life of the group. It is
// added with the first open, stays while a channel is left and goes with the last release.
TEST_F(ChannelGroupTest, ReleasingTheLastChannelUnregistersThePumpAndTheNextOpenRegistersIt) {
  ChannelOpenResult a = open(), b = open();
  ASSERT_EQ(b.channel, 1);
  ASSERT_EQ(device.hook_count, 1u);
  EXPECT_TRUE(release(0).released);
  EXPECT_EQ(device.hook_count, 1u);  // channel 1 is still open
  EXPECT_EQ(group->pumping, 1);
  ASSERT_TRUE(release(1).released);
  EXPECT_EQ(device.hook_count, 0u);
  EXPECT_EQ(group->pumping, 0);
  // Releasing a channel that is already gone is answered with absent and -8, and it must not touch
  // the hook table a second time.
  ChannelReleaseResult again = release(1);
  EXPECT_EQ(again.absent, 1);
  EXPECT_EQ(again.none, -8);
  ChannelOpenResult c = open();
  // The freed index 0 is handed out again, and the table entry is checked by function and
  // argument, since a count of 1 alone would not show whose hook it is.
  EXPECT_EQ(c.channel, a.channel);
  EXPECT_EQ(device.hook_count, 1u);
  EXPECT_EQ(device.hooks[0].fn, channel_group_pump);
  EXPECT_EQ(device.hooks[0].argument, group);
}

TEST_F(ChannelGroupTest, ANinthDeviceHookFailsTheOpenWith28AndNamesTheChannel) {
  // Fills every place in the hook table. The open then gets as far as choosing channel 0 and
  // creating its stream before the pump's registration fails, so the result carries both a channel
  // number and an error.
  for (uint32_t i = 0; i < SOUND_DEVICE_HOOKS; ++i) ASSERT_EQ(sound_device_hook_add(&device, idle_hook, nullptr), 0);
  ChannelOpenResult r = open();
  EXPECT_EQ(r.channel, 0);
  EXPECT_EQ(r.error, ZARN_ENOSPC);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(channels_in_use(), 0u);  // the stream was released again
  EXPECT_EQ(group->pumping, 0);
  EXPECT_EQ(core->feed.queues, 0u);
  // Makes room in the table, and the next open gets channel 0 again. That shows the failed open
  // left nothing behind on that channel.
  sound_device_hook_remove(&device, idle_hook, nullptr);
  EXPECT_EQ(open().channel, 0);
}

// Without a voice a setter only has the channel's stored parameters to change, and it still
// reports changed and done. The stored values are what a voice bound later starts from.
TEST_F(ChannelGroupTest, SettersStoreWithoutAVoiceAndRefuseEmptyChannels) {
  ASSERT_EQ(open().channel, 0);
  struct Case {
    const char* name;
    std::function<SoundResult(uint32_t)> call;
    std::function<bool(const SoundChannel&)> stored;
  };
  // Each row pairs a setter call with a check of the field it should have written. All rows run on
  // channel 0 in order, so the volume row overwrites the ramp's 40 and the getter finds 90
  // afterwards. The first pitch, 0x5000, is above the limit and is stored as 0x4000.
  const Case cases[] = {
      {"pitch capped", [&](uint32_t c) { return sound_channel_set_pitch(group, c, 0x5000); },
       [](const SoundChannel& ch) { return ch.params.pitch == 0x4000; }},
      {"pitch", [&](uint32_t c) { return sound_channel_set_pitch(group, c, 0x0800); },
       [](const SoundChannel& ch) { return ch.params.pitch == 0x0800; }},
      {"pan", [&](uint32_t c) { return sound_channel_set_pan(group, c, -300, 77); },
       [](const SoundChannel& ch) { return ch.params.pan == -300 && ch.pan_second == 77; }},
      {"filter", [&](uint32_t c) { return sound_channel_set_filter(group, c, 3000); },
       [](const SoundChannel& ch) { return ch.params.cutoff == 3000; }},
      {"ramp", [&](uint32_t c) { return sound_channel_ramp_volume(group, c, 500, 40); },
       [](const SoundChannel& ch) { return ch.params.volume == 40; }},
      {"volume", [&](uint32_t c) { return sound_channel_set_volume(group, c, 90); },
       [](const SoundChannel& ch) { return ch.params.volume == 90; }},
      {"gain", [&](uint32_t c) { return sound_channel_set_gain(group, c, 60); },
       [](const SoundChannel& ch) { return ch.params.gain == 60; }},
      {"send", [&](uint32_t c) { return sound_channel_set_send(group, c, 1, 33); },
       [](const SoundChannel& ch) { return ch.params.send == 33; }},
  };
  for (const Case& c : cases) {
    SoundResult r = c.call(0);
    EXPECT_EQ(r.error, 0) << c.name;
    EXPECT_EQ(r.changed, 1) << c.name;
    EXPECT_EQ(r.done, 1) << c.name;
    EXPECT_TRUE(c.stored(group->channels[0])) << c.name;
    // Channel 3 exists but was never opened, and 16 is one past the last index. Both get -8, so
    // the code does not tell an empty channel from a bad number.
    SoundResult empty = c.call(3);
    EXPECT_EQ(empty.code, -8) << c.name;
    EXPECT_EQ(empty.changed, 0) << c.name;
    SoundResult outside = c.call(16);
    EXPECT_EQ(outside.code, -8) << c.name;
  }
  // The casts take the low 32 bits of the result as a signed number. The volume and the refusal
  // code come back through that same half, so a negative value means that there is no channel.
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(group, 0), 90);
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(group, 3), -8);
  // The flag is set by hand to stand for a call still at work on the channel. It is cleared again
  // so that the teardown finds the channel as the open left it.
  group->channels[0].busy = 1;
  EXPECT_EQ(sound_channel_set_volume(group, 0, 10).error, ZARN_EBUSY);
  group->channels[0].busy = 0;
}

TEST_F(ChannelGroupTest, ThePumpBindsOnTheHeaderAndBoundVoicesTakeTheSetters) {
  // These values are set before the open, so finding them on the voice below shows that binding
  // carried the channel's parameters over.
  params.volume = 100;
  params.gain = 90;
  uint32_t c = bound_channel();
  SoundChannel& ch = group->channels[c];
  ASSERT_NE(ch.voice, nullptr);
  EXPECT_EQ(ch.stream, nullptr);  // the voice holds it
  EXPECT_EQ(ch.voice->channel_count, 1u);
  const SoundEngineVoiceRecord& record = core->engine->records[ch.voice->records[0]];
  EXPECT_EQ(record.priority, 101);
  EXPECT_GE(ch.voice->records[0], (uint16_t)SOUND_ENGINE_INSTANCE_RANGE);
  EXPECT_EQ(ch.voice->level, 90);
  EXPECT_EQ(ch.voice->output_channels, 6);
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(group, c), 100);

  EXPECT_EQ(sound_channel_set_volume(group, c, 50).done, 1);
  // The voice keeps its volume as fixed point with 16 fraction bits, so the shift gives the whole
  // part to compare.
  EXPECT_EQ(ch.voice->fade_volume >> 16, 50);
  EXPECT_EQ(sound_channel_set_pitch(group, c, 0x2000).done, 1);
  EXPECT_EQ(ch.voice->pitch, 0x2000);
  EXPECT_EQ(sound_channel_set_gain(group, c, 70).done, 1);
  EXPECT_EQ(ch.voice->level, 70);
  // With a voice bound, selector 1 is refused and the stored send must stay as it was. The same
  // call succeeds on a channel without a voice, so the check depends on the voice. 0x100 passes
  // because its low byte is 0.
  SoundResult selector = sound_channel_set_send(group, c, 1, 20);
  EXPECT_EQ(selector.error, ZARN_ENOTSUP);
  EXPECT_EQ(ch.params.send, params.send);
  EXPECT_EQ(sound_channel_set_send(group, c, 0x100, 20).done, 1);  // only the low byte selects
  EXPECT_EQ(ch.voice->send_level, 20);
  SoundResult ramp = sound_channel_ramp_volume(group, c, 500, 10);
  EXPECT_EQ(ramp.done, 1);
  // The step goes from the current 50 down to 10 in 16-bit fixed point: -40 times 65536 is
  // -2621440, and over 50 ticks that is -52428 a tick after truncation.
  EXPECT_EQ(ch.voice->fade_step, ((10 - 50) << 16) / 50);  // 500 ms: 50 ticks

  // The voice loses its record: the setters store and report done without it.
  ASSERT_EQ(sound_engine_lock(core->engine), 0);
  // The record is freed under the engine's lock, with the voice object left in place. The
  // channel's voice pointer is therefore still set, and the setters have to notice the lost record
  // by themselves.
  ASSERT_EQ(sound_voice_free_records(ch.voice), 0);
  ASSERT_EQ(sound_engine_unlock(core->engine), 0);
  SoundResult lost = sound_channel_set_volume(group, c, 120);
  EXPECT_EQ(lost.error, 0);
  EXPECT_EQ(lost.changed, 1);
  EXPECT_EQ(lost.done, 1);
  EXPECT_EQ(ch.params.volume, 120);
  // The new volume went into the channel's parameters only. The getter reads it from there, while
  // the voice keeps the fade it had.
  EXPECT_NE(ch.voice->fade_volume >> 16, 120);
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(group, c), 120);
  EXPECT_EQ(sound_channel_set_send(group, c, 1, 5).done, 1);  // no voice bound: the selector is free
}

// A stop has two parts, first the voice and then the stream, and each call takes up where the last
// one ended. The two flags on the channel, stopping and voice_stopped, hold that position between
// calls.
TEST_F(ChannelGroupTest, AStopWhoseVoicePartIsNotDoneKeepsStoppingAndResumesAtTheStream) {
  uint32_t c = bound_channel();
  SoundChannel& ch = group->channels[c];
  core->engine->render_pass = 1;  // a render between steps: the voice cannot go yet
  ChannelStopResult first = sound_channel_stop(group, c, 0);
  EXPECT_EQ(first.done, 0);
  EXPECT_EQ(first.code, ZARN_EBUSY);
  EXPECT_EQ(ch.stopping, 1);
  EXPECT_EQ(ch.voice_stopped, 0);
  EXPECT_NE(ch.voice, nullptr);
  EXPECT_EQ(sound_device_hooks_run(&device), 0);  // the pump passes a stopping channel
  EXPECT_NE(ch.voice, nullptr);
  ChannelReleaseResult refused = {};
  // Release is refused while a stop is half done, and it leaves the channel as it is. The stop has
  // to be finished first.
  EXPECT_EQ(sound_channel_release(group, c, &refused, 0), ZARN_EBUSY);
  EXPECT_EQ(refused.released, 0);
  core->engine->render_pass = 0;
  ChannelStopResult r = {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!r.done && std::chrono::steady_clock::now() < deadline) {
    r = sound_channel_stop(group, c, 0);
    if (!r.done) {
      EXPECT_EQ(ch.voice, nullptr);  // the voice part stays done
      EXPECT_EQ(ch.voice_stopped, 1);
    }
  }
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(r.code, 0);
  // Calls answered "not yet" (16 or 11) on the way are no failure of the stop.
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(ch.stopping, 0);
  // Stopping is not releasing: the stream is back with the channel once the voice is gone, and the
  // channel stays open until the release below.
  EXPECT_NE(ch.stream, nullptr);
  ChannelPollResult poll = {};
  EXPECT_EQ(sound_channel_poll_stop(group, c, &poll), 0);
  EXPECT_EQ(poll.finished, 1);
  EXPECT_EQ(sound_channel_stop(group, 7, 0).code, ZARN_ENOENT);
  EXPECT_TRUE(release(c).released);
  EXPECT_EQ(core->feed.queues, 0u);
}

TEST_F(ChannelGroupTest, ADamagedItemFailsItsOwnChannelOnly) {
  uint32_t good = bound_channel();
  ChannelOpenResult bad = open();
  ASSERT_EQ(bad.error, 0);
  std::vector<uint8_t> broken = mono_item(7, {4}, 3);  // a codec no voice reads
  queue_memory((uint32_t)bad.channel, broken);
  SoundChannel& ch = group->channels[bad.channel];
  // The codec is found out only when the header has been read, so queueing succeeds and the error
  // turns up during a later pump.
  ASSERT_TRUE(pump_until([&] { return ch.stream_error != 0; }));
  EXPECT_EQ(ch.stream_error, ZARN_ENOTSUP);
  // The error is kept on the channel and not on the device. Otherwise one bad item would stop the
  // hooks that the other channels depend on.
  EXPECT_EQ(device.hook_error.load(), 0);
  EXPECT_EQ(ch.voice, nullptr);
  // The good channel goes on being pumped.
  EXPECT_EQ(sound_device_hooks_run(&device), 0);
  EXPECT_NE(group->channels[good].voice, nullptr);
  ChannelPollResult poll = {};
  EXPECT_EQ(sound_channel_poll_stop(group, (uint32_t)bad.channel, &poll), 0);
  // The error stays with the channel after the pump that found it. Polling reports it and the
  // release still hands it back, though the release itself succeeds.
  EXPECT_EQ(poll.first_error, ZARN_ENOTSUP);
  ChannelReleaseResult r = release((uint32_t)bad.channel);
  EXPECT_TRUE(r.released);
  EXPECT_EQ(r.first_error, ZARN_ENOTSUP);
}

TEST_F(ChannelGroupTest, PathsLongerThan254AreRefusedBeforeTheStream) {
  ASSERT_EQ(open().channel, 0);
  std::string longest(254, 'a'), too_long(255, 'a');
  ChannelItemResult refused = sound_channel_queue_file(group, 0, too_long.c_str(), 0, 0);
  EXPECT_EQ(refused.error, ZARN_ENOTSUP);
  EXPECT_EQ(refused.id, -1);
  ChannelStreamResult q = sound_channel_query_stream(group, 0);
  // No active item shows that the long path was turned away before it reached the stream. The path
  // one character shorter raises the count to 1, even though the service has no such file, since
  // queueing does not wait for the file to be opened.
  EXPECT_EQ(q.stream.active, 0u);
  ChannelItemResult taken = sound_channel_queue_file(group, 0, longest.c_str(), 0, 0);
  EXPECT_EQ(taken.error, 0);
  EXPECT_EQ(sound_channel_query_stream(group, 0).stream.active, 1u);
  EXPECT_EQ(sound_channel_queue_file(group, 2, "music/a.str", 0, 0).error, ZARN_EINVAL);  // not open
}

}  // namespace

// A second item queued after the first has played out on an idle channel starts the
// channel again: the stream error stays clear and the voice plays the new item.
TEST_F(ChannelGroupTest, ASecondItemAfterTheFirstPlayedOutPlaysWithoutAnError) {
  ChannelOpenResult r = open();
  ASSERT_EQ(r.error, 0);
  uint32_t c = (uint32_t)r.channel;
  SoundChannel& ch = group->channels[c];
  uint32_t offset = 0;
  // One mix tick of the ring after every pump, as the mix thread would run it.
  auto mix = [&] {
    // One tick is 480 frames of 12 bytes, 5760 in all. The offset runs 5760, 11520, 17280, 23040
    // and then back to 0, as the ring holds 28800 bytes.
    offset = (offset + 480 * 12) % MIX_RING_BYTES;
    EXPECT_EQ(sound_core_mix(core, offset), 0);
  };
  int32_t first = queue_memory(c, item);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(pump_until([&] {
    mix();
    // The item plays on only when the core mixes, so the condition itself drives the mix before it
    // looks. State 3 is awaited as the end of the item, and a stream error ends the wait at once,
    // to be reported by the check that follows.
    return ch.stream_error != 0 || sound_channel_query_position(group, first).item.state == 3;
  }));
  ASSERT_EQ(ch.stream_error, 0);
  int32_t second = queue_memory(c, item);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(pump_until([&] {
    mix();
    return ch.stream_error != 0 || sound_channel_query_position(group, second).item.state == 3;
  }));
  EXPECT_EQ(ch.stream_error, 0);
}
