/*
 * Drives the sound slot table, its per-frame monitor, pause, host teardown and the world link
 * against a small engine rig, with doubles that log calls and can be told to refuse them. A test
 * plays an instance, or names a sequence or speech id, and attaches it to a slot while a parameter
 * frame is pushed. It then calls the slot functions and reads back slot fields, the instance table
 * and the log. Calls that answer ZARN_EBUSY are repeated with the same arguments and cursors,
 * because the work resumes where it stopped. Each fixture ends by tearing the host down and
 * checking that loaders and player references are back to zero.
 */
#include "audio/engine/bank/sound_slot.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_slot_doubles.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Counts occurrences, not lines: the search resumes one character after each hit, so two hits on
// one line count twice and overlapping hits count too.
size_t lines_with(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A 1 in the upper 32 bits tells the monitor that the callback is done for this pass; a plain 0
// would make it answer ZARN_EBUSY and call again. The function's address also serves as the key by
// which sound_slot_stop_owned picks its slots.
uint64_t frame_done(void*, SoundSlot*, float) { return 1ull << 32; }

// A started engine with the host over it and the scripted neighbours.
class SoundHostTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The failure line count is not kept in the host, so it is cleared here; lines left from
    // another test would use up part of the cap that FailureLinesStopAtTheCapAndAreCounted
    // measures.
    sound_slot_failures_reset();
    // Two instruments of one layer each, so play() accepts the indexes 0 and 1.
    bank = rig.add_bank(sound_instrument_bank({{SoundLayerSpec()}, {SoundLayerSpec()}}));
    owner.engine = rig.engine;
    ASSERT_EQ(sound_host_create(&host, &owner, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS), 0);
  }
  void TearDown() override {
    // A finished teardown clears host.owner, so a test that has already torn the host down skips
    // this block but still has its loader and retain counts checked below.
    if (host.owner) {
      stop_everything();
      SoundHostResult r = {};
      ASSERT_EQ(sound_host_teardown(&host, &r), 0);
      EXPECT_EQ(r.done, 1);
    }
    EXPECT_EQ(d.loaders_live, 0);
    EXPECT_EQ(d.player_retains, 0);
  }
  void stop_everything() {
    // Teardown refuses a paused host, so the flag is dropped by hand. This does not restore what a
    // pause muted, which is fine only because every voice is stopped next.
    host.paused = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // A stop can answer busy and need another call, so each slot gets up to four tries. The
      // status is ignored on purpose; a slot that stays live shows up in the teardown check.
      for (int n = 0; n < 4 && host.slots[i].kind != 0; ++n) sound_slot_stop(&host, &host.slots[i], &st);
    }
    rig.stop_all();
  }
  // Starts an instance that belongs to no slot yet and returns its handle, which comes back in
  // r.code. An error is recorded but does not end the test, so the caller still receives a value.
  SoundInstanceHandle play(uint32_t instrument = 0) {
    SoundPlayParams p;
    sound_play_params_init(&p);
    SoundResult r = {};
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, instrument, &p);
    EXPECT_EQ(r.error, 0);
    return r.code;
  }
  // Pushes a frame, lets the test change it, runs the start and pops.
  template <typename Start>
  int start(Start start_fn, const std::function<void(SoundParams*, int32_t)>& setup = nullptr) {
    // The starts take their options from the frame on top of this stack and refuse with
    // ZARN_EINVAL when there is none. The depth is -1 when empty, so the first push makes index 0,
    // which setup receives as f to address the per-frame arrays. The pop must follow even a
    // refused start, or later starts would see a stale frame below them.
    EXPECT_EQ(sound_params_push(&host.params), 0);
    if (setup) setup(&host.params, host.params.depth);
    int rc = start_fn();
    EXPECT_EQ(sound_params_pop(&host.params), 0);
    return rc;
  }
  // Plays nothing itself: h must come from play(), and the slot is recorded under the fixture's
  // bank, which is what the bank-wide stops and fades match on.
  SoundSlot* instance_slot(SoundInstanceHandle h, const std::function<void(SoundParams*, int32_t)>& setup = nullptr,
                           int32_t base_volume = 100) {
    SoundSlot* s = nullptr;
    EXPECT_EQ(start([&] { return sound_slot_acquire(&host, h, bank, 0, base_volume, &s); }, setup), 0);
    return s;
  }
  SoundSlot* sequence_slot(int32_t id, const std::function<void(SoundParams*, int32_t)>& setup = nullptr) {
    // Replaces any state a former sequence of the same id left in the double, so pitch, volume and
    // pause begin from their defaults.
    d.sequences[id] = PlayerSound{};
    VoicePlayerRecord p = d.player();
    SoundSlot* s = nullptr;
    EXPECT_EQ(start([&] { return sound_slot_start_sequence(&host, id, &p, 100, &s); }, setup), 0);
    return s;
  }
  SoundSlot* speech_slot(int32_t id, const char* path = "speech/a.wav") {
    SoundSlot* s = nullptr;
    EXPECT_EQ(start([&] { return sound_slot_start_speech(&host, d.speech_set(), 0, id, path, 7, &s); }), 0);
    return s;
  }
  // Holds only for pointers into host.slots, since it is a pointer difference. Tests use it to
  // prove which slot a scan meets first.
  uint32_t index(const SoundSlot* s) const { return (uint32_t)(s - host.slots); }
  void tick(int n) {
    // A failed ASSERT leaves only this helper, not the calling test. The fades tested here run at
    // 100 ticks to the second.
    for (int i = 0; i < n; ++i) ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  }

  // Members are destroyed in reverse order, so the host goes before the attachment, the doubles
  // and the rig it points to. Keep new members that a slot refers to above host.
  SoundInstanceRig rig;
  // An entry in fail refuses the named call until it is erased; a number in busy is a count of
  // refusals that is used up, after which the call goes through.
  SoundSlotDoubles d;
  // What tracked slots follow; it outlives every slot of a test.
  SoundPositionDouble where;
  // Starts with one reference of its own, so a count of 2 means that a slot holds it and 1 that it
  // was let go.
  SoundAttachmentDouble a{&where};
  SoundHostOwner owner = {};
  SoundHost host = {};
  int32_t bank = -1;
};

