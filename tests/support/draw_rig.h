// A draw context over default render settings, a zeroed batcher and the recording producer,
// with its view started on a render target of the given size.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "tests/support/gfx_producer_double.h"

struct DrawRig {
  GfxRecordingProducer producer;
  RenderSettings settings = {};
  GraphicsBatcher* batcher = nullptr;
  RenderModule module = {};
  float storage[8][16] = {};
  MatrixStack stack = {};
  DrawContext* d = nullptr;
  bool started = false;

  explicit DrawRig(uint32_t width = 640, uint32_t height = 480, uint64_t matrix_capacity = 8);
  ~DrawRig();
  DrawRig(const DrawRig&) = delete;
  DrawRig& operator=(const DrawRig&) = delete;
  GameRenderer* renderer() { return module.renderer; }
  // Binds the main colour view as the batcher's target with an output of that size.
  void bind_main_output(uint32_t width, uint32_t height);
  // Ready to record a frame: a 640 x 480 main output and target, the full viewport, the
  // renderer's command list made in *list and frame vertices selected (checked as made).
  void start_frame(DrawCommandList* list, DrawListEntry** first);
};
