/*
 * Runs one movie from opening to closing as a state machine on its owner thread. The open builds
 * the stream readers and then walks the numbered phases, pumping file reads through
 * movie_player_wait_io while data is short. While playing, update asks the clock whether a picture
 * is due, has the decoder make it and sets new_frame; draw passes it to the surface, which clears
 * the flag and lets update decode again. The first failure is latched in error and stops playback.
 * The close is resumable: finished parts clear their pointer or flag, and the next call goes on
 * from there.
 */
#include "ui/movie/movie_player.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/channel_group.h"
#include "files/file_service.h"
#include "gfx/draw/draw_context.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/timer_service.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"

namespace {

// Raised once a player's surface phase succeeds and lowered when its close has released the
// surface. The player's counted flag pairs the two, so a movie that failed earlier in its open
// does not lower the count.
uint32_t g_active;  // engine thread only

// The reader rules compare this under the mask 0xFF, so a tag whose low byte is 0x4D matches,
// which takes in the three tags below. first_chunk sorts them from other tags that match.
const uint32_t kTagM = 0x4D;     // "M"
const uint32_t kTagSC = 0x4353;  // "SC"
const uint32_t kMadk = 0x6B44414D, kMadm = 0x6D44414D, kMade = 0x6544414D;
// first_chunk reads the picture size from bytes 16 to 19, so a shorter chunk would be read past
// its end.
const uint64_t kFirstChunkMin = 20;
// Bounds one call of stop_reader; a reader still there after that many rounds gives ZARN_EBUSY,
// and a later close call tries again.
const int kStopAttempts = 2000;

bool owner(const MoviePlayer* p) { return p->ticks && host_context_is_owner(p->ticks->context); }

// Returns the code it was given, not the latched one: with 12 already latched, a new 5 is returned
// this once and 12 stays for playing_guard to answer next time.
int latch(MoviePlayer* p, int code) {
  if (code && !p->error) p->error = (uint32_t)code;
  return code;
}

// Close failures have their own field, so they do not hide the error that ended the movie. The
// first one kept is what the finishing movie_player_close returns.
void keep_close(MoviePlayer* p, int code) {
  if (code && !p->close_error) p->close_error = (uint32_t)code;
}

// Checks shared by update, draw and pause.
int playing_guard(MoviePlayer* p) {
  // A player being closed is refused even while its phase still reads playing, since some of its
  // parts may already be gone.
  if (!p || p->phase != MOVIE_PHASE_PLAYING || p->closing) return ZARN_EINVAL;
  if (!owner(p)) return ZARN_EPERM;
  return (int)p->error;
}

int make_reader(MoviePlayer* p, StreamReader** slot, uint64_t ring, const StreamChannelSpec* rules, uint32_t count,
                uint32_t channels) {
  // The reader is created straight into the player's field. If setting the priorities then fails,
  // it stays there for the close to destroy.
  int rc = stream_reader_create(slot, p->files, ring, 2, rules, count, channels);
  if (rc) return rc;
  return stream_reader_set_priorities(*slot, MOVIE_PRIORITY_OPEN, MOVIE_PRIORITY_OPEN_URGENT);
}

// Drops the first chunk held during the open.
int drop_pending(MoviePlayer* p) {
  StreamPacket* k = p->pending;
  if (!k) return ZARN_OK;
  int32_t done = 0;
  // The two flags record how far an earlier try got. If the consume fails, a second call from the
  // close goes straight to it and does not retain the packet again.
  if (!p->pending_retained) {
    int rc = stream_packet_retain(k, &done);
    if (rc) return rc;
    p->pending_retained = 1;
  }
  if (!p->pending_consumed) {
    StreamResult r;
    int rc = stream_packet_consume(k, &r);
    if (rc) return rc;
    p->pending_consumed = 1;
  }
  int rc = stream_packet_release(k, &done);
  if (rc) return rc;
  // Cleared after a successful release; a failed one leaves the packet and both flags, so the next
  // try repeats the release alone.
  p->pending = nullptr;
  p->pending_retained = p->pending_consumed = 0;
  return ZARN_OK;
}

bool video_tag(int32_t tag) {
  const uint32_t t = (uint32_t)tag;
  return t == kMadk || t == kMadm || t == kMade;
}

// Phase 3: the first picture chunk, the decoder opened on its size.
int first_chunk(MoviePlayer* p, bool* wait) {
  *wait = false;
  for (;;) {
    StreamPacket* k = nullptr;
    int rc = stream_reader_pop_packet(p->video_reader, 0, &k);
    if (rc) return rc;
    if (!k) {
      // An empty channel means one of two things: an idle one can bring no picture any more and
      // ends the open with ZARN_ENODATA, any other asks the caller to pump and come back in the
      // same phase.
      int32_t idle = 0;
      rc = stream_reader_channel_idle(p->video_reader, 0, &idle);
      if (rc) return rc;
      if (idle) return ZARN_ENODATA;
      *wait = true;
      return ZARN_OK;
    }
    // Stored in the player before any check, so that an error return below leaves the packet where
    // drop_pending can find it during the close.
    p->pending = k;
    p->pending_retained = p->pending_consumed = 0;
    if (!video_tag(k->tag)) {
      rc = drop_pending(p);
      if (rc) return rc;
      continue;
    }
    if (k->length < kFirstChunkMin) return ZARN_EINVAL;
    // Both sizes are 16-bit, low byte first: bytes 0x80 and 0x02 at 16 and 17 give 0x0280, a width
    // of 640.
    const uint32_t w = (uint32_t)k->data[16] | (uint32_t)k->data[17] << 8;
    const uint32_t h = (uint32_t)k->data[18] | (uint32_t)k->data[19] << 8;
    // The chunk stays in pending after this, because the next phase decodes the same chunk as the
    // first picture.
    rc = movie_decoder_open(&p->decoder, w, h);
    if (rc) return rc;
    return ZARN_OK;
  }
}

// Phase 4: the first picture.
int first_picture(MoviePlayer* p) {
  if (p->pending) {
    StreamPacket* k = p->pending;
    // Cleared before the call, so the close cannot drop a chunk that has been handed to the
    // decoder, whether the decoding succeeds or not.
    p->pending = nullptr;
    int rc = movie_decoder_decode_chunk(&p->decoder, k);
    if (rc) return rc;
  } else if (p->decoder.held) {
    int rc = movie_decoder_decode_held(&p->decoder);
    if (rc) return rc;
  }
  // The first picture counts as one. Later update copies this counter into frames, which
  // movie_clock_frame_due uses to tell whether the next picture is due.
  p->decoder.counter = 1;
  if (!p->decoder.frame_ready) return ZARN_EIO;
  p->frames = 1;
  p->new_frame = 1;
  return ZARN_OK;
}

// Whether the sound can get no more data: its file was read to the end and nothing of it
// waits in the reader's channel.
bool sound_input_ended(MoviePlayer* p) {
  StreamReader* r = p->separate_audio ? p->audio_reader : p->video_reader;
  StreamEntry* e = p->separate_audio ? p->audio_entry : p->video_entry;
  const uint32_t channel = p->separate_audio ? 0 : 1;
  // Without a reader or its entry no more sound can arrive, which counts as ended.
  if (!r || !e) return true;
  // The done mark and the queue head are read under one hold of the lock, so both describe the
  // same moment of the reader.
  recursive_lock_take(&r->lock);
  const bool ended = e->done && r->queue_head[channel] == nullptr;
  recursive_lock_drop(&r->lock);
  return ended;
}

// Called once the pictures have ended: the movie ends with its sound.
int finish_check(MoviePlayer* p, int32_t* finished) {
  // Stays 1 for a movie without sound, which therefore ends with its last picture.
  int32_t done = 1;
  if (p->audio) {
    int rc = movie_audio_finished(p->audio, &done);
    if (rc) return latch(p, rc);
    // A file cut short holds less sound than its header promises: once no more can come
    // and all that came has played, the movie is over.
    if (!done && sound_input_ended(p)) {
      rc = movie_audio_drained(p->audio, &done);
      if (rc) return latch(p, rc);
    }
  }
  p->finished = done ? 1 : 0;
  if (finished) *finished = (int32_t)p->finished;
  return ZARN_OK;
}

// The close's reader step: the entry cancelled and released, then the reader destroyed.
int stop_reader(MoviePlayer* p, StreamReader** reader, StreamEntry** entry) {
  // Each round tries to cancel and release the entry, then to destroy the reader, and lets file
  // work advance in between when either is still busy.
  for (int i = 0; i < kStopAttempts && *reader; ++i) {
    int rc = 0;
    if (*entry) {
      StreamResult r;
      rc = stream_reader_cancel_file(*reader, *entry, &r);
      // Busy or already cancelled entries go on to the release as well; it is the release that
      // empties *entry.
      if (rc == ZARN_OK || rc == ZARN_EAGAIN || rc == ZARN_EINVAL) {
        const int released = stream_reader_release_file(*reader, entry);
        if (released == ZARN_EINVAL) *entry = nullptr;  // the reader let it go already
      }
    }
    // The reader is destroyed after its entry is gone. ZARN_EAGAIN and ZARN_EBUSY lead to another
    // round, while other codes end the step and leave the reader for the next close call.
    if (!*entry) {
      FileStatus status;
      StreamResult r;
      rc = stream_reader_destroy(reader, &status, &r);
      if (rc == ZARN_OK) return ZARN_OK;
      if (rc != ZARN_EAGAIN && rc != ZARN_EBUSY) return rc;
    }
    int32_t waited = 0;
    const int w = stream_reader_wait(*reader, &waited);
    if (w && w != ZARN_EBUSY) file_service_pump(p->files, nullptr);
    // When the reader had nothing to wait for, one pump keeps the loop from turning without
    // progress. Pump errors are not reported here; the next cancel or destroy decides the outcome.
    if (!waited) {
      int32_t pump_error = 0;
      file_service_pump(p->files, &pump_error);
    }
  }
  return *reader ? ZARN_EBUSY : ZARN_OK;
}

}  // namespace

