/*
 * Gives a draw its GPU resources and takes them back: vertex, index, uniform and payload bytes, a
 * framebuffer, samplers and a descriptor set. Between draw_arenas_claim and draw_arenas_release,
 * batched draws bump-allocate from two shared arenas; what does not fit there, like the data of an
 * unbatched draw, goes to a pooled buffer or one owned by the DrawState. Each placement records
 * its buffer and offset in the DrawState, and draw_descriptor_prepare reads those records, so
 * buffers and samplers have to be ready before it runs. draw_state_release uses the same records
 * to choose between dropping a reference, freeing a pool entry and destroying an object. Cached
 * framebuffers and samplers live in RuntimeDraw and are replaced to make room only while their
 * refs is 0.
 */
#include "vulkan/draw/draw_resources.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/packet_arena.h"

namespace {

const uint32_t kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
const uint32_t kHostCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

int native(VulkanDevice* device, VkResult r, const char* label) {
  return vk_failure_record_native(device, r, label, nullptr);
}

// Rounds up by division, so the alignment need not be a power of two; vertex data passes its
// stride. With alignment 20, 50 becomes (50 + 19) / 20 * 20 = 60. Alignments 0 and 1 return the
// value as it is, which also avoids dividing by zero.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  if (alignment < 2) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// Saturates at the maximum instead of wrapping to 0.
void count_up(uint64_t* counter) {
  if (*counter != UINT64_MAX) (*counter)++;
}

// Builds a little-endian value byte by byte, so p may be unaligned. Eight bytes must be readable
// at p.
uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Has to list the same kinds for which draw_payload_size returns a nonzero size. A kind with a
// size but no entry here would get null from draw_payload_data, and draw_payload_place would then
// return ZARN_VK_BAD_ARGUMENT.
bool has_payload(uint32_t kind) { return kind == 8 || kind == 10 || kind == 11 || (kind >= 13 && kind <= 19); }

// Indexed by pool class, so the order must follow the POOL_ constants. The uniform block and the
// payload are separate classes with the same usage.
const VkBufferUsageFlags kClassUsage[POOL_CLASSES] = {
    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
    VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
};

// Writes bytes at offset 0 of a pooled buffer (the best-fitting free one) or of the
// state's own buffer. best_fit: the vertex and index rule; otherwise the first free entry.
int pooled_write(VulkanDevice* device, DrawState* state, uint32_t cls, const void* source, uint64_t length,
                 bool pool_allowed, bool best_fit) {
  RuntimeDraw* draw = state->runtime;
  PooledBuffer* pick = nullptr;
  if (draw && pool_allowed) {
    PooledBuffer* pool = draw->pools[cls];
    // Takes the smallest free buffer that already holds the bytes. With free buffers of 4096, 1024
    // and 2048 bytes and a length of 1500, the 2048 one is picked.
    if (best_fit) {
      for (uint32_t i = 0; i < POOLED_BUFFERS; i++) {
        PooledBuffer* e = &pool[i];
        if (!e->in_use && e->allocated && e->buffer.size >= length && (!pick || e->buffer.size < pick->buffer.size)) {
          pick = e;
        }
      }
      // Nothing free is large enough, so an entry without a buffer comes next; this leaves the
      // existing smaller buffers intact for later draws.
      for (uint32_t i = 0; i < POOLED_BUFFERS && !pick; i++) {
        if (!pool[i].in_use && !pool[i].allocated) pick = &pool[i];
      }
      // All free entries now hold buffers that are too small. The largest is picked, then closed
      // and reopened at the new length below. If no entry is free, pick stays null and the state's
      // own buffer is used.
      PooledBuffer* largest = nullptr;
      for (uint32_t i = 0; i < POOLED_BUFFERS && !pick; i++) {
        PooledBuffer* e = &pool[i];
        if (!e->in_use && e->allocated && (!largest || e->buffer.size > largest->buffer.size)) largest = e;
      }
      if (!pick) pick = largest;
    } else {
      // Size plays no part here; a buffer that turns out too small is reopened below.
      for (uint32_t i = 0; i < POOLED_BUFFERS && !pick; i++) {
        if (!pool[i].in_use) pick = &pool[i];
      }
    }
  }
  VulkanBuffer* target = &state->own[cls];
  if (pick) {
    // Claimed before any step that can fail, so that draw_state_release finds the entry through
    // state->pooled and frees it after an error too.
    pick->in_use = 1;
    state->pooled[cls] = pick;
    if (pick->allocated && pick->buffer.size < length) {
      int rc = zarn_vk_buffer_close(device, &pick->buffer);
      // Cleared even when the close fails. draw_state_release closes a pooled buffer that is still
      // open but no longer marked allocated.
      pick->allocated = 0;
      if (rc) return rc;
    }
    if (!pick->allocated) {
      int rc = zarn_vk_buffer_open(device, &pick->buffer, length, kClassUsage[cls], kHostVisible, kHostCoherent);
      if (rc) return rc;
      pick->allocated = 1;
    }
    target = &pick->buffer;
  } else {
    // A buffer opened here serves this draw alone, and draw_state_release closes it.
    int rc = zarn_vk_buffer_open(device, target, length, kClassUsage[cls], kHostVisible, kHostCoherent);
    if (rc) return rc;
  }
  // Set only once the buffer is open, since later steps take a non-null entry in buffers as a
  // usable one.
  state->buffers[cls] = target;
  state->offsets[cls] = 0;
  return zarn_vk_buffer_write(device, target, 0, source, length);
}

// Bump allocation in the uniform arena; false when it does not fit (overflow flagged).
bool uniform_bump(VulkanDevice* device, RuntimeDraw* draw, uint64_t length, uint64_t* offset) {
  DrawArena* a = &draw->uniform_arena;
  uint64_t align = device->properties.limits.minUniformBufferOffsetAlignment;
  // Vulkan requires dynamic uniform offsets to be multiples of the device limit; this code never
  // goes below 16. With a limit of 64 and bump at 260, the slot starts at 320, and a 256-byte
  // block moves bump to 576.
  if (align < 16) align = 16;
  const uint64_t at = align_up(a->bump, align);
  // The size test comes first so that the subtraction cannot wrap, and at + length is never
  // computed for a block that does not fit.
  if (a->buffer.size < length || a->buffer.size - length < at) {
    // Remembered until draw_arenas_release, which closes the arena so that the next claim can open
    // a larger one.
    a->overflow = 1;
    return false;
  }
  a->bump = at + length;
  *offset = at;
  return true;
}

// The bytes at a fresh slot of the uniform arena; *placed stays false when it is full.
int uniform_arena_write(VulkanDevice* device, RuntimeDraw* draw, const void* data, uint64_t length,
                        uint64_t* offset, bool* placed) {
  // A full arena is not an error: the caller sees placed still false and falls back to a pooled or
  // own buffer.
  if (!uniform_bump(device, draw, length, offset)) return ZARN_VK_OK;
  int rc = zarn_vk_buffer_write(device, &draw->uniform_arena.buffer, *offset, data, length);
  if (rc) return rc;
  *placed = true;
  return ZARN_VK_OK;
}

// Where a uniform block ends up: its arena slot, or (counted for a batched draw) a pooled
// or own buffer.
int uniform_finish(VulkanDevice* device, DrawState* state, uint32_t cls, bool placed, uint64_t offset,
                   const void* data, uint64_t length, int batched) {
  // The arena buffer is shared by many draws, so in_arena marks that this state does not own it.
  // The flag also makes the state a candidate for descriptor sharing.
  if (placed) {
    state->buffers[cls] = &state->runtime->uniform_arena.buffer;
    state->offsets[cls] = offset;
    state->in_arena[cls] = 1;
    return ZARN_VK_OK;
  }
  // Also counts batched draws that found no open arena, not just those that met a full one.
  if (batched) count_up(&device->uniform_arena_fallbacks);
  return pooled_write(device, state, cls, data, length, true, false);
}

// True only while a batch holds the arenas. The open test is needed because open_arena may succeed
// without opening a buffer when the budget is short.
bool arena_ready(const RuntimeDraw* draw, const DrawArena* arena) {
  return draw && draw->batch && arena->buffer.open;
}

// Forgets all cached geometry by zeroing the slots and rewinding the cache region; the shadow
// bytes can stay because no slot refers to them. Offsets handed out earlier become reusable, so
// this runs at claim time, before the new batch has placed anything.
void geometry_reset(RuntimeDraw* draw) {
  GeometryCache* g = draw->geometry;
  memset(g->slots, 0, sizeof g->slots);
  g->used = 0;
  g->full = 0;
  count_up(&draw->geometry_resets);
}

// Returns ZARN_VK_OK with *created false both when the arena was already open and when the budget
// is too tight. Callers must test buffer.open to learn whether there is an arena.
int open_arena(VulkanDevice* device, DrawArena* arena, VkBufferUsageFlags usage, bool* created) {
  *created = false;
  if (arena->buffer.open) return ZARN_VK_OK;
  // Yields 0 when the reservation has reached the budget, where a plain unsigned subtraction would
  // wrap to a huge value.
  const uint64_t headroom =
      device->budget_bytes > device->reserved_bytes ? device->budget_bytes - device->reserved_bytes : 0;
  // An arena may take at most half of what is left. With 100 MiB of budget and 40 MiB reserved, a
  // 30 MiB target is opened, while a 31 MiB one is skipped and draws use the pools.
  if (headroom / 2 < arena->target) return ZARN_VK_OK;
  int rc = zarn_vk_buffer_open(device, &arena->buffer, arena->target, usage, kHostVisible, kHostCoherent);
  if (rc) return rc;
  *created = true;
  return ZARN_VK_OK;
}

// Reads counters only, not the cache itself, so it may run after the cache has been freed.
void geometry_line(const VulkanDevice* device, const RuntimeDraw* draw) {
  if (!device->gpu_timing_enabled || !draw->geometry_stored_bytes) return;
  fprintf(stderr, "NATIVE_GEOMETRY_CACHE local=%u hits=%llu saved_bytes=%llu stored_bytes=%llu resets=%llu\n",
          draw->geometry_local, (unsigned long long)draw->geometry_hits,
          (unsigned long long)draw->geometry_saved_bytes, (unsigned long long)draw->geometry_stored_bytes,
          (unsigned long long)draw->geometry_resets);
}

// The slots hold offsets into this buffer, so cache and buffer have to go together. A null
// geometry makes geometry_cache_place use plain bump allocation.
void vertex_arena_drop(VulkanDevice* device, RuntimeDraw* draw) {
  if (draw->vertex_arena.buffer.open) zarn_vk_buffer_close(device, &draw->vertex_arena.buffer);
  free(draw->geometry);
  draw->geometry = nullptr;
}

// Turns -0.0f into 0.0f, as the two compare equal. Their bit patterns differ, so without this two
// equal samplers would hash to different tags.
float positive_zero(float v) { return v == 0.0f ? 0.0f : v; }

uint32_t float_bits(float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return bits;
}

// Confirms a tag match, since different settings can share a hash. max_anisotropy is left out
// because it follows from anisotropy: the same value when positive, otherwise 1.
bool sampler_equal(const SamplerEntry& e, const DrawSamplerEffective& d) {
  return e.min_filter == d.min_filter && e.mag_filter == d.mag_filter && e.mipmap_mode == d.mipmap_mode &&
         e.address_u == d.address_u && e.address_v == d.address_v && e.min_lod == d.min_lod &&
         e.max_lod == d.max_lod && e.lod_bias == d.lod_bias && e.anisotropy == d.anisotropy;
}

int sampler_create(VulkanDevice* device, const DrawSamplerEffective& d, VkSampler* out) {
  VkSamplerCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = (VkFilter)d.mag_filter;
  info.minFilter = (VkFilter)d.min_filter;
  info.mipmapMode = (VkSamplerMipmapMode)d.mipmap_mode;
  info.addressModeU = (VkSamplerAddressMode)d.address_u;
  info.addressModeV = (VkSamplerAddressMode)d.address_v;
  // Fixed for all samplers, like the border colour, so neither has to be part of the cache key.
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.mipLodBias = d.lod_bias;
  info.anisotropyEnable = d.anisotropy > 0.0f;
  info.maxAnisotropy = d.max_anisotropy;
  info.minLod = d.min_lod;
  info.maxLod = d.max_lod;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkResult r = vk_dispatch()->vkCreateSampler(device->device, &info, nullptr, out);
  // The handle is nulled on failure because draw_state_release destroys any non-null sampler that
  // has no cache entry.
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return native(device, r, "runtime draw sampler");
  }
  return ZARN_VK_OK;
}

