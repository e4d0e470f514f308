// The sound sequencer over a started engine, a real channel group and stream set: track
// opens and their refusals, closes that unload banks and re-sort the rest, the parameter
// and volume walks with the process-wide default percent, pause claims with a stream that
// is not done yet and their undo, the music track's channel calls, and destroy.
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sequencer/sequence_schedule.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/tick_thread.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sequence_stream_doubles.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// Every instance, kind and slot bit is set, so it matches whatever is loaded. Some calls do more
// with it: the volume call also changes the process default, and a pause also holds the refresh.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// What a streamed track of `history` entries needs at least, with a ring of `ring` bytes.
uint64_t arena_need(uint32_t history) { return 16ull * history + 288 + ((12ull * history) & ~15ull) + 128; }

// Each test gets a bound sequencer with no banks loaded. Tests load banks, open tracks into slots
// and poke the sequencer's state directly to reach cases that timing would otherwise decide.
// Whatever they poke must be put back before TearDown, which closes the remaining tracks through
// the normal calls.
class SequencerTest : public ::testing::Test, public ChannelCoreRig {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(files.open({bytes_file_of("music/a.str", std::vector<uint8_t>(64, 0))}));
    start_channels(files.service, 4);
    // A fatal assertion inside start_channels returns from that helper only, so SetUp has to stop
    // here itself before it uses a core that was not started.
    if (HasFatalFailure()) return;
    ASSERT_EQ(mix_thread_control_init(&control, core->engine, &core->table, core, 1.0f), 0);
    tick.context = &files.context;
    // With 60 ticks a second, the tests set the time through the tick count: 60 is 1000 ms and 120
    // is 2000 ms.
    tick.rate = 60;
    holder.set.music_enable = &enable;
    sound_stream_registry_init(&map);
    int32_t error = 0;
    ASSERT_EQ(sound_sequencer_create(&seq, &tick, &error), 1) << error;
    // Binding comes last because it takes the engine, the channel group, the mix control, the
    // holder and the registry, which must all be set up by then.
    ASSERT_EQ(sound_sequencer_bind(seq, core->engine, &device.channels, &control, &holder, &map), 0);
  }
  // Runs in the reverse order of SetUp. Tracks go first, since destroy refuses while one is open;
  // the channel group and the core follow once nothing uses them.
  void TearDown() override {
    // Taken by reference so that close clears the fixture's own pointer.
    for (SequenceTrack*& t : slots)
      if (t) close(&t);
    SequenceStatus st = {};
    EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1) << st.first_error;
    EXPECT_EQ(seq, nullptr);
    EXPECT_EQ(channel_group_destroy(&device.channels), 0);
    stop_core();
  }

  // Returns the kind the sequencer reports. Kinds 0, 1 and 2 of the sample give banks with targets
  // 0x11000000, 0x12000000 and 0x14000000.
  int32_t load(uint8_t kind) {
    int32_t got = 0, error = 0;
    std::vector<uint8_t> b = sequence_bank_write(sequence_bank_sample(kind));
    EXPECT_EQ(sound_sequencer_load_bank(seq, b.data(), b.size(), &got, &error), 1);
    EXPECT_EQ(error, 0);
    return got;
  }
  // Opens a track into slots[n]; the stream id.
  int32_t open(uint32_t n, uint32_t target, uint32_t channel_value = 0, uint32_t history = 2, uint32_t lead = 500) {
    // A nonzero channel value puts the track on a real channel and gets a 64 KiB arena. Other
    // tracks get exactly the least size, so each plain open also checks the formula. The arena is
    // a member because the track lives in it until it is closed.
    arenas[n].assign(channel_value ? 1 << 16 : arena_need(history), 0);
    int32_t id = 0, error = 0;
    // The call returns 1 even when it opens nothing; tests tell that case by the id,
    // SEQUENCER_BUSY or SEQUENCER_FULL, and by a slot that stays null.
    EXPECT_EQ(sound_sequencer_open_track(seq, &slots[n], target, "music/a.str", lead, nullptr, history, channel_value,
                                         arenas[n].data(), arenas[n].size(), &id, &error),
              1)
        << error;
    return id;
  }
  // Closing can take several calls, because a channel may not be released at once. The same record
  // is passed each time so that the release carries on from where it stood. Between tries the
  // device hooks are run by hand to move it forward.
  void close(SequenceTrack** slot) {
    ChannelReleaseResult record = {};
    SequenceStatus st = {};
    // The limit turns a close that never finishes into a failed expectation instead of a hung run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc = ZARN_EBUSY;
    while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
      rc = sound_sequencer_close_track(seq, slot, &record, &st);
      if (rc == ZARN_EBUSY) {
        EXPECT_EQ(sound_device_hooks_run(&device), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(st.done, 1);
    EXPECT_EQ(*slot, nullptr);
  }
  // Meant for tracks opened with a channel value; only then does the low part of the stream name a
  // channel of the group.
  SoundChannel& channel_of(SequenceTrack* t) { return device.channels.channels[t->stream.low]; }
  // Counts entries by callback, so hooks registered by other services do not disturb the result.
  uint32_t notify_slots() {
    uint32_t n = 0;
    for (const HostNotifySlot& s : files.context.notify) n += s.callback == sound_sequencer_host_tick ? 1 : 0;
    return n;
  }

  StreamServiceRig files;
  MixThreadControl control = {};
  TickThread tick = {};
  SoundStreamSetHolder holder = {};
  SoundStreamRegistry map = {};
  // The holder keeps a pointer to this, so it has to live as long as the fixture.
  int32_t enable = 1;
  SoundSequencer* seq = nullptr;
  // More places than the 24 streams the set can hold, which leaves room to try a further open.
  SequenceTrack* slots[32] = {};
  std::vector<uint8_t> arenas[32];
};

// The upper nibble of the top byte is the instance and the lower one the kind. Matching needs a
// common bit in both; the exact test also refuses an extra kind bit, as in 0x13 against 0x11.
// Covering asks that the first target bring no bit the second lacks, so 0x10 fits in 0x11 and 0x31
// does not.
TEST_F(SequencerTest, TargetRulesAndTheClock) {
  EXPECT_TRUE(sound_sequence_target_matches(0x11000001u, 0x11000000u));
  EXPECT_FALSE(sound_sequence_target_matches(0x21000001u, 0x11000000u));  // no common instance
  EXPECT_FALSE(sound_sequence_target_matches(0x12000001u, 0x11000000u));  // no common kind
  EXPECT_TRUE(sound_sequence_target_matches(kAll, 0x84000000u));
  EXPECT_TRUE(sound_sequence_target_exact(0x11000004u, 0x11000000u));
  EXPECT_FALSE(sound_sequence_target_exact(0x13000004u, 0x11000000u));
  EXPECT_TRUE(sound_sequence_target_covers(0x10000000u, 0x11000000u));
  EXPECT_FALSE(sound_sequence_target_covers(0x31000000u, 0x11000000u));
  files.context.tick_count.store(7);
  // 7 x 1000 / 60 is 116.67, and the fraction is dropped.
  EXPECT_EQ(sound_sequencer_clock(seq), 116u);  // 7/60 s, truncated
  files.context.tick_count.store(0);
}

// The mix callback and the host notify slot are registered with the first track, not with the
// bank, and removed with the last one. A bank stays loaded for as long as one of its tracks is
// open.
TEST_F(SequencerTest, TheFirstTrackRegistersTheHooksAndTheLastCloseUnloadsItsBank) {
  ASSERT_EQ(load(0), 0);
  EXPECT_EQ(control.tick_callback_count, 0u);
  ASSERT_EQ(open(0, 0x11000001u), 0);
  SequenceTrack* t = slots[0];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(seq->banks[0].slots[0], t);
  EXPECT_EQ(holder.set.slots[0], &t->stream);
  EXPECT_EQ(t->play.volume, 127);
  EXPECT_EQ(t->play.segment, -1);
  EXPECT_EQ(t->play.ramps[0].curve, -1);
  // Five bits from bit 14 hold the history depth the track was opened with, here 2.
  EXPECT_EQ((t->play.flags >> 14) & 0x1F, 2u);
  EXPECT_EQ((t->play.flags >> 4) & 0x1F, 0x1Fu);  // a long lead: the repeat counter at -1
  EXPECT_EQ(t->play.short_lead, 0);
  EXPECT_EQ(control.tick_callback_count, 1u);
  EXPECT_EQ(control.tick_callbacks[0].user, seq);
  ASSERT_EQ(notify_slots(), 1u);
  // A lead of 10 ms makes this a short-lead track, and its repeat counter starts at 0 instead of
  // -1.
  ASSERT_EQ(open(1, 0x11000004u, 0, 1, 10), 1);
  EXPECT_EQ(slots[1]->play.short_lead, 1);
  EXPECT_EQ((slots[1]->play.flags >> 4) & 0x1F, 0u);
  EXPECT_EQ(control.tick_callback_count, 1u);  // once
  close(&slots[0]);
  // The second track still uses the bank, so the first close must leave it loaded.
  EXPECT_NE(seq->banks[0].data, nullptr);
  close(&slots[1]);
  EXPECT_EQ(seq->banks[0].data, nullptr);
  EXPECT_EQ(seq->banks[0].targets, 0u);
  EXPECT_EQ(control.tick_callback_count, 0u);
  EXPECT_EQ(notify_slots(), 0u);
  EXPECT_EQ(holder.set.slots[0], nullptr);
  // The same target again finds no bank: done, nothing opened.
  EXPECT_EQ(open(2, 0x11000001u), SEQUENCER_BUSY);
  EXPECT_EQ(slots[2], nullptr);
}

// The slot is the position of the target's low bit: 0x20 is bit 5. The refused open must leave the
// bank's slot, the stream set and the caller's pointer untouched.
TEST_F(SequencerTest, ASlotThatHasATrackGivesMinusThirteenAndChangesNothing) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000020u), 0);  // slot 5
  EXPECT_EQ(slots[0]->slot, 5u);
  EXPECT_EQ(open(1, 0x11000020u), SEQUENCER_FULL);
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_EQ(seq->banks[0].slots[5], slots[0]);
  EXPECT_EQ(holder.set.slots[1], nullptr);
  // Targets without a stream bit or with no exact bank are done without a track.
  EXPECT_EQ(open(1, 0x11000000u), SEQUENCER_BUSY);
  // 0x13000001 shares a kind bit with the loaded bank, but opening wants an exact match.
  EXPECT_EQ(open(1, 0x13000001u), SEQUENCER_BUSY);
  EXPECT_EQ(slots[1], nullptr);
  // Busy: nothing is done and the id stays -18.
  seq->refreshing = 1;
  EXPECT_EQ(open(1, 0x11000002u), SEQUENCER_BUSY);
  seq->refreshing = 0;
  EXPECT_EQ(slots[1], nullptr);
}

