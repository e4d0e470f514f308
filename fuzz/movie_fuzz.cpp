// A movie of outside bytes through the real stream reader and libavcodec's decoder: the
// input is cut into chunks by their headers, the decoder opens with the size of the first
// video chunk and advances through the rest to targets drawn from the input, converting
// every picture it gives into the RGBA frame store. Afterwards every packet must be back
// with the reader and the decoder must free cleanly.
// With the first byte's top bit set the rest is a movie file played by a real movie player
// over a file service and a recording draw context instead: the open, updates with tick
// steps and pauses drawn from the input, draws, and a close (at a point drawn from the
// input) that must leave no player, no texture slot and the active count as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "files/file_service_internal.h"
#include "files/shared_buffer.h"
#include "files/stream_reader.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "host/services/tick_thread.h"
#include "tests/support/draw_rig.h"
#include "tests/support/inf_file_rig.h"
#include "ui/movie/movie_decoder.h"
#include "ui/movie/movie_frames.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"

namespace {

// Memory entries never reach the file service; the reader only needs one to be named.
FileService g_unused_service;

const StreamChannelSpec kRules[] = {{0xFF, 0x4D, 1, {}}, {0xFFFF, 0x4353, 2, {}}};
const uint32_t kEndTag = 0x6C454353u;  // "SCEl"

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The width and height of the first decoded video chunk, found by the chunk headers.
bool first_size(const uint8_t* data, size_t size, uint32_t* w, uint32_t* h) {
  for (size_t at = 0; at + 8 <= size;) {
    const uint32_t tag = le32(data + at), length = le32(data + at + 4);
    if (length < 8 || length > size - at) return false;
    if ((tag == MAD_TAG_KEY || tag == MAD_TAG_REF || tag == MAD_TAG_DROP) && length >= 20) {
      *w = (uint32_t)data[at + 16] | (uint32_t)data[at + 17] << 8;
      *h = (uint32_t)data[at + 18] | (uint32_t)data[at + 19] << 8;
      return true;
    }
    at += length;
  }
  return false;
}

void drain(StreamReader* r, uint32_t channel) {
  StreamPacket* p = nullptr;
  StreamResult result;
  while (stream_reader_pop_packet(r, channel, &p) == 0 && p) stream_packet_consume(p, &result);
}

int slots_used(const DrawContext* d) {
  int n = 0;
  for (uint32_t i = 0; i < TEXTURE_SELECTORS; ++i) n += d->textures.slots[i] ? 1 : 0;
  return n;
}

void play_movie(const uint8_t* data, size_t size) {
  uint32_t seed = data[0] * 2654435761u + 1;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  XisoInputFile file;
  file.path = "data/movies/fuzz.mad";
  file.data.assign(data + 1, data + size);
  InfFileRig files;
  if (!files.start({file})) abort();
  TickThread ticks = {};
  ticks.context = &files.context;
  ticks.rate = TICK_THREAD_RATE;
  files.context.tick_count.store(1000);
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  const TextureMovieOps* before = texture_movie_ops_install(movie_texture_ops());
  // The recording renderer has no frame to run: a drain finds it drained at once.
  rig.renderer()->retired = 1;
  const uint32_t active = movie_player_active_count();
  MoviePlayer* p = nullptr;
  if (movie_player_create(&p, &ticks, files.service, rig.d) != 0) abort();
  int rc = movie_player_open(p, &ticks, nullptr, files.service, rig.d, file.path.c_str(), nullptr, 0, 32);
  const uint32_t close_after = next() % 300;
  for (uint32_t round = 0; round < 300 && round != close_after; ++round) {
    if (p->phase != MOVIE_PHASE_PLAYING) {
      if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
      rc = movie_player_continue_open(p);
      continue;
    }
    const uint32_t r = next();
    files.context.tick_count.store(files.context.tick_count.load() + r % 9);
    if (r % 23 == 0) movie_player_set_paused(p, p->paused ? 0 : 1);
    int32_t finished = 0;
    rc = movie_player_update(p, &finished);
    if (rc || finished) break;
    if (movie_player_draw(p, &list, &rig.stack, (int32_t)(r % 2)) != 0) break;
  }
  // What a renderer's drain does to the recorded frame: its commands let the slots go.
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  MovieCloseResult closed = {};
  for (int i = 0; i < 1000 && p; ++i) movie_player_close(&p, &closed);
  if (p || slots_used(rig.d) != 0 || movie_player_active_count() != active) abort();
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
  texture_movie_ops_install(before);
  if (!files.stop()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  if (size < 9) return 0;
  if (data[0] & 0x80) {
    play_movie(data, size);
    return 0;
  }
  // The first byte seeds the targets; the rest is the movie, ended by the audio end block.
  uint32_t seed = data[0] * 2654435761u + 1;
  uint32_t w = 0, h = 0;
  if (!first_size(data + 1, size - 1, &w, &h)) return 0;
  // Pictures the store would hold at a few megabytes at most.
  if ((uint64_t)w * h > 1024 * 1024) return 0;
  MovieDecoder d = {};
  if (movie_decoder_open(&d, w, h) != 0) return 0;
  MovieFrameStore store = {};
  if (movie_frames_init(&store, w, h) != 0) abort();

  StreamReader* r = nullptr;
  if (stream_reader_create(&r, &g_unused_service, 1 << 20, 4, kRules, 2, 2) != 0) abort();
  SharedBuffer* buffer = shared_buffer_create(size - 1 + 8);
  if (!buffer) abort();
  uint8_t* bytes = shared_buffer_data(buffer);
  memcpy(bytes, data + 1, size - 1);
  const uint8_t end[8] = {'S', 'C', 'E', 'l', 8, 0, 0, 0};
  memcpy(bytes + size - 1, end, 8);
  int32_t added = 0;
  stream_reader_add_memory(r, buffer, 0, (int32_t)kEndTag, &added);
  shared_buffer_release(&buffer);
  if (added) stream_reader_start_next(r);

  int32_t target = 0;
  for (int round = 0; round < 400 && added; ++round) {
    seed = seed * 1103515245u + 12345u;
    if (d.step == MOVIE_STEP_NONE) target = (int32_t)d.counter + 1 + (int32_t)((seed >> 16) % 6);
    int32_t got = 0;
    const int rc = movie_decoder_advance(&d, r, 0, target, &got);
    if (rc == ZARN_EAGAIN) {
      drain(r, 1);
      continue;
    }
    if (rc != 0) break;
    if (!got) {
      if (d.step != MOVIE_STEP_NONE) abort();
      break;
    }
    MoviePlanes planes;
    if (movie_decoder_planes(&d, &planes) != 0) abort();
    MovieFrameBuffer* frame = nullptr;
    if (movie_frames_convert(&store, &planes, &frame) != 0 || !frame) abort();
    if (movie_decoder_frame_done(&d) != 0) abort();
  }

  MovieCloseResult closed;
  if (movie_decoder_release(&d, &closed) != 0 || !closed.done) abort();
  if (d.frame_ready) movie_decoder_frame_done(&d);
  if (movie_decoder_cancel(&d) != 0 || movie_decoder_free(&d) != 0) abort();
  movie_frames_free(&store);
  drain(r, 0);
  drain(r, 1);
  StreamResult result;
  stream_reader_stop_wait(r, &result);
  FileStatus status;
  if (stream_reader_destroy(&r, &status, &result) != 0 || r) abort();
  return 0;
}
