/*
 * Loads hand-built master blobs into objects, decodes their tracks and plays timed lists through
 * cursors that live in an arena. Creating an object puts it into the table slot named by the blob
 * with one reference; nodes add theirs with retain and give them back with drop. Release takes the
 * object out of its slot at once but reports busy until the nodes are gone. An object points into
 * its blob, so the blob has to outlive it, while a decoded timed list owns copies of its payloads.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <vector>

#include "files/archive_index.h"
#include "host/common/status.h"
#include "script/host/script_master.h"
#include "tests/support/script_master_writer.h"

namespace {

// A master table of a few slots and an archive index standing for the package.
struct Masters {
  // Has a count and binding slots but no entries, as the objects here are bound by index alone.
  ScriptMasterTable table = {};
  std::vector<uint8_t> package = std::vector<uint8_t>(64, 0);
  ArchiveIndex* archive = nullptr;
  explicit Masters(uint32_t count = 4) {
    table.count = count;
    int error = 0;
    EXPECT_EQ(script_master_table_bindings_create(&table, &error), 1);
    EXPECT_EQ(archive_index_build(&archive, package.data(), package.size()), 0);
  }
  // The slots are emptied first because the bindings cannot be freed while one is bound. The
  // archive goes after the objects that were created with it. The blobs in kept are still alive
  // throughout, since members are destroyed only after this body has run.
  ~Masters() {
    for (uint32_t i = 0; i < table.count; ++i) {
      ScriptMasterObject* o = (ScriptMasterObject*)script_master_table_unbind(&table, i);
      int status = 0;
      if (o) {
        EXPECT_EQ(script_master_object_unref(&o, &status), 1);
      }
    }
    EXPECT_EQ(script_master_table_bindings_free(&table), 1);
    archive_index_release(&archive);
  }
  // The blob stays alive as the package's memory would.
  int create(const std::vector<uint8_t>& blob, int* status, uint32_t channel = 2) {
    // The object refers to this copy and not to the argument, so a test may pass a temporary or
    // edit its own blob afterwards.
    kept.push_back(blob);
    return script_master_object_create(&table, archive, kept.back().data(), kept.back().size(), channel, status);
  }
  std::deque<std::vector<uint8_t>> kept;
  // Looks into the slot without taking a reference. The result is null for an empty slot, and the
  // index must be below the table's count.
  ScriptMasterObject* at(uint32_t index) { return (ScriptMasterObject*)table.bindings[index]; }
};

struct Arena {
  ScriptRecordArena arena = {};
  Arena() {
    int error = 0;
    EXPECT_EQ(script_arena_create(&arena, &error), 1);
  }
  ~Arena() { EXPECT_EQ(script_arena_destroy(&arena), 1) << "every cursor given back"; }
};

// An element of length 30 whose single track has type 3, the timed list. The capacity is the
// largest number of entries that a cursor may put out in one batch.
MasterElementBytes timed_element(uint16_t capacity, const std::vector<TimedEntryBytes>& entries) {
  MasterElementBytes e;
  e.length = 30;
  e.tracks.push_back({3, script_timed_list_bytes(capacity, entries)});
  return e;
}

TEST(ScriptMasterObject, HeaderFieldsFadesAndExtraBytes) {
  Masters m;
  MasterBlobBytes spec;
  spec.master_index = 3;
  spec.word_a = 0x11223344;
  spec.word_b = 7;
  spec.transparent = 1;
  // The order is kind, variant, in, hold and out frames, so 20 is the hold here. The frame counts
  // are signed, as the -1 in the exit fade shows.
  spec.entry_fade = {2, 1, 10, 20, 30};
  spec.exit_fade = {6, 0, -1, 5, 9};
  spec.extra = {9, 8, 7};
  MasterElementBytes e;
  e.kind = 2;
  e.length = 120;
  e.payload = {1, 2, 3};
  e.tracks.push_back({0, script_curve_track_bytes({{0, 1.0f, 2.0f, 3.0f, 4.0f}})});
  // Type 9 is beyond the types that can be decoded, yet the object accepts it: creation records
  // only type, length and bytes, and a refusal would come with the decode.
  e.tracks.push_back({9, {0xAA, 0xBB}});
  spec.groups.push_back({{e, MasterElementBytes{}}});
  spec.groups.push_back({{MasterElementBytes{}}});
  std::vector<uint8_t> blob = script_master_blob(spec);
  int status = -1;
  ASSERT_EQ(m.create(blob, &status, 5), 1) << status;
  ScriptMasterObject* o = m.at(3);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->refs, 1u);
  EXPECT_EQ(o->word_a, 0x11223344u);
  EXPECT_EQ(o->word_b, 7u);
  EXPECT_EQ(o->transparent, 1);
  EXPECT_EQ(o->channel, 5u);
  // The pointer goes straight into the blob, 12 bytes from its start, with no copy made. This is
  // what ties the life of the object to that of the blob.
  EXPECT_EQ(o->params, m.kept.back().data() + 12);
  EXPECT_EQ(o->entry_fade.kind, 2);
  EXPECT_EQ(o->entry_fade.variant, 1);
  EXPECT_EQ(o->entry_fade.hold_frames, 20);
  EXPECT_EQ(o->exit_fade.in_frames, -1);
  EXPECT_EQ(o->exit_fade.out_frames, 9);
  ASSERT_EQ(o->extra_size, 3u);
  EXPECT_EQ(o->extra[2], 7);
  ASSERT_EQ(o->group_count, 2u);
  EXPECT_EQ(o->groups_parsed, 2u);
  ASSERT_EQ(o->groups[0].element_count, 2u);
  ScriptMasterElement* el = &o->groups[0].elements[0];
  EXPECT_EQ(el->kind, 2);
  EXPECT_EQ(el->length, 120u);
  ASSERT_EQ(el->payload_size, 3u);
  EXPECT_EQ(el->payload[1], 2);
  ASSERT_EQ(el->track_count, 2);
  EXPECT_EQ(el->tracks[0].type, 0);
  EXPECT_EQ(el->tracks[0].decoded, 0u) << "decoded on first use only";
  EXPECT_EQ(el->tracks[1].type, 9);
  ASSERT_EQ(el->tracks[1].length, 2u);
  EXPECT_EQ(el->tracks[1].data[1], 0xBB);

  // A second blob for an occupied slot leaves the first object in place.
  spec.word_a = 1;
  // The answer is 1 although nothing was created, so success means that the slot is filled and not
  // that this blob filled it. The old word_a below shows that the new blob was not used.
  EXPECT_EQ(m.create(script_master_blob(spec), &status), 1);
  EXPECT_EQ(m.at(3), o);
  EXPECT_EQ(o->word_a, 0x11223344u);
}

TEST(ScriptMasterObject, SmallestBlobsAndEmptyGroupCount) {
  Masters m;
  MasterBlobBytes spec;
  std::vector<uint8_t> blob = script_master_blob(spec);
  // 44 bytes is a header with no extra bytes and no groups. One byte less is refused.
  ASSERT_EQ(blob.size(), 44u);
  int status = -1;
  std::vector<uint8_t> short_blob(blob.begin(), blob.end() - 1);
  EXPECT_EQ(m.create(short_blob, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  EXPECT_EQ(m.at(0), nullptr);
  ASSERT_EQ(m.create(blob, &status), 1) << status;
  ASSERT_NE(m.at(0), nullptr);
  EXPECT_EQ(m.at(0)->group_count, 0u);
  EXPECT_EQ(m.at(0)->groups, nullptr);
  EXPECT_EQ(m.at(0)->extra_size, 0u);

  // Element count 0 is read as one element.
  MasterBlobBytes one;
  one.master_index = 1;
  MasterGroupBytes g;
  g.elements.push_back(MasterElementBytes{});
  g.elements[0].length = 77;
  // Overrides the count that is written to the blob, while the group still holds one element. The
  // object keeps the 0 in raw_element_count and uses 1 in element_count.
  g.count_field = 0;
  one.groups.push_back(g);
  ASSERT_EQ(m.create(script_master_blob(one), &status), 1) << status;
  ASSERT_EQ(m.at(1)->groups[0].element_count, 1u);
  EXPECT_EQ(m.at(1)->groups[0].raw_element_count, 0u);
  EXPECT_EQ(m.at(1)->groups[0].elements[0].length, 77u);
}

TEST(ScriptMasterObject, Kind5ParameterBlockAndItsMinimumSize) {
  Masters m;
  const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
  MasterBlobBytes spec;
  MasterElementBytes e;
  e.kind = 5;
  // For an element of kind 5 the payload is also read into the params of the element, which are
  // checked field by field below.
  e.payload = script_master_kind5_block(3, 9, 0x8001, 0xCAFE, words);
  spec.groups.push_back({{e}});
  int status = -1;
  ASSERT_EQ(m.create(script_master_blob(spec), &status), 1) << status;
  const ScriptMasterParams& p = m.at(0)->groups[0].elements[0].params;
  EXPECT_EQ(p.mask_word, 3);
  EXPECT_EQ(p.byte1, 9);
  EXPECT_EQ(p.condition_bits, 0x8001);
  EXPECT_EQ(p.word, 0xCAFEu);
  EXPECT_EQ(p.words[5], 6u);

  spec.master_index = 1;
  // The 8-byte element header and 31 payload bytes make the 39. The refusal covers the whole blob,
  // so slot 1 stays empty.
  spec.groups[0].elements[0].payload.resize(31);  // a 39-byte element
  EXPECT_EQ(m.create(script_master_blob(spec), &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  EXPECT_EQ(m.at(1), nullptr);
}

// Each layout fault is refused with 22 and nothing stays allocated (the sanitizer build
// reports a leak of the partial object otherwise).
TEST(ScriptMasterObject, LayoutErrorsGive22) {
  // A case edits either the description before the blob is written or the finished bytes
  // afterwards, and the hook it does not need is null.
  struct Case {
    const char* name;
    void (*spec)(MasterBlobBytes*);
    void (*bytes)(std::vector<uint8_t>*);
  };
  // Two equal elements in one group, so that a case can damage the second while the first still
  // parses.
  auto base = [] {
    MasterBlobBytes spec;
    MasterElementBytes e;
    e.tracks.push_back({3, script_timed_list_bytes(2, {{0, 1, {}}})});
    spec.groups.push_back({{e, e}});
    return spec;
  };
  // The only group starts at byte 44, right behind the header, and begins with its size. Reading
  // the two low bytes is enough for a group this small.
  auto group_size = [](std::vector<uint8_t>* b) { return (uint32_t)((*b)[44] | ((*b)[45] << 8)); };
  // The case lambdas must convert to plain function pointers, so they cannot capture group_size. A
  // static variable can be used without a capture and carries it to them.
  static uint32_t (*size_of)(std::vector<uint8_t>*) = nullptr;
  size_of = group_size;
  const Case cases[] = {
      {"header size 12", [](MasterBlobBytes* s) { s->header_size_field = 12; }, nullptr},
      {"header size past the blob", [](MasterBlobBytes* s) { s->header_size_field = 0xFFF0; }, nullptr},
      {"more groups than the blob holds", [](MasterBlobBytes* s) { s->group_count_field = 2; }, nullptr},
      {"element count beyond the offset table", [](MasterBlobBytes* s) { s->groups[0].count_field = 9; }, nullptr},
      {"element size below 8", [](MasterBlobBytes* s) { s->groups[0].elements[1].size_field = 7; }, nullptr},
      {"element size past the group", [](MasterBlobBytes* s) { s->groups[0].elements[1].size_field = 400; },
       nullptr},
      {"track past the group", nullptr,
       [](std::vector<uint8_t>* b) {
         // With the group one byte shorter, the last track ends one byte outside it.
         uint32_t d = size_of(b) - 1;
         (*b)[44] = (uint8_t)d;
         (*b)[45] = (uint8_t)(d >> 8);
       }},
      {"group size below 12", nullptr, [](std::vector<uint8_t>* b) { (*b)[44] = 11, (*b)[45] = 0; }},
      {"group size past the blob", nullptr, [](std::vector<uint8_t>* b) { (*b)[45] = 0x7F; }},
      {"element offset 7 bytes before the group end", nullptr,
       [](std::vector<uint8_t>* b) {
         // The offset of element 0 is stored 12 bytes into the group. Pointing it at size - 7
         // leaves 7 bytes, one too few for the 8-byte element header.
         uint32_t at = size_of(b) - 7;
         (*b)[44 + 12] = (uint8_t)at;
         (*b)[44 + 13] = (uint8_t)(at >> 8);
       }},
  };
  for (const Case& c : cases) {
    // A new table for each case, whose destructor also checks that the refused blob left no slot
    // bound.
    Masters m;
    MasterBlobBytes spec = base();
    if (c.spec) c.spec(&spec);
    std::vector<uint8_t> blob = script_master_blob(spec);
    if (c.bytes) c.bytes(&blob);
    int status = -1;
    EXPECT_EQ(m.create(blob, &status), 0) << c.name;
    EXPECT_EQ(status, ZARN_EINVAL) << c.name;
    EXPECT_EQ(m.at(0), nullptr) << c.name;
  }
  // The unedited base is accepted, so each case fails on its own edit.
  Masters m;
  int status = -1;
  EXPECT_EQ(m.create(script_master_blob(base()), &status), 1) << status;
}

TEST(ScriptMasterObject, MasterIndexOutOfRangeGives34AndMissingSlotsAPlainRefusal) {
  Masters m(2);
  MasterBlobBytes spec;
  // With two slots the valid indexes are 0 and 1, so 2 is the first one refused.
  spec.master_index = 2;
  int status = -1;
  EXPECT_EQ(m.create(script_master_blob(spec), &status), 0);
  EXPECT_EQ(status, ZARN_ERANGE);
  // Has a count but no binding slots. The refusal comes with status 0, so a caller has to look at
  // the return value and cannot rely on the status alone.
  ScriptMasterTable bare = {};
  bare.count = 4;
  std::vector<uint8_t> blob = script_master_blob(MasterBlobBytes{});
  EXPECT_EQ(script_master_object_create(&bare, m.archive, blob.data(), blob.size(), 0, &status), 0);
  EXPECT_EQ(status, 0);
}

TEST(ScriptMasterObject, ReleaseWaitsForTheNodesThatPlayIt) {
  Masters m;
  MasterBlobBytes spec;
  spec.master_index = 2;
  spec.groups.push_back({{timed_element(4, {{0, 1, {1, 2}}, {5, 2, {}}})}});
  std::vector<uint8_t> blob = script_master_blob(spec);
  int status = -1;
  ASSERT_EQ(m.create(blob, &status), 1);
  ScriptMasterObject* node_hold = m.at(2);
  // One retain raises both counters: use_count from 0 to 1 and refs from the slot's 1 to 2.
  ASSERT_EQ(script_master_object_retain(node_hold, &status), 1);
  EXPECT_EQ(node_hold->use_count, 1u);
  EXPECT_EQ(node_hold->refs, 2u);
  // Gives the object a decoded track, so that the final release also has to deal with that.
  ASSERT_EQ(script_track_decode(&node_hold->groups[0].elements[0].tracks[0], &status), 1);

  // Must start as null and be passed back unchanged: it carries the object from one release call
  // to the next after the slot has been emptied.
  ScriptMasterObject* in_hand = nullptr;
  EXPECT_EQ(script_master_object_release(&m.table, blob.data(), blob.size(), &in_hand, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
  EXPECT_EQ(in_hand, node_hold) << "kept in the caller's hand for the next call";
  EXPECT_EQ(m.at(2), nullptr) << "out of its slot already";
  // Finds the object in hand and not in the slot. It is still busy, and repeating the call takes
  // off no further reference, since the drop below still leaves refs at 1.
  EXPECT_EQ(script_master_object_release(&m.table, blob.data(), blob.size(), &in_hand, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);

  // Gives back the use and its reference together and clears the caller's pointer, which takes
  // refs from 2 to 1.
  ASSERT_EQ(script_master_object_drop(&node_hold, &status), 1);
  EXPECT_EQ(node_hold, nullptr);
  EXPECT_EQ(in_hand->refs, 1u);
  EXPECT_EQ(script_master_object_release(&m.table, blob.data(), blob.size(), &in_hand, &status), 1) << status;
  EXPECT_EQ(in_hand, nullptr);
  // Nothing left in the slot: done at once.
  EXPECT_EQ(script_master_object_release(&m.table, blob.data(), blob.size(), &in_hand, &status), 1);
}

TEST(ScriptMasterObject, ReleaseChecksTheBlobAndDropRefusesWithoutAUse) {
  Masters m(2);
  std::vector<uint8_t> blob = script_master_blob(MasterBlobBytes{});
  int status = -1;
  ScriptMasterObject* in_hand = nullptr;
  // The master index starts at byte 36, so a length of 39 leaves only three bytes from there on.
  std::vector<uint8_t> short_blob(blob.begin(), blob.begin() + 39);
  EXPECT_EQ(script_master_object_release(&m.table, short_blob.data(), short_blob.size(), &in_hand, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  // Changes the index to 2 in a table of two slots. It is set back below so that the blob names
  // slot 0 again.
  blob[36] = 2;
  EXPECT_EQ(script_master_object_release(&m.table, blob.data(), blob.size(), &in_hand, &status), 0);
  EXPECT_EQ(status, ZARN_ERANGE);
  blob[36] = 0;
  ASSERT_EQ(m.create(blob, &status), 1);
  ScriptMasterObject* o = m.at(0);
  EXPECT_EQ(script_master_object_drop(&o, &status), 0) << "no node uses it";
  EXPECT_EQ(o->refs, 1u);
  // The largest value, so that one more use would wrap to 0. The retain must fail and leave refs
  // as it was, or the object could never be freed.
  o->use_count = UINT64_MAX;
  EXPECT_EQ(script_master_object_retain(o, &status), 0);
  EXPECT_EQ(status, ZARN_EOVERFLOW);
  EXPECT_EQ(o->refs, 1u) << "the reference is given back";
  // Restores the true number of uses before the destructor gives up the last reference.
  o->use_count = 0;
}

// The type picks the decoder: 0 is a curve track, 1 and 2 are event tracks and 3 is a timed list.
// The object is created even with a type 4 and a damaged track in it, because the contents of a
// track are not looked at before its decode.
TEST(ScriptMasterObject, TracksDecodeOnceByTypeAndTypesAbove3Give129) {
  Masters m;
  MasterBlobBytes spec;
  MasterElementBytes e;
  e.tracks.push_back({0, script_curve_track_bytes({{0, 1.0f, 0.0f, 0.0f, 2.0f}, {10, 2.0f, 0.0f, 0.0f, 3.0f}})});
  e.tracks.push_back({1, script_event_track_bytes(1, 1, {{0, 0, 5, 4, 1, 1.0f, 5}})});
  e.tracks.push_back({2, script_event_track_bytes(2, 2, {{1, 2, 6, 8}})});
  e.tracks.push_back({3, script_timed_list_bytes(1, {{3, 42, {7}}})});
  e.tracks.push_back({4, {0, 0, 0, 0}});
  e.tracks.push_back({3, {1, 0}});  // a timed list too short for its header
  spec.groups.push_back({{e}});
  int status = -1;
  ASSERT_EQ(m.create(script_master_blob(spec), &status), 1) << status;
  ScriptTrack* t = m.at(0)->groups[0].elements[0].tracks;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(script_track_decode(&t[i], &status), 1) << i << " " << status;
    EXPECT_EQ(t[i].decoded, 1u);
  }
  void* first = t[3].object;
  // The second call answers 1 and keeps the object, so pointers taken after the first decode stay
  // good.
  EXPECT_EQ(script_track_decode(&t[3], &status), 1);
  EXPECT_EQ(t[3].object, first) << "decoded once";
  // The decoded object is an untyped pointer, so the cast has to follow the type of the track.
  EXPECT_EQ(((ScriptCurveTrack*)t[0].object)->count, 2u);
  EXPECT_EQ(((ScriptEventTrack*)t[1].object)->kind, 1u);
  EXPECT_EQ(((ScriptEventTrack*)t[2].object)->slot_count, 2u);
  ScriptTimedList* list = (ScriptTimedList*)t[3].object;
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(list->entries[0].value, 42);
  EXPECT_EQ(script_track_decode(&t[4], &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  EXPECT_EQ(script_track_decode(&t[5], &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  // A failed decode does not mark the track as decoded.
  EXPECT_EQ(t[5].decoded, 0u);
}

TEST(ScriptTimedList, EntrySizesAreCheckedAgainstTheBytesLeft) {
  ScriptTimedList list = {};
  int status = -1;
  // The list has a 4-byte header with count and capacity, and each entry has 8 bytes in front of
  // its payload. The first payload therefore starts at byte 12.
  std::vector<uint8_t> good = script_timed_list_bytes(3, {{0, 1, {1, 2, 3}}, {4, -2, {}}});
  ASSERT_EQ(script_timed_list_decode(&list, good.data(), good.size(), &status), 1);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.capacity, 3u);
  ASSERT_EQ(list.entries[0].payload_size, 3u);
  EXPECT_EQ(list.entries[0].payload[2], 3);
  EXPECT_NE(list.entries[0].payload, good.data() + 12) << "an own copy";
  EXPECT_EQ(list.entries[1].frame, 4);
  EXPECT_EQ(list.entries[1].value, -2);
  EXPECT_EQ(list.entries[1].payload, nullptr);
  // The same list takes the decodes below, so its entries have to be freed first.
  script_timed_list_free(&list);

  const std::vector<std::vector<uint8_t>> bad = {
      {1, 0},                                                          // no room for the header
      script_timed_list_bytes(1, {{0, 1, {}, 7}}),                     // entry below 8 bytes
      script_timed_list_bytes(1, {{0, 1, {1, 2}, 40}}),                // entry past the data
      script_timed_list_bytes(2, {{0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 8}, {0, 2, {}, 9}}),  // second past the end
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    std::vector<uint8_t> b = bad[i];
    // Two entries need at least 4 + 2 * 8 = 20 bytes and those are still there, so it is not the
    // check of the count that refuses this list but the walk through its entries.
    if (i == 3) b.resize(b.size() - 8);  // leaves 4 + 8c bytes but the second entry is cut
    EXPECT_EQ(script_timed_list_decode(&list, b.data(), b.size(), &status), 0) << i;
    EXPECT_EQ(status, ZARN_EINVAL) << i;
    EXPECT_EQ(list.entries, nullptr) << i;
  }
  // The count claims more entries than 8 bytes each could fit.
  std::vector<uint8_t> claims = script_timed_list_bytes(1, {{0, 1, {}}});
  // Byte 0 is the low byte of the count. Two entries would need 20 bytes, and the list has 4 + 8 =
  // 12.
  claims[0] = 2;
  EXPECT_EQ(script_timed_list_decode(&list, claims.data(), claims.size(), &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
}

// The bytes are gone when this returns, which is fine because the list has its own copies. The
// caller owns the list and frees it with script_timed_list_free.
ScriptTimedList decoded(uint16_t capacity, const std::vector<TimedEntryBytes>& entries) {
  std::vector<uint8_t> b = script_timed_list_bytes(capacity, entries);
  ScriptTimedList list = {};
  int status = 0;
  EXPECT_EQ(script_timed_list_decode(&list, b.data(), b.size(), &status), 1);
  return list;
}

TEST(ScriptEventCursor, FrameZeroEntriesAtCreateThenEachAdvanceEmitsWhatIsDue) {
  Arena a;
  // Three entries at frame 0, one at 4, two at 6 and one at 9, with a capacity of 3 per batch.
  ScriptTimedList list = decoded(3, {{0, 1, {}}, {0, 2, {}}, {0, 3, {}}, {4, 4, {}}, {6, 5, {}}, {6, 6, {}}, {9, 7, {}}});
  ScriptEventCursor* cursor = nullptr;
  int more = 0, status = -1;
  uint8_t flags = 0;
  // Taken before the cursor exists, to measure its cost and to show at the end that all of it came
  // back. The cost is 48 for the cursor and 32 for an output of three pointers, 80 bytes in all.
  uint32_t before = script_arena_largest_free(&a.arena);
  ASSERT_EQ(script_event_cursor_create(&a.arena, &list, &cursor, &more, &flags, &status), 1) << status;
  EXPECT_EQ(before - script_arena_largest_free(&a.arena), 40u + 8 + 3 * 8 + 8) << "cursor and output charges";
  EXPECT_EQ(more, 1);
  EXPECT_EQ(flags, SCRIPT_CURSOR_EMITTED);
  uint32_t count = 0;
  // The output is an array of pointers to entries, not copies, which is why the lists here are
  // freed after their cursors.
  const ScriptTimedEntry* const* out = script_event_cursor_output(cursor, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(out[0]->value, 1);
  EXPECT_EQ(out[2]->value, 3);

  // Cleared by hand, so that the 0 checked after the call shows that the advance set no flag.
  flags = 0;
  // With nothing due, the output keeps its previous batch and the count stays 3. A caller has to
  // use the flag, not the count, to tell a new batch from an old one.
  ASSERT_EQ(script_event_cursor_advance(cursor, 0.0f, &flags, &more, &status), 1);
  script_event_cursor_output(cursor, &count);
  EXPECT_EQ(count, 3u) << "nothing new at time 0";
  EXPECT_EQ(flags, 0);

  // Frame 4 has been reached and frame 6 has not, so a single entry replaces the batch of three.
  ASSERT_EQ(script_event_cursor_advance(cursor, 5.0f, &flags, &more, &status), 1);
  out = script_event_cursor_output(cursor, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0]->value, 4);
  EXPECT_EQ(flags, SCRIPT_CURSOR_EMITTED);
  EXPECT_EQ(more, 1);

  // One long step passes frames 6 and 9 and puts out three entries together, which just fills the
  // capacity. No entry is left, so more becomes 0.
  ASSERT_EQ(script_event_cursor_advance(cursor, 20.0f, &flags, &more, &status), 1);
  out = script_event_cursor_output(cursor, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(out[0]->value, 5);
  EXPECT_EQ(out[2]->value, 7);
  EXPECT_EQ(more, 0);

  // Reset rewinds to the frame-0 entries.
  flags = 0;
  ASSERT_EQ(script_event_cursor_reset(cursor, &more, &flags, &status), 1);
  out = script_event_cursor_output(cursor, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[1]->value, 2);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(flags, SCRIPT_CURSOR_EMITTED);

  // An existing cursor in the slot is a plain refusal.
  EXPECT_EQ(script_event_cursor_create(&a.arena, &list, &cursor, &more, &flags, &status), 0);
  EXPECT_EQ(status, 0);
  script_event_cursor_free(&cursor);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(script_arena_largest_free(&a.arena), before);
  script_timed_list_free(&list);
}

TEST(ScriptEventCursor, BatchesBeyondTheCapacityGive132) {
  Arena a;
  uint32_t before = script_arena_largest_free(&a.arena);
  // Three entries at frame 0 against a capacity of 2, so the very first batch, made during the
  // create, does not fit.
  ScriptTimedList leading = decoded(2, {{0, 1, {}}, {0, 2, {}}, {0, 3, {}}});
  ScriptEventCursor* cursor = nullptr;
  int more = 0, status = -1;
  uint8_t flags = 0;
  EXPECT_EQ(script_event_cursor_create(&a.arena, &leading, &cursor, &more, &flags, &status), 0);
  EXPECT_EQ(status, ZARN_EOVERFLOW);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(script_arena_largest_free(&a.arena), before) << "the cursor is given back";

  // The single entry at frame 0 lets the create succeed. At time 3 three entries are due at once,
  // one more than the capacity, while the one at frame 8 does not count yet.
  ScriptTimedList later = decoded(2, {{0, 1, {}}, {3, 2, {}}, {3, 3, {}}, {3, 4, {}}, {8, 5, {}}});
  ASSERT_EQ(script_event_cursor_create(&a.arena, &later, &cursor, &more, &flags, &status), 1);
  EXPECT_EQ(script_event_cursor_advance(cursor, 3.0f, &flags, &more, &status), 0);
  EXPECT_EQ(status, ZARN_EOVERFLOW);
  // A failed advance leaves the cursor in place, so it still has to be freed before the arena is
  // destroyed.
  script_event_cursor_free(&cursor);

  // At the capacity exactly is fine.
  ScriptTimedList exact = decoded(2, {{0, 1, {}}, {0, 2, {}}, {3, 3, {}}, {3, 4, {}}});
  ASSERT_EQ(script_event_cursor_create(&a.arena, &exact, &cursor, &more, &flags, &status), 1);
  // An entry is due when the time equals its frame: both entries at frame 3 come out at 3.0 and
  // fill the capacity of 2.
  EXPECT_EQ(script_event_cursor_advance(cursor, 3.0f, &flags, &more, &status), 1);
  uint32_t count = 0;
  script_event_cursor_output(cursor, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(more, 0);
  script_event_cursor_free(&cursor);
  script_timed_list_free(&leading);
  script_timed_list_free(&later);
  script_timed_list_free(&exact);
}

}  // namespace
