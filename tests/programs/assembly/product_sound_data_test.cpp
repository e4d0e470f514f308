// The product's entries over the game data, the sound engine's bank loader and the boot
// service's sound bank slots: the riders' section test and game mode, a real sound host
// making, holding and tearing down its loader, and the script sound handler's references
// on a keyed bank.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_bank_slots.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank_loader.h"
#include "files/archive_index.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/rider/control/rider_control.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_bank_writer.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// A loaded service of this thread whose active context has the sections a test gives.
struct LoadedData {
  GameDataService service = {};
  GameDataContext context = {};
  // These bytes stay 0. A section counts as present because its pointer in the service is set, so
  // a test passes the address of a byte here and the byte's value plays no part.
  uint8_t section_bytes[GAME_DATA_SECTIONS] = {};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  LoadedData() {
    service.owner = platform_thread_identity();
    service.loaded = 1;
    // The service points back into this same object, so a LoadedData has to stay where it was
    // built; a moved one would still aim active_context at the old place.
    service.active_context = &context;
    service.game_module = module.get();
  }
};

TEST(ProductSoundData, RidersReadTheSectionsAndGameModeOfTheirData) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderControlOps* o = rider_control_ops();
  LoadedData d;
  // Only index 2 gets a pointer. Index 3 stays null, which gives the table below an absent section
  // that is still a valid question: result 0 with loaded 0.
  d.service.sections[2] = &d.section_bytes[2];
  d.module->category = 2;
  struct Case {
    const char* what;
    void* data;
    uint32_t section;
    int rc;
    int32_t loaded;
  };
  // The 7 is the seed that loaded holds before each call. The two refused rows expect it back, so
  // a refusal must leave the output alone, while absent must overwrite it with 0.
  const Case cases[] = {
      {"present", &d.service, 2, 0, 1},        {"absent", &d.service, 3, 0, 0},
      {"past the sections", &d.service, 14, ZARN_EINVAL, 7}, {"no data", nullptr, 0, ZARN_EINVAL, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t loaded = 7;
    EXPECT_EQ(o->game_data_has_section(o->context, c.data, c.section, &loaded), c.rc);
    EXPECT_EQ(loaded, c.loaded);
  }
  // Section 2 was found a moment ago, so the ZARN_EBUSY comes from the retiring mark alone. It is
  // cleared again before the game mode is read.
  d.service.retiring = 1;
  int32_t loaded = 7;
  EXPECT_EQ(o->game_data_has_section(o->context, &d.service, 2, &loaded), ZARN_EBUSY);
  d.service.retiring = 0;
  int32_t mode = -1;
  ASSERT_EQ(o->game_mode_get(o->context, &d.service, &mode), 0);
  EXPECT_EQ(mode, 2);
  // The category changes between two reads of the same service, so the mode has to be read from
  // the module at each call; an answer kept from the first would still say 2.
  d.module->category = 4;
  ASSERT_EQ(o->game_mode_get(o->context, &d.service, &mode), 0);
  EXPECT_EQ(mode, 4);
  d.service.game_module = nullptr;
  EXPECT_EQ(o->game_mode_get(o->context, &d.service, &mode), ZARN_ENODATA);
  EXPECT_EQ(o->game_mode_get(o->context, nullptr, &mode), ZARN_EINVAL);
  // mode held 4 before the two failing calls, so a failure here clears the output to 0, unlike the
  // section test above, which leaves its output as it was.
  EXPECT_EQ(mode, 0);
}

// The product's loader record leads with the sound engine's loader.
BankLoader* loader_of(SoundBankLoader* l) { return reinterpret_cast<BankLoader*>(l); }

