/*
 * Loads the speech set-up named by speech.inf and takes it down again. The text is read whole and
 * its CHAR section is walked key by key, opening the channel's archive, header archives with their
 * event tables, and stand-alone bank headers. Header archives and bank files are noted in an
 * ordered entry list, which later drives the bank release and the name lookup. Teardown has a
 * fixed order: speech_config_release_banks first, then speech_config_close_step until done,
 * because the banks point into the loaded data. Both resume from cursors kept in the config, and
 * errors are latched there too.
 */
#include "audio/game/speech/speech_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/inf_tokenizer.h"
#include "audio/game/speech/speech_channel.h"
#include "files/file_request.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/common/status.h"

const char* const SPEECH_CONFIG_PATH = "data/config/speech.inf";

namespace {

const char* const kEventsMember = "eventdat\\events.evt";
const char* const kSection = "CHAR";

int status_code_or(const FileStatus& s, int fallback) { return s.code ? s.code : fallback; }

// Keeps the first two non-zero results in order; later ones are dropped.
void latch_into(SpeechCloseStatus* s, int32_t rc) {
  if (rc == 0) return;
  if (s->error == 0) {
    s->error = rc;
  } else if (s->second_error == 0) {
    s->second_error = rc;
  }
}

// Byte-exact: does text[0..n) contain the NUL-ended word?
bool contains(const char* text, uint32_t n, const char* word) {
  size_t w = strlen(word);
  if (w == 0) return true;
  if (w > n) return false;
  for (uint32_t i = 0; i + w <= n; ++i)
    if (memcmp(text + i, word, w) == 0) return true;
  return false;
}

// Matches when either string contains the other, case-sensitively: "CHARACTER" and "HA" both pass,
// "char" does not. An empty name passes as well, since zero bytes always compare equal.
bool section_matches(const char* name, uint32_t length) {
  if (contains(name, length, kSection)) return true;
  // "CHAR" contains the name.
  size_t s = strlen(kSection);
  // A longer name cannot lie inside the four letters, and this bound keeps the loop's comparison
  // within them.
  if (length > s) return false;
  for (size_t i = 0; i + length <= s; ++i)
    if (memcmp(kSection + i, name, length) == 0) return true;
  return false;
}

// Grows an array by one element; 132 when the count cannot grow, 12 without memory.
template <typename T>
int append(T** array, uint64_t* count, const T& value) {
  // The second test keeps the byte size passed to realloc from wrapping.
  if (*count >= (uint64_t)UINT32_MAX || *count + 1 > SIZE_MAX / sizeof(T)) return ZARN_EOVERFLOW;
  // The array may move, so pointers to its elements are stale after an append; callers keep the
  // index and look the element up again. On failure the old array and count stay valid.
  T* grown = (T*)realloc(*array, (size_t)(*count + 1) * sizeof(T));
  if (!grown) return ZARN_ENOMEM;
  grown[*count] = value;
  *array = grown;
  ++*count;
  return 0;
}

char* copy_string(const char* s) {
  size_t n = strlen(s);
  char* c = (char*)malloc(n + 1);
  if (c) memcpy(c, s, n + 1);
  return c;
}

// The whole of speech.inf, NUL-ended, into the text record.
int read_text(SpeechConfig* config, FileService* service, uint32_t priority_value, bool priority_ok) {
  InfText* text = &config->text;
  uint32_t size = 0;
  bool found = file_service_query_size(service, nullptr, SPEECH_CONFIG_PATH, &size, &text->status);
  // An empty file is handled like one that was not found: the status code if there is one,
  // otherwise 120 or 5 depending on the status kind.
  if (!found || size == 0) {
    if (text->status.code) return text->status.code;
    int32_t kind = text->status.kind;
    return kind == FILE_STATUS_OK || kind == FILE_STATUS_NOT_FOUND || kind == FILE_STATUS_READ_FAILED ? 120
                                                                                                        : ZARN_EIO;
  }
  // A bad priority is reported only here, after the size query, so a missing file takes precedence
  // over it.
  if (size >= 0x7FFFFFFFu || !priority_ok) return ZARN_EINVAL;
  char* bytes = (char*)malloc((size_t)size + 1);
  if (!bytes) return ZARN_ENOMEM;
  if (!file_service_read_min_sync(service, SPEECH_CONFIG_PATH, bytes, (uint64_t)size + 1, size,
                                  (int32_t)priority_value, &text->file_handle, &text->status)) {
    free(bytes);
    return status_code_or(text->status, ZARN_EIO);
  }
  // A file that grew since the size query may fill the whole buffer: the NUL stays inside.
  uint64_t got = text->status.transferred;
  bytes[got < size ? got : size] = '\0';
  text->text = bytes;
  // Measured up to the first NUL, so a zero byte inside the file ends the text there.
  text->length = strlen(bytes);
  return 0;
}

struct LoadArgs {
  FileService* service;
  const uint32_t* priority;
  SpeechChannelTable* channels;
  uint64_t channel;
  SpeechEventTable* tables;
  SpeechBankTable* bank_table;
  const int32_t* partition_key;
  int32_t voice_tag;
  int language_headers;
};

// Set when the load ends early with success (a base path without its headers).
enum : int { KEY_NEXT = 0, KEY_END = -1 };

int key_base_path(SpeechConfig* config, InfTokenizer* t, const LoadArgs& a, int* end) {
  int rc = inf_read_string(t, config->base_path, sizeof config->base_path);
  if (rc != 0) return rc;
  if (config->base_count >= SPEECH_BASE_PATHS) return ZARN_ERANGE;
  uint32_t base = config->base_count;
  // The entry is listed before the load, so that a load failing halfway still has its banks
  // released by speech_config_release_banks. Its kind doubles as the second index into bases: 0
  // for headers.big, 1 for langhead.big.
  rc = append(&config->entries, &config->entry_count, SpeechLoadEntry{base, SPEECH_LOAD_HEADERS});
  if (rc != 0) return rc;
  char path[SPEECH_CONFIG_VALUE + 32];
  snprintf(path, sizeof path, "%sheaders.big", config->base_path);
  SpeechHeaderArchive* header = &config->bases[base][0];
  int32_t loaded = 0;
  rc = speech_header_archive_load(header, a.service, path, config->base_path, *a.priority, a.tables, a.bank_table,
                                  a.partition_key, a.voice_tag, 1, &loaded);
  if (rc != 0 && rc != ZARN_ENOENT) return rc;
  // Either the archive does not exist or it has no event member. The slot is closed again and the
  // whole load ends here with success, leaving any later keys unread. The listed entry stays and
  // is harmless, as its archive has no names.
  if (!loaded) {
    rc = speech_header_archive_close(header);
    if (rc != 0) return rc;
    *end = 1;
    return 0;
  }
  if (a.language_headers) {
    rc = append(&config->entries, &config->entry_count, SpeechLoadEntry{base, SPEECH_LOAD_LANGUAGE});
    if (rc != 0) return rc;
    snprintf(path, sizeof path, "%slanghead.big", config->base_path);
    SpeechHeaderArchive* language = &config->bases[base][1];
    int32_t language_loaded = 0;
    rc = speech_header_archive_load(language, a.service, path, config->base_path, *a.priority, a.tables,
                                    a.bank_table, a.partition_key, a.voice_tag, 0, &language_loaded);
    if (rc != 0 && rc != ZARN_ENOENT) return rc;
    // Missing language headers are optional: the slot is closed and the walk goes on with the next
    // key.
    if (rc == ZARN_ENOENT) {
      rc = speech_header_archive_close(language);
      if (rc != 0) return rc;
    }
  }
  // Counted only after success. A base that failed partway is still torn down, because the close
  // visits all slots and not just the counted ones.
  ++config->base_count;
  return 0;
}

int key_bank(SpeechConfig* config, InfTokenizer* t, const LoadArgs& a) {
  char value[SPEECH_CONFIG_VALUE];
  int rc = inf_read_string(t, value, sizeof value);
  if (rc != 0) return rc;
  char path[2 * SPEECH_CONFIG_VALUE + 8];
  // The path builds on the latest basepath key, so the order of keys in the text matters: base
  // "data/" and value "crowd" give "data/crowd.hdr".
  snprintf(path, sizeof path, "%s%s.hdr", config->base_path, value);
  FileStatus status = {};
  uint32_t size = 0;
  if (!file_service_query_size(a.service, nullptr, path, &size, &status)) {
    // A bank that is named but not present is skipped without an error and leaves no entry.
    if (status.kind == FILE_STATUS_NOT_FOUND && status.code == 0) return 0;
    return status_code_or(status, ZARN_EIO);
  }
  SpeechBankFile blank = {};
  // -1 means that no bank is held. It must be set before anything can fail, since 0 is a valid
  // slot and the release would remove another owner's bank.
  blank.slot = -1;
  blank.priority = *a.priority;
  rc = append(&config->bank_files, &config->bank_file_count, blank);
  if (rc != 0) return rc;
  uint64_t index = config->bank_file_count - 1;
  rc = append(&config->entries, &config->entry_count, SpeechLoadEntry{index, SPEECH_LOAD_BANK_FILE});
  if (rc != 0) return rc;
  // Taken by index only after the append, which may have moved the array.
  SpeechBankFile* file = &config->bank_files[index];
  file->path = copy_string(path);
  if (!file->path) return ZARN_ENOMEM;
  if (!asset_file_load(&file->file, a.service, path, (int32_t)file->priority)) {
    return file->file.last_error ? file->file.last_error : status_code_or(file->file.status, ZARN_EIO);
  }
  if (file->file.size > UINT32_MAX) return ZARN_EINVAL;
  int32_t slot = -1;
  rc = speech_bank_add_file(a.bank_table, file->file.data, (uint32_t)file->file.size, (uint32_t)*a.partition_key,
                            &slot);
  // Stored whatever the result. A header that the table leaves out returns 0 with slot -1, so it
  // counts as loaded but has no bank to release.
  file->slot = slot;
  return rc;
}

int walk(SpeechConfig* config, const LoadArgs& a) {
  InfTokenizer t;
  inf_tokenizer_init(&t, config->text.text, config->text.length);
  for (;;) {
    const char* name = nullptr;
    uint32_t length = 0;
    int s = inf_next_section(&t, &name, &length);
    if (s == 0) return 0;
    if (s < 0) return ZARN_EINVAL;
    // The length limit applies to each section name met, before it is known whether the section
    // matters.
    if (length >= SPEECH_CONFIG_VALUE) return ZARN_ERANGE;
    if (!section_matches(name, length)) continue;
    for (;;) {
      const char* word = nullptr;
      uint32_t n = 0;
      // The end of the first matching section's keys ends the load, so a second matching section
      // is not read.
      if (!inf_next_key(&t, &word, &n)) return 0;
      int rc = 0;
      // A key that is none of the three is passed over with rc still 0.
      if (inf_key_equals(word, n, "bigfile")) {
        char value[SPEECH_CONFIG_VALUE];
        rc = inf_read_string(&t, value, sizeof value);
        if (rc == 0) rc = speech_channel_open_archive(a.channels, a.channel, a.service, value, a.priority);
      } else if (inf_key_equals(word, n, "basepath")) {
        int end = 0;
        rc = key_base_path(config, &t, a, &end);
        if (rc == 0 && end) return 0;
      } else if (inf_key_equals(word, n, "bank")) {
        rc = key_bank(config, &t, a);
      }
      if (rc != 0) return rc;
    }
  }
}

}  // namespace

