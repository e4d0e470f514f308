/*
 * Copies a blob, turns its header offsets into region pointers, and for meshes and volumes builds
 * an array of entries over that copy. Loading runs in stages and marks the block loaded last, so a
 * failure part way leaves a partly filled block that the destroy call knows how to unwind.
 * Creating sets one reference and then loads; releasing the last one destroys and frees. Volume
 * blocks also count themselves as users of the mask cache, which cannot be freed while that count
 * is above zero.
 */
#include "game/world/world_data_block.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_bytes.h"
#include "host/common/status.h"

using namespace world_bytes;

namespace {

// An [at, at + bytes) range inside the blob.
int fits(uint64_t size, uint64_t at, uint64_t bytes) { return at <= size && size - at >= bytes; }

// Zero bytes gives null without touching *rc, so null alone is not a failure. *rc is written only
// when memory runs out and never cleared, which lets several calls share one variable.
uint8_t* copy_of(const uint8_t* p, uint64_t bytes, int* rc) {
  if (!bytes) return nullptr;
  uint8_t* c = (uint8_t*)malloc(bytes);
  if (!c) {
    *rc = ZARN_ENOMEM;
    return nullptr;
  }
  memcpy(c, p, bytes);
  return c;
}

// Fills one zeroed entry from the mesh at *at and moves *at to the end of its triangle records,
// where the next mesh must start. If a copy fails, those already made stay in the entry for the
// destroy call to free.
int mesh_parse(WorldDataBlock* b, WorldMeshEntry* m, uint64_t* at) {
  const uint8_t* blob = b->blob;
  uint64_t size = b->size, start = *at;
  if (!fits(size, start, WORLD_MESH_HEAD)) return ZARN_EINVAL;
  uint16_t tris;
  memcpy(&tris, blob + start, 2);
  uint32_t off[4];
  for (int i = 0; i < 4; ++i) {
    off[i] = u32_at(blob + start + 4 + 4 * i);
    // Offsets count from the mesh's own start, not the blob's. Each must land inside the blob even
    // when its array turns out empty.
    if (off[i] == WORLD_BLOCK_ABSENT || !fits(size, start + off[i], 0)) return ZARN_EINVAL;
  }
  uint64_t idx = start + off[0], grp = start + off[1], vtx = start + off[2], tri = start + off[3];
  uint64_t n = tris;
  if (!fits(size, tri, WORLD_MESH_TRIANGLE_SIZE * n) || !fits(size, idx, 3 * n)) return ZARN_EINVAL;
  m->triangles = tris;
  // Rounds up to groups of ten: 10 triangles give 0 groups, 11 give 2 and 25 give 3.
  m->group_count = n <= 10 ? 0 : (n + 9) / 10;
  uint64_t top = 0;
  // No vertex count is read from the head, so it comes from the indexes: 0 1 2 and 2 1 3 give 4.
  // The vertex range can be checked only after this, and the index range had to be checked before
  // it.
  for (uint64_t i = 0; i < 3 * n; ++i)
    if (blob[idx + i] + 1u > top) top = blob[idx + i] + 1u;
  m->vertex_count = top;
  if (!fits(size, grp, WORLD_MESH_GROUP_SIZE * m->group_count) || !fits(size, vtx, WORLD_MESH_VERTEX_SIZE * top))
    return ZARN_EINVAL;
  m->blob_indexes = blob + idx;
  m->blob_groups = blob + grp;
  m->blob_vertices = blob + vtx;
  m->blob_triangles = blob + tri;
  int rc = 0;
  m->indexes = copy_of(blob + idx, 3 * n, &rc);
  m->vertices = copy_of(blob + vtx, WORLD_MESH_VERTEX_SIZE * top, &rc);
  m->triangle_records = copy_of(blob + tri, WORLD_MESH_TRIANGLE_SIZE * n, &rc);
  m->groups = copy_of(blob + grp, WORLD_MESH_GROUP_SIZE * m->group_count, &rc);
  *at = tri + WORLD_MESH_TRIANGLE_SIZE * n;
  return rc;
}

}  // namespace

