// The movie player over movies written by the test writer, read through the real file
// service and stream reader and drawn into the recording draw context, with the clock driven
// by a scripted tick count: the open's phases and refusals, silent playing to the end, the
// pause, frame dropping, the close in any phase; and the clock's audio correction.
#include "ui/movie/movie_player.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "enginehost/title/title_status.h"
#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "host/services/tick_thread.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/voice/sound_engine.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/mad_writer.h"
#include "ui/movie/movie_audio.h"
#include "ui/movie/movie_clock.h"

namespace {

const char* const kPath = "data/movies/intro.mad";
const char* const kSoundPath = "data/movies/intro.sc";

// A tick source whose count the test sets.
struct ScriptedTicks {
  HostContext* context;
  TickThread tick = {};
  explicit ScriptedTicks(HostContext* c, uint32_t rate = TICK_THREAD_RATE) : context(c) {
    tick.context = c;
    tick.rate = rate;
  }
  void set(uint32_t n) { context->tick_count.store(n); }
  void add(uint32_t n) { context->tick_count.store(context->tick_count.load() + n); }
};

std::vector<XisoInputFile> files_of(const std::vector<uint8_t>& movie, const std::vector<uint8_t>* sound = nullptr) {
  std::vector<XisoInputFile> out = {bytes_file_of(kPath, movie)};
  if (sound) out.push_back(bytes_file_of(kSoundPath, *sound));
  return out;
}

struct PlayerRig {
  FileServiceRig files;
  ScriptedTicks ticks;
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  const TextureMovieOps* before = nullptr;
  MoviePlayer* p = nullptr;
  bool dropped = false;