// ---- slots -----------------------------------------------------------------------------------------

TEST_F(SoundHostTest, ANewSlotStartsFromItsMarkers) {
  const SoundSlot& s = host.slots[17];
  EXPECT_EQ(s.kind, 0u);
  EXPECT_EQ(s.volume_scale, -1.0f);
  // This is 32768, above the 0x3FFF that pitches are clamped to, so no pitch that was really sent
  // can equal the marker.
  EXPECT_EQ(s.last_pitch, 0x8000);
  EXPECT_EQ(s.id, -1);
  EXPECT_EQ(s.last_pan, -30000);
  EXPECT_EQ(s.last_volume, -1);
  EXPECT_EQ(host.distance_volume_on, 1);
  EXPECT_EQ(host.tracking_on, 1);
}

TEST_F(SoundHostTest, FindingPastAFadingSlotIsBusyAndReportsIt) {
  SoundSlot* seq = sequence_slot(40);
  SoundSlot* inst = instance_slot(play());
  // The scan runs in index order, so the fading slot has to come first or the search would end at
  // its match without meeting it.
  ASSERT_LT(index(seq), index(inst));
  d.fail["fade"] = ZARN_EBUSY;
  SoundStopStatus st = {};
  ASSERT_EQ(sound_slot_fade(&host, seq, 0.5f, 20, 0, &st), ZARN_EBUSY);
  // A refused fade stays pending in the slot. Later scans retry it and cannot get past it while it
  // is refused.
  ASSERT_EQ(seq->fading, 1);
  CaptureStderr();
  SoundSlot* found = nullptr;
  EXPECT_EQ(sound_slot_find(&host, SOUND_SLOT_INSTANCE, inst->id, &found), ZARN_EBUSY);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(found, nullptr);
  // The line names the slot that blocked the scan, index 0 with sequence 40, and not the instance
  // that was searched for.
  EXPECT_EQ(lines_with(err, "SOUND_MONITOR_FAILURE error=16 index=0 mode=2 handle=40"), 1u) << err;
  EXPECT_EQ(lines_with(err, "fade=1"), 1u) << err;
  d.fail.erase("fade");
  // Repeating the call completes the pending fade, and the same search then reaches the instance.
  ASSERT_EQ(sound_slot_fade(&host, seq, 0.5f, 20, 0, &st), 0);
  EXPECT_EQ(sound_slot_find(&host, SOUND_SLOT_INSTANCE, inst->id, &found), 0);
  EXPECT_EQ(found, inst);
}

TEST_F(SoundHostTest, FailureLinesStopAtTheCapAndAreCounted) {
  SoundSlot* seq = sequence_slot(40);
  d.fail["fade"] = ZARN_EBUSY;
  SoundStopStatus st = {};
  ASSERT_EQ(sound_slot_fade(&host, seq, 0.5f, 20, 0, &st), ZARN_EBUSY);
  CaptureStderr();
  // Each search fails on the same pending fade and asks for one line: 32 are printed and the other
  // 40 - 32 = 8 only counted. The fade before the capture must not use up a line, or just 31 would
  // show here.
  for (int i = 0; i < 40; ++i) {
    SoundSlot* found = nullptr;
    EXPECT_EQ(sound_slot_find(&host, SOUND_SLOT_INSTANCE, 1, &found), ZARN_EBUSY);
  }
  sound_slot_failures_suppressed_report();
  std::string err = GetCapturedStderr();
  // The needle includes " error=", which keeps the SUPPRESSED summary line out of this count.
  EXPECT_EQ(lines_with(err, "SOUND_MONITOR_FAILURE error="), 32u);
  EXPECT_EQ(lines_with(err, "SOUND_MONITOR_FAILURE_SUPPRESSED lines=8"), 1u) << err;
  d.fail.erase("fade");
  ASSERT_EQ(sound_slot_fade(&host, seq, 0.5f, 20, 0, &st), 0);
}

TEST_F(SoundHostTest, AnAutoCloseSlotWhoseSoundEndedIsFreedByTheNextScan) {
  SoundInstanceHandle h = play();
  SoundSlot* kept = instance_slot(play(), [](SoundParams* p, int32_t f) { p->auto_close[f] = 0; });
  SoundSlot* s = instance_slot(h);
  ASSERT_EQ(s->auto_close, 1);
  // Ends the sounds behind the slots' backs; both slots still look live until something scans
  // them.
  rig.stop_all();
  SoundSlot* found = nullptr;
  // Nothing has this id, so the search walks the whole table. Freeing ended slots is a side effect
  // of that walk, and finding nothing still returns 0.
  ASSERT_EQ(sound_slot_find(&host, SOUND_SLOT_SPEECH, 99, &found), 0);
  EXPECT_EQ(s->kind, 0u);
  EXPECT_EQ(s->last_pan, SOUND_PAN_AFTER_STOP);
  EXPECT_EQ(kept->kind, (uint32_t)SOUND_SLOT_INSTANCE);  // not auto-close: kept
}

