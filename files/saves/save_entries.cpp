// The game-data service's save entries and the session save image.
#include "files/saves/save_entries.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Sets the code and returns 0, which means failure in the entries that take an error pointer and
// return 1 for success. The entries that go through marshal_status return a status instead, where
// 0 is success.
int fail(int* error, int code) {
  *error = code;
  return 0;
}

// The common gate of the owner entries: the owner thread, a loaded service that is not
// retiring, with its profile.
int owner_gate(const GameDataService* s) {
  if (!game_data_on_owner(s)) return ZARN_EPERM;
  if (!s->loaded || s->retiring || !s->profile || !s->session) return ZARN_EBUSY;
  return 0;
}

// A gate that also wants the service idle: no image reserved and no other work running.
int idle_gate(const GameDataService* s) {
  int rc = owner_gate(s);
  if (rc == 0 && (s->image_reserved || s->busy != 0)) rc = ZARN_EBUSY;
  return rc;
}

// Converts a status into the 1 or 0 result; error is not written when rc is 0.
int finish(int* error, int rc) {
  if (rc != 0) return fail(error, rc);
  return 1;
}

struct ImageReadyArgs {
  int32_t* ready;
};

// Needs section 5 and a session. The flag is written only on success, so a failure leaves the 0
// the entry stored beforehand.
void image_ready_half(GameDataRequest* r) {
  ImageReadyArgs* a = (ImageReadyArgs*)r->arguments;
  GameDataService* s = r->service;
  int32_t present = 0;
  int rc = game_data_peek_section_local(s, 5, &present);
  if (rc == 0 && !present) rc = ZARN_ENODATA;
  if (rc == 0 && !s->session) rc = ZARN_ENODATA;
  if (rc == 0) *a->ready = s->session->image_ready;
  r->done = rc == 0;
  r->error = rc;
}

struct ExportArgs {
  void* owner;
  uint8_t** data;
  uint64_t* length;
};

// Lends the session image without copying it: the caller gets a pointer into the image, and its
// owner pointer is recorded as the claim that release must present.
void export_half(GameDataRequest* r) {
  ExportArgs* a = (ExportArgs*)r->arguments;
  GameDataService* s = r->service;
  int rc = 0;
  if (!s->loaded || s->retiring || s->image_reserved || !s->session) {
    rc = ZARN_EBUSY;
  } else if (s->export_owner && s->export_owner != a->owner) {
    rc = ZARN_EBUSY;
  } else if (!s->export_owner && !s->session->image_ready) {
    rc = ZARN_ENODATA;
  } else if (!s->session->image) {
    rc = ZARN_ENODATA;
  }
  if (rc == 0) {
    // Recorded after every check has passed, so a refused export leaves no claim behind.
    s->export_owner = a->owner;
    *a->data = s->session->image->data;
    *a->length = s->session->image_used;
  }
  r->done = rc == 0;
  r->error = rc;
}

// Only the recorded owner can release, and a second release gets ZARN_EINVAL because the claim is
// already null. The image is freed here, which ends the life of the pointers the export handed
// out.
void release_export_half(GameDataRequest* r) {
  ExportArgs* a = (ExportArgs*)r->arguments;
  GameDataService* s = r->service;
  int rc = (!s->export_owner || s->export_owner != a->owner) ? ZARN_EINVAL : 0;
  if (rc == 0) {
    if (s->session) session_state_free_image(s->session);
    s->export_owner = nullptr;
  }
  r->done = rc == 0;
  r->error = rc;
}

int marshal_status(GameDataService* s, GameDataOwnerHalf half, void* arguments) {
  GameDataRequest request = {s, half, arguments, 0, 0};
  int error = 0;
  if (game_data_call_owner(&request, half, &error)) return 0;
  return error ? error : ZARN_EIO;
}

}  // namespace

int session_state_reserve_image(SessionState* session, uint64_t length, uint8_t** data) {
  if (data) *data = nullptr;
  if (!session || !data || length < SESSION_IMAGE_MIN || length > SESSION_IMAGE_MAX) return 0;
  // An image of exactly this capacity is reused with its old bytes still in it; any other length,
  // even a smaller one, gets a new block.
  if (!session->image || session->image->capacity != length) {
    // Allocated before the old image is freed, so a failed malloc leaves the session unchanged.
    // The block holds the 8-byte capacity followed by length data bytes.
    SessionSaveImage* image = (SessionSaveImage*)malloc(sizeof(uint64_t) + length);
    if (!image) return 0;
    image->capacity = length;
    free(session->image);
    session->image = image;
  }
  session->image_ready = 1;
  session->image_used = 0;
  *data = session->image->data;
  return 1;
}