  explicit PlayerRig(const std::vector<XisoInputFile>& f) : files(f), ticks(&files.context) {
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_TRUE(files.started);
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    before = texture_movie_ops_install(movie_texture_ops());
    ticks.set(1000);
    // The recording renderer has no frame to run: a drain finds it drained at once.
    rig.renderer()->retired = 1;
    EXPECT_EQ(movie_player_create(&p, &ticks.tick, files.service, rig.d), 0);
  }
  ~PlayerRig() {
    if (p) p->close_busy = 0;
    close_all();
    EXPECT_EQ(p, nullptr);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
    texture_movie_ops_install(before);
  }
  int open(const char* sound_path = nullptr) {
    return movie_player_open(p, &ticks.tick, nullptr, files.service, rig.d, kPath, sound_path, 0, 32);
  }
  // What a renderer's drain does to the recorded frame: its commands let the slots go.
  void drop_commands() {
    if (dropped) return;
    dropped = true;
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
  }
  // Closes until done: the close's code.
  int close_all() {
    drop_commands();
    MovieCloseResult r = {};
    int rc = 0;
    for (int i = 0; i < 1000 && p; ++i) rc = movie_player_close(&p, &r);
    return rc;
  }
  int slots_used() const {
    int n = 0;
    for (uint32_t i = 0; i < TEXTURE_SELECTORS; ++i) n += rig.d->textures.slots[i] ? 1 : 0;
    return n;
  }
};

MadMovie grey_movie(uint32_t frames, bool audio, uint32_t w = 32, uint32_t h = 32) {
  MadMovie m;
  m.audio = audio;
  for (uint32_t i = 0; i < frames; ++i)
    m.video.push_back(i == 0 ? mad_key_chunk(mad_flat_picture(w, h, (uint8_t)(16 + i))) : mad_inter_chunk('m', w, h));
  return m;
}

TEST(MovieClock, AudioAheadBuildsTheDriftUntilTheStartMoves) {
  HostContext context = {};
  ScriptedTicks ticks(&context);
  ticks.set(7);
  MovieClock c = {};
  ASSERT_EQ(movie_clock_init(&c, &ticks.tick), 0);
  EXPECT_EQ(movie_clock_init(&c, &ticks.tick), ZARN_EINVAL) << "bound";
  ASSERT_EQ(movie_clock_start(&c, nullptr), 0);
  EXPECT_EQ(movie_clock_start(&c, nullptr), ZARN_EINVAL) << "started";
  const int32_t drifts[] = {40, 75, 106, 133, 157, 178, 196, 212, 226, 238, 249, 258};
  const uint32_t start = c.start_ms;
  for (int i = 0; i < 12; ++i) {
    ticks.add(6);
    const uint32_t elapsed = movie_clock_now_ms(&c) - c.start_ms;
    EXPECT_EQ(movie_clock_follow(&c, elapsed, (int32_t)elapsed + 40), elapsed);
    EXPECT_EQ(c.drift, drifts[i]) << i;
    EXPECT_EQ(c.start_ms, start);
  }
  // A position that did not rise changes nothing.
  const uint32_t same = movie_clock_now_ms(&c) - c.start_ms;
  movie_clock_follow(&c, same, c.audio_max_ms);
  EXPECT_EQ(c.drift, 258);
  ticks.add(6);
  const uint32_t elapsed = movie_clock_now_ms(&c) - c.start_ms;
  EXPECT_EQ(movie_clock_follow(&c, elapsed, (int32_t)elapsed + 40), elapsed + 33) << "the 13th read reaches 266";
  EXPECT_EQ(c.start_ms, start - 33);
  EXPECT_EQ(c.drift, 0);
}

TEST(MovieClock, FramesComeDueOnePeriodAtATimeAndARateStopsTime) {
  HostContext context = {};
  ScriptedTicks ticks(&context);
  ticks.set(0xFFFFFFF0u);  // the count wraps on the way
  MovieClock c = {};
  ASSERT_EQ(movie_clock_init(&c, &ticks.tick), 0);
  ASSERT_EQ(movie_clock_start(&c, nullptr), 0);
  const float fps = movie_frame_rate(kMadDuration30);
  // Picture k shows once the clock has run k periods of 33.33 ms (2 ticks each), in whole
  // milliseconds: 66 ms is position 1.98, 83 ms 2.49.
  const struct {
    uint32_t ticks;
    uint32_t frames;
    int32_t due;
  } cases[] = {{2, 1, 0}, {4, 1, 0}, {5, 1, 1}, {6, 2, 0}, {7, 2, 1}, {21, 9, 1}, {21, 10, 0}, {0, 0, 0}};
  for (const auto& k : cases) {
    movie_clock_reset(&c);
    ticks.set(0xFFFFFFF0u);
    ASSERT_EQ(movie_clock_init(&c, &ticks.tick), 0);
    ASSERT_EQ(movie_clock_start(&c, nullptr), 0);
    ticks.add(k.ticks);
    int32_t due = -1;
    ASSERT_EQ(movie_clock_frame_due(&c, 0, fps, k.frames, &due), 0);
    EXPECT_EQ(due, k.due) << k.ticks << " ticks, " << k.frames << " frames, position " << c.position;
  }
  // Paused: ticks pass, the clock does not.
  ASSERT_EQ(movie_clock_set_rate(&c, 0), 0);
  const uint32_t at = movie_clock_now_ms(&c);
  ticks.add(600);
  EXPECT_EQ(movie_clock_now_ms(&c), at);
  ASSERT_EQ(movie_clock_set_rate(&c, MOVIE_CLOCK_RATE_NORMAL), 0);
  ticks.add(3);
  EXPECT_EQ(movie_clock_now_ms(&c), at + 50);
  // A half rate counts half the ticks.
  ASSERT_EQ(movie_clock_set_rate(&c, 2048), 0);
  ticks.add(6);
  EXPECT_EQ(movie_clock_now_ms(&c), at + 100);
  // An unordered position is due.
  int32_t due = 0;
  ASSERT_EQ(movie_clock_frame_due(&c, 0, __builtin_nanf(""), 5, &due), 0);
  EXPECT_EQ(due, 1);

  HostContext other = {};
  ScriptedTicks no_rate(&other, 0);
  MovieClock z = {};
  ASSERT_EQ(movie_clock_init(&z, &no_rate.tick), 0);
  no_rate.add(100);
  EXPECT_EQ(movie_clock_now_ms(&z), 33u);
}

// Plays to the end with one update and draw per step of `step` ticks: the pictures shown.
int play(PlayerRig& t, uint32_t step, int limit = 2000) {
  int shown = 0;
  for (int i = 0; i < limit; ++i) {
    const uint32_t before = t.p->frames;
    int32_t finished = 0;
    const int rc = movie_player_update(t.p, &finished);
    EXPECT_EQ(rc, 0);
    if (rc) return -1;
    if (finished) return shown;
    EXPECT_LE(t.p->frames - before, 4u + step) << "never more than the due frames are fetched";
    if (t.p->new_frame) ++shown;
    EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
    EXPECT_EQ(t.p->new_frame, 0u);
    t.ticks.add(step);
  }
  ADD_FAILURE() << "never finished";
  return -1;
}

TEST(MoviePlayer, ASilentMovieWithoutGroupPlaysEveryFrameAndFinishesAtTheEnd) {
  for (bool audio : {false, true}) {
    PlayerRig t(files_of(mad_movie_bytes(grey_movie(8, audio))));
    const uint32_t active = movie_player_active_count();
    ASSERT_EQ(t.open(), 0);
    EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_PLAYING);
    EXPECT_EQ(t.p->sound_enabled, 0u);
    EXPECT_EQ(t.p->audio, nullptr);
    EXPECT_EQ(t.p->video_reader->channel_count, 2u);
    EXPECT_EQ(t.p->video_reader->ring_size, (uint64_t)MOVIE_RING_WITH_AUDIO);
    EXPECT_EQ(t.p->video_reader->priority, (uint8_t)MOVIE_PRIORITY_PLAY);
    EXPECT_EQ(movie_player_active_count(), active + 1);
    EXPECT_EQ(t.p->new_frame, 1u) << "the first picture is there at once";
    EXPECT_EQ(play(t, 2), 8) << "every picture shown once, audio " << audio;
    EXPECT_EQ(t.p->video_ended, 1u);
    EXPECT_EQ(t.p->video_reader->queue_head[1], nullptr) << "no channel group: the sound chunks are dropped";
    int32_t finished = 0;
    EXPECT_EQ(movie_player_update(t.p, &finished), 0);
    EXPECT_EQ(finished, 1) << "finished stays";
    EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0) << "the last picture again";
    EXPECT_EQ(t.close_all(), 0);
    EXPECT_EQ(t.p, nullptr);
    EXPECT_EQ(movie_player_active_count(), active);
  }
}

