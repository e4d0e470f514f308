// The render core: the one object through which the host thread renders. It counts itself
// as a child of the window's device and owns up to four render targets, four pairs of
// sampled slot textures, the runtime draw state and the objects the render commands open.
//
// Two families of callers, both on the host thread: the session operations (this header,
// render_target.h, target_request.h) and the command path (render commands). They exclude
// each other: every session operation refuses with 15 while a command-path object is open.
// The mutex is only ever try-locked, so a re-entered call is answered at once with 15.
// Results are the core codes below, not the Vulkan layer's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vulkan/device/vk_device.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/target_clear.h"

struct FrameCapture;
struct RuntimeDraw;
struct DrawState;
struct DrawBatch;
struct AaResources;
struct RenderTexture;     // a texture of the command path
struct TextureLevelView;  // a level view of such a texture
struct TargetClear;       // a clear record of the command path

// One render target of a core. The host handles know it by this name, the renderer as
// RenderTarget.
struct RenderCoreTarget;
typedef RenderCoreTarget RenderTarget;

// Core codes.
enum : int {
  RENDER_OK = 0,
  RENDER_BAD_ARGUMENT = 1,
  RENDER_BAD_PROFILE = 2,
  RENDER_RANGE = 3,  // size out of range, counter saturated, no free lease slot
  RENDER_NO_MEMORY = 4,
  RENDER_DEVICE = 6,
  RENDER_DEVICE_CPU = 8,
  RENDER_DEVICE_NONE = 9,
  RENDER_DEVICE_LOADER = 10,
  RENDER_DEVICE_READBACK = 13,
  RENDER_BUSY = 15,
  RENDER_UNKNOWN = 16,  // unknown target, binding or lease
  RENDER_OVERLAP = 17,  // an output overlaps memory of the core
  RENDER_WRONG_THREAD = 18,
  RENDER_RETIRING = 19,
  RENDER_NOT_READY = 20,
  RENDER_ROUNDING = 25,
  RENDER_TIMEOUT = 26,
  RENDER_LOST = 27,
  RENDER_UNSUPPORTED = 28,
  RENDER_BATCH_OPEN = 29,
};

// Stage numbers of the report's cause field.
enum : uint32_t {
  RENDER_STAGE_CREATE = 3,
  RENDER_STAGE_ADMIT = 5,
  RENDER_STAGE_IMAGE = 8,
  RENDER_STAGE_READBACK = 10,
  RENDER_STAGE_BINDING = 11,
  RENDER_STAGE_SUBMIT = 12,
  RENDER_STAGE_CLOSE = 13,
  RENDER_STAGE_REQUEST = 16,
  RENDER_STAGE_DRAW = 17,
  RENDER_STAGE_CLEAR = 18,
  RENDER_STAGE_COMPLETE = 19,
};

enum : uint32_t {
  RENDER_CORE_CONFIG_VERSION = 2,
  RENDER_CORE_MAX_SIZE = 2048,
  RENDER_CORE_MAX_TARGETS = 4,
  RENDER_CORE_SLOTS = 4,
  RENDER_CORE_RETAINED = 6144,
  RENDER_CORE_DEDUP = 16384,
  RENDER_CORE_BATCH_COMMITS = 2048,
  RENDER_COLOR_FORMAT = 37,  // R8G8B8A8 unorm
  RENDER_DEPTH_STENCIL_FORMAT = 130,  // D32 float, S8 uint
};

enum : uint64_t {
  RENDER_CORE_MAX_BUDGET = 16777216,
};

struct RenderCoreConfig {
  uint32_t version;  // 2
  uint32_t reserved; // 0
  uint32_t mode;     // 0 or 1, reported and not otherwise used
  uint32_t width;    // 1..2048
  uint32_t height;   // 1..2048
  uint64_t budget;   // 1..16,777,216 and at least width x height x 4
};

struct RenderDeviceInfo {
  uint32_t mode;
  uint32_t api_version;
  uint32_t driver_version;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t device_type;
  uint32_t driver_id;
  uint32_t queue_family;
  uint32_t sub_pixel_bits;
  uint32_t sub_texel_bits;
  char device_name[256];
  char driver_name[256];
  char driver_info[256];
};

// The last failed (or last successful) operation; each target keeps its first one.
struct RenderFailureReport {
  int32_t code;
  uint32_t cause;  // the failing stage, or 19 / 12 from the device label
  int32_t native_result;
  uint32_t native_flag;
  int32_t last_native_result;  // 0 while its flag is clear
  uint32_t last_native_flag;
  char label[64];
  RenderDeviceInfo info;
  char detail[192];
};

struct RenderCoreStatus {
  uint32_t command_state;  // the device's, IDLE .. UNCERTAIN
  uint32_t device_lost;
  uint32_t slots_busy;  // a staged texture not ready, or a transfer still active
};

struct SlotTexture {
  GpuImage image;
  TransferScratch transfer;
  uint32_t width;
  uint32_t height;
  uint32_t ready;
};

