/*
 * Drives one loader through a phase counter, then through a separate stage counter once the course
 * goes live. Begin copies the outside links and sets phase 1. Step, called repeatedly, then
 * advances at most one phase a call until it reports done, and the ready check confirms the result
 * and drops the job and worker links. Activation runs afterwards on its own block, with its own
 * error and cancel mark, and can be cancelled midway. Work outside the loader goes through the ops
 * table by way of the small wrappers at the top. The first error of the load or of the activation
 * is kept and stops its later steps.
 */
#include "game/course/gameplay_loader.h"

#include <string.h>

#include "game/course/course_load.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// The table is fetched again for each check, word or call and is not kept in the loader.
const GameplayLoadOps* ops() { return gameplay_load_ops(); }
int check(GameplayLoader* l, GameplayCheck which) { return gameplay_load_check(ops(), l, which); }
uintptr_t word(GameplayLoader* l, GameplayWord which) { return gameplay_load_word(ops(), l, which); }
int call(GameplayLoader* l, GameplayCall which, StepResult* out, uint32_t arg = 0) {
  // Clearing here lets callers reuse one StepResult across calls without reading a done or error
  // left by the previous one.
  step_result_clear(out);
  return gameplay_load_call(ops(), l, which, arg, out);
}

// Keeps the first failure: with step_error already 5, a later code 7 is dropped and 5 is returned.
// A zero rc with nothing latched returns 0.
int latch(GameplayLoader* l, int rc) {
  if (rc != 0 && l->step_error == 0) l->step_error = rc;
  return l->step_error != 0 ? l->step_error : rc;
}

bool all_zero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A loader counts as free only when all these fields are at rest, so a begin cannot overwrite a
// load that is running, failed, cancelled or not fully taken down. The link block is compared byte
// by byte, so one leftover link is enough to refuse.
bool in_use(const GameplayLoader* l) {
  const PlayersLoad& p = l->load.players;
  const PresentationRecord& r = l->presentation.record;
  return l->phase != 0 || l->cancelled || l->step_error != 0 || l->step_error2 != 0 ||
         l->load.link.context != nullptr || l->load.course.context != nullptr || l->load.course.state != 0 ||
         l->load.load_state != 0 || l->retire_state != 0 || p.course != nullptr || p.context != nullptr ||
         p.links != nullptr || p.state != 0 || p.cancelled || p.renderer_claimed || r.load != nullptr ||
         r.sound != nullptr || r.state != 0 || r.closing || r.open ||
         !all_zero(&l->links, sizeof(l->links)) || l->step_context.context != nullptr || l->roster != nullptr ||
         l->module_link_a != nullptr || l->module_link_b != nullptr;
}

// Reads the block as an array of pointers, which holds because the struct is nine pointers and
// nothing else; a member of another type would break this walk.
bool links_complete(const GameplayLoaderLinks* k) {
  void* const* w = reinterpret_cast<void* const*>(k);
  for (uint32_t i = 0; i < GAMEPLAY_LOADER_LINKS; ++i)
    if (w[i] == nullptr) return false;
  return true;
}

// Collects the outside words into the step context and starts the players load with it. Nothing in
// the step context changes until both the check and the source lookup have succeeded.
int phase2(GameplayLoader* l) {
  int rc = check(l, GAMEPLAY_CHECK_PHASE2);
  if (rc != 0) return rc;
  GameplayStepSources s{};
  rc = ops()->step_sources(ops()->context, l, &s);
  if (rc != 0) return rc;
  RiderStepContext& k = l->step_context;
  k = RiderStepContext{};  // words 0..2 stay zero: the race session fills them per step
  k.view = s.player_world;
  k.course_world = s.draw_context;
  k.course_record = s.settings;
  k.scene_record = s.settings_sub;
  k.world_path = l->load.region_record;
  k.context = l->load.link.context;
  k.session = nullptr;  // the players load puts the race session here
  k.module_gameplay = s.course_paths;
  k.profile = l->links.profile_state;
  k.session_state = l->links.session_state;
  k.control_table = s.event_setup;
  k.event_tables = s.event_fixed;
  k.loading_record = s.roster_a;
  k.loading_resources = s.roster_b;
  k.scoring = s.engine_state;
  k.rider_defaults = s.world_params;
  k.sound = s.surfaces;
  k.loading_input = s.script_instance;
  // The timing entries hold the addresses of the cells, not their values; with no cells all four
  // are null.
  for (uint32_t i = 0; i < 4; ++i) k.timing[i] = s.cells ? s.cells + i : nullptr;
  return players_load_begin(&l->load.players, &l->load.course, &k, &l->links, l->module_link_a, l->roster,
                            l->module_link_b);
}

