// The gameplay loader's begin words over the product's records: the game module's world
// holder storage, the engine's region record, the link block (the script host, the sound
// services the boot service keeps, the game data and its profile and session states, the
// boot service's bank slot tables), the roster selection, the two service links and the two
// owner identity records.
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/world/world_holder.h"
#include "gfx/world/region_grid.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// One gameplay load at a time (the module course record holds one loader), so the records
// the begin hands over are the product's single ones.
struct BeginRecords {
  RegionTable region;
  ProductRosterSelection roster;
  GameplayLoaderLinks links;
  // Nothing fills the owner identities yet: the world streamer only copies them, so the
  // records are zero.
  uint8_t identity_a[16];
  uint8_t identity_b[12];
};
BeginRecords g_begin;

bool region_in_use(const RegionTable* r) {
  return r->subscribers.head != nullptr || r->lights != nullptr || r->sets != nullptr || r->views != nullptr;
}

}  // namespace

int product_roster_selection_make(SessionState* session, ProductRosterSelection* out) {
  if (session == nullptr || out == nullptr) return ZARN_EINVAL;
  if (session->event_setup == nullptr) return ZARN_ENODATA;
  *out = ProductRosterSelection{};
  // Quick play leaves the lead player alone on the course; the computer riders come from the
  // event set-up.
  out->count = 1;
  out->items = &session->players[0];
  out->setup = session->event_setup;
  out->owner = out;
  return 0;
}

int product_gameplay_begin_words(GameplayModuleCourse* course, GameplayModule* module, GameplayLoaderBegin* out) {
  if (course == nullptr || module == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = GameplayLoaderBegin{};
  GameModule* game = module->game;
  ModuleLinks* links = module->links;
  BootService* boot = module->boot;
  if (game == nullptr || links == nullptr || boot == nullptr || links->boot != boot) return ZARN_EINVAL;
  // A region record still bound to a world belongs to a load that has not closed.
  if (course->module != nullptr || region_in_use(&g_begin.region)) return ZARN_EBUSY;
  ModuleServices* s = &links->services;
  if (s->game_data == nullptr || s->read_priority == nullptr || game->script_host == nullptr ||
      boot->sound.system == nullptr || boot->anim_slots == nullptr || boot->sound_slots == nullptr)
    return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(s->game_data, &profile, &session);
  if (rc != 0) return rc;
  if (profile == nullptr || session == nullptr) return ZARN_ENODATA;
  rc = product_roster_selection_make(session, &g_begin.roster);
  if (rc != 0) return rc;
  g_begin.region = RegionTable{};
  // The product keeps the sound service's system inside its audio services: both words are
  // the audio services the boot service keeps (the module holds them by pointer only).
  g_begin.links = GameplayLoaderLinks{&module->context, game->script_host, boot->sound.system, boot->sound.system,
                                      s->game_data,     session,           profile,            boot->anim_slots,
                                      boot->sound_slots};
  // The module's world record holds its world holder by pointer (the holder is far larger
  // than the record): the first start makes it, later starts reuse it, the module's release
  // frees it.
  WorldHolder* holder = world_holder_of_record(game->world_holder);
  if (holder == nullptr) {
    rc = world_holder_record_make(game->world_holder);
    if (rc != 0) return rc;
    holder = world_holder_of_record(game->world_holder);
  }
  memset(g_begin.identity_a, 0, sizeof g_begin.identity_a);
  memset(g_begin.identity_b, 0, sizeof g_begin.identity_b);
  out->context = &module->context;
  out->world_holder = holder;
  out->region_record = &g_begin.region;
  out->links = &g_begin.links;
  out->roster = &g_begin.roster;
  out->module_link_a = s;
  out->module_link_b = s->read_priority;
  out->identity_a = g_begin.identity_a;
  out->identity_b = g_begin.identity_b;
  return 0;
}
