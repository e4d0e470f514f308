/*
 * Turns identities, handles and motor strengths into SDL game controller calls, and keeps a list
 * of the open devices with what is known about their motors. A successful init comes first and
 * fixes the thread that later device operations are checked against. A device is opened, read and
 * rumbled, then retired, marked and closed in that order; a successful read or a rumble send in
 * between cancels the retirement. Shutdown needs an empty device list, and destroy needs the
 * backend shut down. SDL failures leave their text in one shared last-error slot.
 */
#include "enginehost/input/sdl_pad_backend.h"

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/ranges.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"

struct SdlPadDevice {
  SdlPadDevice* next;
  SDL_Joystick* joystick;
  SDL_GameController* controller;
  InputDeviceDescription description;
  // Raised before a send that carries a strength and lowered once SDL accepts a zero pair, so a
  // set flag means the pair may be running. It does not follow SDL's own timeout. triggers_on
  // works the same way.
  uint32_t motors_on;
  uint32_t triggers_on;
  // Set by a retire that went through. A successful read or a rumble send clears it together with
  // closing_ready, so both steps must then be repeated before close.
  uint32_t output_retired;
  uint32_t closing_ready;
  // Set when a retire finds the controller gone while its output may be running. It stays set, and
  // later retires skip the stops.
  uint32_t detached;
  // Set when a rumble call fails in SDL; further rumble is refused until a retire has stopped both
  // pairs.
  uint32_t rumble_failed;
};

struct SdlPadBackend {
  uint32_t rumble_ms;
  SdlPadStats stats;
  SdlPadError last_error;
  // Meaningful while stats.initialized is set: op_init stores it as it succeeds.
  SDL_threadID owner;
  SdlPadDevice* devices;  // newest first
  SdlPadVersionQuery version_query;
};

namespace {

const char kMappingFile[] = "gamecontrollerdb.txt";
// The length goes to SDL as an int, so this is the largest size that survives the cast.
const uint64_t kMappingFileLimit = 0x7FFFFFFFu;
const char kOldRuntime[] = "SDL2 runtime version below 2.24";
const char kMappingFailure[] = "Cannot load gamecontrollerdb.txt";
const char kBindingChanged[] = "SDL control binding changed; reopen explicitly";
const char kOutputUncertain[] = "Controller output state uncertain after failed rumble";
const char kDetachedRetire[] = "Detached output channel retired without motor stop";

void sdl_version_query(SdlPadVersion* out) {
  SDL_version v;
  SDL_GetVersion(&v);
  out->major = v.major;
  out->minor = v.minor;
  out->patch = v.patch;
}

// SDL's joystick lock for one scope.
struct JoystickLock {
  JoystickLock() { SDL_LockJoysticks(); }
  ~JoystickLock() { SDL_UnlockJoysticks(); }
  JoystickLock(const JoystickLock&) = delete;
  JoystickLock& operator=(const JoystickLock&) = delete;
};

// ---- errors ----

int fail(SdlPadBackend* b, int kind, const char* message, uint32_t has_code = 0, int32_t code = 0) {
  // Keeps the latest failure until the next one replaces it; success does not clear it. Statuses
  // returned without passing through here, such as INPUT_BUSY, leave an older message in place.
  // Returning kind lets a caller record and return in one statement.
  SdlPadError* e = &b->last_error;
  e->kind = (uint32_t)kind;
  e->has_sdl_code = has_code;
  e->sdl_code = has_code ? code : 0;
  SDL_strlcpy(e->message, message, sizeof e->message);
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "INPUT_BACKEND_FAILURE kind=%d sdl_code=%d message=\"%s\"", kind,
                  e->sdl_code, e->message);
  return kind;
}

// An SDL failure, in SDL's words.
int fail_sdl(SdlPadBackend* b, int32_t code, uint32_t has_code = 1) {
  // The text lives in SDL's own buffer and later SDL calls may replace it, so this has to run
  // before any cleanup call.
  const char* text = SDL_GetError();
  return fail(b, INPUT_BACKEND, text && *text ? text : "SDL call failed", has_code, code);
}

// The checks every operation starts with.
int owner_check(const SdlPadBackend* b) {
  if (!b) return INPUT_BAD_ARGUMENT;
  // Checked before the thread, because owner holds no thread until init has succeeded.
  if (!b->stats.initialized) return INPUT_PENDING;
  if (SDL_ThreadID() != b->owner) return INPUT_BAD_ARGUMENT;
  return INPUT_OK;
}

