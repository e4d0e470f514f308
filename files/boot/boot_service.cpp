/*
 * Brings the game's subsystems up in a fixed order of named stages, stopping at the first one that
 * fails. Mounting is the first part of a full start, and a service gets one attempt at either,
 * since the flags that mark the attempt are set before the work. Subsystem calls go through the
 * installed neighbour table, and steps that touch the renderer or the sound system run as small
 * tasks on the renderer's owner thread, each carrying its result back in its own record. What a
 * failed start leaves behind stays in the service for the retirement to take down. The finished
 * service also lends out its sound system, one borrower at a time, which holds off retirement
 * until it is returned.
 */
#include "files/boot/boot_service.h"

#include <stdlib.h>

#include "files/boot/boot_internal.h"
#include "files/gamedata/game_data.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/trace_writer.h"
#include "host/services/host_context.h"

namespace {

const BootNeighbours* ops() { return boot_neighbours(); }

// Moves to the next stage: the one before it ended now (a trace line when tracing).
void stage_next(const char** stage, const char* next) {
  // An empty name means no stage, so the first call marks nothing and the closing call with ""
  // marks the last stage. After a failure the name still points at the stage that failed, which is
  // what start_failed logs.
  if (**stage) trace_stage_mark("NATIVE_BOOT_STAGE", *stage);
  *stage = next;
}

// One failed stage of a start or mount: latched and reported once.
int start_failed(BootService* s, int32_t* error, int32_t code, const char* stage) {
  // Only the first failure stays in the service, while the caller gets this one.
  boot_latch(&s->first_step_error, code);
  zarn_log("BOOT_SERVICE_START_FAILURE error=%d stage=%s", code, stage);
  return boot_fail(error, code);
}

// Options words as the game data holds them.
int32_t read_options(GameDataService* game_data, GameOptions* out) {
  GameOptions* options = nullptr;
  int error = 0;
  // A call that succeeds but yields no options counts as ZARN_EIO, so callers can rely on a filled
  // copy whenever this returns 0.
  if (!game_data_get_options(game_data, &options, &error) || !options) return boot_or(error, ZARN_EIO);
  *out = *options;
  return 0;
}

// A task run on the renderer's owner thread; it writes its own result.
struct RendererTask {
  int32_t error;
};

// Runs fn on the renderer's owner thread and returns the task's own result. The result is read
// right after the call and the tasks live on their callers' stacks, so the table's entry must
// finish fn before it returns.
int32_t on_renderer(ModuleServices* services, RendererOwnerFn fn, RendererTask* task) {
  const BootNeighbours* n = ops();
  task->error = ZARN_EIO;  // a run that never happened is a failure
  int32_t error = 0;
  if (!n->draw_context_run_on_owner(n->context, services->draw_context, fn, task, &error)) {
    return boot_or(error, ZARN_EIO);
  }
  return task->error;
}

// The base must stay the first member: on_renderer passes a pointer to it, and the task function
// casts that pointer back to the whole record. The same holds for BootTask.
struct ServicesTask {
  RendererTask base;
  ModuleServices* services;
};

void apply_display(void* data) {
  ServicesTask* t = (ServicesTask*)data;
  const BootNeighbours* n = ops();
  GameOptions options = {};
  t->base.error = read_options(t->services->game_data, &options);
  if (t->base.error) return;
  // Bits 20..21 hold the screen format, and the value 3 falls back to 0. A word of 0x00200000
  // gives format 2, one of 0x00300000 gives 0.
  uint32_t format = (options.words[0] >> 20) & 3;
  if (format == 3) format = 0;
  t->base.error = n->render_view_set_screen_format(n->context, t->services->renderer, format);
  if (t->base.error) return;
  // The horizontal offset lives in bits 16..23, the vertical one in bits 8..15.
  int32_t x = (int8_t)((options.words[1] >> 16) & 0xFF);
  // The casts to int8_t make both offsets signed, -128..127. With a word of 0x0005F600, x is 5 and
  // y, from 0xF6, is -10.
  int32_t y = (int8_t)((options.words[1] >> 8) & 0xFF);
  t->base.error = n->game_renderer_set_screen_offset(n->context, t->services->renderer, x, y);
}

// Creates the text set on first use and keeps it in the services record, so a later language
// change reloads tables into the same set. If a later step fails, the set stays for the next call.
void apply_language(void* data) {
  ServicesTask* t = (ServicesTask*)data;
  const BootNeighbours* n = ops();
  ModuleServices* m = t->services;
  if (!m->texts) {
    int32_t error = 0;
    if (!n->module_texts_create(n->context, m, &error) || !m->texts) {
      t->base.error = boot_or(error, ZARN_ENOMEM);
      return;
    }
  }
  GameOptions options = {};
  t->base.error = read_options(m->game_data, &options);
  if (t->base.error) return;
  int32_t error = 0;
  // Bits 22..24 hold the language, 0..7: a word of 0x00C00000 selects language 3.
  if (!n->module_texts_language(n->context, m->texts, (options.words[0] >> 22) & 7, &error)) {
    t->base.error = boot_or(error, ZARN_EIO);
    return;
  }
  t->base.error = 0;
}

int services_apply(ModuleServices* services, RendererOwnerFn fn, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!services || !services->draw_context || !services->game_data) return boot_fail(error, ZARN_EINVAL);
  ServicesTask task = {{0}, services};
  int32_t rc = on_renderer(services, fn, &task.base);
  return rc ? boot_fail(error, rc) : 1;
}