// For a history of 3 the arena needs 48 + 288 + 32 + 128 = 496 bytes, so 495 is refused and 496
// opens further down. The history of 256 gets 65536 bytes where the formula asks for 7584, so its
// error comes from the count and not from the room.
TEST_F(SequencerTest, OpenRefusals) {
  ASSERT_EQ(load(0), 0);
  struct Case {
    const char* name;
    uint32_t history;
    uint64_t arena;
    const char* path;
    int error;
  };
  // The part after the slash has 31 characters, and that alone makes it too long.
  const std::string long_name = "m/" + std::string(31, 'x');
  const Case cases[] = {
      {"ArenaOneByteShort", 3, arena_need(3) - 1, "music/a.str", ZARN_ENOSPC},
      {"ArenaHeaderShort", 3, 16 * 3 + 287, "music/a.str", ZARN_ENOSPC},
      {"History256", 256, 1 << 16, "music/a.str", ZARN_EOVERFLOW},
      {"NameOf31", 1, 1 << 12, long_name.c_str(), ZARN_ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> arena(c.arena);
    SequenceTrack* slot = nullptr;
    int32_t id = 0, error = 0;
    EXPECT_EQ(sound_sequencer_open_track(seq, &slot, 0x11000001u, c.path, 500, nullptr, c.history, 0, arena.data(),
                                         arena.size(), &id, &error),
              0)
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(id, SEQUENCER_BUSY) << c.name;
    EXPECT_EQ(slot, nullptr);
  }
  // None of the refusals may leave a track in the bank or register the hooks.
  EXPECT_EQ(seq->banks[0].slots[0], nullptr);
  EXPECT_EQ(control.tick_callback_count, 0u);
  // Exactly enough opens.
  ASSERT_EQ(open(0, 0x11000001u, 0, 3), 0);
  // Off the owner thread: 1, for the open and for the client calls.
  int open_rc = -1, volume_rc = -1, parameter_rc = -1, close_rc = -1, pause_rc = -1;
  int32_t open_error = 0, volume_error = 0, parameter_error = 0;
  std::thread other([&] {
    SequenceTrack* slot = nullptr;
    std::vector<uint8_t> arena(1 << 12);
    int32_t id = 0;
    open_rc = sound_sequencer_open_track(seq, &slot, 0x11000002u, "music/a.str", 500, nullptr, 1, 0, arena.data(),
                                         arena.size(), &id, &open_error);
    volume_rc = sound_sequencer_set_volume(seq, kAll, 50, &volume_error);
    parameter_rc = sound_sequencer_set_parameter(seq, kAll, 5, &parameter_error);
    SequenceStatus st = {};
    close_rc = sound_sequencer_close_track(seq, &slots[0], nullptr, &st);
    SequenceResult r = {};
    pause_rc = sound_sequencer_pause_targets(seq, this, kAll, 1, &r);
  });
  // The results are plain variables written by the other thread, so they may be read only after
  // the join.
  other.join();
  EXPECT_EQ(open_rc, 0);
  EXPECT_EQ(open_error, ZARN_EPERM);
  EXPECT_EQ(volume_rc, 0);
  EXPECT_EQ(volume_error, ZARN_EPERM);
  EXPECT_EQ(parameter_error, ZARN_EPERM);
  EXPECT_EQ(close_rc, ZARN_EPERM);
  EXPECT_EQ(pause_rc, ZARN_EPERM);
  // The volume call covered all targets and would have set the default to 50, had the thread check
  // not come first.
  EXPECT_EQ(sound_sequencer_default_percent(), 100);
  EXPECT_NE(slots[0], nullptr);
}

// Loading fills the bank slots in order of arrival and does not sort. Unloading the third bank
// sorts the two that remain by target, so they change places and whatever pointed into them has to
// follow.
TEST_F(SequencerTest, BanksAreReSortedWhenOneUnloadsAndEveryPointerMovesAlong) {
  ASSERT_EQ(load(1), 1);  // 0x12000000 in slot 0
  ASSERT_EQ(load(0), 0);  // 0x11000000 in slot 1
  ASSERT_EQ(load(2), 2);  // 0x14000000 in slot 2
  ASSERT_EQ(open(0, 0x12000001u), 0);
  ASSERT_EQ(open(1, 0x11000002u), 1);
  ASSERT_EQ(open(2, 0x14000001u), 2);
  SequenceTrack* a = slots[0];
  SequenceTrack* b = slots[1];
  // Points into the bank array itself, so after the move it must name the entry in the new place,
  // banks[0].
  b->play.section = &seq->banks[1].entry;
  close(&slots[2]);
  EXPECT_EQ(seq->banks[0].targets, 0x11000000u);
  EXPECT_EQ(seq->banks[1].targets, 0x12000000u);
  EXPECT_EQ(seq->banks[2].data, nullptr);
  EXPECT_EQ(seq->banks[0].slots[1], b);
  EXPECT_EQ(seq->banks[1].slots[0], a);
  EXPECT_EQ(b->bank, 0u);
  EXPECT_EQ(a->bank, 1u);
  EXPECT_EQ(b->play.section, &seq->banks[0].entry);
  // Each queue runtime points back at its bank; one left behind would lead to the neighbour's
  // data.
  for (uint32_t i = 0; i < 2; ++i)
    for (uint64_t q = 0; q < seq->banks[i].queue_count; ++q)
      EXPECT_EQ(seq->banks[i].queue_runtimes[q].bank, &seq->banks[i]);
  EXPECT_EQ(sound_sequencer_find_track(seq, 0x11000002u), b);
  EXPECT_EQ(sound_sequencer_music_bank(seq), &seq->banks[0]);
  // The pointer was planted by the test, so it is taken away before the banks are unloaded.
  b->play.section = nullptr;
  // The track's own bank pointer still closes it.
  close(&slots[0]);
  EXPECT_EQ(seq->banks[1].data, nullptr);
}

// An event lives in its bank's memory, yet a track of another bank may hold it. Unloading then
// would leave that track with a dangling pointer, so the last close of the bank answers busy and
// changes nothing until the reference is gone.
TEST_F(SequencerTest, ABankWhoseRunningEventAnotherBanksTrackHoldsStaysUntilItIsLetGo) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(load(1), 1);
  ASSERT_EQ(open(0, 0x11000001u), 0);
  ASSERT_EQ(open(1, 0x12000001u), 1);
  QueueInstance* event = &seq->banks[0].queue_runtimes[0];
  seq->banks[0].active[0] = event;
  seq->banks[0].active_count = 1;
  event->active = 1;
  event->refcount = 2;  // the list and the other bank's track
  slots[1]->current_queue = event;
  SequenceStatus st = {};
  EXPECT_EQ(sound_sequencer_close_track(seq, &slots[0], nullptr, &st), ZARN_EBUSY);
  EXPECT_NE(seq->banks[0].data, nullptr);
  // The mask taken for the attempt must be given back on the busy path too, or the bank would stay
  // locked out.
  EXPECT_EQ(seq->dispatch_mask, 0u);
  slots[1]->current_queue = nullptr;
  // Drops the track's share of the count and leaves the one that belongs to the active list, which
  // the close can clear by itself.
  event->refcount = 1;
  ASSERT_EQ(sound_sequencer_close_track(seq, &slots[0], nullptr, &st), 0);
  EXPECT_EQ(st.done, 1);
  EXPECT_EQ(seq->banks[0].data, nullptr);  // unloaded; an empty slot is not filled by a later bank
  EXPECT_EQ(seq->banks[1].targets, 0x12000000u);
  EXPECT_EQ(slots[1]->bank, 1u);
}

