/*
 * Runs the boot service against a real file package, worker and game data, with stubs for many
 * neighbouring subsystems. build creates the services and installs the replacement operation
 * tables, start runs the boot on the worker while the calling thread serves its requests, and
 * retire releases it in stages. The destructor retires a boot that is still present, restores the
 * previous tables and destroys the services. Stubs reach the rig through their context pointer,
 * except for the script leaf targets, which come from a global, so one rig at a time can be in
 * use.
 */
#include "tests/support/boot_sound_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "files/archive_set.h"
#include "files/file_service.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/gamedata_builder.h"

namespace {

// Set by build and cleared by the destructor, for targets_of, which takes its rig from here and
// not from its context argument.
BootSoundRig* g_rig = nullptr;
BootSoundRig* of(void* c) { return static_cast<BootSoundRig*>(c); }

// Yields an address inside the rig's byte buffer, with no object constructed there. The result
// serves as a distinct non-null handle and must not be read as a T. Callers use offsets 16 bytes
// apart, from 0 to 112, and a new handle needs an unused one.
template <typename T>
T* opaque_of(BootSoundRig* r, uint32_t offset) {
  return reinterpret_cast<T*>(r->opaque.get() + offset);
}

// ---- the stubbed subsystems: objects are the rig's opaque bytes, every call succeeds ----

int host_init(void* c, ScriptHost** slot, int32_t* e) {
  *e = 0;
  *slot = opaque_of<ScriptHost>(of(c), 0);
  // Counts live script hosts: host_close takes one off again, but only for a slot that is still
  // set, so closing twice does not upset the balance.
  of(c)->script_hosts++;
  return 1;
}
int handlers_init(void* c, ScriptHost*, ScriptHandlers** slot, int32_t* e) {
  *e = 0;
  *slot = opaque_of<ScriptHandlers>(of(c), 16);
  of(c)->handler_sets++;
  return 1;
}
// The comma expression clears the error and then returns 1; the one-line stubs below use the same
// form.
int host_bind(void*, ScriptHost*, FileService*, const int32_t*, int32_t* e) { return *e = 0, 1; }
int host_busy(void*, ScriptHost*) { return 0; }
int handlers_busy(void*, ScriptHost*, ScriptHandlers*) { return 0; }
int release_master(void*, ScriptHost*, int32_t* e) { return *e = 0, 1; }
int handlers_uninstall(void* c, ScriptHost*, ScriptHandlers** slot, int32_t* e) {
  *e = 0;
  if (*slot) of(c)->handler_sets--;
  *slot = nullptr;
  return 1;
}
const void* registry_get(void*, ScriptHost*, uint32_t) { return nullptr; }
int registry_remove(void*, ScriptHost*, uint32_t, int32_t* e) { return *e = 0, 1; }
void clear_pending(void*, ScriptHost*) {}
void host_close(void* c, ScriptHost** slot) {
  if (*slot) of(c)->script_hosts--;
  *slot = nullptr;
}

// Finishes each step at once. Step 0 is where a test's after_game_data hook runs, letting it act
// in the middle of the boot.
int32_t anim_setup(void* c, AnimManager*, uint32_t step, int32_t*) {
  if (step == 0 && of(c)->after_game_data) of(c)->after_game_data();
  return ANIM_SETUP_DONE;
}
int anim_init(void* c, AnimBankSlots** slot, int32_t, uint32_t) {
  *slot = opaque_of<AnimBankSlots>(of(c), 32);
  of(c)->anim_tables++;
  return 1;
}
int anim_attach(void*, AnimBankSlots*, AnimManager*, int32_t* e) { return *e = 0, 1; }
int anim_release(void* c, AnimBankSlots** slot, int32_t* e) {
  *e = 0;
  if (*slot) of(c)->anim_tables--;
  *slot = nullptr;
  return 1;
}
int manager_release(void*, AnimManager*, FileService*, int32_t* e) { return *e = 0, 1; }

// The two world stubs record their names in call order, so a test can check that loading comes
// before attaching.
int world_load(void* c, SoundWorld*, FileService*, const int32_t*, int32_t* e) {
  of(c)->world_calls.push_back("sound_world_load");
  return *e = 0, 1;
}
int world_attach(void* c, SoundWorld*, AudioServices*, int32_t* e) {
  of(c)->world_calls.push_back("sound_world_attach");
  return *e = 0, 1;
}
int world_holds(void*, SoundWorld*) { return 0; }

// The test thread is the renderer's owner: its own calls run at once, the worker's are
// carried over to it.
int run_on_owner(void* c, DrawContext*, RendererOwnerFn fn, void* data, int32_t* e) {
  *e = 0;
  if (host_context_is_owner(&of(c)->sound.device.context)) {
    fn(data);
    return 1;
  }
  int error = 0;
  // The worker's call is completed by the service loop in run_job, which runs on the owner thread.
  // An owner calling this path itself would be waiting for its own service, hence the direct call
  // above.
  if (!source_worker_call_owner(of(c)->worker, fn, data, &error)) {
    *e = error != 0 ? error : ZARN_EIO;
    return 0;
  }
  return 1;
}
int screen_format(void*, GameRenderer*, uint32_t) { return 0; }
int screen_offset(void*, GameRenderer*, int32_t, int32_t) { return 0; }
int fonts_start(void*, ModuleServices*, int32_t* e) { return *e = 0, 1; }
int texts_create(void* c, ModuleServices* m, int32_t* e) {
  *e = 0;
  m->texts = opaque_of<LocTextSet>(of(c), 48);
  return 1;
}
int texts_language(void*, LocTextSet*, uint32_t, int32_t* e) { return *e = 0, 1; }
int host_attach(void*, GameModule*, ScriptHost*, int32_t* e) { return *e = 0, 1; }
int detach_begin(void*, GameModule*, ScriptHost*, int32_t* e) { return *e = 0, 1; }
void detach_end(void*, GameModule*, ScriptHost*) {}
int module_started(void*, GameModule*) { return 1; }
const char* track_name(void*, GameModule*) { return ""; }
// The script host is null until the boot pointer is set, so a binding asked for before then
// carries only the rig's own objects.
int current_binding(void* c, ModuleBinding* out) {
  BootService* boot = of(c)->boot;
  *out = ModuleBinding{&of(c)->module_services, of(c)->bridge_host, boot ? boot->script_host : nullptr,
                       of(c)->sound.audio.get()};
  return 1;
}
int bind_input(void*, EngineBridgeHost*, SourceJob*, const int32_t*, int32_t* e) { return *e = 0, 1; }
// The sound device's context is the engine thread's: the test thread owns it.
int bridge_state(void* c, const EngineBridgeHost*, BootBridgeState* out) {
  // One flag drives both closed fields. retire sets it before releasing the boot, so the release
  // sees the input as already closed.
  const uint32_t closed = of(c)->input_closed ? 1u : 0u;
  *out = BootBridgeState{&of(c)->sound.device.context, of(c)->worker, closed, closed};
  return 0;
}

ScriptLeafTargets* targets_of(void*, ScriptHost*) { return g_rig ? &g_rig->leaf_targets : nullptr; }
int leaf_ready(void*, ScriptHost*) { return 1; }
// Refuses registration with ZARN_ENOTSUP, unlike the surrounding stubs, while chunk_release still
// reports success.
int chunk_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode*, int32_t, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
int chunk_release(void*, ScriptHost*, ArchiveNode*, void**, int32_t* error) {
  *error = 0;
  return 1;
}

// Gives the accumulator an operation to call that leaves it unchanged.
void no_step(StepAccumulator*) {}
const StepAccumulatorOps kStepOps = {no_step};

// The boot's archives (the sound files' own where they serve one), the game data's files
// and the sound configuration.
std::vector<XisoInputFile> package_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // Looks in the live list, so it also sees files added by the loop below.
  auto has = [&](const char* path) {
    return std::any_of(files.begin(), files.end(), [&](const XisoInputFile& f) { return f.path == path; });
  };
  auto add = [&](const char* path, std::vector<uint8_t> bytes) {
    XisoInputFile f;
    f.path = path;
    f.data = std::move(bytes);
    files.push_back(std::move(f));
  };
  // Gives each archive slot without a sound file a one-member archive, so that every slot path
  // exists in the package and none is entered twice by this loop.
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) {
    const char* path = archive_set_path(slot);
    if (!has(path)) add(path, big_build({big_member("data/boot/member" + std::to_string(slot), "x")}));
  }
  add("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec()));
  add("data/be/charDB.dbl", character_database_build(character_standard_names()));
  RewardFileBuilder rewards;
  uint32_t gold = rewards.str("Gold"), board = rewards.str("Board");
  rewards.table(0, {{gold, board, 0}});
  add("data/be/rwrdxbx.dat", rewards.finish());
  return files;
}

}  // namespace

