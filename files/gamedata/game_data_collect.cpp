// The script natives' seams into the game data: collecting on a course and the module's
// message-contact request, both on the owner thread.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "host/common/status.h"

namespace {

// Sets and counts the items found on a course and runs the module's message-contact request, all
// on the owner thread. A public entry checks its arguments, keeps them on its stack and passes a
// half to call, which waits, so the pointer in the request stays valid. The half runs the work and
// turns its code into done and error. Both profile paths end in careers[kind][rider].collected,
// where count is kept equal to the number of set bits.
struct CollectArgs {
  uint32_t index;
  uint32_t bit;
};

uint8_t bit_count(const uint32_t bits[2]) {
  uint32_t n = 0;
  // Each pass of the inner loop clears the lowest set bit, so it runs once per set bit: 12 goes to
  // 8, then to 0, and adds 2.
  for (uint32_t w = 0; w < 2; ++w)
    for (uint32_t v = bits[w]; v; v &= v - 1) ++n;
  return (uint8_t)n;
}

int collect_work(GameDataService* s, const CollectArgs* a) {
  // These tests come before the lazy load, so a busy service is left alone and no load starts.
  if (s->busy || s->retiring || s->loading || s->export_owner) return ZARN_EBUSY;
  int rc = game_data_load_error(s);
  if (rc) return rc;
  if (!s->profile) return ZARN_EBUSY;
  CollectedEntry* e = nullptr;
  rc = profile_collected_entry(s->profile, a->index, &e);
  // The lookup's 120 for a bad kind, slot or rider is folded into 34 here.
  if (rc) return ZARN_ERANGE;
  // Bit 40, for example, lands in word 1 under the mask 1 << 8. The full recount below keeps a
  // repeated bit from being counted twice.
  e->bits[a->bit / 32] |= 1u << (a->bit % 32);
  e->count = bit_count(e->bits);
  return 0;
}

void collect_half(GameDataRequest* r) {
  const int rc = collect_work(r->service, (const CollectArgs*)r->arguments);
  r->done = rc == 0;
  r->error = rc;
}

struct CountArgs {
  uint32_t slot;
  uint32_t row;
  int32_t count;
};

int count_work(GameDataService* s, CountArgs* a) {
  if (s->busy || s->retiring || s->loading || s->export_owner) return ZARN_EBUSY;
  int rc = game_data_load_error(s);
  if (rc) return rc;
  const ProfileState* p = s->profile;
  if (!p) return ZARN_EBUSY;
  // The race slot's player is the profile's player at that position.
  int32_t kind = 0;
  if (!profile_get_player_kind(p, a->slot, &kind) || kind < 0 || (uint32_t)kind >= PROFILE_MODES) return ZARN_ENODATA;
  const int32_t rider = p->players[p->player_order[a->slot]].character;
  if (rider < 0 || (uint32_t)rider >= RIDER_COUNT) return ZARN_ENODATA;
  a->count = p->careers[kind][rider].collected[a->row].count;
  return 0;
}

void count_half(GameDataRequest* r) {
  const int rc = count_work(r->service, (CountArgs*)r->arguments);
  r->done = rc == 0;
  r->error = rc;
}

void contact_half(GameDataRequest* r) {
  // No game data is loaded here, and a run that fails without a code of its own is reported as 5.
  int error = 0;
  r->done = game_module_link()->message_contact_run((GameModule*)r->arguments, &error);
  r->error = r->done ? 0 : error ? error : ZARN_EIO;
}

int call(GameDataService* s, GameDataOwnerHalf half, void* arguments) {
  GameDataRequest request = {s, half, arguments, 0, 0};
  int error = 0;
  if (game_data_call_owner(&request, half, &error)) return 0;
  return error ? error : ZARN_EIO;
}

}  // namespace

int profile_collected_entry(ProfileState* p, uint32_t index, CollectedEntry** out) {
  if (out) *out = nullptr;
  if (!p || !out) return ZARN_EINVAL;
  int32_t kind = 0;
  if (!profile_get_player_kind(p, 0, &kind) || kind < 0 || (uint32_t)kind >= PROFILE_MODES) return ZARN_ENODATA;
  const uint32_t slot = p->character_slot;
  if (slot >= PROFILE_PLAYERS) return ZARN_ENODATA;
  const int32_t rider = p->players[slot].character;
  if (rider < 0 || (uint32_t)rider >= RIDER_COUNT) return ZARN_ENODATA;
  // The sum is taken in 64 bits so a large index cannot wrap to a valid course: 4294967295 plus
  // offset 1 stays 4294967296 and gives 34.
  const uint64_t course = (uint64_t)index + p->course_offset;
  if (course >= PROFILE_COLLECTION_COURSES) return ZARN_ERANGE;
  *out = &p->careers[kind][rider].collected[course];
  return 0;
}

int game_data_collectible_set(GameDataService* service, uint32_t index, uint32_t bit) {
  if (!service) return ZARN_EINVAL;
  if (bit > 63) return ZARN_EINVAL;
  CollectArgs a = {index, bit};
  return call(service, collect_half, &a);
}

int course_item_count_get(GameDataService* service, uint32_t race_slot, uint32_t row, int32_t* out) {
  if (!service || !out || race_slot >= PROFILE_PLAYERS || row >= PROFILE_COLLECTION_COURSES) return ZARN_EINVAL;
  CountArgs a = {race_slot, row, 0};
  const int rc = call(service, count_half, &a);
  if (rc == 0) *out = a.count;
  return rc;
}

int game_data_message_contact(GameDataService* service, GameModule* module) {
  if (!service || !module) return ZARN_EINVAL;
  return call(service, contact_half, module);
}
