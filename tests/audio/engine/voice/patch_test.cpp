/*
 * Builds small sound patches in memory and checks what the parsers make of them. One parser fills
 * an array of layers, the other reads only the sample header, and a listener list is then told of
 * the sub-records in a parsed layer. The parse calls take the bank, its size and then the patch's
 * address, which is the same buffer except where bounds are tested. Channel data pointers lead
 * into that buffer, so it must outlive the layers. A counting allocator is installed before a
 * parse and must stay until the layers are freed.
 */
#include "audio/engine/voice/patch.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "tests/support/sound_bank_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts live blocks so every failure can be checked for leaks; refuses allocation fail_at.
struct CountingMemory {
  SoundMemoryOps ops;
  // The operations that were active before this counter was installed, put back when the scope
  // ends.
  const SoundMemoryOps* before = nullptr;
  // Numbering starts at 1, so the default 0 refuses nothing.
  uint32_t fail_at = 0, allocations = 0;
  int64_t live = 0;
};
void* counting_zeroed(void* context, size_t size) {
  CountingMemory* m = (CountingMemory*)context;
  // The count goes up before the comparison, so a refused request is still counted in allocations
  // but not in live. With fail_at 3 the first two requests succeed and the third returns null.
  if (++m->allocations == m->fail_at) return nullptr;
  m->live++;
  return sound_memory_default()->zeroed(nullptr, size);
}
void counting_release(void* context, void* block) {
  ((CountingMemory*)context)->live--;
  sound_memory_default()->release(nullptr, block);
}
// Routes sound memory through the counter for the lifetime of the object. Blocks taken inside the
// scope have to be released inside it too, or live no longer balances. Nested scopes must end in
// reverse order, because each one restores what it found.
struct MemoryScope {
  CountingMemory m;
  explicit MemoryScope(uint32_t fail_at = 0) {
    // The operations carry the address of m as their context, so a scope must not be copied or
    // moved once it is built.
    m.ops = {&m, counting_zeroed, counting_release};
    m.fail_at = fail_at;
    m.before = sound_memory_install(&m.ops);
  }
  ~MemoryScope() { sound_memory_install(m.before); }
};

// The patch alone as a bank: it starts at byte 0.
Bytes patch_bytes(const SoundPatchWriter& p) { return p.build(0); }

// One patch with the result expected from each parser. The two can disagree: the header parser
// passes over layer tags, so a bad envelope fails the layers while the header still reads well.
struct ParseCase {
  const char* name;
  SoundPatchWriter patch;
  int layers_rc;   // of the layer parser
  // 1 when the header is read and 0 when it is refused, unlike the layer parser, which returns a
  // status code with ZARN_OK for success.
  int header_ok;   // of the sample-header parser
};

SoundPatchWriter pw() { return SoundPatchWriter(); }

