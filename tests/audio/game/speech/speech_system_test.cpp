/*
 * Checks the speech request queue, its random picks and the life of a speech system against small
 * event tables and banks built in memory. Most tests start from a Rig, which writes an archive,
 * loads its one event table and then takes event requests. Requests land in 16 shared slots; the
 * tests ask which slot plays next, then finish, drop or supersede it and read the slots, heads,
 * tails and counters directly. Time moves only when a test sets the tick, and generators start
 * from fixed seeds, so the slot numbers and picks expected here are repeatable.
 */
#include "audio/game/speech/speech_system.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "host/services/host_context.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/speech_writers.h"

namespace {

const char* const kEvents = "eventdat\\events.evt";

enum : uint16_t {
  kP5 = 0x0001,
  kP5b = 0x0002,
  kP4 = 0x0003,
  kP6 = 0x0004,
  kFollow = 0x0010,
  kRepeat2 = 0x0020,
  kLife120 = 0x0030,
  kNever = 0x0040,  // chance -56: a signed byte that never passes
  kKept = 0x0050,
  kListed = 0x0060,  // follow list {kP4}
  kFloored = 0x0070,  // mode-1 floor applies, priority 3 below the table's floor 8
};

// The top byte matches id8 of the table in events_archive, and the id is added below it: kP5
// becomes 0x01000001. With 0x02 on top no table is found.
uint32_t code(uint16_t id) { return 0x01000000u + id; }

// Gives the event one choice with one part.
SpeechEventSpec event(uint16_t id, uint16_t priority, uint8_t flags = 0, uint16_t lifetime = 0) {
  SpeechEventSpec e;
  e.id = id;
  e.priority = priority;
  e.flags = flags;
  e.lifetime = lifetime;
  SpeechChoiceSpec c;
  c.parts.resize(1);
  e.choices = {c};
  return e;
}

// The floor of 8 lies above the priority of kP5 too, but only kFloored carries the mode-1 flag.
// The path and member name must match what Rig loads.
std::vector<XisoInputFile> events_archive() {
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.id9 = 0x00;
  f.memory_size = 4;
  f.floor = 8;
  SpeechEventSpec repeat = event(kRepeat2, 5);
  repeat.repeat_limit = 2;
  SpeechEventSpec never = event(kNever, 9);
  // The same bits read as an unsigned byte would be 200, so the sign decides the outcome.
  never.chance = -56;
  SpeechEventSpec listed = event(kListed, 1, SPEECH_EVENT_FOLLOW_LIST);
  listed.follow_ids = {kP4};
  f.events = {event(kP5, 5),       event(kP5b, 5),         event(kP4, 4),   event(kP6, 6),
              event(kFollow, 1, SPEECH_EVENT_FOLLOW_UP),   repeat,          event(kLife120, 5, 0, 120),
              never,               event(kKept, 5, SPEECH_EVENT_KEEP),      listed,
              event(kFloored, 3, SPEECH_EVENT_MODE1_FLOOR)};
  SpeechArchiveSpec spec;
  spec.members = {big_member(kEvents, speech_events_write(f))};
  XisoInputFile file;
  file.path = "speech/headers.big";
  file.data = speech_archive_write(spec);
  return {file};
}

// A created speech system over one loaded event table (voice tag 0), on a tick counter the
// test sets.
struct Rig {
  // Declared first so that it is built before the archive is loaded through its service and
  // destroyed last, after the destructor body has released that archive.
  FileServiceRig files;
  SpeechArchive archive = {};
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  HostContext context = {};
  GameRandom random = {};
  SpeechSystem system = {};
  Rig() : files(events_archive()) {
    // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor, hence the
    // explicit return below.
    EXPECT_TRUE(files.started);
    if (!files.started) return;
    EXPECT_EQ(speech_archive_load(&archive, files.service, "speech/headers.big", 20), 0);
    random_seed(&random, 1234);
    // Creation has to come before the table load: it answers ZARN_EBUSY once a table is loaded. It
    // also draws from the generator, which is why that is seeded first.
    EXPECT_EQ(speech_system_create(&system, &context, tables, &random), 0);
    int32_t loaded = 0;
    EXPECT_EQ(speech_event_table_load(tables, &archive, kEvents, 0, &loaded), 0);
    EXPECT_EQ(loaded, 1);
  }
  ~Rig() {
    // Slots point at events, and the reset clears those pointers, so it runs before the tables are
    // cleared. A test may already have reset the system, so the result is not checked.
    speech_system_reset(&system);
    speech_event_tables_clear(tables);
    SpeechCloseStatus status = {};
    // The release works in steps; the bound of 8 turns one that never finishes into a failed check
    // instead of a hang.
    for (int i = 0; i < 8 && !status.done; ++i) speech_archive_release_step(&archive, &status);
    EXPECT_EQ(status.done, 1);
  }
  void tick(uint32_t t) { context.tick_count.store(t); }
  // A request that is turned away still returns status 0, so the queued flag is what tells the
  // cases apart: 1 for taken, 0 for ignored. The initial -1 would expose a flag that was never
  // written.
  int32_t request(uint16_t id, uint64_t words = 1) {
    SpeechEventRequest r = {};
    r.code = code(id);
    r.words[0] = 1;
    r.count = words;
    int32_t queued = -1;
    EXPECT_EQ(speech_event_request(&system, &r, &queued), 0) << id;
    return queued;
  }
  // Starts from -2 because -1 is a real answer, meaning nothing to play. The chosen request stays
  // in its slot, so asking again gives the same one, but an expired request is removed on the way.
  int32_t next(int32_t voice = 0) {
    int32_t slot = -2;
    EXPECT_EQ(speech_request_next(&system, voice, &slot), 0);
    return slot;
  }
  // Counts follow-ups as well, unlike the queued counter.
  int active() const {
    int n = 0;
    for (const SpeechRequestSlot& s : system.slots) n += s.active;
    return n;
  }
};

}  // namespace

