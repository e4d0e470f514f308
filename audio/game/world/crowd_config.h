// The crowd's sound configuration: "data/config/crowd.inf" with its [GLOBAL] and named
// sections, the pitch-bend values of three groups, and the "MIDx" event sequences of their
// trick, fall and anticipation lists. The decoded sequences are the sound engine's
// sequence set, which its voice player plays while it holds a borrow on the set. Engine
// thread; the started, loaded and retiring flags change under the sound engine lock.
#pragma once

#include <stdint.h>

#include "audio/engine/sequencer/midx_sequence.h"
#include "files/asset_file.h"
#include "host/common/results.h"

struct FileService;
struct SoundEngine;

enum : uint32_t {
  CROWD_GROUPS = 3,
  CROWD_LISTS = 3,  // trick, fall, anticipation
  CROWD_LIST_SEQUENCES = 5,
  CROWD_PATH_MAX = 1024,
  CROWD_KEY_MAX = 23,
  CROWD_RETIRE_SLOTS = CROWD_GROUPS * CROWD_LISTS * CROWD_LIST_SEQUENCES,  // 45
};
static_assert((uint32_t)CROWD_GROUPS * CROWD_LISTS == (uint32_t)MIDX_SET_GROUPS, "one set group per crowd list");
static_assert((uint32_t)CROWD_LIST_SEQUENCES == (uint32_t)MIDX_GROUP_SEQUENCES, "a crowd list is a set group");

#define CROWD_CONFIG_PATH "data/config/crowd.inf"

// One decoded event: the engine's 6-byte sequence event, its last byte 1 when the event
// took 4 bytes in the file.
using CrowdSequenceEvent = MidxEvent;

// The file of one sequence slot while it loads; its events live in the set's entry.
struct CrowdSequence {
  AssetFile file;
};

struct CrowdGroupConfig {
  CrowdSequence lists[CROWD_LISTS][CROWD_LIST_SEQUENCES];
  float attack;
  float decay;
  float max_bend;
};

// The sequence set holds the lists (set group = group x 3 + list), their counts and the
// borrow count; its loaded and retiring bytes are the config's flags.
struct CrowdSoundConfig {
  FileService* files;
  SoundEngine* lock;
  int32_t priority;
  AssetFile file;
  CrowdGroupConfig groups[CROWD_GROUPS];
  MidxSequenceSet set;
  uint32_t started;
  uint32_t retire_cursor;  // 0..46
  int32_t latched_error;
  StepResult retire_result;
};

// 0; 22 a missing argument; 16 started, retiring or bound to another lock; a file, parse
// or lock error (the first failure is latched).
int crowd_config_load(CrowdSoundConfig* config, FileService* files, int32_t priority, const char* section,
                      SoundEngine* lock);
// 0 also when the section is absent; 22 for a header without its ']'; a tokenizer, file or
// sequence error.
int crowd_config_read_section(CrowdSoundConfig* config, const char* section);
// 1 taken; 0 refused (null, retiring, not loaded, or the count full).
int crowd_config_borrow(CrowdSoundConfig* config);
// 0; 22 null or nothing borrowed.
int crowd_config_return(CrowdSoundConfig* config);
// Resumable: 0 with out->done once the config is zeroed (its lock pointer kept); 16 while
// borrowed; a release or lock error.
int crowd_config_retire(CrowdSoundConfig* config, StepResult* out);

// A MIDx sequence's events: 0 with a malloc'd array and its count; 22 bad data or no end
// event, 129 a pan controller value of 0x80 or more, 12 no memory.
int crowd_sequence_decode(const uint8_t* data, uint64_t size, CrowdSequenceEvent** events, uint64_t* count);
