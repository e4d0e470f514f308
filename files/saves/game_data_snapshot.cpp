// The replay snapshot's game-data parts.
#include "files/saves/game_data_snapshot.h"

#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

enum Direction { SAVE, RESTORE, SKIP };

// Lives in run's stack frame; script is null except for the script halves.
struct SnapshotArgs {
  SnapshotStream* stream;
  ScriptState* script;
  Direction direction;
};

// One item at the stream's cursor: written from, or read into, bytes.
int move(const SnapshotArgs* a, uint8_t* bytes, uint64_t length) {
  const SaveNeighbours* n = save_neighbours();
  // SKIP reads just as RESTORE does, so the cursor advances equally; the callers decide whether
  // the bytes are applied.
  return a->direction == SAVE ? n->snapshot_stream_write(a->stream, bytes, length)
                              : n->snapshot_stream_read(a->stream, bytes, length);
}

// Turns the active context pointer into an index that can be stored; -1 covers no contexts, no
// active one and a pointer that matches no element.
int context_index(const GameDataService* s) {
  if (!s->contexts || !s->active_context) return -1;
  for (uint32_t i = 0; i < GAME_DATA_CONTEXTS; ++i) {
    if (s->active_context == &s->contexts[i]) return (int)i;
  }
  return -1;
}

// The busy gate of the module, script and skip halves.
int idle_error(const GameDataService* s) {
  if (!s->loaded || s->retiring || s->image_reserved || s->busy != 0) return ZARN_EBUSY;
  return 0;
}

int module_part(GameDataService* s, const SnapshotArgs* a) {
  uint8_t* random = nullptr;
  uint32_t* first = nullptr;
  uint32_t* second = nullptr;
  if (save_neighbours()->module_replay_items(s->game_module, &random, &first, &second) != 0 || !random || !first ||
      !second) {
    return ZARN_ENODATA;
  }
  // The live values are packed first in every direction. SAVE sends them, while RESTORE and SKIP
  // overwrite this buffer from the stream in the same three moves of 24, 4 and 4 bytes.
  uint8_t part[SNAPSHOT_MODULE_PART_SIZE];
  memcpy(part, random, 24);
  store_le32(part + 24, *first);
  store_le32(part + 28, *second);
  int rc = move(a, part, 24);
  // Each item is applied as soon as it is read, so a failure on a later one leaves the earlier
  // ones restored.
  if (rc == 0 && a->direction == RESTORE) memcpy(random, part, 24);
  if (rc == 0) rc = move(a, part + 24, 4);
  if (rc == 0 && a->direction == RESTORE) *first = load_le32(part + 24);
  if (rc == 0) rc = move(a, part + 28, 4);
  if (rc == 0 && a->direction == RESTORE) *second = load_le32(part + 28);
  return rc;
}

// The career block of a player position: its record and rider checked on the live profile.
int position_block(const ProfileState* p, uint32_t position, bool by_kind, const CareerBlock** out) {
  if (position >= PROFILE_POSITIONS) return ZARN_ERANGE;
  int32_t record = p->player_order[position];
  // An empty or out-of-range record must be refused before it indexes players.
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
  const PlayerRecord& player = p->players[record];
  if (player.character < 0 || player.character >= (int8_t)RIDER_COUNT) return ZARN_ERANGE;
  // Without by_kind the block comes from mode 0. With it, port -1 selects mode 2 and any other
  // port the mode given by the masked flag.
  uint32_t mode = !by_kind ? 0 : player.port == -1 ? 2 : (player.flags & PLAYER_FLAG_LOCAL_INDEX);
  *out = &p->careers[mode][player.character];
  return 0;
}

// The leading positions that hold a player.
uint32_t player_count(const ProfileState* p) {
  // Stops at the first gap: an order of 1, 0, -1, 2 counts 2 players, and the one behind the gap
  // is left out.
  uint32_t n = 0;
  while (n < PROFILE_POSITIONS && p->player_order[n] >= 0 && p->player_order[n] < (int32_t)PROFILE_PLAYERS) n++;
  return n;
}

