/*
 * Reads the crowd's inf file into three groups of bend values and a set of decoded event
 * sequences, which a player borrows while it plays them. A load claims the config under the sound
 * engine lock, reads the files without it, then takes the lock again to publish the set as loaded.
 * The [GLOBAL] section is read first and the named one second, so the named section overwrites
 * numbers and appends paths. Retirement waits until no borrow is left, then walks a saved cursor
 * over the slots, so a step that could not finish is resumed by calling again.
 */
#include "audio/game/world/crowd_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/inf_tokenizer.h"
#include "audio/engine/voice/sound_engine.h"
#include "files/file_service.h"
#include "host/common/status.h"

namespace {

// The key names of one group, in the order they are compared.
const char* const kKeys[] = {"TRICK", "FALL", "ANTICIPATE", "ATTACK", "DECAY", "MAXBEND"};
// Splits a group's keys by their index: 0 to 2 name sequence paths and are also the list number, 3
// to 5 hold numbers.
constexpr uint32_t KEY_PATHS = 3;
constexpr uint32_t KEYS_PER_GROUP = 6;
constexpr uint32_t KEY_NAMES = CROWD_GROUPS * KEYS_PER_GROUP;

// Falls back to 5 when the file recorded no error, so a failed load is not returned as 0.
int file_error(const AssetFile* f) {
  if (f->status.code) return f->status.code;
  if (f->last_error) return f->last_error;
  return ZARN_EIO;
}

void latch(int32_t* slot, int rc) {
  if (rc && !*slot) *slot = rc;
}

// Frees the file's bytes and closes a handle left open: 0 when released; the file's error,
// or 5, when the release failed or has not finished; *status the release's own error.
int release_file(AssetFile* f, FileService* files, int32_t* status) {
  // A slot that holds neither bytes nor a handle passes at once, which lets retirement visit
  // unused slots too.
  if (!f->data && !f->handle) return 0;
  if (!files) return ZARN_EIO;
  AssetReleaseResult result = {};
  int rc = asset_file_release_status(f, files, &result);
  if (rc) return rc;
  if (!result.done) return ZARN_EIO;
  if (status) *status = result.error;
  return 0;
}

// True for a status with two data bytes after it. Counting the wait byte, 0x93 makes a 4-byte
// event and 0xC5 a 3-byte one.
int four_bytes(uint8_t status) {
  return (status >= 0x80 && status <= 0x9F) || (status >= 0xB0 && status <= 0xBF) ||
         (status >= 0xE0 && status <= 0xEF);
}

void config_reset(CrowdSoundConfig* c) {
  SoundEngine* lock = c->lock;
  c->files = nullptr;
  c->priority = 0;
  c->file = AssetFile{};
  for (uint32_t g = 0; g < CROWD_GROUPS; ++g) c->groups[g] = CrowdGroupConfig{};
  for (uint32_t g = 0; g < MIDX_SET_GROUPS; ++g) {
    for (uint32_t i = 0; i < MIDX_GROUP_SEQUENCES; ++i) c->set.groups[g][i] = MidxSequence{};
    c->set.group_counts[g] = 0;
  }
  c->set.references.store(0);
  c->set.loaded = 0;
  c->set.retiring = 0;
  c->started = 0;
  c->retire_cursor = 0;
  c->latched_error = 0;
  c->retire_result = StepResult{};
  c->lock = lock;
}

// One path key: the sequence into the list's next slot, or nothing for a missing file.
int load_sequence(CrowdSoundConfig* c, uint32_t group, uint32_t list, const char* path) {
  // Group 1, list 2 is set group 1 x 3 + 2 = 5.
  uint32_t index = group * CROWD_LISTS + list;
  uint32_t n = c->set.group_counts[index];
  // A sixth path for a list is ignored without an error.
  if (n >= CROWD_LIST_SEQUENCES) return 0;
  AssetFile* f = &c->groups[group].lists[list][n].file;
  bool ran = asset_file_load_lenient(f, c->files, path, c->priority);
  // The count stays as it was, so the next path of this list takes the same slot.
  if (f->status.kind == FILE_STATUS_NOT_FOUND && f->status.code == 0) {
    int32_t ignored = 0;
    return release_file(f, c->files, &ignored);
  }
  if (!ran) return f->last_error ? f->last_error : ZARN_EIO;
  if (f->status.kind != FILE_STATUS_OK || !f->data || f->read_status.transferred != f->size) return file_error(f);
  CrowdSequenceEvent* events = nullptr;
  uint64_t count = 0;
  int rc = crowd_sequence_decode(f->data, f->size, &events, &count);
  // The file's bytes stay in the slot on this error; retirement releases them, since it visits
  // slots whether or not they are counted.
  if (rc) return rc;
  int32_t ignored = 0;
  rc = release_file(f, c->files, &ignored);
  if (rc) {
    // The events are not in the set yet, so nothing else would free them.
    free(events);
    return rc;
  }
  // The entry is filled before the count goes up, so a counted slot has its events.
  c->set.groups[index][n].events = events;
  c->set.groups[index][n].count = count;
  c->set.group_counts[index] = n + 1;
  return 0;
}

}  // namespace