SdlPadDevice* listed(const SdlPadBackend* b, const void* handle) {
  // Compares addresses and does not look inside handle, so a handle that is already closed is
  // refused without touching freed memory.
  for (SdlPadDevice* d = b->devices; d; d = d->next) {
    if (d == handle) return d;
  }
  return nullptr;
}

// The backend and one of its devices, after the checks every device operation starts with.
int device_of(void* user, const void* handle, SdlPadBackend** b, SdlPadDevice** d) {
  *b = (SdlPadBackend*)user;
  *d = nullptr;
  int rc = owner_check(*b);
  if (rc != INPUT_OK) return rc;
  *d = listed(*b, handle);
  return *d ? INPUT_OK : INPUT_BAD_ARGUMENT;
}

SdlPadDevice* listed_identity(const SdlPadBackend* b, const InputDeviceIdentity* identity) {
  // At most one device matches, since op_open refuses an identity that is already in the list.
  for (SdlPadDevice* d = b->devices; d; d = d->next) {
    if (d->description.identity.kind == identity->kind && d->description.identity.value == identity->value)
      return d;
  }
  return nullptr;
}

bool identity_valid(const InputDeviceIdentity* identity) {
  // Values are SDL instance ids plus one: ids 0 to 0x7FFFFFFF become 1 to 0x80000000, which leaves
  // 0 free to mean no controller.
  return identity && identity->kind >= INPUT_KIND_PHYSICAL && identity->kind <= INPUT_KIND_VIRTUAL &&
         identity->value >= 1 && identity->value <= 0x80000000ull;
}

// ---- descriptions ----

// The controls SDL reports for the controller now. The identity is the caller's.
int describe(SdlPadBackend* b, SDL_GameController* c, SDL_Joystick* j, InputDeviceDescription* d) {
  InputDeviceIdentity identity = d->identity;
  // Clears the unused array tails as well; same_layout compares whole arrays and would see
  // differences in leftover bytes.
  memset(d, 0, sizeof *d);
  d->identity = identity;
  for (int a = 0; a < (int)SDLPAD_AXES; ++a) {
    // Ids are packed without gaps in ascending order. A controller lacking axis 2 gets ids 0, 1,
    // 3, 4, 5 and a count of 5, so position 2 in its readings is SDL axis 3.
    if (SDL_GameControllerHasAxis(c, (SDL_GameControllerAxis)a)) d->axis_ids[d->axis_count++] = a;
  }
  for (int i = 0; i < (int)SDLPAD_BUTTONS; ++i) {
    if (SDL_GameControllerHasButton(c, (SDL_GameControllerButton)i)) d->button_ids[d->button_count++] = i;
  }
  // Motors are added two at a time, which makes the count 0, 2 or 4. op_rumble relies on this when
  // it steps through them in pairs.
  if (SDL_JoystickHasRumble(j)) {
    d->motor_kinds[d->motor_count++] = SDLPAD_MOTOR_LOW;
    d->motor_kinds[d->motor_count++] = SDLPAD_MOTOR_HIGH;
  }
  if (SDL_JoystickHasRumbleTriggers(j)) {
    d->motor_kinds[d->motor_count++] = SDLPAD_MOTOR_LEFT_TRIGGER;
    d->motor_kinds[d->motor_count++] = SDLPAD_MOTOR_RIGHT_TRIGGER;
  }
  d->hat_count = SDL_JoystickNumHats(j);
  d->ball_count = SDL_JoystickNumBalls(j);
  if (d->hat_count < 0) return fail_sdl(b, d->hat_count);
  if (d->ball_count < 0) return fail_sdl(b, d->ball_count);
  return INPUT_OK;
}

bool same_layout(const InputDeviceDescription* a, const InputDeviceDescription* b) {
  // Compares everything but the identity. Both sides must come from describe, which zeroes the
  // entries past each count.
  return a->axis_count == b->axis_count && a->button_count == b->button_count &&
         a->motor_count == b->motor_count && a->hat_count == b->hat_count && a->ball_count == b->ball_count &&
         memcmp(a->axis_ids, b->axis_ids, sizeof a->axis_ids) == 0 &&
         memcmp(a->button_ids, b->button_ids, sizeof a->button_ids) == 0 &&
         memcmp(a->motor_kinds, b->motor_kinds, sizeof a->motor_kinds) == 0;
}

