/*
 * Supplies the controller table through which a human or replay rider gets input, impulses and pad
 * rumble. A sample takes its binding from the staged step, the fetched source or the rider's own
 * pad, lets a queued packet stand in for the frame, builds the word, and then either records it
 * with the staging or exchanges it with the replay stream. Rumble is two numbers in the Rider:
 * pulses and the sustain level write them, and the apply call decays them into two motor levels.
 * rider_controller_install_human comes first, since it initialises the packet queue and stores the
 * table that rider_controller_of returns.
 */
#include "game/rider/control/rider_controller.h"

#include <string.h>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/control_math.h"
#include "game/rider/input/packed_input.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// These answer ZARN_ENOTSUP until a table is installed, so a sample taken too early fails with
// that code instead of passing off an empty word as input.
int fetch_unbuilt(void*, Rider*, RaceSession*, RiderInputFetch*) { return ZARN_ENOTSUP; }
int replay_unbuilt(void*, GameplayContext*, RiderReplayLink*) { return ZARN_ENOTSUP; }
int exchange_unbuilt(void*, void*, InputRecordStream*, uint64_t*, int*) { return ZARN_ENOTSUP; }

// The output is cleared before the module is checked, so a failed call leaves null links and not
// stale ones. A missing link is still a success here; rider_rumble_apply turns the null member
// into ZARN_ENODATA.
int module_links_built(void*, GameModule* module, RiderModuleLinks* out) {
  if (out == nullptr) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  if (module == nullptr) return ZARN_EINVAL;
  if (module->links != nullptr) out->game_data = module->links->services.game_data;
  if (module->bridge != nullptr && module->bridge->host != nullptr) out->bridge = module->bridge->host->bridge;
  return 0;
}

int rumble_enabled_built(void*, GameDataService* game_data, uint32_t selection, int32_t* flag, int* error) {
  return game_data_player_rumble_enabled(game_data, selection, flag, error);
}

PadState* rumble_check_built(void*, EngineBridge* bridge, const PadState* cell, int32_t* error) {
  return engine_bridge_rumble_check(bridge, cell, error);
}

const RiderControllerOps kUnbuilt = {
    .context = nullptr,
    .input_fetch = fetch_unbuilt,
    .replay_link = replay_unbuilt,
    .input_exchange = exchange_unbuilt,
    .module_links = module_links_built,
    .rumble_enabled = rumble_enabled_built,
    .rumble_check = rumble_check_built,
};
// Never null, because the install function replaces a null table with kUnbuilt. That is why ops()
// is dereferenced without a test.
const RiderControllerOps* g_ops = &kUnbuilt;

const RiderControllerOps* ops() { return g_ops; }

// The queue lives in a raw block inside the rider. The assert below stops the build if
// SimPacketQueue outgrows that block, which would otherwise overwrite the fields after it.
SimPacketQueue* packet_queue(Rider* r) { return reinterpret_cast<SimPacketQueue*>(r->driving.input.packet_queue); }
static_assert(sizeof(SimPacketQueue) <= sizeof(RiderInputLayout::packet_queue), "the queue fits the rider's block");

// Human and replay riders only: the computer layout shares the storage.
bool input_kind(const Rider* r) { return r->embedded.kind == RIDER_KIND_HUMAN || r->embedded.kind == RIDER_KIND_REPLAY; }

// 105 while the rider is not usable, or a replay rider has no track yet.
int rider_check_ready(const Rider* r) {
  int rc = rider_check_active(r, ZARN_ECANCELED);
  if (rc != 0) return rc;
  if (r->embedded.kind == RIDER_KIND_REPLAY && r->driving.input.replay_track == nullptr) return ZARN_ECANCELED;
  return 0;
}

// The rider's stream must have come from the manager's pair.
int stream_link_check(const Rider* r, GameplayContext* gameplay, RiderReplayLink* link) {
  memset(link, 0, sizeof *link);
  if (gameplay == nullptr) return ZARN_EINVAL;
  // Any lookup failure becomes ZARN_EINVAL, so callers cannot tell a missing manager from a
  // mismatched pair by the code.
  int rc = ops()->replay_link(ops()->context, gameplay, link);
  if (rc != 0 || link->manager == nullptr) return ZARN_EINVAL;
  // A stream belongs to the slot pair that opened it. A rider attached under one pair is refused
  // when the context now offers another, so its stream is never handed to the wrong manager.
  if (link->slots == nullptr || r->driving.input.stream_slots != link->slots) return ZARN_EINVAL;
  return 0;
}

