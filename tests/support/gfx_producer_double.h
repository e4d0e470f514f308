// A recording title producer for the graphics: installed as the graphics' producer table,
// it records every call and answers from a script of results.
#pragma once

#include <stdint.h>

#include <vector>

#include "gfx/draw/producer_ops.h"

struct GfxProducerCall {
  uint32_t kind;  // the render command kind; frame and other calls use the codes below
  uint64_t image;  // the handle in the command's texture slot cell, if any
  // An image creation's size, levels and usage bits; the level records of a creation or
  // an upload (as ShpxMip records) and the first level's width, height and first pixel.
  uint32_t width = 0, height = 0, levels = 0, usage = 0;
  const void* pixel_levels = nullptr;
  uint32_t level_width = 0, level_height = 0;
  uint32_t first_pixel = 0;
};

enum : uint32_t {
  GFX_CALL_FRAME_OPEN = 100,
  GFX_CALL_FRAME_RESIZE,
  GFX_CALL_FRAME_DRAW,
  GFX_CALL_FRAME_CLOSE,
  GFX_CALL_FRAME_CONTINUE,
  GFX_CALL_SET_CALLBACK,
  GFX_CALL_CLEAR_CALLBACK,
  GFX_CALL_REPORT_TOTALS,
};

// The answer to one command: its TitleStatus code (0, 4, 9 or 11) and native error, the
// result word written into the command (0 success, or 9, 10, 12, 13), and whether a
// release clears the handle cell. A successful image creation (kind 0) writes a new handle
// into the cell.
struct GfxProducerAnswer {
  uint32_t status = 0;
  int32_t native = 0;
  int32_t result = 0;
  bool clear_handle = true;
};

class GfxRecordingProducer {
 public:
  GfxRecordingProducer();
  ~GfxRecordingProducer();
  GfxRecordingProducer(const GfxRecordingProducer&) = delete;
  GfxRecordingProducer& operator=(const GfxRecordingProducer&) = delete;

  // The answer of the next command (then back to the default answer).
  void answer_next(const GfxProducerAnswer& answer) { scripted_.push_back(answer); }
  void set_default(const GfxProducerAnswer& answer) { default_ = answer; }
  // The output size the frames open and resize to (640 x 480, 1280 x 720 or 1280 x 960):
  // a frame call whose target spec asks for another size answers state 1.
  void set_output(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
  }
  uint32_t output_width() const { return width_; }
  uint32_t output_height() const { return height_; }
  // The target spec of the last frame open or resize.
  const TargetSpec& last_spec() const { return spec_; }
  void set_render_options(const RenderOptions& options) { options_ = options; }
  // A stop request: frame calls answer state 11.
  void request_stop() { stopping_ = true; }

  const std::vector<GfxProducerCall>& calls() const { return calls_; }
  uint32_t count(uint32_t kind) const;
  void clear() { calls_.clear(); }
  TitleProducer* producer() { return reinterpret_cast<TitleProducer*>(&token_); }

 private:
  static GfxRecordingProducer* current_;
  static TitleStatus execute(TitleProducer*, RenderCommand* command);
  static int frame_active(TitleProducer*);
  static TitleStatus frame_open(TitleProducer*, const TargetSpec*, TitleFrameRecord*);
  static TitleStatus frame_resize(TitleProducer*, const TargetSpec*, TitleFrameRecord*);
  static TitleStatus frame_draw(TitleProducer*, uint32_t, TitleFrameRecord*);
  static TitleStatus frame_close(TitleProducer*, TitleFrameRecord*);
  static TitleStatus frame_continue(TitleProducer*, TitleFrameRecord*);
  static int set_frame_callback(TitleProducer*, void*, TitleFrameCallback);
  static int clear_frame_callback(TitleProducer*, void*);
  static void render_options(TitleProducer*, RenderOptions* out);
  static int resources_flag(TitleProducer*);
  static void report_totals(TitleProducer*, uint64_t, uint32_t);
  TitleStatus frame(uint32_t kind, const TargetSpec* spec = nullptr);

  GfxProducerOps ops_;
  const GfxProducerOps* before_;
  std::vector<GfxProducerAnswer> scripted_;
  GfxProducerAnswer default_;
  std::vector<GfxProducerCall> calls_;
  RenderOptions options_ = {};
  uint32_t width_ = 640;
  uint32_t height_ = 480;
  bool stopping_ = false;
  TargetSpec spec_ = {};
  uint64_t token_ = 0;
  uint64_t next_image_ = 0x10000;
};