// The slot bits of the target do not narrow this call: 0x11000001 names slot 0, yet the tracks in
// slots 3 and 7 get the value as well. The track of the other bank keeps its 0.
TEST_F(SequencerTest, TheParameterGoesToEveryTrackOfTheMatchingBank) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(load(1), 1);
  ASSERT_EQ(open(0, 0x11000001u), 0);
  ASSERT_EQ(open(1, 0x11000008u), 1);
  ASSERT_EQ(open(2, 0x11000080u), 2);
  ASSERT_EQ(open(3, 0x12000001u), 3);
  slots[1]->play.parameter = 9;
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_set_parameter(seq, 0x11000001u, 40, &error), 1);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(slots[i]->play.parameter, 40) << i;
  // The value before the change is kept beside the new one.
  EXPECT_EQ(slots[1]->play.previous_parameter, 9);
  EXPECT_EQ(slots[3]->play.parameter, 0);
  ASSERT_EQ(sound_sequencer_set_parameter(seq, 0x11000001u, 0x85, &error), 1);  // bit 7: nothing
  EXPECT_EQ(slots[0]->play.parameter, 40);
  // Marks the second bank as being dispatched. The call passes it over and still returns 1, so a
  // caller gets no sign that the value did not arrive there.
  seq->dispatch_mask = 0x12000000u;
  ASSERT_EQ(sound_sequencer_set_parameter(seq, kAll, 3, &error), 1);
  seq->dispatch_mask = 0;
  EXPECT_EQ(slots[3]->play.parameter, 0);
  ASSERT_EQ(sound_sequencer_set_parameter(seq, kAll, 3, &error), 1);
  EXPECT_EQ(slots[3]->play.parameter, 3);
}

