// The product's entries that dispatch by a number, case by case, for the ledger.
#include <memory>

#include "game/course/gameplay_loader.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/world/course_world.h"
#include "game/world/section_release.h"
#include "game/world/world_registration.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// Four parts serve one dispatching entry: the ids, their names at the same positions, a test that
// tells whether an id is built, and a call that runs it. product_case_views installs the assembly,
// writes the consecutive ids and hands out ten views of these parts. Test and call are
// independent: nothing here stops a call for an id whose test answers 0. A call returns the
// entry's own code and drops whatever the entry wrote to the call's locals. These strings fill the
// views' third field; being macros, they stay visible after the namespace closes, where the views
// are built.
#define OVERLAYS "in-game overlays and HUD (subsystem 17)"
// The stage, stop and teardown views share this text, so an edit here changes all three.
#define MODULE "course loader, view and scene, overlays, replays, renderer, map graphics and sound set-up (subsystems 7, 11, 12, 14, 17, 18)"
#define FLOWS "effects, crowds, cameras, scripts, replays, course sound, streaming, player frame and UI (subsystems 7, 9, 10, 12, 14, 15, 18)"

// Position decides which id a name belongs to: name i goes with PRESENT_VIEW_BIND + i, so the
// names must follow the enumerators' order.
const char* const kPresentNames[] = {
    "view_bind", "overlay_layer_create", "slot_job_open", "snowfall_setup", "sound_setup", "sound_stopping",
    "options_read", "ui_manager_create", "ui_manager_destroy", "on_draw_owner", "world_job_setup",
    "first_state_init", "state_step", "actor_pump", "state_ready", "playback_slot_copy", "request_state", "holds",
    "course_stage_running", "effect_users", "course_phase_close", "view_close", "layer_release", "snowfall_close",
    "job_slot_release", "world_job_close", "world_holder_gone", "load_record_close", "sound_close",
    "script_pending_close", "players_retire"};
// Only the number of names is checked. Two swapped names still compile and label each other's
// case.
static_assert(sizeof kPresentNames / sizeof kPresentNames[0] == PRESENT_OP_COUNT - 1, "one name per op");
// Holds zeros until product_case_views writes the ids, so it is of use only through a view
// obtained there.
uint32_t g_present[PRESENT_OP_COUNT - 1];

// Answers 1 when any one source claims the op: the gameplay code, the unbuilt table's own
// handling, the product, or the four overlay ops named here.
int present_built(uint32_t v) {
  PresentationOp op = static_cast<PresentationOp>(v);
  // The layer's creation and release (argument 0, the one asked here) and the UI manager's
  // creation and destruction go to OverlayNeighbourOps, which the ledger lists entry by entry.
  return gameplay_presentation_op_ours(op) || presentation_op_unbuilt_does(op) || product_presentation_op_ours(op) || op == PRESENT_OVERLAY_LAYER_CREATE ||
         op == PRESENT_LAYER_RELEASE || op == PRESENT_UI_MANAGER_CREATE || op == PRESENT_UI_MANAGER_DESTROY;
}
// Goes through the installed table in the product state, so the assembly must have been installed
// first.
int present_call(uint32_t v) {
  const PresentationNeighbours* n = &product_state()->gameplay_course.presentation;
  // The record is value-initialised, lives on the heap rather than the stack, and is freed on
  // return, so an op run from here works on an empty record that ends with the call.
  auto record = std::make_unique<PresentationRecord>();
  int32_t out = 0;
  // The 0 is the argument present_built counts on for the layer's creation and release; change
  // both together.
  return n->op(n->context, record.get(), static_cast<PresentationOp>(v), 0, &out);
}

const char* const kEntryNames[] = {
    "state16_entry", "leave", "race_entry", "pre_event", "pre_event_skip", "start_lights", "start_gate",
    "return_to_one", "transport_entry", "transport_frame", "state15_entry", "state15_frame", "state13_entry",
    "state13_frame", "finish", "results", "state7_entry", "state12_entry", "state1_frame", "state11_frame",
    "course_phase_entry", "course_phase_frame", "course_phase_accept", "continue_state7", "continue_state12",
    "continue_state5", "continue_state15", "continue_state14"};
// With 28 names the op count must be 29, as the count includes one value that is not a case.
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == GAMEPLAY_OP_COUNT - 1, "one name per op");
uint32_t g_entry[GAMEPLAY_OP_COUNT - 1];