// The engine's host context has a timer service, whose error query answers 22 when it has
// none: the waits for the movie's data go on past it, from the first picture to the end.
TEST(MoviePlayer, ATimerServiceWithoutAnErrorLetsTheMoviePlayToTheEnd) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(8, true))));
  struct Timers {
    HostContext* context;
    TimerService* service = nullptr;
    explicit Timers(HostContext* c) : context(c) {
      int error = 0;
      EXPECT_EQ(timer_service_create(&service, &error), 1) << error;
      context->timer_service.store(service);
    }
    ~Timers() {
      context->timer_service.store(nullptr);
      int error = 0;
      if (service) {
        EXPECT_EQ(timer_service_destroy(&service, &error), 1) << error;
      }
    }
  } timers(&t.files.context);
  ASSERT_NE(timers.service, nullptr);
  ASSERT_EQ(timer_service_error(timers.service), ZARN_EINVAL);
  ASSERT_EQ(t.open(), 0);
  EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_PLAYING);
  EXPECT_EQ(play(t, 2), 8);
  EXPECT_EQ(t.p->error, 0u);
  EXPECT_EQ(t.close_all(), 0);
}

TEST(MoviePlayer, APauseKeepsThePictureAndResumesAtTheSameFrame) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(12, true))));
  ASSERT_EQ(t.open(), 0);
  int32_t finished = 0;
  for (int i = 0; i < 3; ++i) {
    t.ticks.add(2);
    ASSERT_EQ(movie_player_update(t.p, &finished), 0);
    ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  }
  const uint32_t frames = t.p->frames;
  ASSERT_EQ(movie_player_set_paused(t.p, 1), 0);
  EXPECT_EQ(t.p->paused, 1u);
  EXPECT_EQ(t.p->clock.rate, 0u);
  t.ticks.add(600);
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(t.p->frames, frames) << "no time passed while paused";
  EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  ASSERT_EQ(movie_player_set_paused(t.p, 0), 0);
  ASSERT_EQ(movie_player_set_paused(t.p, 0), 0) << "the same state changes nothing";
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(t.p->frames, frames);
  EXPECT_EQ(t.p->new_frame, 0u);
  t.ticks.add(2);
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(t.p->frames, frames + 1);
  EXPECT_EQ(finished, 0);
}

TEST(MoviePlayer, APictureNotDrawnYetHoldsTheMovie) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(12, false))));
  ASSERT_EQ(t.open(), 0);
  int32_t finished = 0;
  t.ticks.add(8);
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(t.p->frames, 1u) << "the first picture was not drawn";
  ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  const uint32_t waiting = t.p->frames;
  EXPECT_GT(waiting, 1u);
  EXPECT_EQ(t.p->new_frame, 1u);
  t.ticks.add(8);
  ASSERT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(t.p->frames, waiting);
  ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 1), 0) << "show_last keeps the new picture waiting";
  EXPECT_EQ(t.p->new_frame, 1u);
  ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  EXPECT_EQ(t.p->new_frame, 0u);
}

TEST(MoviePlayer, ARendererInOrderlyQuitEndsTheMovieWith105) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(6, false))));
  ASSERT_EQ(t.open(), 0);
  t.rig.batcher->failure_latched = 1;
  t.rig.batcher->failure.code = TITLE_STOPPED;
  draw_context_fail(t.rig.d);
  testing::internal::CaptureStderr();
  EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), ZARN_ECANCELED);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.p->error, (uint32_t)ZARN_ECANCELED);
  int32_t finished = 0;
  EXPECT_EQ(movie_player_update(t.p, &finished), ZARN_ECANCELED) << "latched";
  EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 1), ZARN_ECANCELED);
  MovieCloseResult r = {};
  t.drop_commands();
  for (int i = 0; i < 100 && t.p; ++i) movie_player_close(&t.p, &r);
  EXPECT_EQ(t.p, nullptr);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, (uint32_t)ZARN_ECANCELED);
}