TEST_F(SoundHostTest, StartRefusals) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"speech path of 72", [&] {
         SoundSlot* s = nullptr;
         int rc = start([&] {
           // The temporary string is gone once this statement ends, so the length check below
           // relies on the slot having kept the text. 72 characters is the longest path accepted.
           return sound_slot_start_speech(&host, d.speech_set(), 0, 1, std::string(72, 'a').c_str(), 0, &s);
         });
         if (rc == 0 && s) {
           EXPECT_EQ(strlen(s->speech_path), 72u);
         }
         return rc;
       }, 0},
      {"speech path of 73", [&] {
         SoundSlot* s = nullptr;
         return start([&] {
           return sound_slot_start_speech(&host, d.speech_set(), 0, 2, std::string(73, 'a').c_str(), 0, &s);
         });
       }, ZARN_ENOTSUP},
      {"no frame pushed", [&] {
         // Called without start(), so the parameter stack is empty.
         SoundSlot* s = nullptr;
         return sound_slot_acquire(&host, 5, bank, 0, 100, &s);
       }, ZARN_EINVAL},
      {"blocked frame", [&] {
         SoundSlot* s = nullptr;
         return start([&] { return sound_slot_acquire(&host, 5, bank, 0, 100, &s); },
                      [](SoundParams* p, int32_t f) { p->blocked[f] = 1; });
       }, ZARN_ENOTSUP},
      {"player without its pan", [&] {
         VoicePlayerRecord p = d.player();
         // The operation table is copied before its pan entry is cleared, which leaves the table
         // that other players use intact.
         VoicePlayerOps ops = *p.ops;
         ops.pan = nullptr;
         p.ops = &ops;
         SoundSlot* s = nullptr;
         return start([&] { return sound_slot_start_sequence(&host, 3, &p, 100, &s); });
       }, ZARN_EINVAL},
      {"inline attachment missing", [&] {
         SoundSlot* s = nullptr;
         // The frame claims an inline attachment but none is filled in, and the start must notice
         // that instead of going on without one.
         return start([&] { return sound_slot_acquire(&host, 5, bank, 0, 100, &s); },
                      [](SoundParams* p, int32_t f) { p->attachment_inline[f] = 1; });
       }, ZARN_EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // While the host is retiring even a well-formed start is refused as busy. The flag is put back
  // so that TearDown meets a host in its normal state.
  host.retiring = 1;
  SoundSlot* s = nullptr;
  EXPECT_EQ(start([&] { return sound_slot_acquire(&host, 5, bank, 0, 100, &s); }), ZARN_EBUSY);
  host.retiring = 0;
}

TEST_F(SoundHostTest, FadeTicksComeFromSecondsAndSpeechIgnoresThem) {
  // Seconds are multiplied by 100: 0.5 gives 50 and 1.27 gives 127. 0.004 would be 0.4 of a tick
  // and is raised to 1, so a short fade still has a step to run.
  struct Case {
    float seconds;
    uint32_t ticks;
  } cases[] = {{0.004f, 1}, {0.5f, 50}, {1.27f, 127}};
  for (const Case& c : cases) {
    SoundSlot* s = instance_slot(play());
    SoundStopStatus st = {};
    ASSERT_EQ(sound_slot_fade(&host, s, c.seconds, 20, 0, &st), 0) << c.seconds;
    EXPECT_EQ(s->fade_ticks, c.ticks) << c.seconds;
    // Finished means that the fade was handed to the instance, not that the volume has arrived;
    // the ramp runs in later ticks, as the non-zero step shows.
    EXPECT_EQ(s->fading, 0);
    EXPECT_EQ(st.finished, 1);
    SoundInstance* in = sound_instance_lookup_locked(&rig.table, s->id);
    ASSERT_NE(in, nullptr);
    // Volumes in the instance are fixed point with 16 fraction bits, so 20 is stored as 20 << 16 =
    // 1310720.
    EXPECT_EQ(in->volume_target, 20 << 16) << c.seconds;
    EXPECT_NE(in->volume_step, 0);
  }
  SoundSlot* sp = speech_slot(9);
  SoundStopStatus st = {};
  ASSERT_EQ(sound_slot_fade(&host, sp, 0.5f, 30, 0, &st), 0);
  // Speech has no ramp: the tick count stays 0 and the voice jumps straight to the target of 30.
  EXPECT_EQ(sp->fade_ticks, 0u);
  EXPECT_EQ(d.voices[0].volume, 30);
}

TEST_F(SoundHostTest, WithEverySlotLiveAnInstanceStartStopsTheInstance) {
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) ASSERT_NE(speech_slot((int32_t)i), nullptr) << i;
  SoundInstanceHandle h = play();
  ASSERT_NE(sound_instance_lookup_locked(&rig.table, h), nullptr);
  // Starts as a non-null value so that the null check below proves that the call wrote its output.
  SoundSlot* s = (SoundSlot*)&host;
  // A full table is not reported as an error. The return is 0 with a null slot, so callers must
  // test the pointer, and the instance is stopped because no slot would be there to end it.
  EXPECT_EQ(start([&] { return sound_slot_acquire(&host, h, bank, 0, 100, &s); }), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, h), nullptr);
  EXPECT_EQ(host.nesting, 0);
}

