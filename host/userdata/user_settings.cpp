/*
 * Builds, publishes and tears down the one active UserSettings of the process. Loading finds the
 * program folder, chooses portable or per-user storage, opens and locks the data folder, reads
 * settings.toml over built-in defaults and finally settles the media path. Only a complete load is
 * published through an atomic pointer, which the getters read without a lock. Any failure goes
 * through user_settings_close, which also releases a half-filled object. The settings parser is
 * strict: an unknown key, a repeated key or a bad value fails the whole load.
 */
#include "host/userdata/user_settings.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/status.h"
#include "host/media/release_identity.h"
#include "host/platform/paths.h"
#include "host/userdata/user_files.h"

// Written when settings.toml is missing, and not parsed in that run. Its values must therefore
// match the defaults set in load_steps.
const char kUserSettingsDefaultText[] =
    "[system]\nlanguage = \"auto\"\n\n[audio]\noutput = \"stereo\"\n\n[input]\nrumble = true\n\n"
    "[storage]\nbackup_count = 5\n";
// Leaves out the terminator, because load_steps refuses a settings file that contains a zero byte.
const size_t kUserSettingsDefaultLength = sizeof kUserSettingsDefaultText - 1;

namespace {

// Holds the caller's object itself, not a copy, so the object must stay alive and in place until
// user_settings_close.
std::atomic<UserSettings*> g_settings{nullptr};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// [begin, end) trimmed of white space at both ends.
void trim(const char** begin, const char** end) {
  while (*begin < *end && is_space(**begin)) ++*begin;
  while (*end > *begin && is_space((*end)[-1])) --*end;
}

// Compares the exact bytes, case included. For string values the quotes are part of the word, so
// language = fr without quotes is refused.
bool text_is(const char* b, const char* e, const char* word) {
  size_t n = strlen(word);
  return (size_t)(e - b) == n && memcmp(b, word, n) == 0;
}

// Each value is also the bit number of its key in the seen mask, so there is room for 32 keys.
enum SettingKey { KEY_LANGUAGE, KEY_OUTPUT, KEY_RUMBLE, KEY_BACKUP_COUNT, KEY_INTERFACE_STYLE, KEY_COUNT };

// Applies one key = value line of the given section; ZARN_EINVAL for anything not
// recognised.
int apply_setting(UserSettings* s, const char* sec_b, const char* sec_e, const char* key_b,
                  const char* key_e, const char* val_b, const char* val_e, uint32_t* seen) {
  int key;
  if (text_is(sec_b, sec_e, "[system]") && text_is(key_b, key_e, "language")) {
    key = KEY_LANGUAGE;
  } else if (text_is(sec_b, sec_e, "[audio]") && text_is(key_b, key_e, "output")) {
    key = KEY_OUTPUT;
  } else if (text_is(sec_b, sec_e, "[input]") && text_is(key_b, key_e, "rumble")) {
    key = KEY_RUMBLE;
  } else if (text_is(sec_b, sec_e, "[storage]") && text_is(key_b, key_e, "backup_count")) {
    key = KEY_BACKUP_COUNT;
  } else if (text_is(sec_b, sec_e, "[video]") && text_is(key_b, key_e, "interface_style")) {
    key = KEY_INTERFACE_STYLE;
  } else {
    return ZARN_EINVAL;
  }
  // A second assignment of the same key is an error, even when its section header is repeated or
  // the value is the same.
  if (*seen & (1u << key)) return ZARN_EINVAL;
  *seen |= 1u << key;
  switch (key) {
    case KEY_LANGUAGE: {
      // Leaves the language found by system_language in place and language_set at 0, which lets
      // user_settings_language_bits tell a chosen language from a detected one.
      if (text_is(val_b, val_e, "\"auto\"")) return ZARN_OK;
      static const char* const kCodes[] = {"\"en\"", "\"fr\"", "\"de\"", "\"es\""};
      for (uint32_t i = 0; i < 4; ++i) {
        if (text_is(val_b, val_e, kCodes[i])) {
          // The index is the stored language number and must keep the same order as kLanguages in
          // system_language: en 0, fr 1, de 2, es 3.
          s->language = i;
          s->language_set = 1;
          return ZARN_OK;
        }
      }
      return ZARN_EINVAL;
    }
    case KEY_OUTPUT:
      if (text_is(val_b, val_e, "\"mono\"")) s->mono_output = 1;
      else if (text_is(val_b, val_e, "\"stereo\"")) s->mono_output = 0;
      else return ZARN_EINVAL;
      return ZARN_OK;
    case KEY_RUMBLE:
      if (text_is(val_b, val_e, "true")) s->rumble = 1;
      else if (text_is(val_b, val_e, "false")) s->rumble = 0;
      else return ZARN_EINVAL;
      return ZARN_OK;
    case KEY_BACKUP_COUNT: {
      // Without this test an empty value would skip the loop and be taken as 0.
      if (val_b == val_e) return ZARN_EINVAL;
      uint32_t v = 0;
      for (const char* p = val_b; p < val_e; ++p) {
        if (*p < '0' || *p > '9') return ZARN_EINVAL;
        v = v * 10 + (uint32_t)(*p - '0');
        // Checking after each digit keeps v from overflowing: it is at most 32 before the next
        // step, so it reaches 329 at worst. "33" passes with 3 and fails at 33; "0" is accepted.
        if (v > 32) return ZARN_EINVAL;
      }
      s->backup_count = v;
      return ZARN_OK;
    }
    default:
      if (text_is(val_b, val_e, "\"classic\"")) s->interface_style = 1;
      else if (text_is(val_b, val_e, "\"remix\"")) s->interface_style = 2;
      else return ZARN_EINVAL;
      return ZARN_OK;
  }
}

// The first preferred locale with a language the game has; English otherwise.
uint32_t system_language(void) {
  uint32_t result = 0;
  SDL_Locale* locales = SDL_GetPreferredLocales();
  if (!locales) return result;
  static const char* const kLanguages[] = {"en", "fr", "de", "es"};
  bool found = false;
  // The user's order of preference decides, not the order of kLanguages. With "it" first and "de"
  // second, "it" matches nothing and "de" gives 2.
  for (SDL_Locale* l = locales; l->language && !found; ++l) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (SDL_strcasecmp(l->language, kLanguages[i]) == 0) {
        result = i;
        found = true;
        break;
      }
    }
  }
  SDL_free(locales);
  return result;
}

