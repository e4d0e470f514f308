/*
 * Runs spoken-line selection from a request to the records handed to a player. Small builders
 * describe events, choices, parts and banks, a rig loads them, and the tests call the stages first
 * singly and then together: choice order, choice tests, bank lookup, building candidates, choosing
 * one record per part, and finally prefetch and play. Events must be loaded before a request can
 * name them, and a line must be built before it is chosen. Bank history, table memory, the play
 * plan and the random state live in the rig and carry over between calls, so the order of steps
 * inside a test matters.
 */
#include "audio/game/speech/speech_select.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "host/common/status.h"
#include "tests/support/speech_select_rig.h"

namespace {

// The upper bytes must agree with id8 and id9 as set in table(); event 2 of that table is
// 0x01000002.
uint32_t code(uint16_t id) { return 0x01000000u + id; }

SpeechPartSpec part(uint16_t bank_id) {
  SpeechPartSpec p;
  p.bank_id = bank_id;
  return p;
}

// A choice without parts is enough for tests that look only at order or conditions. The vector is
// taken by value and moved, so callers can pass a temporary or a list they keep.
SpeechChoiceSpec choice(std::vector<SpeechPartSpec> parts, uint8_t weight = 1) {
  SpeechChoiceSpec c;
  c.weight_code = weight;
  c.parts = std::move(parts);
  return c;
}

SpeechEventSpec event(uint16_t id, std::vector<SpeechChoiceSpec> choices, uint8_t flags = 0) {
  SpeechEventSpec e;
  e.id = id;
  e.priority = 5;
  e.flags = flags;
  e.choices = std::move(choices);
  return e;
}

// With the default memory of 4, bytes 0 to 3 are valid; the refusal tests use byte 4 as the first
// one beyond.
SpeechEventFileSpec table(std::vector<SpeechEventSpec> events, uint8_t memory = 4) {
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.id9 = 0x00;
  f.memory_size = memory;
  f.events = std::move(events);
  return f;
}

// n records of one unit each (256 bytes), layer bytes from `layers` (one vector a record).
SpeechBankSpec bank(uint16_t id, uint32_t n, uint8_t layer_count = 0,
                    std::vector<std::vector<uint8_t>> layers = {}) {
  // Records are laid end to end and the last one runs to bank_length. A test that raises
  // bank_length afterwards therefore lengthens just the last record.
  SpeechBankSpec b;
  b.bank_id = id;
  b.layer_count = layer_count;
  // All bits set, so the bank's own masks filter nothing and a test sees only the conditions of
  // its parts.
  b.layer_masks.assign(layer_count, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < n; ++i) {
    SpeechBankRecordSpec r;
    r.start = (uint16_t)i;
    // Records past the end of layers keep the default layer bytes of the spec.
    if (i < layers.size()) r.layers = layers[i];
    b.records.push_back(r);
  }
  b.bank_length = (uint16_t)n;
  return b;
}

// The candidates of all parts share one flat array; a part owns the stretch of count entries
// starting at first.
std::vector<uint8_t> candidates(const SpeechLineBuild& b, uint32_t p) {
  const SpeechLinePart& lp = b.parts[p];
  return std::vector<uint8_t>(b.candidates + lp.first, b.candidates + lp.first + lp.count);
}

// ---- choice order ----------------------------------------------------------------------------

struct OrderRig : SpeechSelectRig {
  // The request made in the constructor stays open, so order() can be asked again and again on the
  // same slot.
  int32_t slot = -1;
  explicit OrderRig(std::vector<uint8_t> weights) {
    std::vector<SpeechChoiceSpec> cs;
    for (uint8_t w : weights) cs.push_back(choice({}, w));
    EXPECT_EQ(load_events(table({event(1, cs)})), 1);
    slot = request(code(1));
  }
  std::vector<uint8_t> order() {
    uint8_t out[8] = {};
    uint32_t n = 0;
    EXPECT_EQ(speech_choice_order(&system, slot, out, sizeof out, &n), 0);
    return std::vector<uint8_t>(out, out + n);
  }
};

// Each draw is made over the weight still left, and the winner leaves the pool. Weights 0, 3, 1
// start with a total of 4; taking choice 1 leaves 1, taking choice 2 leaves 3. The zero weight
// takes part in no draw, hence two scripted draws for three choices.
TEST(SpeechChoiceOrder, WeightsDrawInProportionAndZeroWeightsComeLast) {
  OrderRig rig({0, 3, 1});
  ASSERT_GE(rig.slot, 0);
  // Scripted: a draw of 4 below 3 takes choice 1, 3 takes choice 2; then the one left.
  struct Row {
    std::vector<ScriptedDraw> draws;
    std::vector<uint8_t> order;
  } rows[] = {
      {{{4, 0}, {1, 0}}, {1, 2, 0}},
      {{{4, 2}, {1, 0}}, {1, 2, 0}},
      {{{4, 3}, {3, 0}}, {2, 1, 0}},
      {{{4, 3}, {3, 2}}, {2, 1, 0}},
  };
  for (const Row& r : rows) {
    // A scripted entry holds the range the code is expected to ask for, then the value to return,
    // so the row also checks the total that is left.
    ASSERT_TRUE(speech_random_script(&rig.system.random, r.draws));
    EXPECT_EQ(rig.order(), r.order);
  }
  // Real draws: 3 : 1 within a 1% band.
  uint32_t first1 = 0;
  const uint32_t runs = 100000;
  for (uint32_t i = 0; i < runs; ++i) {
    std::vector<uint8_t> o = rig.order();
    ASSERT_EQ(o.size(), 3u);
    // Choice 0 has weight 0 and must end up last in each of the runs, not just usually.
    ASSERT_EQ(o[2], 0);
    first1 += o[0] == 1;
  }
  // Over 100000 runs the share of a 3 in 4 event strays by about 0.0014, so the band of 0.01
  // leaves ample room for chance.
  EXPECT_NEAR((double)first1 / runs, 0.75, 0.01);
}

TEST(SpeechChoiceOrder, LargeWeightsStillReachTheLaterChoice) {
  // 31 << 14 and 31 << 12: the second should come first a fifth of the time.
  OrderRig rig({0xFF, 0xDF});
  ASSERT_GE(rig.slot, 0);
  uint32_t second = 0;
  for (uint32_t i = 0; i < 20000; ++i) second += rig.order()[0] == 1;
  EXPECT_NEAR(second / 20000.0, 0.2, 0.02);
}

TEST(SpeechChoiceOrder, RefusesBadArgumentsAndSmallCapacity) {
  OrderRig rig({1, 1, 1});
  uint8_t out[4];
  uint32_t n = 9;
  // Three choices do not fit in two entries. The call fails as a whole, and n is brought from 9 to
  // 0 so that no partial order is read.
  EXPECT_EQ(speech_choice_order(&rig.system, rig.slot, out, 2, &n), ZARN_ERANGE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(speech_choice_order(&rig.system, 15, out, 4, &n), ZARN_EINVAL);
  EXPECT_EQ(speech_choice_order(&rig.system, 16, out, 4, &n), ZARN_EINVAL);
  EXPECT_EQ(speech_choice_order(nullptr, rig.slot, out, 4, &n), ZARN_EINVAL);
}

// ---- choice tests ----------------------------------------------------------------------------

TEST(SpeechChoiceTests, ChanceMasksPatternAndGate) {
  SpeechSelectRig rig;
  SpeechEventSpec e = event(1, {choice({}), choice({}), choice({})}, 0x08);
  e.choices[0].chance = 100;
  e.choices[1].chance = 0;
  // Parameter 0 stands for the event code and parameter n for word n - 1 of the request. Here the
  // first mask is held against word 1 and the second against the code 0x01000001.
  e.value_parameters = {2, 0};
  // A mask of 0 sets no condition, so choice 0 is decided by 4 & 0x4 alone and choice 1 by bit 24
  // of the code. Choice 2 fails because 4 & 0x8 is 0.
  e.choices[0].value_masks = {0x4, 0};
  e.choices[1].value_masks = {0, 0x01000000};
  e.choices[2].value_masks = {0x8, 0};
  e.pattern_code = 1u | 2u << 2 | 1u << 4;  // word 0 non-zero, word 1 not -1, word 2 non-zero
  // Words 7, 4, 0 give pattern bits 0x3: word 0 is non-zero, word 1 is not -1, word 2 is zero.
  // Choice 0 asks for that value and matches; 0x5 asks for bit 2 in place of bit 1 and does not.
  e.choice_patterns = {0x3, 0x5, 0x7};
  e.flag_parameters = {1, 20, 3};
  e.choices[0].gate_mask = 0xE0;
  // The gate compares flags and gate_value under gate_mask. Flags 0x80 agree with 0x80 under 0xE0,
  // while 0xA0 differs in bit 5 and fails until the ignore mask 0x20 takes that bit out.
  e.choices[0].gate_value = 0x80;  // word 0 set, the index-20 item clear, word 2 clear
  e.choices[1].gate_mask = 0x20;
  e.choices[1].gate_value = 0x00;
  e.choices[2].mode_gate = 1;
  ASSERT_EQ(rig.load_events(table({e})), 1);
  int32_t slot = rig.request(code(1), {7, 4, 0});
  ASSERT_GE(slot, 0);
  int32_t pass = -1;
  // Repeated because chance involves a draw: 100 has to pass and 0 has to fail whatever is drawn.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(speech_choice_chance(&rig.system, slot, 0, &pass), 0);
    EXPECT_EQ(pass, 1);
    ASSERT_EQ(speech_choice_chance(&rig.system, slot, 1, &pass), 0);
    EXPECT_EQ(pass, 0);
  }
  ASSERT_EQ(speech_choice_masks_match(&rig.system, slot, 0, &pass), 0);
  EXPECT_EQ(pass, 1);  // word 1 (4) has bit 2
  ASSERT_EQ(speech_choice_masks_match(&rig.system, slot, 1, &pass), 0);
  EXPECT_EQ(pass, 1);  // the code (parameter 0) has bit 24
  ASSERT_EQ(speech_choice_masks_match(&rig.system, slot, 2, &pass), 0);
  EXPECT_EQ(pass, 0);
  uint16_t bits = 0;
  ASSERT_EQ(speech_event_pattern_bits(&rig.system, slot, &bits), 0);
  EXPECT_EQ(bits, 0x3);
  ASSERT_EQ(speech_choice_pattern_match(&rig.system, slot, 0, bits, &pass), 0);
  EXPECT_EQ(pass, 1);
  ASSERT_EQ(speech_choice_pattern_match(&rig.system, slot, 1, bits, &pass), 0);
  EXPECT_EQ(pass, 0);
  uint8_t flags = 0;
  ASSERT_EQ(speech_choice_flag_bits(&rig.system, slot, &flags), 0);
  // The flag parameters fill the byte from bit 7 downwards: word 0 is 7 and sets bit 7, the other
  // two are clear.
  EXPECT_EQ(flags, 0x80);
  ASSERT_EQ(speech_choice_gate(&rig.system, slot, 0, 0, flags, 0, &pass), 0);
  EXPECT_EQ(pass, 1);
  ASSERT_EQ(speech_choice_gate(&rig.system, slot, 0, 0, 0xA0, 0, &pass), 0);
  EXPECT_EQ(pass, 0);
  ASSERT_EQ(speech_choice_gate(&rig.system, slot, 0, 0, 0xA0, 0x20, &pass), 0);
  EXPECT_EQ(pass, 1);  // the ignore mask hides the differing bit
  ASSERT_EQ(speech_choice_gate(&rig.system, slot, 2, 0, flags, 0, &pass), 0);
  EXPECT_EQ(pass, 0);  // mode gate 1: only in mode 2
  ASSERT_EQ(speech_choice_gate(&rig.system, slot, 2, 2, flags, 0, &pass), 0);
  EXPECT_EQ(pass, 1);
  // The event has choices 0 to 2, so index 3 is the first beyond the end.
  EXPECT_EQ(speech_choice_gate(&rig.system, slot, 3, 0, flags, 0, &pass), ZARN_ERANGE);
}

// The request brings two words, so parameters 1 and 2 exist and 3 does not. A missing word is an
// error, not a failed condition, and the whole selection passes it on.
TEST(SpeechChoiceTests, ParametersBeyondTheWordsGive34) {
  SpeechSelectRig rig;
  SpeechEventSpec e = event(1, {choice({})}, 0x08);
  e.value_parameters = {3};
  e.choices[0].value_masks = {1};
  e.pattern_code = 1u << 4;  // word 2
  e.choice_patterns = {0};
  e.flag_parameters = {3};
  ASSERT_EQ(rig.load_events(table({e})), 1);
  int32_t slot = rig.request(code(1), {1, 1});
  int32_t pass = 0;
  uint16_t bits = 0;
  uint8_t flags = 0;
  EXPECT_EQ(speech_choice_masks_match(&rig.system, slot, 0, &pass), ZARN_ERANGE);
  EXPECT_EQ(speech_event_pattern_bits(&rig.system, slot, &bits), ZARN_ERANGE);
  EXPECT_EQ(speech_choice_flag_bits(&rig.system, slot, &flags), ZARN_ERANGE);
  SpeechLineBuild build;
  uint32_t c = 0;
  int32_t ok = 1;
  EXPECT_EQ(speech_line_select(&rig.system, slot, &rig.banks, 8820, &build, &c, &ok), ZARN_ERANGE);
  // ok started at 1; an error must clear it, or a caller could take the unfinished build for a
  // line.
  EXPECT_EQ(ok, 0);
}

// ---- banks of parts --------------------------------------------------------------------------

TEST(SpeechPartBank, KindsFindTheirBanks) {
  SpeechSelectRig rig;
  SpeechPartSpec by_id = part(7);
  // Kind 1 wants a bank whose id and second id both fit, the second id taken from the request.
  // Word 0 is 4, so bank b is found although bank a has the same id 7.
  SpeechPartSpec by_second = part(7);
  by_second.selector_kind = 1;
  by_second.selector_parameter = 1;
  // Kind 2 takes a variant from the request and reports it along with the bank, so that the later
  // offset can be computed.
  SpeechPartSpec by_variant = part(9);
  by_variant.selector_kind = 2;
  by_variant.selector_parameter = 2;
  SpeechPartSpec far_variant = by_variant;
  far_variant.selector_parameter = 20;
  SpeechPartSpec far_second = by_second;
  far_second.selector_parameter = 25;
  SpeechPartSpec odd_kind = part(7);
  odd_kind.selector_kind = 3;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({by_id, by_second, by_variant, far_variant, far_second,
                                                      odd_kind})})})),
            1);
  SpeechBankSpec a = bank(7, 2);
  SpeechBankSpec b = bank(7, 2);
  b.second_id = 4;
  SpeechBankSpec v = bank(9, 2);
  v.variant_count = 4;
  v.variant_bitmap = {0xFF};
  int32_t sa = rig.add_bank(a), sb = rig.add_bank(b), sv = rig.add_bank(v);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  ASSERT_GE(sv, 0);
  // Bank 9 has variants 0 to 3: word 3 is found, while 5, 4 and -1 give no bank with status 0. A
  // selector the code cannot serve and a missing word are errors instead. There are six parts, so
  // part 6 is out of range.
  struct Row {
    std::vector<int32_t> words;
    uint32_t part;
    int rc;
    int32_t bank;
    int32_t variant;
  } rows[] = {
      {{4, 3}, 0, 0, sa, -1}, {{4, 3}, 1, 0, sb, -1}, {{4, 3}, 2, 0, sv, 3},  {{4, 5}, 2, 0, -1, -1},
      {{4, 4}, 2, 0, -1, -1}, {{4, -1}, 2, 0, -1, -1}, {{4, 3}, 3, ZARN_ENOTSUP, -1, -1},
      {{4, 3}, 4, 0, -1, -1}, {{4, 3}, 5, 0, -1, -1},  {{4}, 2, ZARN_ERANGE, -1, -1},
      {{4, 3}, 6, ZARN_ERANGE, -1, -1},
  };
  for (const Row& r : rows) {
    int32_t slot = rig.request(code(1), r.words);
    ASSERT_GE(slot, 0);
    // Started at 99 so that the -1 expected after a failure has to be written by the call.
    int32_t bs = 99, var = 99;
    EXPECT_EQ(speech_part_resolve_bank(&rig.system, slot, &rig.banks, 0, r.part, &bs, &var), r.rc) << r.part;
    EXPECT_EQ(bs, r.bank) << r.part;
    EXPECT_EQ(var, r.variant) << r.part;
    // Each row makes its own request; dropping it keeps the table of requests from filling up over
    // the rows.
    speech_request_drop(&rig.system, slot);
  }
}

