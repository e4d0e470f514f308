// Speech channels over a real channel group and sound core: the table's refusals, the
// level refresh into the stream's volume, references that outlive a close, and borrows
// that hold a close back.
#include "audio/game/speech/speech_channel.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/speech_channel_close.h"
#include "tests/support/speech_voice_files.h"
#include "tests/support/speech_writers.h"

namespace {

// Products are cut toward zero and held in 0..127: 100 x 0.499 = 49.9 gives 49, 100 x 1.5 = 150
// gives 127, 100 x -0.5 = -50 gives 0. The last rows pin the odd inputs: a NaN level gives 0, and
// so does the huge 1e30, which does not end at the upper limit of 127.
TEST(SpeechChannelVolume, BaseTimesLevelTruncatedAndClamped) {
  struct Row {
    int32_t base;
    float level;
    int32_t expect;
  } rows[] = {
      {100, 1.0f, 100}, {100, 1.5f, 127}, {100, -0.5f, 0}, {100, 0.499f, 49}, {127, 1.0f, 127},
      {0, 9.0f, 0},     {100, __builtin_nanf(""), 0},      {100, 1e30f, 0},  {1, 127.9f, 127},
  };
  for (const Row& r : rows) EXPECT_EQ(speech_channel_volume(r.base, r.level), r.expect) << r.base << " x " << r.level;
}

TEST(SpeechChannelTableInit, CountsAndRefusals) {
  SpeechChannelTable t{};
  EXPECT_EQ(speech_channels_init(nullptr, 3), ZARN_EINVAL);
  EXPECT_EQ(speech_channels_init(&t, 0), ZARN_EINVAL);
  // With eight-byte pointers an array of this many entries takes 2^64 + 8 bytes, which wraps to 8
  // in 64-bit arithmetic. The count has to be refused before the size is worked out, or a tiny
  // array would pass for a huge one.
  EXPECT_EQ(speech_channels_init(&t, (1ull << 61) + 1), ZARN_EINVAL);
  ASSERT_EQ(speech_channels_init(&t, SPEECH_CHANNELS), 0);
  EXPECT_EQ(t.count, 3u);
  EXPECT_EQ(speech_channels_init(&t, 3), ZARN_EINVAL) << "already set";
  // Starts as a non-null pointer that is never followed, so the null check after the refused
  // retain shows that the call itself cleared it.
  SpeechChannel* out = reinterpret_cast<SpeechChannel*>(&t);
  EXPECT_EQ(speech_channel_retain(&t, 0, &out), ZARN_EINVAL) << "empty entry";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(speech_channel_retain(&t, 3, &out), ZARN_EINVAL) << "outside count";
  // Both resumable calls have to report done on a table without channels, otherwise a caller that
  // loops until done would never leave.
  SpeechChannelStep step{};
  EXPECT_EQ(speech_channel_close(&t, 1, &step), 0);
  EXPECT_EQ(step.done, 1) << "an empty entry is closed";
  EXPECT_EQ(speech_channels_refresh(&t, &step), 0);
  EXPECT_EQ(step.done, 1);
  // No entry was opened, so the pointer array is the table's one allocation and can be freed
  // directly.
  free(t.channels);
}

// Holds the sound core, the channel group and a speech table over them. The layers depend on each
// other from the bottom up: core, group, table, then channels, and TearDown takes them apart in
// the opposite order. Tests may leave channels open, but references they retained must be released
// or listed in held_refs.
class SpeechChannelTest : public ::testing::Test, public ChannelCoreRig {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = {bytes_file_of("speech/a.str", std::vector<uint8_t>(64, 1))};
    // Files a derived fixture put into extra_files join the image here. After the open below, a
    // later addition would have no effect on the rig.
    files.insert(files.end(), extra_files.begin(), extra_files.end());
    ASSERT_TRUE(rig.open(files));
    start_channels(rig.service, 4);
    // A fatal assertion inside a helper returns from that helper only, so SetUp has to ask and
    // stop by itself. group then stays null, which TearDown reads as nothing to release.
    if (HasFatalFailure()) return;
    group = &device.channels;
    sound_play_params_init(&params);
    ASSERT_EQ(speech_channels_init(&table, SPEECH_CHANNELS), 0);
  }
  // Closes what a test left open (also after a failed assertion), then the group.
  void TearDown() override {
    // The array is null when SetUp failed early or when a test closed the whole table, so it is
    // checked before any entry is read.
    for (uint64_t i = 0; table.channels && i < table.count; ++i) {
      SpeechChannel* c = table.channels[i];
      if (!c) continue;
      // A test that failed midway can leave a borrow or the refresh flag behind, and either one
      // makes the close answer ZARN_EBUSY. Both are cleared by force so that the wait below can
      // end.
      c->borrows = 0;
      table.refresh_busy = 0;
      EXPECT_TRUE(speech_channel_close_waiting(&table, i));
    }
    // Comes after the closes: a held record is closed by then, so giving up its last reference
    // frees it.
    for (SpeechChannel* held : held_refs) speech_channel_release_ref(held);
    free(table.channels);
    // The speech channels above sit on channels of this group, so the group goes after them and
    // before the core.
    if (group && group->channels) {
      EXPECT_TRUE(release_group(group));
      EXPECT_EQ(channel_group_destroy(group), 0);
    }
    stop_core();
  }
  // Returns the result code of the open, so tests can use it for refusals too. The record keeps
  // the level pointer itself, so the float behind it must stay alive for as long as the table is
  // refreshed.
  int open(uint64_t index, int8_t base, const float* level) {
    return speech_channel_open(&table, index, group, &params, base, level, SPEECH_CHANNEL_BUFFER);
  }
  std::vector<XisoInputFile> extra_files;  // set before SetUp runs
  StreamServiceRig rig;
  ChannelGroup* group = nullptr;
  SoundPlayParams params = {};
  SpeechChannelTable table = {};
  // References a test still holds. A test adds its pointer right after the retain and takes it out
  // before releasing it itself, so that a failed assertion in between leaks nothing and a passed
  // test releases nothing twice.
  std::vector<SpeechChannel*> held_refs;
};

TEST_F(SpeechChannelTest, OpenMakesTheRecordAndItsStreamChannel) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechChannel* c = table.channels[0];
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->group, group);
  EXPECT_GE(c->channel_index, 0);
  EXPECT_EQ(c->stream_index, c->channel_index);
  // The record's buffer is larger than the size asked for, by a fixed block of state bytes. That
  // sum is what overflows in the refusal with UINT64_MAX - 10 further down.
  EXPECT_EQ(c->buffer_size, SPEECH_CHANNEL_BUFFER + SPEECH_CHANNEL_STATE_BYTES);
  EXPECT_EQ(c->base_volume, 100);
  EXPECT_EQ(c->level, &level);
  EXPECT_NE(group->channels[c->channel_index].stream, nullptr);

  EXPECT_EQ(open(0, 100, &level), ZARN_EINVAL) << "the entry exists";
  EXPECT_EQ(open(3, 100, &level), ZARN_EINVAL) << "outside count";
  // Adding the state bytes to this size would wrap to a small number. The open is refused and
  // entry 1 stays empty, so no half-made record remains for the closes to find.
  EXPECT_EQ(speech_channel_open(&table, 1, group, &params, 1, &level, UINT64_MAX - 10), ZARN_EOVERFLOW);
  EXPECT_EQ(table.channels[1], nullptr);
  // The flag belongs to the whole table: entry 1 is free and inside the count, yet no channel may
  // be opened once the table is closing.
  table.closing = 1;
  EXPECT_EQ(open(1, 100, &level), ZARN_EBUSY);
  table.closing = 0;
}

