// The host thread's end of the engine's render requests.
//
// The executor owns one request channel and one render core handle. Each step claims the
// next slot: a posted request is admitted, run on the render core and completed with its
// result (and, for a read-back, the pixels as payload); a slot the producer gave back is
// retired once everything its request left behind is released. Between completion and
// retirement a slot's rendered frame or read-back image can be lent to the presenter.
// Everything but the two producer-side calls runs on the host thread that created it.
#pragma once

#include <stdint.h>

#include "enginehost/channels/request_channel.h"
#include "enginehost/executor/render_handle.h"

// Executor result codes.
enum : uint32_t {
  EXECUTOR_OK = 0,
  EXECUTOR_BAD_ARGUMENT = 1,
  EXECUTOR_WRONG_THREAD = 2,
  EXECUTOR_STATE = 3,  // closed, wrong state or limit
  EXECUTOR_BUSY = 4,
  EXECUTOR_NOT_FOUND = 5,  // no such slot, or a key that does not match it
  EXECUTOR_NO_MEMORY = 6,
  EXECUTOR_CHANNEL = 7,
  EXECUTOR_RENDER = 8,
  EXECUTOR_BAD_CONFIG = 9,
};

// Request types.
enum : uint32_t {
  EXECUTOR_REQUEST_OPEN_CORE = 1,
  EXECUTOR_REQUEST_CREATE_TARGET = 2,
  EXECUTOR_REQUEST_CLEAR = 3,
  EXECUTOR_REQUEST_READBACK = 4,
  EXECUTOR_REQUEST_RELEASE_TARGETS = 5,
  EXECUTOR_REQUEST_CLOSE_CORE = 6,
  EXECUTOR_REQUEST_BEGIN = 8,
  EXECUTOR_REQUEST_END = 9,
};

// Results a request resolves with.
enum : uint32_t {
  RESOLVED_DONE = 0,
  RESOLVED_REFUSED = 1,
  RESOLVED_STATE = 3,
  RESOLVED_BUSY = 4,
  RESOLVED_NO_MEMORY = 6,
  RESOLVED_PAYLOAD_TOO_SMALL = 9,
};
const uint32_t RESOLVED_RENDER = 256;  // + the handle code of the failing render operation

// Failure kinds in a resolution and a retirement report.
enum : uint32_t {
  EXECUTOR_FAILURE_RELEASE = 11,  // a release (or a read-back end) failed
  EXECUTOR_FAILURE_OBJECT = 13,   // the target or core a request made could not be removed
  EXECUTOR_FAILURE_VULKAN = 19,   // the failure carries a valid Vulkan result
};

const uint64_t EXECUTOR_MIN_PAYLOAD = 640u * 480u * 4u;
const uint32_t EXECUTOR_MAX_SLOTS = 16;

struct ExecutorConfig {
  uint32_t version;  // 1
  uint32_t reserved;
  RequestChannelConfig channel;  // at most 16 slots, 2+ items per slot, 1,228,800+ payload bytes
  RenderCoreOpenConfig core;     // maximum targets 1 or 2
};
static_assert(sizeof(ExecutorConfig) == 80, "executor configuration is 80 bytes");

// What a request resolved with. It travels in the channel's 128-byte RequestCompletion:
//
//   completion field    resolution field
//   status              result (RESOLVED_*)
//   detail_a            core_code: the render core's code of the failing operation
//   detail_b            failure_kind
//   error               vk_result
//   flag                vk_valid
//   late_error          release_code: the code of a read-back end that failed
//   value, late_a/b,    0
//   late_flag
//   data[0..7]          executor_id
//   data[8..15]         target_id
//   data[16..23]        core_id
//   data[24..27]        request_type
//   data[28..43]        results[0..3] (results 1 to 4)
//   data[44..51]        result5
//   data[52..59]        result6
//   data[60..67]        result7
//   data[68..79]        report_word1, report_word2, report_word3
// All little-endian. executor_completion_read gives the record back from a completion.
struct ExecutorResolution {
  uint32_t result;
  uint32_t report_word1;
  uint32_t core_code;
  uint32_t report_word2;
  uint32_t failure_kind;
  int32_t vk_result;
  uint32_t report_word3;
  uint32_t vk_valid;
  uint64_t executor_id;
  uint64_t target_id;
  uint32_t request_type;
  uint32_t results[4];
  uint64_t result5;
  uint64_t core_id;
  uint64_t result6;
  uint64_t result7;
  uint32_t release_code;
};