TEST(SpeechLineBuild, AVariantBeyondTheBanksCountGivesNoBankAndNoLine) {
  SpeechSelectRig rig;
  SpeechPartSpec p = part(9);
  p.selector_kind = 2;
  p.selector_parameter = 1;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({p})})})), 1);
  SpeechBankSpec v = bank(9, 2);
  v.variant_count = 4;
  v.variant_bitmap = {0x00, 0x00};
  // Two records a variant put the bit at 3 * 2 + 0 = 6, which is 0x40. No other variant or record
  // is available.
  v.variant_bitmap[0] = 0x40;  // variant 3, record 0
  ASSERT_GE(rig.add_bank(v), 0);
  SpeechLineBuild b;
  int32_t ok = 1;
  int32_t slot = rig.request(code(1), {5});
  // A variant the bank does not have is an ordinary miss: the status is 0 and ok drops to 0, so
  // selection can go on to another choice.
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(b.candidate_count, 0);
  speech_request_drop(&rig.system, slot);
  slot = rig.request(code(1), {3});
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({0}));
  EXPECT_EQ(b.parts[0].variant, 3);
  SpeechPlayRecord rec = {};
  ASSERT_EQ(speech_play_record_fill(&rig.system, slot, &rig.banks, &b, 0, &rec), 0);
  // Variant blocks follow one another, so variant 3 starts after 3 * 2 = 6 units, 1536 bytes, and
  // record 0 adds nothing.
  EXPECT_EQ(rec.offset, 3 * 2 * 256);  // the variant block is the bank's length, 2 units
  EXPECT_EQ(rec.size, 256);
  EXPECT_EQ(rec.code, code(1));
  EXPECT_EQ(rec.record, 0);
}