bool staged_record_held(const RaceSession* session) {
  return session != nullptr && session->staging.input != nullptr && session->staging.input->staged != 0;
}

// 0 when x is not below 0, else 0 (a NaN stays).
float floor_zero(float x) { return lt(x, 0.0f) ? 0.0f : x; }

// The table's entries take a RiderControl while the rumble functions take a Rider. These adapters
// guard only the record; the null and kind tests on the rider are made in the functions they call.
void slot_reset(RiderControl* c) {
  if (c != nullptr) rider_rumble_reset(c->rider);
}
void slot_pulse(RiderControl* c, float x) {
  if (c != nullptr) rider_rumble_pulse(c->rider, x);
}
void slot_sustain(RiderControl* c, float x) {
  if (c != nullptr) rider_rumble_sustain_set(c->rider, x);
}
int slot_apply(RiderControl* c, GameplayContext* gameplay) {
  return c == nullptr ? ZARN_EINVAL : rider_rumble_apply(c->rider, gameplay);
}

int race_rumble_apply(void*, Rider* rider, GameplayContext* gameplay) { return rider_rumble_apply(rider, gameplay); }
// The cast drops const because acquiring a port takes a mutable set. The pointer arrives untyped,
// so it has to be the InputMapSet itself.
int race_input_bind(void*, Rider* rider, const void* controllers, int32_t pad, int32_t scheme) {
  return rider_input_bind(rider, (InputMapSet*)controllers, pad, scheme);
}

}  // namespace

// Riders hold a pointer to this table, so it has to live as long as the program. The rumble_decay
// slot only stores the sustain level; the decay itself happens when the rumble is applied.
const RiderController HUMAN_RIDER_CONTROLLER = {
    .add_impulse = rider_add_impulse,
    .is_computer = human_controller_is_computer,
    .path_speed_target = human_controller_path_speed_target,
    .reset = slot_reset,
    .sample_input = rider_input_sample,
    .rumble_pulse = slot_pulse,
    .rumble_decay = slot_sustain,
    .rumble_apply = slot_apply,
};

const RiderControllerOps* rider_controller_ops_unbuilt(void) { return &kUnbuilt; }
// The table is kept by pointer and must outlive its installation. The returned one lets a caller
// put the earlier table back.
const RiderControllerOps* rider_controller_ops_install(const RiderControllerOps* table) {
  const RiderControllerOps* before = g_ops;
  g_ops = table != nullptr ? table : &kUnbuilt;
  return before;
}
const RiderControllerOps* rider_controller_ops(void) { return g_ops; }

// A missing record, a missing rider and a rider without a table all give null, so callers need a
// single test.
const RiderController* rider_controller_of(const RiderControl* c) {
  if (c == nullptr || c->rider == nullptr) return nullptr;
  return static_cast<const RiderController*>(c->rider->links.controller);
}

int rider_controller_install_human(RiderControl* c) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  if (!input_kind(r)) return ZARN_EINVAL;
  // The queue is initialised before anything is stored, so a refusal leaves the rider's table,
  // binding and rumble as they were.
  int rc = sim_packet_queue_init(packet_queue(r));
  if (rc != 0) return rc;
  r->links.controller = &HUMAN_RIDER_CONTROLLER;
  // The binding is forgotten here, not released. rider_input_bind refuses a rider whose pointer is
  // set, so clearing it lets the next bind go through.
  r->select.port_binding = nullptr;
  r->driving.input.rumble_strength = 0.0f;
  r->driving.input.rumble_sustain = 0.0f;
  c->body->human = 1;
  return 0;
}