// A renderer that cannot drain stops the close: the quitting host's cut-off (105) is the
// quit and is answered as such, any other failure is 5; the close goes on once the renderer
// is retired.
TEST(MoviePlayer, ACloseWhoseRendererCannotDrainAnswersItsCauseUntilTheRendererIsRetired) {
  struct Case {
    const char* name;
    bool quitting;
    int answer;
  };
  const Case cases[] = {{"the quitting host cut it off", true, ZARN_ECANCELED}, {"a renderer fault", false, ZARN_EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerRig t(files_of(mad_movie_bytes(grey_movie(4, false))));
    ASSERT_EQ(t.open(), 0);
    t.drop_commands();
    t.rig.renderer()->retired = 0;
    if (c.quitting) {
      t.rig.batcher->failure_latched = 1;
      t.rig.batcher->failure.code = TITLE_STOPPED;
    }
    draw_context_fail(t.rig.d);
    ASSERT_EQ(t.rig.d->sticky_error, c.quitting ? ZARN_ECANCELED : ZARN_EPERM);
    MovieCloseResult r = {};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(movie_player_close(&t.p, &r), c.answer) << i;
      EXPECT_EQ(r.done, 0u) << i;
      ASSERT_NE(t.p, nullptr) << i;
    }
    testing::internal::GetCapturedStderr();
    t.rig.renderer()->retired = 1;  // the host retired it: the drain answers at once
    movie_player_close(&t.p, &r);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(t.p, nullptr);
  }
}

TEST(MoviePlayer, AHeldOpenWaitsInPhaseTwoUntilStarted) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(3, false))));
  t.p->hold_after_prepare = 1;
  ASSERT_EQ(t.open(), 0);
  EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_PREPARED);
  int32_t finished = 0;
  EXPECT_EQ(movie_player_update(t.p, &finished), ZARN_EINVAL);
  EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), ZARN_EINVAL);
  EXPECT_EQ(movie_player_set_paused(t.p, 1), ZARN_EINVAL);
  EXPECT_EQ(movie_player_continue_open(t.p), 0) << "still held";
  EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_PREPARED);
  EXPECT_EQ(t.p->video_reader->priority, (uint8_t)MOVIE_PRIORITY_OPEN);
  ASSERT_EQ(movie_player_start(t.p), 0);
  EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_PLAYING);
  EXPECT_EQ(movie_player_start(t.p), ZARN_EINVAL) << "not prepared";
  EXPECT_EQ(movie_player_update(t.p, &finished), 0);
  EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
}

TEST(MoviePlayer, OpensAreRefusedAndBadFilesLatchTheirError) {
  {
    PlayerRig t(files_of(mad_movie_bytes(grey_movie(2, false))));
    EXPECT_EQ(movie_player_open(t.p, &t.ticks.tick, nullptr, t.files.service, t.rig.d, "", nullptr, 0, 32),
              ZARN_EINVAL);
    ScriptedTicks other(&t.files.context);
    EXPECT_EQ(movie_player_open(t.p, &other.tick, nullptr, t.files.service, t.rig.d, kPath, nullptr, 0, 32),
              ZARN_EINVAL);
    ASSERT_EQ(t.open(), 0);
    EXPECT_EQ(t.open(), ZARN_EINVAL) << "not closed";
    MoviePlayer* second = nullptr;
    EXPECT_EQ(movie_player_create(&t.p, &t.ticks.tick, t.files.service, t.rig.d), ZARN_EINVAL) << "slot in use";
    EXPECT_EQ(movie_player_create(&second, nullptr, t.files.service, t.rig.d), ZARN_EINVAL);
  }
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"no video chunk", mad_movie_bytes(MadMovie{{}, true}), ZARN_ENODATA},
      {"a first chunk of 16 bytes", mad_movie_bytes(MadMovie{{mad_raw_chunk(0x6B44414D, 16, 32, 32)}, false}),
       ZARN_EINVAL},
  };
  for (const auto& k : cases) {
    PlayerRig t(files_of(k.bytes));
    const int slots = t.slots_used();
    EXPECT_EQ(t.open(), k.expected) << k.name;
    EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_FIRST_CHUNK) << k.name;
    int32_t finished = 0;
    EXPECT_EQ(movie_player_update(t.p, &finished), ZARN_EINVAL) << "not playing";
    EXPECT_EQ(t.close_all(), 0) << k.name;
    EXPECT_EQ(t.p, nullptr);
    EXPECT_EQ(t.slots_used(), slots) << "no texture slot was touched";
  }
  // A missing file: the file service's code, latched and returned again.
  PlayerRig t(file_service_one_file());
  const int rc = movie_player_open(t.p, &t.ticks.tick, nullptr, t.files.service, t.rig.d, "data/movies/none.mad",
                                   nullptr, 0, 32);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(t.p->error, (uint32_t)rc);
  EXPECT_EQ(movie_player_continue_open(t.p), rc);
  EXPECT_EQ(t.close_all(), 0);
}

