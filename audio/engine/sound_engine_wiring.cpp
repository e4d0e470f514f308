/*
 * Adapts the audio output, the output DSP, the sound sequencer and the voice player to the
 * operation tables of the sound engine, casting untyped pointers back to their own types and
 * translating results. Three fill functions install the local adapters into those tables. The
 * output group shares one wiring record: output_create stores the open output there, voice_create
 * plays into it, and output_destroy clears it. The DSP state goes through state_defaults, then
 * mix_defaults, before dsp_create and compute_reverb read it. The music group works on the
 * sequence passed to each call, and the player group on a slot's record or interface, which hold
 * the progress of stops that take several calls.
 */
#include "audio/engine/sound_engine_wiring.h"

#include <string.h>

#include <new>

#include "audio/engine/dsp/listener.h"
#include "audio/engine/dsp/output_dsp.h"
#include "audio/engine/dsp/reverb_params.h"
#include "audio/engine/dsp/speaker.h"
#include "audio/engine/output/audio_output.h"
#include "audio/engine/sequencer/sequence_events.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/stream/shared_block.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

enum : uint32_t { kHeadroomLast = 31 };

// The DSP state record: what output_dsp_create takes.
struct WiredDspState {
  // The fields lie directly over SoundDspState::bytes through state_of, so what state_defaults and
  // mix_defaults write is what dsp_create and compute_reverb later read, with no copy between
  // them.
  ReverbParams params;
  MixbinSelection selection;
  SpeakerParams speaker;
  uint8_t headroom[DSP_MIXBINS];
};
// The record is used in place inside the byte array, so a larger one would write past its end.
static_assert(sizeof(WiredDspState) <= SOUND_DSP_STATE_BYTES, "DSP state record");
static_assert(sizeof(ReverbUpdate) <= SOUND_DSP_PARAMS_BYTES, "DSP parameter record");
// compute_reverb copies one listener type over the other with memcpy. This checks the size alone,
// so the order and types of the fields must be kept equal by hand.
static_assert(sizeof(I3dl2Listener) == sizeof(SoundI3dl2), "listener layout");
static_assert(sizeof(MixbinSend) == sizeof(SoundMixbinSend), "mixbin send layout");
static_assert((uint32_t)DSP_MIXBINS == (uint32_t)OUTPUT_MIXBINS, "mixbin count");

SoundEngineWiring* of(void* context) { return (SoundEngineWiring*)context; }
WiredDspState* state_of(SoundDspState* s) { return (WiredDspState*)(void*)s->bytes; }
const WiredDspState* state_of(const SoundDspState* s) { return (const WiredDspState*)(const void*)s->bytes; }

// The pool's codes are negative on failure.
int pool_code(int rc) { return rc > 0 ? -rc : rc; }

// region->buffer is the SharedBlock that voice_set_buffer put there, which is what makes the cast
// back valid. On failure the view is null and a positive error comes back negated, for example 22
// as -22.
int pool_open_view(void* provider, const OutputRegion* region, void** out_view) {
  SharedBlockViewRequest request = {(SharedBlock*)region->buffer, region->offset, region->length};
  SharedBlockView* view = nullptr;
  int rc = shared_block_view_acquire((SharedBlockProvider*)provider, &request, &view);
  *out_view = rc == 0 ? view : nullptr;
  return pool_code(rc);
}
int pool_lock(void* provider, void** out_lease) {
  return pool_code(shared_block_provider_lock((SharedBlockProvider*)provider, out_lease));
}
int pool_read(void* provider, void* lease, const void* view, uint64_t offset, void* destination, uint64_t length,
              uint64_t* bytes_read) {
  return pool_code(shared_block_view_read((SharedBlockProvider*)provider, lease, (const SharedBlockView*)view, offset,
                                          destination, length, bytes_read));
}
void pool_unlock(void* provider, void* lease) { shared_block_provider_unlock((SharedBlockProvider*)provider, lease); }
int pool_close_view(void* provider, void* view) {
  return pool_code(shared_block_view_release((SharedBlockProvider*)provider, (SharedBlockView*)view));
}