int rider_add_impulse(RiderControl* c, const RiderControlContext* ctx, const float vector[4]) {
  if (c == nullptr || c->body == nullptr || c->rider == nullptr || ctx == nullptr || vector == nullptr) {
    return ZARN_EINVAL;
  }
  // The velocity changes in every mode. Only RIDER_MODE_AIR needs more, because the flight was
  // started from the old velocity and has to be started again from the new one.
  add4(c->body->velocity, c->body->velocity, vector);
  if (c->rider->mode.mode != RIDER_MODE_AIR) return 0;
  // The velocity stays changed when the flight cannot be restarted.
  if (ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->air_speed_kmh == nullptr ||
      ctx->settings == nullptr || c->airborne_motion == nullptr) {
    return ZARN_ENODATA;
  }
  const RiderBodyConstants* k = ctx->settings;
  airborne_motion_start(c->airborne_motion, c->body->position, c->body->velocity, mul(*ctx->air_speed_kmh, kKmh),
                        k->zero_vector, k->up_axis, k->zero_vector);
  return 0;
}

// Anything that cannot be shown to be human, a null record or body included, counts as computer
// controlled.
uint8_t human_controller_is_computer(const RiderControl* c) {
  return (c == nullptr || c->body == nullptr || c->body->human == 0) ? 1 : 0;
}

int human_controller_path_speed_target(RiderControl*, const void*, const RiderControlContext*, float* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0.0f;
  return 0;
}