TEST(MoviePlayer, ASecondCloseWhileOneRunsIsBusyAndAClosedPlayerIsFreed) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(4, true))));
  ASSERT_EQ(t.open(), 0);
  const int slots = t.slots_used();
  t.drop_commands();
  t.p->close_busy = 1;  // as if called from inside the close
  MovieCloseResult r = {};
  EXPECT_EQ(movie_player_close(&t.p, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_NE(t.p, nullptr);
  t.p->close_busy = 0;
  EXPECT_EQ(movie_player_close(&t.p, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(t.p, nullptr);
  EXPECT_EQ(t.slots_used(), slots - 1) << "the surface's slot went";
  EXPECT_EQ(movie_player_close(&t.p, &r), ZARN_EINVAL) << "null slot";
  int32_t code = -1;
  EXPECT_EQ(movie_player_close_simple(&t.p, &code), 0);
  EXPECT_EQ(code, ZARN_EINVAL);
}

TEST(MoviePlayer, ASeparateSoundFileGetsItsOwnReader) {
  const std::vector<uint8_t> sound = mad_movie_bytes(MadMovie{{}, true});
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(4, false)), &sound));
  ASSERT_EQ(t.open(kSoundPath), 0);
  ASSERT_NE(t.p->audio_reader, nullptr);
  EXPECT_EQ(t.p->separate_audio, 1u);
  EXPECT_EQ(t.p->video_reader->ring_size, (uint64_t)MOVIE_RING_VIDEO_ONLY);
  EXPECT_EQ(t.p->video_reader->channel_count, 1u);
  EXPECT_EQ(t.p->audio_reader->ring_size, (uint64_t)MOVIE_RING_AUDIO_FILE);
  EXPECT_EQ(t.p->audio_reader->priority, (uint8_t)MOVIE_PRIORITY_PLAY);
  EXPECT_EQ(play(t, 2), 4);
  EXPECT_EQ(t.close_all(), 0);
}

TEST(MoviePlayer, AMissingSoundFileEndsTheMovieOnTheFileError) {
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(4, false))));
  testing::internal::CaptureStderr();
  ASSERT_EQ(t.open("data/movies/none.sc"), 0);
  int rc = 0;
  for (int i = 0; i < 2000 && rc == 0 && !t.p->finished; ++i) {
    int32_t finished = 0;
    rc = movie_player_update(t.p, &finished);
    if (!rc) movie_player_draw(t.p, &t.list, &t.rig.stack, 0);
    t.ticks.add(2);
    if (!rc) file_service_pump(t.files.service, nullptr);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(t.p->error, (uint32_t)rc);
  EXPECT_EQ(t.p->finished, 0u);
  int32_t finished = 0;
  EXPECT_EQ(movie_player_update(t.p, &finished), rc) << "latched";
  EXPECT_EQ(t.close_all(), 0);
  EXPECT_EQ(t.p, nullptr);
}

TEST(MoviePlayer, AnUpdateEveryFourPeriodsSeeksKeyPicturesAndDecodesOnePerUpdate) {
  const uint32_t w = 32, h = 32;
  MadMovie m;
  m.audio = true;
  for (uint32_t i = 0; i < 24; ++i)
    m.video.push_back(i % 4 == 0 ? mad_key_chunk(mad_flat_picture(w, h, (uint8_t)(40 + i))) : mad_inter_chunk('m', w, h));
  PlayerRig t(files_of(mad_movie_bytes(m)));
  ASSERT_EQ(t.open(), 0);
  ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  std::vector<uint32_t> frames;
  for (int i = 0; i < 40; ++i) {
    t.ticks.add(8);  // four periods of a 30 frames-per-second movie
    int32_t finished = 0;
    const uint32_t decoded = t.p->decoder.counter;
    ASSERT_EQ(movie_player_update(t.p, &finished), 0);
    if (finished) break;
    EXPECT_LE(t.p->frames - decoded, 4u) << "one picture decoded, the rest skipped";
    if (t.p->new_frame) {
      frames.push_back(t.p->frames);
      ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
    }
  }
  // Two behind: the reference picture after the first is not droppable; from then on the
  // player is three or more behind and the decoder seeks each next key picture.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], 2u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ((frames[i] - 1) % 4, 0u) << "a key picture: " << frames[i];
}

// The group's channels holding a stream or a voice.
uint32_t channels_in_use(const ChannelGroup* g) {
  uint32_t n = 0;
  for (uint64_t i = 0; i < g->count; ++i) n += g->channels[i].stream || g->channels[i].voice ? 1 : 0;
  return n;
}

