#include "enginehost/input/host_input_mailbox.h"

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Raises the generation; 132 and nothing changed when it cannot grow.
int raise_generation(HostInputMailbox* mailbox) {
  if (mailbox->generation == UINT64_MAX) return ZARN_EOVERFLOW;
  mailbox->generation += 1;
  mailbox->head = 0;
  mailbox->count = 0;
  return ZARN_OK;
}

bool same_geometry(const HostInputGeometry* a, const HostInputGeometry* b) {
  return memcmp(a, b, sizeof(*a)) == 0;
}

int push_locked(HostInputMailbox* mailbox, const HostInputEvent* event) {
  if (mailbox->reader_key == 0 || !mailbox->geometry_valid || !mailbox->geometry.focused ||
      mailbox->geometry.pointer_unavailable) {
    return ZARN_ECANCELED;
  }
  if (event->generation != 0 && event->generation != mailbox->generation) return ZARN_NOT_NOW;
  HostInputEvent* slot = nullptr;
  if (event->kind == HOST_INPUT_MOTION && mailbox->count > 0) {
    HostInputEvent* newest = &mailbox->ring[(mailbox->head + mailbox->count - 1) & (HOST_INPUT_RING - 1)];
    if (newest->kind == HOST_INPUT_MOTION) slot = newest;
  }
  if (slot == nullptr) {
    if (mailbox->count >= HOST_INPUT_RING) return ZARN_EAGAIN;
    slot = &mailbox->ring[(mailbox->head + mailbox->count) & (HOST_INPUT_RING - 1)];
    mailbox->count += 1;
  }
  *slot = *event;
  slot->generation = mailbox->generation;
  slot->geometry = mailbox->geometry;
  return ZARN_OK;
}

// Locks, runs one step and unlocks; a failed unlock wins over a clean step.
template <typename Step>
int locked(HostInputMailbox* mailbox, Step step) {
  int rc = platform_mutex_lock(&mailbox->mutex);
  if (rc != 0) return rc;
  int result = step();
  rc = platform_mutex_unlock(&mailbox->mutex);
  return result != 0 ? result : rc;
}

}  // namespace

int host_input_mailbox_create(HostInputMailbox** slot) {
  if (slot == nullptr || *slot != nullptr) return ZARN_EINVAL;
  HostInputMailbox* mailbox = static_cast<HostInputMailbox*>(calloc(1, sizeof(HostInputMailbox)));
  if (mailbox == nullptr) return ZARN_ENOMEM;
  int rc = platform_mutex_init(&mailbox->mutex);
  if (rc != 0) {
    free(mailbox);
    return rc;
  }
  mailbox->slot = slot;
  mailbox->generation = 1;
  *slot = mailbox;
  return ZARN_OK;
}

int host_input_mailbox_destroy(HostInputMailbox** slot) {
  if (slot == nullptr || *slot == nullptr || (*slot)->slot != slot) return ZARN_EINVAL;
  HostInputMailbox* mailbox = *slot;
  int rc = platform_mutex_destroy(&mailbox->mutex);
  free(mailbox);
  *slot = nullptr;
  return rc;
}

int host_input_mailbox_set_geometry(HostInputMailbox* mailbox, const HostInputGeometry* geometry) {
  if (mailbox == nullptr || geometry == nullptr) return ZARN_EINVAL;
  return locked(mailbox, [&] {
    if (mailbox->geometry_valid && same_geometry(&mailbox->geometry, geometry)) return 0;
    int rc = raise_generation(mailbox);
    if (rc != 0) return rc;
    mailbox->geometry = *geometry;
    mailbox->geometry_valid = 1;
    return 0;
  });
}

int host_input_mailbox_query(HostInputMailbox* mailbox, uint32_t* reader_attached,
                             uint64_t* generation) {
  if (reader_attached != nullptr) *reader_attached = 0;
  if (generation != nullptr) *generation = 0;
  if (mailbox == nullptr || reader_attached == nullptr || generation == nullptr) return ZARN_EINVAL;
  return locked(mailbox, [&] {
    *reader_attached = mailbox->reader_key != 0 ? 1u : 0u;
    *generation = mailbox->generation;
    return 0;
  });
}

int host_input_mailbox_push(HostInputMailbox* mailbox, const HostInputEvent* event) {
  if (mailbox == nullptr || event == nullptr) return ZARN_EINVAL;
  if (event->kind < HOST_INPUT_UP || event->kind > HOST_INPUT_WHEEL) return ZARN_EINVAL;
  return locked(mailbox, [&] { return push_locked(mailbox, event); });
}

