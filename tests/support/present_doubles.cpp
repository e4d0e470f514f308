/*
 * Replaces the window system and the swapchain services with function tables that work on plain
 * memory, and drives an executor to produce frames and images. A scope object resets the shared
 * state and installs its table, and its destructor takes the table out again. In between, tests
 * script failures and read back counters and the last arguments through that state. FrameSource
 * needs neither scope: open() comes first, then frame() or image() leaves a ticket that
 * give_back() returns.
 */
#include "tests/support/present_doubles.h"

#include <string.h>

#include <algorithm>

#include "host/runtime/host_thread.h"

// ---- window system ----

namespace {

// One state for the whole program, reset when a WindowFakeScope is constructed and still readable
// after it ends.
WindowFakeState g_window;

// A handle is the window's id cast to a pointer. Destroyed windows stay in the list but are
// skipped, so a stale handle gives null.
FakeWindow* live_window(WindowHandle* w) {
  for (FakeWindow& f : g_window.windows) {
    if (f.alive && (WindowHandle*)(uintptr_t)f.id == w) return &f;
  }
  return nullptr;
}

int wf_video_init() {
  // Counts down scripted failures: 2 makes two calls fail and the third succeed. Only successes
  // raise inits.
  if (g_window.init_fails > 0) {
    g_window.init_fails--;
    return 1;
  }
  g_window.inits++;
  return 0;
}
void wf_video_quit() { g_window.quits++; }
const char* wf_current_driver() { return g_window.driver.c_str(); }
int wf_driver_offered(const char* name) {
  return std::find(g_window.offered.begin(), g_window.offered.end(), std::string(name)) != g_window.offered.end();
}
const char* wf_error_text() { return g_window.error.c_str(); }

WindowHandle* wf_create(const char*, int32_t x, int32_t, int32_t w, int32_t h, uint32_t flags) {
  // The request is recorded before the scripted failure, so failed attempts are counted too.
  g_window.creates++;
  g_window.last_create_flags = flags;
  g_window.last_create_x = x;
  if (g_window.create_fails > 0) {
    g_window.create_fails--;
    return nullptr;
  }
  FakeWindow f = {};
  f.id = g_window.next_id++;
  // Only the width is skewed, which gives a window whose size differs from the one asked for.
  f.width = w + g_window.size_skew;
  f.height = h;
  // The position is fixed whatever was asked; the requested x is kept only in last_create_x.
  f.x = 100;
  f.y = 80;
  // flags_clear is applied last, so it wins over both the requested flags and flags_set.
  f.flags = (flags | g_window.flags_set) & ~g_window.flags_clear;
  f.alive = 1;
  g_window.windows.push_back(f);
  return (WindowHandle*)(uintptr_t)f.id;  // the id doubles as the handle
}

void wf_destroy(WindowHandle* w) {
  g_window.destroys++;
  // The entry is only marked dead, so window_fake_find() can still show its final state.
  if (FakeWindow* f = live_window(w)) f->alive = 0;
}
uint32_t wf_window_id(WindowHandle* w) { return live_window(w) ? (uint32_t)(uintptr_t)w : 0; }
WindowHandle* wf_from_id(uint32_t id) {
  FakeWindow* f = window_fake_find(id);
  // The lookup also returns dead windows, hence the alive test.
  return f && f->alive ? (WindowHandle*)(uintptr_t)id : nullptr;
}
uint32_t wf_flags(WindowHandle* w) {
  FakeWindow* f = live_window(w);
  return f ? f->flags : 0;
}
void wf_size(WindowHandle* w, int32_t* width, int32_t* height) {
  FakeWindow* f = live_window(w);
  *width = f ? f->width : 0;
  *height = f ? f->height : 0;
}
void wf_position(WindowHandle* w, int32_t* x, int32_t* y) {
  FakeWindow* f = live_window(w);
  *x = f ? f->x : 0;
  *y = f ? f->y : 0;
}
void wf_drawable(WindowHandle* w, int32_t* width, int32_t* height) {
  FakeWindow* f = live_window(w);
  *width = f ? f->width * g_window.drawable_scale : 0;
  *height = f ? f->height * g_window.drawable_scale : 0;
  // Replaces the scaled width alone; 0 means no override, and the height keeps its scale.
  if (f && g_window.drawable_override_w) *width = g_window.drawable_override_w;
}
// Live windows are all taken to be on display 0; -1 stands for a dead window or an empty display
// list.
int wf_display_index(WindowHandle* w) { return live_window(w) && !g_window.displays.empty() ? 0 : -1; }
int wf_window_mode(WindowHandle* w, WindowDisplayMode* out) {
  if (!live_window(w) || g_window.displays.empty()) return 1;
  *out = g_window.displays[0].desktop;
  return 0;
}
int wf_display_count() { return (int)g_window.displays.size(); }
// Gate of the reads that take a display index. A scripted failure is used up by one call, even
// when the index is out of range.
bool display_ok(int index) {
  if (g_window.display_read_fails > 0) {
    g_window.display_read_fails--;
    return false;
  }
  return index >= 0 && index < (int)g_window.displays.size();
}
const char* wf_display_name(int index) { return display_ok(index) ? g_window.displays[index].name.c_str() : nullptr; }
int wf_bounds(int index, WindowBounds* out) {
  if (!display_ok(index)) return 1;
  *out = g_window.displays[index].bounds;
  return 0;
}
int wf_usable(int index, WindowBounds* out) {
  if (!display_ok(index)) return 1;
  *out = g_window.displays[index].usable;
  return 0;
}
int wf_desktop(int index, WindowDisplayMode* out) {
  if (!display_ok(index)) return 1;
  *out = g_window.displays[index].desktop;
  return 0;
}
int wf_mode_count(int index) { return display_ok(index) ? (int)g_window.displays[index].modes.size() : -1; }
int wf_mode(int index, int mode, WindowDisplayMode* out) {
  // display_ok has to run first: it guards the indexing of displays and uses up just one scripted
  // failure per call.
  if (!display_ok(index) || mode < 0 || mode >= (int)g_window.displays[index].modes.size()) return 1;
  *out = g_window.displays[index].modes[mode];
  return 0;
}
uint32_t wf_ticks() { return g_window.ticks; }

// Fullscreen takes the display's size; leaving it restores the windowed size.
int wf_set_fullscreen(WindowHandle* w, uint32_t flags) {
  g_window.window_calls++;
  FakeWindow* f = live_window(w);
  if (!f) return 1;
  // Reports success without changing anything, but only for entering; leaving with flags 0 still
  // works.
  if (g_window.fullscreen_ignored && flags) return 0;
  bool was = (f->flags & WINDOW_FLAG_FULLSCREEN) != 0;
  f->flags &= ~WINDOW_FLAG_FULLSCREEN_DESKTOP;
  if (flags) {
    // The windowed size is saved only when coming from a window. Switching from one fullscreen
    // kind to the other would otherwise save the display's size over it.
    if (!was) {
      f->saved_width = f->width;
      f->saved_height = f->height;
    }
    f->flags |= flags;
    const WindowDisplayMode& d = g_window.displays.empty() ? WindowDisplayMode{} : g_window.displays[0].desktop;
    // A mode set by wf_set_mode counts only for WINDOW_FLAG_FULLSCREEN itself. With a 1600x900
    // mode on a 1920x1080 desktop, that flag gives 1600x900 and the desktop kind gives 1920x1080.
    f->width = flags == WINDOW_FLAG_FULLSCREEN && f->mode.width ? f->mode.width : d.width;
    f->height = flags == WINDOW_FLAG_FULLSCREEN && f->mode.height ? f->mode.height : d.height;
  } else if (was) {
    f->width = f->saved_width;
    f->height = f->saved_height;
  }
  return 0;
}
void wf_restore(WindowHandle* w) {
  g_window.window_calls++;
  if (FakeWindow* f = live_window(w)) f->flags &= ~(WINDOW_FLAG_MINIMIZED | WINDOW_FLAG_MAXIMIZED);
}
void wf_maximize(WindowHandle* w) {
  g_window.window_calls++;
  if (FakeWindow* f = live_window(w)) f->flags |= WINDOW_FLAG_MAXIMIZED;
}
void wf_bordered(WindowHandle*, int) { g_window.window_calls++; }
int wf_set_mode(WindowHandle* w, const WindowDisplayMode* mode) {
  g_window.window_calls++;
  FakeWindow* f = live_window(w);
  if (!f) return 1;
  // Does not resize the window; the mode is used at the next wf_set_fullscreen. Null clears it,
  // which brings back the desktop size.
  f->mode = mode ? *mode : WindowDisplayMode{};
  return 0;
}
void wf_set_position(WindowHandle* w, int32_t x, int32_t y) {
  g_window.window_calls++;
  FakeWindow* f = live_window(w);
  if (!f) return;
  // The upper 16 bits mark a centred position and the lower ones are ignored. Centring uses a
  // fixed 1920x1080, so a 1280x720 window lands at 320, 180.
  f->x = (x & 0xFFFF0000) == (int32_t)WINDOW_POS_CENTERED ? (1920 - f->width) / 2 : x;
  f->y = (y & 0xFFFF0000) == (int32_t)WINDOW_POS_CENTERED ? (1080 - f->height) / 2 : y;
}
void wf_set_size(WindowHandle* w, int32_t width, int32_t height) {
  g_window.window_calls++;
  FakeWindow* f = live_window(w);
  // Size requests are dropped while fullscreen, so leaving it still restores the saved size.
  if (!f || (f->flags & WINDOW_FLAG_FULLSCREEN)) return;
  f->width = width;
  f->height = height;
}

// The entries are matched by position, so their order has to follow the members of WindowSystem.
const WindowSystem kFake = {
    wf_video_init, wf_video_quit, wf_current_driver, wf_driver_offered, wf_error_text, wf_create,
    wf_destroy,    wf_window_id,  wf_from_id,        wf_flags,          wf_size,       wf_position,
    wf_drawable,   wf_display_index, wf_window_mode, wf_display_count,  wf_display_name, wf_bounds,
    wf_usable,     wf_desktop,    wf_desktop,        wf_mode_count,     wf_mode,       wf_ticks,
    wf_set_fullscreen, wf_restore, wf_maximize, wf_bordered, wf_set_mode, wf_set_position, wf_set_size,
};

}  // namespace

