/*
 * Plays instruments from banks built in memory and checks what the result reports, which instances
 * and records stay in use, and how a bank is released. Most tests go through play(), which picks
 * the listed or the detached entry point, while a SoundInstanceRig holds the blob table, instance
 * table, listeners, random state and engine that the calls share. Failures are provoked by writing
 * straight into that shared state, so a test that goes on using the rig puts the value back first.
 * The release tests then follow a bank from sounding instances to the point where its memory is
 * freed.
 */
#include "audio/engine/voice/sound_play.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/support/sound_bank_writer.h"
#include "tests/support/sound_instance_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets only the requirement and the channel count. The other fields keep the spec's defaults, and
// tests narrow them on the returned copy. A requirement of -1 counts as no request: the diagnostic
// test below sees it printed as request=0000.
SoundLayerSpec layer(int32_t requirement = -1, uint32_t channels = 1) {
  SoundLayerSpec s;
  s.requirement = requirement;
  s.channels = channels;
  return s;
}

// A null list selects the detached call, so this helper cannot pass a null list to the listed one.
// Given params replace the defaults as a whole, so a caller must run sound_play_params_init on
// them before changing single fields.
SoundResult play(SoundInstanceRig& rig, int32_t bank, uint32_t instrument, SoundInstanceList* list,
                 const SoundPlayParams* params = nullptr) {
  SoundPlayParams p;
  sound_play_params_init(&p);
  if (params) p = *params;
  // The 7s are marks: a field that the call forgets to write shows up as 7 and not as a plausible
  // 0.
  SoundResult r = {7, 7, 7, 7};
  if (list) {
    sound_instrument_play(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, instrument, &p, list);
  } else {
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, instrument, &p);
  }
  return r;
}

TEST(SoundPlay, DefaultsOfThePlayParameters) {
  SoundPlayParams p;
  // With the memory filled with 0x5A, a field that the init skips would read 90 or 0x5A5A, which
  // matches none of the expected values.
  memset(&p, 0x5A, sizeof(p));
  sound_play_params_init(&p);
  EXPECT_EQ(p.volume, 127);
  EXPECT_EQ(p.gain, 127);
  EXPECT_EQ(p.send, 127);
  EXPECT_EQ(p.pan, 0);
  EXPECT_EQ(p.pitch, 4096);
  EXPECT_EQ(p.cutoff, 0xFFFF);
  EXPECT_EQ(p.high_pass, 0);
  EXPECT_EQ(p.bend, 64);
  EXPECT_EQ(p.velocity, 0);
  EXPECT_EQ(p.detune, 0);
  EXPECT_EQ(p.selection_velocity, 127);
  EXPECT_EQ(p.selection_note, 60);
  // A null pointer must be accepted; returning at all is the whole check.
  sound_play_params_init(nullptr);
}

// The call gets two capability sets, 0x0420 and 0x0024, and grants one of them whole. 0x0004 is
// only in the second, so the grant is 0x0024. 0x0404 has one bit found only in the first and one
// found only in the second, and the first wins. 0x0040 is in neither and is refused. Bit 0x0020 is
// in both sets, so it does not decide between them.
TEST(SoundPlay, CapabilityGrants) {
  struct Case {
    uint16_t requirement;
    uint32_t channels;
    int granted;
    uint16_t grant;
  };
  const Case cases[] = {
      {0x0000, 1, 1, 0x0420}, {0x0400, 2, 1, 0x0420}, {0x0004, 1, 1, 0x0024}, {0x0024, 2, 1, 0x0024},
      {0x0040, 1, 0, 0},      {0x0010, 1, 0, 0},      {0x0404, 1, 1, 0x0420}, {0x0008, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requirement);
    uint16_t grant = 0;
    EXPECT_EQ(sound_caps_grant(c.requirement, 0x0420, 0x0024, c.channels, &grant), c.granted);
    // After a refusal only the return value is checked, not what is left in grant.
    if (c.granted) {
      EXPECT_EQ(grant, c.grant);
    }
  }
  uint16_t grant = 0;
  EXPECT_EQ(sound_caps_grant(0x0000, 0x04A0, 0x0024, 2, &grant), 1);  // 0x80 refused for stereo: B
  EXPECT_EQ(grant, 0x0024);
  EXPECT_EQ(sound_caps_grant(0x0000, 0x04A0, 0x0024, 1, &grant), 1);
  EXPECT_EQ(grant, 0x04A0);
}

