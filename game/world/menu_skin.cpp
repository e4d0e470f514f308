/*
 * Opens, closes and destroys the menu skin's record through a table of host calls. The open stores
 * the record in m->skin before it takes anything, so the handles and the first error stay
 * reachable when a later step fails. The close gives back the port and the image and closes the
 * view set, but leaves the texture registered. The destroy releases the texture and frees the
 * record, and answers busy until the close has finished. A pointer is cleared once its release
 * succeeds, so a close that fails part way can be called again and goes on from there.
 */
#include "game/world/menu_skin.h"

#include <stdlib.h>

#include "game/world/gameplay_views.h"
#include "host/common/status.h"

// A const at namespace scope has internal linkage by default; the header's extern declarations
// make these two visible to other files, so the include has to stay.
const char kMenuSkinPath[] = "data/fonts/menu.xsh";
const char kMenuSkinName[] = "menu";

namespace {

int un_words(void*, MenuSkinWords*) { return ZARN_ENOTSUP; }
int un_run(void*, int (*)(void*), void*) { return ZARN_ENOTSUP; }
int un_acquire(void*, uint32_t, void**) { return ZARN_ENOTSUP; }
int un_ptr(void*, void*) { return ZARN_ENOTSUP; }
int un_load(void*, const char*, void**, size_t*) { return ZARN_ENOTSUP; }
int un_create(void*, const void*, size_t, void**) { return ZARN_ENOTSUP; }
int un_register(void*, void*, const char*, int32_t*) { return ZARN_ENOTSUP; }
int un_release(void*, void*, int32_t) { return ZARN_ENOTSUP; }
// un_ptr fills both release entries that take one pointer, the port's and the file's. The order
// must follow the fields of MenuSkinOps.
const MenuSkinOps kUnbuilt = {nullptr, un_words, un_run,    un_acquire,  un_ptr, un_load,
                              un_ptr,  un_create, un_register, un_release, nullptr};

// Dereferences m, so callers check it for null first. With the unbuilt table the words call fails,
// and the open ends before it allocates.
const MenuSkinOps* ops_of(const GameplayMenuSkin* m) { return m->ops ? m->ops : &kUnbuilt; }

// The first failure is kept; later codes do not replace it.
void latch(MenuSkin* s, int rc) {
  if (s->error == 0) s->error = rc;
}

// The skin's refusal records share the view close's record and its cap.
void refusal(const char* where, int error) { gameplay_view_close_record(where, error); }

// Lives on owner_run's stack, so run_on_owner has to finish fn before it returns.
struct OwnerCall {
  GameplayMenuSkin* menu;
  int rc;
};

int acquire_on_owner(void* arg) {
  OwnerCall* c = static_cast<OwnerCall*>(arg);
  const MenuSkinOps* ops = ops_of(c->menu);
  MenuSkin* s = c->menu->skin;
  void* binding = nullptr;
  c->rc = ops->port_acquire(ops->context, 0, &binding);
  // The image's copy is for its reader; the release goes through s->port alone.
  if (c->rc == ZARN_OK) s->port = s->image->port = binding;
  return c->rc;
}

int register_on_owner(void* arg) {
  OwnerCall* c = static_cast<OwnerCall*>(arg);
  const MenuSkinOps* ops = ops_of(c->menu);
  MenuSkin* s = c->menu->skin;
  int32_t selector = -1;
  c->rc = ops->texture_register(ops->context, s->slot, kMenuSkinName, &selector);
  // The selector starts at -1, so a call that reports success without writing one also fails.
  // Every failure here becomes ZARN_EIO.
  if (c->rc != ZARN_OK || selector < 0) {
    c->rc = ZARN_EIO;
    return c->rc;
  }
  // This copy is the one the destroy hands to texture_release; the others serve the image's reader
  // and the context.
  s->selector = selector;
  s->image->words[3] = selector;
  c->menu->registered_selector = selector;
  c->menu->registered = 1;
  return ZARN_OK;
}

int owner_run(GameplayMenuSkin* m, int (*fn)(void*)) {
  const MenuSkinOps* ops = ops_of(m);
  OwnerCall call{m, ZARN_OK};
  int rc = ops->run_on_owner(ops->context, fn, &call);
  // A failed dispatch wins over the callback's code. If the dispatch succeeds and the registration
  // fails, call.rc carries ZARN_EIO out.
  return rc != ZARN_OK ? rc : call.rc;
}

}  // namespace

const MenuSkinOps* menu_skin_ops_unbuilt(void) { return &kUnbuilt; }

