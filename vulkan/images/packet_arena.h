// Deep copies of draw packets: the packet, its kind's block, its extra record, vertices and
// indices in one block, taken from a chunked arena (the batcher's, on the engine thread) or
// from the heap (the frame capture's, on the host thread). No lock and no owner check: the
// owner of an arena is the only thread that touches it.
#pragma once

#include <stdint.h>

#include "vulkan/images/draw_packet.h"

enum : uint64_t {
  PACKET_ARENA_CHUNK_BYTES = 4194304,
  PACKET_COPY_BLOCK_OFFSET = 640,
};

// A copy can stand wherever a DrawPacket is expected: it begins with one, whose data
// pointers point into the copy.
struct PacketCopy {
  DrawPacket packet;
  void* vertex_copy;
  void* index_copy;  // null without indices
  uint32_t from_arena;
  uint32_t reserved;
  uint8_t extra[32];
  uint8_t pad[8];
  // The kind's block follows at 640, then the vertices at the kind's header size, then the
  // indices, each padded to 16 bytes.
};
static_assert(sizeof(PacketCopy) == PACKET_COPY_BLOCK_OFFSET, "the block starts at 640");

struct ArenaChunk {
  ArenaChunk* next;
  uint64_t used;
  uint64_t capacity;
  uint64_t reserved;
  // capacity bytes of data follow
};
static_assert(sizeof(ArenaChunk) == 32, "chunk header is 32 bytes");

struct PacketArena {
  ArenaChunk* head;
  ArenaChunk* current;
};

// Per kind: bytes per vertex (kind 0 and out-of-range kinds by program), block size and
// where the vertex data starts in a copy.
struct PacketKindInfo {
  uint32_t stride;
  uint32_t block_bytes;
  uint32_t header_bytes;
  uint32_t extra;  // carries the 32-byte extra record
};
const PacketKindInfo* packet_kind_info(uint32_t kind);
// The packet field that points at its kind's block; null for kinds without one.
const void* const* packet_block_field(const DrawPacket* packet);

// 0 and *slot holds the copy; 22 a malformed packet or a full slot; 132 a size overflow;
// 12 no memory. arena null: a heap copy.
int packet_arena_copy(PacketArena* arena, PacketCopy** slot, const DrawPacket* packet);
// The same copy with the vertices written in place by write(context, to) rather than copied
// from packet->vertices (which may be null): vertex_count vertices of the packet's stride.
// The writer runs only once the copy is taken, and cannot fail; 22 without a writer.
typedef void (*PacketVertexWriter)(void* context, void* to);
int packet_arena_copy_written(PacketArena* arena, PacketCopy** slot, const DrawPacket* packet,
                              PacketVertexWriter write, void* context);
int packet_copy_heap(PacketCopy** slot, const DrawPacket* packet);
// 16-byte-aligned memory, or null.
void* packet_arena_alloc(PacketArena* arena, uint64_t size);
void packet_arena_reset(PacketArena* arena);
void packet_arena_free(PacketArena* arena);
// Frees a heap copy; arena copies belong to their arena. The slot is cleared either way.
void packet_copy_release(PacketCopy** slot);
const DrawPacket* packet_copy_header(const PacketCopy* copy);
uint32_t packet_vertex_stride(const DrawPacket* packet);
// Bit i: texture stage i is sampled by the packet's program.
uint32_t packet_texture_stages(const DrawPacket* packet);

// The names the game graphics call them by.
static inline int draw_packet_arena_copy(PacketArena* arena, PacketCopy** slot, const DrawPacket* packet) {
  return packet_arena_copy(arena, slot, packet);
}
static inline void draw_packet_arena_rewind(PacketArena* arena) { packet_arena_reset(arena); }
static inline void draw_packet_arena_trim(PacketArena* arena) { packet_arena_free(arena); }
static inline const DrawPacket* draw_packet_arena_packet(const PacketCopy* copy) {
  return packet_copy_header(copy);
}
static inline void draw_packet_arena_release(PacketCopy** slot) { packet_copy_release(slot); }