// ---- the record walk -------------------------------------------------------------------------

TEST(SpeechLineBuild, LayerConditionsFilterTheRecords) {
  SpeechSelectRig rig;
  SpeechPartSpec p = part(3);
  p.condition_count = 2;
  // Source n means word n - 1, cut down by the mask; source 0 uses the mask as it stands.
  p.sources[0] = 1;  // word 0's bits
  p.masks[0] = 0xFFFFFFFF;
  p.sources[1] = 0;
  p.masks[1] = 1u << 2 | 1u << 3;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({p})})})), 1);
  ASSERT_GE(rig.add_bank(bank(3, 5, 2, {{0, 2}, {1, 2}, {1, 3}, {1, 4}, {2, 3}})), 0);
  int32_t slot = rig.request(code(1), {0x2});  // bit 1 of word 0
  SpeechLineBuild b;
  int32_t ok = 0;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({1, 2}));
}

// The history is a ring written at the cursor, so the newest entry sits just before it and the
// oldest at it. When the whole bank is recent, the build falls back to the record heard longest
// ago, not to silence.
TEST(SpeechLineBuild, RecentRecordsGiveWayAndTheOldestIsTheFallback) {
  SpeechSelectRig rig;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({part(3)})})})), 1);
  SpeechBankSpec spec = bank(3, 3);
  spec.history_length = 3;
  int32_t s = rig.add_bank(spec);
  ASSERT_GE(s, 0);
  // The history is written by hand for each case, so the expected record follows from the ring
  // alone and not from earlier picks.
  SpeechBank* bk = rig.bank_in(s);
  int32_t slot = rig.request(code(1));
  SpeechLineBuild b;
  int32_t ok = 0;
  // Newest first: 0, 2, 1 (cursor 0, so the newest sits at the end).
  bk->history[0] = 1;
  bk->history[1] = 2;
  bk->history[2] = 0;
  bk->history_cursor = 0;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(ok, 1);
  // Read back from the cursor the order is 0, 2, 1. All three records are recent, and record 1 is
  // the deepest.
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({1}));
  // Newest first 2, 0, 1: record 1, one deeper than record 0, is the oldest.
  bk->history[0] = 1;
  bk->history[1] = 0;
  bk->history[2] = 2;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({1}));
  // Two of three recent: only the fresh one.
  bk->history[0] = 0xFF;
  bk->history[1] = 0;
  bk->history[2] = 2;
  bk->history_cursor = 1;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  // 0xFF marks an entry not yet used. Records 2 and 0 are in the ring, so record 1 is fresh and no
  // fallback is needed.
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({1}));
  // Cursor 1: newest history[0] = 2, then history[2] = 1, history[1] = 0 the oldest.
  bk->history[0] = 2;
  bk->history[1] = 0;
  bk->history[2] = 1;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({0}));
}