TEST(MoviePlayer, TheSoundPlaysOnAChannelAndASkipLeavesNoChannelOrReader) {
  ASSERT_EQ(x87_environment_init(), 1);
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(30, true))));
  ChannelCoreRig sound;
  sound.start_channels(t.files.service, 4);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ChannelGroup* group = &sound.device.channels;
  const uint32_t active = movie_player_active_count();
  sound.device.running = 1;
  ASSERT_EQ(movie_player_open(t.p, &t.ticks.tick, group, t.files.service, t.rig.d, kPath, nullptr, 0, 10), 0);
  EXPECT_EQ(t.p->sound_enabled, 1u);
  ASSERT_NE(t.p->audio, nullptr);
  EXPECT_GE(t.p->audio->channel, 0);
  EXPECT_GE(t.p->audio->item, 0);
  EXPECT_EQ(t.p->clock.follows_audio, 1u);
  EXPECT_EQ(channels_in_use(group), 1u);
  EXPECT_EQ(movie_player_active_count(), active + 1);
  // The writer's sound blocks carry no format the channel's decoder takes: the channel
  // fails at its first service, and the next update latches the sound's error.
  const int32_t channel = t.p->audio->channel;
  int rc = 0;
  for (int i = 0; i < 200 && rc == 0; ++i) {
    EXPECT_EQ(sound_device_hooks_run(&sound.device), 0);
    t.ticks.add(2);
    int32_t finished = 0;
    rc = movie_player_update(t.p, &finished);
    if (rc == 0) {
      EXPECT_EQ(finished, 0);
      ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
    }
  }
  const int32_t channel_error = group->channels[channel].stream_error;
  ASSERT_NE(channel_error, 0);
  EXPECT_EQ(rc, channel_error);
  EXPECT_EQ(t.p->error, (uint32_t)channel_error);
  int32_t finished = 0;
  EXPECT_EQ(movie_player_update(t.p, &finished), channel_error) << "latched";
  EXPECT_EQ(movie_player_set_paused(t.p, 1), channel_error);
  // Skipping: the close stops the sound, frees the channel and the reader; the channel's
  // error is the close's error too.
  EXPECT_EQ(t.close_all(), channel_error);
  EXPECT_EQ(t.p, nullptr);
  EXPECT_EQ(channels_in_use(group), 0u);
  EXPECT_EQ(movie_player_active_count(), active);
  sound.device.running = 0;
  ChannelReleaseResult record = {};
  ChannelReleaseAllResult all = {};
  EXPECT_EQ(channel_group_release_all(group, &record, &all), 0);
  EXPECT_EQ(channel_group_destroy(group), 0);
  sound.stop_core();
}

// The remaining milliseconds of the movie's sound item, -1 when the stream holds none.
int32_t sound_left_ms(MoviePlayer* p) {
  ChannelGroup* g = p->sound;
  if (!p->audio || p->audio->channel < 0 || sound_engine_lock(g->engine) != 0) return -1;
  const ChannelStreamResult s = sound_channel_query_stream(g, (uint32_t)p->audio->channel);
  int32_t left = -1;
  if (!s.error && !s.code && s.stream.first_id >= 0) {
    const ChannelPositionResult q = sound_channel_query_position(g, s.stream.first_id);
    if (!q.error && !q.code && q.item.state != 3) left = (int32_t)q.item.remaining_ms;
  }
  sound_engine_unlock(g->engine);
  return left;
}

TEST(MoviePlayer, SoundLongerThanThePicturesEndsTheMovieWhenTheSoundHasPlayedOut) {
  ASSERT_EQ(x87_environment_init(), 1);
  // 4 s of pictures at 30 per second; 5 s of sound in a file of its own (28,000 samples a
  // second, 100 ms a block).
  AdpcmTestItem item;
  item.rate = 28000;
  item.blocks.assign(50, 100);
  const std::vector<uint8_t> sound_bytes = adpcm_test_item(item);
  PlayerRig t(files_of(mad_movie_bytes(grey_movie(120, false, 16, 16)), &sound_bytes));
  ChannelCoreRig sound;
  sound.start_channels(t.files.service, 4);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ChannelGroup* group = &sound.device.channels;
  const uint32_t active = movie_player_active_count();
  sound.device.running = 1;
  ASSERT_EQ(movie_player_open(t.p, &t.ticks.tick, group, t.files.service, t.rig.d, kPath, kSoundPath, 0, 10), 0);
  ASSERT_NE(t.p->audio, nullptr);
  EXPECT_EQ(t.p->clock.follows_audio, 1u);
  // Before the mix has taken anything the item is not in the stream yet: not an end.
  int32_t early = -1;
  EXPECT_EQ(movie_audio_finished(t.p->audio, &early), 0);
  EXPECT_EQ(early, 0);
  // The mix runs 10 ms at a time, kept level with the ticks (60 a second), so the sound
  // plays in step with the clock without a wall-clock wait.
  uint32_t offset = 0;
  uint64_t mixed_ms = 0, ticked_ms = 0;
  bool video_end_seen = false;
  int32_t left_at_video_end = -1;
  int32_t finished = 0;
  int rc = 0;
  for (int i = 0; i < 2000 && rc == 0 && !finished; ++i) {
    t.ticks.add(1);
    ticked_ms = (uint64_t)(i + 1) * 1000 / 60;
    while (mixed_ms < ticked_ms) {
      ASSERT_EQ(sound_device_hooks_run(&sound.device), 0);
      offset = (offset + 480 * 12) % MIX_RING_BYTES;
      ASSERT_EQ(sound_core_mix(sound.core, offset), 0);
      mixed_ms += 10;
    }
    ASSERT_EQ(sound_device_hooks_run(&sound.device), 0);
    rc = movie_player_update(t.p, &finished);
    ASSERT_EQ(rc, 0) << "update " << i;
    // The stream lets a played-out item go (-1): that is 0 ms left too.
    const int32_t left = sound_left_ms(t.p);
    if (t.p->video_ended) {
      EXPECT_EQ(finished != 0, left <= 0) << "update " << i << ", " << left << " ms left";
    }
    if (finished) break;
    if (t.p->video_ended && !video_end_seen) {
      video_end_seen = true;
      left_at_video_end = left;
    }
    ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  }
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(video_end_seen);
  // The pictures ended with about a second of sound left; the end waited for it.
  EXPECT_GT(left_at_video_end, 500);
  EXPECT_LT(left_at_video_end, 1500);
  EXPECT_GE(ticked_ms, 4900u);
  // Skipping now: the first update after the close leaves no channel, no reader and the
  // active count where it was.
  EXPECT_EQ(t.close_all(), 0);
  EXPECT_EQ(t.p, nullptr);
  EXPECT_EQ(sound_device_hooks_run(&sound.device), 0);
  EXPECT_EQ(channels_in_use(group), 0u);
  EXPECT_EQ(movie_player_active_count(), active);
  sound.device.running = 0;
  ChannelReleaseResult record = {};
  ChannelReleaseAllResult all = {};
  EXPECT_EQ(channel_group_release_all(group, &record, &all), 0);
  EXPECT_EQ(channel_group_destroy(group), 0);
  sound.stop_core();
}

