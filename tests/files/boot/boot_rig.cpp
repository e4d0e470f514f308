/*
 * Supplies the surroundings in which the boot service tests run. BootDouble answers for the
 * script, animation, sound, renderer and module calls: boot_double_table fills a table of
 * functions that log calls by name and let a test make them fail, stay busy or run a hook. BootRig
 * builds the real file service, timers, worker and game data over generated files, installs that
 * table and the leaf operations, and creates the boot service last. build comes first, then start,
 * which runs the boot on the worker thread while the calling thread serves its requests; the
 * destructor retires the service before it undoes the rest.
 */
#include "tests/files/boot/boot_rig.h"

#include <algorithm>
#include <chrono>

#include "files/file_service_internal.h"
#include "files/leaf_targets.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/gamedata_builder.h"

// The leaf targets of the read queue, over the double's script host: the boot service only
// gives them their tables; nothing is loaded here.
BootDouble* g_double = nullptr;

namespace {

// kBootLeafOps has a null context, so the double is found through g_double. The null check is
// needed because the first rig destroyed clears the global while another may still be alive.
ScriptLeafTargets* leaf_targets(void*, ScriptHost* host) {
  return g_double && g_double->no_leaf_targets ? nullptr : &host->targets;
}
int leaf_ready(void*, ScriptHost*) { return 1; }
int chunk_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode*, int32_t, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
int chunk_release(void*, ScriptHost*, ArchiveNode*, void**, int32_t* error) {
  *error = 0;
  return 1;
}

int sound_bank_load_leaf(SoundBankSlots*, int32_t, ArchiveIndex*, ArchiveNode*, int32_t* slot, int32_t* error) {
  *slot = -1;
  *error = ZARN_ENOTSUP;
  return 0;
}
int32_t sound_bank_slot_error(SoundBankSlots*, int32_t) { return 0; }
// This one returns an error code, so 0 is success and done says the unload is over; chunk_release
// above returns 1 for success.
int sound_bank_unload_leaf(SoundBankSlots*, int32_t, int32_t* done) {
  *done = 1;
  return 0;
}

const ScriptLeafOps kBootLeafOps = {nullptr,       leaf_targets,         leaf_ready,            chunk_register,
                                    chunk_release, sound_bank_load_leaf, sound_bank_slot_error, sound_bank_unload_leaf};

}  // namespace
// Logs a call and returns true when the test wants it to fail, the reverse of the 1 for success
// that most table functions return. The entry is logged either way, so count includes failed
// tries. The error is written only on failure.
bool BootDouble::called(const std::string& name, int32_t* error) {
  std::function<void(const std::string&)> h;
  bool fails = false;
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> g(mutex);
    log.push_back(name);
    auto it = failures.find(name);
    // The full name with its arguments is looked up first, then the part before the first space:
    // "anim_slot_table_init 0 8" falls back to an entry for "anim_slot_table_init", which covers
    // any arguments.
    if (it == failures.end()) it = failures.find(name.substr(0, name.find(' ')));
    if (it != failures.end()) {
      fails = true;
      code = it->second;
    }
    // The hook is copied here and run after the lock is let go, because a hook may borrow the
    // sound system, which logs a call through this method and would lock the same mutex again.
    h = hook;
  }
  if (h) h(name);
  if (fails && error) *error = code;
  return fails;
}

// A call from the wrong thread is noted in off_owner but still answered, so a test can finish and
// look at the list.
bool BootDouble::on_renderer(const std::string& name, int32_t* error) {
  if (!host_context_is_owner(owner)) {
    std::lock_guard<std::mutex> g(mutex);
    off_owner.push_back(name);
  }
  return called(name, error);
}

// Counts one busy answer down: an entry of 2 refuses two calls and lets the third through. The
// suffix in the log keeps these out of count(name), which compares whole strings, and neither the
// hook nor a failure applies to them.
bool BootDouble::still_busy(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex);
  auto it = busy.find(name);
  if (it == busy.end() || it->second == 0) return false;
  it->second--;
  log.push_back(name + " busy");
  return true;
}

std::vector<std::string> BootDouble::calls() {
  std::lock_guard<std::mutex> g(mutex);
  return log;
}

