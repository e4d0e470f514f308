// Releasing what the course phase record holds: the event operation, speech, the sound
// request, the script operation, the session commits, the script slots and the host.
//
// Every teardown runs this close, so it must end: a wait (11 or 16) is answered and
// retried next call, while any other failure is latched and the step counts as finished.
#include <string.h>

#include "game/loop/course_phase_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Arguments for speech_release_run, which run_on_owner can hand on only as one void pointer. The
// struct sits on the caller's stack, so the owner call has to have finished before it returns.
struct SpeechRelease {
  GameplayContext* ctx;
  CoursePhase* record;
  uint32_t mode;
  StepResult* out;
  int rc;
};

void speech_release_run(void* p) {
  SpeechRelease* a = static_cast<SpeechRelease*>(p);
  CoursePhase* r = a->record;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  AudioServices* sound = n->sound_system(n->context, a->ctx);
  if (sound == nullptr) {
    a->rc = ZARN_ENODATA;
    return;
  }
  // Word 1 marks a release already started. Mode 0 starts one only while music 401 is active,
  // other modes only if word 0 is set; with neither, the step is done with nothing called.
  if (r->release_words[1] == 0) {
    bool start = a->mode == 0 ? n->music_401_active(n->context, sound) == 1 : r->release_words[0] != 0;
    if (!start) {
      a->out->done = 1;
      return;
    }
    // Marked before the call so that a retry goes straight to the service. Testing the start
    // condition again could drop a half-finished release once the music has stopped.
    r->release_words[1] = 1;
  }
  a->rc = n->speech_release(n->context, sound, &r->release_words[0], a->mode, a->out);
  // Both words stay set while the release is pending, because release_work uses them to see that
  // it must come back.
  if (a->out->done) {
    r->release_words[0] = 0;
    r->release_words[1] = 0;
  }
}

struct SoundFinish {
  GameplayContext* ctx;
  CoursePhase* record;
  StepResult* out;
  int rc;
};

void sound_finish_run(void* p) {
  SoundFinish* a = static_cast<SoundFinish*>(p);
  const CoursePhaseNeighbours* n = course_phase_ops(a->record);
  AudioServices* sound = n->sound_system(n->context, a->ctx);
  a->rc = sound == nullptr ? ZARN_ENODATA : n->sound_request_finish(n->context, sound, a->out);
}

// The common end of one release: 16 (or the wait code) while pending; a failure is
// latched and ends the step.
int release_answer(CoursePhase* r, int rc, const StepResult* res, bool* finished) {
  // Errors in the result are latched even when the step is still pending.
  course_phase_latch(&r->first_error, &r->second_error, res->error, res->error2);
  *finished = true;
  // A done step ends here whatever rc says. With done 0, an rc of 5 is latched and finishes the
  // step, 11 is handed back as it is, and 0 becomes 16.
  if (res->done) return 0;
  if (rc != 0 && !course_phase_waits(rc)) {
    course_phase_latch(&r->first_error, &r->second_error, rc, 0);
    return 0;
  }
  *finished = false;
  return rc != 0 ? rc : ZARN_EBUSY;
}

}  // namespace

int course_phase_release_speech(GameplayContext* ctx, CoursePhase* r, uint32_t mode, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr || r == nullptr || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->module->links->services.draw_context == nullptr) {
    return ZARN_EINVAL;
  }
  // Nothing was started, so mode 1 can finish without going to the owner thread.
  if (mode == 1 && r->release_words[0] == 0 && r->release_words[1] == 0) {
    out->done = 1;
    return 0;
  }
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  SpeechRelease args{ctx, r, mode, out, 0};
  int status = 0;
  if (n->run_on_owner(n->context, ctx, speech_release_run, &args, &status) != 1) {
    int code = status != 0 ? status : ZARN_EIO;
    // release_answer ignores the return code of a done step, so the code also goes into error2,
    // where it still gets latched.
    if (out->done) out->error2 = code;
    return code;
  }
  return args.rc;
}

