#include "enginehost/session/window_event_binding.h"

#include <SDL2/SDL_vulkan.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/session/session_common.h"
#include "host/platform/thread.h"

namespace {

std::atomic<uint64_t> g_binding_serials{1};

SDL_Window* sdl(WindowHandle* w) { return (SDL_Window*)w; }

int enter(WindowEventBinding* b) {
  if (!b) return BINDING_BAD_ARGUMENT;
  if (b->owner != platform_thread_identity()) return BINDING_WRONG_THREAD;
  if (platform_mutex_trylock(&b->mutex) != 0) return BINDING_BUSY;
  return BINDING_OK;
}

int leave(WindowEventBinding* b, int code) {
  platform_mutex_unlock(&b->mutex);
  return code;
}

// An output must not land on the binding or on the slots it points to.
int bad_out(const WindowEventBinding* b, const void* out, size_t n) {
  return session_bad_output(out, n, b, sizeof *b, b->slot, sizeof *b->slot, b->presenter_slot,
                            b->presenter_slot ? sizeof *b->presenter_slot : 0);
}

// A presenter code met inside an operation: busy stays busy, anything else is a failure.
int presenter_failed(WindowEventBinding* b, int code) {
  b->last_presenter_code = (uint32_t)code;
  return code == PRESENTER_BUSY ? BINDING_BUSY : BINDING_PRESENTER;
}

void window_size(WindowHandle* w, int* width, int* height) {
  *width = 0;
  *height = 0;
  SDL_GetWindowSize(sdl(w), width, height);
}

void drawable_size(WindowHandle* w, int* width, int* height) {
  *width = 0;
  *height = 0;
  SDL_Vulkan_GetDrawableSize(sdl(w), width, height);
}

bool minimized(WindowHandle* w) { return (SDL_GetWindowFlags(sdl(w)) & SDL_WINDOW_MINIMIZED) != 0; }

// The drawable matches the presenter's output and no apply is moving it.
uint32_t drawable_in_sync(WindowHandle* w, const PresenterInfo& info) {
  int dw, dh;
  drawable_size(w, &dw, &dh);
  return dw > 0 && dh > 0 && (uint32_t)dw == info.width && (uint32_t)dh == info.height && !info.applying;
}

int info_of(WindowEventBinding* b, Presenter* p, PresenterInfo* info) {
  int rc = presenter_info(p, info);
  return rc == 0 ? BINDING_OK : presenter_failed(b, rc);
}

int validate_locked(WindowEventBinding* b) {
  if (!b->presenter_slot || *b->presenter_slot != b->presenter || !b->presenter) return BINDING_STALE;
  PresenterInfo info;
  int rc = info_of(b, b->presenter, &info);
  if (rc != 0) return rc;
  if (info.failed || info.serial != b->presenter_serial) return BINDING_STALE;
  if (info.window_id != b->window_id) return BINDING_STALE;
  SDL_Window* w = SDL_GetWindowFromID(b->window_id);
  if (!w || w != sdl(b->window) || SDL_GetWindowData(w, WINDOW_EVENT_BINDING_KEY) != b) return BINDING_STALE;
  return BINDING_OK;
}

int bind_locked(WindowEventBinding* b, Presenter** presenter_slot) {
  if (!presenter_slot || !*presenter_slot) return BINDING_BAD_ARGUMENT;
  if (b->bind_generation == UINT64_MAX) return BINDING_OVERFLOW;
  Presenter* p = *presenter_slot;
  PresenterInfo info;
  int rc = info_of(b, p, &info);
  if (rc != 0) return rc;
  if (info.failed || info.serial == 0 || info.window_id == 0) return BINDING_STALE;
  SDL_Window* w = SDL_GetWindowFromID(info.window_id);
  if (!w) return BINDING_STALE;
  void* owner = SDL_GetWindowData(w, WINDOW_EVENT_BINDING_KEY);
  if (owner && owner != b) return BINDING_BUSY;
  SDL_SetWindowData(w, WINDOW_EVENT_BINDING_KEY, b);
  if (SDL_GetWindowData(w, WINDOW_EVENT_BINDING_KEY) != b) return BINDING_STORE;
  b->presenter_slot = presenter_slot;
  b->presenter = p;
  b->window = (WindowHandle*)w;
  b->presenter_serial = info.serial;
  b->window_id = info.window_id;
  b->bind_generation++;
  b->overflow = 0;
  b->close_received = 0;
  b->last_presenter_code = 0;
  return BINDING_OK;
}

void unbind_window_locked(WindowEventBinding* b) {
  if (b->window_id == 0) return;
  SDL_Window* w = SDL_GetWindowFromID(b->window_id);
  if (w && w == sdl(b->window) && SDL_GetWindowData(w, WINDOW_EVENT_BINDING_KEY) == b) {
    SDL_SetWindowData(w, WINDOW_EVENT_BINDING_KEY, nullptr);
  }
}

uint32_t event_kind(uint8_t sdl_event) {
  switch (sdl_event) {
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return WINDOW_EVENT_SIZE;
    case SDL_WINDOWEVENT_MINIMIZED:
      return WINDOW_EVENT_MINIMIZED;
    case SDL_WINDOWEVENT_RESTORED:
      return WINDOW_EVENT_RESTORED;
    case SDL_WINDOWEVENT_CLOSE:
      return WINDOW_EVENT_CLOSE;
    default:
      return 0;
  }
}

struct CloseProbe {
  WindowEventBinding* binding;
  uint32_t answer;
};

// Resizes the presenter to the window and checks that the drawable followed.
int resize(WindowEventBinding* b, WindowHandle* w, int width, int height, const PresenterInfo& before,
           WindowEventResult* r) {
  // The presenter's resize has no answer of its own for "nothing to change": an output
  // that already matches the drawable is that answer.
  int rc = drawable_in_sync(w, before) ? (int)PRESENTER_REVERTED
                                       : presenter_resize(b->presenter, (uint32_t)width, (uint32_t)height);
  if (rc == PRESENTER_REVERTED) {
    window_size(w, &width, &height);
    r->resize_result = 1;
  } else if (rc != 0) {
    return presenter_failed(b, rc);
  }
  int now_w, now_h;
  window_size(w, &now_w, &now_h);
  r->size_moved = now_w != width || now_h != height;
  PresenterInfo info;
  rc = info_of(b, b->presenter, &info);
  if (rc != 0) return rc;
  int dw, dh;
  drawable_size(w, &dw, &dh);
  if (dw <= 0 || dh <= 0 || (uint32_t)dw != info.width || (uint32_t)dh != info.height) return BINDING_STALE;
  if (info.serial != b->presenter_serial || info.window_id != b->window_id) return BINDING_STALE;
  return BINDING_OK;
}

// Applies the current size of the window when it has one and is not minimised.
int follow_window(WindowEventBinding* b, const PresenterInfo& before, WindowEventResult* r) {
  WindowHandle* w = b->window;
  int width, height;
  window_size(w, &width, &height);
  if (width <= 0 || height <= 0 || minimized(w)) return BINDING_OK;
  r->in_sync = r->in_sync && drawable_in_sync(w, before);
  return resize(b, w, width, height, before, r);
}

int suspend(WindowEventBinding* b, uint32_t on) {
  int rc = presenter_set_suspended(b->presenter, on);
  return rc == 0 ? BINDING_OK : presenter_failed(b, rc);
}

int apply_event(WindowEventBinding* b, const WindowEvent& e, WindowEventResult* r) {
  PresenterInfo before;
  int rc = info_of(b, b->presenter, &before);
  if (rc != 0) return rc;
  r->in_sync = 1;
  switch (e.kind) {
    case WINDOW_EVENT_SIZE:
      // A size the window system could not have meant is consumed without a resize, so it
      // cannot hold back the events behind it (the close among them).
      if (e.data1 <= 0 || e.data2 <= 0) return BINDING_OK;
      return follow_window(b, before, r);
    case WINDOW_EVENT_MINIMIZED:
      r->in_sync = before.suspended;
      return suspend(b, 1);
    case WINDOW_EVENT_RESTORED:
      r->in_sync = before.suspended ? 0 : 1;
      rc = suspend(b, 0);
      if (rc != 0) return rc;
      return follow_window(b, before, r);
    case WINDOW_EVENT_CLOSE:
      if (b->engaged) {
        r->in_sync = 0;
        return BINDING_OK;
      }
      r->in_sync = before.suspended;
      return suspend(b, 1);
    default:
      return BINDING_OK;
  }
}

}  // namespace

