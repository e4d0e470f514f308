// The walk of a replay file's record area: a file of every record kind is handed to the
// visitor in order with its roots resolved, and each reading rule refuses its own fault.
#include "replay/replay_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "files/saves/save_record.h"
#include "host/common/bytes.h"
#include "replay/replay_file.h"

namespace {

// Offsets in this test are relative to this header, not to the file's start. The checksum also
// begins here, so a patch through h + n falls under it.
const uint64_t kHead = REPLAY_FILE_HEADER_OFFSET;

struct Script {
  uint32_t identity[4];
  uint32_t root;
  std::vector<uint8_t> body;
};
struct World {
  uint32_t kind;
  std::vector<uint8_t> body;
};
struct Stream {
  uint32_t tag;
  int32_t tick;
  std::vector<uint32_t> scripts, worlds;
  std::vector<uint8_t> bytes;
};
// A value description of one file, so a test can copy good(), change one field and let build() lay
// out the rest. Counts are taken from the vectors unless an override is set, which lets a header
// disagree with its records.
struct Layout {
  uint32_t version = 3;
  uint32_t humans = 1;
  uint32_t recording_full = 0;
  std::vector<Script> scripts;
  std::vector<World> worlds;
  std::vector<Stream> streams;
  uint32_t list_numbers[2] = {0, 1};
  std::vector<uint64_t> inputs[2];
  uint32_t trailing = 0;  // extra zero bytes before the end
  // Overrides of header counts (~0 keeps the real one).
  uint32_t script_count = ~0u, world_count = ~0u;
};

// The pattern repeats every five bytes, so the last byte is known and proves the visitor got the
// expanded body. body(40, 1) ends at i = 39, 39 % 5 = 4, giving 1 + 4 = 5, the final field of the
// "s0" event.
std::vector<uint8_t> body(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(seed + (i % 5));
  return b;
}

// Several values sit exactly on a limit, so the refusal cases need only one step: a 16-byte script
// body, an 81920-byte stream and two streams on the same tick. The streams together refer to
// scripts 0, 1 and 2 and world 0; dropping one reference leaves a record unused.
Layout good() {
  Layout l;
  l.scripts = {{{7, 3, 0x100, 0}, 0, body(40, 1)}, {{7, 3, 0x180, 1}, 0, body(24, 2)}, {{7, 4, 0x40, 0}, 2, body(16, 3)}};
  l.worlds = {{5, body(64, 9)}};
  l.streams = {{REPLAY_TAG_CAPTURE, 10, {0, 2}, {0}, body(3000, 4)},
               {REPLAY_TAG_CAPTURE_LEGACY, 10, {1}, {}, body(81920, 5)}};
  l.inputs[0] = {0x00000003ull | (0x11ull << 32), 0x00000001ull, 0x00000FFFull};
  return l;
}

std::vector<uint8_t> build(const Layout& l) {
  std::vector<uint8_t> f(REPLAY_FILE_MAX_SIZE, 0);
  // The checksummed prefix is still all zeros at this point, so this must be stored after the
  // buffer is cleared and before anything else fills that area.
  store_le32(f.data() + REPLAY_FILE_CRC_OFFSET, save_crc16(f.data(), REPLAY_FILE_CRC_OFFSET));
  uint8_t* h = f.data() + kHead;
  memcpy(h, "ZARNRP01", 8);
  store_le32(h + 12, uint32_t(l.streams.size()));
  store_le32(h + 20, l.recording_full);
  store_le32(h + 32, l.humans);
  store_le32(h + 44, l.script_count != ~0u ? l.script_count : uint32_t(l.scripts.size()));
  store_le32(h + 52, 1);
  store_le32(h + 56, l.version >= 3 ? 2 : 1);
  store_le32(h + 60, l.world_count != ~0u ? l.world_count : uint32_t(l.worlds.size()));
  // The position starts just past the header. The word lambda and replay_chunk_write both advance
  // it, so records follow each other without gaps, in the order of the loops below.
  ReplayAreaWriter w = {h, REPLAY_FILE_MAX_AREA, REPLAY_FILE_HEADER_SIZE, 0};
  auto word = [&](uint32_t v) {
    store_le32(h + w.pos, v);
    w.pos += 4;
  };
  for (const Script& s : l.scripts) {
    for (uint32_t v : s.identity) word(v);
    // The root word exists from version 2 on. With it, a script record has six words before its
    // chunk; without it, five.
    if (l.version >= 2) word(s.root);
    word(uint32_t(s.body.size()));
    EXPECT_EQ(replay_chunk_write(&w, s.body.data(), s.body.size()), 0);
  }
  for (const World& x : l.worlds) {
    word(x.kind);
    word(uint32_t(x.body.size()));
    EXPECT_EQ(replay_chunk_write(&w, x.body.data(), x.body.size()), 0);
  }
  for (const Stream& s : l.streams) {
    word(s.tag);
    word(uint32_t(s.bytes.size()));
    word(uint32_t(s.tick));
    // The last of these six words comes back as marks[3], which is why both "t" events end in 4.
    for (uint32_t v : {11u, 60u, 1u, 2u, 3u, 4u}) word(v);
    word(uint32_t(s.scripts.size()));
    for (uint32_t v : s.scripts) word(v);
    // Below version 3 the world list is left out altogether, its count included, so a reader must
    // not expect even a zero here.
    if (l.version >= 3) {
      word(uint32_t(s.worlds.size()));
      for (uint32_t v : s.worlds) word(v);
    }
    EXPECT_EQ(replay_chunk_write(&w, s.bytes.data(), s.bytes.size()), 0);
  }
  // Both lists are written even when empty: number, entry count, then a chunk of 8 bytes per
  // entry. Three entries make 24 bytes.
  for (int list = 0; list < 2; ++list) {
    word(l.list_numbers[list]);
    word(uint32_t(l.inputs[list].size()));
    std::vector<uint8_t> bytes(l.inputs[list].size() * 8);
    for (size_t k = 0; k < l.inputs[list].size(); ++k) store_le64(bytes.data() + 8 * k, l.inputs[list][k]);
    EXPECT_EQ(replay_chunk_write(&w, bytes.data(), bytes.size()), 0);
  }
  // The buffer was zero-filled at the start, so moving the position is enough to add zero bytes
  // after the last record.
  w.pos += l.trailing;
  uint64_t size = 0;
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), w.pos, &size, 0), 0);
  f.resize(size);
  // Versions 1 and 2 are never written: restamp them as the old writers did.
  if (l.version < 3) {
    // The version word lies inside the checksummed range, so the checksum in the file's last four
    // bytes has to be computed again after it changes.
    store_le32(h + 8, l.version);
    store_le32(f.data() + size - 4, replay_file_checksum(h, size - REPLAY_FILE_TAIL));
  }
  return f;
}

