/*
 * Packs a draw packet and everything it points at into one aligned block, so the copy outlives the
 * caller's buffers. A table gives each kind its vertex stride, block size and vertex offset, and
 * copy_packet turns these into one size, takes the memory and redirects the copied pointers into
 * it. The arena is a linked list of chunks filled front to back: reset rewinds it without freeing,
 * which invalidates the copies made from it, and free returns the chunks. Heap copies take the
 * same path with a null arena and are released one by one.
 */
#include "vulkan/images/packet_arena.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/aligned.h"

namespace {

// The largest value that can take 15 more without wrapping.
const uint64_t kMaxRequest = UINT64_MAX - 15;

// Stride 0 marks kind 0, whose stride follows the program.
const PacketKindInfo kKinds[DRAW_PACKET_KINDS] = {
    {0, 0, 640, 0},     {24, 160, 800, 0},  {48, 160, 800, 0},   {20, 160, 800, 0},
    {16, 0, 640, 0},    {36, 160, 800, 0},  {36, 160, 800, 0},   {36, 160, 800, 0},
    {48, 2336, 2976, 0}, {28, 0, 640, 0},   {24, 96, 736, 1},    {20, 96, 736, 1},
    {16, 0, 640, 0},    {48, 2160, 2800, 0}, {60, 320, 960, 1},  {40, 2496, 3136, 0},
    {32, 1184, 1824, 0}, {40, 2480, 3120, 0}, {12, 240, 880, 0}, {40, 416, 1056, 0},
};

}  // namespace

// Returns the address of the pointer field, not the block, because copy_packet also needs the
// field's offset within the packet. Kinds 0, 4, 9 and 12 have none. The cases must agree with the
// non-zero block sizes in kKinds: a kind missing here would be copied without its block and
// without an error.
const void* const* packet_block_field(const DrawPacket* p) {
  if (!p) return nullptr;
  switch (p->kind) {
    case 1: case 2: return &p->blocks[DRAW_BLOCK_KIND1_2];
    case 3: return &p->blocks[DRAW_BLOCK_KIND3];
    case 5: case 6: case 7: return &p->blocks[DRAW_BLOCK_KIND5_7];
    case 8: return &p->blocks[DRAW_BLOCK_KIND8];
    case 10: return &p->block_kind10;
    case 11: return &p->block_kind11;
    case 13: return &p->blocks[DRAW_BLOCK_KIND13];
    case 14: return &p->blocks[DRAW_BLOCK_KIND14];
    case 15: return &p->blocks[DRAW_BLOCK_KIND15];
    case 16: return &p->blocks[DRAW_BLOCK_KIND16];
    case 17: return &p->blocks[DRAW_BLOCK_KIND17];
    case 18: return &p->blocks[DRAW_BLOCK_KIND18];
    case 19: return &p->blocks[DRAW_BLOCK_KIND19];
    default: return nullptr;
  }
}

namespace {

// Rounds up to 16; false when that overflows.
bool round16(uint64_t value, uint64_t* out) {
  // 72 becomes 80 and 80 stays 80; 0 stays 0.
  if (value > kMaxRequest) return false;
  *out = (value + 15) & ~(uint64_t)15;
  return true;
}

// The header is 32 bytes and the allocation is 16-byte aligned, so data starting right after the
// header is aligned too.
ArenaChunk* chunk_new(uint64_t capacity) {
  if (capacity > UINT64_MAX - sizeof(ArenaChunk)) return nullptr;
  ArenaChunk* chunk = (ArenaChunk*)platform_aligned_alloc(16, sizeof(ArenaChunk) + capacity);
  if (!chunk) return nullptr;
  chunk->next = nullptr;
  chunk->used = 0;
  chunk->capacity = capacity;
  chunk->reserved = 0;
  return chunk;
}

}  // namespace

const PacketKindInfo* packet_kind_info(uint32_t kind) {
  return kind < DRAW_PACKET_KINDS ? &kKinds[kind] : nullptr;
}