char* dup_string(const char* s) {
  size_t n = strlen(s) + 1;
  char* r = (char*)malloc(n);
  if (r) memcpy(r, s, n);
  return r;
}

// Stores each result in settings as soon as it is obtained and returns at the first error without
// undoing anything; user_settings_load then closes the object. The steps depend on each other: the
// program folder locates portable.txt, the portable flag selects the data folder, and that folder
// must be open and locked before its files are used.
int load_steps(UserSettings* settings, const char* media_path, uint32_t portable, uint32_t allow_picker,
               const ReleaseIdentity* expected) {
  int rc = program_folder(&settings->program_folder);
  if (rc != 0) return rc;
  // A portable request from the caller makes the marker file irrelevant; otherwise the mere
  // presence of portable.txt decides and its contents are not read.
  if (portable) {
    settings->portable = 1;
  } else {
    char* marker = nullptr;
    rc = path_join(&marker, settings->program_folder, "portable.txt");
    if (rc != 0) return rc;
    int exists = 0;
    rc = path_exists(marker, &exists);
    free(marker);
    if (rc != 0) return rc;
    settings->portable = exists ? 1 : 0;
  }
  rc = user_data_open(settings);
  if (rc != 0) return rc;
  rc = folder_child_open(settings->user_data, "saves", &settings->saves);
  if (rc != 0) return rc;

  // Defaults go in before the parse, because the file may leave out keys. Fields not named here,
  // such as mono_output, keep the zero from user_settings_load.
  settings->rumble = 1;
  settings->backup_count = 5;
  settings->language = system_language();
  settings->language_set = 0;

  uint8_t* text = nullptr;
  uint64_t length = 0;
  rc = file_read_whole(settings->user_data, "settings.toml", USER_SETTINGS_FILE_LIMIT, &text, &length);
  if (rc == ZARN_ENOENT) {
    int replaced = 0;
    rc = atomic_write_file(settings->user_data, "settings.toml", kUserSettingsDefaultText,
                           kUserSettingsDefaultLength, nullptr, &replaced);
    if (rc != 0) return rc;
  } else if (rc != 0) {
    return rc;
  } else {
    if (memchr(text, 0, (size_t)length)) {
      free(text);
      return ZARN_EINVAL;
    }
    uint32_t bad_line = 0;
    rc = user_settings_parse(settings, (const char*)text, (size_t)length, &bad_line);
    free(text);
    if (rc != 0) {
      fprintf(stderr, "Cannot load settings.toml near line %u\n", bad_line);
      return rc;
    }
  }

  if (media_path) {
    // Takes a copy, since user_settings_close frees media_path. An explicit path is not checked
    // for existence here, and it bypasses media_search.
    settings->media_path = dup_string(media_path);
    return settings->media_path ? ZARN_OK : ZARN_ENOMEM;
  }
  return media_search(settings, allow_picker, expected);
}

}  // namespace