// A null view matches nothing. Without that test it would match the unused depth and resolve
// fields, which are null as well.
bool framebuffer_uses(const FramebufferEntry& e, VkImageView view) {
  return e.framebuffer && view &&
         (e.color_view == view || e.depth_view == view || e.color_resolve_view == view ||
          e.depth_resolve_view == view);
}

// Zeroing the entry also marks it vacant, because a null framebuffer is what the lookup and the
// search for a free entry test.
void framebuffer_entry_destroy(VulkanDevice* device, FramebufferEntry* e) {
  if (e->framebuffer) vk_dispatch()->vkDestroyFramebuffer(device->device, e->framebuffer, nullptr);
  memset(e, 0, sizeof *e);
}

// Gives the state a descriptor set from a pool that holds exactly one. A pool in single_pools is
// reset and kept when the draw is released; with no free entry, or no RuntimeDraw, the state gets
// its own pool, which is destroyed instead.
int descriptor_single_pool(VulkanDevice* device, DrawState* state) {
  // Room for the largest set: three stage textures plus the uniform block and the payload.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2}};
  VkDescriptorPoolCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = 1;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  const VulkanDispatch* vk = vk_dispatch();
  RuntimeDraw* draw = state->runtime;
  SingleDescriptorPool* entry = nullptr;
  for (uint32_t i = 0; draw && i < SINGLE_DESCRIPTOR_POOLS && !entry; i++) {
    if (!draw->single_pools[i].in_use) entry = &draw->single_pools[i];
  }
  VkDescriptorPool* pool = entry ? &entry->pool : &state->descriptor_pool;
  // A reused entry already has its pool, which was reset on release, so only the set is allocated.
  if (!*pool) {
    VkResult r = vk->vkCreateDescriptorPool(device->device, &info, nullptr, pool);
    if (r != VK_SUCCESS) {
      *pool = VK_NULL_HANDLE;
      return native(device, r, "runtime draw descriptor pool");
    }
  }
  // Done after the pool exists, so a failed creation leaves the entry free, and before the
  // allocation, so a failure there still lets draw_state_release reset the pool.
  if (entry) {
    entry->in_use = 1;
    state->pool_entry = entry;
  }
  VkDescriptorSetAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = *pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &state->set_layout;
  VkResult r = vk->vkAllocateDescriptorSets(device->device, &alloc, &state->descriptor_set);
  if (r != VK_SUCCESS) {
    state->descriptor_set = VK_NULL_HANDLE;
    return native(device, r, "runtime draw descriptor");
  }
  return ZARN_VK_OK;
}