std::vector<ParseCase> parse_cases() {
  std::vector<ParseCase> cases;
  cases.push_back({"magic only", pw(), ZARN_EINVAL, 0});
  cases.push_back({"default layer", pw().end(), ZARN_OK, 1});
  cases.push_back({"fillers", pw().raw({0xFC, 0xFD}).number(7, 40, 1).raw({0xFC}).end(), ZARN_OK, 1});
  // The built-in envelope covers a single segment. A patch that asks for two has to bring its own
  // table through tag 25.
  cases.push_back({"two segments without envelope", pw().number(9, 2, 1).end(), ZARN_EINVAL, 1});
  cases.push_back({"zero segments", pw().number(9, 0, 1).end(), ZARN_EINVAL, 1});
  cases.push_back({"no end marker", pw().number(7, 40, 1), ZARN_EINVAL, 0});
  // A length byte of 0xFF means that four more bytes hold the real length, high byte first. Here
  // 0, 0, 1, 0 gives 256, far more than the few bytes that follow.
  cases.push_back({"long length past the bank", pw().raw({7, 0xFF, 0, 0, 1, 0, 1}).end(), ZARN_EINVAL, 0});
  cases.push_back({"length past the bank", pw().raw({7, 9, 1}), ZARN_EINVAL, 0});
  // The width alone decides: five bytes are refused although the value would be just 1. Tag 16
  // belongs to the layer, so the header parser skips it, while tag 133 in the next case is a
  // header field and fails both parsers.
  cases.push_back({"numeric value of 5 bytes", pw().item(16, {0, 0, 0, 0, 1}).end(), ZARN_EINVAL, 1});
  cases.push_back({"header numeric of 5 bytes", pw().item(133, {0, 0, 0, 0, 1}).end(), ZARN_EINVAL, 0});
  cases.push_back({"7 channels", pw().number(130, 7, 1).end(), ZARN_EINVAL, 0});
  cases.push_back({"6 channels", pw().number(130, 6, 1).end(), ZARN_OK, 1});
  cases.push_back({"flags 0x01", pw().number(140, 1, 2).end(), ZARN_EINVAL, 0});
  cases.push_back({"flags 0x05", pw().number(140, 5, 2).end(), ZARN_OK, 1});
  cases.push_back({"flags 0x10", pw().number(140, 0x10, 2).end(), ZARN_OK, 1});
  // The bank is 11 bytes long: 4 of magic, 1 tag, 1 length, 4 of value and the end marker. Offset
  // 11 is therefore one past the last byte, and offset 10 in the next case is the last one
  // accepted.
  cases.push_back({"data offset at the bank size", pw().number(136, 11, 4).end(), ZARN_EINVAL, 0});
  cases.push_back({"data offset inside", pw().number(136, 10, 4).end(), ZARN_OK, 1});
  cases.push_back({"negative data offset", pw().number(136, -1, 1).end(), ZARN_EINVAL, 0});
  // A segment takes 8 bytes, so two need 16. Starting at offset 2 they would end at 18, but the
  // bank has only 4 + 3 + 6 + 1 = 14 bytes.
  cases.push_back({"envelope past the bank", pw().number(9, 2, 1).number(25, 2, 4).end(), ZARN_EINVAL, 1});
  cases.push_back({"offset before the bank", pw().number(25, -20, 4).end(), ZARN_EINVAL, 1});
  cases.push_back({"random pitch without wrap", pw().offset(32, "t").number(35, 1, 1).end().place("t", {64}),
                   ZARN_EINVAL, 1});
  cases.push_back({"random pitch with wrap", pw().offset(32, "t").number(35, 1, 1).number(33, 2, 1).end().place("t", {64, 64}),
                   ZARN_OK, 1});
  cases.push_back({"volume table shorter than its random range",
                   pw().offset(29, "t").number(31, 3, 1).end().place("t", {1, 2}), ZARN_EINVAL, 1});
  // As an unsigned byte, -1 is 255, and a random index from 0 to 255 needs 256 entries. The table
  // is the last thing in the bank and has 255, so it is one short.
  cases.push_back({"volume random negative needs 256 bytes",
                   pw().offset(29, "t").number(31, -1, 1).end().place("t", Bytes(255, 1)), ZARN_EINVAL, 1});
  {
    SoundPatchWriter p;
    for (int i = 0; i < 5; ++i) p.item(20, {(uint8_t)i});
    cases.push_back({"five sub-records", p.end(), ZARN_EINVAL, 1});
  }
  // The first layer is complete by the time the second fails, so this case also shows that layers
  // already built are released and not handed out.
  cases.push_back({"second layer bad", pw().end_layer().number(9, 3, 1).end(), ZARN_EINVAL, 1});
  return cases;
}

TEST(PatchParse, CasesFailWithTwentyTwoAndLeaveNothingBehind) {
  for (const ParseCase& c : parse_cases()) {
    Bytes b = patch_bytes(c.patch);
    // Opened anew for each case, so a leak is reported under the name of the case that caused it.
    MemoryScope scope;
    PatchLayers out = {nullptr, 0};
    EXPECT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), c.layers_rc) << c.name;
    if (c.layers_rc != ZARN_OK) {
      EXPECT_EQ(out.layers, nullptr) << c.name;
      EXPECT_EQ(out.count, 0u) << c.name;
    }
    // Called after failures as well, so freeing an empty result has to be harmless.
    patch_layers_free(&out);
    EXPECT_EQ(scope.m.live, 0) << c.name;
    SampleHeader h;
    EXPECT_EQ(patch_parse_sample_header(&h, b.data(), b.size(), b.data()), c.header_ok) << c.name;
  }
}

