/*
 * Tests the slots that hold sound banks: loads from a file path or from a view into an archive,
 * unloads while sounds still play, rings of linked slots, reserved buffers, and a table that maps
 * keys to slots. The fixture joins a sound rig, which has the blobs and instances, to a file
 * service rig with four small files, and builds a slot table over the sound side. A test loads a
 * slot, plays from its blob index and checks that an unload empties it again. Busy states are
 * forced by writing fields directly, so a test has to put them back before the fixture closes the
 * slots.
 */
#include "audio/engine/bank/bank_slot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/engine/bank/sound_bank_slots.h"
#include "files/boot/boot_neighbours.h"
#include "files/file_service_internal.h"
#include "files/leaf_targets.h"
#include "files/read_queue.h"
#include "host/common/status.h"
#include "tests/support/big_builder.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_bank_writer.h"
#include "tests/support/sound_instance_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Paths into the file set below. kFolder is the directory part of inner.bnk's path, and kMissing
// has no entry at all.
const char* const kBank = "data/audio/GRNT_AI.bnk";
const char* const kOther = "data/audio/OTHER.bnk";
const char* const kShort = "data/audio/short.bnk";
const char* const kFolder = "data/audio/sub";
const char* const kMissing = "data/audio/NONE.bnk";

// Two instruments of one default layer each, so instrument 0 and instrument 1 can both be played.
Bytes bank_bytes() { return sound_instrument_bank({{SoundLayerSpec()}, {SoundLayerSpec()}}); }

std::vector<XisoInputFile> bank_files() {
  XisoInputFile bank = {kBank, bank_bytes()};
  XisoInputFile other = {kOther, bank_bytes()};
  // Three bytes can be read and taken over as a blob, but fail the bank's first lookup.
  XisoInputFile short_file = {kShort, {1, 2, 3}};
  XisoInputFile inside = {"data/audio/sub/inner.bnk", {4, 5}};
  return {bank, other, short_file, inside};
}

// The slot holds nothing at all.
void expect_empty(const BankSlot& s) {
  EXPECT_EQ(s.state, 0);
  // No blob is -1 and not 0, because 0 is a valid blob index.
  EXPECT_EQ(s.blob_index, -1);
  EXPECT_EQ(s.file, nullptr);
  EXPECT_EQ(s.name, nullptr);
  EXPECT_EQ(s.view, nullptr);
  EXPECT_EQ(s.span.data, nullptr);
  EXPECT_EQ(s.busy, 0);
  EXPECT_EQ(s.unloading, 0);
  EXPECT_EQ(s.load_error, 0);
  EXPECT_EQ(s.unload_error, 0);
}

// Fixture with BANK_SLOT_HOST_SLOTS slots over the sound rig's blobs, instances and listeners,
// plus a file service to read through. TearDown empties and destroys the slot table while both
// rigs still stand, since members are destroyed after it has run.
class BankSlotTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(files.started);
    int error = -1;
    // Room for a blob per keyed record.
    ASSERT_EQ(bank_blob_table_destroy(&rig.blobs, &error), 1);
    // The keyed test fills 16 records, each with a blob of its own, so 32 entries leave room to
    // spare. The slot table is set up after this because it is given the blob table's address.
    ASSERT_EQ(bank_blob_table_init(&rig.blobs, rig.engine, 32, &error), 1);
    ASSERT_EQ(bank_slot_table_init(&slots, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS, &error), 1);
    EXPECT_EQ(error, 0);
  }
  void TearDown() override {
    for (uint32_t i = 0; i < slots.count; ++i) {
      BankSlot* s = &slots.slots[i];
      // A test may leave slots linked. Dropping both links first lets each slot close alone,
      // without reaching into a neighbour.
      s->next = s->prev = nullptr;
      int32_t done = 0;
      EXPECT_EQ(sound_bank_slot_close_unlink(&slots, i, &done), 0) << i;
      EXPECT_EQ(done, 1) << i;
    }
    int error = -1;
    // The destroy is refused with 16 while a slot still holds something, which is why the loop
    // closes each one first.
    EXPECT_EQ(bank_slot_table_destroy(&slots, &error), 1) << error;
  }
  // Count of reads the file service has finished; a load that leaves it unchanged has not read a
  // file.
  uint64_t completions() const { return files.service->completions; }
  // Folds two answers into one: -1 when the call fails, else its loaded flag, 1 for a bank now in
  // the slot and 0 for a path with no file. Both locals start at -1 so that an answer left
  // unwritten shows.
  int32_t load(uint32_t index, const char* path, int* error = nullptr) {
    int32_t loaded = -1;
    int e = -1;
    int ok = sound_bank_slot_load_file(&slots, index, path, files.service, 10, &loaded, &e);
    if (error) *error = e;
    return ok ? loaded : -1;
  }
  // Passes the unload's code through. done starts at -1, so a flag left unwritten fails a check
  // for 0 or 1.
  int unload(uint32_t index, int32_t* done_out = nullptr) {
    int32_t done = -1;
    int rc = sound_bank_slot_unload(&slots, index, &done);
    if (done_out) *done_out = done;
    return rc;
  }
  // Plays one instrument of a blob with default parameters. The result starts as all 7s, so a
  // field the play leaves unwritten cannot pass for error 0.
  SoundResult play(int32_t blob, uint32_t instrument = 0) {
    SoundPlayParams p;
    sound_play_params_init(&p);
    SoundResult r = {7, 7, 7, 7};
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, blob, instrument, &p);
    return r;
  }

  // GoogleTest constructs a new fixture object for each test, so the rigs and the slot table start
  // afresh each time.
  SoundInstanceRig rig;
  FileServiceRig files{bank_files()};
  BankSlotTable slots = {};
};

