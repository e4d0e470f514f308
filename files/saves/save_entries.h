// The game-data service's save entries: the record builders and readers run on the
// service's owner thread while it is loaded, not retiring and not otherwise busy; and the
// session save image, the buffer a replay save is streamed into (512 KiB to 8 MiB) with its
// used length and its hand-over to the code that exports it.
//
// Entries named _owner are boolean (1 done, 0 failed with the error; cleared first) and
// refuse other threads with 1. The session_state_ helpers work on the session alone.
#pragma once

#include <stdint.h>

#include "files/gamedata/game_data.h"
#include "files/saves/save_record.h"

enum : uint64_t {
  SESSION_IMAGE_MIN = 0x80000,
  SESSION_IMAGE_MAX = 0x800000,
};

// 1 with the data address; 0 for a length outside the range or a failed allocation, which
// keep the old buffer. A buffer of the same capacity is reused. Sets ready, clears used.
int session_state_reserve_image(SessionState* session, uint64_t length, uint8_t** data);
void session_state_free_image(SessionState* session);
// The buffer with its capacity word, now the caller's.
SessionSaveImage* session_state_take_image(SessionState* session);
int session_state_image_view(const SessionState* session, uint8_t** data, uint64_t* length);
uint64_t session_state_image_capacity(const SessionState* session);
void session_state_free_record(SessionState* session);

// Status entries. set_image_length is owner-only: the used length only grows, up to the
// capacity (34 otherwise). The others are marshalled to the owner.
int game_data_set_image_length(GameDataService* service, uint64_t length);
int game_data_get_image_ready(GameDataService* service, int32_t* ready);
int game_data_export_image(GameDataService* service, void* owner, uint8_t** data, uint64_t* length);
int game_data_release_export(GameDataService* service, void* owner);

// Builders (the record stays in the session's built-record buffer).
int save_options_build_owner(GameDataService* service, const uint8_t** data, uint64_t* length, int* error);
int save_game_build_owner(GameDataService* service, uint32_t set, const uint8_t** data, uint64_t* length, int* error);
int save_replay_header_build_owner(GameDataService* service, const uint32_t words[SAVE_REPLAY_WORDS],
                                   const uint8_t** data, uint64_t* length, int* error);

// Readers.
int save_options_read_owner(GameDataService* service, const uint8_t* record, uint64_t size, int* applied, int* error);
int save_game_read_owner(GameDataService* service, uint32_t set, const uint8_t* record, uint64_t size, int* applied,
                         int* error);
int save_replay_header_read_owner(GameDataService* service, uint32_t words[SAVE_REPLAY_WORDS], const uint8_t* record,
                                  uint64_t size, int* applied, int* error);

// The session image while a replay streams into it: reserving raises the busy count until
// the release, so the service cannot retire meanwhile.
int session_image_reserve_owner(GameDataService* service, uint64_t capacity, uint8_t** data, int* error);
int session_image_release_owner(GameDataService* service, int free_image, int* error);
// Moves the image into the service's detached slot (a replay whose header failed its CRC).
int session_image_detach_owner(GameDataService* service, int* error);
int save_record_release_owner(GameDataService* service, int free_image, int* error);
