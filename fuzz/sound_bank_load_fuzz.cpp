// Outside bank bytes through the loads of the sound bank slots. The first byte picks the
// load (bits 0..1); the rest is the bank, or what holds it.
//   0: a bank file read by name from a file service over a disc image (the slot table's
//      load): a loaded bank holds the file's bytes unchanged, the same name again reads
//      nothing, a missing name loads nothing; what plays from it stops at the unload.
//   1: the same file through the bank loader's queue, pumped until idle: the slot holds the
//      file's bytes or is empty (with the error of a damaged bank).
//   2, 3: banks inside an index over the bytes: with an archive, each of its first members
//      through the keyed table as the script packages' "snd" leaves load them (and again:
//      the slot it has); else a span the next nine bytes give (offset, length, the word).
//      A refused load holds no reference to the index; a loaded one plays from the span.
// Every load ends unloaded: every slot empty, the blob table empty, no instance left, no
// reference to the index but its own, and the sound memory back to where it was.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_bank_slots.h"
#include "audio/engine/bank_loader.h"
#include "audio/engine/voice/sound_play.h"
#include "files/archive_index.h"
#include "files/file_service_internal.h"
#include "host/common/status.h"
#include "fuzz/fuzz_files.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/sound_instance_rig.h"

namespace {

const char kPath[] = "data/audio/FUZZ.bnk";
const char kMissing[] = "data/audio/NONE.bnk";

// A broken rule names its line before the abort.
void require(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  fprintf(stderr, "%s:%d: rule broken\n", __FILE__, line);
  abort();
}

struct Banks {
  SoundInstanceRig* rig;
  BankBlobTable blobs = {};
  BankSlotTable slots = {};