TEST(PatchParse, DefaultsAndEveryTag) {
  // Two segments of duration and target, stored as 32-bit numbers with the low byte first. Tag
  // values run the other way: 0xFF 0x38 under tag 16 has the high byte first.
  Bytes env = {10, 0, 0, 0, 100, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0};
  SoundPatchWriter p;
  p.number(1, 10, 1).number(2, 90, 1).number(3, 20, 1).number(4, 100, 1).number(6, 7, 1).number(7, 48, 1);
  p.number(8, 1, 1).number(9, 2, 1).number(10, 12, 1).number(12, 30, 1).number(13, 5, 1).number(14, 90, 1);
  p.number(15, 3, 1).item(16, {0xFF, 0x38}).number(17, 25, 2).number(19, 40, 1).item(20, {1, 2, 3});
  p.offset(25, "env").number(26, 100, 4).number(28, 64, 1).offset(29, "vol").number(30, 3, 1);
  p.offset(32, "pitch").number(33, 2, 1).number(34, 300, 2).number(35, 1, 1).number(36, 50, 2);
  // Tag 26 sets loop_offsets[0], while tags 38 to 42 continue at index tag - 37, so 42 lands in
  // entry 5. Channel pans start at tag 71, which puts tag 76 in entry 5.
  p.number(38, 200, 4).number(42, 600, 4).number(71, -5, 2).number(76, 9, 2);
  // The rate is the exception to sign extension. Two bytes 0xBB80 read as signed would be -17536,
  // so this value shows that the rate is taken as unsigned.
  p.number(128, 3, 1).number(130, 2, 1).number(132, 48000, 2).number(133, 1000, 4).number(134, 10, 4);
  p.number(135, 900, 4).bank_offset(136, "d0").bank_offset(137, "d1").number(140, 0x14, 2).number(160, 10, 1);
  p.number(99, 1, 1).raw({0xC8, 0xFF, 0, 0, 0, 2, 1, 2});  // unknown tags skipped, one with a long length
  p.end_layer().end();
  p.place("env", env).place("vol", {1, 2, 3}).place("pitch", {64, 70}).place("d0", {0}).place("d1", {0});
  Bytes b = patch_bytes(p);
  MemoryScope scope;
  PatchLayers out = {nullptr, 0};
  // A fatal check, since the lines below index the array and would read through null after a
  // failed parse.
  ASSERT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), ZARN_OK);
  ASSERT_EQ(out.count, 2u);
  const PatchLayer& l = out.layers[0];
  EXPECT_EQ(l.velocity_low, 10);
  EXPECT_EQ(l.velocity_high, 90);
  EXPECT_EQ(l.note_low, 20);
  EXPECT_EQ(l.note_high, 100);
  EXPECT_EQ(l.priority, 7);
  EXPECT_EQ(l.root_note, 48);
  EXPECT_EQ(l.release_segment, 1);
  EXPECT_EQ(l.segment_count, 2);
  EXPECT_EQ(l.bend_range, 12);
  EXPECT_EQ(l.pan, 30);
  EXPECT_EQ(l.pan_spread, 5);
  EXPECT_EQ(l.volume, 90);
  EXPECT_EQ(l.volume_spread, 3);
  EXPECT_EQ(l.fine_tune, -200);  // 0xFF 0x38 sign-extended
  EXPECT_EQ(l.pitch_spread, 25);
  EXPECT_EQ(l.send, 40);
  ASSERT_EQ(l.sub_record_count, 1u);
  EXPECT_EQ(l.sub_records[0].length, 3u);
  EXPECT_EQ(l.sub_records[0].data[2], 3);
  ASSERT_NE(l.envelope, nullptr);
  EXPECT_EQ(l.envelope[0].duration, 10);
  EXPECT_EQ(l.envelope[0].target, 100);
  EXPECT_EQ(l.envelope[1].duration, 0x7FFFFFFF);
  EXPECT_EQ(l.envelope[1].target, 5);
  EXPECT_EQ(l.start_level, 64);
  ASSERT_NE(l.volume_sequence.data, nullptr);
  EXPECT_EQ(l.volume_sequence.length, 3u);
  EXPECT_EQ(l.volume_sequence.data[2], 3);
  EXPECT_EQ(l.volume_wrap, 3);
  ASSERT_NE(l.pitch_sequence.data, nullptr);
  EXPECT_EQ(l.pitch_sequence.length, 2u);
  EXPECT_EQ(l.pitch_sequence.data[1], 70);
  EXPECT_EQ(l.pitch_depth, 300);
  EXPECT_EQ(l.pitch_random, 1);
  EXPECT_EQ(l.detune_range, 50);
  EXPECT_EQ(l.sample.loop_offsets[0], 100);
  EXPECT_EQ(l.sample.loop_offsets[1], 200);
  EXPECT_EQ(l.sample.loop_offsets[5], 600);
  EXPECT_EQ(l.channel_pans[0], -5);
  EXPECT_EQ(l.channel_pans[5], 9);
  EXPECT_EQ(l.unsupported, 0);
  EXPECT_EQ(l.sample.type, 3);
  EXPECT_EQ(l.sample.channels, 2);
  EXPECT_EQ(l.sample.rate, 48000);  // stored as 0xBB80, played at its rate
  EXPECT_EQ(l.sample.sample_count, 1000);
  EXPECT_EQ(l.sample.loop_start, 10);
  EXPECT_EQ(l.sample.loop_end, 900);
  EXPECT_EQ(l.sample.flags, 0x14);
  EXPECT_EQ(l.requirement, 0x14);
  EXPECT_EQ(l.sample.codec, 10);
  // The two one-byte blocks were placed last, so they are the final two bytes of the bank. The
  // comparison is by address: the layer refers to the bank's own bytes and holds no copy.
  EXPECT_EQ(l.sample.channel_data[0], b.data() + b.size() - 2);
  EXPECT_EQ(l.sample.channel_data[1], b.data() + b.size() - 1);
  EXPECT_EQ(l.sample.channel_data[2], nullptr);

  // The second layer starts over from the defaults with its own default segment.
  const PatchLayer& d = out.layers[1];
  EXPECT_EQ(d.velocity_high, 127);
  EXPECT_EQ(d.note_high, 127);
  EXPECT_EQ(d.root_note, 60);
  EXPECT_EQ(d.pan, 64);
  EXPECT_EQ(d.volume, 127);
  EXPECT_EQ(d.release_segment, -1);
  EXPECT_EQ(d.segment_count, 1);
  EXPECT_EQ(d.start_level, 127);
  EXPECT_EQ(d.volume_sequence.data, nullptr);
  EXPECT_EQ(d.sub_record_count, 0u);
  ASSERT_NE(d.envelope, nullptr);
  EXPECT_EQ(d.envelope[0].duration, 2147483647);
  EXPECT_EQ(d.envelope[0].target, 127);
  EXPECT_EQ(d.sample.rate, 24000);
  EXPECT_EQ(d.sample.flags, 0);
  EXPECT_EQ(d.sample.channels, 1);
  EXPECT_EQ(d.sample.codec, 8);
  EXPECT_EQ(d.sample.type, 2);

  // The tune has to be filled before the layers are freed, because l refers to an element of that
  // array.
  SoundLayerTune tune;
  patch_layer_tune(&l, &tune);
  EXPECT_EQ(tune.root_note, 48);
  EXPECT_EQ(tune.fine_tune, -200);
  EXPECT_EQ(tune.volume_spread, 3);
  patch_layers_free(&out);
  EXPECT_EQ(scope.m.live, 0);
}

