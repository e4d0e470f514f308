// The course load: the context's course-side records in 26 states, then the course.
#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/course/course_checks.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/debug_font.h"
#include "game/world/world_holder.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"

namespace {

// Builds a course over many calls. course_load_begin ties loader and context to each other, then
// course_load_step runs numbered states in order until one fails, needs another call or reaches
// COURSE_LOAD_DONE. The step handles states 14, 21, 24 and 25 itself and sends the others through
// the ops, with course_load_state_run covering those numbers. The first state error is latched on
// the loader and answered by every later step, so a failed load can't resume. The player world,
// handle table and archive cell are allocated here, and their release functions refuse while
// something still uses them.
int latch(CourseLoader* loader, int rc) {
  if (rc != 0 && loader->error == 0) loader->error = rc;
  return rc;
}

// The player world and the handle table live only while the loader's context has its
// course slots open.
bool loader_in_open_slots(const CourseLoader* loader) {
  return loader != nullptr && loader->link.context != nullptr && loader->link.context->course_slots.open;
}

// The loading screen's meter: a fresh ease toward the course's share of the load.
int meter_reset(GameplayContext* g) {
  ModuleLinks* links = g->module->links;
  GameLoop* loop = links != nullptr ? links->loop : nullptr;
  // The whole chain is tested first, so a missing link leaves the meter untouched.
  if (loop == nullptr || loop->neighbours == nullptr || loop->neighbours->graphics == nullptr) return ZARN_EINVAL;
  const GameGraphicsOps* gfx = loop->neighbours->graphics;
  gfx->load_meter_init(gfx->context, &loop->meter, COURSE_METER_TIME_SCALE);
  // Saves the target before the next line overwrites it. In the other order both fields would hold
  // COURSE_METER_TARGET and the ease would have no distance to cover.
  loop->meter.previous_target = loop->meter.target;
  loop->meter.target = COURSE_METER_TARGET;
  return 0;
}

}  // namespace

// player_world_state goes with the pointer: 0 without a record, 1 for a record that is open but
// not linked, 2 once it is linked to the world holder.
int player_world_open(CourseLoader* loader) {
  if (!loader_in_open_slots(loader)) return ZARN_EINVAL;
  if (loader->player_world != nullptr) return ZARN_EBUSY;
  // The sample cache comes with the link to the holder.
  PlayerWorld* w = (PlayerWorld*)calloc(1, sizeof *w);
  if (w == nullptr) return ZARN_ENOMEM;
  loader->player_world = w;
  loader->player_world_state = 1;
  return 0;
}

int player_world_attach(GameplayContext* g) {
  if (g == nullptr || !g->course_slots.open) return ZARN_EINVAL;
  WorldHolder* h = g->course_slots.world;
  if (h == nullptr || g->course_slots.surfaces == nullptr || g->course_slots.loader == nullptr) return ZARN_EINVAL;
  // Once the players are released, no new link to the holder may be made.
  if (g->course_slots.players_released) return ZARN_EBUSY;
  // Valid only while the link is the first member of CourseLoader, since the slot stores the
  // link's address.
  CourseLoader* loader = (CourseLoader*)g->course_slots.loader;
  // A missing record is opened on the spot. An existing one must be in state 1; in state 2 it is
  // already linked, and a second attach is busy.
  if (loader->player_world == nullptr) {
    int rc = player_world_open(loader);
    if (rc != 0) return rc;
  } else if (loader->player_world_state != 1) {
    return ZARN_EBUSY;
  }
  const CourseOps* ops = course_ops();
  // The state moves to 2 only after the link succeeds. After a failure the record stays in state
  // 1, even if it was opened just now, so the attach can be tried again.
  int rc = ops->player_world_link(ops->context, loader->player_world, h);
  if (rc != 0) return rc;
  loader->player_world_state = 2;
  return 0;
}

namespace {

// The refusals the player-world close shares with the surface set's.
int player_world_busy(GameplayContext* g, const CourseLoader* loader) {
  // Rider borrows stop the close only until the players are marked released.
  if (g->course_slots.rider_borrows != 0 && !g->course_slots.players_released) return ZARN_EBUSY;
  // A course that still has a context must have begun its close, which sets closing before its
  // first stage.
  if (loader->course.context != nullptr && !loader->course.closing) return ZARN_EBUSY;
  return 0;
}

void player_world_release(CourseLoader* loader) {
  // The cache is freed first, because it is reached through the record that the next line frees.
  terrain_sample_cache_free(&loader->player_world->cache);
  free(loader->player_world);
  loader->player_world = nullptr;
  loader->player_world_state = 0;
}

}  // namespace

