// Feeds arbitrary bytes to the script host's readers of package data. The first byte
// picks the reader: 0 a filter table (then draws over every group), 1 a master table (the
// second byte splits the rest into the master and debug files), 2 a curve track, 3 and 4
// an event track of kind 1 or 2 (each then played through its record arena).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_random.h"
#include "script/host/script_filter.h"
#include "script/host/script_master_table.h"
#include "script/host/script_track.h"

// Sends the input after its first byte to one of the script host's parsers and, when the parse
// succeeds, uses the result as well, since bad offsets or counts may only show then. Tables are
// walked or drawn from, and tracks are played by a player built in a record arena. Loops are
// capped at 64 rounds so that large inputs stay quick.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Guarantees at least one body byte, which the master table case reads as its split.
  if (size < 2) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      ScriptFilterTable table = {};
      if (script_filter_table_parse(body, n, &table) == 0) {
        ScriptMasterEntry masters[4] = {{3, 0, nullptr}, {1, 0, nullptr}, {1, 0, nullptr}, {70000, 0, nullptr}};
        ScriptConditionMask mask = {};
        // Every third word stays empty and the others hold one bit: words 0 to 4 are 0, 2, 4, 0
        // and 16.
        for (uint32_t j = 0; j < SCRIPT_FILTER_CONDITIONS; ++j) mask.words[j] = (j % 3) ? 1u << (j % 10) : 0;
        GameRandom random;
        random_seed(&random, 9);
        // The number equal to count is asked for too: a count of 2 draws for 0, 1 and 2.
        for (uint32_t g = 0; g <= table.count && g < 64; ++g) {
          int32_t chosen = -1;
          script_filter_choose(&table, g, &mask, masters, 4, &random, &chosen);
        }
      }
      script_filter_table_free(table.groups, table.count);
      return 0;
    }
    case 1: {
      // Scales the byte to the bytes after it: with n = 101, a value of 51 gives 51 * 100 / 255 =
      // 20 master bytes and 80 debug bytes. 255 leaves no debug file, passed as null with size 0.
      size_t split = n > 1 ? (size_t)body[0] * (n - 1) / 255 : 0;
      const uint8_t* rest = body + 1;
      size_t rest_n = n - 1;
      if (split > rest_n) split = rest_n;
      ScriptMasterTable table = {};
      const uint8_t* debug = split < rest_n ? rest + split : nullptr;
      if (script_master_table_build(&table, rest, split, debug, rest_n - split) == 0) {
        size_t sum = 0;
        for (uint32_t i = 0; i < table.count; ++i) {
          // Measuring each name reads it through to its terminator.
          if (table.entries[i].debug_name) sum += strlen(table.entries[i].debug_name);
        }
        (void)sum;
      }
      // Also reached when the build fails; the table began zeroed, and free accepts null.
      free(table.entries);
      return 0;
    }
    case 2: {
      ScriptCurveTrack track = {};
      int error = 0;
      if (script_curve_track_parse(&track, body, n, &error)) {
        ScriptRecordArena arena = {};
        script_arena_create(&arena, &error);
        ScriptCurvePlayer* player = nullptr;
        int more = 0;
        if (script_curve_player_create(&arena, &track, nullptr, &player, &more, &error)) {
          // Times run from -500 in steps of 97, crossing zero between -15 and 82, until the player
          // reports its end.
          for (int i = 0; i < 64 && script_curve_player_advance(player, (float)(i * 97 - 500)); ++i) {
          }
          // Taken down in reverse: the player, then its arena, then the track it played.
          script_curve_player_release(&player);
        }
        script_arena_destroy(&arena);
        script_curve_track_free(&track);
      }
      return 0;
    }
    default: {
      uint32_t kind = data[0] % 5 == 3 ? 1 : 2;
      ScriptEventTrack track = {};
      int error = 0;
      if (script_event_track_parse(&track, body, n, kind, &error)) {
        ScriptRecordArena arena = {};
        script_arena_create(&arena, &error);
        ScriptEventPlayer* player = nullptr;
        int more = 0;
        uint32_t flags = 0;
        if (script_event_player_create(&arena, &track, &player, &more, &flags, &error)) {
          // Time advances by 1031 a round, up to 64953, unless the player runs out of events
          // first.
          for (int i = 0; i < 64 && more; ++i) {
            script_event_player_advance(player, (float)(i * 1031), 1.0f, &flags, &more, &error);
            script_event_player_next_time(player);
          }
          // Rewinds from wherever play stopped, at the end or at the cap.
          script_event_player_rewind(player, &more, &flags, &error);
          script_event_player_release(&player);
        }
        script_arena_destroy(&arena);
        script_event_track_free(&track);
      }
      return 0;
    }
  }
}