int speech_config_load(SpeechConfig* config, FileService* service, const uint32_t* priority,
                       SpeechChannelTable* channels, uint64_t channel, SpeechEventTable* tables,
                       SpeechBankTable* bank_table, const int32_t* partition_key, int32_t voice_tag,
                       int language_headers) {
  if (config && config->teardown_state) return ZARN_EBUSY;
  // A set service marks the config as used. A repeated load does no work and returns the earlier
  // failure, or 16 after a successful one, until the close has cleared the config.
  if (config && config->service) return config->error ? config->error : ZARN_EBUSY;
  if (!config || !service || !priority || !channels || !tables || !bank_table || !partition_key) return ZARN_EINVAL;
  config->service = service;
  config->bank_table = bank_table;
  config->text.file_service = service;
  uint32_t p = *priority;
  bool priority_ok = p >= 1 && p <= 255;
  // The text record needs a usable priority even when the caller's lies outside 1..255; read_text
  // still refuses to read the file in that case.
  config->text.file_priority = priority_ok ? (int32_t)p : 1;
  int rc = read_text(config, service, p, priority_ok);
  if (rc == 0) {
    LoadArgs a = {service, priority, channels, channel, tables, bank_table, partition_key, voice_tag,
                  language_headers};
    rc = walk(config, a);
    // After a failure the text is kept and speech_config_close_step disposes of it. Entries loaded
    // before the failure stay too, so a failed load needs the same teardown as a good one.
    if (rc == 0) inf_text_free(&config->text);
  }
  if (rc != 0 && config->error == 0) config->error = rc;
  return rc;
}

