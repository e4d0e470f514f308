/*
 * Runs sound instances on an engine, table and bank set up by the rig, and checks record choice,
 * handles, voice groups, setters, per-tick envelopes and ramps, and the fade left by a stop. A
 * typical test adds a bank, calls start or play, acts on the instance or its handle, and reads the
 * engine records and shared state directly. An instance leaves the table when it ends, so record
 * numbers and gains needed afterwards are copied first. Levels, pitch ratios and gains are
 * compared with model functions, and the tick state with a small model kept here.
 */
#include "audio/engine/voice/sound_instance.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "tests/audio/engine/voice/voice_model.h"
#include "tests/support/sound_instance_rig.h"

namespace {

using Layers = std::vector<SoundLayerSpec>;

// One channel with the spec's default requirement, started here in the first record range. A
// direct start gets its priority as a separate argument, so a test can try priority 100 against a
// layer that says 101.
SoundLayerSpec mono(int32_t priority = 50) {
  SoundLayerSpec s;
  s.priority = priority;
  return s;
}

// The tests that start this layer directly pass first = false, so its requirement and the record
// range agree. With channels = 2 one instance takes two records.
SoundLayerSpec second_range(uint32_t channels = 1) {
  SoundLayerSpec s;
  s.requirement = 0x0004;
  s.channels = channels;
  return s;
}

// Result of a direct start. The instance pointer begins as null and stays null when the start is
// refused, so check rc before using it.
struct Started {
  int rc;
  SoundInstance* in;
};

// Calls sound_instance_start without instrument selection. The ranges are half open: 0 to 186 for
// the first, 186 to 218 for the second. Given params replace the defaults as a whole, including
// the velocity of 127, so a caller that passes its own must set velocity too.
Started start(SoundInstanceRig& rig, int32_t bank, uint32_t instrument, uint32_t layer, bool first, uint8_t priority,
              const SoundPlayParams* params = nullptr) {
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;  // play fills it in from the selection velocity; a direct start is given it
  if (params) p = *params;
  uint64_t s = first ? 0u : (uint64_t)SOUND_ENGINE_INSTANCE_RANGE;
  uint64_t e = first ? (uint64_t)SOUND_ENGINE_INSTANCE_RANGE : (uint64_t)SOUND_ENGINE_RECORDS;
  SoundInstance* in = nullptr;
  int rc = sound_instance_start(&rig.table, rig.blob(bank), bank, instrument, layer, s, e, priority, &p, &rig.random, &in);
  return {rc, in};
}

// Gives the free records one common age, so that a test can then make chosen ones older or leave
// the index to decide. Records in use keep their stamps.
void set_free_stamps(SoundInstanceRig& rig, uint32_t stamp) {
  for (uint64_t i = 0; i < rig.engine->record_count; ++i) {
    if (rig.engine->records[i].kind == SOUND_RECORD_FREE) rig.engine->records[i].age_stamp = stamp;
  }
}

// ---- starting ------------------------------------------------------------------------------------

TEST(SoundInstanceStart, FullFirstRangeOfUnstealableSoundsRefusesAndStealsWhatItMay) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono(101)}, {mono(40)}, {mono(30)}}));
  std::vector<SoundInstance*> held;
  // Fills all 186 records at priority 101. Further down a priority-30 start does take a record of
  // equal priority, but here even an equal 101 is refused: a sound at 101 is never given up.
  for (uint32_t i = 0; i < SOUND_ENGINE_INSTANCE_RANGE; ++i) {
    Started s = start(rig, bank, 0, 0, true, 101);
    ASSERT_EQ(s.rc, 0) << i;
    held.push_back(s.in);
  }
  EXPECT_EQ(start(rig, bank, 0, 0, true, 101).rc, ZARN_ENOSPC);
  EXPECT_EQ(start(rig, bank, 0, 0, true, 100).rc, ZARN_ENOSPC);
  SoundPlayParams p;
  sound_play_params_init(&p);
  SoundResult r;
  // A full range is an error for a direct start but an ordinary outcome for a detached play, which
  // reports that nothing was played with an error of 0.
  sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, 0, &p);
  EXPECT_EQ(r.code, SOUND_CODE_NOTHING);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(rig.instances(), SOUND_ENGINE_INSTANCE_RANGE);

  // Three records drop to priorities 40 (the oldest) and 30 (twice, younger): a priority-40
  // start takes the lowest priority, the lower index of the tie; a priority-29 start finds
  // nothing it may take, a priority-30 one the other 30.
  rig.engine->records[17].priority = 40, rig.engine->records[17].age_stamp = 4;
  rig.engine->records[90].priority = 30, rig.engine->records[90].age_stamp = 9;
  rig.engine->records[120].priority = 30, rig.engine->records[120].age_stamp = 9;
  Started a = start(rig, bank, 1, 0, true, 40);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.in->records[0], 90u);  // lowest priority, then lowest index among equals
  // Record 90 now carries priority 40, so the lowest left is 120 at 30. 29 is below that and is
  // refused, while 30 equals it and may take it.
  EXPECT_EQ(start(rig, bank, 2, 0, true, 29).rc, ZARN_ENOSPC);
  Started b = start(rig, bank, 2, 0, true, 30);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.in->records[0], 120u);
  rig.stop_all();
}