struct BootTask {
  RendererTask base;
  BootService* service;
  uint32_t setting;  // index into kMixSettings
  uint32_t value;
};

// Starts the sound system and publishes its live record in the services record, where apply_mix
// looks for it. Nothing is published when the start fails.
void start_sound(void* data) {
  BootTask* t = (BootTask*)data;
  BootService* s = t->service;
  const BootNeighbours* n = ops();
  SoundSystem* runtime = n->sound_system_runtime(n->context, s->sound.system);
  // A services record that already carries a different live sound record is refused, so this start
  // cannot replace it. An empty field or this system's own record passes.
  if (s->services->sound && s->services->sound != runtime) {
    t->base.error = ZARN_EBUSY;
    return;
  }
  GameOptions options = {};
  t->base.error = read_options(s->services->game_data, &options);
  if (t->base.error) return;
  uint32_t output = (options.words[0] >> 12) & 3;
  SoundSystemStart start = {};
  start.system = s->sound.system;
  BootBridgeState bridge = {};
  t->base.error = boot_bridge_state(s, &bridge);
  if (t->base.error) return;
  start.owner = bridge.owner;
  start.file_service = s->file_service;
  start.game_data = s->game_data;
  start.read_priority = s->read_priority;
  for (uint32_t i = 0; i < 3; ++i) start.others[i] = s->sound.others[i];
  // The stored setting is numbered differently from output_mode: 1 becomes 2 (surround), 2 becomes
  // 0 (mono), and 0 and 3 become 1 (stereo). A word of 0x2000 has 2 in bits 12..13 and so starts
  // in mono.
  start.output_mode = output == 1 ? 2 : output == 2 ? 0 : 1;
  int32_t error = 0;
  if (!n->sound_system_start(n->context, &start, &error)) {
    t->base.error = boot_or(error, ZARN_EIO);
    return;
  }
  // Asked for again because the record looked up before the start may have been null.
  s->services->sound = n->sound_system_runtime(n->context, s->sound.system);
  t->base.error = 0;
}

typedef int (*MixFn)(void* context, SoundSystem* runtime, uint32_t value, int32_t* error);

// The audio settings in the order they are applied: the options-word shift and mask, and
// the mix call each goes to.
struct MixSetting {
  uint32_t shift;
  uint32_t mask;
  MixFn BootNeighbours::*call;
};
// The b and c volumes are not in bit order. A word of 0x00010A5C gives volume a 12, b 10 and c 5,
// leaves bus 2 unlinked (bit 17) and links buses 9 and 10 (bit 16).
const MixSetting kMixSettings[] = {
    {0, 0xF, &BootNeighbours::sound_mix_set_volume_a},
    {8, 0xF, &BootNeighbours::sound_mix_set_volume_b},
    {4, 0xF, &BootNeighbours::sound_mix_set_volume_c},
    {17, 1, &BootNeighbours::sound_mix_link_bus2},
    {16, 1, &BootNeighbours::sound_mix_link_buses9_10},
};

