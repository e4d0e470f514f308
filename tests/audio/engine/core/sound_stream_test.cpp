// Sound stream tracks: the slot table and its refusals, stream names and the buffer split,
// the registry, a manual track playing a registry instrument with its time query, the
// volume lock, and a channel track over a real channel group whose restart waits for the
// channel's stop.
#include "audio/engine/core/sound_stream.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/sound_teardown.h"

namespace {

// The track points into its own items array, so a copied or moved store would still refer to the
// old object. Stores are therefore built in place and never moved.
struct TrackStore {
  SoundStreamTrack track = {};
  SoundStreamItem items[4] = {};
  TrackStore() {
    track.items = items;
    track.capacity = 4;
  }
};

TEST(SoundStreamSlots, TwentyFourTracksFillTheSetAndAnotherGetsMinusThirteen) {
  SoundStreamSet set = {};
  // The set keeps the address of each linked track, so the vector gets its full size up front and
  // does not grow later. The extra store is the one that finds no free slot.
  std::vector<TrackStore> stores(SOUND_STREAM_SLOTS + 1);
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    int32_t slot = -1;
    ASSERT_EQ(sound_stream_track_alloc(&set, &stores[i].track, "a long stream name", nullptr, 2, &slot), 0);
    EXPECT_EQ(slot, (int32_t)i);
    EXPECT_EQ(set.slots[i], &stores[i].track);
  }
  // The 18-character name is cut to its first 11 characters.
  EXPECT_STREQ(stores[0].track.name, "a long stre");
  EXPECT_EQ(stores[0].track.refresh, 1);
  EXPECT_EQ(stores[0].track.low, -1);
  // The allocation resets the whole capacity, not just the two tracks asked for: item 3 began
  // zeroed and now holds -1.
  EXPECT_EQ(stores[0].items[3].handle, -1);
  int32_t slot = 0;
  // A full set is not reported as an error. The call returns 0 and only the slot tells that
  // nothing was linked, so a caller has to look at both.
  EXPECT_EQ(sound_stream_track_alloc(&set, &stores.back().track, "x", nullptr, 2, &slot), 0);
  EXPECT_EQ(slot, SOUND_STREAM_NO_SLOT);
  EXPECT_EQ(stores.back().track.owner, nullptr);
  // A freed slot is the first one taken again.
  sound_stream_track_unlink(&set, &stores[5].track);
  EXPECT_EQ(stores[5].track.slot, -1);
  EXPECT_EQ(sound_stream_track_alloc(&set, &stores.back().track, "x", nullptr, 2, &slot), 0);
  EXPECT_EQ(slot, 5);
}

TEST(SoundStreamSlots, RefusalsLinkNothing) {
  struct Case {
    uint64_t tracks, capacity;
    bool items;
  };
  // 256 tracks are refused although the capacity of 300 would hold them, so the track count has a
  // limit of its own. The other two rows ask for more tracks than there are items, and pass no
  // item array.
  const Case cases[] = {{256, 300, true}, {3, 2, true}, {1, 1, false}};
  for (const Case& c : cases) {
    SoundStreamSet set = {};
    std::vector<SoundStreamItem> items(c.capacity);
    SoundStreamTrack t = {};
    t.items = c.items ? items.data() : nullptr;
    t.capacity = c.capacity;
    int32_t slot = 7;
    EXPECT_EQ(sound_stream_track_alloc(&set, &t, "n", nullptr, c.tracks, &slot), ZARN_EINVAL) << c.tracks;
    EXPECT_EQ(set.slots[0], nullptr);
  }
  // A buffer shorter than the item records and the stream header.
  SoundStreamSet set = {};
  ChannelGroup group = {};
  SoundStreamTrack t = {};
  std::vector<uint8_t> buffer(256);
  int32_t slot = 0;
  // 10 tracks: 120 bytes rounded down to 112, plus 128.
  EXPECT_EQ(sound_stream_track_open_channel(&set, &t, &group, "n", nullptr, 10, 1, buffer.data(), 239, &slot), 28);
  // At 256 bytes the buffer is long enough for 10 tracks, so here the 0 after the track count is
  // what gets refused. The next call asks for 2^32 tracks, a count that would turn into 0 if it
  // were cut to 32 bits.
  EXPECT_EQ(sound_stream_track_open_channel(&set, &t, &group, "n", nullptr, 10, 0, buffer.data(), 256, &slot), 22);
  EXPECT_EQ(sound_stream_track_open_channel(&set, &t, &group, "n", nullptr, 1ull << 32, 1, buffer.data(), 256, &slot),
            22);
  // A refused open must leave no pointer behind, since the track and the buffer stay with the
  // caller.
  EXPECT_EQ(set.slots[0], nullptr);
}