// Works in place on the text, line by line, with sections and keys as pointer pairs into it. Keys
// applied before a bad line stay applied, so on failure the caller must discard the settings.
// bad_line is required and counts from 1; it stays 0 on success.
int user_settings_parse(UserSettings* settings, const char* text, size_t length, uint32_t* bad_line) {
  if (bad_line) *bad_line = 0;
  if (!settings || (!text && length) || !bad_line) return ZARN_EINVAL;
  const char* sec_b = "";
  const char* sec_e = sec_b;
  uint32_t seen = 0;
  uint32_t line = 0;
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    ++line;
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    const char* line_end = nl ? nl + 1 : end;
    // The length includes the newline, so a line of exactly the limit is already too long.
    if ((size_t)(line_end - p) >= USER_SETTINGS_LINE_LIMIT) {
      *bad_line = line;
      return ZARN_EOVERFLOW;
    }
    const char* b = p;
    const char* e = line_end;
    // A comment starts at the first # even inside quotes, which is harmless because no accepted
    // value contains one.
    const char* hash = (const char*)memchr(b, '#', (size_t)(e - b));
    if (hash) e = hash;
    trim(&b, &e);
    p = line_end;
    if (b == e) continue;
    // The section name is stored unchecked, brackets included. An unknown section is therefore
    // accepted while it is empty and fails at its first key.
    if (*b == '[' && e - b < 32) {
      sec_b = b;
      sec_e = e;
      continue;
    }
    // A key ahead of any section header meets the empty initial section and is refused by
    // apply_setting.
    const char* eq = (const char*)memchr(b, '=', (size_t)(e - b));
    int rc = ZARN_EINVAL;
    if (eq) {
      const char* kb = b;
      const char* ke = eq;
      const char* vb = eq + 1;
      const char* ve = e;
      trim(&kb, &ke);
      trim(&vb, &ve);
      rc = apply_setting(settings, sec_b, sec_e, kb, ke, vb, ve, &seen);
    }
    if (rc != 0) {
      *bad_line = line;
      return rc;
    }
  }
  return ZARN_OK;
}

int user_data_open(UserSettings* settings) {
  if (!settings || !settings->program_folder) return ZARN_EINVAL;
  char* base = nullptr;
  int rc;
  if (settings->portable) {
    rc = path_join(&base, settings->program_folder, "userdata");
  } else {
    char* app_data = nullptr;
    rc = platform_path_ops()->local_app_data(&app_data);
    if (rc == 0) rc = path_join(&base, app_data, "ZARN");
    free(app_data);
  }
  if (rc != 0) return rc;
  // The absolute path is stored, so user_data_path does not depend on later changes of the working
  // directory.
  rc = path_to_long_utf8(base, &settings->user_data_path);
  free(base);
  if (rc != 0) return rc;
  rc = folder_open_create(settings->user_data_path, &settings->user_data);
  if (rc != 0) return rc;
  // The lock handle goes straight into settings, so user_settings_close releases it even when this
  // call reports an error.
  return folder_lock_open(settings->user_data, "instance.lock", &settings->lock);
}

