/*
 * Adapts the game module to three tables of function pointers, through which the game data, the
 * career rules and the boot service call it. Each builder at the end copies a base table, or the
 * default one when given null, replaces the entries it has adapters for and returns the copy, so
 * the other entries pass through and the base stays unchanged. The adapters hold no state of their
 * own: they work on the module, event mode or links passed in, except the binding query, which
 * looks up the current module. Boot adapters that can fail report 1 for success and put the status
 * code in an optional error slot.
 */
#include "game/loop/game_module_links.h"

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "game/loop/game_launch.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"

namespace {

// ---- the game data's link ----

int counts_add(GameModule* m, int32_t delta) {
  // Only single steps are accepted, so one call takes or gives back exactly one use.
  if (!m || !m->created || (delta != 1 && delta != -1)) return ZARN_EINVAL;
  // Both counts are checked before either changes, so a refused call leaves no half-taken use.
  // With counts 3 and 0, a delta of -1 passes the first check, fails the second and leaves the 3
  // as it was.
  for (int i = 0; i < 2; ++i) {
    if (delta > 0 && m->busy_counts[i] == INT32_MAX) return ZARN_EOVERFLOW;
    if (delta < 0 && m->busy_counts[i] == 0) return ZARN_EINVAL;
  }
  m->busy_counts[0] += delta;
  m->busy_counts[1] += delta;
  return 0;
}
// A process without a context also counts, so a yes here does not promise a non-null context from
// the next function.
int gameplay_current(GameModule* m) { return m && (m->gameplay_process || m->gameplay_context); }
void* gameplay_context(GameModule* m) { return m ? m->gameplay_context : nullptr; }
EventMode* event_mode(GameModule* m) { return m ? m->event_mode : nullptr; }
int event_name_set(EventMode* mode, const char* text) { return mode ? event_mode_text_set(&mode->text, text) : ZARN_EINVAL; }

// ---- the career rules' link ----

uint32_t next_random(void* random) { return random_next(static_cast<GameRandom*>(random)); }
int notice_add(CareerBlock* block, void* random, void* ui, uint32_t id, uint32_t value) {
  // The untyped pointers must really be a GameRandom and a NoticeUi, as the casts check nothing.
  // The value is reinterpreted as signed: 0xFFFFFFFF arrives as -1.
  return award_notice_add(block, static_cast<GameRandom*>(random), static_cast<const NoticeUi*>(ui), id,
                          (int32_t)value);
}
int flags_get(EventMode* mode, uint8_t* first, uint8_t* second) { return event_mode_flags_get(mode, first, second); }
int finish_rounds(EventMode* mode, RaceSession* race, GameDataService*, ProfileState* profile, SessionState*,
                  int32_t position) {
  // The table's signature carries the data service and session state, which the event mode does
  // not take, so they are dropped here.
  return event_mode_finish_rounds(mode, race, profile, position);
}
int finish_heat(EventMode* mode, RaceSession* race, GameDataService*, ProfileState* profile, SessionState*,
                int32_t position) {
  return event_mode_finish_heat(mode, race, profile, position);
}
int finish_challenge(EventMode* mode, RaceSession* race, GameDataService*, ProfileState* profile, SessionState*,
                     int32_t position) {
  return event_mode_finish_challenge(mode, race, profile, position);
}

// ---- the boot service's neighbours ----

// The boot service holds the links' shared part, which is their first member.
static_assert(std::is_standard_layout_v<ModuleLinks> && offsetof(ModuleLinks, services) == 0,
              "the shared services open the module links");
// Valid only for services embedded in a ModuleLinks; a separately allocated ModuleServices would
// give a pointer to links that do not exist.
ModuleLinks* links_of(ModuleServices* services) { return reinterpret_cast<ModuleLinks*>(services); }

int fail(int32_t* error, int rc) {
  // The slot is written on success too, so a caller's old error is overwritten with 0.
  if (error) *error = rc;
  return rc == 0;
}
int fonts_start(void*, ModuleServices* services, int32_t* error) {
  int loaded = 0;
  // The loaded output is discarded; success rests on the returned status alone.
  return fail(error, services ? module_fonts_open(links_of(services), &loaded) : ZARN_EINVAL);
}
int texts_create(void*, ModuleServices* services, int32_t* error) {
  int ready = 0;
  return fail(error, services ? module_texts_prepare(links_of(services), &ready) : ZARN_EINVAL);
}
int host_attach(void*, GameModule* m, ScriptHost* host, int32_t* error) {
  return fail(error, game_module_script_host_attach(m, host));
}
int host_detach_begin(void*, GameModule* m, ScriptHost* host, int32_t* error) {
  // Beginning again for a host that already holds the claim succeeds without claiming twice.
  if (m && m->script_claimed && m->script_host == host) return fail(error, 0);
  return fail(error, game_module_script_host_claim(m, host));
}
void host_detach_end(void*, GameModule* m, ScriptHost* host) { game_module_script_host_detach(m, host); }
int module_started(void*, GameModule* m) { return m && m->start_complete; }
const char* track_name(void*, GameModule* m) {
  // Null until the launch is ready.
  return m && m->launch && m->launch->ready ? m->launch->arguments.track : nullptr;
}
int current_binding(void*, ModuleBinding* out) {
  if (!out) return 0;
  *out = ModuleBinding{};
  // The output has been cleared by now, so a caller that gets 0 for want of a module or links sees
  // an empty binding, not stale pointers.
  GameModule* m = game_module_current_get();
  if (!m || !m->links) return 0;
  // Points into the module's links rather than copying them, so the binding must not outlive them.
  out->services = &m->links->services;
  out->bridge_host = m->bridge ? m->bridge->host : nullptr;
  out->script_host = m->script_host;
  out->sound_system = m->links->sound_system;
  return 1;
}

}  // namespace

GameModuleLink game_module_data_link(const GameModuleLink* base) {
  GameModuleLink link = *(base ? base : game_module_link());
  link.counts_add = counts_add;
  link.gameplay_current = gameplay_current;
  link.gameplay_context = gameplay_context;
  link.event_mode = event_mode;
  link.event_mode_set_name = event_name_set;
  return link;
}

CareerLink game_module_career_link(const CareerLink* base) {
  CareerLink link = *(base ? base : career_link());
  // This entry casts its untyped argument to GameRandom, so whoever calls through the table must
  // pass one.
  link.random_next = next_random;
  link.award_notice_add = notice_add;
  link.event_mode_kind_get = event_mode_kind_get;
  link.event_mode_flags_get = flags_get;
  link.race_result_kind0 = finish_rounds;
  link.race_result_kind1 = finish_heat;
  link.race_result_challenge = finish_challenge;
  link.race_result_multiplayer_race = event_mode_finish_versus_race;
  link.race_result_multiplayer_competition = event_mode_finish_versus_score;
  return link;
}

BootNeighbours game_module_boot_neighbours(const BootNeighbours* base) {
  BootNeighbours table = *(base ? base : boot_neighbours_unbuilt());
  table.module_fonts_start = fonts_start;
  table.module_texts_create = texts_create;
  table.game_module_script_host_attach = host_attach;
  table.game_module_script_host_detach_begin = host_detach_begin;
  table.game_module_script_host_detach_end = host_detach_end;
  table.game_module_started = module_started;
  table.game_module_track_name = track_name;
  table.game_module_current_binding = current_binding;
  return table;
}