int voice_create(void* context, const SoundOutputFormat* f, void** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!f) return -1;
  // The voice is made on the output that output_create left in the wiring, so no voice can be
  // created before it or after a completed output_destroy.
  if (!of(context)->output) return -3;
  // samples_per_block is narrowed to 16 bits here, where 65536 would become 0. The check on the
  // next line refuses such a format with -2 before the output sees it.
  VoiceFormat format = {f->tag, f->channels, f->bits, f->block_align, f->rate, (uint16_t)f->samples_per_block};
  if (f->samples_per_block > 0xFFFF) return -2;
  OutputVoice* voice = nullptr;
  int rc = output_voice_create(of(context)->output, &format, &voice);
  if (rc == 0) *out = voice;
  return rc;
}
// The block pointer travels as the region's untyped buffer, and pool_open_view turns it back into
// a SharedBlock.
int voice_set_buffer(void*, void* voice, SharedBlock* block, uint64_t offset, uint64_t length) {
  OutputRegion region = {block, offset, length};
  return output_voice_set_buffer((OutputVoice*)voice, &region);
}
int voice_set_volume(void*, void* voice, int32_t first, int32_t second) {
  return output_voice_set_volume((OutputVoice*)voice, first, second);
}
int voice_set_mixbins(void*, void* voice, const SoundMixbinSend* sends, uint32_t count) {
  // Bounds the copy into the fixed array below. No sends at all is valid: with a count of 0 the
  // pointer may be null.
  if (count > OUTPUT_SENDS_MAX || (count > 0 && !sends)) return -1;
  MixbinSend copy[OUTPUT_SENDS_MAX] = {};
  for (uint32_t i = 0; i < count; ++i) copy[i] = MixbinSend{sends[i].mixbin, sends[i].millibels};
  return output_voice_set_mixbins((OutputVoice*)voice, copy, count);
}
int voice_play(void*, void* voice, uint32_t flags) {
  // Bit 0 alone is taken, as the loop request: flags 3 plays looped, flags 2 plays once through
  // with no flag passed on.
  return output_voice_play((OutputVoice*)voice, (flags & 1) ? (uint32_t)OUTPUT_PLAY_LOOP : 0u);
}
int voice_position(void*, void* voice, uint32_t* out) { return output_voice_position((OutputVoice*)voice, out); }
int voice_stop(void*, void* voice) { return output_voice_stop((OutputVoice*)voice); }
// The destroy gets the address of a local copy, so the caller's own pointer is left unchanged and
// must not be used after a success.
int voice_destroy(void*, void* voice) {
  OutputVoice* v = (OutputVoice*)voice;
  return output_voice_destroy(&v);
}

int output_create(void* context, SharedBlockProvider* provider, void** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!provider) return -1;
  // One output per wiring: a second create answers -3 until output_destroy has succeeded.
  if (of(context)->output) return -3;
  // These functions are how the output reaches sample memory: it opens a view, locks the provider
  // for a lease, reads under that lease, then unlocks and closes the view.
  OutputPoolLink pool = {provider, pool_open_view, pool_lock, pool_read, pool_unlock, pool_close_view};
  AudioOutput* output = nullptr;
  const RenderDevicePort* port = of(context)->port;
  // With a port in the wiring the output is created on that port, otherwise through the plain
  // create.
  int rc = port ? audio_output_create_on(&output, &pool, port) : audio_output_create(&output, &pool);
  // After -5 the output is handed out closing, for a later destroy.
  if (output) {
    of(context)->output = output;
    *out = output;
  }
  // The code may be negative although *out is set, so a caller has to look at *out as well before
  // it gives up the output.
  return rc;
}
int output_destroy(void* context, void** output) {
  if (!output) return -1;
  AudioOutput* o = (AudioOutput*)*output;
  int rc = audio_output_destroy(&o);
  // A failed destroy leaves both the wiring and the caller's pointer in place, so the same output
  // can be passed in again.
  if (rc == 0) {
    // Compared before *output is cleared, since the comparison needs the old value. An output
    // other than the wired one leaves the wiring alone.
    if (of(context)->output == *output) of(context)->output = nullptr;
    *output = nullptr;
  }
  return rc;
}
int output_attach_dsp(void*, void* output, const SoundDspLink* link) {
  if (!link) return -1;
  OutputDspLink dsp = {link->link, link->headroom, link->process};
  return audio_output_attach_dsp((AudioOutput*)output, &dsp);
}
int output_call_idle(void*, void* output, int (*callback)(void*), void* argument) {
  return audio_output_call_idle((AudioOutput*)output, callback, argument);
}

