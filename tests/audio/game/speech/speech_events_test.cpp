/*
 * The tests write event files from a specification, pack them into a header archive and load them
 * through the file service into the set of event tables. Most of them then compare the parsed
 * events with the specification or patch single bytes to make a member invalid. A loaded table
 * points back at its archive and is counted there, so the tables are cleared before the archive is
 * released. The rest cover repeated ids, a full set of tables, the resetting of table memories and
 * a bound on what one member can make the loader allocate.
 */
#include "audio/game/speech/speech_events.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/speech_writers.h"

namespace {

const char* const kEvents = "eventdat\\events.evt";

std::vector<XisoInputFile> archive_file(const std::vector<BigMember>& members) {
  SpeechArchiveSpec spec;
  spec.members = members;
  XisoInputFile f;
  f.path = "speech/headers.big";
  f.data = speech_archive_write(spec);
  return {f};
}

// A header archive loaded through the file service, released at the end.
struct Loaded {
  // Destroyed last, after the destructor's body has released the archive that was loaded through
  // this service.
  FileServiceRig rig;
  SpeechArchive archive = {};
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  explicit Loaded(const std::vector<BigMember>& members) : rig(archive_file(members)) {
    EXPECT_TRUE(rig.started);
    // Without a running service the load is skipped, so the failure is reported once by the check
    // above.
    if (rig.started) {
      EXPECT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), 0);
    }
  }
  ~Loaded() {
    // The tables go first because each one is counted in archive.event_tables. The release then
    // runs in steps, and the bound of 8 makes a stuck release fail the test instead of hanging it.
    speech_event_tables_clear(tables);
    SpeechCloseStatus status = {};
    for (int i = 0; i < 8 && !status.done; ++i) speech_archive_release_step(&archive, &status);
    EXPECT_EQ(status.done, 1);
  }
  int load(const char* member, int32_t tag, int32_t* loaded) {
    return speech_event_table_load(tables, &archive, member, tag, loaded);
  }
};

// id8 and id9 together identify a table, and tests vary them to get distinct or repeated tables.
// Four memory bytes are enough to see whether a load reset them to 0xFF.
SpeechEventFileSpec one_table(uint8_t id8, uint8_t id9, std::vector<SpeechEventSpec> events = {}) {
  SpeechEventFileSpec f;
  f.id8 = id8;
  f.id9 = id9;
  f.memory_size = 4;
  f.floor = 0x1234;
  f.size_limit = 0x0456;
  f.events = events;
  return f;
}

// The least that parses to something useful: one choice with one default part. Most invalid
// members below start from this event, so the change made to them is the reason they fail.
SpeechEventSpec simple_event(uint16_t id) {
  SpeechEventSpec e;
  e.id = id;
  SpeechChoiceSpec c;
  c.parts.resize(1);
  e.choices = {c};
  return e;
}

}  // namespace