// Creation has to publish the loader in both the host and its owner, and a completed teardown has
// to clear both. In between, the test edits the loader's fields directly to put it in a busy and
// then a failed state.
TEST(ProductSoundData, ASoundHostMakesHoldsAndFreesItsBankLoader) {
  ASSERT_EQ(product_assembly_install(), 0);
  SoundInstanceRig rig;
  SoundHostOwner owner = {};
  owner.engine = rig.engine;
  SoundHost host = {};
  ASSERT_EQ(sound_host_create(&host, &owner, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS), 0);
  ASSERT_NE(host.loader, nullptr);
  EXPECT_EQ(owner.loader, host.loader);
  BankLoader* l = loader_of(host.loader);
  EXPECT_EQ(l->set_up, 1);
  EXPECT_EQ(l->handle, -1);
  // A loader still holding an installed bank keeps the teardown in its first stages.
  l->handle = 3;
  // The refused teardown stops at stage 1 with done 0 and can be called again on the same host.
  // Once handle is back to -1, the second call runs through to the end.
  SoundHostResult r = {};
  EXPECT_EQ(sound_host_teardown(&host, &r), ZARN_EBUSY);
  EXPECT_EQ(host.teardown_stage, 1u);
  EXPECT_EQ(r.done, 0);
  l->handle = -1;
  // The words go in before the second teardown because the loader is gone after it. They keep
  // their order: ZARN_EIO comes out as first_error and ZARN_ENOMEM as second_error.
  l->latched = BankLoaderErrors{ZARN_EIO, ZARN_ENOMEM};  // the finish hands these over
  ASSERT_EQ(sound_host_teardown(&host, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, ZARN_EIO);
  EXPECT_EQ(r.second_error, ZARN_ENOMEM);
  EXPECT_EQ(host.loader, nullptr);
  EXPECT_EQ(owner.loader, nullptr);
}

TEST(ProductSoundData, TheLoaderEntriesRefuseWhatTheHostMustNotDo) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundNeighbourOps* n = sound_neighbours_host();
  // The slot has to be null going in. The second init below passes the filled slot and is refused,
  // and kept proves that the first loader was not replaced.
  SoundBankLoader* l = nullptr;
  ASSERT_EQ(n->bank_loader_init(n->context, &l), 0);
  ASSERT_NE(l, nullptr);
  SoundBankLoader* kept = l;
  EXPECT_EQ(n->bank_loader_init(n->context, &l), ZARN_EINVAL) << "the slot is taken";
  EXPECT_EQ(l, kept);
  EXPECT_EQ(n->bank_loader_idle(n->context, l), 0);
  EXPECT_EQ(n->bank_loader_idle(n->context, nullptr), ZARN_EINVAL);
  // A load in progress: the finish is not done and the loader cannot go.
  loader_of(l)->emptying = 4;
  // All three words start at 1, so the 0 read from done after the refusal was written by the
  // entry.
  SoundStepOut out = {1, 1, 1};
  EXPECT_EQ(n->bank_loader_finish(n->context, l, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0);
  EXPECT_EQ(n->bank_loader_idle(n->context, l), ZARN_EBUSY);
  EXPECT_EQ(n->bank_loader_destroy(n->context, &l), ZARN_EBUSY);
  EXPECT_EQ(l, kept) << "a refused destroy keeps the loader";
  // With emptying back at -1 the same loader can finish, and only then does the destroy succeed.
  // While the field was 4, finish, idle and destroy each answered ZARN_EBUSY.
  loader_of(l)->emptying = -1;
  ASSERT_EQ(n->bank_loader_finish(n->context, l, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.first_error, 0);
  ASSERT_EQ(n->bank_loader_destroy(n->context, &l), 0);
  EXPECT_EQ(l, nullptr);
  // The successful destroy nulled the caller's pointer, so repeating it is an argument error
  // instead of a second free.
  EXPECT_EQ(n->bank_loader_destroy(n->context, &l), ZARN_EINVAL);
  EXPECT_EQ(n->bank_loader_finish(n->context, nullptr, &out), ZARN_EINVAL);
}

// A bank in a mounted archive, one reference held by the test.
struct BankArchive {
  ArchiveIndex* index = nullptr;
  // The span's data pointer comes from a node of the index, so it must not be used after the index
  // is released.
  BankSlotSpan span = {};
  BankArchive() {
    std::vector<uint8_t> big = big_build({big_member("sndbank", sound_instrument_bank({{SoundLayerSpec()}}))});
    uint8_t* data = static_cast<uint8_t*>(malloc(big.size()));
    memcpy(data, big.data(), big.size());
    // The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. The open gets the address of data and so can clear it; the free
    // below does nothing on a null pointer.
    EXPECT_EQ(archive_index_open(&index, &data, big.size()), 0);
    free(data);
    // The archive was built with one member, so the root's first entry is the bank.
    ArchiveNode* bank = archive_index_root(index)->entries[0].node;
    span = BankSlotSpan{bank->data, (uint32_t)bank->size, 0};
  }
  ~BankArchive() { archive_index_release(&index); }
};

TEST(ProductSoundData, TheScriptSoundHandlerHoldsTheBootServicesBankSlots) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  const BootNeighbours* boot = boot_neighbours();
  SoundInstanceRig rig;
  BankSlotTable table = {};
  int error = -1;
  // This call, the boot service's slot calls and the keyed load answer 1 for success, while the
  // script neighbours' entries below answer 0.
  ASSERT_EQ(bank_slot_table_init(&table, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS, &error), 1);
  SoundBankSlots* slots = nullptr;
  int32_t e = -1;
  ASSERT_EQ(boot->sound_bank_slots_init(boot->context, nullptr, &slots, KEYED_BANK_FIRST_SLOT, KEYED_BANK_RECORDS, &e),
            1);
  // The keyed slots need the bank slot table bound before the load, since the loaded bank ends up
  // in one of that table's slots.
  sound_bank_slots_bind(slots, &table);
  BankArchive archive;
  int32_t slot = -1;
  ASSERT_EQ(keyed_bank_load(&slots->table, 5, archive.index, archive.span, &slot, &error), 1);
  // Key and slot index are different numbers: the bank is asked for by key 5 and sits in
  // table.slots[10], which the retained reference must lead back to.
  ASSERT_EQ(slot, 10);

  // held starts as a valid address, so the null after the unknown key 6 shows that the entry
  // cleared it. An unknown key is no error: the result is 0.
  void* held = &table;
  EXPECT_EQ(n->bank_slot_retain(n->context, slots, 6, &held), 0);
  EXPECT_EQ(held, nullptr) << "no slot has the id";
  EXPECT_EQ(n->bank_slot_retain(n->context, nullptr, 5, &held), ZARN_EINVAL);
  ASSERT_EQ(n->bank_slot_retain(n->context, slots, 5, &held), 0);
  ASSERT_NE(held, nullptr);
  void* bank = nullptr;
  int32_t index = -1, state = -1;
  ASSERT_EQ(n->bank_slot_bank(n->context, held, &bank, &index, &state), 0);
  EXPECT_EQ(bank, &table.slots[10]);
  EXPECT_EQ(index, 10);
  EXPECT_EQ(state, 1);
  int32_t done = 1;
  // The retained reference blocks the unload, which reports done 0. After one release the same
  // unload goes through.
  EXPECT_EQ(sound_bank_unload_leaf(slots, 5, &done), ZARN_EBUSY) << "a sound plays from it";
  EXPECT_EQ(done, 0);
  ASSERT_EQ(n->bank_slot_release(n->context, held), 0);
  // The count is already 0, so a further release is refused and cannot take it below zero.
  EXPECT_EQ(n->bank_slot_release(n->context, held), ZARN_EINVAL) << "already 0";
  ASSERT_EQ(sound_bank_unload_leaf(slots, 5, &done), 0);
  EXPECT_EQ(done, 1);
  // The keyed slots go before the table they are bound to. The archive is a local, so it is
  // released after both, when no slot can still be using its bytes.
  ASSERT_EQ(boot->sound_bank_slots_release(boot->context, &slots, &e), 1);
  ASSERT_EQ(bank_slot_table_destroy(&table, &error), 1) << error;
}

}  // namespace
