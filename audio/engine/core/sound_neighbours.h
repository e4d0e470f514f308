// What the sound core reaches above itself, through tables of operations installed by the
// product. Until the output's looping voices exist the table comes from
// sound_neighbours_unbuilt(), whose entries answer 129; the tests install scripted doubles.
// The unbuilt module table registers no retirement hook and reports that without an error.
#pragma once

#include <stdint.h>

struct DrawContext;
struct FileService;
struct GameModule;
struct MixThreadControl;
struct SharedBlock;
struct SharedBlockProvider;
struct SoundEngine;
struct SoundParams;
struct SoundPlayParams;

// The DSP's parameter records, opaque here: the DSP fills them and reads them back.
enum : uint32_t {
  SOUND_DSP_STATE_BYTES = 4096,
  SOUND_DSP_PARAMS_BYTES = 2048,
};

struct SoundDspState {
  alignas(8) uint8_t bytes[SOUND_DSP_STATE_BYTES];
};

struct SoundDspParams {
  alignas(8) uint8_t bytes[SOUND_DSP_PARAMS_BYTES];
};

// The I3DL2 listener properties in their standard order, after the mask of valid fields.
struct SoundI3dl2 {
  uint32_t mask;
  int32_t room;
  int32_t room_hf;
  float room_rolloff_factor;
  float decay_time;
  float decay_hf_ratio;
  int32_t reflections;
  float reflections_delay;
  int32_t reverb;
  float reverb_delay;
  float diffusion;
  float density;
  float hf_reference;
};

// What the output calls of its DSP: the headroom query and the block processing.
struct SoundDspLink {
  void* link;
  int (*headroom)(void* link, uint8_t* out);
  int (*process)(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames);
};

struct SoundOutputFormat {
  uint16_t tag;            // 0 PCM
  uint16_t channels;
  uint16_t bits;
  uint16_t block_align;    // bytes per frame
  uint32_t rate;
  uint32_t samples_per_block;
};

struct SoundMixbinSend {
  uint32_t mixbin;
  int32_t millibels;
};

// One looping voice of the audio output playing a shared block.
struct SoundOutputOps {
  void* context;
  int (*output_voice_create)(void* context, const SoundOutputFormat* format, void** out_voice);
  int (*output_voice_set_buffer)(void* context, void* voice, SharedBlock* block, uint64_t offset, uint64_t length);
  // The start offset of the two values as a level in millibels.
  int (*output_voice_set_volume)(void* context, void* voice, int32_t first, int32_t second);
  int (*output_voice_set_mixbins)(void* context, void* voice, const SoundMixbinSend* sends, uint32_t count);
  int (*output_voice_play)(void* context, void* voice, uint32_t flags);  // 1 looping
  // The play cursor in bytes of the buffer; 1 while it is not available yet.
  int (*output_voice_position)(void* context, void* voice, uint32_t* out_bytes);
  int (*output_voice_stop)(void* context, void* voice);
  int (*output_voice_destroy)(void* context, void* voice);
  // The output the sound device attaches, over the device's block provider.
  int (*audio_output_create)(void* context, SharedBlockProvider* provider, void** out_output);
  int (*audio_output_destroy)(void* context, void** output);
  // Negative codes are the output's own.
  int (*audio_output_attach_dsp)(void* context, void* output, const SoundDspLink* link);
  // Runs the callback between two blocks of the output; its result.
  int (*audio_output_call_idle)(void* context, void* output, int (*callback)(void* argument), void* argument);
  int (*output_dsp_create)(void* context, const SoundDspState* state, void** out_dsp);
  int (*output_dsp_hooks)(void* context, void* dsp, SoundDspLink* out);
  int (*output_dsp_set_params)(void* context, void* dsp, const SoundDspParams* params);
  int (*output_dsp_destroy)(void* context, void** dsp);
  int (*dsp_state_defaults)(void* context, const void* settings, SoundDspState* state);
  int (*dsp_mix_defaults)(void* context, SoundDspState* state);
  int (*dsp_compute_reverb)(void* context, const SoundDspState* state, const SoundI3dl2* listener,
                            SoundDspParams* out);
};