void apply_mix(void* data) {
  BootTask* t = (BootTask*)data;
  BootService* s = t->service;
  const BootNeighbours* n = ops();
  SoundSystem* runtime = s->services->sound;
  if (!runtime) {
    t->base.error = ZARN_EFAULT;
    return;
  }
  // Settings are held back while the sound system is lent out or busy; the caller sees ZARN_EBUSY.
  if (s->sound_borrowed || n->sound_system_busy(n->context, s->sound.system)) {
    t->base.error = ZARN_EBUSY;
    return;
  }
  int32_t error = 0;
  if (!(n->*kMixSettings[t->setting].call)(n->context, runtime, t->value, &error)) {
    t->base.error = boot_or(error, ZARN_EIO);
    return;
  }
  t->base.error = 0;
}

void world_sound(void* data) {
  BootTask* t = (BootTask*)data;
  BootService* s = t->service;
  const BootNeighbours* n = ops();
  int32_t error = 0;
  // The triggers are loaded before they are attached, and a failed load skips the attach. Both
  // calls share one error variable, so the code belongs to whichever failed.
  if (!n->sound_world_load(n->context, s->sound.world, s->file_service, s->read_priority, &error) ||
      !n->sound_world_attach(n->context, s->sound.world, s->sound.system, &error)) {
    t->base.error = boot_or(error, ZARN_EIO);
    return;
  }
  t->base.error = 0;
}

// The detail counts only for ANIM_SETUP_FAILED. A detail of 0, or an unknown result, becomes
// ZARN_EIO so that a failure cannot pass for success.
int32_t anim_setup_error(int32_t result, int32_t detail) {
  switch (result) {
    case ANIM_SETUP_DONE: return 0;
    case ANIM_SETUP_BAD_ARGUMENT: return ZARN_EINVAL;
    case ANIM_SETUP_NO_MEMORY: return ZARN_ENOMEM;
    case ANIM_SETUP_BUSY: return ZARN_EBUSY;
    case ANIM_SETUP_FAILED: return boot_or(detail, ZARN_EIO);
    default: return ZARN_EIO;
  }
}

// The mount's stages; 0, or the error with the failing stage's name.
int32_t mount_stages(BootService* s, const char** stage) {
  // The mark is set before the first stage, so a mount that fails partway cannot be run again on
  // the same service: a second pass would set up slots that are already filled.
  const BootNeighbours* n = ops();
  s->mount_begun = 1;
  stage_next(stage, "archives");
  if (!archive_set_mount(&s->archives, s->file_service)) return boot_archive_error(&s->archives);
  int32_t error = 0;
  stage_next(stage, "script_host");
  // An entry that reports success but leaves the slot empty is a failure too; with no error set it
  // becomes ZARN_EIO. The handler and slot table stages below check the same way.
  if (!n->script_host_init(n->context, &s->script_host, &error) || !s->script_host) return boot_or(error, ZARN_EIO);
  stage_next(stage, "read_queue");
  if (!async_read_queue_init(&s->read_queue, s->file_service, &error)) return boot_or(error, ZARN_EIO);
  stage_next(stage, "handlers");
  if (!n->script_handlers_init(n->context, s->script_host, &s->handlers, &error) || !s->handlers) {
    return boot_or(error, ZARN_EIO);
  }
  stage_next(stage, "anim_slots");
  if (!n->anim_slot_table_init(n->context, &s->anim_slots, BOOT_ANIM_FIRST_ID, BOOT_ANIM_SLOTS) || !s->anim_slots) {
    return ZARN_ENOMEM;
  }
  stage_next(stage, "sound_slots");
  if (!n->sound_bank_slots_init(n->context, s->sound.system, &s->sound_slots, BOOT_SOUND_FIRST_ID, BOOT_SOUND_SLOTS,
                                &error) ||
      !s->sound_slots) {
    return boot_or(error, ZARN_EIO);
  }
  stage_next(stage, "targets");
  s->slot_count = (int32_t)BOOT_SOUND_SLOTS;
  // Comes after the script host and both slot tables exist, since the read queue's targets are
  // those objects.
  int32_t rc = async_read_queue_set_targets(s->script_host, s->anim_slots, n->anim_leaf_ops(n->context),
                                            s->sound_slots, &s->slot_count);
  if (rc) return rc;
  stage_next(stage, "attach");
  if (!s->services->module) return ZARN_ENODATA;
  if (!n->game_module_script_host_attach(n->context, s->services->module, s->script_host, &error)) {
    return boot_or(error, ZARN_EIO);
  }
  // Both flags are set before the bind. If the bind or a later stage fails, boot_service_release
  // still sees the attachment and detaches the host from the module. The accessors hand out the
  // host and slot tables from here on, not only after a complete start.
  s->script_host_attached = 1;
  s->started = 1;
  stage_next(stage, "script_bind");
  if (!n->script_host_bind(n->context, s->script_host, s->file_service, s->read_priority, &error)) {
    return boot_or(error, ZARN_EIO);
  }
  return 0;
}