// Works in two passes: the first checks each event's length and counts up to the end event, the
// second fills the array without further bounds checks.
int crowd_sequence_decode(const uint8_t* data, uint64_t size, CrowdSequenceEvent** events, uint64_t* count) {
  if (!data || !events || !count) return ZARN_EINVAL;
  *events = nullptr;
  *count = 0;
  uint64_t header = 0;
  if (size >= 2 && data[0] == 'M' && data[1] == 'D') {
    if (size < 8) return ZARN_EINVAL;
    header = 8;
  } else if (size >= 4 && memcmp(data, "MIDx", 4) == 0) {
    header = 4;
  }
  // The header branches made sure that size is at least header, so the subtraction cannot wrap.
  if (size - header < 3) return ZARN_EINVAL;
  uint64_t n = 0;
  uint64_t at = header;
  int ended = 0;
  while (size - at >= 3) {
    uint8_t status = data[at + 1];
    uint64_t length = four_bytes(status) ? 4 : 3;
    if (size - at < length) return ZARN_EINVAL;
    // Reading the fourth byte is within bounds: a 0xBn status has length 4, and that length was
    // checked just above.
    if ((status & 0xF0) == 0xB0 && data[at + 2] == 10 && data[at + 3] >= 0x80) return ZARN_ENOTSUP;
    ++n;
    // The end event is counted and decoded like the others, so n is at least 1 at the allocation.
    // Bytes after it are ignored.
    if (status >= 0xF0 && data[at + 2] == 0x2F) {
      ended = 1;
      break;
    }
    at += length;
  }
  if (!ended) return ZARN_EINVAL;
  if (n > SIZE_MAX / sizeof(CrowdSequenceEvent)) return ZARN_EINVAL;
  CrowdSequenceEvent* out = (CrowdSequenceEvent*)malloc((size_t)n * sizeof(CrowdSequenceEvent));
  if (!out) return ZARN_ENOMEM;
  at = header;
  for (uint64_t i = 0; i < n; ++i) {
    // The bytes 10 93 3C 64 (hex) give wait 16, status 0x90, channel 3, d1 60, d2 100 and a last
    // byte of 1.
    uint8_t status = data[at + 1];
    int four = four_bytes(status);
    CrowdSequenceEvent* e = &out[i];
    e->wait = data[at];
    e->status = (uint8_t)(status & 0xF0);
    e->channel = (uint8_t)(status & 0x0F);
    e->d1 = data[at + 2];
    e->d2 = four ? data[at + 3] : 0;
    e->unused = four ? 1 : 0;
    at += four ? 4 : 3;
  }
  *events = out;
  *count = n;
  return 0;
}

int crowd_config_read_section(CrowdSoundConfig* c, const char* section) {
  if (!c || !section) return ZARN_EINVAL;
  if (!c->file.data) return 0;
  InfTokenizer t;
  // The tokenizer starts at the top of the file on each call, so the order of the sections in the
  // file does not matter.
  inf_tokenizer_init(&t, (const char*)c->file.data, c->file.size);
  for (;;) {
    const char* name = nullptr;
    uint32_t length = 0;
    int found = inf_next_section(&t, &name, &length);
    if (found < 0) return ZARN_EINVAL;
    if (found == 0) return 0;
    if (inf_key_equals(name, length, section)) break;
  }
  char names[KEY_NAMES][CROWD_KEY_MAX + 1];
  // Builds TRICK1 to MAXBEND3. Index 7 is FALL2, which the division below turns back into group 1,
  // key 1.
  for (uint32_t g = 0; g < CROWD_GROUPS; ++g)
    for (uint32_t k = 0; k < KEYS_PER_GROUP; ++k)
      snprintf(names[g * KEYS_PER_GROUP + k], sizeof names[0], "%s%u", kKeys[k], g + 1);
  char path[CROWD_PATH_MAX + 1];
  for (;;) {
    const char* key = nullptr;
    uint32_t length = 0;
    if (!inf_next_key(&t, &key, &length)) return 0;
    uint32_t match = KEY_NAMES;
    for (uint32_t i = 0; i < match; ++i) {
      if (inf_key_equals(key, length, names[i])) {
        match = i;
        break;
      }
    }
    if (match == KEY_NAMES) continue;
    uint32_t group = match / KEYS_PER_GROUP;
    uint32_t k = match % KEYS_PER_GROUP;
    if (k >= KEY_PATHS) {
      float value = 0.0f;
      int rc = inf_read_float(&t, &value);
      if (rc) return rc;
      CrowdGroupConfig* g = &c->groups[group];
      (k == 3 ? g->attack : k == 4 ? g->decay : g->max_bend) = value;
      continue;
    }
    int rc = inf_read_string(&t, path, sizeof path);
    if (rc) return rc;
    rc = load_sequence(c, group, k, path);
    if (rc) return rc;
  }
}