typedef int (*SoundRetireFn)(void* argument);

// The game module the sound device belongs to: its retirement hook table.
struct SoundModuleOps {
  void* context;
  // *registered 0 when the module's table is full (not an error).
  int (*add_retire_hook)(void* context, GameModule* module, SoundRetireFn fn, void* argument, int* registered);
  int (*remove_retire_hook)(void* context, GameModule* module, SoundRetireFn fn, void* argument);
};

// ---- what the sound host and its slots reach above themselves ---------------------------------

// The counted callback object of an attachment: its release runs when the count drops to 0.
struct SoundAttachmentObject {
  uint32_t count;  // all bits set is full
  void (*release)(SoundAttachmentObject* object);
};

// A game object a sound follows: 16 bytes of data (the position source first) and the
// counted callback object.
struct SoundAttachmentData {
  const void* source;  // null: no data
  int32_t words[2];
};

struct SoundAttachment {
  SoundAttachmentData data;
  SoundAttachmentObject* object;
};

struct SoundListener;
// Game audio's records, opaque here: a speech slot holds a speech channel of the sound
// system's channel table, and the world link's leaf is the crowd sound.
struct SpeechChannel;
struct SpeechChannelTable;
struct CrowdSound;
struct CrowdSoundConfig;
struct VoicePlayerInterface;
struct SoundBankLoader;

// Up to two listeners of the current gameplay, and the sound values its listener query uses.
struct SoundFocus {
  uint32_t count;
  SoundListener* listeners[2];
  void* world;
};

// The status of a speech item on its voice's channel.
struct SpeechVoiceStatus {
  int32_t state;  // 0 no data yet, 1 queued, 2 playing, 3 absent
  int32_t position_ms;
  int32_t remaining_ms;
  int32_t buffered_ms;
  int32_t code;  // -8: the channel or its stream is missing
  int32_t error;
};

