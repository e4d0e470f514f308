// The game-data service object, its hand-off to the owner thread and the central accessors.
#include "files/gamedata/game_data.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

// Returns 0 so that a boolean entry can set its error and leave in one statement; a null error
// pointer is allowed.
int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

// Sections each context enables, and the ones leaving it clears.
struct ContextList {
  const uint8_t* sections;
  uint32_t count;
};
const uint8_t kEnable0[] = {0, 1, 2, 3, 4, 5, 7, 9, 6, 11, 12, 13};
const uint8_t kEnable1[] = {4, 8, 9, 10, 11, 12, 13, 5};
const uint8_t kEnable2[] = {1, 2, 3, 4, 5, 7, 9, 6, 11, 12, 13};
// Holds the sections of kEnable1 plus 0 and 1, so leaving context 1 also zeroes those two.
const uint8_t kClear1[] = {4, 8, 9, 1, 0, 10, 11, 12, 13, 5};
const ContextList kEnable[GAME_DATA_CONTEXTS] = {{kEnable0, sizeof kEnable0}, {kEnable1, sizeof kEnable1},
                                                 {kEnable2, sizeof kEnable2}};
// Leaving a context clears what it enabled; context 1 clears a longer list.
const ContextList kClear[GAME_DATA_CONTEXTS] = {{kEnable0, sizeof kEnable0}, {kClear1, sizeof kClear1},
                                                {kEnable2, sizeof kEnable2}};

// Only the first byte of a section's storage is written, and sections without storage are skipped.
void apply_list(GameDataService* s, const ContextList& list, uint8_t value) {
  for (uint32_t i = 0; i < list.count; ++i) {
    uint8_t* storage = s->sections[list.sections[i]];
    if (storage) storage[0] = value;
  }
}

// The index comes from comparing addresses, so active_context must point into the service's own
// contexts array; anything else, null included, gives -1.
int context_index(const GameDataService* s) {
  if (!s->contexts || !s->active_context) return -1;
  for (int i = 0; i < (int)GAME_DATA_CONTEXTS; ++i) {
    if (s->active_context == &s->contexts[i]) return i;
  }
  return -1;
}

// The worker passes on a single untyped pointer, so the half to run travels inside the request,
// where game_data_call_owner stored it.
void owner_trampoline(void* data) {
  GameDataRequest* r = (GameDataRequest*)data;
  r->half(r);
}

// Runs a marshalled entry's half and turns its outcome into the boolean style.
int marshal(GameDataService* s, GameDataOwnerHalf half, void* arguments, int* error) {
  // The request lives on this stack frame, so the half must have finished with it by the time the
  // owner call returns.
  GameDataRequest request = {s, half, arguments, 0, 0};
  return game_data_call_owner(&request, half, error);
}

// The same for status entries: 0 when done, else the error (5 when none).
int marshal_status(GameDataService* s, GameDataOwnerHalf half, void* arguments) {
  int error = 0;
  if (marshal(s, half, arguments, &error)) return 0;
  return error ? error : ZARN_EIO;
}

// Owner halves begin here: the busy mark around the load and the work. Returns false with
// the request's error set when the data is not there.
bool half_begin(GameDataRequest* r) {
  // The busy mark is up during the load, which makes destroy and the state entries refuse
  // meanwhile. On failure the mark is already taken down here, so the half must return at once
  // without calling half_end; after success it must call half_end exactly once on each path.
  GameDataService* s = r->service;
  s->busy++;
  int rc = game_data_load_error(s);
  if (rc != 0) {
    r->done = 0;
    r->error = rc;
    s->busy--;
    return false;
  }
  return true;
}

void half_end(GameDataRequest* r, int error) {
  r->service->busy--;
  r->done = error == 0;
  r->error = error;
}

// Needs an active context and storage for the section; the byte written by apply_list is not
// looked at. The range test comes before the array access.
bool section_present(const GameDataService* s, uint32_t section) {
  return s->active_context && section < GAME_DATA_SECTIONS && s->sections[section];
}

struct SectionArgs {
  uint32_t section;
  int32_t* out;
};