void session_state_free_image(SessionState* session) {
  if (!session) return;
  free(session->image);
  session->image = nullptr;
  session->image_used = 0;
  session->image_ready = 0;
}

// Ownership passes to the caller, who must free the image; the session is left in the same state
// as after session_state_free_image.
SessionSaveImage* session_state_take_image(SessionState* session) {
  if (!session) return nullptr;
  SessionSaveImage* image = session->image;
  session->image = nullptr;
  session->image_used = 0;
  session->image_ready = 0;
  return image;
}

int session_state_image_view(const SessionState* session, uint8_t** data, uint64_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!session || !data || !length || !session->image) return 0;
  *data = session->image->data;
  *length = session->image_used;
  return 1;
}

uint64_t session_state_image_capacity(const SessionState* session) {
  return session && session->image ? session->image->capacity : 0;
}

void session_state_free_record(SessionState* session) {
  if (!session) return;
  free(session->last_record);
  session->last_record = nullptr;
}

int game_data_set_image_length(GameDataService* s, uint64_t length) {
  if (!s) return ZARN_EINVAL;
  if (!game_data_on_owner(s)) return ZARN_EPERM;
  // After a detach the session has no image, so the length can no longer be set although the
  // reservation still stands.
  if (!s->loaded || s->retiring || !s->image_reserved || !s->session || !s->session->image) return ZARN_EBUSY;
  // The used length can grow or stay but not shrink: with 4096 bytes used, 1024 is refused, while
  // 4096 and anything up to the capacity is accepted.
  if (length > s->session->image->capacity || length < s->session->image_used) return ZARN_ERANGE;
  s->session->image_used = length;
  return 0;
}

int game_data_get_image_ready(GameDataService* s, int32_t* ready) {
  if (ready) *ready = 0;
  if (!s || !ready) return ZARN_EINVAL;
  ImageReadyArgs a = {ready};
  return marshal_status(s, image_ready_half, &a);
}

int game_data_export_image(GameDataService* s, void* owner, uint8_t** data, uint64_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!s || !owner || !data || !length) return ZARN_EINVAL;
  ExportArgs a = {owner, data, length};
  return marshal_status(s, export_half, &a);
}

int game_data_release_export(GameDataService* s, void* owner) {
  if (!s || !owner) return ZARN_EINVAL;
  // The release half reads only the owner, so the view pointers can stay null.
  ExportArgs a = {owner, nullptr, nullptr};
  return marshal_status(s, release_export_half, &a);
}

int save_options_build_owner(GameDataService* s, const uint8_t** data, uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  // owner_gate does not look at image_reserved or busy, so this record can also be built while an
  // image is reserved.
  int rc = owner_gate(s);
  if (rc != 0) return fail(error, rc);
  // Raised around the builder so that entries wanting an idle service refuse while it runs. The
  // value returns to what it was, which is at least 1 during a reservation.
  s->busy++;
  int ok = save_record_build_options(s->options, &s->high_scores, s->profile, s->session, data, length, error);
  s->busy--;
  return ok;
}

int save_game_build_owner(GameDataService* s, uint32_t set, const uint8_t** data, uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  // set is range-checked before the record code receives it.
  if (!s || set >= PROFILE_MODES) return fail(error, ZARN_EINVAL);
  int rc = owner_gate(s);
  if (rc != 0) return fail(error, rc);
  s->busy++;
  int ok = save_record_build_game(s->profile, s->session, set, data, length, error);
  s->busy--;
  return ok;
}

int save_replay_header_build_owner(GameDataService* s, const uint32_t words[SAVE_REPLAY_WORDS], const uint8_t** data,
                                   uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  if (!s || !words) return fail(error, ZARN_EINVAL);
  // Tested before the load error, so a call from the wrong thread gets ZARN_EPERM whatever state
  // the service is in.
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  int rc = game_data_load_error(s);
  if (rc != 0) return fail(error, rc);
  // Stricter than the options and game builders: a reserved image or any running work refuses the
  // header.
  rc = idle_gate(s);
  if (rc != 0) return fail(error, rc);
  s->busy++;
  int ok = save_record_build_replay_header(s->profile, words, s->session, data, length, error);
  s->busy--;
  return ok;
}