TEST_F(SoundHostTest, StopByIdWithoutAMatchTouchesNothing) {
  instance_slot(play());
  sequence_slot(41);
  speech_slot(42);
  // A byte copy of the whole table, so a change to any field of any slot is caught, including
  // fields this test does not know.
  std::vector<uint8_t> before((uint8_t*)host.slots, (uint8_t*)(host.slots + SOUND_SLOTS));
  size_t calls = d.calls.size();
  // Covers both the plain stop and the stop with a fade; with no match each reports finished at
  // once.
  for (float fade : {0.0f, 0.5f}) {
    SoundStopStatus st = {};
    EXPECT_EQ(sound_slot_stop_by_id(&host, SOUND_SLOT_SEQUENCE, 4242, fade, &st), 0);
    EXPECT_EQ(st.finished, 1);
  }
  EXPECT_EQ(memcmp(before.data(), host.slots, before.size()), 0);
  // rfind with position 0 is a starts-with test. Of the calls logged since the snapshot, only
  // is_active queries are allowed, as the scan may ask whether a sound still plays.
  for (size_t i = calls; i < d.calls.size(); ++i) EXPECT_EQ(d.calls[i].rfind("is_active", 0), 0u) << d.calls[i];
}

TEST_F(SoundHostTest, StopByIdEndsTheSlotAndReleasesWhatItHeld) {
  SoundSlot* s = sequence_slot(43, [&](SoundParams* p, int32_t f) { p->attachment[f] = &a.attachment; });
  // One reference is the double's own and the other is taken by the slot at its start.
  EXPECT_EQ(a.object.count, 2u);
  EXPECT_EQ(s->last_distance, 3.0f);  // the attachment's distance from its listener
  EXPECT_EQ(d.player_retains, 1);
  SoundStopStatus st = {};
  ASSERT_EQ(sound_slot_stop_by_id(&host, SOUND_SLOT_SEQUENCE, 43, 0.0f, &st), 0);
  EXPECT_EQ(st.finished, 1);
  EXPECT_EQ(s->kind, 0u);
  // Even with a fade time of 0 the player is sent one fade call, with 25 and -1 after the id,
  // instead of being cut off.
  EXPECT_EQ(d.count("fade 43 25 -1"), 1u);
  EXPECT_EQ(d.player_retains, 0);
  EXPECT_EQ(a.object.count, 1u);
  EXPECT_EQ(s->attachment, nullptr);
}

TEST_F(SoundHostTest, BulkStopsResumeOnTheBusySlotAndFinish) {
  // fill starts three slots and arms one refusal; call makes one attempt at the bulk stop. The
  // loop below needs the first attempt to be refused and the second to finish.
  struct Bulk {
    const char* name;
    std::function<void(SoundSlot*[3])> fill;
    std::function<int(int32_t* done)> call;
  };
  int dummy_owner = 0;
  // The cursors live outside the lambdas because the second attempt must see what the first one
  // left in them.
  SoundBankStopCursor bank_cursor = {};
  uint32_t owner_cursor = 0;
  int32_t owner_error = 0;
  SoundOwnedStopCursor owned_cursor = {};
  auto owned = [&](SoundParams* p, int32_t f) { p->frame_callback[f] = {frame_done, nullptr}; };
  auto owned_by = [&](SoundParams* p, int32_t f) { p->owner[f] = {1, &dummy_owner, 0}; };
  Bulk bulks[] = {
      {"bank",
       [&](SoundSlot* s[3]) {
         s[0] = instance_slot(play());
         s[1] = sequence_slot(60);
         s[2] = instance_slot(play());
         // The middle slot's fade keeps refusing until the test lets it run.
         SoundStopStatus st = {};
         d.busy["fade"] = 1;
         EXPECT_EQ(sound_slot_fade(&host, s[1], 0.5f, 10, 0, &st), ZARN_EBUSY);
         // The fade above used up its single refusal, so it is armed again for the first bank
         // stop, which has to get past this slot's pending fade to reach the third.
         d.busy["fade"] = 1;
       },
       [&](int32_t* done) { return sound_slot_stop_bank(&host, bank, &bank_cursor, done); }},
      {"owner",
       [&](SoundSlot* s[3]) {
         s[0] = sequence_slot(61, owned_by);
         s[1] = sequence_slot(62, owned_by);
         s[2] = sequence_slot(63, owned_by);
         d.busy["voice_player_finish_stop"] = 1;
         d.calls.clear();
       },
       [&](int32_t* done) {
         // This call has no done output, so a return of 0 is what counts as finished.
         int rc = sound_slot_stop_owner(&host, &dummy_owner, &owner_cursor, &owner_error);
         *done = rc == 0;
         return rc;
       }},
      {"owned",
       [&](SoundSlot* s[3]) {
         s[0] = sequence_slot(64, owned);
         s[1] = sequence_slot(65, owned);
         s[2] = sequence_slot(66, owned);
         d.busy["voice_player_finish_stop"] = 1;
       },
       [&](int32_t* done) {
         SoundStopStatus st = {};
         int rc = sound_slot_stop_owned(&host, frame_done, &owned_cursor, &st);
         *done = st.finished;
         if (st.finished) {
           // The count covers both attempts: all three slots are included although the first
           // attempt was refused part way.
           EXPECT_EQ(st.value, 3);
         }
         return rc;
       }},
  };
  for (Bulk& b : bulks) {
    SoundSlot* s[3] = {};
    b.fill(s);
    int32_t done = 0;
    EXPECT_EQ(b.call(&done), ZARN_EBUSY) << b.name;
    EXPECT_EQ(done, 0) << b.name;
    // An unfinished bulk stop is counted in the host, and teardown refuses while the count is
    // above 0. That refusal must not leave retiring set, or starts would be turned away from then
    // on.
    EXPECT_EQ(host.cursors, 1) << b.name;
    EXPECT_NE(s[2]->kind, 0u) << b.name;  // not reached yet
    SoundHostResult r = {};
    EXPECT_EQ(sound_host_teardown(&host, &r), ZARN_EBUSY) << b.name;
    EXPECT_EQ(host.retiring, 0) << b.name;
    EXPECT_EQ(b.call(&done), 0) << b.name;
    EXPECT_EQ(done, 1) << b.name;
    EXPECT_EQ(host.cursors, 0) << b.name;
    for (int i = 0; i < 3; ++i) {
      if (strcmp(b.name, "bank") == 0 && i == 1) continue;  // a sequence is not the bank's
      EXPECT_EQ(s[i]->kind, 0u) << b.name << " " << i;
    }
    // Frees what the bulk stop rightly left alone, such as the sequence in the bank case, so the
    // next case begins with an empty table.
    stop_everything();
  }
}