int window_event_binding_create(WindowEventBinding** slot, Presenter** presenter_slot,
                                const WindowEventBindingConfig* config) {
  if (!slot || !config || *slot || config->version != WINDOW_EVENT_BINDING_VERSION || config->reserved != 0 ||
      config->capacity < 1 || config->capacity > WINDOW_EVENT_CAPACITY_MAX) {
    return BINDING_BAD_ARGUMENT;
  }
  WindowEventBinding* b = (WindowEventBinding*)calloc(1, sizeof *b);
  if (!b) return BINDING_STORE;
  b->serial = session_take_serial(&g_binding_serials);
  if (b->serial == 0) {
    free(b);
    return BINDING_OVERFLOW;
  }
  if (platform_mutex_init(&b->mutex) != 0) {
    free(b);
    return BINDING_STORE;
  }
  b->slot = slot;
  b->owner = platform_thread_identity();
  b->version = config->version;
  b->capacity = config->capacity;
  b->next_sequence = 1;
  platform_mutex_lock(&b->mutex);
  int rc = bind_locked(b, presenter_slot);
  if (rc != 0) unbind_window_locked(b);
  platform_mutex_unlock(&b->mutex);
  if (rc != 0) {
    platform_mutex_destroy(&b->mutex);
    free(b);
    return rc;
  }
  *slot = b;
  return BINDING_OK;
}