// Follows one slot through a first load, a repeat, a replacement and an unload. The completion
// count tells a real read from a repeat that keeps the bank, and the dirty flag tells whether the
// slot's content changed.
TEST_F(BankSlotTest, TheSamePathLoadsOnceAndPlays) {
  uint64_t before = completions();
  ASSERT_EQ(load(3, kBank), 1);
  uint64_t after_first = completions();
  EXPECT_GT(after_first, before);
  BankSlot& s = slots.slots[3];
  EXPECT_EQ(s.state, 1);
  ASSERT_GE(s.blob_index, 0);
  EXPECT_STREQ(s.name, kBank);
  EXPECT_EQ(slots.dirty, 1);
  EXPECT_EQ(s.file->data, nullptr);  // the blob took the bytes over
  int32_t blob = s.blob_index;
  // Cleared by hand so that the repeat below can show it leaves the flag alone: the slot already
  // holds this path.
  slots.dirty = 0;
  EXPECT_EQ(load(3, kBank), 1);
  EXPECT_EQ(completions(), after_first);  // not read again
  EXPECT_EQ(s.blob_index, blob);
  EXPECT_EQ(slots.dirty, 0);
  SoundResult r = play(blob);
  ASSERT_EQ(r.error, 0);
  ASSERT_GE(r.code, 0);
  EXPECT_EQ(rig.instances(), 1u);
  // Another path replaces the bank, stopping what played from it.
  ASSERT_EQ(load(3, kOther), 1);
  EXPECT_GT(completions(), after_first);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_STREQ(s.name, kOther);
  int32_t done = 0;
  EXPECT_EQ(unload(3, &done), 0);
  EXPECT_EQ(done, 1);
  expect_empty(s);
  EXPECT_EQ(slots.busy, 0u);
}

// Covers paths that give no usable bank. A missing file and a folder leave the slot empty without
// an error, while a file too short for a bank does load and is refused when something looks into
// it.
TEST_F(BankSlotTest, EmptyMissingShortAndFolderPaths) {
  int32_t done = 0;
  EXPECT_EQ(unload(5, &done), 0);  // nothing to unload
  EXPECT_EQ(done, 1);
  expect_empty(slots.slots[5]);
  int error = -1;
  EXPECT_EQ(load(5, kMissing, &error), 0);  // no error, nothing loaded
  EXPECT_EQ(error, 0);
  expect_empty(slots.slots[5]);
  // A file too short for a bank loads and fails at its first lookup; the slot stays usable.
  ASSERT_EQ(load(6, kShort, &error), 1);
  BankBlob* blob = rig.blob(slots.slots[6].blob_index);
  ASSERT_NE(blob, nullptr);
  int lookup = 0;
  EXPECT_EQ(bank_blob_entry(blob, 0, &lookup), nullptr);
  EXPECT_EQ(lookup, ZARN_EINVAL);
  EXPECT_EQ(play(slots.slots[6].blob_index).error, ZARN_EINVAL);
  // The code and done are separate answers: 22 reports the failed check while done is 1, so a
  // nonzero code does not mean that the slot is still held.
  EXPECT_EQ(unload(6, &done), ZARN_EINVAL);  // the bank's check failed; it goes all the same
  EXPECT_EQ(done, 1);
  expect_empty(slots.slots[6]);
  // The error belongs to that one unload. The blob table is shared by the other slots and stays
  // free of it, and slot 6 takes a good bank next.
  EXPECT_EQ(rig.blobs.error, 0);
  ASSERT_EQ(load(6, kBank, &error), 1);
  EXPECT_EQ(play(slots.slots[6].blob_index).error, 0);
  // Replaced by a load, the short bank's error is latched as the slot's load error.
  ASSERT_EQ(load(8, kShort, &error), 1);
  // This load still answers 1 for the new bank; the old bank's 22 stays behind in load_error and
  // meets the next load.
  ASSERT_EQ(load(8, kBank, &error), 1);
  EXPECT_EQ(slots.slots[8].load_error, ZARN_EINVAL);
  EXPECT_EQ(load(8, kBank, &error), -1);  // until an unload hands it out
  EXPECT_EQ(error, ZARN_EINVAL);
  // Answers 0 although it clears a latched 22.
  EXPECT_EQ(unload(8, &done), 0);
  EXPECT_EQ(slots.slots[8].load_error, 0);
  // The file service finds no file at a folder's path: as a missing bank.
  EXPECT_EQ(load(7, kFolder, &error), 0);
  EXPECT_EQ(error, 0);
  expect_empty(slots.slots[7]);
  // Slot 6 still holds the good bank with a sound playing from it; the unload ends that instance,
  // so none is left.
  EXPECT_EQ(unload(6, &done), 0);
  EXPECT_EQ(rig.instances(), 0u);
}

