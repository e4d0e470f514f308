// The UI's entries: the game fonts and text tables of the game module, the text lookup of
// the game data and saves, the language of the boot service, the course load's overlay
// texts and the screen messages of the gameplay tick.
#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "files/font_set.h"
#include "files/gamedata/game_module_link.h"
#include "game/course/course_checks.h"
#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/ui_manager.h"
#include "ui/text/loc_text.h"

namespace {

// ---- the game fonts ------------------------------------------------------------------------

// The set with what its later steps load and release through, given once to the init.
struct ProductFonts {
  FontSet set;  // first: the module holds the set's address
  DrawContext* draw;
  FileService* files;
  const int32_t* priority;
};

ProductFonts* fonts_of(FontSet* set) { return reinterpret_cast<ProductFonts*>(set); }

int fonts_init(void*, FontSet** slot, DrawContext* draw, FileService* files, const int32_t* priority) {
  if (!slot || !draw || !files || !priority) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  ProductFonts* f = (ProductFonts*)calloc(1, sizeof *f);
  if (!f) return ZARN_ENOMEM;
  font_set_init(&f->set);
  f->draw = draw;
  f->files = files;
  f->priority = priority;
  *slot = &f->set;
  return 0;
}

int fonts_load_step(void*, FontSet* set, int* status) {
  if (!status) return 0;
  *status = 0;
  if (!set) {
    *status = ZARN_EINVAL;
    return 0;
  }
  ProductFonts* f = fonts_of(set);
  int32_t error = 0;
  if (font_set_load_step(&f->set, reinterpret_cast<RendererContext*>(f->draw), f->files, *f->priority, &error)) {
    return 1;
  }
  *status = error != 0 ? error : ZARN_EIO;
  return 0;
}

// A set whose fonts cannot be released (a text still holds one) is kept rather than freed
// under its users; the line says so.
void fonts_unload(void*, FontSet** slot) {
  if (!slot || !*slot) return;
  ProductFonts* f = fonts_of(*slot);
  int32_t error = 0;
  if (!font_set_unload(&f->set, reinterpret_cast<RendererContext*>(f->draw), f->files, &error)) {
    zarn_log("UI_FONT_SET_UNLOAD_FAILURE error=%d", error);
    return;
  }
  free(f);
  *slot = nullptr;
}

// ---- the text tables -----------------------------------------------------------------------

int texts_create(void*, LocTextSet** slot) {
  if (!slot) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  LocTextSet* set = (LocTextSet*)calloc(1, sizeof *set);
  if (!set) return ZARN_ENOMEM;
  loct_set_init(set);
  *slot = set;
  return 0;
}

// The group's table of the set's language; a language above 3 has none to load.
int texts_load(void*, LocTextSet* texts, uint32_t group, FileService* files, const int32_t* priority, int* status) {
  if (!status) return 0;
  *status = 0;
  if (!texts || group > LOCT_GROUP_OVERLAY) {
    *status = ZARN_EINVAL;
    return 0;
  }
  if (texts->language >= LOCT_LANGUAGES) return 1;
  int32_t error = 0;
  if (loct_table_load(texts, group * 4 + texts->language, files, priority, &error)) return 1;
  *status = error;
  return 0;
}

int ui_exists(void*, GameplayContext* gameplay) { return gameplay && gameplay->ui_manager ? 1 : 0; }

// The set belongs to the current game module, whose services name its file service.
int texts_language(void*, LocTextSet* texts, uint32_t language, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  GameModule* m = game_module_current_get();
  if (!texts || !m || !m->links || m->links->services.texts != texts) {
    *error = ZARN_EINVAL;
    return 0;
  }
  const ModuleServices& s = m->links->services;
  return loct_set_language(texts, language, s.file_service, s.read_priority, error);
}

int text_lookup(LocTextSet* texts, uint32_t id, const uint16_t** text, int* error) {
  if (!error) return 0;
  int32_t e = 0;
  int ok = loct_lookup(texts, id, text, &e);
  *error = e;
  return ok;
}

// The course load's overlay tables go into the module's own set, read as its other tables
// are; the set's language picks the file.
int overlay_load(void*, CourseLoader* loader) {
  ModuleServices* s = loader ? course_module_services(loader->link.context) : nullptr;
  if (!s) return ZARN_EINVAL;
  if (!s->texts) return ZARN_ENODATA;
  int32_t error = 0;
  if (loct_load_overlay(s->texts, s->file_service, s->read_priority, &error)) return 0;
  return error ? error : ZARN_EIO;
}

// ---- the gameplay's screens ----------------------------------------------------------------

int screen_message(void*, GameplayContext* gameplay, uint32_t screen_hash, uint32_t message) {
  if (!gameplay) return ZARN_EINVAL;
  UiScreen* s = ui_screen_find(static_cast<UiManager*>(gameplay->ui_manager), screen_hash);
  if (!s) return ZARN_ENOENT;
  return ui_screen_command(s, message, 0);
}

GameUiOps g_ui;

}  // namespace

void product_ui_install(ProductState* p) {
  g_ui = *p->game.neighbours.ui;
  g_ui.font_set_init = fonts_init;
  g_ui.font_set_load_step = fonts_load_step;
  g_ui.font_set_unload = fonts_unload;
  g_ui.loct_set_create = texts_create;
  g_ui.loct_set_load = texts_load;
  g_ui.gameplay_ui_exists = ui_exists;
  p->game.neighbours.ui = &g_ui;
  p->boot.module_texts_language = texts_language;
  p->data_link.loct_lookup = text_lookup;
  p->gameplay_ops.ui_screen_message = screen_message;
  p->course.overlay_load = overlay_load;
}
