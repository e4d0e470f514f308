// The game fonts and text tables that the module links hold.
#include "game/loop/game_module.h"
#include "host/common/status.h"

namespace {

// Null when the links, their loop, its neighbours or their ui table is missing; the callers turn
// that into ZARN_EINVAL.
const GameUiOps* ui_of(const ModuleLinks* l) {
  return l && l->loop && l->loop->neighbours ? l->loop->neighbours->ui : nullptr;
}

}  // namespace

int module_fonts_open(ModuleLinks* l, int* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  const GameUiOps* ui = ui_of(l);
  if (!ui || !l->services.draw_context || !l->services.file_service || !l->services.read_priority) {
    return ZARN_EINVAL;
  }
  // One set per slot: a second open is refused until module_fonts_close empties it, even when the
  // first open's load step failed, since the set stays in the slot.
  if (l->services.fonts) return ZARN_EBUSY;
  int rc = ui->font_set_init(ui->context, &l->services.fonts, l->services.draw_context, l->services.file_service,
                             l->services.read_priority);
  if (rc) return rc;
  if (!l->services.fonts) return ZARN_ENOMEM;
  int status = 0;
  *out = ui->font_set_load_step(ui->context, l->services.fonts, &status);
  // A zero return alone does not mean loaded: with *out 0 and status 0 this also returns 0, so
  // callers must read *out.
  return *out ? 0 : status;
}

int module_texts_prepare(ModuleLinks* l, int* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  const GameUiOps* ui = ui_of(l);
  if (!ui || !l->services.file_service || !l->services.read_priority) return ZARN_EINVAL;
  // A set already in the slot is kept, so module_texts_load can run once per group on the same
  // set.
  if (!l->services.texts) {
    int rc = ui->loct_set_create(ui->context, &l->services.texts);
    if (rc) return rc;
    if (!l->services.texts) return ZARN_ENOMEM;
  }
  *out = 1;
  return 0;
}

int module_texts_load(ModuleLinks* l, uint32_t group, int* out) {
  int rc = module_texts_prepare(l, out);
  if (rc) return rc;
  const GameUiOps* ui = ui_of(l);
  int status = 0;
  *out = ui->loct_set_load(ui->context, l->services.texts, group, l->services.file_service, l->services.read_priority,
                           &status);
  // Unlike the fonts, a load that yields 0 without a status becomes ZARN_EIO, so a 0 return means
  // *out is nonzero.
  return *out ? 0 : (status ? status : ZARN_EIO);
}

int module_fonts_close(ModuleLinks* l, int* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  const GameUiOps* ui = ui_of(l);
  if (!ui) return ZARN_EINVAL;
  if (!l->services.fonts) {
    *out = 1;
    return 0;
  }
  GameModule* m = l->services.module;
  // The fonts stay loaded while the gameplay UI exists; *out is still 0 on this path.
  if (m && m->gameplay_context && ui->gameplay_ui_exists(ui->context, m->gameplay_context)) return ZARN_EBUSY;
  // A set the unload could not free yet stays in the slot for the next close.
  ui->font_set_unload(ui->context, &l->services.fonts);
  if (l->services.fonts) return ZARN_EBUSY;
  *out = 1;
  return 0;
}
