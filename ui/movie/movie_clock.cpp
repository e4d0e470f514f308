/*
 * Turns a tick count into scaled time and decides from it when the next picture is due. Each
 * reading first folds the ticks since the last one into total; start_ms marks the movie's zero in
 * that time, and movie_clock_follow shifts it when the sound runs ahead or behind. Init must come
 * before start, because start needs a bound tick source.
 */
#include "ui/movie/movie_clock.h"

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/services/tick_thread.h"
#include "ui/movie/movie_audio.h"

// The clock must be zeroed before its first use, since a non-null ticks counts as already bound.
int movie_clock_init(MovieClock* c, TickThread* ticks) {
  if (!c || !ticks || c->ticks) return ZARN_EINVAL;
  *c = MovieClock{};
  c->ticks = ticks;
  c->rate = MOVIE_CLOCK_RATE_NORMAL;
  c->last = tick_thread_count(ticks);
  return ZARN_OK;
}

void movie_clock_accumulate(MovieClock* c) {
  if (!c || !c->ticks) return;
  const uint32_t now = tick_thread_count(c->ticks);
  // Unsigned subtraction survives a wrap of the tick count: last 0xFFFFFFFE and now 3 give 5.
  const uint32_t passed = now - c->last;
  c->total += ((uint64_t)passed * c->rate) >> 12;
  c->last = now;
}

uint32_t movie_clock_now_ms(MovieClock* c) {
  movie_clock_accumulate(c);
  const uint32_t rate = c && c->ticks ? tick_thread_rate(c->ticks) : 0;
  if (!rate) return MOVIE_CLOCK_NO_TICK_RATE_MS;
  return (uint32_t)(c->total * 1000u) / rate;
}

int movie_clock_start(MovieClock* c, MovieAudio* audio) {
  if (!c || !c->ticks || c->started) return ZARN_EINVAL;
  if (audio && (!audio->started || audio->closing)) return ZARN_EINVAL;
  c->start_ms = movie_clock_now_ms(c);
  c->audio_max_ms = 0;
  c->drift = 0;
  c->audio = audio;
  c->follows_audio = audio && audio->channel >= 0 ? 1 : 0;
  c->started = 1;
  return ZARN_OK;
}

int movie_clock_set_rate(MovieClock* c, uint32_t rate) {
  if (!c || !c->ticks) return ZARN_EINVAL;
  // Ticks that have already passed are added at the old rate before the new one takes over.
  movie_clock_accumulate(c);
  c->rate = rate;
  return ZARN_OK;
}

uint32_t movie_clock_follow(MovieClock* c, uint32_t elapsed, int32_t audio_ms) {
  // Only a new highest position feeds drift, so polling faster than the position moves does not
  // count one difference twice.
  if (audio_ms > c->audio_max_ms) {
    c->audio_max_ms = audio_ms;
    // An eighth leaks away each time, so a steady difference settles near eight times itself: from
    // 0, 33 ms stops at 264, under the limit, while 34 ms reaches 265 and moves the clock.
    c->drift = c->drift + (audio_ms - (int32_t)elapsed) - c->drift / 8;
  }
  if (c->drift >= MOVIE_CLOCK_DRIFT_LIMIT || c->drift <= -MOVIE_CLOCK_DRIFT_LIMIT) {
    // Positive drift means the sound is ahead: 272 lowers start_ms by 34, which makes elapsed 34
    // ms larger.
    c->start_ms -= (uint32_t)(c->drift / 8);
    c->drift = 0;
    elapsed = movie_clock_now_ms(c) - c->start_ms;
  }
  return elapsed;
}

int movie_clock_elapsed(MovieClock* c, uint32_t* out) {
  if (out) *out = 0;
  if (!c || !out || !c->ticks) return ZARN_EINVAL;
  uint32_t elapsed = movie_clock_now_ms(c) - c->start_ms;
  if (c->follows_audio && c->audio) {
    int32_t position = 0, valid = 0;
    const int rc = movie_audio_position(c->audio, &position, &valid);
    if (rc) return rc;
    if (valid) elapsed = movie_clock_follow(c, elapsed, position);
  }
  *out = elapsed;
  return ZARN_OK;
}

int movie_clock_frame_due(MovieClock* c, int32_t offset_ms, float fps, uint32_t frames, int32_t* due) {
  if (due) *due = 0;
  if (!c || !due) return ZARN_EINVAL;
  uint32_t elapsed = 0;
  const int rc = movie_clock_elapsed(c, &elapsed);
  if (rc) return rc;
  const float per_ms = x87_store_f32(x87_mul_f32_f32(fps, 0.001f));
  const float at = x87_u32_to_f32((uint32_t)offset_ms + elapsed);
  const float position = x87_store_f32(x87_mul_f32_f32(per_ms, at));
  c->position = position;
  // With frames 9 at 30 fps the picture is due once position reaches 10, at about 334 ms.
  const float next = x87_u32_to_f32(frames + 1);
  // An unordered position (a broken rate) counts as due, so the decoder meets the fault.
  *due = !(position < next) ? 1 : 0;
  return ZARN_OK;
}

void movie_clock_reset(MovieClock* c) {
  if (c) *c = MovieClock{};
}