// Creation follows dependencies: files, timers, worker, game data, then the tables and last the
// boot. The EXPECT checks record a failure without stopping, so the null tests after the worker
// and game data are what prevent later steps from using a missing object.
bool BootSoundRig::build() {
  g_rig = this;
  if (!sound.files.start(package_files())) {
    ADD_FAILURE() << "the package";
    return false;
  }
  FileService* files = sound.files.service;
  int error = 0;
  EXPECT_TRUE(timer_service_create(&timers, &error)) << error;
  accumulator.ops = &kStepOps;
  accumulator.steps_per_tick = 1.0f;
  EXPECT_TRUE(source_worker_create(&worker, timers, &accumulator, 60, &error)) << error;
  if (!worker) return false;
  EXPECT_TRUE(game_data_create(&game_data, files, &priority, &module, &options, &session, &high_scores, &locations,
                               &error))
      << error;
  if (!game_data) return false;
  EXPECT_EQ(game_data_bind_source(game_data, &worker), 0);
  bridge_host = opaque_of<EngineBridgeHost>(this, 64);
  module_services = ModuleServices{&module, game_data, opaque_of<GameRenderer>(this, 80),
                                   opaque_of<DrawContext>(this, 96), files, &priority, nullptr,
                                   nullptr, nullptr, nullptr};

  // The sound entries stay those in force; the rest are the stubs above.
  table = *boot_neighbours();
  // This is the pointer the stubs receive as c and cast back to the rig.
  table.context = this;
  table.script_host_init = host_init;
  table.script_handlers_init = handlers_init;
  table.script_host_bind = host_bind;
  table.script_host_busy = host_busy;
  table.script_handlers_busy = handlers_busy;
  table.script_host_release_master = release_master;
  table.script_handlers_uninstall = handlers_uninstall;
  table.script_object_registry_get = registry_get;
  table.script_object_registry_remove = registry_remove;
  table.script_host_clear_pending = clear_pending;
  table.script_host_close = host_close;
  table.anim_manager_setup = anim_setup;
  table.anim_slot_table_init = anim_init;
  table.anim_slot_table_attach = anim_attach;
  table.anim_slot_table_release = anim_release;
  table.anim_manager_release = manager_release;
  table.anim_leaf_ops = [](void*) { return anim_leaf_ops_unbuilt(); };
  table.sound_world_load = world_load;
  table.sound_world_attach = world_attach;
  table.sound_world_holds = world_holds;
  table.draw_context_run_on_owner = run_on_owner;
  table.render_view_set_screen_format = screen_format;
  table.game_renderer_set_screen_offset = screen_offset;
  table.module_fonts_start = fonts_start;
  table.module_texts_create = texts_create;
  table.module_texts_language = texts_language;
  table.game_module_script_host_attach = host_attach;
  table.game_module_script_host_detach_begin = detach_begin;
  table.game_module_script_host_detach_end = detach_end;
  table.game_module_started = module_started;
  table.game_module_track_name = track_name;
  table.game_module_current_binding = current_binding;
  table.engine_bridge_bind_input = bind_input;
  table.engine_bridge_host_state = bridge_state;
  // The installed table is a member of the rig, so the earlier one is kept and must be put back
  // before the rig goes away.
  table_before = boot_neighbours_install(&table);
  leaf_ops = *script_leaf_ops();
  leaf_ops.targets = targets_of;
  leaf_ops.ready = leaf_ready;
  leaf_ops.chunk_register = chunk_register;
  leaf_ops.chunk_release = chunk_release;
  leaf_before = script_leaf_ops_install(&leaf_ops);
  // Set before the boot is created, so the destructor restores both tables even if that creation
  // fails.
  installed = true;

  BootSoundObjects objects = {sound.audio.get(),
                              {&sound.device.module, &sound.random, &sound.dsp_settings},
                              reinterpret_cast<SoundWorld*>(&sound_world)};
  int32_t e = 0;
  EXPECT_TRUE(boot_service_create(&boot, bridge_host, &module_services, files, &priority,
                                  opaque_of<AnimManager>(this, 112), &objects, game_data, &e))
      << e;
  return boot != nullptr;
}