struct Seen {
  std::vector<std::string> events;
  // Event indexes start at 0, so -1 matches none and the visitor succeeds throughout.
  int fail_at = -1;  // the visitor call that fails with 77
  // The event is logged before the index is compared, so the failing call is itself in the list:
  // fail_at = 3 leaves four events.
  int call(const std::string& e) {
    events.push_back(e);
    return int(events.size()) - 1 == fail_at ? 77 : 0;
  }
};

int walk(const std::vector<uint8_t>& f, Seen* seen = nullptr, int with_track = 0) {
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(f.data(), f.size(), &header, 0);
  // The offset keeps a validation error apart from a walk error. A test that expects 42 therefore
  // proves that the file passed validation and was refused by the walk.
  if (rc != 0) return 1000 + rc;
  ReplayRecordVisitor v = {};
  v.user = seen;
  // Reading b[n - 1] needs a body of at least one byte.
  v.script = [](void* u, uint32_t i, const uint32_t id[4], uint32_t root, const uint8_t* b, uint64_t n) {
    return static_cast<Seen*>(u)->call("s" + std::to_string(i) + ":" + std::to_string(id[2]) + ":" +
                                       std::to_string(root) + ":" + std::to_string(n) + ":" + std::to_string(b[n - 1]));
  };
  v.world = [](void* u, uint32_t i, uint32_t kind, const uint8_t*, uint64_t n) {
    return static_cast<Seen*>(u)->call("w" + std::to_string(i) + ":" + std::to_string(kind) + ":" + std::to_string(n));
  };
  v.stream = [](void* u, uint32_t i, const ReplayStreamRecord* r, const uint8_t* bytes) {
    return static_cast<Seen*>(u)->call("t" + std::to_string(i) + ":" + std::to_string(r->used) + ":" +
                                       std::to_string(r->script_ref_count) + ":" + std::to_string(r->world_ref_count) +
                                       ":" + std::to_string(bytes[r->used - 1]) + ":" + std::to_string(r->marks[3]));
  };
  v.input = [](void* u, uint32_t list, const uint8_t*, uint32_t count) {
    return static_cast<Seen*>(u)->call("i" + std::to_string(list) + ":" + std::to_string(count));
  };
  // Without a Seen the walk gets no visitor at all, so its rules are also exercised with nobody
  // receiving the records.
  return replay_records_walk(header, with_track, seen ? &v : nullptr);
}

