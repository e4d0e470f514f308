#include "audio/engine/core/sound_device.h"

#include "host/common/status.h"

namespace {

void latch_hook_error(SoundDevice* d, int32_t error) {
  int32_t none = 0;
  if (error != 0) d->hook_error.compare_exchange_strong(none, error);
}

}  // namespace

int sound_device_hook_add(SoundDevice* d, SoundDeviceHookFn fn, void* argument) {
  if (!d || !fn) return ZARN_EINVAL;
  if (d->hook_count >= SOUND_DEVICE_HOOKS) return ZARN_ENOSPC;
  d->hooks[d->hook_count++] = SoundDeviceHook{fn, argument};
  return ZARN_OK;
}

int sound_device_hook_remove(SoundDevice* d, SoundDeviceHookFn fn, void* argument) {
  if (!d) return ZARN_EINVAL;
  for (uint32_t i = 0; i < d->hook_count; ++i) {
    if (d->hooks[i].fn != fn || d->hooks[i].argument != argument) continue;
    for (uint32_t j = i + 1; j < d->hook_count; ++j) d->hooks[j - 1] = d->hooks[j];
    d->hooks[--d->hook_count] = SoundDeviceHook{};
    return ZARN_OK;
  }
  return ZARN_OK;
}

uint32_t sound_device_hook_count(const SoundDevice* d) { return d ? d->hook_count : 0; }

int sound_device_hooks_run(SoundDevice* d) {
  if (!d) return ZARN_EINVAL;
  if (!d->attached) return ZARN_OK;
  for (uint32_t i = 0; i < d->hook_count; ++i) {
    if (d->hook_error.load() != 0) break;
    const SoundDeviceHook h = d->hooks[i];
    if (!h.fn) {
      latch_hook_error(d, ZARN_EINVAL);
      break;
    }
    latch_hook_error(d, h.fn(h.argument));
  }
  return d->hook_error.load();
}