// Checks which free records a start picks: lowest stamp first, then lowest index. Record numbers
// in the table count from the start of the second range, so 9 means engine record 195.
TEST(SoundInstanceStart, RecordChoiceByAgeThenIndex) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> stamps;  // record, stamp (the rest: 50)
    uint32_t channels;
    uint16_t first, second;
  };
  // A stereo start picks its two records by age but stores them by index: stamps of 1 on record 7
  // and 2 on record 3 select both, and they come back as 3, 7. For mono cases the second number is
  // not looked at.
  const Case cases[] = {
      {"equal stamps take the lowest index", {}, 1, 0, 0},
      {"the oldest", {{7, 3}, {9, 2}}, 1, 9, 0},
      {"a tie goes to the lower index", {{12, 2}, {5, 2}}, 1, 5, 0},
      {"stereo records ascend", {{7, 1}, {3, 2}}, 2, 3, 7},
      {"stereo with a tie", {{20, 1}, {15, 1}, {10, 1}}, 2, 10, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(c.channels)}}));
    // This must come before the chosen stamps are written, because it overwrites the stamp of each
    // free record.
    set_free_stamps(rig, 50);
    for (auto& s : c.stamps) rig.engine->records[SOUND_ENGINE_INSTANCE_RANGE + s.first].age_stamp = s.second;
    Started s = start(rig, bank, 0, 0, false, 50);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.in->records[0], SOUND_ENGINE_INSTANCE_RANGE + c.first);
    if (c.channels == 2) {
      EXPECT_EQ(s.in->records[1], SOUND_ENGINE_INSTANCE_RANGE + c.second);
    }
    // The low byte of a handle is the number of the instance's first record. It fits because
    // record numbers stop at 217.
    EXPECT_EQ(s.in->handle & 0xFF, (int32_t)(SOUND_ENGINE_INSTANCE_RANGE + c.first));
    EXPECT_EQ(rig.records_in_use(), c.channels);
    rig.stop_all();
  }
}

// Each refused start must return its own error and leave the instance pointer null. The last case
// is the counterpart: a pitch sequence marked random is accepted.
TEST(SoundInstanceStart, RefusalsLeaveNothingBehind) {
  SoundLayerSpec zero_first = mono();
  zero_first.envelope = {{0, 127}};
  SoundLayerSpec random_pitch = mono();
  random_pitch.pitch_sequence = {64};
  random_pitch.pitch_random = 1;
  random_pitch.pitch_wrap = 1;
  struct Case {
    const char* name;
    SoundLayerSpec layer;
    uint32_t layer_index;
    uint64_t range_start, range_end;
    int rc;
  };
  // A range must be exactly one of the two the engine has. Bounds that lie within the records but
  // match neither, such as 0 to 185 or 190 to 218, are unsupported; an end beyond 218 or before
  // the start is invalid.
  const Case cases[] = {
      {"first segment of 0 ticks", zero_first, 0, 0, 186, ZARN_ENOTSUP},
      {"a layer past the count", mono(), 1, 0, 186, ZARN_EINVAL},
      {"not a range", mono(), 0, 0, 185, ZARN_ENOTSUP},
      {"the middle of the stream range", mono(), 0, 190, 218, ZARN_ENOTSUP},
      {"a range past the records", mono(), 0, 186, 219, ZARN_EINVAL},
      {"a reversed range", mono(), 0, 186, 100, ZARN_EINVAL},
      {"a random pitch start plays", random_pitch, 0, 0, 186, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{c.layer}}));
    SoundPlayParams p;
    sound_play_params_init(&p);
    SoundInstance* in = nullptr;
    int rc = sound_instance_start(&rig.table, rig.blob(bank), bank, 0, c.layer_index, c.range_start, c.range_end, 50, &p,
                                  &rig.random, &in);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(in != nullptr, rc == 0);
    rig.stop_all();
  }
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono()}}));
  EXPECT_EQ(start(rig, bank, 3, 0, true, 50).rc, ZARN_ENOENT);  // no such instrument
  // A start during a render pass is refused as busy. The flag is put back by hand because no pass
  // is really running.
  rig.engine->render_pass = 1;
  EXPECT_EQ(start(rig, bank, 0, 0, true, 50).rc, ZARN_EBUSY);
  rig.engine->render_pass = 0;
}

// Moves the failing allocation one step further on each round until a start gets through, so each
// allocation made by the start has its turn to fail. Stereo with both filters asked for gives the
// start more to allocate.
TEST(SoundInstanceStart, EveryRefusedAllocationUnwinds) {
  for (uint32_t n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(2)}}));
    SoundPlayParams p;
    sound_play_params_init(&p);
    p.cutoff = 3000;
    p.high_pass = 200;
    p.velocity = 127;
    sound_memory_fail_after(n);
    Started s = start(rig, bank, 0, 0, false, 50, &p);
    // Turn the failure off right after the start, so that stopping the instance and building the
    // next rig are not hit by it.
    sound_memory_fail_after(0);
    // The first start that succeeds ends the search: n has gone past the last allocation, and
    // larger values would only repeat the success.
    if (s.rc == 0) {
      rig.stop_all();
      break;
    }
    EXPECT_EQ(s.rc, ZARN_ENOMEM);
    EXPECT_EQ(s.in, nullptr);
  }
}

