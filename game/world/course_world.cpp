/*
 * Builds a course's world container, ties it to one RenderSettings and links it to the services
 * that streaming needs. Creation allocates the row and section arrays, then hands the settings a
 * pointer to the world's published pair on the renderer's owner thread; row tables and links are
 * added afterwards, while the world is open. Octree, path set, sound system and module are held
 * through borrow counts, which the matching unbind, return or close call gives back. Paths and
 * sound refuse to go while work is pending, their pool is in use or a closed world still has
 * sections to walk.
 */
#include "game/world/course_world.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/services/host_context.h"
#include "game/world/course_world_internal.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/region_grid.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Gate for changes to the world: it has been created (owner set) and its close has not begun to
// mark it closed.
bool open(const CourseWorld* w) { return w && w->owner && !w->closed; }

// Carries the arguments to the owner thread and the answer back. bound stays 0 when the binding is
// refused, which is separate from whether the call itself succeeded.
struct BindCall {
  CourseWorld* world;
  RenderSettings* settings;
  WorldOctree* octree;
  int bound;
};

// Refuses when another world already holds the rows slot, or when the octree slot names a
// different octree. An empty octree slot is filled and first_binder noted; a slot already naming
// this octree is shared without that note, so the unbind will leave it set.
void bind_on_owner(void* data) {
  BindCall* b = (BindCall*)data;
  RenderSettings* s = b->settings;
  if (s->world_rows) return;
  if (!s->world_octree) {
    s->world_octree = b->octree;
    b->world->first_binder = 1;
  } else if (s->world_octree != b->octree) {
    return;
  }
  s->world_rows = &b->world->published;
  b->bound = 1;
}

// Clears only what still points at this world, so a settings object since bound elsewhere is not
// disturbed. It reads owner and octree from the world, so it must run before the world is zeroed.
void unbind_on_owner(void* data) {
  CourseWorld* w = (CourseWorld*)data;
  RenderSettings* s = w->owner;
  if (s->world_rows == &w->published) {
    s->world_rows = nullptr;
    if (w->first_binder && s->world_octree == w->octree) s->world_octree = nullptr;
  }
}

// The first error wins; a failure reported with code 0 is stored as ZARN_EIO so that it still
// shows.
void latch(CourseWorld* w, int32_t code) {
  if (w->first_error == 0) w->first_error = code ? code : ZARN_EIO;
}

}  // namespace

int course_world_on_owner(RenderSettings* s, WorldOwnerFn fn, void* data, int32_t* code) {
  *code = 0;
  // With no draw context bound, fn runs directly on the calling thread.
  if (!s->bound) {
    fn(data);
    return 1;
  }
  const CourseWorldGraphicsOps* g = course_world_graphics();
  int32_t status = 0;
  if (g->run_on_owner(g->context, s->bound, fn, data, &status)) return 1;
  *code = status ? status : ZARN_EIO;
  return 0;
}

// A failed entry carries one placeholder claim of its own, so FAILED with claims 1 is idle, while
// FAILED with claims 2, or claims 1 without the flag, is still held.
bool course_world_row_idle(const WorldSlotTable* t) {
  for (uint32_t p = 0; p < WORLD_SLOT_POOLS; ++p) {
    if (!t->entries[p]) continue;
    for (int32_t i = 0; i < t->counts[p]; ++i) {
      const WorldSlotEntry& e = t->entries[p][i];
      const uint32_t placeholder = (e.flags & WORLD_SLOT_FAILED) ? 1u : 0u;
      if (e.object || (e.flags & WORLD_SLOT_RESOLVED) || e.claims != placeholder) return false;
    }
  }
  return true;
}

namespace {

// Stricter than the idle test: here a failed entry's placeholder claim also counts as use.
bool pool_used(const WorldSlotTable* t, uint32_t pool) {
  if (!t || !t->entries[pool]) return false;
  for (int32_t i = 0; i < t->counts[pool]; ++i) {
    const WorldSlotEntry& e = t->entries[pool][i];
    if (e.object || e.claims || (e.flags & WORLD_SLOT_RESOLVED)) return true;
  }
  return false;
}

}  // namespace

bool course_world_pool_used(const CourseWorld* w, uint32_t pool) {
  if (pool_used(w->shared_row, pool)) return true;
  for (uint64_t r = 0; w->rows && r < w->row_count; ++r)
    if (pool_used(w->rows[r], pool)) return true;
  return false;
}

