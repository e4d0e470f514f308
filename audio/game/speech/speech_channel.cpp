/*
 * Runs a table of speech channels, where each record holds a buffer, a stream channel of the group
 * and, optionally, an archive index that turns member names into file offsets. Opening stores the
 * record in the table, queueing plays from the archive or a plain file, and the refresh walk
 * pushes base volume times level to the streams. Sound slots keep a record alive through refs,
 * while borrows hold off its close. Refresh and close are resumable: a step that cannot finish
 * returns 16 with its cursor kept, and the same call is made again until done is set.
 */
#include "audio/game/speech/speech_channel.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/speech/speech_archive.h"
#include "audio/game/speech/speech_runtime.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Gives null alike for a missing table, a freed array, an index out of range and an empty slot, so
// callers answer 22 to all four. Functions that treat an empty slot as success, such as the close
// and the stream query, test the table themselves.
SpeechChannel* entry(SpeechChannelTable* t, uint64_t index) {
  return t && t->channels && index < t->count ? t->channels[index] : nullptr;
}

// Under the group's engine lock when the channel has a group with an engine.
template <typename F>
int guarded(SpeechChannel* c, F f) {
  SoundEngine* e = c->group ? c->group->engine : nullptr;
  if (!e) return f();
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  rc = f();
  int u = sound_engine_unlock(e);
  // The error of f wins over the unlock's. An unlock error can therefore be returned although f
  // ran and its change stands; only a failed lock means f did not run.
  return rc != 0 ? rc : u;
}

// The index is negative before the open and again after the close, so a closed record that sound
// slots still reference counts as having no stream.
int has_stream(const SpeechChannel* c) { return c->group && c->channel_index >= 0; }

void free_record(SpeechChannel* c) {
  free(c->buffer);
  free(c->archive_path);
  free(c->archive_index);
  free(c);
}

// Keeps the first two failures and drops later ones: the results 5, 0, 12, 16 leave first = 5 and
// second = 12.
void latch(int32_t* first, int32_t* second, int rc) {
  if (rc == 0) return;
  if (*first == 0) {
    *first = rc;
  } else if (*second == 0) {
    *second = rc;
  }
}

}  // namespace

// The fraction is cut off, not rounded: base 101 at level 0.75 is 75.75 and gives 75, while base
// 100 at level 1.5 is 150 and gives 127.
int32_t speech_channel_volume(int32_t base_volume, float level) {
  float v = x87_store_f32(x87_mul_f32(x87_load_f32((float)base_volume), level));
  int64_t t = x87_trunc64_f32(v);  // NaN and huge values give the indefinite, clamped to 0
  if (t > 127) return 127;
  if (t < 0) return 0;
  return (int32_t)t;
}

int speech_channels_init(SpeechChannelTable* table, uint64_t count) {
  if (!table || table->channels || count == 0 || count > (1ull << 61)) return ZARN_EINVAL;
  // The zero fill leaves every slot null, which is what marks a channel as not opened.
  SpeechChannel** c = static_cast<SpeechChannel**>(calloc(count, sizeof(SpeechChannel*)));
  if (!c) return ZARN_ENOMEM;
  table->channels = c;
  table->count = count;
  return 0;
}