int gameplay_menu_skin_open(GameplayMenuSkin* m, const void* camera_source, const void* camera_data) {
  if (!m || !camera_source || !camera_data || !m->views) return ZARN_EINVAL;
  const MenuSkinOps* ops = ops_of(m);
  MenuSkinWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (!w.owner_thread) return ZARN_EPERM;
  if (!w.session_present || !w.font_loaded) return ZARN_EINVAL;
  if (!w.players_final) return ZARN_EINVAL;
  // A second open never retries: it repeats the latched error, or answers busy for a healthy skin.
  // A failed skin has to be closed and destroyed first.
  if (m->skin) return m->skin->error ? m->skin->error : ZARN_EBUSY;
  if (m->views->set) return ZARN_EBUSY;
  if (!w.engine_allows) return ZARN_ENOTSUP;
  if (!w.camera_current) return ZARN_EINVAL;
  MenuSkin* s = (MenuSkin*)calloc(1, sizeof *s);
  if (!s) return ZARN_ENOMEM;
  s->selector = -1;
  m->skin = s;
  rc = gameplay_view_set_open(m->views, camera_source, camera_data, w.riders);
  if (rc != ZARN_OK) {
    latch(s, rc);
    return rc;
  }
  s->image = (MenuSkinImage*)calloc(1, sizeof *s->image);
  if (!s->image) {
    latch(s, ZARN_ENOMEM);
    return ZARN_ENOMEM;
  }
  s->image->words[0] = 11;
  s->image->words[1] = s->image->words[2] = s->image->words[3] = -1;
  s->image->font = ops->font;
  rc = owner_run(m, acquire_on_owner);
  if (rc == ZARN_OK) {
    size_t size = 0;
    rc = ops->file_load(ops->context, kMenuSkinPath, &s->file, &size);
    if (rc == ZARN_OK) rc = ops->texture_create(ops->context, s->file, size, &s->slot);
    if (rc == ZARN_OK) rc = owner_run(m, register_on_owner);
    // The file is released on success and failure alike, so the slot must not depend on its bytes.
    // A release error counts only when all before it succeeded.
    if (s->file) {
      int frc = ops->file_release(ops->context, s->file);
      s->file = nullptr;
      if (rc == ZARN_OK) rc = frc;
    }
  }
  if (rc != ZARN_OK) latch(s, rc);
  return s->error;
}

int gameplay_menu_skin_sys_close(GameplayMenuSkin* m) {
  if (!m) return ZARN_EINVAL;
  const MenuSkinOps* ops = ops_of(m);
  MenuSkinWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (w.ui_frame) return refusal("sys_ui_frame", ZARN_EBUSY), ZARN_EBUSY;
  if (w.message_sound) return refusal("sys_message_sound", ZARN_EBUSY), ZARN_EBUSY;
  if (!w.active) return ZARN_EINVAL;
  if (!w.owner_thread) return ZARN_EPERM;
  MenuSkin* s = m->skin;
  if (!s || s->closed) return ZARN_OK;
  // Stage 4 is refused and stage 5 passes; without a presentation the stage is ignored.
  if (w.presentation_present && w.presentation_stage < 5) return refusal("sys_post_menu", ZARN_EBUSY), ZARN_EBUSY;
  // Set before the releases and left set if one fails, so gameplay_menu_skin_ready stops answering
  // for a half-closed skin.
  s->closing = 1;
  if (s->file) {
    rc = ops->file_release(ops->context, s->file);
    if (rc != ZARN_OK) return refusal("sys_image", rc), rc;
    s->file = nullptr;
  }
  if (s->port) {
    rc = ops->port_release(ops->context, s->port);
    if (rc != ZARN_OK) return refusal("sys_controller", rc), rc;
    s->port = nullptr;
  }
  free(s->image);
  s->image = nullptr;
  return ZARN_OK;
}

int gameplay_menu_skin_close(GameplayMenuSkin* m) {
  if (!m) return ZARN_EINVAL;
  const MenuSkinOps* ops = ops_of(m);
  MenuSkinWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (w.ui_frame) return refusal("menu_ui_frame", ZARN_EBUSY), ZARN_EBUSY;
  if (w.message_sound) return refusal("menu_message_sound", ZARN_EBUSY), ZARN_EBUSY;
  MenuSkin* s = m->skin;
  if (!s) return ZARN_OK;
  // Tested before the closed flag, so even a closed skin answers busy while a presentation is
  // below stage 5.
  if (w.presentation_present && w.presentation_stage <= 4)
    return refusal("menu_post_children", ZARN_EBUSY), ZARN_EBUSY;
  if (s->closed) return ZARN_OK;
  rc = gameplay_menu_skin_sys_close(m);
  if (rc != ZARN_OK) return refusal("menu_sys", rc), rc;
  if (m->views) {
    // On failure closed stays 0; the next close finds the port and image gone and comes straight
    // back to this call.
    rc = gameplay_view_set_close(m->views);
    if (rc != ZARN_OK) return rc;
  }
  s->closed = 1;
  return ZARN_OK;
}

int gameplay_menu_skin_destroy(GameplayMenuSkin* m, uint32_t world_gone, uint32_t font_gone, uint32_t session_gone) {
  if (!m) return ZARN_EINVAL;
  MenuSkin* s = m->skin;
  if (!s) return ZARN_OK;
  if (!s->closed || !world_gone || !font_gone || !session_gone || (m->views && m->views->set)) return ZARN_EBUSY;
  // A texture that was created but never registered has a slot and selector -1, and still needs
  // its release.
  if (s->slot || s->selector >= 0) {
    const MenuSkinOps* ops = ops_of(m);
    // Any failure is reported as busy and the record is kept, so the destroy can be repeated.
    if (ops->texture_release(ops->context, s->slot, s->selector) != ZARN_OK) return ZARN_EBUSY;
    s->slot = nullptr;
    s->selector = -1;
  }
  m->registered_selector = -1;
  m->registered = 0;
  free(s->image);
  free(s);
  m->skin = nullptr;
  return ZARN_OK;
}

// A skin that was never opened counts as closed; one whose open failed does not until it is
// closed.
int gameplay_menu_skin_closed(const GameplayMenuSkin* m) { return !m || !m->skin || m->skin->closed; }

int gameplay_menu_skin_ready(const GameplayMenuSkin* m, int32_t* ready) {
  // Written before the checks, so the caller reads 0 on every error.
  if (ready) *ready = 0;
  if (!m || !ready) return ZARN_EINVAL;
  const MenuSkin* s = m->skin;
  if (!s || !s->image || s->closing || s->closed) return ZARN_ENODATA;
  *ready = s->image->user_links[0] && s->image->user_links[1] ? 1 : 0;
  return ZARN_OK;
}