bool has_motor(const SdlPadDevice* d, uint32_t kind) {
  for (uint32_t i = 0; i < d->description.motor_count; ++i) {
    if (d->description.motor_kinds[i] == kind) return true;
  }
  return false;
}

// The device index of the identity: -1 when none, -2 when SDL fails. Under the lock.
int find_index(const InputDeviceIdentity* identity) {
  // The result is a position in SDL's current device list, not a lasting id. The caller must use
  // it before releasing the lock, as devices coming or going can shift it.
  int n = SDL_NumJoysticks();
  if (n < 0) return -2;
  for (int i = 0; i < n; ++i) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) return -2;
    uint32_t kind = SDL_JoystickIsVirtual(i) ? INPUT_KIND_VIRTUAL : INPUT_KIND_PHYSICAL;
    // The kind has to match too, so a virtual joystick is not returned for a physical identity
    // with the same value.
    if ((uint64_t)id + 1 == identity->value && kind == identity->kind) return i;
  }
  return -1;
}

// ---- init and the mapping file ----

// The user's extra controller mappings, handed whole to SDL, which alone judges the
// content: lines it cannot use it skips. A missing file, or no settings, is fine.
int load_mappings(void) {
  const UserSettings* settings = user_settings_get();
  if (!settings) return 0;
  uint8_t* data = nullptr;
  uint64_t length = 0;
  int rc = file_read_whole(settings->user_data, kMappingFile, kMappingFileLimit, &data, &length);
  // An empty file counts as success and is not passed to SDL.
  if (rc == 0 && length > 0) {
    SDL_RWops* rw = SDL_RWFromConstMem(data, (int)length);
    // The 1 makes SDL close the stream, but the stream reads straight from data, so data must stay
    // allocated until this call is over.
    if (!rw || SDL_GameControllerAddMappingsFromRW(rw, 1) < 0) rc = 5;
  }
  free(data);
  // Code 2 is the missing file, which becomes success; other codes make op_init fail.
  return rc == 2 ? 0 : rc;
}

int op_init(void* user) {
  SdlPadBackend* b = (SdlPadBackend*)user;
  if (!b) return INPUT_BAD_ARGUMENT;
  if (b->stats.initialized || b->devices) return INPUT_BUSY;
  SdlPadVersion v = {0, 0, 0};
  b->version_query(&v);
  // Tested before SDL is started, so a refused version has nothing to undo. 2.24 passes, while
  // 2.23 and 3.0 do not.
  if (v.major != 2 || v.minor < 24) return fail(b, INPUT_NO_OUTPUT, kOldRuntime);
  SDL_ClearError();
  int rc = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  if (rc != 0) return fail_sdl(b, rc);
  rc = load_mappings();
  if (rc != 0) {
    // Balances the init above, so a failed op_init leaves no hold on the subsystem and can be
    // tried again.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "INPUT_MAPPINGS_UNREADABLE file=%s error=%d", kMappingFile, rc);
    return fail(b, INPUT_BACKEND, kMappingFailure, 1, -1);
  }
  // The calling thread becomes the owner only now that every step has succeeded.
  b->owner = SDL_ThreadID();
  b->stats.initialized = 1;
  b->stats.inits++;
  return INPUT_OK;
}

int op_shutdown(void* user) {
  SdlPadBackend* b = (SdlPadBackend*)user;
  int rc = owner_check(b);
  if (rc != INPUT_OK) return rc;
  // Open devices still hold SDL controllers, so they must be closed before the subsystem goes
  // away.
  if (b->devices) return INPUT_BUSY;
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  b->stats.initialized = 0;
  b->stats.shutdowns++;
  return INPUT_OK;
}

// ---- devices ----