uint32_t movie_player_active_count(void) { return g_active; }

int movie_player_create(MoviePlayer** slot, TickThread* ticks, FileService* files, DrawContext* draw) {
  if (!slot || *slot || !ticks || !ticks->context || !files || !draw) return ZARN_EINVAL;
  // The caller must own all three: the tick thread's context, the file service and the draw
  // context.
  if (!host_context_is_owner(ticks->context) || !file_service_on_owner_thread(files) ||
      !draw_context_on_owner_thread(draw))
    return ZARN_EPERM;
  // Zeroed memory is already a closed player without errors, since MOVIE_PHASE_CLOSED is 0.
  MoviePlayer* p = (MoviePlayer*)calloc(1, sizeof(MoviePlayer));
  if (!p) return ZARN_ENOMEM;
  p->ticks = ticks;
  p->files = files;
  p->draw = draw;
  // Zero is not enough for the surface: it marks a missing texture slot with -1, and slot 0 would
  // count as held.
  movie_surface_init(&p->surface);
  *slot = p;
  return ZARN_OK;
}

int movie_player_open(MoviePlayer* p, TickThread* ticks, ChannelGroup* sound, FileService* files, DrawContext* draw,
                      const char* path, const char* audio_path, int32_t start_offset_ms, uint32_t layer) {
  // The tick thread must be the one given at creation, because ownership is checked through it;
  // sound, files and draw are replaced by the arguments below.
  if (!p || p->phase != MOVIE_PHASE_CLOSED || p->closing || !path || !*path || ticks != p->ticks || !files || !draw)
    return ZARN_EINVAL;
  if (!owner(p)) return ZARN_EPERM;
  if (p->error) return (int)p->error;
  p->sound = sound;
  p->draw = draw;
  p->files = files;
  p->start_offset_ms = start_offset_ms;
  p->layer = layer;
  p->surface.slot = -1;
  // Decided once for the whole movie: if the sound is not running now, phase 5 makes no
  // MovieAudio, even if the sound starts later.
  p->sound_enabled = movie_sound_running(sound) ? 1 : 0;
  p->separate_audio = audio_path && *audio_path ? 1 : 0;
  // Set before anything is made, so that after a failure below the close sees a phase other than
  // closed and takes the readers down.
  p->phase = MOVIE_PHASE_OPENING;
  // The route is one more than the channel the chunks are later taken from: 1 for sound in its own
  // file, read from channel 0, and 2 for sound inside the movie file, read from channel 1, with
  // pictures on route 1.
  const int32_t sc_route = p->sound_enabled ? (p->separate_audio ? 1 : 2) : -1;
  int rc;
  if (!p->separate_audio) {
    const StreamChannelSpec rules[] = {{0xFF, kTagM, 1, {}}, {0xFFFF, kTagSC, sc_route, {}}, {0, 0, -2, {}}};
    rc = make_reader(p, &p->video_reader, MOVIE_RING_WITH_AUDIO, rules, 3, 2);
  } else {
    const StreamChannelSpec rules[] = {{0xFF, kTagM, 1, {}}, {0, 0, -2, {}}};
    rc = make_reader(p, &p->video_reader, MOVIE_RING_VIDEO_ONLY, rules, 2, 1);
    if (!rc) {
      const StreamChannelSpec audio_rules[] = {{0xFFFF, kTagSC, sc_route, {}}, {0, 0, -2, {}}};
      rc = make_reader(p, &p->audio_reader, MOVIE_RING_AUDIO_FILE, audio_rules, 2, 1);
      if (!rc) rc = stream_reader_add_file(p->audio_reader, audio_path, 0, MOVIE_END_TAG, &p->audio_entry);
      if (!rc) rc = stream_reader_start_next(p->audio_reader);
    }
  }
  if (!rc) rc = stream_reader_add_file(p->video_reader, path, 0, MOVIE_END_TAG, &p->video_entry);
  if (!rc) rc = stream_reader_start_next(p->video_reader);
  // The phase stays at opening after a failure, and nothing leads on from there except the close.
  if (rc) return latch(p, rc);
  p->phase = MOVIE_PHASE_PREPARED;
  return movie_player_continue_open(p);
}

