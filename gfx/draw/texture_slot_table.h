// The draw context's texture slot table: 2048 selectors, each naming a TextureSlot, the
// pending-release list, the free list of the special selectors 1536..2047 and the mark
// tables. This is the storage and the read side (references, the image of a selector);
// creation and release are in texture_slots.h.
#pragma once

#include <stdint.h>

enum : uint32_t {
  TEXTURE_SELECTORS = 2048,
  TEXTURE_SELECTOR_INVALID = 2048,
  TEXTURE_SPECIAL_FIRST = 1536,
  TEXTURE_SPECIAL_COUNT = 512,
  TEXTURE_ORIGIN_RAW = 0,
  TEXTURE_ORIGIN_BLOCK = 1,
  TEXTURE_ORIGIN_MOVIE = 2,
};

struct TextureSlot {
  uint64_t readers;   // references of draw records; UINT64_MAX is the full mark
  uint64_t commands;  // references of queued commands and snapshots; same mark
  uint32_t first_failure;
  TextureSlot* next;  // pending-release list
  uint32_t width;
  uint32_t height;
  uint32_t mip_count;
  uint32_t format;
  uint32_t origin;
  const char* name;
  uint64_t image;  // host image handle, 0 none
  void* staging;
  uint64_t staging_size;
  uint32_t staging_width;
  uint32_t staging_height;
  uint32_t staging_format;
  void* movie;  // the movie playback that feeds the slot, or null
};

struct TextureSpecialRecord {
  TextureSpecialRecord* next;
  uint16_t selector;
  uint32_t free;
};

struct TextureSlotTable {
  TextureSlot* slots[TEXTURE_SELECTORS];
  TextureSlot* pending;  // slots released while commands still held them
  TextureSpecialRecord special[TEXTURE_SPECIAL_COUNT];
  TextureSpecialRecord* free_head;
  int32_t fixed_used;
  int32_t special_used;
  uint32_t pending_marks[TEXTURE_SELECTORS];
  uint32_t live_marks[TEXTURE_SELECTORS];
  // The slot each failure record reported last, so that one slot is not reported twice
  // in a row.
  const TextureSlot* retained_reported;
  const TextureSlot* failure_reported;
};

struct DrawContext;

// The movie calls of the slots; the movie subsystem fills the table, whose stand-in
// refuses every refresh with 129.
struct TextureMovieOps {
  void* context;
  // 0 when the movie's frame is ready for binding; 16 while busy, 22 missing or not open.
  int (*movie_texture_refresh)(void* context, void* movie);
};
const TextureMovieOps* texture_movie_ops(void);
const TextureMovieOps* texture_movie_ops_install(const TextureMovieOps* ops);  // null: the stand-in

// The empty table: no slots, counts 0, marks clear, the special free list in ascending order.
void texture_slots_init(TextureSlotTable* table);
// A selector as the references read it: above 2048 it is 0.
static inline int32_t texture_selector_read(int32_t selector) {
  return selector > (int32_t)TEXTURE_SELECTOR_INVALID ? 0 : selector;
}
// Engine thread only. Take a reader (command) reference into *out: false for selector 2048
// or a counter at its full mark; true without a reference for a negative selector or an
// empty entry. texture_slot_ref needs *out empty.
bool texture_slot_ref(DrawContext* context, int32_t selector, TextureSlot** out);
bool texture_slot_ref_command(DrawContext* context, int32_t selector, TextureSlot** out);
// Drop the reference held in *slot and clear it; null and empty are allowed.
void texture_slot_unref(TextureSlot** slot);
void texture_slot_unref_command(TextureSlot** slot);
// The host image of selector 0..2047; 0 otherwise or when empty.
uint64_t texture_slot_image(const TextureSlotTable* table, int32_t selector);
// The slot of a selector 0..2047, null otherwise.
static inline TextureSlot* texture_slot_at(const TextureSlotTable* table, int32_t selector) {
  if (!table || selector < 0 || selector >= (int32_t)TEXTURE_SELECTORS) return nullptr;
  return table->slots[selector];
}
int texture_slot_movie_refresh(TextureSlot* slot);
// A slot fed by a movie must refresh before its image is bound: 1 ready (also for a slot
// without a movie), 0 when the refresh failed.
static inline int texture_slot_refresh(TextureSlot* slot) {
  return !slot || !slot->movie ? 1 : texture_slot_movie_refresh(slot);
}
