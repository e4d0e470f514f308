// The gameplay loader's checks of the records outside it: the module and its services, the
// threads, the worker that runs the load job, the context's state words and the
// presentation. A record whose owner is not built counts as absent and passes.
#include "files/boot/boot_neighbours.h"
#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "game/course/course_checks.h"
#include "game/course/gameplay_checks.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "host/services/source_worker.h"

namespace {

GameplayContext* ctx_of(GameplayLoader* l) { return l != nullptr ? l->load.link.context : nullptr; }

SourceWorker* loading_worker(const GameplayContext* g) {
  const GameModule* m = g->module;
  return m->links != nullptr && m->links->loop != nullptr ? m->links->loop->source : nullptr;
}

bool pending_ok(GameplayLoader* l, const GameplayContext* g) {
  uint32_t want = l->load.players.replay_requested ? GAMEPLAY_PENDING_REPLAY : GAMEPLAY_PENDING_NORMAL;
  return g->pending == want;
}

}  // namespace

int gameplay_check_run(GameplayLoader* l, GameplayCheck which) {
  // The begin's check runs before the course load links the context: the link block's
  // context is the one being begun.
  GameplayContext* g = l != nullptr && which == GAMEPLAY_CHECK_BEGIN_LINKS && ctx_of(l) == nullptr ? l->links.context
                                                                                                    : ctx_of(l);
  if (g == nullptr || g->module == nullptr) return ZARN_EINVAL;
  GameModule* m = g->module;
  ModuleServices* s = course_module_services(g);
  switch (which) {
    case GAMEPLAY_CHECK_BEGIN_LINKS:
      if (s == nullptr || s->game_data == nullptr || l->links.game_data != (void*)s->game_data) return ZARN_EINVAL;
      if (l->roster == nullptr || m->script_host == nullptr) return ZARN_EINVAL;
      return 0;
    case GAMEPLAY_CHECK_ATTACH: {
      SourceWorker* w = loading_worker(g);
      if (w == nullptr) return ZARN_EINVAL;
      if (!course_on_engine_thread(g)) return ZARN_EPERM;
      if (source_worker_current_job(w) != nullptr) return ZARN_EBUSY;
      return 0;
    }
    case GAMEPLAY_CHECK_STARTING: return gameplay_module_starting_check(g) ? 0 : ZARN_EPERM;
    case GAMEPLAY_CHECK_PHASE2: {
      if (s == nullptr || s->game_data == nullptr) return ZARN_EINVAL;
      ProfileState* profile = nullptr;
      SessionState* session = nullptr;
      int rc = game_data_get_state(s->game_data, &profile, &session);
      if (rc != 0) return rc;
      // The states the players load reads must be the ones handed over at begin.
      if ((void*)profile != l->links.profile_state || (void*)session != l->links.session_state) return ZARN_EINVAL;
      return 0;
    }
    case GAMEPLAY_CHECK_READY_WORDS: return m->gameplay_context == g ? 0 : ZARN_EBUSY;
    case GAMEPLAY_CHECK_JOB_RUNNING: {
      SourceWorker* w = l->load.link.worker;
      if (w == nullptr || w != loading_worker(g)) return ZARN_EBUSY;
      // The worker clears its current job when the job ends; read from the engine thread.
      return source_worker_current_job(w) == l->load.link.job ? ZARN_EBUSY : 0;
    }
    case GAMEPLAY_CHECK_DETACH:
      if (s == nullptr) return ZARN_EINVAL;
      return course_on_engine_thread(g) ? 0 : ZARN_EPERM;
    case GAMEPLAY_CHECK_ACTIVATION_HANDOVER: {
      const WorldHolder* h = g->course_slots.world;
      const PresentationRecord* p = &l->presentation.record;
      if (m->gameplay_context != g || !p->open || p->closing || l->cancelled || s == nullptr || h == nullptr ||
          h->render_settings == nullptr || s->renderer == nullptr || s->texts == nullptr ||
          s->file_service == nullptr || g->script_host == nullptr || g->transition_busy || g->overlay_closing)
        return ZARN_ENOTSUP;
      if (p->load == nullptr || l->load.players.context != g) return ZARN_ENODATA;
      // A normal load hands over the course's own script host; either kind its pending state.
      if (!pending_ok(l, g)) return ZARN_ENOTSUP;
      if (!l->load.players.replay_requested && g->script_host != l->load.script_host) return ZARN_ENOTSUP;
      // The render settings draw through the services' own draw context.
      if (h->render_settings->bound != s->draw_context) return ZARN_ENODATA;
      return 0;
    }
    case GAMEPLAY_CHECK_ACTIVATION_CALL:
      return l->presentation.record.open && !l->presentation.record.closing && !l->cancelled ? 0 : ZARN_EBUSY;
    case GAMEPLAY_CHECK_RETIRE_CALL:
      if (s == nullptr || m->host == nullptr || s->file_service == nullptr) return ZARN_EINVAL;
      if (!course_on_engine_thread(g) || !course_on_file_thread(g)) return ZARN_EPERM;
      return 0;
    case GAMEPLAY_CHECK_RETIRE_MERGE: return 0;  // no bucket merge is built: never merging
    case GAMEPLAY_CHECK_RETIRE_IDLE:
      if (gameplay_context_busy(g) || g->replay_restore_hold[0] || g->replay_restore_hold[1] ||
          l->activation.sound_starting)
        return ZARN_EBUSY;
      return 0;
    default: return ZARN_EINVAL;
  }
}

int gameplay_check_entry(void*, GameplayLoader* l, GameplayCheck which) { return gameplay_check_run(l, which); }