// Fetch code 2 selects the rider's own pad, code 0 at SIM_STEP_RATE the record staged for the
// step, and code 0 at another rate the fetched source. The word may already be written when a
// later step fails, so callers must go by the return code.
int rider_input_sample(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (c == nullptr || c->rider == nullptr || ctx == nullptr || word == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  int rc = rider_check_ready(r);
  if (rc != 0) return rc;
  if (!input_kind(r)) return ZARN_EINVAL;
  GameplayContext* gameplay = ctx->gameplay;
  if (gameplay == nullptr) return ZARN_EBUSY;
  RaceSession* session = ctx->session;
  InputRecordStream* stream = static_cast<InputRecordStream*>(r->driving.input.input_stream);

  RiderInputFetch fetch;
  memset(&fetch, 0, sizeof fetch);
  rc = ops()->input_fetch(ops()->context, r, session, &fetch);
  // The source is a copy: a queued packet is pointed at in it, never in the rider's binding.
  InputPortBinding source;
  memset(&source, 0, sizeof source);
  bool own_pad = rc == 2;
  if (own_pad) {
    // Reading the pad now would bypass the record that is still staged, so the sample is refused
    // until that record is gone.
    if (staged_record_held(session)) return ZARN_EBUSY;
    if (r->select.port_binding != nullptr) source = *static_cast<const InputPortBinding*>(r->select.port_binding);
  } else if (rc != 0) {
    return rc;
  } else if (fetch.rate == SIM_STEP_RATE) {
    RiderReplayLink link;
    // The stream's owner is checked before the staged record is requested, so a mismatched stream
    // fails without involving the staging.
    if (stream != nullptr && stream_link_check(r, gameplay, &link) != 0) return ZARN_EINVAL;
    rc = sim_step_rider_input_get(session, r, fetch.deadline, &source);
    if (rc != 0) return rc;
  } else {
    source = fetch.source;
  }
  // The own pad always counts as 60, whatever rate the fetch left behind, which keeps it out of
  // the staging branch below.
  const uint32_t rate = own_pad ? 60u : fetch.rate;

  SimPacketQueue* queue = packet_queue(r);
  const InputPortFrame* expected = nullptr;
  if (queue->head != nullptr) {
    // A queued packet needs both the frame's packet link and a bound channel. Without them the
    // sample is put off and the packet stays at the head of the queue.
    if (fetch.packet == nullptr || source.channel == nullptr) return ZARN_NOT_NOW;
    // Kept before the peek points the source at the queued packet, because the pop at the end is
    // given the original frame.
    expected = source.frame;
    rc = sim_packet_queue_peek(queue, &source);
    if (rc != 0) return rc;
  }
  // A rider reading its own pad without a binding passes null, not the zeroed copy, so the build
  // can tell it apart from a real source.
  rc = packed_input_build(own_pad && r->select.port_binding == nullptr ? nullptr : &source,
                          (uint32_t)r->mode.submode, word);
  if (rc != 0) return rc;

  // This branch must return. Falling through would exchange the word with the replay stream and
  // pop the queue a second time.
  if (rate == SIM_STEP_RATE) {
    // The staging records the word for the step and marks the rider read; it takes the
    // rider's queued packet itself.
    rc = sim_step_rider_input_record(session, r, *word);
    if (rc != 0) return rc;
    return sim_step_rider_input_consume(session, r);
  }
  if (stream != nullptr) {
    RiderReplayLink link;
    if (stream_link_check(r, gameplay, &link) != 0) return ZARN_EINVAL;
    int taken = 0;
    rc = ops()->input_exchange(ops()->context, link.manager, stream, word, &taken);
    if (rc != 0) return rc;
    // The word now holds recorded input, so the live packet was not used and is left in the queue.
    if (taken != 0) return 0;
  }
  if (expected != nullptr) sim_packet_queue_pop(queue, expected);
  return 0;
}

void rider_rumble_reset(Rider* rider) {
  if (rider == nullptr || !input_kind(rider)) return;
  rider->driving.input.rumble_strength = 0.0f;
  rider->driving.input.rumble_sustain = 0.0f;
}

void rider_rumble_pulse(Rider* rider, float x) {
  if (rider == nullptr || !input_kind(rider)) return;
  // The stronger rumble wins: with the strength at 500, a pulse of 300 changes nothing and one of
  // 800 raises it to 800.
  if (!gt(rider->driving.input.rumble_strength, x)) rider->driving.input.rumble_strength = x;
}

void rider_rumble_sustain_set(Rider* rider, float x) {
  if (rider == nullptr || !input_kind(rider)) return;
  rider->driving.input.rumble_sustain = x;
}

void rider_rumble_decay_step(float* strength, float* sustain, float levels[2]) {
  // The fixed subtraction brings the strength to exactly 0, from about 20.3 in one step, while the
  // sustain only shrinks by its ratio. A strength of 1000 with no sustain becomes 894.8 and gives
  // levels of about 0.82 and 0.
  float s = floor_zero(sub(mul(*strength, 0.91333336f), 18.518518f));
  float u = mul(*sustain, 0.9916667f);
  *strength = s;
  *sustain = u;
  float a = sub(dvd(s, 972.2222f), 0.1f);
  float b = dvd(sub(u, 0.5f), 200.0f);
  // Each motor follows the stronger component. The first starts once the decayed strength passes
  // 97.2 or the sustain 0.5; the second needs 1944.4 or 80.
  levels[0] = floor_zero(gt(a, b) ? a : b);
  float cc = sub(dvd(s, 3888.8889f), 0.5f);
  float d = dvd(sub(u, 80.0f), 200.0f);
  levels[1] = floor_zero(gt(cc, d) ? cc : d);
}

int rider_rumble_apply(Rider* rider, GameplayContext* gameplay) {
  int rc = rider_check_self(rider);
  if (rc != 0) return rc;
  // Tested before the kind, so a rider without a pad gives 0 whatever its kind, and its components
  // do not decay.
  if (rider->select.port_binding == nullptr) return 0;
  if (!input_kind(rider)) return ZARN_EINVAL;
  if (gameplay == nullptr || gameplay->module == nullptr) return ZARN_ENODATA;
  RiderModuleLinks links;
  rc = ops()->module_links(ops()->context, gameplay->module, &links);
  if (rc != 0) return rc;
  if (links.game_data == nullptr || links.bridge == nullptr) return ZARN_ENODATA;
  int32_t enabled = 0;
  int error = 0;
  // rumble_enabled reports failure with 0, unlike the other entries. The negative selection is
  // tested first so that it never reaches the unsigned cast.
  if (rider->select.selection < 0 ||
      ops()->rumble_enabled(ops()->context, links.game_data, (uint32_t)rider->select.selection, &enabled, &error) == 0) {
    return rider->select.selection < 0 ? ZARN_EINVAL : (error != 0 ? error : ZARN_EIO);
  }
  RiderReplayLink replay;
  memset(&replay, 0, sizeof replay);
  rc = ops()->replay_link(ops()->context, gameplay, &replay);
  if (rc != 0) return rc;
  if (replay.manager == nullptr) return ZARN_ENODATA;
  const InputPortBinding* binding = static_cast<const InputPortBinding*>(rider->select.port_binding);
  int32_t check = 0;
  PadState* pad = ops()->rumble_check(ops()->context, links.bridge, static_cast<const PadState*>(binding->aux), &check);
  if (pad == nullptr) return check != 0 ? check : ZARN_ENODATA;
  float levels[2] = {0.0f, 0.0f};
  // During playback or with the option off, the components are cleared as well, so that no
  // leftover rumble starts up afterwards.
  if (enabled == 0 || (replay.state >= 1 && replay.state <= 9)) {
    rider->driving.input.rumble_strength = 0.0f;
    rider->driving.input.rumble_sustain = 0.0f;
  } else {
    rider_rumble_decay_step(&rider->driving.input.rumble_strength, &rider->driving.input.rumble_sustain, levels);
  }
  // Written in both cases: the zero levels are what stop motors that are already running.
  pad_state_set_rumble(pad, 0, levels[0]);
  pad_state_set_rumble(pad, 1, levels[1]);
  return 0;
}

int rider_input_stream_attach(Rider* rider, InputStreamSlots* slots) {
  if (rider == nullptr || slots == nullptr || !input_kind(rider)) return ZARN_EINVAL;
  if (rider->driving.input.input_stream != nullptr || rider->driving.input.stream_slots != nullptr) return ZARN_EBUSY;
  InputRecordStream* stream = nullptr;
  int rc = input_stream_open(slots, &stream);
  if (rc != 0) return rc;
  // Success without a stream means both slots are taken. The rider keeps neither pointer, so a
  // later attach can try again.
  if (stream != nullptr) {
    rider->driving.input.input_stream = stream;
    rider->driving.input.stream_slots = slots;
  }
  return 0;
}

int rider_input_stream_detach(Rider* rider) {
  if (rider == nullptr || !input_kind(rider)) return ZARN_EINVAL;
  if (rider->driving.input.input_stream != nullptr) {
    InputStreamSlots* slots = static_cast<InputStreamSlots*>(rider->driving.input.stream_slots);
    if (slots == nullptr) return ZARN_EINVAL;
    InputRecordStream* stream = static_cast<InputRecordStream*>(rider->driving.input.input_stream);
    input_stream_close(slots, &stream);
    // A pointer that is still set means the close did not go through. Both fields are kept so the
    // detach can be repeated.
    if (stream != nullptr) return ZARN_EBUSY;
    rider->driving.input.input_stream = nullptr;
  }
  rider->driving.input.stream_slots = nullptr;
  return 0;
}

int rider_input_bind(Rider* rider, InputMapSet* set, int32_t pad, int32_t scheme) {
  int rc = rider_check_self(rider);
  if (rc != 0) return rc;
  if (!input_kind(rider)) return ZARN_EINVAL;
  if (pad < 0) {
    // A request for no pad does not release a held one; it is refused.
    if (rider->select.port_binding != nullptr) return ZARN_EBUSY;
    return 0;
  }
  if (set == nullptr || scheme < 0) return ZARN_EINVAL;
  if (rider->select.port_binding != nullptr) return ZARN_EBUSY;
  InputPortBinding* binding = nullptr;
  rc = input_map_set_acquire_rider_port(set, (uint32_t)pad, (uint32_t)scheme, &binding);
  if (rc != 0) return rc;
  rider->select.port_binding = binding;
  return 0;
}

void rider_controller_race_ops_fill(RaceSessionOps* table) {
  if (table == nullptr) return;
  table->rider_rumble_apply = race_rumble_apply;
  table->rider_input_bind = race_input_bind;
}

namespace {
// Goes through the rider's own table and not straight to rider_rumble_pulse, so a rider with
// another controller gets that controller's response.
int control_rumble_pulse(void*, RiderControl* c, float strength) {
  const RiderController* ctl = rider_controller_of(c);
  if (ctl == nullptr || ctl->rumble_pulse == nullptr) return ZARN_ENODATA;
  ctl->rumble_pulse(c, strength);
  return 0;
}
}  // namespace

void rider_controller_control_ops_fill(RiderControlOps* table) {
  if (table != nullptr) table->rumble_pulse = control_rumble_pulse;
}