int BootDouble::count(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex);
  return (int)std::count(log.begin(), log.end(), name);
}

namespace {

BootDouble* of(void* c) { return (BootDouble*)c; }

// On a failure the slot is left as it was and live is unchanged, so live is the number of objects
// made and not yet released.
template <typename T>
int make(BootDouble* d, const char* name, T** slot, int32_t* error) {
  if (d->called(name, error)) return 0;
  *slot = new T();
  d->live++;
  return 1;
}

// The object and the slot survive a busy answer or a failure, so a later pass can try the same
// release again. error must not be null, since the busy path writes to it directly.
template <typename T>
int release(BootDouble* d, const char* name, T** slot, int32_t* error) {
  if (d->still_busy(name)) {
    *error = ZARN_EBUSY;
    return 0;
  }
  if (d->called(name, error)) return 0;
  delete *slot;
  *slot = nullptr;
  d->live--;
  return 1;
}

int act(BootDouble* d, const std::string& name, int32_t* error) { return d->called(name, error) ? 0 : 1; }

int host_init(void* c, ScriptHost** slot, int32_t* e) { return make(of(c), "script_host_init", slot, e); }
int handlers_init(void* c, ScriptHost*, ScriptHandlers** slot, int32_t* e) {
  return make(of(c), "script_handlers_init", slot, e);
}
int host_bind(void* c, ScriptHost*, FileService*, const int32_t* priority, int32_t* e) {
  return act(of(c), "script_host_bind " + std::to_string(*priority), e);
}
int host_busy(void* c, ScriptHost*) { return of(c)->script_busy; }
int handlers_busy(void* c, ScriptHost*, ScriptHandlers*) { return of(c)->handlers_busy; }
// Deletes nothing: the ScriptHost made by host_init stays until host_close, so the steps between
// can still be given the host.
int release_master(void* c, ScriptHost*, int32_t* e) {
  if (of(c)->still_busy("script_host_release_master")) {
    *e = ZARN_EBUSY;
    return 0;
  }
  return act(of(c), "script_host_release_master", e);
}
int handlers_uninstall(void* c, ScriptHost*, ScriptHandlers** slot, int32_t* e) {
  return release(of(c), "script_handlers_uninstall", slot, e);
}
const void* registry_get(void* c, ScriptHost*, uint32_t slot) { return of(c)->registry[slot]; }
int registry_remove(void* c, ScriptHost*, uint32_t slot, int32_t* e) {
  if (!act(of(c), "script_object_registry_remove " + std::to_string(slot), e)) return 0;
  of(c)->registry[slot] = nullptr;
  return 1;
}
void clear_pending(void* c, ScriptHost*) { of(c)->called("script_host_clear_pending"); }
// There is no way to report an error here, so e is dropped; a call that was refused shows up as a
// live count that does not reach 0.
void host_close(void* c, ScriptHost** slot) {
  int32_t e = 0;
  release(of(c), "script_host_close", slot, &e);
}

int32_t anim_setup(void* c, AnimManager*, uint32_t step, int32_t* detail) {
  int32_t code = 0;
  if (!of(c)->called("anim_manager_setup " + std::to_string(step), &code)) return ANIM_SETUP_DONE;
  // A failure's code is the setup result; its detail rides in the upper half.
  *detail = code >> 8;
  // The low 8 bits are the result and the bits above them the detail: 0x0302 gives result 2 and
  // detail 3.
  return code & 0xFF;
}
int anim_init(void* c, AnimBankSlots** slot, int32_t first, uint32_t count) {
  int32_t e = 0;
  return make(of(c), ("anim_slot_table_init " + std::to_string(first) + " " + std::to_string(count)).c_str(), slot,
              &e);
}
int anim_attach(void* c, AnimBankSlots*, AnimManager*, int32_t* e) { return act(of(c), "anim_slot_table_attach", e); }
int manager_release(void* c, AnimManager*, FileService*, int32_t* e) {
  BootDouble* d = of(c);
  if (d->still_busy("anim_manager_release")) {
    *e = ZARN_EBUSY;
    return 0;
  }
  return act(d, "anim_manager_release", e);
}
int anim_release(void* c, AnimBankSlots** slot, int32_t* e) {
  return release(of(c), "anim_slot_table_release", slot, e);
}

int sound_slots_init(void* c, AudioServices*, SoundBankSlots** slot, int32_t first, uint32_t count, int32_t* e) {
  return make(of(c), ("sound_bank_slots_init " + std::to_string(first) + " " + std::to_string(count)).c_str(), slot,
              e);
}
int sound_slots_release(void* c, SoundBankSlots** slot, int32_t* e) {
  return release(of(c), "sound_bank_slots_release", slot, e);
}
int sound_start(void* c, const SoundSystemStart* start, int32_t* e) {
  BootDouble* d = of(c);
  // Anything wrong with the arguments is added to the logged name, so a test that counts the plain
  // "sound_system_start 2" finds 0 instead of 1.
  std::string others = start->others[0] && start->others[1] && start->others[2] ? "" : " others-missing";
  // The system is owned by the engine thread's context, which only the bridge host knows.
  if (start->owner != d->owner) others += " other-owner";
  if (d->on_renderer("sound_system_start " + std::to_string(start->output_mode) + others, e)) return 0;
  d->runtime_up = !d->no_runtime;
  return 1;
}
SoundSystem* sound_runtime(void* c, AudioServices*) { return of(c)->runtime_up ? &of(c)->runtime : nullptr; }
int sound_busy(void* c, AudioServices*) { return of(c)->sound_busy; }
void sound_borrowed(void* c, AudioServices*, int32_t borrowed) {
  of(c)->borrowed = borrowed;
  of(c)->called("sound_system_set_borrowed " + std::to_string(borrowed));
}
int sound_holds(void* c, AudioServices*) { return of(c)->sound_holds; }
int mix(void* c, const char* name, SoundSystem* runtime, uint32_t value, int32_t* e) {
  if (runtime != &of(c)->runtime) {
    *e = ZARN_EPROTO;
    return 0;
  }
  return of(c)->on_renderer(std::string(name) + " " + std::to_string(value), e) ? 0 : 1;
}
int mix_a(void* c, SoundSystem* r, uint32_t v, int32_t* e) { return mix(c, "sound_mix_set_volume_a", r, v, e); }
int mix_b(void* c, SoundSystem* r, uint32_t v, int32_t* e) { return mix(c, "sound_mix_set_volume_b", r, v, e); }
int mix_c(void* c, SoundSystem* r, uint32_t v, int32_t* e) { return mix(c, "sound_mix_set_volume_c", r, v, e); }
int mix_bus2(void* c, SoundSystem* r, uint32_t v, int32_t* e) { return mix(c, "sound_mix_link_bus2", r, v, e); }
int mix_buses(void* c, SoundSystem* r, uint32_t v, int32_t* e) { return mix(c, "sound_mix_link_buses9_10", r, v, e); }
int world_load(void* c, SoundWorld*, FileService*, const int32_t*, int32_t* e) {
  return of(c)->on_renderer("sound_world_load", e) ? 0 : 1;
}
int world_attach(void* c, SoundWorld*, AudioServices*, int32_t* e) {
  return of(c)->on_renderer("sound_world_attach", e) ? 0 : 1;
}
int world_holds(void* c, SoundWorld*) { return of(c)->world_holds; }

// Does the real hop to the engine thread through the worker, so on_renderer checks the thread the
// service truly used. worker is a pointer to the rig's pointer, hence the extra dereference.
int run_on_owner(void* c, DrawContext*, RendererOwnerFn fn, void* data, int32_t* e) {
  int error = 0;
  if (!source_worker_call_owner(*of(c)->worker, fn, data, &error)) {
    *e = error;
    return 0;
  }
  return 1;
}
// Returns an error code, not a success flag: 0 means done. A failure entry of 0 would therefore
// look like success here.
int screen_format(void* c, GameRenderer*, uint32_t format) {
  int32_t e = 0;
  return of(c)->on_renderer("render_view_set_screen_format " + std::to_string(format), &e) ? e : 0;
}
int screen_offset(void* c, GameRenderer*, int32_t x, int32_t y) {
  int32_t e = 0;
  return of(c)->on_renderer("game_renderer_set_screen_offset " + std::to_string(x) + " " + std::to_string(y), &e) ? e
                                                                                                                : 0;
}

int fonts_start(void* c, ModuleServices* m, int32_t* e) {
  if (of(c)->called("module_fonts_start", e)) return 0;
  m->fonts = of(c)->fonts;
  return 1;
}
int texts_create(void* c, ModuleServices* m, int32_t* e) {
  if (of(c)->on_renderer("module_texts_create", e)) return 0;
  m->texts = &of(c)->texts;
  return 1;
}
int texts_language(void* c, LocTextSet*, uint32_t language, int32_t* e) {
  return of(c)->on_renderer("module_texts_language " + std::to_string(language), e) ? 0 : 1;
}
int host_attach(void* c, GameModule*, ScriptHost* host, int32_t* e) {
  // The read queue's targets are given before the module sees the host.
  return act(of(c), host->targets.set ? "game_module_script_host_attach" : "game_module_script_host_attach no-targets",
             e);
}
int detach_begin(void* c, GameModule*, ScriptHost*, int32_t* e) {
  if (of(c)->still_busy("game_module_script_host_detach_begin")) {
    *e = ZARN_EBUSY;
    return 0;
  }
  return act(of(c), "game_module_script_host_detach_begin", e);
}
void detach_end(void* c, GameModule*, ScriptHost*) { of(c)->called("game_module_script_host_detach_end"); }
int module_started(void* c, GameModule*) { return of(c)->module_started; }
const char* track_name(void* c, GameModule*) { return of(c)->track.c_str(); }
int current_binding(void* c, ModuleBinding* out) {
  *out = of(c)->binding;
  return of(c)->has_binding;
}

}  // namespace

