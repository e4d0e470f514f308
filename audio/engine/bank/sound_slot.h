// The sound host and its 64 sound slots: every sound game code starts and wants to follow
// (stop later, move with an object, fade, restart when it comes back into hearing range)
// lives in a slot. A slot follows a bank instrument played as sound instances (kind 1), a
// sequence played through a voice player (kind 2) or a speech stream (kind 3).
//
// Slots are checked lazily: every scan checks each slot it passes, finishing stops that
// are under way and freeing auto-close slots whose sound ended. The per-frame monitor
// moves sounds with their objects, culls and restarts them at their audible distance and
// sends pan, pitch and volume with dead bands; the pause passes pause and resume them all.
// Long operations are resumable: 16 (or 11) means "call again", and the next call resumes
// at the same slot and sub-step.
//
// Everything runs on the sound system's owner thread; every call that reaches engine
// voices, instances or players takes the engine lock for that call only.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_play.h"

struct SoundHost;
struct SoundDevice;

enum : uint32_t {
  SOUND_SLOTS = 64,
  SOUND_SPEECH_PATH_MAX = 72,
  SOUND_SLOT_STOP_TICKS = 25,  // the fade-out of a stop or a cull, 10 ms each
};

enum : int32_t {
  SOUND_SLOT_FREE = 0,
  SOUND_SLOT_INSTANCE = 1,
  SOUND_SLOT_SEQUENCE = 2,
  SOUND_SLOT_SPEECH = 3,
  SOUND_PITCH_NONE = 0x8000,
  SOUND_PAN_AFTER_STOP = 65535,
  SOUND_PAN_NEW = -30000,
  SOUND_PITCH_MAX = 0x3FFF,
  SOUND_PITCH_UNIT = 0x1000,
  SOUND_ROLLOFF_DEFAULT = 30,
};

struct SoundSlot {
  uint32_t kind;
  int32_t culled;   // stopped for leaving its audible distance, or told to end
  uint8_t playing;  // believed to play
  float volume_scale;  // -1: none
  float last_distance;
  int32_t last_pitch;
  int32_t id;  // instance handle, sequence handle or stream id; -1 none
  int32_t last_pan;
  int32_t last_volume;
  int32_t bank;
  int32_t instrument;
  int32_t retirement_error;
  int32_t latched_error;
  int32_t volume_apply;  // -1 stops
  uint8_t volume_pending;
  int32_t pan_apply[2];
  int32_t pitch_apply;
  uint8_t pan_pending;
  uint8_t pitch_pending;
  uint8_t auto_close;
  uint8_t flat;
  uint8_t listener_option;
  int32_t base_volume;
  // From the parameter frame.
  int32_t listener_index;
  float audible_distance;  // 0: no limit
  float rolloff_distance;  // 0: 30
  int32_t reference_volume;
  int32_t listener_value;
  float* volume_scale_ptr;
  SoundAttachment* attachment;
  SoundParamsOwner owner;
  SoundAttachment inline_attachment;
  SoundAttachmentObject* attachment_object;  // counted
  SoundAttenuation attenuation;
  SoundFrameCallback frame_callback;
  // Kind 2.
  VoicePlayerRecord player;
  uint8_t close_on_fade;
  uint8_t fading;
  uint8_t resetting;
  uint8_t fade_stops;
  uint8_t stop_detail[2];
  uint32_t fade_ticks;
  int32_t fade_target;  // 0..127, -1 fades out and stops
  int32_t fade_given;
  float fade_seconds;
  // Kind 3.
  SpeechChannel* speech;
  char speech_path[SOUND_SPEECH_PATH_MAX + 1];
  int32_t speech_value;
};

// What single and bulk stops report.
struct SoundStopStatus {
  int32_t attempted;
  int32_t changed;
  int32_t finished;
  int32_t detail[2];
  int32_t value;  // starts at -1
  int32_t code;
  int32_t first_error;
};

struct SoundBankStopCursor {
  SoundHost* host;
  int32_t bank;
  uint32_t next;  // 0..64
  int32_t busy;
  int32_t started;
  int32_t first_error;
};

struct SoundOwnedStopCursor {
  SoundHost* host;
  SoundFrameFn key;
  uint32_t next;  // 0..64
  int32_t busy;
  int32_t started;
  int32_t stopped;
  int32_t first_error;
  int32_t changed;
};

struct SoundHostResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

struct SoundPauseResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t retry;
};

