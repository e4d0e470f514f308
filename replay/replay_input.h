// The replay input source: hands pad input to a replay rider tick by tick. It serves the
// replay control's live port record, or the records queued while demo input is made, each
// with a sequence number and the gameplay tick it was made at. Three readers use it: the
// replay rider (reads the current record each step and takes it), the simulation staging
// (holds it as a consumer while it captures steps, is served the record of a tick,
// releases it, exports a captured step's records and detaches), and a ReplayInputHold
// (replays an exported list when a step capture is restored).
//
// 16385 always means the caller's view no longer matches (another consumer, sequence or
// session): a rollback condition for the staging. 105 means the source was closed.
// Engine thread only, but for the process-wide hold serial, advanced by compare-and-swap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "enginehost/input/input_frames.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/sim_step_capture.h"

struct InputMap;
struct InputMapSet;

enum : uint32_t {
  REPLAY_INPUT_EXPORT_LIMIT = 20560,
};

struct ReplayInputNode {
  ReplaySourceNode link;  // first: the gameplay's queue flush walks these
  uint64_t sequence;
  uint64_t tick;
  InputPortFrame record;
};

// A captured step's record: the form step captures carry for a replay channel.
struct ReplayInputRecord {
  uint64_t sequence;
  uint64_t tick_offset;  // from the export's base tick
  InputPortFrame record;
  uint32_t zero;
};
static_assert(sizeof(ReplayInputRecord) == 408, "an exported record is 408 bytes");
static_assert(sizeof(ReplayInputRecord) == sizeof(SimCaptureEntry), "the capture's entry form");

struct ReplayInputList {
  ReplayInputRecord* records;  // malloc'd; free with replay_input_list_free
  uint64_t count;
};

struct ReplayInputSource {
  uint64_t binding_id;        // must equal the control's
  InputPortFrame* current;    // live or &held
  uint64_t binding_value;     // copied from the borrowed binding
  uint32_t reserved[2];       // zero
  InputPortFrame* live;       // owned
  InputMapSet* set;           // whose port binding was borrowed; null for none
  uint32_t references;
  uint32_t active;            // 0 once the control is destroyed
  uint64_t sequence;          // of the newest record; starts at 1
  uint64_t consumed;          // the last record the reader took
  uint64_t served;            // handed to the consumer and not yet released; 0 none
  uint64_t tick;              // the hold's start tick or the last queued record's
  InputPortFrame base;        // what the consumer starts from
  ReplaySource queue;         // of ReplayInputNode
  const void* consumer;
  uint64_t freed;             // queued records dropped unread
  InputPortFrame held;        // what the replay rider reads when the queue feeds it
  uint64_t held_sequence;     // 0 none
};

// What the source reads of the gameplay and the control that owns it. The control fills
// it from its gameplay at each call.
struct ReplayInputView {
  const ReplayInputSource* source;  // the control's source
  RaceSession* session;             // the control's session
  uint64_t binding_id;              // the control's binding id
  uint64_t tick;                    // the gameplay tick
  uint32_t ready;           // gameplay ready, control bound to it and its session
  uint32_t services;        // the bound rider and the file service are present
  uint32_t engine_thread;   // the call runs on the engine thread
  uint32_t demo_playback;   // the control is in demo playback
  uint32_t replay_readers;  // replay riders of the control's session reading this source
  uint32_t step_open;       // the gameplay's simulation step is open
  uint32_t step_handed;     // the gameplay has handed over a simulation step
  uint64_t step_tick;       // and its tick
};

// A source over a new cleared live record: references 1, active, sequence 1. 22 a
// non-empty holder; 12.
int replay_source_create(InputMapSet* set, uint64_t binding_id, uint64_t binding_value,
                         ReplayInputSource** holder);

bool replay_source_ready(const ReplayInputView* view, const ReplayInputSource* source);
// A new reference on the view's source. 22 a bad or non-empty holder; 120 unless ready;
// 132 at the reference maximum.
int replay_source_borrow(const ReplayInputView* view, ReplayInputSource** holder);
bool replay_source_active(const ReplayInputSource* source);
// A copy of the live record and the current sequence. 22; 1 off the engine thread; 105 not
// ready; 16385 a source that is not the control's or whose record does not check.
int replay_source_peek(const ReplayInputView* view, const ReplayInputSource* source,
                       const ReplayInputSource* expected, InputPortFrame* out, uint64_t* sequence);
