/*
 * Counts who still uses a texture slot and lays out the empty table. Draw records and queued
 * commands have separate counters on the slot, and both go through one take and drop pair. The
 * release code reads these counters to decide whether a slot may be freed, so each reference taken
 * must be dropped through the matching function.
 */
#include "gfx/draw/texture_slot_table.h"

#include <string.h>

#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

int unbuilt_refresh(void*, void*) { return ZARN_ENOTSUP; }
const TextureMovieOps kUnbuiltMovies = {nullptr, unbuilt_refresh};
const TextureMovieOps* g_movies = &kUnbuiltMovies;

// Writes *out only when a counter has gone up. True with *out untouched therefore means there was
// nothing to hold, which is the case for selector -1 or an empty entry.
bool take(DrawContext* context, int32_t selector, TextureSlot** out, bool command) {
  if (!context || !out) return false;
  if (!command && *out) return false;
  selector = texture_selector_read(selector);
  if (selector == (int32_t)TEXTURE_SELECTOR_INVALID) return false;
  if (selector < 0) return true;
  TextureSlot* slot = context->textures.slots[selector];
  if (!slot) return true;
  uint64_t* counter = command ? &slot->commands : &slot->readers;
  // Refusing at the full mark keeps the counter from wrapping to 0, which would make a slot in use
  // look free.
  if (*counter == UINT64_MAX) return false;
  ++*counter;
  *out = slot;
  return true;
}

void drop(TextureSlot** held, bool command) {
  if (!held || !*held) return;
  uint64_t* counter = command ? &(*held)->commands : &(*held)->readers;
  if (*counter > 0) --*counter;
  *held = nullptr;
}

}  // namespace

const TextureMovieOps* texture_movie_ops(void) { return g_movies; }
const TextureMovieOps* texture_movie_ops_install(const TextureMovieOps* ops) {
  const TextureMovieOps* before = g_movies;
  g_movies = ops ? ops : &kUnbuiltMovies;
  return before;
}

void texture_slots_init(TextureSlotTable* t) {
  if (!t) return;
  memset(t, 0, sizeof *t);
  // Record i stands for selector 1536 + i, so the first special selector handed out is 1536.
  for (uint32_t i = 0; i < TEXTURE_SPECIAL_COUNT; ++i) {
    t->special[i].selector = (uint16_t)(TEXTURE_SPECIAL_FIRST + i);
    t->special[i].free = 1;
    t->special[i].next = i + 1 < TEXTURE_SPECIAL_COUNT ? &t->special[i + 1] : nullptr;
  }
  t->free_head = &t->special[0];
}

bool texture_slot_ref(DrawContext* context, int32_t selector, TextureSlot** out) {
  return take(context, selector, out, false);
}
bool texture_slot_ref_command(DrawContext* context, int32_t selector, TextureSlot** out) {
  return take(context, selector, out, true);
}
void texture_slot_unref(TextureSlot** slot) { drop(slot, false); }
void texture_slot_unref_command(TextureSlot** slot) { drop(slot, true); }

uint64_t texture_slot_image(const TextureSlotTable* t, int32_t selector) {
  const TextureSlot* slot = texture_slot_at(t, selector);
  return slot ? slot->image : 0;
}

int texture_slot_movie_refresh(TextureSlot* slot) {
  return g_movies->movie_texture_refresh(g_movies->context, slot->movie) == ZARN_OK;
}