TEST_F(SpeechChannelTest, RefreshAppliesBaseVolumeTimesLevel) {
  // Expected volumes at base 100: 1.5 gives 150, held to 127, and -1.0 gives -100, held to 0. The
  // floats are read through the pointers the channels keep, so changing a variable later changes
  // the next refresh.
  float high = 1.5f, low = -1.0f, half = 0.5f;
  ASSERT_EQ(open(0, 100, &high), 0);
  ASSERT_EQ(open(1, 100, &low), 0);
  ASSERT_EQ(open(2, 100, nullptr), 0);  // without level: left alone
  SpeechChannelStep step{};
  ASSERT_EQ(speech_channels_refresh(&table, &step), 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(group->channels[table.channels[0]->channel_index].params.volume, 127);
  EXPECT_EQ(group->channels[table.channels[1]->channel_index].params.volume, 0);
  // A completed walk leaves nothing behind: no volume waiting to be applied, no walk in progress
  // and no claim on the table. The next call therefore begins again at entry 0.
  EXPECT_EQ(table.channels[0]->volume_pending, 0u);
  EXPECT_EQ(table.refresh_active, 0u);
  EXPECT_EQ(table.refresh_busy, 0u);
  // The class level is read again every frame.
  ASSERT_EQ(speech_channel_set_level(&table, 0, &half), 0);
  // Switching the pointer does not touch the stream by itself; the volume follows at this refresh,
  // 100 x 0.5 = 50.
  ASSERT_EQ(speech_channels_refresh(&table, &step), 0);
  EXPECT_EQ(group->channels[table.channels[0]->channel_index].params.volume, 50);

  // A busy channel holds the walk where it is; the next frame finishes it.
  group->channels[table.channels[1]->channel_index].busy = 1;
  // Changed through the variable alone, without another set_level: once the channel is free the
  // refresh makes it 100 x 0.25 = 25.
  low = 0.25f;
  // Entry 0 is done and entry 1 refuses, so the cursor stops at 1. The next call resumes there
  // rather than starting over, and a passing refusal is kept apart from refresh_error.
  EXPECT_EQ(speech_channels_refresh(&table, &step), ZARN_EBUSY);
  group->channels[table.channels[1]->channel_index].busy = 0;
  EXPECT_EQ(step.done, 0);
  EXPECT_EQ(table.refresh_cursor, 1u);
  EXPECT_EQ(table.refresh_error, 0) << "busy is not a failure";
  ASSERT_EQ(speech_channels_refresh(&table, &step), 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(group->channels[table.channels[1]->channel_index].params.volume, 25);

  // Either flag alone turns the refresh away: refresh_busy while another refresh has the table,
  // closing once the channels are being taken down.
  table.refresh_busy = 1;
  EXPECT_EQ(speech_channels_refresh(&table, &step), ZARN_EBUSY);
  table.refresh_busy = 0;
  table.closing = 1;
  EXPECT_EQ(speech_channels_refresh(&table, &step), ZARN_EBUSY);
  table.closing = 0;
}

TEST_F(SpeechChannelTest, AStopRequestStopsTheStreamInsteadOfRefreshing) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechChannel* c = table.channels[0];
  int32_t gc = c->channel_index;
  // The limit itself does not count as a request. It takes a value above it, such as the + 1 set
  // below, to turn the refresh of this channel into a stop.
  c->stop_request = SPEECH_CHANNEL_STOP_REQUEST;  // not above: an ordinary refresh
  SpeechChannelStep step{};
  ASSERT_EQ(speech_channels_refresh(&table, &step), 0);
  EXPECT_EQ(c->stop_request, SPEECH_CHANNEL_STOP_REQUEST);
  EXPECT_NE(group->channels[gc].stream, nullptr);
  c->stop_request = SPEECH_CHANNEL_STOP_REQUEST + 1;
  int rc = ZARN_EBUSY;
  // The stop may need several refresh calls, each answering ZARN_EBUSY until the stream is let go.
  // The deadline turns a stop that never ends into a failure at the check of rc instead of a
  // hanging test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) rc = speech_channels_refresh(&table, &step);
  EXPECT_EQ(rc, 0);
  // The request is cleared once the stop has finished; left in place, it would stop the next
  // stream on this channel as well.
  EXPECT_EQ(c->stop_request, 0u);
  EXPECT_EQ(group->channels[gc].stream, nullptr) << "the stream channel is released";
}

TEST_F(SpeechChannelTest, ASlotsReferenceKeepsTheClosedRecordUntilItsRelease) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechChannel* a = nullptr;
  SpeechChannel* b = nullptr;
  // Two slots take the same record. refs counts these retains and not the table's own hold, which
  // is why it reads 2 here and not 3.
  ASSERT_EQ(speech_channel_retain(&table, 0, &a), 0);
  ASSERT_EQ(speech_channel_retain(&table, 0, &b), 0);
  // One entry is enough, as b is given back a few lines down. It lets TearDown release a if an
  // assertion ends the test early.
  held_refs = {a};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refs, 2u);
  ASSERT_EQ(speech_channel_release_ref(b), 0);
  SpeechChannelStep step{};
  // A reference does not hold back a close, unlike a borrow. The close takes the record out of the
  // table and drops its buffer, and leaves the memory to the last holder.
  ASSERT_EQ(speech_channel_close(&table, 0, &step), 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(table.channels[0], nullptr);
  // The record lives on, closed, for the slot that still holds it (ASan: no use after free).
  EXPECT_EQ(a->closed, 1u);
  EXPECT_EQ(a->refs, 1u);
  EXPECT_EQ(a->buffer, nullptr);
  int32_t done = 0;
  EXPECT_EQ(speech_channel_stop_step(a, &done), 0);
  EXPECT_EQ(done, 1) << "a closed channel stops at once";
  SpeechVoiceStatus st{};
  // Asking a closed channel about an item is no error: the call returns 0 and the answer is in the
  // status code. Item 5 was never queued here.
  EXPECT_EQ(speech_channel_item_query(a, 5, &st), 0);
  EXPECT_EQ(st.code, -8);
  // Emptied before the release below, which frees the record; TearDown would otherwise release
  // freed memory.
  held_refs.clear();
  EXPECT_EQ(speech_channel_release_ref(a), 0);  // frees it (ASan: no leak)
}

TEST_F(SpeechChannelTest, TheLastReleaseOfAnOpenChannelKeepsTheRecord) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechChannel* a = nullptr;
  ASSERT_EQ(speech_channel_retain(&table, 0, &a), 0);
  // An open record with no references is not garbage, as the table still owns it. The free needs
  // both conditions, closed and without references, whichever comes last.
  ASSERT_EQ(speech_channel_release_ref(a), 0);
  // The table still owns it (ASan: a freed record would fail here).
  ASSERT_EQ(table.channels[0], a);
  EXPECT_EQ(a->refs, 0u);
  // At zero the count is refused instead of being taken down further; an unsigned count would wrap
  // and the record could never be freed.
  EXPECT_EQ(speech_channel_release_ref(a), ZARN_EINVAL) << "no reference left";
  // The refused release must not have harmed the record, so it can still be retained and released
  // as before.
  ASSERT_EQ(speech_channel_retain(&table, 0, &a), 0);
  EXPECT_EQ(a->refs, 1u);
  ASSERT_EQ(speech_channel_release_ref(a), 0);
}

TEST_F(SpeechChannelTest, BorrowsHoldBackClosingAndTheClose) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechHandle h{};
  // A borrow is stronger than a reference: it keeps the channel itself open, where a reference
  // keeps only the memory of its record.
  ASSERT_EQ(speech_channel_borrow(&table, 0, &h), 0);
  EXPECT_EQ(h.channel, table.channels[0]);
  int32_t borrowed = 0;
  // The mark is made even though the call answers ZARN_EBUSY. New references and borrows are
  // refused from here on, so the number of borrows can only fall and the caller can simply try
  // again.
  EXPECT_EQ(speech_channel_mark_closing(&table, 0, &borrowed), ZARN_EBUSY);
  EXPECT_EQ(borrowed, 1);
  EXPECT_EQ(table.channels[0]->closing, 1u);
  SpeechChannel* ref = nullptr;
  EXPECT_EQ(speech_channel_retain(&table, 0, &ref), ZARN_EBUSY) << "closing takes no new slot";
  SpeechHandle h2{};
  EXPECT_EQ(speech_channel_borrow(&table, 0, &h2), ZARN_EBUSY);
  SpeechChannelStep step{};
  // The refused close must leave the entry in the table, as the handle still points at the record
  // and has to return its borrow to it.
  EXPECT_EQ(speech_channel_close(&table, 0, &step), ZARN_EBUSY);
  EXPECT_EQ(step.done, 0);
  ASSERT_NE(table.channels[0], nullptr);
  EXPECT_EQ(speech_channel_return(h.channel), 0);
  // A second return is refused for the same reason as a release at zero: the count must not go
  // below nothing.
  EXPECT_EQ(speech_channel_return(h.channel), ZARN_EINVAL) << "no borrow left";
  EXPECT_EQ(speech_channel_mark_closing(&table, 0, &borrowed), 0);
  EXPECT_EQ(borrowed, 0);
  // The borrow is gone but a refresh may still be walking the table, and that walk must not lose a
  // record under its feet. This is a second, separate reason for the close to wait.
  table.refresh_busy = 1;
  EXPECT_EQ(speech_channel_close(&table, 0, &step), ZARN_EBUSY);
  table.refresh_busy = 0;
}