// Brings the effect buckets to this course's script from whatever state they are in, then opens
// the menu skin. Word 0 opens and then attaches, 1 only attaches, and 2 goes straight to the skin.
int phase4(GameplayLoader* l) {
  if (!word(l, GW_SCRIPT_OPEN)) return ZARN_ENODATA;
  StepResult r;
  uintptr_t buckets = word(l, GW_BUCKETS);
  int rc = 0;
  if (buckets == 0) {
    rc = call(l, GC_EFFECT_BUCKETS_OPEN, &r);
    if (rc != 0) return rc;
    // Freshly opened buckets hold no script yet, so control falls into the attach below without
    // reading the word again.
    buckets = 1;
  }
  if (buckets == 1) {
    rc = call(l, GC_EFFECT_BUCKETS_ATTACH, &r);
    if (rc != 0) return rc;
  } else if (buckets != 2) {
    return ZARN_EBUSY;  // the buckets carry another course's script
  }
  rc = call(l, GC_MENU_SKIN_OPEN, &r);
  return rc;
}

}  // namespace



GameplayLoader* gameplay_loader_of(const Course* course) {
  if (course == nullptr || course->context == nullptr || course->context->course_slots.loader == nullptr)
    return nullptr;
  // The link is the first word of the course-load part, itself the loader's first member.
  auto* l = reinterpret_cast<GameplayLoader*>(course->context->course_slots.loader);
  // The slot may hold the loader of a different course, so the address of the loader's own course
  // must match before the pointer is handed out.
  return &l->load.course == course ? l : nullptr;
}

int gameplay_loader_begin(GameplayLoader* l, const GameplayLoaderBegin* b) {
  if (l == nullptr || b == nullptr || b->context == nullptr || b->world_holder == nullptr ||
      b->region_record == nullptr || b->links == nullptr || b->roster == nullptr || b->module_link_a == nullptr ||
      b->module_link_b == nullptr || b->identity_a == nullptr || b->identity_b == nullptr)
    return ZARN_EINVAL;
  // Tested before the first write, so a refused begin leaves a busy loader untouched.
  if (in_use(l)) return ZARN_EBUSY;
  GameplayContext* ctx = b->context;
  if (ctx->module == nullptr || b->links->context != ctx || !links_complete(b->links)) return ZARN_EINVAL;
  // The loader's begin is the one place the links are read from outside; the rest (the
  // services' words and the roster's count) are the neighbour's checks.
  l->links = *b->links;
  // These fields are filled before the check because the check receives only the loader, not the
  // begin block.
  l->roster = b->roster;
  l->module_link_a = b->module_link_a;
  l->module_link_b = b->module_link_b;
  int rc = check(l, GAMEPLAY_CHECK_BEGIN_LINKS);
  if (rc == 0) {
    rc = course_load_begin(&l->load, ctx, b->world_holder, b->region_record, b->links->sound_service,
                           b->links->script_resources, b->identity_a, b->identity_b);
  }
  if (rc != 0) {
    // Undoes the four assignments above, which in_use would otherwise see and answer the next
    // begin with ZARN_EBUSY.
    l->links = GameplayLoaderLinks{};
    l->roster = nullptr;
    l->module_link_a = nullptr;
    l->module_link_b = nullptr;
    return rc;
  }
  memcpy(l->identity_copy, b->identity_a, 16);
  memcpy(l->identity_copy + 16, b->identity_b, 12);
  l->presentation.record.context = ctx;
  // Set last, since a nonzero phase is what lets attach and step accept the loader.
  l->phase = 1;
  return 0;
}