// Reads all four parts of the state record, so state_defaults and mix_defaults must both have run
// on it first.
int dsp_create(void*, const SoundDspState* state, void** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!state) return -1;
  const WiredDspState* s = state_of(state);
  OutputDsp* dsp = nullptr;
  int rc = output_dsp_create(&dsp, &s->params, &s->selection, &s->speaker, s->headroom);
  if (rc == 0) *out = dsp;
  return rc;
}
int dsp_hooks(void*, void* dsp, SoundDspLink* out) {
  if (!dsp || !out) return -1;
  OutputDspHooks hooks = {};
  output_dsp_hooks((OutputDsp*)dsp, &hooks);
  *out = SoundDspLink{hooks.link, hooks.headroom, hooks.process};
  return 0;
}
int dsp_set_params(void*, void* dsp, const SoundDspParams* params) {
  if (!params) return -1;
  // The parameter bytes are copied into a typed local, the reverse of the copy at the end of
  // compute_reverb, so no alignment is demanded of the byte array.
  ReverbUpdate update;
  memcpy(&update, params->bytes, sizeof update);
  return output_dsp_set_params((OutputDsp*)dsp, &update);
}
int dsp_destroy(void*, void** dsp) {
  if (!dsp) return -1;
  OutputDsp* d = (OutputDsp*)*dsp;
  output_dsp_destroy(&d);
  *dsp = nullptr;
  return 0;
}

// The creation block, the caller's speaker parameters and the device's headroom: one
// step for mixbins 0..30, none for the last.
int state_defaults(void*, const void* settings, SoundDspState* state) {
  if (!state) return ZARN_EINVAL;
  // Clears the whole record, the mixbin selection included. Without settings the speaker
  // parameters stay zero.
  memset(state, 0, sizeof *state);
  WiredDspState* s = state_of(state);
  reverb_params_default(&s->params);
  if (settings) s->speaker = *(const SpeakerParams*)settings;
  for (uint32_t i = 0; i < DSP_MIXBINS; ++i) s->headroom[i] = i == kHeadroomLast ? 0 : 1;
  return ZARN_OK;
}
// Has to follow state_defaults on the same record, whose memset would wipe the selection written
// here.
int mix_defaults(void*, SoundDspState* state) {
  if (!state) return ZARN_EINVAL;
  mixbin_selection_default(&state_of(state)->selection);
  return ZARN_OK;
}
int compute_reverb(void*, const SoundDspState* state, const SoundI3dl2* listener, SoundDspParams* out) {
  if (!state || !listener || !out) return ZARN_EINVAL;
  I3dl2Listener l;
  memcpy(&l, listener, sizeof l);
  ReverbUpdate update = {};
  // The conversion goes into a local first, so when it fails *out keeps what it held.
  int rc = i3dl2_to_reverb_update(&state_of(state)->params, &l, &update);
  if (rc != 0) return rc;
  // The parameter record may be larger than the update, so it is zeroed to leave no undefined
  // bytes behind the copied part.
  memset(out, 0, sizeof *out);
  memcpy(out->bytes, &update, sizeof update);
  return ZARN_OK;
}

// ---- the music player's sequence: the sound sequencer ---------------------------------------

SoundSequencer* seq_of(void* sequence) { return (SoundSequencer*)sequence; }

// The one requester of the music's pause claims.
const int kMusicPauseRequester = 0;

// The sequencer answers nonzero for success and gives its error separately; the music operations
// want 0 for success. *out_slot is written on failure too, and is then -1 unless the sequencer
// changed it.
int seq_load(void*, void* sequence, const uint8_t* data, uint64_t size, int32_t* out_slot) {
  int32_t kind = -1, error = 0;
  int ok = sound_sequencer_load_bank(seq_of(sequence), data, size, &kind, &error);
  if (out_slot) *out_slot = kind;
  return ok ? 0 : error;
}