// Walks through the refusals in turn: bad arguments, a busy slot, a full busy count, a closing
// slot, a latched error and refused memory. Each forced field is put back or cleared before the
// next case, so that one refusal cannot hide another.
TEST_F(BankSlotTest, ArgumentsAndBusyStates) {
  int32_t loaded = 0;
  int error = 0;
  // One refused load: the arguments that vary and the error expected beside the answer 0.
  struct Case {
    const char* what;
    BankSlotTable* table;
    uint32_t index;
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"no table", nullptr, 0, kBank, ZARN_EINVAL},
      {"index past the table", &slots, BANK_SLOT_HOST_SLOTS, kBank, ZARN_EINVAL},
      {"no path", &slots, 0, nullptr, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sound_bank_slot_load_file(c.table, c.index, c.path, files.service, 10, &loaded, &error), 0);
    EXPECT_EQ(error, c.error);
  }
  // Starts at 1 to show that a refused unload writes 0 and does not leave the caller's old value
  // standing.
  int32_t done = 1;
  EXPECT_EQ(sound_bank_slot_unload(&slots, BANK_SLOT_HOST_SLOTS, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(sound_bank_slot_unload(&slots, 0, nullptr), ZARN_EINVAL);
  slots.slots[0].busy = 1;
  EXPECT_EQ(sound_bank_slot_unload(&slots, 0, &done), ZARN_EBUSY);
  EXPECT_EQ(load(0, kBank, &error), -1);
  EXPECT_EQ(error, ZARN_EBUSY);
  slots.slots[0].busy = 0;
  // At 0xFFFFFFFF one more user would wrap the table's busy count to 0 and make it look idle, so
  // the unload is refused with an overflow.
  slots.busy = 0xFFFFFFFFu;
  EXPECT_EQ(sound_bank_slot_unload(&slots, 0, &done), ZARN_EOVERFLOW);
  slots.busy = 0;
  // A nonzero close mode marks a close that has begun; a load must not fill the slot again in the
  // meantime.
  slots.slots[0].close_mode = 1;
  EXPECT_EQ(load(0, kBank, &error), -1);
  EXPECT_EQ(error, ZARN_EBUSY);
  slots.slots[0].close_mode = 0;
  slots.slots[0].load_error = ZARN_EIO;
  EXPECT_EQ(load(0, kBank, &error), -1);  // the latched error, at once
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(unload(0, &done), 0);  // clears it
  EXPECT_EQ(load(0, kBank, &error), 1);
  // Memory for the path's copy refused: 12, and what was made goes with the next unload.
  sound_memory_fail_after(1);
  EXPECT_EQ(load(1, kBank, &error), -1);
  // Refusals are turned off before the checks, so that no later allocation in this test is hit.
  sound_memory_fail_after(0);
  EXPECT_EQ(error, ZARN_ENOMEM);
  EXPECT_EQ(unload(1, &done), 0);
  EXPECT_EQ(done, 1);
  expect_empty(slots.slots[1]);
  // Set-up refusals.
  BankSlotTable other = {};
  BankBlobTable foreign = rig.blobs;
  // The copied blob table now names another engine than the instance table does, and set-up must
  // refuse the mixed pair. The address of other serves just as a pointer value that differs.
  foreign.engine = (SoundEngine*)&other;
  EXPECT_EQ(bank_slot_table_init(&other, &foreign, &rig.table, &rig.listeners, 4, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // 2^57 slots of 128 bytes would already need 2^64 bytes, so the count is refused as an overflow
  // and nothing is allocated from a wrapped size.
  EXPECT_EQ(bank_slot_table_init(&other, &rig.blobs, &rig.table, &rig.listeners, 1ull << 57, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  EXPECT_EQ(bank_slot_table_init(&slots, &rig.blobs, &rig.table, &rig.listeners, 4, &error), 0);  // in use
  EXPECT_EQ(error, ZARN_EINVAL);
  // Destroy waits for every slot to be empty.
  EXPECT_EQ(bank_slot_table_destroy(&slots, &error), 0);
  // Slot 0 still holds kBank from the load further up, which is what makes the table not empty
  // here.
  EXPECT_EQ(error, ZARN_EBUSY);
}

// Covers an unload that cannot finish at once: it answers 16, leaves the bank in the slot and is
// called again later.
TEST_F(BankSlotTest, UnloadWaitsForSoundsThatAreStillStopping) {
  ASSERT_EQ(load(2, kBank), 1);
  int32_t blob = slots.slots[2].blob_index;
  SoundResult r = play(blob);
  ASSERT_EQ(r.error, 0);
  SoundInstance* in = rig.table.instances;
  ASSERT_NE(in, nullptr);
  in->source.in_use |= 0x2;  // a channel its close waits for
  int32_t done = 1;
  EXPECT_EQ(unload(2, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  // busy is back at 0 once the call returns, while unloading stays 1 between calls to mark a slot
  // that is half done. The load below is refused in this state.
  EXPECT_EQ(slots.slots[2].busy, 0);
  EXPECT_EQ(slots.slots[2].unloading, 1);
  EXPECT_EQ(slots.slots[2].blob_index, blob);
  EXPECT_EQ(slots.busy, 0u);
  EXPECT_EQ(rig.blobs.error, 0);  // nothing latched that would keep the bank forever
  int error = 0;
  EXPECT_EQ(load(2, kOther, &error), -1);  // a load must wait too
  EXPECT_EQ(error, ZARN_EBUSY);
  // ~0x2 is an int; cut to eight bits it is 0xFD, which clears the one bit and leaves the others
  // as they were.
  in->source.in_use &= (uint8_t)~0x2;
  // The same call takes up the unfinished unload, and this time ends the instance and empties the
  // blob entry.
  EXPECT_EQ(unload(2, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_EQ(rig.blobs.entries[blob].blob, nullptr);
  expect_empty(slots.slots[2]);
}

// Links a ring of the given slots, in order.
void ring(BankSlotTable* t, const std::vector<uint32_t>& members, int32_t tag) {
  for (size_t i = 0; i < members.size(); ++i) {
    BankSlot* s = &t->slots[members[i]];
    // Indices wrap by the member count. For {4, 5, 6}, slot 6 at i = 2 gets next (2 + 1) % 3 = 0,
    // which is slot 4, and slot 4 at i = 0 gets prev (0 + 3 - 1) % 3 = 2, which is slot 6. Adding
    // the size before taking 1 away keeps the unsigned index from wrapping at i = 0.
    s->next = &t->slots[members[(i + 1) % members.size()]];
    s->prev = &t->slots[members[(i + members.size() - 1) % members.size()]];
    s->ring_tag = tag;
  }
}

// A blob entry another holder still flags (the bank loader's staging) is not gone yet: the
// unload waits with 16 and finishes once the flag is dropped.
TEST_F(BankSlotTest, UnloadWaitsWhileTheBlobEntryIsHeldElsewhere) {
  ASSERT_EQ(load(2, kBank), 1);
  int32_t blob = slots.slots[2].blob_index;
  rig.blobs.entries[blob].flag = 1;
  int32_t done = 1;
  EXPECT_EQ(unload(2, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_NE(rig.blobs.entries[blob].blob, nullptr);
  // The index stays in the slot, so the second unload still knows which entry it has to finish.
  EXPECT_EQ(slots.slots[2].blob_index, blob);
  rig.blobs.entries[blob].flag = 0;
  EXPECT_EQ(unload(2, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.blobs.entries[blob].blob, nullptr);
  expect_empty(slots.slots[2]);
}

// Covers linked slots, where a load into one member empties the others, and the ways a close
// treats the links. Later steps damage links by hand to reach the refusals and clear them again
// before the end.
TEST_F(BankSlotTest, RingsLoadAndCloseTogether) {
  ASSERT_EQ(load(2, kOther), 1);
  // Slot 2 is loaded before it is linked, so the load into slot 1 has a bank to push out. In a
  // ring of two, each slot is both next and prev of the other.
  ring(&slots, {1, 2}, 7);
  // Loading one member unloads the others first.
  ASSERT_EQ(load(1, kBank), 1);
  EXPECT_EQ(slots.slots[2].state, 0);
  EXPECT_EQ(slots.slots[2].name, nullptr);
  int32_t done = 0;
  // Taking slot 1 out of a ring of two leaves slot 2 without a neighbour, so both lose their links
  // and their tag.
  EXPECT_EQ(sound_bank_slot_close_unlink(&slots, 1, &done), 0);
  EXPECT_EQ(done, 1);
  for (uint32_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots.slots[i].next, nullptr);
    EXPECT_EQ(slots.slots[i].prev, nullptr);
    EXPECT_EQ(slots.slots[i].ring_tag, -1);
  }
  expect_empty(slots.slots[1]);
  // In a ring of three the neighbours are joined.
  ring(&slots, {4, 5, 6}, 3);
  EXPECT_EQ(sound_bank_slot_close(&slots, 5, BANK_SLOT_CLOSE_UNLINK, &done), 0);
  EXPECT_EQ(slots.slots[4].next, &slots.slots[6]);
  EXPECT_EQ(slots.slots[6].prev, &slots.slots[4]);
  EXPECT_EQ(slots.slots[5].next, nullptr);
  // Close mode 1 keeps the links.
  EXPECT_EQ(sound_bank_slot_close_keep(&slots, 4, &done), 0);
  EXPECT_EQ(slots.slots[4].next, &slots.slots[6]);
  // A link outside the table is a broken ring.
  slots.slots[8].next = (BankSlot*)((uint8_t*)&slots.slots[9] + 4);
  // The next link set above points 4 bytes into slot 9: inside the array's memory but not at the
  // start of a slot, so a plain range check would not catch it.
  slots.slots[8].prev = &slots.slots[9];
  int error = 0;
  EXPECT_EQ(load(8, kBank, &error), -1);
  EXPECT_EQ(error, ZARN_EFAULT);
  // This leaves slot 8 with just a prev, to slot 9, which has no link to slot 8.
  slots.slots[8].next = nullptr;
  // Without a back link the unlink is refused.
  EXPECT_EQ(sound_bank_slot_close_unlink(&slots, 8, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
  // Clearing prev lets the close that was begun go on. The refused unlink has left its mode in the
  // slot, so a close in another mode gets 16, while the same mode called again finishes.
  slots.slots[8].prev = nullptr;
  EXPECT_EQ(sound_bank_slot_close(&slots, 8, BANK_SLOT_CLOSE, &done), ZARN_EBUSY);  // closing in mode 2
  EXPECT_EQ(sound_bank_slot_close_unlink(&slots, 8, &done), 0);
  EXPECT_EQ(done, 1);
}

// A buffer can be reserved once, in a slot that is neither loaded nor linked. A size of 0 and an
// index past the table are bad arguments; the other refusals answer 16.
TEST_F(BankSlotTest, ReservedBuffers) {
  EXPECT_EQ(sound_bank_slot_reserve(&slots, 3, 0), ZARN_EINVAL);
  EXPECT_EQ(sound_bank_slot_reserve(&slots, BANK_SLOT_HOST_SLOTS, 8), ZARN_EINVAL);
  ASSERT_EQ(sound_bank_slot_reserve(&slots, 3, 64), 0);
  EXPECT_EQ(slots.slots[3].reserved_flag, 1);
  EXPECT_EQ(shared_buffer_size(slots.slots[3].reserved), 64u);
  // The slot holds the single reference, so nothing else keeps the buffer once the close drops it.
  EXPECT_EQ(slots.slots[3].reserved->references.load(), 1u);
  EXPECT_EQ(sound_bank_slot_reserve(&slots, 3, 64), ZARN_EBUSY);
  ASSERT_EQ(load(4, kBank), 1);
  EXPECT_EQ(sound_bank_slot_reserve(&slots, 4, 64), ZARN_EBUSY);  // not empty
  ring(&slots, {5, 6}, 1);
  EXPECT_EQ(sound_bank_slot_reserve(&slots, 5, 64), ZARN_EBUSY);  // linked
  int32_t done = 0;
  // What this close keeps is the ring links; the reserved buffer goes.
  EXPECT_EQ(sound_bank_slot_close_keep(&slots, 3, &done), 0);
  EXPECT_EQ(slots.slots[3].reserved, nullptr);
  EXPECT_EQ(slots.slots[3].reserved_flag, 0);
  // The close does not handle a flag of 2: it refuses with done at 0, and works again once the
  // flag is back at 0.
  slots.slots[9].reserved_flag = 2;
  EXPECT_EQ(sound_bank_slot_close_keep(&slots, 9, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 0);
  slots.slots[9].reserved_flag = 0;
  EXPECT_EQ(sound_bank_slot_close_keep(&slots, 9, &done), 0);
}

// ---- banks inside an archive ---------------------------------------------------------------------

struct ArchiveView {
  // Holds one reference, this struct's own, from the open until the destructor.
  ArchiveIndex* index = nullptr;
  // Borrowed from the index and valid while that is referenced; stays null when the archive has no
  // entries.
  ArchiveNode* bank = nullptr;
  explicit ArchiveView(const std::vector<BigMember>& members) {
    Bytes big = big_build(members);
    // The bytes are copied to malloc memory because a vector's storage cannot change hands. The
    // open gets the pointer's address so that it can take the buffer over; the free afterwards is
    // for a buffer left behind and does nothing on null.
    uint8_t* data = (uint8_t*)malloc(big.size());
    memcpy(data, big.data(), big.size());
    EXPECT_EQ(archive_index_open(&index, &data, big.size()), 0);
    free(data);
    ArchiveNode* root = archive_index_root(index);
    // Takes the first member, so a test has to list the bank first.
    if (root && root->entry_count > 0) bank = root->entries[0].node;
  }
  ~ArchiveView() {
    // A slot, blob or record that still holds the view makes this fail. The struct is local to a
    // test and goes before TearDown runs, so the test itself must unload what it loaded from the
    // view.
    EXPECT_EQ(index->references.load(), 1u);
    archive_index_release(&index);
  }
  // Covers the bank member's bytes alone. The last field, word, is 0 because a load refuses other
  // values.
  BankSlotSpan span() const { return {bank->data, (uint32_t)bank->size, 0}; }
};

// Loads a bank straight from archive memory, with no file read. The view's reference count is the
// measure: 1 is the test's own, a loaded bank adds two, and an unload or a refusal must end at 1
// again.
TEST_F(BankSlotTest, ABankFromAViewPlaysAndItsUnloadDropsTheViewOnce) {
  ArchiveView view({big_member("sndbank", bank_bytes()), big_member("other", "xyz")});
  ASSERT_NE(view.bank, nullptr);
  int error = -1;
  ASSERT_EQ(sound_bank_slot_load_view(&slots, 11, view.index, view.span(), &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(view.index->references.load(), 3u);  // ours, the slot's and the blob's
  int32_t blob = slots.slots[11].blob_index;
  // Plays the second instrument, so the lookup has to go past the bank's first entry within the
  // archive's bytes.
  SoundResult r = play(blob, 1);
  ASSERT_EQ(r.error, 0);
  ASSERT_GE(r.code, 0);
  int32_t done = 0;
  EXPECT_EQ(unload(11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_EQ(view.index->references.load(), 1u);
  expect_empty(slots.slots[11]);
  // Refusals keep no reference.
  struct Case {
    const char* what;
    BankSlotSpan span;
    int error;
  };
  // Each of these spans breaks one rule and is otherwise good: a nonzero word, an address on the
  // stack, and a length of 1 << 20 = 1048576 bytes, more than this small archive holds.
  BankSlotSpan worded = view.span();
  worded.word = 1;
  BankSlotSpan outside = view.span();
  outside.data = (const uint8_t*)&outside;
  BankSlotSpan too_long = view.span();
  too_long.length = 1u << 20;
  const Case cases[] = {
      {"a span word that is not 0", worded, ZARN_EINVAL},
      {"a span outside the view", outside, ZARN_EINVAL},
      {"a span past the view's end", too_long, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sound_bank_slot_load_view(&slots, 11, view.index, c.span, &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(view.index->references.load(), 1u);
    EXPECT_EQ(slots.slots[11].state, 0);
    EXPECT_EQ(slots.busy, 0u);
  }
  // Close mode 2 keeps out a load from a view as mode 1 kept out a load by path.
  slots.slots[11].close_mode = 2;
  EXPECT_EQ(sound_bank_slot_load_view(&slots, 11, view.index, view.span(), &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(view.index->references.load(), 1u);
  slots.slots[11].close_mode = 0;
}

// ---- the keyed table -----------------------------------------------------------------------------

TEST_F(BankSlotTest, KeyedLoadsAndUnloads) {
  // One view serves all the keys: each loaded record has its own slot and blob over the same span.
  ArchiveView view({big_member("sndbank", bank_bytes())});
  // Starts without a slot table; until owner.slots is set a load has nowhere to put its bank.
  KeyedBankOwner owner = {};
  KeyedBankTable keyed = {};
  int error = -1;
  ASSERT_EQ(keyed_bank_table_init(&keyed, &owner, KEYED_BANK_FIRST_SLOT, KEYED_BANK_RECORDS, &error), 1);
  int32_t slot = 0;
  // The load fails, yet the record keeps its key and view. When the slots arrive, the same key
  // goes on in record 0 and does not take a second record.
  EXPECT_EQ(keyed_bank_load(&keyed, 1, view.index, view.span(), &slot, &error), 0);
  EXPECT_EQ(error, ZARN_EFAULT);  // no sound system
  EXPECT_EQ(slot, -1);
  owner.slots = &slots;
  ASSERT_EQ(keyed_bank_load(&keyed, 1, view.index, view.span(), &slot, &error), 1);  // the same record goes on
  EXPECT_EQ(slot, 10);
  EXPECT_EQ(slots.slots[10].state, 1);
  // Record i uses slot 10 + i, and key k lands in record k - 1, so its slot is 9 + k. Key 16 gets
  // slot 25 and fills the last of the 16 records.
  for (int32_t key = 2; key <= 16; ++key) {
    ASSERT_EQ(keyed_bank_load(&keyed, key, view.index, view.span(), &slot, &error), 1) << key;
    EXPECT_EQ(slot, 9 + key);
  }
  // With the records all taken a new key has nowhere to go, while a key that is loaded still gets
  // its slot number.
  EXPECT_EQ(keyed_bank_load(&keyed, 17, view.index, view.span(), &slot, &error), 0);
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(keyed_bank_load(&keyed, 3, view.index, view.span(), &slot, &error), 1);  // loaded already
  EXPECT_EQ(slot, 12);
  EXPECT_EQ(keyed.busy, 0u);
  EXPECT_EQ(owner.busy, 0u);
  // A flag that stops loads, held by address so that the loop can set and clear it. Key 3 is
  // loaded already, and even that repeat is refused while a flag is up.
  struct Stop {
    const char* what;
    int32_t* flag;
  };
  const Stop stops[] = {{"the table closing", &keyed.closing}, {"the owner closing", &owner.closing},
                        {"the sound system retiring", &owner.retiring}};
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.what);
    *s.flag = 1;
    EXPECT_EQ(keyed_bank_load(&keyed, 3, view.index, view.span(), &slot, &error), 0);
    EXPECT_EQ(error, ZARN_EBUSY);
    *s.flag = 0;
  }
  int32_t done = 0;
  EXPECT_EQ(keyed_bank_unload(&keyed, 99, &done), 0);  // not found: done
  EXPECT_EQ(done, 1);
  EXPECT_EQ(keyed_bank_unload(&keyed, 3, &done), 0);
  EXPECT_EQ(done, 1);
  // Key 3 went into record 2 and so into slot 12.
  EXPECT_EQ(slots.slots[12].state, 0);
  EXPECT_EQ(keyed.records[2].key, -1);
  EXPECT_EQ(keyed.records[2].view, nullptr);
  // A freed record takes a new key; a slot that answers busy is asked again, nothing latched.
  slots.slots[12].close_mode = BANK_SLOT_CLOSE;
  // Record 2 is the one free record, so key 40 takes it and slot 12 with it. The slot's 16 leaves
  // the record's error at 0, and the same call can succeed later.
  EXPECT_EQ(keyed_bank_load(&keyed, 40, view.index, view.span(), &slot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(keyed_bank_error(&keyed, 40), 0);
  slots.slots[12].close_mode = 0;
  ASSERT_EQ(keyed_bank_load(&keyed, 40, view.index, view.span(), &slot, &error), 1);
  EXPECT_EQ(slot, 12);
  // A slot refusing its load latches the error in the record; busy answers are not latched.
  SoundResult r = play(slots.slots[13].blob_index);
  ASSERT_EQ(r.error, 0);
  // Slot 13 belongs to key 4 in record 3. Holding its sound open makes the slot's unload wait, and
  // the 16 comes back through the keyed unload.
  rig.table.instances->source.in_use |= 0x2;
  ASSERT_EQ(keyed_bank_unload(&keyed, 4, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  rig.table.instances->source.in_use &= (uint8_t)~0x2;
  EXPECT_EQ(keyed_bank_unload(&keyed, 4, &done), 0);
  EXPECT_EQ(done, 1);
  // Record 3 is free again, so key 41 lands there and meets the error planted in slot 13.
  slots.slots[13].load_error = ZARN_EIO;
  EXPECT_EQ(keyed_bank_load(&keyed, 41, view.index, view.span(), &slot, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(keyed_bank_error(&keyed, 41), ZARN_EIO);
  EXPECT_EQ(keyed_bank_load(&keyed, 41, view.index, view.span(), &slot, &error), 0);  // latched
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(keyed_bank_unload(&keyed, 41, &done), ZARN_EIO);  // handed out once
  EXPECT_EQ(keyed_bank_error(&keyed, 41), 0);
  // Wiped by hand so that no planted code is left in the slot when the table is destroyed.
  slots.slots[13].load_error = 0;
  slots.slots[13].unload_error = 0;
  EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), 0);
  EXPECT_EQ(done, 1);
  // Slots 10 to 25 are the table's whole range; the destroy has to unload the banks its records
  // still held.
  for (uint32_t i = 10; i < 26; ++i) EXPECT_EQ(slots.slots[i].state, 0) << i;
}

// Checks which slot ranges a keyed table accepts at set-up, and what a load does when an accepted
// range runs past the bank slots.
TEST_F(BankSlotTest, KeyedSetUpLimits) {
  KeyedBankOwner owner = {};
  owner.slots = &slots;
  struct Case {
    int32_t first;
    uint32_t count;
    int ok;
    int error;
  };
  // Slot numbers must fit a signed 32-bit value. From 0x7FFFFFF0, a count of 0x10 ends at slot
  // 0x7FFFFFFF and passes, while 0x20 runs past it. A negative first slot is refused, and so is a
  // count of 0x80000000, which does not fit by itself.
  const Case cases[] = {
      {-1, 4, 0, ZARN_EOVERFLOW},          {0, 0x80000000u, 0, ZARN_EOVERFLOW},
      {0x7FFFFFF0, 0x20, 0, ZARN_EOVERFLOW}, {0x7FFFFFF0, 0x10, 1, 0},
      {10, 16, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    KeyedBankTable keyed = {};
    int error = -1;
    EXPECT_EQ(keyed_bank_table_init(&keyed, &owner, c.first, c.count, &error), c.ok);
    EXPECT_EQ(error, c.error);
    int32_t done = 0;
    if (c.ok) {
      EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), 0);
    }
  }
  // A record whose slot lies past the bank slots latches 22.
  ArchiveView view({big_member("sndbank", bank_bytes())});
  KeyedBankTable keyed = {};
  int error = 0;
  // Two records from slot 26 cover slots 26 and 27. The first key loads and the second is refused,
  // so 26 is the last bank slot, and the limit is met at the load, not at set-up.
  ASSERT_EQ(keyed_bank_table_init(&keyed, &owner, 26, 2, &error), 1);
  int32_t slot = 0;
  ASSERT_EQ(keyed_bank_load(&keyed, 5, view.index, view.span(), &slot, &error), 1);
  EXPECT_EQ(keyed_bank_load(&keyed, 6, view.index, view.span(), &slot, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(keyed_bank_error(&keyed, 6), ZARN_EINVAL);
  // Raised by hand: a table in use answers 16 with done at 0, and can be destroyed once the count
  // is back at 0.
  keyed.busy = 1;
  int32_t done = 1;
  EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  keyed.busy = 0;
  EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), ZARN_EINVAL);  // the latched error, once done
  EXPECT_EQ(done, 1);
}

// A sound playing from a keyed bank holds a reference: the record keeps its key and bank
// until the last one is given back, and the table cannot go before that.
TEST_F(BankSlotTest, KeyedReferencesHoldTheRecordAndItsBank) {
  ArchiveView view({big_member("sndbank", bank_bytes())});
  KeyedBankOwner owner = {};
  KeyedBankTable keyed = {};
  int error = -1;
  ASSERT_EQ(keyed_bank_table_init(&keyed, &owner, KEYED_BANK_FIRST_SLOT, KEYED_BANK_RECORDS, &error), 1);
  // Starts as a real record, so that the failed retain has something to overwrite with null.
  KeyedBankRecord* r = &keyed.records[0];
  EXPECT_EQ(keyed_bank_retain(&keyed, 7, &r), 0);
  EXPECT_EQ(r, nullptr) << "no record has the key";
  int32_t slot = 0;
  EXPECT_EQ(keyed_bank_load(&keyed, 7, view.index, view.span(), &slot, &error), 0);  // no sound system yet
  ASSERT_EQ(keyed_bank_retain(&keyed, 7, &r), 0);
  ASSERT_EQ(r, &keyed.records[0]) << "a record holding its view is in use before its bank is in";
  // Starts non-null, and is set so again further down, to show that the call writes null when
  // there is no bank to give.
  BankSlot* bank = &slots.slots[0];
  int32_t index = 0, state = -1;
  ASSERT_EQ(keyed_bank_record_bank(r, &bank, &index, &state), 0);
  EXPECT_EQ(bank, nullptr);
  // The slot number follows from the record's place, 10 + 0, so it is known before there is a slot
  // table.
  EXPECT_EQ(index, 10);
  EXPECT_EQ(state, 0);
  owner.slots = &slots;
  bank = &slots.slots[0];
  ASSERT_EQ(keyed_bank_record_bank(r, &bank, &index, &state), 0);
  EXPECT_EQ(bank, nullptr) << "the sound system is there but the record's load has not gone in";
  EXPECT_EQ(state, 0);
  // The reference taken earlier does not hold up this load; it stands in the way of an unload.
  ASSERT_EQ(keyed_bank_load(&keyed, 7, view.index, view.span(), &slot, &error), 1);
  ASSERT_EQ(keyed_bank_record_bank(r, &bank, &index, &state), 0);
  EXPECT_EQ(bank, &slots.slots[10]);
  EXPECT_EQ(state, 1);
  KeyedBankRecord* again = nullptr;
  ASSERT_EQ(keyed_bank_retain(&keyed, 7, &again), 0);
  EXPECT_EQ(again, r);
  EXPECT_EQ(r->refs, 2u);
  int32_t done = 1;
  EXPECT_EQ(keyed_bank_unload(&keyed, 7, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(r->key, 7) << "the refusal leaves the record";
  EXPECT_EQ(slots.slots[10].state, 1);
  // Saved because UINT64_MAX is there just to reach the limit: one more would wrap the count to 0
  // and make a held record look free.
  const uint64_t kept = r->refs;
  r->refs = UINT64_MAX;
  EXPECT_EQ(keyed_bank_retain(&keyed, 7, &again), ZARN_EOVERFLOW);
  EXPECT_EQ(again, nullptr);
  r->refs = kept;
  // Two retains allow two releases; the third finds 0 and is refused, so the count cannot wrap
  // below it.
  EXPECT_EQ(keyed_bank_release(r), 0);
  EXPECT_EQ(keyed_bank_release(r), 0);
  EXPECT_EQ(keyed_bank_release(r), ZARN_EINVAL) << "already 0";
  EXPECT_EQ(keyed_bank_release(nullptr), ZARN_EINVAL);
  EXPECT_EQ(keyed_bank_retain(nullptr, 7, &again), ZARN_EINVAL);
  EXPECT_EQ(keyed_bank_record_bank(nullptr, &bank, &index, &state), ZARN_EINVAL);
  EXPECT_EQ(keyed_bank_table_destroy(&keyed, &done), 0) << "the table closing goes on";
  EXPECT_EQ(done, 1);
  EXPECT_EQ(slots.slots[10].state, 0);
}

// ---- the package loader's leaves -----------------------------------------------------------------

int host_ready(void*, ScriptHost*) { return 1; }

// Loads a package through the archive walker, so its bank arrives by way of the installed leaf
// table. The order matters: leaf entries installed, bank slots made by the boot entries and bound
// to the slot table, then the walker opened. It is undone from the walker back to the leaf table.
TEST_F(BankSlotTest, SoundLeavesOfAPackageLoadAndUnloadThroughTheInstalledTable) {
  // Copied from the unbuilt table, so entries that are not replaced below keep their unbuilt
  // answers.
  ScriptLeafOps ops = *script_leaf_ops_unbuilt();
  ops.ready = host_ready;
  sound_bank_fill_leaf_ops(&ops);
  const ScriptLeafOps* before = script_leaf_ops_install(&ops);
  // The package holds banks on two levels, one beside the inner archive and one within it.
  Bytes inner = big_build({big_member("sndinner", bank_bytes()), big_member("readme", "x")});
  ArchiveView view({big_member("sndbank", bank_bytes()), big_member("pack", inner)});
  SoundBankSlots* bank_slots = nullptr;
  {
    // The boot service's set-up through the filled entries.
    BootNeighbours n = {};
    sound_bank_fill_boot_neighbours(&n);
    ASSERT_NE(n.sound_bank_slots_init, nullptr);
    int32_t error = -1;
    ASSERT_EQ(n.sound_bank_slots_init(nullptr, nullptr, &bank_slots, 10, 16, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(n.sound_bank_slots_init(nullptr, nullptr, &bank_slots, 10, 16, &error), 0);  // the slot is taken
    EXPECT_EQ(error, ZARN_EINVAL);
  }
  // Joins the records made by the boot entry to the fixture's slots; it must come before the
  // walker loads a bank.
  sound_bank_slots_bind(bank_slots, &slots);
  AsyncReadPool pool = {};
  int32_t error = 0;
  ASSERT_TRUE(async_read_pool_init(&pool, 16, &error));
  int32_t key = 10;
  // These ints lend their addresses as non-null handles; host_ready ignores the one it is given.
  int host = 0, animation = 0;
  ArchiveWalker* walker = nullptr;
  ASSERT_TRUE(archive_walker_open(&walker, view.index, "pkg", (AnimBankSlots*)&animation, &key, bank_slots,
                                  (ScriptHost*)&host, &pool, &error))
      << error;
  ASSERT_TRUE(archive_walker_step(walker, &error)) << error;
  // The key and the first slot are both 10, but it is record 0 that leads to slot 10, not the key.
  EXPECT_EQ(slots.slots[10].state, 1);
  EXPECT_EQ(bank_slots->table.records[0].key, 10);
  EXPECT_EQ(rig.instances(), 0u);
  // The sound is left playing, so closing the walker has to end it as well as unload the bank.
  EXPECT_EQ(play(slots.slots[10].blob_index).error, 0);
  int32_t done = 0;
  EXPECT_EQ(archive_walker_close(&walker, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(slots.slots[10].state, 0);
  EXPECT_EQ(rig.instances(), 0u);
  EXPECT_EQ(bank_slots->table.records[0].key, -1);
  ASSERT_TRUE(async_read_pool_free(&pool, &error));
  BootNeighbours n = {};
  sound_bank_fill_boot_neighbours(&n);
  EXPECT_EQ(n.sound_bank_slots_release(nullptr, &bank_slots, &error), 1);
  EXPECT_EQ(bank_slots, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(n.sound_bank_slots_release(nullptr, &bank_slots, &error), 1);  // nothing left
  // Puts back the table that was in force, so later tests in the process do not run with this
  // test's entries.
  script_leaf_ops_install(before);
}

}  // namespace