// The slot numbers checked below rely on a new Rig in each block, since a request takes the lowest
// free slot.
TEST(SpeechRequests, QueueEvictionFollowUpsAndOrder) {
  // Word count: 19 is the most a request takes.
  {
    Rig r;
    SpeechEventRequest q = {};
    q.code = code(kP5);
    q.count = 20;
    int32_t queued = 7;
    EXPECT_EQ(speech_event_request(&r.system, &q, &queued), ZARN_EINVAL);
    q.count = 19;
    EXPECT_EQ(speech_event_request(&r.system, &q, &queued), 0);
    EXPECT_EQ(queued, 1);
    q.code = 0x01000000u + 0x0999;  // not in the table
    // An unknown event is not an error: the status is 0 and only the flag says that nothing was
    // queued.
    EXPECT_EQ(speech_event_request(&r.system, &q, &queued), 0);
    EXPECT_EQ(queued, 0);
    q.code = 0x02000000u + kP5;  // no table
    EXPECT_EQ(speech_event_request(&r.system, &q, &queued), 0);
    EXPECT_EQ(queued, 0);
  }
  // All 16 slots active and unexpired: priority 5 takes the first voice-0 slot of priority
  // 5 or less; then priority 4 finds none.
  {
    Rig r;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(r.request(kP6), 1);
    // Slots 0 to 2 now hold priority 6 and slots 3 to 15 priority 5, so slot 3 is the first that a
    // priority-5 request may take.
    for (int i = 3; i < 16; ++i) ASSERT_EQ(r.request(kP5), 1);
    EXPECT_EQ(r.system.queued[0], 16);
    ASSERT_EQ(r.request(kP5b), 1);
    EXPECT_EQ(r.system.slots[3].event->id, kP5b);
    EXPECT_EQ(r.system.slots[4].event->id, kP5);
    // One request left and one came in, so the count stays at 16.
    EXPECT_EQ(r.system.queued[0], 16);
    // The head is the slot of the latest request that is not a follow-up, and follow-ups are
    // chained behind it. With none yet, the tail is the same slot.
    EXPECT_EQ(r.system.head[0], 3);
    EXPECT_EQ(r.system.tail[0], 3);
    EXPECT_EQ(r.request(kP4), 0);
    EXPECT_EQ(r.active(), 16);
    EXPECT_EQ(r.system.slots[0].event->id, kP6);
  }
  // A follow-up without a head is ignored; with no slot for it the head and its chain go.
  {
    Rig r;
    EXPECT_EQ(r.request(kFollow), 0);
    EXPECT_EQ(r.active(), 0);
    ASSERT_EQ(r.request(kP4), 1);
    for (int i = 1; i < 16; ++i) ASSERT_EQ(r.request(kFollow), 1) << i;
    // The chain runs from slot 0 through 1, 2 and so on to 15, which fills the slots with a single
    // counted request.
    EXPECT_EQ(r.system.slots[0].next, 1);
    EXPECT_EQ(r.system.slots[14].next, 15);
    EXPECT_EQ(r.system.tail[0], 15);
    EXPECT_EQ(r.system.queued[0], 1) << "follow-ups are not counted";
    EXPECT_EQ(r.request(kFollow), 0);
    EXPECT_EQ(r.active(), 0);
    EXPECT_EQ(r.system.head[0], -1);
    EXPECT_EQ(r.system.tail[0], -1);
    EXPECT_EQ(r.system.queued[0], 0);
  }
  // Two requests in one tick: sequences 0 and 1, and the second plays first.
  {
    Rig r;
    r.tick(500);
    ASSERT_EQ(r.request(kP5), 1);
    ASSERT_EQ(r.request(kP5b), 1);
    EXPECT_EQ(r.system.slots[0].sequence, 0);
    EXPECT_EQ(r.system.slots[1].sequence, 1);
    // Both have the same tick and priority, so the higher sequence decides.
    EXPECT_EQ(r.next(), 1);
    r.tick(501);
    ASSERT_EQ(r.request(kP5), 1);
    // The sequence restarts with a new tick. Slot 2 has sequence 0 and still beats slot 1 with
    // sequence 1, so the tick must be compared first.
    EXPECT_EQ(r.system.slots[2].sequence, 0);
    EXPECT_EQ(r.next(), 2) << "newer wins at equal priority";
    ASSERT_EQ(r.request(kP6), 1);
    EXPECT_EQ(r.next(), 3) << "higher priority wins over newer";
    EXPECT_EQ(r.next(1), -1);
  }
}