// Two codes are told apart here, both with error 0: SOUND_CODE_NOTHING when the instrument exists
// but no layer starts, and SOUND_CODE_NONE when there is no usable bank or instrument to look in.
TEST(SoundPlay, RequestsThatPlayNothing) {
  SoundLayerSpec loud = layer();
  loud.velocity_low = 100;
  SoundLayerSpec high = layer();
  high.note_low = 70;
  high.note_high = 90;
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{loud, high}, {layer(0x0044)}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  // 99 is one below the lower velocity limit of the loud layer, and the default note 60 lies under
  // the high layer's 70, so instrument 0 has no matching layer.
  p.selection_velocity = 99;
  struct Case {
    const char* name;
    int32_t bank;
    uint32_t instrument;
    int32_t error, code;
  };
  const Case cases[] = {
      {"no layer matches", bank, 0, 0, SOUND_CODE_NOTHING},
      {"no capability", bank, 1, 0, SOUND_CODE_NOTHING},
      {"no such instrument", bank, 7, 0, SOUND_CODE_NONE},
      {"an empty blob entry", 2, 0, 0, SOUND_CODE_NONE},
      {"a bank index past the table", 9, 0, 0, SOUND_CODE_NONE},
      {"a negative bank index", -1, 0, 0, SOUND_CODE_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundResult r = play(rig, c.bank, c.instrument, nullptr, &p);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(rig.records_in_use(), 0u);
    // A play takes counts on the blob and on the table while it looks; both must be back at zero
    // on these early exits, or the bank could not be freed later.
    EXPECT_EQ(rig.blob(bank)->plays.load(), 0u);
    EXPECT_EQ(rig.blobs.busy[0], 0u);
  }
  // These calls use default parameters, whose velocity 127 does reach the loud layer, so the
  // refusal comes from the flag and not from the layer selection.
  rig.blobs.entries[bank].flag = 1;
  EXPECT_EQ(play(rig, bank, 0, nullptr).code, SOUND_CODE_NONE);  // a held entry
  rig.blobs.entries[bank].flag = 0;
  // An error stored in the blob table is handed back unchanged by the next play.
  rig.blobs.error = ZARN_EIO;
  EXPECT_EQ(play(rig, bank, 0, nullptr).error, ZARN_EIO);
  rig.blobs.error = 0;
  // One more user would wrap the counter to 0, so the play is refused before it counts itself. The
  // counter has to be reset by hand afterwards.
  rig.blobs.busy[0] = UINT32_MAX;
  EXPECT_EQ(play(rig, bank, 0, nullptr).error, ZARN_EOVERFLOW);
  rig.blobs.busy[0] = 0;
  SoundInstanceList list = {};
  SoundResult r;
  // Called directly because play() would turn the null list into a detached call. The result
  // starts uninitialised, so the error path has to fill in both error and code.
  sound_instrument_play(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, 0, &p, nullptr);
  EXPECT_EQ(r.error, ZARN_EINVAL);
  EXPECT_EQ(r.code, SOUND_CODE_NOTHING);
  r = play(rig, bank, 0, &list, &p);
  EXPECT_EQ(r.code, SOUND_CODE_NOTHING);
  EXPECT_EQ(list.count, 0u);
}

// The mono layer takes one record and the stereo layer two, hence three in use. The result carries
// only the handle of the layer started last, and that one handle is enough to stop both layers.
TEST(SoundPlay, TwoLayersReturnTheSecondAndStopTogether) {
  SoundInstanceRig rig;
  SoundLayerSpec a = layer(), b = layer(0x0004, 2);
  a.sub_records = {{1, 1}, {1, 2}};
  b.sub_records = {{2, 1}};
  int32_t bank = rig.add_bank(sound_instrument_bank({{a, b}}));
  SoundResult r = play(rig, bank, 0, nullptr);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.done, 1);
  ASSERT_EQ(rig.instances(), 2u);
  SoundInstance* second = rig.table.instances;  // newest first
  EXPECT_EQ(r.code, second->handle);
  EXPECT_FALSE(second->first_range);
  EXPECT_TRUE(second->next->first_range);
  EXPECT_EQ(rig.records_in_use(), 3u);
  ASSERT_EQ(rig.heard.size(), 3u);  // each layer's sub-records, last first
  const Bytes order[3] = {{1, 2}, {1, 1}, {2, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.heard[i].state, PATCH_EVENT_LAYER_STARTED);
    EXPECT_EQ(rig.heard[i].data, order[i]);
  }
  EXPECT_EQ(rig.blob(bank)->plays.load(), 2u);  // one per source
  // Stopping the second layer also ends the first: all three records and both counts on the blob
  // go.
  ASSERT_EQ(sound_instance_stop(&rig.table, sound_instance_lookup_locked(&rig.table, r.code)), 0);
  EXPECT_EQ(rig.records_in_use(), 0u);
  EXPECT_EQ(rig.blob(bank)->plays.load(), 0u);
}

