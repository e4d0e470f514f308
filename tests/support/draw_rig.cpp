/*
 * Builds a renderer on a zeroed batcher and the recording producer, starts its view, and takes it
 * all down again in the destructor. A frame can be started once the constructor has set started;
 * the main output is bound before the list and the vertex buffers are made.
 */
#include "tests/support/draw_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_settings.h"

DrawRig::DrawRig(uint32_t width, uint32_t height, uint64_t matrix_capacity) {
  render_settings_init(&settings);
  settings.target[0] = width;
  settings.target[1] = height;
  settings.target[2] = 37;
  settings.target[3] = 130;
  batcher = (GraphicsBatcher*)calloc(1, sizeof *batcher);
  batcher->producer = producer.producer();
  if (!game_renderer_create(&module, &settings, batcher)) return;
  d = &module.renderer->draw;
  // storage has room for eight matrices, so a larger request is cut to 8.
  if (matrix_capacity > 8) matrix_capacity = 8;
  started = draw_context_start_view(module.renderer, &stack, storage, matrix_capacity) == 1;
  producer.clear();
}

DrawRig::~DrawRig() {
  if (module.renderer) {
    // bind_main_output sets this to the address of a plain int, so it is cleared before the
    // shutdown can treat it as a view.
    module.renderer->draw.main_colour_view = nullptr;
    texture_slots_shutdown(&module.renderer->draw);
    palette_block_free(module.renderer);
    game_renderer_destroy(&module);
  }
  graphics_batcher_queue_free(batcher);
  free(batcher);
}

void DrawRig::bind_main_output(uint32_t width, uint32_t height) {
  static int main_view;
  d->main_colour_view = &main_view;
  batcher->colour_target = (uint64_t)(uintptr_t)&main_view;
  batcher->output_width = width;
  batcher->output_height = height;
}

void DrawRig::start_frame(DrawCommandList* list, DrawListEntry** first) {
  EXPECT_TRUE(started);
  bind_main_output(640, 480);
  batcher->target_width = 640;
  batcher->target_height = 480;
  graphics_batcher_set_viewport(batcher, 0, 0, 640, 480, 0.0f, 1.0f);
  EXPECT_EQ(draw_list_create(list, first), 1);
  renderer()->draw_list = list;
  EXPECT_EQ(frame_vertex_buffers_create(d), 1);
  EXPECT_EQ(frame_vertex_buffer_select(d), 1);
}
