/*
 * Reads the playlist and mix configuration into a sound system's SoundConfig record and applies
 * the starting bus gains. Each reader loads its whole file through config_read into its own
 * SoundInfReader, runs an InfTokenizer over that text and frees the text once parsing has
 * succeeded; an error return leaves it with the reader. The names have to be read before a
 * playlist is selected, because sound_playlist_select checks its index against playlist_count and
 * takes the name from that list. File calls go through one replaceable table shared by the whole
 * process.
 */
#include "audio/game/sound_config.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/mix_buses.h"
#include "audio/engine/stream/inf_tokenizer.h"
#include "audio/game/sound_system.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// The table is held by pointer and not copied, so it must stay alive until another one, or null,
// replaces it.
std::atomic<const SoundConfigFileOps*> g_file_ops{nullptr};

bool query_size(FileService* service, const char* path, uint32_t* size, FileStatus* status) {
  // One load serves both the test and the call: a second load could return another table, or null,
  // if an install came between them.
  const SoundConfigFileOps* ops = g_file_ops.load();
  if (ops && ops->query_size) return ops->query_size(ops->user, service, path, size, status);
  return file_service_query_size(service, nullptr, path, size, status);
}

bool read_min_sync(FileService* service, const char* path, void* buffer, uint64_t size, int32_t priority,
                   FileHandle** handle, FileStatus* status) {
  const SoundConfigFileOps* ops = g_file_ops.load();
  if (ops && ops->read_min_sync)
    return ops->read_min_sync(ops->user, service, path, buffer, size, size, priority, handle, status);
  // The size goes in twice, as the buffer's size and as the minimum, which asks for the whole
  // file. config_read puts its ending zero at text[size] and relies on the bytes before it being
  // filled.
  return file_service_read_min_sync(service, path, buffer, size, size, priority, handle, status);
}

// A failure whose code is 0 would read as ZARN_OK to the caller, so the fallback takes its place.
int status_code_or(const FileStatus& status, int fallback) { return status.code ? status.code : fallback; }

// A configuration file that is missing, empty or cannot be read: its one line.
int read_failure(const char* path, int rc) {
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SOUND_CONFIG_READ_FAILURE path=%s error=%d", path, rc);
  return rc;
}

// The common read: the whole file into the reader's text with a zero after it; the text
// ends at the first zero byte it holds.
int config_read(SoundInfReader* r, FileService* files, const int32_t* read_priority, const char* path) {
  r->file_service = files;
  uint32_t size = 0;
  FileStatus status = {};
  bool found = query_size(files, path, &size, &status);
  if (!found || size == 0) {
    if (status.code) return read_failure(path, status.code);
    // With no code to pass on, the kind decides. An empty file comes here with kind OK and gets
    // the same ZARN_ENODATA as a missing one.
    int32_t kind = status.kind;
    return read_failure(path, kind == FILE_STATUS_OK || kind == FILE_STATUS_NOT_FOUND || kind == FILE_STATUS_READ_FAILED
                                  ? ZARN_ENODATA
                                  : ZARN_EIO);
  }
  int32_t priority = *read_priority;
  if (size > SOUND_CONFIG_SIZE_MAX || priority < 1 || priority > 255) return ZARN_EINVAL;
  r->read_priority = priority;
  char* text = static_cast<char*>(malloc((size_t)size + 1));
  if (!text) return ZARN_ENOMEM;
  // Held by the reader from here: a failed read keeps it until the teardown.
  r->text.text = text;
  // The length stays 0 until the read has succeeded, so text kept after a failed read does not
  // pass for content.
  r->text.length = 0;
  r->text.file_service = files;
  r->text.file_priority = priority;
  FileStatus read_status = {};
  bool ok = read_min_sync(files, path, text, size, priority, &r->text.file_handle, &read_status);
  r->text.status = read_status;
  if (!ok) return read_failure(path, status_code_or(read_status, ZARN_EIO));
  text[size] = 0;
  // With 10 bytes read and a zero at index 4, the length is 4 and the tokenizer is given those 4
  // bytes.
  r->text.length = strnlen(text, size);
  return ZARN_OK;
}

// The three readers call this on their success path alone; sound_playlist_select takes text still
// held by songs_reader as a reason to refuse.
void config_text_free(SoundInfReader* r) {
  inf_text_free(&r->text);
  r->job = nullptr;
}

// A section name into a zero-ended buffer of capacity bytes: 34 when it does not fit.
int section_name(const char* name, uint32_t length, char* out, uint32_t capacity) {
  // Equal is already too long because the ending zero needs a byte: a capacity of 20 takes 19
  // characters.
  if (length >= capacity) return ZARN_ERANGE;
  memcpy(out, name, length);
  out[length] = 0;
  return ZARN_OK;
}

struct MixKey {
  const char* name;
  uint32_t field;  // SOUND_MIX_LEVELS: TIME
};