// Picks a share table slot from key_hash and the serial and sampler of each active stage. Two
// different draws may land on the same slot; draw_descriptor_shareable compares the real values,
// so a collision costs only a new set.
uint32_t share_slot(const DrawState* state, uint64_t key_hash) {
  uint64_t v = key_hash;
  for (uint32_t i = 0; i < 3; i++) {
    if (!(state->stage_mask & (1u << i))) continue;
    v = (state->stage_serials[i] ^ (uint64_t)state->samplers[i] ^ v) * 0x9E3779B97F4A7C15ull;
  }
  // Folds the high half into the low half before the modulo, so that the upper bits of the product
  // count too.
  return (uint32_t)(((v >> 32) ^ v) % SHARE_SLOTS);
}

// A set from the batch pool; 0 with *set, *shared when taken from the share table.
int descriptor_batch_set(VulkanDevice* device, DrawState* state, uint64_t key_hash, bool* shared) {
  *shared = false;
  RuntimeDraw* draw = state->runtime;
  // Bits 0 to 2 are the active stages and bit 3 says there is a payload. Stages 0 and 1 with a
  // payload give 3 | 8 = 11. Sets of one class have the same bindings and can be reused for each
  // other.
  const uint32_t cls = state->stage_mask | (has_payload(state->packet.kind) ? 8u : 0u);
  BatchLayoutClass* c = &draw->classes[cls & (LAYOUT_CLASSES - 1)];
  // Created on first use and kept until draw_resources_destroy, because the sets allocated with it
  // are reused across batches.
  if (!c->layout) {
    int rc = draw_set_layout_create(device, state, &c->layout);
    if (rc) return rc;
  }
  // Sharing needs the uniform block in the arena: then both draws read the same buffer, and their
  // different positions are given as dynamic offsets at bind time.
  if (state->in_arena[POOL_UNIFORM]) {
    const uint32_t slot = share_slot(state, key_hash);
    state->share_slot = slot;
    const DrawState* registered = draw->share[slot];
    if (draw_descriptor_shareable(registered, state)) {
      state->descriptor_set = registered->descriptor_set;
      // Tells draw_state_release that the set belongs to the batch pool, so it must not be freed
      // with this state.
      state->batch_set = 1;
      if (device->gpu_timing_enabled) count_up(&draw->sets_shared);
      *shared = true;
      return ZARN_VK_OK;
    }
  }
  // Takes a set left from an earlier batch. Only free_head moves on; the node stays in the
  // all_head list, from which draw_arenas_claim starts the next batch.
  if (c->free_head) {
    state->descriptor_set = c->free_head->set;
    c->free_head = c->free_head->next;
    count_up(&draw->sets_reused);
  } else {
    VkDescriptorSetAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = draw->batch_pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &c->layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkResult r = vk_dispatch()->vkAllocateDescriptorSets(device->device, &alloc, &set);
    if (r != VK_SUCCESS) return native(device, r, "batch draw descriptor");
    // draw_descriptor_prepare has checked that batch_sets is below BATCH_SET_NODES. A failed
    // allocation returns before this line, so it uses up no node.
    BatchSetNode* node = &draw->nodes[draw->batch_sets++];
    node->set = set;
    node->next = nullptr;
    if (c->all_tail) {
      c->all_tail->next = node;
    } else {
      c->all_head = node;
    }
    c->all_tail = node;
    count_up(&draw->sets_allocated);
    state->descriptor_set = set;
  }
  state->batch_set = 1;
  // Registers this draw for later ones and replaces whatever held the slot. The table keeps a
  // plain pointer to the state and is cleared at the next claim.
  if (state->in_arena[POOL_UNIFORM]) draw->share[state->share_slot] = state;
  return ZARN_VK_OK;
}

}  // namespace

// An unset value means on. Otherwise only the exact text "1" does: "0" and "true" both turn the
// cache off.
int geometry_cache_switch(const char* value) { return !value || strcmp(value, "1") == 0; }

// Places geometry in the vertex arena, with a cache at its start that survives from batch to
// batch. The first sight of some bytes only puts their tag in a slot, the second stores them in
// the cache region, and later ones reuse that copy. Other data gets a bump slot valid for this
// batch. ZARN_VK_OK with *out_placed 0 means there is no room or no arena, and the caller must
// place the bytes elsewhere.
int geometry_cache_place(VulkanDevice* device, RuntimeDraw* draw, const void* source, uint64_t length,
                         uint64_t alignment, uint64_t* out_offset, uint32_t* out_placed) {
  // The outputs are cleared before the arguments are checked, so they are defined on each return.
  if (out_offset) *out_offset = 0;
  if (out_placed) *out_placed = 0;
  if (!device || !draw || !source || !length || !out_offset || !out_placed) return ZARN_VK_BAD_ARGUMENT;
  DrawArena* arena = &draw->vertex_arena;
  if (!arena->buffer.open) return ZARN_VK_OK;
  const uint8_t* bytes = (const uint8_t*)source;
  GeometryCache* g = draw->geometry;
  if (g && length >= GEOMETRY_MIN_BYTES && length <= GEOMETRY_MAX_BYTES) {
    // Samples eight bytes at the start, the middle and the end rather than hashing everything; the
    // memcmp below settles equality. The middle read requires a length of at least 16, so
    // GEOMETRY_MIN_BYTES must not be lower.
    uint64_t h = (length ^ load64(bytes)) * 0x9E3779B185EBCA87ull;
    h = ((h ^ load64(bytes + length / 2) ^ alignment) * 0xC2B2AE3D27D4EB4Full);
    h = (h ^ load64(bytes + length - 8)) * 0x165667B19E3779F9ull;
    h ^= h >> 32;
    GeometrySlot* slot = &g->slots[(uint32_t)(h >> 1) % GEOMETRY_SLOTS];
    // The set low bit keeps the tag from being 0, so a zeroed slot cannot match. The slot index
    // leaves that bit out.
    const uint64_t tag = h | 1;
    if (slot->tag == tag && slot->length) {
      // When the tag matches but the content differs, the slot keeps its first owner and the new
      // bytes go to the bump area.
      if (slot->length == length && slot->alignment == alignment &&
          memcmp(g->shadow + slot->offset, bytes, length) == 0) {
        *out_offset = slot->offset;
        *out_placed = 1;
        count_up(&draw->geometry_hits);
        draw->geometry_saved_bytes += length;
        return ZARN_VK_OK;
      }
    } else if (slot->tag == tag) {
      // Second sight: the tag is known but length is still 0, so nothing has been stored yet.
      if (!g->full) {
        const uint64_t at = align_up(g->used, alignment);
        // The subtraction relies on GEOMETRY_MAX_BYTES not exceeding GEOMETRY_CACHE_BYTES.
        if (GEOMETRY_CACHE_BYTES - length >= at) {
          int rc = zarn_vk_buffer_write(device, &arena->buffer, at, bytes, length);
          if (rc) return rc;
          // The host copy lets later lookups compare bytes without reading the GPU buffer. It is
          // filled after the write succeeded, so a slot never describes data that did not arrive.
          memcpy(g->shadow + at, bytes, length);
          slot->offset = (uint32_t)at;
          slot->length = (uint32_t)length;
          slot->alignment = alignment;
          g->used = at + length;
          draw->geometry_stored_bytes += length;
          *out_offset = at;
          *out_placed = 1;
          return ZARN_VK_OK;
        }
        // Stops new entries while stored ones keep giving hits. The next draw_arenas_claim empties
        // the cache; doing it now could overwrite data that draws of this batch use.
        g->full = 1;
      }
    } else {
      *slot = GeometrySlot{tag, 0, 0, 0};
    }
  }
  // With a cache, bump starts at GEOMETRY_CACHE_BYTES, so these copies do not touch the cached
  // ones.
  const uint64_t at = align_up(arena->bump, alignment);
  if (arena->buffer.size < length || arena->buffer.size - length < at) {
    arena->overflow = 1;
    return ZARN_VK_OK;
  }
  int rc = zarn_vk_buffer_write(device, &arena->buffer, at, bytes, length);
  if (rc) return rc;
  arena->bump = at + length;
  *out_offset = at;
  *out_placed = 1;
  return ZARN_VK_OK;
}