TEST(SpeechEvents, ParsesEventsChoicesAndParts) {
  SpeechEventSpec e;
  e.id = 0x0102;
  e.lifetime = 300;
  e.priority = 9;
  e.repeat_limit = 0xFE;
  e.chance = -5;
  // 0x08 goes with the pattern block and 0x10 with the follow list; other tests set them singly
  // for the same purpose. The parsed value keeps the bits as they are, 0x19 together.
  e.flags = 0x08 | 0x10 | 0x01;
  e.flag_parameters = {4, 5, 6};
  e.value_parameters = {7, 8};
  e.pattern_code = 0xA5A5F00F;
  e.choice_patterns = {0x1111, 0x2222};
  e.follow_ids = {0x0301, 0x0302, 0x0303};
  SpeechChoiceSpec c0;
  c0.weight_code = 0x3F;
  c0.chance = 50;
  c0.gate_mask = 0xF0;
  c0.gate_value = 0x30;
  c0.mode_gate = 2;
  c0.value_masks = {0x10, 0x20};
  // Three slots for two value parameters: a choice may have more slots than values, and the masks
  // of the next choice must still be found. Fewer slots than values is refused, as LoadCases
  // shows.
  c0.slot_count = 3;
  c0.variables = {0xDEAD, 0xBEEF};
  SpeechPartSpec p0;
  p0.bank_id = 0x4444;
  p0.selector_parameter = 3;
  p0.selector_kind = 2;
  p0.condition_count = 2;
  p0.sources[0] = 1;
  p0.sources[1] = 2;
  p0.sources[2] = 9;  // beyond k: left 0
  p0.operands[0] = 3;
  p0.operands[1] = 4;
  p0.masks[0] = 0x11111111;
  p0.masks[1] = 0x22222222;
  SpeechPartSpec p1;
  p1.bank_id = 5;
  p1.condition_count = 5;  // more than four: nothing copied
  p1.sources[0] = 7;
  SpeechPartSpec p2;
  p2.condition_count = -1;
  c0.parts = {p0, p1, p2};
  SpeechChoiceSpec c1;
  c1.weight_code = 0xFF;
  c1.value_masks = {0x40, 0x80};
  e.choices = {c0, c1};
  Loaded l({big_member(kEvents, speech_events_write(one_table(0x21, 0x43, {e, simple_event(9)})))});
  int32_t loaded = 0;
  // The member was stored under a lower-case name, so this call also proves that the lookup
  // ignores case.
  ASSERT_EQ(l.load("EVENTDAT\\EVENTS.EVT", 3, &loaded), 0);
  ASSERT_EQ(loaded, 1);
  const SpeechEventTable& t = l.tables[0];
  EXPECT_EQ(t.archive, &l.archive);
  EXPECT_EQ(t.event_count, 2u);
  EXPECT_EQ(t.floor, 0x1234);
  EXPECT_EQ(t.size_limit, 0x0456);
  EXPECT_EQ(t.memory_size, 4u);
  EXPECT_EQ(t.memory[0], 0xFF);  // a new table resets its tag's memories
  EXPECT_EQ(t.id8, 0x21);
  EXPECT_EQ(t.id9, 0x43);
  EXPECT_EQ(l.archive.event_tables, 1u);

  int32_t tag = -1;
  // The lookup takes id9 before id8 and uses only the low 16 bits of the event id: 0x99990102
  // finds event 0x0102.
  const SpeechEvent* ev = speech_event_find(l.tables, 0x43, 0x21, 0x99990102, &tag);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(ev->lifetime, 300);
  EXPECT_EQ(ev->priority, 9);
  // The byte 0xFE is read as signed, so it becomes -2.
  EXPECT_EQ(ev->repeat_limit, -2);
  EXPECT_EQ(ev->chance, -5);
  EXPECT_EQ(ev->flags, 0x19);
  ASSERT_EQ(ev->flag_count, 3);
  EXPECT_EQ(ev->flag_parameters[2], 6);
  ASSERT_EQ(ev->value_count, 2);
  EXPECT_EQ(ev->value_parameters[0], 7);
  EXPECT_EQ(ev->value_parameters[1], 8);
  ASSERT_EQ(ev->choice_count, 2);
  EXPECT_EQ(ev->value_masks[0], 0x10u);  // choice-major
  EXPECT_EQ(ev->value_masks[1], 0x20u);
  // The index is choice times value_count plus value. Choice 1, value 0 is 1 * 2 + 0 = 2, which
  // holds the first mask of the second choice.
  EXPECT_EQ(ev->value_masks[2], 0x40u);
  EXPECT_EQ(ev->value_masks[3], 0x80u);
  // The low five bits of a code are shifted left by twice its top three bits. 0x3F has 31 and 1,
  // so 31 << 2 = 124; 0xFF has 31 and 7, so 31 << 14.
  EXPECT_EQ(ev->choice_weights[0], 124);
  EXPECT_EQ(ev->choice_weights[1], 31 << 14);
  EXPECT_EQ(ev->choice_chances[0], 50);
  EXPECT_EQ(ev->choice_gate_masks[0], 0xF0);
  EXPECT_EQ(ev->choice_gate_values[0], 0x30);
  EXPECT_EQ(ev->choice_mode_gates[0], 2);
  ASSERT_EQ(ev->choice_part_counts[0], 3);
  ASSERT_EQ(ev->choice_variable_counts[0], 2);
  EXPECT_EQ(ev->choice_variables[0][0], 0xDEADu);
  EXPECT_EQ(ev->choice_variables[0][1], 0xBEEFu);
  const SpeechPart& a = ev->choice_parts[0][0];
  EXPECT_EQ(a.bank_id, 0x4444);
  EXPECT_EQ(a.selector_parameter, 3);
  EXPECT_EQ(a.selector_kind, 2);
  EXPECT_EQ(a.condition_count, 2);
  EXPECT_EQ(a.sources[0], 1);
  EXPECT_EQ(a.sources[1], 2);
  EXPECT_EQ(a.sources[2], 0);
  EXPECT_EQ(a.operands[1], 4);
  EXPECT_EQ(a.masks[1], 0x22222222u);
  const SpeechPart& b = ev->choice_parts[0][1];
  EXPECT_EQ(b.bank_id, 5);
  EXPECT_EQ(b.condition_count, 5);
  // The count is kept as it stands in the file, but none of the five conditions is copied, so
  // sources[0] is 0 and not 7. Code that walks the conditions cannot use the count alone as its
  // limit.
  EXPECT_EQ(b.sources[0], 0);
  EXPECT_EQ(ev->choice_parts[0][2].condition_count, -1);
  ASSERT_NE(ev->pattern_codes, nullptr);
  EXPECT_EQ(ev->pattern_codes[0], 0xA5A5F00Fu);
  EXPECT_EQ(ev->choice_patterns[1], 0x2222);
  ASSERT_EQ(ev->follow_count, 3);
  EXPECT_EQ(ev->follow_ids[2], 0x0303);

  EXPECT_NE(speech_event_find(l.tables, 0x43, 0x21, 9, &tag), nullptr);
  tag = -1;
  // The tag is written as soon as the table is found, even if the event is not in it. With the id
  // bytes swapped no table matches and the tag keeps its old value.
  EXPECT_EQ(speech_event_find(l.tables, 0x43, 0x21, 0x0103, &tag), nullptr);  // absent id
  EXPECT_EQ(tag, 3);
  tag = -1;
  EXPECT_EQ(speech_event_find(l.tables, 0x21, 0x43, 0x0102, &tag), nullptr);  // bytes swapped
  EXPECT_EQ(tag, -1);
  uint16_t floor = 0;
  EXPECT_EQ(speech_event_table_floor(l.tables, 0x43, 0x21, &floor), 1);
  EXPECT_EQ(floor, 0x1234);
  EXPECT_EQ(speech_event_table_floor(l.tables, 0x43, 0x22, &floor), 0);
}