void executor_completion_write(const ExecutorResolution* resolution, RequestCompletion* out);
void executor_completion_read(const RequestCompletion* completion, ExecutorResolution* out);

// What a read-back left for the presenter: the pixels lie in the request's payload, read
// through executor_read_image; payload names the executor's lease on it.
struct ReadbackDescription {
  uint64_t executor_id;
  uint64_t core_id;
  uint64_t target_id;
  uint64_t resource_a;
  uint64_t image;
  uint64_t resource_b;
  uint64_t payload;
  RequestTicket key;
  uint32_t width;
  uint32_t height;
  uint32_t row_pitch;
  uint32_t buffer;
  uint64_t byte_count;
  uint32_t layout;  // 0
  uint32_t reserved;
};

// One step's report (the service report of the host session).
struct ExecutorStepReport {
  uint32_t version;  // 1 when a slot was claimed, else the report is all zero
  uint32_t form;     // REQUEST_CLAIM_EXECUTE or REQUEST_CLAIM_RETIRE
  uint32_t type;
  uint32_t payload_attached;
  uint32_t frame_ready;
  uint32_t reserved;
  RequestTicket key;
  RequestCompletion completion;
};
static_assert(sizeof(ExecutorStepReport) == 184, "service report is 184 bytes");

struct ExecutorResult {
  uint32_t code;  // EXECUTOR_*
  uint32_t channel_code;
  int32_t channel_error;
  uint32_t channel_flag;
  HandleResult handle;  // the failing render operation's result
};
typedef ExecutorResult ExecutorStatus;

struct ExecutorSlot {
  uint32_t in_use;
  uint32_t reference_mark;
  uint32_t core_opened;
  uint32_t target_made;
  uint32_t held;
  uint32_t frame_lent;
  uint32_t frame_ready;
  uint32_t lease_held;
  RequestClaim claim;
  RequestTicket key;
  CoreReference reference;
  RequestItem lease;
  ReadbackRecord readback;
  RenderedFrame frame;
  ReadbackDescription image;
  ReadbackDescription* image_borrower;
};

struct ExecutorSwapReport {
  TargetReport target;
  uint32_t second_ready;
  uint32_t swapped_away;
  uint32_t requested;
  uint32_t reserved;
};

struct ExecutorStats {
  uint64_t executor_id;
  uint64_t core_id;
  uint64_t target_id;
  uint32_t close_requested;
  uint32_t pending_references;
  uint32_t payload_leases;
  uint32_t core_opened_marks;
  uint32_t target_made_marks;
  uint32_t target_matched;
  uint32_t target_words[5];  // complete, the three state words, busy
  uint32_t handle_stats_read;
  uint32_t handle_stats[3];
  uint32_t frames_in_use;  // rendered frames held by slots
  uint64_t target_values[2];
  RequestChannelStats channel;
};

struct ExecutorReport {
  uint64_t executor_id;
  uint32_t closed;
  uint32_t open;
  RequestResult channel_create;
  RequestResult channel_destroy;
};

struct ExecutorState {
  uint64_t serial;  // the executor id
  uint32_t closing;
  uint32_t not_closing;
  uint32_t sealed;
  uint32_t closed;
};

struct RequestExecutor {
  RequestExecutor** slot;
  uintptr_t thread;
  uint64_t id;
  uint64_t core_id;
  uint64_t target_id;
  uint32_t close_requested;  // read by producer threads (atomic)
  uint32_t pending_references;
  uint32_t closed;  // creation failed (atomic)
  uint32_t sealed;
  RequestResult channel_create;
  RequestResult channel_destroy;
  ExecutorConfig config;
  RequestChannel* channel;
  uint64_t device;
  RenderCoreHandle* handle;
  RenderTarget* targets[2];
  uint32_t current;
  uint32_t swap_requested;
  uint32_t second_ready;
  uint32_t swap_index;
  uint32_t swap_pending;
  uint32_t reserved;
  uint64_t swap_ids[2];
  TargetDescription swap_description;
  HandleResult swap_create;
  unsigned char* payload;
  ExecutorSlot slots[REQUEST_CHANNEL_MAX_SLOTS];
};

