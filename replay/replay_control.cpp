/*
 * Creates, sets up, queries and tears down the replay control held by a gameplay. Creation borrows
 * the input port of the session's first rider, wraps it in an input source, attaches a control
 * around it and mounts the demo archive if there is one. Most later calls reach the control
 * through one shared check of its readiness and its binding to the gameplay and session. The demo
 * set is built in numbered stages whose errors stay latched until a close clears them. Closing
 * frees the demo set and keeps the control; destroying closes first, then gives back the source
 * and the archive. Both are refused while an operation is running.
 */
#include "replay/replay_control.h"

#include <stdlib.h>
#include <string.h>

#include "files/file_service.h"
#include "files/mounted_archive.h"
#include "game/loop/race_session.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/record/rider_record.h"
#include "files/gamedata/game_data.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

ReplayControl* control_of(GameplayContext* g) { return static_cast<ReplayControl*>(g->replay_control); }

const char kDemoArchive[] = "|data\\missions\\playback.big";

// A file status as the control answers it: its own code when it carries one.
int status_code(const FileStatus& st) {
  if (st.code != 0) return st.code;
  switch (st.kind) {
    case FILE_STATUS_BAD_REQUEST: return ZARN_EINVAL;
    case FILE_STATUS_SYSTEM: return ZARN_ENOMEM;
    case FILE_STATUS_READ_FAILED: return ZARN_EIO;
    case FILE_STATUS_UNSUPPORTED: return ZARN_ENOTSUP;
    case FILE_STATUS_UNAVAILABLE: return ZARN_EIO;
    case FILE_STATUS_SYNC_REFUSED: return ZARN_EAGAIN;
    // A status without a code or a case of its own, even a successful one, ends up here, so
    // callers test for success first.
    default: return ZARN_EIO;
  }
}

// Runs one archive job to its end on the calling thread.
int run_archive_job(FileService* files, FileJob* job) {
  if (!file_service_submit(files, job)) return status_code(job->status);
  int32_t wait_error = 0;
  bool waited = file_service_wait(files, job, &wait_error);
  FileFinishResult result = {};
  int rc = file_service_finish_status(files, job, &result);
  // The wait's error is reported before the finish's, and ZARN_EIO stands in when neither names
  // one.
  if (!waited || rc != 0 || !result.retired) return wait_error != 0 ? wait_error : (rc != 0 ? rc : ZARN_EIO);
  // The mount reads its archive handle from the job's status, so the final result has to be copied
  // back.
  job->status = result.status;
  return result.status.kind == FILE_STATUS_OK && result.status.code == 0 ? 0 : status_code(result.status);
}

// The demo archive when a mounted archive holds its member; none when none does.
int demo_archive_mount(FileService* files, MountedArchive** out) {
  *out = nullptr;
  uint32_t size = 0;
  FileStatus st = {};
  if (!file_service_query_size(files, nullptr, kDemoArchive, &size, &st)) {
    // A missing member is a normal outcome: 0 with *out null, and creation goes on without an
    // archive.
    if (st.kind == FILE_STATUS_NOT_FOUND && st.code == 0) return 0;
    return status_code(st);
  }
  FileJob job = {};
  job.kind = FILE_JOB_MOUNT;
  job.priority = 100;
  job.target = kDemoArchive;
  job.name = "";
  int rc = run_archive_job(files, &job);
  // The handle is passed on even when rc is an error, so that the caller can unmount it.
  if (job.status.archive != nullptr) *out = static_cast<MountedArchive*>(job.status.archive);
  return rc;
}

int demo_archive_unmount(FileService* files, void* archive) {
  FileJob job = {};
  job.kind = FILE_JOB_UNMOUNT;
  job.priority = 100;
  job.target = archive;
  return run_archive_job(files, &job);
}

}  // namespace