TEST(SpeechRequests, EvictionTakesTheFollowUpsAlong) {
  Rig r;
  // A head with a follow-up, then 14 more requests of higher priority: the next priority-5
  // request evicts the head, and its follow-up must go with it.
  ASSERT_EQ(r.request(kP5), 1);
  ASSERT_EQ(r.request(kFollow), 1);
  // The latest request is now in slot 15, so the follow-up in slot 1 hangs off an older request
  // than the voice's current head.
  for (int i = 2; i < 16; ++i) ASSERT_EQ(r.request(kP6), 1);
  ASSERT_EQ(r.request(kP5b), 1);
  EXPECT_EQ(r.system.slots[0].event->id, kP5b);
  EXPECT_FALSE(r.system.slots[1].active) << "an orphaned follow-up would hold its slot for good";
  // 1 + 14 requests were counted; the eviction takes one away and the new request adds one.
  EXPECT_EQ(r.system.queued[0], 15);
  // The freed slot is taken by the next request, and speech keeps being queued.
  ASSERT_EQ(r.request(kP5), 1);
  EXPECT_EQ(r.system.slots[1].event->id, kP5);
  EXPECT_EQ(r.active(), 16);
}

TEST(SpeechRequests, LifetimeUsesUnsignedTicksAcrossTheWrap) {
  Rig r;
  r.tick(0xFFFFFFF0u);
  ASSERT_EQ(r.request(kLife120), 1);
  r.tick(0x50);  // 96 ticks later, across 2^32
  EXPECT_EQ(r.next(), 0);
  r.tick(0x68);  // 120 ticks: not yet past its lifetime
  EXPECT_EQ(r.next(), 0);
  // The age is now 121, and only an age above the lifetime of 120 expires. Asking for the next
  // request is what clears the slot and lowers the count.
  r.tick(0x69);
  EXPECT_EQ(r.next(), -1);
  EXPECT_FALSE(r.system.slots[0].active);
  EXPECT_EQ(r.system.queued[0], 0);
  // Half the counter's range later it is long expired (no signed difference).
  r.tick(0);
  ASSERT_EQ(r.request(kLife120), 1);
  // The age is 0x80000001. Taken as a signed number it would be negative, below 120, and the
  // request would seem fresh.
  r.tick(0x80000001u);
  EXPECT_EQ(r.next(), -1);
  // An expired request is also what a full queue gives up first, whatever its priority.
  r.tick(1000);
  ASSERT_EQ(r.request(kLife120), 1);
  for (int i = 1; i < 16; ++i) ASSERT_EQ(r.request(kP6), 1);
  EXPECT_EQ(r.request(kP4), 0) << "nothing expired yet and nothing weaker";
  r.tick(1121);
  // Slot 0 is 121 ticks old by now, so priority 4 may replace its priority 5.
  ASSERT_EQ(r.request(kP4), 1);
  EXPECT_EQ(r.system.slots[0].event->id, kP4);
}