// A handle is a serial, counted in steps of 256, with the record number in its low byte. The
// serial is what tells a new instance in a reused record from the one before it.
TEST(SoundInstanceStart, SerialWrapsAndOldHandlesFindNothing) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono()}}));
  // One step below the top serial, 0x7FFFFF00. The first start adds 256 and gets 2147483392; the
  // next would leave the positive 32-bit range and wraps to 0.
  rig.shared.serial = 2147483392 - 256;
  Started a = start(rig, bank, 0, 0, true, 50);
  ASSERT_EQ(a.rc, 0);
  SoundInstanceHandle old = a.in->handle;
  EXPECT_EQ(old, 2147483392);
  ASSERT_EQ(sound_instance_stop(&rig.table, a.in), 0);
  Started b = start(rig, bank, 0, 0, true, 50);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.in->handle, 0);  // the same record 0, serial 0
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, old), nullptr);
  // Handle 0 is a valid handle after the wrap, so code must not use it to mean that there is no
  // instance. -1 finds nothing.
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, 0), b.in);
  EXPECT_EQ(sound_instance_lookup_locked(&rig.table, -1), nullptr);
  Started c = start(rig, bank, 0, 0, true, 50);
  // The serial goes on from 0 to 256 and record 0 is still taken, so the handle is 256 with record
  // 1, or 257.
  EXPECT_EQ(c.in->handle, 256 | 1);
  rig.stop_all();
}

// ---- groups and stops ------------------------------------------------------------------------------

SoundResult play(SoundInstanceRig& rig, int32_t bank, uint32_t instrument, const SoundPlayParams* params = nullptr) {
  SoundPlayParams p;
  sound_play_params_init(&p);
  if (params) p = *params;
  SoundResult r;
  sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, instrument, &p);
  return r;
}

// Returns the table's instances in the order they were started. The list has the newest at its
// head, so each one is inserted at the front.
std::vector<SoundInstance*> group_of(SoundInstanceRig& rig) {
  std::vector<SoundInstance*> v;
  for (SoundInstance* in = rig.table.instances; in; in = in->next) v.insert(v.begin(), in);
  return v;
}

// The last member of a group carries last_member, and its handle stands for the whole group. If
// its sound ends first, its record is held with active at 2 until the others have ended, which
// keeps the handle and the group id in use.
TEST(SoundInstanceGroup, FlaggedMemberIsHeldUntilOneOtherIsLeft) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono(), mono(), mono()}}));
  SoundResult r = play(rig, bank, 0);
  ASSERT_EQ(r.error, 0);
  std::vector<SoundInstance*> g = group_of(rig);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(r.code, g[2]->handle);
  SoundEngineVoiceRecord* rec = rig.engine->records;
  uint8_t id = rec[g[0]->records[0]].group_id;
  EXPECT_NE(id, 0);
  EXPECT_EQ(rec[g[2]->records[0]].last_member, 1);
  // Copied now because the instances must not be read once they have ended, while the engine
  // records can still be inspected.
  uint16_t held = g[2]->records[0], first = g[0]->records[0], middle = g[1]->records[0];

  ASSERT_EQ(sound_instance_channel_end(&rig.table, g[2], 0), 0);  // the flagged one ends first
  EXPECT_EQ(rec[held].active, 2);
  EXPECT_EQ(rec[held].group_id, id);
  EXPECT_EQ(rig.instances(), 3u);
  uint8_t other = sound_instance_group_new(&rig.table);
  EXPECT_NE(other, id);  // still taken
  ASSERT_EQ(sound_instance_channel_end(&rig.table, g[0], 0), 0);
  EXPECT_EQ(rec[first].kind, SOUND_RECORD_FREE);
  EXPECT_EQ(rec[held].active, 2);
  EXPECT_EQ(rig.instances(), 2u);
  // The end of the last playing member also frees the held one, so the count drops from 2 to 0 in
  // one call.
  ASSERT_EQ(sound_instance_channel_end(&rig.table, g[1], 0), 0);
  EXPECT_EQ(rec[middle].kind, SOUND_RECORD_FREE);
  EXPECT_EQ(rec[held].kind, SOUND_RECORD_FREE);
  EXPECT_EQ(rig.instances(), 0u);
}

// Stops the group through its first, middle and last member in turn. The result is the same each
// time: the 1 + 2 + 1 records are free and the play's handle finds nothing.
TEST(SoundInstanceGroup, StoppingAnyMemberStopsThemAll) {
  for (int member = 0; member < 3; ++member) {
    SCOPED_TRACE(member);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{mono(), second_range(2), mono()}}));
    SoundResult r = play(rig, bank, 0);
    ASSERT_EQ(r.error, 0);
    std::vector<SoundInstance*> g = group_of(rig);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(rig.records_in_use(), 4u);
    EXPECT_EQ(sound_instance_stop(&rig.table, g[member]), 0);
    EXPECT_EQ(rig.records_in_use(), 0u);
    EXPECT_EQ(sound_instance_lookup_locked(&rig.table, r.code), nullptr);
  }
}

