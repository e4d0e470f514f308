// The localized text tables: UTF-16 strings found by a 32-bit text identifier.
//
// A text set holds up to sixteen tables, one per group (0 common, 1 front end, 2 credits,
// 3 overlay) and language (0 English, 1 French, 2 German, 3 Spanish), in slot
// group * 4 + language. A text that stays on screen is held through a LocTextRef, which
// keeps its table (or the set's blank text) from being unloaded while it is shown.
//
// Everything here runs on the engine thread; boolean entries return 1, or 0 with *err.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"

struct FileService;

enum : uint32_t {
  LOCT_SLOTS = 16,
  LOCT_GROUP_COMMON = 0,
  LOCT_GROUP_FRONTEND = 1,
  LOCT_GROUP_CREDITS = 2,
  LOCT_GROUP_OVERLAY = 3,
  LOCT_LANGUAGES = 4,
};

enum : uint8_t {
  LOCT_MODE_FRONTEND = 1,
  LOCT_MODE_OVERLAY = 2,
  LOCT_FLAG_LANGUAGE_ONLY = 0x01,  // a language change only records the language
  LOCT_FILE_REMAPPED = 0x01,       // the file's flags: identifiers go through the pair table
};

// One identifier of a table; text is null when the row's string index is out of range.
struct LocTextRow {
  uint32_t id;
  const uint16_t* text;
};

struct LocTextTable {
  AssetFile file;       // the file as read, kept until the table is unloaded
  LocTextRow* rows;
  uint16_t* units;      // the whole file as UTF-16 units; the row texts point into it
  uint64_t unit_count;
  uint32_t row_count;
  uint64_t uses;        // LocTextRefs held on this table; UINT64_MAX is full
  uint32_t sentinel;
  uint8_t language;     // slot & 3
  uint32_t loading;     // 1 while the file is read
  uint32_t loaded;      // 1 once usable
  int32_t error;        // of a failed load, answered until the table is unloaded
};

struct LocTextSet {
  LocTextTable* tables[LOCT_SLOTS];
  uint8_t disabled;  // every lookup gives the blank text
  uint8_t language;  // above 3 loads nothing
  uint8_t mode;      // LOCT_MODE_: which group a language change reloads
  uint8_t flags;     // LOCT_FLAG_
  uint16_t blank[2];  // " " and its terminator
  uint64_t blank_uses;
  uint8_t test_mode;  // labels show a row of "W" as wide as their box in place of their text
};

// A counted text: table is null for the blank text.
struct LocTextRef {
  LocTextSet* set;
  LocTextTable* table;
  const uint16_t* text;
};

// The file of a slot ("data/locale/cmnamer.loc" ...); null outside 0..15.
const char* loct_file_name(uint32_t slot);

// Zeroes the set, then fills its blank text.
void loct_set_init(LocTextSet* set);

// 1 when the slot's table is usable (or still loading); 0 with err. A table that failed
// answers its error (5 when none) until it is unloaded. A new table is read whole at
// *priority and checked; every check it fails gives 22 and leaves it failed in its slot.
int loct_table_load(LocTextSet* set, uint32_t slot, FileService* files, const int32_t* priority, int32_t* err);
// The same over bytes already in memory (copied); for tools, benchmarks and fuzzing.
int loct_table_load_bytes(LocTextSet* set, uint32_t slot, const uint8_t* bytes, uint64_t size, int32_t* err);
// 1 when the slot is empty or its table was freed; 0 with err: 16 while loading or in use,
// the file release's error (5 when none), 22 for bad arguments. The file service may be
// null for a table whose file holds nothing (loaded from bytes).
int loct_table_unload(LocTextSet* set, uint32_t slot, FileService* files, int32_t* err);
// Slots 0..15 in order (16 at the first that is loading or in use), then 16 while the
// blank text is still held.
int loct_unload_all(LocTextSet* set, FileService* files, int32_t* err);
// Unless the set only records languages, unloads slots 4..7.
int loct_unload_frontend(LocTextSet* set, FileService* files, int32_t* err);
// Front-end mode; with a language 0..3 loads the front-end table, then the credits table.
int loct_load_frontend(LocTextSet* set, FileService* files, const int32_t* priority, int32_t* err);
// Overlay mode; with a language 0..3 loads the overlay table.
int loct_load_overlay(LocTextSet* set, FileService* files, const int32_t* priority, int32_t* err);
// 1 at once when the language is the set's. Otherwise records it and, unless the set only
// records languages, unloads every table and loads the common table and the groups of the
// set's mode. When the unload is refused (16) the set keeps its old language, so that the
// same change asked again is not taken for no change.
int loct_set_language(LocTextSet* set, uint32_t language, FileService* files, const int32_t* priority,
                      int32_t* err);
// loct_set_language, then the common table of the language once more.
int loct_set_language_and_common(LocTextSet* set, uint32_t language, FileService* files, const int32_t* priority,
                                 int32_t* err);

// The text of an identifier: the first table of the set's language that has it with a
// text, else the blank text " ". A failed table of the language ends the search with its
// error; the identifier of a table's sentinel position is 22.
int loct_lookup(const LocTextSet* set, uint32_t id, const uint16_t** text, int32_t* err);
// Looks the text up and takes a use on its table (or on the blank text): 22 for bad
// arguments or a filled reference, 120 when the text lies in no table, 132 at the full mark.
int loct_acquire(LocTextSet* set, uint32_t id, LocTextRef* ref, int32_t* err);
// Drops the reference's use and clears it; nothing for an empty reference.
void loct_release(LocTextRef* ref);