// The start gate's answer depends on run-time state: it turns to 1 only once the product's gate is
// installed, while the other ids rest on gameplay_entry_op_built alone.
int entry_built(uint32_t v) {
  const GameplayEntryOp op = static_cast<GameplayEntryOp>(v);
  return gameplay_entry_op_built(op) || (op == GAMEPLAY_OP_START_GATE && product_start_gate_installed());
}
// Runs the entry over a fresh gameplay context, not the running game's, so no race or rider set up
// elsewhere is in it.
int entry_call(uint32_t v) {
  const GameplayEntryOps* e = gameplay_neighbours()->entries;
  auto g = std::make_unique<GameplayContext>();
  return e->run(e->context, g.get(), static_cast<GameplayEntryOp>(v), 0);
}

// The stages are listed by hand instead of being numbered from a first id, so their values need
// not be consecutive. A new stage needs a line here and a name at the same position below.
const uint32_t kStages[] = {GAMEPLAY_STAGE_ADMISSION, GAMEPLAY_STAGE_SCRIPT,     GAMEPLAY_STAGE_FADE,
                            GAMEPLAY_STAGE_NEXT_MODULE, GAMEPLAY_STAGE_STREAMING, GAMEPLAY_STAGE_UI,
                            GAMEPLAY_STAGE_SIMULATION, GAMEPLAY_STAGE_MAP_TEXTURES, GAMEPLAY_STAGE_MESSAGES,
                            GAMEPLAY_STAGE_TIMER,      GAMEPLAY_STAGE_HANDOFF,   GAMEPLAY_STAGE_VIBRATION};
const char* const kStageNames[] = {"admission", "script",     "fade",     "next_module", "streaming", "ui",
                                   "simulation", "map_textures", "messages", "timer",      "handoff",   "vibration"};
static_assert(sizeof kStages / sizeof kStages[0] == sizeof kStageNames / sizeof kStageNames[0], "one name per stage");

int stage_built(uint32_t v) { return gameplay_stage_built(v) || product_gameplay_stage_ours(v); }
// The flag the stage writes is dropped; only the return code reaches the caller.
int stage_call(uint32_t v) {
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  auto m = std::make_unique<GameplayModule>();
  int32_t flag = 0;
  return n->stage_run(n->context, m.get(), v, &flag);
}

const char* const kStopNames[] = {"replay_control_close", "replay_stop",        "scene_close",     "movie",
                                  "quiet",                "cameras_close",      "renderer_drain",  "map_retire",
                                  "course_phase_close",   "load_close",         "scene_release",   "deferred_free",
                                  "course_stage_close"};
static_assert(sizeof kStopNames / sizeof kStopNames[0] == GAMEPLAY_STOP_OP_COUNT - 1, "one name per action");
uint32_t g_stop[GAMEPLAY_STOP_OP_COUNT - 1];

// The product's stop actions are spread over four tests besides the gameplay code's own. An action
// taken over elsewhere in the product must be claimed by one of them, or its case still shows as
// not built.
int stop_built(uint32_t v) {
  return gameplay_stop_op_built(static_cast<GameplayStopOp>(v)) || product_stop_op_ours(v) ||
         product_replay_stop_op_ours(v) || product_gameplay_stop_op_ours(v) || product_gameplay_scene_stop_op_ours(v);
}
// The StepResult is not passed on, so the caller sees the code but not whether the step reported
// itself done.
int stop_call(uint32_t v) {
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  auto m = std::make_unique<GameplayModule>();
  StepResult out{};
  return n->stop_op(n->context, m.get(), static_cast<GameplayStopOp>(v), &out);
}

const char* const kTeardownNames[] = {"course_script", "overlay_sequencer", "course_flows",  "simulation",
                                      "start_flows",   "results_script",    "sound_requests", "state_flows",
                                      "overlays",      "streaming"};
// No 1 is taken off here, unlike the op counts above: this constant is itself the number of items,
// ten.
static_assert(sizeof kTeardownNames / sizeof kTeardownNames[0] == GAMEPLAY_TEARDOWN_ITEMS, "one name per item");
uint32_t g_teardown[GAMEPLAY_TEARDOWN_ITEMS];

int teardown_built(uint32_t v) {
  return gameplay_teardown_item_built(static_cast<GameplayTeardownItem>(v)) || product_gameplay_teardown_item_ours(v);
}
int teardown_call(uint32_t v) {
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  auto m = std::make_unique<GameplayModule>();
  StepResult out{};
  return n->teardown_run(n->context, m.get(), static_cast<GameplayTeardownItem>(v), &out);
}