// Payload bytes by packet kind; 0 means no payload and no write to binding 4. The sizes are also
// the descriptor range and the number of bytes kept in a PayloadMemo, whose buffer must hold the
// largest, 2496.
uint32_t draw_payload_size(const DrawPacket* packet) {
  if (!packet) return 0;
  switch (packet->kind) {
    case 8: return 2336;
    case 10: return 96;
    case 11: return 96;
    case 13: return 2160;
    case 14: return 320;
    case 15: return 2496;
    case 16: return 1184;
    case 17: return 2480;
    case 18: return 240;
    case 19: return 416;
    default: return 0;
  }
}

// Returns null for kinds without a payload even if they have a block, since kinds 1 to 3 and 5 to
// 7 carry theirs inside the raster inputs.
const void* draw_payload_data(const DrawPacket* packet) {
  if (!packet || !has_payload(packet->kind)) return nullptr;
  const void* const* field = packet_block_field(packet);
  return field ? *field : nullptr;
}

// Merges a stage's sampler settings with the packet-wide anisotropy and mip bias. The result is
// what gets hashed and compared, so packets that differ only in overridden fields share one
// sampler.
int draw_sampler_effective(const DrawPacket* packet, uint32_t stage, const VkPhysicalDeviceLimits* limits,
                           DrawSamplerEffective* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!packet || stage > 2 || !limits || !out) return ZARN_VK_BAD_ARGUMENT;
  const DrawSamplerDesc& s = stage == 0 ? packet->sampler0 : stage == 1 ? packet->sampler1 : packet->sampler2;
  out->address_u = s.address_u;
  out->address_v = s.address_v;
  out->min_filter = s.min_filter;
  out->mag_filter = s.mag_filter;
  out->mipmap_mode = s.mipmap_mode;
  out->min_lod = positive_zero(s.min_lod);
  out->max_lod = positive_zero(s.max_lod);
  float bias = s.lod_bias;
  // Anisotropy replaces both filters with linear, whatever the stage asked for.
  if (packet->anisotropy > 0.0f) {
    out->min_filter = VK_FILTER_LINEAR;
    out->mag_filter = VK_FILTER_LINEAR;
  }
  // The sum is clamped to the device limit in both directions. With a limit of 15, a sampler bias
  // of 14.5 plus a packet bias of 1 becomes 15.
  if (packet->mip_bias != 0.0f) {
    bias = s.lod_bias + packet->mip_bias;
    const float limit = limits->maxSamplerLodBias;
    if (bias > limit) bias = limit;
    if (bias < -limit) bias = -limit;
  }
  out->lod_bias = positive_zero(bias);
  // Zero stands for off and leads to anisotropyEnable being false; the maximum is then the neutral
  // 1.
  out->anisotropy = packet->anisotropy > 0.0f ? packet->anisotropy : 0.0f;
  out->max_anisotropy = packet->anisotropy > 0.0f ? packet->anisotropy : 1.0f;
  return ZARN_VK_OK;
}

// Fills the fixed uniform block: packet data in bytes 0 to 159, extent and scales at 160, alpha
// test at 176, texture size at 192, fog parameters at 208, fog control at 224 and fog colour at
// 240. Shaders read by offset, so nothing may move.
void draw_raster_inputs_build(const DrawPacket* p, const DrawAttachments* attachments, uint32_t stage_mask,
                              uint8_t out[RASTER_INPUTS_BYTES]) {
  // Unused bytes must be zero, because draw_raster_inputs_place compares whole blocks to find
  // repeats.
  memset(out, 0, RASTER_INPUTS_BYTES);
  if (!p) return;
  const void* const* field = packet_block_field(p);
  const PacketKindInfo* info = packet_kind_info(p->kind);
  if ((p->kind >= 1 && p->kind <= 3) || (p->kind >= 5 && p->kind <= 7)) {
    // Cut at 160 bytes so that a longer block cannot run into the extent that follows.
    if (field && *field && info) memcpy(out, *field, info->block_bytes < 160 ? info->block_bytes : 160);
  } else if ((p->kind == 10 || p->kind == 11 || p->kind == 14) && p->extra) {
    // These kinds have their block in a separate payload; the 32 extra bytes fill 128 to 159, just
    // before the extent.
    memcpy(out + 128, p->extra, 32);
  }
  float extent[4];
  const bool virt = p->virtual_width && p->virtual_height;
  extent[0] = (float)(virt ? p->virtual_width : p->target_width);
  extent[1] = (float)(virt ? p->virtual_height : p->target_height);
  extent[2] = 1.0f;
  if (virt) {
    // Compares the aspect ratios by cross-multiplying in 64 bits, free of rounding and overflow.
    // Virtual 640x480 on a 1280x960 target gives 614400 on both sides and scale 2. On 1280x720 the
    // products are 614400 and 460800, so the height ratio 720 / 480 = 1.5 is used.
    const bool same = (uint64_t)p->virtual_height * p->target_width == (uint64_t)p->virtual_width * p->target_height;
    extent[2] = same ? (float)p->target_width / (float)p->virtual_width
                     : (float)p->target_height / (float)p->virtual_height;
  }
  // The first nonzero value wins: aspect_factor, then second_scale, then 1.
  extent[3] = p->aspect_factor != 0.0f ? p->aspect_factor : p->second_scale != 0.0f ? p->second_scale : 1.0f;
  memcpy(out + 160, extent, 16);
  const uint32_t alpha[4] = {p->alpha_test, p->alpha_compare, p->alpha_reference, 0};
  memcpy(out + 176, alpha, 16);
  float texture[4] = {0, 0, 0, 0};
  // Only the lowest active stage counts. The loop ends there even if it has no image, which leaves
  // the size at zero.
  for (uint32_t i = 0; i < 3 && attachments; i++) {
    if (!(stage_mask & (1u << i))) continue;
    if (attachments->stages[i]) {
      texture[0] = (float)attachments->stages[i]->width;
      texture[1] = (float)attachments->stages[i]->height;
    }
    break;
  }
  memcpy(out + 192, texture, 16);
  const float fog[4] = {p->fog_params[0], p->fog_params[1], 0, 0};
  memcpy(out + 208, fog, 16);
  const uint32_t control[4] = {p->fog_control[0], p->fog_control[1], 0, 0};
  memcpy(out + 224, control, 16);
  memcpy(out + 240, p->fog_color, 16);
}

// Places vertices, then indices, each in the arena if possible and otherwise in a pooled or own
// buffer. The two are independent, so one draw can have its vertices in the arena and its indices
// in a pool.
int draw_geometry_place(VulkanDevice* device, DrawState* state, const DrawPacket* packet, int batched) {
  if (!device || !state || !packet || !packet->vertices) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = state->runtime;
  const uint64_t stride = packet_vertex_stride(packet);
  const uint64_t sizes[2] = {stride * packet->vertex_count, 2ull * packet->index_count};
  const void* sources[2] = {packet->vertices, packet->indices};
  const uint32_t classes[2] = {POOL_VERTEX, POOL_INDEX};
  // Aligning vertices to the stride makes the byte offset a whole number of vertices: offset 60
  // with stride 20 is first_vertex 3. Indices take two bytes each, so offset 12 is first_index 6.
  const uint64_t alignments[2] = {stride, 4};
  for (int i = 0; i < 2; i++) {
    const uint32_t cls = classes[i];
    state->bytes[cls] = sizes[i];
    // A draw without indices leaves that buffer unset. A zero stride gives size 0 and also stops
    // here, so the division by stride below is not reached with 0.
    if (!sizes[i] || !sources[i]) continue;
    if (batched && arena_ready(draw, &draw->vertex_arena)) {
      uint64_t offset = 0;
      uint32_t placed = 0;
      int rc = geometry_cache_place(device, draw, sources[i], sizes[i], alignments[i], &offset, &placed);
      if (rc) return rc;
      if (placed) {
        state->buffers[cls] = &draw->vertex_arena.buffer;
        state->offsets[cls] = offset;
        state->in_arena[cls] = 1;
        if (cls == POOL_VERTEX) {
          state->first_vertex = (uint32_t)(offset / stride);
        } else {
          state->first_index = (uint32_t)(offset / 2);
        }
        continue;
      }
    }
    // Counted per buffer, so one draw can add two.
    if (batched) count_up(&device->geometry_arena_fallbacks);
    // Data above GEOMETRY_MAX_BYTES skips the pool and gets an own buffer, which keeps huge
    // buffers from staying in the pool.
    int rc = pooled_write(device, state, cls, sources[i], sizes[i], sizes[i] <= GEOMETRY_MAX_BYTES, true);
    if (rc) return rc;
  }
  return ZARN_VK_OK;
}