  explicit Banks(SoundInstanceRig* r) : rig(r) {
    int error = 0;
    require(bank_blob_table_init(&blobs, rig->engine, 32, &error) == 1);
    require(bank_slot_table_init(&slots, &blobs, &rig->table, &rig->listeners, BANK_SLOT_HOST_SLOTS, &error) == 1);
  }
  BankBlob* blob_of(uint32_t slot) {
    const BankSlot& s = slots.slots[slot];
    return s.blob_index >= 0 ? blobs.entries[s.blob_index].blob : nullptr;
  }
  // Plays the bank's first instruments and ticks them on: the unload must stop them.
  void play(uint32_t slot) {
    const BankSlot& s = slots.slots[slot];
    for (uint32_t i = 0; i < 4; ++i) {
      SoundPlayParams p;
      sound_play_params_init(&p);
      SoundResult r = {};
      sound_instrument_play_detached(&r, &blobs, &rig->table, &rig->listeners, &rig->random, s.blob_index, i, &p);
    }
    for (int tick = 0; tick < 3 && rig->table.instances; ++tick) sound_instance_table_tick(&rig->table);
  }
  void unload(uint32_t slot) {
    int32_t done = 0;
    for (int i = 0; i < 16 && !done; ++i) sound_bank_slot_unload(&slots, slot, &done);
    require(done == 1);
    require(empty(slot));
  }
  bool empty(uint32_t slot) const {
    const BankSlot& s = slots.slots[slot];
    return s.state == 0 && s.blob_index == -1 && !s.file && !s.name && !s.view && !s.span.data && !s.busy &&
           !s.unloading;
  }
  ~Banks() {
    for (uint32_t i = 0; i < slots.count; ++i) {
      int32_t done = 0;
      for (int k = 0; k < 16 && !done; ++k) sound_bank_slot_close_unlink(&slots, i, &done);
      require(done == 1);
    }
    require(rig->table.instances == nullptr);
    for (uint32_t i = 0; i < blobs.entry_count; ++i) require(blobs.entries[i].blob == nullptr);
    int error = 0;
    require(bank_slot_table_destroy(&slots, &error) == 1);
    require(bank_blob_table_destroy(&blobs, &error) == 1);
  }
};

bool holds(BankBlob* blob, const uint8_t* data, size_t size) {
  return blob && blob->size == size && (size == 0 || memcmp(blob->data, data, size) == 0);
}

void by_name(SoundInstanceRig* rig, const uint8_t* data, size_t size) {
  InfFileRig files;
  require(files.start({inf_file(kPath, std::string((const char*)data, size))}, false));
  {
    Banks b(rig);
    int32_t loaded = -1;
    int error = -1;
    const int ok = sound_bank_slot_load_file(&b.slots, 3, kPath, files.service, 10, &loaded, &error);
    if (ok) {
      require(error == 0 && loaded == 1 && b.slots.slots[3].state == 1 && holds(b.blob_of(3), data, size));
      const int32_t blob = b.slots.slots[3].blob_index;
      const uint64_t reads = files.service->completions;
      require(sound_bank_slot_load_file(&b.slots, 3, kPath, files.service, 10, &loaded, &error) == 1 && loaded == 1);
      require(files.service->completions == reads && b.slots.slots[3].blob_index == blob);
      b.play(3);
    } else {
      // A refused bank keeps its file record until the unload below gives it back.
      require(error != 0 && loaded == 0 && b.slots.slots[3].state == 0 && b.slots.slots[3].blob_index == -1);
    }
    b.unload(3);
    require(sound_bank_slot_load_file(&b.slots, 4, kMissing, files.service, 10, &loaded, &error) == 1);
    require(loaded == 0 && error == 0 && b.empty(4));
  }
  require(fuzz_files_stop(files));
}

void queued(SoundInstanceRig* rig, const uint8_t* data, size_t size) {
  InfFileRig files;
  require(files.start({inf_file(kPath, std::string((const char*)data, size))}, false));
  {
    Banks b(rig);
    BankLoader loader = {};
    require(sound_bank_loader_init(&loader) == 0);
    int32_t taken = -1;
    require(sound_bank_slot_load(&loader, &b.slots, files.service, 5, kPath, 10, 0, &taken) == 0 && taken == 1);
    int answers = 0, answer = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (sound_bank_loader_idle(&loader) != 0 || loader.pump) {
      const int rc = sound_bank_loader_update(&loader);
      if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) answer = rc, ++answers;
      require(std::chrono::steady_clock::now() < deadline);
      std::this_thread::yield();
    }
    const BankSlot& s = b.slots.slots[5];
    require(s.name && strcmp(s.name, kPath) == 0);
    if (s.state == 1) {
      require(answers == 0 && s.load_error == 0 && holds(b.blob_of(5), data, size));
      b.play(5);
    } else {
      require(s.blob_index == -1 && answers <= 1 && (answers == 0 || answer == s.load_error));
    }
    StepResult r = {};
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 1000 && (rc == ZARN_EBUSY || !r.done); ++i) rc = sound_bank_loader_close(&loader, &r);
    require(rc == 0 && r.done && sound_bank_loader_idle(&loader) == 0 && !loader.block && !loader.request);
    require(sound_bank_loader_destroy(&loader) == 0);
    b.unload(5);
  }
  require(fuzz_files_stop(files));
}

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void in_view(SoundInstanceRig* rig, const uint8_t* data, size_t size) {
  if (size <= 9) return;  // an index needs bytes
  const uint32_t offset = le32(data), length = le32(data + 4), word = data[8] & 1;
  std::vector<uint8_t> bytes(data + 9, data + size);
  ArchiveIndex* index = nullptr;
  if (archive_index_build(&index, bytes.data(), bytes.size()) != 0) return;
  ArchiveNode* root = archive_index_root(index);
  {
    Banks b(rig);
    if (root->is_archive) {
      SoundBankSlots keyed = {};
      int error = 0;
      require(keyed_bank_table_init(&keyed.table, &keyed.owner, KEYED_BANK_FIRST_SLOT, KEYED_BANK_RECORDS, &error) == 1);
      sound_bank_slots_bind(&keyed, &b.slots);
      const uint64_t count = root->entry_count < 20 ? root->entry_count : 20;
      for (uint64_t i = 0; i < count; ++i) {
        ArchiveNode* leaf = root->entries[i].node;
        const uint64_t refs = index->references.load();
        int32_t slot = -1, e = -1;
        const int ok = sound_bank_load_leaf(&keyed, (int32_t)i, index, leaf, &slot, &e);
        if (!ok) {
          require(e != 0 && slot == -1 && index->references.load() <= refs + 1);
          continue;
        }
        require(slot >= (int32_t)KEYED_BANK_FIRST_SLOT && slot < (int32_t)(KEYED_BANK_FIRST_SLOT + KEYED_BANK_RECORDS));
        require(b.slots.slots[slot].state == 1 && holds(b.blob_of((uint32_t)slot), leaf->data, leaf->size));
        const int32_t blob = b.slots.slots[slot].blob_index;
        int32_t again = -1;
        require(sound_bank_load_leaf(&keyed, (int32_t)i, index, leaf, &again, &e) == 1 && again == slot);
        require(b.slots.slots[slot].blob_index == blob);
        b.play((uint32_t)slot);
      }
      for (uint64_t i = 0; i < count; ++i) {
        int32_t done = 0;
        for (int k = 0; k < 16 && !done; ++k) sound_bank_unload_leaf(&keyed, (int32_t)i, &done);
        require(done == 1);
      }
      for (uint32_t s = 0; s < b.slots.count; ++s) require(b.empty(s));
      int32_t done = 0;
      keyed_bank_table_destroy(&keyed.table, &done);
      require(done == 1);
    } else {
      // A span starts inside the bytes (an offset past them is their end).
      const size_t start = offset < bytes.size() ? offset : bytes.size();
      const uint8_t* at = bytes.data() + start;
      BankSlotSpan span = {at, length, word};
      int error = -1;
      const int ok = sound_bank_slot_load_view(&b.slots, 11, index, span, &error);
      const bool inside = length <= bytes.size() - start && word == 0;
      require((ok == 1) == inside);
      if (ok) {
        require(b.slots.slots[11].state == 1 && b.slots.slots[11].view == index && holds(b.blob_of(11), at, length));
        b.play(11);
      } else {
        require(error != 0 && index->references.load() == 1 && b.empty(11));
      }
      b.unload(11);
    }
  }
  require(index->references.load() == 1);
  archive_index_release(&index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SoundInstanceRig* rig = new SoundInstanceRig();
  static const int64_t baseline = sound_memory_live();
  if (size < 1) return 0;
  switch (data[0] & 3) {
    case 0:
      by_name(rig, data + 1, size - 1);
      break;
    case 1:
      queued(rig, data + 1, size - 1);
      break;
    default:
      in_view(rig, data + 1, size - 1);
      break;
  }
  require(rig->table.instances == nullptr && rig->records_in_use() == 0);
  require(sound_memory_live() == baseline);
  return 0;
}
