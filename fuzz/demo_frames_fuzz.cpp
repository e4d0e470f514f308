// Outside bytes as demo data and as step captures. Demo data plays through the demo feed
// into a replay rider's source until it ends or a frame is refused; every record the
// rider reads must hold at most 24 values in 0..1. Bytes that read as a "ZARNCG01" step
// capture make a hold from its replay slot, which must serve its records in order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/sim_step_capture.h"
#include "host/common/status.h"
#include "replay/demo_input.h"
#include "replay/replay_input.h"

namespace {

void play_demo(const uint8_t* data, size_t size) {
  auto* demo = static_cast<DemoInputBuffer*>(calloc(1, sizeof(DemoInputBuffer)));
  if (demo == nullptr) abort();
  replay_demo_buffer_reset(demo);
  size_t n = size < (size_t)DEMO_BUFFER_CAPACITY ? size : (size_t)DEMO_BUFFER_CAPACITY;
  if (n != 0) memcpy(demo->data, data, n);
  demo->end = (uint32_t)n;
  ReplayInputSource* source = nullptr;
  if (replay_source_create(nullptr, 1, 0, &source) != 0) abort();
  ReplayInputView view = {};
  view.source = source;
  view.binding_id = 1;
  view.ready = view.services = view.engine_thread = view.demo_playback = 1;
  view.replay_readers = 1;
  // Every other frame goes through a handed-over step, so both the live and held roads run.
  for (uint64_t tick = 0;; tick++) {
    view.step_handed = (uint32_t)(tick & 1);
    view.step_tick = tick;
    uint32_t before = demo->position;
    int32_t ended = 0;
    int rc = replay_demo_feed(&view, source, demo, &ended);
    if (rc != 0 || ended) break;
    if (demo->position <= before && source->held_sequence == 0) abort();
    const InputPortFrame* r = source->current;
    if (r->count > INPUT_PORT_VALUES) abort();
    for (uint32_t i = 0; i < r->count; i++)
      if (!(r->entries[i].value >= 0.0f && r->entries[i].value <= 1.0f)) abort();
    uint64_t seq = source->current == source->live ? source->sequence : source->held_sequence;
    if (replay_input_take(source, nullptr, seq) != 0) abort();
  }
  if (source->queue.head != nullptr) abort();
  if (replay_source_release(&source) != 0) abort();
  free(demo);
}

void replay_hold(const uint8_t* data, size_t size) {
  SimStepCapture* capture = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (capture == nullptr) abort();
  if (sim_step_capture_read(data, size, capture) == 0) {
    ReplayInputHold* hold = nullptr;
    int rc = replay_hold_create(&hold, capture, 100);
    if (rc == 0 && hold != nullptr) {
      if (hold->end_tick < hold->base_tick) abort();
      // One node per record after the base, in the capture's order.
      uint64_t nodes = 0;
      for (ReplayInputNode* n = hold->head; n != nullptr; n = reinterpret_cast<ReplayInputNode*>(n->link.next))
        nodes++;
      if (nodes + 1 != capture->players[hold->slot].entry_count) abort();
      if (replay_hold_free(&hold) != 0 || hold != nullptr) abort();
    } else if (hold != nullptr) {
      abort();
    }
  }
  sim_packet_staging_clear(capture);
  free(capture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 8 && memcmp(data, "ZARNCG01", 8) == 0) replay_hold(data, size);
  else play_demo(data, size);
  return 0;
}