// Removes banks in load order. A bank that is still borrowed makes speech_bank_remove return 16;
// the cursor then stays on its entry and the next call tries it again, without repeating the
// finished ones.
int speech_config_release_banks(SpeechConfig* config) {
  if (!config) return ZARN_EINVAL;
  while (config->release_cursor < config->entry_count) {
    const SpeechLoadEntry& e = config->entries[config->release_cursor];
    int rc = 0;
    if (e.kind == SPEECH_LOAD_BANK_FILE) {
      SpeechBankFile* file = &config->bank_files[e.index];
      if (file->slot != -1) {
        rc = speech_bank_remove(config->bank_table, file->slot);
        if (rc == 0) file->slot = -1;
      }
    } else {
      rc = speech_header_archive_release_banks(&config->bases[e.index][e.kind]);
    }
    if (rc != 0) return rc;
    ++config->release_cursor;
  }
  return 0;
}

int speech_config_close_step(SpeechConfig* config, SpeechCloseStatus* status) {
  if (status) *status = SpeechCloseStatus{};
  if (!config || !status) return ZARN_EINVAL;
  SpeechCloseStatus* own = &config->teardown_status;
  // The first call seeds the status with the load's error, so the caller gets it back with the
  // teardown's result. From then on loads and name lookups are refused with 16.
  if (config->teardown_state == 0) {
    config->teardown_state = 1;
    config->teardown_cursor = 0;
    own->error = config->error;
  }
  if (config->teardown_state == 1) {
    InfCloseResult r = {};
    int rc = inf_text_close(&config->text, &r);
    if (!r.done) {
      if (rc != ZARN_EBUSY) latch_into(own, rc);
      *status = *own;
      return rc ? rc : ZARN_EBUSY;
    }
    // Its first error is the read's status, which the load latched already.
    latch_into(own, r.second_error);
    config->teardown_state = 2;
    config->teardown_cursor = 0;
  }
  if (config->teardown_state == 2) {
    while (config->teardown_cursor < config->bank_file_count) {
      SpeechBankFile* file = &config->bank_files[config->teardown_cursor];
      // The bank still points into this file's data, so the file must not be released before
      // speech_config_release_banks has set the slot to -1.
      if (file->slot != -1) {
        *status = *own;
        return ZARN_EBUSY;
      }
      AssetReleaseResult r = {};
      int rc = asset_file_release_status(&file->file, config->service, &r);
      if (!r.done) {
        if (rc != ZARN_EBUSY) latch_into(own, rc);
        *status = *own;
        return rc ? rc : ZARN_EIO;
      }
      free(file->path);
      file->path = nullptr;
      ++config->teardown_cursor;
    }
    config->teardown_state = 3;
    config->teardown_cursor = 0;
  }
  if (config->teardown_state == 3) {
    // Runs over both archives of every base: step 3 is bases[1][1]. Slots that were not loaded
    // have no service and finish at once.
    while (config->teardown_cursor < 2 * SPEECH_BASE_PATHS) {
      uint64_t i = config->teardown_cursor;
      SpeechHeaderArchive* header = &config->bases[i / 2][i % 2];
      SpeechCloseStatus s = {};
      int rc = speech_header_archive_close_step(header, &s);
      if (!s.done) {
        *status = *own;
        return rc ? rc : ZARN_EBUSY;
      }
      latch_into(own, s.error);
      latch_into(own, s.second_error);
      ++config->teardown_cursor;
    }
    config->teardown_state = 4;
  }
  own->done = 1;
  // own lies inside the config, so the result has to be copied before the memset wipes it. The
  // zeroed config can be loaded again.
  SpeechCloseStatus done = *own;
  free(config->bank_files);
  free(config->entries);
  memset(config, 0, sizeof *config);
  *status = done;
  // The return value is the second latched error; the first one is found only in status->error.
  return done.second_error;
}