TEST_F(SoundHostTest, FadingOutABankReachesOnlyItsInstanceSlots) {
  SoundSlot* a1 = instance_slot(play());
  SoundSlot* other = nullptr;
  // The sound comes from the same bank, but its slot is recorded under bank + 1. The fade must go
  // by the slot's number, and with a2 behind it must also continue past a slot that does not
  // match.
  ASSERT_EQ(start([&] { return sound_slot_acquire(&host, play(), bank + 1, 0, 100, &other); }), 0);
  SoundSlot* a2 = instance_slot(play());
  uint32_t cursor = 0;
  ASSERT_EQ(sound_slot_fade_out_bank(&host, bank, 0.3f, &cursor), 0);
  // The cursor is back at 0 once the walk is complete, ready for another one.
  EXPECT_EQ(cursor, 0u);
  for (SoundSlot* s : {a1, a2}) {
    EXPECT_EQ(s->culled, 1);
    EXPECT_EQ(s->close_on_fade, 1);
    EXPECT_EQ(s->fade_ticks, 30u);
    SoundInstance* in = sound_instance_lookup_locked(&rig.table, s->id);
    ASSERT_NE(in, nullptr);
    // The target is -1 in fixed point, one step below silence. Together with close_on_fade this
    // makes the fade end the sound and not just mute it.
    EXPECT_EQ(in->volume_target, -(1 << 16));
  }
  EXPECT_EQ(other->culled, 0);
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, other->id)->volume_step, 0);
  // One tick more than the 30 that 0.3 seconds gives, so the fade has certainly ended.
  tick(31);
  SoundSlot* found = nullptr;
  ASSERT_EQ(sound_slot_find(&host, SOUND_SLOT_INSTANCE, -5, &found), 0);  // a scan past every slot
  EXPECT_EQ(a1->kind, 0u);  // ended, and freed by the scan
  EXPECT_EQ(a2->kind, 0u);
  EXPECT_EQ(other->kind, (uint32_t)SOUND_SLOT_INSTANCE);
}

TEST_F(SoundHostTest, TakeErrorHandsTheLatchedErrorOutOnce) {
  SoundSlot* s = sequence_slot(70);
  s->latched_error = ZARN_EIO;
  int32_t e = -1;
  // A busy host refuses without using the error up, which is why the next call can still hand it
  // out. After that the slot reports 0.
  host.busy = 1;
  EXPECT_EQ(sound_slot_take_error(&host, SOUND_SLOT_SEQUENCE, 70, &e), ZARN_EBUSY);
  host.busy = 0;
  EXPECT_EQ(sound_slot_take_error(&host, SOUND_SLOT_SEQUENCE, 70, &e), 0);
  EXPECT_EQ(e, ZARN_EIO);
  EXPECT_EQ(sound_slot_take_error(&host, SOUND_SLOT_SEQUENCE, 70, &e), 0);
  EXPECT_EQ(e, 0);
}

// ---- monitor ------------------------------------------------------------------------------------------

class SoundMonitorTest : public SoundHostTest {
 public:
  // Turns auto_close off, because the slot has to outlive its instance to be restarted when the
  // listener comes back. The parameter hides the fixture's member of the same name.
  SoundSlot* tracked(SoundAttachmentDouble* a, float audible, uint8_t flat = 0) {
    return instance_slot(play(), [=](SoundParams* p, int32_t f) {
      p->attachment[f] = &a->attachment;
      p->audible_distance[f] = audible;
      p->auto_close[f] = 0;
      p->flat[f] = flat;
    });
  }
  // Null once the instance has ended. Look it up again after ticks or passes, since a restart
  // gives the slot a new id.
  SoundInstance* instance(const SoundSlot* s) { return sound_instance_lookup_locked(&rig.table, s->id); }
};

TEST_F(SoundMonitorTest, AudibleDistanceZeroIsNeverCulled) {
  where.distance = 100000.0f;
  // An audible distance of 0 means no limit, so even 100000 away the sound plays on with no ramp
  // started.
  SoundSlot* s = tracked(&a, 0.0f);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(s->culled, 0);
  EXPECT_EQ(s->playing, 1);
  ASSERT_NE(instance(s), nullptr);
  EXPECT_EQ(instance(s)->volume_step, 0);
}