// Submits the body to the worker and keeps this thread serving owner calls until no job is
// current. Without that loop, a body that needs the renderer's owner would wait for a thread that
// never answers. The result tells whether the job ran through, not whether its work succeeded. The
// two-minute deadline is checked on each pass.
bool BootSoundRig::run_job(std::function<void(SourceJob*)> body) {
  job.body = std::move(body);
  // The cast back to Job relies on the SourceJob being its first member. The lambda captures
  // nothing, which lets it convert to a plain function pointer.
  job.job.run = [](SourceJob* j) { ((Job*)j)->body(j); };
  int error = 0;
  if (!source_worker_submit(worker, &job.job, &error)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (source_worker_current_job(worker)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!source_worker_wait_event(worker, &error)) return false;
    if (!source_worker_service_call(worker, &error)) return false;
  }
  return true;
}

// Both results start at -1, so a job that never ran can be told apart from a boot that returned 0.
int BootSoundRig::start(int32_t* error) {
  int ok = -1;
  *error = -1;
  EXPECT_TRUE(run_job([&](SourceJob* j) { ok = boot_service_start(boot, j, error); }));
  return ok;
}

// Succeeds at once when there is no boot. Otherwise the sound goes first and its pointer is
// cleared from the module services, then the input is closed, and only then is the boot released.
bool BootSoundRig::retire() {
  if (!boot) return true;
  bool ok = sound.teardown();
  module_services.sound = nullptr;
  module_services.fonts = nullptr;
  input_closed = true;
  int32_t error = 0;
  bool released = false;
  for (int pass = 0; pass < 8 && !released; ++pass) {
    // Release may need several passes, up to eight. It counts as done on a return of 1, or when
    // the boot is marked released and the error is something other than ZARN_EBUSY.
    released = boot_service_release(boot, &error) == 1 || (boot->released && error != ZARN_EBUSY);
  }
  // The renderer goes before the archives do.
  module_services.renderer = nullptr;
  module_services.draw_context = nullptr;
  // The steps are chained with &&, so the first failure skips the rest and leaves its error for
  // the message below.
  ok &= released && boot_service_unmount_archives(boot, &error) == 1 &&
        boot_service_unmount_audio(boot, &error) == 1 && boot_service_destroy(&boot, &error) == 1;
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Tears down in reverse order of creation: the boot, the installed tables, then game data, worker
// and timers. Game data is bound to the worker and the worker was created with the timers, so each
// goes before what it uses. The null checks let a rig whose build stopped early be destroyed too.
BootSoundRig::~BootSoundRig() {
  if (boot) retire();
  if (installed) {
    boot_neighbours_install(table_before);
    script_leaf_ops_install(leaf_before);
  }
  int error = 0;
  if (game_data) {
    EXPECT_TRUE(game_data_destroy(&game_data, &error)) << error;
  }
  if (worker) {
    EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
  }
  if (timers) {
    EXPECT_TRUE(timer_service_destroy(&timers, &error)) << error;
  }
  g_rig = nullptr;
}
