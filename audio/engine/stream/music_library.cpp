/*
 * Builds a table of up to 64 songs from the configuration text and loads one sequence file at a
 * time into a fixed 25600-byte buffer. Opening reads the text, parses it in two passes and drops
 * it, while the songs stay in the library. A sequence load either completes inside the call or
 * runs as a request, which the caller polls for readiness and then collects as data. A new load
 * first cancels the previous one. The caller's owner slot points at the library from opening until
 * it is freed.
 */
#include "audio/engine/stream/music_library.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/inf_tokenizer.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"

namespace {

// The kind selects both the reader and the base for the offset. DETAIL_BPM, ADD_TO_FE and CATEGORY
// reach their targets directly and ignore the offset.
enum KeyKind { SONG_TEXT, DETAIL_FILE, LOOP_FILE, DETAIL_INT, DETAIL_BPM, ADD_TO_FE, CATEGORY };

struct SongKey {
  const char* name;
  KeyKind kind;
  size_t offset;  // into MusicSong (SONG_TEXT) or MusicSongDetail
};

// A further whole-number setting needs just a row here, provided its field is an int32_t, because
// DETAIL_INT copies exactly that many bytes.
const SongKey kSongKeys[] = {
    {"TITLE", SONG_TEXT, offsetof(MusicSong, title)},
    {"ARTIST", SONG_TEXT, offsetof(MusicSong, artist)},
    {"ALBUM", SONG_TEXT, offsetof(MusicSong, album)},
    {"PATHDATA", DETAIL_FILE, offsetof(MusicSongDetail, sequence_file)},
    {"MUSDATA", DETAIL_FILE, offsetof(MusicSongDetail, main_stream)},
    {"LOOPDATA", LOOP_FILE, offsetof(MusicSongDetail, loop_stream)},
    {"BPM", DETAIL_BPM, offsetof(MusicSongDetail, bpm)},
    {"ADDTOFE", ADD_TO_FE, 0},
    {"CATEGORY", CATEGORY, 0},
    {"BeatsPerMeasure", DETAIL_INT, offsetof(MusicSongDetail, beats_per_measure)},
    {"MeasuresPerBar", DETAIL_INT, offsetof(MusicSongDetail, measures_per_bar)},
    {"PhrasesPerBank", DETAIL_INT, offsetof(MusicSongDetail, phrases_per_bank)},
    {"BeatsPerPhrase", DETAIL_INT, offsetof(MusicSongDetail, beats_per_phrase)},
    {"PhraseAlign", DETAIL_INT, offsetof(MusicSongDetail, phrase_align)},
    {"DelayCount", DETAIL_INT, offsetof(MusicSongDetail, delay_count)},
    {"DelayFeedback", DETAIL_INT, offsetof(MusicSongDetail, delay_feedback)},
    {"DelayTime", DETAIL_INT, offsetof(MusicSongDetail, delay_time)},
    {"DelayLevel", DETAIL_INT, offsetof(MusicSongDetail, delay_level)},
    {"Pathlevel", DETAIL_INT, offsetof(MusicSongDetail, path_level)},
    {"Asynclevel", DETAIL_INT, offsetof(MusicSongDetail, async_level)},
    {"SEDVALUE", DETAIL_INT, offsetof(MusicSongDetail, sed_value)},
    {"LOWPASS", DETAIL_INT, offsetof(MusicSongDetail, lowpass)},
    {"DUCKTOLOOPS", DETAIL_INT, offsetof(MusicSongDetail, duck_to_loops)},
    {"PREVIEW", DETAIL_INT, offsetof(MusicSongDetail, preview)},
    {"SONGBIG", DETAIL_INT, offsetof(MusicSongDetail, song_big)},
};

// Needs song->detail allocated already. A nonzero result ends the whole parse, not just this song.
int read_song_key(MusicLibrary* library, MusicSong* song, const SongKey& key, InfTokenizer* t) {
  uint8_t* detail = (uint8_t*)song->detail;
  switch (key.kind) {
    case SONG_TEXT:
      return inf_read_string(t, (char*)song + key.offset, MUSIC_SONG_TEXT_MAX + 1);
    case DETAIL_FILE:
      return inf_read_string(t, (char*)detail + key.offset, MUSIC_FILE_NAME_MAX + 1);
    case LOOP_FILE: {
      // A second LOOPDATA in the same song is refused. The count is raised only after a successful
      // read, so it also tells whether loop_stream is filled.
      if (song->detail->loop_count != 0) return 34;
      int rc = inf_read_string(t, (char*)detail + key.offset, MUSIC_FILE_NAME_MAX + 1);
      if (rc == 0) song->detail->loop_count = 1;
      return rc;
    }
    case DETAIL_INT: {
      int32_t v = 0;
      int rc = inf_read_int(t, &v);
      // The field is known only by its byte offset, so the value is copied as bytes; after a
      // failed read the default stays.
      if (rc == 0) memcpy(detail + key.offset, &v, sizeof v);
      return rc;
    }
    case DETAIL_BPM:
      return inf_read_float(t, &song->detail->bpm);
    case ADD_TO_FE: {
      int32_t v = 0;
      int rc = inf_read_int(t, &v);
      // Only the exact value 1 counts; 0 or 2 is read and accepted without effect.
      if (rc == 0 && v == 1) library->frontend_song_count++;
      return rc;
    }
    case CATEGORY: {
      int32_t v = 0;
      int rc = inf_read_int(t, &v);
      if (rc != 0) return rc;
      // Each CATEGORY key sets one flag, so a song can be in several. 4 sets the last flag, 5 is
      // accepted but ignored, and -1 ends the parse with 34.
      if (v < 0) return 34;
      if (v < (int32_t)MUSIC_CATEGORIES) song->category[v] = 1;
      return 0;
    }
  }
  return 22;
}

// Reads keys until the tokenizer reports no more for this section. A key that matches no table row
// is passed over, and a setting that never appears keeps its default.
int read_song(MusicLibrary* library, MusicSong* song, InfTokenizer* t) {
  const char* word;
  uint32_t length;
  while (inf_next_key(t, &word, &length)) {
    for (const SongKey& key : kSongKeys) {
      if (!inf_key_equals(word, length, key.name)) continue;
      int rc = read_song_key(library, song, key, t);
      if (rc != 0) return rc;
      // Leaves only the table search; the outer loop goes on with the next key.
      break;
    }
  }
  return 0;
}

// Goes through the text twice, so the base path is found wherever the GLOBAL section stands among
// the songs.
int parse(MusicLibrary* library) {
  InfTokenizer t;
  const char* name;
  uint32_t length;
  inf_tokenizer_init(&t, library->text.text, library->text.length);
  for (;;) {
    int r = inf_next_section(&t, &name, &length);
    if (r < 0) return 22;
    if (r == 0) break;
    if (!inf_key_equals(name, length, "GLOBAL")) continue;
    const char* word;
    while (inf_next_key(&t, &word, &length)) {
      if (!inf_key_equals(word, length, "BASEPATH")) continue;
      // The loop goes on after a match, so with several BASEPATH keys the last one stays.
      int rc = inf_read_string(&t, library->global_base_path, sizeof library->global_base_path);
      if (rc != 0) return rc;
    }
    // Only the first GLOBAL section is read; the second pass skips every section of that name.
    break;
  }
  inf_tokenizer_init(&t, library->text.text, library->text.length);
  // Sections after the 64th song are left out without an error. The limit also keeps the shift for
  // the song mask below 64.
  while (library->song_count < MUSIC_SONGS_MAX) {
    int r = inf_next_section(&t, &name, &length);
    if (r < 0) return 22;
    if (r == 0) break;
    if (inf_key_equals(name, length, "GLOBAL")) continue;
    // A name of 10 characters still leaves one byte of the array, which the memset below turns
    // into the terminator.
    if (length > MUSIC_SONG_NAME_MAX) return 34;
    uint64_t index = library->song_count;
    MusicSong* song = &library->songs[index];
    library->song_mask |= 1ull << index;
    memset(song, 0, sizeof *song);
    memcpy(song->name, name, length);
    song->detail = music_song_detail_new();
    if (!song->detail) return 12;
    library->detail_count++;
    int rc = read_song(library, song, &t);
    if (rc != 0) return rc;
    // Counted only once fully read, so the name search never reaches a song whose parse failed.
    // Its detail is still released, because freeing walks all 64 slots.
    library->song_count++;
  }
  return 0;
}

// Keeps the first error and drops later ones. The result is always 0, so callers can record a
// failure and return it in one statement.
int latch(MusicLibrary* library, int32_t error) {
  if (!library->error) library->error = error;
  return 0;
}

bool clean(const FileStatus& s) { return s.kind == FILE_STATUS_OK && s.code == 0; }

}  // namespace