// Each play of instrument 0 fills one place of the first range. In instrument 1 the first layer
// still starts in the second range, then the next layer finds no place, since the running sounds
// have its own priority of 101. The play must not leave half an instrument sounding, so it stops
// the layer already started and reports no error.
TEST(SoundPlay, FullFirstRangeGivesNothingPlayedAndStopsEarlierLayers) {
  SoundInstanceRig rig;
  SoundLayerSpec keep = layer(0x0004);
  SoundLayerSpec blocked = layer();
  blocked.priority = 101;
  int32_t bank = rig.add_bank(sound_instrument_bank({{blocked}, {keep, blocked}}));
  for (uint32_t i = 0; i < SOUND_ENGINE_INSTANCE_RANGE; ++i) {
    ASSERT_EQ(play(rig, bank, 0, nullptr).error, 0);
  }
  uint32_t used = rig.records_in_use();
  SoundResult r = play(rig, bank, 1, nullptr);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.code, SOUND_CODE_NOTHING);
  EXPECT_EQ(rig.records_in_use(), used);  // the second-range layer was stopped again
  rig.stop_all();
}

TEST(SoundPlay, NonEmptyListIsRefused) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer()}}));
  SoundInstanceList list = {};
  // A stored error alone makes the list count as non-empty, even with no handles in it. Playing
  // into it would mix an old failure with a new one.
  list.error = 5;
  SoundResult r = play(rig, bank, 0, &list);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(rig.records_in_use(), 0u);
  SoundListStop out;
  SoundInstanceList empty = {};
  // Stopping a list that holds nothing succeeds and reports done at once.
  EXPECT_EQ(sound_instance_list_stop(&rig.table, &empty, &out), 0);
  EXPECT_EQ(out.done, 1);
  int32_t error = 0;
  // Taking the error moves it out and clears the field, which is what makes this list empty again.
  EXPECT_EQ(sound_instance_list_take_error(&rig.table, &list, &error), 0);
  EXPECT_EQ(error, 5);
  EXPECT_EQ(list.error, 0);
}

// The first layer's source is made to refuse its close as it starts; the second layer
// cannot start, so play stops the first and hands its handle over in the list.
void hold_newest_source(SoundInstanceRig* rig, const PatchEvent*) {
  // The instance list is newest first, so during a start event its head is the layer just started.
  // Any in_use bit above the low two keeps the source from closing until a test masks it off with
  // 0x3.
  rig->table.instances->source.in_use |= 0x80;
}

// Two failures are kept apart. The result has the reason why the second layer could not start,
// ZARN_ENOTSUP, and the list has the reason why the first could not be stopped, ZARN_EBUSY. A
// changed of 1 tells the caller that something was left behind.
TEST(SoundPlay, UnfinishedStopIsHandedOverAndFinishedLater) {
  SoundInstanceRig rig;
  SoundLayerSpec good = layer(), bad = layer();
  good.sub_records = {{9}};
  bad.envelope = {{0, 127}};
  int32_t bank = rig.add_bank(sound_instrument_bank({{good, bad}}));
  rig.on_event = hold_newest_source;
  SoundInstanceList list = {};
  SoundResult r = play(rig, bank, 0, &list);
  rig.on_event = nullptr;
  EXPECT_EQ(r.error, ZARN_ENOTSUP);
  EXPECT_EQ(r.code, SOUND_CODE_NOTHING);
  EXPECT_EQ(r.changed, 1);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.error, ZARN_EBUSY);
  EXPECT_EQ(list.table, &rig.table);
  SoundInstance* left = sound_instance_lookup_locked(&rig.table, list.handles[0]);
  ASSERT_NE(left, nullptr);

  SoundListStop out;
  // While the source is held, a stop leaves the handle in the list, so the caller can simply try
  // again.
  EXPECT_EQ(sound_instance_list_stop(&rig.table, &list, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0);
  EXPECT_EQ(list.count, 1u);
  // The list remembers the table its handles belong to. Another table is refused, because the
  // handles would mean nothing there.
  SoundInstanceTable other = {};
  EXPECT_EQ(sound_instance_list_stop(&other, &list, &out), ZARN_EINVAL);
  int32_t error = 0;
  EXPECT_EQ(sound_instance_list_take_error(&other, &list, &error), ZARN_EINVAL);
  // Drops the 0x80 bit and keeps the two low ones, so the next stop can close the source.
  left->source.in_use &= 0x3;
  EXPECT_EQ(sound_instance_list_stop(&rig.table, &list, &out), ZARN_EBUSY);  // done, with the list's error
  // The return value repeats the stored error even when the work is finished, so a caller has to
  // read done to know whether to retry.
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.error, ZARN_EBUSY);
  EXPECT_EQ(list.handles, nullptr);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.table, nullptr);
}