int32_t start_stages(BootService* s, SourceJob* job, const char** stage) {
  const BootNeighbours* n = ops();
  int32_t rc = mount_stages(s, stage);
  if (rc) return rc;
  stage_next(stage, "input");
  int32_t error = 0;
  if (!n->engine_bridge_bind_input(n->context, s->bridge_host, job, s->read_priority, &error)) {
    return boot_or(error, ZARN_EIO);
  }
  s->services->input = s->bridge_host;
  stage_next(stage, "fonts");
  if (!n->module_fonts_start(n->context, s->services, &error)) return boot_or(error, ZARN_EIO);
  stage_next(stage, "game_data");
  int gd_error = 0;
  // Must precede the display, language, sound and mix stages, which read their options from the
  // game data. The ready flag set next is also a condition for lending the sound system.
  if (!game_data_ensure_loaded(s->game_data, &gd_error)) return boot_or(gd_error, ZARN_EIO);
  s->game_data_ready = 1;
  stage_next(stage, "display");
  if (!game_options_apply_display(s->services, &error)) return error;
  stage_next(stage, "language");
  if (!game_options_apply_language(s->services, &error)) return error;
  stage_next(stage, "animation");
  // The three steps run in order and the first failing one ends the start; the slot table is
  // attached only to a manager that finished all of them.
  for (uint32_t step = 0; step < 3; ++step) {
    int32_t detail = 0;
    int32_t result = n->anim_manager_setup(n->context, s->animation, step, &detail);
    rc = anim_setup_error(result, detail);
    if (rc) return rc;
  }
  stage_next(stage, "anim_attach");
  if (!n->anim_slot_table_attach(n->context, s->anim_slots, s->animation, &error)) return boot_or(error, ZARN_EIO);
  stage_next(stage, "sound");
  BootTask task = {{0}, s, 0, 0};
  rc = on_renderer(s->services, start_sound, &task.base);
  if (rc) return rc;
  stage_next(stage, "mix");
  GameOptions options = {};
  // One copy of the options serves all the mix settings, so they come from the same snapshot. Each
  // setting is then a separate run on the renderer's thread, and a failure leaves the earlier ones
  // applied.
  rc = read_options(s->game_data, &options);
  if (rc) return rc;
  for (uint32_t i = 0; i < sizeof kMixSettings / sizeof kMixSettings[0]; ++i) {
    task = BootTask{{0}, s, i, (options.words[0] >> kMixSettings[i].shift) & kMixSettings[i].mask};
    rc = on_renderer(s->services, apply_mix, &task.base);
    if (rc) return rc;
  }
  stage_next(stage, "world_sound");
  if (!boot_service_world_sound_start(s, &error)) return error;
  stage_next(stage, "module");
  if (!n->game_module_started(n->context, s->services->module)) return ZARN_EINVAL;
  const char* track = n->game_module_track_name(n->context, s->services->module);
  // Without a track name the event name in the game data is left as it is.
  if (track && track[0]) {
    if (!game_data_set_event_name(s->game_data, track, &gd_error)) return boot_or(gd_error, ZARN_EIO);
  }
  stage_next(stage, "");
  return 0;
}

}  // namespace