// The zeroed allocation leaves the file names empty and loop_count at 0; the other settings get
// their defaults here, before any key is read.
MusicSongDetail* music_song_detail_new() {
  MusicSongDetail* d = (MusicSongDetail*)calloc(1, sizeof(MusicSongDetail));
  if (!d) return nullptr;
  d->beats_per_measure = 4;
  d->measures_per_bar = 2;
  d->phrases_per_bank = 4;
  d->beats_per_phrase = 8;
  d->phrase_align = 16;
  d->delay_count = 0;
  d->delay_feedback = 90;
  d->delay_time = 100;
  d->delay_level = 50;
  d->path_level = 100;
  d->async_level = 100;
  d->bpm = 120.0f;
  d->duck_to_loops = 1;
  d->sed_value = -1;
  d->lowpass = 65535;
  d->preview = -1;
  d->song_big = 1;
  return d;
}

void music_song_detail_free(MusicSongDetail** slot) {
  if (!slot) return;
  free(*slot);
  *slot = nullptr;
}

// The service pointer is stored before anything can fail and doubles as the in-use mark, so a
// second call on the same record returns 0 even after a failed first one.
int music_library_load_text(MusicLibrary* library, FileService* service, int32_t file_priority) {
  if (!library || !service || library->text.file_service) return 0;
  InfText* text = &library->text;
  text->file_service = service;
  text->file_priority = file_priority;
  uint32_t size = 0;
  file_service_query_size(service, nullptr, MUSIC_LIBRARY_PATH, &size, &text->status);
  // Size 0 may mean an empty file, an absent one or a failed query, so the status decides. A code
  // or one of the four kinds below is a failure; anything else returns 1 with no text.
  if (size == 0) {
    if (text->status.code != 0) return 0;
    int32_t kind = text->status.kind;
    if (kind == FILE_STATUS_SYSTEM || kind == FILE_STATUS_UNSUPPORTED || kind == FILE_STATUS_UNAVAILABLE ||
        kind == FILE_STATUS_SYNC_REFUSED) {
      text->status.code = 5;
      return 0;
    }
    return 1;
  }
  // The upper limit leaves room for the terminator within 31 bits: 0x7FFFFFFE bytes plus one makes
  // 0x7FFFFFFF. The priority is checked only here, so an absent file returns 1 even with a
  // priority out of range.
  if (file_priority < 1 || file_priority > 255 || size > 0x7FFFFFFEu) {
    text->status.code = 22;
    return 0;
  }
  char* bytes = (char*)malloc((size_t)size + 1);
  if (!bytes) {
    text->status.code = 12;
    return 0;
  }
  if (!file_service_read_min_sync(service, MUSIC_LIBRARY_PATH, bytes, size, size, file_priority, &text->file_handle,
                                  &text->status)) {
    free(bytes);
    // A failed read that brought no code gets 5, so the caller finds an error in the status.
    if (text->status.code == 0) text->status.code = 5;
    return 0;
  }
  bytes[size] = '\0';
  text->text = bytes;
  // The text ends at the first zero byte: a 100-byte file with a zero at position 40 gives length
  // 40.
  text->length = strlen(bytes);
  return 1;
}