// Frees nothing, so rows and sections must be released first. The own octree's changes and caches
// values outlive the wipe, and first_error does too when keep_error is set.
void course_world_zero(CourseWorld* w, bool keep_error) {
  const int32_t error = keep_error ? w->first_error : 0;
  const uint32_t changes = w->own_octree.changes;
  const uint64_t caches = w->own_octree.caches;
  memset((void*)w, 0, sizeof *w);
  w->first_error = error;
  w->own_octree.changes = changes;
  w->own_octree.caches = caches;
}

void course_world_unbind(CourseWorld* w) {
  int32_t code = 0;
  course_world_on_owner(w->owner, unbind_on_owner, w, &code);
  if (w->octree && w->octree->borrows) --w->octree->borrows;
}

int course_world_create(CourseWorld* w, RenderSettings* s, WorldOctree* octree, uint64_t row_count,
                        uint64_t section_count) {
  if (!w || !s || !octree || w->owner) return 0;
  // The row limit keeps real rows at 0 to 254, clear of 255, which names the shared row. The
  // borrow check stops the later increment from wrapping to 0.
  if (octree->borrows == UINT64_MAX || section_count > WORLD_SECTIONS_MAX || row_count > WORLD_ROWS_MAX) return 0;
  WorldSlotTable** rows = row_count ? (WorldSlotTable**)calloc((size_t)row_count, sizeof *rows) : nullptr;
  WorldLeaseStack* sections =
      section_count ? (WorldLeaseStack*)calloc((size_t)section_count, sizeof *sections) : nullptr;
  if ((row_count && !rows) || (section_count && !sections)) {
    free(rows);
    free(sections);
    return 0;
  }
  w->owner = s;
  w->rows = rows;
  w->row_count = row_count;
  w->sections = sections;
  w->section_count = section_count;
  // Must be filled before the bind, which gives the settings the address of this member; the world
  // must therefore not move while bound.
  w->published = CourseWorldRows{rows, row_count};
  BindCall call{w, s, octree, 0};
  int32_t code = 0;
  const int ran = course_world_on_owner(s, bind_on_owner, &call, &code);
  if (call.bound) {
    ++octree->borrows;
    w->octree = octree;
    // The binding took hold although the call reported failure. The arrays and the borrow stay,
    // since the settings now point at them: the result is 0, but owner remains set and the world
    // still has to be taken down.
    if (!ran) {
      latch(w, code);
      return 0;
    }
    return 1;
  }
  if (!ran) latch(w, code);
  free(rows);
  free(sections);
  // Clears owner so that create can be tried again, and keeps the error for the caller to read.
  course_world_zero(w, true);
  return 0;
}

namespace {

int open_from_table(CourseWorld* w, RenderSettings* s, const XdbTable* t, WorldOctree* octree) {
  if (!w || !t) return 0;
  if (!course_world_create(w, s, octree, t->row_count, t->section_count)) return 0;
  if (course_world_shared_row_create(w, t->shared_sizes)) return 1;
  // The settings let go of the published rows before the arrays are freed; the other order would
  // leave them pointing at freed memory.
  course_world_unbind(w);
  free(w->rows);
  free(w->sections);
  course_world_zero(w, true);
  return 0;
}

}  // namespace

int course_world_open_table(CourseWorld* w, RenderSettings* s, const XdbTable* t, WorldOctree* octree) {
  return open_from_table(w, s, t, octree);
}

int course_world_open_table_own(CourseWorld* w, RenderSettings* s, const XdbTable* t) {
  // Tested here because the address of a member is taken from w below.
  if (!w) return 0;
  return open_from_table(w, s, t, &w->own_octree);
}

namespace {

// Fills an empty slot only, and only once the table is complete, so a failed attempt leaves the
// slot null and can be repeated.
int table_into(WorldSlotTable** slot, const int16_t sizes[WORLD_SLOT_POOLS]) {
  if (*slot || !sizes) return 0;
  WorldSlotTable* t = (WorldSlotTable*)calloc(1, sizeof *t);
  if (!t) return 0;
  if (!world_slot_table_create(t, sizes)) {
    free(t);
    return 0;
  }
  *slot = t;
  return 1;
}

}  // namespace

int course_world_row_create(CourseWorld* w, uint32_t row, const int16_t sizes[WORLD_SLOT_POOLS]) {
  if (!open(w) || row >= w->row_count || !w->rows) return 0;
  return table_into(&w->rows[row], sizes);
}

int course_world_shared_row_create(CourseWorld* w, const int16_t sizes[WORLD_SLOT_POOLS]) {
  if (!open(w)) return 0;
  return table_into(&w->shared_row, sizes);
}