// The state is cleared before anything can fail, so a caller that ignores the result still reads
// null pointers and zero flags.
int32_t boot_bridge_state(const BootService* s, BootBridgeState* out) {
  *out = BootBridgeState{};
  if (!s->bridge_host) return ZARN_EINVAL;
  const BootNeighbours* n = ops();
  return n->engine_bridge_host_state(n->context, s->bridge_host, out);
}

// A bridge state that cannot be read, or one without an owner, counts as being on the wrong
// thread.
int boot_on_owner(const BootService* s) {
  BootBridgeState bridge;
  return boot_bridge_state(s, &bridge) == 0 && bridge.owner && host_context_is_owner(bridge.owner);
}

// Null means either that the bridge has no worker or that its state could not be read.
SourceWorker* boot_worker(const BootService* s) {
  BootBridgeState bridge;
  return boot_bridge_state(s, &bridge) == 0 ? bridge.loop_worker : nullptr;
}

int32_t boot_archive_error(const ArchiveSet* set) {
  if (set->last_error) return set->last_error;
  if (set->last_status.code) return set->last_status.code;
  return set->last_status.kind == FILE_STATUS_NOT_FOUND ? ZARN_ENOENT : ZARN_EIO;
}

int boot_service_create(BootService** slot, EngineBridgeHost* bridge_host, ModuleServices* services,
                        FileService* file_service, int32_t* read_priority, AnimManager* animation,
                        const BootSoundObjects* sound, GameDataService* game_data, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  // The slot must be empty on entry, so an existing service is not overwritten and lost.
  if (!slot || *slot || !bridge_host || !services || !file_service || !read_priority || !animation || !sound ||
      !sound->system || !sound->world || !game_data) {
    return boot_fail(error, ZARN_EINVAL);
  }
  // The services record must name the same objects as the arguments. The read priority is compared
  // by address, so two variables with equal values are refused.
  if (file_service != services->file_service || read_priority != services->read_priority ||
      !services->draw_context || (services->input && services->input != bridge_host)) {
    return boot_fail(error, ZARN_EINVAL);
  }
  BootService* s = (BootService*)calloc(1, sizeof *s);
  if (!s) return boot_fail(error, ZARN_ENOMEM);
  s->bridge_host = bridge_host;
  // Without the bridge host's entries (129) the service cannot tell its owner.
  BootBridgeState bridge;
  int32_t rc = boot_bridge_state(s, &bridge);
  // The owner check reads the bridge host from the service, which is why the allocation comes
  // first and has to be freed here. An unreadable bridge gives its own error, a wrong thread
  // ZARN_EPERM.
  if (rc != 0 || !boot_on_owner(s)) {
    free(s);
    return boot_fail(error, rc != 0 ? rc : ZARN_EPERM);
  }
  s->services = services;
  s->file_service = file_service;
  s->read_priority = read_priority;
  s->animation = animation;
  s->sound = *sound;
  s->game_data = game_data;
  // The archive set points at slots inside the service itself, so the service must not be copied
  // or moved to another address.
  s->archives.slots = s->archive_slots;
  *slot = s;
  return 1;
}

int boot_service_mount(BootService* s, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return boot_fail(error, ZARN_EINVAL);
  // Refusals up to here are returned without being logged or latched; only a failing stage goes
  // through start_failed.
  if (s->retiring) return boot_fail(error, ZARN_EBUSY);
  if (s->mount_begun) return boot_fail(error, ZARN_EALREADY);
  const char* stage = "";
  int32_t rc = mount_stages(s, &stage);
  return rc ? start_failed(s, error, rc, stage) : 1;
}