TEST(PatchParse, SignExtensionAndUnsupportedTags) {
  struct Case {
    SoundPatchWriter p;
    int unsupported;
  };
  // An unsupported tag does not fail the parse, it only sets a flag on the layer. The value can
  // matter: tag 63 with zero leaves the flag clear, tag 64 with 2 sets it, and tag 165 sets it
  // even with zero. Unknown tag 99 is skipped without a trace.
  std::vector<Case> cases = {
      {pw().item(23, {1, 2, 3}).end(), 1},  {pw().item(18, {}).end(), 1},     {pw().number(165, 0, 1).end(), 1},
      {pw().number(63, 0, 1).end(), 0},     {pw().number(64, 2, 1).end(), 1}, {pw().number(78, 1, 4).end(), 1},
      {pw().number(99, 1, 1).end(), 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Bytes b = patch_bytes(cases[i].p);
    PatchLayers out = {nullptr, 0};
    ASSERT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), ZARN_OK) << i;
    EXPECT_EQ(out.layers[0].unsupported, cases[i].unsupported) << i;
    patch_layers_free(&out);
  }
  // The sign comes from the top bit of the first stored byte, so 0x80 is -128 and 0x7F is 127.
  // Three bytes 0x01FF38 are cut to their low 16 bits, 0xFF38, which is -200 again. An empty value
  // reads as 0.
  struct Ext {
    Bytes value;
    int16_t fine;
  } ext[] = {{{0x80}, -128}, {{0x7F}, 127}, {{0xFF, 0x38}, -200}, {{0x01, 0xFF, 0x38}, -200}, {{}, 0}};
  for (const Ext& e : ext) {
    Bytes b = patch_bytes(pw().item(16, e.value).end());
    PatchLayers out = {nullptr, 0};
    ASSERT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), ZARN_OK);
    EXPECT_EQ(out.layers[0].fine_tune, e.fine);
    patch_layers_free(&out);
  }
  // 3-byte sample count with the top bit set reads negative.
  Bytes b = patch_bytes(pw().item(133, {0x80, 0, 0}).end());
  SampleHeader h;
  ASSERT_EQ(patch_parse_sample_header(&h, b.data(), b.size(), b.data()), 1);
  // 0x800000 minus 0x1000000.
  EXPECT_EQ(h.sample_count, -8388608);
}