TEST_F(SoundMonitorTest, LeavingHearingRangeFadesOutAndComingBackRestarts) {
  where.distance = 10.0f;
  SoundSlot* s = tracked(&a, 50.0f);
  int32_t first = s->id;
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(s->culled, 0);
  where.distance = 80.0f;
  // 80 is beyond the audible 50: the slot is marked culled at once, while the instance lives on
  // until its fade is over.
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(s->culled, 1);
  EXPECT_EQ(s->playing, 0);
  SoundInstance* in = instance(s);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->volume_target, -(1 << 16));
  // The culling fade takes 25 ticks: after 24 the instance is still there, after 26 it is gone.
  tick(24);
  EXPECT_NE(instance(s), nullptr);  // still fading
  tick(2);
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, first), nullptr);
  // This pass notices the ended instance and clears the id and the culled mark. Only then can
  // coming back into range start a new one.
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(s->id, -1);
  EXPECT_EQ(s->culled, 0);
  where.distance = 20.0f;
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(s->playing, 1);
  EXPECT_GE(s->id, 0);
  EXPECT_NE(s->id, first);
  EXPECT_NE(instance(s), nullptr);
  // The restart inside the monitor must leave the parameter stack as empty as it found it.
  EXPECT_EQ(host.params.depth, -1);
}

TEST_F(SoundMonitorTest, DeadBandsKeepSmallChangesBack) {
  struct Case {
    const char* name;
    // Shifts one remembered value away from what the monitor will compute. The smallest changes
    // sent are 512 for pan, 256 for pitch and 5 for volume: a last pan of 489 against 1000 differs
    // by 511 and is held back, 488 differs by 512 and is sent. The sign does not matter, as the
    // pitch primed above 4096 shows.
    std::function<void(SoundSlot*)> prime;
    const char* call;
    bool sent;
  } cases[] = {
      {"pan 511", [](SoundSlot* s) { s->last_pan = 1000 - 511; }, "pan 80 1000", false},
      {"pan 512", [](SoundSlot* s) { s->last_pan = 1000 - 512; }, "pan 80 1000", true},
      {"pitch 255", [](SoundSlot* s) { s->last_pitch = 4096 - 255; }, "pitch 80 4096", false},
      {"pitch 256", [](SoundSlot* s) { s->last_pitch = 4096 + 256; }, "pitch 80 4096", true},
      {"volume 4", [](SoundSlot* s) { s->last_volume = 96; }, "set_volume 80 100", false},
      {"volume 5", [](SoundSlot* s) { s->last_volume = 105; }, "set_volume 80 100", true},
  };
  where.pan = 1000;
  where.distance = 2.0f;
  host.distance_volume_on = 0;  // no Doppler: the pitch stays 4096
  SoundSlot* s = sequence_slot(80, [&](SoundParams* p, int32_t f) {
    p->attachment[f] = &a.attachment;
    p->flat[f] = 1;
  });
  for (const Case& c : cases) {
    // These equal what the pass will compute, so only the primed value can cross its band. They
    // are set for each case because a sent value replaces the remembered one.
    s->last_pan = 1000;
    s->last_pitch = 4096;
    s->last_volume = 100;
    c.prime(s);
    d.calls.clear();
    ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0) << c.name;
    EXPECT_EQ(d.count(c.call), c.sent ? 1u : 0u) << c.name;
    // Adds up all three kinds of call, to show that crossing one band does not resend the other
    // two values.
    EXPECT_EQ(d.count("pan ") + d.count("pitch ") + d.count("set_volume "), c.sent ? 1u : 0u) << c.name;
  }
}

TEST_F(SoundMonitorTest, PitchesAboveTheTopAreClamped) {
  SoundSlot* s = sequence_slot(81, [&](SoundParams* p, int32_t f) { p->attachment[f] = &a.attachment; });
  // The normal pitch is 4096, so a factor of 5 asks for 20480, over the top of 0x3FFF = 16383. The
  // slot must remember the clamped value, the one that was sent.
  d.doppler_override = 5.0f;
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(d.count("pitch 81 16383"), 1u);
  EXPECT_EQ(s->last_pitch, 0x3FFF);
}

TEST_F(SoundMonitorTest, AFrameTimeOfZeroTouchesNoSlot) {
  int calls = 0;
  // Captures nothing, so that it converts to the plain function pointer the frame stores; the
  // counter travels through user.
  auto counted = [](void* user, SoundSlot*, float) -> uint64_t {
    ++*(int*)user;
    return 1ull << 32;
  };
  sequence_slot(82, [&](SoundParams* p, int32_t f) {
    p->attachment[f] = &a.attachment;
    p->frame_callback[f] = {counted, &calls};
  });
  instance_slot(play());
  std::vector<uint8_t> before((uint8_t*)host.slots, (uint8_t*)(host.slots + SOUND_SLOTS));
  d.calls.clear();
  // A zero frame time is a success that does nothing: no callback runs, no slot byte changes, and
  // the players get no call but is_active queries.
  ASSERT_EQ(sound_slots_monitor(&host, 0.0f), 0);
  EXPECT_EQ(memcmp(before.data(), host.slots, before.size()), 0);
  EXPECT_EQ(calls, 0);
  for (const std::string& c : d.calls) EXPECT_EQ(c.rfind("is_active", 0), 0u) << c;
}