int save_options_read_owner(GameDataService* s, const uint8_t* record, uint64_t size, int* applied, int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!s || !record) return fail(error, ZARN_EINVAL);
  int rc = owner_gate(s);
  if (rc != 0) return fail(error, rc);
  s->busy++;
  // applied goes to the reader separately from the result, so callers must look at both; it stays
  // 0 when a gate refuses.
  int ok = save_record_read_options(s->options, &s->high_scores, s->profile, s->session, record, size, applied, error);
  s->busy--;
  return ok;
}

int save_game_read_owner(GameDataService* s, uint32_t set, const uint8_t* record, uint64_t size, int* applied,
                         int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!s || !record || set >= PROFILE_MODES) return fail(error, ZARN_EINVAL);
  int rc = owner_gate(s);
  if (rc != 0) return fail(error, rc);
  s->busy++;
  int ok = save_record_read_game(s->profile, s->session, set, record, size, applied, error);
  s->busy--;
  return ok;
}

int save_replay_header_read_owner(GameDataService* s, uint32_t words[SAVE_REPLAY_WORDS], const uint8_t* record,
                                  uint64_t size, int* applied, int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!s || !words || !record) return fail(error, ZARN_EINVAL);
  int rc = owner_gate(s);
  if (rc != 0) return fail(error, rc);
  s->busy++;
  // Reading a header passes only owner_gate, so unlike building one it is possible during a
  // reservation.
  int ok = save_record_read_replay_header(s->profile, s->session, words, record, size, applied, error);
  s->busy--;
  return ok;
}

int session_image_reserve_owner(GameDataService* s, uint64_t capacity, uint8_t** data, int* error) {
  if (!data || !error) return 0;
  *data = nullptr;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  int rc = owner_gate(s);
  // An exported image is still lent out, and reserving could free or reuse its memory under the
  // holder.
  if (rc == 0 && (s->image_reserved || s->export_owner)) rc = ZARN_EBUSY;
  if (rc != 0) return fail(error, rc);
  if (capacity < SESSION_IMAGE_MIN || capacity > SESSION_IMAGE_MAX) return fail(error, ZARN_EINVAL);
  if (!session_state_reserve_image(s->session, capacity, data)) return fail(error, ZARN_ENOMEM);
  s->image_reserved = 1;
  // This count is held until session_image_release_owner drops it, so idle-gated work is refused
  // for the whole reservation and not just during this call.
  s->busy++;
  return 1;
}

// Ends a reservation. A detached image is always freed; one still in the session is freed only
// when free_image is set, and otherwise stays there for a later export.
int session_image_release_owner(GameDataService* s, int free_image, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  if (!s->loaded || s->retiring) return fail(error, ZARN_EBUSY);
  if (!s->image_reserved) return fail(error, ZARN_EINVAL);
  free(s->detached_image);
  s->detached_image = nullptr;
  if (free_image) session_state_free_image(s->session);
  s->image_reserved = 0;
  // Gives back the count taken by the reserve; the image_reserved check above keeps it from being
  // dropped twice.
  s->busy--;
  return 1;
}

// Moves the image out of the session while the reservation stays in force. The bytes keep their
// address, so the pointer from the reserve remains valid until the release frees the detached
// image.
int session_image_detach_owner(GameDataService* s, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  // A second detach is refused while one image is held, since overwriting detached_image would
  // leak it.
  if (!s->loaded || s->retiring || !s->image_reserved || s->detached_image || !s->session) {
    return fail(error, ZARN_EBUSY);
  }
  if (!s->session->image) return fail(error, ZARN_EINVAL);
  s->detached_image = session_state_take_image(s->session);
  return 1;
}

int save_record_release_owner(GameDataService* s, int free_image, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  if (!s->loaded || s->retiring || s->image_reserved || s->busy != 0 || !s->session) return fail(error, ZARN_EBUSY);
  if (free_image) {
    // Refused before anything is freed, so the last record survives as well while an export holds
    // the image.
    if (s->export_owner) return fail(error, ZARN_EBUSY);
    session_state_free_image(s->session);
  }
  session_state_free_record(s->session);
  return finish(error, 0);
}