const char* const kFlowNames[] = {"course_script", "shots",   "replay_session", "replay_manager",
                                  "start",         "results", "transport",      "event_switch",
                                  "overlays",      "transport_finish", "script_host"};
uint32_t g_flow[sizeof kFlowNames / sizeof kFlowNames[0]];
// The last flow's id doubles as the count. That holds while the flows run from 1 without gaps: 11
// names, ids 1 to 11, script_host last. A flow added after it needs this check changed too.
static_assert(sizeof kFlowNames / sizeof kFlowNames[0] == GAME_FLOW_SCRIPT_HOST, "one name per flow");

// The overlays' stop goes to OverlayNeighbourOps; the product's gameplay stop does the rest.
int flow_built(uint32_t v) { return v == GAME_FLOW_OVERLAYS || product_gameplay_flow_ours(v); }
// Asks for one flow's stop on an empty gameplay context, so no flow has been started in it
// beforehand.
int flow_call(uint32_t v) {
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  auto g = std::make_unique<GameplayContext>();
  StepResult out{};
  return o->flow_stop(o->context, g.get(), v, &out);
}

// The world's property and release entries dispatch by kind and pool: only the sky's are
// built so far.
#define WORLD_OBJECTS "terrain patches, models, sky textures, world objects, actors, data blocks, light grid, " \
                      "script modules, cameras, scope data, avalanche and render effects (subsystems 6, 7, 9, 10, 11, 12)"
// Shorter than WORLD_OBJECTS: data blocks, the light grid and script modules are left out, and
// subsystem 10 with them.
#define WORLD_RELEASE "terrain patches, models, sky textures, world objects, actors, cameras, scope data, " \
                      "avalanche and render effects (subsystems 6, 7, 9, 11, 12)"
// The kinds have gaps (3 is followed by 9), so they are written out and number cannot fill them.
// The create and discard views both use this list.
const uint32_t kPropertyKinds[] = {0, 1, 2, 3, 9, 10, 11, 12, 15, 16, 17, 18, 23, 24};
const char* const kPropertyKindNames[] = {"kind_0",  "kind_1",  "kind_2",  "kind_3",  "kind_9",
                                          "kind_10", "kind_11", "kind_12", "kind_15", "kind_16",
                                          "kind_17", "kind_18", "kind_23", "kind_24"};
static_assert(sizeof kPropertyKinds / sizeof kPropertyKinds[0] ==
                  sizeof kPropertyKindNames / sizeof kPropertyKindNames[0], "one name per kind");
// Each of these five pools is also in the disposed list below, but most disposed pools have no
// in-use case.
const uint32_t kCheckedPools[] = {1, 2, 9, 10, 23};
const char* const kCheckedPoolNames[] = {"pool_1", "pool_2", "pool_9", "pool_10", "pool_23"};
// Not the same set as the property kinds: 19, 22 and 25 appear only here, while 12 and 16 appear
// only there.
const uint32_t kDisposedPools[] = {0, 1, 2, 3, 9, 10, 11, 15, 17, 18, 19, 22, 23, 24, 25};
const char* const kDisposedPoolNames[] = {"pool_0",  "pool_1",  "pool_2",  "pool_3",  "pool_9",
                                          "pool_10", "pool_11", "pool_15", "pool_17", "pool_18",
                                          "pool_19", "pool_22", "pool_23", "pool_24", "pool_25"};
static_assert(sizeof kDisposedPools / sizeof kDisposedPools[0] ==
                  sizeof kDisposedPoolNames / sizeof kDisposedPoolNames[0], "one name per pool");