int host_input_mailbox_pop(HostInputMailbox* mailbox, uint64_t reader_key, HostInputEvent* event,
                           uint32_t* got) {
  if (event != nullptr) memset(event, 0, sizeof(*event));
  if (got != nullptr) *got = 0;
  if (mailbox == nullptr || reader_key == 0 || event == nullptr || got == nullptr) return ZARN_EINVAL;
  return locked(mailbox, [&] {
    if (reader_key != mailbox->reader_key) {
      int rc = raise_generation(mailbox);
      if (rc != 0) return rc;
      mailbox->reader_key = reader_key;
      return 0;
    }
    if (mailbox->count == 0) return 0;
    *event = mailbox->ring[mailbox->head];
    mailbox->head = (mailbox->head + 1) & (HOST_INPUT_RING - 1);
    mailbox->count -= 1;
    *got = 1;
    return 0;
  });
}

int host_input_mailbox_clear(HostInputMailbox* mailbox) {
  if (mailbox == nullptr) return ZARN_EINVAL;
  return locked(mailbox, [&] {
    int rc = raise_generation(mailbox);
    if (rc != 0) return rc;
    mailbox->reader_key = 0;
    return 0;
  });
}

int host_input_pointer_map(const HostInputEvent* event, int32_t x, int32_t y, float* virtual_x,
                           float* virtual_y) {
  if (virtual_x != nullptr) *virtual_x = 0.0f;
  if (virtual_y != nullptr) *virtual_y = 0.0f;
  if (event == nullptr || virtual_x == nullptr || virtual_y == nullptr) return ZARN_EINVAL;
  const HostInputGeometry* g = &event->geometry;
  if (!g->focused || g->pointer_unavailable || g->window_width == 0 || g->window_height == 0 ||
      g->drawable_width == 0 || g->drawable_height == 0 || g->aspect_width == 0 ||
      g->aspect_height == 0) {
    return ZARN_ERANGE;
  }
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= g->window_width ||
      static_cast<uint32_t>(y) >= g->window_height) {
    return ZARN_ERANGE;
  }
  uint64_t dw = g->drawable_width, dh = g->drawable_height;
  uint64_t aw = g->aspect_width, ah = g->aspect_height;
  uint64_t content_w, content_h;
  if (dw * ah > dh * aw) {
    content_h = dh;
    content_w = dh * aw / ah;
  } else {
    content_w = dw;
    content_h = dw * ah / aw;
  }
  if (content_w == 0 || content_h == 0) return ZARN_ERANGE;
  double dx = static_cast<double>(x) * static_cast<double>(dw) / g->window_width;
  double dy = static_cast<double>(y) * static_cast<double>(dh) / g->window_height;
  double left = static_cast<double>((dw - content_w) / 2);
  double top = static_cast<double>((dh - content_h) / 2);
  if (dx < left || dx >= left + static_cast<double>(content_w) || dy < top ||
      dy >= top + static_cast<double>(content_h)) {
    return ZARN_ERANGE;
  }
  double half_width = static_cast<double>(aw) * 480.0 / static_cast<double>(ah);
  *virtual_x = static_cast<float>(half_width * ((dx - left) / static_cast<double>(content_w) - 0.5) + 320.0);
  *virtual_y = static_cast<float>((dy - top) * 480.0 / static_cast<double>(content_h));
  return ZARN_OK;
}

uint32_t host_input_key_kind(int32_t key, uint32_t modifiers) {
  if (modifiers & 0xFC0u) return 0;
  if (key == SDLK_TAB) return (modifiers & 0x3u) ? HOST_INPUT_UP : HOST_INPUT_DOWN;
  if (modifiers & 0x3u) return 0;
  switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE: return HOST_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: return HOST_INPUT_ACCEPT;
    case SDLK_a:
    case SDLK_LEFT: return HOST_INPUT_LEFT;
    case SDLK_d:
    case SDLK_RIGHT: return HOST_INPUT_RIGHT;
    case SDLK_s:
    case SDLK_DOWN: return HOST_INPUT_DOWN;
    case SDLK_w:
    case SDLK_UP: return HOST_INPUT_UP;
    case SDLK_F10: return HOST_INPUT_F10;
    default: return 0;
  }
}

