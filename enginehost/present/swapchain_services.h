// What the presenter asks of the renderer: the render device it opens on its window, the
// window's swapchain and present path, and the draw packets a presented frame retains.
// The renderer installs its table at start-up; until one is installed every operation
// answers 129 (not built yet), so no window gets a swapchain. Host thread only.
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"
#include "enginehost/present/image_scale.h"
#include "enginehost/present/window_system.h"

struct RenderDevice;       // the render device (and its instance) a window presents with
struct SwapchainPresenter;  // one window's surface, swapchain and present pipeline

// Swapchain codes the presenter gives a meaning to; every other non-zero code is a failure.
enum : uint32_t {
  SWAPCHAIN_BUSY = 10,         // try again
  SWAPCHAIN_REOPEN_BUSY = 12,  // busy while reopening
  SWAPCHAIN_BUSY_PRESENT = 13, // try again
  SWAPCHAIN_CORE_FAILURE = 16, // the render core's own failure
  SWAPCHAIN_NOT_BUILT = 129,
};

// A failure the swapchain or the device recorded; kind is 0 while there is none.
struct PresentFailureRecord {
  uint32_t kind;       // the failing step (1..8) or another non-zero kind
  uint32_t code;
  int32_t vk_result;
  uint32_t vk_valid;
  uint32_t words[4];
  char operation[32];
  char detail[64];
};
static_assert(sizeof(PresentFailureRecord) == 128, "present failure record is 128 bytes");

struct DeviceLossRecord {
  uint32_t kind;  // 0 none, 1 the preferred kind of loss, other values other kinds
  uint32_t code;
  int32_t vk_result;
  uint32_t vk_valid;
  uint64_t serial;
};

// What one present call reports. Values A to G are the renderer's own; the presenter copies
// them into the completion: A non-zero once the image was queued for display, F the form of
// the present, G set while a read-back of it is held.
struct PresentReport {
  uint32_t failure_step;  // 1..8 when the call failed
  uint32_t value_b;
  uint64_t value_c;
  uint32_t value_a;
  uint32_t prepared;
  uint32_t value_d;
  uint32_t value_e;
  uint64_t serial;  // increases with every present
  uint32_t value_f;
  uint32_t value_g;
};

// Draw packets a frame retains until the render core can free them.
struct PacketSet {
  uint64_t handle;
  uint32_t count;
  uint32_t reserved;
};

// What the device allows for the render options.
struct RenderCaps {
  uint32_t max_render_width;  // 0: no limit
  uint32_t max_render_height;
  uint32_t antialiasing_mask;  // bit n: antialiasing value n
  uint32_t max_anisotropy;     // 0, 2, 4, 8 or 16
  uint32_t max_mip_bias;       // in quarters
  uint32_t reserved;
};

enum : uint32_t { PRESENT_SCALE_NONE = 0, PRESENT_SCALE_POINT = 1, PRESENT_SCALE_FILTERED = 2 };

struct SwapchainServices {
  // Opens the swapchain on the window at the drawable size; opens the device first when
  // *device is null.
  int (*open)(SwapchainPresenter** slot, RenderDevice** device, WindowHandle* window, uint32_t width,
              uint32_t height, uint32_t present_mode);
  int (*close)(SwapchainPresenter** slot);
  int (*prepare_frame)(SwapchainPresenter* sc, const RenderedFrame* frame, ImageRect rect, uint32_t scale_mode,
                       const uint8_t* table, uint32_t scale, PresentReport* out);
  int (*present_frame)(SwapchainPresenter* sc, const RenderedFrame* frame, ImageRect rect, uint32_t scale_mode,
                       const uint8_t* table, uint32_t scale, PresentReport* out);
  // Uploads a width x height 32-bit image, presents it and reads it back.
  int (*present_upload)(SwapchainPresenter* sc, const void* pixels, uint32_t width, uint32_t height,
                        uint64_t bytes, void* readback, PresentReport* out);
  // Presents the last presented image again; 1 without one.
  int (*represent)(SwapchainPresenter* sc, ImageRect rect, uint32_t scale_mode, const uint8_t* table,
                   uint32_t scale, PresentReport* out);
  int (*settle)(SwapchainPresenter* sc, uint32_t* ready);
  int (*cleanup)(SwapchainPresenter* sc);
  int (*present_modes)(SwapchainPresenter* sc, uint32_t* mask);
  void (*failure)(const SwapchainPresenter* sc, PresentFailureRecord* out);
  // The swapchain's detail record; valid 0 when it has none.
  void (*detail)(const SwapchainPresenter* sc, PresentFailureRecord* out, uint32_t* valid);
  void (*device_loss)(const SwapchainPresenter* sc, DeviceLossRecord* out);
  // The packets the frame presented last retains, in the swapchain's keeping.
  PacketSet* (*retained)(SwapchainPresenter* sc);
  int (*packet_set_swap)(PacketSet* a, PacketSet* b);
  // Frees the packets and clears the set; a busy code while the render core still uses them.
  int (*packet_set_release)(PacketSet* set);
  void (*device_failure)(const RenderDevice* device, PresentFailureRecord* out);
  int (*device_close)(RenderDevice* device);
  int (*instance_close)(RenderDevice** device);
  int (*device_caps)(const RenderDevice* device, RenderCaps* out);
};

const SwapchainServices* swapchain_services(void);
// Installs a table (null restores the one that answers 129) and gives back the one before.
const SwapchainServices* swapchain_services_install(const SwapchainServices* table);