void has_section_half(GameDataRequest* r) {
  SectionArgs* a = (SectionArgs*)r->arguments;
  if (!half_begin(r)) return;
  *a->out = section_present(r->service, a->section) ? 1 : 0;
  half_end(r, 0);
}

// Peeking never starts a load and takes no busy mark: a service that is not loaded, is retiring or
// has no active context answers 16.
int peek_error(const GameDataService* s) {
  if (!s->loaded || s->retiring || !s->active_context) return ZARN_EBUSY;
  return 0;
}

void peek_section_half(GameDataRequest* r) {
  SectionArgs* a = (SectionArgs*)r->arguments;
  int rc = peek_error(r->service);
  if (rc == 0) *a->out = section_present(r->service, a->section) ? 1 : 0;
  r->done = rc == 0;
  r->error = rc;
}

// The load check inside half_begin is all the work there is.
void ensure_half(GameDataRequest* r) {
  if (!half_begin(r)) return;
  half_end(r, 0);
}

struct ReadyArgs {
  int32_t* out;
};

void is_ready_half(GameDataRequest* r) {
  ReadyArgs* a = (ReadyArgs*)r->arguments;
  if (!half_begin(r)) return;
  *a->out = section_present(r->service, 0) ? 1 : 0;
  half_end(r, 0);
}

struct PointerArgs {
  void** out;
  int which;  // 0 options, 1 profile
};

void pointer_half(GameDataRequest* r) {
  PointerArgs* a = (PointerArgs*)r->arguments;
  if (!half_begin(r)) return;
  // The pointer comes from the active context, whereas state_local reads the service's own profile
  // and session. No context or a null pointer ends in 22, with the caller's output left null.
  GameDataContext* c = r->service->active_context;
  void* p = !c ? nullptr : a->which == 0 ? (void*)c->options : (void*)c->profile;
  if (!p) {
    half_end(r, ZARN_EINVAL);
    return;
  }
  *a->out = p;
  half_end(r, 0);
}

struct StateArgs {
  ProfileState** profile;
  SessionState** session;
};

int state_local(GameDataService* s, ProfileState** profile, SessionState** session) {
  // Any busy mark refuses the call, so this cannot succeed from inside a half that has called
  // half_begin. The state is handed out without a mark of its own, and busy is reported ahead of
  // missing data.
  if (s->retiring || s->image_reserved || s->busy != 0) return ZARN_EBUSY;
  if (!s->loaded || !s->profile || !s->session) return ZARN_ENODATA;
  *profile = s->profile;
  *session = s->session;
  return 0;
}

void state_half(GameDataRequest* r) {
  StateArgs* a = (StateArgs*)r->arguments;
  int rc = state_local(r->service, a->profile, a->session);
  r->done = rc == 0;
  r->error = rc;
}

struct ContextArgs {
  uint32_t context;
};

void set_context_half(GameDataRequest* r) {
  ContextArgs* a = (ContextArgs*)r->arguments;
  if (!half_begin(r)) return;
  GameDataService* s = r->service;
  int current = context_index(s);
  if (current < 0 || a->context >= GAME_DATA_CONTEXTS) {
    half_end(r, ZARN_EINVAL);
    return;
  }
  // Choosing the current context again succeeds without touching any section byte.
  if ((uint32_t)current != a->context) {
    // Clearing must come before enabling because the lists overlap: going from context 0 to 1,
    // sections 4 and 5 are in both and would end at 0 the other way round. Going from 0 to 2,
    // section 0 is cleared and stays 0, as kEnable2 does not list it.
    apply_list(s, kClear[current], 0);
    s->active_context = &s->contexts[a->context];
    apply_list(s, kEnable[a->context], 1);
  }
  half_end(r, 0);
}

}  // namespace

int game_data_on_owner(const GameDataService* service) {
  return service && service->owner == platform_thread_identity();
}

int game_data_not_loaded_error(const GameDataService* s) {
  // Retiring wins over a stored load error; without either, the answer is the general 5.
  if (s->retiring) return ZARN_EBUSY;
  return s->sticky_error ? s->sticky_error : ZARN_EIO;
}

