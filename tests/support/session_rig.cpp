/*
 * Provides the window system, configurations, SDL events and request producer that a windowed host
 * session is tested with. PlainWindowScope installs a patched copy of SDL's window table for its
 * lifetime, and the configuration functions nest, presenter settings inside the window host's
 * inside the session's. SessionProducer makes its channel calls on its own thread and passes
 * results out through captured references, so it relies on run returning after the job is done.
 * Core and target ids read from one result go into the requests posted after it.
 */
#include "tests/support/session_rig.h"
#include "tests/support/window_driver.h"

#include <string.h>

namespace {

const char* reported_driver() { return kTestWindowDriver; }

WindowHandle* create_plain_window(const char* title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
  // Calls SDL's table directly; going through the installed one would lead back to this function.
  return window_system_sdl()->create_window(title, x, y, w, h, flags & ~(uint32_t)WINDOW_FLAG_VULKAN);
}

}  // namespace

PlainWindowScope::PlainWindowScope() {
  table_ = *window_system_sdl();
  table_.current_driver = reported_driver;
  table_.create_window = create_plain_window;
  // What gets installed is a pointer to the member copy, so the scope object must not move or die
  // while it is in use.
  previous_ = window_system_install(&table_);
}

PlainWindowScope::~PlainWindowScope() {
  // Window events still queued would otherwise be seen by whatever runs next.
  SDL_FlushEvent(SDL_WINDOWEVENT);
  // Puts back what the constructor found, so nested scopes have to end in reverse order.
  window_system_install(previous_ == window_system_sdl() ? nullptr : previous_);
}

PresenterConfig session_presenter_settings(uint32_t width, uint32_t height) {
  PresenterConfig c;
  // Fields not set below stay zero.
  memset(&c, 0, sizeof c);
  c.version = 2;
  c.flags = PRESENTER_FLAG_WINDOW;
  c.width = width;
  c.height = height;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
  return c;
}

WindowHostConfig session_window_host_config(uint32_t capacity) {
  WindowHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.presentation_mode = 0;
  c.capacity = capacity;
  c.presenter = session_presenter_settings();
  return c;
}

HostSessionConfig session_config(uint32_t seal_mode, uint32_t capacity) {
  HostSessionConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.seal_mode = seal_mode;
  c.executor.version = 1;
  uint64_t payload = EXECUTOR_MIN_PAYLOAD;
  c.executor.channel = RequestChannelConfig{1, 8, 2, 4, payload, payload * 8};
  c.executor.core.version = 1;
  c.executor.core.core_version = 1;
  c.executor.core.max_targets = 2;
  c.executor.core.colour_budget = 0x80000000u;
  c.executor.core.depth_budget = 0x40000000u;
  c.window = session_window_host_config(capacity);
  return c;
}

bool session_push_window_event(uint32_t window_id, uint8_t event, int32_t data1, int32_t data2) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  // SDL returns 1 only for a queued event; 0 means an event filter dropped it and a negative value
  // is an error, and both count as refused.
  return SDL_PushEvent(&e) == 1;
}

int session_sdl_window_events(uint32_t window_id) {
  SDL_PumpEvents();
  SDL_Event events[64];
  // Peeking leaves the events queued, so counting twice gives the same answer. The 64 places are
  // shared by all windows' events, and an error returns a negative number, which counts as none.
  int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  int count = 0;
  for (int i = 0; i < n; i++) count += events[i].window.windowID == window_id;
  return count;
}

RequestResult SessionProducer::open() {
  RequestResult r = {};
  thread_.run([&] { r = host_session_open_producer(s_, &endpoint_); });
  return r;
}

void SessionProducer::close() {
  if (!endpoint_) return;
  thread_.run([&] { request_channel_detach(&endpoint_); });
}

// Arguments past the sixteenth are dropped and missing ones are zero. The stored core and target
// ids go along, both zero until a give_back has brought some.
bool SessionProducer::post(uint32_t type, std::vector<uint32_t> args, RequestTicket* key) {
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = type;
  d.b = core_;
  d.c = target_;
  uint32_t a[16] = {};
  for (size_t i = 0; i < args.size() && i < 16; i++) a[i] = args[i];
  memcpy(d.parameters, a, sizeof a);
  bool posted = false;
  thread_.run([&] { posted = request_channel_post(endpoint_, &d, key).code == REQUEST_OK; });
  return posted;
}

bool SessionProducer::give_back(const RequestTicket& key, ExecutorResolution* out) {
  ExecutorResolution res = {};
  bool ok = false;
  thread_.run([&] {
    if (request_channel_wait(endpoint_, &key, REQUEST_WAIT_RESULT, 0).code != REQUEST_OK) return;
    RequestItem item = {};
    if (request_channel_take_item(endpoint_, &key, &item).code != REQUEST_OK) return;
    // The result has to be read before the item is given back, since it comes from the item's
    // completion. The channel slot is released last, and only if the session accepted the item.
    executor_completion_read(&item.completion, &res);
    ok = host_session_release_producer_item(s_, &item).code == REQUEST_OK &&
         request_channel_release(endpoint_, &key).code == REQUEST_OK;
  });
  // A zero id keeps the stored one, so a result without ids, or an early failure, does not forget
  // the current core and target.
  if (res.core_id) core_ = res.core_id;
  if (res.target_id) target_ = res.target_id;
  if (out) *out = res;
  // False can also mean that the slot was given back but the request was not resolved as done; out
  // tells the two apart.
  return ok && res.result == RESOLVED_DONE;
}

bool SessionProducer::release(const RequestTicket& key) {
  bool ok = false;
  thread_.run([&] { ok = request_channel_release(endpoint_, &key).code == REQUEST_OK; });
  return ok;
}