int draw_raster_inputs_place(VulkanDevice* device, DrawState* state, const uint8_t block[RASTER_INPUTS_BYTES],
                             int batched) {
  if (!device || !state || !block) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = state->runtime;
  state->bytes[POOL_UNIFORM] = RASTER_INPUTS_BYTES;
  uint64_t offset = 0;
  bool placed = false;
  if (batched && arena_ready(draw, &draw->uniform_arena)) {
    // Only the last block written is remembered, which serves runs of draws with equal inputs. The
    // memo holds an arena offset, so draw_arenas_claim invalidates it when it rewinds the arena.
    if (draw->uniform_memo_valid && memcmp(draw->uniform_memo, block, RASTER_INPUTS_BYTES) == 0) {
      offset = draw->uniform_memo_offset;
      placed = true;
    } else {
      int rc = uniform_arena_write(device, draw, block, RASTER_INPUTS_BYTES, &offset, &placed);
      if (rc) return rc;
      // After a fallback the old memo stays, as its bytes are still in the arena.
      if (placed) {
        memcpy(draw->uniform_memo, block, RASTER_INPUTS_BYTES);
        draw->uniform_memo_offset = offset;
        draw->uniform_memo_valid = 1;
      }
    }
  }
  return uniform_finish(device, state, POOL_UNIFORM, placed, offset, block, RASTER_INPUTS_BYTES, batched);
}

int draw_payload_place(VulkanDevice* device, DrawState* state, const DrawPacket* packet, int batched) {
  if (!device || !state || !packet) return ZARN_VK_BAD_ARGUMENT;
  const uint32_t length = draw_payload_size(packet);
  state->bytes[POOL_PAYLOAD] = length;
  if (!length) return ZARN_VK_OK;
  const void* data = draw_payload_data(packet);
  if (!data) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = state->runtime;
  uint64_t offset = 0;
  bool placed = false;
  if (batched && arena_ready(draw, &draw->uniform_arena)) {
    // The low two bits of the kind choose the memo, so kinds 10, 14 and 18 share slot 2 and push
    // each other out. The length test comes first and fails for a cleared memo, because length is
    // not 0 here.
    PayloadMemo* memo = &draw->payload_memo[packet->kind & 3];
    if (memo->length == length && memcmp(memo->bytes, data, length) == 0) {
      offset = memo->offset;
      placed = true;
      count_up(&draw->semantic_hits);
      draw->semantic_bytes_saved += length;
    } else {
      int rc = uniform_arena_write(device, draw, data, length, &offset, &placed);
      if (rc) return rc;
      if (placed) {
        memcpy(memo->bytes, data, length);
        memo->length = length;
        memo->offset = offset;
      }
    }
  }
  return uniform_finish(device, state, POOL_PAYLOAD, placed, offset, data, length, batched);
}

// Finds a cached framebuffer for the draw's attachments or creates one. On success the state
// either holds a reference through framebuffer_entry or, with that field null, owns the
// framebuffer itself.
int draw_framebuffer_prepare(VulkanDevice* device, DrawState* state, uint32_t depth, uint32_t samples) {
  if (!device || !state || !state->attachments.color || !state->render_pass) return ZARN_VK_BAD_ARGUMENT;
  if (depth && !state->attachments.depth) return ZARN_VK_BAD_ARGUMENT;
  const DrawAttachments& a = state->attachments;
  const bool multi = samples > 1;
  // With more than one sample, each attachment needs its companion image as the resolve target.
  if (multi && (!a.color->companion || (depth && !a.depth->companion))) return ZARN_VK_BAD_ARGUMENT;
  FramebufferEntry want = {};
  want.color_serial = a.color->serial;
  want.depth_serial = depth ? a.depth->serial : 0;
  want.color_view = a.color_view ? a.color_view : a.color->view;
  want.depth_view = depth ? a.depth->view : VK_NULL_HANDLE;
  want.color_resolve_view = multi ? a.color->companion->view : VK_NULL_HANDLE;
  want.depth_resolve_view = multi && depth ? a.depth->companion->view : VK_NULL_HANDLE;
  want.render_pass = state->render_pass;
  want.width = state->packet.target_width;
  want.height = state->packet.target_height;
  want.depth = depth ? 1 : 0;
  RuntimeDraw* draw = state->runtime;
  // An image without a serial, or a colour view other than the image's own, is not cached. Vulkan
  // may reuse a handle value after its object is destroyed, so the key holds the serials as well
  // as the views.
  const bool cacheable = draw && want.color_serial && (!a.color_view || a.color_view == a.color->view) &&
                         (!depth || want.depth_serial);
  if (cacheable) {
    for (FramebufferEntry& e : draw->framebuffers) {
      if (e.framebuffer && e.color_serial == want.color_serial && e.depth_serial == want.depth_serial &&
          e.color_view == want.color_view && e.depth_view == want.depth_view && e.render_pass == want.render_pass &&
          e.width == want.width && e.height == want.height && e.depth == want.depth) {
        // Refuses instead of wrapping refs to 0, which would make an entry in use look free to
        // replace.
        if (e.refs == UINT32_MAX) return ZARN_VK_BOUND;
        e.refs++;
        e.stamp = ++draw->use_stamp;
        state->framebuffer = e.framebuffer;
        state->framebuffer_entry = &e;
        return ZARN_VK_OK;
      }
    }
  }
  // The order has to match the render pass attachments: colour, depth, colour resolve, depth
  // resolve. Multisampling without depth gives two views, colour and colour resolve.
  VkImageView views[4];
  uint32_t n = 0;
  views[n++] = want.color_view;
  if (depth) views[n++] = want.depth_view;
  if (multi) {
    views[n++] = want.color_resolve_view;
    if (depth) views[n++] = want.depth_resolve_view;
  }
  VkFramebufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  info.renderPass = state->render_pass;
  info.attachmentCount = n;
  info.pAttachments = views;
  info.width = want.width;
  info.height = want.height;
  info.layers = 1;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkResult r = vk_dispatch()->vkCreateFramebuffer(device->device, &info, nullptr, &fb);
  if (r != VK_SUCCESS) return native(device, r, "runtime draw framebuffer");
  // Stored before the cache is tried, so that the state owns the framebuffer if it does not get an
  // entry.
  state->framebuffer = fb;
  if (!cacheable) return ZARN_VK_OK;
  FramebufferEntry* way = nullptr;
  for (FramebufferEntry& e : draw->framebuffers) {
    if (!e.framebuffer) {
      way = &e;
      break;
    }
  }
  // Without a vacant entry, the unreferenced one with the oldest stamp is replaced. If a vacant
  // one was found, the loop stops at once.
  for (FramebufferEntry& e : draw->framebuffers) {
    if (way && !way->framebuffer) break;
    if (e.refs == 0 && (!way || e.stamp < way->stamp)) way = &e;
  }
  // All entries are referenced. The framebuffer then stays with the state, and draw_state_release
  // destroys it.
  if (!way) return ZARN_VK_OK;
  framebuffer_entry_destroy(device, way);
  *way = want;
  way->framebuffer = fb;
  way->refs = 1;
  way->stamp = ++draw->use_stamp;
  state->framebuffer_entry = way;
  return ZARN_VK_OK;
}