int section10(GameDataService* s, ProfileState* p, const SnapshotArgs* a) {
  const CareerBlock* found = nullptr;
  int rc = position_block(p, 0, false, &found);
  if (rc != 0) return rc;
  CareerBlock* block = const_cast<CareerBlock*>(found);
  // A row takes 12 bytes: the count, three zero bytes, then the masks at offsets 4 and 8. Row 2
  // thus has its count at 24 and its masks at 28 and 32. Zeroing the array gives the padding bytes
  // a fixed value in the stream.
  uint8_t goals[CAREER_GOAL_ROWS * 12] = {};
  for (uint32_t i = 0; i < CAREER_GOAL_ROWS; ++i) {
    goals[i * 12] = block->goal_rows[i].count;
    store_le32(goals + i * 12 + 4, block->goal_rows[i].mask[0]);
    store_le32(goals + i * 12 + 8, block->goal_rows[i].mask[1]);
  }
  uint8_t events[PROFILE_EVENT_ROWS * 4];
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) store_le32(events + i * 4, block->event_rows[i]);
  uint8_t enable = s->sections[10][0];
  rc = move(a, goals, sizeof goals);
  if (rc == 0) rc = move(a, events, sizeof events);
  if (rc == 0) rc = move(a, &enable, 1);
  // Nothing is applied until all three moves have succeeded, so a short stream leaves the rows and
  // the enable byte as they were.
  if (rc != 0 || a->direction != RESTORE) return rc;
  for (uint32_t i = 0; i < CAREER_GOAL_ROWS; ++i) {
    block->goal_rows[i].count = goals[i * 12];
    block->goal_rows[i].mask[0] = load_le32(goals + i * 12 + 4);
    block->goal_rows[i].mask[1] = load_le32(goals + i * 12 + 8);
  }
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) block->event_rows[i] = load_le32(events + i * 4);
  s->sections[10][0] = enable;
  return 0;
}

// Moves a player count, then one relations table for each leading position. When reading, the
// stored count drives the loop, but the blocks are found through the live player order.
int section12(ProfileState* p, const SnapshotArgs* a) {
  uint8_t count[4];
  store_le32(count, player_count(p));
  int rc = move(a, count, 4);
  if (rc != 0) return rc;
  uint32_t n = load_le32(count);
  // The highest count accepted here is 19; position_block also refuses any position past the
  // profile's own limit.
  if (n >= SNAPSHOT_PLAYER_COUNT_LIMIT) return ZARN_ERANGE;
  for (uint32_t j = 0; j < n; ++j) {
    const CareerBlock* found = nullptr;
    rc = position_block(p, j, true, &found);
    if (rc != 0) return rc;
    CareerBlock* block = const_cast<CareerBlock*>(found);
    uint8_t relations[RIDER_COUNT * 3];
    memcpy(relations, block->relations, sizeof relations);
    rc = move(a, relations, sizeof relations);
    if (rc != 0) return rc;
    // Applied player by player: if position 2 fails, positions 0 and 1 keep their restored
    // relations.
    if (a->direction == RESTORE) memcpy(block->relations, relations, sizeof relations);
  }
  return 0;
}

int service_part(GameDataService* s, const SnapshotArgs* a) {
  int index = context_index(s);
  if (a->direction == SAVE && index < 0) return ZARN_EINVAL;
  // Reading needs an active context too, although the index from the stream then decides which
  // profile is used.
  if (a->direction != SAVE && index < 0) return ZARN_ENODATA;
  uint8_t word[4];
  store_le32(word, (uint32_t)(index < 0 ? 0 : index));
  int rc = move(a, word, 4);
  if (rc != 0) return rc;
  uint32_t stored = load_le32(word);
  // The index may come from the stream, so it is checked before it selects a context.
  if (stored >= GAME_DATA_CONTEXTS) return ZARN_ERANGE;
  ProfileState* p = s->contexts[stored].profile;
  if (!p) return ZARN_ENODATA;
  // Switched before the sections are read, and not switched back if one of them fails. SKIP leaves
  // the active context alone and uses the stored one's profile only to walk the items.
  if (a->direction == RESTORE) s->active_context = &s->contexts[stored];
  for (uint32_t section = 0; section < GAME_DATA_SECTIONS && rc == 0; ++section) {
    // An absent section moves no bytes, so the reading side must have sections 10 and 12 present
    // just as the saving side had, or the cursor loses its place.
    if (!s->sections[section]) continue;
    if (section == 10) rc = section10(s, p, a);
    if (section == 12) rc = section12(p, a);
  }
  return rc;
}