// The percent scales the track's volume, and the product is truncated: 127 x 50 / 100 is 63. The
// percent is stored on the track in any case; whether the channel hears of it at once depends on
// the ramp.
TEST_F(SequencerTest, VolumePercentsAndTheProcessDefault) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000001u, 150), 0);  // streamed, on a channel
  ASSERT_EQ(open(1, 0x11000002u), 1);
  SoundChannel& ch = channel_of(slots[0]);
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_set_volume(seq, 0x11000003u, 50, &error), 1) << error;
  EXPECT_EQ(slots[0]->play.volume_percent, 50);
  EXPECT_EQ(slots[1]->play.volume_percent, 50);
  EXPECT_EQ(ch.params.volume, 63);  // 127 x 50 / 100
  // A running volume ramp applies the percent itself.
  slots[0]->play.ramps[0].curve = 1;
  ASSERT_EQ(sound_sequencer_set_volume(seq, 0x11000001u, 20, &error), 1);
  EXPECT_EQ(slots[0]->play.volume_percent, 20);
  EXPECT_EQ(ch.params.volume, 63);
  // After a ramp the target is -1 and the percent applies to where the ramp ended.
  slots[0]->play.ramps[0].curve = -1;
  slots[0]->play.ramps[0].end_value = 80;
  // With no volume of its own to scale, the track uses the ramp's end value: 80 x 50 / 100 = 40.
  slots[0]->play.volume = -1;
  ASSERT_EQ(sound_sequencer_set_volume(seq, 0x11000001u, 50, &error), 1);
  EXPECT_EQ(ch.params.volume, 40);

  struct Case {
    int32_t argument;
    int8_t percent;
  };
  // The argument is cut to a signed byte first and then limited to 0 to 100. So 120 gives 100,
  // while 150 becomes -106 and gives 0; 0x1FF becomes -1 and gives 0, and 0x132 keeps 0x32, which
  // is 50.
  const Case cases[] = {{120, 100}, {150, 0}, {0x1FF, 0}, {0x132, 50}, {-3, 0}, {100, 100}};
  for (const Case& c : cases) {
    ASSERT_EQ(sound_sequencer_set_volume(seq, kAll, c.argument, &error), 1);
    EXPECT_EQ(sound_sequencer_default_percent(), c.percent) << c.argument;
    EXPECT_EQ(slots[1]->play.volume_percent, (uint8_t)c.percent) << c.argument;
  }
  ASSERT_EQ(sound_sequencer_set_volume(seq, kAll, 30, &error), 1);
  ASSERT_EQ(open(2, 0x11000004u), 2);
  EXPECT_EQ(slots[2]->play.volume_percent, 30);  // new tracks start with the default
  // The default belongs to the process and not to the sequencer, so it is put back to 100 for the
  // tests that run after this one.
  ASSERT_EQ(sound_sequencer_set_volume(seq, kAll, 100, &error), 1);
  // A track whose stream went away ends the walk with 22.
  holder.set.slots[1] = nullptr;
  EXPECT_EQ(sound_sequencer_set_volume(seq, 0x11000002u, 10, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // The walk must let go of its bank on the error path as well.
  EXPECT_EQ(seq->dispatch_mask, 0u);
  // Put back so that TearDown can close the track.
  holder.set.slots[1] = &slots[1]->stream;
}

// A claim records each matching track, pauses their streams and stays open while one of them is
// not done. The caller repeats the same call to carry it on. The requester is known by its
// address, so two local integers serve as two callers.
TEST_F(SequencerTest, OnePauseClaimOverTwoBanksWaitsForAStreamThatIsNotDoneYet) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(load(1), 1);
  ASSERT_EQ(open(0, 0x11000008u, 150), 0);  // the channel track, slot 3 of the first bank
  for (uint32_t i = 1; i < 24; ++i) {
    // Tracks 1 to 15 go to the first bank and 16 to 23 to bits 0 to 7 of the second. Bit 3 is
    // already taken by the channel track, so track 3 gets bit 0 instead.
    uint32_t target = i < 16 ? 0x11000000u | (1u << (i == 3 ? 0 : i)) : 0x12000000u | (1u << (i - 16));
    ASSERT_EQ(open(i, target), (int32_t)i);
  }
  // The set holds 24 streams: a further track stays out of its bank, for its owner to close.
  EXPECT_EQ(open(24, 0x12000100u), SOUND_STREAM_NO_SLOT);
  ASSERT_NE(slots[24], nullptr);
  EXPECT_EQ(seq->banks[1].slots[8], nullptr);
  EXPECT_EQ(slots[24]->registered, 0u);
  close(&slots[24]);
  SoundChannel& ch = channel_of(slots[0]);
  // One busy channel is enough to keep the whole claim from finishing.
  ch.busy = 1;
  int requester = 0, other = 0;
  SequenceResult r = {};
  EXPECT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 1, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(seq->paused, 1);  // target -1 holds the refresh too
  EXPECT_EQ(seq->claim_count, 24u);
  EXPECT_EQ(slots[0]->claim_count, 1u);
  // The same requester with the same value carries on and is still waiting. Another requester, or
  // another value from the same one, is turned away with the same code.
  EXPECT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 1, &r), ZARN_EBUSY);
  EXPECT_EQ(sound_sequencer_pause_targets(seq, &other, kAll, 1, &r), ZARN_EBUSY);
  EXPECT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 0, &r), ZARN_EBUSY);  // another value
  // A track under a claim does not close.
  SequenceStatus st = {};
  // The claim refers to the track, so closing has to wait until the claim count is back at zero.
  EXPECT_EQ(sound_sequencer_close_track(seq, &slots[5], nullptr, &st), ZARN_EBUSY);
  ch.busy = 0;
  ASSERT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 1, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  for (uint32_t i = 0; i < 24; ++i) {
    EXPECT_EQ(slots[i]->play.paused, 1) << i;
    EXPECT_EQ(slots[i]->claim_count, 0u) << i;
  }
  // Pausing sets the channel's pitch to 0, and resuming brings back 4096.
  EXPECT_EQ(ch.params.pitch, 0);
  EXPECT_EQ(seq->claim_active, 0);
  // The claim is finished, but the pause of the sequencer itself lasts until a resume for all
  // targets.
  EXPECT_EQ(seq->paused, 1);
  // A new claim from anyone once the last one is done.
  ASSERT_EQ(sound_sequencer_pause_targets(seq, &other, kAll, 0, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(ch.params.pitch, 4096);
  EXPECT_EQ(seq->paused, 0);
  EXPECT_EQ(slots[23]->play.paused, 0);
}

// A pause overwrites the saved pitch and the paused flag, so the claim has to remember both. The
// test gives each stream its own saved pitch, 1000 to 1003, so that a value restored to the wrong
// track would show.
TEST_F(SequencerTest, AnUndoRestoresEveryVisitedStreamAndTrack) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000001u), 0);
  ASSERT_EQ(open(1, 0x11000002u), 1);
  ASSERT_EQ(open(2, 0x11000004u, 150), 2);  // the third visited answers not done
  ASSERT_EQ(open(3, 0x11000008u), 3);
  for (uint32_t i = 0; i < 4; ++i) {
    slots[i]->stream.saved_pitch = (uint16_t)(1000 + i);
    slots[i]->stream.params.pitch = 4096;
  }
  // Already paused before the claim; the undo must bring it back as paused and not simply resume
  // it.
  slots[1]->play.paused = 1;
  SoundChannel& ch = channel_of(slots[2]);
  ch.busy = 1;
  int requester = 0;
  SequenceResult r = {};
  ASSERT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 1, &r), ZARN_EBUSY);
  EXPECT_EQ(slots[0]->play.paused, 1);
  EXPECT_EQ(slots[0]->stream.saved_pitch, 4096);  // the pause keeps the pitch for its resume
  EXPECT_EQ(seq->paused, 1);
  // Another requester's undo does nothing.
  int other = 0;
  // The answer is done with no error although the claim stays, since this requester has nothing to
  // undo.
  ASSERT_EQ(sound_sequencer_pause_targets_undo(seq, &other, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(seq->claim_active, 1);
  // The busy stream holds the undo too; then every visited entry is put back.
  ASSERT_EQ(sound_sequencer_pause_targets_undo(seq, &requester, &r), ZARN_EBUSY);
  EXPECT_EQ(sound_sequencer_pause_targets(seq, &requester, kAll, 1, &r), ZARN_EBUSY);  // undoing
  ch.busy = 0;
  ASSERT_EQ(sound_sequencer_pause_targets_undo(seq, &requester, &r), 0);
  EXPECT_EQ(r.done, 1);
  const uint8_t paused[] = {0, 1, 0, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(slots[i]->play.paused, paused[i]) << i;
    EXPECT_EQ(slots[i]->stream.saved_pitch, 1000 + i) << i;
    EXPECT_EQ(slots[i]->stream.params.pitch, 4096) << i;
    EXPECT_EQ(slots[i]->claim_count, 0u) << i;
  }
  EXPECT_EQ(ch.params.pitch, 4096);  // resumed at the pitch the pause kept
  EXPECT_EQ(seq->paused, 0);
  EXPECT_EQ(seq->claim_active, 0);
}

// These calls find the music track by themselves and take no target. With no such track they
// succeed and report done, so callers need not check first.
TEST_F(SequencerTest, TheMusicTrackTakesVolumeFilterPitchAndFades) {
  ASSERT_EQ(load(0), 0);
  int32_t error = 0, done = 0, current = -1;
  // No music track yet: all done, nothing to do.
  EXPECT_EQ(sound_sequencer_set_music_volume(seq, 50.0f, &error), 1);
  EXPECT_EQ(sound_sequencer_pause_music(seq, 1, &done, &error), 1);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(open(0, 0x11000001u, 150), 0);
  SoundChannel& ch = channel_of(slots[0]);
  struct Case {
    float volume;
    int8_t channel;
  };
  // The volume is truncated and held to 0 to 127, so 64.9 gives 64 and 0.5 gives silence. NaN ends
  // at the upper limit.
  const Case cases[] = {{64.9f, 64}, {200.0f, 127}, {-5.0f, 0}, {NAN, 127}, {0.5f, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(sound_sequencer_set_music_volume(seq, c.volume, &error), 1) << error;
    EXPECT_EQ(ch.params.volume, c.channel) << c.volume;
  }
  ASSERT_EQ(sound_sequencer_set_music_filter(seq, 70000, &current, &error), 1);
  EXPECT_EQ(current, 65535);
  EXPECT_EQ(ch.params.cutoff, 65535);
  // Changed behind the sequencer's back, so that a second send of 65535 would be seen on the
  // channel.
  ch.params.cutoff = 7;
  ASSERT_EQ(sound_sequencer_set_music_filter(seq, 65535, &current, &error), 1);  // unchanged: not sent
  EXPECT_EQ(ch.params.cutoff, 7);
  ASSERT_EQ(sound_sequencer_set_music_filter(seq, 1200, &current, &error), 1);
  EXPECT_EQ(ch.params.cutoff, 1200);
  ASSERT_EQ(sound_sequencer_pause_music(seq, 1, &done, &error), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ch.params.pitch, 0);
  ch.busy = 1;
  // A return of 1 with done at 0 is not a failure: the channel was busy, and the caller has to ask
  // again.
  ASSERT_EQ(sound_sequencer_pause_music(seq, 0, &done, &error), 1);
  EXPECT_EQ(done, 0);  // not taken yet
  ch.busy = 0;
  ASSERT_EQ(sound_sequencer_pause_music(seq, 0, &done, &error), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ch.params.pitch, 4096);

  uint32_t ms = 9;
  EXPECT_EQ(sound_sequencer_music_position(seq, &ms), 0);
  EXPECT_EQ(ms, 0u);  // nothing playing
  int32_t segment = 5;
  EXPECT_EQ(sound_sequencer_current_segment(seq, &segment), 0);
  EXPECT_EQ(segment, -1);
  // During a refresh the play state may be half changed, so both queries answer that there is no
  // data for now.
  seq->refreshing = 1;
  EXPECT_EQ(sound_sequencer_music_position(seq, &ms), ZARN_ENODATA);
  EXPECT_EQ(sound_sequencer_current_segment(seq, &segment), ZARN_ENODATA);
  seq->refreshing = 0;
  SequenceResult fade = {};
  ASSERT_EQ(sound_sequencer_fade_out(seq, 0x11000001u, 1.5f, &fade), 0);
  EXPECT_EQ(fade.done, 1);
  EXPECT_EQ(ch.params.volume, 0);
  ASSERT_EQ(sound_sequencer_fade_out(seq, 0x11000002u, 1.5f, &fade), 0);  // no track: done
  EXPECT_EQ(fade.done, 1);
  // A stream the set no longer gives the track: 14.
  holder.set.slots[0] = nullptr;
  // The track still exists but its stream cannot be reached. That is an error, unlike the missing
  // track above, which counts as done.
  EXPECT_EQ(sound_sequencer_fade_out(seq, 0x11000001u, 1.0f, &fade), ZARN_EFAULT);
  EXPECT_EQ(sound_sequencer_music_position(seq, &ms), ZARN_EFAULT);
  EXPECT_EQ(sound_sequencer_set_music_volume(seq, 3.0f, &error), 0);
  EXPECT_EQ(error, ZARN_EFAULT);
  holder.set.slots[0] = &slots[0]->stream;
}

// The call looks up the track by target and writes the entry under that track's stream, slot 0 and
// id 0.
TEST_F(SequencerTest, MapEntriesGoToTheFoundTracksStream) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000002u), 0);
  int32_t result = 9, done = 9, error = 0;
  ASSERT_EQ(sound_sequencer_map_set(seq, 0x11000002u, 0, 4, &result, &done, &error), 1);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(done, 1);
  bool found = false;
  for (const SoundStreamEntry& e : map.entries) found = found || (e.used && e.slot == 0 && e.id == 0 && e.value == 4);
  EXPECT_TRUE(found);
  // No track sits in slot 0. The call still returns 1, so result and done are what tell the caller
  // that nothing was stored.
  ASSERT_EQ(sound_sequencer_map_set(seq, 0x11000001u, 0, 4, &result, &done, &error), 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(done, 0);
}

