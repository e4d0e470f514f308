// The course load's checks of its context, holder, paths and threads, and the game
// module's course tables as the load reads them.
#include "files/boot/boot_neighbours.h"
#include "files/file_service.h"
#include "game/course/course_checks.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

// Decides from pointers, flags and thread tests whether a course or players step may go ahead,
// without writing to the records it reads. The helpers outside the anonymous namespace find the
// module's services and test the caller's thread, and load_thread joins them into the rule that
// the course and the players load share. Each check returns at its first refusal, so the order of
// the tests settles which code comes back when several things are wrong. Later tests also
// dereference pointers that earlier ones proved, so reordering them can bring a null access.
ModuleServices* course_module_services(const GameplayContext* g) {
  return g != nullptr && g->module != nullptr && g->module->links != nullptr ? &g->module->links->services
                                                                               : nullptr;
}

// Dereferences the context and the module untested, so the caller proves both first. A module
// without a host answers false, and so does any owner answer other than 1.
bool course_on_engine_thread(const GameplayContext* g) {
  return g->module->host != nullptr && host_context_is_owner(g->module->host) == 1;
}

// Goes through course_module_services, so a broken chain of links answers false here instead of
// being dereferenced.
bool course_on_file_thread(const GameplayContext* g) {
  ModuleServices* s = course_module_services(g);
  return s != nullptr && s->file_service != nullptr && file_service_on_owner_thread(s->file_service);
}

namespace {

// The thread rule of the loads: inside the module start while the loader's job is the
// worker's current one, else the engine thread that also owns the file service.
int load_thread(const GameplayContext* g, const GameplayLoaderLink* link) {
  // Must come first, because course_on_engine_thread reads g->module without a test.
  if (g == nullptr || g->module == nullptr) return ZARN_EPERM;
  // With a job on the link, the module start check alone decides and the two thread tests are not
  // asked. A null link, or one without a job, falls through to them.
  if (link != nullptr && link->job != nullptr) return gameplay_module_starting_check(g) ? 0 : ZARN_EPERM;
  return course_on_engine_thread(g) && course_on_file_thread(g) ? 0 : ZARN_EPERM;
}

// The course path set takes a new course only while it is idle and holds no session.
bool paths_busy(const GameModule* m) {
  const CoursePathSet* p = &m->paths;
  // A closed path set counts as busy too, so it is refused until something clears the flag.
  return p->active || p->attaching || p->closed || p->session != nullptr;
}

const GameplayLoaderLink* link_of(const GameplayContext* g) { return g->course_slots.loader; }

}  // namespace

int course_open_check_run(GameplayContext* g, Course* course, void* sound, void* script_host) {
  if (g == nullptr || course == nullptr || sound == nullptr || script_host == nullptr || g->module == nullptr) {
    return ZARN_EINVAL;
  }
  GameModule* m = g->module;
  // The holder must already stand in the context's slot when the course opens, while
  // course_load_begin_check_run demands that slot empty. The holder therefore has to be put there
  // between the two checks.
  WorldHolder* h = g->course_slots.world;
  if (h == nullptr) return ZARN_EINVAL;
  // A record of an earlier course left on the context, or a world already bound to its owner.
  CourseWorld* world = h->stream.world.world;
  if (world != nullptr && world->paths.module != nullptr) return ZARN_EBUSY;
  // Context and module must point at each other, and the module must be the current one. A context
  // of a module that is no longer current is refused even if its own links are whole.
  if (!g->bound || m->gameplay_context != g || game_module_current_get() != m) return ZARN_EINVAL;
  // A context without a script host passes, and so does one that already names this same host.
  // Only a different host is refused.
  if (g->script_host != nullptr && g->script_host != script_host) return ZARN_EINVAL;
  if (m->event_mode == nullptr || m->event_mode->current == nullptr) return ZARN_ENOTSUP;
  if (paths_busy(m)) return ZARN_EBUSY;
  ModuleServices* s = course_module_services(g);
  // Proves the file service before the next line hands it to the thread test.
  if (s == nullptr || s->file_service == nullptr || s->game_data == nullptr) return ZARN_EPERM;
  // Either condition is enough: the file service's owner thread, or a call made inside the module
  // start.
  if (!file_service_on_owner_thread(s->file_service) && !gameplay_module_starting_check(g)) return ZARN_EPERM;
  return 0;
}

