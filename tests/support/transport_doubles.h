// The course switch, the transport and state 13 over scripted neighbours: a race-flow rig
// whose race-flow table carries a scripted travel table. Every call is logged by name
// ("sections_load 5", "host_op 1") and answers what the gameplay rig's fail and busy maps
// say for that name; the doubles keep what a teardown must give back (open host
// operations, held screens, started streaming, a held course reset).
#pragma once

#include <stdint.h>

#include "game/loop/transport_ops.h"
#include "tests/support/race_flow_doubles.h"

struct TransportRig {
  TransportRig();
  TransportRig(const TransportRig&) = delete;
  TransportRig& operator=(const TransportRig&) = delete;

  RaceFlowRig f;
  TravelOps travel{};

  // Course streaming.
  TravelStreamingWords holder{};
  int32_t sections_loaded = 1;
  uint32_t sections_loads = 0;
  int32_t stream_started = 1, stream_other = 0, stream_busy = 0;
  uint32_t streaming_running = 0;
  uint32_t event_records = 0;
  // The course table: entry by course id.
  int32_t table_entry[23] = {};
  int32_t table_loaded = 1;
  // The course phase record.
  TravelPhaseWords phase{};
  int32_t phase_entry_done = 1;
  // Script host.
  int32_t host_op_steps = 1;  // calls until a host operation is done
  int32_t host_op_calls = 0;
  uint32_t host_ops_open = 0;
  int32_t next_command = 0;
  int32_t player_busy = 0;
  int32_t script_done = 1;
  // Listener and sound.
  float distance = 30000.0f;
  int32_t emitter = 1;
  int32_t skin_busy = 0;
  float listener_radius = 0.0f;
  // Screens.
  uint32_t screens = 0;
  int32_t screen_stays = 0;
  int screen_word = 0;
  // Riders, event mode, course reset, return.
  int32_t rider_done = 1;
  int32_t event_kind = 0;
  int32_t ridden = 1;
  int32_t setup_done = 1;
  int32_t reset_steps = 1;
  uint32_t resets_held = 0;
  uint32_t resets_run = 0;
  int32_t return_done = 1;

  GameplayContext* ctx() { return f.ctx(); }
  GameModule* module() { return f.module(); }
  int named(const std::string& name) { return f.named(name); }
  bool logged(const std::string& name) const;
  // A valid state with nothing pending and no entry running.
  void in_state(uint32_t state);
  // State 14 entered with the transport block active for an argument: the entry run to its
  // end; the last status.
  int transport_entered(uint32_t argument);
};