// Undoes the attach but leaves the record allocated: state 2 goes back to 1, and player_world_free
// does the rest later. A loader without a record answers 0, so the call can be repeated.
int player_world_close(CourseLoader* loader) {
  if (!loader_in_open_slots(loader)) return ZARN_EINVAL;
  if (loader->player_world == nullptr) return 0;
  GameplayContext* g = loader->link.context;
  int rc = player_world_busy(g, loader);
  if (rc != 0) return rc;
  PlayerWorld* w = loader->player_world;
  if (loader->player_world_state == 2) {
    if (w->holder != nullptr) {
      const CourseOps* ops = course_ops();
      rc = ops->player_world_unlink(ops->context, w);
      // A failed unlink leaves the holder and state 2 in place, so the next close tries the unlink
      // again.
      if (rc != 0) return rc;
    }
    w->holder = nullptr;
    loader->player_world_state = 1;
  }
  // A record marked open waits for the free; one never marked goes now.
  if (loader->player_world_state != 1) player_world_release(loader);
  return 0;
}

// Stricter than the close: any rider borrow refuses, even with the players released, and the
// context's world slot must be empty. The world therefore has to be closed before this call.
int player_world_free(CourseLoader* loader) {
  if (!loader_in_open_slots(loader)) return ZARN_EINVAL;
  if (loader->player_world == nullptr) return 0;
  GameplayContext* g = loader->link.context;
  if (loader->player_world_state != 1 || loader->player_world->holder != nullptr ||
      g->course_slots.rider_borrows != 0 || g->course_slots.world != nullptr) {
    return ZARN_EBUSY;
  }
  player_world_release(loader);
  return 0;
}

int course_handle_table_open(CourseLoader* loader) {
  if (!loader_in_open_slots(loader)) return ZARN_EINVAL;
  if (loader->handle_table != nullptr) return ZARN_EBUSY;
  CourseHandleTable* t = (CourseHandleTable*)calloc(1, sizeof *t);
  if (t == nullptr) return ZARN_ENOMEM;
  // Chains all entries into a free list by index: entry 0 names 1, entry 1 names 2, and so on. The
  // last one names COURSE_HANDLES, which equals the capacity and is no entry, so it marks the end
  // of the list.
  for (uint32_t i = 0; i < COURSE_HANDLES; ++i) {
    t->entries[i].next = i + 1;
    t->entries[i].tag = COURSE_HANDLE_TAG;
  }
  t->free_head = 0;
  t->capacity = COURSE_HANDLES;
  loader->handle_table = t;
  return 0;
}

int course_handle_table_close(CourseLoader* loader) {
  if (loader == nullptr) return ZARN_EINVAL;
  CourseHandleTable* t = loader->handle_table;
  if (t == nullptr) return 0;
  // Both the used count and the entries themselves must be empty, so an object left behind in an
  // entry keeps the table alive even when the count says 0.
  if (t->used != 0) return ZARN_EBUSY;
  for (const CourseHandleEntry& e : t->entries) {
    if (e.object != nullptr) return ZARN_EBUSY;
  }
  free(t);
  loader->handle_table = nullptr;
  return 0;
}

// Frees only the one-pointer cell allocated in state 23, never the archive it refers to. A missing
// cell answers 0.
int course_archive_cell_free(CourseLoader* loader) {
  if (loader == nullptr) return ZARN_EINVAL;
  void** cell = loader->archive_cell;
  if (cell == nullptr) return 0;
  if (*cell != nullptr) return ZARN_EBUSY;  // the archive is unmounted first
  free(cell);
  loader->archive_cell = nullptr;
  return 0;
}

