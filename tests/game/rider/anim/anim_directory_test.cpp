/*
 * Pins down the directory that maps clip ids to places in loaded banks, and the registry that
 * hands out bank slots by key. A parsed bank sits in a slot of a shared table; registering that
 * slot writes locations for the clips the directory lists, and unregistering clears them. The
 * registry keeps its own entries over a contiguous run of slots, and these have to agree with the
 * table before a bank can be released. The rigs build the parts in the order they depend on each
 * other: slots, directory, registry.
 */
#include "game/rider/anim/anim_directory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/rider/anim/anim_registry.h"
#include "tests/support/anim_bank_writer.h"

namespace {

TEST(AnimDirectory, BuiltInRowsHoldTheFixedListAndTheirShares) {
  auto d = std::make_unique<AnimDirectory>();
  *d = {};
  // Without a slot table the directory still gets its ids, records and locations; no bank is
  // loaded, so the last loop expects the locations to be empty.
  anim_directory_init(d.get(), nullptr);
  EXPECT_EQ(d->clip_ids[0], 0x0683D41Bu);
  EXPECT_EQ(d->clip_ids[517], 0x0211D175u);
  EXPECT_EQ(d->clip_ids[437], 261571134u);
  struct Row {
    uint32_t index, id;
    int32_t kind, mode, end, layer;
    float blend, start, fade;
  } rows[] = {
      {0, 109302811u, 7, 8, 0, 2, 0.23f, 0, 0},
      {430, 78225236u, 32, 2, 0, 5, 0.23f, 0, 0},
      {433, 14226686u, 0, 2, 0, 1, 0.23f, 0.23f, 0},
  };
  for (const Row& r : rows) {
    const AnimRecord& a = d->records[r.index];
    EXPECT_EQ(d->clip_ids[r.index], r.id) << r.index;
    EXPECT_EQ(a.kind, r.kind) << r.index;
    EXPECT_EQ(a.blend_mode, r.mode) << r.index;
    EXPECT_EQ(a.end_action, r.end) << r.index;
    EXPECT_EQ(a.layer, r.layer) << r.index;
    EXPECT_EQ(a.blend_time, r.blend) << r.index;
    EXPECT_EQ(a.start, r.start) << r.index;
    EXPECT_EQ(a.fade_out, r.fade) << r.index;
    EXPECT_FALSE(anim_clip_rows()[r.index].placeholder);
  }
  const AnimClipRow* table = anim_clip_rows();
  EXPECT_EQ(table[437].record.layer, 0);
  EXPECT_EQ(table[437].record.blend_time, 0.0f);
  int layer2 = 0, blend[4] = {0, 0, 0, 0}, starts = 0, fades = 0;
  for (uint32_t i = 0; i < ANIM_DIRECTORY_RECORDS; ++i) {
    const AnimRecord& a = table[i].record;
    layer2 += a.layer == 2;
    EXPECT_GE(a.layer, 0);
    EXPECT_LE(a.layer, 5);
    blend[0] += a.blend_time == 0.23f;
    blend[1] += a.blend_time == 0.1f;
    blend[2] += a.blend_time == 0.4f;
    blend[3] += a.blend_time == 0.0f;
    starts += a.start == 0.23f;
    fades += a.fade_out == 0.33f;
  }
  EXPECT_EQ(layer2, 339);
  // The four blend-time counts add up to 335 + 76 + 2 + 24 = 437, so a row moved from one of these
  // times to another shows up in two of them.
  EXPECT_EQ(blend[0], 335);
  EXPECT_EQ(blend[1], 76);
  EXPECT_EQ(blend[2], 2);
  EXPECT_EQ(blend[3], 24);
  EXPECT_EQ(starts, 12);
  EXPECT_EQ(fades, 11);
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) {
    EXPECT_EQ(d->locations[i], ANIM_LOCATION_NONE);
    EXPECT_EQ(table[i].clip_id >> 28, 0u) << i;  // 28-bit name hashes
    EXPECT_NE(table[i].clip_id, 0u);
  }
}

TEST(AnimDirectory, RecordsAreCopiedOnlyTheFirstTime) {
  auto d = std::make_unique<AnimDirectory>();
  *d = {};
  anim_directory_init(d.get(), nullptr);
  // Both fields are changed between the two inits to tell them apart: the edited record keeps its
  // layer 99, while the location goes back to empty.
  d->records[5].layer = 99;
  d->locations[5] = 3;
  anim_directory_init(d.get(), nullptr);
  EXPECT_EQ(d->records[5].layer, 99);
  EXPECT_EQ(d->locations[5], ANIM_LOCATION_NONE);
}

// The directory keeps a pointer to slots, so slots is declared first and, with members destroyed
// in reverse order, outlives it.
struct SlotsRig {
  AnimBankSlots slots;
  std::unique_ptr<AnimDirectory> d = std::make_unique<AnimDirectory>();
  SlotsRig() {
    EXPECT_EQ(anim_bank_slots_init(&slots), 0);
    *d = {};
    anim_directory_init(d.get(), &slots);
  }
};

