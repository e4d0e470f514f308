// The gameplay module's course entries: its load, activation and retire over the one
// loader the record holds, and the presentation's operations that reach the loader.
#include <stddef.h>
#include <string.h>

#include "game/course/course_load.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "host/common/status.h"

namespace {

GameplayModuleCourse* record(void* c, GameplayModule* m) {
  auto* r = static_cast<GameplayModuleCourse*>(c);
  return r != nullptr && m != nullptr && r->module == m ? r : nullptr;
}

int load_prepare(void* c, GameplayModule* m) {
  auto* r = static_cast<GameplayModuleCourse*>(c);
  if (r == nullptr || m == nullptr || r->begin_words == nullptr) return ZARN_EINVAL;
  if (r->module != nullptr) return ZARN_EBUSY;  // one gameplay module at a time
  GameplayLoaderBegin b{};
  int rc = r->begin_words(r, m, &b);
  if (rc != 0) return rc;
  rc = gameplay_loader_begin(&r->loader, &b);
  if (rc != 0) return rc;
  r->module = m;
  r->loader.presentation.record.neighbours = &r->presentation;
  rc = gameplay_loader_attach_job(&r->loader, m);
  if (rc != 0) {
    // Nothing ran yet: the load's begin is all there is to undo.
    if (r->loader.load.link.context != nullptr) r->loader.load.link.context->course_slots.loader = nullptr;
    memset(&r->loader, 0, sizeof(r->loader));
    r->module = nullptr;
  }
  return rc;
}

int load_step(void* c, GameplayModule* m, int32_t* done, GameplayLoadReport* report) {
  GameplayModuleCourse* r = record(c, m);
  if (r == nullptr || done == nullptr) return ZARN_EINVAL;
  int rc = gameplay_loader_step(&r->loader, done);
  if (report != nullptr) {
    GameplayLoadReport keep = *report;
    gameplay_loader_report(&r->loader, report);
    // The course phase's words are the course phase's own.
    report->phase_state = keep.phase_state;
    report->entry = keep.entry;
    report->update = keep.update;
    report->script_entry = keep.script_entry;
    report->roster_rebuild = keep.roster_rebuild;
    report->construction = keep.construction;
    report->reset = keep.reset;
  }
  return rc;
}

int load_complete(void* c, GameplayModule* m) {
  GameplayModuleCourse* r = record(c, m);
  return r != nullptr ? gameplay_loader_ready_check(&r->loader) : ZARN_EINVAL;
}

int activation_step(void* c, GameplayModule* m, int32_t* done) {
  GameplayModuleCourse* r = record(c, m);
  return r != nullptr ? gameplay_activation_step(&r->loader, done) : ZARN_EINVAL;
}

// The module close: no load step runs once cancelled; the retire is called until done,
// and only then is the loader zeroed.
int context_destroy(void* c, GameplayModule* m) {
  auto* r = static_cast<GameplayModuleCourse*>(c);
  if (r == nullptr || m == nullptr) return ZARN_EINVAL;
  if (r->module == nullptr) return 0;  // no load was begun
  if (r->module != m) return ZARN_EINVAL;
  r->loader.cancelled = 1;
  StepResult result;
  int rc = gameplay_module_retire(&r->loader, &result);
  if (!result.done) return rc != 0 ? rc : ZARN_EBUSY;
  memset(&r->loader, 0, sizeof(r->loader));
  r->module = nullptr;
  return result.error != 0 ? result.error : result.error2;
}

GameplayLoader* loader_of_record(PresentationRecord* p) {
  if (p == nullptr) return nullptr;
  auto* part = reinterpret_cast<GameplayLoaderPresentation*>(p);
  return reinterpret_cast<GameplayLoader*>(reinterpret_cast<uint8_t*>(part) -
                                           offsetof(GameplayLoader, presentation));
}

}  // namespace

void gameplay_module_course_fill(GameplayModuleNeighbours* out, GameplayModuleCourse* course) {
  if (out == nullptr) return;
  out->context = course;
  out->load_prepare = load_prepare;
  out->load_step = load_step;
  out->load_complete = load_complete;
  out->activation_step = activation_step;
  out->context_destroy = context_destroy;
  if (course != nullptr) {
    course->presentation.context = course;
    course->presentation.op = gameplay_presentation_op;
  }
}

int gameplay_presentation_op_ours(PresentationOp op) {
  return op == PRESENT_WORLD_HOLDER_GONE || op == PRESENT_LOAD_RECORD_CLOSE || op == PRESENT_PLAYERS_RETIRE;
}

// The presentation's operations on the loader's records; the rest go to base. Only a
// record embedded in the course record's loader reaches the loader.
int gameplay_presentation_op(void* c, PresentationRecord* p, PresentationOp op, uint32_t arg, int32_t* out) {
  auto* r = static_cast<GameplayModuleCourse*>(c);
  if (r == nullptr || p == nullptr || out == nullptr) return ZARN_EINVAL;
  if (!gameplay_presentation_op_ours(op)) {
    const PresentationNeighbours* base = r->base != nullptr ? r->base : presentation_neighbours_unbuilt();
    return base->op(base->context, p, op, arg, out);
  }
  GameplayLoader* l = loader_of_record(p);
  if (l != &r->loader) return ZARN_EINVAL;
  *out = 0;
  switch (op) {
    case PRESENT_WORLD_HOLDER_GONE: {
      // The presentation's last close stage waits for the world close of the retire.
      GameplayContext* ctx = p->context;
      *out = ctx == nullptr || ctx->course_slots.world == nullptr ? 1 : 0;
      return 0;
    }
    case PRESENT_LOAD_RECORD_CLOSE: {
      CourseLoadRecord* load = &l->presentation.load;
      if (load->busy) return ZARN_EBUSY;
      *load = CourseLoadRecord{};
      return 0;
    }
    default: {
      PlayersLoad* players = &l->load.players;
      if (players->course == nullptr && players->context == nullptr) {
        *out = 1;
        return 0;
      }
      int rc = players_load_close(players);
      *out = players->course == nullptr && players->context == nullptr ? 1 : 0;
      return rc;
    }
  }
}
