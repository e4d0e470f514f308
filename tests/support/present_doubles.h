// Stand-ins for what the presenter drives: a scripted window system, a swapchain and
// render device double that records every call, and a source of rendered frames and CPU
// images (a real request executor over the render core double). Host thread only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "enginehost/executor/request_executor.h"
#include "enginehost/present/swapchain_services.h"
#include "enginehost/present/window_system.h"
#include "tests/support/render_core_double.h"
#include "tests/support/thread_runner.h"
#include "tests/support/window_driver.h"

// ---- window system ----

struct FakeWindow {
  uint32_t id;
  int32_t width;
  int32_t height;
  int32_t x;
  int32_t y;
  uint32_t flags;
  int alive;
  int32_t saved_width;  // the windowed size while fullscreen
  int32_t saved_height;
  WindowDisplayMode mode;  // the exclusive mode asked for
};

struct FakeDisplay {
  std::string name;
  WindowBounds bounds;
  WindowBounds usable;
  WindowDisplayMode desktop;
  std::vector<WindowDisplayMode> modes;
};

struct WindowFakeState {
  std::string driver = kTestWindowDriver;
  std::vector<std::string> offered = {kTestWindowDriver, "wayland", "dummy"};
  std::string error = "scripted window failure";
  int init_fails = 0;
  int create_fails = 0;       // the next n window creations fail
  int32_t size_skew = 0;      // added to the width a created window reports
  uint32_t flags_clear = 0;   // flags a created window does not report
  uint32_t flags_set = 0;     // flags a created window reports in addition
  int32_t drawable_scale = 1; // drawable pixels per window unit
  int32_t drawable_override_w = 0;
  int display_read_fails = 0;
  std::vector<FakeDisplay> displays;
  std::vector<FakeWindow> windows;
  uint32_t next_id = 7;
  uint32_t ticks = 1000;
  int inits = 0;  // successful ones
  int quits = 0;
  int creates = 0;
  int destroys = 0;
  uint32_t last_create_flags = 0;
  int32_t last_create_x = 0;
  int window_calls = 0;       // mode changes asked of any window
  int fullscreen_ignored = 0; // windows never reach fullscreen
};

// Installs the fake with one 1920 x 1080 display for its lifetime.
class WindowFakeScope {
 public:
  WindowFakeScope();
  ~WindowFakeScope();

 private:
  const WindowSystem* previous_;
};

WindowFakeState& window_fake(void);
// The window of that id (null when none was made).
FakeWindow* window_fake_find(uint32_t id);

// ---- swapchain and device ----

enum SwapchainDoubleOp : uint32_t {
  SD_OPEN,
  SD_CLOSE,
  SD_PREPARE,
  SD_PRESENT,
  SD_UPLOAD,
  SD_REPRESENT,
  SD_SETTLE,
  SD_CLEANUP,
  SD_PACKET_RELEASE,
  SD_DEVICE_CLOSE,
  SD_INSTANCE_CLOSE,
  SD_OP_COUNT
};

struct SwapchainDoubleState {
  uint32_t calls[SD_OP_COUNT];
  int fail_code[SD_OP_COUNT];
  uint32_t fail_times[SD_OP_COUNT];
  uint32_t fail_step = 4;      // the failure step a failing present reports
  uint32_t fail_prepared = 0;  // the prepared flag a failing present reports
  uint32_t settle_ready = 1;
  uint32_t packets_per_frame = 3;
  uint32_t corrupt_readback = 0;
  DeviceLossRecord loss = {};
  PresentFailureRecord first_failure = {};
  uint64_t serial = 0;
  uint32_t swapchains_open = 0;
  uint32_t devices_open = 0;
  uint32_t instances_open = 0;
  uint32_t packets_live = 0;
  // What the last present, upload and re-present saw.
  ImageRect last_rect = {};
  uint32_t last_scale_mode = 0;
  uint32_t last_scale = 0;
  int last_table_null = 1;
  uint8_t last_table[768] = {};
  uint32_t last_width = 0;
  uint32_t last_height = 0;
  std::vector<uint8_t> last_upload;
  RenderCaps caps = {8192, 8192, 0x3F, 16, 8, 0};
  int caps_code = 0;
  uint32_t open_width = 0;
  uint32_t open_mode = 0;
  uint32_t open_height = 0;
  // Runs inside the present call, before it answers (a test's clock check).
  void (*on_present)(void* context) = nullptr;
  void* on_present_context = nullptr;
};

// Installs the double (fresh state) for its lifetime.
class SwapchainDoubleScope {
 public:
  SwapchainDoubleScope();
  ~SwapchainDoubleScope();

 private:
  const SwapchainServices* previous_;
};

SwapchainDoubleState& swapchain_double(void);
// The next `times` calls of op answer code.
void swapchain_double_fail(SwapchainDoubleOp op, int code, uint32_t times = 1);
// The device is lost: reports show it and later presents answer 16.
void swapchain_double_lose_device(uint32_t kind = 1);

// ---- frames and images from a request executor ----

// An executor with a core and one target on the render core double, producing from a
// second thread. The frames and images it makes stay lendable until given back.
class FrameSource {
 public:
  FrameSource();
  ~FrameSource();
  bool open(uint32_t width, uint32_t height);
  // A rendered frame ready to lend; false when the executor did not make one.
  bool frame(RequestTicket* key);
  // A read-back of the target cleared to colour (little-endian RGBA) ready to lend.
  bool image(uint32_t colour, RequestTicket* key);
  // The producer takes the result and gives the slot back; the executor retires it.
  bool give_back(const RequestTicket& key);
  RequestExecutor* executor() { return ex_; }

 private:
  bool run(uint32_t type, std::vector<uint32_t> args, RequestTicket* key, uint32_t* ready);
  RenderDoubleScope render_;
  RequestExecutor* ex_ = nullptr;
  RequestProducer* endpoint_ = nullptr;
  ThreadRunner producer_;
  uint64_t core_ = 0;
  uint64_t target_ = 0;
};