int crowd_config_load(CrowdSoundConfig* c, FileService* files, int32_t priority, const char* section,
                      SoundEngine* lock) {
  if (!c || !files || !section || !lock) return ZARN_EINVAL;
  int rc = sound_engine_lock(lock);
  if (rc) return rc;
  // A refusal here changes nothing and is not latched, so it leaves the load that owns the config
  // undisturbed.
  if (c->started || c->set.retiring || (c->lock && c->lock != lock)) {
    sound_engine_unlock(lock);
    return ZARN_EBUSY;
  }
  c->lock = lock;
  c->files = files;
  c->priority = priority;
  // Set before any file is touched: it refuses a second load and tells retirement that there may
  // be something to release, even after a failed load.
  c->started = 1;
  rc = sound_engine_unlock(lock);
  if (rc) {
    latch(&c->latched_error, rc);
    return rc;
  }
  AssetFile* f = &c->file;
  if (!asset_file_load_lenient(f, files, CROWD_CONFIG_PATH, priority)) {
    rc = f->last_error ? f->last_error : ZARN_EIO;
  } else if (f->status.kind != FILE_STATUS_OK || !f->data || f->read_status.transferred != f->size) {
    rc = file_error(f);
  }
  if (rc == 0) rc = crowd_config_read_section(c, "GLOBAL");
  if (rc == 0) rc = crowd_config_read_section(c, section);
  if (rc == 0) {
    rc = sound_engine_lock(lock);
    if (rc == 0) {
      // A retirement that began during the file reads wins: the set is then not marked loaded, and
      // 16 is returned ahead of an unlock error.
      int busy = c->set.retiring ? ZARN_EBUSY : 0;
      if (!busy) c->set.loaded = 1;
      int unlocked = sound_engine_unlock(lock);
      rc = busy ? busy : unlocked;
    }
  }
  latch(&c->latched_error, rc);
  return rc;
}

// Takes a count on the set; retirement frees nothing while that count is above zero.
int crowd_config_borrow(CrowdSoundConfig* c) { return c ? midx_set_retain(&c->set) : 0; }

int crowd_config_return(CrowdSoundConfig* c) { return c ? midx_set_release(&c->set) : ZARN_EINVAL; }

int crowd_config_retire(CrowdSoundConfig* c, StepResult* out) {
  if (out) *out = StepResult{};
  if (!c || !out) return ZARN_EINVAL;
  *out = c->retire_result;
  out->done = 0;
  // No lock was ever bound, so no load got as far as opening a file.
  if (!c->lock) {
    if (c->started) return ZARN_EINVAL;
    out->done = 1;
    return 0;
  }
  int rc = sound_engine_lock(c->lock);
  if (rc) return rc;
  if (!c->started) {
    out->done = 1;
    out->error2 = sound_engine_unlock(c->lock);
    return 0;
  }
  // Done on the first call only. The load's latched error becomes the result's first error, and
  // release errors gather in the second.
  if (!c->set.retiring) {
    c->set.retiring = 1;
    c->retire_result.error = c->latched_error;
  }
  uint32_t borrowed = c->set.references.load();
  rc = sound_engine_unlock(c->lock);
  if (rc) {
    latch(&c->retire_result.error2, rc);
    *out = c->retire_result;
    out->done = 0;
    return rc;
  }
  if (borrowed > 0) return ZARN_EBUSY;
  while (c->retire_cursor < CROWD_RETIRE_SLOTS) {
    // Each group has 15 slots, 3 lists of 5. Cursor 37 is group 2, list 1, slot 2. The cursor
    // moves on only after the slot is released, so a retry resumes at the slot that failed.
    uint32_t cursor = c->retire_cursor;
    uint32_t group = cursor / 15;
    uint32_t list = (cursor % 15) / 5;
    uint32_t slot = cursor % 5;
    int32_t status = 0;
    rc = release_file(&c->groups[group].lists[list][slot].file, c->files, &status);
    latch(&c->retire_result.error2, status);
    if (rc) {
      *out = c->retire_result;
      out->done = 0;
      return rc;
    }
    MidxSequence* s = &c->set.groups[group * CROWD_LISTS + list][slot];
    free((void*)s->events);
    s->events = nullptr;
    s->count = 0;
    ++c->retire_cursor;
  }
  if (c->retire_cursor == CROWD_RETIRE_SLOTS) {
    int32_t status = 0;
    rc = release_file(&c->file, c->files, &status);
    latch(&c->retire_result.error2, status);
    if (rc) {
      *out = c->retire_result;
      out->done = 0;
      return rc;
    }
    // Past 45 the files are done, so a retry after a failed lock below does not release them
    // again.
    c->retire_cursor = CROWD_RETIRE_SLOTS + 1;
  }
  rc = sound_engine_lock(c->lock);
  if (rc) return rc;
  *out = c->retire_result;
  out->done = 1;
  // The result was copied out above because the reset clears it along with the rest of the config.
  SoundEngine* lock = c->lock;
  config_reset(c);
  rc = sound_engine_unlock(lock);
  return rc && !out->error2 ? rc : 0;
}