uint32_t packet_vertex_stride(const DrawPacket* packet) {
  if (!packet) return 0;
  if (packet->kind >= 1 && packet->kind < DRAW_PACKET_KINDS) return kKinds[packet->kind].stride;
  // Reached by kind 0 and by kinds beyond the table: 64 bytes for program 1, 48 for the rest.
  return packet->program == 1 ? 64 : 48;
}

uint32_t packet_texture_stages(const DrawPacket* packet) {
  if (!packet) return 0;
  // Only programs 15 to 21 honour the disabled bits. Program 16 with disabled value 2 gives 3 & ~2
  // = 1, so stage 0 alone remains; program 4 gives 7 whatever is disabled.
  const uint32_t disabled = packet->disabled_stages;
  switch (packet->program) {
    case 15: case 18: case 21: return 1u & ~disabled;
    case 16: case 17: case 19: case 20: return 3u & ~disabled;
    case 1: case 7: case 13: case 14: return 0;
    case 4: case 9: return 7;
    case 3: return 3;
    default: return 1;
  }
}

// Looks from the current chunk onwards and never back, so space left in a passed chunk stays
// unused until the next reset. A size of 0 returns an address without advancing, and the next
// request may get the same one.
void* packet_arena_alloc(PacketArena* arena, uint64_t size) {
  uint64_t need = 0;
  if (!arena || !round16(size, &need)) return nullptr;
  for (ArenaChunk* c = arena->current; c; c = c->next) {
    if (c->capacity - c->used >= need) {
      void* at = (unsigned char*)(c + 1) + c->used;
      c->used += need;
      arena->current = c;
      return at;
    }
  }
  // The need is a multiple of 16, so up to 4194304 bytes share a standard chunk, while 4194320
  // gets a chunk of exactly that size.
  const uint64_t capacity = need < PACKET_ARENA_CHUNK_BYTES + 16 ? PACKET_ARENA_CHUNK_BYTES : need;
  ArenaChunk* chunk = chunk_new(capacity);
  if (!chunk) return nullptr;
  // The new chunk goes at the end of the list, so that reset and free, which walk from head, reach
  // it.
  ArenaChunk* tail = arena->current ? arena->current : arena->head;
  if (!tail) {
    arena->head = chunk;
  } else {
    while (tail->next) tail = tail->next;
    tail->next = chunk;
  }
  chunk->used = need;
  arena->current = chunk;
  return chunk + 1;
}

// Chunks stay allocated for reuse; later allocations overwrite whatever earlier pointers still
// refer to.
void packet_arena_reset(PacketArena* arena) {
  if (!arena) return;
  for (ArenaChunk* c = arena->head; c; c = c->next) c->used = 0;
  arena->current = arena->head;
}

void packet_arena_free(PacketArena* arena) {
  if (!arena) return;
  ArenaChunk* c = arena->head;
  while (c) {
    ArenaChunk* next = c->next;
    platform_aligned_free(c);
    c = next;
  }
  arena->head = nullptr;
  arena->current = nullptr;
}