// Destroy refuses while a track is open and leaves the caller's pointer in place, so it can be
// called again after the close.
TEST_F(SequencerTest, DestroyWaitsForTracks) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000001u), 0);
  SequenceStatus st = {};
  EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 0);
  EXPECT_EQ(st.first_error, ZARN_EBUSY);
  EXPECT_NE(seq, nullptr);
  close(&slots[0]);
  // A second bind of the holder by another sequencer is refused while this one owns it.
  SoundSequencer* second = nullptr;
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_create(&second, &tick, &error), 1);
  EXPECT_EQ(sound_sequencer_bind(second, core->engine, &device.channels, &control, &holder, &map), ZARN_EBUSY);
  // The owner itself cannot bind a second time either.
  EXPECT_EQ(sound_sequencer_bind(seq, core->engine, &device.channels, &control, &holder, &map), ZARN_EBUSY);
  SoundInstanceTable* table = control.table;
  // The error is now ZARN_EINVAL although the holder is still taken, so the table is checked
  // before the ownership.
  control.table = nullptr;  // a control whose table is not the engine's
  EXPECT_EQ(sound_sequencer_bind(second, core->engine, &device.channels, &control, &holder, &map), ZARN_EINVAL);
  control.table = table;
  EXPECT_EQ(sound_sequencer_destroy(&second, &st), 1);
}

