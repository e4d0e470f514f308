// The riders' SPMI contact block over outside bytes, validated against a fixed capture
// identity and a stream whose world table holds two loaded type-3 data blocks of four
// parts each, so that the references of the rows are resolved as a restore resolves them.
#include <stdint.h>
#include <stdlib.h>

#include "game/rider/contact/rider_world.h"
#include "game/world/world_data_block.h"
#include "replay/contact_block.h"

namespace {

// The identity the seeds were written with.
const CaptureIdentity kIdentity = {3, 9, 12, 500, 4, 1u | (2u << 3)};

struct Rig {
  uint8_t entries[2][4][16] = {};
  WorldDataBlock blocks[2] = {};
  RiderWorldOps ops = {};
  SnapshotStream stream = {};
  Rig() {
    ops = *rider_world_ops_unbuilt();
    ops.block_table = [](void*, const void* b, ContactDataTable* out) {
      const WorldDataBlock* k = static_cast<const WorldDataBlock*>(b);
      *out = {(uint32_t)k->table.type, (uint32_t)k->table.count, k->table.entries, 16};
      return 0;
    };
    rider_world_ops_install(&ops);
    snapshot_stream_init(&stream);
    if (snapshot_stream_alloc(&stream, 16) != 0) abort();
    for (int i = 0; i < 2; ++i) {
      WorldDataBlock& k = blocks[i];
      k.loaded = 1;
      k.registered = 1;
      k.refs = 1;
      k.type = 3;
      k.count = 4;
      k.table = {3, 4, entries[i]};
      uint32_t id = 0;
      if (snapshot_stream_add_world_ref(&stream, &k, &id) != 0) abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  uint64_t step = 0;
  uint32_t count = 0;
  const int rc = contact_block_validate(data, size, &kIdentity, &step, &count, &rig.stream);
  if (rc == 0 && (step == 0 || count == 0 || count > CONTACT_RIDERS_MAX)) abort();
  if (rc != 0 && (step != 0 || count != 0)) abort();
  return 0;
}