TEST_F(SoundMonitorTest, AFrameCallbackNotDoneIsCalledAgainAtTheSameSlot) {
  struct Script {
    int calls = 0;
    int not_done = 1;
  } script;
  auto cb = [](void* user, SoundSlot*, float) -> uint64_t {
    Script* sc = (Script*)user;
    ++sc->calls;
    // Answers not done once. The counter then stays at or below 0, so later calls are done.
    if (sc->not_done-- > 0) return 0;
    return 1ull << 32;
  };
  // Takes the slot in front, so the cursor check shows that the pass stopped at the callback's
  // slot and not simply at the start of the table.
  instance_slot(play());
  SoundSlot* s = instance_slot(play(), [&](SoundParams* p, int32_t f) { p->frame_callback[f] = {cb, &script}; });
  EXPECT_EQ(sound_slots_monitor(&host, 1.0f / 60), ZARN_EBUSY);
  EXPECT_EQ(script.calls, 1);
  EXPECT_EQ(host.cursor, index(s));
  EXPECT_EQ(host.pass_active, 1);
  // Continues the open pass at the cursor instead of starting a new one, which brings the callback
  // to two calls; a third comes only with the next pass.
  EXPECT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(script.calls, 2);
  EXPECT_EQ(host.pass_active, 0);
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(script.calls, 3);  // once per pass
}