TEST(PatchParse, ArrayGrowsByDoublingAndEveryMemoryFailureIsClean) {
  SoundPatchWriter p;
  // Eight closed layers plus the final one make nine, just enough to outgrow arrays of 4 and 8.
  // The differing root notes show that earlier layers survive each move to a larger array.
  for (int i = 0; i < 8; ++i) p.number(7, i, 1).end_layer();
  p.number(7, 99, 1).end();
  Bytes b = patch_bytes(p);
  {
    MemoryScope scope;
    PatchLayers out = {nullptr, 0};
    ASSERT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), ZARN_OK);
    ASSERT_EQ(out.count, 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out.layers[i].root_note, i);
    EXPECT_EQ(out.layers[8].root_note, 99);
    // 9 envelopes and arrays of 4, 8 and 16.
    EXPECT_EQ(scope.m.allocations, 12u);
    patch_layers_free(&out);
  }
  // Refuses each of the 12 allocations in turn. The parser has to release everything itself, as no
  // patch_layers_free follows here.
  for (uint32_t fail = 1; fail <= 12; ++fail) {
    MemoryScope scope(fail);
    PatchLayers out = {nullptr, 0};
    EXPECT_EQ(patch_parse_layers(&out, b.data(), b.size(), b.data()), ZARN_ENOMEM) << fail;
    EXPECT_EQ(out.layers, nullptr);
    EXPECT_EQ(scope.m.live, 0) << fail;
  }
  // Only the non-null pointer and the count matter. The array is not a real one and must never be
  // passed to patch_layers_free.
  PatchLayers full = {(PatchLayer*)b.data(), 1};
  EXPECT_EQ(patch_parse_layers(&full, b.data(), b.size(), b.data()), ZARN_EINVAL);  // out not empty
}

TEST(PatchParse, PatchMustLieInTheBankWithItsMagic) {
  Bytes b = patch_bytes(pw().end());
  PatchLayers out = {nullptr, 0};
  // The bank is said to begin one byte later, while the patch address stays at the old start.
  EXPECT_EQ(patch_parse_layers(&out, b.data() + 1, b.size() - 1, b.data()), ZARN_EINVAL);  // before the bank
  EXPECT_EQ(patch_parse_layers(&out, b.data(), 3, b.data()), ZARN_EINVAL);
  Bytes bad = b;
  bad[2] = 6;
  EXPECT_EQ(patch_parse_layers(&out, bad.data(), bad.size(), bad.data()), ZARN_EINVAL);
  SampleHeader h;
  EXPECT_EQ(patch_parse_sample_header(&h, bad.data(), bad.size(), bad.data()), 0);
}

