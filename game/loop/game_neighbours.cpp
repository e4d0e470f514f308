#include "game/loop/game_neighbours.h"

#include <string.h>

#include "enginehost/bridge/engine_bridge_host.h"
#include "game/loop/engine_process.h"
#include "host/common/status.h"

// The stand-ins bring nothing up; what takes something down is done at once, since
// nothing of theirs exists to take down, so a retirement never waits on them.
namespace {

constexpr int kNo = ZARN_ENOTSUP;

void meter_init(void*, LoadMeter*, float) {}
// The refusal travels in status; the 0 returned does not tell the reason.
int meter_step(void*, LoadMeter*, const uint32_t*, const float*, int* status) {
  if (status) *status = kNo;
  return 0;
}
int anchor_create(void*, ConsoleClockAnchor**, ConsoleTimeFn, void*, const uint32_t*) { return kNo; }
void anchor_free(void*, ConsoleClockAnchor** slot) {
  if (slot) *slot = nullptr;
}
// One function fills the set-up slots of several tables. It leaves the record's memory untouched,
// so a caller must not count on the record having been initialised.
void record_init(void*, void*, uint32_t) {}
int render_open(void*, ModuleLinks*, GameRenderer**, DrawContext**) { return kNo; }
int bind_worker(void*, GameRenderer*, SourceWorker*) { return kNo; }
// Here 0 is success, so the render step of game_module_services_retire passes.
int render_close(void*, ModuleLinks*) { return 0; }
int lights_loaded(void*, const void*) { return 0; }
int lights_unload(void*, const void*) { return 0; }

int record_check(void*, void*, uint32_t) { return kNo; }
int sine_init(void*, float*, uint32_t) { return 0; }
// Answering 0 sends game_module_start on to sine_load, whose refusal then ends the start.
int sine_loaded(void*, const float*) { return 0; }
int sine_load(void*, float*, uint32_t) { return kNo; }
void record_release(void*, void*) {}

uint32_t no_users(void*) { return 0; }

int loading_create(void*, EngineProcess**, GameLaunch*, ModuleLinks*, BootService*) { return kNo; }
uint64_t frontend_close(void*, ModuleLinks*, EngineProcess*) {
  return engine_result(kNo, 0, ENGINE_RESULT_DONE_SHIFT);
}
int link_setup(void*, ModuleLinks*, const void*) { return kNo; }
int fonts_init(void*, FontSet**, DrawContext*, FileService*, const int32_t*) { return kNo; }
int fonts_step(void*, FontSet*, int* status) {
  if (status) *status = kNo;
  return 0;
}
void fonts_unload(void*, FontSet** slot) {
  if (slot) *slot = nullptr;
}
int texts_create(void*, LocTextSet**) { return kNo; }
int texts_load(void*, LocTextSet*, uint32_t, FileService*, const int32_t*, int* status) {
  if (status) *status = kNo;
  return 0;
}
int no_ui(void*, GameplayContext*) { return 0; }
int tables_build(void*, void*, uint32_t, const uint8_t*, uint64_t) { return kNo; }

int map_open(void*, MapGraphics**, FileService*, DrawContext*, const LocationTable*, const int32_t*) { return kNo; }
// A null map needs no step and gives 0; only a real one is refused.
int map_step(void*, MapGraphics* map) { return map ? kNo : 0; }
int map_take_down(void*, MapGraphics** slot) { return slot && *slot ? kNo : 0; }
// Nonzero is success for this operation: frontend_release then clears the holder instead of
// returning an error.
int card_release(void*, ModuleLinks*, int* status) {
  if (status) *status = 0;
  return 1;
}

// Done with no errors, which lets the sound steps of game_module_retire pass on the first call.
void step_done(void*, AudioServices*, GameStepResult* out) {
  if (out) *out = GameStepResult{1, 0, 0};
}
int no_music(void*, AudioServices*) { return 0; }
void music_done(void*, AudioServices*, MusicRetireReport* out) {
  if (out) *out = MusicRetireReport{1, 0, 0, 0, 0, 0, 0};
}
void audio_suspend(void*, const void*, GameStepResult* out) {
  if (out) *out = GameStepResult{1, 0, 0};
}
void audio_stop(void*, const void*, MusicRetireReport* out) {
  if (out) *out = MusicRetireReport{1, 0, 0, 0, 0, 0, 0};
}
// A 0 return counts as stopped, so the retirement goes straight on to retiring the sound system.
int sources_stop(void*, AudioServices*, SoundStopReport* out) {
  if (out) *out = SoundStopReport{};
  return 0;
}
// The retirement passes the links' own sound pointer here. Clearing it matters, because the sound
// steps are skipped once it is null.
void system_retire(void*, AudioServices** holder, GameStepResult* out) {
  if (holder) *holder = nullptr;
  if (out) *out = GameStepResult{1, 0, 0};
}

int mode_reset(void*, EventMode*) { return kNo; }
// Because this answers 0, game_module_retire does not go into the event mode's retirement.
int mode_active(void*, EventMode*) { return 0; }
int mode_retire(void*, EventMode*) { return 0; }

uint32_t no_borrows(void*, ScriptHost*) { return 0; }
int32_t no_player(void*, ScriptHost*) { return -1; }

void no_words(void*, GameplayContext*, GameplayScriptWords* out) {
  if (out) *out = GameplayScriptWords{};
}
uint64_t gameplay_close(void*, EngineProcess*) { return engine_result(kNo, 0, ENGINE_RESULT_DONE_SHIFT); }

void behaviours_none(void*, RiderTuning*) {}

// The bridge calls return 0 for failure and explain it in status. If the code stayed 0,
// game_module_start would report its EIO fallback instead of this refusal.
int bridge_refuse(BridgeStatus* status) {
  if (status) {
    *status = BridgeStatus{};
    status->code = kNo;
  }
  return 0;
}
int title_open(void*, GameBridgeRecord*, const uint32_t*, BridgeStatus* status) { return bridge_refuse(status); }
int game_begin(void*, GameBridgeRecord*, BridgeStatus* status) { return bridge_refuse(status); }
// Serves for closing the input as well as the bridge; 1 is success, and the cleared status leaves
// no code behind.
int bridge_down(void*, GameBridgeRecord*, BridgeStatus* status) {
  if (status) *status = BridgeStatus{};
  return 1;
}

// The initialisers go by position, so their order must follow the members of each table. Two slots
// of the same function type can be swapped without the compiler noticing.
const GameGraphicsOps kGraphics = {nullptr,       meter_init,    meter_step,    anchor_create,
                                   anchor_free,   record_init,   render_open,   bind_worker,
                                   render_close,  lights_loaded, lights_unload};
const GameWorldOps kWorld = {nullptr,   record_check, record_init,    record_init,   record_init,
                             record_check, record_check, sine_init,   sine_loaded,   sine_load,
                             record_release, record_release, behaviours_none};
const GameSceneOps kScene = {nullptr, record_init, record_init, no_users};
const GameOverlayOps kOverlay = {nullptr, record_init, record_init};
const GameUiOps kUi = {nullptr,      loading_create, frontend_close, link_setup,   record_check, fonts_init,
                       fonts_step,   fonts_unload,   texts_create,   texts_load,   no_ui,        tables_build};
const GameFrontendOps kFrontend = {nullptr, map_open, map_take_down, map_take_down, card_release, map_step};
const GameAudioOps kAudio = {nullptr,    step_done,     step_done,    no_music,      music_done,
                             audio_suspend, audio_stop, sources_stop, system_retire};
const GameEventOps kEvents = {nullptr, mode_reset, mode_active, mode_retire};
const GameScriptOps kScript = {nullptr, no_borrows, no_player};
const GameplayOps kGameplay = {nullptr, no_words, gameplay_close};
const GameBridgeOps kBridge = {nullptr, title_open, game_begin, bridge_down, bridge_down};
int actors_begin(void*, ActorRegistry*, const void*, uint32_t) { return kNo; }
int actors_begin_replay(void*, ActorRegistry*, const void*, const uint64_t*, void*) { return kNo; }
// Done is set to 0 along with the refusal, so a caller that looks only at done does not take the
// actors as ended.
int actors_end(void*, ActorRegistry*, const void*, int* done) {
  if (done) *done = 0;
  return kNo;
}
int actors_close(void*, ActorRegistry*, const void*, StepResult* out) {
  if (out) step_result_clear(out);
  return kNo;
}
int actors_step(void*, ActorRegistry*, const void*, void*, void*, void*, void*, const PhysicsStepRate*, int* done) {
  if (done) *done = 0;
  return kNo;
}
int actors_settle(void*, ActorRegistry*, uint32_t, const void*, StepResult* out) { return actors_close(nullptr, nullptr, nullptr, out); }
int actors_retire_all(void*, ActorRegistry*, uint32_t, StepResult* out) { return actors_close(nullptr, nullptr, nullptr, out); }
int actors_retire_set(void*, ActorRegistry*, uint32_t, uint32_t, StepResult* out) {
  return actors_close(nullptr, nullptr, nullptr, out);
}
int actors_quiesce(void*, ActorRegistry*, StepResult* out) { return actors_close(nullptr, nullptr, nullptr, out); }
const GameActorsOps kActors = {nullptr,       actors_begin,  actors_begin_replay, actors_end,     actors_close,
                               actors_step,   actors_settle, actors_retire_all,   actors_retire_set, actors_quiesce};

const GameNeighbours kUnbuilt = {&kGraphics, &kWorld, &kScene, &kOverlay, &kUi, &kFrontend,
                                 &kAudio,    &kEvents, &kScript, &kGameplay, &kBridge, &kActors};

// Every slot after the context: the tables are a context pointer and function pointers.
template <typename T>
bool filled(const T* table) {
  if (!table) return false;
  static_assert(sizeof(T) % sizeof(void*) == 0, "a table is a row of pointers");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table);
  for (size_t at = sizeof(void*); at < sizeof(T); at += sizeof(void*)) {
    uintptr_t slot;
    // Copying the bytes reads a function pointer as a number without accessing it through an
    // unrelated type.
    memcpy(&slot, bytes + at, sizeof slot);
    if (!slot) return false;
  }
  return true;
}

}  // namespace

// The tables are constants with static lifetime, so the caller must not free them and may keep the
// pointer for the whole run.
const GameNeighbours* game_neighbours_unbuilt(void) { return &kUnbuilt; }

const GameActorsOps* game_actors_unbuilt(void) { return &kActors; }

// A null set or a null table is incomplete, and the first gap ends the check. A member added to a
// table without an initialiser above is null, which makes game_module_start refuse that set with
// 22.
int game_neighbours_complete(const GameNeighbours* n) {
  return n && filled(n->graphics) && filled(n->world) && filled(n->scene) && filled(n->overlay) &&
         filled(n->ui) && filled(n->frontend) && filled(n->audio) && filled(n->events) && filled(n->script) &&
         filled(n->gameplay) && filled(n->bridge) && filled(n->actors);
}