TEST(ReplayRecords, AFileOfEveryKindIsHandedOverInOrder) {
  Seen seen;
  ASSERT_EQ(walk(build(good()), &seen), 0);
  // Script fields are index, third identity word, resolved root, size and last byte:
  // "s2:64:2:16:3" is script 2 with 0x40 = 64, root 2, 16 bytes ending in 3. Stream fields are
  // index, size, script references, world references, last byte and marks[3].
  const std::vector<std::string> expect = {"s0:256:0:40:5", "s1:384:0:24:5", "s2:64:2:16:3", "w0:5:64",
                                           "t0:3000:2:1:8:4", "t1:81920:1:0:9:4", "i0:3", "i1:0"};
  EXPECT_EQ(seen.events, expect);  // s2's root 2 is its own; s1 names 0
  // A chain of roots resolves to the first.
  Layout l = good();
  // Script 2 now names 1, and script 1 names 0, so the visitor must see 0 and not the stored 1.
  l.scripts[2].root = 1;
  Seen chain;
  ASSERT_EQ(walk(build(l), &chain), 0);
  EXPECT_EQ(chain.events[2], "s2:64:0:16:3");
  // Two human riders may carry a second list; a version 2 file has no world records.
  l = good();
  l.humans = 2;
  l.inputs[1] = {0x10};
  EXPECT_EQ(walk(build(l)), 0);
  l = good();
  l.version = 2;
  l.worlds.clear();
  for (Stream& s : l.streams) s.worlds.clear();
  EXPECT_EQ(walk(build(l)), 0);
  // The visitor's error stops the walk.
  Seen failing;
  // Index 3 is the world record, after the three scripts.
  failing.fail_at = 3;
  EXPECT_EQ(walk(build(good()), &failing), 77);
  EXPECT_EQ(failing.events.size(), 4u);
}