int movie_player_continue_open(MoviePlayer* p) {
  if (!p) return ZARN_EINVAL;
  // One pass handles one phase and adds 1 to it at the end, so the phase values must stay
  // consecutive. A pass that has to wait keeps its phase and runs it again.
  while (p->phase != MOVIE_PHASE_CLOSED && p->phase != MOVIE_PHASE_PLAYING) {
    if (p->closing) return ZARN_EINVAL;
    if (!owner(p)) return ZARN_EPERM;
    if (p->error) return (int)p->error;
    if (p->phase == MOVIE_PHASE_OPENING) return ZARN_EINVAL;
    int rc = 0;
    bool wait = false;
    switch (p->phase) {
      case MOVIE_PHASE_PREPARED:
        // Returns 0 with the phase still at prepared; movie_player_start clears the flag and comes
        // back here.
        if (p->hold_after_prepare) return ZARN_OK;
        rc = stream_reader_set_priorities(p->video_reader, MOVIE_PRIORITY_PLAY, MOVIE_PRIORITY_PLAY_URGENT);
        if (!rc && p->audio_reader)
          rc = stream_reader_set_priorities(p->audio_reader, MOVIE_PRIORITY_PLAY, MOVIE_PRIORITY_PLAY_URGENT);
        break;
      case MOVIE_PHASE_FIRST_CHUNK:
        rc = first_chunk(p, &wait);
        break;
      case MOVIE_PHASE_FIRST_PICTURE:
        rc = first_picture(p);
        break;
      case MOVIE_PHASE_AUDIO:
        // Without sound p->audio stays null, and the later phases, update and the close test for
        // that.
        if (p->sound_enabled) {
          StreamReader* r = p->separate_audio ? p->audio_reader : p->video_reader;
          StreamEntry* e = p->separate_audio ? p->audio_entry : p->video_entry;
          rc = movie_audio_open(&p->audio, p->sound, r, p->separate_audio ? 0 : 1, e);
        }
        break;
      case MOVIE_PHASE_CLOCK:
        rc = movie_clock_init(&p->clock, p->ticks);
        // The clock starts before the sound is let go, then pitch and clock get the same rate.
        // movie_player_apply_pause also changes them as a pair, so sound and picture stop and
        // resume together.
        if (!rc) rc = movie_clock_start(&p->clock, p->audio);
        if (!rc && p->audio) rc = movie_audio_release_hold(p->audio);
        if (!rc && p->audio) rc = movie_audio_set_pitch(p->audio, MOVIE_CLOCK_RATE_NORMAL);
        if (!rc) rc = movie_clock_set_rate(&p->clock, MOVIE_CLOCK_RATE_NORMAL);
        break;
      case MOVIE_PHASE_SURFACE:
        // Quiet while the texture is made, so the sound does not run ahead of the picture.
        rc = movie_player_apply_pause(p, 1);
        if (!rc) rc = movie_surface_create(&p->surface, p->draw, p->decoder.width, p->decoder.height, p->layer);
        if (!rc) rc = movie_player_apply_pause(p, 0);
        if (!rc) {
          // Counted after the surface is made and the pause is lifted. If lifting it fails,
          // counted stays 0 and the close releases the surface without touching g_active.
          ++g_active;
          p->counted = 1;
        }
        break;
      default:
        return ZARN_EINVAL;
    }
    if (rc) return latch(p, rc);
    if (wait) {
      // A stall comes back as ZARN_EBUSY and is latched like any other error, so it ends the
      // movie.
      rc = movie_player_wait_io(p, p->video_reader, 1, nullptr, 0);
      if (rc) return latch(p, rc);
      continue;
    }
    ++p->phase;
  }
  return p->phase == MOVIE_PHASE_PLAYING ? (int)p->error : ZARN_EINVAL;
}