// Fifty refusals in a row make a lucky draw an unlikely explanation.
TEST(SpeechRequests, ChanceIsASignedByte) {
  Rig r;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(r.request(kNever), 0);
  EXPECT_EQ(r.active(), 0);
}

TEST(SpeechRequests, RepeatLimitAndFollowList) {
  Rig r;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(r.request(kRepeat2), 1);
    int32_t k = r.next();
    ASSERT_GE(k, 0);
    // The voice has counted 0, 1 and then 2 plays when the three rounds ask; with a limit of 2 the
    // third is refused. That round counts no play, so the counter still reads 2 afterwards.
    EXPECT_EQ(speech_request_repeat_allowed(&r.system, k), round < 2) << round;
    if (round < 2) {
      EXPECT_EQ(speech_voice_count_play(&r.system, 0, code(kRepeat2)), 0);
    }
    EXPECT_EQ(speech_request_finish(&r.system, k), 0);
  }
  EXPECT_EQ(r.system.plays[0], 2);
  // A different event breaks the run, so kRepeat2 is allowed again.
  EXPECT_EQ(speech_voice_count_play(&r.system, 0, code(kP5)), 0);
  ASSERT_EQ(r.request(kRepeat2), 1);
  EXPECT_TRUE(speech_request_repeat_allowed(&r.system, r.next()));
  // The slots are numbered 0 to 15, so 16 is just past the end and gets a plain false.
  EXPECT_FALSE(speech_request_repeat_allowed(&r.system, 16));
  speech_request_drop(&r.system, r.next());
  EXPECT_EQ(r.active(), 0);

  // After an event with a follow list only listed events may follow, when one is queued.
  ASSERT_EQ(speech_voice_count_play(&r.system, 0, code(kListed)), 0);
  ASSERT_EQ(r.request(kP6), 1);
  EXPECT_EQ(r.next(), 0) << "nothing listed queued: the best of all";
  ASSERT_EQ(r.request(kP4), 1);
  // Slot 1 has priority 4 against 6 in slot 0, but it is on the list of the event played last.
  EXPECT_EQ(r.next(), 1);
  // kP6 has no follow list, so counting it as played lifts the restriction and priority decides
  // again.
  ASSERT_EQ(speech_voice_count_play(&r.system, 0, code(kP6)), 0);
  EXPECT_EQ(r.next(), 0);
}