int speech_channel_open(SpeechChannelTable* table, uint64_t index, ChannelGroup* group, const SoundPlayParams* params,
                        int8_t base_volume, const float* level, uint64_t buffer_size) {
  if (!table || !table->channels || index >= table->count || !group || !params) return ZARN_EINVAL;
  if (table->channels[index]) return ZARN_EINVAL;
  if (table->closing) return ZARN_EBUSY;
  if (buffer_size > UINT64_MAX - SPEECH_CHANNEL_STATE_BYTES) return ZARN_EOVERFLOW;
  SpeechChannel* c = static_cast<SpeechChannel*>(calloc(1, sizeof(SpeechChannel)));
  if (!c) return ZARN_ENOMEM;
  // The caller's size excludes the stream's own records: a request of 0x20000 bytes allocates
  // 131072 + 6272 = 137344. The overflow test above keeps this sum from wrapping to a tiny buffer.
  c->buffer_size = buffer_size + SPEECH_CHANNEL_STATE_BYTES;
  c->buffer = calloc(1, c->buffer_size);
  if (!c->buffer) {
    free(c);
    return ZARN_ENOMEM;
  }
  c->group = group;
  c->channel_index = SPEECH_CHANNEL_UNOPENED;
  c->stream_index = -1;
  // An int8_t cannot exceed 127, so lifting negatives to 0 is enough to hold the 0..127 range.
  c->base_volume = base_volume < 0 ? 0 : base_volume;
  c->level = level;
  // The record enters the table before the stream is opened and stays there if that open fails.
  // The slot then refuses another open with 22 until speech_channel_close has freed the record.
  table->channels[index] = c;
  ChannelOpenResult r =
      channel_group_open_memory(group, params, SPEECH_CHANNEL_QUEUE, SPEECH_CHANNEL_FEED, c->buffer, c->buffer_size);
  c->channel_index = r.channel;
  c->stream_index = r.channel >= 0 ? r.channel : -1;
  return r.error;
}

int speech_channel_open_archive(SpeechChannelTable* table, uint64_t index, FileService* service, const char* path,
                                const uint32_t* priority) {
  SpeechChannel* c = entry(table, index);
  if (!c || !service || !path || !priority) return ZARN_EINVAL;
  if (c->closing || c->closed) return ZARN_EBUSY;
  if (c->archive_index || c->archive_path) return ZARN_EBUSY;
  uint32_t size = 0;
  FileStatus status = {};
  if (!file_service_query_size(service, nullptr, path, &size, &status)) {
    if (status.kind == FILE_STATUS_NOT_FOUND && status.code == 0) return 0;
    return status.code ? status.code : ZARN_EIO;
  }
  size_t length = strlen(path);
  if (length >= SPEECH_ARCHIVE_PATH_MAX) return ZARN_ENAMETOOLONG;
  char* copy = (char*)malloc(length + 1);
  SpeechArchiveIndex* archive = (SpeechArchiveIndex*)calloc(1, sizeof(SpeechArchiveIndex));
  // Both allocations are made before either is tested, so one check covers them; free accepts the
  // one that is null.
  if (!copy || !archive) {
    free(copy);
    free(archive);
    return ZARN_ENOMEM;
  }
  memcpy(copy, path, length + 1);
  // Path and index are bound as a pair: the index supplies a member's offset, and the path is the
  // file that speech_channel_queue then plays from. The copy spares the caller from keeping its
  // string.
  c->archive_path = copy;
  c->archive_index = archive;
  // A failed open stays bound; the channel's close closes it like an open one.
  return speech_archive_index_open(archive, service, path, *priority);
}

int speech_channel_queue(SpeechChannelTable* table, uint64_t index, const char* path, uint64_t offset, int32_t hold,
                         SpeechQueueItem* out) {
  if (!out) return ZARN_EINVAL;
  *out = SpeechQueueItem{-1, 0, 0};
  SpeechChannel* c = entry(table, index);
  // From here on each failure is both returned and stored in out->error, with item still -1, so a
  // caller may look at either.
  if (!c || !path) return out->error = ZARN_EINVAL;
  if (c->closing || c->closed) return out->error = ZARN_EBUSY;
  if (!has_stream(c)) return out->error = ZARN_EINVAL;
  const char* file = path;
  uint64_t start = offset;
  const SpeechArchiveIndex* archive = (const SpeechArchiveIndex*)c->archive_index;
  if (archive && c->archive_path) {
    const BigDirectoryEntry* member = speech_archive_index_find(archive, path);
    file = c->archive_path;
    // An offset inside the member becomes one inside the archive file: a member at 0x8000 queued
    // with offset 0x200 starts at 0x8200.
    start = (member ? member->offset : 0) + offset;
  }
  ChannelItemResult r = sound_channel_queue_file(c->group, (uint32_t)c->channel_index, file, start, hold);
  out->item = r.id >= 0 ? r.id : -1;
  out->error = r.error;
  // A valid id can come together with an error, so acceptance needs both tests.
  out->accepted = r.id >= 0 && r.error == 0;
  return r.error;
}