TEST(SoundStreamName, GroupCharacterThenTheLeadingRunPaddedWithBlanks) {
  struct Case {
    int32_t flags;
    const char* path;
    int error;
    const char* name;
  };
  // The first character comes from the flags: bits 28 to 31 give 1 to 4, and no flag gives 5. The
  // rest is the last path component up to its first character that is not a letter or digit,
  // fitted to ten places: Track_01 gives Track and five blanks, while _lead gives ten blanks. A
  // component of 30 digits is still cut to ten, but one of 31 is refused with 38.
  const Case cases[] = {
      {1 << 28, "data/audio/Track_01", 0, "1Track     "},
      {1 << 29, "x:\\Abc9", 0, "2Abc9      "},
      {1 << 30, "a/b:c\\LongerThanTen1", 0, "3LongerThan"},
      {INT32_MIN, "song", 0, "4song      "},
      {0, "_lead", 0, "5          "},
      {0, "m/123456789012345678901234567890", 0, "51234567890"},
      {0, "m/1234567890123456789012345678901", 38, nullptr},
      {0, nullptr, 22, nullptr},
  };
  for (const Case& c : cases) {
    char out[SOUND_STREAM_NAME_BYTES] = {};
    EXPECT_EQ(sound_stream_name(c.flags, c.path, out), c.error) << (c.path ? c.path : "null");
    if (c.name) {
      EXPECT_STREQ(out, c.name);
    }
  }
}

TEST(SoundStreamBuffer, SplitAfterTheTrackRecords) {
  std::vector<uint8_t> buffer(1000);
  void* start = nullptr;
  uint64_t rest = 0;
  ASSERT_EQ(sound_stream_buffer_tracks(buffer.data(), 1000, 4, &start, &rest), 0);
  // Four tracks take 288 bytes of records and 64 more, so the rest starts at 352 and has 1000 -
  // 352 = 648 bytes.
  EXPECT_EQ(start, buffer.data() + 288 + 64);
  EXPECT_EQ(rest, 1000u - 352);
  // 351 is one byte short of what four tracks need.
  EXPECT_EQ(sound_stream_buffer_tracks(buffer.data(), 351, 4, &start, &rest), 28);
  // With a count this large the size of the records no longer fits 64 bits. That has its own
  // error, so a wrapped, small size cannot pass the length check.
  EXPECT_EQ(sound_stream_buffer_tracks(buffer.data(), 1000, UINT64_MAX / 8, &start, &rest), 132);
}

TEST(SoundStreamTime, TicksToMilliseconds) {
  // 90 ticks at 60 per second are 90 * 1000 / 60 = 1500 ms. The next case drops the fraction of
  // 333.3, and a rate of 0 answers 0 instead of dividing.
  EXPECT_EQ(sound_stream_ticks_to_ms(90, 60), 1500);
  EXPECT_EQ(sound_stream_ticks_to_ms(1, 3), 333);
  EXPECT_EQ(sound_stream_ticks_to_ms(5, 0), 0);
}

