/*
 * Holds the steps that room screens share: checking a process before a screen is made, drawing
 * with errors latched, opening a next screen and detaching. The phase and next-screen pointer
 * belong to the caller. run_option moves the phase from 0 to 2, and release_next reads it to tell
 * whether a made screen still has to be released. detach_room does that before it gives up
 * pictures and detaches.
 */
#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rooms_internal.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/services/host_context.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace roomu {

using lodgeu::fail;

const PeakEventTable* peaks_of(FrontEndProcess* p) {
  GameModule* m = p && p->ctx && p->ctx->services ? p->ctx->services->module : nullptr;
  return m && m->event_mode ? &m->event_mode->peaks : nullptr;
}

int show_image(UiManager* m, UiElement* e, const char* name, uint32_t* err) {
  UiLayoutLoader* images = m ? m->resources : nullptr;
  if (!e || !ui_is_image(e) || !images || !images->images || !name) return fail(err, 22);
  UiImage* image = reinterpret_cast<UiImage*>(e);
  image->texture = -1;
  ui_image_set(image, images->images, images->image_count, name_hash(name));
  return 1;
}

void draw(UiScreen* s, FrontEndProcess* p, void* context, void* argument) {
  // Only an error that appears during this draw fails the context; one latched earlier does not
  // fail it again.
  const uint32_t before = s->manager ? s->manager->error : 0;
  lodgeu::draw_with_notice(s, p, context, argument);
  if (s->manager && s->manager->error && !before && context) draw_context_fail(static_cast<DrawContext*>(context));
}

int check_process(UiScreen* const* slot, FrontEndProcess* p, uint32_t player, bool pictures, uint32_t* err) {
  // This check comes first because the next line follows p->ctx without a null test.
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  ModuleServices* sv = p->ctx->services;
  if (!sv || !sv->module || !sv->game_data || !p->ctx->counter_links[1] || !lodgeu::routing_of(p) || player > 1 ||
      !peaks_of(p))
    return fail(err, 22);
  if (pictures && (!sv->file_service || !sv->draw_context || !sv->read_priority)) return fail(err, 22);
  if (sv->module->host && !host_context_is_owner(sv->module->host)) return fail(err, 1);
  return 1;
}

// A failed step leaves phase and next as they are, so a repeated call resumes there: after a
// failed opening, phase is still 1 and the same screen is opened, not a second one made.
int run_option(UiScreen* s, FrontEndProcess* p, int32_t* phase, UiScreen** next, uint32_t selector, bool back,
               uint32_t* err) {
  if (*phase == 0) {
    const int ok = back ? fe_navigate(p, s, selector, next, err) : fe_create_screen(p, s, selector, next, err);
    if (!ok) return 0;
    if (!*next) return 1;
    *phase = 1;
  }
  if (*phase == 1) {
    if (!lodgeu::open_next(s, *next, err)) return 0;
    *next = nullptr;
    *phase = 2;
  }
  return 1;
}

int release_next(UiScreen** next, int32_t phase) {
  // Only in phase 1 is the screen made but not yet opened.
  if (!*next || phase != 1) return 1;
  if ((*next)->linked) return 0;
  if (!ui_screen_release(*next)) return 0;
  *next = nullptr;
  return 1;
}

int detach_room(void* anchor, UiScreen* s, FrontEndProcess* process, UiScreen** next, int32_t phase,
                RoomTextureSet* pictures) {
  if (!process || anchor != &process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  if (!release_next(next, phase)) return 0;
  uint32_t e = 0;
  if (pictures && !room_textures_release(pictures, &e)) {
    // A texture the renderer still holds: try again later.
    if (e == 16) return 0;
    lodgeu::latch(s->manager, e);
  }
  ui_screen_detach(s);
  return 1;
}

}  // namespace roomu