namespace {

enum : int { KEEP = 1, CONSUME = 0 };

// Queues one event for the generation of this pump; a refusal stops the filter for the
// rest of the pump and leaves the event in SDL's queue.
int offer(HostInputFilter* filter, HostInputEvent* event) {
  if (filter->generation_changed) return CONSUME;
  event->generation = filter->generation;
  if (host_input_mailbox_push(filter->mailbox, event) != 0) {
    filter->aborted = 1;
    return KEEP;
  }
  return CONSUME;
}

int filter_button(HostInputFilter* filter, const SDL_MouseButtonEvent* b, bool press) {
  uint32_t bit;
  if (b->button == SDL_BUTTON_LEFT) {
    bit = HOST_INPUT_LATCH_LEFT;
  } else if (b->button == SDL_BUTTON_RIGHT) {
    bit = HOST_INPUT_LATCH_RIGHT;
  } else {
    return KEEP;
  }
  if (filter->generation_changed) return CONSUME;
  if (press) {
    filter->button_latch |= bit;
    if (bit == HOST_INPUT_LATCH_LEFT) {
      filter->press_x = b->x;
      filter->press_y = b->y;
    }
    return CONSUME;
  }
  if (!(filter->button_latch & bit)) return CONSUME;
  HostInputEvent e{};
  e.x = b->x;
  e.y = b->y;
  if (bit == HOST_INPUT_LATCH_LEFT) {
    e.kind = HOST_INPUT_LEFT_CLICK;
    e.press_x = filter->press_x;
    e.press_y = filter->press_y;
  } else {
    e.kind = HOST_INPUT_RIGHT_CLICK;
  }
  int keep = offer(filter, &e);
  if (keep == CONSUME) filter->button_latch &= ~bit;
  return keep;
}

int filter_wheel(HostInputFilter* filter, const SDL_MouseWheelEvent* w) {
  int64_t steps = w->y;
  if (w->direction == SDL_MOUSEWHEEL_FLIPPED) steps = steps == INT32_MIN ? INT32_MAX : -steps;
  if (steps == 0) return CONSUME;
  if (steps < -8) steps = -8;
  if (steps > 8) steps = 8;
  HostInputEvent e{};
  e.kind = HOST_INPUT_WHEEL;
  e.wheel_steps = static_cast<int32_t>(steps);
  e.x = w->mouseX;
  e.y = w->mouseY;
  return offer(filter, &e);
}

}  // namespace

int input_service_window_filter(void* user, SDL_Event* event) {
  HostInputFilter* filter = static_cast<HostInputFilter*>(user);
  if (filter == nullptr || event == nullptr || filter->aborted) return KEEP;
  uint32_t attached = 0;
  uint64_t generation = 0;
  if (host_input_mailbox_query(filter->mailbox, &attached, &generation) != 0 || !attached ||
      generation != filter->generation) {
    filter->aborted = 1;
    return KEEP;
  }
  switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (event->key.windowID != filter->window_id) return KEEP;
      uint32_t kind = host_input_key_kind(event->key.keysym.sym, event->key.keysym.mod);
      if (kind == 0) return KEEP;
      if (event->type == SDL_KEYUP) return CONSUME;
      if (event->key.repeat && kind >= HOST_INPUT_ACCEPT) return CONSUME;
      HostInputEvent e{};
      e.kind = kind;
      return offer(filter, &e);
    }
    case SDL_MOUSEMOTION: {
      if (event->motion.windowID != filter->window_id) return KEEP;
      HostInputEvent e{};
      e.kind = HOST_INPUT_MOTION;
      e.x = event->motion.x;
      e.y = event->motion.y;
      return offer(filter, &e);
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event->button.windowID != filter->window_id) return KEEP;
      return filter_button(filter, &event->button, event->type == SDL_MOUSEBUTTONDOWN);
    case SDL_MOUSEWHEEL:
      if (event->wheel.windowID != filter->window_id) return KEEP;
      return filter_wheel(filter, &event->wheel);
    default: return KEEP;
  }
}

void host_input_filter_run(HostInputFilter* filter, uint64_t generation) {
  filter->generation_changed = generation != filter->generation ? 1u : 0u;
  if (filter->generation_changed) filter->button_latch = 0;
  filter->generation = generation;
  filter->aborted = 0;
  SDL_FilterEvents(input_service_window_filter, filter);
  filter->generation_changed = 0;
}