int music_library_open(MusicLibrary* library, MusicLibrary** owner_slot, FileService* service,
                       const int32_t* file_priority) {
  if (!library || !owner_slot || !service || !file_priority || *owner_slot || library->parsed ||
      library->text.file_service || library->text.text) {
    return 0;
  }
  // These fields are set before the steps that can fail. After a failed open the library therefore
  // still holds the owner slot and refuses another open until music_library_free has reset it.
  library->parsed = 1;
  library->file_service = service;
  library->file_priority = file_priority;
  library->owner_slot = owner_slot;
  *owner_slot = library;
  library->sequence_buffer = (uint8_t*)malloc(MUSIC_SEQUENCE_BYTES);
  if (!library->sequence_buffer) return latch(library, 12);
  if (!music_library_load_text(library, service, *file_priority)) {
    return latch(library, file_status_error(&library->text.status));
  }
  // The loader accepts an absent file, but opening does not: the status gives the error, or 120 if
  // it holds none.
  if (!library->text.text) {
    const FileStatus& s = library->text.status;
    return latch(library, s.kind != 0 || s.code != 0 ? file_status_error(&s) : 120);
  }
  int rc = parse(library);
  if (rc != 0) return latch(library, rc);
  // The songs hold their own copies of the strings, so the text can go. After a parse error it
  // stays until the library is freed.
  inf_text_free(&library->text);
  return 1;
}

