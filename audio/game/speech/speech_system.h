// The speech system: turns speech requests (an event code and its parameter words) into
// queued request slots for eight voices, evicting weaker or expired requests when all 16
// slots are taken and chaining follow-up events behind the request they continue, and
// decides which queued request a voice says next. It owns the speech side's random
// generator, whose short memory keeps recent picks from repeating.
//
// Time is the host context's 60 Hz tick counter; differences are unsigned 32-bit. Requests
// that cannot be queued are not errors (0, nothing queued). Engine thread only, under the
// sound engine lock; the busy marks guard re-entry, they are not locks.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_bank.h"
#include "audio/game/speech/speech_events.h"
#include "audio/game/speech/speech_runtime.h"
#include "game/loop/game_random.h"

struct HostContext;

enum : uint32_t {
  SPEECH_REQUEST_WORDS = 19,
  SPEECH_REQUEST_SLOTS = 16,
  SPEECH_SYSTEM_VOICES = 8,
  SPEECH_RANDOM_HISTORY = 32,
  SPEECH_CHAIN_LINKS = 16,
  SPEECH_SIZE_DENOMINATOR = 8820,
  SPEECH_PLAY_GROUPS = 8,
  SPEECH_PLAY_RECORDS = 48,
};

enum : uint16_t { SPEECH_SLOT_NONE = 0xFFFF };

enum : uint8_t {
  SPEECH_EVENT_MODE1_FLOOR = 0x01,
  SPEECH_EVENT_KEEP = 0x04,         // never superseded
  SPEECH_EVENT_FOLLOW_LIST = 0x10,  // only events of its follow list may follow
  SPEECH_EVENT_FOLLOW_UP = 0x20,
};

struct SpeechEventRequest {
  uint32_t code;
  int32_t words[SPEECH_REQUEST_WORDS];  // parameter p is word p - 1; parameter 1 the language bit
  uint64_t count;
};

struct SpeechRandomEntry {
  int16_t value;
  int16_t key;
};

struct SpeechRandom {
  GameRandom random;
  SpeechRandomEntry history[SPEECH_RANDOM_HISTORY];
  uint32_t index;  // of the newest entry
};

struct SpeechRequestSlot {
  const SpeechEvent* event;
  uint32_t code;
  int32_t words[SPEECH_REQUEST_WORDS];
  uint64_t count;
  uint32_t time;      // ticks
  uint16_t sequence;  // among requests of one tick
  uint16_t next;      // follow-up chain, SPEECH_SLOT_NONE at its end
  uint8_t voice;
  uint8_t active;
  uint16_t follow_up;
};

// The line being built and played; its use belongs to the line selection.
struct SpeechPlayGroup {
  uint32_t code;
  uint32_t first_record;
  uint32_t record_count;
};

struct SpeechPlayRecord {
  int32_t bank_slot;
  int32_t offset;
  int32_t size;
  uint32_t code;
  uint32_t voice_tag;
  uint16_t second_id;
  uint8_t table_id;
  uint8_t record;
};

struct SpeechPlayPlan {
  SpeechPlayGroup groups[SPEECH_PLAY_GROUPS];
  SpeechPlayRecord records[SPEECH_PLAY_RECORDS];
  int32_t voice;  // -1 when empty
  uint32_t group_count;
  uint32_t record_count;
  uint32_t group_cursor;
  uint32_t record_cursor;
  uint32_t prefetch_busy;
  int32_t submitted;
  uint32_t spare;
  SpeechBank* bank;  // borrowed
  uint32_t partition_consumed;
  uint32_t spare2;
};