// Parts are built in rounds, not strictly in order: a part that tests a variable is put off until
// a part that sets it has candidates.
TEST(SpeechLineBuild, APartWaitsForAVariableAnEarlierRoundSets) {
  SpeechSelectRig rig;
  SpeechPartSpec waits = part(4);  // part 0: tests variable 0 against its layer byte
  waits.condition_count = 1;
  // Source 0xFF tests a stored value and 0xFE sets one. An operand with the high bit names a
  // variable, so 0x80 is variable 0 and 0x81 variable 1; a low operand names a memory byte.
  waits.sources[0] = 0xFF;
  waits.operands[0] = 0x80;
  waits.masks[0] = 0xFFFFFFFF;
  SpeechPartSpec sets = part(5);  // part 1: sets variable 0's bit of its layer byte
  sets.condition_count = 1;
  sets.sources[0] = 0xFE;
  sets.operands[0] = 0x80;
  sets.masks[0] = 0xFFFFFFFF;
  SpeechChoiceSpec c = choice({waits, sets});
  // Declares the one variable the operands above refer to. An operand past this list is refused.
  c.variables = {0};
  ASSERT_EQ(rig.load_events(table({event(1, {c})})), 1);
  ASSERT_GE(rig.add_bank(bank(4, 3, 1, {{1}, {2}, {3}})), 0);
  ASSERT_GE(rig.add_bank(bank(5, 2, 1, {{2}, {3}})), 0);
  int32_t slot = rig.request(code(1));
  SpeechLineBuild b;
  int32_t ok = 0;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  ASSERT_EQ(ok, 1);
  // Part 1 was built first (round 1), part 0 in round 2 against bits 2 and 3.
  EXPECT_EQ(b.parts[1].first, 0);
  EXPECT_EQ(candidates(b, 1), std::vector<uint8_t>({0, 1}));
  // The setter's records have layers 2 and 3, so both values are still possible and layer 1 drops
  // out. The build narrows each part on its own; pairing them up is left to the choose.
  EXPECT_EQ(candidates(b, 0), std::vector<uint8_t>({1, 2}));
  // The choose keeps only consistent pairs: part 0's layer equals part 1's.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
    ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 0, 0, 8820, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    uint8_t r0 = b.candidates[b.parts[0].chosen];
    uint8_t r1 = b.candidates[b.parts[1].chosen];
    // Record r of bank 4 has layer r + 1 and record r of bank 5 has layer r + 2, so equal layers
    // mean r0 = r1 + 1.
    EXPECT_EQ(r0, r1 + 1) << i;  // layers 2, 3 against 2, 3
  }
}

// With no part to set variable 0 the waiting part can never be built. The build has to notice that
// a round made no progress and end with ok 0, or it would loop.
TEST(SpeechLineBuild, AVariableNothingSetsLeavesNoLine) {
  SpeechSelectRig rig;
  SpeechPartSpec waits = part(4);
  waits.condition_count = 1;
  waits.sources[0] = 0xFF;
  waits.operands[0] = 0x80;
  waits.masks[0] = 0xFFFFFFFF;
  SpeechChoiceSpec c = choice({waits});
  c.variables = {0};
  ASSERT_EQ(rig.load_events(table({event(1, {c})})), 1);
  ASSERT_GE(rig.add_bank(bank(4, 1, 1, {{1}})), 0);
  int32_t slot = rig.request(code(1));
  SpeechLineBuild b;
  int32_t ok = 1;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
  EXPECT_EQ(ok, 0);
}

// The build keeps all four setter records because one of them fits the tester. Three of the four
// pairs are still wrong, and the choose must move on from those.
TEST(SpeechLineBuild, AnInconsistentCombinationIsSkippedForTheNextConsistentOne) {
  SpeechSelectRig rig;
  SpeechPartSpec sets = part(5);
  sets.condition_count = 1;
  sets.sources[0] = 0xFE;
  sets.operands[0] = 0x80;
  sets.masks[0] = 0xFFFFFFFF;
  SpeechPartSpec tests = part(4);
  tests.condition_count = 1;
  tests.sources[0] = 0xFF;
  tests.operands[0] = 0x80;
  tests.masks[0] = 0xFFFFFFFF;
  SpeechChoiceSpec c = choice({sets, tests});
  c.variables = {0};
  ASSERT_EQ(rig.load_events(table({event(1, {c})})), 1);
  ASSERT_GE(rig.add_bank(bank(5, 4, 1, {{1}, {2}, {6}, {7}})), 0);
  ASSERT_GE(rig.add_bank(bank(4, 1, 1, {{2}})), 0);
  int32_t slot = rig.request(code(1));
  // The starting pair depends on the draw, so 40 rounds make it very likely that wrong pairs are
  // met first.
  for (int i = 0; i < 40; ++i) {
    SpeechLineBuild b;
    int32_t ok = 0;
    ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 0, 0, 8820, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(b.candidates[b.parts[0].chosen], 1) << i;  // the only record with layer 2
  }
}

// Nothing but build and choose runs between two picks, so the memory of recent picks is kept up by
// these calls even when nothing is played.
TEST(SpeechLineChoose, ModeZeroAvoidsTheLastPicksOfTheBank) {
  SpeechSelectRig rig;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({part(3)})})})), 1);
  ASSERT_GE(rig.add_bank(bank(3, 4)), 0);
  int32_t slot = rig.request(code(1));
  std::vector<uint8_t> picks;
  for (int i = 0; i < 200; ++i) {
    SpeechLineBuild b;
    int32_t ok = 0;
    ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 0, 0, 0, &b, &ok), 0);
    ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 0, 0, 8820, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    picks.push_back(b.candidates[b.parts[0].chosen]);
  }
  std::set<uint8_t> seen(picks.begin(), picks.end());
  EXPECT_EQ(seen.size(), 4u);
  // The first two picks have fewer than two before them, so the check starts at the third. Four
  // records leave at least two that are not among the last two.
  for (size_t i = 2; i < picks.size(); ++i) {
    EXPECT_NE(picks[i], picks[i - 1]) << i;
    EXPECT_NE(picks[i], picks[i - 2]) << i;
  }
}

