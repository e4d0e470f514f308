// Save records: the byte images of the three kinds of save, built from the progress in
// memory and read back into it.
//
// - options (2636 bytes): the two options words, the 26 high-score tables and a setting
//   and control scheme per player record;
// - game (39777 bytes): one career set of ten riders and the name and rider of its player;
// - replay header (48016 bytes): what a run needs to be replayed; the first 48016 bytes of
//   every replay file.
//
// Every record ends in its CRC-16, stored as a u32 whose upper half is zero. A reader tests
// the size and the CRC, then that the profile can take the record (nothing changes before
// it can), and only then applies it. A CRC mismatch is not an error: the reader succeeds
// with applied = 0 and changes nothing; callers turn that into their own failure.
//
// Builders and readers return 1 done / 0 failed with the error through the last out
// parameter (cleared first); with an out parameter missing they return 0 and do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "files/gamedata/game_data.h"

enum : uint32_t {
  SAVE_CRC16_INITIAL = 0xFBEA,
  SAVE_OPTIONS_RECORD_SIZE = 2636,
  SAVE_GAME_RECORD_SIZE = 39777,
  SAVE_REPLAY_HEADER_SIZE = 48016,
  SAVE_CAREER_BLOCK_SIZE = 3976,
  SAVE_REPLAY_WORDS = 8,
  // Where the set-2 blocks of a replay header start, with and without player 1's block.
  SAVE_REPLAY_SET2_WITH_SECOND = 8220,
  SAVE_REPLAY_SET2_ALONE = 4244,
  TRICK_RECORD_WORDS = 47,
};

uint16_t save_crc16(const void* bytes, size_t length);

// Packs one career block into its 3976-byte saved form, and writes a saved form back into a
// block: everything but the selection count, the group byte (only compared) and the slots
// (stored through the selection rules).
void career_block_pack(uint8_t saved[SAVE_CAREER_BLOCK_SIZE], const CareerBlock* block);
void career_block_unpack(CareerBlock* block, const uint8_t saved[SAVE_CAREER_BLOCK_SIZE]);

// The records are built into the session's built-record buffer (a u64 length, then the
// record), which stays owned by the session; data points at the record.
int save_record_build_options(const GameOptions* options, const HighScoreTables* scores, const ProfileState* profile,
                              SessionState* session, const uint8_t** data, uint64_t* length, int* error);
int save_record_build_game(ProfileState* profile, SessionState* session, uint32_t set, const uint8_t** data,
                           uint64_t* length, int* error);
int save_record_build_replay_header(const ProfileState* profile, const uint32_t words[SAVE_REPLAY_WORDS],
                                    SessionState* session, const uint8_t** data, uint64_t* length, int* error);

int save_record_read_options(GameOptions* options, HighScoreTables* scores, ProfileState* profile,
                             SessionState* session, const uint8_t* record, uint64_t size, int* applied, int* error);
int save_record_read_game(ProfileState* profile, SessionState* session, uint32_t set, const uint8_t* record,
                          uint64_t size, int* applied, int* error);
int save_record_read_replay_header(ProfileState* profile, SessionState* session, uint32_t words[SAVE_REPLAY_WORDS],
                                   const uint8_t* record, uint64_t size, int* applied, int* error);

// The trick record a trick feedback embeds: all words cleared, the 26th -1, the 29th value.
void trick_record_reset(int32_t record[TRICK_RECORD_WORDS], int32_t value);