// Linking needs distinct, non-null instances. The same instance given twice or a null entry
// refuses the call, and the pair linked at the end shows that a was still free to join a group.
TEST(SoundInstanceGroup, LinkRefusesWhatIsNotPlayingOnce) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono()}}));
  SoundInstance* a = start(rig, bank, 0, 0, true, 50).in;
  SoundInstance* b = start(rig, bank, 0, 0, true, 50).in;
  SoundInstance* twice[2] = {a, a};
  EXPECT_EQ(sound_instance_group_link(&rig.table, twice, 2, 5), ZARN_EINVAL);
  SoundInstance* missing[2] = {a, nullptr};
  EXPECT_EQ(sound_instance_group_link(&rig.table, missing, 2, 5), ZARN_EINVAL);
  SoundInstance* one[1] = {a};
  EXPECT_EQ(sound_instance_group_link(&rig.table, one, 1, 5), 0);
  EXPECT_EQ(rig.engine->records[a->records[0]].group_id, 0);  // a single instance has no group
  SoundInstance* pair[2] = {a, b};
  EXPECT_EQ(sound_instance_group_link(&rig.table, pair, 2, 5), 0);
  EXPECT_EQ(rig.engine->records[a->records[0]].last_member, 0);
  EXPECT_EQ(rig.engine->records[b->records[0]].last_member, 1);
  rig.stop_all();
}

// Records are marked by hand, without instances, to steer the id search. It goes on from
// group_counter, passes ids held by active records and leaves out 0, which means no group.
TEST(SoundInstanceGroup, NewIdsSkipTakenOnesAndWrap) {
  SoundInstanceRig rig;
  SoundEngineVoiceRecord* r = rig.engine->records;
  r[3].active = 1, r[3].group_id = 1;
  EXPECT_EQ(sound_instance_group_new(&rig.table), 2);
  r[4].active = 0, r[4].group_id = 3;  // a free record's leftover id does not count
  EXPECT_EQ(sound_instance_group_new(&rig.table), 3);
  // Takes ids 1 to 218. From a counter of 254 the search first gives 255, then wraps to 1 and has
  // to walk up to 219.
  for (uint32_t i = 0; i < SOUND_ENGINE_RECORDS; ++i) r[i].active = 1, r[i].group_id = (uint8_t)(i + 1);
  rig.shared.group_counter = 254;
  EXPECT_EQ(sound_instance_group_new(&rig.table), 255);
  EXPECT_EQ(sound_instance_group_new(&rig.table), SOUND_ENGINE_RECORDS + 1);  // 255 wraps to 1, all taken to 218
  // Undo the hand-made marks, since no instance stands behind these records.
  for (uint32_t i = 0; i < SOUND_ENGINE_RECORDS; ++i) r[i].active = 0, r[i].group_id = 0;
}

// ---- setters ---------------------------------------------------------------------------------------

TEST(SoundInstanceSetters, StaleHandleChangesNothing) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  SoundInstanceHandle stale = a.in->handle;
  ASSERT_EQ(sound_instance_stop(&rig.table, a.in), 0);
  Started b = start(rig, bank, 0, 0, false, 50);
  ASSERT_EQ(b.in->records[0], stale & 0xFF);  // the same record, another serial
  // A byte copy of the whole instance, so that a change to any field shows up, not only to those a
  // setter is meant to touch.
  std::vector<uint8_t> before((uint8_t*)b.in, (uint8_t*)b.in + sizeof(SoundInstance));
  SoundInstanceTable* t = &rig.table;
  int32_t out = 99;
  struct Call {
    const char* name;
    int rc;
  };
  // The calls run while this array is built, in the order written, because braced initializers are
  // evaluated left to right. 99 is therefore stored before the first call, and the check below
  // sees what the calls left in out.
  const Call calls[] = {
      {"bend", (out = 99, sound_instance_set_bend(t, stale, 0, &out))},
      {"pan", sound_instance_set_pan(t, stale, 0x4000, 0, &out)},
      {"release", sound_instance_release(t, stale, &out)},
      {"volume", sound_instance_set_volume(t, stale, 3, &out)},
      {"ramp", sound_instance_ramp_volume(t, stale, 5, 3, &out)},
      {"gain", sound_instance_set_gain(t, stale, 3, &out)},
      {"send", sound_instance_set_send(t, stale, 3, &out)},
      {"send selector", sound_instance_set_send_selector(t, stale, 0, 3, &out)},
      {"filter", sound_instance_set_filter(t, stale, 300, &out)},
      {"pitch", sound_instance_set_pitch(t, stale, 9000, &out)},
  };
  for (const Call& c : calls) EXPECT_EQ(c.rc, 0) << c.name;
  EXPECT_EQ(out, SOUND_CODE_NONE);
  EXPECT_EQ(memcmp(before.data(), b.in, sizeof(SoundInstance)), 0);
  rig.stop_all();
}

