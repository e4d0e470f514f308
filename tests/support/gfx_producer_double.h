// A recording title producer for the graphics: installed as the graphics' producer table,
// it records every call and answers from a script of results.
#pragma once

#include <stdint.h>

#include <vector>

#include "gfx/draw/producer_ops.h"
#include "vulkan/images/draw_packet.h"

struct GfxProducerCall {
  uint32_t kind = 0;  // the render command kind; frame and other calls use the codes below
  uint64_t image = 0;  // the handle in the command's texture slot cell, if any
  // An image creation's size, levels and usage bits; the level records of a creation or
  // an upload (as ShpxMip records) and the first level's width, height and first pixel.
  uint32_t width = 0, height = 0, levels = 0, usage = 0;
  const void* pixel_levels = nullptr;
  uint32_t level_width = 0, level_height = 0;
  uint32_t first_pixel = 0;
  // Batches (17) and their continuations (18): the packets as sent, three stage images per
  // packet, the batch's images, target pair and flags.
  uint32_t items = 0;
  std::vector<DrawPacket> packets;
  std::vector<void*> item_textures;
  void* sampled[3] = {};
  void* colour = nullptr;
  void* depth = nullptr;
  uint32_t deferral_allowed = 0;
  uint32_t clear_flags = 0;
  uint8_t clear_colour[4] = {};
  float clear_depth = 0.0f;
  uint32_t clear_stencil = 0;
  void* view = nullptr;  // the command's view slot cell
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
// into the cell. A batch can come back incomplete (still open) or
// with its results deferred; its query results are written (value: the item's index + 1)
// unless results is false. detail fills the command's failure words.
struct GfxProducerAnswer {
  uint32_t status = 0;
  int32_t native = 0;
  int32_t result = 0;
  bool clear_handle = true;
  uint32_t incomplete = 0;
  uint32_t results_deferred = 0;
  bool results = true;
  int32_t detail = 0;
  // Device commands: the pending word a clear leaves open (written as the command's
  // clear_open) or a copy or read-back (the transfer record's active word), the two view-rectangle tokens, and a target selection's
  // done flag and deferred-clears-allowed flag (its size is the output size).
  uint32_t pending = 0;
  uint32_t tokens[2] = {};
  uint32_t binding_done = 1;
  uint32_t deferral = 0;
  // A view query (kind 14): its size (0: the output size) and format.
  uint32_t width = 0, height = 0, format = 37;
};

class GfxRecordingProducer {
 public:
  GfxRecordingProducer();
  ~GfxRecordingProducer();
  GfxRecordingProducer(const GfxRecordingProducer&) = delete;
  GfxRecordingProducer& operator=(const GfxRecordingProducer&) = delete;

  // The answer of the next command (then back to the default answer).
  void answer_next(const GfxProducerAnswer& answer) { scripted_.push_back(answer); }
  // Forgets the scripted answers no command took.
  void drop_answers() { scripted_.clear(); }
  void set_default(const GfxProducerAnswer& answer) { default_ = answer; }
  // Targets an earlier frame opened (as the engine's first frame does); a frame close
  // takes them away.
  void set_targets_open(bool open) { targets_open_ = open; }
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
  // A stop request: frame calls answer state 11 and the producer reports the stop.
  void request_stop(bool stop = true) { stopping_ = stop; }
  // As the host does once the producer is asked to stop: every command but a release is
  // refused with state 11 (recorded, the script left as it is).
  void refuse_all_but_releases(bool refuse = true) { refuse_ = refuse; }
  // Whether a frame call that succeeds reports its frame finished (default yes).
  void set_frame_finished(bool finished) { finished_ = finished; }
  void set_capture_requested(bool requested) { capture_ = requested; }
  // The size the output-size query reports (the output size by default); a failing query.
  void set_output_query(uint32_t width, uint32_t height, bool ok = true) {
    query_width_ = width;
    query_height_ = height;
    query_set_ = true;
    query_ok_ = ok;
  }
  // Status of the next frame calls, one each, before the default; a frame answered 4 or 9
  // reports itself active until a later call answers otherwise.
  void answer_frames(const std::vector<uint32_t>& codes) { frame_codes_ = codes; }
  // Every packet of a batch must pass the renderer's validation and carry deferred 1 and
  // readback 0; a packet that does not fails the running test. Counted here as well.
  uint32_t refused_packets() const { return refused_; }

  // Seconds spent inside the command calls (recording them), so that a benchmark can
  // report the renderer's own share beside its whole figure.
  double seconds_inside() const { return inside_s_; }

  const std::vector<GfxProducerCall>& calls() const { return calls_; }
  uint32_t count(uint32_t kind) const;
  void clear() { calls_.clear(); }
  TitleProducer* producer() { return reinterpret_cast<TitleProducer*>(&token_); }

 private:
  static GfxRecordingProducer* current_;
  static TitleStatus execute(TitleProducer*, RenderCommand* command);
  static TitleStatus execute_recorded(RenderCommand* command);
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
  static int stop_requested(TitleProducer*);
  static int output_size(TitleProducer*, uint32_t* width, uint32_t* height);
  static int capture_requested(TitleProducer*);
  static int targets_open(TitleProducer*);
  void record_batch(GfxProducerCall* call, const RenderCommand* command);
  TitleStatus frame(uint32_t kind, TitleFrameRecord* record, const TargetSpec* spec = nullptr);

  GfxProducerOps ops_;
  const GfxProducerOps* before_;
  std::vector<GfxProducerAnswer> scripted_;
  GfxProducerAnswer default_;
  std::vector<GfxProducerCall> calls_;
  RenderOptions options_ = {};
  uint32_t width_ = 640;
  uint32_t height_ = 480;
  bool stopping_ = false;
  bool refuse_ = false;
  bool targets_open_ = false;
  bool finished_ = true;
  bool capture_ = false;
  bool query_set_ = false;
  bool query_ok_ = true;
  uint32_t query_width_ = 0, query_height_ = 0;
  std::vector<uint32_t> frame_codes_;
  uint32_t last_frame_code_ = 0;
  uint32_t refused_ = 0;
  double inside_s_ = 0.0;
  TargetSpec spec_ = {};
  uint64_t token_ = 0;
  uint64_t next_image_ = 0x10000;
};