TEST(SoundStreamRegistry, EntriesBySlotAndId) {
  SoundStreamRegistry r;
  sound_stream_registry_init(&r);
  EXPECT_EQ(sound_stream_registry_set(&r, 2, 5, 40), 40);
  EXPECT_EQ(sound_stream_registry_set(&r, 2, 5, 41), 41);  // the same entry
  EXPECT_EQ(r.entries[0].value, 41);
  // Setting the same slot and id again overwrote entry 0, so the next entry is still free.
  EXPECT_EQ(r.entries[1].used, 0);
  EXPECT_EQ(sound_stream_registry_set(&r, 2, -1, 42), 42);  // any entry of the slot
  EXPECT_EQ(r.entries[0].value, 42);
  // Entry 0 is held by slot 2, so ids 1 and up take exactly the entries that are left.
  for (uint32_t i = 1; i < SOUND_STREAM_REGISTRY_ENTRIES; ++i) EXPECT_EQ(sound_stream_registry_set(&r, 3, (int32_t)i, 1), 1);
  // The result carries the stored value on success, so a full registry shows itself only through
  // this special value.
  EXPECT_EQ(sound_stream_registry_set(&r, 4, 1, 9), SOUND_STREAM_NO_SLOT);
}

TEST(SoundStreamRefresh, FailureLinesStopAfter32OfEachKindThenOneCountLine) {
  // The line counters outlive a single test. Without the reset, lines counted earlier would use up
  // part of the 32.
  sound_stream_log_reset();
  SoundStreamSet set = {};
  ChannelGroup broken = {};  // no engine: every channel query fails
  TrackStore store;
  int32_t slot = -1;
  ASSERT_EQ(sound_stream_track_alloc(&set, &store.track, "t", nullptr, 1, &slot), 0);
  store.track.group = &broken;
  store.track.low = 0;
  testing::internal::CaptureStderr();
  // Each call fails once in the query and once in the refresh, so both kinds reach 40: 32 lines
  // are printed and 8 dropped. Dropping lines does not change the result, and the last eight calls
  // still return the error.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sound_stream_set_refresh(&set, nullptr), ZARN_EINVAL);
  sound_stream_log_report();
  std::string text = testing::internal::GetCapturedStderr();
  // Counts a text only where a line begins, so the same words inside another message do not add to
  // the total. The texts searched for are prefixes, which leaves the end of a line free to differ.
  auto count = [&](const std::string& start) {
    size_t n = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
      if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
  };
  EXPECT_EQ(count("sound stream query: low=0 error=22"), 32u);
  EXPECT_EQ(count("sound stream refresh: slot=0 manual=0 low=0 second=-1 tracks=1 capacity=4 registry=1 error=22"),
            32u);
  EXPECT_EQ(count("sound stream query: 8 more lines dropped"), 1u);
  EXPECT_EQ(count("sound stream refresh: 8 more lines dropped"), 1u);
  EXPECT_EQ(count("sound track query"), 0u);
  sound_stream_log_reset();
}