TEST(SpeechRequests, ModeOneFloorAndSupersede) {
  Rig r;
  ASSERT_EQ(r.request(kFloored), 1);
  EXPECT_EQ(r.next(), 0);
  ASSERT_EQ(speech_voice_mode_set(&r.system, 0, 1), 0);
  EXPECT_EQ(r.next(), -1) << "below the table's floor in mode 1";
  EXPECT_EQ(speech_voice_mode_set(&r.system, 0, 3), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_mode_set(&r.system, 8, 0), ZARN_EINVAL);
  ASSERT_EQ(speech_voice_mode_set(&r.system, 0, 0), 0);
  // Empties slot 0 so that the numbering below starts there again.
  speech_request_drop(&r.system, 0);

  r.tick(10);
  ASSERT_EQ(r.request(kP5), 1);     // slot 0
  ASSERT_EQ(r.request(kFollow), 1); // slot 1, behind it
  ASSERT_EQ(r.request(kKept), 1);   // slot 2
  r.tick(11);
  ASSERT_EQ(r.request(kP5b), 1);    // slot 3, the newest
  r.tick(12);
  ASSERT_EQ(r.request(kP4), 1);     // slot 4, newer still
  // Slot 0 dates from tick 10 and slot 3 from tick 11, so slot 0 is the older one and goes. Slot 2
  // is as old but has the keep flag.
  EXPECT_EQ(speech_request_supersede(&r.system, 3), 0);
  EXPECT_FALSE(r.system.slots[0].active);
  EXPECT_FALSE(r.system.slots[1].active) << "its follow-up goes with it";
  EXPECT_TRUE(r.system.slots[2].active) << "flags bit 2 is never superseded";
  EXPECT_TRUE(r.system.slots[3].active);
  EXPECT_TRUE(r.system.slots[4].active) << "newer than the slot";
  EXPECT_EQ(speech_request_supersede(&r.system, 0), ZARN_EINVAL) << "inactive";
}

