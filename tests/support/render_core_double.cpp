/*
 * Stands in for the render core with a backend table whose images are plain heap buffers, so
 * pixels that are cleared, uploaded or captured can be read back without a GPU. Most operations
 * pass through `scripted` or `drawing`, which count the call and may answer a code armed by
 * `render_double_fail`. Cores own a linked list of targets, while scripts, counts and live totals
 * sit in one global state shared by the cores. That state is wiped when a `RenderDoubleScope` is
 * built, so scripts must be armed after the scope exists.
 */
#include "tests/support/render_core_double.h"

#include <stdlib.h>
#include <string.h>

// Linked into its core's list from creation to destruction. `captured` turns 1 at the first
// capture and stays so, which switches later readbacks from the buffers to `capture`.
struct RenderCoreTarget {
  RenderCoreTarget* next;
  uint64_t id;
  uint32_t width;
  uint32_t height;
  uint8_t* buffers[2];
  uint8_t* capture;
  uint32_t captured;
};

struct RenderCore {
  uint64_t device;
  uint32_t width;
  uint32_t height;
  uint32_t lost;
  RenderCoreTarget* targets;
  CoreFailureReport report;
};

namespace {

// Armed while `times` is above zero; each matching call uses one up.
struct Script {
  int code;
  int32_t vk_result;
  uint32_t vk_valid;
  uint32_t times;
};

struct DoubleState {
  Script scripts[RD_OP_COUNT];
  uint32_t calls[RD_OP_COUNT];
  RenderDoubleLive live;
  uint64_t next_id;
  uint32_t busy;
  int last_command;
};

DoubleState g_state;
// A null slot is free; `destroy` empties the slot so a later device loss cannot write to a freed
// core.
RenderCore* g_cores[8];  // the live cores, for a silent device loss

// The scripted answer of this call, 0 when none is due; a failure lands in the core's report.
int scripted(RenderCore* core, RenderDoubleOp op) {
  // Counted before the script is looked at, so calls that fail are in the count too.
  g_state.calls[op]++;
  Script* s = &g_state.scripts[op];
  if (s->times == 0) return 0;
  s->times--;
  if (core) {
    // The first failure stays in the report; later ones still answer their code but do not
    // overwrite it.
    if (core->report.status == 0) {
      core->report.status = (uint32_t)s->code;
      core->report.word1 = op;
      core->report.word2 = (uint32_t)s->code;
      core->report.word3 = 1;
      core->report.vk_result = s->vk_result;
      core->report.vk_valid = s->vk_valid;
    }
    // The loss can come from the code or from the Vulkan result. A call scripted with code 5 and a
    // valid device-lost result answers 5 itself, and the next drawing call answers
    // RENDER_CORE_DEVICE_LOST.
    if (s->code == (int)RENDER_CORE_DEVICE_LOST || (s->vk_valid && s->vk_result == VK_RESULT_DEVICE_LOST)) {
      core->lost = 1;
    }
  }
  return s->code;
}

// For operations that need a working device. The script goes first, so a scripted code wins over
// the device loss, and a call on a lost core is still counted.
int drawing(RenderCore* core, RenderDoubleOp op) {
  int rc = scripted(core, op);
  if (rc == 0 && core->lost) rc = RENDER_CORE_DEVICE_LOST;
  return rc;
}

// Target 3 has images 6 and 7. Ids start at 1, so no image is 0, the value `buffer_end` and
// `frame_release` take as an empty frame.
uint64_t image_of(const RenderCoreTarget* t, uint32_t buffer) { return t->id * 2 + buffer; }

// There is no core yet to hold a failure, so a scripted one is written to the caller's report
// instead.
int create(RenderCore** out, uint64_t device, const CoreCreateRecord* record, CoreFailureReport* report) {
  *out = nullptr;
  int rc = scripted(nullptr, RD_CREATE);
  if (rc != 0) {
    report->status = (uint32_t)rc;
    report->vk_result = g_state.scripts[RD_CREATE].vk_result;
    report->vk_valid = g_state.scripts[RD_CREATE].vk_valid;
    return rc;
  }
  if (record->version != 2) return 1;
  RenderCore* core = (RenderCore*)calloc(1, sizeof *core);
  if (!core) return 4;
  core->device = device;
  core->width = record->width;
  core->height = record->height;
  g_state.live.cores++;
  for (RenderCore*& slot : g_cores) {
    if (!slot) {
      slot = core;
      break;
    }
  }
  *out = core;
  return 0;
}

int describe(RenderCore* core, CoreDescription* out) {
  memset(out, 0, sizeof *out);
  out->version = 2;
  out->width = core->width;
  out->height = core->height;
  out->device = core->device;
  out->device_lost = core->lost;
  return 0;
}

int failure_report(RenderCore* core, CoreFailureReport* out) {
  *out = core->report;
  return 0;
}

// The totals cover the live objects of all cores, not just the one passed in.
int stats(RenderCore*, uint32_t out[3]) {
  out[0] = g_state.live.targets;
  out[1] = g_state.live.frames;
  out[2] = g_state.live.readbacks;
  return 0;
}

int destroy(RenderCore* core) {
  int rc = scripted(core, RD_DESTROY);
  if (rc != 0) return rc;
  // Targets must be destroyed first; with one still linked the core stays alive and the answer is
  // 29.
  if (core->targets) return 29;
  for (RenderCore*& slot : g_cores) {
    if (slot == core) slot = nullptr;
  }
  free(core);
  g_state.live.cores--;
  return 0;
}

// Buffers start zeroed. `image_bytes` has to cover width * height * 4, because clearing, beginning
// and capturing touch that many bytes.
int target_create(RenderCore* core, const TargetDescription* d, const TargetSizes* sizes, RenderCoreTarget** out) {
  *out = nullptr;
  int rc = drawing(core, RD_TARGET_CREATE);
  if (rc != 0) return rc;
  RenderCoreTarget* t = (RenderCoreTarget*)calloc(1, sizeof *t);
  if (!t) return 4;
  t->id = ++g_state.next_id;
  t->width = d->width;
  t->height = d->height;
  for (int i = 0; i < 2; i++) t->buffers[i] = (uint8_t*)calloc(1, sizes->image_bytes);
  t->capture = (uint8_t*)calloc(1, sizes->image_bytes);
  t->next = core->targets;
  core->targets = t;
  g_state.live.targets++;
  *out = t;
  return 0;
}

// Fills `out` even when a failure is scripted, and goes through `scripted`, so a lost core can
// still describe its targets with `device_lost` set.
int target_describe(RenderCore* core, RenderCoreTarget* t, CoreTargetInfo* out) {
  memset(out, 0, sizeof *out);
  int rc = scripted(core, RD_TARGET_DESCRIBE);
  out->target_id = t->id;
  out->images[0] = image_of(t, 0);
  out->images[1] = image_of(t, 1);
  out->resource_a = t->id * 10 + 1;
  out->resource_b = t->id * 10 + 2;
  out->width = t->width;
  out->height = t->height;
  out->row_pitch = t->width * 4;
  out->complete = 1;
  out->busy = g_state.busy;
  out->device_lost = core->lost;
  return rc;
}

// The cast comes before the multiplication so the product is 64-bit; 640 by 480 gives 1228800.
uint64_t bytes_of(const RenderCoreTarget* t) { return (uint64_t)t->width * t->height * 4; }

int target_clear(RenderCore* core, RenderCoreTarget* t, uint32_t buffer, const uint8_t colour[4], double,
                 uint32_t) {
  int rc = drawing(core, RD_TARGET_CLEAR);
  if (rc != 0) return rc;
  uint8_t* p = t->buffers[buffer];
  for (uint64_t i = 0; i < bytes_of(t); i += 4) memcpy(p + i, colour, 4);
  return 0;
}

int target_settle(RenderCore* core, RenderCoreTarget*) { return scripted(core, RD_TARGET_SETTLE); }

int target_destroy(RenderCore* core, RenderCoreTarget* t) {
  int rc = scripted(core, RD_TARGET_DESTROY);
  if (rc != 0) return rc;
  // Walks the links rather than the nodes, so removing the head needs no separate case.
  for (RenderCoreTarget** at = &core->targets; *at; at = &(*at)->next) {
    if (*at == t) {
      *at = t->next;
      break;
    }
  }
  free(t->buffers[0]);
  free(t->buffers[1]);
  free(t->capture);
  free(t);
  g_state.live.targets--;
  return 0;
}

// Draw, submit, flush and upload share RD_DRAW: a script armed for it hits whichever comes first,
// and its count is their sum. Flush alone ignores a lost device.
int target_draw(RenderCore* core, RenderCoreTarget*, uint32_t, uint32_t, const void*) {
  return drawing(core, RD_DRAW);
}
int target_submit(RenderCore* core, RenderCoreTarget*) { return drawing(core, RD_DRAW); }
int target_flush(RenderCore* core, RenderCoreTarget*) { return scripted(core, RD_DRAW); }

int buffer_begin(RenderCore* core, RenderCoreTarget* t, uint32_t buffer) {
  int rc = drawing(core, RD_BUFFER_BEGIN);
  if (rc == 0) memset(t->buffers[buffer], 0, bytes_of(t));
  return rc;
}

int buffer_upload(RenderCore* core, RenderCoreTarget* t, uint32_t buffer, const void* pixels, uint64_t bytes) {
  int rc = drawing(core, RD_DRAW);
  if (rc == 0) memcpy(t->buffers[buffer], pixels, bytes);
  return rc;
}

// A frame that answered "not complete" is finished by the next end of the same buffer.
int buffer_end(RenderCore* core, RenderCoreTarget* t, uint32_t buffer, RenderedFrame* frame) {
  // A nonzero image means an earlier end already filled this frame. If the first end answers not
  // complete, the frame is filled and counted once; the second sets `complete` to 1 and leaves the
  // live count alone. A new frame must therefore come in with image 0.
  bool held = frame->image != 0;
  int rc = drawing(core, RD_BUFFER_END);
  if (rc != 0 && rc != (int)RENDER_CORE_NOT_COMPLETE) return rc;
  if (!held) {
    frame->core = core;
    frame->target = t;
    frame->device = core->device;
    frame->image = image_of(t, buffer);
    frame->width = t->width;
    frame->height = t->height;
    frame->buffer = buffer;
    g_state.live.frames++;
  }
  frame->complete = rc == 0 ? 1 : 0;
  return rc;
}

int frame_release(RenderCore* core, RenderedFrame* frame) {
  int rc = scripted(core, RD_FRAME_RELEASE);
  if (rc != 0) return rc;
  // The release below zeroes the frame, so releasing it twice ends here and the live count drops
  // once.
  if (!frame->image) return RENDER_CORE_NO_OBJECT;
  memset(frame, 0, sizeof *frame);
  g_state.live.frames--;
  return 0;
}

int buffer_capture(RenderCore* core, RenderCoreTarget* t, uint32_t buffer) {
  int rc = drawing(core, RD_CAPTURE);
  if (rc != 0) return rc;
  memcpy(t->capture, t->buffers[buffer], bytes_of(t));
  t->captured = 1;
  return 0;
}

// Takes no script and is not counted. Both destinations receive the last capture, or zeros if
// there was none.
int buffer_copy(RenderCore*, RenderCoreTarget* t, uint32_t, void* first, void* second, uint64_t bytes) {
  memcpy(first, t->capture, bytes);
  memcpy(second, t->capture, bytes);
  return 0;
}

int readback_begin(RenderCore* core, RenderCoreTarget* t, uint32_t buffer, CoreReadback* out) {
  int rc = drawing(core, RD_READBACK_BEGIN);
  if (rc != 0) return rc;
  // No pixels are copied here. The record carries the target's address, so the target must outlive
  // the readback, and a read sees the contents of that later moment.
  out->image = (uint64_t)(uintptr_t)t;
  out->byte_count = bytes_of(t);
  out->width = t->width;
  out->height = t->height;
  out->row_pitch = t->width * 4;
  out->buffer = buffer;
  out->state = 1;
  g_state.live.readbacks++;
  return 0;
}

int readback_read(RenderCore* core, CoreReadback* rb, uint32_t, const void*, void* destination, uint64_t bytes,
                  uint64_t* out_bytes) {
  *out_bytes = 0;
  int rc = drawing(core, RD_READBACK_READ);
  if (rc != 0) return rc;
  const RenderCoreTarget* t = (const RenderCoreTarget*)(uintptr_t)rb->image;
  // Clamped to the image: asking 64 bytes of a 2 by 2 target copies 16 and reports 16.
  uint64_t n = bytes < rb->byte_count ? bytes : rb->byte_count;
  memcpy(destination, t->captured ? t->capture : t->buffers[rb->buffer], n);
  *out_bytes = n;
  return 0;
}

int readback_end(RenderCore* core, CoreReadback*) {
  int rc = scripted(core, RD_READBACK_END);
  if (rc == 0) g_state.live.readbacks--;
  return rc;
}

int slot_create(RenderCore* core, uint32_t, uint32_t, uint32_t, const void*, uint64_t) {
  return drawing(core, RD_EXECUTE);
}
int slot_op(RenderCore*, uint32_t) { return 0; }

// Runs nothing: it notes the kind, even when a failure is scripted, and stores the answer in the
// command as well. A lost device alone does not make it fail.
int execute(RenderCore* core, RenderCoreTarget*, RenderCommand* command) {
  int rc = scripted(core, RD_EXECUTE);
  g_state.last_command = (int)command->kind;
  command->result = rc;
  return rc;
}

// Filled by position, so the order must follow the members of RenderCoreBackend.
const RenderCoreBackend k_double = {
    create,        describe,      failure_report, stats,         destroy,      target_create, target_describe,
    target_clear,  target_settle, target_destroy, target_draw,   target_submit, target_flush, buffer_begin,
    buffer_upload, buffer_end,    frame_release,  buffer_capture, buffer_copy, readback_begin, readback_read,
    readback_end,  slot_create,   slot_op,        slot_op,       slot_op,      execute,
};

}  // namespace

RenderDoubleScope::RenderDoubleScope() {
  memset(&g_state, 0, sizeof g_state);
  memset(g_cores, 0, sizeof g_cores);
  g_state.last_command = -1;
  previous_ = render_core_backend_install(&k_double);
}

RenderDoubleScope::~RenderDoubleScope() { render_core_backend_install(previous_); }

// Replaces whatever was left of an earlier script for the same operation; `times` 0 disarms it.
void render_double_fail(RenderDoubleOp op, int code, int32_t vk_result, uint32_t vk_valid, uint32_t times) {
  g_state.scripts[op] = Script{code, vk_result, vk_valid, times};
}

uint32_t render_double_calls(RenderDoubleOp op) { return g_state.calls[op]; }

RenderDoubleLive render_double_live() { return g_state.live; }

// Leaves the failure reports untouched; drawing calls find out through `lost`.
void render_double_lose_device() {
  for (RenderCore* core : g_cores) {
    if (core) core->lost = 1;
  }
}

void render_double_set_busy(uint32_t busy) { g_state.busy = busy; }

int render_double_last_command() { return g_state.last_command; }
