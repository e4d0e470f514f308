// The step capture: the staged input of every rider at a checkpoint of the fixed-step
// simulation (its input map, its pending packets, the channel and port it reads), with the
// state of every input channel, so a replay can restart the simulation at that step and
// read exactly the input the live run read. It travels as a "ZARNCG01" record:
//
//   0   8  "ZARNCG01"
//   8   4  u32 total size, trailer included (at most 8 MiB)
//   12  4  u32 version 1
//   16  4  u32 player count P (1..6)
//   20  4  u32 channel count C (0..6)
//   24  .  P player records: i32 selection, i32 channel, i32 port, u32 map length L,
//          u32 entry count E, L bytes of input map, E entries (u64 serial, u64 tick,
//          388-byte port record)
//   ..  .  C channel records: u32 length N, N bytes of a "ZARNDI01" channel record
//   ..  4  u32 FNV-1a 32 of every byte before it
//
// Records come from replay files: the reader checks every length before it uses it, sums
// sizes in 64 bits, and leaves the target record empty when anything is wrong.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/input/input_frame_capture.h"
#include "game/loop/sim_packet_queue.h"

enum : uint32_t {
  SIM_CAPTURE_VERSION = 1,
  SIM_CAPTURE_MAX_PLAYERS = 6,
  SIM_CAPTURE_MAX_CHANNELS = 6,
  SIM_CAPTURE_HEADER_SIZE = 24,
  SIM_CAPTURE_MIN_SIZE = 28,
  SIM_CAPTURE_PLAYER_HEAD = 20,
  SIM_CAPTURE_ENTRY_SIZE = 404,
  SIM_CAPTURE_MAX_SIZE = 0x800000,
  // What a capture or restore takes per rider, and what a record may hold: a record with
  // more checks but cannot be restored.
  SIM_CAPTURE_QUEUE_LIMIT = 20560,
  SIM_CAPTURE_ENTRY_LIMIT = 20763,
  SIM_INPUT_MAP_HEAD = 824,
  SIM_INPUT_MAP_NODE = 16,
  SIM_INPUT_MAP_MAX_NODES = 524236,
};

enum : int32_t {
  SIM_CHANNEL_REPLAY = -2,
  SIM_CHANNEL_NONE = -1,
};

struct SimCaptureEntry {
  uint64_t serial;  // 0 with tick 0 for a live packet
  uint64_t tick;
  InputPortFrame record;
};

struct SimCapturePlayer {
  int32_t selection;  // 0..5
  int32_t channel;    // SIM_CHANNEL_REPLAY, SIM_CHANNEL_NONE or 0..C-1
  int32_t port;       // -1 or 0..3
  uint8_t* map;       // serialized input map, owned
  uint64_t map_length;
  SimCaptureEntry* entries;  // owned
  uint64_t entry_count;
};

struct SimStepCapture {
  uint32_t version;
  uint32_t player_count;
  uint32_t channel_count;
  uint32_t zero;
  SimCapturePlayer players[SIM_CAPTURE_MAX_PLAYERS];
  InputFrameCapture channels[SIM_CAPTURE_MAX_CHANNELS];
};

// The serialized form of a rider's compiled map: u32 instruction count d, 205 i32 entry
// indices (-1 none), d nodes of 16 bytes {u8 kind = opcode, u8 kind2 = dst, u16 0,
// u16 operand = a, u16 operand2 = b, i32 operand3 = the bits of imm, i32 link = the jump
// target's index or -1}. 42 for a map without instructions, an entry or target outside
// the instruction array, a target where the opcode has none or none (or not a later one)
// where jumps (opcodes 2 and 3) need one; 12. *bytes must be null; free it with free().
int input_map_serialize(const InputMap* map, uint8_t** bytes, uint64_t* length);
// 0 when the map serializes to exactly these bytes, 16385 at the first difference, 42 when
// the live map is malformed.
int input_map_capture_compare(const InputMap* map, const uint8_t* bytes, uint64_t length);

// 0, or 42 at the first rule the record breaks.
int sim_step_capture_validate(const SimStepCapture* capture);
// A new "ZARNCG01" record in *bytes (must be null; free it with free()). 42 a capture that
// does not validate; 28 beyond 8 MiB; 12; the channel writer's codes.
int sim_step_capture_write(const SimStepCapture* capture, uint8_t** bytes, size_t* size);
// Into an empty record (16 when it is not). 42 malformed or beyond 8 MiB; 104 a size field
// or checksum that does not match. A failure frees what it built.
int sim_step_capture_read(const uint8_t* bytes, size_t size, SimStepCapture* capture);
// Frees the map and entry blocks of every player and zeroes the record.
void sim_packet_staging_clear(SimStepCapture* capture);
// 1 when a record holds nothing.
int sim_step_capture_empty(const SimStepCapture* capture);
// 0, or 42 when a port record breaks the rules of its file form.
int sim_port_record_check(const InputPortFrame* record);

// Rebuilds a rider's queue from a capture's player record, keyed by the binding. 16 a
// queue that holds packets; 28 beyond 20,560 entries; 42 a bad port record; 12. On a
// failure the queue is left empty.
int sim_packet_queue_restore(SimPacketQueue* queue, const InputPortBinding* binding,
                             const SimCapturePlayer* player);
