// The title producer calls the graphics make, as one table: the real producer functions by
// default, a recording producer in the tests.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_producer.h"

struct GfxProducerOps {
  TitleStatus (*execute)(TitleProducer* producer, RenderCommand* command);
  int (*frame_active)(TitleProducer* producer);
  TitleStatus (*frame_open)(TitleProducer* producer, const TargetSpec* spec, TitleFrameRecord* out);
  TitleStatus (*frame_resize)(TitleProducer* producer, const TargetSpec* spec, TitleFrameRecord* out);
  TitleStatus (*frame_draw)(TitleProducer* producer, uint32_t flag, TitleFrameRecord* out);
  TitleStatus (*frame_close)(TitleProducer* producer, TitleFrameRecord* out);
  TitleStatus (*frame_continue)(TitleProducer* producer, TitleFrameRecord* out);
  int (*set_frame_callback)(TitleProducer* producer, void* data, TitleFrameCallback callback);
  int (*clear_frame_callback)(TitleProducer* producer, void* data);
  void (*render_options)(TitleProducer* producer, RenderOptions* out);
  int (*resources_flag)(TitleProducer* producer);
  void (*report_totals)(TitleProducer* producer, uint64_t renderer, uint32_t cycle);
  int (*stop_requested)(TitleProducer* producer);
  // The host's output size: 1 with the size (0 x 0 when the host has none), 0 when the
  // query fails.
  int (*output_size)(TitleProducer* producer, uint32_t* width, uint32_t* height);
  // 1 while the host asks for a frame capture.
  int (*capture_requested)(TitleProducer* producer);
  // 1 while the producer holds open targets (an earlier frame opened them).
  int (*targets_open)(TitleProducer* producer);
};

// The table in force; never null.
const GfxProducerOps* gfx_producer_ops(void);
// The real producer's functions.
const GfxProducerOps* gfx_producer_ops_real(void);
// Installs a table (null restores the real one); returns the one it replaces. Every entry
// of an installed table must be set.
const GfxProducerOps* gfx_producer_ops_install(const GfxProducerOps* ops);