TEST(SoundStreamSet, IdleOnlyWithoutPendingReleasesOrRegistryData) {
  SoundStreamSet set = {};
  SoundStreamRegistry registry;
  sound_stream_registry_init(&registry);
  // The release callback has to be in place before an entry gets data, because closing the track
  // relies on it to free the block.
  sound_stream_registry_set_release(&registry);
  TrackStore channel, manual;
  int32_t a = -1, b = -1;
  ASSERT_EQ(sound_stream_track_alloc(&set, &channel.track, "c", nullptr, 1, &a), 0);
  ASSERT_EQ(sound_stream_track_open_manual(&set, &manual.track, "m", nullptr, 1, &b), 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(manual.track.manual, 1);
  // Any pending release keeps the set busy, and -1 means there is none.
  channel.track.release_channel = 3;
  EXPECT_EQ(sound_stream_set_check_idle(&set, &registry), ZARN_EBUSY);
  channel.track.release_channel = -1;
  // The value stored is 0, and the call returns the stored value, so 0 is the expected answer
  // here.
  ASSERT_EQ(sound_stream_registry_set(&registry, b, 1, 0), 0);
  registry.entries[0].data = malloc(16);  // freed by the release callback
  EXPECT_EQ(sound_stream_set_check_idle(&set, &registry), ZARN_EBUSY);
  // A busy answer leaves the tracks linked, so the check can be repeated once the cause is gone.
  EXPECT_EQ(set.slots[0], &channel.track);
  EXPECT_EQ(sound_stream_track_close(&set, &registry, a), ZARN_EINVAL);  // not a manual track
  // Closing the manual track also drops its registry entry and the data in it, which removes the
  // last reason for the busy answer.
  ASSERT_EQ(sound_stream_track_close(&set, &registry, b), 0);
  EXPECT_EQ(registry.entries[0].used, 0);
  EXPECT_EQ(set.slots[1], nullptr);
  // The check is not a pure query: when it succeeds it unlinks the tracks that are left, here the
  // channel track in slot 0.
  EXPECT_EQ(sound_stream_set_check_idle(&set, &registry), 0);
  EXPECT_EQ(set.slots[0], nullptr);
  EXPECT_EQ(channel.track.owner, nullptr);
  EXPECT_EQ(channel.track.slot, -1);
}

// Lookup the bank calls to turn a slot into a blob index. The untyped pointer is the fixture's
// slot_blobs vector. An index past the end or a negative entry returns 0 and leaves the output
// alone.
int slot_blob_of(void* slots, uint64_t index, int32_t* out_blob) {
  const std::vector<int32_t>& v = *(const std::vector<int32_t>*)slots;
  if (index >= v.size() || v[index] < 0) return 0;
  *out_blob = v[index];
  return 1;
}

// One manual track in slot 0 and a bank of two one-second instruments. The set holds pointers to
// the rig, the blob list and the enable flag, so these have to live as long as the track is in
// use.
class ManualTrackTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Success is 1 here, unlike the sound calls, which return 0.
    ASSERT_EQ(x87_environment_init(), 1);
    SoundLayerSpec layer;
    layer.sample_count = 24000;  // one second at the writer's 24000 Hz
    int32_t blob = rig.add_bank(sound_instrument_bank({{layer}, {layer}}));
    ASSERT_GE(blob, 0);
    // Bank slot 0 is left without a blob on purpose and slot 1 holds the instruments, so both
    // kinds can be queried.
    slot_blobs = {-1, blob};
    set.bank = SoundStreamBank{rig.engine, &rig.blobs, &rig.table, &rig.listeners, &rig.random, 1, 2,
                               &slot_blobs, slot_blobs.size(), slot_blob_of};
    set.music_enable = &enable;
    sound_stream_registry_init(&registry);
    ASSERT_EQ(sound_stream_track_open_manual(&set, &store.track, "manual", nullptr, 1, &slot), 0);
    ASSERT_EQ(slot, 0);
  }
  void TearDown() override {
    int32_t stopped = 0;
    // The track stops its own sound first, then the rig stops whatever still plays, and only then
    // is the track closed and its slot emptied.
    EXPECT_EQ(sound_stream_track_stop(&store.track, rig.engine, &stopped), 0);
    rig.stop_all();
    EXPECT_EQ(sound_stream_track_close(&set, &registry, slot), 0);
    EXPECT_EQ(set.slots[0], nullptr);
  }
  SoundInstanceRig rig;
  std::vector<int32_t> slot_blobs;
  SoundStreamSet set = {};
  SoundStreamRegistry registry = {};
  TrackStore store;
  int32_t enable = 1;
  int32_t slot = -1;
};

