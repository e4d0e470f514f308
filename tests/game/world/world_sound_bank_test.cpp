/*
 * Creates and releases sound bank records against a scripted set of slot operations. Creating one
 * decodes the slot word, opens the archive and loads its first member into a slot; releasing it
 * stops the slot's work and then unloads. The double runs owner callbacks inline, so results can
 * be checked as soon as a call returns. A refusal either leaves no record or leaves one that keeps
 * its error, and the release hands that error back. A release that cannot finish leaves the record
 * in place for another call.
 */
#include "game/world/world_sound_bank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/archive_index.h"
#include "host/common/status.h"
#include "tests/support/big_builder.h"

namespace {

// The sound system's bank slots, recording what the records ask of them.
struct BankSlotsDouble {
  int check = 0;
  int available = 1;
  int busy = 0;
  int on_owner = 1;
  uint32_t slots = 10;  // slots 0..9 exist
  int load_ok = 1;
  int32_t load_error = 0;
  // Set by a successful load and cleared by unload. slot_owned_by compares against it, so after an
  // unload the record no longer counts as the slot's owner.
  const void* owner = nullptr;
  uint32_t loaded_slot = 0;
  uint8_t loaded_row = 0;
  uint64_t member_size = 0;
  int stop_answers_busy = 0;  // calls answered 16 before the stop is done
  int unload_code = 0;
  uint32_t owner_runs = 0, stops = 0, unloads = 0;
  WorldSoundBankOps ops;
  const WorldSoundBankOps* before;
  static BankSlotsDouble* of(void* c) { return static_cast<BankSlotsDouble*>(c); }
  BankSlotsDouble() {
    ops.context = this;
    ops.check = [](void* c, void*) { return of(c)->check; };
    // Runs the function at once on the calling thread and counts it, so no waiting is needed in
    // the tests.
    ops.run_on_owner = [](void* c, void*, int (*fn)(void*), void* data) {
      ++of(c)->owner_runs;
      return fn(data);
    };
    ops.on_owner = [](void* c, void*) { return of(c)->on_owner; };
    ops.available = [](void* c, void*) { return of(c)->available; };
    ops.busy = [](void* c, void*) { return of(c)->busy; };
    ops.slot_exists = [](void* c, void*, uint32_t slot) { return slot < of(c)->slots ? 1 : 0; };
    ops.load_member = [](void* c, void*, uint32_t slot, ArchiveIndex*, ArchiveNode* member, uint8_t row,
                         const void* owner, int32_t* error) {
      BankSlotsDouble* d = of(c);
      // A refused load writes the error and returns before recording an owner, so the slot stays
      // unowned.
      if (!d->load_ok) {
        *error = d->load_error;
        return 0;
      }
      d->loaded_slot = slot;
      d->loaded_row = row;
      d->member_size = member->size;
      d->owner = owner;
      return 1;
    };
    ops.slot_owned_by = [](void* c, void*, uint32_t, const void* owner) { return of(c)->owner == owner ? 1 : 0; };
    ops.stop_work = [](void* c, void*, uint32_t) {
      ++of(c)->stops;
      // The counter is tested and then lowered: starting at 1, the first call answers ZARN_EBUSY
      // and the second 0.
      return of(c)->stop_answers_busy-- > 0 ? (int)ZARN_EBUSY : 0;
    };
    ops.unload = [](void* c, void*, uint32_t) {
      ++of(c)->unloads;
      // Ownership ends even when unload_code reports a failure, so a later release finds nothing
      // left to unload.
      of(c)->owner = nullptr;
      return of(c)->unload_code;
    };
    before = world_sound_bank_ops_install(&ops);
  }
  ~BankSlotsDouble() { world_sound_bank_ops_install(before); }
};

int sound;  // the sound system as the records see it: opaque

// The member text is 15 characters long, which is the size the load test expects.
std::vector<uint8_t> bank_archive() { return big_build({big_member("bank.snd", "sixteen bytes..")}); }

TEST(WorldSoundBank, LoadsTheFirstMemberIntoSlotEightPlusTheBank) {
  BankSlotsDouble slots;
  std::vector<uint8_t> archive = bank_archive();
  WorldSoundBank* r = nullptr;
  // The high byte of 0x0107 is bank 1 and the low byte is row 7. Bank 1 goes to slot 8 + 1 = 9,
  // the last slot the double has.
  ASSERT_EQ(world_sound_bank_create(&r, &sound, 0x0107, archive.data(), archive.size()), 0);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(r->bank, 1u);
  EXPECT_EQ(slots.loaded_slot, 9u);
  EXPECT_EQ(slots.loaded_row, 7);
  EXPECT_EQ(slots.member_size, 15u);
  EXPECT_EQ(slots.owner_runs, 2u);
  // The first release meets unfinished work and must not unload. The record stays valid for the
  // second call, which stops again and then unloads, hence two stops and one unload.
  slots.stop_answers_busy = 1;
  EXPECT_EQ(world_sound_bank_release(r), ZARN_EBUSY);
  EXPECT_EQ(slots.unloads, 0u);
  EXPECT_EQ(world_sound_bank_release(r), 0);
  EXPECT_EQ(slots.stops, 2u);
  EXPECT_EQ(slots.unloads, 1u);

  // An empty payload is ready at once and unloads nothing.
  r = nullptr;
  ASSERT_EQ(world_sound_bank_create(&r, &sound, 0x0001, nullptr, 0), 0);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(world_sound_bank_release(r), 0);
  EXPECT_EQ(slots.unloads, 1u);
}

TEST(WorldSoundBank, Refusals) {
  std::vector<uint8_t> archive = bank_archive();
  // An archive whose only member is itself an archive, so the first member is a directory and not
  // loadable data.
  std::vector<uint8_t> nested = big_build({big_member("inner", archive)});
  std::vector<uint8_t> empty_archive = big_build({});
  // The record field tells the two kinds of refusal apart: whether create leaves a record behind
  // although it returned an error. Slot word 512 is 0x0200, bank 2, and is refused without one.
  // For 0x0100 the slot is 9, and setting slots to 9 leaves just 0 to 8.
  struct Case {
    const char* what;
    uint32_t slot_word;
    const std::vector<uint8_t>* payload;
    void (*set)(BankSlotsDouble&);
    int rc;
    bool record;
  } cases[] = {
      {"slot word 512", 512, &archive, [](BankSlotsDouble&) {}, ZARN_ENOTSUP, false},
      {"no bank table", 0, &archive, [](BankSlotsDouble& d) { d.check = ZARN_EINVAL; }, ZARN_EINVAL, false},
      {"not available", 0, &archive, [](BankSlotsDouble& d) { d.available = 0; }, ZARN_EPERM, true},
      {"busy", 0, &archive, [](BankSlotsDouble& d) { d.busy = 1; }, ZARN_EBUSY, true},
      {"no bank slot", 0x0100, &archive, [](BankSlotsDouble& d) { d.slots = 9; }, ZARN_ENODATA, true},
      {"first member a directory", 0, &nested, [](BankSlotsDouble&) {}, ZARN_EINVAL, true},
      {"no member", 0, &empty_archive, [](BankSlotsDouble&) {}, ZARN_EINVAL, true},
      {"load refused", 0, &archive, [](BankSlotsDouble& d) {
         d.load_ok = 0;
         d.load_error = ZARN_EIO;
       }, ZARN_EIO, true},
  };
  for (const Case& c : cases) {
    BankSlotsDouble slots;
    c.set(slots);
    WorldSoundBank* r = nullptr;
    EXPECT_EQ(world_sound_bank_create(&r, &sound, c.slot_word, c.payload->data(), c.payload->size()), c.rc) << c.what;
    EXPECT_EQ(r != nullptr, c.record) << c.what;
    if (r) {
      EXPECT_EQ(r->error, c.rc) << c.what;
      // Availability and slot count are put back first, so that the release returns the error kept
      // at creation and not a fresh complaint about the same condition.
      slots.available = 1;
      slots.slots = 10;
      EXPECT_EQ(world_sound_bank_release(r), c.rc) << c.what;
    }
  }
  BankSlotsDouble slots;
  WorldSoundBank* r = nullptr;
  ASSERT_EQ(world_sound_bank_create(&r, &sound, 0, archive.data(), archive.size()), 0);
  // From here on one loaded record is released repeatedly, each time with a different obstacle. It
  // must survive every failed attempt, as the next call uses it again.
  slots.on_owner = 0;
  EXPECT_EQ(world_sound_bank_release(r), ZARN_EBUSY);
  slots.on_owner = 1;
  // Slot word 0 means slot 8, which is missing when just 0 to 7 exist.
  slots.slots = 8;
  EXPECT_EQ(world_sound_bank_release(r), ZARN_ENODATA);
  slots.slots = 10;
  slots.unload_code = ZARN_EIO;
  // This failure is kept in the record, unlike the two before it: the next release returns
  // ZARN_EIO although unload_code is 0 again.
  EXPECT_EQ(world_sound_bank_release(r), ZARN_EIO);
  slots.unload_code = 0;
  EXPECT_EQ(world_sound_bank_release(r), ZARN_EIO) << "the kept error comes back at the end";
  EXPECT_EQ(world_sound_bank_release(nullptr), ZARN_EINVAL);
  WorldSoundBank* unbuilt = nullptr;
  // With no operations installed, create is refused before anything else can matter. The double's
  // table goes back in afterwards.
  world_sound_bank_ops_install(nullptr);
  EXPECT_EQ(world_sound_bank_create(&unbuilt, &sound, 0, archive.data(), archive.size()), ZARN_ENOTSUP);
  world_sound_bank_ops_install(&slots.ops);
}

}  // namespace