// Each case is one member with its expected return code. A format the loader does not take is no
// error: it returns 0 with nothing loaded. Damaged layouts give ZARN_EINVAL, and counts beyond
// what the loader handles give ZARN_ENOTSUP.
TEST(SpeechEvents, LoadCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int rc;
    int loaded;
  };
  std::vector<Case> cases;
  cases.push_back({"a good table", speech_events_write(one_table(1, 2, {simple_event(1)})), 0, 1});
  SpeechEventFileSpec format = one_table(1, 2, {simple_event(1)});
  format.format1 = 11;
  cases.push_back({"format bytes 3 and 11", speech_events_write(format), 0, 0});
  format.format0 = 2;
  format.format1 = 12;
  cases.push_back({"format bytes 2 and 12", speech_events_write(format), 0, 0});
  std::vector<uint8_t> tiny = speech_events_write(one_table(1, 2));
  // One byte short of the 24-byte header; the event offsets start at byte 24.
  tiny.resize(23);
  cases.push_back({"a 23-byte member", tiny, ZARN_EINVAL, 0});
  SpeechEventFileSpec counted = one_table(1, 2);
  counted.event_count = 40;  // offsets and memory past the member
  std::vector<uint8_t> counted_bytes = speech_events_write(counted);
  // The header and 40 offsets of two bytes fill the member exactly, so nothing is left for the
  // four memory bytes or for an event.
  counted_bytes.resize(24 + 80);
  cases.push_back({"offsets and memory past the member", counted_bytes, ZARN_EINVAL, 0});
  SpeechEventSpec many = simple_event(1);
  // Only the count claims 101; the event still has a single choice. ZARN_ENOTSUP instead of
  // ZARN_EINVAL shows that the count is checked before the choices are read. The next case sets
  // the limit from the other side with 100 real choices.
  many.choice_count = 101;
  cases.push_back({"101 choices", speech_events_write(one_table(1, 2, {many})), ZARN_ENOTSUP, 0});
  SpeechEventSpec hundred = simple_event(1);
  hundred.choices = std::vector<SpeechChoiceSpec>(100, hundred.choices[0]);
  cases.push_back({"100 choices", speech_events_write(one_table(1, 2, {hundred})), 0, 1});
  SpeechEventSpec slots = simple_event(1);
  slots.value_parameters = {1, 2};
  slots.choices[0].value_masks = {1, 2};
  slots.choices[0].slot_count = 1;
  cases.push_back({"S = 1 with B = 2", speech_events_write(one_table(1, 2, {slots})), ZARN_ENOTSUP, 0});
  SpeechEventSpec follow = simple_event(1);
  follow.flags = 0x10;
  follow.follow_ids = {1, 2, 3};
  std::vector<uint8_t> cut_follow = speech_events_write(one_table(1, 2, {follow}));
  SpeechEventLayout layout;
  // Written a second time only to learn where the event starts; the same specification gives the
  // same bytes as in cut_follow.
  speech_events_write(one_table(1, 2, {follow}), &layout);
  // The follow list comes before the choices: claim more ids than the member holds.
  cut_follow[layout.event_offset[0] + 12 + 4 + 0] = 0xFF;
  cases.push_back({"a follow list past the member", cut_follow, ZARN_EINVAL, 0});
  std::vector<uint8_t> event_past = speech_events_write(one_table(1, 2, {simple_event(1)}));
  // Offsets are stored in units of four bytes, so 0xFFFF means byte 262140, far beyond this small
  // member.
  event_past[24] = 0xFF;
  event_past[25] = 0xFF;
  cases.push_back({"an event offset past the member", event_past, ZARN_EINVAL, 0});
  std::vector<uint8_t> part_past = speech_events_write(one_table(1, 2, {simple_event(1)}));
  part_past.resize(part_past.size() - 4);  // the last part loses 4 of its 12 bytes
  cases.push_back({"a part past the member", part_past, ZARN_EINVAL, 0});
  // An event at offset 0 reads the file's header as its record: B = -8 places its pattern
  // block 12 bytes before the member's start.
  std::vector<uint8_t> before = speech_events_write(one_table(1, 2, {simple_event(1)}));
  before[24] = 0;
  before[25] = 0;
  // The upper four bits of this byte hold the signed value count, and 8 there reads as -8. The
  // 0x08 set below is the flag that makes the loader look for a pattern block at all.
  before[7] = 0x80;
  before[10] = 0x08;
  cases.push_back({"a pattern block before the member", before, ZARN_EINVAL, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l({big_member(kEvents, c.bytes)});
    // Starts at a value no case expects, so a 0 afterwards was written by the loader and not
    // simply left in place.
    int32_t loaded = 7;
    EXPECT_EQ(l.load(kEvents, 0, &loaded), c.rc);
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(l.archive.event_tables, (uint64_t)c.loaded);
    // A refused member must leave the slot unused and the archive's count unchanged, or the
    // release in the destructor could not finish.
    EXPECT_EQ(l.tables[0].data != nullptr, c.loaded == 1);
  }
}