namespace {

// All checks come before the allocation and nothing can fail after it. The slot is written last,
// so a failed call leaves it null and uses up no arena space.
int copy_packet(PacketArena* arena, PacketCopy** slot, const DrawPacket* p, PacketVertexWriter write, void* context) {
  // Indices and their count must be both present or both absent. Vertices may be null only when a
  // writer supplies them.
  if (!slot || *slot || !p || (!write && !p->vertices) || p->vertex_count < 1 ||
      p->vertex_count > DRAW_PACKET_MAX_VERTICES || p->kind >= DRAW_PACKET_KINDS ||
      !p->indices != !p->index_count) {
    return ZARN_EINVAL;
  }
  const PacketKindInfo& info = kKinds[p->kind];
  const void* const* field = packet_block_field(p);
  if (field && !*field) return ZARN_EINVAL;
  if (info.extra && !p->extra) return ZARN_EINVAL;

  const uint64_t stride = packet_vertex_stride(p);
  const uint64_t vertex_bytes = stride * p->vertex_count;  // at most 64 x 65,536
  uint64_t vertex_padded = 0, index_padded = 0;
  // A kind 1 packet with 3 vertices and 3 indices has 72 vertex bytes, padded to 80. They start at
  // 800 and end at 880; 6 index bytes pad to 16, for a total of 896.
  if (!round16(vertex_bytes, &vertex_padded) || vertex_padded > UINT64_MAX - info.header_bytes) {
    return ZARN_EOVERFLOW;
  }
  const uint64_t vertex_end = info.header_bytes + vertex_padded;
  const uint64_t index_bytes = 2ull * p->index_count;
  if (!round16(index_bytes, &index_padded) || index_padded > UINT64_MAX - vertex_end) {
    return ZARN_EOVERFLOW;
  }
  const uint64_t total = vertex_end + index_padded;
  if (total > SIZE_MAX) return ZARN_EOVERFLOW;

  unsigned char* base = arena ? (unsigned char*)packet_arena_alloc(arena, total)
                              : (unsigned char*)platform_aligned_alloc(16, (size_t)total);
  if (!base) return ZARN_ENOMEM;
  PacketCopy* copy = (PacketCopy*)base;
  memcpy(&copy->packet, p, sizeof *p);
  copy->from_arena = arena ? 1 : 0;
  copy->reserved = 0;
  // Memory from a rewound arena still holds old data, so the unused fields are cleared explicitly.
  memset(copy->extra, 0, sizeof copy->extra);
  memset(copy->pad, 0, sizeof copy->pad);
  copy->vertex_copy = base + info.header_bytes;
  copy->index_copy = p->indices ? base + vertex_end : nullptr;
  // The writer must fill exactly vertex_count times stride bytes; the padding after them is left
  // unset.
  if (write) (*write)(context, copy->vertex_copy);
  else memcpy(copy->vertex_copy, p->vertices, (size_t)vertex_bytes);
  if (p->indices) memcpy(copy->index_copy, p->indices, (size_t)index_bytes);

  DrawPacket& out = copy->packet;
  out.vertices = copy->vertex_copy;
  out.indices = (const uint16_t*)copy->index_copy;
  // Pointers into the caller's memory are dropped, including blocks of other kinds. Only the block
  // and extra record copied below are set again.
  for (uint32_t i = 0; i < DRAW_BLOCK_COUNT; i++) out.blocks[i] = nullptr;
  out.block_kind10 = nullptr;
  out.block_kind11 = nullptr;
  out.extra = nullptr;
  if (field) {
    unsigned char* block = base + PACKET_COPY_BLOCK_OFFSET;
    memcpy(block, *field, info.block_bytes);
    // The same field of the copy: its offset within the packet is the original's.
    const size_t at = (size_t)((const unsigned char*)field - (const unsigned char*)p);
    memcpy((unsigned char*)&out + at, &block, sizeof block);
  }
  if (info.extra) {
    memcpy(copy->extra, p->extra, sizeof copy->extra);
    out.extra = copy->extra;
  }
  *slot = copy;
  return 0;
}

}  // namespace

int packet_arena_copy(PacketArena* arena, PacketCopy** slot, const DrawPacket* packet) {
  return copy_packet(arena, slot, packet, nullptr, nullptr);
}

int packet_arena_copy_written(PacketArena* arena, PacketCopy** slot, const DrawPacket* packet,
                              PacketVertexWriter write, void* context) {
  // Without this check a null writer would fall through to copying packet->vertices.
  if (!write) return ZARN_EINVAL;
  return copy_packet(arena, slot, packet, write, context);
}

int packet_copy_heap(PacketCopy** slot, const DrawPacket* packet) {
  return packet_arena_copy(nullptr, slot, packet);
}

void packet_copy_release(PacketCopy** slot) {
  if (!slot) return;
  PacketCopy* copy = *slot;
  *slot = nullptr;
  // An arena copy stays in place until its arena is reset or freed.
  if (copy && !copy->from_arena) platform_aligned_free(copy);
}

const DrawPacket* packet_copy_header(const PacketCopy* copy) {
  return copy ? &copy->packet : nullptr;
}