TEST(AnimDirectory, RegisteringSetsSlotAndIndexAndUnregisteringClearsThem) {
  SlotsRig rig;
  AnimBankSpec s = anim_bank_sample(0x06D6F375u, 1, 1);  // clip index 2
  AnimClipSpec unknown = s.clips[0];
  unknown.id = 0x01234567u;  // not in the list
  AnimClipSpec last = s.clips[0];
  last.id = 0x0211D175u;  // clip index 517
  s.clips.push_back(unknown);
  s.clips.push_back(last);
  const std::vector<uint8_t> bytes = anim_bank_bytes(s);
  AnimBank bank = {};
  ASSERT_EQ(anim_bank_parse(&bank, bytes.data(), bytes.size(), 3), 0);
  EXPECT_EQ(anim_directory_register_bank(rig.d.get(), 7), 0);  // empty slot
  EXPECT_EQ(anim_directory_register_bank(rig.d.get(), 255), 0);
  rig.slots.banks[7] = &bank;
  ASSERT_EQ(anim_directory_register_bank(rig.d.get(), 7), 1);
  // A location is the slot in the low byte with the clip's position in the bank above it. The
  // unlisted clip at position 1 gets no location but still takes up its place, so the last clip is
  // at 7 | 2 << 8 = 519.
  EXPECT_EQ(rig.d->locations[2], 7u | 0u << 8);
  EXPECT_EQ(rig.d->locations[517], 7u | 2u << 8);
  EXPECT_EQ(rig.d->locations[0], ANIM_LOCATION_NONE);
  ASSERT_EQ(anim_directory_unregister_bank(rig.d.get(), 7), 1);
  EXPECT_EQ(rig.d->locations[2], 255u);
  EXPECT_EQ(rig.d->locations[517], 255u);
  // The table points at the local bank, so the slot is emptied before the bank is freed.
  rig.slots.banks[7] = nullptr;
  anim_bank_free(&bank);
  AnimDirectory* unbound = rig.d.get();
  unbound->slots = nullptr;
  EXPECT_EQ(anim_directory_register_bank(unbound, 7), 0);  // the lock fails
}

struct RegistryRig : SlotsRig {
  AnimBankRegistry registry = {};
  RegistryRig() { EXPECT_EQ(anim_bank_registry_init(&registry, &slots, 240, 10), 1); }
  // Runs before the base class's slots are destroyed, which release still needs. It has to find
  // the remaining banks in their slots, so a test on this rig that swaps one must put it back.
  ~RegistryRig() {
    int32_t error = 0;
    EXPECT_EQ(anim_bank_registry_release(&registry, &error), 1);
  }
};

TEST(AnimBankRegistry, InitRefusesRangesPastTheTable) {
  AnimBankSlots slots;
  // The run has to end at or below 255: 10 + 245 = 255 passes and 10 + 246 = 256 does not. The
  // highest slot a registry can hold is therefore 254, while an empty run starting at 255 is still
  // accepted.
  struct Case {
    uint32_t count, first;
    int ok;
  } cases[] = {{240, 10, 1}, {245, 10, 1}, {246, 10, 0}, {256, 0, 0}, {1, 256, 0}, {0, 255, 1}};
  for (const Case& c : cases) {
    AnimBankRegistry r = {};
    EXPECT_EQ(anim_bank_registry_init(&r, &slots, c.count, c.first), c.ok) << c.count << " " << c.first;
    if (c.ok) {
      // An initialised registry refuses a second init, even when its count is zero.
      EXPECT_EQ(anim_bank_registry_init(&r, &slots, c.count, c.first), 0);  // twice
      if (c.count) {
        EXPECT_EQ(r.entries[c.count - 1].slot, c.first + c.count - 1);
      }
    }
    free(r.entries);
  }
}

TEST(AnimBankRegistry, AddInstallsFindsAndRemoves) {
  RegistryRig rig;
  const std::vector<uint8_t> bytes = anim_bank_bytes(anim_bank_sample(0x0683D41Bu));
  AnimRegistryAdd added;
  ASSERT_EQ(anim_bank_registry_add(&rig.registry, 41, bytes.data(), bytes.size(), &added), 0);
  EXPECT_EQ(added.slot, 10);
  EXPECT_EQ(added.installed, 1);
  ASSERT_NE(rig.slots.banks[10], nullptr);
  EXPECT_EQ(rig.registry.entries[0].clip_count, 1u);
  // The same key again: the slot it holds, without parsing the new data.
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(anim_bank_registry_add(&rig.registry, 41, junk, sizeof junk, &added), 0);
  EXPECT_EQ(added.slot, 10);
  ASSERT_EQ(anim_bank_registry_add(&rig.registry, 42, bytes.data(), bytes.size(), &added), 0);
  EXPECT_EQ(added.slot, 11);
  // Bad data is the parse code, with nothing taken.
  EXPECT_EQ(anim_bank_registry_add(&rig.registry, 43, junk, sizeof junk, &added), 1);
  EXPECT_EQ(added.slot, 255);
  // Key -1 marks a free entry, so it cannot be used as a real key, as the first refused row below
  // checks.
  EXPECT_EQ(rig.registry.entries[2].key, -1);
  struct Refused {
    int32_t key;
    uint64_t length;
  } refused[] = {{-1, bytes.size()}, {44, 3}};
  for (const Refused& r : refused) {
    EXPECT_EQ(anim_bank_registry_add(&rig.registry, r.key, bytes.data(), r.length, &added), 1);
  }
  // A pinned entry, or one whose slot no longer holds its bank, stays.
  AnimRegistryRemove removed;
  rig.registry.entries[1].pins = 1;
  // Remove returns 1 even when it refuses. The outcome is in the struct: error 16 (busy), with
  // removed left at 0.
  ASSERT_EQ(anim_bank_registry_remove(&rig.registry, 42, &removed), 1);
  EXPECT_EQ(removed.error, 16);
  EXPECT_EQ(removed.removed, 0);
  rig.registry.entries[1].pins = 0;
  ASSERT_EQ(anim_bank_registry_remove(&rig.registry, 42, &removed), 1);
  EXPECT_EQ(removed.removed, 1);
  EXPECT_EQ(rig.slots.banks[11], nullptr);
  EXPECT_EQ(rig.registry.entries[1].key, -1);
  // Removing a key that is not there is no error: the call is done, with nothing removed.
  ASSERT_EQ(anim_bank_registry_remove(&rig.registry, 42, &removed), 1);
  EXPECT_EQ(removed.done, 1);
  EXPECT_EQ(removed.removed, 0);
}