int op_open(void* user, const InputDeviceIdentity* identity, void** handle) {
  if (handle) *handle = nullptr;
  SdlPadBackend* b = (SdlPadBackend*)user;
  int rc = owner_check(b);
  if (rc != INPUT_OK) return rc;
  if (!handle || !identity_valid(identity)) return INPUT_BAD_ARGUMENT;
  // One identity has at most one open handle; otherwise two devices would keep separate motor
  // flags for the same controller.
  if (listed_identity(b, identity)) return INPUT_BUSY;

  JoystickLock lock;
  // Brings SDL's view of attached devices up to date before the search. The lock taken above then
  // holds until return, which keeps the found index good for the open.
  SDL_GameControllerUpdate();
  int index = find_index(identity);
  if (index == -2) return fail_sdl(b, -1);
  if (index < 0 || !SDL_IsGameController(index)) return INPUT_NO_OUTPUT;
  SDL_ClearError();
  SDL_GameController* c = SDL_GameControllerOpen(index);
  SDL_Joystick* j = c ? SDL_GameControllerGetJoystick(c) : nullptr;
  if (!j) {
    // Records SDL's text before the close below can change it.
    rc = fail_sdl(b, -1);
    if (c) SDL_GameControllerClose(c);
    return rc;
  }
  // Confirms that the opened controller is still attached and is the one asked for, using the same
  // id plus one rule as find_index.
  if (!SDL_JoystickGetAttached(j) || (uint64_t)SDL_JoystickInstanceID(j) + 1 != identity->value) {
    SDL_GameControllerClose(c);
    return INPUT_DISCONNECTED;
  }
  // Zeroed memory is the right starting state: no motors on, nothing retired, no failure.
  SdlPadDevice* d = (SdlPadDevice*)calloc(1, sizeof *d);
  if (!d) {
    SDL_GameControllerClose(c);
    return INPUT_NO_MEMORY;
  }
  // Must be set before describe, which carries the identity over while clearing the rest.
  d->description.identity = *identity;
  d->description.identity.reserved = 0;
  rc = describe(b, c, j, &d->description);
  if (rc != INPUT_OK) {
    SDL_GameControllerClose(c);
    free(d);
    return rc;
  }
  d->controller = c;
  d->joystick = j;
  d->next = b->devices;
  b->devices = d;
  b->stats.opens++;
  b->stats.live_devices++;
  *handle = d;
  return INPUT_OK;
}

int op_read(void* user, void* handle, InputDeviceReading* out) {
  // Cleared before any check, so a failed call with a valid out does not leave the previous
  // reading there.
  if (out) memset(out, 0, sizeof *out);
  SdlPadBackend* b;
  SdlPadDevice* d;
  int rc = device_of(user, handle, &b, &d);
  if (rc != INPUT_OK) return rc;
  if (!out) return INPUT_BAD_ARGUMENT;

  JoystickLock lock;
  SDL_GameControllerUpdate();
  out->identity = d->description.identity;
  // A controller that is gone is a successful read with connected 0 and no axes or buttons, not an
  // error.
  if (!SDL_GameControllerGetAttached(d->controller)) return INPUT_OK;  // connected 0
  SDL_ClearError();
  InputDeviceDescription now;
  // The rest of now is uninitialised, but describe reads the identity before it clears the struct.
  now.identity = d->description.identity;
  rc = describe(b, d->controller, d->joystick, &now);
  if (rc != INPUT_OK) return rc;
  // Callers interpret positions through the description taken at open. If SDL now reports other
  // controls, the same position could mean another button, so the read fails until the device is
  // reopened.
  if (!same_layout(&now, &d->description)) return fail(b, INPUT_NO_OUTPUT, kBindingChanged);
  const InputDeviceDescription* desc = &d->description;
  out->connected = 1;
  out->axis_count = desc->axis_count;
  out->button_count = desc->button_count;
  out->motor_count = desc->motor_count;
  for (uint32_t i = 0; i < desc->axis_count; ++i) {
    out->axes[i] = SDL_GameControllerGetAxis(d->controller, (SDL_GameControllerAxis)desc->axis_ids[i]);
  }
  for (uint32_t i = 0; i < desc->button_count; ++i) {
    // The bit is the position in button_ids, not SDL's button id. If SDL button 3 is absent,
    // button 4 is at position 3 and sets bit 3 of word 0.
    if (SDL_GameControllerGetButton(d->controller, (SDL_GameControllerButton)desc->button_ids[i]))
      out->buttons[i / 64] |= 1ull << (i % 64);
  }
  // SDL's axis and button getters return 0 both for a rest value and for a failure, so the error
  // text, cleared before the reads, is what tells them apart. out may already be filled here; the
  // returned status decides whether it counts.
  const char* text = SDL_GetError();
  if (text && *text) return fail(b, INPUT_BACKEND, text);
  if (!SDL_GameControllerGetAttached(d->controller)) return INPUT_DISCONNECTED;
  // A device that has just been read is in use again, so an earlier retire and mark no longer
  // permit closing.
  d->output_retired = 0;
  d->closing_ready = 0;
  return INPUT_OK;
}