TEST(SpeechRandomPick, OneChoiceDrawsTwiceAndKeyedPicksAvoidRecentValues) {
  SpeechRandom r = {};
  speech_random_seed(&r, 77);
  for (const SpeechRandomEntry& e : r.history) {
    EXPECT_EQ(e.value, -1);
    EXPECT_EQ(e.key, -1);
  }
  GameRandom expect = {};
  // The seed is repeated in both halves: 77 gives 0x004D004D. Comparing the whole generator state
  // then also shows how many draws were made.
  random_seed(&expect, 77u + (77u << 16));
  EXPECT_EQ(memcmp(&expect, &r.random, sizeof expect), 0);
  uint16_t out = 9;
  ASSERT_EQ(speech_random_pick(&r, 1, 5, &out), 0);
  EXPECT_EQ(out, 0);
  random_next(&expect);
  random_next(&expect);
  EXPECT_EQ(memcmp(&expect, &r.random, sizeof expect), 0) << "two draws";
  // The index moves on before the write, so the first record lands in entry 1.
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(r.history[1].value, 0);
  EXPECT_EQ(r.history[1].key, 5);

  // Without a key one draw, nothing recorded: the draw formula itself.
  GameRandom g = r.random;
  uint32_t x = random_next(&g);
  ASSERT_EQ(speech_random_pick(&r, 1000, -1, &out), 0);
  // Scales the upper 16 bits of the draw to the range 0 to 999; an upper half of 0x8000 would give
  // 500.
  EXPECT_EQ(out, (uint16_t)((((x >> 16) * 1000u)) >> 16));
  EXPECT_EQ(r.index, 1u);

  // Four values under one key: the walk stops after two others (n / 2), so the last two
  // picks are never repeated, and the one before them may come again.
  speech_random_seed(&r, 3);
  // 0xFFFF cannot be a pick below 4, so the first rounds compare against nothing real.
  uint16_t previous[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  int third_back = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(speech_random_pick(&r, 4, 2, &out), 0);
    ASSERT_LT(out, 4);
    EXPECT_NE(out, previous[0]) << i;
    EXPECT_NE(out, previous[1]) << i;
    third_back += out == previous[2];
    previous[2] = previous[1];
    previous[1] = previous[0];
    previous[0] = out;
  }
  // With two of four values barred, two stay open, so even draws would hit about 150 times in 300.
  // Barring a third value would bring this to 0.
  EXPECT_GT(third_back, 50);
  EXPECT_EQ(speech_random_pick(&r, 0, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(speech_random_pick(&r, 4, 1, nullptr), ZARN_EINVAL);
}

TEST(SpeechSystemLife, ResetRefusesEveryOperationAndCreationWaitsForTheTables) {
  Rig r;
  ASSERT_EQ(r.request(kP5), 1);
  SpeechSystem other = {};
  GameRandom g = {};
  EXPECT_EQ(speech_system_create(&other, &r.context, r.tables, &g), ZARN_EBUSY) << "a table is loaded";
  // The tables are loaded here as well, yet the answer is ZARN_EINVAL: the check for an existing
  // system comes before the one for loaded tables.
  EXPECT_EQ(speech_system_create(&r.system, &r.context, r.tables, &g), ZARN_EINVAL) << "already created";

  // Set by hand to stand for a queue in use. It must be cleared again, or the reset below would be
  // refused too.
  r.system.queue_busy = 1;
  EXPECT_EQ(speech_system_reset(&r.system), ZARN_EBUSY);
  EXPECT_EQ(speech_system_return_bank(&r.system), ZARN_EBUSY);
  r.system.queue_busy = 0;
  ASSERT_EQ(speech_system_reset(&r.system), 0);
  EXPECT_EQ(r.active(), 0);
  EXPECT_EQ(r.system.slots[0].event, nullptr);
  EXPECT_EQ(r.system.plan.voice, -1);

  SpeechEventRequest q = {};
  q.code = code(kP5);
  int32_t out = 0;
  EXPECT_EQ(speech_event_request(&r.system, &q, &out), ZARN_EINVAL);
  EXPECT_EQ(speech_request_next(&r.system, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(speech_request_supersede(&r.system, 0), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_count_play(&r.system, 0, 1), ZARN_EINVAL);
  EXPECT_EQ(speech_request_finish(&r.system, 0), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_mode_set(&r.system, 0, 1), ZARN_EINVAL);
  EXPECT_EQ(speech_system_return_bank(&r.system), ZARN_EINVAL);
  // This one returns a bool, so its refusal is false rather than a status.
  EXPECT_FALSE(speech_request_repeat_allowed(&r.system, 0));
}

TEST(SpeechSystemLife, SameSeedSameKeyAndTheSameSlicesOfAPartitionedBank) {
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  HostContext context = {};
  SpeechBankSpec bank;
  bank.partition = true;
  bank.partition_count = 3;
  bank.records.resize(24);
  std::vector<uint8_t> header = speech_bank_write(bank);
  std::vector<uint8_t> marks[2];
  uint32_t keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    GameRandom g = {};
    random_seed(&g, 99);
    SpeechSystem s = {};
    // The tables stay empty, so creation is not refused in either round.
    ASSERT_EQ(speech_system_create(&s, &context, tables, &g), 0);
    keys[i] = s.partition_key;
    // A second generator with the same seed predicts the key without disturbing the one the system
    // drew from.
    GameRandom expect = {};
    random_seed(&expect, 99);
    EXPECT_EQ(keys[i], random_next(&expect)) << "one draw from the caller's generator";
    SpeechBankTable t = {};
    ASSERT_EQ(speech_bank_table_create(&t), 0);
    int32_t slot = -1;
    ASSERT_EQ(speech_bank_add_file(&t, header.data(), (uint32_t)header.size(), s.partition_key, &slot), 0);
    ASSERT_GE(slot, 0);
    const SpeechBank* b = t.slots[slot];
    // Copies the bytes out because the bank is removed right after.
    marks[i].assign(b->partition, b->partition + b->partition_size);
    EXPECT_EQ(speech_bank_remove(&t, slot), 0);
    EXPECT_EQ(speech_bank_table_destroy(&t), 0);
    EXPECT_EQ(speech_system_reset(&s), 0);
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(marks[0], marks[1]);
  // Two blank or empty results would also be equal, so this makes the comparison above mean
  // something.
  EXPECT_NE(marks[0], std::vector<uint8_t>(marks[0].size(), 0)) << "a slice is marked";
}
