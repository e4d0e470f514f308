// The window surface and its swapchain, with one present command and the attempt that
// fills and presents one swapchain image.
//
// The presenter never rebuilds its own swapchain: a changed drawable size, a minimised
// or withdrawn window, an out-of-date or suboptimal result or a lost surface reach the
// caller, which settles, destroys and creates a new one. Host thread only (the creator's);
// results are the Vulkan layer's codes. Nothing here prints except the present traces.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"

struct SDL_Window;
struct GpuImage;
struct PresentPass;

enum : uint32_t {
  SWAPCHAIN_MAX_IMAGES = 16,
  SWAPCHAIN_MAX_SIDE = 8192,
  SWAPCHAIN_MAX_AREA = 16777216,
  SWAPCHAIN_TABLE_BYTES = 768,
};

// Present mode index: the bit of the mode mask and the creation argument.
enum : uint32_t {
  SWAPCHAIN_MODE_FIFO = 0,
  SWAPCHAIN_MODE_IMMEDIATE = 1,
  SWAPCHAIN_MODE_MAILBOX = 2,
  SWAPCHAIN_MODE_FIFO_RELAXED = 3,
};

enum : uint32_t {
  SWAPCHAIN_TERMINAL_NONE = 0,
  SWAPCHAIN_TERMINAL_DEVICE_LOST = 1,
  SWAPCHAIN_TERMINAL_SURFACE_LOST = 2,
};

// swapchain_settle's answer.
enum : uint32_t {
  SWAPCHAIN_NOT_READY = 0,
  SWAPCHAIN_READY = 1,
  SWAPCHAIN_DISPOSABLE_DEVICE_LOST = 2,
  SWAPCHAIN_DISPOSABLE_SURFACE_LOST = 3,
};

enum : uint32_t {
  SWAPCHAIN_POLICY_NONE = 0,
  SWAPCHAIN_POLICY_PIXELS_CHECKED = 1,
  SWAPCHAIN_POLICY_PIXELS = 2,
  SWAPCHAIN_POLICY_LOAN = 3,
  SWAPCHAIN_POLICY_IMAGE = 4,
};

// The outcome of the last present attempt; phase tells where it stopped (0: done).
struct PresentStatus {
  uint32_t phase;
  uint32_t acquire_waited;
  uint32_t command_submitted;
  uint32_t command_retired;
  uint32_t present_called;
  uint32_t present_accepted;
  uint32_t present_waited;
  uint32_t suboptimal;
  int32_t acquire_result;
  int32_t present_result;
  uint64_t submission;
  uint64_t epoch;
  uint32_t source_tag;
  uint32_t readback_done;
  uint32_t readback_compared;
};

// A rendered image lent for one present; refused until prepared.
struct ImageLoan {
  VulkanDevice* device;
  GpuImage* image;
  uint32_t source_tag;
  uint32_t prepared;
};

struct PresentRect {
  int32_t x, y, width, height;
};

struct SwapchainPresenter {
  SwapchainPresenter** slot;
  uintptr_t owner_thread;
  SDL_Window* window;
  uint32_t window_id;
  uint32_t width;
  uint32_t height;
  VulkanDevice* device;
  GpuTimingStream timing;
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkCommandPool command_pool;
  VkCommandBuffer command_buffer;
  VkFence command_fence;
  PresentPass* next_pass;
  PresentPass* current_pass;
  // Frozen inputs of an image attempt.
  const ImageLoan* frozen_loan;
  GpuImage* frozen_image;
  uint64_t frozen_image_serial;  // an image reopened at the same address is another image
  uint32_t transfer_ready;
  uint32_t pass_open_error;
  uint32_t transfer_open_error;
  PresentRect frozen_rect;
  uint32_t frozen_style;
  uint32_t frozen_table_present;
  uint32_t frozen_scale;
  uint8_t frozen_table[SWAPCHAIN_TABLE_BYTES];
  uint32_t command_state;
  uint32_t command_unretired;
  uint64_t submission_count;
  uint32_t mode_index;
  uint32_t surface_format;
  VkImage images[SWAPCHAIN_MAX_IMAGES];
  VkSemaphore semaphores[SWAPCHAIN_MAX_IMAGES];
  VkFence present_fences[SWAPCHAIN_MAX_IMAGES];
  VkFence acquire_fence;
  uint32_t image_count;
  uint32_t acquired_index;
  uint32_t child_held;
  // Attempt stages.
  uint32_t acquired;
  uint32_t image_owned;
  uint32_t submitted;
  uint32_t readback_verified;
  uint32_t presented;
  uint32_t fresh_attempt;
  uint32_t closing;
  uint32_t quarantined;
  uint32_t transfer_source_capable;
  uint32_t acquire_pending;
  uint32_t present_pending;
  uint32_t overlap;
  uint32_t policy;
  int32_t acquire_wait_result;
  int32_t present_wait_result;
  uint32_t acquire_wait_valid;
  uint32_t present_wait_valid;
  VulkanFailure current_failure;
  uint32_t current_failure_valid;
  uint32_t presented_before[SWAPCHAIN_MAX_IMAGES];
  uint32_t present_fence_outstanding[SWAPCHAIN_MAX_IMAGES];
  VulkanBuffer upload;
  VulkanBuffer readback;
  uint8_t* scratch;
  uint64_t transport_bytes;
  uint64_t attempt_counter;
  PFN_vkReleaseSwapchainImagesEXT release_images;
  PresentStatus status;
  VulkanFailure first_cause;
  uint32_t terminal_kind;
  VulkanFailure terminal;
  // Without the maintenance extensions there are no present fences and no image release:
  // a present counts as done once its command retired and the present was queued, an
  // unpresented image is carried into the next attempt, and a fenced empty submission
  // after the last present is waited before the swapchain or its semaphores go.
  uint32_t maintenance;
  uint32_t queue_drain_needed;
  uint32_t drain_pending;
  uint32_t phase;
};

