// The save-device screens' entries: the save manager's memory-card calls over the screens,
// and the game module's release of the save services record that the front-end link
// set-up prepares from the module's services.
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/saves/memcard_ui.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/userdata/user_settings.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The one save services record of the module's links: the screens share its manager.
MemcardServices g_memcard;
ModuleLinks* g_memcard_links = nullptr;
GameFrontendOps g_frontend;
const GameUiOps* g_ui_before = nullptr;
GameUiOps g_ui;

// The module's services it reads; the module fills them after the link set-up (the game
// data, the texts and the file service come later in the module's start), so the record
// takes them again whenever the screens ask for it.
void memcard_fill_services(ModuleLinks* links) {
  MemcardServices& v = g_memcard;
  ModuleServices* ms = &links->services;
  v.module = ms;
  v.game_data = ms->game_data;
  v.texts = ms->texts;
  v.saves.game_data = ms->game_data;
  v.saves.texts = ms->texts;
  v.saves.file_service = ms->file_service;
  v.saves.module = ms;
}

void memcard_fill(ModuleLinks* links) {
  MemcardServices& v = g_memcard;
  memcard_fill_services(links);
  const UserSettings* settings = user_settings_get();
  if (settings) {
    v.saves_folder = settings->saves;
    v.user_data = settings->user_data;
    v.backup_count = settings->backup_count;
  }
  v.key_length = 0;
  if (links->save_key && links->save_key_length == SAVE_KEY_SIZE) {
    memcpy(v.key, links->save_key, SAVE_KEY_SIZE);
    v.key_length = SAVE_KEY_SIZE;
  }
}

// Prepares the record with the shell's own link set-up; a record still holding a manager of
// other links is not taken over.
int link_setup(void* context, ModuleLinks* links, const void* key_holder) {
  int rc = g_ui_before->frontend_link_setup(context, links, key_holder);
  if (rc != 0 || !links) return rc;
  if (g_memcard_links != links) {
    if (g_memcard.manager || g_memcard.store || g_memcard.holder) return ZARN_EBUSY;
    g_memcard = MemcardServices{};
    g_memcard_links = links;
  }
  memcard_fill(links);
  return 0;
}

int memory_card_release(void*, ModuleLinks* links, int* status) {
  if (status) *status = 0;
  if (!links) {
    if (status) *status = ZARN_EINVAL;
    return 0;
  }
  if (links != g_memcard_links) return 1;
  int error = 0;
  if (!memcard_services_close_step(&g_memcard, &error)) {
    if (status) *status = error ? error : ZARN_EBUSY;
    return 0;
  }
  secure_wipe(g_memcard.key, sizeof g_memcard.key);
  g_memcard = MemcardServices{};
  g_memcard_links = nullptr;
  return 1;
}

}  // namespace

MemcardServices* product_memcard_services(void) {
  if (!g_memcard_links) return nullptr;
  memcard_fill_services(g_memcard_links);
  return &g_memcard;
}

void product_memcard_install(ProductState* p) {
  memcard_save_neighbours_fill(&p->saves);
  memcard_screens_services_install(product_memcard_services);
  save_neighbours_install(&p->saves);
  g_frontend = *p->game.neighbours.frontend;
  g_frontend.memory_card_release = memory_card_release;
  p->game.neighbours.frontend = &g_frontend;
  g_ui_before = p->game.neighbours.ui;
  g_ui = *g_ui_before;
  g_ui.frontend_link_setup = link_setup;
  p->game.neighbours.ui = &g_ui;
}