int gameplay_loader_attach_job(GameplayLoader* l, GameplayModule* module) {
  // A job can be attached only after begin and before the course load finishes, while the phase is
  // still 1.
  if (l == nullptr || module == nullptr || l->phase != 1 || l->cancelled || l->step_error != 0) return ZARN_EINVAL;
  int rc = check(l, GAMEPLAY_CHECK_ATTACH);
  if (rc != 0) return rc;
  if (l->load.link.job != nullptr || l->load.load_state > 1 || l->load.link.retiring) return ZARN_EBUSY;
  // The module's header is its worker job (EngineProcess's first member).
  l->load.link.job = reinterpret_cast<const SourceJob*>(module);
  l->load.link.worker = reinterpret_cast<SourceWorker*>(word(l, GW_WORKER));
  return 0;
}

int gameplay_loader_step(GameplayLoader* l, int32_t* done) {
  if (l == nullptr || done == nullptr) return ZARN_EINVAL;
  *done = 0;
  // The check applies only with a job attached; a loader without one can be stepped directly.
  if (l->load.link.job != nullptr && check(l, GAMEPLAY_CHECK_STARTING) != 0) return ZARN_EPERM;
  if (l->phase == 0 || l->load.link.context == nullptr) return ZARN_EINVAL;
  if (l->cancelled || l->load.link.retiring) return ZARN_ECANCELED;
  if (l->step_error != 0) return l->step_error;
  int rc = 0;
  int32_t sub = 0;
  switch (l->phase) {
    case 1:
      rc = course_load_step(&l->load, &sub);
      if (rc != 0) return latch(l, rc);
      // The phase moves only when the sub-load reports done; otherwise the next call continues the
      // same phase.
      if (sub) l->phase = 2;
      return 0;
    case 2:
      rc = phase2(l);
      if (rc != 0) return latch(l, rc);
      l->phase = 3;
      return 0;
    case 3:
      rc = players_load_step(&l->load.players, &sub);
      if (rc != 0) return latch(l, rc);
      if (sub) l->phase = 4;
      return 0;
    case 4:
      rc = phase4(l);
      if (rc != 0) return latch(l, rc);
      l->phase = 5;
      return 0;
    case 5: {
      StepResult r;
      rc = call(l, GC_PRESENTATION_OPEN, &r);
      if (rc != 0) return latch(l, rc);
      l->phase = 6;
      return 0;
    }
    case 6: {
      StepResult r;
      rc = call(l, GC_PRESENTATION_LOAD_STEP, &r);
      if (rc != 0) return latch(l, rc);
      if (r.done) {
        l->phase = GAMEPLAY_PHASE_DONE;
        *done = 1;
      }
      return 0;
    }
    // Stepping a finished loader does no work and reports done again.
    case GAMEPLAY_PHASE_DONE: *done = 1; return 0;
    default: return latch(l, ZARN_EINVAL);
  }
}

int gameplay_loader_ready_check(GameplayLoader* l) {
  if (l == nullptr || l->load.link.job == nullptr || l->load.link.worker == nullptr) return ZARN_EINVAL;
  if (check(l, GAMEPLAY_CHECK_JOB_RUNNING) != 0) return ZARN_EBUSY;
  if (l->step_error != 0) return l->step_error;
  // A replay load is expected to wait in pending state 16, an ordinary one in 10; the other value
  // counts as not ready.
  uint32_t want = l->load.players.replay_requested ? GAMEPLAY_PENDING_REPLAY : GAMEPLAY_PENDING_NORMAL;
  if (l->cancelled || l->phase != GAMEPLAY_PHASE_DONE || word(l, GW_PRESENTATION_STATE) != PRESENT_STATE_DONE ||
      l->presentation.initial_phase != GAMEPLAY_INITIAL_PHASE_READY || word(l, GW_PENDING_STATE) != want ||
      l->load.link.context->presentation_record != &l->presentation.record ||
      check(l, GAMEPLAY_CHECK_READY_WORDS) != 0)
    return ZARN_EBUSY;
  // Success also detaches the job, so a second ready check finds no job and returns ZARN_EINVAL.
  return gameplay_loader_detach_job(l);
}