const MixKey kMixKeys[] = {
    {"MUSIC", SOUND_MIX_MUSIC},         {"DJ", SOUND_MIX_DJ},
    {"PA", SOUND_MIX_PA},               {"CHARACTER", SOUND_MIX_CHARACTER},
    {"BOARD", SOUND_MIX_BOARD},         {"COLLISION", SOUND_MIX_COLLISION},
    {"AMBIENT", SOUND_MIX_AMBIENT},     {"ARCADESFX", SOUND_MIX_ARCADESFX},
    {"ARCADESPEECH", SOUND_MIX_ARCADESPEECH}, {"TIME", SOUND_MIX_LEVELS},
};

// The songs of the section at the cursor: each SONG value marks the first catalogue entry
// whose name holds it.
int read_songs(SoundConfig* c, const MusicLibrary* library, InfTokenizer* t) {
  const char* word;
  uint32_t length;
  while (inf_next_key(t, &word, &length)) {
    if (!inf_key_equals(word, length, "SONG")) continue;
    char song[SOUND_SONG_NAME_MAX + 1];
    int rc = inf_read_string(t, song, sizeof song);
    if (rc != 0) return rc;
    // The value is read before this test, so a bad value still fails the read after the song
    // limit; good ones past it are passed over.
    if (c->playlist_song_count >= SOUND_SONGS_MAX) continue;
    // song_mask has 64 bits and the shift below needs i under 64, so MUSIC_SONGS_MAX must not
    // exceed 64.
    uint64_t count = library->song_count < (uint64_t)MUSIC_SONGS_MAX ? library->song_count : (uint64_t)MUSIC_SONGS_MAX;
    for (uint64_t i = 0; i < count; ++i) {
      const MusicSong& entry = library->songs[i];
      // The match is by substring and case, and catalogue order decides: "Night" takes entry 3
      // "Night Ride" and not entry 7 "Late Night".
      if (!strstr(entry.name, song)) continue;
      c->song_mask |= 1ull << i;
      ++c->playlist_song_count;
      for (uint32_t k = 0; k < SOUND_SONG_CATEGORIES; ++k) {
        if (entry.category[k]) ++c->category_counts[k];
      }
      break;
    }
  }
  return ZARN_OK;
}

}  // namespace

const SoundConfigFileOps* sound_config_file_ops_install(const SoundConfigFileOps* ops) {
  return g_file_ops.exchange(ops);
}

const SoundConfigFileOps* sound_config_file_ops(void) { return g_file_ops.load(); }

int sound_bus_defaults_apply(MixBuses* mix) {
  static const uint32_t kBuses[] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10};
  if (!mix) return ZARN_EINVAL;
  for (uint32_t bus : kBuses) {
    // Stops at the first failure: buses earlier in the list keep the new gain, and 9 and 10 are
    // not linked.
    int rc = sound_mix_set_bus_gain(mix, bus, 0.90909094f);
    if (rc != 0) return rc;
  }
  return sound_mix_link_buses9_10(mix, 1);
}

int sound_playlist_names_read(SoundSystem* system, FileService* files, const int32_t* read_priority) {
  if (!system || !files || !read_priority) return ZARN_EINVAL;
  SoundConfig* c = &system->config;
  SoundInfReader* r = &c->names_reader;
  uint32_t size = 0;
  FileStatus status = {};
  // Asked ahead of config_read, which would turn a missing file into ZARN_ENODATA. A file that
  // exists but is empty passes here and does get that error.
  if (!query_size(files, SOUND_PLAYLIST_PATH, &size, &status)) {
    // No playlist.inf: no playlists.
    if (!status.code && (status.kind == FILE_STATUS_NOT_FOUND || status.kind == FILE_STATUS_READ_FAILED))
      return ZARN_OK;
    return read_failure(SOUND_PLAYLIST_PATH, status_code_or(status, ZARN_EIO));
  }
  int rc = config_read(r, files, read_priority, SOUND_PLAYLIST_PATH);
  if (rc != 0) return rc;
  InfTokenizer t;
  inf_tokenizer_init(&t, r->text.text, r->text.length);
  c->playlist_count = 0;
  // Sections past the twentieth are left unread without an error. A name is counted after it has
  // been copied, so one that is too long stays outside playlist_count.
  while (c->playlist_count < SOUND_PLAYLISTS) {
    const char* name;
    uint32_t length;
    int found = inf_next_section(&t, &name, &length);
    if (found < 0) return ZARN_EINVAL;
    if (found == 0) break;
    rc = section_name(name, length, c->playlist_names[c->playlist_count], SOUND_PLAYLIST_NAME_MAX + 1);
    if (rc != 0) return rc;
    ++c->playlist_count;
  }
  config_text_free(r);
  return ZARN_OK;
}

