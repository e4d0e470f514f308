// The speech configuration: "data/config/speech.inf" names the big speech data archives
// (BIGFILE, opened as the voice's archive index), up to four base paths whose header
// archives bring the event tables and the bank headers (BASEPATH), and stand-alone bank
// header files (BANK). The load list keeps what was loaded in file order: it names the
// banks for the voice player, releases them in order and drives the resumable teardown.
//
// Only the first section whose name contains "CHAR", or that "CHAR" contains, is read.
// Errors are status codes; the first one of a load is latched and nothing is printed.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/inf_text.h"
#include "audio/game/speech/speech_archive.h"
#include "audio/game/speech/speech_bank.h"
#include "audio/game/speech/speech_events.h"

struct SpeechChannelTable;

enum : uint32_t {
  SPEECH_BASE_PATHS = 4,
  SPEECH_CONFIG_VALUE = 100,  // values (and section names) are shorter than this
};

enum : uint32_t {
  SPEECH_LOAD_HEADERS = 0,   // index: the base path
  SPEECH_LOAD_LANGUAGE = 1,  // index: the base path
  SPEECH_LOAD_BANK_FILE = 2, // index: the bank file
};

// The flags word the sound system passes with a voice's configuration load: whether the
// language header archives are loaded, and the voice tag its event tables take.
enum : uint32_t {
  SPEECH_CONFIG_LANGUAGE_HEADERS = 0x1,
  SPEECH_CONFIG_TAG_SHIFT = 8,  // bits 8..15
};

extern const char* const SPEECH_CONFIG_PATH;  // "data/config/speech.inf"

struct SpeechBankName {
  char* name;    // owned
  int32_t slot;  // -1 once the bank is removed or when it was left out
};

struct SpeechHeaderArchive {
  SpeechArchive archive;
  SpeechBankName* names;
  uint32_t name_count;
  uint32_t name_capacity;  // the directory size
  uint32_t release_cursor;
  SpeechEventTable* event_tables;  // the eight
  SpeechBankTable* bank_table;
  int32_t voice_tag;
  int32_t loaded;
  int32_t events_loaded;
  SpeechCloseStatus close_status;
};

struct SpeechBankFile {
  AssetFile file;  // the ".hdr" file
  char* path;      // owned, with ".hdr"
  int32_t slot;    // -1 when it has none
  uint32_t priority;
};

struct SpeechLoadEntry {
  uint64_t index;
  uint32_t kind;  // SPEECH_LOAD_*
};

struct SpeechConfig {
  InfText text;
  SpeechHeaderArchive bases[SPEECH_BASE_PATHS][2];  // the header and the language header archive
  SpeechBankFile* bank_files;
  uint64_t bank_file_count;
  SpeechLoadEntry* entries;
  uint64_t entry_count;
  uint64_t release_cursor;
  FileService* service;  // bound
  SpeechBankTable* bank_table;
  uint32_t base_count;
  SpeechCloseStatus teardown_status;
  uint32_t teardown_state;  // 0 none, 1..4
  uint64_t teardown_cursor;
  int32_t error;  // latched by the load
  char base_path[SPEECH_CONFIG_VALUE];
};

// Reads speech.inf. The BIGFILE value opens the archive index of channel `channel`; banks
// are marked with *partition_key; event tables take voice_tag. 16 during a teardown, the
// latched error (or 16) when already bound, 22 for missing arguments; 120 for a missing or
// empty speech.inf. A missing "headers.big" or events member ends the load with 0.
int speech_config_load(SpeechConfig* config, FileService* service, const uint32_t* priority,
                       SpeechChannelTable* channels, uint64_t channel, SpeechEventTable* tables,
                       SpeechBankTable* bank_table, const int32_t* partition_key, int32_t voice_tag,
                       int language_headers);
// Removes the banks in load order from the release cursor; resumable (16 while borrowed).
int speech_config_release_banks(SpeechConfig* config);
// One teardown step; call until status->done. 16 while a bank file still has a slot, and
// while banks or event tables still point into a header archive (their owners release
// them first: speech_config_release_banks, speech_event_tables_clear).
int speech_config_close_step(SpeechConfig* config, SpeechCloseStatus* status);
// The name of the bank in a slot (*name null when none): 22, 16 during a teardown, 34 with an
// empty load list or a slot beyond the registered banks, 132 when they cannot be counted.
int speech_config_bank_name(const SpeechConfig* config, int32_t slot, const char** name);

// Loads a header archive and registers its banks; *loaded stays 0 when the archive (2) or,
// with events, its events member (0) is absent.
int speech_header_archive_load(SpeechHeaderArchive* header, FileService* service, const char* path,
                               const char* base_path, uint32_t priority, SpeechEventTable* tables,
                               SpeechBankTable* bank_table, const int32_t* partition_key, int32_t voice_tag,
                               int with_events, int32_t* loaded);
int speech_header_archive_release_banks(SpeechHeaderArchive* header);
// 16 until the banks are released; then the archive release steps; done clears the record.
int speech_header_archive_close_step(SpeechHeaderArchive* header, SpeechCloseStatus* status);
int speech_header_archive_close(SpeechHeaderArchive* header);