int speech_channel_retain(SpeechChannelTable* table, uint64_t index, SpeechChannel** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  SpeechChannel* c = entry(table, index);
  if (!c) return ZARN_EINVAL;
  return guarded(c, [&] {
    if (c->closing || c->closed) return (int)ZARN_EBUSY;
    // The highest count ever reached is 0xFFFFFFFE, because the all-ones value is reserved as the
    // full mark.
    if (c->refs == SPEECH_COUNT_FULL - 1) return (int)ZARN_EOVERFLOW;
    ++c->refs;
    *out = c;
    return 0;
  });
}

// For a closed record this still locks through channel->group, so the group and its engine must
// outlive the last reference. Whether this was the last one is decided under the lock, but the
// free waits until the lock is released. After a call that drops the last reference to a closed
// record, the pointer is dead.
int speech_channel_release_ref(SpeechChannel* channel) {
  if (!channel) return ZARN_EINVAL;
  int last = 0;
  int rc = guarded(channel, [&] {
    if (channel->refs == 0) return (int)ZARN_EINVAL;
    --channel->refs;
    last = channel->refs == 0 && channel->closed;
    return 0;
  });
  // The table let go of a closed record; its last reference frees it.
  if (last) free_record(channel);
  return rc;
}

int speech_channel_borrow(SpeechChannelTable* table, uint64_t index, SpeechHandle* handle) {
  SpeechChannel* c = entry(table, index);
  if (!c || !handle) return ZARN_EINVAL;
  return guarded(c, [&] {
    // The closing test and the count share one lock, so once closing is set no new borrow can slip
    // in and the count can only fall.
    if (c->closing || c->closed) return (int)ZARN_EBUSY;
    if (c->borrows == SPEECH_COUNT_FULL - 1) return (int)ZARN_EOVERFLOW;
    ++c->borrows;
    handle->channel = c;
    return 0;
  });
}

int speech_channel_return(SpeechChannel* channel) {
  if (!channel) return ZARN_EINVAL;
  return guarded(channel, [&] {
    if (channel->borrows == 0) return (int)ZARN_EINVAL;
    --channel->borrows;
    return 0;
  });
}

int speech_channel_item_query(SpeechChannel* channel, int32_t item, SpeechVoiceStatus* out) {
  if (!channel || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  // A missing or closed stream is an ordinary answer here: the call returns 0 and only the code
  // tells.
  if (!has_stream(channel) || channel->closed) {
    out->code = -8;
    return 0;
  }
  ChannelPositionResult r = sound_channel_query_position(channel->group, item);
  out->state = r.item.state;
  out->position_ms = (int32_t)r.item.position_ms;
  out->remaining_ms = (int32_t)r.item.remaining_ms;
  out->buffered_ms = (int32_t)r.item.buffered_ms;
  out->code = r.code;
  out->error = r.error;
  return r.error;
}

int speech_channel_stream_state(SpeechChannelTable* table, uint64_t index, SpeechStreamState* out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!table || !out || !table->channels || index >= table->count) return ZARN_EINVAL;
  SpeechChannel* c = table->channels[index];
  // An empty slot or a closed channel is reported as zeros with success, which leaves current_item
  // at 0 and not at -1; test queued before using the item.
  if (!c || !has_stream(c) || c->closed) return 0;
  ChannelStreamResult st = sound_channel_query_stream(c->group, (uint32_t)c->channel_index);
  out->error = st.error;
  if (st.error != 0) return st.error;
  out->queued = st.stream.active;
  out->current_item = st.stream.active ? st.stream.first_id : -1;
  if (st.stream.active) {
    ChannelPositionResult p = sound_channel_query_position(c->group, st.stream.first_id);
    out->error = p.error;
    out->position_ms = p.item.position_ms;
  }
  return out->error;
}