// The refreshes under the engine lock: a bank whose next segment cannot be resolved keeps
// its error and is left alone afterwards, while the tick error stays clear.
TEST_F(SequencerTest, ABankErrorIsLatchedInItsBankAndTheRefreshGoesOn) {
  // The sample brings two segments, so the pushed ones become 2 and 3. Segment 0 leads to 2, and 2
  // and 3 lead to each other, which the resolver ends with 114.
  SequenceBankSpec spec = sequence_bank_sample(0);
  spec.segments[0].ranges = {{0, 127, 2}};
  SequenceSegmentSpec a;
  a.kind = -2;  // two random choices pointing at each other
  a.ranges = {{0, 127, 3}};
  SequenceSegmentSpec b = a;
  b.ranges = {{0, 127, 2}};
  spec.segments.push_back(a);
  spec.segments.push_back(b);
  int32_t kind = 0, error = 0;
  std::vector<uint8_t> bytes = sequence_bank_write(spec);
  ASSERT_EQ(sound_sequencer_load_bank(seq, bytes.data(), bytes.size(), &kind, &error), 1);
  ASSERT_EQ(open(0, 0x11000001u, 0, 2, 500), 0);
  // A local that is gone before TearDown runs, which is why stream_ops is cleared at the end of
  // the test.
  SequenceStreamDoubles doubles;
  sequence_stream_doubles_install(&doubles, seq);
  SequenceTrack* t = slots[0];
  t->play.segment = 0;
  t->play.section = &seq->banks[0].segments[1];
  files.context.tick_count.store(120);
  // The refresh itself returns 0; the failure is found in the bank's own error field, so other
  // banks could go on.
  EXPECT_EQ(sound_sequencer_refresh(seq, SEQUENCE_KIND_HOST), 0);
  EXPECT_EQ(seq->banks[0].error, 114);
  EXPECT_EQ(seq->refreshing, 0u);
  EXPECT_EQ(seq->now, 2000u);
  sound_sequencer_mix_tick(seq);
  EXPECT_EQ(control.error.load(), 0);
  files.context.tick_count.store(180);
  EXPECT_EQ(sound_sequencer_refresh(seq, SEQUENCE_KIND_HOST), 0);
  EXPECT_EQ(seq->banks[0].error, 114);
  // The clock moved on to 180 ticks, or 3000 ms, which shows that the refresh ran and was not
  // stopped by the latched error.
  EXPECT_EQ(seq->now, 3000u);
  // Nothing runs while the sequencer is paused.
  seq->paused = 1;
  files.context.tick_count.store(240);
  EXPECT_EQ(sound_sequencer_refresh(seq, SEQUENCE_KIND_MIX), 0);
  // 240 ticks would be 4000 ms; the clock staying at 3000 shows that the paused refresh did
  // nothing, though it returned 0.
  EXPECT_EQ(seq->now, 3000u);
  seq->paused = 0;
  seq->stream_ops = nullptr;
}

// A channel that an operation works on keeps both refreshes out until it is free.
TEST_F(SequencerTest, ABusyStreamChannelHoldsTheRefresh) {
  ASSERT_EQ(load(0), 0);
  ASSERT_EQ(open(0, 0x11000001u, 150), 0);
  SoundChannel& ch = channel_of(slots[0]);
  files.context.tick_count.store(60);
  ch.busy = 1;
  EXPECT_EQ(sound_sequencer_channels_busy(seq), 1);
  EXPECT_EQ(sound_sequencer_refresh(seq, SEQUENCE_KIND_MIX), 0);
  // Skipping is no error, so the return is 0 as usual, and the unchanged clock is the sign that
  // nothing ran. Once the channel is free, the same 60 ticks give 1000 ms.
  EXPECT_EQ(seq->now, 0u);
  ch.busy = 0;
  EXPECT_EQ(sound_sequencer_channels_busy(seq), 0);
  EXPECT_EQ(sound_sequencer_refresh(seq, SEQUENCE_KIND_MIX), 0);
  EXPECT_EQ(seq->now, 1000u);
  EXPECT_EQ(seq->refresh_kind, SEQUENCE_KIND_MIX);
}

}  // namespace