int boot_service_start(BootService* s, SourceJob* job, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!s || !job) return boot_fail(error, ZARN_EINVAL);
  if (s->retiring) return boot_fail(error, ZARN_EBUSY);
  // The start must come from the job the loop worker is running at this moment; without a worker
  // there is no such job to match.
  if (!source_worker_job_is_current(boot_worker(s), job)) return boot_fail(error, ZARN_EPERM);
  // A mounted service cannot be started afterwards, because the start runs the mount stages
  // itself.
  if (s->start_begun || s->mount_begun) return boot_fail(error, ZARN_EALREADY);
  s->start_begun = 1;
  const char* stage = "";
  int32_t rc = start_stages(s, job, &stage);
  return rc ? start_failed(s, error, rc, stage) : 1;
}

int game_options_apply_display(ModuleServices* services, int32_t* error) {
  return services_apply(services, apply_display, error);
}

int game_options_apply_language(ModuleServices* services, int32_t* error) {
  return services_apply(services, apply_language, error);
}

int boot_service_world_sound_start(BootService* s, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return boot_fail(error, ZARN_EINVAL);
  BootTask task = {{0}, s, 0, 0};
  int32_t rc = on_renderer(s->services, world_sound, &task.base);
  return rc ? boot_fail(error, rc) : 1;
}

// Null until the host is attached to the module, and null again once boot_service_release passes
// its in-use check and clears the started flag. The two accessors below follow the same rule.
ScriptHost* boot_service_script_master(const BootService* s) { return s && s->started ? s->script_host : nullptr; }

AnimBankSlots* boot_service_anim_slots(const BootService* s) { return s && s->started ? s->anim_slots : nullptr; }

SoundBankSlots* boot_service_sound_slots(const BootService* s) { return s && s->started ? s->sound_slots : nullptr; }

// Lends the sound system out, with both outputs null unless 0 is returned. Each successful call
// must be matched by boot_service_return_sound on the owner thread, as release and both unmount
// steps answer ZARN_EBUSY in between.
int boot_service_borrow_sound(BootService* s, AudioServices** audio, SoundSystem** runtime) {
  if (audio) *audio = nullptr;
  if (runtime) *runtime = nullptr;
  if (!s || !audio || !runtime) return ZARN_EINVAL;
  if (!boot_on_owner(s)) return ZARN_EPERM;
  const BootNeighbours* n = ops();
  ModuleBinding binding = {};
  // The current game module must be bound to exactly this service's objects; one mismatch among
  // the four means the sound belongs to another setup.
  if (!n->game_module_current_binding(n->context, &binding) || binding.services != s->services ||
      binding.bridge_host != s->bridge_host || binding.script_host != s->script_host ||
      binding.sound_system != s->sound.system) {
    return ZARN_EINVAL;
  }
  if (s->retiring || s->released || s->sound_borrowed || n->sound_system_busy(n->context, s->sound.system)) {
    return ZARN_EBUSY;
  }
  SoundSystem* rt = n->sound_system_runtime(n->context, s->sound.system);
  // The loan needs the animation slots, loaded game data and a live sound record, so it fails with
  // ZARN_ENODATA if the start has not come that far.
  if (!s->anim_slots || !s->game_data_ready || !rt) return ZARN_ENODATA;
  s->sound_borrowed = 1;
  n->sound_system_set_borrowed(n->context, s->sound.system, 1);
  *audio = s->sound.system;
  *runtime = rt;
  return 0;
}

// Ends the loan and clears the mark on both sides, the service's and the sound system's. A second
// return fails with ZARN_EINVAL, as does one from another thread, which leaves the loan in force.
int boot_service_return_sound(BootService* s) {
  if (!s || !s->sound_borrowed || !boot_on_owner(s)) return ZARN_EINVAL;
  const BootNeighbours* n = ops();
  s->sound_borrowed = 0;
  n->sound_system_set_borrowed(n->context, s->sound.system, 0);
  return 0;
}