// Looks for the name whose bank sits in the slot, preferring one whose place in load order equals
// the slot number. Otherwise the last name with that slot is given: with headers in slots 0, -1,
// 1, slot 1 is found at place 2. The result may be null with 0 returned, and the string belongs to
// the config.
int speech_config_bank_name(const SpeechConfig* config, int32_t slot, const char** name) {
  if (name) *name = nullptr;
  if (!config || !name || slot < 0) return ZARN_EINVAL;
  if (config->teardown_state) return ZARN_EBUSY;
  if (config->entry_count == 0) return ZARN_ERANGE;
  uint32_t total = 0;
  for (uint64_t i = 0; i < config->entry_count; ++i) {
    const SpeechLoadEntry& e = config->entries[i];
    uint32_t n = e.kind == SPEECH_LOAD_BANK_FILE ? 1 : config->bases[e.index][e.kind].name_count;
    if (n > UINT32_MAX - total) return ZARN_EOVERFLOW;
    total += n;
  }
  // The limit is the number of names listed, including headers that got no slot.
  if ((uint32_t)slot >= total) return ZARN_ERANGE;
  uint32_t position = 0;
  const char* last = nullptr;
  for (uint64_t i = 0; i < config->entry_count; ++i) {
    const SpeechLoadEntry& e = config->entries[i];
    if (e.kind == SPEECH_LOAD_BANK_FILE) {
      const SpeechBankFile& f = config->bank_files[e.index];
      if (f.slot == slot) {
        if (position == (uint32_t)slot) {
          *name = f.path;
          return 0;
        }
        last = f.path;
      }
      // Counts up even for a file without a slot, so places follow load order and not the slots
      // handed out.
      ++position;
      continue;
    }
    const SpeechHeaderArchive& h = config->bases[e.index][e.kind];
    for (uint32_t j = 0; j < h.name_count; ++j, ++position) {
      if (h.names[j].slot != slot) continue;
      if (position == (uint32_t)slot) {
        *name = h.names[j].name;
        return 0;
      }
      last = h.names[j].name;
    }
  }
  *name = last;
  return 0;
}

