// The product's entries over the object sound events: the course script's trigger of an
// event on a world object (a bone of it), the script VM's and the script sound handler's
// end of the outer call that took an event hold, and the course tracker's release of the
// events of an object that left or entered its lists.
#include "audio/game/object_sound.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

SoundSystem* live(AudioServices* audio) { return audio ? sound_system_live(audio) : nullptr; }

SoundSystem* module_system() {
  GameModule* m = game_module_current_get();
  return m && m->links ? live(m->links->sound_system) : nullptr;
}

// The event's part is the bone; all ones is the object itself.
int sound_object_play(void*, ScriptInstance* in, WorldObject* object, uint32_t event, uint32_t part) {
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = live(in->sound);
  if (!s) s = module_system();
  if (!s) return ZARN_ENODATA;
  return object_sound_event_trigger(s, object, event, (int32_t)part, in, nullptr);
}

int vm_call_end(void*, AudioServices* sound, ScriptInstance* in, uint64_t call, ScriptStepRecord* record) {
  if (!in || !record) return ZARN_EINVAL;
  *record = {};
  SoundSystem* s = live(sound);
  if (!s) {
    record->done = 1;
    return ZARN_OK;
  }
  StepResult r = {};
  const int rc = object_sound_event_hold_release_for(s, call, in->outer_owner, &r);
  record->done = (int32_t)r.done;
  record->error = r.error;
  return rc;
}

int handler_call_end(void*, AudioServices* sound, void* owner, uint64_t number, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  SoundSystem* s = live(sound);
  if (!s) {
    step_result_clear(result);
    result->done = 1;
    return ZARN_OK;
  }
  return object_sound_event_hold_release_for(s, number, owner, result);
}

// The tracker is the requester of the stop; it calls again until done.
int sound_events_release(void*, void* script, WorldObject* object, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  SoundSystem* s = module_system();
  if (!s || !object) {
    out->done = 1;
    return ZARN_OK;
  }
  int32_t waiting = 0;
  return object_sound_events_stop_for(s, object, script ? script : (void*)s, &waiting, out);
}

}  // namespace

void product_object_sound_install(ProductState* p) {
  p->script_world.sound_object_play = sound_object_play;
  script_world_natives_install(&p->script_world);
  p->script_vm.sound_script_call_end = vm_call_end;
  script_vm_neighbours_install(&p->script_vm);
  p->script_sound.game_sound_script_call_end = handler_call_end;
  script_sound_neighbours_install(&p->script_sound);
  p->watch.sound_events_release = sound_events_release;
  watch_ops_install(&p->watch);
}
