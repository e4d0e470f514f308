// GameArguments: the words after "--" on the program's command line, parsed once when the
// game launch opens.
//
// Options are "-track PATH", "-username NAME", "-password TEXT", "-realfe" and "-nohud",
// matched without regard to ASCII case. The password is a secret: its bytes are wiped
// whenever the copy is replaced or freed, and nothing here ever prints it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct GameArguments {
  char* username;  // owned; null when not given
  char* password;  // owned secret; null when not given
  char* track;     // owned track name without folder and extension; null when not given
  uint8_t realfe;
  uint8_t hud;
  int32_t nohud;   // the inverse of hud, written at the end of a parse
};

// The defaults: no texts, realfe 1, hud 1, nohud 0.
void game_arguments_init(GameArguments* arguments);
// Entry 0 of the vector is never examined. 1, or 0 with *status: 22 for a missing entry,
// 132 for a value longer than 2,147,483,647 bytes, 12 out of memory. 0 without a code for
// a null record or status word.
int game_arguments_parse(GameArguments* arguments, int32_t count, const char* const* vector, int* status);
// Frees the three texts (wiping the password) and zeroes the record.
void game_arguments_free(GameArguments* arguments);

enum : uint32_t {
  GAME_ARGUMENT_USERNAME = 0,
  GAME_ARGUMENT_PASSWORD = 1,
  GAME_ARGUMENT_TRACK = 2,
};
// Stores length bytes of text as one argument's value (for the track, its base name),
// replacing and freeing the previous value; an empty result stores null. 0, 22, 132 or 12.
int game_arguments_store(GameArguments* arguments, uint32_t which, const char* text, size_t length);