// In mode 1 all four records stay candidates each time, and variety comes from the shuffle.
// Without it the search would start from the same combination on each run and seen would stay at
// one record.
TEST(SpeechLineChoose, ModeOneShufflesBeforeTheOdometer) {
  SpeechSelectRig rig;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({part(3)})}, SPEECH_EVENT_MODE1_FLOOR)})), 1);
  ASSERT_GE(rig.add_bank(bank(3, 4)), 0);
  int32_t slot = rig.request(code(1));
  std::set<uint8_t> seen;
  for (int i = 0; i < 64; ++i) {
    SpeechLineBuild b;
    int32_t ok = 0;
    ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 1, 0, 0, &b, &ok), 0);
    ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 1, 1000, 8820, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(candidates(b, 0).size(), 4u);
    seen.insert(b.candidates[b.parts[0].chosen]);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(SpeechLineChoose, TheSizeLimitComparesHundredthsOfTheDenominator) {
  // The size is multiplied by 100 before the division and rounded down: 8820000 / 8820 is 1000,
  // and one byte less gives 999. A denominator of 0 yields 0 instead of a division.
  EXPECT_EQ(speech_line_size_hundredths(88200, 8820), 1000);
  EXPECT_EQ(speech_line_size_hundredths(88199, 8820), 999);
  EXPECT_EQ(speech_line_size_hundredths(88200, 0), 0);
  // A signed 32-bit product would overflow here.
  EXPECT_EQ(speech_line_size_hundredths(30000000, 8820), 340136);
  // Through the choose: 345 units of 256 bytes = 88,320 bytes, h = 1001.
  SpeechSelectRig rig;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({part(3), part(4)})}, SPEECH_EVENT_MODE1_FLOOR)})), 1);
  SpeechBankSpec a = bank(3, 1);
  // The single record starts at 0 and runs to the end of the bank, so it is 300 units long; the
  // other bank adds 45.
  a.bank_length = 300;
  SpeechBankSpec b2 = bank(4, 1);
  b2.bank_length = 45;
  ASSERT_GE(rig.add_bank(a), 0);
  ASSERT_GE(rig.add_bank(b2), 0);
  int32_t slot = rig.request(code(1));
  // The limit is inclusive: 1001 passes and 1000 does not. A limit of 0 means none, and mode 2
  // does not apply it at all.
  struct Row {
    int32_t mode;
    int32_t limit;
    int32_t ok;
  } rows[] = {{1, 1001, 1}, {1, 1000, 0}, {1, 0, 1}, {2, 1000, 1}};
  for (const Row& r : rows) {
    SpeechLineBuild b;
    int32_t ok = 0;
    ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, r.mode, 0, 0, &b, &ok), 0);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, r.mode, r.limit, 8820, &b, &ok), 0);
    EXPECT_EQ(ok, r.ok) << r.limit;
  }
}

// Trying all 1048576 combinations for one line would take too long, so the search gives up after a
// bounded number of tries.
TEST(SpeechLineChoose, TheOdometerIsBoundedAndFindsTheOneFittingCombination) {
  SpeechSelectRig rig;
  // Five parts of 16 records each: 16^5 combinations, more than one choose may try.
  std::vector<SpeechPartSpec> parts;
  for (uint16_t i = 0; i < 5; ++i) parts.push_back(part((uint16_t)(10 + i)));
  ASSERT_EQ(rig.load_events(table({event(1, {choice(parts)}, SPEECH_EVENT_MODE1_FLOOR)})), 1);
  for (uint16_t i = 0; i < 5; ++i) {
    SpeechBankSpec s = bank((uint16_t)(10 + i), 16);
    s.bank_length = 100;  // the last record is 85 units long
    ASSERT_GE(rig.add_bank(s), 0);
  }
  int32_t slot = rig.request(code(1));
  SpeechLineBuild b;
  int32_t ok = 0;
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 1, 0, 0, &b, &ok), 0);
  ASSERT_EQ(ok, 1);
  // Five one-unit records are h = 145; the 85-unit last records make it far larger.
  ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 1, 146, 8820, &b, &ok), 0);
  // The chosen line holds none of the long records: one of them with four single units makes 89
  // units, 22784 bytes or 258 hundredths, already above 146.
  EXPECT_EQ(ok, 1);
  // No combination meets a limit of 1: the choose stops at its bound with ok 0.
  ASSERT_EQ(speech_line_build(&rig.system, slot, &rig.banks, 0, 1, 0, 0, &b, &ok), 0);
  ASSERT_EQ(speech_line_choose(&rig.system, slot, &rig.banks, 0, 1, 1, 8820, &b, &ok), 0);
  // Running into the bound is no error: the status is 0, and only ok tells that no line was found.
  EXPECT_EQ(ok, 0);
}

// Two events share a memory byte of their table: choosing event 1 writes the layer of the picked
// record, and event 2 can speak only records with that layer.
TEST(SpeechLineRemember, AMemoryByteSteersTheNextSelectionUntilTheTagsTableReloads) {
  SpeechSelectRig rig;
  SpeechPartSpec sets = part(5);
  sets.condition_count = 1;
  sets.sources[0] = 0xFE;
  // A low operand means memory byte 2, which outlives the line, in contrast to a variable that
  // belongs to one build.
  sets.operands[0] = 2;
  sets.masks[0] = 0xFFFFFFFF;
  SpeechPartSpec tests = part(4);
  tests.condition_count = 1;
  tests.sources[0] = 0xFF;
  tests.operands[0] = 2;
  tests.masks[0] = 0xFFFFFFFF;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({sets})}), event(2, {choice({tests})})})), 1);
  ASSERT_GE(rig.add_bank(bank(5, 1, 1, {{3}})), 0);
  // The third record carries 0xFF on purpose: it equals the unset memory byte and still must not
  // match.
  ASSERT_GE(rig.add_bank(bank(4, 3, 1, {{1}, {3}, {0xFF}})), 0);
  SpeechLineBuild b;
  uint32_t c = 0;
  int32_t ok = 0;
  int32_t slot = rig.request(code(2));
  ASSERT_EQ(speech_line_select(&rig.system, slot, &rig.banks, 8820, &b, &c, &ok), 0);
  EXPECT_EQ(ok, 0);  // memory starts at 0xFF, a layer no record can match
  speech_request_drop(&rig.system, slot);
  slot = rig.request(code(1));
  ASSERT_EQ(speech_line_select(&rig.system, slot, &rig.banks, 8820, &b, &c, &ok), 0);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(rig.tables[0].memory[2], 3);
  speech_request_drop(&rig.system, slot);
  slot = rig.request(code(2));
  ASSERT_EQ(speech_line_select(&rig.system, slot, &rig.banks, 8820, &b, &c, &ok), 0);
  ASSERT_EQ(ok, 1);
  // Memory byte 2 now holds layer 3, and record 1 is the one with that layer.
  EXPECT_EQ(b.candidates[b.parts[0].chosen], 1);
  speech_request_drop(&rig.system, slot);
  // A new table of the same tag resets the memory.
  SpeechEventFileSpec other = table({event(3, {choice({})})});
  other.id8 = 2;
  ASSERT_EQ(rig.load_events(other), 1);
  // Loading the new table brings the byte back to 0xFF. Event 2 can still be asked for, but it has
  // no fitting record again.
  EXPECT_EQ(rig.tables[0].memory[2], 0xFF);
  slot = rig.request(code(2));
  ASSERT_EQ(speech_line_select(&rig.system, slot, &rig.banks, 8820, &b, &c, &ok), 0);
  EXPECT_EQ(ok, 0);
}