// Unlike its neighbours this keeps the sequencer's sense: 0 is failure, and the reason is in
// *out_error.
int seq_open_stream(void*, void* sequence, void** out_stream, uint32_t id, const char* path, int32_t value,
                    const SoundPlayParams* frame, uint32_t tracks, int32_t second_value, void* buffer, uint64_t size,
                    int32_t* out_slot, int32_t* out_error) {
  // Both values are cast to unsigned below, where -1 would turn into 4294967295, so negatives are
  // refused here.
  if (!out_stream || value < 0 || second_value < 0) {
    if (out_error) *out_error = ZARN_EINVAL;
    return 0;
  }
  return sound_sequencer_open_track(seq_of(sequence), (SequenceTrack**)out_stream, id, path, (uint32_t)value, frame,
                                    tracks, (uint32_t)second_value, buffer, size, out_slot, out_error);
}

int seq_close_stream(void*, void* sequence, void** stream, int32_t* slot) {
  if (!stream || !slot) return ZARN_EINVAL;
  // Closing an already closed stream succeeds and still resets the slot, so the call can be
  // repeated.
  if (!*stream) {
    *slot = -1;
    return 0;
  }
  ChannelReleaseResult record = {};
  SequenceStatus status = {};
  int rc = sound_sequencer_close_track(seq_of(sequence), (SequenceTrack**)stream, &record, &status);
  // The slot number is kept while the close has not gone through, for another attempt. Once it
  // has, the slot becomes -1 even when the line below returns an error met on the way.
  if (rc != 0) return rc;
  *slot = -1;
  return status.first_error;
}

// A music cue is the music bank's event of that number; *out_value the post's result.
int seq_cue(void*, void* sequence, int32_t cue, int32_t* out_value) {
  int32_t result = 0, error = 0;
  int ok = sound_sequencer_post_event(seq_of(sequence), SEQUENCER_MUSIC_TARGET, (uint32_t)cue, &result, &error);
  if (out_value) *out_value = result;
  return ok ? 0 : error;
}

int seq_command(void*, void* sequence, uint32_t id, int32_t bank_slot, int32_t* delivered) {
  int32_t result = 0, done = 0, error = 0;
  if (delivered) *delivered = 0;
  if (!sound_sequencer_map_set(seq_of(sequence), id, 0, bank_slot, &result, &done, &error)) return error;
  if (delivered) *delivered = done;
  return 0;
}

// A time of 2500 is passed on as 2.5. A refused call returns its own code with *taken 0; otherwise
// *taken is set first, so it can be nonzero together with a returned error.
int seq_event_time(void*, void* sequence, uint32_t id, int32_t time, int32_t* taken) {
  if (taken) *taken = 0;
  SequenceResult r = {};
  // The player's fade time is in milliseconds, the sequencer's in seconds.
  int rc = sound_sequencer_fade_out(seq_of(sequence), id, x87_expr_div(x87_i32_to_f32(time), 1000.0f), &r);
  if (rc != 0) return rc;
  if (taken) *taken = r.done;
  return r.error;
}

int seq_position(void*, void* sequence, float* out_ms) {
  uint32_t ms = 0;
  int rc = sound_sequencer_music_position(seq_of(sequence), &ms);
  // A failed query gives position 0.0 rather than leaving the caller's value stale, so the return
  // code is what tells it from the real start.
  if (out_ms) *out_ms = rc == 0 ? x87_u32_to_f32(ms) : 0.0f;
  return rc;
}

int seq_set_lowpass(void*, void* sequence, int32_t lowpass) {
  int32_t error = 0;
  return sound_sequencer_set_music_filter(seq_of(sequence), lowpass, nullptr, &error) ? 0 : error;
}

int seq_set_volume(void*, void* sequence, float volume) {
  int32_t error = 0;
  return sound_sequencer_set_music_volume(seq_of(sequence), volume, &error) ? 0 : error;
}

int seq_set_paused(void*, void* sequence, int32_t paused, int32_t* taken) {
  int32_t done = 0, error = 0;
  if (taken) *taken = 0;
  if (!sound_sequencer_pause_music(seq_of(sequence), paused, &done, &error)) return error;
  if (taken) *taken = done;
  return 0;
}