TEST(AnimBankRegistry, BitFifteenOfTheCountInstallsABankWithNoClips) {
  RegistryRig rig;
  std::vector<uint8_t> bytes = anim_bank_bytes(anim_bank_sample(0x0683D41Bu));
  // Byte 3 is the high byte of the count, so 0x80 sets bit 15. The registry takes such a bank as
  // an empty one, while the bank loader rejects the same change as bad data.
  bytes[3] |= 0x80;
  AnimRegistryAdd added;
  ASSERT_EQ(anim_bank_registry_add(&rig.registry, 5, bytes.data(), bytes.size(), &added), 0);
  ASSERT_NE(rig.slots.banks[10], nullptr);
  EXPECT_EQ(rig.slots.banks[10]->clip_count, 0u);
  EXPECT_EQ(rig.registry.entries[0].clip_count, 0u);
}

TEST(AnimBankRegistry, AnOccupiedSlotOrAFullRegistryRefuses) {
  SlotsRig rig;
  AnimBankRegistry registry = {};
  // One entry at slot 20 puts both refusals within reach: a foreign bank in that slot, and a
  // second key with no entry left.
  ASSERT_EQ(anim_bank_registry_init(&registry, &rig.slots, 1, 20), 1);
  const std::vector<uint8_t> bytes = anim_bank_bytes(anim_bank_sample(0x0683D41Bu));
  AnimBank other = {};
  rig.slots.banks[20] = &other;
  AnimRegistryAdd added;
  EXPECT_EQ(anim_bank_registry_add(&registry, 1, bytes.data(), bytes.size(), &added), 1);
  rig.slots.banks[20] = nullptr;
  EXPECT_EQ(anim_bank_registry_add(&registry, 1, bytes.data(), bytes.size(), &added), 0);
  EXPECT_EQ(anim_bank_registry_add(&registry, 2, bytes.data(), bytes.size(), &added), 1);  // full
  // A bank its slot no longer holds cannot be released.
  AnimBank* mine = rig.slots.banks[20];
  rig.slots.banks[20] = &other;
  int32_t error = 0;
  // Release fails with 16 and keeps its entry while slot 20 holds another bank, so the same call
  // can succeed once the pointer is put back.
  EXPECT_EQ(anim_bank_registry_release(&registry, &error), 0);
  EXPECT_EQ(error, 16);
  rig.slots.banks[20] = mine;
  EXPECT_EQ(anim_bank_registry_release(&registry, &error), 1);
  EXPECT_EQ(rig.slots.banks[20], nullptr);
  EXPECT_EQ(registry.entries, nullptr);
}

TEST(AnimBankRegistry, BindRefusesOtherSlots) {
  SlotsRig rig;
  AnimBankSlots other;
  ASSERT_EQ(anim_bank_slots_init(&other), 0);
  AnimBankRegistry registry = {};
  int32_t error = 0;
  EXPECT_EQ(anim_bank_registry_bind(&registry, &rig.slots, &error), 0);
  EXPECT_EQ(error, 22);
  // A registry may be initialised without slots and bound later. Binding links the table back to
  // the registry, a second table is then refused as busy, and release undoes the link.
  ASSERT_EQ(anim_bank_registry_init(&registry, nullptr, 4, 10), 1);
  EXPECT_EQ(anim_bank_registry_bind(&registry, &rig.slots, &error), 1);
  EXPECT_EQ(rig.slots.registry, &registry);
  EXPECT_EQ(anim_bank_registry_bind(&registry, &other, &error), 0);
  EXPECT_EQ(error, 16);
  EXPECT_EQ(anim_bank_registry_release(&registry, &error), 1);
  EXPECT_EQ(rig.slots.registry, nullptr);
}

}  // namespace
