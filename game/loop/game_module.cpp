/*
 * Builds the module record, makes it the current one, hands out its clock, map graphics and script
 * host, and takes it down again. Creation fills the record through the neighbour tables of the
 * bridge's loop and publishes it in links and launch only once every step has succeeded.
 * Registration then puts it in g_current, which the open, clock, event mode and map entries
 * require together with the host's owner thread. The script host fields are guarded by the
 * record's mutex instead. Teardown runs in the order unregister, destroy, and both answer
 * ZARN_EBUSY while a process, claim or script host is still held.
 */
#include "game/loop/game_module.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_launch.h"
#include "game/tuning/rider_tuning.h"
#include "game/tuning/world_job_defaults.h"
#include "host/common/status.h"
#include "host/console/console_clock.h"

namespace {

// Engine thread only.
GameModule* g_current = nullptr;

// The event and career defaults copied in at creation. Their readers give them meaning;
// the module only places them.
const uint8_t kEventDefaults[GAME_MODULE_EVENT_DEFAULTS_SIZE] = {};
const uint8_t kCareerDefaults[GAME_MODULE_CAREER_DEFAULTS_SIZE] = {};

// A module without a host counts as off the owner thread, so callers get ZARN_EPERM rather than a
// null dereference. m itself must not be null.
bool on_owner(const GameModule* m) { return m->host && host_context_is_owner(m->host); }

// The current-module and owner checks of the module's own entries.
int current_check(const GameModule* m) {
  // The pointer is compared before anything is read through it, so a stale or foreign module is
  // turned away without being dereferenced.
  if (!m || m != g_current) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  return 0;
}

bool loop_has_processes(const GameLoop* loop) { return loop && (loop->current || loop->next); }

bool links_hold_process(const ModuleLinks* l) {
  return l && (l->frontend_a || l->frontend_b || l->owned_process);
}

// What blocks unregister and destroy, the script-host members read under the mutex.
int blockers(GameModule* m) {
  // The plain fields are tested first and the mutex is taken last, so a busy module is reported
  // without locking. A failed lock returns its own code, which callers treat as blocked too.
  if (m->busy || m->script_claimed || m->busy_counts[0] || m->busy_counts[1] || m->busy_counts[2]) {
    return ZARN_EBUSY;
  }
  for (void* p : m->reserved.in_use) {
    if (p) return ZARN_EBUSY;
  }
  if (m->gameplay_process || m->gameplay_context || m->presentation) return ZARN_EBUSY;
  // Both helpers accept null, so a module whose links are unset passes this test.
  if (links_hold_process(m->links) || loop_has_processes(m->links ? m->links->loop : nullptr)) return ZARN_EBUSY;
  int rc = platform_mutex_lock(&m->mutex);
  if (rc) return rc;
  bool held = m->script_host || m->pending_host;
  platform_mutex_unlock(&m->mutex);
  return held ? ZARN_EBUSY : 0;
}

// data is the settings pointer given to game_module_clock_open. The time zone is reached through
// it on each call, so the settings must outlive the clock anchor.
int console_time(void* data, ConsoleDateTime* out) {
  const ConsoleSettings* settings = (const ConsoleSettings*)data;
  return console_clock_now_callback(&settings->time_zone, out);
}

// Frees what creation took; the record is zeroed.
void uncreate(GameModule* m) {
  // The storage inside the event mode goes before the record that points to it. The final memset
  // also clears created, which turns a later destroy into a no-op.
  if (m->event_mode) {
    event_mode_storage_release(m->event_mode);
    free(m->event_mode);
  }
  free(m->empty_text);
  platform_mutex_destroy(&m->mutex);
  memset((void*)m, 0, sizeof *m);
}

}  // namespace

void wave_settings_init(WaveSettings* s) {
  if (!s) return;
  *s = WaveSettings{1, 1, 0, 0.0f, 1.0f, {0.15f, 0.3f, 0.45f}, 1.0f, {}};
}

void catmull_rom_basis_init(CurveBasis* b) {
  if (!b) return;
  // Each row belongs to one control point and holds its factors for t cubed, t squared, t and 1.
  // At t = 0 only the second point counts (1.0), at t = 1 only the third (-1.5 + 2 + 0.5 = 1). At
  // t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
  static const float kColumns[4][4] = {
      {-0.5f, 1.0f, -0.5f, 0.0f}, {1.5f, -2.5f, 0.0f, 1.0f}, {-1.5f, 2.0f, 0.5f, 0.0f}, {0.5f, -0.5f, 0.0f, 0.0f}};
  memcpy(b->columns, kColumns, sizeof kColumns);
}