// ---- malformed events and banks --------------------------------------------------------------

struct RefusalRow {
  // The number serves twice: it picks the fault set up in the switch and is the value expected
  // after line= in the message.
  int line;
  const char* what;
};

// The base event and bank are sound, and each case spoils one thing, so the printed number can be
// traced to a single fault.
TEST(SpeechRefusals, EachDataFaultPrintsItsLineAndGives129) {
  const RefusalRow rows[] = {
      {15, "a condition source above 19"},
      {40, "fewer bank layers than conditions"},
      {50, "a test operand naming no variable"},
      {52, "a memory byte beyond the memory"},
      {60, "a setting operand beyond the variables"},
      {71, "a variant of 0x8000"},
      {72, "a variant bit beyond the bitmap"},
      {93, "more than 4 conditions"},
      {96, "a waiting variable beyond the variables"},
      {122, "a remembered byte beyond the memory"},
      {139, "a chosen condition's variable beyond the variables"},
      {244, "a chain of nine requests"},
  };
  for (const RefusalRow& row : rows) {
    // The number of printed lines is capped across calls, so the log starts afresh for each row.
    speech_select_log_reset();
    SpeechSelectRig rig;
    SpeechPartSpec p = part(3);
    p.condition_count = 1;
    p.masks[0] = 0xFFFFFFFF;
    SpeechChoiceSpec c;
    std::vector<int32_t> words = {1};
    SpeechBankSpec bk = bank(3, 2, 1, {{1}, {1}});
    uint8_t flags = 0;
    std::vector<SpeechEventSpec> extra;
    switch (row.line) {
      case 15: p.sources[0] = 20; break;
      case 40: p.condition_count = 2; break;
      case 50: p.sources[0] = 0xFF; p.operands[0] = 0xFF; break;
      // The table's memory has 4 bytes, so byte 4 is the first outside. The case for 122 uses the
      // same operand with the setting source and is met later, when the value is to be remembered.
      case 52: p.sources[0] = 0xFF; p.operands[0] = 4; break;
      case 60: p.sources[0] = 0xFE; p.operands[0] = 0x81; break;
      case 71:
        p.selector_kind = 2;
        p.selector_parameter = 1;
        // The count is raised to 0x8001 so that variant 0x8000 lies inside the bank; the variant
        // itself is then what gets refused.
        bk.variant_count = 0x8001;
        words = {0x8000};
        break;
      case 72:
        p.selector_kind = 2;
        p.selector_parameter = 1;
        bk.variant_count = 2;
        break;
      case 93: p.condition_count = 5; break;
      case 96: p.sources[0] = 0xFF; p.operands[0] = 0x81; break;
      case 122: p.sources[0] = 0xFE; p.operands[0] = 4; break;
      // Word 2 has bit 1 set and both records have layer 1, so the build succeeds and the wrong
      // variable comes to light only for the chosen record.
      case 139: p.sources[0] = 1; p.operands[0] = 0x81; words = {2}; break;
      case 244: flags = SPEECH_EVENT_FOLLOW_UP; break;
    }
    c.parts = {p};
    c.variables = {0};
    SpeechEventSpec e = event(1, {c});
    if (row.line == 244) {
      SpeechEventSpec follow = event(2, {c}, flags);
      // The conditions are switched off so that each link of the chain builds; the length of the
      // chain is then the only fault.
      e.choices[0].parts[0].condition_count = 0;
      follow.choices[0].parts[0].condition_count = 0;
      extra.push_back(follow);
    }
    std::vector<SpeechEventSpec> events = {e};
    events.insert(events.end(), extra.begin(), extra.end());
    ASSERT_EQ(rig.load_events(table(events)), 1) << row.what;
    int32_t s = rig.add_bank(bk);
    ASSERT_GE(s, 0) << row.what;
    if (row.line == 72) rig.bank_in(s)->variant_size = 0;  // a bitmap shorter than its bank says
    ASSERT_GE(rig.request(code(1), words), 0);
    // One head and eight follow-ups make nine requests, one more than a chain can hold.
    for (int i = 0; row.line == 244 && i < 8; ++i) ASSERT_GE(rig.request(code(2), words), 0);
    testing::internal::CaptureStderr();
    int32_t selected = 1;
    int rc = speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ZARN_ENOTSUP) << row.what;
    std::string want = "PLAYER_SPEECH_REFUSAL owner=selection line=" + std::to_string(row.line) + "\n";
    EXPECT_NE(err.find(want), std::string::npos) << row.what << ": " << err;
    // The request is finished all the same, and nothing is left planned or marked.
    EXPECT_EQ(rig.system.plan.prefetch_busy, 0u) << row.what;
    EXPECT_EQ(rig.system.plan.voice, -1) << row.what;
    int32_t next = 0;
    ASSERT_EQ(speech_request_next(&rig.system, 0, &next), 0);
    EXPECT_EQ(next, -1) << row.what;
  }
  speech_select_log_reset();
}

