// Speech line selection and playback: a queued request (and the follow-ups chained behind
// it) becomes a line, one bank record per part of the event choice that passes its tests,
// collected in the speech system's play plan; play steps hand the records to a voice player
// one by one and keep each bank's history of what it said lately.
//
// Every buffer is fixed (12 parts, 200 candidates, 8 groups, 48 records): nothing here
// allocates. Engine thread, under the sound engine lock the caller holds; the busy and
// running marks only refuse re-entry. Data faults in events and banks print
// "PLAYER_SPEECH_REFUSAL owner=selection line=N" and answer 129; a parameter beyond the
// request's words answers 34.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/game/speech/speech_system.h"

enum : uint32_t {
  SPEECH_LINE_PARTS = 12,
  SPEECH_LINE_CANDIDATES = 200,
  SPEECH_BUILD_ROUNDS = 200,
  // Combinations one choose may try before it gives up as if all had failed.
  SPEECH_CHOOSE_COMBINATIONS = 65536,
};

struct SpeechLinePart {
  int16_t bank_slot;  // -1 none
  int16_t variant;    // -1 none
  uint8_t first;      // first candidate
  uint8_t count;      // candidates
  uint8_t chosen;     // candidate index (absolute)
  uint8_t done;
};

struct SpeechLineBuild {
  SpeechLinePart parts[SPEECH_LINE_PARTS];
  uint8_t candidates[SPEECH_LINE_CANDIDATES];  // record indices
  uint8_t candidate_count;
  uint8_t part_count;
};

// Hands one record of a line to whoever streams it. 16: busy, keep the record for the next
// play call; anything else non-zero: the line is abandoned.
struct SpeechVoicePlayer {
  void* context;
  int (*submit)(void* context, const SpeechPlayRecord* record, int32_t* out);
};

// The n choices of the slot's event in weighted random order, zero weights last in index
// order. 34 with more choices than capacity (or 256 and more), or when a draw runs past the
// end; 22 unless exactly n entries come out.
int speech_choice_order(SpeechSystem* system, int32_t slot, uint8_t* order, uint32_t capacity, uint32_t* count);
int speech_choice_chance(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t* pass);
int speech_choice_masks_match(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t* pass);
// pattern is the slot's pattern bits (speech_event_pattern_bits).
int speech_choice_pattern_match(SpeechSystem* system, int32_t slot, uint32_t choice, uint16_t pattern,
                                int32_t* pass);
// 22 for an event without the pattern block.
int speech_event_pattern_bits(SpeechSystem* system, int32_t slot, uint16_t* bits);
// The flag bits the gate compares: bit 7 - i for each of the first 8 parameter-flag items
// whose parameter (below 20) is non-zero.
int speech_choice_flag_bits(SpeechSystem* system, int32_t slot, uint8_t* bits);
int speech_choice_gate(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t mode, uint8_t flag_bits,
                       uint8_t ignore, int32_t* pass);
int speech_part_resolve_bank(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                             uint32_t part, int32_t* bank_slot, int32_t* variant);

int speech_line_build(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                      int32_t mode, uint8_t flag_bits, uint8_t ignore, SpeechLineBuild* build, int32_t* ok);
int speech_line_choose(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                       int32_t mode, int32_t size_limit, int32_t denominator, SpeechLineBuild* build, int32_t* ok);
int speech_line_remember(SpeechSystem* system, int32_t slot, const SpeechEvent* event, uint32_t choice,
                         const SpeechBankTable* banks, const SpeechLineBuild* build);
int speech_line_select(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, int32_t denominator,
                       SpeechLineBuild* build, uint32_t* choice, int32_t* ok);

// The table whose id bytes match bytes 2 and 3 of the slot's code; null when none (or for a
// bad slot).
SpeechEventTable* speech_request_event_table(SpeechSystem* system, int32_t slot);
// 22 when the part, its bank or its record is missing, 2 when the event table is gone.
int speech_play_record_fill(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks,
                            const SpeechLineBuild* build, uint32_t part, SpeechPlayRecord* out);

// Plans the next request of voice 0..7 with its follow-ups. 16 while a prefetch runs or a
// bank is borrowed. *selected: the last selection of the chain found a line. A failing
// selection still finishes the request.
int speech_voice_prefetch(SpeechSystem* system, const SpeechBankTable* banks, int32_t voice, int32_t* selected);
// Plays the plan of the voice (prefetching when it holds none). A 16 from the player keeps
// the borrow and the place for the next call; any other failure abandons the line. *count is
// the records played once the plan is done.
int speech_voice_play(SpeechSystem* system, SpeechBankTable* banks, const SpeechVoicePlayer* player, int32_t voice,
                      const int32_t* consume, int32_t* count);

// The size measure a limit is compared with: total x 100 / denominator (0 for none).
int64_t speech_line_size_hundredths(int64_t total, int32_t denominator);

// The lines beyond the caps so far, one line per kind; and a reset of the caps (tests).
void speech_select_log_report(void);
void speech_select_log_reset(void);