// The table is found through links->loop, which creation sets and destroy clears. Entries that
// have already checked created or the current module use the result without a null test.
const GameNeighbours* game_module_neighbours(const GameModule* m) {
  if (!m || !m->links || !m->links->loop) return nullptr;
  return m->links->loop->neighbours;
}

int game_module_create(GameModule* m, ModuleLinks* links, GameBridgeRecord* bridge, GameLaunch* launch,
                       HostContext* host) {
  if (!m || !links || !bridge || !launch || !host || !launch->ready) return ZARN_EINVAL;
  if (!host_context_is_owner(host)) return ZARN_EPERM;
  GameLoop* loop = &bridge->loop;
  // Links and loop may arrive unbound or already bound to this same loop and host; a binding to
  // another one is an argument error.
  if (links->loop && links->loop != loop) return ZARN_EINVAL;
  if (loop->host && loop->host != host) return ZARN_EINVAL;
  const GameNeighbours* n = loop->neighbours;
  // The table is checked before the first call through it, since the steps below call its entries
  // directly.
  if (!game_neighbours_complete(n)) return ZARN_EINVAL;
  // This reads created before the record is zeroed, so the caller must hand in zeroed storage the
  // first time. Testing ahead of the memset keeps a live module from being wiped by a second
  // create.
  if (m->created || links->services.module || launch->module || launch->opened || links_hold_process(links) ||
      loop_has_processes(loop)) {
    return ZARN_EBUSY;
  }
  memset((void*)m, 0, sizeof *m);
  int rc = n->world->world_holder_defaults_init(n->world->context, m->world_holder, sizeof m->world_holder);
  if (rc) return rc;
  n->world->course_record_init(n->world->context, m->course_record, sizeof m->course_record);
  catmull_rom_basis_init(&m->curve_basis);
  wave_settings_init(&m->waves);
  n->world->world_render_settings_init(n->world->context, m->world_render_settings, sizeof m->world_render_settings);
  m->event_mode = (EventMode*)calloc(1, sizeof(EventMode));
  if (!m->event_mode) return ZARN_ENOMEM;
  m->event_mode->setup_present = 1;
  event_mode_random_reset(m->event_mode);
  random_seed(&m->random, 0);
  n->scene->effect_table_init(n->scene->context, m->effect_table, sizeof m->effect_table);
  n->world->world_parameters_init(n->world->context, m->world_parameters, sizeof m->world_parameters);
  // From here on a failure has something to undo: each later step runs only while rc is 0, and
  // whichever one fails shuts the avalanche record down again.
  rc = n->world->avalanche_record_init(n->world->context, m->avalanche, sizeof m->avalanche);
  if (!rc) {
    rc = n->world->world_defaults_init(n->world->context, m->sine, GAME_MODULE_SINE_ENTRIES);
    if (rc) n->world->avalanche_record_shutdown(n->world->context, m->avalanche, sizeof m->avalanche);
  }
  if (!rc) {
    static_assert(sizeof m->tuning.sine == sizeof m->sine, "the rider block's sine table is the module's");
    // The rider block gets its own copy of the sine table, so this has to follow
    // world_defaults_init, which fills the source. Later changes to m->sine do not reach the copy.
    memcpy(m->tuning.sine, m->sine, sizeof m->sine);
    // This entry is optional, unlike its neighbours here, and is skipped when the table leaves it
    // null.
    if (n->world->ai_behaviours_install) n->world->ai_behaviours_install(n->world->context, &m->tuning);
    rider_tuning_defaults(&m->tuning);
    world_job_colour_defaults(&m->job_colour);
    n->overlay->hud_radar_init(n->overlay->context, m->hud_radar, sizeof m->hud_radar);
    n->overlay->hud_tuning_init(n->overlay->context, m->hud_tuning, sizeof m->hud_tuning);
    career_notices_reset(&m->notices);
    n->scene->camera_record_init(n->scene->context, m->camera_record, sizeof m->camera_record);
    n->graphics->render_record_init(n->graphics->context, m->render_record, sizeof m->render_record);
    m->course_load[0] = CourseLoadParameters{{0, 2, 53}};
    m->course_load[1] = CourseLoadParameters{{16384, 32768, 131072}};
    // The two default blocks lie back to back: the event bytes from offset 0, the career bytes
    // from GAME_MODULE_EVENT_DEFAULTS_SIZE.
    memcpy(m->default_tables, kEventDefaults, sizeof kEventDefaults);
    memcpy(m->default_tables + sizeof kEventDefaults, kCareerDefaults, sizeof kCareerDefaults);
    game_course_tables_defaults(&m->course_tables);
    // The mutex is the last step that can fail, so no error path in creation has an initialised
    // mutex to destroy.
    rc = platform_mutex_init(&m->mutex);
    // The avalanche came up before the failing step: its emitters go with the module.
    if (rc) n->world->avalanche_record_shutdown(n->world->context, m->avalanche, sizeof m->avalanche);
  }
  // The event mode is released by hand because uncreate would also destroy the mutex, which does
  // not exist on this path. Links and launch are still untouched, so the caller sees no half-made
  // module in them.
  if (rc) {
    event_mode_storage_release(m->event_mode);
    free(m->event_mode);
    m->event_mode = nullptr;
    return rc;
  }
  // Nothing below can fail, so the outside pointers are set only for a complete module.
  m->links = links;
  m->bridge = bridge;
  m->launch = launch;
  m->host = host;
  links->loop = loop;
  links->services.module = m;
  launch->module = m;
  m->one = 1.0f;
  m->five = 5.0f;
  m->created = 1;
  return 0;
}

