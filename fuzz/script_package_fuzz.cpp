// Outside package bytes through the script package loader: opened as an archive index,
// every member handed to its target by the read, and the close that takes them back. The
// first byte chooses how the bytes arrive (bit 0: as the load leaves them on a numbered
// channel, or through a file service over a disc image, whole or (bit 4) into a range of a
// shared buffer) and which answers the targets give: the script host refuses its second
// chunk once (bit 1, the read is asked again and goes on), its releases answer busy twice
// (bit 2), the animation banks refuse their first bank once (bit 3). The second byte is the
// package key. "snd" members load into the real keyed bank table of the sound bank slots.
// A read that finishes has handed every "scr" and "anm" member of the tree to its target;
// whatever happened, the close ends with every chunk and bank given back, every bank slot
// empty, the channel free and no record of the read queue in use.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_bank_slots.h"
#include "files/archive_index.h"
#include "files/leaf_targets.h"
#include "files/read_queue.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "script/host/script_package.h"
#include "fuzz/fuzz_files.h"
#include "tests/support/script_archive.h"
#include "tests/support/sound_instance_rig.h"

struct AnimBankSlots {
  int unused;
};

namespace {

// A broken rule names its line before the abort.
void require(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  fprintf(stderr, "%s:%d: rule broken\n", __FILE__, line);
  abort();
}

struct Answers {
  uint8_t flags;
  int chunk_calls;
  int chunks;          // registered
  int chunk_releases;  // given back
  int busy_releases;   // left to answer busy
  int anim_calls;
  int anims;
  int anim_unloads;
  const uint8_t* base;  // the package's bytes, which every member lies in
  uint64_t size;
};

Answers g;
ScriptLeafTargets g_targets;
AnimBankSlots g_animation;
int32_t g_slot_count;

bool inside(const uint8_t* data, uint64_t size) {
  return size == 0 || (data >= g.base && data <= g.base + g.size && size <= (uint64_t)(g.base + g.size - data));
}

ScriptLeafTargets* targets(void*, ScriptHost*) { return &g_targets; }
int ready(void*, ScriptHost*) { return 1; }

int chunk_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode* leaf, int32_t, int32_t* error) {
  require(inside(leaf->data, leaf->size));
  if (++g.chunk_calls == 2 && (g.flags & 2)) {
    *error = ZARN_EIO;
    return 0;
  }
  ++g.chunks;
  return 1;
}

int chunk_release(void*, ScriptHost*, ArchiveNode* leaf, void**, int32_t* error) {
  require(leaf != nullptr);
  if (g.busy_releases > 0) {
    --g.busy_releases;
    *error = ZARN_EBUSY;
    return 0;
  }
  ++g.chunk_releases;
  return 1;
}

int anim_load(AnimBankSlots*, int32_t, const uint8_t* bytes, uint64_t length, AnimLeafResult* result) {
  require(inside(bytes, length));
  if (++g.anim_calls == 1 && (g.flags & 8)) {
    result->error = ZARN_EINVAL;
    return 3;
  }
  ++g.anims;
  result->slot = 0;
  result->loaded = 1;
  return 0;
}

int anim_unload(AnimBankSlots*, int32_t, AnimUnloadResult* result) {
  ++g.anim_unloads;
  result->done = 1;
  return 1;
}

const AnimLeafOps kAnimOps = {anim_load, anim_unload};

// The "scr" and "anm" members as the read walks them: depth first into nested archives.
void count_members(const ArchiveNode* node, int* scripts, int* anims) {
  for (uint64_t i = 0; i < node->entry_count; ++i) {
    const ArchiveEntry& e = node->entries[i];
    if (e.node->is_archive) {
      count_members(e.node, scripts, anims);
    } else if (strncmp(e.name, "scr", 3) == 0) {
      ++*scripts;
    } else if (strncmp(e.name, "anm", 3) == 0) {
      ++*anims;
    }
  }
}

struct Sound {
  BankBlobTable blobs = {};
  BankSlotTable slots = {};
  SoundBankSlots keyed = {};

  explicit Sound(SoundInstanceRig* rig) {
    int error = 0;
    require(bank_blob_table_init(&blobs, rig->engine, 32, &error) == 1);
    require(bank_slot_table_init(&slots, &blobs, &rig->table, &rig->listeners, BANK_SLOT_HOST_SLOTS, &error) == 1);
    require(keyed_bank_table_init(&keyed.table, &keyed.owner, KEYED_BANK_FIRST_SLOT, KEYED_BANK_RECORDS, &error) == 1);
    sound_bank_slots_bind(&keyed, &slots);
  }
  ~Sound() {
    for (uint32_t i = 0; i < keyed.table.count; ++i) require(keyed.table.records[i].view == nullptr);
    int32_t done = 0;
    keyed_bank_table_destroy(&keyed.table, &done);
    require(done == 1);
    for (uint32_t i = 0; i < slots.count; ++i) require(slots.slots[i].state == 0 && slots.slots[i].blob_index == -1);
    int error = 0;
    require(bank_slot_table_destroy(&slots, &error) == 1);
    require(bank_blob_table_destroy(&blobs, &error) == 1);
  }
};