// The record of a consumer at a tick; the first serve starts the consumer's hold (11 while
// the reader is behind, 16 while records are queued or held, 132 at the reference maximum;
// 16 for another consumer). 16 while a record is served.
int replay_source_serve(const ReplayInputView* view, ReplayInputSource* source, const ReplayInputSource* expected,
                        const void* consumer, uint64_t tick, InputPortFrame* out, uint64_t* sequence);
// Advances past a served (consumer) or read (no consumer) record. 105; 16; 16385.
int replay_input_take(ReplayInputSource* source, const void* consumer, uint64_t sequence);
// Forgets the served record. 105; 16385 unless the consumer's and the served sequence.
int replay_source_hold_release(ReplayInputSource* source, const void* consumer, uint64_t sequence);
// Ends a consumer hold; with queued records only where the replay rider takes them over
// (demo playback, one replay rider of the control's session reading the source, the tail
// the newest record, the head not consumed, the gameplay at the tail's tick): the head
// becomes the held record. Without commit it only answers whether it could. Commit clears
// the holder.
int replay_source_detach(const ReplayInputView* view, ReplayInputSource** holder, const void* consumer,
                         uint32_t commit);
// Ends a consumer hold and drops its queued records into the freed count. 22; 16; 132.
int replay_source_detach_count(ReplayInputSource** holder, const void* consumer, uint64_t* count);
// The records since the last consumed one. 22 a filled list; 16 unless the consumer holds
// the source with nothing served or held; 16385 a queue or tick out of order; 28 beyond
// 20,560 records; 12.
int replay_source_export(const ReplayInputView* view, const ReplayInputSource* source,
                         const ReplayInputSource* expected, const void* consumer, uint64_t base_tick,
                         ReplayInputList* out);
void replay_input_list_free(ReplayInputList* list);
// Drops one reference; the last returns the port binding and frees the source (16 while
// records are queued, a consumer holds it or a record is served; the holder is kept).
int replay_source_release(ReplayInputSource** holder);
// Closes the source for every other holder: 105 from then on.
void replay_source_close(ReplayInputSource* source);

// Replay of an exported list.
struct ReplayHoldRequest {
  uint64_t serial;  // non-zero while in use
  uint64_t sequence;
  InputPortFrame record;
  uint32_t zero;
};
static_assert(sizeof(ReplayHoldRequest) == 408, "a hold request is 408 bytes");

struct ReplayInputHold {
  uint32_t slot;
  int32_t key;
  uint64_t base_sequence;
  InputPortFrame base;
  uint64_t end_tick;
  ReplayInputNode* head;
  ReplayInputNode* tail;
  uint64_t active_serial;  // 0 while no read runs
  uint64_t pending_tick;
  uint64_t base_tick;
  uint64_t served;
  uint8_t* map;  // the slot's compiled input map, owned
  uint64_t map_length;
};

// The process-wide serial of hold reads (all ones: no more reads).
std::atomic<uint64_t>* replay_hold_serial(void);

// A hold from the first replay-channel slot of a capture; none: *holder stays empty and 0.
// 22; the capture check's 42; 132 an end tick past the maximum; 28; 12.
int replay_hold_create(ReplayInputHold** holder, const SimStepCapture* capture, uint64_t base_tick);
// 22; 16 a read active, the request in use; 16385 another slot or map; 34 a tick before the
// base tick; 132 serials exhausted.
int replay_hold_begin(ReplayInputHold* hold, uint32_t slot, int32_t key, const InputMap* map, uint64_t tick,
                      ReplayHoldRequest* request);
// 22 (or a flag above 1); 16385 unless the read's serial and sequence. Zeroes the request.
int replay_hold_end(ReplayInputHold* hold, ReplayHoldRequest* request, uint32_t commit);
// 16 while a read is active.
int replay_hold_free(ReplayInputHold** holder);

// Clears the edge flags (went down, went up, repeat) of every value, so a press held over
// into a later record is not seen twice.
void replay_record_clear_edges(InputPortFrame* record);