// A return of 0 does not mean finished: a busy sequencer also gives 0, with *done still 0. The
// caller must repeat the call until *done is set.
int seq_pause_event(void*, void* sequence, uint32_t id, int32_t paused, int32_t* done) {
  if (done) *done = 0;
  SequenceResult r = {};
  int rc = sound_sequencer_pause_targets(seq_of(sequence), &kMusicPauseRequester, id, paused, &r);
  if (rc == ZARN_EBUSY) return 0;  // not done yet: called again
  if (rc != 0) return rc;
  if (done) *done = r.done;
  return r.error;
}

int seq_cancel_pause(void*, void* sequence, int32_t* done) {
  if (done) *done = 0;
  SequenceResult r = {};
  // The requester is identified by address, so this must be the same object that seq_pause_event
  // passes, or the undo would not match its claims. Its value is not used here.
  int rc = sound_sequencer_pause_targets_undo(seq_of(sequence), &kMusicPauseRequester, &r);
  if (rc == ZARN_EBUSY) return 0;
  if (rc != 0) return rc;
  if (done) *done = r.done;
  return r.error;
}

// Sent once before the stream's own close: a stop that is not finished yet is finished by
// that close.
int seq_stop_id(void*, void* sequence, uint32_t id) {
  SequenceTrack* found = nullptr;
  ChannelReleaseResult record = {};
  SequenceStatus status = {};
  int rc = sound_sequencer_close_target(seq_of(sequence), id, &found, &record, &status);
  if (rc == ZARN_EBUSY) return 0;
  return rc != 0 ? rc : status.first_error;
}

}  // namespace

// Sets the sequence members alone and leaves the rest of the table as it was, so other groups can
// be filled before or after.
void sound_engine_music_sequence_fill(SoundMusicOps* ops) {
  if (!ops) return;
  ops->sequence_load = seq_load;
  ops->sequence_open_stream = seq_open_stream;
  ops->sequence_close_stream = seq_close_stream;
  ops->sequence_cue = seq_cue;
  ops->sequence_command = seq_command;
  ops->sequence_event_time = seq_event_time;
  ops->sequence_position = seq_position;
  ops->sequence_set_lowpass = seq_set_lowpass;
  ops->sequence_set_volume = seq_set_volume;
  ops->sequence_set_paused = seq_set_paused;
  ops->sequence_pause_event = seq_pause_event;
  ops->sequence_cancel_pause = seq_cancel_pause;
  ops->sequence_stop_id = seq_stop_id;
}

void sound_engine_output_ops_fill(SoundOutputOps* ops, SoundEngineWiring* wiring) {
  if (!ops) return;
  // Resets the port and the output, so a port has to be set after this call and before
  // output_create, and the call must not be made while the wiring holds an open output.
  if (wiring) *wiring = SoundEngineWiring{};
  *ops = SoundOutputOps{wiring,          voice_create,   voice_set_buffer, voice_set_volume, voice_set_mixbins,
                        voice_play,      voice_position, voice_stop,       voice_destroy,    output_create,
                        output_destroy,  output_attach_dsp, output_call_idle, dsp_create,    dsp_hooks,
                        dsp_set_params,  dsp_destroy,    state_defaults,   mix_defaults,     compute_reverb};
}

// ---- voice players ---------------------------------------------------------------------------