// Open, read (asked again after a refusal, as the course load does) and close.
void run(ScriptPackageQueue* q, ScriptPackageChannel* c, SoundBankSlots* sound, const uint8_t* data, size_t size,
         int32_t key) {
  int32_t error = 0;
  FileStatus status;
  const int opened = script_package_open(q, c, &status, &error);
  if (opened) {
    require(c->index != nullptr && c->request == nullptr);
    ArchiveNode* root = archive_index_root(c->index);
    require(root && root->size == size && memcmp(root->data, data, size) == 0);
    g.base = root->data;
    g.size = root->size;
    static uint8_t host_stand_in;
    ScriptHost* host = reinterpret_cast<ScriptHost*>(&host_stand_in);
    int read = 0;
    for (int i = 0; i < 3 && !read; ++i) read = script_package_read(q, c, &g_animation, sound, host, &key, &error);
    if (read) {
      int scripts = 0, anims = 0;
      if (root->is_archive) count_members(root, &scripts, &anims);
      require(g.chunks == scripts && g.anims == anims);
      require(script_package_read(q, c, &g_animation, sound, host, &key, &error) == 1);
    } else {
      require(error != 0);
    }
  } else {
    require(error != 0 && c->index == nullptr);
  }
  StepResult r = {};
  for (int i = 0; i < 16 && !r.done; ++i) script_package_close(q, c, nullptr, &r);
  require(r.done == 1 && script_package_channel_free(c) && c->id == -1);
  require(g.chunk_releases == g.chunks && g.anim_unloads == g.anims);
  require(script_package_queue_idle(q) && q->outstanding == 0 && q->reads->pool.in_use == 0);
}

void direct(SoundBankSlots* sound, const uint8_t* data, size_t size, int32_t key) {
  static uint8_t service_stand_in;  // never asked: the bytes are already there
  AsyncReadQueue reads = {};
  int32_t error = 0;
  require(async_read_queue_init(&reads, reinterpret_cast<FileService*>(&service_stand_in), &error));
  ScriptPackageQueue q;
  require(script_package_queue_init(&q, &reads) == 0);
  ScriptPackageChannel* c = &q.channels[SCRIPT_PACKAGE_FIRST_NUMBERED + 1];
  c->bytes = (uint8_t*)malloc(size ? size : 1);
  require(c->bytes != nullptr);
  if (size) memcpy(c->bytes, data, size);
  c->length = size;
  c->id = 7;
  snprintf(c->path, sizeof c->path, "data/scripts/scdat.big|data/scripts/%08d.big", 7);
  snprintf(c->index_name, sizeof c->index_name, "async%08d", 7);
  run(&q, c, sound, data, size, key);
  require(async_read_queue_shutdown(&reads, &error));
}

void served(SoundBankSlots* sound, const uint8_t* data, size_t size, int32_t key, bool shared) {
  ScriptArchive archive;
  archive.numbered_package(7, std::vector<uint8_t>(data, data + size));
  ScriptFiles files;
  require(files.start(archive, false));
  AsyncReadQueue reads = {};
  int32_t error = 0;
  require(async_read_queue_init(&reads, files.service, &error));
  ScriptPackageQueue q;
  require(script_package_queue_init(&q, &reads) == 0);
  SharedBuffer* buffer = nullptr;
  ScriptPackageChannel* c = nullptr;
  FileStatus status;
  if (shared) {
    buffer = shared_buffer_create(size + 16);
    require(buffer != nullptr);
    require(script_package_load_into(&q, 7, buffer, 16, size, &c, &status) == 1);
  } else {
    require(script_package_load_numbered(&q, 7, &c, &status) == 1);
  }
  run(&q, c, sound, data, size, key);
  if (buffer) {
    require(buffer->references.load() == 1);
    shared_buffer_release(&buffer);
  }
  require(async_read_queue_shutdown(&reads, &error));
  require(fuzz_files_stop(files));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SoundInstanceRig* rig = new SoundInstanceRig();
  static ScriptLeafOps ops = [] {
    ScriptLeafOps o = *script_leaf_ops_unbuilt();
    o.targets = targets;
    o.ready = ready;
    o.chunk_register = chunk_register;
    o.chunk_release = chunk_release;
    sound_bank_fill_leaf_ops(&o);
    return o;
  }();
  static const int64_t baseline = sound_memory_live();
  if (size < 2) return 0;
  script_leaf_ops_install(&ops);
  g = Answers{};
  g.flags = data[0];
  g.busy_releases = (data[0] & 4) ? 2 : 0;
  g_targets = ScriptLeafTargets{&g_animation, &kAnimOps, nullptr, &g_slot_count, 1};
  const int32_t key = data[1];
  {
    Sound sound(rig);
    if (data[0] & 1) {
      served(&sound.keyed, data + 2, size - 2, key, (data[0] & 16) != 0);
    } else {
      direct(&sound.keyed, data + 2, size - 2, key);
    }
  }
  require(rig->table.instances == nullptr && rig->records_in_use() == 0);
  require(sound_memory_live() == baseline);
  return 0;
}