// One module can be current at a time. Registering the same module twice gives ZARN_EBUSY as well.
int game_module_register(GameModule* m) {
  if (!m || !m->created) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  if (m->registered || g_current) return ZARN_EBUSY;
  g_current = m;
  m->registered = 1;
  return 0;
}

GameModule* game_module_current_get(void) { return g_current; }

int game_module_open(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  // ZARN_EBUSY covers both a second open and one that comes too early: the launch must be opened
  // and the bridge's game begun, with no front end or gameplay held yet.
  if (m->open || !m->launch || !m->launch->opened || !m->bridge->game_begun || links_hold_process(m->links) ||
      m->gameplay_process || m->gameplay_context) {
    return ZARN_EBUSY;
  }
  m->gameplay_context = nullptr;
  m->links->frontend_a = nullptr;
  m->links->owned_process = nullptr;
  m->open = 1;
  return 0;
}

// On refusal the module stays registered and current, so the caller can release what blocks it and
// call again.
int game_module_unregister(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  rc = blockers(m);
  if (rc) return rc;
  g_current = nullptr;
  m->registered = 0;
  return 0;
}

int game_module_destroy(GameModule* m) {
  if (!m) return ZARN_EINVAL;
  if (!m->created) return 0;
  if (!on_owner(m)) return ZARN_EPERM;
  // Destroy comes last: the module must be unregistered, the launch no longer ready and the loop's
  // bridge pointer cleared.
  if (m->registered || m == g_current || (m->launch && m->launch->ready) || m->bridge->loop.bridge) {
    return ZARN_EBUSY;
  }
  int rc = blockers(m);
  if (rc) return rc;
  // The table must be fetched before links->loop is cleared below, because the lookup goes through
  // that pointer.
  const GameNeighbours* n = game_module_neighbours(m);
  // The avalanche refuses while a run, a chunk or its data is still held: nothing is released yet.
  rc = n->world->avalanche_record_shutdown(n->world->context, m->avalanche, sizeof m->avalanche);
  if (rc) return rc;
  n->world->course_record_release(n->world->context, m->course_record);
  n->world->world_holder_release(n->world->context, m->world_holder);
  m->links->services.module = nullptr;
  m->links->loop = nullptr;
  uncreate(m);
  return 0;
}

// Drops the record without asking blockers or the owner check and without calling the neighbours.
// The back pointers are cleared only where they still name this module. g_current is left alone,
// so the module must not be registered.
void game_module_uncreate(GameModule* m) {
  if (!m || !m->created) return;
  if (m->links && m->links->services.module == m) m->links->services.module = nullptr;
  if (m->launch && m->launch->module == m) m->launch->module = nullptr;
  uncreate(m);
}