int boot_real_bind_input(void*, EngineBridgeHost* holder, SourceJob* job, const int32_t* read_priority,
                         int32_t* error) {
  if (g_double) g_double->bind_priority = read_priority;
  BridgeStatus s;
  int ok = engine_bridge_bind_input(holder, job, &s);
  *error = ok ? 0 : s.code ? s.code : s.error;
  return ok;
}

// Read from the holder at each call, so a test that changes input_closed or input_retired sees the
// effect at the next step.
int boot_real_bridge_state(void*, const EngineBridgeHost* h, BootBridgeState* out) {
  *out = BootBridgeState{h->services ? engine_services_context(h->services) : nullptr, h->loop_worker,
                         h->input_closed, h->input_retired};
  return 0;
}

BootNeighbours boot_double_table(BootDouble* d) {
  BootNeighbours t = {};
  t.context = d;
  t.script_host_init = host_init;
  t.script_handlers_init = handlers_init;
  t.script_host_bind = host_bind;
  t.script_host_busy = host_busy;
  t.script_handlers_busy = handlers_busy;
  t.script_host_release_master = release_master;
  t.script_handlers_uninstall = handlers_uninstall;
  t.script_object_registry_get = registry_get;
  t.script_object_registry_remove = registry_remove;
  t.script_host_clear_pending = clear_pending;
  t.script_host_close = host_close;
  t.anim_manager_setup = anim_setup;
  t.anim_slot_table_init = anim_init;
  t.anim_slot_table_attach = anim_attach;
  t.anim_slot_table_release = anim_release;
  t.anim_manager_release = manager_release;
  t.anim_leaf_ops = [](void*) { return anim_leaf_ops_unbuilt(); };
  t.sound_bank_slots_init = sound_slots_init;
  t.sound_bank_slots_release = sound_slots_release;
  t.sound_system_start = sound_start;
  t.sound_system_runtime = sound_runtime;
  t.sound_system_busy = sound_busy;
  t.sound_system_set_borrowed = sound_borrowed;
  t.sound_system_holds = sound_holds;
  t.sound_mix_set_volume_a = mix_a;
  t.sound_mix_set_volume_b = mix_b;
  t.sound_mix_set_volume_c = mix_c;
  t.sound_mix_link_bus2 = mix_bus2;
  t.sound_mix_link_buses9_10 = mix_buses;
  t.sound_world_load = world_load;
  t.sound_world_attach = world_attach;
  t.sound_world_holds = world_holds;
  t.draw_context_run_on_owner = run_on_owner;
  t.render_view_set_screen_format = screen_format;
  t.game_renderer_set_screen_offset = screen_offset;
  t.module_fonts_start = fonts_start;
  t.module_texts_create = texts_create;
  t.module_texts_language = texts_language;
  t.game_module_script_host_attach = host_attach;
  t.game_module_script_host_detach_begin = detach_begin;
  t.game_module_script_host_detach_end = detach_end;
  t.game_module_started = module_started;
  t.game_module_track_name = track_name;
  t.game_module_current_binding = current_binding;
  t.engine_bridge_bind_input = boot_real_bind_input;
  t.engine_bridge_host_state = boot_real_bridge_state;
  return t;
}