TEST_F(SoundMonitorTest, PauseAndResumeLeaveEveryVoiceAsItWas) {
  SoundSlot* in = instance_slot(play(), nullptr, 90);
  SoundSlot* seq = sequence_slot(83);
  SoundSlot* sp = speech_slot(84);
  // Lets the monitor settle each voice first, so the values saved below are those a later pass
  // should arrive at again.
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  SoundInstance* inst = instance(in);
  ASSERT_NE(inst, nullptr);
  int32_t volume = inst->volume;
  uint16_t pitch = inst->pitch_multiplier;
  PlayerSound seq_before = d.sequences[83];
  int32_t speech_volume = d.voices[0].volume;
  SoundPauseResult r = {};
  ASSERT_EQ(sound_slots_pause(&host, 1, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(host.paused, 1);
  // An instance is paused by setting its volume and pitch to 0 while it stays in the table; a
  // sequence gets its own paused flag.
  EXPECT_EQ(inst->volume, 0);
  EXPECT_EQ(inst->pitch_multiplier, 0);
  EXPECT_EQ(d.sequences[83].paused, 1);
  EXPECT_EQ(d.voices[0].pitch, 0);
  SoundHostResult tr = {};
  EXPECT_EQ(sound_host_teardown(&host, &tr), ZARN_EBUSY);  // paused
  ASSERT_EQ(sound_slots_pause(&host, 0, &r), 0);
  EXPECT_EQ(host.paused, 0);
  // The restored values are read after one more pass, so resume and monitor together have to bring
  // them back.
  ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
  EXPECT_EQ(inst->volume, volume);
  EXPECT_EQ(inst->pitch_multiplier, pitch);
  EXPECT_EQ(d.sequences[83].paused, 0);
  EXPECT_EQ(d.sequences[83].pitch, 4096);
  EXPECT_EQ(d.sequences[83].volume, seq_before.volume);
  EXPECT_EQ(d.voices[0].pitch, 0x1000);
  EXPECT_EQ(d.voices[0].volume, speech_volume);
  (void)seq;
  (void)sp;
}

TEST_F(SoundMonitorTest, APauseFailingAtSlotTenIsRecovered) {
  // Fills the indexes 0 to 9, so the pause has ten slots done when the eleventh fails and one
  // still ahead of it.
  for (int i = 0; i < 10; ++i) instance_slot(play());
  SoundSlot* bad = sequence_slot(90);
  ASSERT_EQ(index(bad), 10u);
  SoundSlot* after = instance_slot(play());
  d.fail["pause"] = ZARN_EIO;
  int32_t done = 0;
  EXPECT_EQ(sound_slots_pause_step(&host, 1, &done), ZARN_EIO);
  EXPECT_EQ(host.pause_error, ZARN_EIO);
  EXPECT_EQ(sound_slots_pause_step(&host, 1, &done), ZARN_EIO);  // latched
  d.fail.erase("pause");
  SoundPauseResult r = {};
  // Recovery stops the slot that could not be paused, undoes the pause for the others and clears
  // the latched error, which is handed back in first_error.
  ASSERT_EQ(sound_slots_pause_recover(&host, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, ZARN_EIO);
  EXPECT_EQ(bad->kind, 0u);
  EXPECT_EQ(host.paused, 0);
  EXPECT_EQ(host.pause_error, 0);
  SoundInstance* inst = instance(after);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->pitch_multiplier, 0x1000);
}

// ---- host and world link --------------------------------------------------------------------------------

TEST_F(SoundHostTest, ABusyBankSlotHoldsStageTwoAndTheNextCallContinuesThere) {
  host.banks.slots[5].busy = 1;
  SoundHostResult r = {};
  EXPECT_EQ(sound_host_teardown(&host, &r), ZARN_EBUSY);
  EXPECT_EQ(host.teardown_stage, 2u);
  // The cursor stands one above the index of the slot in the way. A second refused call leaves it
  // there, so teardown neither starts over nor skips the busy bank.
  EXPECT_EQ(host.bank_cursor, 6u);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(sound_host_teardown(&host, &r), ZARN_EBUSY);
  EXPECT_EQ(host.bank_cursor, 6u);
  host.banks.slots[5].busy = 0;
  ASSERT_EQ(sound_host_teardown(&host, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(host.owner, nullptr);
  EXPECT_EQ(owner.host, nullptr);
  EXPECT_EQ(owner.loader, nullptr);
}

TEST_F(SoundHostTest, ARaceOfStartsAndStopsLeavesNothingBehind) {
  // Taken with the host already created, so its blocks are part of this figure and the final one
  // must be lower, not equal.
  int64_t live = sound_memory_live();
  for (int round = 0; round < 50; ++round) {
    SoundSlot* i = instance_slot(play(round & 1), [&](SoundParams* p, int32_t f) {
      p->attachment[f] = &a.attachment;
      p->audible_distance[f] = 40.0f;
    });
    SoundSlot* q = sequence_slot(100 + round);
    SoundSlot* sp = speech_slot(200 + round);
    where.distance = (round % 3) ? 10.0f : 70.0f;
    // Every third round, beginning with round 0, is at distance 70, beyond the audible 40, so some
    // instances are stopped or left behind in the middle of a culling fade.
    ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
    tick(3);
    SoundStopStatus st = {};
    ASSERT_EQ(sound_slot_stop_by_id(&host, SOUND_SLOT_SEQUENCE, q->id, 0.0f, &st), 0);
    ASSERT_EQ(sound_slot_stop(&host, sp, &st), 0);
    // Even rounds leave their instance running, so later scans and the teardown have slots to
    // clean up.
    if (round % 2) {
      ASSERT_EQ(sound_slot_stop(&host, i, &st), 0);
    }
  }
  // The bank the race played from sits in a bank slot, whose close stops what still plays.
  host.banks.slots[3].blob_index = bank;
  host.banks.slots[3].state = 1;
  SoundHostResult r = {};
  ASSERT_EQ(sound_host_teardown(&host, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_EQ(a.object.count, 1u);
  EXPECT_EQ(d.voices[0].refs, 0);
  EXPECT_LT(sound_memory_live(), live);  // the host's own blocks are gone too
}

// Adds the device, core and context the world link reaches through the owner. The link is built
// after the host and taken down before it, because it is given the host's timers.
class SoundWorldLinkTest : public SoundHostTest {
 public:
  void SetUp() override {
    SoundHostTest::SetUp();
    owner.device = &device;
    device.core = &core;
    core.engine = rig.engine;
    host_context_init(&context, d.actor);
    device.context = &context;
    ASSERT_EQ(sound_world_link_init(&link, &owner, &control, &host.timers), 0);
  }
  void TearDown() override {
    SoundHostResult r = {};
    // Must also manage with a leaf still open, which is how
    // OffTheOwnerThreadTheLeafOpensThroughTheRenderer ends.
    EXPECT_EQ(sound_world_link_teardown(&link, &r), 0);
    EXPECT_EQ(r.done, 1);
    owner.device = nullptr;
    SoundHostTest::TearDown();
  }
  SoundDevice device = {};
  SoundCore core = {};
  HostContext context = {};
  MixThreadControl control = {};
  SoundWorldLink link = {};
  int files_word = 0;
  // Only the address is of use: an int lies behind it, so the pointer may be passed along but
  // never read through.
  FileService* files() { return (FileService*)(void*)&files_word; }
};

TEST_F(SoundWorldLinkTest, OpenChecksItsListenerCountAndOpensTheLeaf) {
  // The two values just outside the accepted range of 1 to 2 listeners; both are refused before a
  // leaf is opened.
  for (uint32_t n : {0u, 3u}) {
    EXPECT_EQ(sound_world_link_open(&link, &owner, files(), 0, n, 0, "crowd.inf"), ZARN_EINVAL) << n;
  }
  EXPECT_EQ(d.count("world_leaf_open"), 0u);
  ASSERT_EQ(sound_world_link_open(&link, &owner, files(), 0, 2, 0, "crowd.inf"), 0);
  EXPECT_EQ(d.leaf_listeners, 2u);
  EXPECT_EQ(d.count("crowd_config_load crowd.inf"), 1u);
  EXPECT_EQ(d.draw_runs, 0);  // on the owner thread: directly
  EXPECT_EQ(sound_world_link_open(&link, &owner, files(), 0, 1, 0, "crowd.inf"), ZARN_EBUSY);
  ASSERT_EQ(sound_world_link_trigger(&link, 1, 2, 0), 0);
  EXPECT_EQ(d.count("world_leaf_trigger 1 2 0"), 1u);
  // One refused close leaves the link in a closing state in which triggers are refused as busy.
  // The repeated close finishes it, and a trigger without a leaf is then a quiet success.
  d.busy["world_leaf_close"] = 1;
  SoundHostResult r = {};
  EXPECT_EQ(sound_world_link_close(&link, &r), ZARN_EBUSY);
  EXPECT_EQ(sound_world_link_trigger(&link, 1, 2, 0), ZARN_EBUSY);  // closing
  ASSERT_EQ(sound_world_link_close(&link, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(link.leaf, nullptr);
  EXPECT_EQ(sound_world_link_trigger(&link, 1, 2, 0), 0);  // no leaf
}

TEST_F(SoundWorldLinkTest, OffTheOwnerThreadTheLeafOpensThroughTheRenderer) {
  auto open_elsewhere = [&] {
    int rc = -1;
    // Joining before rc is read makes the result visible here and keeps the captured locals alive
    // for as long as the thread runs.
    std::thread([&] { rc = sound_world_link_open(&link, &owner, files(), 0, 1, 0, "crowd.inf"); }).join();
    return rc;
  };
  d.fail["draw_context_run_on_owner"] = ZARN_EPERM;
  // The renderer's error comes back unchanged and no leaf is left behind, so the same open can
  // simply be tried again.
  EXPECT_EQ(open_elsewhere(), ZARN_EPERM);
  EXPECT_EQ(link.leaf, nullptr);
  d.fail.erase("draw_context_run_on_owner");
  ASSERT_EQ(open_elsewhere(), 0);
  // The refused attempt counts as a run too, hence 2.
  EXPECT_EQ(d.draw_runs, 2);
  EXPECT_EQ(d.leaf_listeners, 1u);
}

}  // namespace