int speech_header_archive_load(SpeechHeaderArchive* header, FileService* service, const char* path,
                               const char* base_path, uint32_t priority, SpeechEventTable* tables,
                               SpeechBankTable* bank_table, const int32_t* partition_key, int32_t voice_tag,
                               int with_events, int32_t* loaded) {
  // A bound service means the slot is in use, and loading over it would lose the open archive.
  if (!header || !service || !path || !base_path || !tables || !bank_table || !partition_key || !loaded ||
      header->archive.service) {
    return ZARN_EINVAL;
  }
  *loaded = 0;
  header->event_tables = tables;
  header->bank_table = bank_table;
  header->voice_tag = voice_tag;
  int rc = speech_archive_load(&header->archive, service, path, priority);
  if (rc != 0) return rc;
  const BigDirectoryEntry* events = nullptr;
  const char* bar = strchr(base_path, '|');
  if (with_events) {
    char member[SPEECH_CONFIG_VALUE + 32];
    snprintf(member, sizeof member, "%s%s", base_path, kEventsMember);
    const char* cut = strchr(member, '|');
    // What precedes the first bar names a container and is not part of the member name: base
    // "sp.big|crowd\" looks up "crowd\eventdat\events.evt".
    const char* wanted = cut ? cut + 1 : member;
    int32_t error = 0;
    events = speech_archive_find(&header->archive, wanted, &error);
    if (error != 0) return error;
    // Success with *loaded still 0. The archive remains open, and the caller has to close it.
    if (!events) return 0;
    int32_t table_loaded = 0;
    rc = speech_event_table_load(tables, &header->archive, wanted, voice_tag, &table_loaded);
    if (rc != 0) return rc;
    header->events_loaded = table_loaded;
  }
  // At least one element, because calloc may return null for a count of zero and that would look
  // like a lack of memory.
  uint32_t capacity = header->archive.entry_count ? header->archive.entry_count : 1;
  header->names = (SpeechBankName*)calloc(capacity, sizeof(SpeechBankName));
  if (!header->names) return ZARN_ENOMEM;
  header->name_capacity = capacity;
  // With events the prefix is the base path up to and including the bar, or nothing without a bar;
  // otherwise it is a lone bar. Member "door.hdr" becomes "sp.big|door" in the first case and
  // "|door" in the last.
  size_t prefix_length = with_events ? (bar ? (size_t)(bar - base_path) + 1 : 0) : 1;
  const char* prefix = with_events ? base_path : "|";
  for (uint32_t i = 0; i < header->archive.entry_count; ++i) {
    const BigDirectoryEntry* entry = &header->archive.entries[i];
    if (entry == events) continue;
    size_t n = strlen(entry->name);
    // The last four characters are cut off below, and a shorter name would make n - 4 wrap around.
    if (n < 4) return ZARN_EINVAL;
    char* name = (char*)malloc(prefix_length + n - 4 + 1);
    if (!name) return ZARN_ENOMEM;
    memcpy(name, prefix, prefix_length);
    memcpy(name + prefix_length, entry->name, n - 4);
    name[prefix_length + n - 4] = '\0';
    // Counted before the bank is added, so a failed add still leaves the name where the release
    // will free it; slot -1 tells the release that there is no bank.
    SpeechBankName* slot = &header->names[header->name_count++];
    slot->name = name;
    slot->slot = -1;
    rc = speech_bank_add_member(bank_table, &header->archive, entry, (uint32_t)*partition_key, &slot->slot);
    if (rc != 0) return rc;
  }
  header->loaded = 1;
  *loaded = 1;
  return 0;
}