// What a movie played with its sound mixed in step with the ticks looked like at its end.
struct MixedEnd {
  bool finished = false;
  int shown = 0;            // pictures drawn
  int32_t sound_left = -1;  // ms of the sound item left by its header (-1 once it is gone)
  uint64_t ticked_ms = 0;
};

// One update and draw per tick, the mix kept level with the ticks (10 ms at a time), until
// the movie finishes or `limit` ticks have passed; `before_update` runs before each update.
MixedEnd play_mixed(PlayerRig& t, ChannelCoreRig& sound, int limit,
                    const std::function<void()>& before_update = nullptr) {
  MixedEnd end;
  uint32_t offset = 0;
  uint64_t mixed_ms = 0;
  for (int i = 0; i < limit; ++i) {
    if (before_update) before_update();
    t.ticks.add(1);
    end.ticked_ms = (uint64_t)(i + 1) * 1000 / 60;
    while (mixed_ms < end.ticked_ms) {
      EXPECT_EQ(sound_device_hooks_run(&sound.device), 0);
      offset = (offset + 480 * 12) % MIX_RING_BYTES;
      EXPECT_EQ(sound_core_mix(sound.core, offset), 0);
      mixed_ms += 10;
    }
    EXPECT_EQ(sound_device_hooks_run(&sound.device), 0);
    int32_t finished = 0;
    const int rc = movie_player_update(t.p, &finished);
    if (rc) {
      ADD_FAILURE() << "update " << i << ": " << rc;
      return end;
    }
    if (finished) {
      end.finished = true;
      end.sound_left = sound_left_ms(t.p);
      return end;
    }
    if (t.p->new_frame) ++end.shown;
    EXPECT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
  }
  end.sound_left = sound_left_ms(t.p);
  return end;
}