int speech_channel_item_state(SpeechChannelTable* table, uint64_t index, SpeechItemState* out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!out) return ZARN_EINVAL;
  // The stream query also validates table and index, which is why the slot can be read directly
  // afterwards. An idle stream returns early with the zeroed state.
  SpeechStreamState st{};
  int rc = speech_channel_stream_state(table, index, &st);
  if (rc != 0 || st.queued == 0) return rc;
  SpeechChannel* c = table->channels[index];
  ChannelPositionResult p = sound_channel_query_position(c->group, st.current_item);
  if (p.error != 0) return p.error;
  // The stream says 0 before the first data arrive: that item is still only queued.
  out->state = p.item.state == 0 ? 1 : p.item.state;
  out->position_ms = p.item.position_ms;
  out->remaining_ms = p.item.remaining_ms;
  // The total is derived from the two times: 1200 ms played and 800 ms left make 2000 ms.
  out->total_ms = p.item.position_ms + p.item.remaining_ms;
  return 0;
}

int speech_channel_set_base_volume(SpeechChannel* channel, int32_t volume) {
  if (!channel) return ZARN_EINVAL;
  // Stored without a clamp, since speech_channel_volume clamps the product. The stream hears of it
  // only through speech_channels_refresh, and a volume already pending there is sent first.
  channel->base_volume = volume;
  return 0;
}

int speech_channel_set_pan(SpeechChannel* channel, int32_t pan, int32_t second, int32_t* done) {
  if (!channel || !done) return ZARN_EINVAL;
  *done = 0;
  if (!has_stream(channel)) return ZARN_EINVAL;
  SoundResult r = sound_channel_set_pan(channel->group, (uint32_t)channel->channel_index, (int16_t)pan, second);
  *done = r.done;
  return r.error;
}

int speech_channel_set_pitch(SpeechChannel* channel, int32_t pitch, int32_t* done) {
  if (!channel || !done) return ZARN_EINVAL;
  *done = 0;
  if (!has_stream(channel)) return ZARN_EINVAL;
  SoundResult r = sound_channel_set_pitch(channel->group, (uint32_t)channel->channel_index, (uint32_t)pitch);
  *done = r.done;
  return r.error;
}

int speech_channel_stop_step(SpeechChannel* channel, int32_t* done) {
  if (!channel || !done) return ZARN_EINVAL;
  *done = 0;
  if (channel->closed || !has_stream(channel)) {
    *done = 1;
    return 0;
  }
  ChannelReleaseResult r{};
  int rc = sound_channel_release(channel->group, (uint32_t)channel->channel_index, &r, 0);
  // Busy is progress, not failure: the call returns 0 with *done still 0, and the caller steps
  // again.
  if (rc == ZARN_EBUSY) return 0;
  if (rc != 0) return rc;
  *done = 1;
  return 0;
}

int speech_channel_set_level(SpeechChannelTable* table, uint64_t index, const float* level) {
  SpeechChannel* c = entry(table, index);
  if (!c) return ZARN_EINVAL;
  // The pointer itself is kept and read by later refreshes, so the float must stay valid while it
  // is set here. Null takes the channel out of the volume refresh.
  c->level = level;
  return 0;
}

int speech_channel_mark_closing(SpeechChannelTable* table, uint64_t index, int32_t* borrowed) {
  if (!borrowed) return ZARN_EINVAL;
  *borrowed = 0;
  SpeechChannel* c = entry(table, index);
  if (!c) return ZARN_EINVAL;
  return guarded(c, [&] {
    // The mark stays set even when 16 is returned, so new borrows are refused while the existing
    // ones drain.
    c->closing = 1;
    if (c->borrows) {
      *borrowed = 1;
      return (int)ZARN_EBUSY;
    }
    return 0;
  });
}