// One SDL rumble call for a motor pair; SDL turns the pair off after the duration (0 for
// a stop).
int send_pair(SdlPadDevice* d, bool triggers, uint16_t first, uint16_t second, uint32_t duration_ms) {
  // Clears old text so that a failure reported afterwards carries the message of this call.
  SDL_ClearError();
  if (triggers) return SDL_GameControllerRumbleTriggers(d->controller, first, second, duration_ms);
  return SDL_GameControllerRumble(d->controller, first, second, duration_ms);
}

int op_rumble(void* user, void* handle, const uint16_t motors[INPUT_MAX_MOTORS], uint32_t background) {
  (void)background;
  SdlPadBackend* b;
  SdlPadDevice* d;
  int rc = device_of(user, handle, &b, &d);
  if (rc != INPUT_OK) return rc;
  if (!motors) return INPUT_BAD_ARGUMENT;
  const UserSettings* settings = user_settings_get();
  // With rumble switched off the request succeeds without reaching SDL, and the motor flags stay
  // as they were.
  if (settings && !settings->rumble) return INPUT_OK;
  if (d->rumble_failed) return fail(b, INPUT_BACKEND, kOutputUncertain);
  if (d->description.motor_count == 0) return INPUT_NO_OUTPUT;

  JoystickLock lock;
  if (!SDL_GameControllerGetAttached(d->controller)) return INPUT_DISCONNECTED;
  // Strengths follow the order of motor_kinds. With four motors, entries 0 and 1 drive low and
  // high and 2 and 3 the triggers; a controller with trigger motors alone has them at 0 and 1.
  for (uint32_t p = 0; p + 1 < d->description.motor_count; p += 2) {
    bool triggers = d->description.motor_kinds[p] == SDLPAD_MOTOR_LEFT_TRIGGER;
    uint32_t* flag = triggers ? &d->triggers_on : &d->motors_on;
    bool on = motors[p] || motors[p + 1];
    // Raised before the send, so that a failed call still leaves the pair marked as possibly
    // running. After a success the flag takes the exact state below.
    if (on) *flag = 1;
    d->output_retired = 0;
    d->closing_ready = 0;
    // A zero pair is sent too: it stops what the last call started.
    rc = send_pair(d, triggers, motors[p], motors[p + 1], b->rumble_ms);
    (triggers ? b->stats.trigger_sends : b->stats.rumble_sends)++;
    if (rc != 0) {
      // Returns at once, so a later pair is not sent, and the next rumble is refused until
      // op_retire_output succeeds.
      d->rumble_failed = 1;
      return fail_sdl(b, rc);
    }
    *flag = on;
  }
  return INPUT_OK;
}

// Stops one motor pair when it runs, or when a failed rumble left its state unknown.
int stop_pair(SdlPadBackend* b, SdlPadDevice* d, bool triggers) {
  uint32_t* on = triggers ? &d->triggers_on : &d->motors_on;
  bool uncertain = d->rumble_failed != 0;
  // An idle pair is skipped. After a failure the flag alone is not enough, so a pair the
  // controller has is stopped even when its flag is clear.
  if (!*on && !(uncertain && has_motor(d, triggers ? SDLPAD_MOTOR_LEFT_TRIGGER : SDLPAD_MOTOR_LOW)))
    return INPUT_OK;
  int rc = send_pair(d, triggers, 0, 0, 0);
  b->stats.stops++;
  if (rc != 0) return uncertain ? fail(b, INPUT_BACKEND, kOutputUncertain, 1, rc) : fail_sdl(b, rc);
  *on = 0;
  return INPUT_OK;
}