// Needs a zeroed block. After any failure past the blob's allocation the block must be destroyed
// before another load, because the blob it holds makes a second load refuse.
int world_data_block_load(WorldDataBlock* b, uint32_t row_word, VolumeMaskCache* holder, const uint8_t* blob,
                          uint64_t size) {
  if (!b || !blob || b->blob || b->loaded || b->holder || size < WORLD_BLOCK_HEAD) return ZARN_EINVAL;
  int16_t type;
  uint16_t count;
  memcpy(&type, blob, 2);
  memcpy(&count, blob + 2, 2);
  // Tested before anything is allocated, so a missing or full cache leaves the block untouched.
  if (type == WORLD_BLOCK_VOLUMES && count) {
    if (!holder || !holder->initialised) return ZARN_ENODEV;
    if (holder->users == UINT64_MAX) return ZARN_EOVERFLOW;
  }
  b->blob = (uint8_t*)malloc(size);
  if (!b->blob) return ZARN_ENOMEM;
  memcpy(b->blob, blob, size);
  b->size = size;
  b->type = type;
  b->count = count;
  for (int i = 0; i < 3; ++i) {
    uint32_t off = u32_at(b->blob + 4 + 4 * i);
    // An absent region stays null. An offset equal to the size passes as an empty region, so later
    // code still has to check the bytes left.
    if (off == WORLD_BLOCK_ABSENT) continue;
    if (off > size) return ZARN_EINVAL;
    b->region[i] = b->blob + off;
  }
  b->table.type = type;
  if (type != WORLD_BLOCK_MESHES && type != WORLD_BLOCK_VOLUMES) {
    b->table.count = count;
    b->table.entries = b->region[1];
    b->loaded = 1;
    return 0;
  }
  // Bytes from a region's start to the end of the blob; only valid for a region that is not null.
  auto left = [&](int r) { return (uint64_t)(b->blob + size - b->region[r]); };
  if (!b->region[1] || left(1) < 8) return ZARN_EINVAL;
  if (count && (!b->region[0] || !b->region[2])) return ZARN_EINVAL;
  uint64_t at = count ? (uint64_t)(b->region[0] - b->blob) : 0;
  if (type == WORLD_BLOCK_MESHES) {
    if (count && left(2) / 4 < count) return ZARN_EINVAL;
    if (count) {
      b->meshes = (WorldMeshEntry*)calloc(count, sizeof(WorldMeshEntry));
      if (!b->meshes) return ZARN_ENOMEM;
    }
    for (uint32_t i = 0; i < count; ++i) {
      int rc = mesh_parse(b, &b->meshes[i], &at);
      if (rc) return rc;
    }
    b->table.entries = b->meshes;
  } else {
    if (count) {
      // Dividing keeps the test free of overflow: 960 bytes left allow 3 volumes, 959 only 2.
      if (left(2) / WORLD_VOLUME_TAIL < count) return ZARN_EINVAL;
      b->volumes = (VolumeOctree*)calloc(count, sizeof(VolumeOctree));
      if (!b->volumes) return ZARN_ENOMEM;
      // The count and the holder pointer are set together, since the destroy call gives a user
      // back only when the holder is set.
      ++holder->users;
      b->holder = holder;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t used = 0;
      // Volumes lie back to back, so each one's consumed size gives the start of the next.
      int rc = volume_octree_parse(&b->volumes[i], (int32_t)row_word, holder, b->blob + at, size - at, &used);
      if (rc) return rc;
      ++b->volumes_parsed;
      at += used;
    }
    b->table.entries = b->volumes;
  }
  b->table.count = count;
  b->loaded = 1;
  return 0;
}

int world_data_block_create(WorldDataBlock** out, VolumeMaskCache* holder, uint32_t row_word, const uint8_t* blob,
                            uint64_t size) {
  if (!out || *out || !blob || size < WORLD_BLOCK_HEAD) return ZARN_EINVAL;
  int16_t type;
  uint16_t count;
  memcpy(&type, blob, 2);
  memcpy(&count, blob + 2, 2);
  if (type != WORLD_BLOCK_VOLUMES || !count) return ZARN_EILSEQ;
  WorldDataBlock* b = (WorldDataBlock*)calloc(1, sizeof *b);
  if (!b) return ZARN_ENOMEM;
  // The reference and *out are set before loading so that the caller can release a block whose
  // load failed.
  b->refs = 1;
  *out = b;
  return world_data_block_load(b, row_word, holder, blob, size);
}