TEST_F(ManualTrackTest, PlaysTheRegistryInstrumentAndReportsItsTimes) {
  // The stored value 1 is the bank slot that has a blob; playing id 3 copies it to the track's
  // low. The id is matched against the upper 16 bits of the packed argument.
  ASSERT_EQ(sound_stream_registry_set(&registry, slot, 3, 1), 1);
  int32_t handle = 0;
  // An id the registry does not hold plays nothing.
  EXPECT_EQ(sound_stream_track_play_instrument(&store.track, &registry, &set.bank, 0, 60, 4u << 16 | 1, 0, 0, &handle),
            0);
  // Playing nothing still returns 0, so only the handle of -1 tells it apart from a started sound.
  EXPECT_EQ(handle, -1);
  ASSERT_EQ(sound_stream_track_play_instrument(&store.track, &registry, &set.bank, 120, 60, 3u << 16 | 61, 0, 900,
                                               &handle),
            0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(store.track.low, 1);
  EXPECT_EQ(store.track.second, 60);
  EXPECT_EQ(store.items[0].handle, handle);
  // 120 ticks at 60 per second are 2000 ms.
  EXPECT_EQ(registry.entries[0].start_ms, 2000);
  SoundBankEntryInfo info = {};
  ASSERT_EQ(sound_bank_entry_query(&info, &set.bank, 1, 1), 0);
  EXPECT_EQ(info.length, 24000);
  EXPECT_EQ(info.rate, 24000);
  int32_t elapsed = -1, remaining = -1;
  ASSERT_EQ(sound_stream_track_query(&store.track, rig.engine, &elapsed, &remaining), 0);
  // The upper 32 bits carry an error and the lower 32 the value, in steps of 10 ms: 24000 samples
  // at 24000 Hz give 100 steps, or 1000 ms.
  uint64_t left = sound_engine_voice_remaining(rig.engine, handle);
  ASSERT_EQ(left >> 32, 0u);
  EXPECT_EQ(remaining, (int32_t)(uint32_t)left * 10);
  EXPECT_GT(remaining, 0);
  EXPECT_EQ(remaining, 1000);  // one second, nothing played yet
  EXPECT_EQ(elapsed, 0);
  // Paused (pitch 0) the time is reported unscaled instead of dividing by the pitch.
  int32_t done = 0;
  ASSERT_EQ(sound_stream_track_set_paused(&store.track, rig.engine, 1, &done), 0);
  EXPECT_EQ(done, 1);
  SoundInstance* instance = sound_instance_lookup_locked(&rig.table, handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->pitch_multiplier, 0);
  ASSERT_EQ(sound_stream_track_query(&store.track, rig.engine, &elapsed, &remaining), 0);
  EXPECT_EQ(remaining, 1000);
  EXPECT_EQ(store.track.handle, handle);
  ASSERT_EQ(sound_stream_track_set_paused(&store.track, rig.engine, 0, &done), 0);
  // The pitch comes back from the track's own parameters, which kept it while the instance was at
  // 0.
  EXPECT_EQ(instance->pitch_multiplier, store.track.params.pitch);
  // A host that is not the set's is refused.
  SoundStreamBank other = set.bank;
  EXPECT_EQ(sound_stream_track_play_instrument(&store.track, &registry, &other, 0, 60, 3u << 16 | 1, 0, 0, &handle),
            ZARN_EINVAL);
}

TEST_F(ManualTrackTest, BankEntryQueryOfAbsentSlotsBlobsAndEntries) {
  struct Case {
    int32_t slot;
    uint32_t entry;
    int32_t length;
  };
  // A slot with blob -1, slots outside the list and an entry past the two instruments all return 0
  // with a length of -8. The length, not the result, says that there is no such entry.
  const Case cases[] = {{0, 0, -8}, {5, 0, -8}, {-1, 0, -8}, {1, 7, -8}, {1, 0, 24000}};
  for (const Case& c : cases) {
    SoundBankEntryInfo info = {};
    EXPECT_EQ(sound_bank_entry_query(&info, &set.bank, c.slot, c.entry), 0) << c.slot << " " << c.entry;
    EXPECT_EQ(info.length, c.length) << c.slot << " " << c.entry;
  }
  EXPECT_EQ(sound_bank_entry_query(nullptr, &set.bank, 1, 0), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_voice_remaining(rig.engine, 0x1234) >> 32, 0u);
  // An unknown handle is an ordinary answer in the value half, with the error half 0. Only the
  // null engine below fills the error half.
  EXPECT_EQ((int32_t)(uint32_t)sound_engine_voice_remaining(rig.engine, 0x1234), SOUND_STREAM_NO_BANK_VOICE);
  EXPECT_EQ((int32_t)(uint32_t)sound_engine_voice_volume(rig.engine, 0x1234), SOUND_CODE_NONE);
  EXPECT_EQ(sound_engine_voice_remaining(nullptr, 0) >> 32, (uint64_t)ZARN_EINVAL);
}

TEST_F(ManualTrackTest, AVolumeLockThatDiffersAnswersMinusEightAndKeepsTheVolume) {
  store.track.refresh = 0;
  store.track.volume = 90;
  store.track.volume_lock = 70;
  int32_t code = 0;
  // The request of 40 differs from the lock of 70. The call itself succeeds, and the refusal is in
  // the code alone.
  EXPECT_EQ(sound_stream_track_set_volume(&store.track, rig.engine, 40, &code), 0);
  EXPECT_EQ(code, SOUND_CODE_NONE);
  EXPECT_EQ(store.track.volume, 90);
  EXPECT_EQ(store.track.volume_lock, 70);
  // The set holds a pointer to this flag, so the change counts from the next call on. The lock is
  // lifted with -1 as well, so that the disabled music alone decides the case.
  enable = 0;
  store.track.volume_lock = -1;
  EXPECT_EQ(sound_stream_track_set_volume(&store.track, rig.engine, 40, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(store.track.volume, 90);  // music disabled: skipped
  set.music_enable = nullptr;
  EXPECT_EQ(sound_stream_track_set_volume(&store.track, rig.engine, 40, &code), ZARN_EINVAL);
  // The pointer is put back so that TearDown finds the set as SetUp left it.
  set.music_enable = &enable;
}

std::vector<uint8_t> mono_item(uint32_t seed) {
  AdpcmTestItem item;
  item.blocks = {4, 4, 4, 4};
  item.seed = seed;
  return adpcm_test_item(item);
}

class ChannelTrackTest : public ::testing::Test, public ChannelCoreRig {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.open({bytes_file_of("music/a.str", mono_item(3))}));
    start_channels(rig.service, 4);
    // An ASSERT that fails inside a helper returns only from the helper, so SetUp has to ask for
    // the failure itself before going on.
    if (HasFatalFailure()) return;
    set.music_enable = &enable;
  }
  void TearDown() override {
    // A test that failed halfway may have left the render pass set. The voice could then not stop,
    // and the release below would wait out its deadline.
    core->engine->render_pass = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // A slot of -1 means the test never opened its track, so there is nothing to release.
    // Otherwise the track goes before the channel group it uses, and the group before the core.
    int32_t done = slot >= 0 ? sound_stream_track_release_by(&set, slot, deadline) : 0;
    EXPECT_EQ(slot < 0 || done, true);
    EXPECT_EQ(set.slots[0], nullptr);
    EXPECT_EQ(channel_group_destroy(&device.channels), 0);
    stop_core();
  }
  // Runs the device hooks from the test's thread until the condition holds. The hooks run before
  // each look at the condition, and the deadline turns a hang into a failed test.
  bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(sound_device_hooks_run(&device), 0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  StreamServiceRig rig;
  SoundStreamSet set = {};
  SoundStreamTrack track = {};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
  int32_t enable = 1;
  int32_t slot = -1;
};

TEST_F(ChannelTrackTest, ARestartWhoseStopIsNotFinishedAnswers16AndQueuesNothing) {
  ASSERT_EQ(sound_stream_track_open_channel(&set, &track, &device.channels, "music/a.str", nullptr, 2, 16,
                                            buffer.data(), buffer.size(), &slot),
            0);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(track.low, 0);
  EXPECT_EQ(track.release_channel, 0);
  EXPECT_EQ(track.gain, 127);
  // The item records lie at the start of the caller's buffer, so the buffer has to outlive the
  // track.
  EXPECT_EQ((void*)track.items, (void*)buffer.data());
  int32_t id = -1;
  ASSERT_EQ(sound_stream_track_queue_file(&track, "music/a.str", 0, 0, 111, 0, &id), 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(track.items[0].handle, id);
  EXPECT_EQ(track.items[0].value, 111);
  int32_t second = -1;
  ASSERT_EQ(sound_stream_track_queue_file(&track, "music/a.str", 0, 0, 112, 0, &second), 0);
  EXPECT_EQ(track.items[0].handle, second);  // the newest first
  EXPECT_EQ(track.items[1].handle, id);
  SoundChannel& ch = device.channels.channels[0];
  // The restart below must meet a voice that is really playing; with nothing to stop it would have
  // no reason to be refused.
  ASSERT_TRUE(pump_until([&] { return ch.voice && ch.voice->playing; }));
  core->engine->render_pass = 1;  // the voice cannot stop yet
  int32_t again = -1;
  // The 1 before the output asks for a restart, which first needs the old voice stopped. The busy
  // answer leaves the items as they were, so the same call can be made again later.
  EXPECT_EQ(sound_stream_track_queue_file(&track, "music/a.str", 0, 0, 222, 1, &again), ZARN_EBUSY);
  EXPECT_EQ(again, -1);
  EXPECT_EQ(track.items[0].handle, second);  // nothing queued, no handle dropped
  EXPECT_EQ(track.items[1].handle, id);
  // Preset to 1 so that the 0 below proves the call wrote it.
  int32_t stopped = 1;
  EXPECT_EQ(sound_stream_track_stop(&track, core->engine, &stopped), ZARN_EBUSY);
  EXPECT_EQ(stopped, 0);
  core->engine->render_pass = 0;
  int32_t code = 0;
  ASSERT_EQ(sound_stream_track_set_gain(&track, core->engine, 90, &code), 0);
  EXPECT_EQ(track.gain, 90);
  // A setter updates both the track's copy and the channel, and the two must agree.
  EXPECT_EQ(ch.params.gain, 90);
  ASSERT_EQ(sound_stream_track_set_send(&track, core->engine, 0, 33, &code), 0);
  EXPECT_EQ(track.send, 33);
  ASSERT_EQ(sound_stream_track_set_volume(&track, core->engine, 64, &code), 0);
  EXPECT_EQ(track.volume, 64);
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(&device.channels, 0), 64);
  // The track still believes in 64 after this; the query has to notice and fetch the 50.
  ASSERT_EQ(sound_channel_set_volume(&device.channels, 0, 50).error, 0);  // changed behind the track
  int32_t elapsed = -1, remaining = -1;
  EXPECT_EQ(sound_stream_track_query(&track, core->engine, &elapsed, &remaining), 0);
  EXPECT_EQ(track.refresh, 0);
  EXPECT_EQ(track.volume, 50);  // read back from the channel
  EXPECT_EQ(sound_stream_set_refresh(&set, core->engine), 0);
}

TEST_F(ChannelTrackTest, MemoryItemsComeFromTheTracksBlockAndGoWithTheUnlink) {
  ASSERT_EQ(sound_stream_track_open_channel(&set, &track, &device.channels, "mem", nullptr, 2, 16, buffer.data(),
                                            buffer.size(), &slot),
            0);
  ASSERT_EQ(slot, 0);
  int32_t id = -1;
  EXPECT_EQ(sound_stream_track_queue_memory(&track, 0, 0, 5, 0, &id), ZARN_EINVAL);  // no memory yet
  std::vector<uint8_t> item = mono_item(9);
  item.insert(item.begin(), 4, 0);  // the item starts at the base index
  track.memory = stream_shared_buffer(item);
  track.memory_base = 4;
  track.memory_count = 1;
  // With a count of 1 only index 0 exists, so index 1 is refused even though memory is now set.
  EXPECT_EQ(sound_stream_track_queue_memory(&track, 1, 0, 5, 0, &id), ZARN_EINVAL);
  ASSERT_EQ(sound_stream_track_queue_memory(&track, 0, 0, 5, 0, &id), 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(track.items[0].handle, id);
  SoundChannel& ch = device.channels.channels[0];
  ASSERT_TRUE(pump_until([&] { return ch.voice && ch.voice->playing; }));
  // Invalidating forgets the current id and marks the track for a refresh. The refresh then finds
  // the id again from the channel, which has kept playing.
  sound_stream_set_invalidate(&set, core->engine);
  EXPECT_EQ(track.refresh, 1);
  EXPECT_EQ(track.current_id, 0);
  EXPECT_EQ(sound_stream_set_refresh(&set, core->engine), 0);
  EXPECT_EQ(track.current_id, id);
  EXPECT_EQ(track.ended, 0);
}

}  // namespace