TEST_F(SpeechChannelTest, CloseAllClosesEveryChannelAndWaitsForBorrows) {
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  ASSERT_EQ(open(2, 100, &level), 0);
  SpeechChannel* held = nullptr;
  ASSERT_EQ(speech_channel_retain(&table, 2, &held), 0);
  // A plain reference on channel 2, beside the borrow on channel 0, shows which of the two makes
  // the closing wait.
  held_refs = {held};
  SpeechHandle h{};
  ASSERT_EQ(speech_channel_borrow(&table, 0, &h), 0);
  SpeechChannelStep step{};
  // The table's closing mark stays set while close_busy is dropped again, so the same call can be
  // repeated later and pick up the work.
  EXPECT_EQ(speech_channels_close_all(&table, &step), ZARN_EBUSY) << "channel 0 is borrowed";
  EXPECT_EQ(step.done, 0);
  EXPECT_EQ(table.closing, 1u);
  EXPECT_EQ(table.close_busy, 0u);
  float other = 2.0f;
  EXPECT_EQ(open(1, 100, &other), ZARN_EBUSY) << "no new channel while closing";
  ASSERT_EQ(speech_channel_return(h.channel), 0);
  // Refresh walk interrupted with a stream stop pending on channel 2.
  table.refresh_active = 1;
  // Pretends that a refresh was cut off at entry 2 while stopping its stream. Refreshing is
  // refused during closing, so nobody else can finish this walk: the closing has to clear its
  // state.
  table.refresh_cursor = 2;
  table.stop_pending = 1;
  int rc = ZARN_EBUSY;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) rc = speech_channels_close_all(&table, &step);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(step.done, 1);
  // Once the last channel is closed the array itself goes too. TearDown relies on the null pointer
  // to skip its own closes.
  EXPECT_EQ(table.channels, nullptr);
  EXPECT_EQ(table.refresh_active, 0u);
  EXPECT_EQ(table.stop_pending, 0u);
  EXPECT_EQ(held->closed, 1u) << "the slot's record outlives the table";
  // Goes over the whole group, not just the two channels used here, so a stream left on any of
  // them shows up.
  for (uint64_t i = 0; i < group->count; ++i) EXPECT_EQ(group->channels[i].stream, nullptr) << i;
}

TEST_F(SpeechChannelTest, HandleStopBorrowsVoiceZerosChannelUntilItsStreamIsReleased) {
  float level = 1.0f;
  ASSERT_EQ(open(1, 100, &level), 0);
  SoundTimerTable timers{};
  timers.engine = core->engine;
  SpeechRuntime rt{};
  SpeechRuntime* slot = nullptr;
  ASSERT_EQ(speech_runtime_init(&rt, &slot), 0);
  rt.timers = &timers;
  SpeechVoice voice{};
  voice.channels = &table;
  voice.channel = 1;
  // Whatever the test leaves is undone, also after a failed assertion.
  struct Guard {
    SpeechRuntime* rt;
    // Runs when the test body ends, before TearDown. The borrow taken by an unfinished stop has to
    // be returned to its record first. Only the voices array is freed, because the voice itself is
    // a local of the test.
    ~Guard() {
      if (rt->own_handle.channel) speech_channel_return(rt->own_handle.channel);
      free(rt->voices);
    }
  } guard{&rt};
  SpeechStepResult res{};
  ASSERT_EQ(speech_stop(&rt, &res), 0);
  EXPECT_EQ(res.done, 1) << "without voice 0 there is nothing to stop";

  rt.voices[0] = &voice;
  // The voice is tied up in two ways in turn, by its busy flag and by a launch under way. Each
  // alone must keep the stop from starting.
  voice.busy = 1;
  EXPECT_EQ(speech_stop(&rt, &res), ZARN_EBUSY);
  voice.busy = 0;
  voice.launch.stage = 1;
  EXPECT_EQ(speech_stop(&rt, &res), ZARN_EBUSY);
  voice.launch.stage = 0;
  SpeechHandle other{};
  // The runtime stops one handle at a time and current_handle names it. A stop for anything else
  // has to wait until it is null again.
  rt.current_handle = &other;
  EXPECT_EQ(speech_stop(&rt, &res), ZARN_EBUSY) << "another handle is being stopped";
  rt.current_handle = nullptr;
  // Bound by hand, without a borrow and without being current. Such a handle does not come from a
  // stop in progress, so it is refused as a wrong argument and not as busy.
  SpeechHandle bound{};
  bound.channel = table.channels[1];
  EXPECT_EQ(speech_handle_stop(&rt, &bound, 0, &res), ZARN_EINVAL) << "bound but not current";
  SpeechHandle unbound{};
  // An unbound handle has no stream to wait for, so its stop ends at once. The error moves to the
  // result and is cleared in the handle, so it is reported once.
  unbound.first_error = 5;
  ASSERT_EQ(speech_handle_stop(&rt, &unbound, 1, &res), 0);
  EXPECT_EQ(res.done, 1);
  EXPECT_EQ(res.first_error, 5) << "the handle's errors go to the result";
  EXPECT_EQ(unbound.first_error, 0u);
  EXPECT_EQ(table.channels[1]->borrows, 0u);

  // The number is copied out so that the group's channel can be checked after the stop, whatever
  // happened to the record.
  int32_t gc = table.channels[1]->channel_index;
  ASSERT_NE(group->channels[gc].stream, nullptr);
  int rc = ZARN_EBUSY;
  int calls = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
    rc = speech_stop(&rt, &res);
    ++calls;
    // While the stop is unfinished the runtime keeps its own handle current, with exactly one
    // borrow. A repeated call must go on with that borrow: taking a new one each time would leave
    // the channel impossible to close.
    if (rc == ZARN_EBUSY) {
      EXPECT_EQ(rt.current_handle, &rt.own_handle);
      EXPECT_EQ(table.channels[1]->borrows, 1u);
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(res.done, 1);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(rt.current_handle, nullptr);
  EXPECT_EQ(rt.own_handle.channel, nullptr);
  EXPECT_EQ(table.channels[1]->borrows, 0u);
  EXPECT_EQ(group->channels[gc].stream, nullptr) << "the stream channel is released";
  rt.voices[0] = nullptr;
}

TEST_F(SpeechChannelTest, AVoiceIsReadyWhenItsChannelHasNoQueuedItem) {
  SoundTimerTable timers{};
  timers.engine = core->engine;
  SpeechRuntime rt{};
  SpeechRuntime* slot = nullptr;
  ASSERT_EQ(speech_runtime_init(&rt, &slot), 0);
  rt.timers = &timers;
  struct Guard {
    SpeechRuntime* rt;
    ~Guard() { free(rt->voices); }
  } guard{&rt};
  SpeechVoice voice{};
  voice.channels = &table;
  voice.channel = 0;
  // Starts at -1, a value the call does not give, so a 0 or 1 below must have been written by it.
  int32_t ready = -1;
  // The runtime has two voices, 0 and 1, so 2 is the first index outside.
  EXPECT_EQ(speech_voice_ready(&rt, 2, &ready), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_ready(&rt, 0, nullptr), ZARN_EINVAL);
  ASSERT_EQ(speech_voice_ready(&rt, 0, &ready), 0);
  EXPECT_EQ(ready, 0) << "no voice";
  // The voice names channel 0 while the table has nothing there. That counts as ready, whereas a
  // missing voice does not.
  rt.voices[0] = &voice;
  ASSERT_EQ(speech_voice_ready(&rt, 0, &ready), 0);
  EXPECT_EQ(ready, 1) << "no channel yet";
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  ASSERT_EQ(speech_voice_ready(&rt, 0, &ready), 0);
  EXPECT_EQ(ready, 1) << "nothing queued";
  AdpcmTestItem item;
  item.codec = 10;
  item.blocks = {4, 4};
  item.seed = 3;
  std::vector<uint8_t> bytes = adpcm_test_item(item);
  SharedBuffer* buffer = stream_shared_buffer(bytes);
  ChannelItemResult q = sound_channel_queue_memory(group, (uint32_t)table.channels[0]->channel_index, buffer, 0, 0);
  shared_buffer_release(&buffer);
  ASSERT_EQ(q.error, 0);
  ASSERT_EQ(speech_voice_ready(&rt, 0, &ready), 0);
  EXPECT_EQ(ready, 0) << "one item, not yet playing";
  // A voice being stopped gives ZARN_EBUSY and no answer, so the caller asks again later.
  voice.stopping = 1;
  EXPECT_EQ(speech_voice_ready(&rt, 0, &ready), ZARN_EBUSY);
  voice.stopping = 0;
  rt.voices[0] = nullptr;
}

}  // namespace