// Gives each active stage a sampler from a set-associative cache, creating one on a miss. It also
// copies the image serials and views that draw_descriptor_prepare and the sharing test read.
// Stages that already have a sampler are skipped, so a repeated call takes no second reference.
int draw_samplers_prepare(VulkanDevice* device, DrawState* state) {
  if (!device || !state) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = state->runtime;
  for (uint32_t i = 0; i < 3; i++) {
    if (!(state->stage_mask & (1u << i)) || state->samplers[i]) continue;
    GpuImage* image = state->attachments.stages[i];
    if (image) {
      state->stage_serials[i] = image->serial;
      state->stage_views[i] = image->view;
    }
    DrawSamplerEffective d;
    int rc = draw_sampler_effective(&state->packet, i, &device->properties.limits, &d);
    if (rc) return rc;
    const uint32_t words[9] = {d.min_filter, d.mag_filter, d.mipmap_mode, d.address_u, d.address_v,
                               float_bits(d.min_lod), float_bits(d.max_lod), float_bits(d.lod_bias),
                               float_bits(d.anisotropy)};
    uint64_t h = 0xcbf29ce484222325ull;
    uint64_t before_last = 0;
    for (uint32_t w = 0; w < 9; w++) {
      h ^= words[w];
      // The hash before its final multiplication picks the set, while the finished hash is the
      // tag. This line must stay between the xor and the multiply.
      if (w == 8) before_last = h;
      h *= 0x100000001b3ull;
    }
    SamplerEntry* set = nullptr;
    if (draw) {
      // Sets lie one after another in a flat array: with four ways, set 3 covers entries 12 to 15.
      set = &draw->samplers[((uint32_t)before_last * 51u % SAMPLER_SETS) * SAMPLER_WAYS];
      SamplerEntry* hit = nullptr;
      for (uint32_t w = 0; w < SAMPLER_WAYS && !hit; w++) {
        if (set[w].sampler && set[w].tag == h && sampler_equal(set[w], d)) hit = &set[w];
      }
      if (hit) {
        if (hit->refs == UINT32_MAX) return ZARN_VK_BOUND;
        hit->refs++;
        hit->stamp = ++draw->use_stamp;
        state->samplers[i] = hit->sampler;
        state->sampler_entries[i] = hit;
        continue;
      }
    }
    rc = sampler_create(device, d, &state->samplers[i]);
    if (rc) return rc;
    // Without a RuntimeDraw there is no cache, and the state owns the sampler.
    if (!set) continue;
    SamplerEntry* way = nullptr;
    for (uint32_t w = 0; w < SAMPLER_WAYS && !way; w++) {
      if (!set[w].sampler) way = &set[w];
    }
    // Looks for the oldest unreferenced way, but only when no vacant one was found.
    for (uint32_t w = 0; w < SAMPLER_WAYS && !(way && !way->sampler); w++) {
      if (set[w].refs == 0 && (!way || set[w].stamp < way->stamp)) way = &set[w];
    }
    // All ways of the set are in use, so this sampler stays uncached and is destroyed with the
    // state.
    if (!way) continue;
    // Destroying it is possible because refs is 0: draw_state_release retires the GPU work before
    // it drops a reference.
    if (way->sampler) vk_dispatch()->vkDestroySampler(device->device, way->sampler, nullptr);
    way->sampler = state->samplers[i];
    way->tag = h;
    way->min_filter = d.min_filter;
    way->mag_filter = d.mag_filter;
    way->mipmap_mode = d.mipmap_mode;
    way->address_u = d.address_u;
    way->address_v = d.address_v;
    way->min_lod = d.min_lod;
    way->max_lod = d.max_lod;
    way->lod_bias = d.lod_bias;
    way->anisotropy = d.anisotropy;
    way->stamp = ++draw->use_stamp;
    way->refs = 1;
    state->sampler_entries[i] = way;
  }
  return ZARN_VK_OK;
}