// Without a list nobody receives the leftover handle. The instance stays in the table, and changed
// is the only sign of it in the result.
TEST(SoundPlay, DetachedPlayMarksAnUnfinishedStop) {
  SoundInstanceRig rig;
  SoundLayerSpec good = layer(), bad = layer();
  good.sub_records = {{9}};
  bad.envelope = {{0, 127}};
  int32_t bank = rig.add_bank(sound_instrument_bank({{good, bad}}));
  rig.on_event = hold_newest_source;
  SoundResult r = play(rig, bank, 0, nullptr);
  rig.on_event = nullptr;
  EXPECT_EQ(r.error, ZARN_ENOTSUP);
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(rig.instances(), 1u);
  rig.stop_all();
}

TEST(SoundPlay, CapabilityRefusalLinesAreCapped) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer()}}));
  rig.engine->caps_a = 0x0030;  // a grant of placement 0x010
  // The line count is not tied to a rig, so lines from earlier tests would use up part of this
  // test's allowance.
  sound_play_diag_reset();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    SoundResult r = play(rig, bank, 0, nullptr);
    EXPECT_EQ(r.error, ZARN_ENOTSUP);
  }
  // Prints the count of lines held back, 40 - 32 = 8, and so has to run before the capture ends.
  sound_play_diag_suppressed_report();
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The space after DIAG in the search text keeps the SUPPRESSED line out of the count.
  for (size_t at = err.find("NATIVE31_AUDIO_DIAG family=10 "); at != std::string::npos;
       at = err.find("NATIVE31_AUDIO_DIAG family=10 ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("NATIVE31_AUDIO_DIAG family=10 selected=0030 request=0000 caps=0030/0024 channels=1 slot=0 "
                     "instrument=0 layer=0\n"),
            std::string::npos);
  EXPECT_NE(err.find("NATIVE31_AUDIO_DIAG_SUPPRESSED lines=8\n"), std::string::npos);
  rig.engine->caps_a = 0x0120;  // placement 0x100: another family
  // The first 32 lines used up the allowance; without this reset the line for the other family
  // would be held back too.
  sound_play_diag_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(play(rig, bank, 0, nullptr).error, ZARN_ENOTSUP);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NATIVE31_AUDIO_DIAG family=other selected=0120"), std::string::npos);
  sound_play_diag_reset();
  rig.engine->caps_a = SOUND_ENGINE_CAPS_A;
  EXPECT_EQ(rig.records_in_use(), 0u);
}

// Raises the allocation limit by one each round, so a refusal hits the play at a later point each
// time. Each failure must leave no record in use and no handle in the list. The first round that
// succeeds has passed the last allocation, so larger limits would add nothing.
TEST(SoundPlay, EveryRefusedAllocationUnwinds) {
  for (uint32_t n = 1; n < 60; ++n) {
    SCOPED_TRACE(n);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{layer(0x0004, 2), layer(0x0004), layer()}}));
    SoundPlayParams p;
    sound_play_params_init(&p);
    // Both values differ from their defaults of 0xFFFF and 0, which brings the filters into the
    // paths being tried.
    p.cutoff = 2000;
    p.high_pass = 100;
    sound_memory_fail_after(n);
    SoundInstanceList list = {};
    SoundResult r = play(rig, bank, 0, &list, &p);
    // Refusals are switched off before anything else allocates, including the next round's rig.
    sound_memory_fail_after(0);
    if (r.error == 0) {
      EXPECT_EQ(rig.instances(), 3u);
      rig.stop_all();
      break;
    }
    EXPECT_EQ(r.error, ZARN_ENOMEM);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(rig.records_in_use(), 0u);
  }
}

// ---- bank release --------------------------------------------------------------------------------