int game_data_call_owner(GameDataRequest* request, GameDataOwnerHalf half, int* error) {
  if (error) *error = 0;
  if (!request || !half || !request->service) return fail(error, ZARN_EINVAL);
  GameDataService* s = request->service;
  request->half = half;
  // Cleared before the half runs, so a half that never reports success counts as failed, with 5 if
  // it left no error either.
  request->done = 0;
  request->error = 0;
  // On the owner thread the half runs directly and needs no worker. Other threads depend on a
  // bound worker slot that currently holds a worker; otherwise they get a permission error.
  if (game_data_on_owner(s)) {
    half(request);
  } else {
    SourceWorker* worker = s->source_slot ? *s->source_slot : nullptr;
    if (!worker) return fail(error, ZARN_EPERM);
    int rc = 0;
    if (!source_worker_call_owner(worker, owner_trampoline, request, &rc)) return fail(error, rc ? rc : ZARN_EIO);
  }
  if (!request->done) return fail(error, request->error ? request->error : ZARN_EIO);
  return 1;
}

int game_data_create(GameDataService** slot, FileService* file_service, const int32_t* read_priority,
                     GameModule* module, GameOptions* options, SessionState* session,
                     const HighScoreTables* high_score_defaults, const LocationTable* location_table, int* error) {
  if (error) *error = 0;
  // The slot must be empty on entry, so an existing service is never overwritten. The session may
  // belong to one service only, which the next test enforces.
  if (!slot || *slot || !file_service || !read_priority || !module || !options || !session ||
      !high_score_defaults || !location_table) {
    return fail(error, ZARN_EINVAL);
  }
  if (session->service) return fail(error, ZARN_EBUSY);
  const GameModuleLink* link = game_module_link();
  EventMode* mode = link->event_mode(module);
  GameDataService* s = (GameDataService*)calloc(1, sizeof *s);
  if (!s) return fail(error, ZARN_ENOMEM);
  // The module count is the last step that can fail. The session and the slot are changed only
  // afterwards, so a failure just has to free the new object.
  int rc = link->counts_add(module, 1);
  if (rc != 0) {
    free(s);
    return fail(error, rc);
  }
  // The creating thread becomes the owner for all later thread checks.
  s->owner = platform_thread_identity();
  s->file_service = file_service;
  s->read_priority = read_priority;
  s->game_module = module;
  s->event_mode = mode;
  s->options = options;
  s->session = session;
  s->high_score_defaults = high_score_defaults;
  s->location_table = location_table;
  session->event_setup = mode ? link->event_setup(mode) : nullptr;
  session->service = s;
  *slot = s;
  return 1;
}

int game_data_bind_source(GameDataService* service, SourceWorker** worker_slot) {
  if (!service || !worker_slot || !*worker_slot) return ZARN_EINVAL;
  if (!game_data_on_owner(service)) return ZARN_EPERM;
  if (service->source_slot && service->source_slot != worker_slot) return ZARN_EBUSY;
  // Keeps the address of the slot, not the worker itself, so each later call sees whichever worker
  // is there then. The slot must outlive its use here. Binding the same slot again is accepted, a
  // different one is refused.
  service->source_slot = worker_slot;
  return 0;
}

int game_data_destroy(GameDataService** slot, int* error) {
  if (error) *error = 0;
  if (!slot) return fail(error, ZARN_EINVAL);
  GameDataService* s = *slot;
  // An empty slot counts as success, so destroying twice is harmless.
  if (!s) return 1;
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  SourceWorker* worker = s->source_slot ? *s->source_slot : nullptr;
  if (s->busy != 0 || s->export_owner || s->catalogue.busy || game_module_link()->gameplay_current(s->game_module) ||
      (worker && source_worker_current_job(worker))) {
    return fail(error, ZARN_EBUSY);
  }
  // Set before the release so that peeks and state requests are refused from here on; the busy
  // mark covers the release itself.
  s->retiring = 1;
  s->busy++;
  int rc = 0;
  int released = game_data_release(s, &rc);
  s->busy--;
  // After a failed release the service stays in its slot with retiring still set, and the busy
  // mark is down again, so destroy can be called once more.
  if (!released) return fail(error, rc ? rc : ZARN_EIO);
  game_module_link()->counts_add(s->game_module, -1);
  free(s);
  *slot = nullptr;
  return 1;
}