namespace {

// Voice 0 of a runtime over the fixture's channel group, its speech system and speech data.
class SpeechVoiceCreateTest : public SpeechChannelTest {
 public:
  // The files have to be chosen in the constructor, since the base SetUp builds the image from
  // them. Without them the voice's configuration cannot be loaded, which is what the derived
  // fixture below wants.
  explicit SpeechVoiceCreateTest(bool with_config = true) {
    if (with_config) extra_files = speech_voice_files();
  }
  void SetUp() override {
    SpeechChannelTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sound_params_init(&params_stack), 0);
    timers.engine = core->engine;
    runtime.timers = &timers;
    ASSERT_EQ(speech_runtime_init(&runtime, &holder), 0);
    ASSERT_EQ(speech_bank_table_create(&archives.banks), 0);
    ASSERT_EQ(speech_system_create(&system, &context, archives.tables, &random), 0);
    // Linked only after the system was created over the list's tables. Creating a voice refuses a
    // list without this pointer, so the step cannot be left out.
    archives.system = &system;
  }
  // The voice release is not the runtime's yet: the test takes the voice apart itself.
  void TearDown() override {
    // A finished voice stands in voices[0] and a failed one in voice_building. The array is
    // checked first, because a test may already have retired the runtime.
    SpeechVoice* v = runtime.voices ? runtime.voices[0] : nullptr;
    if (!v) v = runtime.voice_building;
    if (v) {
      // The order matters: the banks are let go, the event tables that were filled from the
      // configuration are cleared, and then the configuration is closed in steps. Sixteen steps
      // bound the loop, so a close that gets stuck fails the check of done.
      EXPECT_EQ(speech_config_release_banks(&v->config), 0);
      speech_event_tables_clear(archives.tables);
      SpeechCloseStatus s = {};
      for (int i = 0; i < 16 && !s.done; ++i) speech_config_close_step(&v->config, &s);
      EXPECT_EQ(s.done, 1);
      free(v);
      if (runtime.voices) runtime.voices[0] = nullptr;
      runtime.voice_building = nullptr;
    }
    SpeechStepResult out = {};
    // Needs both voice pointers cleared above, as the runtime refuses to retire while it has a
    // voice. Some tests have retired it already, so this must also work a second time.
    EXPECT_EQ(speech_runtime_retire(&runtime, &out), 0);
    EXPECT_EQ(out.done, 1);
    speech_system_reset(&system);
    EXPECT_EQ(speech_bank_table_destroy(&archives.banks), 0);
    sound_params_free(&params_stack);
    // Last, because the channel that create opened in the table belongs to the base fixture and is
    // closed there, before the group and the core go.
    SpeechChannelTest::TearDown();
  }
  int create(const float* level) {
    return speech_voice_create(&runtime, &params_stack, &table, group, rig.service, &priority, &archives, level);
  }
  SoundParams params_stack = {};
  SoundTimerTable timers = {};
  SpeechRuntime runtime = {};
  SpeechRuntime* holder = nullptr;
  SpeechArchiveList archives = {};
  HostContext context = {};
  GameRandom random = {};
  SpeechSystem system = {};
  int32_t priority = 20;
};

class SpeechVoiceCreateWithoutConfig : public SpeechVoiceCreateTest {
 public:
  SpeechVoiceCreateWithoutConfig() : SpeechVoiceCreateTest(false) {}
};

TEST_F(SpeechVoiceCreateTest, OpensChannelZeroReadsTheConfigurationAndBecomesVoiceZero) {
  float level = 0.5f;
  // The two refused lists differ: one is null, the other exists but has no system. Neither call
  // may open channel 0 or leave a voice behind, or the real creation below would fail.
  EXPECT_EQ(speech_voice_create(&runtime, &params_stack, &table, group, rig.service, &priority, nullptr, &level),
            ZARN_EINVAL);
  SpeechArchiveList alone = {};
  EXPECT_EQ(speech_voice_create(&runtime, &params_stack, &table, group, rig.service, &priority, &alone, &level),
            ZARN_EINVAL)
      << "no speech system over the list";
  // A stop in progress turns creation away before a voice is allocated, as voice_building still
  // being null shows.
  runtime.stop_active = 1;
  EXPECT_EQ(create(&level), ZARN_EBUSY);
  runtime.stop_active = 0;
  EXPECT_EQ(runtime.voice_building, nullptr);

  ASSERT_EQ(create(&level), 0);
  SpeechVoice* v = runtime.voices[0];
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(runtime.voice_building, nullptr);
  // The one reference is the runtime's own. Timer entries and callbacks add theirs to it later.
  EXPECT_EQ(v->refs, 1u);
  EXPECT_EQ(v->prefetch_due, 1u);
  EXPECT_EQ(v->busy, 0u);
  // Creation works inside a pushed parameter frame. A frame left on the stack would change the
  // parameters for everybody after it, so both the voice's mark and the depth must be back at
  // empty.
  EXPECT_EQ(v->params_pushed, 0u);
  EXPECT_EQ(params_stack.depth, -1) << "the frame is popped";
  SpeechChannel* c = table.channels[0];
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->level, &level);
  EXPECT_EQ(c->base_volume, params_stack.head.volume) << "the frame's volume before the scaling";
  EXPECT_NE(c->archive_index, nullptr) << "the BIGFILE archive on the voice's channel";
  EXPECT_EQ(v->config.base_count, 1u);
  const char* name = nullptr;
  EXPECT_EQ(speech_config_bank_name(&v->config, 0, &name), 0);
  EXPECT_STREQ(name, "crowd");
  EXPECT_EQ(create(&level), ZARN_EINVAL) << "voice 0 exists";
}

TEST_F(SpeechVoiceCreateWithoutConfig, AFailedConfigurationLeavesTheVoiceBeingBuilt) {
  float level = 1.0f;
  // The failure comes after channel 0 was opened. The voice is not published and not thrown away
  // either: it waits in voice_building, no longer busy, so that the release can take it and its
  // channel.
  EXPECT_EQ(create(&level), 120);
  EXPECT_EQ(runtime.voices[0], nullptr);
  ASSERT_NE(runtime.voice_building, nullptr);
  EXPECT_EQ(runtime.voice_building->busy, 0u);
  EXPECT_NE(table.channels[0], nullptr) << "the channel stays for the release";
  // Refused as a wrong call and not as busy, because trying again would not help: the failed voice
  // must be released first.
  EXPECT_EQ(create(&level), ZARN_EINVAL) << "a voice is being built";
  SpeechStepResult out = {};
  EXPECT_EQ(speech_runtime_retire(&runtime, &out), ZARN_EBUSY);
}

}  // namespace