// A movie cut short (a damaged disc) has less data than its sound header promises: the
// data running out at the end of the file ends it, after its last picture and the sound it
// holds; a whole movie still ends where its header says.
TEST(MoviePlayer, AMovieCutShortEndsWhereItsDataRunsOut) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Sixteen pictures at 30 a second, each with one picture's time of sound (20 frames of 28
  // samples at 16,800 a second) before it.
  MadMovie with_sound = grey_movie(16, true);
  with_sound.sound_rate = 16800;
  with_sound.sound_frames = 20;
  const std::vector<uint8_t> whole = mad_movie_bytes(with_sound);
  std::vector<uint8_t> half = whole;
  half.resize(half.size() / 2);
  // 4 s of pictures, and 5 s of sound in a file of its own cut to its first half.
  AdpcmTestItem item;
  item.rate = 28000;
  item.blocks.assign(50, 100);
  std::vector<uint8_t> half_sound = adpcm_test_item(item);
  half_sound.resize(half_sound.size() / 2);
  struct Case {
    const char* name;
    std::vector<XisoInputFile> files;
    const char* sound_path;
    bool cut;
    int shown_least, shown_most;
    uint64_t ended_after_ms;  // the pictures' time
  };
  const Case cases[] = {
      {"the whole movie", files_of(whole), nullptr, false, 16, 16, 500},
      {"the movie cut in half", files_of(half), nullptr, true, 4, 12, 100},
      {"its sound file cut in half", files_of(mad_movie_bytes(grey_movie(120, false, 16, 16)), &half_sound),
       kSoundPath, true, 60, 120, 3900},
  };
  for (const Case& c : cases) {
    // 0 played through; 1 with the reader held behind first; 2 with the sound not taken from
    // the reader first.
    for (int hold : {0, 1, 2}) {
      if (hold && !c.cut) continue;
      const char* const holds[] = {"", ", the reader behind", ", the sound not taken"};
      SCOPED_TRACE(std::string(c.name) + holds[hold]);
      PlayerRig t(c.files);
      ChannelCoreRig sound;
      sound.start_channels(t.files.service, 4);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      ChannelGroup* group = &sound.device.channels;
      sound.device.running = 1;
      ASSERT_EQ(movie_player_open(t.p, &t.ticks.tick, group, t.files.service, t.rig.d, kPath, c.sound_path, 0, 10), 0);
      ASSERT_NE(t.p->audio, nullptr);
      // First picture drawn at the open.
      ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
      MixedEnd stalled;
      if (hold == 2) {
        // Sound the reader holds for the channel is still to come, even when the channel
        // has played all it took (here nothing: the mix does not run).
        for (int i = 0; i < 360; ++i) {
          t.ticks.add(1);
          int32_t finished = 0;
          ASSERT_EQ(movie_player_update(t.p, &finished), 0);
          ASSERT_EQ(finished, 0) << "tick " << i;
          if (t.p->new_frame) ++stalled.shown;
          ASSERT_EQ(movie_player_draw(t.p, &t.list, &t.rig.stack, 0), 0);
        }
        stalled.ticked_ms = 6000;
        EXPECT_EQ(t.p->video_ended, 1u);
      }
      if (hold == 1) {
        // While the reader has not reached the end of the file (a slow disc), sound that has
        // run out is a stall, not the end: the movie waits past its pictures and its data.
        StreamReader* r = c.sound_path ? t.p->audio_reader : t.p->video_reader;
        StreamEntry* e = c.sound_path ? t.p->audio_entry : t.p->video_entry;
        bool read_to_end = false;
        stalled = play_mixed(t, sound, 360, [&] {
          recursive_lock_take(&r->lock);
          read_to_end = read_to_end || e->done;
          e->done = 0;
          recursive_lock_drop(&r->lock);
        });
        EXPECT_FALSE(stalled.finished);
        EXPECT_TRUE(read_to_end);
        EXPECT_EQ(t.p->video_ended, 1u);
        recursive_lock_take(&r->lock);
        e->done = 1;
        recursive_lock_drop(&r->lock);
      }
      const MixedEnd end = play_mixed(t, sound, 1200);
      EXPECT_TRUE(end.finished) << "after " << end.ticked_ms << " ms, " << end.sound_left << " ms of sound left";
      EXPECT_EQ(t.p->error, 0u);
      EXPECT_EQ(t.p->video_ended, 1u);
      EXPECT_GE(stalled.shown + end.shown + 1, c.shown_least);
      EXPECT_LE(stalled.shown + end.shown + 1, c.shown_most);
      EXPECT_GE(stalled.ticked_ms + end.ticked_ms, c.ended_after_ms) << "not before its pictures";
      if (c.cut) {
        EXPECT_GT(end.sound_left, 0) << "the header promised more sound than came";
      } else {
        EXPECT_LE(end.sound_left, 0) << "the sound played to its length";
      }
      int32_t finished = 0;
      EXPECT_EQ(movie_player_update(t.p, &finished), 0);
      EXPECT_EQ(finished, 1) << "finished stays";
      EXPECT_EQ(t.close_all(), 0);
      EXPECT_EQ(channels_in_use(group), 0u);
      sound.device.running = 0;
      ChannelReleaseResult record = {};
      ChannelReleaseAllResult all = {};
      EXPECT_EQ(channel_group_release_all(group, &record, &all), 0);
      EXPECT_EQ(channel_group_destroy(group), 0);
      sound.stop_core();
    }
  }
}

TEST(MoviePlayer, AReaderThatStallsBeforeTheFirstPictureLatchesBusy) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Sound chunks fill the ring before the first picture: nothing consumes them before the
  // sound opens, so the reader waits for space with no job in flight.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 30; ++i) {
    const std::vector<uint8_t> c = mad_raw_chunk(0x6C444353, 32768, 0, 0);  // "SCDl"
    bytes.insert(bytes.end(), c.begin(), c.end());
  }
  const std::vector<uint8_t> rest = mad_movie_bytes(grey_movie(2, false));
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  PlayerRig t(files_of(bytes));
  ChannelCoreRig sound;
  sound.start_channels(t.files.service, 4);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ChannelGroup* group = &sound.device.channels;
  sound.device.running = 1;
  ASSERT_EQ(movie_player_open(t.p, &t.ticks.tick, group, t.files.service, t.rig.d, kPath, nullptr, 0, 10), ZARN_EBUSY);
  EXPECT_EQ(t.p->phase, (uint32_t)MOVIE_PHASE_FIRST_CHUNK);
  EXPECT_EQ(movie_player_continue_open(t.p), ZARN_EBUSY) << "latched";
  EXPECT_EQ(t.p->error, (uint32_t)ZARN_EBUSY);
  EXPECT_EQ(t.close_all(), 0);
  EXPECT_EQ(t.p, nullptr);
  EXPECT_EQ(channels_in_use(group), 0u);
  sound.device.running = 0;
  EXPECT_EQ(channel_group_destroy(group), 0);
  sound.stop_core();
}

}  // namespace