void finish(GameDataRequest* r, int rc) {
  r->done = rc == 0;
  r->error = rc;
}

void module_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  int rc = idle_error(s);
  if (rc != 0) return finish(r, rc);
  s->busy++;
  rc = module_part(s, (const SnapshotArgs*)r->arguments);
  s->busy--;
  finish(r, rc);
}

void service_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  // This half is gated by the load error alone, without the idle check the other halves make.
  int rc = game_data_load_error(s);
  if (rc != 0) return finish(r, rc);
  s->busy++;
  rc = service_part(s, (const SnapshotArgs*)r->arguments);
  s->busy--;
  finish(r, rc);
}

void skip_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  int rc = idle_error(s);
  if (rc != 0) return finish(r, rc);
  s->busy++;
  const SnapshotArgs* a = (const SnapshotArgs*)r->arguments;
  rc = module_part(s, a);
  // The service part lies directly behind the module part, so it can be read only once that one
  // was consumed whole.
  if (rc == 0) rc = service_part(s, a);
  s->busy--;
  finish(r, rc);
}

void script_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  const SnapshotArgs* a = (const SnapshotArgs*)r->arguments;
  int rc = idle_error(s);
  if (rc != 0) return finish(r, rc);
  const SaveNeighbours* n = save_neighbours();
  s->busy++;
  // Checked before the stream is touched, so a state that is not the module's current one moves no
  // bytes.
  if (!n->script_state_current(s->game_module, a->script)) {
    rc = ZARN_EINVAL;
  } else {
    rc = a->direction == SAVE ? n->script_snapshot_write(a->script, a->stream)
                              : n->script_snapshot_read(a->script, a->stream);
  }
  s->busy--;
  finish(r, rc);
}

int run(GameDataService* s, GameDataOwnerHalf half, SnapshotStream* stream, ScriptState* script, Direction d) {
  if (!s || !stream) return ZARN_EINVAL;
  // Arguments and request live in this frame, so the owner call must be finished with both when it
  // returns.
  SnapshotArgs a = {stream, script, d};
  GameDataRequest request = {s, half, &a, 0, 0};
  int error = 0;
  if (game_data_call_owner(&request, half, &error)) return 0;
  // A failed call that set no code becomes ZARN_EIO, as returning 0 would read as success.
  return error ? error : ZARN_EIO;
}

}  // namespace

int game_data_snapshot_module_save(GameDataService* s, SnapshotStream* stream) {
  return run(s, module_half, stream, nullptr, SAVE);
}

int game_data_snapshot_module_restore(GameDataService* s, SnapshotStream* stream) {
  return run(s, module_half, stream, nullptr, RESTORE);
}

int game_data_snapshot_save(GameDataService* s, SnapshotStream* stream) {
  return run(s, service_half, stream, nullptr, SAVE);
}

int game_data_snapshot_restore(GameDataService* s, SnapshotStream* stream) {
  return run(s, service_half, stream, nullptr, RESTORE);
}

int game_data_snapshot_skip(GameDataService* s, SnapshotStream* stream) {
  return run(s, skip_half, stream, nullptr, SKIP);
}

int game_data_snapshot_script_save(GameDataService* s, ScriptState* state, SnapshotStream* stream) {
  // Checked here because run accepts a null script for the other halves.
  if (!state) return ZARN_EINVAL;
  return run(s, script_half, stream, state, SAVE);
}

int game_data_snapshot_script_restore(GameDataService* s, ScriptState* state, SnapshotStream* stream) {
  if (!state) return ZARN_EINVAL;
  return run(s, script_half, stream, state, RESTORE);
}