int game_data_ensure_loaded(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  return marshal(service, ensure_half, nullptr, error);
}

int game_data_has_section(GameDataService* service, uint32_t section, int32_t* out) {
  if (!service || !out || section >= GAME_DATA_SECTIONS) return ZARN_EINVAL;
  *out = 0;
  SectionArgs a = {section, out};
  return marshal_status(service, has_section_half, &a);
}

// Turns absence into an error: 0 when present, 120 when absent, else the error of the query.
int game_data_require_section(GameDataService* service, uint32_t section) {
  int32_t present = 0;
  int rc = game_data_has_section(service, section, &present);
  if (rc != 0) return rc;
  return present ? 0 : ZARN_ENODATA;
}

int game_data_peek_section(GameDataService* service, uint32_t section, int32_t* out) {
  if (!service || !out || section >= GAME_DATA_SECTIONS) return ZARN_EINVAL;
  *out = 0;
  SectionArgs a = {section, out};
  return marshal_status(service, peek_section_half, &a);
}

int game_data_peek_section_local(GameDataService* service, uint32_t section, int32_t* out) {
  if (!service || !out || section >= GAME_DATA_SECTIONS) return ZARN_EINVAL;
  *out = 0;
  if (!game_data_on_owner(service)) return ZARN_EPERM;
  int rc = peek_error(service);
  if (rc == 0) *out = section_present(service, section) ? 1 : 0;
  return rc;
}

int game_data_is_ready(GameDataService* service, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service || !out) return fail(error, ZARN_EINVAL);
  *out = 0;
  ReadyArgs a = {out};
  return marshal(service, is_ready_half, &a, error);
}

namespace {

// Refuses other threads instead of marshalling. The load comes before the section tests, since
// they rely on what it brings in; section 0 is required, and section 1 too for careers.
int ready_local(GameDataService* service, int* error, bool career) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(service)) return fail(error, ZARN_EPERM);
  if (!game_data_ensure_loaded(service, error)) return 0;
  if (!section_present(service, 0) || (career && !section_present(service, 1))) return fail(error, ZARN_EINVAL);
  return 1;
}

}  // namespace

int game_data_is_ready_local(GameDataService* service, int* error) { return ready_local(service, error, false); }

int game_data_career_ready(GameDataService* service, int* error) { return ready_local(service, error, true); }

int game_data_get_options(GameDataService* service, GameOptions** out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service || !out) return fail(error, ZARN_EINVAL);
  *out = nullptr;
  PointerArgs a = {(void**)out, 0};
  return marshal(service, pointer_half, &a, error);
}

int game_data_get_profile(GameDataService* service, ProfileState** out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service || !out) return fail(error, ZARN_EINVAL);
  *out = nullptr;
  PointerArgs a = {(void**)out, 1};
  return marshal(service, pointer_half, &a, error);
}

int game_data_get_state(GameDataService* service, ProfileState** profile, SessionState** session) {
  // Both outputs are cleared before the argument check, so even a refused call leaves no stale
  // pointer in the one that was given.
  if (profile) *profile = nullptr;
  if (session) *session = nullptr;
  if (!service || !profile || !session) return ZARN_EINVAL;
  StateArgs a = {profile, session};
  return marshal_status(service, state_half, &a);
}

int game_data_get_state_local(GameDataService* service, ProfileState** profile, SessionState** session) {
  if (profile) *profile = nullptr;
  if (session) *session = nullptr;
  if (!service || !profile || !session) return ZARN_EINVAL;
  if (!game_data_on_owner(service)) return ZARN_EPERM;
  return state_local(service, profile, session);
}

int game_data_set_context(GameDataService* service, uint32_t context, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  ContextArgs a = {context};
  return marshal(service, set_context_half, &a, error);
}

// Only sets the enable bytes: nothing is cleared, active_context stays as it is and an unknown
// context is ignored. Switching contexts goes through game_data_set_context.
void game_data_enable_context(GameDataService* s, uint32_t context) {
  if (context < GAME_DATA_CONTEXTS) apply_list(s, kEnable[context], 1);
}
