// The avalanche's records: the system the game module embeds (chunks, runs, groups,
// members and the installed path data), the process-wide control record, the caller's
// load request, the proximity result and the rumble record the sound system embeds.
// Plain records only; the operations live in game/avalanche. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/common/results.h"

struct WorldObject;

enum : uint32_t {
  AVALANCHE_CHUNKS = 64,
  AVALANCHE_RUNS = 16,
  AVALANCHE_MEMBERS = 256,
  AVALANCHE_VALUES = 32,
  AVALANCHE_EVENTS = 64,
  AVALANCHE_PARTICLE_SLOTS = 54,
  AVALANCHE_MAGIC = 0x02BEEF00u,
  AVALANCHE_NO_SLOT = 0x80000000u,
  AVALANCHE_POINT_SIZE = 10,
  AVALANCHE_MEMBER_HEAD = 16,
  AVALANCHE_KIND_PERSISTENT = 5,
};

struct AvalancheControl {
  uint32_t enabled;
  float step;          // run seconds per job update
  float colour_scale;  // on chunk colours and alpha
  uint32_t reload_request;
  int32_t trigger_request;
  int32_t trigger_group;
  int32_t run;
};

struct AvalancheValue {
  uint32_t value;
  uint64_t word;
};

struct AvalancheEvent {
  uint16_t frame;
  uint16_t member;
};

struct AvalancheMember;

struct AvalancheGroup {
  AvalancheGroup* next;
  int32_t id;
  AvalancheMember* members;  // newest first
  AvalancheValue* values;
  uint64_t values_capacity;
  AvalancheEvent* events;
  uint64_t events_capacity;
  uint16_t event_count;
};

struct AvalancheChunk;

struct AvalancheMember {
  AvalancheMember* next;
  WorldObject* object;  // borrowed while the member exists
  AvalancheChunk* chunk;
  float start[4];
  float frames;    // path length in frames (30 per second)
  float fade_in;   // frames
  float fade_out;  // frames
  float speed;
  uint8_t persistent;
  uint8_t borrowed;
  uint8_t has_particles;
  uint8_t pad;
  uint32_t particle_params[AVALANCHE_PARTICLE_SLOTS];
  const uint8_t* path;  // first 10-byte point inside the installed data
};

struct AvalancheChunk {
  AvalancheMember* member;
  void* emitter;  // trail emitter, kept for the system's life
  float position[4];
  float matrix[16];
  float scale;
  int32_t cursor;  // path points applied to position and matrix
  uint8_t reset_pending;
  uint8_t particles_ready;
  uint8_t catch_up;
  uint8_t pad;
  float display_position[4];
  float display_colour[4];
  float display_matrix[16];
  float alpha;
  AvalancheChunk* next;
  uint32_t first_error, second_error, third_error;
  uint32_t release_flag;
};

struct AvalancheLoadRequest;
struct AvalancheRun;

struct AvalancheSystem {
  AvalancheChunk chunks[AVALANCHE_CHUNKS];
  AvalancheRun* runs[AVALANCHE_RUNS];
  AvalancheGroup* groups;
  AvalancheMember* members[AVALANCHE_MEMBERS];
  uint64_t member_count;
  const uint8_t* data;
  uint64_t data_size;
  uint8_t owns_data;
  uint8_t no_data;
  uint8_t initialised;
  uint8_t applied;
  uint8_t dropped;
  uint8_t restore_busy;
  uint8_t restore_allowed;
  uint64_t retire_cursor;
  uint32_t retire_first_error;
  uint32_t retiring;
  const void* retire_requester;
  StepResult retire_result;
  AvalancheLoadRequest* active_request;
  uint32_t in_request;
};

struct AvalancheLoadRequest {
  AvalancheSystem* system;
  const uint8_t* data;
  uint64_t size;
  uint32_t phase;  // 0 unbound, 1 bound, 2 retired, 3 installing, 4 installed
  uint32_t started;
  uint32_t keep_errors;
  uint32_t load_error;
  uint32_t unload_error;
};

// The race session's counters of avalanche runs; no run starts or stops while busy.
struct AvalancheRaceCounters {
  uint32_t started;
  uint32_t running;
  uint32_t busy;
};

// What a run reads of the course's render settings.
struct AvalancheRenderView {
  float base[16];      // the base matrix a chunk starts from
  float reference[4];  // the reference row of the axis rotations
  float origin[4];     // the particle origin
  void* random;        // the particle random source
  void* base_state;    // the draw context's base render state (null when missing)
  const float* zone12; // entry 0's kind-12 zone parameter values (null when missing)
};

struct AvalancheRumble;

struct AvalancheRun {
  AvalancheGroup* group;
  AvalancheChunk* chunks;
  AvalancheChunk** chunk_array;
  uint64_t chunk_count;
  AvalancheRumble* rumble;
  void* sound;
  AvalancheRaceCounters* race_counters;
  void* context;
  const AvalancheRenderView* settings;
  float time;
  uint64_t chunk_cursor;
  uint64_t event_cursor;
  uint32_t first_error, second_error, third_error;
  uint8_t rumble_joined;
  uint8_t started_counted;
  uint8_t stopping;
  uint8_t stepping;
  uint8_t releasing;
  uint8_t holds;  // bit 0 sound borrow, bit 1 running count, bit 2 world borrow
};

struct AvalancheProximity {
  float mean[4];
  float mean_scale;
  float nearest;
  uint32_t count;
  uint8_t persistent;
  uint8_t pad[3];
};

struct AvalancheRumble {
  AvalancheSystem* system;
  AvalancheProximity proximity;
  float position[4];
  uint32_t position_link_word;
  float* position_link;
  int32_t rider_index;
  int32_t sound_id;
  uint32_t users;
  void* sound;
  void* instances;
  void* slot;
  int32_t params_depth;
  int32_t pending_id;
  uint32_t start_error;
  uint32_t cleanup_error;
  uint32_t release_error;
  uint32_t start_error_kept, cleanup_error_kept;
  uint64_t stop_cursor[2];
  uint8_t starting;
  uint8_t params_pushed;
  uint8_t play_started;
  uint8_t stop_phase;
  uint8_t playing;
  uint8_t stop_clean;
};
