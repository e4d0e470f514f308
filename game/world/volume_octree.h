// Collision volumes: a compact sphere octree stored in the world's data blocks. Each node
// is a sphere; its occupancy mask byte names the children that exist. Queries test spheres,
// boxes, triangles and other volumes against the leaf spheres and return push-out vectors.
// Masks may be stored run-length coded; the world's mask cache keeps the decoded masks of
// the most recently used volumes in fixed buffers, so no query allocates. Queries never
// change a volume, only the cache and their outputs. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  VOLUME_STORED_HEAD = 112,  // bytes before the level table
  VOLUME_LEVEL_SIZE = 12,
  VOLUME_MASK_SMALL_SLOTS = 10,
  VOLUME_MASK_LARGE_SLOTS = 2,
  VOLUME_MASK_SMALL_BYTES = 4681,   // 1 + 8 + 64 + 512 + 4096: four levels
  VOLUME_MASK_LARGE_BYTES = 37449,  // five levels
  VOLUME_MASK_LARGE_LEVELS = 5,     // volumes of this many levels or more take a large slot
};

struct VolumeLevel {
  float radius;        // of a node sphere at this depth, before the volume's scale
  float child_offset;  // from the parent centre along the corner direction
  uint32_t stride;     // child c of a node at pos sits at pos + (c + 1) * stride
};

struct VolumeMaskSlot {
  uint8_t* buffer;
  int32_t identity;  // -1 empty
  const uint8_t* data;
  uint64_t length;   // of the coded data
  uint64_t decoded;  // bytes decoded
  uint32_t users;
};

struct VolumeMaskCache {
  VolumeMaskSlot small[VOLUME_MASK_SMALL_SLOTS];
  VolumeMaskSlot large[VOLUME_MASK_LARGE_SLOTS];
  uint32_t small_cursor;
  uint32_t large_cursor;
  uint32_t initialised;
  uint64_t users;  // data blocks counted on the cache (UINT64_MAX is full)
};

struct VolumeOctree {
  float corners[8][4];  // child directions: x +1 by bit 2 of c, y by bit 1, z by bit 0; w 0
  float centre[4];      // root centre, w 1
  float base_centre[3];
  float box_a[3];
  float box_b[9];
  float box_c[9];
  float scale;
  VolumeLevel* levels;  // level count + 1 entries
  const uint8_t* masks;
  uint64_t mask_bytes;
  uint64_t node_count;  // 1 + 8 * the sum of the strides
  VolumeMaskCache* cache;
  int32_t identity;
  uint32_t level_count;
  uint32_t compressed;
  uint32_t cache_hint;
  uint32_t owned;  // the level table belongs to this record
};

struct VolumeSphere {
  float centre[4];  // w 1
  float radius;
};

// A main sphere and optional further spheres, at least one of which must also touch.
struct VolumeSphereSet {
  VolumeSphere main;
  const VolumeSphere* extra;
  uint32_t count;
  uint32_t capacity;
};

// Control byte c (signed): 0 ends, -128..-1 then -c literal bytes, 1..127 then one byte
// repeated c + 1 times. 0; 22 for data that ends early or a total other than expected; 132
// for output beyond the capacity.
int volume_rle_decode(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t capacity, uint64_t expected);

// Every allocation of the volume code: the cache's slot buffers at open and the records'
// level tables at parse and copy; nothing else allocates, so a query never does. Null
// restores the heap. Swap it only while no cache is open and no record owns levels: a
// block goes back to the table that made it.
struct VolumeAllocator {
  void* context;
  void* (*alloc)(void* context, uint64_t bytes);
  void (*release)(void* context, void* block);
};
const VolumeAllocator* volume_allocator_install(const VolumeAllocator* allocator);

int volume_mask_cache_open(VolumeMaskCache* cache);
int volume_mask_cache_close(VolumeMaskCache* cache);
// *hint: the slot tried first, replaced by the slot used. A slot reference, when asked
// for, adds a user that volume_mask_cache_put gives back.
int volume_mask_cache_get(VolumeMaskCache* cache, int32_t identity, uint32_t level_count, uint32_t* hint,
                          const uint8_t* data, uint64_t length, uint64_t decoded_length, const uint8_t** out_masks,
                          VolumeMaskSlot** out_slot);
void volume_mask_cache_put(VolumeMaskSlot* slot);
void volume_mask_cache_forget(VolumeMaskCache* cache, const uint8_t* data);

// The stored form: u32 first and second mask lengths, compressed flag, level count; root
// centre; 3, 9 and 9 copied floats; the level table; the mask bytes. The record keeps
// pointers into the stored bytes. *consumed = bytes of the stored volume.
int volume_octree_parse(VolumeOctree* record, int32_t identity, VolumeMaskCache* cache, const uint8_t* stored,
                        uint64_t length, uint64_t* consumed);
int volume_octree_copy(VolumeOctree* target, const VolumeOctree* source);
// Matrices are row-major with row vectors (translation in row 3).
int volume_octree_place(VolumeOctree* record, const float matrix[16], float scale);
int volume_octree_place_copy(VolumeOctree* target, const VolumeOctree* source, const float matrix[16], float scale);
void volume_octree_destroy(VolumeOctree* record);

int volume_octree_sphere_test(const VolumeOctree* record, const VolumeSphereSet* set, float push[4], float point[4],
                              int* hit);
int volume_octree_box_test(const VolumeOctree* record, const float box_min[4], const float box_max[4], float push[4],
                           float point[4], int* hit);
// 1 when the sphere has contact with the box: the outward normal, the point on the box
// face and the depth.
int volume_octree_box_node_step(const float centre[4], float radius, const float box_min[4], const float box_max[4],
                                float normal[4], float point[4], float* depth);
// normal: the triangle's unit normal.
int volume_octree_triangle_test(const VolumeOctree* record, const float a[4], const float b[4], const float c[4],
                                const float normal[4], float push[4], float point[4], int* hit);
// One-sided: no root-plane check and the normal is kept as given.
int volume_octree_triangle_sweep(const VolumeOctree* record, const float a[4], const float b[4], const float c[4],
                                 const float normal[4], float push[4], float point[4], int* hit);
int volume_octree_volume_test(const VolumeOctree* a, const VolumeOctree* b, float push[4], float point[4], int* hit);
