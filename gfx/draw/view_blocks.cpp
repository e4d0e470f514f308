// The per-bank view blocks: a bank is emptied the first time a new frame number uses it.
#include "gfx/draw/view_blocks.h"

#include <string.h>

#include "gfx/draw/draw_context.h"

namespace {

// The remainder keeps the sign of the frame number: 6 gives bank 0, 7 gives bank 1, and -3 gives
// -1, which callers treat as no bank.
int32_t bank_of(const DrawContext* d) {
  const int32_t bank = d->frame_index % 2;
  return bank < 0 ? -1 : bank;
}

// Both entry points call this before they touch the bank, so whichever runs first in a frame drops
// the bank's older contents. A count above the limit also empties the bank, which keeps the search
// loop inside the array.
void bank_refresh(DrawContext* d, int32_t bank) {
  if (d->view_block_frame[bank] == d->frame_index && d->view_block_count[bank] <= DRAW_VIEW_BLOCKS) return;
  d->view_block_frame[bank] = d->frame_index;
  d->view_block_count[bank] = 0;
  memset(d->view_block_words[bank], 0, sizeof d->view_block_words[bank]);
}

}  // namespace

uint32_t draw_context_view_block(DrawContext* d) {
  const uint32_t last = DRAW_VIEW_BLOCKS - 1;
  if (!d) return last;
  const int32_t bank = bank_of(d);
  if (bank < 0 || !d->view || !d->matrix) {
    draw_context_fail(d);
    return last;
  }
  bank_refresh(d, bank);
  const ViewRecord* v = d->view;
  const uint32_t n = d->view_block_count[bank];
  // Projections are compared byte for byte, so 0.0 and -0.0 make two different views.
  for (uint32_t i = 0; i < n; ++i) {
    const DrawContext::ViewBlock& b = d->view_blocks[bank][i];
    if (b.aspect == v->aspect && b.target == d->target_selector &&
        memcmp(b.projection, v->projection, sizeof b.projection) == 0)
      return i;
  }
  if (n >= DRAW_VIEW_BLOCKS) {
    draw_context_fail(d);
    return last;
  }
  DrawContext::ViewBlock& b = d->view_blocks[bank][n];
  b.aspect = v->aspect;
  b.target = d->target_selector;
  memcpy(b.projection, v->projection, sizeof b.projection);
  memcpy(b.matrix, *d->matrix, sizeof b.matrix);
  memcpy(b.eye, d->m.eye, sizeof b.eye);
  // The word can be written through draw_context_view_block_word before its block exists, so a new
  // block clears it again.
  d->view_block_words[bank][n] = 0;
  d->view_block_count[bank] = n + 1;
  return n;
}

uint32_t* draw_context_view_block_word(DrawContext* d, uint32_t index) {
  if (!d || index >= DRAW_VIEW_BLOCKS) return nullptr;
  const int32_t bank = bank_of(d);
  if (bank < 0) return nullptr;
  bank_refresh(d, bank);
  return &d->view_block_words[bank][index];
}
