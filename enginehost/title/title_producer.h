// The title producer: the engine thread's handle on the title host.
//
// Frames (open, draw, close, resize) are requests on the session's request channel: the
// producer posts one, waits for its result, holds it as an item, waits for the present of
// a drawing frame, and gives item and slot back; each call of title_producer_frame_continue
// goes as far as it can and resumes where it stopped. Single render commands and gamma ramps
// go through the title host's request area and block until the host thread answers. Every
// operation checks that it runs on the producer's own thread.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_host.h"

enum : uint32_t { TITLE_COMMAND_KINDS = 29 };

struct CommandTotals {
  uint64_t calls;
  uint64_t wall_valid;
  uint64_t cpu_valid;
  uint64_t wall_ns;
  uint64_t cpu_ns;
  uint64_t host_calls;
  uint64_t host_wall_valid;
  uint64_t host_cpu_valid;
  uint64_t host_wall_ns;
  uint64_t host_cpu_ns;
  uint64_t status_nonzero;
  uint64_t transport_errors;
  uint64_t host_status_nonzero;
  uint64_t packets;
  uint64_t calls_at_report;
};

struct RenderOptions {
  uint32_t anisotropy;  // 0..31
  int32_t mip_bias;     // quarters
  uint32_t brightness;  // 100
  uint32_t terrain_detail;
  uint32_t antialiasing;
};

// Called without locks; a status whose code is not 0 ends the calling operation with it.
typedef void (*TitleFrameCallback)(TitleStatus* out, void* data, uint32_t release);

struct TitleFrameState {
  uint32_t active;
  uint32_t second;  // the first of the frame's two requests is done
  uint32_t posted;
  uint32_t taken;
  uint32_t item_back;
  uint32_t slot_back;
  uint32_t outcome;  // 0 none, 1 a failed result, 2 present settled unseen, 3 settled while stopping
  uint32_t kind;
  TargetSpec spec;
  uint32_t reserved;
  RequestDescriptor descriptor;
  RequestTicket ticket;
  RequestItem item;
  TitleFrameRecord record;
};

// The renderer's part in a video apply: detach (1), attach with the new source size (2) or
// dispose (3) its render source; runs on the engine thread, no lock held.
typedef int (*TitleVideoCallback)(void* data, uint32_t command, uint32_t width, uint32_t height);

struct TitleProducer {
  TitleProducer** holder;
  TitleHost* title;
  uintptr_t thread;
  uint64_t identity;
  RequestProducer* endpoint;
  uint64_t core_id;
  uint64_t target_id;
  uint32_t parity;
  uint32_t closed;
  uint32_t invalid;
  uint32_t batch_deferred;
  TitleFrameCallback callback;
  void* callback_data;
  TitleVideoCallback video_callback;  // written under the title host's mutex
  void* video_data;
  TitleFrameState frame;
  CommandTotals totals[TITLE_COMMAND_KINDS];
};

enum : uint32_t { TITLE_OUTCOME_FAILED = 1, TITLE_OUTCOME_UNSEEN = 2, TITLE_OUTCOME_STOPPED = 3 };

// Engine thread (not the host thread).
TitleStatus title_producer_open(TitleHost* title, TitleProducer** holder);
TitleStatus title_producer_close(TitleProducer** holder);
// 1 while a frame is in progress, 0 when idle, -1 for a stale or closed producer or another
// thread.
int title_producer_frame_active(TitleProducer* producer);
TitleStatus title_producer_frame_open(TitleProducer* producer, const TargetSpec* spec, TitleFrameRecord* out);
TitleStatus title_producer_frame_resize(TitleProducer* producer, const TargetSpec* spec, TitleFrameRecord* out);
TitleStatus title_producer_frame_draw(TitleProducer* producer, uint32_t flag, TitleFrameRecord* out);
TitleStatus title_producer_frame_close(TitleProducer* producer, TitleFrameRecord* out);
TitleStatus title_producer_frame_continue(TitleProducer* producer, TitleFrameRecord* out);
TitleStatus title_producer_execute(TitleProducer* producer, RenderCommand* command);
TitleStatus title_producer_gamma_ramp(TitleProducer* producer, const uint8_t* ramp, uint32_t finish,
                                      uint32_t* out);
int title_producer_set_frame_callback(TitleProducer* producer, void* data, TitleFrameCallback callback);
int title_producer_clear_frame_callback(TitleProducer* producer, void* data);
// 0, 22 on misuse, 16 while another one is installed.
int title_producer_set_video_callback(TitleProducer* producer, void* data, TitleVideoCallback callback);
// 0, 22 on misuse or other data, 16 while an apply needs the parked engine thread.
int title_producer_clear_video_callback(TitleProducer* producer, void* data);
void title_producer_render_options(TitleProducer* producer, RenderOptions* out);
int title_producer_resources_flag(TitleProducer* producer);
// 1 once the title host asked the producer to stop; 0 otherwise and for a stale producer.
int title_producer_stop_requested(TitleProducer* producer);
void title_producer_report_totals(TitleProducer* producer, uint64_t renderer, uint32_t cycle);
// 1 when the TargetSpec describes a target the executor can make.
int title_target_spec_valid(const TargetSpec* spec);
// For the tests: the value the next identity draw returns, giving back the current one.
uint64_t title_producer_identity_exchange(uint64_t next);