int gameplay_loader_detach_job(GameplayLoader* l) {
  if (l == nullptr || l->load.link.context == nullptr || l->load.link.job == nullptr || l->load.link.worker == nullptr)
    return ZARN_EINVAL;
  int rc = check(l, GAMEPLAY_CHECK_DETACH);
  if (rc != 0) return rc;
  if (check(l, GAMEPLAY_CHECK_JOB_RUNNING) != 0) return ZARN_EBUSY;
  if (l->load.error != 0) return l->load.error;
  if (l->load.load_state != COURSE_LOAD_DONE || l->load.course.state != COURSE_BUILT || l->load.link.retiring)
    return ZARN_EBUSY;
  // Both links go together and only after every test has passed, so a refusal leaves the job
  // attached and the call can be repeated.
  l->load.link.job = nullptr;
  l->load.link.worker = nullptr;
  return 0;
}

void gameplay_loader_report(const GameplayLoader* l, GameplayLoadReport* out) {
  if (out == nullptr) return;
  *out = GameplayLoadReport{};
  // The report is already zeroed here, so a null loader yields an all-zero report.
  if (l == nullptr) return;
  out->loader = l->phase;
  out->prefix = l->load.load_state;
  out->course = l->load.course.state;
  out->roster = l->load.players.state;
  out->post_menu = l->presentation.record.state;
  out->initial_phase = l->presentation.initial_phase;
}

// ---- the activation ----

namespace {

// The activation's calls stand in the call list in stage order, one a stage.
static_assert(GC_ACT_GO_LIVE - GC_ACT_FRONT_END_UNLOAD + 1 == GAMEPLAY_ACTIVATION_LAST);

// Stage 1 maps to the first activation call and stage 8 to seven entries later,
// GC_ACT_LEAF_RETIRE. Stage 0 has no call of its own, so the stage must be at least 1. Reordering
// the enum changes the order of activation.
GameplayCall activation_call(uint32_t stage) { return GameplayCall(GC_ACT_FRONT_END_UNLOAD + (stage - 1)); }

// Stores only the first error but returns the code just given.
int activation_latch(GameplayActivation* a, int rc) {
  if (a->error == 0) a->error = rc;
  return rc;
}

bool activation_args_ok(GameplayLoader* l) {
  GameplayContext* ctx = l->load.link.context;
  return ctx != nullptr && ctx->course_slots.open && ctx->module != nullptr;
}

}  // namespace