// Also works on a closed world. In a world of 3 rows, 2 gives its table or null, 3 gives null and
// 255 the shared row.
WorldSlotTable* course_world_row(CourseWorld* w, uint32_t row) {
  if (!w) return nullptr;
  if (row == WORLD_ROW_SHARED) return w->shared_row;
  return w->rows && row < w->row_count ? w->rows[row] : nullptr;
}

int course_world_section_reserve(CourseWorld* w, uint64_t section, uint64_t capacity) {
  if (!open(w) || section >= w->section_count || capacity > WORLD_LEASES_MAX) return 0;
  return world_slot_stack_create(&w->sections[section], capacity);
}

namespace {

struct AttachCall {
  CourseWorld* world;
  uint32_t row;
  int ok;
};

void attach_on_owner(void* data) {
  AttachCall* a = (AttachCall*)data;
  const CourseWorldGraphicsOps* g = course_world_graphics();
  a->ok = g->patch_attach_row(g->context, a->world->owner, a->row, a->world->rows[a->row]);
}

}  // namespace

// Two kinds of failure give 0: a failed owner-thread call is latched in first_error, a refusal by
// the patch set is not. Rows 64 and up are turned away because the patch set takes only 0 to 63.
int course_world_row_attach_patches(CourseWorld* w, uint32_t row) {
  if (!open(w) || row >= w->row_count || !w->rows[row] || row >= 64) return 0;
  AttachCall call{w, row, 0};
  int32_t code = 0;
  if (!course_world_on_owner(w->owner, attach_on_owner, &call, &code)) {
    latch(w, code);
    return 0;
  }
  return call.ok ? 1 : 0;
}

int course_world_row_drop(CourseWorld* w, uint32_t row) {
  if (!open(w) || !w->block_pools || row >= w->row_count) return 0;
  // During a section release, the row named by the top lease is the one being worked on and must
  // stay; with no top lease to read, the drop is refused too.
  if (w->section_in_release) {
    const WorldLease* next = world_slot_lease_top(w->section_in_release);
    if (!next || next->row == row) return 0;
  }
  WorldSlotTable* t = w->rows[row];
  if (t && !course_world_row_idle(t)) return 0;
  // Blocks go back before the table is destroyed, and also for a row without a table. If the
  // return fails, the table stays in place and the drop can be repeated.
  const int returned = sky_pool_return(w->block_pools, row) == 0;
  if (!t) return returned ? 1 : 0;
  if (!returned) return 0;
  world_slot_table_destroy(t);
  free(t);
  w->rows[row] = nullptr;
  return 1;
}

// ---- service links ----------------------------------------------------------------------------

namespace {

// A link is set once: null, a second value and a world that is not open are refused, leaving the
// link as it was.
template <typename T>
int set_once(CourseWorld* w, T*& link, T* value) {
  if (!open(w) || !value || link) return 0;
  link = value;
  return 1;
}

}  // namespace

// The null test comes first because passing w->block_pools by reference already needs a valid
// world; the other setters do the same.
int course_world_set_block_pools(CourseWorld* w, SlotBlockPools* pools) {
  return w ? set_once(w, w->block_pools, pools) : 0;
}

int course_world_set_light_grid(CourseWorld* w, LightRegionGrid* grid) {
  if (!grid || !grid->root) return 0;
  return w ? set_once(w, w->light_grid, grid) : 0;
}

int course_world_set_object_context(CourseWorld* w, void* c) { return w ? set_once(w, w->object_context, c) : 0; }
int course_world_set_parameter_record(CourseWorld* w, void* r) {
  return w ? set_once(w, w->parameter_record, r) : 0;
}
int course_world_set_emitter_set(CourseWorld* w, void* set) { return w ? set_once(w, w->emitter_set, set) : 0; }

// data is checked before the target is stored, so the two are set together or not at all.
int course_world_set_scope_target(CourseWorld* w, void* target, void* data) {
  if (!data || !w || !set_once(w, w->scope_target, target)) return 0;
  w->scope_data = data;
  return 1;
}

int course_world_set_script_link(CourseWorld* w, void* holder) {
  if (!holder || *(CourseWorld**)holder != w) return 0;
  return w ? set_once(w, w->script_link, holder) : 0;
}

// Takes a counted reference, so only a loaded holder whose count can still grow is accepted.
int course_world_set_data_block_holder(CourseWorld* w, WorldBlockHolder* h) {
  if (!open(w) || !h || w->block_holder || !h->loaded || h->references == UINT32_MAX) return 0;
  ++h->references;
  w->block_holder = h;
  return 1;
}