int window_event_binding_bind(WindowEventBinding* b, Presenter** presenter_slot) {
  int rc = enter(b);
  if (rc != 0) return rc;
  return leave(b, bind_locked(b, presenter_slot));
}

int window_event_binding_validate(WindowEventBinding* b) {
  int rc = enter(b);
  if (rc != 0) return rc;
  return leave(b, validate_locked(b));
}

int window_event_binding_rebind(WindowEventBinding* b, Presenter** presenter_slot) {
  // The window host never replaces its presenter while the binding exists, so rebinding is
  // revalidating the binding that was made.
  (void)presenter_slot;
  return window_event_binding_validate(b);
}

int window_event_filter(void* binding, SDL_Event* event) {
  WindowEventBinding* b = (WindowEventBinding*)binding;
  if (event->type != SDL_WINDOWEVENT) return 1;
  uint32_t kind = event_kind(event->window.event);
  if (kind == 0 || event->window.windowID != b->window_id) return 1;
  if (b->queued >= b->capacity) {
    b->overflow = 1;
    return 1;
  }
  WindowEvent& e = b->queue[b->queued];
  memset(&e, 0, sizeof e);
  e.sequence = b->next_sequence++;
  e.bind_generation = b->bind_generation;
  e.presenter_serial = b->presenter_serial;
  e.window_id = event->window.windowID;
  e.timestamp = event->window.timestamp;
  e.kind = kind;
  e.data1 = event->window.data1;
  e.data2 = event->window.data2;
  b->queued++;
  b->recorded++;
  return 0;
}

int window_event_close_probe(void* answer_and_binding, SDL_Event* event) {
  CloseProbe* probe = (CloseProbe*)answer_and_binding;
  if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE &&
      event->window.windowID == probe->binding->window_id) {
    probe->answer = 1;
  }
  return 1;
}

int window_event_binding_pump(WindowEventBinding* b) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (b->queued != 0) return leave(b, BINDING_BUSY);
  if (b->close_received) return leave(b, BINDING_CLOSED);
  if (b->next_sequence > UINT64_MAX - b->capacity || b->recorded > UINT64_MAX - b->capacity) {
    return leave(b, BINDING_OVERFLOW);
  }
  rc = validate_locked(b);
  if (rc != 0) return leave(b, rc);
  SDL_PumpEvents();
  rc = validate_locked(b);
  if (rc != 0) return leave(b, rc);
  b->overflow = 0;
  SDL_FilterEvents(window_event_filter, b);
  return leave(b, BINDING_OK);
}