int replay_control_create(GameplayContext* gameplay, const ReplayControlServices* services) {
  if (gameplay == nullptr || !gameplay->initialised || gameplay->session_link == nullptr) return ZARN_EINVAL;
  RaceSession* session = gameplay->session_link;
  if (gameplay->replay_control != nullptr || session->reset.stage != 0) return ZARN_EBUSY;
  if (services == nullptr || services->files == nullptr || services->set == nullptr) return ZARN_ENODATA;
  Rider* rider = session->rider_count > 0 ? session->riders[0] : nullptr;
  if (rider == nullptr || rider->select.port_binding == nullptr) return ZARN_ENODATA;
  InputMapSet* set = services->set;
  uint32_t port = INPUT_MAP_SET_PORTS;
  // The rider may point at the set's own binding or at the one in its table. The loop does not
  // stop at a match, so the highest matching port wins; a port still at INPUT_MAP_SET_PORTS means
  // none was found.
  for (uint32_t i = 0; i < INPUT_MAP_SET_PORTS; i++)
    if (rider->select.port_binding == &set->bindings[i] || rider->select.port_binding == set->table[i]) port = i;
  if (port == INPUT_MAP_SET_PORTS) return ZARN_ENODATA;
  InputPortBinding* binding = nullptr;
  int rc = input_map_set_acquire_port(set, port, &binding);
  if (rc != 0) return rc;
  ReplayInputSource* source = nullptr;
  // The binding's address serves as its id, and the source and the control are given the same
  // value.
  const uint64_t id = (uint64_t)(uintptr_t)binding;
  rc = replay_source_create(set, id, port, &source);
  if (rc != 0) {
    // No source exists yet to give the port back, so it is released directly; from here on
    // releasing the source does it.
    input_map_set_release_port(set);
    return rc;
  }
  rc = replay_control_attach(gameplay, session, rider, services->files, id, source);
  if (rc != 0) {
    replay_source_release(&source);  // gives the binding back
    return rc;
  }
  ReplayControl* c = control_of(gameplay);
  c->game_data = services->game_data;
  // While the archive is being mounted, replay_control_check answers ZARN_EBUSY, so no entry point
  // that uses it can work on a half-made control.
  c->ready = 0;
  MountedArchive* archive = nullptr;
  rc = demo_archive_mount(services->files, &archive);
  c->demo_archive = archive;
  if (rc != 0) {
    if (archive != nullptr) demo_archive_unmount(services->files, archive);
    // Cleared so that the destroy below does not unmount the archive a second time.
    c->demo_archive = nullptr;
    // The destroy goes through the same check and would be refused with ready at 0. Its own result
    // is dropped, and the caller gets the mount's error.
    c->ready = 1;
    StepResult r;
    replay_control_destroy(gameplay, &r);
    return rc;
  }
  c->ready = 1;
  return 0;
}

// On success the control takes over the caller's source reference; on failure the caller still
// owns it. The gameplay and the source are written only after the last step that can fail, so a
// refusal leaves both unchanged.
int replay_control_attach(GameplayContext* gameplay, RaceSession* session, Rider* bound_rider, void* file_service,
                          uint64_t binding_id, ReplayInputSource* source) {
  if (gameplay == nullptr || session == nullptr || source == nullptr || !gameplay->initialised) return ZARN_EINVAL;
  if (gameplay->replay_control != nullptr) return ZARN_EBUSY;
  if (bound_rider == nullptr || file_service == nullptr) return ZARN_ENODATA;
  // Zeroed memory already means no operation, mode none and set-up stage 0.
  auto* c = static_cast<ReplayControl*>(calloc(1, sizeof(ReplayControl)));
  if (c == nullptr) return ZARN_ENOMEM;
  c->gameplay = gameplay;
  c->session = session;
  c->bound_rider = bound_rider;
  c->file_service = file_service;
  c->binding_id = binding_id;
  c->source = source;
  c->demo_index = -1;
  c->demo_capacity = REPLAY_CONTROL_DEMOS;
  snapshot_stream_init(&c->stream);
  c->ready = 1;
  source->queue.session = session;
  gameplay->replay_control = c;
  gameplay->replay_source = &source->queue;
  return 0;
}

int replay_control_check(GameplayContext* gameplay, ReplayControl** out) {
  if (gameplay == nullptr || out == nullptr || !gameplay->initialised || gameplay->replay_control == nullptr)
    return ZARN_EINVAL;
  ReplayControl* c = control_of(gameplay);
  // A control stays tied to the session it was made for: once the gameplay links another one, this
  // check refuses it.
  if (!c->ready || c->gameplay != gameplay || c->session != gameplay->session_link) return ZARN_EBUSY;
  *out = c;
  return 0;
}

