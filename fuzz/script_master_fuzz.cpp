// Creates script master objects from arbitrary blobs in a small master table, decodes every
// track of every element and plays each timed list through an event cursor (created,
// advanced over a few times, reset), then releases the object.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/archive_index.h"
#include "script/host/script_master.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The object points into its blob, so it gets its own copy that outlives it.
  uint8_t* blob = (uint8_t*)malloc(size ? size : 1);
  if (!blob) return 0;
  if (size) memcpy(blob, data, size);
  uint8_t package[16] = {};
  ArchiveIndex* archive = nullptr;
  if (archive_index_build(&archive, package, sizeof package) != 0) {
    free(blob);
    return 0;
  }
  ScriptMasterTable table = {};
  table.count = 4;
  int status = 0;
  ScriptRecordArena arena = {};
  if (script_master_table_bindings_create(&table, &status) && script_arena_create(&arena, &status)) {
    if (script_master_object_create(&table, archive, blob, size, 3, &status) && size >= 40) {
      uint32_t index = (uint32_t)blob[36] | ((uint32_t)blob[37] << 8) | ((uint32_t)blob[38] << 16) |
                       ((uint32_t)blob[39] << 24);
      ScriptMasterObject* o = index < table.count ? (ScriptMasterObject*)table.bindings[index] : nullptr;
      for (uint32_t g = 0; o && g < o->group_count; ++g) {
        for (uint32_t e = 0; e < o->groups[g].element_count; ++e) {
          ScriptMasterElement* el = &o->groups[g].elements[e];
          for (uint32_t t = 0; t < el->track_count; ++t) {
            ScriptTrack* track = &el->tracks[t];
            if (!script_track_decode(track, &status) || track->type != 3) continue;
            const ScriptTimedList* list = (const ScriptTimedList*)track->object;
            ScriptEventCursor* cursor = nullptr;
            int more = 0;
            uint8_t flags = 0;
            if (!script_event_cursor_create(&arena, list, &cursor, &more, &flags, &status)) continue;
            for (float time : {0.0f, 1.0f, 7.0f, 7.0f, 300.0f, 70000.0f}) {
              script_event_cursor_advance(cursor, time, &flags, &more, &status);
              uint32_t count = 0;
              const ScriptTimedEntry* const* out = script_event_cursor_output(cursor, &count);
              for (uint32_t i = 0; i < count; ++i) flags ^= (uint8_t)out[i]->value;
            }
            script_event_cursor_reset(cursor, &more, &flags, &status);
            script_event_cursor_free(&cursor);
          }
        }
      }
      ScriptMasterObject* in_hand = nullptr;
      if (!script_master_object_release(&table, blob, size, &in_hand, &status)) abort();
    }
    script_arena_destroy(&arena);
    if (!script_master_table_bindings_free(&table)) abort();
  }
  archive_index_release(&archive);
  free(blob);
  return 0;
}
