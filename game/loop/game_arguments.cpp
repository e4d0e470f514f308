/*
 * Turns the command line into owned strings and two switches. The parser first makes sure that no
 * entry is missing, then matches the entries in order and hands the text of a value option to
 * game_arguments_store, which replaces the old copy. Words it does not know are passed over. A
 * record has to go through game_arguments_init first, since storing frees whatever pointer the
 * field holds.
 */
#include "game/loop/game_arguments.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/crypto/digest.h"

namespace {

// Keeps length + 1 from wrapping to 0 even where size_t has 32 bits.
constexpr size_t kValueLimit = 2147483647u;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The rest of both words must agree, ignoring ASCII case, to the end of both.
bool same_word(const char* text, const char* name) {
  for (; *text && *name; ++text, ++name) {
    // Only the typed text is folded, so the names passed in must be lower case.
    if (fold(*text) != *name) return false;
  }
  // The loop also ends when just one word runs out; this turns away both "-trac" and "-tracks".
  return *text == 0 && *name == 0;
}

// Frees a value, wiping it first when it is the secret one.
void release(char** field, bool secret) {
  if (!*field) return;
  if (secret) secure_wipe(*field, strlen(*field));
  free(*field);
  *field = nullptr;
}

char** field_of(GameArguments* a, uint32_t which) {
  switch (which) {
    case GAME_ARGUMENT_USERNAME: return &a->username;
    case GAME_ARGUMENT_PASSWORD: return &a->password;
    case GAME_ARGUMENT_TRACK: return &a->track;
    default: return nullptr;
  }
}

// The track's base name: after the last slash, backslash or colon, up to the first full
// stop after it.
void track_base(const char** text, size_t* length) {
  const char* begin = *text;
  const char* end = *text + *length;
  for (const char* p = begin; p < end; ++p) {
    // Each separator moves the start on, so "maps.old/arena.v2.trk" gives "arena": the full stop
    // in the folder name does not count.
    if (*p == '/' || *p == '\\' || *p == ':') begin = p + 1;
  }
  const char* stop = begin;
  while (stop < end && *stop != '.') ++stop;
  *text = begin;
  *length = (size_t)(stop - begin);
}

enum Option { OPTION_NONE, OPTION_TRACK, OPTION_USERNAME, OPTION_PASSWORD, OPTION_REALFE, OPTION_NOHUD };

Option option_of(const char* entry) {
  if (entry[0] != '-' || entry[1] == 0) return OPTION_NONE;
  const char* rest = entry + 2;
  switch (fold(entry[1])) {
    case 't': return same_word(rest, "rack") ? OPTION_TRACK : OPTION_NONE;
    case 'u': return same_word(rest, "sername") ? OPTION_USERNAME : OPTION_NONE;
    case 'p': return same_word(rest, "assword") ? OPTION_PASSWORD : OPTION_NONE;
    case 'r': return same_word(rest, "ealfe") ? OPTION_REALFE : OPTION_NONE;
    default: return same_word(entry + 1, "nohud") ? OPTION_NOHUD : OPTION_NONE;
  }
}

}  // namespace

void game_arguments_init(GameArguments* a) {
  if (!a) return;
  *a = GameArguments{};
  a->realfe = 1;
  a->hud = 1;
}

int game_arguments_store(GameArguments* a, uint32_t which, const char* text, size_t length) {
  char** field = a ? field_of(a, which) : nullptr;
  if (!field || (!text && length)) return ZARN_EINVAL;
  if (length > kValueLimit) return ZARN_EOVERFLOW;
  if (which == GAME_ARGUMENT_TRACK) track_base(&text, &length);
  bool secret = which == GAME_ARGUMENT_PASSWORD;
  char* copy = nullptr;
  // An empty result leaves copy null, so storing "maps/.trk" as the track clears the field.
  if (length) {
    copy = (char*)malloc(length + 1);
    if (!copy) return ZARN_ENOMEM;
    memcpy(copy, text, length);
    copy[length] = 0;
  }
  // The old value goes once the copy exists: a failed allocation changes nothing, and text may
  // even point into the old value.
  release(field, secret);
  *field = copy;
  return 0;
}

int game_arguments_parse(GameArguments* a, int32_t count, const char* const* vector, int* status) {
  if (!a || !status) return 0;
  *status = 0;
  if (count >= 2) {
    if (!vector) return *status = ZARN_EINVAL, 0;
    // All entries are checked before the first is applied, so a null one late in the vector
    // changes no option.
    for (int32_t i = 1; i < count; ++i) {
      if (!vector[i]) return *status = ZARN_EINVAL, 0;
    }
  }
  for (int32_t i = 1; i < count; ++i) {
    Option option = option_of(vector[i]);
    if (option == OPTION_REALFE) {
      a->realfe = 1;
    } else if (option == OPTION_NOHUD) {
      a->hud = 0;
    } else if (option != OPTION_NONE) {
      if (i + 1 >= count) break;  // a value option without its value is ignored
      uint32_t which = option == OPTION_TRACK      ? GAME_ARGUMENT_TRACK
                       : option == OPTION_USERNAME ? GAME_ARGUMENT_USERNAME
                                                   : GAME_ARGUMENT_PASSWORD;
      // The next entry is taken whatever it looks like: "-track -nohud" stores "-nohud" as the
      // track and leaves the hud on.
      const char* value = vector[++i];
      int rc = game_arguments_store(a, which, value, strlen(value));
      if (rc) return *status = rc, 0;
    }
  }
  a->nohud = a->hud == 0;
  return 1;
}

void game_arguments_free(GameArguments* a) {
  if (!a) return;
  release(&a->username, false);
  release(&a->password, true);
  release(&a->track, false);
  *a = GameArguments{};
}