int op_retire_output(void* user, void* handle) {
  SdlPadBackend* b;
  SdlPadDevice* d;
  int rc = device_of(user, handle, &b, &d);
  if (rc != INPUT_OK) return rc;

  JoystickLock lock;
  b->stats.retires++;
  // A stop cannot reach a detached controller. This matters only if a motor may be running; with
  // idle motors and no failure the normal path below sends nothing and succeeds.
  if ((d->motors_on || d->triggers_on || d->rumble_failed) && !SDL_GameControllerGetAttached(d->controller)) {
    d->detached = 1;
    fail(b, INPUT_DISCONNECTED, kDetachedRetire);
  }
  if (d->detached) {
    // Counts as retired so the device can still be marked and closed, while INPUT_DETACHED tells
    // the caller that no stop was sent.
    d->output_retired = 1;
    return INPUT_DETACHED;
  }
  // After a failed rumble the motors are in an unknown state: stop both pairs. When both
  // stops go through the output is known to be off again.
  rc = stop_pair(b, d, false);
  if (rc == INPUT_OK) rc = stop_pair(b, d, true);
  // output_retired stays clear after a failed stop, so marking is refused until a later retire
  // succeeds.
  if (rc != INPUT_OK) return rc;
  d->rumble_failed = 0;
  d->output_retired = 1;
  return INPUT_OK;
}

int op_mark_closing(void* user, void* handle) {
  SdlPadBackend* b;
  SdlPadDevice* d;
  int rc = device_of(user, handle, &b, &d);
  if (rc != INPUT_OK) return rc;
  JoystickLock lock;
  // Needs a retire that still stands, and motors that are either known to be off or out of reach
  // on a detached controller.
  if (!d->output_retired || !(d->detached || (!d->motors_on && !d->triggers_on))) return INPUT_PENDING;
  d->closing_ready = 1;
  b->stats.marks++;
  return INPUT_OK;
}

// Closing a device whose output was not retired and marked would leave a motor running
// that nothing accounts for: a broken caller, so the process ends.
void op_close(void* user, void* handle) {
  SdlPadBackend* b = (SdlPadBackend*)user;
  // No status can be returned here, so a wrong thread or an unknown handle also ends in the abort
  // below.
  SdlPadDevice* d = b && owner_check(b) == INPUT_OK ? listed(b, handle) : nullptr;
  if (!d || !d->output_retired || !d->closing_ready) {
    zarn_log("INPUT_DEVICE_CLOSE_OUT_OF_ORDER listed=%u retired=%u ready=%u", d ? 1u : 0u,
             d ? d->output_retired : 0u, d ? d->closing_ready : 0u);
    abort();
  }
  JoystickLock lock;
  SDL_GameControllerClose(d->controller);
  // Walks the links rather than the devices, so removing the newest one needs no special case. The
  // walk finds d because listed has already seen it.
  SdlPadDevice** link = &b->devices;
  while (*link != d) link = &(*link)->next;
  *link = d->next;
  b->stats.closes++;
  b->stats.live_devices--;
  free(d);
}

}  // namespace

int sdl_pad_backend_create(SdlPadBackend** slot, uint32_t rumble_ms) {
  // A slot that already holds a backend is refused, since overwriting it would lose the only
  // pointer to free it by.
  if (!slot || *slot || rumble_ms == 0) return INPUT_BAD_ARGUMENT;
  SdlPadBackend* b = (SdlPadBackend*)calloc(1, sizeof *b);
  if (!b) return INPUT_NO_MEMORY;
  b->rumble_ms = rumble_ms;
  b->version_query = sdl_version_query;
  *slot = b;
  return INPUT_OK;
}

int sdl_pad_backend_destroy(SdlPadBackend** slot) {
  if (!slot) return INPUT_BAD_ARGUMENT;
  SdlPadBackend* b = *slot;
  if (!b) return INPUT_OK;
  // Shutdown has to come first, and shutdown in turn requires the devices to be closed.
  if (b->stats.initialized || b->devices) return INPUT_BUSY;
  free(b);
  *slot = nullptr;
  return INPUT_OK;
}

int sdl_pad_backend_ops(SdlPadBackend* backend, InputDeviceOps* ops) {
  if (!backend || !ops) return INPUT_BAD_ARGUMENT;
  // Before init there is no owner, so a caller on any thread may fetch the operations.
  if (backend->stats.initialized && SDL_ThreadID() != backend->owner) return INPUT_BAD_ARGUMENT;
  ops->init = op_init;
  ops->shutdown = op_shutdown;
  ops->open = op_open;
  ops->read = op_read;
  ops->rumble = op_rumble;
  ops->retire_output = op_retire_output;
  ops->mark_closing = op_mark_closing;
  ops->close = op_close;
  // The table borrows the backend and does not own it; its operations must not be called after
  // destroy.
  ops->user = backend;
  return INPUT_OK;
}