// Creation: opens the instance and the device through `device` when they are not open.
int swapchain_presenter_create(SwapchainPresenter** slot, VulkanDevice* device, SDL_Window* window,
                               uint32_t width, uint32_t height, uint32_t mode_index);
int swapchain_presenter_create_fifo(SwapchainPresenter** slot, VulkanDevice* device,
                                    SDL_Window* window, uint32_t width, uint32_t height);
int swapchain_presenter_destroy(SwapchainPresenter** slot);

// Bit n: present mode index n offered by the surface.
int swapchain_present_modes(SwapchainPresenter* p, uint32_t* out_mask);
int swapchain_present_modes_query(SwapchainPresenter* p, uint32_t* out_mask);

int swapchain_settle(SwapchainPresenter* p, uint32_t* out_ready);
int swapchain_cleanup_preflight(SwapchainPresenter* p);

// The three records: the first failure of the attempt, the latest refusal (null when
// none), and the loss that ended normal use.
const VulkanFailure* swapchain_first_cause(const SwapchainPresenter* p);
const VulkanFailure* swapchain_current_failure(const SwapchainPresenter* p);
uint32_t swapchain_terminal_result(const SwapchainPresenter* p, const VulkanFailure** out_record);

int swapchain_record_failure(SwapchainPresenter* p, int code, uint32_t phase, const char* label,
                             const char* message);
int swapchain_record_result(SwapchainPresenter* p, int code, uint32_t phase, const char* label);
int swapchain_record_native(SwapchainPresenter* p, VkResult result, uint32_t phase,
                            const char* label);
void swapchain_record_terminal(SwapchainPresenter* p, uint32_t kind, VkResult result,
                               const char* label);

// The present attempt (pixels: RGBA8 rows of exactly the swapchain size).
int swapchain_present_pixels_checked(SwapchainPresenter* p, const void* pixels, uint64_t bytes,
                                     void* readback, PresentStatus* out);
int swapchain_present_pixels(SwapchainPresenter* p, const void* pixels, uint64_t bytes,
                             PresentStatus* out);
// The image path: the source drawn into rect (target pixels) of the swapchain image;
// style 0 nearest, 1 nearest opaque, 2 bilinear opaque; table: 768 bytes (R, G, B) or
// null; scale 2 reads the source as 2 x 2 blocks. The submit-only loan entry returns once
// the present command is queued; the next call with the same inputs finishes it.
// present_current shows the last presented source again (a table is required).
int swapchain_present_loan_submit(SwapchainPresenter* p, const ImageLoan* loan, const PresentRect* rect,
                                  uint32_t style, const uint8_t* table, uint32_t scale, PresentStatus* out);
int swapchain_present_loan(SwapchainPresenter* p, const ImageLoan* loan, const PresentRect* rect, uint32_t style,
                           const uint8_t* table, uint32_t scale, PresentStatus* out);
int swapchain_present_image(SwapchainPresenter* p, GpuImage* image, const PresentRect* rect, uint32_t style,
                            const uint8_t* table, uint32_t scale, PresentStatus* out);
int swapchain_present_current(SwapchainPresenter* p, const PresentRect* rect, uint32_t style, const uint8_t* table,
                              uint32_t scale, PresentStatus* out);
int swapchain_present_execute(SwapchainPresenter* p, const void* pixels, uint64_t bytes,
                              void* readback, PresentStatus* out, int pixels_only,
                              const ImageLoan* loan, GpuImage* image, const PresentRect* rect,
                              uint32_t style, const uint8_t* table, uint32_t scale,
                              int submit_only);
int swapchain_transfer_open(SwapchainPresenter* p);

// Window queries the drawable check makes, replaceable by tests (null restores SDL's).
struct SwapchainWindowCalls {
  uint32_t (*flags)(SDL_Window* window);
};
const SwapchainWindowCalls* swapchain_window_calls_install(const SwapchainWindowCalls* calls);

// 1 when a Vulkan window may be presented on this SDL video driver.
int swapchain_driver_accepted(const char* driver);

// Present traces: ZARN_PROFILE_TIMESERIES exactly "1", read once per thread.
int present_trace_enabled(void);
// Makes this thread read the switch again at its next trace (a test that sets it).
void present_trace_refresh(void);