// One test serves four views, for kinds and pools alike, so 9 and 10 must mean the sky in both
// numberings. It gives 2 built cases of 14 for create and for discard, 2 of 5 for in_use and 2 of
// 15 for dispose.
int sky_built(uint32_t v) { return v == 9 || v == 10; }
// The object and flag the entry may write are ignored, and the world it was given is destroyed on
// return.
int create_call(uint32_t v) {
  const WorldPropertyOps* o = world_property_ops();
  auto w = std::make_unique<CourseWorld>();
  void* object = nullptr;
  uint32_t flag = 0;
  return o->create(o->context, w.get(), v, 0, nullptr, 0, 0, &object, &flag);
}
// Passes null as the last argument: nothing made by create_call is carried over to here.
int discard_call(uint32_t v) {
  const WorldPropertyOps* o = world_property_ops();
  auto w = std::make_unique<CourseWorld>();
  return o->discard(o->context, w.get(), v, nullptr);
}
// The in-use answer itself is dropped; the code only tells how the query went.
int in_use_call(uint32_t v) {
  const CourseWorldReleaseOps* o = course_world_release();
  auto w = std::make_unique<CourseWorld>();
  int32_t in_use = 0;
  return o->in_use(o->context, w.get(), v, 0, nullptr, &in_use);
}
int dispose_call(uint32_t v) {
  const CourseWorldReleaseOps* o = course_world_release();
  auto w = std::make_unique<CourseWorld>();
  return o->dispose(o->context, w.get(), v, 0, 0, nullptr, 0);
}

// Writes a run of consecutive ids: first 5 and count 3 give 5, 6, 7. It suits only enumerations
// without gaps, and a count of 0 writes nothing.
void number(uint32_t* values, uint32_t count, uint32_t first) {
  for (uint32_t i = 0; i < count; ++i) values[i] = first + i;
}

}  // namespace

// The out pointer must be valid, as it is written without a test. The views and everything they
// point to have static storage, so the caller frees nothing and may keep them.
uint32_t product_case_views(const ProductCaseView** out) {
  // Comes first because the tests and calls read tables that the installation fills. A repeated
  // call installs again and rewrites the same ids.
  product_assembly_install();
  number(g_present, PRESENT_OP_COUNT - 1, PRESENT_VIEW_BIND);
  number(g_entry, GAMEPLAY_OP_COUNT - 1, GAMEPLAY_OP_STATE16_ENTRY);
  number(g_stop, GAMEPLAY_STOP_OP_COUNT - 1, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  number(g_teardown, GAMEPLAY_TEARDOWN_ITEMS, GAMEPLAY_TEARDOWN_COURSE_SCRIPT);
  number(g_flow, sizeof g_flow / sizeof g_flow[0], GAME_FLOW_COURSE_SCRIPT);
  // Built once and holding pointers to the id arrays, not copies, so the ids written above are
  // what a reader of the views sees.
  static const ProductCaseView views[] = {
      {"PresentationNeighbours", "op", OVERLAYS, g_present, kPresentNames, PRESENT_OP_COUNT - 1, present_built,
       present_call},
      {"GameplayEntryOps", "run", "the gameplay states' entry sequences (subsystems 15, 17)", g_entry, kEntryNames,
       GAMEPLAY_OP_COUNT - 1, entry_built, entry_call},
      {"GameplayModuleNeighbours", "stage_run", MODULE, kStages, kStageNames, sizeof kStages / sizeof kStages[0],
       stage_built, stage_call},
      {"GameplayModuleNeighbours", "stop_op", MODULE, g_stop, kStopNames, GAMEPLAY_STOP_OP_COUNT - 1, stop_built,
       stop_call},
      {"GameplayModuleNeighbours", "teardown_run", MODULE, g_teardown, kTeardownNames, GAMEPLAY_TEARDOWN_ITEMS,
       teardown_built, teardown_call},
      {"GameplayNeighbourOps", "flow_stop", FLOWS, g_flow, kFlowNames, sizeof g_flow / sizeof g_flow[0], flow_built,
       flow_call},
      {"WorldPropertyOps", "create", WORLD_OBJECTS, kPropertyKinds, kPropertyKindNames,
       sizeof kPropertyKinds / sizeof kPropertyKinds[0], sky_built, create_call},
      {"WorldPropertyOps", "discard", WORLD_OBJECTS, kPropertyKinds, kPropertyKindNames,
       sizeof kPropertyKinds / sizeof kPropertyKinds[0], sky_built, discard_call},
      {"CourseWorldReleaseOps", "in_use", WORLD_RELEASE, kCheckedPools, kCheckedPoolNames,
       sizeof kCheckedPools / sizeof kCheckedPools[0], sky_built, in_use_call},
      {"CourseWorldReleaseOps", "dispose", WORLD_RELEASE, kDisposedPools, kDisposedPoolNames,
       sizeof kDisposedPools / sizeof kDisposedPools[0], sky_built, dispose_call},
  };
  *out = views;
  // The number of views, ten now; it follows the table when a view is added.
  return sizeof views / sizeof views[0];
}
