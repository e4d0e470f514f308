// The frozen part of the last loading picture: a 256 x 256 texture slot made when the
// course loads, filled once from a readback of the current frame and drawn at (330, 223)
// of the 640 x 480 screen under the "loading" label until the course's sound listeners
// are in range. The renderer (slots, readback, drain, the quad) is reached through
// StreamBlitOps. Engine thread, but for the slot's naming and release on its owner.
#pragma once

#include <stdint.h>

struct StreamBlitOps {
  void* context;
  // A raw 256 x 256 slot of format 4 named "StreamBlitTex"; its release.
  int (*slot_create)(void* context, uint32_t size, int32_t* slot);
  int (*slot_name)(void* context, int32_t slot, const char* name);
  int (*slot_release)(void* context, int32_t slot);
  int (*slot_upload)(void* context, int32_t slot, const uint32_t* pixels, uint32_t bytes, uint32_t pitch);
  // The render target's size, 0 each when it has none; *matches 0 when it differs from
  // the target description.
  int (*target_size)(void* context, uint32_t* width, uint32_t* height, uint32_t* matches);
  // Waits for the renderer to finish its frames.
  int (*drain)(void* context);
  // Reads the current frame back (under the renderer lock) into width x height pixels.
  int (*readback)(void* context, uint32_t* pixels, uint32_t width, uint32_t height);
  // Whether a readback is still pending, and its release (16 when refused).
  int (*readback_pending)(void* context);
  int (*readback_release)(void* context);
  // The blit's quad (its own view record, sprite state, orthographic view over the whole
  // target), then the loading label over it and one renderer frame.
  int (*draw)(void* context, int32_t slot, const float rect[4]);
  int (*label)(void* context);
  int (*frame)(void* context);
  void (*blit_drained)(void* context, uint32_t drained);
};

struct StreamBlit {
  uint32_t* pixels;  // 256 x 256
  int32_t slot;      // -1 none
  uint32_t captured;
  const StreamBlitOps* ops;
};

// 16 when the slot holds one, 12 out of memory, else the slot creation's or naming's code
// (nothing left behind).
int stream_blit_create(StreamBlit** slot, const StreamBlitOps* ops);
// 0 for none; a pending readback released (16 refused), the renderer drained when
// captured (5), the texture slot released (its code), then freed.
int stream_blit_destroy(StreamBlit** slot);
// Reads the frame back and keeps the blit's square of it; 34 for a target without size or
// not the described one, 16 while captured or a readback is pending, 132 for a frame too
// large to hold.
int stream_blit_capture(StreamBlit* blit);
// The quad, and only when it was drawn the label and the frame that shows them.
int stream_blit_draw(StreamBlit* blit);
// Drains the renderer and lets the frame go.
int stream_blit_release(StreamBlit* blit);
// The module's quiesce: a shown blit is released; *ready 1.
int stream_blit_quiesce(StreamBlit* blit, uint32_t shown, uint32_t* ready);