TEST(PatchSampleHeader, LastValueOfARepeatedTagWins) {
  SoundPatchWriter p;
  // The header parser carries on through layer ends and does not go back to defaults. The rate
  // from the first layer is replaced by 44100, but the 2 channels given there still hold. The
  // layer parser does reset between layers.
  p.number(132, 11025, 2).number(7, 1, 1).number(130, 2, 1).end_layer();
  p.raw({0xFC}).number(132, 44100, 2).number(160, 4, 1).number(136, 5, 4).end();
  // If these bytes were read as a tag with length 9, they would run past the bank and fail the
  // parse.
  p.raw({0x00, 0x09});  // past the end marker: never read
  Bytes b = patch_bytes(p);
  SampleHeader h;
  ASSERT_EQ(patch_parse_sample_header(&h, b.data(), b.size(), b.data()), 1);
  EXPECT_EQ(h.rate, 44100);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.codec, 4);
  EXPECT_EQ(h.type, 2);
  EXPECT_EQ(h.channel_data[0], b.data() + 5);
}

struct Heard {
  std::vector<std::pair<int, Bytes>> events;
  int tag;
};
void hear(void* user, const PatchEvent* e) {
  Heard* h = (Heard*)user;
  // State and listener share one number: state 1 heard by the listener tagged 1 becomes 101. The
  // bytes are copied, so the checks do not depend on the event after the callback returns.
  h->events.push_back({e->state * 100 + h->tag, Bytes(e->data, e->data + e->length)});
}
void hear_other(void*, const PatchEvent*) {}

TEST(PatchListenersTest, AddRemoveAndNotifyLastSubRecordFirst) {
  PatchListeners list = {};
  Heard a{{}, 1}, b{{}, 2};
  EXPECT_EQ(patch_listeners_add(&list, hear, &a), ZARN_EINVAL);  // no engine
  // Any non-null pointer satisfies the engine check, so the list's own address serves.
  list.engine = (SoundEngine*)&list;
  EXPECT_EQ(patch_listeners_add(nullptr, hear, &a), ZARN_EINVAL);
  EXPECT_EQ(patch_listeners_add(&list, nullptr, &a), ZARN_EINVAL);
  ASSERT_EQ(patch_listeners_add(&list, hear, &a), 0);
  ASSERT_EQ(patch_listeners_add(&list, hear_other, &a), 0);
  ASSERT_EQ(patch_listeners_add(&list, hear, &b), 0);
  // The same callback and user may be added twice. This fourth entry fills the list, so the next
  // add reports ZARN_ENOSPC.
  ASSERT_EQ(patch_listeners_add(&list, hear, &a), 0);
  EXPECT_EQ(patch_listeners_add(&list, hear, &b), ZARN_ENOSPC);
  // An entry is matched on callback and user together: the two entries of hear with a stay, and
  // the last one moves down to index 2.
  EXPECT_EQ(patch_listeners_remove(&list, hear, &b), 0);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.entries[2].callback, hear);
  EXPECT_EQ(list.entries[2].user, &a);
  EXPECT_EQ(patch_listeners_remove(&list, hear, &b), 0);  // none left: still 0
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(patch_listeners_remove(&list, hear_other, &a), 0);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(patch_listeners_remove(nullptr, hear, &a), ZARN_EINVAL);
  // One call takes out one entry. If both had gone, a would hear nothing below; if neither had, it
  // would hear six events, not three.
  ASSERT_EQ(patch_listeners_remove(&list, hear, &a), 0);  // the first of the two
  ASSERT_EQ(patch_listeners_add(&list, hear, &b), 0);

  // Records of different length and content, so that the order and the length passed on can both
  // be seen in the events.
  Bytes bank = patch_bytes(pw().item(20, {1}).item(20, {2, 2}).item(20, {3}).end());
  PatchLayers out = {nullptr, 0};
  ASSERT_EQ(patch_parse_layers(&out, bank.data(), bank.size(), bank.data()), 0);
  ASSERT_EQ(patch_layer_notify(&list, &out.layers[0], PATCH_EVENT_LAYER_STARTED), 0);
  ASSERT_EQ(a.events.size(), 3u);
  EXPECT_EQ(a.events[0].second, Bytes({3}));
  EXPECT_EQ(a.events[1].second, Bytes({2, 2}));
  EXPECT_EQ(a.events[2].second, Bytes({1}));
  EXPECT_EQ(a.events[0].first, 101);
  ASSERT_EQ(b.events.size(), 3u);
  EXPECT_EQ(b.events[0].second, Bytes({3}));
  EXPECT_EQ(patch_layer_notify(nullptr, &out.layers[0], 1), ZARN_EINVAL);
  patch_layers_free(&out);
}

}  // namespace