// The targets an operation of the command path writes, and how it accounts for them:
// bits 1 colour 0, 2 colour 1, 4 depth, 8 stencil.
struct CommitSet {
  RenderTarget* targets[2];
  uint32_t bits[2];
  uint32_t count;
  uint32_t clear_mode;
  uint32_t applied;
};

// The antialiasing machine of the command path. States: 0 idle, 1 capture step pending,
// 2 applying, 3 waiting, 4 failed, 5 releasing.
struct RenderAaMachine {
  uint32_t state;
  uint32_t slot;  // 0 or 1
  uint32_t mode;  // 1 or 2
  uint32_t rect[4];
  uint32_t attempt_changed;
  GpuImage* source;
  TextureLevelView* view;
  AaResources* resources[2];
  CommitSet commits;
};

struct RenderCore {
  // Set while the owner thread is inside an entry point. Only the owner thread gets past
  // the thread check, so this word is the whole try-lock: a held core is a re-entered call.
  uint32_t held;
  uintptr_t owner_thread;
  RenderCore** slot;
  RenderCoreConfig config;
  RenderDeviceInfo info;
  RenderFailureReport report;
  VulkanDevice* device;  // not owned
  uint32_t child_counted;
  RuntimeDraw* runtime_draw;
  // Command-path objects.
  DrawState* runtime_pass;
  TransferScratch* open_transfer;
  DrawBatch* batch;
  TargetClear fallback_clear;
  // The level views a batch draws into, held until the frame ends.
  TextureLevelView* batch_color_texture;
  TextureLevelView* batch_depth_texture;
  RenderTexture* retained[RENDER_CORE_RETAINED];
  uint32_t retained_count;
  uint32_t deferred_items;
  uint32_t deferred_visibility;
  uint64_t dedup_keys[RENDER_CORE_DEDUP];
  uint32_t dedup_stamps[RENDER_CORE_DEDUP];
  uint32_t dedup_stamp;
  TargetClear* open_clear;
  RenderTexture* pending_upload;
  FrameCapture* capture;
  uint32_t capture_step_state;
  uint32_t capture_item_count;
  uint32_t capture_failed;
  RenderAaMachine aa;
  CommitSet pass_commits;
  CommitSet clear_commits;
  CommitSet copy_commits;
  CommitSet batch_commits[RENDER_CORE_BATCH_COMMITS];
  uint32_t ready;
  uint32_t retiring;
  uint64_t generation;
  // 0..3 the current slot textures, 4..7 the staged ones of the same indices.
  SlotTexture* slots[RENDER_CORE_SLOTS * 2];
  uint32_t target_count;
  RenderTarget* targets;  // newest first
  RenderTarget* pending_target;
  RenderTarget* batch_target;
};

int render_core_create(RenderCore** slot, VulkanDevice* device, const RenderCoreConfig* config,
                       RenderFailureReport* report_out);
int render_core_destroy(RenderCore** slot);
int render_core_info_copy(RenderCore* core, RenderDeviceInfo* out);
int render_core_failure_copy(RenderCore* core, RenderFailureReport* out);
int render_core_status(RenderCore* core, RenderCoreStatus* out);

int render_core_slot_stage(RenderCore* core, uint32_t index, uint32_t width, uint32_t height, const void* pixels,
                           uint64_t bytes);
int render_core_slot_promote(RenderCore* core, uint32_t index);
int render_core_slot_drop_staged(RenderCore* core, uint32_t index);
int render_core_slot_drop_current(RenderCore* core, uint32_t index);

// Shared steps of the session and command paths.
// Owner thread (18), try-lock (15), command-path objects open (15); 0 holding the lock.
int render_core_enter(RenderCore* core);
// Try-lock for a caller that has passed the owner check: false when the core is held.
inline bool render_core_hold(RenderCore* core) {
  if (core->held) return false;
  core->held = 1;
  return true;
}
inline void render_core_leave(RenderCore* core) { core->held = 0; }
// Before a target or slot operation touches the device.
int render_core_admit(RenderCore* core);
// A device code turned into a core code and the report; 0 copies the last native result.
int render_core_fail_from_device(RenderCore* core, int device_code, uint32_t stage);
// Writes the report with a core code and the core's own label and detail.
int render_core_refuse(RenderCore* core, int code, uint32_t cause, const char* label, const char* detail);
// True when the span is non-null, does not wrap, and overlaps no memory the core owns.
bool render_core_span_is_free(const RenderCore* core, const void* pointer, uint64_t length);
// 25 unless the calling thread rounds to nearest.
int render_core_rounding_check(RenderCore* core, uint32_t stage);
// Takes a value from the process-wide generation counter; 0 when it is saturated.
uint64_t render_generation_take(void);
// The command path's antialiasing abort (render_core_destroy and the abort command).
int render_core_aa_abort(RenderCore* core);
// Clears the report after its code, keeping the device information.
void render_core_report_clear(RenderCore* core);
// Forgets the report's and the device's last native result before an operation.
void render_core_native_clear(RenderCore* core);