struct SpeechSystem {
  HostContext* context;
  SpeechEventTable* tables;  // the eight
  SpeechRandom random;
  SpeechRequestSlot slots[SPEECH_REQUEST_SLOTS];
  int32_t queued[SPEECH_SYSTEM_VOICES];
  int32_t tail[SPEECH_SYSTEM_VOICES];  // the last request queued
  int32_t head[SPEECH_SYSTEM_VOICES];  // the last non-follow-up request queued
  int32_t last_code[SPEECH_SYSTEM_VOICES];
  int32_t mode[SPEECH_SYSTEM_VOICES];
  int32_t plays[SPEECH_SYSTEM_VOICES];  // consecutive plays of the last code
  uint32_t latest_time;
  uint16_t latest_sequence;
  uint32_t partition_key;
  uint32_t queue_busy;
  uint32_t play_busy;
  uint32_t created;
  uint32_t size_denominator;
  SpeechPlayPlan plan;
  // What the speech runtime reads to see scheduling or dispatch under way: the queuing and
  // playing marks, and the plan's voice and cursors.
  SpeechSystemWords words;
};

// The speech data one speech system reads from: the eight event tables and the bank table,
// side by side in the sound system's engine link.
struct SpeechArchiveList {
  SpeechEventTable tables[SPEECH_EVENT_TABLES];
  SpeechBankTable banks;
  SpeechSystem* system;  // the speech system created over them (its partition key marks the banks)
};

// 22 missing argument or created, 16 while any table is loaded. The key is drawn once from
// the caller's generator: it seeds the speech random and marks partitioned banks.
int speech_system_create(SpeechSystem* system, HostContext* context, SpeechEventTable* tables, GameRandom* random);
// 16 while queuing, playing or a bank is borrowed; 0 for a system not created.
int speech_system_reset(SpeechSystem* system);
// Gives back a bank an interrupted play step kept borrowed. 16 while queuing or playing.
int speech_system_return_bank(SpeechSystem* system);
// Lets the owner set a voice's mode (voice 0..7, mode 0..2, else 22).
int speech_voice_mode_set(SpeechSystem* system, int32_t voice, int32_t mode);

// Publishes the marks and the plan's voice and cursors to the words the runtime reads.
void speech_system_sync_words(SpeechSystem* system);
// Zeroes the plan, voice -1.
void speech_play_plan_clear(SpeechPlayPlan* plan);

void speech_random_seed(SpeechRandom* random, uint32_t key);
// A value below n; with a key (not -1) one not picked lately under that key where it can.
int speech_random_pick(SpeechRandom* random, int32_t n, int32_t key, uint16_t* out);

// *queued 1 when the request was queued. 22 for bad arguments or more than 19 words.
int speech_event_request(SpeechSystem* system, const SpeechEventRequest* request, int32_t* queued);
// The slot voice 0..7 says next, -1 when none.
int speech_request_next(SpeechSystem* system, int32_t voice, int32_t* slot);
// Drops the older requests of the slot's voice (except those that are kept).
int speech_request_supersede(SpeechSystem* system, int32_t slot);
bool speech_request_repeat_allowed(const SpeechSystem* system, int32_t slot);
int speech_voice_count_play(SpeechSystem* system, int32_t voice, uint32_t code);
// Drop a request with its follow-ups.
int speech_request_finish(SpeechSystem* system, int32_t slot);
void speech_request_drop(SpeechSystem* system, int32_t slot);

// The archive list of the audio services: allocated once (0 when already there; 22, 12),
// its bank table made before a speech system is created over it (22, 12).
int speech_archive_list_create(SpeechArchiveList** slot);
int speech_archive_list_open(SpeechArchiveList* list);
// Removes every bank still in the table (16 while one is borrowed).
int speech_archive_list_release_banks(SpeechArchiveList* list);
// Empties the list for the next speech system: 16 while an event table or a bank still
// holds an archive's data; the bank table goes and the speech system is unlinked.
int speech_archive_list_free(SpeechArchiveList* list);
// 1 while the system has a request queued or a play step under way.
int speech_system_busy(const SpeechSystem* system);
// 1 while the system is created, holds loaded tables, requests or a selection.
int speech_system_holds(const SpeechSystem* system);