// Names are freed together with their banks, so pointers obtained from speech_config_bank_name die
// here. A failing removal leaves the cursor on its entry for the next call.
int speech_header_archive_release_banks(SpeechHeaderArchive* header) {
  if (!header) return ZARN_EINVAL;
  while (header->release_cursor < header->name_count) {
    SpeechBankName* n = &header->names[header->release_cursor];
    if (n->slot != -1) {
      int rc = speech_bank_remove(header->bank_table, n->slot);
      if (rc != 0) return rc;
    }
    n->slot = -1;
    free(n->name);
    n->name = nullptr;
    ++header->release_cursor;
  }
  return 0;
}

int speech_header_archive_close_step(SpeechHeaderArchive* header, SpeechCloseStatus* status) {
  if (status) *status = SpeechCloseStatus{};
  if (!header || !status) return ZARN_EINVAL;
  // Banks point into the archive's data, so the archive is kept until every name has passed
  // through the bank release.
  if (header->release_cursor < header->name_count) {
    *status = header->close_status;
    return ZARN_EBUSY;
  }
  SpeechCloseStatus* own = &header->close_status;
  if (header->archive.service) {
    SpeechCloseStatus s = {};
    int rc = speech_archive_release_step(&header->archive, &s);
    if (!s.done) {
      *status = *own;
      return rc ? rc : ZARN_EBUSY;
    }
    // The archive keeps its own errors until done; take them once.
    latch_into(own, s.error);
    latch_into(own, s.second_error);
  }
  own->done = 1;
  SpeechCloseStatus done = *own;
  free(header->names);
  // Clears the cursors and the service as well, so closing the same slot again reports done with
  // no errors.
  memset(header, 0, sizeof *header);
  *status = done;
  return done.second_error;
}

// Takes a single step. It suits an archive whose names are all released; an unfinished step comes
// back as its error or as 16.
int speech_header_archive_close(SpeechHeaderArchive* header) {
  SpeechCloseStatus status = {};
  int rc = speech_header_archive_close_step(header, &status);
  return status.done ? status.second_error : (rc ? rc : ZARN_EBUSY);
}