WindowFakeScope::WindowFakeScope() {
  // Drops the windows, counters and scripted failures of earlier tests before the table goes in.
  g_window = WindowFakeState();
  FakeDisplay d;
  d.name = "Scripted display";
  d.bounds = WindowBounds{0, 0, 1920, 1080};
  d.usable = WindowBounds{0, 0, 1920, 1040};
  d.desktop = WindowDisplayMode{0x16161804u, 1920, 1080, 60, nullptr};
  g_window.displays.push_back(d);
  previous_ = window_system_install(&kFake);
}

// Passes null when the system replaced was the SDL one, and otherwise puts the earlier table back.
WindowFakeScope::~WindowFakeScope() { window_system_install(previous_ == window_system_sdl() ? nullptr : previous_); }

WindowFakeState& window_fake(void) { return g_window; }

FakeWindow* window_fake_find(uint32_t id) {
  for (FakeWindow& f : g_window.windows) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// ---- swapchain and device ----

struct SwapchainPresenter {
  uint32_t width;
  uint32_t height;
  // Packets of the latest image, held here until the caller swaps them out or another image
  // replaces them.
  PacketSet retained;
  // Set by a successful present or upload; sd_represent fails without it.
  int has_image;
};

// Holds no resources; the flag makes sd_device_close count an open device only once.
struct RenderDevice {
  int open;
};

namespace {

// Valid only while a SwapchainDoubleScope lives, and the functions of the double rely on it.
SwapchainDoubleState* g_sc = nullptr;
RenderDevice g_device_storage;
SwapchainPresenter g_swapchain_storage[4];
uint64_t g_packet_handles = 1;

// Counts the call, then returns the scripted code while failures remain: code 5 for 2 times gives
// 5, 5, 0. Only the first failure is recorded, until an image that gets through clears the record.
int scripted(SwapchainDoubleOp op) {
  SwapchainDoubleState& s = *g_sc;
  s.calls[op]++;
  if (s.fail_times[op] > 0) {
    s.fail_times[op]--;
    if (s.first_failure.kind == 0) {
      s.first_failure.kind = s.fail_step;
      s.first_failure.code = (uint32_t)s.fail_code[op];
      strncpy(s.first_failure.operation, "scripted", sizeof s.first_failure.operation - 1);
    }
    return s.fail_code[op];
  }
  return 0;
}

bool lost() { return g_sc->loss.kind != 0; }

int sd_open(SwapchainPresenter** slot, RenderDevice** device, WindowHandle*, uint32_t w, uint32_t h, uint32_t mode) {
  int rc = scripted(SD_OPEN);
  if (rc != 0) return rc;
  // An existing device is reused, so reopening the swapchain alone leaves the device and instance
  // counts unchanged.
  if (!*device) {
    g_device_storage.open = 1;
    *device = &g_device_storage;
    g_sc->devices_open++;
    g_sc->instances_open++;
  }
  // scripted() has already raised the count, so the first open takes slot 1 and the fourth slot 0.
  // A presenter's storage is reused four open calls later.
  SwapchainPresenter* sc = &g_swapchain_storage[g_sc->calls[SD_OPEN] % 4];
  memset(sc, 0, sizeof *sc);
  sc->width = w;
  sc->height = h;
  *slot = sc;
  g_sc->swapchains_open++;
  g_sc->open_width = w;
  g_sc->open_height = h;
  g_sc->open_mode = mode;
  return 0;
}

int sd_close(SwapchainPresenter** slot) {
  int rc = scripted(SD_CLOSE);
  if (rc != 0) return rc;
  if (*slot) {
    // Packets the caller never took go away with the swapchain, so they leave the live count here.
    if ((*slot)->retained.count) g_sc->packets_live -= (*slot)->retained.count;
    g_sc->swapchains_open--;
  }
  *slot = nullptr;
  return 0;
}

void note_present(const ImageRect& rect, uint32_t mode, const uint8_t* table, uint32_t scale) {
  g_sc->last_rect = rect;
  g_sc->last_scale_mode = mode;
  g_sc->last_scale = scale;
  g_sc->last_table_null = table == nullptr;
  // Copies the full size of last_table, so a non-null table has to be that long. With null the old
  // bytes stay, and last_table_null tells the two apart.
  if (table) memcpy(g_sc->last_table, table, sizeof g_sc->last_table);
}

void fill_report(PresentReport* out, int prepared_only) {
  memset(out, 0, sizeof *out);
  out->prepared = 1;
  // A prepare alone stops here: it neither clears the recorded failure nor uses up a serial.
  if (prepared_only) return;
  memset(&g_sc->first_failure, 0, sizeof g_sc->first_failure);  // a present that got through
  out->value_a = 1;
  out->value_b = 2;
  out->value_c = 3;
  out->value_d = 4;
  out->value_e = 5;
  out->value_f = 1;
  out->serial = ++g_sc->serial;
}

// Hands rc back so callers can return it directly. fail_prepared chooses whether the report says
// the image was prepared before the failure.
int failed_report(int rc, PresentReport* out) {
  memset(out, 0, sizeof *out);
  out->failure_step = g_sc->fail_step;
  out->prepared = g_sc->fail_prepared;
  return rc;
}

int sd_prepare(SwapchainPresenter*, const RenderedFrame*, ImageRect rect, uint32_t mode, const uint8_t* table,
               uint32_t scale, PresentReport* out) {
  int rc = scripted(SD_PREPARE);
  if (rc != 0) return failed_report(rc, out);
  note_present(rect, mode, table, scale);
  fill_report(out, 1);
  return 0;
}

// With 3 packets per frame, two presents in a row leave 3 live. If the first set was swapped out
// in between, 6 are live until it is released.
void retain_packets(SwapchainPresenter* sc) {
  if (sc->retained.count) g_sc->packets_live -= sc->retained.count;  // never taken: dropped
  sc->retained.handle = g_packet_handles++;
  sc->retained.count = g_sc->packets_per_frame;
  g_sc->packets_live += sc->retained.count;
}

int sd_present(SwapchainPresenter* sc, const RenderedFrame* frame, ImageRect rect, uint32_t mode,
               const uint8_t* table, uint32_t scale, PresentReport* out) {
  // Runs before the outcome is decided, so the callback can still script a failure or lose the
  // device for this same call.
  if (g_sc->on_present) g_sc->on_present(g_sc->on_present_context);
  int rc = scripted(SD_PRESENT);
  // A lost device turns success into failure, while a scripted code is kept as it is.
  if (rc == 0 && lost()) rc = SWAPCHAIN_CORE_FAILURE;
  if (rc != 0) return failed_report(rc, out);
  note_present(rect, mode, table, scale);
  g_sc->last_width = frame->width;
  g_sc->last_height = frame->height;
  retain_packets(sc);
  sc->has_image = 1;
  fill_report(out, 0);
  return 0;
}

int sd_upload(SwapchainPresenter* sc, const void* pixels, uint32_t w, uint32_t h, uint64_t bytes, void* readback,
              PresentReport* out) {
  if (g_sc->on_present) g_sc->on_present(g_sc->on_present_context);
  int rc = scripted(SD_UPLOAD);
  if (rc == 0 && lost()) rc = SWAPCHAIN_CORE_FAILURE;
  if (rc != 0) return failed_report(rc, out);
  g_sc->last_width = w;
  g_sc->last_height = h;
  // Copied because the pixels belong to the caller, while tests read last_upload after the call.
  g_sc->last_upload.assign((const uint8_t*)pixels, (const uint8_t*)pixels + bytes);
  memcpy(readback, pixels, bytes);
  // Flipping all bits guarantees a difference, for example 0x12 becomes 0xED; an empty upload has
  // no byte to flip.
  if (g_sc->corrupt_readback && bytes) ((uint8_t*)readback)[0] ^= 0xFF;
  retain_packets(sc);
  sc->has_image = 1;
  fill_report(out, 0);
  // Has to follow fill_report, which zeroes the whole report.
  out->value_g = 1;
  return 0;
}

int sd_represent(SwapchainPresenter* sc, ImageRect rect, uint32_t mode, const uint8_t* table, uint32_t scale,
                 PresentReport* out) {
  int rc = scripted(SD_REPRESENT);
  // There is nothing to show again before the first present or upload. No new packets are retained
  // here.
  if (rc == 0 && !sc->has_image) rc = 1;
  if (rc != 0) return failed_report(rc, out);
  note_present(rect, mode, table, scale);
  fill_report(out, 0);
  return 0;
}

int sd_settle(SwapchainPresenter*, uint32_t* ready) {
  *ready = 0;
  int rc = scripted(SD_SETTLE);
  if (rc == 0) *ready = g_sc->settle_ready;
  return rc;
}

int sd_cleanup(SwapchainPresenter*) { return scripted(SD_CLEANUP); }

int sd_present_modes(SwapchainPresenter*, uint32_t* mask) {
  *mask = 0x7;
  return 0;
}

void sd_failure(const SwapchainPresenter*, PresentFailureRecord* out) { *out = g_sc->first_failure; }

void sd_detail(const SwapchainPresenter*, PresentFailureRecord* out, uint32_t* valid) {
  memset(out, 0, sizeof *out);
  *valid = 0;
}

void sd_device_loss(const SwapchainPresenter*, DeviceLossRecord* out) { *out = g_sc->loss; }

PacketSet* sd_retained(SwapchainPresenter* sc) { return &sc->retained; }

// Moves ownership without touching packets_live. Swapping an empty set with the retained one takes
// the packets out of the presenter.
int sd_packet_swap(PacketSet* a, PacketSet* b) {
  PacketSet t = *a;
  *a = *b;
  *b = t;
  return 0;
}

// A failed release leaves the set untouched, so the caller can try again with the same one.
int sd_packet_release(PacketSet* set) {
  int rc = scripted(SD_PACKET_RELEASE);
  if (rc != 0) return rc;
  g_sc->packets_live -= set->count;
  memset(set, 0, sizeof *set);
  return 0;
}

void sd_device_failure(const RenderDevice*, PresentFailureRecord* out) { *out = g_sc->first_failure; }

int sd_device_close(RenderDevice* device) {
  int rc = scripted(SD_DEVICE_CLOSE);
  if (rc != 0) return rc;
  if (device && device->open) {
    device->open = 0;
    g_sc->devices_open--;
  }
  return 0;
}

int sd_instance_close(RenderDevice** device) {
  int rc = scripted(SD_INSTANCE_CLOSE);
  if (rc != 0) return rc;
  // The pointer is cleared only on success, and sd_open opens a device again only once it is null.
  if (*device) g_sc->instances_open--;
  *device = nullptr;
  return 0;
}

// The caps are filled in even when caps_code reports a failure.
int sd_device_caps(const RenderDevice*, RenderCaps* out) {
  *out = g_sc->caps;
  return g_sc->caps_code;
}

// Matched by position with the members of SwapchainServices, so the order matters.
const SwapchainServices kDouble = {
    sd_open,     sd_close,   sd_prepare,     sd_present,  sd_upload,         sd_represent,
    sd_settle,   sd_cleanup, sd_present_modes, sd_failure, sd_detail,        sd_device_loss,
    sd_retained, sd_packet_swap, sd_packet_release, sd_device_failure, sd_device_close, sd_instance_close,
    sd_device_caps,
};

}  // namespace

SwapchainDoubleScope::SwapchainDoubleScope() {
  g_sc = new SwapchainDoubleState();
  memset(g_sc->calls, 0, sizeof g_sc->calls);
  memset(g_sc->fail_code, 0, sizeof g_sc->fail_code);
  memset(g_sc->fail_times, 0, sizeof g_sc->fail_times);
  previous_ = swapchain_services_install(&kDouble);
}

SwapchainDoubleScope::~SwapchainDoubleScope() {
  // The table goes out before the state is deleted, so no service call can reach freed memory.
  // Null is installed rather than the earlier table, so these scopes do not nest.
  swapchain_services_install(nullptr);
  (void)previous_;
  delete g_sc;
  g_sc = nullptr;
}

SwapchainDoubleState& swapchain_double(void) { return *g_sc; }

// Replaces any earlier script for this operation; times = 0 cancels it.
void swapchain_double_fail(SwapchainDoubleOp op, int code, uint32_t times) {
  g_sc->fail_code[op] = code;
  g_sc->fail_times[op] = times;
}

// A non-zero kind makes presents and uploads fail with SWAPCHAIN_CORE_FAILURE; prepare, represent
// and settle do not look at it.
void swapchain_double_lose_device(uint32_t kind) {
  g_sc->loss.kind = kind;
  g_sc->loss.vk_result = -4;
  g_sc->loss.vk_valid = 1;
}

// ---- frames and images ----

namespace {

RequestDescriptor descriptor(uint32_t type, uint64_t core, uint64_t target, const std::vector<uint32_t>& args) {
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = type;
  d.b = core;
  d.c = target;
  uint32_t a[16] = {};
  // Missing arguments stay 0 and those past the sixteenth are dropped.
  for (size_t i = 0; i < args.size() && i < 16; i++) a[i] = args[i];
  memcpy(d.parameters, a, sizeof a);
  return d;
}

}  // namespace

FrameSource::FrameSource() {}

FrameSource::~FrameSource() {
  if (!ex_) return;
  // The endpoint was opened on the producer thread, so it is detached there too.
  if (endpoint_) producer_.run([&] { request_channel_detach(&endpoint_); });
  ExecutorResult r;
  ExecutorStepReport report;
  // Lets the executor finish queued work before closing; a report with version 0 means the step
  // found nothing to do. The bound keeps teardown from hanging.
  for (int i = 0; i < 64; i++) {
    executor_step(&r, ex_, &report);
    if (report.version == 0) break;
  }
  executor_close(&r, ex_, REQUEST_SEAL_ABORT);
  // One destroy call may not be enough, so steps run between attempts until ex_ becomes null or
  // the tries run out.
  for (int i = 0; i < 8 && ex_; i++) {
    executor_destroy(&r, &ex_);
    for (int k = 0; ex_ && k < 16; k++) {
      executor_step(&r, ex_, &report);
      if (report.version == 0) break;
    }
  }
}

bool FrameSource::open(uint32_t width, uint32_t height) {
  if (host_thread_claim() != 1) return false;
  ExecutorConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  // One payload has to hold a full RGBA read-back: 1920x1080 needs 8294400 bytes. The channel's
  // total is eight such payloads.
  uint64_t payload = std::max<uint64_t>(EXECUTOR_MIN_PAYLOAD, (uint64_t)width * height * 4);
  c.channel = RequestChannelConfig{1, 8, 2, 4, payload, payload * 8};
  c.core.version = 1;
  c.core.core_version = 1;
  c.core.max_targets = 2;
  c.core.colour_budget = 0x80000000u;
  c.core.depth_budget = 0x40000000u;
  ExecutorResult r;
  executor_create(&r, &ex_, &c);
  if (r.code != EXECUTOR_OK || executor_bind_device(ex_, 7) != 1) return false;
  bool ok = producer_.run([&] {
    ExecutorResult pr;
    executor_open_producer(&pr, ex_, &endpoint_);
  });
  if (!ok || !endpoint_) return false;
  RequestTicket t;
  uint32_t ready = 0;
  // The core comes first because the target request carries core_, which is known only after
  // give_back() has read the completion.
  if (!run(EXECUTOR_REQUEST_OPEN_CORE, {}, &t, &ready)) return false;
  if (!give_back(t) || core_ == 0) return false;
  if (!run(EXECUTOR_REQUEST_CREATE_TARGET, {width, height, RENDER_COLOUR_FORMAT, RENDER_DEPTH_FORMAT, 1}, &t, &ready)) {
    return false;
  }
  return give_back(t) && target_ != 0;
}

// Posts on the producer thread, then steps the executor once on this one. ready tells whether a
// read-back has its payload, or for other requests whether a frame is ready.
bool FrameSource::run(uint32_t type, std::vector<uint32_t> args, RequestTicket* key, uint32_t* ready) {
  RequestDescriptor d = descriptor(type, core_, target_, args);
  bool posted = false;
  producer_.run([&] { posted = request_channel_post(endpoint_, &d, key).code == REQUEST_OK; });
  if (!posted) return false;
  ExecutorResult r;
  ExecutorStepReport report;
  executor_step(&r, ex_, &report);
  // The single step has to execute the request just posted, so earlier tickets should be given
  // back first, which also drains the executor.
  if (r.code != EXECUTOR_OK || report.form != REQUEST_CLAIM_EXECUTE) return false;
  *ready = type == EXECUTOR_REQUEST_READBACK ? report.payload_attached : report.frame_ready;
  return true;
}

bool FrameSource::give_back(const RequestTicket& key) {
  ExecutorResolution res = {};
  bool ok = false;
  producer_.run([&] {
    // Waits with a timeout of 0, since run() has already executed the request and its result
    // should be there.
    if (request_channel_wait(endpoint_, &key, REQUEST_WAIT_RESULT, 0).code != REQUEST_OK) return;
    RequestItem item = {};
    if (request_channel_take_item(endpoint_, &key, &item).code != REQUEST_OK) return;
    // Read before the item is released, because the ids and the result are needed afterwards.
    executor_completion_read(&item.completion, &res);
    ExecutorResult pr;
    executor_release_producer_item(&pr, ex_, &item);
    ok = pr.code == EXECUTOR_OK && request_channel_release(endpoint_, &key).code == REQUEST_OK;
  });
  // Requests that report no id leave the current core and target in place.
  if (res.core_id) core_ = res.core_id;
  if (res.target_id) target_ = res.target_id;
  ExecutorResult r;
  ExecutorStepReport report;
  // Lets the executor deal with the release now, so the next run() finds its own request first.
  for (int i = 0; i < 8; i++) {
    executor_step(&r, ex_, &report);
    if (report.version == 0) break;
  }
  return ok && res.result == RESOLVED_DONE;
}

bool FrameSource::frame(RequestTicket* key) {
  RequestTicket begin;
  uint32_t ready = 0;
  if (!run(EXECUTOR_REQUEST_BEGIN, {0}, &begin, &ready) || !give_back(begin)) return false;
  // The BEGIN ticket is already returned, but the END ticket stays with the caller, who gives it
  // back when done with the frame.
  return run(EXECUTOR_REQUEST_END, {0}, key, &ready) && ready == 1;
}

bool FrameSource::image(uint32_t colour, RequestTicket* key) {
  RequestTicket clear;
  uint32_t ready = 0;
  if (!run(EXECUTOR_REQUEST_CLEAR, {0, colour, 0}, &clear, &ready) || !give_back(clear)) return false;
  // Succeeds only if the read-back has its pixels attached; the caller then holds key until
  // give_back().
  return run(EXECUTOR_REQUEST_READBACK, {0}, key, &ready) && ready == 1;
}