// A setter that changes something reports the instance's first record in out, and 0 when nothing
// changed. Records of the second range start at 186, so the two cannot be confused here.
TEST(SoundInstanceSetters, OutValuesAndRefusals) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  SoundInstanceHandle h = a.in->handle;
  int32_t out = 0;
  EXPECT_EQ(sound_instance_set_volume(&rig.table, h, 127, &out), 0);
  EXPECT_EQ(out, 0);  // equal: nothing changed
  EXPECT_EQ(sound_instance_set_volume(&rig.table, h, 64, &out), 0);
  EXPECT_EQ(out, (int32_t)a.in->records[0]);
  // Volume is kept as 16.16 fixed point: 64 is stored as 4194304.
  EXPECT_EQ(a.in->volume, 64 << 16);
  // 4096 is the neutral pitch, equal to the default, so nothing changes. 8192 doubles it: the
  // ratio times 8192, shifted right by 12, is twice the ratio, and the resampler step has to
  // follow.
  EXPECT_EQ(sound_instance_set_pitch(&rig.table, h, 4096, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(sound_instance_set_pitch(&rig.table, h, 8192, &out), 0);
  EXPECT_EQ(a.in->final_pitch, (uint16_t)((a.in->pitch_ratio * 8192u) >> 12));
  EXPECT_EQ(a.in->resamplers[0].step, voice_resampler_step(24000, 48000, a.in->final_pitch));
  EXPECT_EQ(sound_instance_set_bend(&rig.table, h, 0, &out), 0);
  EXPECT_EQ(out, 0);  // a layer without a bend range
  EXPECT_EQ(sound_instance_set_send_selector(&rig.table, h, 1, 3, &out), ZARN_ENOTSUP);
  // A locked instance refuses setters as unsupported and a stop as busy. It must be unlocked again
  // before the filter calls and the final stop.
  a.in->locked = 1;
  EXPECT_EQ(sound_instance_set_gain(&rig.table, h, 3, &out), ZARN_ENOTSUP);
  EXPECT_EQ(sound_instance_stop(&rig.table, a.in), ZARN_EBUSY);
  a.in->locked = 0;
  EXPECT_EQ(sound_instance_set_filter(&rig.table, h, 3000, &out), 0);
  EXPECT_NE(a.in->channel[0].low_pass, nullptr);
  // A cutoff of 0xFFFF means no filter, so the low pass is removed instead of being set to a high
  // frequency.
  EXPECT_EQ(sound_instance_set_filter(&rig.table, h, 0xFFFF, &out), 0);
  EXPECT_EQ(a.in->channel[0].low_pass, nullptr);
  rig.stop_all();
}

TEST(SoundInstanceSetters, GroupSettersReachEveryMember) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(), second_range(2)}}));
  SoundResult r = play(rig, bank, 0);
  ASSERT_EQ(r.error, 0);
  int32_t out = 0;
  ASSERT_EQ(sound_instance_set_volume(&rig.table, r.code, 10, &out), 0);
  for (SoundInstance* in : group_of(rig)) EXPECT_EQ(in->volume, 10 << 16);
  ASSERT_EQ(sound_instance_release(&rig.table, r.code, &out), 0);  // no release segment: both stop
  EXPECT_EQ(rig.records_in_use(), 0u);
}

// Tick counts of 0 and below are treated as 1. The step is then the whole distance, -107 * 65536,
// and a single tick lands on 20 and clears the step.
TEST(SoundInstanceSetters, RampOfZeroTicksIsOneTick) {
  for (int32_t ticks : {0, 1, -5}) {
    SCOPED_TRACE(ticks);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}}));
    Started a = start(rig, bank, 0, 0, false, 50);
    int32_t out = 0;
    ASSERT_EQ(sound_instance_ramp_volume(&rig.table, a.in->handle, ticks, 20, &out), 0);
    EXPECT_EQ(a.in->volume_step, (20 - 127) * 65536);
    ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
    EXPECT_EQ(a.in->volume, 20 << 16);
    EXPECT_EQ(a.in->volume_step, 0);
    rig.stop_all();
  }
}