namespace {

TEST_F(SpeechVoiceCreateTest, QueuesLinesFromTheArchiveOrAsFiles) {
  float level = 1.0f;
  SpeechQueueItem item = {};
  EXPECT_EQ(speech_channel_queue(&table, 0, "line.str", 0, 0, &item), ZARN_EINVAL) << "no channel";
  // item started out zeroed, so -1 shows that a refused call writes it; 0 could be taken for a
  // real item number.
  EXPECT_EQ(item.item, -1);
  // A record in the table without a stream channel, a state that open does not leave. It comes
  // from calloc because TearDown closes it through the table like any other record.
  SpeechChannel* bare = static_cast<SpeechChannel*>(calloc(1, sizeof(SpeechChannel)));
  bare->channel_index = SPEECH_CHANNEL_UNOPENED;
  bare->stream_index = -1;
  table.channels[1] = bare;
  EXPECT_EQ(speech_channel_queue(&table, 1, "speech/a.str", 0, 0, &item), ZARN_EINVAL) << "no stream channel";
  EXPECT_EQ(item.accepted, 0);
  ASSERT_EQ(open(0, 100, &level), 0);
  // No archive is open on the channel yet, so the name is taken as a file of its own, the one
  // every image has.
  ASSERT_EQ(speech_channel_queue(&table, 0, "speech/a.str", 0, -1, &item), 0);
  EXPECT_GE(item.item, 0);
  EXPECT_EQ(item.accepted, 1);
  const uint32_t read_priority = 20;
  ASSERT_EQ(speech_channel_open_archive(&table, 0, rig.service, "audio/speech.big", &read_priority), 0);
  SpeechQueueItem member = {};
  // The same call now looks into the archive first. The name is in capitals, while other tests ask
  // for the same line in small letters.
  ASSERT_EQ(speech_channel_queue(&table, 0, "LINE.STR", 4, -1, &member), 0);
  EXPECT_EQ(member.accepted, 1);
  EXPECT_NE(member.item, item.item);
  SpeechQueueItem absent = {};
  // A name the archive does not have is still accepted, so an accepted item does not prove that
  // the line was found.
  EXPECT_EQ(speech_channel_queue(&table, 0, "none.str", 0, -1, &absent), 0) << "the archive from its start";
  EXPECT_EQ(absent.accepted, 1);
  EXPECT_EQ(speech_channel_queue(&table, 0, nullptr, 0, 0, &absent), ZARN_EINVAL);
  EXPECT_EQ(speech_channel_queue(&table, 0, "x", 0, 0, nullptr), ZARN_EINVAL);
  table.channels[0]->closing = 1;
  EXPECT_EQ(speech_channel_queue(&table, 0, "line.str", 0, 0, &absent), ZARN_EBUSY);
  table.channels[0]->closing = 0;
}

}  // namespace