// Runs as many stages as it can in one call. A busy stage leaves the counter where it is, so the
// next call issues the same neighbour call again; another failure is latched and ends the
// activation.
int gameplay_activation_step(GameplayLoader* l, int32_t* done) {
  if (l == nullptr || done == nullptr || !activation_args_ok(l)) return ZARN_EINVAL;
  *done = 0;
  GameplayActivation* a = &l->activation;
  if (a->stage == 0) {
    int rc = check(l, GAMEPLAY_CHECK_ACTIVATION_HANDOVER);
    // A refused handover is not latched and the stage stays 0, so the whole check is made again
    // next time.
    if (rc != 0) return rc;
    a->script_host = l->load.script_host;
    a->sound_system = l->links.sound_system;
    a->stage = 1;
  }
  if (a->cancelled) return ZARN_ECANCELED;
  if (a->error != 0) return a->error;
  // The script host and sound system must still be those recorded at stage 0; a swap between calls
  // stops the activation with ZARN_EBUSY, which is not latched.
  if (check(l, GAMEPLAY_CHECK_ACTIVATION_CALL) != 0 || a->script_host != l->load.script_host ||
      a->sound_system != l->links.sound_system)
    return ZARN_EBUSY;
  while (a->stage <= GAMEPLAY_ACTIVATION_LAST) {
    StepResult r;
    GameplayCall which = activation_call(a->stage);
    int rc = call(l, which, &r);
    bool resumable = which == GC_ACT_LEAF_RETIRE || which == GC_ACT_SOUND_START;
    // A resumable call may return 0 while unfinished; turning that into ZARN_EBUSY keeps the stage
    // from advancing early.
    if (rc == 0 && resumable && !r.done) rc = ZARN_EBUSY;
    // The flag outlives this call and tells the cancel that a retire is under way and must be
    // finished.
    if (which == GC_ACT_LEAF_RETIRE) a->leaf_retiring = rc == 0 ? 0 : 1;
    if (which == GC_ACT_SOUND_START) a->sound_starting = rc == 0 ? 0 : 1;
    if (rc == ZARN_EBUSY && which == GC_ACT_SOUND_START) return rc;  // the sound start runs
    if (rc == ZARN_EBUSY) return rc;
    if (rc != 0) {
      // A hard failure is not work in progress, so the flag is dropped and a cancel will not
      // resume it.
      if (which == GC_ACT_LEAF_RETIRE) a->leaf_retiring = 0;
      if (which == GC_ACT_SOUND_START) a->sound_starting = 0;
      return activation_latch(a, rc);
    }
    // A call can return 0 and still leave an error in its result; that also stops the activation
    // at this stage.
    if (r.error != 0) return activation_latch(a, r.error);
    a->stage++;
  }
  // Back at stage 0, a later cancel finds nothing to undo and reports done at once.
  l->activation = GameplayActivation{};
  *done = 1;
  return 0;
}

// Finishes whatever resumable work was in flight, then clears the block. It may return ZARN_EBUSY
// and must then be called again; the cancelled mark keeps the activation from stepping meanwhile.
int gameplay_activation_cancel(GameplayLoader* l, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (l == nullptr || result == nullptr || !activation_args_ok(l)) return ZARN_EINVAL;
  GameplayActivation* a = &l->activation;
  if (a->stage == 0) {
    *a = GameplayActivation{};
    result->done = 1;
    return 0;
  }
  if (!a->cancelled) {
    a->cancelled = 1;
    result->error = a->error;
  }
  StepResult r;
  if (a->leaf_retiring) {
    // The leaf retire is driven to its end with the same call the activation uses, while the sound
    // start below has a cancel call of its own.
    int rc = call(l, GC_ACT_LEAF_RETIRE, &r);
    if (rc != 0) return rc;
    if (!r.done) return ZARN_EBUSY;
    // Cleared as soon as this part is done, so a repeated cancel goes on to the sound start
    // without retiring the leaf twice.
    a->leaf_retiring = 0;
    if (r.error != 0 && a->error2 == 0) a->error2 = r.error;
  }
  if (a->sound_starting) {
    int rc = call(l, GC_ACT_SOUND_START_CANCEL, &r);
    if (rc != 0) return rc;
    if (!r.done) return ZARN_EBUSY;
    a->sound_starting = 0;
    if (r.error != 0 && a->error2 == 0) a->error2 = r.error;
  }
  // The errors are copied out before the block is reset, which would lose them.
  result->done = 1;
  result->error = a->error;
  result->error2 = a->error2;
  *a = GameplayActivation{};
  return 0;
}

int gameplay_activation_cancel_code(GameplayLoader* l) {
  StepResult r;
  // A finished cancel returns the activation's own first error, so a nonzero code need not mean
  // the cancel failed. An unfinished or refused one returns the cancel's code, and error2 is not
  // passed on.
  int rc = gameplay_activation_cancel(l, &r);
  return r.done ? r.error : rc;
}