TEST(SpeechRefusals, RecordWalkFailuresNameTheGroupAndTheSelection) {
  speech_select_log_reset();
  SpeechSelectRig rig;
  SpeechPartSpec p = part(3);
  p.condition_count = 1;
  // Source 4 is word 3 and the request has words 0 and 1, so the failure arises inside the record
  // walk, after the bank was found.
  p.sources[0] = 4;  // word 3, beyond the request's two words
  p.masks[0] = 0xFFFFFFFF;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({p})})})), 1);
  ASSERT_GE(rig.add_bank(bank(3, 2, 1, {{1}, {1}})), 0);
  int32_t slot = rig.request(code(1), {1, 1});
  testing::internal::CaptureStderr();
  int32_t selected = 0;
  EXPECT_EQ(speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected), ZARN_ERANGE);
  std::string err = testing::internal::GetCapturedStderr();
  char want[160];
  snprintf(want, sizeof want, "PLAYER_SPEECH_SELECT stage=build event=%08x slot=%d choice=0 error=34", code(1), slot);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  snprintf(want, sizeof want,
           "PLAYER_SPEECH_GROUP event=%08x choice=0 group=0 bank=0 identity=0003 selector=-1 layers=1 "
           "bank_layers=1 error=34",
           code(1));
  EXPECT_NE(err.find(want), std::string::npos) << err;
  snprintf(want, sizeof want, "PLAYER_SPEECH_PREFETCH event=%08x slot=%d group=0 error=34", code(1), slot);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  // Capped: 32 lines of a kind, then a count.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    // A failed prefetch also finishes its request, so a new one is needed for each pass.
    rig.request(code(1), {1, 1});
    speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected);
  }
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  rig.request(code(1), {1, 1});
  speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected);
  speech_select_log_report();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("PLAYER_SPEECH_SELECT stage"), std::string::npos) << err;
  // The first prefetch, the 40 in the loop and the last one print 42 lines of this kind; 42 - 32
  // leaves 10 dropped.
  EXPECT_NE(err.find("PLAYER_SPEECH_SELECT: 10 more lines dropped"), std::string::npos) << err;
  speech_select_log_reset();
}

// ---- prefetch and play -----------------------------------------------------------------------

struct PlayRig : SpeechSelectRig {
  int32_t a = -1, b = -1;
  explicit PlayRig(uint32_t seed = 1234) : SpeechSelectRig(seed) {
    SpeechEventSpec head = event(1, {choice({part(3), part(4), part(3)})});
    SpeechEventSpec follow = event(2, {choice({part(4)})}, SPEECH_EVENT_FOLLOW_UP);
    EXPECT_EQ(load_events(table({head, follow})), 1);
    SpeechBankSpec s3 = bank(3, 4);
    // A history of 2 matches the two records the head takes from this bank, so both stay visible
    // after one line.
    s3.history_length = 2;
    a = add_bank(s3);
    b = add_bank(bank(4, 2));
  }
};

TEST(SpeechVoicePlay, ALinePlaysItsRecordsInOrderAndKeepsTheHistory) {
  PlayRig rig;
  ASSERT_GE(rig.request(code(1)), 0);
  ASSERT_GE(rig.request(code(2)), 0);
  RecordingVoicePlayer rec;
  SpeechVoicePlayer player = rec.player();
  int32_t consume = 0, count = 0;
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  // The follow-up waiting behind the head is joined to it, so one call plays 3 + 1 records.
  EXPECT_EQ(count, 4);
  ASSERT_EQ(rec.records.size(), 4u);
  EXPECT_EQ(rec.records[0].bank_slot, rig.a);
  EXPECT_EQ(rec.records[1].bank_slot, rig.b);
  EXPECT_EQ(rec.records[2].bank_slot, rig.a);
  EXPECT_EQ(rec.records[3].bank_slot, rig.b);
  EXPECT_EQ(rec.records[3].code, code(2));
  for (const SpeechPlayRecord& r : rec.records) {
    // Each record is one unit of 256 bytes, so the offset follows directly from its number.
    EXPECT_EQ(r.offset, r.record * 256);
    EXPECT_EQ(r.size, 256);
  }
  // Bank 3 said two records: both in its history, newest last.
  SpeechBank* bk = rig.bank_in(rig.a);
  // Two writes into a ring of two bring the cursor back to 0, so the entries stand in playing
  // order.
  EXPECT_EQ(bk->history_cursor, 0);
  EXPECT_EQ(bk->history[0], rec.records[0].record);
  EXPECT_EQ(bk->history[1], rec.records[2].record);
  EXPECT_NE(rec.records[0].record, rec.records[2].record);
  EXPECT_EQ(bk->borrows, 0u);
  EXPECT_EQ(rig.system.plan.voice, -1);
  EXPECT_EQ(rig.system.play_busy, 0u);
  // The joined line counts as one play and is filed under the code of its head, not of the
  // follow-up.
  EXPECT_EQ(rig.system.last_code[0], (int32_t)code(1));
  EXPECT_EQ(rig.system.plays[0], 1);
  // Nothing queued: nothing played.
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rec.records.size(), 4u);
}

// Busy means try again later: the plan stays, the cursor stays on the refused record, and its bank
// remains borrowed until the line goes on.
TEST(SpeechVoicePlay, ABusyPlayerResumesAtItsRecordWithoutANewPrefetch) {
  PlayRig rig;
  ASSERT_GE(rig.request(code(1)), 0);
  RecordingVoicePlayer rec;
  rec.fail_at = 2;
  rec.fail_code = ZARN_EBUSY;
  SpeechVoicePlayer player = rec.player();
  int32_t consume = 0, count = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("PLAYER_SPEECH_PLAY event=01000001 bank=1"), std::string::npos) << err;
  EXPECT_NE(err.find("request=1 error=16"), std::string::npos) << err;
  EXPECT_EQ(rig.system.plan.voice, 0);
  // The first record was played and the second refused, so index 1 is where the next call takes up
  // again.
  EXPECT_EQ(rig.system.plan.record_cursor, 1u);
  ASSERT_NE(rig.system.plan.bank, nullptr);
  EXPECT_EQ(rig.bank_in(rig.b)->borrows, 1u);
  EXPECT_EQ(rig.system.play_busy, 0u);
  // Other voices may not prefetch while the bank is out; this one may not be reset.
  int32_t selected = 0;
  // There is one plan for all voices. Voice 1 has to wait, since a prefetch for it would overwrite
  // the rest of the line of voice 0.
  EXPECT_EQ(speech_voice_prefetch(&rig.system, &rig.banks, 1, &selected), ZARN_EBUSY);
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 1, &consume, &count), ZARN_EBUSY);
  // A new request on voice 0 is not taken before the planned line ends.
  ASSERT_GE(rig.request(code(1)), 0);
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  // count covers the whole line, including the record played before the interruption. Three
  // records in total also show that the newly queued request was not started.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(rec.records.size(), 3u);
  EXPECT_EQ(rec.records[1].bank_slot, rig.b);
  EXPECT_EQ(rig.bank_in(rig.b)->borrows, 0u);
  EXPECT_EQ(rig.system.plan.voice, -1);
}