const WorldDataTable* world_data_block_table_get(const WorldDataBlock* b) {
  return b && b->loaded ? &b->table : nullptr;
}

int world_data_block_retain(WorldDataBlock* b) {
  if (!b || !b->loaded) return ZARN_EINVAL;
  if (b->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  ++b->refs;
  return 0;
}

// The last release also frees the block itself, so an unregistered block must be a heap allocation
// of its own. A registered one is left intact at zero references.
void world_data_block_release(WorldDataBlock* b) {
  if (!b || !b->refs) return;
  if (--b->refs || b->registered) return;
  world_data_block_destroy(b);
  free(b);
}

int world_data_block_destroy(WorldDataBlock* b) {
  if (!b) return 0;
  if (b->refs) return 0;
  for (uint64_t i = 0; b->volumes && i < b->count; ++i) {
    // The cache must drop its entry while the mask bytes still exist: slots remember the data
    // pointer, and the blob it points into is freed below.
    if (b->holder && b->volumes[i].masks) volume_mask_cache_forget(b->holder, b->volumes[i].masks);
    volume_octree_destroy(&b->volumes[i]);
  }
  if (b->holder && b->holder->users) --b->holder->users;
  for (uint64_t i = 0; b->meshes && i < b->count; ++i) {
    free(b->meshes[i].indexes);
    free(b->meshes[i].vertices);
    free(b->meshes[i].triangle_records);
    free(b->meshes[i].groups);
  }
  free(b->meshes);
  free(b->volumes);
  free(b->blob);
  // Zeroing clears the pointers just freed and lets the same block be loaded again.
  memset(b, 0, sizeof *b);
  return 1;
}

int world_data_block_volume_info(const WorldDataBlock* b, int32_t* word, const uint8_t** blob, uint64_t* size) {
  if (!b || !word || !blob || !size || !b->loaded || b->type != WORLD_BLOCK_VOLUMES || !b->count ||
      b->volumes_parsed != b->count)
    return ZARN_EINVAL;
  *word = b->volumes[0].identity;
  *blob = b->blob;
  *size = b->size;
  return 0;
}

// The outputs that were given are cleared first, so a failure leaves them at zero. The data
// pointer is the block's own blob and dies with it.
int world_data_block_serialize(const WorldDataBlock* b, uint32_t* kind, const uint8_t** data, uint64_t* length) {
  if (kind) *kind = 0;
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!kind || !data || !length) return ZARN_EINVAL;
  int32_t word = 0;
  int rc = world_data_block_volume_info(b, &word, data, length);
  if (rc) return rc;
  *kind = (uint32_t)word;
  return 0;
}

// Works on a local pointer and fills *holder only on success.
int world_data_block_from_bytes(WorldDataBlock** holder, VolumeMaskCache* registry, uint32_t kind,
                                const uint8_t* bytes, uint64_t length) {
  if (!holder || *holder || !registry || !bytes || length < WORLD_BLOCK_HEAD) return ZARN_EINVAL;
  if (!registry->initialised) return ZARN_ENODEV;
  WorldDataBlock* b = nullptr;
  int rc = world_data_block_create(&b, registry, kind, bytes, length);
  // Offsets and volumes that do not parse are a damaged record, not a bad argument.
  if (rc == ZARN_EINVAL) rc = ZARN_EILSEQ;
  if (rc == 0 && b->volumes_parsed != b->count) rc = ZARN_EILSEQ;
  if (rc) {
    // Null if creation failed before allocating, which release accepts; otherwise this drops the
    // only reference and frees the partial block.
    world_data_block_release(b);
    return rc;
  }
  *holder = b;
  return 0;
}

int world_property_registry_init(VolumeMaskCache* registry) {
  if (!registry) return ZARN_EINVAL;
  if (registry->initialised) return ZARN_EBUSY;
  int rc = volume_mask_cache_open(registry);
  return rc == ZARN_EINVAL ? ZARN_EBUSY : rc;
}

// A registry that is not set up counts as already freed and returns 0.
int world_property_registry_free(VolumeMaskCache* registry) {
  if (!registry) return ZARN_EINVAL;
  if (!registry->initialised) return 0;
  if (registry->users) return ZARN_EBUSY;
  return volume_mask_cache_close(registry);
}