// *out is zeroed before the loop is looked for, so on ZARN_ENODATA the caller reads 0 rather than
// an old value.
int game_module_step_rate_get(const GameModule* m, int32_t* out) {
  if (!m || !out) return ZARN_EINVAL;
  *out = 0;
  if (!m->created || !m->links || !m->links->loop) return ZARN_ENODATA;
  *out = m->links->loop->step_rate;
  return 0;
}

int game_module_step_seconds_get(const GameModule* m, float* out) {
  if (!m || !out) return ZARN_EINVAL;
  *out = 0.0f;
  if (!m->created || !m->links || !m->links->loop) return ZARN_ENODATA;
  *out = m->links->loop->step_seconds;
  return 0;
}

// Release outranks hold, and hold outranks the phase test. With neither set, sub phase 3 is active
// in mode 1 but not in mode 3, and sub phase 0 is inactive in both.
bool gameplay_script_step_active(const GameplayScriptWords* w) {
  if (!w || w->script_release) return false;
  if (w->script_hold) return true;
  if (w->state_one_sub_phase == 0) return false;
  return (w->state_one_mode == 1 && w->state_one_sub_phase < 4) ||
         (w->state_one_mode == 3 && w->state_one_sub_phase < 3);
}

int game_module_script_host_attach(GameModule* m, ScriptHost* host) {
  if (!m || !host || !m->created) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&m->mutex);
  if (rc) return rc;
  // A pending host takes the place just as an attached one does, so neither is overwritten.
  if (m->script_host || m->pending_host) {
    rc = ZARN_EBUSY;
  } else {
    m->script_host = host;
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

// First of two steps to remove a script host: claim marks it, detach lets it go. While the claim
// stands, blockers refuses unregister and destroy.
int game_module_script_host_claim(GameModule* m, ScriptHost* host) {
  if (!m || !host || !m->created) return ZARN_EINVAL;
  const GameNeighbours* n = game_module_neighbours(m);
  int rc = platform_mutex_lock(&m->mutex);
  if (rc) return rc;
  GameplayScriptWords words{};
  // Without a gameplay context the words stay zero, and the test below skips them.
  if (m->gameplay_context) n->gameplay->gameplay_script_words(n->gameplay->context, m->gameplay_context, &words);
  // A host that is not the attached one is an argument error even while the module is busy.
  if (host != m->script_host) {
    rc = ZARN_EINVAL;
  } else if (m->gameplay_process || n->script->script_host_borrow_count(n->script->context, host) ||
             (m->gameplay_context && gameplay_script_step_active(&words))) {
    rc = ZARN_EBUSY;
  } else {
    m->script_claimed = 1;
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

int game_module_script_host_detach(GameModule* m, ScriptHost* host) {
  if (!m || !host || !m->created) return ZARN_EINVAL;
  const GameNeighbours* n = game_module_neighbours(m);
  int rc = platform_mutex_lock(&m->mutex);
  if (rc) return rc;
  // Detach works only after a successful claim. The process and the borrow count are tested again
  // because either may have changed since then. Only the module's pointer is dropped; the host
  // itself is not freed here.
  if (!m->script_claimed || host != m->script_host) {
    rc = ZARN_EINVAL;
  } else if (m->gameplay_process || n->script->script_host_borrow_count(n->script->context, host)) {
    rc = ZARN_EBUSY;
  } else {
    m->script_host = nullptr;
    m->script_claimed = 0;
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

int game_module_script_player_get(GameModule* m, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!m || !m->created) return ZARN_EINVAL;
  const GameNeighbours* n = game_module_neighbours(m);
  int rc = platform_mutex_lock(&m->mutex);
  if (rc) return rc;
  // A pending host is reported as busy, so the caller can tell it from having no host at all,
  // which is ZARN_ENODATA.
  if (m->pending_host) {
    rc = ZARN_EBUSY;
  } else if (!m->script_host) {
    rc = ZARN_ENODATA;
  } else {
    *out = n->script->script_host_active_player(n->script->context, m->script_host);
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

int game_module_clock_open(GameModule* m, const ConsoleSettings* settings) {
  int rc = current_check(m);
  if (rc) return rc;
  if (!settings) return ZARN_EINVAL;
  if (m->clock || m->clock_building || m->clock_busy || m->clock_users) return ZARN_EBUSY;
  const GameGraphicsOps* g = game_module_neighbours(m)->graphics;
  // Marks the create call in progress, so an open or close made from inside it gets ZARN_EBUSY
  // instead of touching the half-built anchor.
  m->clock_busy = 1;
  // The anchor receives the address of the loop's frame counter, not its value at this moment.
  rc = g->console_clock_anchor_create(g->context, &m->clock_building, console_time, (void*)settings,
                                      &m->links->loop->update_count);
  m->clock_busy = 0;
  // Whatever the failed create left in clock_building stays there. If it is not null, further
  // opens are refused until game_module_clock_close frees it.
  if (rc) return rc;
  m->clock = m->clock_building;
  m->clock_building = nullptr;
  m->clock_settings = settings;
  return 0;
}

int game_module_clock_close(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  if (m->clock_busy || m->clock_users) return ZARN_EBUSY;
  const GameGraphicsOps* g = game_module_neighbours(m)->graphics;
  // A half-built anchor from a failed open is freed here too. With neither pointer set, the close
  // succeeds and does nothing.
  if (m->clock_building) g->console_clock_anchor_free(g->context, &m->clock_building);
  if (m->clock) g->console_clock_anchor_free(g->context, &m->clock);
  m->clock_building = nullptr;
  m->clock = nullptr;
  m->clock_settings = nullptr;
  return 0;
}

int game_module_event_mode_reset(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  const GameEventOps* e = game_module_neighbours(m)->events;
  return e->event_mode_reset(e->context, m->event_mode);
}

int game_module_event_mode_retire(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  const GameEventOps* e = game_module_neighbours(m)->events;
  return e->event_mode_retire(e->context, m->event_mode);
}

int game_module_map_graphics_open(GameModule* m, FileService* files, DrawContext* draw,
                                  const LocationTable* locations, const int32_t* read_priority) {
  int rc = current_check(m);
  if (rc) return rc;
  // The map graphics need the launch images, so an open before they are ready is refused and can
  // be tried again later.
  if (!m->launch || !m->launch->images_ready || !m->event_mode) return ZARN_EBUSY;
  if (m->map || m->map_building) return ZARN_EBUSY;
  const GameFrontendOps* f = game_module_neighbours(m)->frontend;
  rc = f->map_graphics_open(f->context, &m->map_building, files, draw, locations, read_priority);
  // As with the clock, a part left in map_building blocks another open until the close has taken
  // it down.
  if (rc) return rc;
  // Opened, the map graphics are the module's: the frame's map step loads them and the
  // retirement and the close take them down from there.
  m->map = m->map_building;
  m->map_building = nullptr;
  return 0;
}

int game_module_map_graphics_close(GameModule* m) {
  int rc = current_check(m);
  if (rc) return rc;
  if (m->gameplay_process || m->gameplay_context) return ZARN_EBUSY;
  const GameFrontendOps* f = game_module_neighbours(m)->frontend;
  if (m->map_building) {
    // A failing close returns with the pointer kept, so a repeated call resumes at the same piece.
    // It is cleared only after success.
    rc = f->map_graphics_close(f->context, &m->map_building);
    if (rc) return rc;
    m->map_building = nullptr;
  }
  if (m->map) {
    rc = f->map_graphics_close(f->context, &m->map);
    if (rc) return rc;
    m->map = nullptr;
  }
  return 0;
}

void game_course_tables_defaults(GameCourseTables* t) {
  if (t == nullptr) return;
  memset(t, 0, sizeof *t);
  // The index is padded to two digits: 7 gives "course07" and 12 gives "course12". snprintf cuts a
  // name to GAME_COURSE_NAME_BYTES with its terminator.
  for (uint32_t i = 0; i < GAME_COURSE_WORLDS; ++i) snprintf(t->world_names[i], GAME_COURSE_NAME_BYTES, "course%02u", i);
  for (uint32_t i = 0; i < GAME_EVENT_NAMES; ++i) snprintf(t->event_names[i], GAME_COURSE_NAME_BYTES, "event%02u", i);
}

// The string lies inside the module's own table and is valid only as long as the module. An id at
// or past GAME_COURSE_WORLDS gives null.
const char* game_module_world_name(const GameModule* m, uint32_t id) {
  return m != nullptr && id < GAME_COURSE_WORLDS ? m->course_tables.world_names[id] : nullptr;
}