int sound_playlist_songs_read(SoundSystem* system, FileService* files, const int32_t* read_priority,
                              const char* name) {
  if (!system || !files || !read_priority || !name) return ZARN_EINVAL;
  SoundConfig* c = &system->config;
  SoundInfReader* r = &c->songs_reader;
  // Cleared before the read, so a failure leaves these empty or partly filled, while enabled_songs
  // keeps the previous playlist until the end.
  c->song_mask = 0;
  c->playlist_song_count = 0;
  memset(c->category_counts, 0, sizeof c->category_counts);
  int rc = config_read(r, files, read_priority, SOUND_PLAYLIST_PATH);
  if (rc != 0) return rc;
  InfTokenizer t;
  inf_tokenizer_init(&t, r->text.text, r->text.length);
  for (;;) {
    const char* section;
    uint32_t length;
    int found = inf_next_section(&t, &section, &length);
    if (found < 0) return ZARN_EINVAL;
    if (found == 0) break;
    char text[SOUND_PLAYLIST_SECTION_MAX + 1];
    rc = section_name(section, length, text, sizeof text);
    if (rc != 0) return rc;
    if (!strstr(text, name) && !strstr(name, text)) continue;
    rc = read_songs(c, &system->music.library, &t);
    if (rc != 0) return rc;
    break;
  }
  // This comparison is exact, unlike the section match above. Asked for "Rock" with only "Rock 2"
  // in the list, the songs come from that section but the index is 20.
  uint32_t index = SOUND_PLAYLISTS;
  for (uint32_t i = 0; i < SOUND_PLAYLISTS; ++i) {
    if (strcmp(c->playlist_names[i], name) == 0) {
      index = i;
      break;
    }
  }
  c->playlist_index = index;
  c->enabled_songs = c->song_mask;
  config_text_free(r);
  return ZARN_OK;
}

int sound_mix_groups_read(SoundSystem* system, FileService* files, const int32_t* read_priority) {
  if (!system || !files || !read_priority) return ZARN_EINVAL;
  SoundConfig* c = &system->config;
  SoundInfReader* r = &c->mix_reader;
  // Defaults go in before the file is opened, so a failed read, a section not present and a key
  // not given all leave level 100 and time 0.
  for (SoundMixGroup& g : c->mix_groups) {
    for (int32_t& level : g.level) level = SOUND_MIX_GROUP_LEVEL_DEFAULT;
    g.time = 0.0f;
  }
  int rc = config_read(r, files, read_priority, SOUND_MIX_PATH);
  if (rc != 0) return rc;
  InfTokenizer t;
  inf_tokenizer_init(&t, r->text.text, r->text.length);
  c->mix_group_count = 0;
  int found = 0;
  while (c->mix_group_count < SOUND_MIX_GROUPS) {
    const char* section;
    uint32_t length;
    found = inf_next_section(&t, &section, &length);
    if (found <= 0) break;
    SoundMixGroup* g = &c->mix_groups[c->mix_group_count];
    const char* word;
    uint32_t word_length;
    while (inf_next_key(&t, &word, &word_length)) {
      for (const MixKey& key : kMixKeys) {
        if (!inf_key_equals(word, word_length, key.name)) continue;
        int32_t value = 0;
        rc = inf_read_int(&t, &value);
        if (rc != 0) return rc;
        // TIME carries SOUND_MIX_LEVELS, one past the last level, so it must be picked out before
        // the value is used as an index. A value of 1500 becomes 1.5 seconds.
        if (key.field == SOUND_MIX_LEVELS) {
          g->time = (float)value / 1000.0f;
        } else {
          g->level[key.field] = value;
        }
        break;
      }
    }
    ++c->mix_group_count;
  }
  // Leaving the loop because all 25 groups are filled keeps found positive, so further sections
  // are no error.
  if (found < 0) return ZARN_EINVAL;
  config_text_free(r);
  return ZARN_OK;
}

int sound_playlist_select(SoundSystem* system, uint32_t index, const int32_t* read_priority) {
  if (!system || !system->services || !system->config.file_service || !read_priority ||
      index >= system->config.playlist_count)
    return ZARN_EINVAL;
  AudioServices* audio = system->services;
  if (audio->sound_system != system || !sound_services_on_owner(audio))
    return ZARN_EPERM;
  const SoundInfReader* r = &system->config.songs_reader;
  if (system->retired || audio->retiring || system->frame_executing || system->current_request_active || r->job ||
      r->text.text)
    return ZARN_EBUSY;
  // While this is set, sound_system_frame and the frame's close answer busy, so neither runs
  // during the read. It is cleared whether the read succeeds or fails.
  system->frame_executing = 1;
  int rc = sound_playlist_songs_read(system, system->config.file_service, read_priority,
                                     system->config.playlist_names[index]);
  system->frame_executing = 0;
  return rc;
}