namespace {

void no_step(StepAccumulator*) {}
const StepAccumulatorOps kStepOps = {no_step};

BootRig* rig_of(void* c) { return (BootRig*)c; }

SourceWorker* bridge_worker(void* c, EngineBridge*) { return rig_of(c)->worker; }
// A negative bridge_maps_error means the maps are ready; any other value, 0 included, is handed
// back as the error.
int32_t maps_ready(void* c, BridgeInputMapError* error) {
  BootRig* r = rig_of(c);
  r->doubles.called("input_maps_ready");
  if (r->bridge_maps_error < 0) return 1;
  *error = BridgeInputMapError{r->bridge_maps_error, 0, nullptr};
  return 0;
}
void bind_frames(void* c, EngineBridge*, SourceJob*, BridgeCallResult* result) {
  rig_of(c)->doubles.called("bridge_bind_frames");
  *result = BridgeCallResult{1, 0};
}
int32_t bind_pads(void* c, EngineBridge*) {
  rig_of(c)->doubles.called("input_map_set_bind_pads");
  return 1;
}

std::vector<XisoInputFile> package_files(const RigOptions& options) {
  std::vector<XisoInputFile> files;
  auto add = [&](const char* path, std::vector<uint8_t> bytes) {
    if (std::find(options.skip_files.begin(), options.skip_files.end(), path) != options.skip_files.end()) return;
    XisoInputFile f;
    f.path = path;
    f.data = std::move(bytes);
    files.push_back(std::move(f));
  };
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) {
    add(archive_set_path(slot), big_build({big_member("data/boot/member" + std::to_string(slot), "x")}));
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

// The objects are made in order of need: the actor for the context, the context for the file
// service, the timers for the worker. A missing one that later steps depend on ends the build with
// false.
bool BootRig::build(const RigOptions& rig_options) {
  g_double = &doubles;
  EXPECT_TRUE(media.open(package_files(rig_options)));
  int error = 0;
  EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
  if (!actor) return false;
  host_context_init(&services.context, actor);
  services.actor = actor;
  FileStatus status;
  EXPECT_TRUE(file_service_create(&files, media.filesystem, &services.context, &status)) << status.kind;
  services.files = files;
  EXPECT_TRUE(timer_service_create(&services.timers, &error)) << error;
  accumulator.ops = &kStepOps;
  accumulator.steps_per_tick = 1.0f;
  EXPECT_TRUE(source_worker_create(&worker, services.timers, &accumulator, 60, &error)) << error;
  if (!files || !worker) return false;

  bridge_ops = *engine_bridge_neighbours_unbuilt();
  bridge_ops.context = this;
  bridge_ops.bridge_source_worker = bridge_worker;
  bridge_ops.input_maps_ready = maps_ready;
  bridge_ops.bridge_bind_frames = bind_frames;
  bridge_ops.input_map_set_bind_pads = bind_pads;
  holder.services = &services;
  holder.bridge = (EngineBridge*)&bridge_object;
  holder.loop_worker = worker;
  holder.neighbours = &bridge_ops;
  holder.input_started = 1;
  holder.input_confirmed = 1;

  EXPECT_TRUE(game_data_create(&game_data, files, &priority, &module, &options, &session, &high_scores, &locations,
                               &error))
      << error;
  if (!game_data) return false;
  EXPECT_EQ(game_data_bind_source(game_data, &worker), 0);

  module_services = ModuleServices{&module, game_data, &renderer, &draw, files, &priority, nullptr,
                                   nullptr, nullptr, nullptr};
  doubles.owner = &services.context;
  doubles.worker = &worker;
  doubles.fonts = &font_set;
  doubles.binding = ModuleBinding{&module_services, &holder, nullptr, &sound_system};
  table = boot_double_table(&doubles);
  // The previous tables are kept for the destructor. Installing before boot_service_create means
  // the service meets the double from its first call. Rigs nest like a stack: the later one must
  // go first, or it would put back a table that is gone.
  table_before = boot_neighbours_install(&table);
  leaf_before = script_leaf_ops_install(&kBootLeafOps);

  BootSoundObjects sound = {&sound_system, {&sound_other[0], &sound_other[1], &sound_other[2]}, &sound_world};
  int32_t e = 0;
  EXPECT_TRUE(boot_service_create(&boot, &holder, &module_services, files, &priority, &animation, &sound, game_data,
                                  &e))
      << e;
  return boot != nullptr;
}

// Runs body on the worker and serves it from the calling thread until no job is current. Without
// the loop, a body that calls source_worker_call_owner would wait for an engine thread that never
// answers. One job is stored in the rig, so a second must not be submitted while the first runs.
bool BootRig::run_job(std::function<void(SourceJob*)> body) {
  job.body = std::move(body);
  // The cast back needs the SourceJob to be the first member of Job.
  job.job.run = [](SourceJob* j) { ((Job*)j)->body(j); };
  int error = 0;
  if (!source_worker_submit(worker, &job.job, &error)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (source_worker_current_job(worker)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!source_worker_wait_event(worker, &error)) return false;
    if (!source_worker_service_call(worker, &error)) return false;
  }
  return true;
}

int BootRig::start(int32_t* error) {
  int ok = -1;
  *error = -1;
  EXPECT_TRUE(run_job([&](SourceJob* j) { ok = boot_service_start(boot, j, error); }));
  return ok;
}

// Lifts the three holds on the release that the module owns. The renderer and draw context stay,
// since they hold the unmount of the archives instead.
void BootRig::module_stops() {
  module_services.fonts = nullptr;
  holder.input_closed = 1;
  holder.input_retired = 1;
}

bool BootRig::retire(int32_t* first_release_error) {
  module_stops();
  int32_t error = 0;
  bool released = false;
  // Each busy answer costs a pass, so 8 passes get over at most 7 of them.
  for (int pass = 0; pass < 8 && !released; ++pass) {
    // Two answers end the loop: 1 for a release without errors, or released set with a latched
    // error, as after a failed table release. ZARN_EBUSY means another pass.
    released = boot_service_release(boot, &error) == 1 || (boot->released && error != ZARN_EBUSY);
  }
  // Read now, because the destroy below clears boot.
  if (first_release_error) *first_release_error = boot->first_release_error;
  module_services.renderer = nullptr;
  module_services.draw_context = nullptr;
  doubles.sound_holds = 0;
  doubles.world_holds = 0;
  // The chain stops at the first step that refuses, which keeps the required order and leaves its
  // error for the message.
  bool ok = released && boot_service_unmount_archives(boot, &error) == 1 &&
            boot_service_unmount_audio(boot, &error) == 1 && boot_service_destroy(&boot, &error) == 1;
  EXPECT_TRUE(ok) << error;
  return ok;
}

int BootRig::mounted_archives() {
  int n = 0;
  for (MountedArchive* a = files->archives_head; a; a = a->next) n++;
  return n;
}

BootRig::~BootRig() {
  int32_t e = 0;
  if (boot) retire();
  // table_before may be null when nothing was installed earlier; table.context shows that build
  // filled the table, so the null is put back too.
  if (table_before || table.context) boot_neighbours_install(table_before);
  if (leaf_before) script_leaf_ops_install(leaf_before);
  int error = 0;
  // The game data was created with the file service and bound to the worker, so it goes before
  // both. The worker goes before its timers, and the actor last, as the context made from it is
  // used by the file service.
  if (game_data) {
    EXPECT_TRUE(game_data_destroy(&game_data, &error)) << error;
  }
  if (worker) {
    EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
  }
  if (services.timers) {
    EXPECT_TRUE(timer_service_destroy(&services.timers, &error)) << error;
  }
  if (files) {
    FileStatus status;
    EXPECT_TRUE(file_service_destroy(&files, &status)) << status.kind;
  }
  if (actor) {
    EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
  }
  (void)e;
  g_double = nullptr;
}