// Releases in a fixed order, each guarded by its own pending mark. The mark is cleared only when
// its step has finished, so a call after a wait skips what is already released and resumes at the
// step that waited.
int course_phase_release_work(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr) return ZARN_EINVAL;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  // Taken over before any release runs, so a set-up failure is reported ahead of the errors that
  // the teardown itself produces.
  if (r->setup_error != 0 && r->first_error == 0) r->first_error = r->setup_error;
  bool finished = false;
  if (r->event_end_pending) {
    StepResult res{};
    int rc = n->event_end(n->context, ctx, r, &res);
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) return rc;
    r->event_end_pending = 0;
  }
  if (r->release_words[0] != 0 || r->release_words[1] != 0) {
    StepResult res{};
    int rc = course_phase_release_speech(ctx, r, 1, &res);
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) return rc;
    // speech_release_run clears these only when done. Clearing them here as well covers a latched
    // failure, which would otherwise be tried again on the next call.
    r->release_words[0] = 0;
    r->release_words[1] = 0;
  }
  if (r->sound_request_pending) {
    StepResult res{};
    SoundFinish args{ctx, r, &res, 0};
    int status = 0;
    int rc = n->run_on_owner(n->context, ctx, sound_finish_run, &args, &status) == 1
                 ? args.rc
                 : (status != 0 ? status : ZARN_EIO);
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) return rc;
    r->sound_request_pending = 0;
  }
  if (r->script_op.active) {
    StepResult res{};
    int rc = n->operation_finish(n->context, &r->script_op, &res);
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) return rc;
    r->script_op.active = 0;
  }
  return 0;
}

// Part 0 commits the reset, part 1 the opponents' fill. The position is not kept: after a wait in
// part 1 the next call runs reset_commit again before it reaches the fill.
int course_phase_commit_session(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr) return ZARN_EINVAL;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  for (uint32_t part = 0; part < 2; part++) {
    StepResult res{};
    int rc = part == 0 ? n->reset_commit(n->context, ctx, &res) : n->fill_commit(n->context, ctx, r, r->fill_result, &res);
    bool finished = false;
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) {
      if (r->first_error == 0 && r->second_error == 0) r->retry_wanted = 1;
      return rc;
    }
    if (part == 1) r->fill_result = 0;
  }
  return 0;
}

namespace {

// Outside an event the close may always run. Inside one it needs close_hold and then a fitting
// state; a state that is not valid counts as 0 and leaves only the last test, which is for the
// context's own record.
bool close_may_run(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  if (!n->in_event(n->context, ctx)) return true;
  if (ctx->close_hold == 0) return false;
  uint32_t state = ctx->state_valid ? ctx->current : 0;
  if (state == 1 || state == 10) return true;
  if ((state == 11 || state == 14) && r->script_step) return true;
  return r == ctx->phase_record && course_phase_close_allowed(ctx);
}

// Copies the latched errors out before clearing them. Slot 0 is restored too, so the next close of
// this record starts from the beginning.
void close_report(CoursePhase* r, CoursePhaseCloseResult* out) {
  out->done = 1;
  out->error = r->first_error;
  out->second_error = r->second_error;
  out->retry = r->first_error == 0 && r->second_error == 0 && r->retry_wanted ? 1 : 0;
  r->first_error = 0;
  r->second_error = 0;
  r->setup_error = 0;
  r->retry_wanted = 0;
  r->close_slot = 0;
}

}  // namespace

int course_phase_close(GameplayContext* ctx, CoursePhase* r, CoursePhaseCloseResult* out) {
  if (out == nullptr || r == nullptr) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  r->retry_wanted = 0;
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  // Without a host there are no session commits and no slots to run, only the record's own pending
  // work.
  if (r->host == nullptr) {
    int rc = course_phase_release_work(ctx, r);
    if (rc != 0) return rc;
    close_report(r, out);
    return 0;
  }
  if (!close_may_run(ctx, r)) return ZARN_EBUSY;
  if (ctx->busy_word != 0 || ctx->one_entry_phase != 0 || ctx->one_stage != 0) return ZARN_EBUSY;
  // Checked before anything is released, so a record with a foreign host is refused with its
  // pending work untouched.
  if (r->host != ctx->script_host) return ZARN_EINVAL;
  int rc = course_phase_release_work(ctx, r);
  if (rc != 0) return rc;
  rc = course_phase_commit_session(ctx, r);
  if (rc != 0) return rc;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  // close_slot lives in the record: a wait at slot 2 resumes at slot 2 on the next call. A slot
  // that fails is latched and passed over, so the loop still reaches 4.
  while (r->close_slot < 4) {
    StepResult res{};
    rc = n->slot_run_self(n->context, r->host, r->close_slot, &res);
    bool finished = false;
    rc = release_answer(r, rc, &res, &finished);
    if (!finished) return rc;
    r->close_slot++;
  }
  rc = course_phase_return_host(ctx, r);
  if (course_phase_waits(rc)) return rc;
  if (rc != 0) {
    // The host is no longer the module's, or holds no borrow: there is nothing to give
    // back, and keeping the pointer would hold every later teardown.
    course_phase_latch(&r->first_error, &r->second_error, rc, 0);
    r->host = nullptr;
  }
  close_report(r, out);
  return 0;
}