int movie_player_start(MoviePlayer* p) {
  if (!p || p->phase != MOVIE_PHASE_PREPARED || p->closing) return ZARN_EINVAL;
  if (!owner(p)) return ZARN_EPERM;
  if (p->error) return (int)p->error;
  p->hold_after_prepare = 0;
  return movie_player_continue_open(p);
}

int movie_player_wait_io(MoviePlayer* p, StreamReader* r, int32_t want_data, StreamEntry* entry, int32_t final_wait) {
  if (!p || !r) return ZARN_EINVAL;
  // The reader's state is copied under its lock and judged afterwards, so the pump below does not
  // run with this lock held.
  recursive_lock_take(&r->lock);
  const bool in_flight = r->job != nullptr;
  const bool have = r->queue_head[0] != nullptr;
  const bool reading = r->state != STREAM_IDLE;
  const bool refilling = r->state == STREAM_WAITING_FOR_SPACE;
  const bool audio_waiting = (r->channel_count > 1 && r->queue_head[1] != nullptr) || r->live > 0;
  const int32_t error = r->error;
  // An entry that is done may still be the reader's current one; it counts as finished once the
  // reader has moved off it.
  const bool entry_done = entry && entry->done && entry != r->current;
  const bool empty = !r->job && !r->head && !r->ring_head && r->live == 0;
  recursive_lock_drop(&r->lock);
  // A reader error ends an ordinary wait, but waits for an entry or for the end go on, so that a
  // failed reader can still be run down.
  if (!entry && !final_wait && error) return error;
  // A reader that has stopped reading also ends the wait, although no data came: the caller looks
  // at the channel again and finds the end or the error itself.
  if (want_data && (have || !reading)) return ZARN_OK;
  if (entry && entry_done) return ZARN_OK;
  if (final_wait && !want_data && !entry && empty) return ZARN_OK;
  bool audio_case = false;
  // The reader may have no read in flight because its ring is full of sound not yet played. As
  // long as the sound is consuming, room will come, so this is no stall.
  if (want_data && refilling && p->audio && audio_waiting && movie_sound_running(p->sound))
    audio_case = movie_audio_consuming(p->audio) != 0;
  // With no read in flight and no sound making room, pumping could not bring the data, so the
  // caller is told of a stall.
  if (!in_flight && !audio_case) return ZARN_EBUSY;
  int32_t pump_error = 0;
  if (!file_service_pump(p->files, &pump_error)) return pump_error ? pump_error : ZARN_EIO;
  if (entry || final_wait) return ZARN_OK;
  HostContext* context = p->ticks->context;
  // The callers loop on this function, so a failed host, timer service or sound must break the
  // wait here.
  if (const int32_t e = context->first_error.load()) return e;
  if (TimerService* timers = context->timer_service.load())
    // The timer service answers 22 when it has no error.
    if (const int e = timer_service_error(timers); e && e != ZARN_EINVAL) return e;
  if (p->sound && p->sound_enabled)
    if (const int e = movie_sound_error(p->sound)) return e;
  return ZARN_OK;
}

