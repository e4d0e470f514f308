/*
 * Backs an EventMode with in-memory callbacks that answer from the EventRig's fields and record
 * what the mode sends out. The constructor hands the rig's own address to the service table as
 * context, and most callbacks turn it back into the rig to read scripted values and error codes.
 * Riders are told apart by address alone. Tests set the fields, call begin, then inspect what was
 * stored.
 */
#include "tests/game/loop/event_rig.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

EventRig* of(void* c) { return static_cast<EventRig*>(c); }

// Uses up alloc_failures before anything succeeds: with 2 set, two calls return null and the third
// allocates. Refused calls do not raise allocations, and blocks arrive zeroed.
void* allocate(void* c, size_t size) {
  EventRig* rig = of(c);
  if (rig->alloc_failures > 0) {
    --rig->alloc_failures;
    return nullptr;
  }
  ++rig->allocations;
  return calloc(1, size);
}
void release(void*, void* block) { free(block); }
int has_section(void* c, GameDataService*, uint32_t section, int32_t* present) {
  *present = (of(c)->sections >> section) & 1u;
  // The bit is stored even when an error is returned. With sections at 0x3FFF, section 13 reads 1
  // and section 14 reads 0.
  return of(c)->section_error;
}
int event_value(void* c, GameDataService*, ProfileState*, int32_t, int32_t, uint32_t, int32_t, int32_t* out) {
  *out = of(c)->stored_value;
  return of(c)->value_error;
}
int rider_character(void* c, RaceSession*, uint32_t index, int32_t* out) {
  *out = of(c)->event_characters[index];
  return 0;
}
int rider_index(RaceSession* session, Rider* rider) {
  for (int i = 0; i < 6; ++i)
    if (session->riders[i] == rider) return i;
  return -1;
}
int rider_result(void* c, Rider* rider, EventRiderResult* out) {
  int i = rider_index(of(c)->session.get(), rider);
  if (i < 0) return ZARN_ENODATA;
  *out = of(c)->rider_results[i];
  return 0;
}
int marks_set(void* c, Rider* rider, float weight, int32_t advance) {
  int i = rider_index(of(c)->session.get(), rider);
  if (i < 0) return ZARN_ENODATA;
  of(c)->weights[i] = weight;
  // A negative advance leaves the earlier one in place, while the weight is overwritten for any
  // seated rider.
  if (advance >= 0) of(c)->advance[i] = advance;
  return 0;
}
int marker_set(void* c, GameDataService*, int32_t points, int32_t award) {
  of(c)->marker = {points, award, 1};
  return of(c)->marker_error;
}
int hud_show(void* c, Rider*, uint32_t id, int32_t value, float seconds) {
  of(c)->hud.push_back(HudMessage{id, value, seconds});
  return 0;
}

char data_marker;
// Distinct addresses standing for riders; never dereferenced.
char rider_markers[6];

}  // namespace

EventRig::EventRig()
    : profile(new ProfileState{}), session(new RaceSession{}), data(reinterpret_cast<GameDataService*>(&data_marker)) {
  // The table holds this rig's address and the mode points at the table, so the rig must stay
  // where it was built.
  services = EventModeServices{this,          allocate,  release,  has_section, event_value,
                               rider_character, rider_result, marks_set, marker_set, hud_show};
  mode.services = &services;
  random_seed(&mode.random, 5);
  for (uint32_t i = 0; i < PROFILE_POSITIONS; ++i) profile->player_order[i] = (int32_t)(i % PROFILE_PLAYERS);
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) profile->players[i].port = -1;
  profile->players[0].port = 0;
  for (auto& mode_blocks : profile->careers)
    for (CareerBlock& block : mode_blocks)
      for (EventResult& r : block.event_results) r.best_place = -1;
  profile->players[0].character = 2;
  for (int i = 0; i < 6; ++i) {
    session->riders[i] = reinterpret_cast<Rider*>(&rider_markers[i]);
    rider_results[i].competitor = i;
    rider_results[i].finish_time = -1.0f;
  }
  session->humans[0] = session->riders[0];
  rider_results[0].human = 1;
  session->rider_count = 6;
  session->human_count = 1;
}

EventRig::~EventRig() {
  mode.lock = EventBeginLock{};
  // The destructor body runs before the members are destroyed, so services, session and profile
  // still exist during this release.
  event_mode_storage_release(&mode);
}

void EventRig::seat_second_player(int8_t character) {
  profile->players[1].port = 1;
  profile->players[1].character = character;
  profile->players[1].flags = PLAYER_FLAG_LOCAL_INDEX;
  session->humans[1] = session->riders[1];
  session->human_count = 2;
  rider_results[1].human = 1;
}

int EventRig::begin(uint32_t position, const void* owner) {
  EventRecord* r = nullptr;
  int rc = event_mode_record_get(&mode, &r);
  if (rc) return rc;
  return event_mode_begin(&mode, position, session.get(), data, profile.get(), profile->players,
                          owner ? owner : this, &is_owner, &result);
}

int EventRig::kind() {
  int32_t k = -1;
  int rc = event_mode_kind_get(&mode, &k);
  // A failure code comes back negated, so one int carries both outcomes.
  return rc ? -rc : k;
}
