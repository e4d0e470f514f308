/*
 * Plays the output, DSP and game module that a sound device calls through tables of function
 * pointers. The constructor fills those tables and installs a hook for the device's own steps, so
 * calls from either side end in one SoundDeviceDoubles, which logs names and counts live objects.
 * Create, attach and apply calls go through step(), where a test can make one fail; destroy and
 * remove calls are only logged. The thread stop hold at the end joins a mix tick callback to the
 * step callback, making a teardown meet a busy mix thread.
 */
#include "tests/support/sound_device_doubles.h"

#include <string.h>

#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"

namespace {

// The output table's context is the SoundOutputDouble, whose user field the constructor points at
// the doubles. The module hooks and device_step receive the doubles directly and must not use
// this.
SoundDeviceDoubles* of(void* context) { return (SoundDeviceDoubles*)((SoundOutputDouble*)context)->user; }

int output_create(void* c, SharedBlockProvider* provider, void** out) {
  SoundDeviceDoubles* d = of(c);
  *out = nullptr;
  // The caller's slot is cleared before the step can fail, so a failed create leaves null there.
  int rc = d->step("audio_output_create");
  if (rc != 0) return rc;
  d->output.provider = provider;
  // The handle is the address of this live count, which lets later calls check it by comparing
  // pointers. Two creates give equal handles and a count of 2.
  ++d->outputs;
  *out = &d->outputs;
  return ZARN_OK;
}

int output_destroy(void* c, void** output) {
  SoundDeviceDoubles* d = of(c);
  // Logged without step(), so fail_step cannot make a destroy fail and on_step does not see it.
  d->calls.push_back("audio_output_destroy");
  if (!output || *output != &d->outputs) return ZARN_EINVAL;
  --d->outputs;
  // The attachment ends with the output, while the DSP stays counted until its own destroy.
  d->dsp_attached = 0;
  d->output.provider = nullptr;
  *output = nullptr;
  return ZARN_OK;
}

int output_attach_dsp(void* c, void* output, const SoundDspLink* link) {
  SoundDeviceDoubles* d = of(c);
  int rc = d->step("audio_output_attach_dsp");
  if (rc != 0) return rc;
  // The link must carry the DSP handle that dsp_hooks puts in its first field.
  if (output != &d->outputs || !link || link->link != &d->dsps) return ZARN_EINVAL;
  d->dsp_attached = 1;
  return ZARN_OK;
}

int output_call_idle(void* c, void* output, int (*callback)(void*), void* argument) {
  SoundDeviceDoubles* d = of(c);
  // Counted even when the handle is refused. The callback runs at once on the caller's thread, and
  // its code becomes the answer.
  ++d->idle_calls;
  if (output != &d->outputs) return ZARN_EINVAL;
  return callback(argument);
}

int dsp_create(void* c, const SoundDspState* state, void** out) {
  SoundDeviceDoubles* d = of(c);
  *out = nullptr;
  int rc = d->step("output_dsp_create");
  if (rc != 0) return rc;
  if (!state || state->bytes[0] != 1 || state->bytes[1] != 2) return ZARN_EINVAL;  // both defaults ran
  ++d->dsps;
  *out = &d->dsps;
  return ZARN_OK;
}

int dsp_hooks(void* c, void* dsp, SoundDspLink* out) {
  SoundDeviceDoubles* d = of(c);
  d->calls.push_back("output_dsp_hooks");
  if (dsp != &d->dsps) return ZARN_EINVAL;
  *out = SoundDspLink{dsp, nullptr, nullptr};
  return ZARN_OK;
}

int dsp_set_params(void* c, void* dsp, const SoundDspParams* params) {
  SoundDeviceDoubles* d = of(c);
  int rc = d->step("output_dsp_set_params");
  if (rc != 0) return rc;
  if (dsp != &d->dsps) return ZARN_EINVAL;
  ++d->applies;
  // compute_reverb put the listener at the start of the parameter bytes, so this copy gets back
  // the listener given there.
  memcpy(&d->last_listener, params->bytes, sizeof d->last_listener);
  return ZARN_OK;
}

int dsp_destroy(void* c, void** dsp) {
  SoundDeviceDoubles* d = of(c);
  d->calls.push_back("output_dsp_destroy");
  if (!dsp || *dsp != &d->dsps) return ZARN_EINVAL;
  --d->dsps;
  *dsp = nullptr;
  return ZARN_OK;
}

int state_defaults(void* c, const void*, SoundDspState* state) {
  int rc = of(c)->step("dsp_state_defaults");
  if (rc != 0) return rc;
  // Clears the whole state, so these defaults must run before mix_defaults. In the other order
  // bytes[1] would be 0 instead of 2 and dsp_create would answer ZARN_EINVAL.
  memset(state, 0, sizeof *state);
  state->bytes[0] = 1;
  return ZARN_OK;
}

int mix_defaults(void* c, SoundDspState* state) {
  int rc = of(c)->step("dsp_mix_defaults");
  if (rc != 0) return rc;
  state->bytes[1] = 2;
  return ZARN_OK;
}

// The "parameters" are the listener itself, so the test sees what was applied.
int compute_reverb(void* c, const SoundDspState*, const SoundI3dl2* listener, SoundDspParams* out) {
  int rc = of(c)->step("dsp_compute_reverb");
  if (rc != 0) return rc;
  memset(out, 0, sizeof *out);
  memcpy(out->bytes, listener, sizeof *listener);
  return ZARN_OK;
}

int add_retire_hook(void* c, GameModule* module, SoundRetireFn fn, void* argument, int* registered) {
  SoundDeviceDoubles* d = (SoundDeviceDoubles*)c;
  *registered = 0;
  int rc = d->step("add_retire_hook");
  if (rc != 0) return rc;
  if (module != &d->module) return ZARN_EINVAL;
  // A full table is not an error code: the call answers ZARN_OK and leaves registered at 0, so the
  // caller has to check both.
  if (d->retire_table_full) return ZARN_OK;
  ++d->retire_hooks;
  // One pair is kept, the last one added, and remove_retire_hook accepts only that same function
  // and argument.
  d->retire_fn = fn;
  d->retire_argument = argument;
  *registered = 1;
  return ZARN_OK;
}

int remove_retire_hook(void* c, GameModule* module, SoundRetireFn fn, void* argument) {
  SoundDeviceDoubles* d = (SoundDeviceDoubles*)c;
  d->calls.push_back("remove_retire_hook");
  if (module != &d->module || fn != d->retire_fn || argument != d->retire_argument) return ZARN_EINVAL;
  --d->retire_hooks;
  d->retire_fn = nullptr;
  d->retire_argument = nullptr;
  return ZARN_OK;
}

// Sends the device's own step names through step(), so they share the log, fail_step and on_step
// with the table entries.
int device_step(void* c, const char* name) { return ((SoundDeviceDoubles*)c)->step(name); }

// A slot holding a callback already is taken again by it: each slot needs its own.
template <int N>
uint32_t idle_notify(void*, uint32_t, uint32_t) {
  return 0;
}

// Expands the sequence into one distinct function per number: 0, 1, 2 gives idle_notify<0>,
// idle_notify<1> and idle_notify<2>.
template <int... N>
constexpr std::array<HostNotifyFn, sizeof...(N)> idle_notifies(std::integer_sequence<int, N...>) {
  return {idle_notify<N>...};
}

}  // namespace