// The value count is four bits wide and signed: 15 means -1 and 14 means -2. The parsed event
// reports no values for either, yet the raw number still moves the pattern block. For -1 the block
// stays where it would be for 0, and for -2 it lies four bytes earlier, so the count must not be
// raised to zero before the block's position is worked out.
TEST(SpeechEvents, SignedValueCountsPlaceThePatternBlock) {
  struct Case {
    int nibble;
    int value_count;
    int shift;  // X3 - X2
  } cases[] = {{15, 0, 0}, {14, 0, -4}, {0, 0, 0}, {1, 1, 4}, {2, 2, 8}, {3, 3, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nibble);
    SpeechEventSpec e = simple_event(1);
    e.flags = 0x08;
    e.flag_parameters = {1, 2};  // X2 = X1 + 8, room for a block four bytes before X2
    e.value_nibble = c.nibble;
    for (int i = 0; i < c.value_count; ++i) e.value_parameters.push_back((uint8_t)(10 + i));
    // One mask per value parameter keeps the choice in step with the event's value count.
    e.choices[0].value_masks.assign((size_t)c.value_count, 0);
    e.pattern_code = 0x5A5A1234;
    e.choice_patterns = {0x7777};
    SpeechEventLayout layout;
    std::vector<uint8_t> bytes = speech_events_write(one_table(1, 2, {e}), &layout);
    Loaded l({big_member(kEvents, bytes)});
    int32_t loaded = 0;
    ASSERT_EQ(l.load(kEvents, 0, &loaded), 0);
    ASSERT_EQ(loaded, 1);
    const SpeechEvent& ev = l.tables[0].events[0];
    EXPECT_EQ(ev.value_count, c.value_count);
    ASSERT_NE(ev.pattern_codes, nullptr);
    EXPECT_EQ(ev.pattern_codes[0], 0x5A5A1234u);
    EXPECT_EQ(ev.choice_patterns[0], 0x7777);
    uint32_t x3 = layout.event_offset[0] + layout.x2[0] + (uint32_t)c.shift;
    // Checks the test data itself: 0x34 is the low byte of pattern code 0x5A5A1234, stored first.
    // Without it, a writer and a loader that agreed on a wrong position would pass unnoticed.
    EXPECT_EQ(bytes[x3], 0x34);
    for (int i = 0; i < c.value_count; ++i) EXPECT_EQ(ev.value_parameters[i], 10 + i);
  }
}