// Host thread, creating thread.
void executor_create(ExecutorResult* result, RequestExecutor** slot, const ExecutorConfig* config);
int executor_bind_device(RequestExecutor* executor, uint64_t device);
int executor_attach_device(RequestExecutor* executor, uint64_t device);
void executor_step(ExecutorResult* result, RequestExecutor* executor, ExecutorStepReport* report);
// A step that claims only slots given back for retirement; 4 while a request is held.
void executor_retire_step(ExecutorResult* result, RequestExecutor* executor, ExecutorStepReport* report);
// The host session's pump: one step.
void executor_service(ExecutorStatus* status, RequestExecutor* executor, ExecutorStepReport* report);
void executor_lend_frame(ExecutorResult* result, RequestExecutor* executor, const RequestTicket* key,
                         const RenderedFrame** frame_out);
void executor_return_frame(ExecutorResult* result, RequestExecutor* executor, const RequestTicket* key);
// The presenter gives a frame back by its key.
void executor_release_target(ExecutorStatus* status, RequestExecutor* executor, const RequestTicket* key);
void executor_lend_image(ExecutorResult* result, RequestExecutor* executor, const RequestTicket* key,
                         ReadbackDescription* out);
void executor_read_image(ExecutorResult* result, RequestExecutor* executor, const ReadbackDescription* image,
                         const void* reserved, void* pixels, uint64_t length);
void executor_return_image(ExecutorResult* result, RequestExecutor* executor, ReadbackDescription* image);
void executor_release_payload(ExecutorResult* result, RequestExecutor* executor, const RequestTicket* key);
void executor_upload(ExecutorResult* result, RequestExecutor* executor, uint64_t core_id, uint64_t target_id,
                     uint32_t buffer, const void* data, uint64_t length);
void executor_configure_core(ExecutorResult* result, RequestExecutor* executor, uint64_t core_id,
                             const HandleConfigure* configure);
void executor_draw(ExecutorResult* result, RequestExecutor* executor, uint64_t core_id, uint64_t target_id,
                   uint32_t buffer, const void* batch, uint32_t kind, uint32_t* busy_out);
void executor_upload_buffer(ExecutorResult* result, RequestExecutor* executor, uint64_t core_id,
                            uint64_t target_id, uint32_t buffer, void* first, void* second, uint64_t length,
                            uint32_t* busy_out);
// Render core codes: 1 null command, 11 off the host or creating thread, 12 no usable core.
int executor_execute_command(RequestExecutor* executor, RenderCommand* command);
int executor_execute(RequestExecutor* executor, RenderCommand* command);
void executor_swap_target(ExecutorResult* result, RequestExecutor* executor, const TargetDescription* description,
                          uint32_t step, ExecutorSwapReport* out);
void executor_switch_target(ExecutorStatus* status, RequestExecutor* executor,
                            const TargetDescription* description, uint32_t step, ExecutorSwapReport* out);
void executor_mark_swap(ExecutorResult* result, RequestExecutor* executor);
void executor_release_target_switch(ExecutorStatus* status, RequestExecutor* executor);
void executor_stats(ExecutorResult* result, RequestExecutor* executor, ExecutorStats* out);
void executor_report(ExecutorResult* result, RequestExecutor* executor, ExecutorReport* out);
void executor_state(ExecutorStatus* status, RequestExecutor* executor, ExecutorState* out);
// Stops the channel taking posts (REQUEST_SEAL_STOP) or also aborts the posted ones.
void executor_close(ExecutorResult* result, RequestExecutor* executor, uint32_t mode);
void executor_seal(ExecutorStatus* status, RequestExecutor* executor, uint32_t mode);
// One destroy step: EXECUTOR_OK once the executor is freed and the slot cleared.
void executor_destroy(ExecutorResult* result, RequestExecutor** slot);

// Producer side (the engine thread); the channel checks the endpoint and the item holder.
void executor_open_producer(ExecutorResult* result, RequestExecutor* executor, RequestProducer** holder);
void executor_release_producer_item(ExecutorResult* result, RequestExecutor* executor, RequestItem* item);
void executor_release_lease(ExecutorResult* result, RequestExecutor* executor, RequestItem* lease);
