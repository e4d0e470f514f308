// The natives' entries into the game data, through the game module's services: section
// readiness, the option word, the current collected entry, collecting, and the module's
// message-contact request.
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "script/natives/script_natives.h"

namespace {

// Null if the module or its links are missing; the entries below turn that null into ZARN_ENODATA.
GameDataService* service_of(void* game_module) {
  const GameModule* m = static_cast<const GameModule*>(game_module);
  return m && m->links ? m->links->services.game_data : nullptr;
}

int section(void*, void* game_module, uint32_t index) {
  GameDataService* s = service_of(game_module);
  if (!s) return ZARN_ENODATA;
  return game_data_require_section(s, index);
}

int options(void*, void* game_module, uint32_t* out) {
  *out = 0;
  GameDataService* s = service_of(game_module);
  if (!s) return ZARN_ENODATA;
  GameOptions* o = nullptr;
  int error = 0;
  // A failure may come without an error code. ZARN_EIO then stands in, because returning 0 would
  // make it look like success.
  if (!game_data_get_options(s, &o, &error)) return error ? error : ZARN_EIO;
  *out = o->words[0];
  return 0;
}

// Clears the outputs first, so they hold zeros on failure. The two words carry one bit per
// collectible: index 37 is bit 5 of bits[1].
int collected(void*, void* game_module, uint32_t set_id, uint8_t* count, uint32_t bits[2]) {
  *count = 0;
  bits[0] = bits[1] = 0;
  GameDataService* s = service_of(game_module);
  if (!s) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(s, &profile, &session);
  CollectedEntry* e = nullptr;
  // The profile is used only if the state call succeeded; both failures leave through the one test
  // below.
  if (rc == 0) rc = profile_collected_entry(profile, set_id, &e);
  if (rc != 0) return rc;
  *count = e->count;
  bits[0] = e->bits[0];
  bits[1] = e->bits[1];
  return 0;
}

int collect(void*, void* game_module, uint32_t set_id, uint32_t index) {
  GameDataService* s = service_of(game_module);
  if (!s) return ZARN_ENODATA;
  return game_data_collectible_set(s, set_id, index);
}

// The request output is unnamed and not written, so native 100 traces the 0 it started with.
int message_contact(void*, void* game_module, int32_t*) {
  GameDataService* s = service_of(game_module);
  if (!s) return ZARN_ENODATA;
  return game_data_message_contact(s, static_cast<GameModule*>(game_module));
}

}  // namespace

// Replaces five entries and leaves the rest and the context alone, so ops should already hold
// usable functions.
void script_natives_game_data_fill(ScriptNativeNeighbourOps* ops) {
  if (!ops) return;
  ops->game_data_section = section;
  ops->game_options = options;
  ops->collected_entry = collected;
  ops->collectible_set = collect;
  ops->message_contact = message_contact;
}
