// EventMode: the event rules' state that the game module keeps. Here is its storage: its
// own random generator, the two table blocks read from the console executable and its
// counted text buffer. The rules that run events over it live with the event code.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"
#include "host/media/game_tables.h"

struct EventModeText {
  char* text;
  uint64_t capacity;  // bytes, including the terminator
};

struct EventMode {
  GameRandom random;
  ImageTables* tables;          // the course tables, goal rows and challenge targets
  ImageTextTable* text_tables;  // the event names and values
  uint32_t tables_bound;
  EventModeText text;
};

void event_mode_random_reset(EventMode* mode);
void event_mode_random_seed(EventMode* mode, uint32_t seed);
// Fills both table blocks from the executable image once: 22 for a missing argument or
// when already bound, 12 out of memory, or a reader's refusal of the image (nothing kept).
int event_mode_tables_bind(EventMode* mode, const uint8_t* image, uint64_t size);
// Copies text into the buffer, reusing it when long enough; null empties it. 22, 132 for a
// text longer than 2,147,483,647 bytes, 12 out of memory.
int event_mode_text_set(EventModeText* buffer, const char* text);
void event_mode_text_free(EventModeText* buffer);
// Frees the tables and the text; the mode is zeroed.
void event_mode_storage_release(EventMode* mode);