// Each stage raises setup_state only after its own work succeeded, so a repeated call goes on
// where the last one ended.
int replay_control_select_demos(GameplayContext* gameplay, const char* name) {
  ReplayControl* c = nullptr;
  if (name == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  if (c->setup_error != 0) return c->setup_error;
  // A finished set-up answers 0 for whatever name is passed; choosing another set takes a close
  // first.
  if (c->setup_state >= 4) return 0;
  // A name of 15 characters passes and keeps a terminating zero from the memset below; one of 16
  // is refused, and the refusal is latched.
  if (strnlen(name, REPLAY_CONTROL_SET_NAME) >= REPLAY_CONTROL_SET_NAME) {
    c->setup_error = ZARN_ERANGE;
    return c->setup_error;
  }
  if (c->setup_state == 0) {
    memset(c->set_name, 0, sizeof(c->set_name));
    memcpy(c->set_name, name, strlen(name));
    c->demo_index = -1;
    // A stream buffer that is already there is kept, so only a missing one is allocated.
    if (c->stream.data == nullptr && (rc = snapshot_stream_alloc(&c->stream, REPLAY_CONTROL_STREAM_SIZE)) != 0) {
      c->setup_error = rc;
      return rc;
    }
    c->setup_state = 1;
  }
  if (c->setup_state == 1) {
    c->demo = static_cast<DemoInputBuffer*>(malloc(sizeof(DemoInputBuffer)));
    if (c->demo == nullptr) {
      c->setup_error = ZARN_ENOMEM;
      return c->setup_error;
    }
    replay_demo_buffer_reset(c->demo);
    c->setup_state = 2;
  }
  if (c->setup_state == 2) {
    c->demos = static_cast<DemoEntry*>(calloc(REPLAY_CONTROL_DEMOS, sizeof(DemoEntry)));
    if (c->demos == nullptr) {
      c->setup_error = ZARN_ENOMEM;
      return c->setup_error;
    }
    // The zeroed table would read as id 0 in every entry, while a free entry is marked by -1.
    for (uint32_t i = 0; i < REPLAY_CONTROL_DEMOS; i++) c->demos[i].id = -1;
    c->demo_count = 0;
    c->setup_state = 3;
  }
  if (c->setup_state == 3) {
    int32_t have = 0;
    rc = c->game_data != nullptr ? game_data_has_section(c->game_data, 10, &have) : ZARN_ENODATA;
    // Missing game data and a missing section get the same answer. The checks after this run only
    // while rc is 0, so the first failure is the one latched.
    if (rc == 0 && !have) rc = ZARN_ENODATA;
    int32_t course = -1;
    if (rc == 0) rc = gameplay_course_id_get(gameplay, &course);
    if (rc == 0 && (course < 0 || course > 22)) rc = ZARN_ERANGE;
    if (rc != 0) {
      c->setup_error = rc;
      return rc;
    }
    // The game module carries no (course, demo) pairs yet: the course has no demos, so a
    // demo request answers done at once.
    c->setup_state = 4;
  }
  return 0;
}

int replay_control_forget_snapshot(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  // Only the flag is dropped; the stream keeps its buffer.
  c->snapshot_taken = 0;
  return 0;
}

// Hands out the control's mode. `ready` is not tested, so a control whose archive is still being
// mounted answers too.
int replay_control_current_tick(GameplayContext* gameplay, uint32_t* out) {
  if (gameplay == nullptr || out == nullptr) return ZARN_EINVAL;
  if (gameplay->replay_control == nullptr) return ZARN_ENODATA;
  ReplayControl* c = control_of(gameplay);
  if (c->gameplay != gameplay || c->session != gameplay->session_link) return ZARN_EBUSY;
  *out = c->mode;
  return 0;
}

// A control that fails the check counts as inactive, so false does not tell a missing control from
// an idle one.
bool replay_control_is_active(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  return replay_control_check(gameplay, &c) == 0 && c->op.type != 0;
}

// Narrower than replay_control_is_active: the operation must also be waiting, with no error
// recorded and not blocked.
bool replay_control_is_running(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  return replay_control_check(gameplay, &c) == 0 && c->op.type != 0 && c->op.first_error == 0 && !c->op.blocked &&
         c->op.waiting;
}

bool replay_control_is_busy(GameplayContext* g) {
  ReplayControl* c = nullptr;
  if (replay_control_check(g, &c) != 0) return false;
  if (c->op.type == 0 || !c->op.in_step) return false;
  // The token lives inside the operation, so comparing addresses rules out a playback started by
  // another owner.
  if (!replay_is_playing(g) || g->replay_token != &c->op.token) return false;
  if (c->op.finishing || c->op.in_callback) return true;
  if (g->replay_admitted == nullptr && g->source_frame == nullptr) return true;
  // When both frames exist, the admitted one is the one compared.
  const NativeActorFrame* frame = g->replay_admitted != nullptr ? &g->replay_admitted_frame : g->source_frame;
  return native_actor_frame_is_top(g->source_actor, frame) != 0;
}

// Fills what the control knows and leaves the tick and step words at zero for the caller to add.
void replay_control_view(const ReplayControl* c, ReplayInputView* out) {
  ReplayInputView v = {};
  v.source = c->source;
  v.session = c->session;
  v.binding_id = c->binding_id;
  // Reports the binding conditions of replay_control_check as a flag instead of failing, so a view
  // can be built for an unready control.
  v.ready = c->ready && c->gameplay != nullptr && c->gameplay->initialised &&
            c->gameplay->replay_control == c && c->session == c->gameplay->session_link;
  v.services = c->bound_rider != nullptr && c->file_service != nullptr;
  v.engine_thread = 1;
  v.demo_playback = c->mode == REPLAY_MODE_DEMO;
  v.replay_readers = c->session != nullptr && c->session->replay_rider != nullptr ? 1 : 0;
  *out = v;
}

int replay_control_demo_tick(GameplayContext* gameplay, const ReplayInputView* step, int32_t* ended) {
  ReplayControl* c = nullptr;
  if (step == nullptr || ended == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  *ended = 0;
  // Without a buffer this is an error only in demo mode; otherwise the call succeeds with *ended
  // at 0.
  if (c->demo == nullptr) return c->mode == REPLAY_MODE_DEMO ? ZARN_ENODATA : 0;
  ReplayInputView v;
  replay_control_view(c, &v);
  // Only these four words are taken from the caller; source, session and binding come from the
  // control, whatever the passed view holds.
  v.tick = step->tick;
  v.step_open = step->step_open;
  v.step_handed = step->step_handed;
  v.step_tick = step->step_tick;
  return replay_demo_feed(&v, c->source, c->demo, ended);
}

int replay_control_close_step(GameplayContext* gameplay, StepResult* out) {
  ReplayControl* c = nullptr;
  if (out == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  step_result_clear(out);
  if (c->op.type != 0) return ZARN_EBUSY;
  // The flush comes before anything is freed, so when it fails the demo set is still whole and the
  // close can be called again.
  if (c->source != nullptr && c->source->queue.head != nullptr) {
    // The gameplay's flush counts the dropped records into the session.
    rc = replay_source_queue_flush(gameplay, &c->source->queue);
    if (rc != 0) {
      out->error = rc;
      return rc;
    }
  }
  // Each pointer is cleared once freed. If the stream release below fails, a second call frees
  // null here, which does nothing.
  free(c->demos);
  c->demos = nullptr;
  c->demo_count = 0;
  if (c->stream.data != nullptr && (rc = snapshot_stream_release(&c->stream)) != 0) {
    out->error = rc;
    return rc;
  }
  free(c->demo);
  c->demo = nullptr;
  c->mode = REPLAY_MODE_NONE;
  c->snapshot_taken = 0;
  c->setup_state = 0;
  c->setup_error = 0;
  out->done = 1;
  // The latched request errors are reported while the return value stays 0. They are not cleared
  // here, so another close reports them again.
  out->error = c->request_errors[0];
  out->error2 = c->request_errors[1];
  return 0;
}

int replay_control_close(GameplayContext* gameplay) {
  StepResult r;
  int rc = replay_control_close_step(gameplay, &r);
  if (rc != 0) return rc;
  // A close that completed can still return an error here: the first latched request error.
  return r.done ? r.error : ZARN_EBUSY;
}

int replay_control_destroy(GameplayContext* gameplay, StepResult* out) {
  ReplayControl* c = nullptr;
  if (out == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  // A playback or a session reset also blocks the destroy, even with no operation of the control
  // running.
  if (c->op.type != 0 || replay_is_playing(gameplay) || c->session->reset.stage != 0) return ZARN_EBUSY;
  rc = replay_control_close_step(gameplay, out);
  if (rc != 0) return rc;
  if (c->source != nullptr) {
    // Readers that still hold it see it closed.
    if (c->source->references > 1) replay_source_close(c->source);
    rc = replay_source_release(&c->source);
    if (rc != 0) {
      // The close step has already set done to 1; it is taken back because the control still
      // exists.
      out->done = 0;
      out->error = rc;
      return rc;
    }
  }
  if (c->demo_archive != nullptr) {
    rc = demo_archive_unmount(static_cast<FileService*>(c->file_service), c->demo_archive);
    if (rc != 0) {
      // The archive stays mounted and the control kept for another try.
      out->done = 0;
      out->error = rc;
      return rc;
    }
    // Cleared so that nothing later can unmount the same archive again.
    c->demo_archive = nullptr;
  }
  // The gameplay lets go of both pointers before the memory is freed, so it is never left pointing
  // at a freed control.
  gameplay->replay_control = nullptr;
  gameplay->replay_source = nullptr;
  free(c->restore);
  free(c);
  // The result still carries the request errors from the close step, although the return is 0.
  out->done = 1;
  return 0;
}