SoundDeviceDoubles::SoundDeviceDoubles() {
  int error = 0;
  native_actor_create(&actor, &error);
  // The context is initialised with the actor, so the actor has to be created first.
  host_context_init(&context, actor);
  output.user = this;
  SoundOutputOps& o = output.ops;
  o.audio_output_create = output_create;
  o.audio_output_destroy = output_destroy;
  o.audio_output_attach_dsp = output_attach_dsp;
  o.audio_output_call_idle = output_call_idle;
  o.output_dsp_create = dsp_create;
  o.output_dsp_hooks = dsp_hooks;
  o.output_dsp_set_params = dsp_set_params;
  o.output_dsp_destroy = dsp_destroy;
  o.dsp_state_defaults = state_defaults;
  o.dsp_mix_defaults = mix_defaults;
  o.dsp_compute_reverb = compute_reverb;
  module_ops = SoundModuleOps{this, add_retire_hook, remove_retire_hook};
  output.neighbours.module = &module_ops;
  // The hook keeps this object's address. The destructor clears it whoever installed it, so have
  // one SoundDeviceDoubles alive at a time.
  sound_device_step_fault_install(device_step, this);
}

SoundDeviceDoubles::~SoundDeviceDoubles() {
  sound_device_step_fault_install(nullptr, nullptr);
  int error = 0;
  if (actor) native_actor_destroy(&actor, &error);
}

int SoundDeviceDoubles::step(const char* name) {
  calls.push_back(name);
  // Runs before the comparison below, so the callback can still choose whether this very step
  // fails.
  if (on_step) on_step(on_step_user, name);
  return fail_step == name ? fail_code : ZARN_OK;
}

void SoundDeviceDoubles::fill_notify_slots() {
  static const auto fns = idle_notifies(std::make_integer_sequence<int, HOST_CONTEXT_NOTIFY_SLOTS>{});
  for (HostNotifyFn fn : fns) host_context_notify_register(&context, fn, nullptr, 0, 1);
}

namespace {

void held_tick(void* user) {
  ThreadStopHold* h = static_cast<ThreadStopHold*>(user);
  // Ticks pass straight through until the teardown arms the hold.
  if (!h->armed.load()) return;
  h->holding.store(true);
  // The deadline lets the mix thread go on even if the test never releases it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!h->released.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void hold_at_thread_stop(void* user, const char* step) {
  ThreadStopHold* h = static_cast<ThreadStopHold*>(user);
  // The name is compared first, so other steps do not arm the hold. The exchange lets only the
  // first thread_stop wait; later ones find it armed and return.
  if (strcmp(step, "thread_stop") != 0 || h->armed.exchange(true)) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Returning only once a tick is held means the stop is asked for while the mix thread is stuck
  // in held_tick.
  while (!h->holding.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

int thread_stop_hold_install(ThreadStopHold* hold, SoundDeviceDoubles* doubles, SoundDevice* device) {
  // The flags are reset before the callback is added, because the running mix thread may call it
  // straight away.
  hold->armed.store(false);
  hold->holding.store(false);
  hold->released.store(false);
  MixThreadCallback entry = {held_tick, hold};
  int added = 0;
  int rc = mix_thread_add_tick_callback(&device->control, &entry, &added);
  if (rc != 0) return rc;
  if (!added) return ZARN_EINVAL;
  // Set only after the tick callback is in place; without that callback nothing would set holding
  // and the teardown would wait out its deadline.
  doubles->on_step = hold_at_thread_stop;
  doubles->on_step_user = hold;
  return ZARN_OK;
}