int window_event_binding_take(WindowEventBinding* b, WindowEventResult* out) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (bad_out(b, out, sizeof *out)) return leave(b, BINDING_BAD_ARGUMENT);
  if (b->queued == 0) return leave(b, BINDING_NOTHING);
  // A close taken does not hold back the events that were queued behind it: they are still
  // served, so the queue drains (the pump takes no new ones once the close is in).
  if (b->consumed == UINT64_MAX || b->discarded > UINT64_MAX - b->queued) return leave(b, BINDING_OVERFLOW);
  rc = validate_locked(b);
  if (rc != 0) return leave(b, rc);
  WindowEventResult r;
  memset(&r, 0, sizeof r);
  WindowEvent e = b->queue[0];
  rc = apply_event(b, e, &r);
  if (rc != 0) return leave(b, rc);
  b->queued--;
  memmove(&b->queue[0], &b->queue[1], b->queued * sizeof b->queue[0]);
  memset(&b->queue[b->queued], 0, sizeof b->queue[0]);
  if (e.kind == WINDOW_EVENT_CLOSE) b->close_received = 1;
  b->consumed++;
  b->last_presenter_code = 0;
  r.event = e;
  r.window_id = b->window_id;
  r.close_received = b->close_received;
  *out = r;
  return leave(b, BINDING_OK);
}

int window_event_binding_peek(WindowEventBinding* b, WindowEvent* out) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (bad_out(b, out, sizeof *out)) return leave(b, BINDING_BAD_ARGUMENT);
  if (b->queued == 0) return leave(b, BINDING_NOTHING);
  *out = b->queue[0];
  return leave(b, BINDING_OK);
}

int window_event_binding_drain(WindowEventBinding* b) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (b->discarded > UINT64_MAX - b->queued) return leave(b, BINDING_OVERFLOW);
  b->discarded += b->queued;
  b->queued = 0;
  memset(b->queue, 0, sizeof b->queue);
  return leave(b, BINDING_OK);
}

int window_event_binding_engage(WindowEventBinding* b) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (b->engaged || b->close_received) return leave(b, BINDING_NOTHING);
  b->engaged = 1;
  return leave(b, BINDING_OK);
}

int window_event_binding_close_check(WindowEventBinding* b, uint32_t* out) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (bad_out(b, out, sizeof *out)) return leave(b, BINDING_BAD_ARGUMENT);
  rc = validate_locked(b);
  if (rc != 0) return leave(b, rc);
  CloseProbe probe = {b, b->close_received};
  for (uint32_t i = 0; i < b->queued; i++) {
    if (b->queue[i].kind == WINDOW_EVENT_CLOSE) probe.answer = 1;
  }
  SDL_PumpEvents();
  rc = validate_locked(b);
  if (rc != 0) return leave(b, rc);
  SDL_FilterEvents(window_event_close_probe, &probe);
  *out = probe.answer;
  return leave(b, BINDING_OK);
}

int window_event_binding_info(WindowEventBinding* b, WindowEventBindingInfo* out) {
  int rc = enter(b);
  if (rc != 0) return rc;
  if (bad_out(b, out, sizeof *out)) return leave(b, BINDING_BAD_ARGUMENT);
  WindowEventBindingInfo i;
  memset(&i, 0, sizeof i);
  i.serial = b->serial;
  i.bind_generation = b->bind_generation;
  i.presenter_serial = b->presenter_serial;
  i.recorded = b->recorded;
  i.consumed = b->consumed;
  i.discarded = b->discarded;
  i.window_id = b->window_id;
  i.queued = b->queued;
  i.overflow = b->overflow;
  i.close_received = b->close_received;
  i.last_presenter_code = b->last_presenter_code;
  *out = i;
  return leave(b, BINDING_OK);
}

void window_event_binding_unbind_window(WindowEventBinding* b) {
  if (!b) return;
  unbind_window_locked(b);
}

int window_event_binding_close(WindowEventBinding** slot) {
  if (!slot || !*slot) return BINDING_BAD_ARGUMENT;
  WindowEventBinding* b = *slot;
  int rc = enter(b);
  if (rc != 0) return rc;
  if (b->slot != slot) return leave(b, BINDING_STALE);
  if (b->queued != 0) return leave(b, BINDING_BUSY);
  unbind_window_locked(b);
  platform_mutex_unlock(&b->mutex);
  platform_mutex_destroy(&b->mutex);
  free(b);
  *slot = nullptr;
  return BINDING_OK;
}
