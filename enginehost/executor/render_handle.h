// Checked handles on render cores, for the host thread.
//
// A handle owns one render core, counts the targets, read-backs and references made through
// it, and holds a fixed budget of target memory. Every operation checks the host thread, that
// the handle is one of the open ones, and that the caller created it, before it calls the core;
// the core's answer is folded into one HandleResult. Once the core reports its device lost the
// handle takes no new work, but everything made through it can still be released.
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"

// Handle codes.
enum : uint32_t {
  HANDLE_OK = 0,
  HANDLE_BAD_ARGUMENT = 1,
  HANDLE_UNSUPPORTED = 2,
  HANDLE_LIMIT = 3,  // limit reached, counter exhausted, or a size that does not fit
  HANDLE_NO_MEMORY = 4,
  HANDLE_WRONG_THREAD = 5,
  HANDLE_BUSY = 6,
  HANDLE_NOT_FOUND = 7,
  HANDLE_CORE_FAILED = 9,
  HANDLE_NOT_USABLE = 10,
  HANDLE_BAD_OUTPUT = 11,
};

enum : uint32_t {
  RENDER_HANDLE_MAX_OPEN = 8,
  RENDER_HANDLE_REFERENCES = 16,
  RENDER_TARGET_READBACKS = 16,
};

// Draw kinds of render_handle_draw.
enum : uint32_t { HANDLE_DRAW_BATCH = 0, HANDLE_DRAW_FLUSH = 1, HANDLE_DRAW_SETTLE = 2, HANDLE_DRAW_SUBMIT = 3 };

struct RenderCoreOpenConfig {
  uint32_t version;        // 1
  uint32_t mode;           // 0..2
  uint32_t core_version;   // 1
  uint32_t max_targets;    // 1..4
  uint32_t colour_budget;  // 1..0x80000000 bytes
  uint64_t depth_budget;   // 1..0x40000000 bytes
  uint32_t width;          // both 0 (640 x 480) or both set
  uint32_t height;
};
static_assert(sizeof(RenderCoreOpenConfig) == 40, "open configuration is 40 bytes");

struct HandleResult {
  uint32_t code;       // HANDLE_*
  uint32_t core_code;  // the core's own code
  CoreFailureReport report;
  uint32_t released;  // 1 when a release completed
};

struct HandleDescription {
  uint64_t id;
  RenderCoreOpenConfig config;
  CoreDescription core;
};

// Names a reference on the handle while it is registered; all zero before it is added.
struct CoreReference {
  uint64_t handle_id;
  uint64_t serial;
};

struct RenderTarget;

// A read-back of one target buffer; all zero before it begins.
struct ReadbackRecord {
  uint64_t handle_id;
  uint64_t target_id;
  RenderTarget* target;
  uint64_t image;
  uint64_t serial;
  uint64_t byte_count;
  uint32_t index;  // 1..3
  uint32_t width;
  uint32_t height;
  uint32_t row_pitch;
  uint32_t state;
  uint32_t reserved;
};

struct TargetReport {
  uint64_t handle_id;
  uint64_t target_id;
  CoreTargetInfo info;
};

struct RenderCoreHandle;

struct ReadbackEntry {
  ReadbackRecord* record;
  ReadbackRecord copy;
  CoreReadback core;
};

struct RenderTarget {
  RenderTarget* next;
  RenderTarget** slot;
  RenderCoreHandle* handle;
  TargetDescription description;
  TargetSizes sizes;
  RenderCoreTarget* core_target;
  uint64_t target_id;
  ReadbackEntry readbacks[RENDER_TARGET_READBACKS];
};

struct ReferenceEntry {
  CoreReference* reference;
  uint64_t handle_id;
  uint64_t serial;
};

struct RenderCoreHandle {
  RenderCoreHandle* next;
  RenderCoreHandle** slot;
  uintptr_t thread;
  RenderCore* core;
  uint64_t id;
  uint32_t usable;
  uint32_t open;
  uint32_t closing;
  uint32_t target_count;
  uint32_t readback_count;
  uint32_t reference_count;
  uint64_t colour_reserved;
  uint64_t depth_reserved;
  RenderCoreOpenConfig config;
  CoreDescription description;
  RenderTarget* targets;
  ReferenceEntry references[RENDER_HANDLE_REFERENCES];
  uint64_t reference_serial;
  uint64_t readback_serial;
};

struct HandleConfigure {
  uint32_t kind;  // 1 create image slot, 2 publish, 3 release pending, 4 release published
  uint32_t slot;  // 0..3
  uint32_t width;
  uint32_t height;
  uint64_t pixels;
  uint64_t byte_count;
};

// The byte sizes of a target, or HANDLE_LIMIT when one of them does not fit in 64 bits.
uint32_t render_target_sizes(const TargetDescription* description, TargetSizes* out);

void render_handle_open(HandleResult* result, RenderCoreHandle** slot, uint64_t device,
                        const RenderCoreOpenConfig* config);
int render_handle_usable(const RenderCoreHandle* handle);
void render_handle_describe(HandleResult* result, RenderCoreHandle* handle, HandleDescription* out);
void render_handle_ref_add(HandleResult* result, RenderCoreHandle* handle, CoreReference* reference);
void render_handle_ref_remove(HandleResult* result, RenderCoreHandle* handle, CoreReference* reference);
void render_handle_target_create(HandleResult* result, RenderCoreHandle* handle, RenderTarget** slot,
                                 const TargetDescription* description);
void render_handle_target_report(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                 TargetReport* out);
void render_handle_target_clear(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                uint32_t buffer, const uint8_t colour[4], double depth, uint32_t stencil);
void render_handle_buffer_begin(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                uint32_t buffer);
void render_handle_upload(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target, uint32_t buffer,
                          const void* pixels, uint64_t bytes);
// frame: all zero, or the frame of an end the core answered 26 for, to finish it.
void render_handle_buffer_end(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                              uint32_t buffer, RenderedFrame* frame);
void render_handle_frame_release(HandleResult* result, RenderCoreHandle* handle, RenderedFrame* frame);
void render_handle_buffer_capture(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                  uint32_t buffer);
void render_handle_readback_begin(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                  uint32_t index, ReadbackRecord* record);
void render_handle_readback_read(HandleResult* result, RenderCoreHandle* handle, ReadbackRecord* record,
                                 uint32_t kind, const void* source, void* destination, uint64_t bytes,
                                 uint64_t* out_bytes);
void render_handle_readback_end(HandleResult* result, RenderCoreHandle* handle, ReadbackRecord* record);
void render_handle_target_destroy(HandleResult* result, RenderCoreHandle* handle, RenderTarget** slot);
void render_handle_close(HandleResult* result, RenderCoreHandle** slot);
void render_handle_configure(HandleResult* result, RenderCoreHandle* handle, const HandleConfigure* configure);
void render_handle_stats(HandleResult* result, RenderCoreHandle* handle, uint32_t out[3]);
void render_handle_draw(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target, uint32_t buffer,
                        uint32_t index, const void* batch, uint32_t kind);
void render_handle_upload_buffer(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                 uint32_t buffer, void* first, void* second, uint64_t bytes);
// The core's own code, unfolded: 1 null command, 11 off the host or creating thread, 12 not
// an open handle or not usable for the kind.
int render_handle_execute(RenderCoreHandle* handle, RenderTarget* target, RenderCommand* command);

// Open handles in the process (host thread).
uint32_t render_handle_open_count(void);