int user_settings_load(UserSettings* settings, const char* media_path, uint32_t portable,
                       uint32_t allow_picker, const ReleaseIdentity* expected) {
  if (!settings || g_settings.load(std::memory_order_acquire)) return ZARN_EBUSY;
  memset(settings, 0, sizeof *settings);
  int rc = load_steps(settings, media_path, portable, allow_picker, expected);
  // Closing also wipes the object, so after a failed load no stale pointers or handles are left in
  // it.
  if (rc != 0) {
    user_settings_close(settings);
    return rc;
  }
  UserSettings* none = nullptr;
  // The early test above is only a quick refusal. Two threads can both pass it, and this exchange
  // lets just one publish; the other releases its own object and gets ZARN_EBUSY.
  if (!g_settings.compare_exchange_strong(none, settings, std::memory_order_acq_rel)) {
    user_settings_close(settings);
    return ZARN_EBUSY;
  }
  return ZARN_OK;
}

const UserSettings* user_settings_get(void) { return g_settings.load(std::memory_order_acquire); }

int user_settings_close(UserSettings* settings) {
  if (!settings) return ZARN_EINVAL;
  UserSettings* expected = settings;
  // Unpublishes before anything is released, so new readers get null. The exchange acts only if
  // this very object is published, so closing one that failed to load leaves the active settings
  // alone. Pointers obtained earlier from user_settings_get become unusable.
  g_settings.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  int rc = platform_handle_close(settings->saves);
  int r2 = platform_handle_close(settings->lock);
  // Every handle is closed whatever the earlier results were, and the first error is the one
  // returned.
  if (rc == 0) rc = r2;
  r2 = platform_handle_close(settings->user_data);
  if (rc == 0) rc = r2;
  free(settings->program_folder);
  free(settings->user_data_path);
  free(settings->media_path);
  memset(settings, 0, sizeof *settings);
  return rc;
}

uint32_t user_settings_language_bits(uint32_t word, uint32_t only_when_set) {
  const UserSettings* s = user_settings_get();
  if (!s || (only_when_set && !s->language_set)) return word;
  // The mask clears bits 22 to 24 and the language number goes there. Language 2 contributes
  // 0x00800000, and all other bits of the word are kept.
  return (word & 0xFE3FFFFFu) | (s->language << 22);
}

int media_path_save(const UserSettings* settings) {
  if (!settings || !settings->user_data || !settings->media_path) return ZARN_EINVAL;
  char* long_path = nullptr;
  int rc = path_to_long_utf8(settings->media_path, &long_path);
  if (rc != 0) return rc;
  int replaced = 0;
  // Writes the path without a newline or terminator, because media_search uses the file's bytes
  // unchanged as the path.
  rc = atomic_write_file(settings->user_data, "media.path", long_path, strlen(long_path), nullptr, &replaced);
  free(long_path);
  return rc;
}

int media_file_pick(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  static const PlatformFilePick kMediaPick = {"ZARN USA disc or package", "*.iso;*.xiso;*.pak"};
  return platform_path_ops()->file_pick(&kMediaPick, out);
}

int video_conf_folder(PlatformHandle* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  const UserSettings* s = user_settings_get();
  // Hands out a duplicate, so the caller can close its handle without closing the one held by the
  // settings.
  if (s) return platform_folder_duplicate(s->user_data, out);
  char* pref = SDL_GetPrefPath("zarn-port", "zarn");
  if (!pref) return ZARN_EIO;
  // Strips trailing separators from SDL's path but keeps at least one character, so a bare "/"
  // survives.
  size_t n = strlen(pref);
  while (n > 1 && (pref[n - 1] == '/' || pref[n - 1] == '\\')) pref[--n] = 0;
  int rc = folder_open_create(pref, out);
  SDL_free(pref);
  return rc;
}