TEST(ReplayRecords, EachRuleRefusesItsFault) {
  struct Case {
    const char* what;
    std::function<void(Layout*)> edit;
  };
  // Each edit should break one rule while the rest of good() still holds. {0, 2, 0} has three
  // references for three scripts, so repetition is the fault; {0, 2, 1, 0} has four and exceeds
  // the count. 0xFFFFF000 clears the low 12 bits, where good() has 0xFFF. In the last case 476264
  // / 33 rounds down to 14432, and 14433 * 33 = 476289 is too much.
  const Case cases[] = {
      {"root after its record", [](Layout* l) { l->scripts[0].root = 1; }},
      {"short script body", [](Layout* l) { l->scripts[1].body.resize(15); }},
      {"module index 50", [](Layout* l) { l->scripts[0].identity[1] = 50; }},
      {"bound flag 2", [](Layout* l) { l->scripts[0].identity[3] = 2; }},
      {"short world body", [](Layout* l) { l->worlds[0].body.resize(15); }},
      {"snapshot tag without a track", [](Layout* l) { l->streams[0].tag = REPLAY_TAG_STATE; }},
      {"unknown tag", [](Layout* l) { l->streams[0].tag = 0x11111112; }},
      {"empty stream", [](Layout* l) { l->streams[0].bytes.clear(); }},
      {"stream above 81920", [](Layout* l) { l->streams[1].bytes.resize(81921); }},
      {"ticks going back", [](Layout* l) { l->streams[1].tick = 9; }},
      {"script index out of range", [](Layout* l) { l->streams[0].scripts = {0, 3}; }},
      {"script index repeated", [](Layout* l) { l->streams[0].scripts = {0, 2, 0}; }},
      {"more script refs than resources", [](Layout* l) { l->streams[0].scripts = {0, 2, 1, 0}; }},
      {"world index out of range", [](Layout* l) { l->streams[0].worlds = {1}; }},
      {"unused script", [](Layout* l) { l->streams[0].scripts = {0}; }},
      {"unused world", [](Layout* l) { l->streams[0].worlds.clear(); }},
      {"list numbers", [](Layout* l) { l->list_numbers[1] = 0; }},
      {"second list with one rider", [](Layout* l) { l->inputs[1] = {1}; }},
      {"first list without riders", [](Layout* l) { l->humans = 0; }},
      {"repeat count 0", [](Layout* l) { l->inputs[0][1] = 0xFFFFF000ull; }},
      {"list above 4096", [](Layout* l) { l->inputs[0].assign(4097, 1); }},
      {"bytes after the records", [](Layout* l) { l->trailing = 4; }},
      {"recording_full 2", [](Layout* l) { l->recording_full = 2; }},
      {"script count beyond the records", [](Layout* l) { l->script_count = 4; }},
      {"world count beyond the records", [](Layout* l) { l->world_count = 2; }},
      {"script count that cannot fit", [](Layout* l) { l->script_count = 476264 / 33 + 1; }},
  };
  for (const Case& c : cases) {
    Layout l = good();
    c.edit(&l);
    EXPECT_EQ(walk(build(l)), 42) << c.what;
  }
  // The 4096 entries of a full list are accepted.
  Layout l = good();
  l.inputs[0].assign(4096, 1);
  EXPECT_EQ(walk(build(l)), 0);
  // A file that came in a ZARNRT01: snapshot tags up to 256 KiB, no inputs.
  l = good();
  for (Stream& s : l.streams) s.tag = REPLAY_TAG_STATE;
  l.streams[1].bytes.resize(REPLAY_STATE_LIMIT);
  l.inputs[0].clear();
  EXPECT_EQ(walk(build(l), nullptr, 1), 0);
  // The same bytes are refused once the caller says there is no track, so the accepted tags depend
  // on the argument and not on the file.
  EXPECT_EQ(walk(build(l), nullptr, 0), 42);
  l.inputs[0] = {1};
  EXPECT_EQ(walk(build(l), nullptr, 1), 42);
  l = good();
  EXPECT_EQ(walk(build(l), nullptr, 1), 42);  // capture tags inside a ZARNRT01
}

TEST(ReplayRecords, DamagedChunksAndExpansion) {
  std::vector<uint8_t> f = build(good());
  uint8_t* h = f.data() + kHead;
  // The first script record's chunk: words at 64, chunk head at 88.
  ASSERT_EQ(load_le32(h + 88 + 4), 40u);
  // Without a fresh checksum the damage would be caught before the walk, and the test would not
  // reach the chunk rules.
  auto restamp = [&] { store_le32(f.data() + f.size() - 4, replay_file_checksum(h, f.size() - REPLAY_FILE_TAIL)); };
  const std::vector<uint8_t> base = f;
  // A compressed chunk claiming more than 257 bytes per stored byte.
  const uint32_t s = load_le32(h + 88);
  ASSERT_EQ(load_le32(h + 88 + 8), 1u);
  // The record's length and the chunk's expanded length are raised together, so they still agree
  // and the expansion limit is what refuses them. For a stored length of 20 the limit is 5140 and
  // the claim 5141.
  store_le32(h + 84, s * 257 + 1);
  store_le32(h + 88 + 4, s * 257 + 1);
  restamp();
  EXPECT_EQ(walk(f), 42);
  // A stored chunk whose length differs from the record's.
  f = base;
  // Changing the flag alone makes the compressed bytes count as raw ones, and there are s of them
  // where the record names 40.
  store_le32(h + 88 + 8, 0);
  restamp();
  EXPECT_EQ(walk(f), 42);
  // A stored length running past the area.
  f = base;
  store_le32(h + 88, 0x7FFFFFF0);
  restamp();
  EXPECT_EQ(walk(f), 42);
  EXPECT_EQ(replay_records_walk(nullptr, 0, nullptr), 22);
}

}  // namespace