namespace {

// Runs a resumable voices step until done or a two-minute deadline; the last result stays.
template <typename Step>
int until_done(Step step, SpeechStepResult* out) {
  // Returns at the first result that is not ZARN_EBUSY, even if done is still 0, so callers check
  // both. The short sleep leaves the processor to the threads that finish the streams.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = ZARN_EBUSY;
  while (std::chrono::steady_clock::now() < deadline) {
    rc = step(out);
    if (out->done || rc != ZARN_EBUSY) return rc;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return rc;
}

TEST_F(SpeechVoiceCreateTest, TheStopWaitsForAPlaybackCallbackThenClosesTheVoicesChannel) {
  float level = 1.0f;
  ASSERT_EQ(create(&level), 0);
  SpeechVoice* v = runtime.voices[0];
  EXPECT_EQ(speech_runtime_holds_voices(&runtime), 1);
  // A playback callback's data holds a handle bound to the voice's channel.
  SpeechHandle callback = {};
  // The borrow stands in for the callback's data; the test gives it back itself when the callback
  // is meant to have run.
  ASSERT_EQ(speech_channel_borrow(&table, 0, &callback), 0);
  int32_t busy = 0;
  SpeechStepResult out = {};
  EXPECT_EQ(speech_voices_stop(&runtime, &busy, &out), ZARN_EBUSY);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(out.done, 0);
  // stop_active stays set between calls. It makes the stop resumable, and it also shuts out the
  // release and new cues until the stop has finished.
  EXPECT_EQ(runtime.stop_active, 1u);
  EXPECT_EQ(speech_voices_stop(&runtime, &busy, &out), ZARN_EBUSY) << "until the callback ran";
  SpeechStepResult other = {};
  EXPECT_EQ(speech_voices_release(&runtime, &other), ZARN_EBUSY) << "the other mode while one is active";
  int32_t admitted = 1;
  EXPECT_EQ(speech_cue_admit(&runtime, 0, 1, nullptr, 12, 0.0f, 0, 0, &admitted), ZARN_EBUSY);
  // The callback is over. Its handle is unbound as well, since the channel it pointed to is closed
  // by the calls that follow.
  ASSERT_EQ(speech_channel_return(table.channels[0]), 0);
  callback.channel = nullptr;
  ASSERT_EQ(until_done([&](SpeechStepResult* r) { return speech_voices_stop(&runtime, &busy, r); }, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(table.channels[0], nullptr) << "the voice's channel is closed";
  EXPECT_EQ(runtime.voices[0], v) << "the stop keeps the voice";
  EXPECT_EQ(runtime.stop_active, 0u);
  EXPECT_EQ(runtime.stopping, 0u);
  EXPECT_EQ(v->busy, 0u);
  SpeechStepResult retired = {};
  // Stopping takes the channel and keeps the voice, so retiring needs the release as a further
  // step.
  EXPECT_EQ(speech_runtime_retire(&runtime, &retired), ZARN_EBUSY) << "voice 0 exists";
}

TEST_F(SpeechVoiceCreateTest, TheReleaseFreesAVoiceOnlyWhenNoCallbackHoldsItAndLetsTheRuntimeRetire) {
  float level = 1.0f;
  ASSERT_EQ(create(&level), 0);
  SpeechVoice* v = runtime.voices[0];
  int32_t busy = 0;
  SpeechStepResult out = {};
  // The stop goes first so that the voice's channel is closed before the release takes the voice
  // itself.
  ASSERT_EQ(until_done([&](SpeechStepResult* r) { return speech_voices_stop(&runtime, &busy, r); }, &out), 0);
  speech_event_tables_clear(archives.tables);
  // Two states that mean the voice is in use, tried one after the other. Each is put back before
  // the next, so every refusal has a single cause.
  v->params_pushed = 1;
  EXPECT_EQ(speech_voices_release(&runtime, &out), ZARN_EBUSY) << "a voice holding a parameter frame";
  v->params_pushed = 0;
  v->busy = 1;
  EXPECT_EQ(speech_voices_release(&runtime, &out), ZARN_EBUSY);
  v->busy = 0;
  // A playback callback still holds a reference: the record outlives the release.
  ++v->refs;
  ASSERT_EQ(until_done([&](SpeechStepResult* r) { return speech_voices_release(&runtime, r); }, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.first_error, 0);
  EXPECT_EQ(runtime.voices[0], nullptr);
  EXPECT_EQ(speech_runtime_holds_voices(&runtime), 0);
  // From 2 references to 1. The voice has left the runtime but its memory must stay for the
  // callback, and free_when_idle tells the last holder to free it.
  EXPECT_EQ(v->refs, 1u) << "the runtime's own reference went";
  EXPECT_EQ(v->free_when_idle, 1u);
  // Plays the part of the callback giving up its reference. Nothing else points to the voice now,
  // so TearDown does not find it.
  free(v);
  SpeechStepResult retired = {};
  EXPECT_EQ(speech_runtime_retire(&runtime, &retired), 0);
  EXPECT_EQ(retired.done, 1);
}

TEST_F(SpeechVoiceCreateWithoutConfig, TheReleaseTakesTheVoiceBeingBuiltWithItsLoadError) {
  float level = 1.0f;
  ASSERT_EQ(create(&level), 120);
  ASSERT_NE(runtime.voice_building, nullptr);
  // Planted to follow an error from the voice to the caller: the stop below hands it out as its
  // first error.
  runtime.voice_building->launch.error = 77;
  EXPECT_EQ(speech_runtime_holds_voices(&runtime), 1);
  // The failure of a lost runtime comes before anything else, and the voice is left as it was for
  // the later release.
  runtime.lost = 1;
  runtime.lost_error = 5;
  SpeechStepResult out = {};
  EXPECT_EQ(speech_voices_release(&runtime, &out), 5) << "a lost runtime gives its failure";
  runtime.lost = 0;
  // A frame is still at work on the voices, so the release has to wait, just as it does for a
  // single busy voice.
  runtime.frame_busy = 1;
  EXPECT_EQ(speech_voices_release(&runtime, &out), ZARN_EBUSY);
  runtime.frame_busy = 0;
  int32_t busy = 0;
  ASSERT_EQ(until_done([&](SpeechStepResult* r) { return speech_voices_stop(&runtime, &busy, r); }, &out), 0);
  EXPECT_EQ(out.first_error, 77) << "the first launch error";
  ASSERT_EQ(until_done([&](SpeechStepResult* r) { return speech_voices_release(&runtime, r); }, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(runtime.voice_building, nullptr) << "freed with its last reference";
  EXPECT_EQ(speech_runtime_holds_voices(&runtime), 0);
  SpeechStepResult retired = {};
  EXPECT_EQ(speech_runtime_retire(&runtime, &retired), 0);
}

}  // namespace

namespace {

// Ticks the timer table until the entry is free again (or a bounded number of ticks).
bool tick_until_free(SoundTimerTable* timers, int32_t index, int ticks) {
  // Looks before each tick and once more after the last, so an entry freed by the final tick still
  // counts and one that is already free is not ticked.
  for (int i = 0; i < ticks; ++i) {
    if (timers->entries[index].period == SOUND_TIMER_FREE) return true;
    sound_timer_tick(timers);
  }
  return timers->entries[index].period == SOUND_TIMER_FREE;
}

// Gives the first live entry with this callback, or -1. The period is checked too, so a callback
// pointer left in a free entry is not taken for a live one.
int32_t entry_of(const SoundTimerTable& timers, SoundTimerFn fn) {
  for (int32_t i = 0; i < (int32_t)SOUND_TIMER_ENTRIES; ++i) {
    if (timers.entries[i].period != SOUND_TIMER_FREE && timers.entries[i].callback == fn) return i;
  }
  return -1;
}

TEST_F(SpeechVoiceCreateTest, TheStartCallbackGivesTheCurrentLineItsClassLevelAndThePollWaitsBehindAnother) {
  SoundTimerOwner owner = {};
  owner.engine = core->engine;
  // This test really ticks the timers, so the table is fully set up here; the fixture filled in
  // its engine alone.
  ASSERT_EQ(sound_timer_table_init(&timers, &owner), 0);
  float level = 1.0f;
  ASSERT_EQ(create(&level), 0);
  SpeechVoice* v = runtime.voices[0];
  // A local of the test, linked into a runtime that lives on into TearDown. That is why the last
  // line of the test takes the pointer out again.
  MixBuses mix = {};
  runtime.mix = &mix;
  v->speaker_index = 2;
  SpeechChannel* c = table.channels[0];
  SpeechQueueItem first = {};
  ASSERT_EQ(speech_channel_queue(&table, 0, "line.str", 0, -1, &first), 0);
  SpeechPlaybackPayload payload = {first.item, SPEECH_CLASS_CHARACTER};
  int32_t scheduled = 0;
  // A pending timer entry needs both holds: the reference keeps the voice's memory, the borrow
  // keeps its channel open. They go from 1 to 2 and from 0 to 1, and must come back when the entry
  // ends.
  ASSERT_EQ(speech_playback_schedule(&runtime, v, &payload, 0, 0, &scheduled), 0);
  EXPECT_EQ(scheduled, 1);
  EXPECT_EQ(v->refs, 2u) << "the entry holds the voice";
  EXPECT_EQ(c->borrows, 1u) << "and borrows its channel";
  int32_t start = entry_of(timers, speech_start_callback);
  ASSERT_GE(start, 0);
  ASSERT_TRUE(tick_until_free(&timers, start, 8));
  EXPECT_EQ(c->level, &mix.character[2]) << "the speaker's character level";
  EXPECT_EQ(v->refs, 1u);
  EXPECT_EQ(c->borrows, 0u);
  // A character line without a speaker has no level: the line is not let go.
  v->speaker_index = -1;
  // With the level empty, any write by the callback would show. The line's class is the speaker's
  // and there is no speaker now, so the callback finds no level to set.
  c->level = nullptr;
  ASSERT_EQ(speech_playback_schedule(&runtime, v, &payload, 0, 0, &scheduled), 0);
  start = entry_of(timers, speech_start_callback);
  for (int i = 0; i < 4; ++i) sound_timer_tick(&timers);
  EXPECT_EQ(c->level, nullptr);
  int32_t cancelled = 0;
  // The callback did not finish, so its entry is ended by a cancel. Cancelling gives back what the
  // entry held, which refs being 1 again confirms.
  ASSERT_EQ(sound_timer_cancel(&timers, speech_start_callback, &runtime, &cancelled), 0);
  EXPECT_EQ(v->refs, 1u);
  v->speaker_index = 2;
  c->level = &mix.character[2];

  // Behind an item that is not yet playing the poll keeps looking.
  SpeechQueueItem second = {};
  ASSERT_EQ(speech_channel_queue(&table, 0, "line.str", 0, -1, &second), 0);
  payload = {second.item, SPEECH_CLASS_FRONTEND};
  ASSERT_EQ(speech_playback_schedule(&runtime, v, &payload, 0, 0, &scheduled), 0);
  start = entry_of(timers, speech_start_callback);
  // The start entry ends without having set a level, because its item is second in the queue. The
  // voice stays held, now by the poll's entry.
  ASSERT_TRUE(tick_until_free(&timers, start, 8)) << "not current: the poll takes over";
  int32_t poll = entry_of(timers, speech_poll_callback);
  ASSERT_GE(poll, 0);
  EXPECT_EQ(timers.entries[poll].period, 200);
  // A tick takes 10 off a countdown, so 60 ticks cover about three periods of 200. Nothing is
  // mixed meanwhile, so the first line never starts and each look finds the same state.
  EXPECT_FALSE(tick_until_free(&timers, poll, 60)) << "two items queued, the first not playing";
  EXPECT_EQ(v->refs, 2u);
  EXPECT_EQ(c->level, &mix.character[2]);
  int32_t done = 0;
  ASSERT_EQ(sound_timer_cancel(&timers, speech_poll_callback, &runtime, &done), 0);
  EXPECT_EQ(v->refs, 1u) << "the release gives the voice back";
  EXPECT_EQ(c->borrows, 0u);

  // The count is at its limit, so one more holder is refused instead of wrapping round. It is put
  // back to 1 for TearDown.
  v->refs = SPEECH_BUSY_FULL;
  EXPECT_EQ(speech_playback_schedule(&runtime, v, &payload, 0, 0, &scheduled), ZARN_EOVERFLOW);
  v->refs = 1;
  c->closing = 1;
  EXPECT_EQ(speech_playback_schedule(&runtime, v, &payload, 0, 0, &scheduled), ZARN_EBUSY);
  // The last accepted schedule left this at 1, so the 0 shows that a refusal writes it too.
  EXPECT_EQ(scheduled, 0);
  c->closing = 0;
  runtime.mix = nullptr;
}

}  // namespace

namespace {

// Voice 0's line on channel 0 and the speech slot that follows it, over the fixture's group.
TEST_F(SpeechChannelTest, VoiceZeroSpeaksOnlyWhileItsCurrentLineIsAPlayingSlotOfThatSpeaker) {
  SoundTimerTable timers{};
  timers.engine = core->engine;
  SpeechRuntime rt{};
  SpeechRuntime* holder = nullptr;
  ASSERT_EQ(speech_runtime_init(&rt, &holder), 0);
  rt.timers = &timers;
  // Every slot is initialised, since the search for the line's slot may look at any of them.
  std::vector<SoundSlot> slots(SOUND_SLOTS);
  for (SoundSlot& s : slots) sound_slot_init(&s);
  SoundHost host{};
  host.slots = slots.data();
  struct Guard {
    SpeechRuntime* rt;
    ~Guard() {
      if (rt->voices) rt->voices[0] = nullptr;
      free(rt->voices);
    }
  } guard{&rt};
  int32_t yes = -1, done = -1;
  EXPECT_EQ(speech_voice_speaking(&rt, 7, nullptr), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_stop_speaker(nullptr, 7, &done), ZARN_EINVAL);
  ASSERT_EQ(speech_voice_speaking(&rt, 7, &yes), 0);
  EXPECT_EQ(yes, 0) << "no voice 0";
  ASSERT_EQ(speech_voice_stop_speaker(&rt, 7, &done), 0);
  EXPECT_EQ(done, 1) << "nothing to stop without voice 0";

  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechVoice voice{};
  voice.channels = &table;
  // Voice and line are set up in steps, and each step must still give a plain answer: no voice,
  // then nothing queued, then an item.
  voice.channel = 0;
  rt.voices[0] = &voice;
  ASSERT_EQ(speech_voice_speaking(&rt, 7, &yes), 0);
  EXPECT_EQ(yes, 0) << "nothing queued";
  ASSERT_EQ(speech_voice_stop_speaker(&rt, 7, &done), 0);
  EXPECT_EQ(done, 1) << "no current item";

  SpeechChannel* c = table.channels[0];
  AdpcmTestItem item;
  item.codec = 10;
  item.blocks = {4, 4};
  item.seed = 5;
  std::vector<uint8_t> bytes = adpcm_test_item(item);
  SharedBuffer* buffer = stream_shared_buffer(bytes);
  ChannelItemResult q = sound_channel_queue_memory(group, (uint32_t)c->channel_index, buffer, 0, 0);
  shared_buffer_release(&buffer);
  ASSERT_EQ(q.error, 0);
  ASSERT_GE(q.id, 0);
  SpeechStreamState st{};
  ASSERT_EQ(speech_channel_stream_state(&table, 0, &st), 0);
  EXPECT_EQ(st.queued, 1u);
  // The first queued item is the current one even before it plays, which is enough for the checks
  // on the slots below.
  EXPECT_EQ(st.current_item, q.id);
  EXPECT_EQ(speech_channel_stream_state(&table, 3, &st), ZARN_EINVAL);
  SpeechItemState is{};
  ASSERT_EQ(speech_channel_item_state(&table, 0, &is), 0);
  EXPECT_EQ(is.state, 1) << "queued, not yet playing";
  ASSERT_EQ(speech_channel_item_state(&table, 1, &is), 0);
  EXPECT_EQ(is.state, 0) << "an empty entry gives zeros";

  // The earlier calls worked without a host because there was no item to look up. With a current
  // item the slots are needed.
  ASSERT_EQ(speech_voice_speaking(&rt, 7, &yes), ZARN_EINVAL) << "an item plays but no sound host is linked";
  rt.host = &host;
  // Any index would do. The slot is filled by hand to match the current item in every respect:
  // kind, id, playing, channel and speaker.
  SoundSlot& s = slots[5];
  s.kind = SOUND_SLOT_SPEECH;
  s.id = q.id;
  s.playing = 1;
  s.speech = c;
  s.owner = {SOUND_OWNER_SPEAKER, nullptr, 7};
  SpeechChannel other{};
  // Each row breaks one condition of the match. The first changes nothing and is the only one that
  // must say yes; the second keeps the slot and asks for a different speaker.
  struct Row {
    const char* what;
    void (*change)(SoundSlot*, SpeechChannel*);
    int32_t speaker;
    int32_t speaking;
  } rows[] = {
      {"its speaker", [](SoundSlot*, SpeechChannel*) {}, 7, 1},
      {"another speaker", [](SoundSlot*, SpeechChannel*) {}, 3, 0},
      {"not playing", [](SoundSlot* x, SpeechChannel*) { x->playing = 0; }, 7, 0},
      {"an owner object", [](SoundSlot* x, SpeechChannel*) { x->owner.kind = SOUND_OWNER_OBJECT; }, 7, 0},
      {"another channel's slot", [](SoundSlot* x, SpeechChannel* o) { x->speech = o; }, 7, 0},
      {"another item", [](SoundSlot* x, SpeechChannel*) { x->id += 256; }, 7, 0},
      {"a free slot", [](SoundSlot* x, SpeechChannel*) { x->kind = SOUND_SLOT_FREE; }, 7, 0},
  };
  for (const Row& r : rows) {
    SoundSlot saved = s;
    r.change(&s, &other);
    ASSERT_EQ(speech_voice_speaking(&rt, r.speaker, &yes), 0) << r.what;
    EXPECT_EQ(yes, r.speaking) << r.what;
    // The stop is tried only where nothing matches. On the matching row it would end the stream
    // that the later rows still need.
    if (!r.speaking) {
      ASSERT_EQ(speech_voice_stop_speaker(&rt, r.speaker, &done), 0) << r.what;
      EXPECT_EQ(done, 0) << r.what << ": a line that is not this speaker's is left alone";
    }
    s = saved;
  }
  ASSERT_NE(group->channels[c->channel_index].stream, nullptr) << "nothing was stopped";

  // Three marks of a voice in use, one at a time, while the slot matches again. The stop must
  // refuse each time and leave done at 0.
  voice.busy = 1;
  EXPECT_EQ(speech_voice_stop_speaker(&rt, 7, &done), ZARN_EBUSY);
  voice.busy = 0;
  voice.launch.stage = 2;
  EXPECT_EQ(speech_voice_stop_speaker(&rt, 7, &done), ZARN_EBUSY);
  voice.launch.stage = 0;
  voice.params_pushed = 1;
  EXPECT_EQ(speech_voice_stop_speaker(&rt, 7, &done), ZARN_EBUSY);
  voice.params_pushed = 0;
  EXPECT_EQ(done, 0);

  int32_t gc = c->channel_index;
  int calls = 0;
  int rc = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Progress is reported differently from speech_stop: an unfinished stop returns 0 with done at
  // 0, not ZARN_EBUSY. The loop therefore goes by done and leaves on any error.
  do {
    rc = speech_voice_stop_speaker(&rt, 7, &done);
    ++calls;
  } while (rc == 0 && !done && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(group->channels[gc].stream, nullptr) << "the line's stream is stopped";
  ASSERT_EQ(speech_voice_speaking(&rt, 7, &yes), 0);
  EXPECT_EQ(yes, 0);
  s.kind = SOUND_SLOT_FREE;
}

}  // namespace

namespace {

TEST_F(SpeechChannelTest, AVoicesSpeechStateIsOneWhileALineIsQueuedLaunchingOrOnItsChannel) {
  SoundTimerTable timers{};
  timers.engine = core->engine;
  SpeechRuntime rt{};
  SpeechRuntime* holder = nullptr;
  ASSERT_EQ(speech_runtime_init(&rt, &holder), 0);
  rt.timers = &timers;
  struct Guard {
    SpeechRuntime* rt;
    ~Guard() {
      if (rt->voices) rt->voices[1] = nullptr;
      free(rt->voices);
    }
  } guard{&rt};
  SpeechSystem speech{};
  // The queue counts are believed only while created is set; the end of the test clears it to show
  // that.
  speech.created = 1;
  float value = -1.0f;
  EXPECT_EQ(speech_voice_state(&rt, &speech, 2, &value), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_state(&rt, &speech, -1, &value), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_state(&rt, &speech, 1, nullptr), ZARN_EINVAL);
  ASSERT_EQ(speech_voice_state(&rt, nullptr, 1, &value), 0);
  EXPECT_EQ(value, 0.0f) << "no voice and no speech system";
  // Counted per voice, so the request for voice 1 must not show up for voice 0.
  speech.queued[1] = 1;
  ASSERT_EQ(speech_voice_state(&rt, &speech, 1, &value), 0);
  EXPECT_EQ(value, 1.0f) << "a request queued for voice 1";
  ASSERT_EQ(speech_voice_state(&rt, &speech, 0, &value), 0);
  EXPECT_EQ(value, 0.0f) << "voice 0 has nothing";
  speech.queued[1] = 0;

  float level = 1.0f;
  ASSERT_EQ(open(2, 100, &level), 0);
  SpeechVoice voice{};
  voice.channels = &table;
  // Voice 1 on channel 2: the numbers differ on purpose, so a lookup by voice number instead of by
  // the voice's channel would find an empty entry.
  voice.channel = 2;
  rt.voices[1] = &voice;
  ASSERT_EQ(speech_voice_state(&rt, &speech, 1, &value), 0);
  EXPECT_EQ(value, 0.0f) << "an empty channel";
  // Any stage but 0 counts as speaking, although nothing is on the channel yet. This covers the
  // gap between the request and the queued item.
  voice.launch.stage = 3;
  ASSERT_EQ(speech_voice_state(&rt, &speech, 1, &value), 0);
  EXPECT_EQ(value, 1.0f) << "a line being launched";
  voice.launch.stage = 0;
  AdpcmTestItem item;
  item.codec = 10;
  item.blocks = {4};
  item.seed = 9;
  std::vector<uint8_t> bytes = adpcm_test_item(item);
  SharedBuffer* buffer = stream_shared_buffer(bytes);
  ChannelItemResult q = sound_channel_queue_memory(group, (uint32_t)table.channels[2]->channel_index, buffer, 0, 0);
  shared_buffer_release(&buffer);
  ASSERT_EQ(q.error, 0);
  ASSERT_EQ(speech_voice_state(&rt, &speech, 1, &value), 0);
  EXPECT_EQ(value, 1.0f) << "an item on the voice's channel";
  speech.created = 0;
  // Voice 0 has no record and the system is not created, so these four requests are ignored and
  // the answer is 0.
  speech.queued[0] = 4;
  ASSERT_EQ(speech_voice_state(&rt, &speech, 0, &value), 0);
  EXPECT_EQ(value, 0.0f) << "a speech system that is not created queues nothing";
}

}  // namespace

namespace {

// Two lines on a channel that really plays: the device's hooks and mix ticks of the core
// move the first along while the second waits on its hold.
TEST_F(SpeechChannelTest, ThePollHandsALineQueuedBehindAPlayingOneToTheStartCallbackAtItsRemainingTime) {
  SoundTimerTable timers{};
  SoundTimerOwner owner = {};
  owner.engine = core->engine;
  ASSERT_EQ(sound_timer_table_init(&timers, &owner), 0);
  SpeechRuntime rt{};
  SpeechRuntime* holder = nullptr;
  ASSERT_EQ(speech_runtime_init(&rt, &holder), 0);
  rt.timers = &timers;
  MixBuses mix = {};
  rt.mix = &mix;
  SpeechVoice voice{};
  voice.channels = &table;
  voice.channel = 0;
  // The one reference of an owner. The voice is handed to the schedule directly and is not put
  // into the runtime's array.
  voice.refs = 1;
  struct Guard {
    SpeechRuntime* rt;
    SoundTimerTable* timers;
    // Pending entries point to the runtime and the voice and borrow the channel, all of which end
    // with or soon after the test body. Both callbacks are cancelled first, also after a failed
    // assertion.
    ~Guard() {
      int32_t done = 0;
      sound_timer_cancel(timers, speech_poll_callback, rt, &done);
      sound_timer_cancel(timers, speech_start_callback, rt, &done);
      free(rt->voices);
    }
  } guard{&rt, &timers};
  float level = 1.0f;
  ASSERT_EQ(open(0, 100, &level), 0);
  SpeechChannel* c = table.channels[0];
  uint32_t gc = (uint32_t)c->channel_index;
  // Queues an item on the channel and returns its id. A hold of 0 lets it play as soon as its turn
  // comes; -1 keeps it back until the start callback lets it go.
  auto queue = [&](std::vector<uint32_t> blocks, uint32_t seed, int32_t hold) {
    AdpcmTestItem item;
    item.codec = 10;
    item.blocks = blocks;
    item.seed = seed;
    std::vector<uint8_t> bytes = adpcm_test_item(item);
    SharedBuffer* buffer = stream_shared_buffer(bytes);
    ChannelItemResult q = sound_channel_queue_memory(group, gc, buffer, 0, hold);
    shared_buffer_release(&buffer);
    EXPECT_EQ(q.error, 0);
    return q.id;
  };
  uint32_t offset = 0;
  auto pump_until = [&](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(sound_device_hooks_run(&device), 0);
      // Each pass moves the position in the mix ring on by 5760 bytes and wraps at its end. The
      // condition is asked after the mix, so even one that is true at once gets a full pass.
      offset = (offset + 480 * 12) % MIX_RING_BYTES;
      EXPECT_EQ(sound_core_mix(core, offset), 0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  };
  auto state_of = [&](int32_t id) { return sound_channel_query_position(group, id).item.state; };
  // Eight blocks against two: the first line has to be long enough to be still playing when the
  // poll looks at it.
  int32_t first = queue({4, 4, 4, 4, 4, 4, 4, 4}, 3, 0);
  int32_t second = queue({4, 4}, 4, -1);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(pump_until([&] { return state_of(first) == 2; })) << "the first line plays at once";

  SpeechPlaybackPayload payload = {second, SPEECH_CLASS_FRONTEND};
  int32_t scheduled = 0;
  // With 1 as the fifth argument the poll's entry is made straight away, where the 0 in the
  // earlier test made the start entry first.
  ASSERT_EQ(speech_playback_schedule(&rt, &voice, &payload, 0, 1, &scheduled), 0);
  int32_t poll = entry_of(timers, speech_poll_callback);
  ASSERT_GE(poll, 0);
  // The remaining time is read on both sides of the poll, because the value the poll used lies
  // between the two.
  uint32_t left_before = sound_channel_query_position(group, first).item.remaining_ms;
  ASSERT_TRUE(tick_until_free(&timers, poll, 4)) << "the poll is done once the line before plays";
  uint32_t left_after = sound_channel_query_position(group, first).item.remaining_ms;
  int32_t start = entry_of(timers, speech_start_callback);
  ASSERT_GE(start, 0) << "the start callback waits out the line before";
  // Scheduled from inside a tick, the entry has already counted that tick down.
  EXPECT_GE(timers.entries[start].countdown + 10, (int32_t)left_after);
  // With 300 left at both readings, the entry may show 290 after the running tick or 300 before
  // it, and nothing higher. More would start the second line late.
  EXPECT_LE(timers.entries[start].countdown, (int32_t)left_before);
  EXPECT_GT(timers.entries[start].countdown, 0);
  EXPECT_EQ(voice.refs, 2u) << "the start entry holds the voice";
  EXPECT_EQ(c->borrows, 1u);

  // The line before plays out; the held line is current but waits for its start.
  ASSERT_TRUE(pump_until([&] { return state_of(first) == 3; }));
  SpeechStreamState st{};
  ASSERT_EQ(speech_channel_stream_state(&table, 0, &st), 0);
  EXPECT_EQ(st.current_item, second);
  // Twenty more mixes, one per call as the condition is true at once. A line without a hold would
  // have started in that time.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pump_until([] { return true; }));
  }
  EXPECT_NE(state_of(second), 2) << "held until the start callback lets it go";
  EXPECT_EQ(c->level, &level);
  // The countdown in ticks of 10 plus four to spare: from 290 that makes 33. The bound is worked
  // out once, before the ticking changes the countdown.
  ASSERT_TRUE(tick_until_free(&timers, start, 4 + timers.entries[start].countdown / 10));
  EXPECT_EQ(c->level, &rt.frontend_level) << "the line's class level";
  EXPECT_EQ(voice.refs, 1u);
  EXPECT_EQ(c->borrows, 0u);
  // Played out is accepted too, since a line of two blocks can finish between two looks.
  EXPECT_TRUE(pump_until([&] { return state_of(second) == 2 || state_of(second) == 3; })) << "and it plays";
}

}  // namespace