TEST(BankRelease, StopsItsSoundsNotifiesAndFreesOnTheLastReturn) {
  // Four instances run: two from instrument 0, one from instrument 1 and one from the other bank.
  // Releasing the bank ends the first three. Layer a was started twice and layer b has no
  // sub-records, so exactly two release events are heard.
  SoundInstanceRig rig;
  SoundLayerSpec a = layer(), b = layer(0x0004);
  a.sub_records = {{4, 4}};
  int32_t other = rig.add_bank(sound_instrument_bank({{layer()}}));
  int32_t bank = rig.add_bank(sound_instrument_bank({{a, b}, {a}}));
  ASSERT_EQ(play(rig, bank, 0, nullptr).error, 0);
  ASSERT_EQ(play(rig, bank, 1, nullptr).error, 0);
  ASSERT_EQ(play(rig, other, 0, nullptr).error, 0);
  EXPECT_EQ(rig.instances(), 4u);
  BankBlob* blob = rig.blob(bank);
  // This extra count keeps the blob alive through the release, which lets the test see the memory
  // go in two steps.
  ASSERT_TRUE(bank_blob_borrow(blob));  // a play still out when the bank goes
  // Drops the start events, so that what is heard next comes from the release alone.
  rig.heard.clear();
  int64_t live = sound_memory_live();
  BankReleaseResult r;
  voice_source_release_blob(&r, &rig.blobs, &rig.table, &rig.listeners, bank);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.released, 1);
  EXPECT_EQ(r.verified, 1);
  EXPECT_EQ(rig.instances(), 1u);  // the other bank plays on
  // The entry is emptied at once, although the blob itself lives on, so no new play can find the
  // bank.
  EXPECT_EQ(rig.blobs.entries[bank].blob, nullptr);
  ASSERT_EQ(rig.heard.size(), 2u);
  for (const SoundHeard& h : rig.heard) {
    EXPECT_EQ(h.state, PATCH_EVENT_BANK_RELEASED);
    EXPECT_EQ(h.data, Bytes({4, 4}));
  }
  // The stopped instances gave their counts back; the one left is the test's own borrow.
  EXPECT_EQ(blob->plays.load(), 1u);
  int64_t stopped = sound_memory_live();
  EXPECT_LT(stopped, live);  // the instances and their filters
  ASSERT_TRUE(bank_blob_return(blob));
  EXPECT_LT(sound_memory_live(), stopped);  // the blob's entries
  rig.stop_all();
}

TEST(BankRelease, EmptyHeldAndBrokenEntries) {
  SoundInstanceRig rig;
  SoundPatchWriter five;
  // Four sub-records are the limit, so the fifth makes the check of this bank fail.
  for (int i = 0; i < 5; ++i) five.item(PATCH_TAG_SUB_RECORD, {(uint8_t)i});
  five.end();
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer()}}));
  int32_t broken = rig.add_bank(sound_bank_build({sound_bank_patch(five)}));
  struct Case {
    const char* name;
    int32_t index;
    int32_t error, code, empty;
  };
  // A held entry and an empty one both give SOUND_CODE_NONE; only the empty field tells them
  // apart.
  rig.blobs.entries[bank].flag = 1;
  const Case cases[] = {
      {"held", bank, 0, SOUND_CODE_NONE, 0},
      {"empty", 3, 0, SOUND_CODE_NONE, 1},
      {"a fifth sub-record", broken, ZARN_ENOTSUP, 0, 0},
      {"outside the table", 4, ZARN_EINVAL, 0, 0},
      {"negative", -2, ZARN_EINVAL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankReleaseResult r;
    voice_source_release_blob(&r, &rig.blobs, &rig.table, &rig.listeners, c.index);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.empty, c.empty);
    EXPECT_EQ(r.released, 0);
  }
  // The check runs before anything is torn down, so a bank that fails it stays in its entry.
  EXPECT_NE(rig.blobs.entries[broken].blob, nullptr);
  EXPECT_EQ(rig.blobs.error, 0);  // a check failure is not latched
  BankReleaseResult all;
  // Here -1 covers the whole table, while the single release refuses negative indexes. One bank is
  // held and the other fails its check, so nothing is released and the check's error comes back.
  voice_source_release_blobs(&all, &rig.blobs, &rig.table, &rig.listeners, -1);
  EXPECT_EQ(all.error, ZARN_ENOTSUP);
  EXPECT_EQ(all.released, 0);
  bank_blob_detach(rig.blobs.entries[broken].blob);  // the rig's end must not walk it again
  rig.blobs.entries[broken].blob = nullptr;
  // With the flag cleared and the broken bank gone, the same call now releases the one bank left.
  rig.blobs.entries[bank].flag = 0;
  voice_source_release_blobs(&all, &rig.blobs, &rig.table, &rig.listeners, -1);
  EXPECT_EQ(all.error, 0);
  EXPECT_EQ(all.released, 1);
  EXPECT_EQ(all.verified, 1);
  EXPECT_EQ(rig.blobs.entries[bank].blob, nullptr);
}

}  // namespace