struct SoundStepOut {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

// The operations a voice player (a sequence player) lends a slot. Each returns 0, 11 or 16
// for a retry, or an error; the fade target -1 fades out and ends the sound.
struct VoicePlayerOps {
  int (*is_active)(void* group, int32_t id, int32_t* out);
  int (*set_volume)(void* group, int32_t id, int32_t volume, int32_t* out);
  int (*fade)(void* group, int32_t id, uint32_t ticks, int32_t volume);
  int (*stop)(void* group, int32_t id, int32_t* out);
  int (*pan)(void* group, int32_t id, int32_t pan, int32_t second, int32_t* out);
  int (*pitch)(void* group, int32_t id, int32_t pitch, int32_t* out);
  int (*pause)(void* group, int32_t id, int32_t flag, int32_t* out);
  int (*retain)(void* group);
  int (*release)(void* group);
};

struct MidxSequenceSet;
struct MidxSequence;

// A sequence as a voice player starts it: the set it belongs to (null: empty), the entry,
// the melodic and drum bank slots (drum negative: none) and one word of the holder's. A
// captured one holds one reference on its set.
struct VoiceSequenceDesc {
  MidxSequenceSet* set;
  const MidxSequence* sequence;
  int16_t melodic_bank;
  int16_t drum_bank;
  int32_t value;
};

// A voice player as a slot or the sound world holds it: the operations, the player, an
// optional stored sequence, and the player's side of the sound (what it captured of the
// playing sequence so it can start it again). stop_state points at `captured` while that
// holds its set, else null; it is set and cleared only by the player's own entries.
struct VoicePlayerRecord {
  const VoicePlayerOps* ops;
  void* group;
  VoiceSequenceDesc stored;
  VoiceSequenceDesc captured;
  void* stop_state;
};

struct SoundNeighbourOps {
  void* context;
  // Speech voices: the speech channels speech slots play on.
  int (*speech_voice_acquire)(void* context, SpeechChannelTable* set, int32_t index, SpeechChannel** out);
  int (*speech_voice_release)(void* context, SpeechChannel* voice);
  int (*speech_voice_query)(void* context, SpeechChannel* voice, int32_t item, SpeechVoiceStatus* out);
  int (*speech_voice_set_volume)(void* context, SpeechChannel* voice, int32_t volume);
  int (*speech_voice_set_pan)(void* context, SpeechChannel* voice, int32_t pan, int32_t second, int32_t* done);
  int (*speech_voice_set_pitch)(void* context, SpeechChannel* voice, int32_t pitch, int32_t* done);
  int (*speech_voice_stop)(void* context, SpeechChannel* voice, SoundStepOut* out);
  // 16 while not stopped.
  int (*speech_voice_stop_step)(void* context, SpeechChannel* voice, int32_t* done);
  // The listeners of the module's gameplay (count 0 when it has none).
  int (*focus_records)(void* context, GameModule* module, SoundFocus* out);
  int (*listener_view)(void* context, SoundListener* listener, const void* source, void* world, uint8_t option,
                       int32_t value, uint16_t* pan, int16_t* second, float* distance);
  int (*attachment_distance)(void* context, const SoundFocus* focus, const SoundParams* params, int32_t frame,
                             void* world, float* distance);
  int (*distance_volume)(void* context, int32_t volume, float distance, float rolloff, int32_t* out);
  int (*doppler_factor)(void* context, float change, float seconds, float* out);
  // The world link's leaf (the crowd sound) and the crowd configuration.
  int (*world_leaf_open)(void* context, CrowdSound** slot, void* system, uint32_t listeners, int32_t world);
  int (*world_leaf_trigger)(void* context, CrowdSound* leaf, int32_t a, int32_t b, int32_t index);
  int (*world_leaf_group)(void* context, CrowdSound* leaf, int32_t a);
  int (*world_leaf_close)(void* context, CrowdSound** slot, int32_t* done);
  int (*crowd_config_load)(void* context, CrowdSoundConfig** part, FileService* files, int32_t option, const char* path,
                           SoundEngine* engine);
  int (*crowd_config_close)(void* context, CrowdSoundConfig** part, int32_t* done);
  // Voice players and their interface on the mix thread.
  int (*voice_player_bind_instance)(void* context, VoicePlayerRecord* player, int32_t handle);
  // Clears player->stop_state once the stop is finished.
  int (*voice_player_finish_stop)(void* context, VoicePlayerRecord* player);
  int (*voice_player_restart)(void* context, VoicePlayerRecord* player, const SoundPlayParams* params, int32_t* id,
                              int32_t* value);
  int (*voice_player_interface_init)(void* context, VoicePlayerInterface** slot, MixThreadControl* control);
  int (*voice_player_interface_close)(void* context, VoicePlayerInterface** slot, SoundStepOut* out);
  // The bank loader.
  int (*bank_loader_init)(void* context, SoundBankLoader** slot);
  int (*bank_loader_finish)(void* context, SoundBankLoader* loader, SoundStepOut* out);
  int (*bank_loader_idle)(void* context, SoundBankLoader* loader);
  int (*bank_loader_destroy)(void* context, SoundBankLoader** slot);
  // Runs fn(data) on the renderer's owner thread: 1 when it ran, else 0 with *error.
  int (*draw_context_run_on_owner)(void* context, DrawContext* draw, void (*fn)(void* data), void* data,
                                   int32_t* error);
};

struct SoundNeighbours {
  const SoundOutputOps* output;
  const SoundModuleOps* module;   // null: the unbuilt one
  const SoundNeighbourOps* host;  // null: the unbuilt one
};

const SoundNeighbours* sound_neighbours_unbuilt(void);
// Installs the tables (null: the unbuilt ones) and returns what was installed before.
const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours);
const SoundNeighbours* sound_neighbours(void);
// The installed module table, or the unbuilt one.
const SoundModuleOps* sound_neighbours_module(void);
// The installed host table, or the unbuilt one (every entry 129).
const SoundNeighbourOps* sound_neighbours_host(void);
const SoundNeighbourOps* sound_neighbour_ops_unbuilt(void);