int music_library_find_song(const MusicLibrary* library, const char* name, uint32_t* index) {
  if (!library || !name || !index) return 22;
  // Counts down without going below zero in an unsigned type: with 3 songs it visits 2, 1 and 0,
  // so the latest of several equal names wins.
  for (uint64_t i = library->song_count; i-- > 0;) {
    if (strcmp(library->songs[i].name, name) == 0) {
      *index = (uint32_t)i;
      return 0;
    }
  }
  return 2;
}

// Works in a fixed order: cancel the request, wait, close it, free the path, then close a leftover
// handle. With nothing open it returns 1, so it can be called at any time.
int music_library_cancel_sequence(MusicLibrary* library) {
  if (!library) return 0;
  if (library->sequence_request) {
    int32_t done = 0;
    file_request_cancel_now(library->sequence_request, &done);
    uint64_t total = 0;
    FileStatus status = {};
    // The close of a cancelled chain may still be on its way: 16 then, and the next call
    // (a frame later) goes on.
    file_request_wait(library->sequence_request, &total, &status);
    const bool closed = file_request_close(&library->sequence_request, &status);
    if (library->sequence_request) return latch(library, status.code ? status.code : 16);
    // The request is gone: its path goes with it. A load cut short closes with its cancel
    // mark, which is what was asked for.
    if (!closed && !status.cancelled) {
      free(library->sequence_path);
      library->sequence_path = nullptr;
      return latch(library, status.code ? status.code : 5);
    }
  }
  free(library->sequence_path);
  library->sequence_path = nullptr;
  if (library->sequence_handle) {
    FileStatus status = {};
    int32_t priority = library->file_priority ? *library->file_priority : 0;
    if (!file_service_close_sync(library->file_service, priority, &library->sequence_handle, &status)) {
      return latch(library, file_status_error(&status));
    }
  }
  return 1;
}