int movie_player_update(MoviePlayer* p, int32_t* finished) {
  if (finished) *finished = 0;
  int rc = playing_guard(p);
  if (rc) return rc;
  // A sound file that cannot be read ends the movie like a sound that fails to play.
  if (p->audio_reader) {
    FileStatus status;
    if (const int failed = stream_reader_status(p->audio_reader, &status)) return latch(p, failed);
  }
  for (;;) {
    if (finished) *finished = (int32_t)p->finished;
    // A picture that has not been drawn yet blocks further decoding, so update gets at most one
    // picture ahead of draw.
    if (p->finished || p->new_frame) return ZARN_OK;
    int32_t target = 0;
    // An unfinished step means an earlier advance stopped partway. That picture was already found
    // due, so the clock is not asked about it again.
    if (p->decoder.step != MOVIE_STEP_NONE) {
      target = (int32_t)x87_f32_to_int(p->clock.position);
    } else {
      int32_t due = 0;
      rc = movie_clock_frame_due(&p->clock, p->start_offset_ms, p->decoder.fps, p->frames, &due);
      if (rc) return latch(p, rc);
      // After the last picture this is where later updates usually end up, checking whether the
      // sound has finished too.
      if (!due) return p->video_ended ? finish_check(p, finished) : ZARN_OK;
      target = (int32_t)x87_f32_to_int(p->clock.position);
    }
    int32_t got = 0;
    rc = movie_decoder_advance(&p->decoder, p->video_reader, 0, target, &got);
    if (rc == ZARN_OK) {
      p->frames = p->decoder.counter;
      if (got) {
        p->new_frame = 1;
        p->video_ended = 0;
        return ZARN_OK;
      }
      // Success without a picture means the stream has no more of them; the movie may still go on
      // until its sound ends.
      p->video_ended = 1;
      return finish_check(p, finished);
    }
    // The decoder ran out of data without a stream error. A failed reader is reported first;
    // otherwise one pump is made and the same step is tried again.
    if (rc == ZARN_EAGAIN && !p->decoder.stream_error) {
      FileStatus status;
      const int failed = stream_reader_status(p->video_reader, &status);
      if (failed) return latch(p, failed);
      rc = movie_player_wait_io(p, p->video_reader, 1, nullptr, 0);
      if (rc) return latch(p, rc);
      continue;
    }
    return latch(p, rc);
  }
}