// The sound system's record the host and the world link hang from.
struct SoundHostOwner {
  SoundBankLoader* loader;  // linked by the host's creation
  SoundTimerOwner timer;
  SoundHost* host;
  struct SoundWorldLink* world_link;  // the sound system's own link
  SoundDevice* device;
  DrawContext* draw;
  SoundEngine* engine;
};

struct SoundHost {
  SoundHostOwner* owner;
  int32_t retiring;
  int32_t busy;
  int32_t cursors;  // active bulk-stop cursors; -1 is full
  uint64_t bank_cursor;
  int32_t first_error;
  int32_t second_error;
  int32_t teardown_busy;
  uint32_t teardown_stage;  // 0..7
  uint32_t slot_cursor;
  SoundBankLoader* loader;
  SoundParams params;
  SoundTimerTable timers;
  SoundSlot* slots;  // SOUND_SLOTS
  BankSlotTable banks;
  uint8_t loader_linked;
  uint8_t params_made;
  uint8_t timer_linked;
  uint8_t banks_linked;
  int32_t nesting;  // slot starts under way
  BankBlobTable* blobs;
  PatchListeners* listeners;
  GameRandom* random;  // the device's, else own_random
  GameRandom own_random;
  // Monitor.
  uint8_t distance_volume_on;
  uint8_t tracking_on;
  uint8_t pass_active;
  uint8_t monitor_running;
  uint8_t callback_done;
  SoundFrameCallback pending_callback;
  uint8_t callback_pending;
  uint32_t cursor;  // 0..64
  float frame_seconds;
  uint8_t step_state[SOUND_SLOTS];
  uint16_t pan;
  int16_t pan_second;
  float distance;
  int32_t pitch;
  int32_t volume;
  SoundInstanceList restart_list;
  int32_t restart_error;
  uint8_t frame_pushed;
  SoundSlot* distance_slot;
  // Pause passes.
  uint8_t pause_active;
  uint32_t pause_cursor;
  uint32_t pause_sub;
  int32_t pause_mode;  // 1 pause, 0 resume
  int32_t pause_error;
  int32_t pause_retry;
  int32_t paused;
  uint32_t pause_error_slot;
  // Pause recovery.
  uint32_t recover_stage;
  uint32_t recover_sub;
  int32_t recover_busy;
  int32_t recover_retry;
  int32_t recover_first;
  int32_t recover_second;
};

// ---- slots ---------------------------------------------------------------------------------

void sound_slot_init(SoundSlot* slot);
int sound_slot_check(SoundHost* host, SoundSlot* slot, int32_t* out_free);
int sound_slot_find(SoundHost* host, uint32_t kind, int32_t id, SoundSlot** out);
// Records an already started instance from the top parameter frame. With no free slot the
// instance is stopped and 0 comes back with no slot.
int sound_slot_acquire(SoundHost* host, SoundInstanceHandle handle, int32_t bank, int32_t instrument,
                       int32_t base_volume, SoundSlot** out);
int sound_slot_acquire_core(SoundHost* host, SoundParams* params, SoundInstanceHandle handle, int32_t bank,
                            int32_t instrument, int32_t base_volume, SoundSlot** out);
int sound_slot_start_sequence(SoundHost* host, int32_t id, const VoicePlayerRecord* player, int32_t base_volume,
                              SoundSlot** out);
int sound_slot_start_speech(SoundHost* host, SpeechChannelTable* speech, int32_t index, int32_t id, const char* path,
                            int32_t value, SoundSlot** out);
int sound_slot_apply_params(SoundSlot* slot, SoundParams* params, int32_t frame);
int sound_slot_fade(SoundHost* host, SoundSlot* slot, float seconds, int32_t target, int32_t stop_when_done,
                    SoundStopStatus* out);
int sound_slot_fade_by_id(SoundHost* host, uint32_t kind, int32_t id, float seconds, int32_t target,
                          int32_t stop_when_done, SoundStopStatus* out);