// For any other error there is no point in keeping the line: the plan is dropped and the borrowed
// bank returned, or the bank would stay taken and block later prefetches.
TEST(SpeechVoicePlay, AFailingPlayerAbandonsTheLineAndGivesTheBankBack) {
  PlayRig rig;
  ASSERT_GE(rig.request(code(1)), 0);
  RecordingVoicePlayer rec;
  rec.fail_at = 2;
  rec.fail_code = ZARN_ENOENT;
  SpeechVoicePlayer player = rec.player();
  int32_t consume = 0, count = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), ZARN_ENOENT);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.system.plan.voice, -1);
  EXPECT_EQ(rig.system.plan.bank, nullptr);
  EXPECT_EQ(rig.bank_in(rig.b)->borrows, 0u);
  EXPECT_EQ(rig.system.play_busy, 0u);
  // The next line plays.
  ASSERT_GE(rig.request(code(1)), 0);
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  // The new line starts from its first record and plays in full, so nothing of the abandoned one
  // is left.
  EXPECT_EQ(count, 3);
}

TEST(SpeechVoicePlay, RefusesWhileBusyAndBadArguments) {
  PlayRig rig;
  RecordingVoicePlayer rec;
  SpeechVoicePlayer player = rec.player();
  int32_t consume = 0, count = 5;
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 8, &consume, &count), ZARN_EINVAL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, nullptr, 0, &consume, &count), ZARN_EINVAL);
  rig.system.plan.prefetch_busy = 1;
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), ZARN_EBUSY);
  int32_t selected = 0;
  EXPECT_EQ(speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected), ZARN_EBUSY);
  rig.system.plan.prefetch_busy = 0;
  // A request is waiting here, so the lack of player calls below comes from play_busy and not from
  // an empty queue.
  ASSERT_GE(rig.request(code(1)), 0);
  rig.system.play_busy = 1;
  // A play already under way is answered with status 0 and no work, whereas a running prefetch is
  // reported as busy.
  EXPECT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  EXPECT_EQ(rec.calls, 0u);
  rig.system.play_busy = 0;
}

// The consume flag turns the single slice into a run: a record once said is not offered again.
// Eight requests find five records, and the last three succeed without playing anything.
TEST(SpeechVoicePlay, WithTheConsumeFlagAPartitionedRecordIsOfferedOncePerRun) {
  SpeechSelectRig rig;
  ASSERT_EQ(rig.load_events(table({event(1, {choice({part(3)})})})), 1);
  SpeechBankSpec s = bank(3, 5);
  s.partition = true;
  s.partition_count = 1;  // one slice: every record
  ASSERT_GE(rig.add_bank(s), 0);
  RecordingVoicePlayer rec;
  SpeechVoicePlayer player = rec.player();
  int32_t consume = 1, count = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_GE(rig.request(code(1)), 0);
    ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count), 0);
  }
  std::set<uint8_t> said;
  for (const SpeechPlayRecord& r : rec.records) said.insert(r.record);
  EXPECT_EQ(rec.records.size(), 5u);
  EXPECT_EQ(said.size(), 5u);
}

// Groups lie one after another in the record list: the head takes records 0 to 2, the first
// follow-up record 3 and the second record 4.
TEST(SpeechVoicePrefetch, AChainFillsGroupsAndTheRequestIsFinished) {
  PlayRig rig;
  ASSERT_GE(rig.request(code(1)), 0);
  ASSERT_GE(rig.request(code(2)), 0);
  ASSERT_GE(rig.request(code(2)), 0);
  int32_t selected = 0;
  ASSERT_EQ(speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected), 0);
  EXPECT_EQ(selected, 1);
  const SpeechPlayPlan& plan = rig.system.plan;
  EXPECT_EQ(plan.voice, 0);
  ASSERT_EQ(plan.group_count, 3u);
  EXPECT_EQ(plan.record_count, 5u);
  EXPECT_EQ(plan.groups[0].code, code(1));
  EXPECT_EQ(plan.groups[1].first_record, 3u);
  EXPECT_EQ(plan.groups[2].code, code(2));
  EXPECT_EQ(plan.prefetch_busy, 0u);
  // The requests are finished as soon as the plan holds their records, before anything has been
  // played.
  for (const SpeechRequestSlot& r : rig.system.slots) EXPECT_EQ(r.active, 0);
}

TEST(SpeechVoicePrefetch, FortyEightRecordsFitTheFortyNinthIsRefused) {
  // Each request brings 12 records: three follow-ups make 4 * 12 = 48, which fits, and a fourth
  // would need 60. Five groups are still within the eight a chain may have, so the record limit is
  // what refuses the line.
  for (int follow_ups : {3, 4}) {
    speech_select_log_reset();
    SpeechSelectRig rig;
    std::vector<SpeechPartSpec> twelve(12, part(3));
    SpeechEventSpec head = event(1, {choice(twelve)});
    SpeechEventSpec follow = event(2, {choice(twelve)}, SPEECH_EVENT_FOLLOW_UP);
    ASSERT_EQ(rig.load_events(table({head, follow})), 1);
    ASSERT_GE(rig.add_bank(bank(3, 4)), 0);
    ASSERT_GE(rig.request(code(1)), 0);
    for (int i = 0; i < follow_ups; ++i) ASSERT_GE(rig.request(code(2)), 0);
    testing::internal::CaptureStderr();
    int32_t selected = 0;
    int rc = speech_voice_prefetch(&rig.system, &rig.banks, 0, &selected);
    std::string err = testing::internal::GetCapturedStderr();
    if (follow_ups == 3) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(rig.system.plan.record_count, 48u);
      EXPECT_EQ(rig.system.plan.group_count, 4u);
    } else {
      EXPECT_EQ(rc, ZARN_ENOTSUP);
      EXPECT_NE(err.find("line=244"), std::string::npos) << err;
    }
  }
  speech_select_log_reset();
}

// All randomness comes from the seed of the rig, so equal seeds and requests must repeat the whole
// sequence, history effects included.
TEST(SpeechSelect, TheSameSeedAndRequestsGiveTheSameLines) {
  auto run = [](uint32_t seed) {
    PlayRig rig(seed);
    RecordingVoicePlayer rec;
    SpeechVoicePlayer player = rec.player();
    int32_t consume = 0, count = 0;
    for (int i = 0; i < 30; ++i) {
      rig.request(code(1));
      // Ten of the thirty rounds add a follow-up: 30 * 3 + 10 gives 100 records when all lines
      // play, well above the 60 asked for below.
      if (i % 3 == 0) rig.request(code(2));
      speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &count);
    }
    std::vector<int32_t> out;
    // Slot and record number are packed into one value, so two runs differ as soon as either one
    // does.
    for (const SpeechPlayRecord& r : rec.records) out.push_back(r.bank_slot * 256 + r.record);
    return out;
  };
  std::vector<int32_t> first = run(77);
  EXPECT_GT(first.size(), 60u);
  EXPECT_EQ(first, run(77));
  EXPECT_NE(first, run(78));
}

}  // namespace