namespace {

// A record counts as this player's when its table is the very one voice_player_ops returns and it
// has a group. The functions below rely on this before handing a record to the player.
bool is_player(const VoicePlayerRecord* r) { return r && r->ops == voice_player_ops() && r->group; }

// Captures the playing sequence into the record so the slot can start it again later. A
// sequence that no longer plays (or never started) leaves nothing to capture, which is not
// a failure: the slot then simply ends with it.
int player_bind(void*, VoicePlayerRecord* r, int32_t handle) {
  if (!is_player(r)) return ZARN_EINVAL;
  // stop_state doubles as the mark that captured is filled. A repeated bind keeps the first
  // capture, as voice_player_capture accepts an empty description only.
  if (r->stop_state) return ZARN_OK;
  if (!r->stored.set && handle < 0) return ZARN_OK;
  int rc = voice_player_capture(r, handle, &r->captured);
  // Busy covers a handle whose voice has stopped and a sequence that left its set. stop_state
  // stays null, so a later player_restart finds nothing captured.
  if (rc == ZARN_EBUSY) return ZARN_OK;
  if (rc != 0) return rc;
  r->stop_state = &r->captured;
  return ZARN_OK;
}

int player_finish_stop(void*, VoicePlayerRecord* r) {
  if (!r) return ZARN_EINVAL;
  // Tested before the kind of record, so a record with nothing captured passes whatever player it
  // belongs to.
  if (!r->stop_state) return ZARN_OK;
  if (!is_player(r)) return ZARN_EINVAL;
  int rc = voice_player_desc_release(r, &r->captured);
  if (rc != 0) return rc;
  // Cleared only after the set has been released; a failed release keeps the mark, and the next
  // call tries again.
  r->stop_state = nullptr;
  return ZARN_OK;
}

int player_restart(void*, VoicePlayerRecord* r, const SoundPlayParams* params, int32_t* id, int32_t* value) {
  if (!r || !id || !value) return ZARN_EINVAL;
  static const VoiceSequenceDesc kEmpty = {};
  // Without a capture an empty description is passed, which voice_player_start_desc answers with
  // 129. The id receives the new handle, and value becomes 1 once the lock was taken.
  const VoiceSequenceDesc* desc = r->stop_state ? &r->captured : &kEmpty;
  return voice_player_start_desc(r, desc, params, id, value);
}

// The player comes back initialised but not bound: starts answer 22 until voice_player_bind has
// given it its banks.
int player_interface_init(void*, VoicePlayerInterface** slot, MixThreadControl* control) {
  if (!slot || !control) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  void* memory = sound_memory_zeroed(sizeof(VoicePlayerInterface));
  if (!memory) return ZARN_ENOMEM;
  // Constructed in place in memory from sound_memory_zeroed, so it is taken down by an explicit
  // destructor call followed by sound_memory_release, never by delete.
  VoicePlayerInterface* i = new (memory) VoicePlayerInterface();
  int rc = voice_player_init(&i->player, control);
  if (rc != 0) {
    // A player that came up without its tick is taken down again before it goes.
    VoicePlayerStatus status = {};
    // If the shutdown cannot finish, the mix thread may still hold the tick or the hook with this
    // player's address. The memory is then kept and handed out in *slot along with the error, for
    // player_interface_close to finish. So a failed init can leave *slot set.
    if (i->player.initialised && (voice_player_shutdown(&i->player, &status) != 0 || !status.done)) {
      *slot = i;
      return rc;
    }
    i->~VoicePlayerInterface();
    sound_memory_release(i);
    return rc;
  }
  *slot = i;
  return ZARN_OK;
}

// Done once the player is down and no slot holds it any longer, so no holder is left with a
// freed player.
int player_interface_close(void*, VoicePlayerInterface** slot, SoundStepOut* out) {
  if (out) *out = {};
  if (!slot || !out) return ZARN_EINVAL;
  VoicePlayerInterface* i = *slot;
  // An empty slot reports done, so closing twice, or after an init that left nothing, succeeds.
  if (!i) {
    out->done = 1;
    return ZARN_OK;
  }
  VoicePlayerStatus status = {};
  // The shutdown is resumable, so each call goes on from where the last stopped. An error it kept
  // is reported even when the close is not complete yet.
  int rc = voice_player_shutdown(&i->player, &status);
  if (status.error && !out->first_error) out->first_error = status.error;
  if (rc != 0) return rc;
  // A finished shutdown is not enough: with one retain outstanding the answer stays busy and *slot
  // is kept, until that holder has released and the close is called again.
  if (!status.done || i->player.retain_count.load() != 0) return ZARN_EBUSY;
  i->~VoicePlayerInterface();
  sound_memory_release(i);
  *slot = nullptr;
  out->done = 1;
  return ZARN_OK;
}

}  // namespace

// Sets just the five voice player members, none of which uses its context argument, and leaves the
// other neighbours in the table untouched.
void sound_engine_player_ops_fill(SoundNeighbourOps* ops) {
  if (!ops) return;
  ops->voice_player_bind_instance = player_bind;
  ops->voice_player_finish_stop = player_finish_stop;
  ops->voice_player_restart = player_restart;
  ops->voice_player_interface_init = player_interface_init;
  ops->voice_player_interface_close = player_interface_close;
}