int course_load_state_run(CourseLoader* loader, uint32_t state) {
  if (loader == nullptr || loader->link.context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = loader->link.context;
  if (g->module == nullptr) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  void* c = ops->context;
  // States 4, 14, 21, 24 and 25 have no case and answer ZARN_EINVAL: there is no 4, and
  // course_load_step runs the other four itself.
  switch (state) {
    case 1:
      return meter_reset(g);
    case 2:
      return ops->overlay_load(c, loader);
    case 3: {
      ModuleServices* s = course_module_services(g);
      if (s == nullptr || s->draw_context == nullptr) return ZARN_EINVAL;
      return texture_marks_begin(s->draw_context);
    }
    case 5:
      // Falls back to the unbuilt set of bind ops when the course ops bring none.
      return course_script_host_bind(&loader->script_bind,
                                     ops->script_bind_ops ? ops->script_bind_ops : course_script_bind_ops_unbuilt());
    case 6:
      return player_world_open(loader);
    case 7: {
      int32_t present = 0;
      // Two separate outcomes: a failed lookup returns its own code, while a lookup that works but
      // finds no section gives ZARN_ENODATA.
      int rc = ops->data_has_section(c, g, 0, &present);
      if (rc != 0) return rc;
      return present ? 0 : ZARN_ENODATA;
    }
    case 8:
      return gameplay_debug_font_open(&loader->debug_font, ops->debug_font_ops);
    case 9: {
      // What the game data still has to read finishes now, before the course tables are read.
      ModuleServices* s = course_module_services(g);
      if (s == nullptr || s->game_data == nullptr) return ZARN_EINVAL;
      return game_data_load_error(s->game_data);
    }
    case 10:
      return ops->prefix_buckets_open(c, loader);
    case 11:
      return ops->cameras_open(c, loader);
    case 12:
      return ops->stream_blit_create(c, loader);
    case 13:
      return ops->actor_list_open(c, loader);
    case 15:
      return ops->region_bind(c, loader);
    case 16:
      return ops->course_script_open(c, loader);
    case 17:
      return ops->crowd2d_create(c, loader);
    case 18:
      return ops->crowd3d_create(c, loader);
    case 19:
      return ops->effect_groups_create(c, loader);
    case 20:
      return course_handle_table_open(loader);
    case 22:
      return ops->loading_text_open(c, loader);
    case 23: {
      // A second cell would overwrite the pointer to the first and leak it.
      if (loader->archive_cell != nullptr) return ZARN_EBUSY;
      void** cell = (void**)calloc(1, sizeof(void*));
      if (cell == nullptr) return ZARN_ENOMEM;
      loader->archive_cell = cell;
      return 0;
    }
    default:
      return ZARN_EINVAL;
  }
}

int course_load_begin(CourseLoader* loader, GameplayContext* context, void* world_holder, void* region_record,
                      void* sound, void* script_host, const void* identity_a, const void* identity_b) {
  if (loader == nullptr || context == nullptr || world_holder == nullptr || region_record == nullptr ||
      sound == nullptr || script_host == nullptr || !context->course_slots.open || !context->bound ||
      context->module == nullptr) {
    return ZARN_EINVAL;
  }
  const CourseOps* ops = course_ops();
  // Runs before anything is written, so a refusal leaves both the loader and the context as they
  // were.
  int rc = ops->load_begin_check(ops->context, loader, context);
  if (rc != 0) return rc;
  if (loader->link.context != nullptr || context->course_slots.loader != nullptr) return ZARN_EBUSY;
  // The two are linked both ways. course_load_step later requires the context's slot to hold
  // exactly this link, so a loader that lost its slot can't go on.
  loader->link.context = context;
  context->course_slots.loader = &loader->link;
  loader->world_holder = world_holder;
  loader->region_record = region_record;
  loader->sound = sound;
  loader->script_host = script_host;
  // Either identity may be null here; state 14 later refuses a pair with only one of them set.
  loader->identity_a = identity_a;
  loader->identity_b = identity_b;
  // Numbering starts at 1, so a loader still in state 0 is recognised as never begun and refused
  // by the step.
  loader->load_state = 1;
  return 0;
}

int course_load_step(CourseLoader* loader, int32_t* done) {
  if (loader == nullptr || done == nullptr || loader->link.context == nullptr || loader->link.retiring) {
    return ZARN_EINVAL;
  }
  *done = 0;
  // Comes before the slot and thread tests, so a failed load gives its first error on any thread.
  if (loader->error != 0) return loader->error;
  GameplayContext* g = loader->link.context;
  if (g->course_slots.loader != &loader->link) return ZARN_EPERM;
  const CourseOps* ops = course_ops();
  // A refusal here isn't latched: a call from the wrong thread does no harm to the load, and the
  // next one from the right thread carries on.
  int rc = ops->load_thread_check(ops->context, loader);
  if (rc != 0) return rc;
  // Runs as many states as it can in one call. It leaves only on an error, after state 9, on an
  // unfinished build in state 25, or when the load is done.
  for (;;) {
    uint32_t state = loader->load_state;
    uint32_t next = state + 1;
    switch (state) {
      case 14:
        // Set first: a holder open that fails half-way is still the retire's to undo.
        loader->world_opened = 1;
        rc = ops->world_open(ops->context, loader);
        // The course sound world takes both identity links or neither.
        if (rc == 0 && (loader->identity_a == nullptr) != (loader->identity_b == nullptr)) rc = ZARN_EINVAL;
        break;
      case 21:
        // Set before the call, as world_opened is, so lights that load only in part are still
        // marked.
        loader->lights_loaded = 1;
        rc = ops->lights_load(ops->context, loader);
        break;
      case 24:
        rc = course_world_open(&loader->course, g, loader->sound, loader->script_host, nullptr, 0, 0);
        break;
      case 25: {
        int32_t built = 0;
        rc = course_build_step(&loader->course, &built);
        // The build needs more calls. Returning here skips the advance below, so the state stays
        // 25 and the next step resumes the same build, with *done still 0.
        if (rc == 0 && !built) return 0;
        break;
      }
      case COURSE_LOAD_DONE:
        *done = 1;
        return 0;
      default:
        if (state == 0 || state == 4 || state > COURSE_LOAD_DONE) {
          rc = ZARN_EINVAL;
          break;
        }
        rc = ops->load_state(ops->context, loader, state);
        // State 3 moves straight to 5; a plain increment would reach 4, which is refused above and
        // would latch an error.
        if (state == 3) next = 5;  // there is no state 4
        break;
    }
    // load_state isn't advanced, so it still names the state that failed.
    if (rc != 0) return latch(loader, rc);
    // Stored before the early return for state 9, so the next call begins at state 10 and doesn't
    // run 9 again.
    loader->load_state = next;
    // The game data's pending load ends this call: what it brought is read next frame.
    if (state == 9) return 0;
  }
}