int speech_channel_close(SpeechChannelTable* table, uint64_t index, SpeechChannelStep* out) {
  if (!table || !out || !table->channels || index >= table->count) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  // A refresh step in progress may be using the record this call would free.
  if (table->refresh_busy) return ZARN_EBUSY;
  SpeechChannel* c = table->channels[index];
  if (!c) {
    out->done = 1;
    return 0;
  }
  int rc = guarded(c, [&] {
    if (c->borrows || c->close_running) return (int)ZARN_EBUSY;
    // Keeps a second close out while this one works outside the lock. Each early return below must
    // clear it again, or no later call could finish the close; closing stays set on those paths.
    c->close_running = 1;
    c->closing = 1;
    return 0;
  });
  if (rc != 0) return rc;
  if (has_stream(c)) {
    ChannelReleaseResult r{};
    int s = sound_channel_release(c->group, (uint32_t)c->channel_index, &r, 1);
    // The release is unfinished when it is busy, or when it succeeded without releasing anything
    // and without reporting code -8. Any other error is latched below and the stream is given up,
    // so a failure does not block the teardown.
    if (s == ZARN_EBUSY || (s == 0 && !r.released && r.none != -8)) {
      c->close_running = 0;
      return ZARN_EBUSY;
    }
    latch(&c->first_error, &c->second_error, s);
    c->channel_index = SPEECH_CHANNEL_UNOPENED;
    c->stream_index = -1;
  }
  if (c->archive_index) {
    SpeechArchiveIndex* archive = (SpeechArchiveIndex*)c->archive_index;
    // The index is closed only if it was bound to a service; otherwise there is just its memory to
    // free.
    if (archive->service) {
      SpeechIndexCloseStatus s = {};
      int closed = speech_archive_index_close(archive, &s);
      if (!s.done) {
        c->close_running = 0;
        return closed ? closed : ZARN_EBUSY;
      }
      latch(&c->first_error, &c->second_error, s.error);
      latch(&c->first_error, &c->second_error, s.second_error);
    }
    free(archive);
    c->archive_index = nullptr;
  }
  // Copied out now because the record may be freed before this function returns.
  out->first_error = c->first_error;
  out->second_error = c->second_error;
  free(c->buffer);
  c->buffer = nullptr;
  free(c->archive_path);
  c->archive_path = nullptr;
  table->channels[index] = nullptr;
  int last = 0;
  // Setting closed and reading refs under one lock makes exactly one side free the record: this
  // call when refs is 0, otherwise the speech_channel_release_ref that drops the last one.
  guarded(c, [&] {
    c->closed = 1;
    c->close_running = 0;
    last = c->refs == 0;
    return 0;
  });
  if (last) free_record(c);
  out->done = 1;
  return 0;
}