int sound_slot_fade_out_bank(SoundHost* host, int32_t bank, float seconds, uint32_t* cursor);
int sound_slot_stop(SoundHost* host, SoundSlot* slot, SoundStopStatus* out);
int sound_slot_stop_by_id(SoundHost* host, uint32_t kind, int32_t id, float fade_seconds, SoundStopStatus* out);
int sound_slot_stop_instance_by_id(SoundHost* host, int32_t id);
int sound_slot_stop_bank(SoundHost* host, int32_t bank, SoundBankStopCursor* cursor, int32_t* out_done);
// The cursor word is 0 before the walk and while none runs.
int sound_slot_stop_owner(SoundHost* host, const void* owner, uint32_t* cursor, int32_t* error);
int sound_slot_stop_owned(SoundHost* host, SoundFrameFn key, SoundOwnedStopCursor* cursor, SoundStopStatus* out);
int sound_slot_stop_owned_finish(SoundHost* host, SoundOwnedStopCursor* cursor, int32_t* out_error);
int sound_slot_take_error(SoundHost* host, uint32_t kind, int32_t id, int32_t* out_error);
// The kind steps.
int sound_slot_stop_instance(SoundHost* host, SoundSlot* slot);
int sound_slot_stop_sequence(SoundHost* host, SoundSlot* slot);
int sound_slot_stop_speech(SoundHost* host, SoundSlot* slot);
int sound_slot_release_player(SoundHost* host, SoundSlot* slot);
int sound_slot_finish_restart(SoundHost* host, SoundSlot* slot);
int sound_slot_fade_step(SoundHost* host, SoundSlot* slot, int32_t* out_done);
int sound_slot_instance_alive(SoundHost* host, SoundSlot* slot, int32_t* out_alive);
int sound_slot_sequence_active(SoundHost* host, SoundSlot* slot, int32_t* out_active);

// SOUND_MONITOR_FAILURE lines dropped past the cap, their one-line report, and the test
// hook that starts the cap over.
uint64_t sound_slot_failures_suppressed(void);
void sound_slot_failures_suppressed_report(void);
void sound_slot_failures_reset(void);

// ---- monitor and pause ---------------------------------------------------------------------

int sound_slots_monitor(SoundHost* host, float seconds);
int sound_slot_distance_step(SoundHost* host, SoundSlot* slot, float distance, int32_t* out_continue);
// which 0: the pan pair; 1: the pitch.
int sound_slot_send_control(SoundHost* host, SoundSlot* slot, int32_t which, int32_t value, int32_t value2,
                            int32_t* out_done);
int sound_slot_set_pitch(SoundHost* host, SoundSlot* slot, int32_t pitch);
int sound_slot_set_pitch_ex(SoundHost* host, SoundSlot* slot, int32_t pitch, int32_t* out_done);
int sound_slot_apply_volume(SoundHost* host, SoundSlot* slot);
int sound_slots_pause(SoundHost* host, int32_t pause, SoundPauseResult* out);
int sound_slots_pause_step(SoundHost* host, int32_t pause, int32_t* out_done);
int sound_slots_pause_recover(SoundHost* host, SoundPauseResult* out);
// which 0: the first error takes the slot's errors, 1: the second.
int sound_slot_pause_reset(SoundHost* host, int32_t which, int32_t* out_done);

// ---- the host ------------------------------------------------------------------------------

int sound_host_create(SoundHost* host, SoundHostOwner* owner, BankBlobTable* blobs, SoundInstanceTable* instances,
                      PatchListeners* listeners, uint64_t bank_slots);
int sound_host_teardown(SoundHost* host, SoundHostResult* out);

// ---- the world link ------------------------------------------------------------------------

struct SoundWorldLink {
  SoundHostOwner* owner;
  SoundTimerTable* timers;
  uint8_t* scratch[3];  // 16, 32 and 32 bytes
  VoicePlayerInterface* players;
  CrowdSoundConfig* crowd;
  CrowdSound* leaf;
  uint32_t listeners;  // 1 or 2
  int32_t closing;
  int32_t crowd_busy;
  SoundHostResult saved[2];
  uint8_t owner_linked;
  uint8_t scratch_made;
  uint8_t players_made;
};

int sound_world_link_init(SoundWorldLink* link, SoundHostOwner* owner, MixThreadControl* control,
                          SoundTimerTable* timers);
int sound_world_link_open(SoundWorldLink* link, SoundHostOwner* system, FileService* files, int32_t option,
                          uint32_t listeners, int32_t world, const char* crowd_path);
int sound_world_link_trigger(SoundWorldLink* link, int32_t a, int32_t b, int32_t index);
int sound_world_link_group(SoundWorldLink* link, int32_t a);
int sound_world_link_close(SoundWorldLink* link, SoundHostResult* out);
int sound_world_link_teardown(SoundWorldLink* link, SoundHostResult* out);