// Gets a descriptor set and writes the draw's buffers and textures into it. Needs the uniform
// block placed, the payload too if the kind has one, and the samplers prepared. Once the batch
// nodes run out, batched draws use single pools as well.
int draw_descriptor_prepare(VulkanDevice* device, DrawState* state, int batched, uint64_t key_hash) {
  if (!device || !state || !state->set_layout || !state->buffers[POOL_UNIFORM]) return ZARN_VK_BAD_ARGUMENT;
  const uint32_t payload = draw_payload_size(&state->packet);
  if (payload && !state->buffers[POOL_PAYLOAD]) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = state->runtime;
  int rc = ZARN_VK_OK;
  if (batched && draw && draw->batch_pool && draw->batch_sets < BATCH_SET_NODES) {
    bool shared = false;
    rc = descriptor_batch_set(device, state, key_hash, &shared);
    // A shared set already holds the same bindings. Writing it again would touch a set that an
    // earlier draw of the batch uses.
    if (rc || shared) return rc;
  } else {
    rc = descriptor_single_pool(device, state);
    if (rc) return rc;
  }
  // The offset is 0 because the binding is dynamic; the real position is supplied when the set is
  // bound. That lets one set serve many arena slots.
  VkDescriptorBufferInfo uniform = {state->buffers[POOL_UNIFORM]->buffer, 0, RASTER_INPUTS_BYTES};
  VkDescriptorBufferInfo payload_info = {payload ? state->buffers[POOL_PAYLOAD]->buffer : VK_NULL_HANDLE, 0, payload};
  // These arrays live outside the loop because the writes point into them until
  // vkUpdateDescriptorSets runs.
  VkDescriptorImageInfo images[3] = {};
  VkWriteDescriptorSet writes[5] = {};
  uint32_t n = 0;
  writes[n] = {};
  writes[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[n].dstSet = state->descriptor_set;
  writes[n].dstBinding = 0;
  writes[n].descriptorCount = 1;
  writes[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  writes[n++].pBufferInfo = &uniform;
  for (uint32_t i = 0; i < 3; i++) {
    if (!(state->stage_mask & (1u << i))) continue;
    images[i] = {state->samplers[i], state->stage_views[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[n] = {};
    writes[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[n].dstSet = state->descriptor_set;
    // Stages 0 to 2 use bindings 1 to 3, between the uniform block at 0 and the payload at 4. An
    // inactive stage leaves its binding unwritten and does not shift the others.
    writes[n].dstBinding = 1 + i;
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[n++].pImageInfo = &images[i];
  }
  if (payload) {
    writes[n] = {};
    writes[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[n].dstSet = state->descriptor_set;
    writes[n].dstBinding = 4;
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    writes[n++].pBufferInfo = &payload_info;
  }
  vk_dispatch()->vkUpdateDescriptorSets(device->device, n, writes, 0, nullptr);
  return ZARN_VK_OK;
}

// Tells whether s can bind the set already written for r. Everything stored in the set must agree:
// buffers, payload range, samplers and views. Arena offsets are not compared, since they are
// dynamic.
int draw_descriptor_shareable(const DrawState* r, const DrawState* s) {
  if (!r || !s || !r->batch_set || !r->descriptor_set) return 0;
  // The same pipeline entry means the same set layout. A draw without a cached pipeline is never
  // shared.
  if (!r->pipeline_entry || r->pipeline_entry != s->pipeline_entry) return 0;
  if (!r->in_arena[POOL_UNIFORM] || !s->in_arena[POOL_UNIFORM]) return 0;
  if (r->buffers[POOL_UNIFORM] != s->buffers[POOL_UNIFORM] || r->buffers[POOL_PAYLOAD] != s->buffers[POOL_PAYLOAD]) {
    return 0;
  }
  if (r->bytes[POOL_PAYLOAD] != s->bytes[POOL_PAYLOAD] || r->stage_mask != s->stage_mask) return 0;
  for (uint32_t i = 0; i < 3; i++) {
    if (!(r->stage_mask & (1u << i))) continue;
    if (r->samplers[i] != s->samplers[i] || r->stage_serials[i] != s->stage_serials[i] ||
        r->stage_views[i] != s->stage_views[i]) {
      return 0;
    }
  }
  return 1;
}

int draw_batch_pool_open(VulkanDevice* device, RuntimeDraw* draw) {
  if (!device || !draw) return ZARN_VK_BAD_ARGUMENT;
  if (draw->batch_pool) return ZARN_VK_OK;
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, BATCH_POOL_SAMPLERS},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, BATCH_POOL_UNIFORMS}};
  VkDescriptorPoolCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Equal to the number of nodes, as each allocated set takes one.
  info.maxSets = BATCH_SET_NODES;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkResult r = vk_dispatch()->vkCreateDescriptorPool(device->device, &info, nullptr, &draw->batch_pool);
  if (r != VK_SUCCESS) {
    draw->batch_pool = VK_NULL_HANDLE;
    return native(device, r, "batch draw descriptor pool");
  }
  return ZARN_VK_OK;
}

// Opens the arenas where needed and resets the per-batch state. Work of the previous batch must be
// finished on the GPU, because arena space and descriptor sets are handed out again from the
// start.
int draw_arenas_claim(VulkanDevice* device, RuntimeDraw* draw, DrawBatch* batch) {
  if (!device || !draw || !batch) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // The arenas serve one batch at a time.
  if (draw->batch) return ZARN_VK_WRONG_STATE;
  bool created = false;
  rc = open_arena(device, &draw->vertex_arena, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                  &created);
  if (rc) return rc;
  // The cache is made only together with a new arena, and not once the target has grown past the
  // limit. If calloc fails, geometry stays null and placement goes on without a cache.
  if (created && draw->geometry_enabled && draw->vertex_arena.target <= DRAW_ARENA_GROW_LIMIT) {
    draw->geometry = (GeometryCache*)calloc(1, sizeof(GeometryCache));
    draw->geometry_local = (draw->vertex_arena.buffer.memory_flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ? 1 : 0;
  }
  rc = open_arena(device, &draw->uniform_arena, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &created);
  if (rc) return rc;
  // Set after the steps that can fail, so a failed claim leaves the arenas free for another
  // attempt.
  draw->batch = batch;
  // Both memos and the share table refer to arena contents and sets of the last batch, which are
  // about to be reused.
  draw->uniform_memo_valid = 0;
  for (PayloadMemo& m : draw->payload_memo) m.length = 0;
  memset(draw->share, 0, sizeof draw->share);
  draw->batch_query_count = 0;
  // Makes all sets allocated so far available again without touching the pool.
  for (BatchLayoutClass& c : draw->classes) c.free_head = c.all_head;
  // The cache region at the front is kept across batches, so bump allocation starts behind it.
  draw->vertex_arena.bump = draw->geometry ? (uint64_t)GEOMETRY_CACHE_BYTES : 0;
  draw->uniform_arena.bump = 0;
  if (draw->geometry && draw->geometry->full) geometry_reset(draw);
  return ZARN_VK_OK;
}

int draw_arenas_release(VulkanDevice* device, RuntimeDraw* draw) {
  if (!device || !draw) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // Cleared before the lost check, so that a lost device does not leave the arenas claimed.
  draw->batch = nullptr;
  if (device->lost) return ZARN_VK_OK;
  DrawArena* arenas[2] = {&draw->vertex_arena, &draw->uniform_arena};
  // An arena that overflowed is closed here and reopened by the next claim. Its target doubles
  // while it is at or below the limit, so the last doubling can end at up to twice the limit.
  for (DrawArena* a : arenas) {
    if (!a->overflow) continue;
    if (a == &draw->vertex_arena) {
      vertex_arena_drop(device, draw);
    } else if (a->buffer.open) {
      zarn_vk_buffer_close(device, &a->buffer);
    }
    if (a->target <= DRAW_ARENA_GROW_LIMIT) a->target *= 2;
    a->overflow = 0;
  }
  // Resetting the pool frees all its sets at once, so the lists must be emptied and the nodes
  // counted from 0 again. The class layouts do not belong to the pool and are kept.
  if (draw->batch_sets > BATCH_STATES && draw->batch_pool) {
    VkResult r = vk_dispatch()->vkResetDescriptorPool(device->device, draw->batch_pool, 0);
    if (r != VK_SUCCESS) return native(device, r, "batch draw descriptor reset");
    for (BatchLayoutClass& c : draw->classes) c.all_head = c.all_tail = c.free_head = nullptr;
    draw->batch_sets = 0;
  }
  return ZARN_VK_OK;
}

// Returns everything a draw holds, then clears or frees the state and nulls *slot. Handles are
// cleared as they are dealt with, so after an early return a later call does not destroy them
// twice.
int draw_state_release(VulkanDevice* device, DrawState** slot) {
  if (!device || !slot) return ZARN_VK_BAD_ARGUMENT;
  DrawState* s = *slot;
  if (!s) return ZARN_VK_OK;
  // The state must be released through the slot and device it was made for; a copied pointer or a
  // changed cookie is refused.
  if (s->slot != slot || s->device != device || s->cookie != device->cookie) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // A draw still in recording may be released unless another submission is outstanding. In the
  // other cases the device must have no outstanding submission and, unless it is lost, an idle
  // command state.
  if (s->recorded && !s->finished) {
    if (device->unretired_submission && device->submission_id != s->submission_id) return ZARN_VK_WRONG_STATE;
  } else if ((device->command_state != ZARN_VK_COMMAND_IDLE && !device->lost) || device->unretired_submission) {
    return ZARN_VK_WRONG_STATE;
  }
  // GPU work has to be retired before anything it uses is destroyed or reused, and recorded
  // commands are discarded for the same reason.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  if (s->recorded && !device->lost) {
    rc = vk_command_discard(device);
    if (rc) return rc;
  }
  s->recorded = 0;
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice d = device->device;
  // A shared query pool is not the state's to destroy.
  if (s->query_pool && !s->query_shared) vk->vkDestroyQueryPool(d, s->query_pool, nullptr);
  s->query_pool = VK_NULL_HANDLE;
  // A cached framebuffer only loses a reference and stays for later draws. A borrowed one is
  // merely forgotten.
  if (s->framebuffer_entry) {
    FramebufferEntry* e = s->framebuffer_entry;
    if (!e->refs || e->framebuffer != s->framebuffer) return ZARN_VK_BAD_ARGUMENT;
    e->refs--;
    s->framebuffer_entry = nullptr;
  } else if (s->framebuffer && !s->framebuffer_borrowed) {
    vk->vkDestroyFramebuffer(d, s->framebuffer, nullptr);
  }
  s->framebuffer = VK_NULL_HANDLE;
  // Batch sets return to use through draw_arenas_claim or the pool reset in draw_arenas_release,
  // so only the flag is dropped.
  if (s->batch_set) {
    s->batch_set = 0;
  } else if (s->pool_entry) {
    SingleDescriptorPool* p = s->pool_entry;
    // On a lost device the pool is destroyed rather than reset, and the entry creates a new one at
    // its next use. in_use is cleared only after success, so a pool that failed to reset is not
    // handed out.
    if (device->lost) {
      vk->vkDestroyDescriptorPool(d, p->pool, nullptr);
      p->pool = VK_NULL_HANDLE;
    } else {
      VkResult r = vk->vkResetDescriptorPool(d, p->pool, 0);
      if (r != VK_SUCCESS) return native(device, r, "runtime draw descriptor reset");
    }
    p->in_use = 0;
    s->pool_entry = nullptr;
  } else if (s->descriptor_pool) {
    vk->vkDestroyDescriptorPool(d, s->descriptor_pool, nullptr);
    s->descriptor_pool = VK_NULL_HANDLE;
  }
  s->descriptor_set = VK_NULL_HANDLE;
  if (s->pipeline && !s->pipeline_entry) vk->vkDestroyPipeline(d, s->pipeline, nullptr);
  s->pipeline = VK_NULL_HANDLE;
  if (s->vertex_module && !s->vertex_module_shared) vk->vkDestroyShaderModule(d, s->vertex_module, nullptr);
  if (s->fragment_module && !s->fragment_module_shared) vk->vkDestroyShaderModule(d, s->fragment_module, nullptr);
  s->vertex_module = s->fragment_module = VK_NULL_HANDLE;
  for (uint32_t i = 0; i < 3; i++) {
    if (s->sampler_entries[i]) {
      if (s->sampler_entries[i]->refs) s->sampler_entries[i]->refs--;
      s->sampler_entries[i] = nullptr;
    } else if (s->samplers[i]) {
      vk->vkDestroySampler(d, s->samplers[i], nullptr);
    }
    s->samplers[i] = VK_NULL_HANDLE;
  }
  if (s->readback.open) {
    rc = zarn_vk_buffer_close(device, &s->readback);
    if (rc) return rc;
  }
  for (uint32_t c = 0; c < POOL_CLASSES; c++) {
    if (s->pooled[c]) {
      PooledBuffer* p = s->pooled[c];
      p->in_use = 0;
      s->pooled[c] = nullptr;
      // Catches a buffer whose close failed in pooled_write. A buffer still marked allocated stays
      // open for reuse.
      if (!p->allocated && p->buffer.open) {
        rc = zarn_vk_buffer_close(device, &p->buffer);
        if (rc) return rc;
      }
    }
    if (s->own[c].open) {
      rc = zarn_vk_buffer_close(device, &s->own[c]);
      if (rc) return rc;
    }
    s->buffers[c] = nullptr;
    s->in_arena[c] = 0;
  }
  free(s->readback_host);
  s->readback_host = nullptr;
  // With a cached pipeline these objects belong to its entry. The test needs pipeline_entry, which
  // is why that field is cleared further down.
  if (!s->pipeline_entry) {
    if (s->pipeline_layout) vk->vkDestroyPipelineLayout(d, s->pipeline_layout, nullptr);
    if (s->set_layout) vk->vkDestroyDescriptorSetLayout(d, s->set_layout, nullptr);
    if (s->render_pass && !s->render_pass_borrowed) vk->vkDestroyRenderPass(d, s->render_pass, nullptr);
  }
  s->pipeline_layout = VK_NULL_HANDLE;
  s->set_layout = VK_NULL_HANDLE;
  s->render_pass = VK_NULL_HANDLE;
  if (s->child_counted) {
    rc = zarn_vk_child_close(device);
    if (rc) return rc;
    s->child_counted = 0;
  }
  // Dropped last, after the layouts and render pass taken from the entry have been forgotten.
  if (s->pipeline_entry) {
    PipelineEntry* e = s->pipeline_entry;
    s->pipeline_entry = nullptr;
    if (!e->refs) return ZARN_VK_BAD_ARGUMENT;
    e->refs--;
  }
  // An embedded state lies inside other storage, so it is zeroed instead of freed.
  if (s->embedded) {
    memset(s, 0, sizeof *s);
  } else {
    free(s);
  }
  *slot = nullptr;
  return ZARN_VK_OK;
}

// Fails if a framebuffer that uses the image's view is still referenced, in any RuntimeDraw on the
// device's list. Unreferenced ones do not count, as draw_framebuffers_drop can remove them.
int draw_framebuffers_check(VulkanDevice* device, const GpuImage* image) {
  for (RuntimeDraw* draw = (RuntimeDraw*)device->runtime_draw_head; draw; draw = draw->next) {
    for (const FramebufferEntry& e : draw->framebuffers) {
      if (e.refs && framebuffer_uses(e, image->view)) {
        return vk_failure_record(device, ZARN_VK_WRONG_STATE, "image_close", "cached framebuffer still in use");
      }
    }
  }
  return ZARN_VK_OK;
}

// Destroys matching entries without looking at refs, so draw_framebuffers_check has to succeed
// first.
void draw_framebuffers_drop(VulkanDevice* device, const GpuImage* image) {
  for (RuntimeDraw* draw = (RuntimeDraw*)device->runtime_draw_head; draw; draw = draw->next) {
    for (FramebufferEntry& e : draw->framebuffers) {
      if (framebuffer_uses(e, image->view)) framebuffer_entry_destroy(device, &e);
    }
  }
}

// Reports whether a draw state still holds a pooled buffer, sampler, single pool or framebuffer.
// Arenas and batch sets have no counts and are not covered.
int draw_resources_referenced(const RuntimeDraw* draw) {
  for (const auto& cls : draw->pools) {
    for (const PooledBuffer& p : cls) {
      if (p.in_use) return 1;
    }
  }
  for (const SamplerEntry& e : draw->samplers) {
    if (e.refs) return 1;
  }
  for (const SingleDescriptorPool& p : draw->single_pools) {
    if (p.in_use) return 1;
  }
  for (const FramebufferEntry& e : draw->framebuffers) {
    if (e.refs) return 1;
  }
  return 0;
}

// Destroys all shared objects without checking refs, so no draw state may still use them and the
// GPU must be done with them.
void draw_resources_destroy(VulkanDevice* device, RuntimeDraw* draw) {
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice d = device->device;
  vertex_arena_drop(device, draw);
  geometry_line(device, draw);
  if (draw->uniform_arena.buffer.open) zarn_vk_buffer_close(device, &draw->uniform_arena.buffer);
  for (auto& cls : draw->pools) {
    for (PooledBuffer& p : cls) {
      // Tests open rather than allocated, which also catches a buffer left open by a failed close.
      if (p.buffer.open) zarn_vk_buffer_close(device, &p.buffer);
      p.allocated = 0;
    }
  }
  if (draw->batch_queries) vk->vkDestroyQueryPool(d, draw->batch_queries, nullptr);
  draw->batch_queries = VK_NULL_HANDLE;
  if (draw->batch_pool) vk->vkDestroyDescriptorPool(d, draw->batch_pool, nullptr);
  draw->batch_pool = VK_NULL_HANDLE;
  // The sets went away with the batch pool above, so the lists are simply cleared; the layouts
  // need their own destroy call.
  for (BatchLayoutClass& c : draw->classes) {
    if (c.layout) vk->vkDestroyDescriptorSetLayout(d, c.layout, nullptr);
    c = BatchLayoutClass{};
  }
  for (SingleDescriptorPool& p : draw->single_pools) {
    if (p.pool) vk->vkDestroyDescriptorPool(d, p.pool, nullptr);
    p.pool = VK_NULL_HANDLE;
  }
  for (FramebufferEntry& e : draw->framebuffers) framebuffer_entry_destroy(device, &e);
  for (SamplerEntry& e : draw->samplers) {
    if (e.sampler) vk->vkDestroySampler(d, e.sampler, nullptr);
    e = SamplerEntry{};
  }
}
