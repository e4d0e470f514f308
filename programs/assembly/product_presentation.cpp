// The race presentation's neighbour operations the product does over the records it holds:
// the view set's bind and close, the game options' read, the course sound's gameplay load
// and the sound close's leaf retire, set-up release and unload, the course phase's close,
// the engine actor's pump, the snowfall's and the world jobs' set-ups and closes and the
// script host's pending-load close. The rest go on to the table installed before this one.
//
// The snowfall's and the world jobs' set-ups and closes run over a per-gameplay site the
// snowfall set-up makes and the last world-job close frees.
//
// The slot job's open, the first state's entry, the state's readiness and the playback
// slot copy still answer 129: the product holds no world-constants record for the slot job
// (the actors' spawn context, whose record its draw record must be, is not made yet), no
// entry for the first state or its readiness, and no replay manager's playback.
#include <string.h>

#include "audio/game/sound_gameplay.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/sound_triggers.h"
#include "audio/game/world/sound_world_walk.h"
#include "files/gamedata/game_data.h"
#include "game/loop/course_phase.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/snowfall/snowfall.h"
#include "game/world/world_holder.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_view.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "script/host/script_host.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

PresentationNeighbours g_table;
const PresentationNeighbours* g_base = nullptr;

bool waits(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// A finished step's errors go into the record's latches, so the close moves on.
void latch(PresentationRecord* r, int32_t first, int32_t second) {
  if (first != 0 && r->first_error == 0) r->first_error = first;
  if (second != 0 && r->second_error == 0) r->second_error = second;
}

// The view set itself comes from the course load's layout and goes with its close; the
// presentation only needs it to be there.
int view_bind(PresentationRecord* r) { return r->context->view_set != nullptr ? 0 : ZARN_ENODATA; }

int sound_setup(PresentationRecord* r, int32_t* pending) {
  int rc = sound_gameplay_load(static_cast<SoundSystem*>(r->sound), r->context);
  // Once the load has been asked, the sound system holds gameplay state the close must undo.
  *pending = (rc == 0 || waits(rc)) ? 1 : 0;
  return rc;
}

// A finished resumable step is 0 (its errors latched, so the close goes on), one still
// running 16 or its code.
int step_answer(PresentationRecord* r, int rc, const StepResult& res) {
  if (!res.done) return rc != 0 ? rc : ZARN_EBUSY;
  latch(r, res.error != 0 ? res.error : rc, res.error2);
  return 0;
}

int leaf_retire(PresentationRecord* r) {
  SoundWorld* w = product_sound_world();
  SoundSystem* s = w->owner != nullptr ? w->owner->system : nullptr;
  if (s == nullptr || !sound_world_holds(w)) return (w->busy.load() != 0 || w->update_running) ? ZARN_EBUSY : 0;
  StepResult res = {};
  return step_answer(r, sound_world_leaf_retire(s, w, &res), res);
}

bool nothing_to_unload(const SoundSystem* s) {
  const SoundWorldLoad* w = &s->world_load;
  return w->phase == 0 && w->unload_phase == 0 && !w->list_loaded && w->error == 0 && s->world_banks.state == 0 &&
         s->world_banks.error == 0;
}

int sound_close(PresentationRecord* r, uint32_t arg, int32_t* out) {
  SoundSystem* s = static_cast<SoundSystem*>(r->sound);
  StepResult res = {};
  switch (arg) {
    case 0: return leaf_retire(r);
    case 2: return step_answer(r, sound_gameplay_stop(s, &res), res);
    case 3: {
      int rc = sound_world_unload(s, &res);
      // Nothing left to unload (and no error to report) is the unload done.
      if (rc == ZARN_EINVAL && nothing_to_unload(s)) return 0;
      return step_answer(r, rc, res);
    }
    default: {
      const PresentationNeighbours* b = g_base;
      return b->op(b->context, r, PRESENT_SOUND_CLOSE, arg, out);
    }
  }
}

// No phase record is a phase with nothing to close.
int course_phase(PresentationRecord* r, int32_t* done) {
  GameplayContext* ctx = r->context;
  if (ctx->phase_record == nullptr) {
    *done = 1;
    return 0;
  }
  // A phase holding the script host leaves the host's pending load for the last close step.
  if (ctx->phase_record->host != nullptr) r->script_close = 1;
  CoursePhaseCloseResult res = {};
  int rc = course_phase_close(ctx, ctx->phase_record, &res);
  if (rc != 0) return rc;
  if (res.done) latch(r, res.error, res.second_error);
  *done = res.done ? 1 : 0;
  return 0;
}

// A host that is gone, or never had a loader, has no pending load to close.
int script_pending_close(PresentationRecord* r) {
  GameplayContext* ctx = r->context;
  ScriptHost* host = ctx->script_host != nullptr ? ctx->script_host
                     : ctx->module != nullptr    ? ctx->module->script_host
                                                 : nullptr;
  if (host == nullptr || host->loader == nullptr) return 0;
  FileStatus file = {};
  StepResult res = {};
  int rc = script_host_pending_load_close(host, &file, &res);
  return step_answer(r, rc, res);
}

int actor_pump(PresentationRecord* r) {
  GameModule* g = r->context->module;
  NativeActor* actor = g != nullptr && g->host != nullptr ? g->host->actor : nullptr;
  if (actor == nullptr) return ZARN_ENODATA;
  int error = 0;
  if (native_actor_pump(actor, &error)) return 0;
  return error != 0 ? error : ZARN_EIO;
}

// The options block must be there before the UI manager is made over it.
int options_read(PresentationRecord* r) {
  GameModule* g = r->context->module;
  GameDataService* data = g != nullptr && g->links != nullptr ? g->links->services.game_data : nullptr;
  if (data == nullptr) return ZARN_ENODATA;
  GameOptions* options = nullptr;
  int error = 0;
  if (!game_data_get_options(data, &options, &error)) return error != 0 ? error : ZARN_ENODATA;
  return options != nullptr ? 0 : ZARN_ENODATA;
}

// ---- the world snowfall and world jobs ----------------------------------------------------------

ProductWorldJobSite* site_of(const GameplayContext* g) {
  for (ProductWorldJobSite& s : product_state()->world_job_sites)
    if (s.gameplay == g) return &s;
  return nullptr;
}

// What the snowfall reads of the course: the module's sine table, the render settings'
// random source and base matrix, the session's and the view set's view counts.
int snow_world_fill(ProductWorldJobSite* s, GameplayContext* ctx) {
  WorldHolder* h = ctx->course_slots.open ? ctx->course_slots.world : nullptr;
  RenderSettings* rs = h != nullptr ? h->render_settings : nullptr;
  const CameraViewSet* views = static_cast<const CameraViewSet*>(ctx->view_set);
  if (ctx->module == nullptr || rs == nullptr || views == nullptr || ctx->session_link == nullptr) return ZARN_ENODATA;
  SnowfallWorld* w = &s->snow;
  w->sine = ctx->module->sine;
  w->particle_random = &rs->random;
  w->snow_state = &s->snow_state;
  memcpy(w->base_matrix, rs->base_matrix, sizeof w->base_matrix);
  // Snow falls against the up axis.
  w->fall_axis[0] = w->fall_axis[1] = w->fall_axis[3] = 0.0f;
  w->fall_axis[2] = -1.0f;
  w->neutral = 0;
  w->race_views = ctx->session_link->human_count < 0 ? 0u : (uint32_t)ctx->session_link->human_count;
  w->view_count = views->view_count < 0 ? 0u : (uint32_t)views->view_count;
  w->active_count = views->active_count < 0 ? 0u : (uint32_t)views->active_count;
  w->sets_ready = rs->course_live != 0 ? 1u : 0u;
  return 0;
}

int world_jobs_call(ProductWorldJobSite* s, PresentationRecord* r, PresentationOp op, uint32_t arg) {
  s->jobs.site.presentation = r;
  int handled = 0;
  int rc = world_jobs_presentation_op(&s->jobs, op, arg, &handled);
  return handled ? rc : ZARN_ENOTSUP;
}

// The site is made by the snowfall set-up, the first of the presentation's world steps; a
// failed set-up with nothing open gives it back.
int snowfall_setup(PresentationRecord* r) {
  GameplayContext* ctx = r->context;
  ProductWorldJobSite* s = site_of(ctx);
  bool made = false;
  if (s == nullptr) {
    s = site_of(nullptr);
    if (s == nullptr) return ZARN_ENOSPC;
    memset(s, 0, sizeof *s);
    made = true;
  }
  int rc = snow_world_fill(s, ctx);
  if (rc == 0) {
    s->gameplay = ctx;
    s->jobs.snow_world = &s->snow;
    rc = world_jobs_call(s, r, PRESENT_SNOWFALL_SETUP, 0);
  }
  if (rc != 0 && made && s->jobs.snowfall == nullptr) memset(s, 0, sizeof *s);
  return rc;
}

int world_job_setup(PresentationRecord* r, uint32_t arg) {
  if (arg > 2) return ZARN_ERANGE;
  ProductWorldJobSite* s = site_of(r->context);
  if (s == nullptr) return ZARN_ENODATA;
  return world_jobs_call(s, r, PRESENT_WORLD_JOB_SETUP, arg);
}

// A gameplay without a site opened nothing: its closes are done at once. The last
// world-job close that finds nothing left gives the site back.
int world_close(PresentationRecord* r, PresentationOp op, uint32_t arg) {
  if ((op == PRESENT_JOB_SLOT_RELEASE && arg > 2) || (op == PRESENT_WORLD_JOB_CLOSE && arg > 1)) return ZARN_ERANGE;
  ProductWorldJobSite* s = site_of(r->context);
  if (s == nullptr) return 0;
  int rc = world_jobs_call(s, r, op, arg);
  if (rc == 0 && op == PRESENT_WORLD_JOB_CLOSE && arg == 1) memset(s, 0, sizeof *s);
  return rc;
}

int presentation_op(void*, PresentationRecord* r, PresentationOp op, uint32_t arg, int32_t* out) {
  if (!product_presentation_op_ours(op) || (op == PRESENT_SOUND_CLOSE && arg == 1)) {
    const PresentationNeighbours* b = g_base;
    return b->op(b->context, r, op, arg, out);
  }
  if (r == nullptr || out == nullptr || r->context == nullptr) return ZARN_EINVAL;
  *out = 0;
  switch (op) {
    case PRESENT_VIEW_BIND: return view_bind(r);
    case PRESENT_SOUND_SETUP: return r->sound != nullptr ? sound_setup(r, out) : ZARN_EINVAL;
    case PRESENT_ACTOR_PUMP: return actor_pump(r);
    case PRESENT_OPTIONS_READ: return options_read(r);
    case PRESENT_COURSE_PHASE_CLOSE: return course_phase(r, out);
    case PRESENT_SCRIPT_PENDING_CLOSE: return script_pending_close(r);
    case PRESENT_SOUND_CLOSE: return (arg < 4 && (arg == 0 || r->sound != nullptr)) ? sound_close(r, arg, out) : ZARN_EINVAL;
    case PRESENT_SNOWFALL_SETUP: return snowfall_setup(r);
    case PRESENT_WORLD_JOB_SETUP: return world_job_setup(r, arg);
    case PRESENT_SNOWFALL_CLOSE:
    case PRESENT_JOB_SLOT_RELEASE:
    case PRESENT_WORLD_JOB_CLOSE: return world_close(r, op, arg);
    default: return 0;  // PRESENT_VIEW_CLOSE: nothing was bound beyond the view set
  }
}

}  // namespace

int product_presentation_op_ours(uint32_t op) {
  switch (op) {
    case PRESENT_VIEW_BIND:
    case PRESENT_SOUND_SETUP:
    case PRESENT_ACTOR_PUMP:
    case PRESENT_OPTIONS_READ:
    case PRESENT_COURSE_PHASE_CLOSE:
    case PRESENT_SCRIPT_PENDING_CLOSE:
    case PRESENT_VIEW_CLOSE:
    case PRESENT_SNOWFALL_SETUP:
    case PRESENT_WORLD_JOB_SETUP:
    case PRESENT_SNOWFALL_CLOSE:
    case PRESENT_JOB_SLOT_RELEASE:
    case PRESENT_WORLD_JOB_CLOSE:
    case PRESENT_SOUND_CLOSE: return 1;
    default: return 0;
  }
}

void product_presentation_install(ProductState* p) {
  if (p->gameplay_course.base != &g_table) g_base = p->gameplay_course.base;
  if (g_base == nullptr) g_base = presentation_neighbours_unbuilt();
  g_table.context = nullptr;
  g_table.op = presentation_op;
  p->gameplay_course.base = &g_table;
}