int movie_player_draw(MoviePlayer* p, DrawCommandList* list, MatrixStack* matrices, int32_t show_last) {
  int rc = playing_guard(p);
  if (rc) return rc;
  // These cases show the previous picture and leave new_frame set, so a picture decoded before a
  // pause is shown after it.
  if (show_last || p->paused || p->finished || !p->new_frame) {
    rc = movie_surface_redraw(&p->surface, list, matrices);
    return latch(p, rc);
  }
  int32_t taken = 0;
  rc = movie_surface_draw_frame(&p->surface, &p->decoder, list, matrices, &taken);
  // The picture can be taken even when drawing then fails, because the decoder has already given
  // it up, so the flag is cleared before the error is looked at.
  if (taken) p->new_frame = 0;
  return latch(p, rc);
}

int movie_player_apply_pause(MoviePlayer* p, int32_t paused) {
  if (!p) return ZARN_EINVAL;
  // A pause is rate 0 for both sound and clock. p->paused changes after both calls succeed.
  const uint32_t rate = paused ? 0u : (uint32_t)MOVIE_CLOCK_RATE_NORMAL;
  if (p->audio) {
    const int rc = movie_audio_set_pitch(p->audio, rate);
    if (rc) return rc;
  }
  const int rc = movie_clock_set_rate(&p->clock, rate);
  if (rc) return rc;
  p->paused = paused ? 1 : 0;
  return ZARN_OK;
}

int movie_player_set_paused(MoviePlayer* p, int32_t paused) {
  int rc = playing_guard(p);
  if (rc) return rc;
  // Any nonzero argument is reduced to 1 before the comparison, and asking for the state already
  // set does nothing.
  if (p->finished || (uint32_t)(paused ? 1 : 0) == p->paused) return ZARN_OK;
  return latch(p, movie_player_apply_pause(p, paused));
}

