// The actor grid's ZARNWT01/02 block reader over outside bytes with a fixed capture
// identity. An accepted block must encode back to the same bytes, and a refused one must
// leave the grid empty; an accepted bucket block is opened as a stream, which holds its
// inventory bytes exactly or is not made at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "replay/actor_grid.h"
#include "replay/snapshot_stream.h"

namespace {

// The identity the seeds were written with.
const CaptureIdentity kIdentity = {5, 700, 42, 123456789, 9, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ActorGrid grid = {};
  const int rc = world_grid_block_read(data, size, &kIdentity, &grid);
  if (rc != 0) {
    if (grid.rows || grid.block || grid.row_count) abort();
    return 0;
  }
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (world_grid_block_write(&grid, &kIdentity, &out, &length) != 0) abort();
  if (length != size || memcmp(out, data, size) != 0) abort();
  free(out);
  if (grid.block) {
    SnapshotStream s;
    snapshot_stream_init(&s);
    const int opened = actor_bucket_block_open_stream(&grid, nullptr, &s);
    if (opened == 0 && s.used != load_le32(grid.block + 16)) abort();
    if (opened != 0 && s.data) abort();
    snapshot_stream_release(&s);
  }
  actor_grid_free(&grid);
  return 0;
}
