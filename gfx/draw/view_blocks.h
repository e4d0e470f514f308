// The view blocks of a frame bank: one per distinct view (aspect, render target and
// projection) drawn in the frame, with the matrix and eye it was first drawn with, and a
// word per block. Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;

enum : uint32_t { DRAW_VIEW_BLOCKS = 32 };

// The index (0..31) of the current view's block in this frame's bank, made on first use.
// Without a view record or current matrix, or a frame number without a bank, and when all
// 32 are in use, the sticky error is latched and the last index returned.
uint32_t draw_context_view_block(DrawContext* context);
// The word of block `index` in this frame's bank: null for an index past 31 or a frame
// number without a bank.
uint32_t* draw_context_view_block_word(DrawContext* context, uint32_t index);