TEST(SpeechEvents, WeightCodes) {
  struct Case {
    uint8_t code;
    int32_t weight;
  } cases[] = {{0x3F, 124}, {0xFF, 31 << 14}, {0x00, 0}, {0x01, 1}, {0x20, 0}, {0x25, 20}, {0xE1, 1 << 14}};
  SpeechEventSpec e = simple_event(1);
  e.choices.clear();
  for (const Case& c : cases) {
    SpeechChoiceSpec ch;
    ch.weight_code = c.code;
    e.choices.push_back(ch);
  }
  Loaded l({big_member(kEvents, speech_events_write(one_table(1, 2, {e})))});
  int32_t loaded = 0;
  ASSERT_EQ(l.load(kEvents, 0, &loaded), 0);
  const SpeechEvent& ev = l.tables[0].events[0];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(ev.choice_weights[i], cases[i].weight) << i;
}

// Eight tables fill the set: t0 to t3 under tag 5 and t4 to t7 under tag 6. Their memories are
// then overwritten with 0x11, so a byte of 0xFF later shows exactly which tables a load has reset.
TEST(SpeechEvents, DuplicatesTheFullSetAndTheMemoryReset) {
  std::vector<BigMember> members;
  for (int i = 0; i < 10; ++i)
    members.push_back(big_member("t" + std::to_string(i), speech_events_write(one_table(1, (uint8_t)i, {simple_event(1)}))));
  // Has the ids of t0 but a different event. It still counts as a duplicate, so the table ids
  // decide and not the content.
  members.push_back(big_member("again", speech_events_write(one_table(1, 0, {simple_event(2)}))));
  Loaded l(members);
  int32_t loaded = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(l.load(("t" + std::to_string(i)).c_str(), i < 4 ? 5 : 6, &loaded), 0);
    ASSERT_EQ(loaded, 1);
  }
  for (int i = 0; i < 8; ++i) memset(l.tables[i].memory, 0x11, 4);
  // The same ids again: not loaded, no memory reset.
  EXPECT_EQ(l.load("again", 5, &loaded), 0);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(l.tables[0].memory[0], 0x11);
  // A ninth table: not loaded, yet its tag's memories are reset.
  EXPECT_EQ(l.load("t8", 5, &loaded), 0);
  EXPECT_EQ(loaded, 0);
  // t8 was offered under tag 5, so the four tables of that tag are reset and those of tag 6 keep
  // their bytes, although t8 itself found no room.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l.tables[i].memory[3], i < 4 ? 0xFF : 0x11) << i;
  EXPECT_EQ(l.archive.event_tables, 8u);
  // A missing member loads nothing; a wanted byte of 0x80 is an error.
  EXPECT_EQ(l.load("t99", 6, &loaded), 0);
  EXPECT_EQ(l.load("t\x80", 6, &loaded), ZARN_ENOTSUP);
  // Neither the missing member nor the refused name reached the reset for tag 6.
  EXPECT_EQ(l.tables[4].memory[0], 0x11);
  speech_event_tables_clear(l.tables);
  EXPECT_EQ(l.archive.event_tables, 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l.tables[i].data, nullptr);
  // A freed slot takes the next table; a new table resets only its own tag.
  ASSERT_EQ(l.load("t9", 6, &loaded), 0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(l.tables[0].id9, 9);
  int32_t tag = 0;
  // The table is found under its new ids, and the tag given out is the one it was loaded with, not
  // the tag 5 that this slot had before.
  EXPECT_EQ(speech_event_find(l.tables, 9, 1, 1, &tag), &l.tables[0].events[0]);
  EXPECT_EQ(tag, 6);
}

