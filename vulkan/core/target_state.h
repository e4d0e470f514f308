// What a render target holds, as a snapshot that prepared requests compare, and the result
// record of one prepared request (the loading pass writes its part of it too).
#pragma once

#include <stdint.h>

struct TargetState {
  uint64_t resource_generation;
  uint64_t color_generation[2];
  uint64_t depth_generation;
  uint64_t content_epoch;
  uint64_t color_epoch[2];
  uint64_t depth_epoch;
  uint64_t clear_generation;
  uint64_t draw_generation;
  uint32_t color_initialized[2];
  uint32_t depth_initialized;
  uint32_t uncertain;
};
static_assert(sizeof(TargetState) == 96, "target state is 96 bytes");

// Result flags.
enum : uint32_t {
  TARGET_REQUEST_VALUE_SET = 1,
  TARGET_REQUEST_RECORDED = 2,
  TARGET_REQUEST_SUBMITTED = 4,
  TARGET_REQUEST_COMPLETED = 8,
  TARGET_REQUEST_WRITTEN = 0x10,
  TARGET_REQUEST_READ_BACK = 0x20,
};

struct TargetRequestResult {
  uint64_t binding_identity;
  uint64_t frame_epoch;
  uint64_t token;
  uint64_t source_sequence;
  uint64_t binding_second_identity;
  uint64_t binding_frame_identity;
  uint32_t opcode;
  uint32_t color_index;
  uint8_t flags;
  uint8_t flag_padding[3];
  uint32_t done;
  TargetState before;
  TargetState after;
  uint64_t attempt;
  uint64_t submission_id;
  uint64_t readback_generation;
  uint64_t content_epoch;
  uint64_t color_epoch;
  uint64_t depth_epoch;
  uint32_t readback_mode;
  // The readback flag, or for the loading draws and the loading clear whether both the
  // colour image and depth are initialised.
  uint32_t readback_flag;
  uint32_t reserved;
  uint32_t data_present;
  uint32_t extra;
  uint32_t detail[8];  // the loading pass's detail
  int32_t native_result;
  uint32_t native_flag;
  uint32_t tail[14];  // room kept for the executor, always 0 here
};
static_assert(sizeof(TargetRequestResult) == 424, "request result is 424 bytes");

enum : uint32_t {
  TARGET_REQUEST_OPCODE_MAX = 11,
  TARGET_REQUEST_PARAMETER_BYTES = 344,
};

// The viewport of opcodes 3 and 4: exactly 0, 0, 640, 480, depth 0 to 1.
struct TargetRequestViewport {
  float x;
  float y;
  float width;
  float height;
  float min_depth;
  float max_depth;
};

// The loading clear of opcode 5.
struct TargetRequestClear {
  uint32_t mask;   // 3 depth and stencil, 0xF3 colour too
  uint32_t color;  // 0xAARRGGBB
  float depth;     // 1.0
  uint32_t stencil;  // 0
};

// Written by the requester; the core reads only the named fields.
struct TargetRequest {
  uint32_t version;  // 1
  uint32_t profile;  // 1
  uint32_t opcode;   // 1..11
  uint32_t reserved0;
  uint64_t frame_epoch;  // non-zero; 1 for a colour transport
  uint32_t color_index;  // 0 or 1
  uint32_t readback_mode;  // opcode 9: 1 readback, 2 colour transport; else 0
  uint64_t transport;      // non-zero for a colour transport
  uint64_t unread0;
  uint64_t source_sequence;  // non-zero
  uint64_t unread1[9];
  uint32_t extra;  // copied into the result
  uint32_t unread2[3];
  TargetState expected;
  // Opcodes 1 and 2 a LoadingDrawState, 3 and 4 a TargetRequestViewport, 5 a
  // TargetRequestClear, 6, 7, 8, 10 and 11 one u32 value.
  alignas(8) uint8_t parameters[TARGET_REQUEST_PARAMETER_BYTES];
};

// What the registry callback is told of a request being prepared.
struct TargetRequestDescription {
  uint32_t version;  // 1
  uint32_t opcode;
  uint64_t token;
  uint64_t frame_identity;
  uint32_t color_index;
  uint32_t reserved;
};

struct LoadingMaterial;
struct TargetRequestBinding;

// Non-zero while the binding is still valid.
typedef int (*TargetRequestValidate)(void* user, const TargetRequestBinding* binding);
// Registers the request under the token; gives back the request it registered and fills the
// loading material of a loading draw. 0 or the registry's code.
typedef int (*TargetRequestRegister)(void* user, const TargetRequestBinding* binding, uint64_t token,
                                     const TargetRequestDescription* description,
                                     const TargetRequest** registered, LoadingMaterial* material);

// The request executor's binding of one target; the target records which one it belongs to.
struct TargetRequestBinding {
  uintptr_t owner;  // non-zero
  TargetRequestBinding* self;
  uint64_t identity;  // non-zero
  uint64_t second_identity;
  uint64_t frame_identity;
  uint64_t resource_generation;  // the target's, as expected
  TargetRequestValidate validate;
  TargetRequestRegister registry;
  void* user;
};