namespace {

// The nine close steps from the first still open: 0 when all are done.
int close_steps(MoviePlayer* p) {
  int rc;
  // The renderer is drained before the surface goes, since queued commands can still hold its
  // texture slot. The drained flag spares a resumed close a second drain.
  if (p->surface.ready && !p->drained) {
    GameRenderer* renderer = p->draw ? p->draw->renderer : nullptr;
    // A renderer the quitting host cut off cannot drain: that is the quit, not a fault of
    // the movie, and the close goes on once the renderer is retired.
    if (renderer && !game_renderer_drain(renderer))
      return renderer->draw.sticky_error == ZARN_ECANCELED ? ZARN_ECANCELED : ZARN_EIO;
    p->drained = 1;
  }
  if (p->surface.draw) {
    rc = movie_surface_unbind(&p->surface);
    if (rc) return rc;
    if (p->decoder.frame_ready) movie_decoder_frame_done(&p->decoder);
    MovieCloseResult r = {};
    rc = movie_surface_release(&p->surface, &r);
    if (rc) return rc;
    if (!r.done) return ZARN_EBUSY;
    // An error met by the surface becomes the movie's error unless one was latched before.
    if (r.error && !p->error) p->error = r.error;
    keep_close(p, (int)r.close_error);
    p->surface.draw = nullptr;
    if (p->counted) {
      --g_active;
      p->counted = 0;
    }
  }
  if (p->decoder.held) {
    MovieCloseResult r = {};
    rc = movie_decoder_release(&p->decoder, &r);
    if (rc) return rc;
    if (!r.done) return ZARN_EBUSY;
  }
  // Reached with a picture still ready when the movie has no surface to give back.
  if (p->decoder.frame_ready) movie_decoder_frame_done(&p->decoder);
  movie_decoder_cancel(&p->decoder);
  rc = movie_decoder_free(&p->decoder);
  if (rc) return rc;
  // Chunks are given back before the readers they came from are stopped.
  rc = drop_pending(p);
  if (rc) return rc;
  if (p->audio) {
    // Read before the call, because a successful close clears p->audio.
    const int32_t before = p->audio->close_error;
    rc = movie_audio_close(&p->audio);
    if (p->audio) return rc ? rc : ZARN_EBUSY;
    keep_close(p, before ? before : rc);
  }
  movie_clock_reset(&p->clock);
  if (p->video_reader) {
    rc = stop_reader(p, &p->video_reader, &p->video_entry);
    if (rc) return rc;
  }
  if (p->audio_reader) {
    rc = stop_reader(p, &p->audio_reader, &p->audio_entry);
    if (rc) return rc;
  }
  p->phase = MOVIE_PHASE_CLOSED;
  return ZARN_OK;
}

}  // namespace

int movie_player_close(MoviePlayer** slot, MovieCloseResult* result) {
  if (result) *result = MovieCloseResult{};
  if (!slot || !*slot || !result) return ZARN_EINVAL;
  MoviePlayer* p = *slot;
  // Turns away a close entered while another one on the same player is still running.
  if (p->close_busy) return ZARN_EBUSY;
  p->close_busy = 1;
  if (!owner(p)) {
    p->close_busy = 0;
    return ZARN_EPERM;
  }
  int rc = ZARN_OK;
  // A player that was never opened has nothing to take down and is freed at once.
  if (p->phase != MOVIE_PHASE_CLOSED || p->video_reader || p->audio_reader) {
    p->closing = 1;
    rc = close_steps(p);
    if (rc && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) keep_close(p, rc);
  }
  // A hard failure also keeps the player for another call. If one call fails with ZARN_EIO and the
  // next completes, that one returns ZARN_EIO with done set to 1, so done, not the return value,
  // tells whether the player is gone.
  const bool done = rc == ZARN_OK || (rc != ZARN_EBUSY && rc != ZARN_EAGAIN && p->phase == MOVIE_PHASE_CLOSED);
  p->close_status = (uint32_t)rc;
  result->done = done ? 1 : 0;
  result->reserved = p->close_status;
  result->error = p->error;
  result->close_error = p->close_error;
  p->close_busy = 0;
  if (!done) return rc ? rc : ZARN_EBUSY;
  const int code = (int)p->close_error;
  free(p);
  *slot = nullptr;
  return code;
}

int movie_player_close_simple(MoviePlayer** slot, int32_t* code) {
  MovieCloseResult r;
  const int rc = movie_player_close(slot, &r);
  // The code is written even when the answer is 0, and then tells why the close is not finished.
  if (code) *code = rc;
  return r.done ? 1 : 0;
}