int course_load_begin_check_run(CourseLoader* loader, GameplayContext* g) {
  if (loader == nullptr || g == nullptr || g->module == nullptr) return ZARN_EINVAL;
  GameModule* m = g->module;
  ModuleServices* s = course_module_services(g);
  // A non-null result proves that module->links is set, which the rest of this condition reads.
  // Keep the null test of s first.
  if (s == nullptr || m->links->loop == nullptr || s->game_data == nullptr || s->renderer == nullptr ||
      s->file_service == nullptr || s->texts == nullptr || m->links->light_table == nullptr ||
      s->read_priority == nullptr || m->gameplay_context != g) {
    return ZARN_ENODATA;
  }
  // Both thread tests must hold here; unlike load_thread, this check makes no exception for the
  // module start.
  if (!course_on_engine_thread(g) || !course_on_file_thread(g)) return ZARN_EPERM;
  // A single record left on the context refuses the whole load, so the retire of an earlier course
  // has to empty every one of these before a new load begins.
  const GameplayCourseSlots* slots = &g->course_slots;
  if (slots->loader != nullptr || slots->world != nullptr || slots->lens != nullptr || slots->sky != nullptr ||
      slots->surfaces != nullptr || slots->stream_blit != nullptr || g->script_host != nullptr || g->streaming != nullptr ||
      g->crowd2d != nullptr || g->crowd3d != nullptr || g->effect_groups != nullptr ||
      g->session_link != nullptr || g->replay_manager != nullptr || g->replay_control != nullptr) {
    return ZARN_EBUSY;
  }
  const WorldHolder* h = (const WorldHolder*)loader->world_holder;
  if (h != nullptr && (h->open || h->render_settings != nullptr)) return ZARN_EBUSY;
  if (paths_busy(m)) return ZARN_EBUSY;
  return 0;
}

int course_load_thread_check_run(const CourseLoader* loader) {
  if (loader == nullptr || loader->link.context == nullptr) return ZARN_EINVAL;
  const GameplayContext* g = loader->link.context;
  // A link with a job must be the one registered in the context's slots and must not be retiring.
  // A link without a job skips both conditions and is judged by thread alone.
  if (loader->link.job != nullptr && (link_of(g) != &loader->link || loader->link.retiring)) return ZARN_EPERM;
  return load_thread(g, &loader->link);
}

int course_players_thread_check_run(PlayersLoad* p) {
  if (p == nullptr || p->context == nullptr) return ZARN_EINVAL;
  // The link comes from the context's slot, not from the players record. With an empty slot it is
  // null, and the engine thread rule applies.
  return load_thread(p->context, link_of(p->context));
}

int course_players_begin_check_run(PlayersLoad* p) {
  if (p == nullptr || p->context == nullptr || p->course == nullptr) return ZARN_EINVAL;
  int rc = course_players_thread_check_run(p);
  if (rc != 0) return rc;
  GameplayContext* g = p->context;
  WorldHolder* h = g->course_slots.world;
  ModuleServices* s = course_module_services(g);
  // The holder must carry this very course. While world_stage in the course close has cut that
  // link, the players load is refused.
  if (h == nullptr || h->course != p->course) return ZARN_EINVAL;
  if (s == nullptr || h->render_settings == nullptr || s->draw_context == nullptr || s->renderer == nullptr) {
    return ZARN_EINVAL;
  }
  const CoursePathSet* paths = &g->module->paths;
  // The reverse of paths_busy: the players need a path set that is active and has finished
  // attaching, where opening a course needs an idle one.
  if (!paths->active || paths->attaching) return ZARN_ENODATA;
  // Every effect texture selector must be free before the load takes them.
  const DrawContext* draw = s->draw_context;
  if (draw->effect_textures == nullptr) return ZARN_ENODATA;
  // A selector of -1 means the tag is free. The first tag with another value ends the scan with
  // busy, so one leftover texture is enough to refuse the load.
  for (uint32_t i = 0; i < EFFECT_TEXTURE_TAGS; ++i) {
    if (effect_texture_selector(draw, i) != -1) return ZARN_EBUSY;
  }
  return 0;
}

// Tests only that everything is gone and leaves the thread to the caller.
int course_release_check_run(PlayersLoad* p) {
  if (p == nullptr || p->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = p->context;
  // pending_finish points to a counter or flag held elsewhere: a null pointer and a pointed-to
  // zero both pass, and only a nonzero value there is busy.
  if (g->presentation_record != nullptr || g->course_slots.world != nullptr || p->course != nullptr ||
      g->session_link != nullptr || g->replay_manager != nullptr || g->replay_control != nullptr ||
      (g->pending_finish != nullptr && *g->pending_finish != 0)) {
    return ZARN_EBUSY;
  }
  return 0;
}

const char* course_world_name_get(const GameplayContext* g, uint32_t id) {
  return g != nullptr ? game_module_world_name(g->module, id) : nullptr;
}

// Hands out the module's own rows of 16 characters without copying, so the pointer is good only as
// long as the module's tables are.
const char (*course_event_names_get(const GameplayContext* g))[16] {
  if (g == nullptr || g->module == nullptr) return nullptr;
  return g->module->course_tables.event_names;
}

int course_session_rider_count(PlayersLoad* p, uint32_t* out) {
  if (p == nullptr || out == nullptr || p->context == nullptr) return ZARN_EINVAL;
  const RaceSession* session = p->context->session_link;
  // A negative count is refused before the cast, which would turn -1 into 4294967295. On a refusal
  // *out keeps its old value.
  if (session == nullptr || session->rider_count < 0) return ZARN_EINVAL;
  *out = (uint32_t)session->rider_count;
  return 0;
}