// One record holds 100 * 63 = 6300 parts. Two offsets to it make 12600 parts, which still loads,
// although both events then have the same id. 400 offsets would make 2520000 parts out of a member
// that stores them once, and the loader refuses that with ZARN_EINVAL.
TEST(SpeechEvents, EventsSharingOneRecordCannotAllocateWithoutBound) {
  // One heavy event (100 choices of 63 parts) and E offsets that all point at it.
  SpeechEventSpec heavy = simple_event(1);
  SpeechChoiceSpec choice;
  choice.parts.resize(63);
  heavy.choices = std::vector<SpeechChoiceSpec>(100, choice);
  for (uint32_t count : {2u, 400u}) {
    SCOPED_TRACE(count);
    SpeechEventFileSpec spec = one_table(1, 2, {heavy});
    // Only the count is raised, so the offset table has room for that many entries while a single
    // event is written. Its position is taken from layout because it depends on the size of that
    // table.
    spec.event_count = count;
    SpeechEventLayout layout;
    std::vector<uint8_t> bytes = speech_events_write(spec, &layout);
    for (uint32_t i = 1; i < count; ++i) {
      // Entry 0 is already correct, so the loop starts at 1. Each entry is the byte offset divided
      // by four, low byte first; in the line below, the division is done before the shift.
      bytes[24 + 2 * i] = (uint8_t)(layout.event_offset[0] / 4);
      bytes[25 + 2 * i] = (uint8_t)(layout.event_offset[0] / 4 >> 8);
    }
    Loaded l({big_member(kEvents, bytes)});
    int32_t loaded = 0;
    EXPECT_EQ(l.load(kEvents, 0, &loaded), count == 2 ? 0 : ZARN_EINVAL);
    EXPECT_EQ(loaded, count == 2 ? 1 : 0);
    // The refused table must not be counted, whatever part of it had been parsed by then.
    EXPECT_EQ(l.archive.event_tables, count == 2 ? 1u : 0u);
  }
}