// Release skips the 1100 ticks of the first two segments and starts the third from the current
// level of 127. Over 8 ticks the step is -8323072 / 8 = -1040384.
TEST(SoundInstanceSetters, ReleaseJumpsToTheReleaseSegment) {
  SoundInstanceRig rig;
  SoundLayerSpec s = second_range();
  s.envelope = {{100, 127}, {1000, 127}, {8, 0}};
  s.release_segment = 2;
  int32_t bank = rig.add_bank(sound_instrument_bank({{s}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  int32_t out = 0;
  ASSERT_EQ(sound_instance_release(&rig.table, a.in->handle, &out), 0);
  EXPECT_EQ(a.in->segment, 2);
  EXPECT_EQ(a.in->envelope_ticks, 8);
  EXPECT_EQ(a.in->envelope_step, -(127 * 65536) / 8);
  // A second release must not restart the segment: the instance still ends on the eighth tick, not
  // later.
  ASSERT_EQ(sound_instance_release(&rig.table, a.in->handle, &out), 0);
  EXPECT_EQ(out, 0);  // already there
  for (int i = 0; i < 7; ++i) ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  EXPECT_EQ(rig.instances(), 1u);
  ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  EXPECT_EQ(rig.instances(), 0u);
}

// The caller's angle is added to the layer's own, and the sum's high byte picks one of 256 columns
// in each of five table rows. A stereo instance accepts the call but keeps its gains.
TEST(SoundInstanceSetters, PanFollowsThePanTable) {
  SoundInstanceRig rig;
  SoundLayerSpec right = second_range();
  right.pan = 100;  // the layer's own angle stays under the caller's
  int32_t bank = rig.add_bank(sound_instrument_bank({{right}, {second_range(2)}}));
  Started mono_in = start(rig, bank, 0, 0, false, 50);
  Started stereo_in = start(rig, bank, 1, 0, false, 50);
  const int16_t angles[] = {0x2000, -0x4000, 0x7F00, 0};
  for (int16_t angle : angles) {
    SCOPED_TRACE(angle);
    int32_t out = 0;
    ASSERT_NE(mono_in.in->pan, 0);
    ASSERT_EQ(sound_instance_set_pan(&rig.table, mono_in.in->handle, angle, 77, &out), 0);
    EXPECT_EQ(out, (int32_t)mono_in.in->records[0]);
    // The sum is taken in 16 bits so that angles wrap around the circle: -0x4000 becomes 0xC000,
    // and anything above 0xFFFF starts again from 0.
    uint16_t combined = (uint16_t)((uint16_t)angle + (uint16_t)mono_in.in->pan);
    for (uint32_t k = 0; k < 5; ++k) {
      float expect = (float)rig.engine->pan_table[k * 256 + (combined >> 8)] / 255.0f;
      EXPECT_EQ(mono_in.in->channel[0].pan_gains[k], expect) << k;
    }
    float stereo_before[5];
    memcpy(stereo_before, stereo_in.in->channel[0].pan_gains, sizeof(stereo_before));
    ASSERT_EQ(sound_instance_set_pan(&rig.table, stereo_in.in->handle, angle, 0, &out), 0);
    EXPECT_EQ(memcmp(stereo_before, stereo_in.in->channel[0].pan_gains, sizeof(stereo_before)), 0);
  }
  rig.stop_all();
}

// Each channel frees its own record, but the instance and its hold on the bank last until both
// have ended, in either order. Ending a channel twice is an error.
TEST(SoundInstanceChannels, StereoChannelsEndOneByOne) {
  for (uint32_t first_end = 0; first_end < 2; ++first_end) {
    SCOPED_TRACE(first_end);
    SoundInstanceRig rig;
    int32_t bank = rig.add_bank(sound_instrument_bank({{second_range(2)}}));
    Started a = start(rig, bank, 0, 0, false, 50);
    uint16_t records[2] = {a.in->records[0], a.in->records[1]};
    ASSERT_EQ(sound_instance_channel_end(&rig.table, a.in, first_end), 0);
    EXPECT_EQ(rig.engine->records[records[first_end]].kind, SOUND_RECORD_FREE);
    EXPECT_EQ(rig.engine->records[records[1 - first_end]].kind, SOUND_RECORD_INSTANCE);
    EXPECT_EQ(rig.instances(), 1u);
    EXPECT_EQ(a.in->stopped, 0);
    EXPECT_EQ(sound_instance_channel_end(&rig.table, a.in, first_end), ZARN_EINVAL);  // not active any more
    ASSERT_EQ(sound_instance_channel_end(&rig.table, a.in, 1 - first_end), 0);
    EXPECT_EQ(rig.instances(), 0u);
    EXPECT_EQ(rig.blob(bank)->plays.load(), 0u);
  }
}

// In the first range cutoff and high pass share one voice filter per channel, and the separate
// filters stay null. Raising the cutoff from 1000 to 4000 must raise that filter's coefficient and
// still create no low pass.
TEST(SoundInstanceSetters, FirstRangeFiltersAreVoiceFilters) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono()}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.cutoff = 1000;
  p.high_pass = 300;
  Started a = start(rig, bank, 0, 0, true, 50, &p);
  ASSERT_EQ(a.rc, 0);
  EXPECT_NE(a.in->channel[0].voice_filter, nullptr);
  EXPECT_EQ(a.in->channel[0].low_pass, nullptr);
  EXPECT_EQ(a.in->channel[0].high_pass, nullptr);
  float before = a.in->channel[0].voice_filter->coefficient;
  int32_t out = 0;
  ASSERT_EQ(sound_instance_set_filter(&rig.table, a.in->handle, 4000, &out), 0);
  EXPECT_GT(a.in->channel[0].voice_filter->coefficient, before);
  EXPECT_EQ(a.in->channel[0].low_pass, nullptr);
  rig.stop_all();
}

// ---- tick --------------------------------------------------------------------------------------------

TEST(SoundInstanceTick, EnvelopeOfTwoSegments) {
  SoundInstanceRig rig;
  SoundLayerSpec s = second_range();
  s.envelope = {{10, 127}, {20, 0}};
  s.start_level = 7;
  int32_t bank = rig.add_bank(sound_instrument_bank({{s}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  ASSERT_EQ(a.rc, 0);
  for (int tick = 1; tick <= 30; ++tick) {
    ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
    if (tick == 10) {
      EXPECT_EQ(a.in->envelope_level, 127 << 16);
    }
    if (tick < 30) {
      ASSERT_EQ(rig.instances(), 1u) << tick;
    }
  }
  EXPECT_EQ(rig.instances(), 0u);
}

// Targets are limited to 0 and 127 before the step is worked out, so 2000000 acts as 127 and
// -70000 as 0.
TEST(SoundInstanceTick, OutOfRangeEnvelopeTargetsAreClamped) {
  SoundInstanceRig rig;
  SoundLayerSpec s = second_range();
  s.envelope = {{3, 2000000}, {2, -70000}, {5, 127}};
  s.start_level = 0;
  int32_t bank = rig.add_bank(sound_instrument_bank({{s}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  ASSERT_EQ(a.rc, 0);
  // 8323072 / 3 is cut to 2774357, so three ticks reach 8323071, just under 127. Rounding toward
  // zero keeps the level inside the range.
  EXPECT_EQ(a.in->envelope_step, 127 * 65536 / 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  EXPECT_LE(a.in->envelope_level >> 16, 127);
  EXPECT_LE(a.in->level, 1.0f);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  EXPECT_GE(a.in->envelope_level, 0);
  rig.stop_all();
}

TEST(SoundInstanceTick, PitchSequenceOfWrapFourCycles) {
  SoundInstanceRig rig;
  SoundLayerSpec s = second_range();
  s.pitch_sequence = {64, 96, 32, 127};
  s.pitch_wrap = 4;
  s.pitch_depth = 600;
  int32_t bank = rig.add_bank(sound_instrument_bank({{s}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  ASSERT_EQ(a.rc, 0);
  const int8_t table[4] = {64, 96, 32, 127};
  // The sequence starts on entry 0 and the first tick already moves to entry 1. After entry 3 it
  // returns to 0, because the wrap value is a count of entries.
  const uint8_t steps[] = {1, 2, 3, 0, 1, 2, 3, 0, 1};
  for (uint8_t expect : steps) {
    ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
    EXPECT_EQ(a.in->pitch_step, expect);
    uint16_t ratio = model_pitch_ratio(a.in->pitch_cents, 0, 64, table, expect, 600);
    EXPECT_EQ(a.in->pitch_ratio, ratio);
    EXPECT_EQ(a.in->resamplers[0].step, voice_resampler_step(24000, 48000, (ratio * 4096u) >> 12));
  }
  rig.stop_all();
}

// An independent model of the integer state and the gains of one instance over its ticks.
struct ModelInstance {
  int32_t level, step, ticks, segment;
  int32_t volume, volume_step, volume_target;
  uint8_t vol_index, pitch_step;
  bool alive = true;
};

// Advances the model by one tick: sequences, then the volume ramp, then the envelope. When the
// last segment runs out it returns before reading beyond the envelope, so only alive may be relied
// on afterwards.
void model_tick(ModelInstance& m, const SoundLayerSpec& s) {
  if (!s.pitch_sequence.empty()) m.pitch_step = (uint8_t)((m.pitch_step + 1) >= s.pitch_wrap ? 0 : m.pitch_step + 1);
  if (!s.volume_sequence.empty()) m.vol_index = (uint8_t)((m.vol_index + 1) >= s.volume_wrap ? 0 : m.vol_index + 1);
  if (m.volume_step) {
    int64_t v = (int64_t)m.volume + m.volume_step;
    // Steps are cut toward zero, so a ramp can need an extra tick. From 100 to 5 in 9 ticks the
    // step is -691768; nine ticks stop 8 units above the target, and the tenth would pass it and
    // is set to it.
    if ((m.volume_step > 0 && v >= m.volume_target) || (m.volume_step < 0 && v <= m.volume_target)) {
      v = m.volume_target;
      m.volume_step = 0;
    }
    m.volume = (int32_t)v;
  }
  m.ticks -= 1;
  m.level += m.step;
  if (m.ticks == 0) {
    m.segment += 1;
    if (m.segment >= (int32_t)s.envelope.size()) {
      m.alive = false;
      return;
    }
    m.ticks = s.envelope[m.segment].first;
    // The step starts from the level actually reached, not from the previous target, so rounding
    // does not add up. From 20 to 100 in 7 ticks ends 6 units short, and the next segment makes up
    // for it.
    m.step = (int32_t)(((int64_t)s.envelope[m.segment].second * 65536 - m.level) / m.ticks);
  }
}

// Works out level and gains from the model state and compares their bits. Velocity volume, gain
// and pan gains are read from the instance as inputs. It returns void because ASSERT macros
// require that, and a failure leaves only this function, not the caller's loop.
void expect_model_gains(const SoundInstance* in, const ModelInstance& m, const SoundLayerSpec& s) {
  float level = 0.0f;
  ASSERT_EQ(model_volume_curve(m.vol_index, s.volume_sequence.data(), 0, s.volume_sequence.size(), m.volume >> 16,
                               m.level >> 16, in->velocity_volume, 127, &level),
            0);
  ASSERT_EQ(memcmp(&level, &in->level, 4), 0) << level << " " << in->level;
  for (uint32_t c = 0; c < in->channels; ++c) {
    // Only five gains are computed. The sixth stays 0 and is compared as well, so the instance
    // must leave its own at 0.
    float gains[6] = {};
    if (in->first_range) {
      for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(model_gain_first_range(level, in->gain, in->channel[c].pan_gains[k], &gains[k]), 0);
    } else {
      model_gains_plain(level, in->channel[c].pan_gains, gains, in->gain, 5);
    }
    ASSERT_EQ(memcmp(gains, in->channel[c].gains, sizeof(gains)), 0) << "channel " << c;
  }
}

// Runs one layer in both ranges, mono and stereo, through all 7 + 13 + 9 + 11 = 40 ticks of its
// envelope while a volume ramp is under way, and compares the state after each tick.
TEST(SoundInstanceTick, LevelsAndGainsFollowTheModelBitForBit) {
  SoundLayerSpec s;
  s.envelope = {{7, 100}, {13, 30}, {9, 127}, {11, 0}};
  s.start_level = 20;
  s.volume_sequence = {127, 90, 40, 3, 64};
  s.volume_wrap = 5;
  s.pitch_sequence = {64, 80, 50};
  s.pitch_wrap = 3;
  s.pitch_depth = 200;
  s.volume_spread = 20;
  for (int first = 0; first < 2; ++first) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      SCOPED_TRACE(testing::Message() << "first " << first << " channels " << channels);
      SoundInstanceRig rig;
      SoundLayerSpec layer = s;
      layer.channels = channels;
      layer.requirement = first ? -1 : 0x0004;
      int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
      SoundPlayParams p;
      sound_play_params_init(&p);
      p.volume = 100;
      p.gain = 90;
      p.velocity = 110;
      Started a = start(rig, bank, 0, 0, first, 50, &p);
      ASSERT_EQ(a.rc, 0);
      // Empty braces zero the counters but keep alive at its default of true. The values below
      // repeat the start state: level 20, first segment of 7 ticks toward 100, volume 100.
      ModelInstance m = {};
      m.level = 20 << 16;
      m.ticks = 7;
      m.step = (100 - 20) * 65536 / 7;
      m.volume = 100 << 16;
      expect_model_gains(a.in, m, layer);
      // Guards against a comparison of silence with silence, which would pass whatever the curve
      // does.
      ASSERT_GT(a.in->level, 0.1f);
      int32_t out = 0;
      ASSERT_EQ(sound_instance_ramp_volume(&rig.table, a.in->handle, 9, 5, &out), 0);
      m.volume_target = 5 << 16;
      m.volume_step = (m.volume_target - m.volume) / 9;
      for (int tick = 1; m.alive; ++tick) {
        SCOPED_TRACE(tick);
        ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
        model_tick(m, layer);
        // The instance has ended in this same tick, so a.in must not be read any more.
        if (!m.alive) break;
        ASSERT_EQ(rig.instances(), 1u);
        EXPECT_EQ(a.in->envelope_level, m.level);
        EXPECT_EQ(a.in->volume, m.volume);
        EXPECT_EQ(a.in->pitch_step, m.pitch_step);
        expect_model_gains(a.in, m, layer);
      }
      EXPECT_EQ(rig.instances(), 0u);
    }
  }
}

// The master volume enters each instance's level, so setting it recomputes the levels at once,
// without a tick. One locked instance refuses the whole change and the old value of 64 stays.
TEST(SoundInstanceTick, MasterVolumeRecomputesEveryInstance) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}, {mono()}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  Started b = start(rig, bank, 1, 0, true, 50);
  ASSERT_EQ(sound_engine_set_master_volume(rig.engine, 64), 0);
  for (SoundInstance* in : {a.in, b.in}) {
    float level = 0.0f;
    ASSERT_EQ(model_volume_curve(0, nullptr, 0, 0, 127, 127, in->velocity_volume, 64, &level), 0);
    EXPECT_EQ(in->level, level);
  }
  EXPECT_EQ(sound_engine_set_master_volume(rig.engine, 128), ZARN_EINVAL);
  a.in->locked = 1;
  EXPECT_EQ(sound_engine_set_master_volume(rig.engine, 127), ZARN_ENOTSUP);
  EXPECT_EQ(rig.engine->master_volume, 64);
  a.in->locked = 0;
  rig.stop_all();
}

// ---- declick -----------------------------------------------------------------------------------------

TEST(SoundInstanceDeclick, StoppedSecondRangeChannelsFadeOut) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{second_range()}, {mono()}}));
  Started a = start(rig, bank, 0, 0, false, 50);
  Started b = start(rig, bank, 1, 0, true, 50);
  a.in->channel[0].last_sample = 0.5f;
  b.in->channel[0].last_sample = 0.5f;
  float prev[6];
  // Copy the gains before the stop, because the instance is gone when the expected fade is worked
  // out.
  memcpy(prev, a.in->channel[0].previous_gains, sizeof(prev));
  ASSERT_GT(prev[0], 0.0f);
  ASSERT_GT(b.in->channel[0].previous_gains[0], 0.0f);
  ASSERT_EQ(sound_instance_stop(&rig.table, b.in), 0);  // the first range adds nothing
  for (float l : rig.shared.declick) EXPECT_EQ(l, 0.0f);
  ASSERT_EQ(sound_instance_stop(&rig.table, a.in), 0);
  std::vector<float> buffers[6];
  float* views[6];
  // 9 marks samples that were not written. The fade replaces the first 16 samples instead of
  // adding to them, and sample 16 must still be 9.
  for (int k = 0; k < 6; ++k) buffers[k].assign(32, 9.0f), views[k] = buffers[k].data();
  ASSERT_EQ(sound_instance_table_declick(&rig.table, views), 0);
  for (int k = 0; k < 6; ++k) {
    float level = 0.5f * prev[k];
    // The fade goes from 16/17 of the level at the first sample to 1/17 at the last, so it neither
    // repeats the old sample nor writes a final zero.
    for (int j = 0; j < 16; ++j) EXPECT_EQ(buffers[k][j], level * (float)(16 - j) / 17.0f + 0.0f) << k << " " << j;
    EXPECT_EQ(buffers[k][16], 9.0f);
    EXPECT_EQ(rig.shared.declick[k], 0.0f);
  }
  views[3] = nullptr;
  EXPECT_EQ(sound_instance_table_declick(&rig.table, views), ZARN_EINVAL);
}

// ---- attach --------------------------------------------------------------------------------------------

TEST(SoundInstanceTable, AttachAndDetachRules) {
  SoundInstanceRig rig;
  SoundInstanceTable other = {};
  SoundInstanceShared shared = {};
  EXPECT_EQ(sound_instance_table_attach(&other, rig.engine, &shared), ZARN_EBUSY);  // the engine has one
  EXPECT_EQ(sound_instance_table_attach(&rig.table, rig.engine, &shared), ZARN_EINVAL);
  int32_t bank = rig.add_bank(sound_instrument_bank({{mono()}}));
  Started a = start(rig, bank, 0, 0, true, 50);
  EXPECT_EQ(sound_instance_table_detach(&rig.table), ZARN_EBUSY);
  ASSERT_EQ(sound_instance_stop(&rig.table, a.in), 0);
  EXPECT_EQ(sound_instance_stop(&rig.table, nullptr), ZARN_EINVAL);
}

}  // namespace
