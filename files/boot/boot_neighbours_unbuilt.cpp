// Stand-ins for the subsystems the boot service brings up that are not built yet: nothing
// can be brought up, so nothing is busy, held or left to take down.
#include "files/boot/boot_neighbours.h"
#include "files/leaf_targets.h"
#include "host/common/status.h"

namespace {

// The shared failure answer of the boolean entries: 0 with ZARN_ENOTSUP, which the boot stages
// pass on as their own error. The error pointer may be null.
int refuse(int32_t* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

// The finished answer of the release style: 1, error 0 and the slot cleared, so release_all moves
// straight on to its next step. Only the pointer is cleared; nothing behind it is freed. It is a
// template because the slots hold different pointer types.
template <typename T>
int release_slot(T** slot, int32_t* error) {
  if (slot) *slot = nullptr;
  if (error) *error = 0;
  return 1;
}

int host_init(void*, ScriptHost**, int32_t* error) { return refuse(error); }
int handlers_init(void*, ScriptHost*, ScriptHandlers**, int32_t* error) { return refuse(error); }
int host_bind(void*, ScriptHost*, FileService*, const int32_t*, int32_t* error) { return refuse(error); }
int host_busy(void*, ScriptHost*) { return 0; }
int handlers_busy(void*, ScriptHost*, ScriptHandlers*) { return 0; }
int release_master(void*, ScriptHost*, int32_t* error) {
  if (error) *error = 0;
  return 1;
}
int handlers_uninstall(void*, ScriptHost*, ScriptHandlers** slot, int32_t* error) { return release_slot(slot, error); }
// A null object makes release_all skip the registry slot, so registry_remove is not reached from
// there.
const void* registry_get(void*, ScriptHost*, uint32_t) { return nullptr; }
int registry_remove(void*, ScriptHost*, uint32_t, int32_t* error) {
  if (error) *error = 0;
  return 1;
}
void clear_pending(void*, ScriptHost*) {}
void host_close(void*, ScriptHost** slot) {
  if (slot) *slot = nullptr;
}

// The real code travels in detail: anim_setup_error turns ANIM_SETUP_FAILED with this detail into
// ZARN_ENOTSUP, where a detail of 0 would become ZARN_EIO.
int32_t anim_setup(void*, AnimManager*, uint32_t, int32_t* detail) {
  if (detail) *detail = ZARN_ENOTSUP;
  return ANIM_SETUP_FAILED;
}
// This entry has no error argument, so mount_stages reports its 0 as ZARN_ENOMEM rather than as
// unsupported.
int anim_init(void*, AnimBankSlots**, int32_t, uint32_t) { return 0; }
int anim_attach(void*, AnimBankSlots*, AnimManager*, int32_t* error) { return refuse(error); }
int anim_release(void*, AnimBankSlots** slot, int32_t* error) { return release_slot(slot, error); }
const AnimLeafOps* anim_leaf(void*) { return anim_leaf_ops_unbuilt(); }

int sound_slots_init(void*, AudioServices*, SoundBankSlots**, int32_t, uint32_t, int32_t* error) {
  return refuse(error);
}
int sound_slots_release(void*, SoundBankSlots** slot, int32_t* error) { return release_slot(slot, error); }
int sound_start(void*, const SoundSystemStart*, int32_t* error) { return refuse(error); }
SoundSystem* sound_runtime(void*, AudioServices*) { return nullptr; }
int sound_busy(void*, AudioServices*) { return 0; }
void sound_borrowed(void*, AudioServices*, int32_t) {}
int sound_holds(void*, AudioServices*) { return 0; }
// Serves all five mix entries of the table, which share one signature.
int mix_value(void*, SoundSystem*, uint32_t, int32_t* error) { return refuse(error); }
int world_load(void*, SoundWorld*, FileService*, const int32_t*, int32_t* error) { return refuse(error); }
int world_attach(void*, SoundWorld*, AudioServices*, int32_t* error) { return refuse(error); }
int world_holds(void*, SoundWorld*) { return 0; }

int run_on_owner(void*, DrawContext*, RendererOwnerFn, void*, int32_t* error) { return refuse(error); }
// Status style: the returned value is itself the error and 0 would mean success, the reverse of
// the boolean entries around it.
int screen_format(void*, GameRenderer*, uint32_t) { return ZARN_ENOTSUP; }
int screen_offset(void*, GameRenderer*, int32_t, int32_t) { return ZARN_ENOTSUP; }

// Stands in for both module_fonts_start and module_texts_create.
int services_call(void*, ModuleServices*, int32_t* error) { return refuse(error); }
int texts_language(void*, LocTextSet*, uint32_t, int32_t* error) { return refuse(error); }
int host_attach(void*, GameModule*, ScriptHost*, int32_t* error) { return refuse(error); }
int detach_begin(void*, GameModule*, ScriptHost*, int32_t* error) {
  if (error) *error = 0;
  return 1;
}
void detach_end(void*, GameModule*, ScriptHost*) {}
int module_started(void*, GameModule*) { return 0; }
const char* track_name(void*, GameModule*) { return nullptr; }
// The binding is cleared even though the answer is 0; boot_service_borrow_sound turns that 0 into
// ZARN_EINVAL.
int current_binding(void*, ModuleBinding* out) {
  if (out) *out = ModuleBinding{};
  return 0;
}

int bind_input(void*, EngineBridgeHost*, SourceJob*, const int32_t*, int32_t* error) { return refuse(error); }
// Nothing is ever attached through the stand-ins, so there is nothing to release.
int anim_manager_release(void*, AnimManager*, FileService*, int32_t* error) {
  if (error) *error = 0;
  return 1;
}

// With this answer boot_service_create frees its new service and fails with 129, so no boot
// service comes into being over this table.
int bridge_state(void*, const EngineBridgeHost*, BootBridgeState* out) {
  if (out) *out = BootBridgeState{};
  return ZARN_ENOTSUP;
}

const BootNeighbours kUnbuilt = {
    nullptr,
    host_init,       handlers_init, host_bind,    host_busy,    handlers_busy,  release_master,
    handlers_uninstall, registry_get, registry_remove, clear_pending, host_close,
    anim_setup,      anim_init,     anim_attach,  anim_release, anim_leaf,
    sound_slots_init, sound_slots_release, sound_start, sound_runtime, sound_busy, sound_borrowed, sound_holds,
    mix_value,       mix_value,     mix_value,    mix_value,    mix_value,      world_load,     world_attach,
    world_holds,
    run_on_owner,    screen_format, screen_offset,
    services_call,   services_call, texts_language, host_attach, detach_begin, detach_end, module_started,
    track_name,      current_binding,
    bind_input,      bridge_state,
    anim_manager_release,
};

const BootNeighbours* g_table = &kUnbuilt;

}  // namespace

const BootNeighbours* boot_neighbours(void) { return g_table; }

// The table is kept by pointer, not copied, so it must outlive its time as the installed one.
// Passing the returned pointer back in restores the earlier table.
const BootNeighbours* boot_neighbours_install(const BootNeighbours* table) {
  const BootNeighbours* before = g_table;
  g_table = table ? table : &kUnbuilt;
  return before;
}

const BootNeighbours* boot_neighbours_unbuilt(void) { return &kUnbuilt; }