int music_library_load_sequence(MusicLibrary* library, const char* path, int synchronous) {
  if (!library || !path || !library->file_service || !library->file_priority || !library->sequence_buffer) return 0;
  // There is one buffer, and a load overwrites it, so an attached player blocks the load.
  if (library->active_player) return latch(library, 16);
  // The result is ignored on purpose of the check below: an error latched while closing does not
  // stop the new load, but a request or handle that is still open does.
  music_library_cancel_sequence(library);
  if (library->sequence_request || library->sequence_handle) return latch(library, 16);
  // Cleared before the load starts, so a failed load cannot present the previous file's bytes as
  // its own.
  library->sequence_bytes = 0;
  library->sequence_loaded = 0;
  library->sequence_status = FileStatus{};
  if (synchronous) {
    bool ran = file_service_read_upto_sync(library->file_service, path, library->sequence_buffer,
                                           MUSIC_SEQUENCE_BYTES, *library->file_priority,
                                           &library->sequence_handle, &library->sequence_status);
    if (!ran || !clean(library->sequence_status)) return latch(library, file_status_error(&library->sequence_status));
    library->sequence_bytes = library->sequence_status.transferred;
    library->sequence_loaded = 1;
    return 1;
  }
  size_t length = strlen(path);
  if (length > MUSIC_SEQUENCE_PATH_MAX) return latch(library, 132);
  // The request outlives this call, so it gets a path owned by the library. If the start fails,
  // the next cancel frees it.
  library->sequence_path = (char*)malloc(length + 1);
  if (!library->sequence_path) return latch(library, 12);
  memcpy(library->sequence_path, path, length + 1);
  if (!file_request_load_into(&library->sequence_request, library->file_service, library->sequence_path,
                              library->sequence_buffer, MUSIC_SEQUENCE_BYTES, &library->sequence_status)) {
    return latch(library, file_status_error(&library->sequence_status));
  }
  // Here 1 means only started; sequence_loaded stays 0 until music_library_sequence_data collects
  // the result.
  return 1;
}

// For a request, 1 says only that it is done. The byte count, or the load's failure, comes from
// music_library_sequence_data.
int music_library_sequence_ready(MusicLibrary* library, int synchronous) {
  if (!library) return 0;
  if (synchronous) return library->sequence_loaded;
  if (!library->sequence_request) return library->sequence_loaded;
  int32_t done = 0;
  FileStatus status = {};
  int rc = file_request_poll(library->sequence_request, &done, &status);
  if (rc != 0) return latch(library, rc);
  return done ? 1 : 0;
}

int music_library_sequence_data(MusicLibrary* library, const uint8_t** data, uint64_t* size) {
  if (!library || !data || !size) return 0;
  // The first call after completion collects the byte count and sets the loaded flag; later calls
  // skip the request, which stays open until it is cancelled.
  if (library->sequence_request && !library->sequence_loaded) {
    int32_t done = 0;
    FileStatus status = {};
    int rc = file_request_poll(library->sequence_request, &done, &status);
    if (rc != 0) return latch(library, rc);
    if (!done) return 0;
    uint64_t total = 0;
    if (!file_request_wait(library->sequence_request, &total, &status)) {
      return latch(library, file_status_error(&status));
    }
    library->sequence_bytes = total;
    library->sequence_loaded = 1;
  }
  if (!library->sequence_loaded) return 0;
  *data = library->sequence_buffer;
  *size = library->sequence_bytes;
  return 1;
}

// The refusals come before anything is released. A null owner slot passes, which lets a library
// that only loaded its text be freed too.
int music_library_free(MusicLibrary* library) {
  if (!library) return 0;
  bool in_flight = library->sequence_request && !file_request_is_done(library->sequence_request);
  if (in_flight || library->active_player || (library->owner_slot && *library->owner_slot != library)) {
    return latch(library, 16);
  }
  if (!music_library_cancel_sequence(library)) return 0;
  // Text or a handle remains here when opening stopped early. If the close is not done, the songs
  // and buffer are kept, so the call can be repeated.
  if (library->text.file_handle || library->text.text) {
    InfCloseResult result = {};
    int rc = inf_text_close(&library->text, &result);
    if (!result.done) return latch(library, rc ? rc : 16);
  }
  for (MusicSong& song : library->songs) music_song_detail_free(&song.detail);
  free(library->sequence_buffer);
  if (library->owner_slot) *library->owner_slot = nullptr;
  // Also clears the parsed mark and the error, so the same object can be opened again; its own
  // memory stays with the caller.
  memset(library, 0, sizeof *library);
  return 1;
}