// All three are taken together or none, so a refused call leaves them with the caller.
int course_world_set_stream(CourseWorld* w, StreamReader* reader, uint8_t* buffer, void* staging) {
  if (!open(w) || !reader || !buffer || !staging || w->reader || w->decode_buffer || w->staging) return 0;
  w->reader = reader;
  w->decode_buffer = buffer;
  w->staging = staging;
  return 1;
}

// ---- paths and sound ---------------------------------------------------------------------------

namespace {

bool module_running(const GameModule* m) { return m && m->created && m->links && m->links->loop; }

}  // namespace

// Every check precedes the first count change, so a refusal leaves the module and session counts
// untouched. A session given here gains one path user, which course_world_unbind_paths gives back.
int course_world_bind_paths(CourseWorld* w, GameModule* m, void* state, void* data, RaceSession* session) {
  if (!open(w) || !state || !data || w->paths.runtime) return ZARN_EINVAL;
  if (!module_running(m)) return ZARN_EINVAL;
  if (m->paths.attaching) return ZARN_EBUSY;
  if (m->paths.borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  if (session) {
    if (!m->gameplay_context || session->context != m->gameplay_context) return ZARN_EINVAL;
    if (session->path_users == UINT64_MAX) return ZARN_EOVERFLOW;
    ++session->path_users;
  }
  ++m->paths.borrows;
  w->paths.runtime = &m->paths;
  w->paths.module = m;
  w->paths.state = state;
  w->paths.data = data;
  w->paths.session = session;
  return 0;
}

namespace {

// 0 when the bound module may be used from here: 1 without it or off its owner thread.
int path_owner_check(const CourseWorld* w) {
  const GameModule* m = w->paths.module;
  if (!m || !m->host || !host_context_is_owner(m->host)) return ZARN_EPERM;
  return 0;
}

bool foreign_session(const CourseWorld* w, const RaceSession* session) {
  const GameModule* m = w->paths.module;
  return !session || !m || !m->gameplay_context || session->context != m->gameplay_context;
}

}  // namespace

// Links path set and session to each other and adds a path user apart from the one
// course_world_bind_paths may have added: a session passed to both stands at 2 from this world.
int course_world_bind_path_session(CourseWorld* w, RaceSession* session) {
  if (!w || !w->paths.runtime || foreign_session(w, session)) return ZARN_EINVAL;
  int rc = path_owner_check(w);
  if (rc != 0) return rc;
  CoursePathSet* rt = w->paths.runtime;
  if (w->path_pending || rt->attaching || rt->session || session->course_path) return ZARN_EBUSY;
  if (session->path_users == UINT64_MAX) return ZARN_EOVERFLOW;
  rt->session = session;
  session->course_path = rt;
  ++session->path_users;
  return 0;
}

int course_world_unbind_path_session(CourseWorld* w, RaceSession* session) {
  if (!w || !w->paths.runtime || !session) return ZARN_EINVAL;
  CoursePathSet* rt = w->paths.runtime;
  if (rt->session != session || session->course_path != rt || session->path_users == 0) return ZARN_EINVAL;
  int rc = path_owner_check(w);
  if (rc != 0) return rc;
  if (w->path_pending || rt->attaching || session->path_work_pending) return ZARN_EBUSY;
  const CourseWorldServiceOps* ops = course_world_service();
  // The detach must succeed before count and links change; on an error the session stays attached
  // and the call can be repeated.
  rc = ops->path_runtime_detach_session(ops->context, rt, session);
  if (rc != 0) return rc;
  --session->path_users;
  rt->session = nullptr;
  session->course_path = nullptr;
  return 0;
}

int course_world_unbind_paths(CourseWorld* w) {
  if (!w || !w->paths.runtime) return ZARN_EINVAL;
  CoursePathSet* rt = w->paths.runtime;
  // A closed world with 10 sections and the cursor at 4 is still walking, and its leases may need
  // the paths; at 10 the walk is over.
  const bool walking = w->closed && w->section_cursor < w->section_count;
  if (walking || w->path_pending || rt->attaching || course_world_pool_used(w, WORLD_POOL_PATHS)) return ZARN_EBUSY;
  if (rt->borrows == 0 || (w->paths.session && w->paths.session->path_users == 0)) return ZARN_EINVAL;
  if (w->paths.session) --w->paths.session->path_users;
  --rt->borrows;
  w->paths = {};
  return 0;
}

int course_world_borrow_sound(CourseWorld* w, void* sound) {
  if (!open(w) || !sound || w->sound) return ZARN_EINVAL;
  const CourseWorldServiceOps* ops = course_world_service();
  if (ops->sound_system_settings(ops->context, sound) != w->owner) return ZARN_EINVAL;
  int32_t borrowed = 0;
  const int rc = ops->sound_system_borrow_world(ops->context, sound, &borrowed);
  // Decided by borrowed, not by rc: a borrow that was taken is recorded even when an error comes
  // with it, so that it can be returned.
  if (borrowed) w->sound = sound;
  return rc;
}

int course_world_return_sound(CourseWorld* w) {
  if (!w || !w->sound) return ZARN_EINVAL;
  const bool walking = w->closed && w->section_cursor < w->section_count;
  if (walking || w->sound_release_parked || w->sound_pending || w->sound_claim_bound ||
      course_world_pool_used(w, WORLD_POOL_SOUND_BANKS))
    return ZARN_EBUSY;
  const CourseWorldServiceOps* ops = course_world_service();
  int32_t returned = 0;
  const int rc = ops->sound_system_return_world(ops->context, w->sound, &returned);
  // Without returned the borrow still stands, so sound is kept for another try. Once returned, the
  // link is cleared even if rc is an error, which is then noted in both release errors unless an
  // earlier one is there.
  if (!returned) return rc;
  w->sound = nullptr;
  if (rc != 0) {
    if (w->first_release_error == 0) w->first_release_error = rc;
    if (w->fatal_release_error == 0) w->fatal_release_error = rc;
  }
  return rc;
}

// ---- stream pacing ------------------------------------------------------------------------------

int world_stream_pacer_set_rate(WorldStreamPacer* p, uint32_t rate) {
  if (!p || !p->module) return ZARN_EINVAL;
  int32_t steps = 0;
  const int rc = game_module_step_rate_get(p->module, &steps);
  if (rc != 0) return rc;
  if (rate < WORLD_STREAM_RATE_MIN + 1) rate = WORLD_STREAM_RATE_MIN;
  p->rate = rate;
  // Chunks of 32 KiB: steps per second over chunks per second.
  const double chunks = x87_div_f32(x87_u32_to_f32(rate), 32768.0f);
  // The division is reversed, steps over chunks: at 327680 bytes per second and 60 steps, 10
  // chunks a second give 6 ticks per chunk.
  p->ticks_per_chunk = x87_store_f32(x87_divr_f32(chunks, x87_i32_to_f32(steps)));
  return 0;
}

int world_stream_pacer_open(WorldStreamPacer* p, GameModule* m) {
  if (!p || p->module) return ZARN_EINVAL;
  if (!module_running(m)) return ZARN_EINVAL;
  if (m->stream_pacer_borrows == UINT64_MAX) return ZARN_EOVERFLOW;
  ++m->stream_pacer_borrows;
  // Set before the rate call, which reads the step rate through p->module. ticks points into the
  // module, and the borrow counts that use.
  p->module = m;
  p->ticks = &m->tick_counter;
  p->throttle = 1;
  const int rc = world_stream_pacer_set_rate(p, WORLD_STREAM_RATE_OPEN);
  // Undoes the borrow and empties the pacer, so a failed open can be repeated.
  if (rc != 0) {
    --m->stream_pacer_borrows;
    *p = WorldStreamPacer{};
  }
  return rc;
}

// Leaves the pacer empty and ready to open again. A world still linked to it gets ZARN_EINVAL when
// it sets a rate.
int world_stream_pacer_close(WorldStreamPacer* p) {
  if (!p || !p->module) return ZARN_EINVAL;
  if (p->module->stream_pacer_borrows == 0) return ZARN_EINVAL;
  --p->module->stream_pacer_borrows;
  *p = WorldStreamPacer{};
  return 0;
}

int course_world_set_stream_pacer(CourseWorld* w, WorldStreamPacer* p) { return w ? set_once(w, w->pacer, p) : 0; }

int course_world_set_stream_rate(CourseWorld* w, uint32_t rate) {
  if (!w || !w->pacer) return ZARN_EINVAL;
  return world_stream_pacer_set_rate(w->pacer, rate);
}

int course_world_set_stream_throttle(CourseWorld* w, uint32_t on) {
  if (!w || !w->pacer) return ZARN_EINVAL;
  w->pacer->throttle = on ? 1u : 0u;
  return 0;
}