int sdl_pad_backend_set_version_query(SdlPadBackend* backend, SdlPadVersionQuery query) {
  if (!backend) return INPUT_BAD_ARGUMENT;
  if (backend->stats.initialized) return INPUT_BUSY;
  backend->version_query = query ? query : sdl_version_query;
  return INPUT_OK;
}

int sdl_pad_backend_enumerate(SdlPadBackend* backend, SdlJoystickEntry* entries, uint32_t capacity,
                              uint32_t* count) {
  if (count) *count = 0;
  int rc = owner_check(backend);
  if (rc != INPUT_OK) return rc;
  if (!count || (!entries && capacity) || capacity > SDLPAD_MAX_ENTRIES) return INPUT_BAD_ARGUMENT;
  // The count is written after the entries, so it may not lie inside their buffer.
  if (entries && (range_wraps(entries, (uint64_t)capacity * sizeof *entries) ||
                  ranges_overlap(entries, (uint64_t)capacity * sizeof *entries, count, sizeof *count)))
    return INPUT_BAD_ARGUMENT;

  JoystickLock lock;
  SDL_GameControllerUpdate();
  SDL_ClearError();
  int n = SDL_NumJoysticks();
  if (n < 0) return fail_sdl(backend, n);
  if (!entries) {
    *count = (uint32_t)n;
    return INPUT_OK;
  }
  // No entry is written when the buffer is too small. With 5 joysticks and capacity 4 the caller
  // gets count 5 and can retry with more room.
  if ((uint32_t)n > capacity) {
    *count = (uint32_t)n;
    return INPUT_EXHAUSTED;
  }
  for (int i = 0; i < n; ++i) {
    SdlJoystickEntry* e = &entries[i];
    memset(e, 0, sizeof *e);
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // count is still 0 here, so entries already filled are not reported as a valid list.
    if (id < 0) return fail_sdl(backend, -1);
    e->instance_id = id;
    e->identity_value = (uint64_t)id + 1;
    e->kind = SDL_JoystickIsVirtual(i) ? INPUT_KIND_VIRTUAL : INPUT_KIND_PHYSICAL;
    e->is_game_controller = SDL_IsGameController(i) ? 1 : 0;
    const char* name = SDL_JoystickNameForIndex(i);
    if (name) {
      e->has_name = 1;
      // SDL_strlcpy returns the full source length: a name of 127 bytes fits, while one of 128
      // returns 128 and is cut to 127.
      e->name_truncated = SDL_strlcpy(e->name, name, sizeof e->name) >= sizeof e->name;
    }
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), e->guid, (int)sizeof e->guid);
  }
  *count = (uint32_t)n;
  return INPUT_OK;
}

int sdl_pad_backend_describe_open(SdlPadBackend* backend, const InputDeviceIdentity* identity,
                                  InputDeviceDescription* out) {
  if (out) memset(out, 0, sizeof *out);
  int rc = owner_check(backend);
  if (rc != INPUT_OK) return rc;
  if (!identity || !out) return INPUT_BAD_ARGUMENT;
  // Finds devices opened through op_open; a controller that is merely attached gives
  // INPUT_NO_OUTPUT. The copy handed out below is the layout recorded at open, not a fresh query.
  SdlPadDevice* d = listed_identity(backend, identity);
  if (!d) return INPUT_NO_OUTPUT;
  JoystickLock lock;
  if (!SDL_GameControllerGetAttached(d->controller)) return INPUT_DISCONNECTED;
  *out = d->description;
  return INPUT_OK;
}

int sdl_pad_backend_last_error(const SdlPadBackend* backend, SdlPadError* out) {
  if (!backend || !out) return INPUT_BAD_ARGUMENT;
  *out = backend->last_error;
  return INPUT_OK;
}

int sdl_pad_backend_stats(const SdlPadBackend* backend, SdlPadStats* out) {
  if (!backend || !out) return INPUT_BAD_ARGUMENT;
  *out = backend->stats;
  return INPUT_OK;
}