int speech_channels_refresh(SpeechChannelTable* table, SpeechChannelStep* out) {
  if (!table || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (table->closing || table->refresh_busy || table->stop_started) return ZARN_EBUSY;
  // An earlier failure is sticky: later frames return it at once, with done left at 0 and no
  // channel touched.
  if (table->refresh_error) return table->refresh_error;
  table->refresh_busy = 1;
  // A walk left unfinished by the previous frame resumes at its cursor; only a new walk starts at
  // 0.
  if (!table->refresh_active) {
    table->refresh_active = 1;
    table->refresh_cursor = 0;
  }
  int pending = 0;
  while (table->channels && table->refresh_cursor < table->count) {
    SpeechChannel* c = table->channels[table->refresh_cursor];
    if (!c) {
      ++table->refresh_cursor;
      continue;
    }
    // A request of 121 stops the stream and 120 does not. The request is cleared once the release
    // succeeds, and a channel handled here gets no volume in this walk.
    if (c->stop_request > SPEECH_CHANNEL_STOP_REQUEST) {
      if (c->channel_index < 0) {
        c->stop_request = 0;
        ++table->refresh_cursor;
        continue;
      }
      ChannelReleaseResult r{};
      int s = sound_channel_release(c->group, (uint32_t)c->channel_index, &r, 0);
      if (s != 0 && s != ZARN_EBUSY) table->stop_pending = 1;
      if (s == 0) {
        c->stop_request = 0;
        table->stop_pending = 0;
        ++table->refresh_cursor;
        continue;
      }
      if (s != ZARN_EBUSY) latch(&table->refresh_error, &table->refresh_second_error, s);
      pending = 1;
      break;
    }
    if (!c->level || !has_stream(c)) {
      ++table->refresh_cursor;
      continue;
    }
    // The volume is computed once per visit and kept across retries, so a level that changes while
    // the stream is busy takes effect on the next walk.
    if (!c->volume_pending) {
      c->volume = speech_channel_volume(c->base_volume, *c->level);
      c->volume_pending = 1;
    }
    SoundResult r = sound_channel_set_volume(c->group, (uint32_t)c->channel_index, (int8_t)c->volume);
    // A channel busy with another operation takes the volume on a later frame.
    int retry = r.error == ZARN_EBUSY || r.error == ZARN_EAGAIN || (r.error == 0 && !r.done);
    if (!retry && r.error != 0) latch(&table->refresh_error, &table->refresh_second_error, r.error);
    if (retry) {
      // The walk halts on this channel, so those after it get no new volume until this one has
      // accepted its own.
      pending = 1;
      break;
    }
    c->volume_pending = 0;
    ++table->refresh_cursor;
  }
  table->refresh_busy = 0;
  // A pending step returns with refresh_active and the cursor intact. A latched error instead ends
  // the walk and is reported with done set.
  if (pending && table->refresh_error == 0) return ZARN_EBUSY;
  table->refresh_active = 0;
  table->refresh_cursor = 0;
  out->done = 1;
  out->first_error = table->refresh_error;
  out->second_error = table->refresh_second_error;
  return table->refresh_error;
}

// With no walk under way this just clears the walk's state and hands over the latched errors. The
// errors travel in out; the return value stays 0 once done.
int speech_channels_refresh_end(SpeechChannelTable* table, SpeechChannelStep* out) {
  if (!table || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  SpeechChannel* c = table->refresh_active ? entry(table, table->refresh_cursor) : nullptr;
  if (c && table->stop_pending && has_stream(c)) {
    if (!table->stop_started) {
      ChannelStopResult st = sound_channel_stop(c->group, (uint32_t)c->channel_index, 1);
      latch(&table->refresh_error, &table->refresh_second_error, st.first_error);
      table->stop_started = 1;
    }
    ChannelReleaseResult r{};
    int rc = sound_channel_release(c->group, (uint32_t)c->channel_index, &r, 1);
    if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return ZARN_EBUSY;
    latch(&table->refresh_error, &table->refresh_second_error, rc);
    c->stop_request = 0;
  }
  table->stop_pending = 0;
  table->stop_started = 0;
  table->refresh_active = 0;
  table->refresh_cursor = 0;
  out->done = 1;
  out->first_error = table->refresh_error;
  out->second_error = table->refresh_second_error;
  return 0;
}

int speech_channels_close_all(SpeechChannelTable* table, SpeechChannelStep* out) {
  if (!table || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (table->close_busy || table->refresh_busy) return ZARN_EBUSY;
  // Set for good, so no channel can be opened and no refresh started while the teardown is spread
  // over several calls.
  table->closing = 1;
  table->close_busy = 1;
  int rc = 0;
  if (table->refresh_active) {
    SpeechChannelStep end{};
    rc = speech_channels_refresh_end(table, &end);
  }
  // The cursor moves on only when a channel is fully closed, so the next call takes up the same
  // channel again. Empty slots count as closed at once.
  while (rc == 0 && table->channels && table->close_cursor < table->count) {
    SpeechChannelStep one{};
    rc = speech_channel_close(table, table->close_cursor, &one);
    if (rc == 0 && one.done) {
      latch(&table->close_error, &table->close_second_error, one.first_error);
      ++table->close_cursor;
    } else if (rc != 0 && rc != ZARN_EBUSY) {
      latch(&table->close_error, &table->close_second_error, rc);
    }
  }
  table->close_busy = 0;
  if (rc != 0) return rc;
  // Reached only after every slot was closed. Clearing the pointer lets later calls see a table
  // without channels.
  free(table->channels);
  table->channels = nullptr;
  table->count = 0;
  table->close_cursor = 0;
  out->done = 1;
  out->first_error = table->close_error;
  out->second_error = table->close_second_error;
  return 0;
}
