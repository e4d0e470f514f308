// The career accessors: single fields of the career blocks, found through the player at a
// position, under the service's calling contract.
#include "files/gamedata/career_access.h"

#include <string.h>

#include <initializer_list>

#include "files/gamedata/career_link.h"
#include "files/gamedata/gamedata_results.h"
#include "host/common/status.h"

namespace {

// Returns 0 so that an entry can report failure in one statement, as in return fail(error, code).
// A null error pointer is tolerated and the code is dropped.
int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

// How an entry's work runs on the owner thread: with the load, refused while the service is
// in use, or (no load) refused with its own error while nothing is loaded.
enum : uint32_t { CALL_LOAD = 1u << 0, CALL_BUSY = 1u << 1 };

// One entry's work with its C++ type erased. It holds the address of a callable that it does not
// own, so it must not outlive the entry whose stack holds that callable.
struct Call {
  int (*invoke)(void* work, GameDataService* service);
  void* work;
  uint32_t flags;
  // Read when CALL_LOAD is absent; with that flag the load's own result decides instead.
  int not_loaded;  // 0: the work checks for itself
};

// The reference parameter makes callers name their lambda as a local, because its address is what
// gets stored. The captureless wrapper casts that address back to F and so fits a plain function
// pointer.
template <typename F>
Call make_call(F& work, uint32_t flags, int not_loaded = 0) {
  return {[](void* w, GameDataService* s) { return (*(F*)w)(s); }, &work, flags, not_loaded};
}

// Runs the work on the calling thread, so the caller must already have got onto the owner thread.
// The busy count is held over both the load and the work, which means a CALL_BUSY entry reached
// from inside another call is refused.
int call_run(GameDataService* s, const Call* c) {
  // This test has to come before the increment below, or a CALL_BUSY call would see its own count
  // and refuse itself.
  if ((c->flags & CALL_BUSY) && (s->retiring || s->image_reserved || s->busy != 0)) return ZARN_EBUSY;
  s->busy++;
  int rc = 0;
  if (c->flags & CALL_LOAD) {
    rc = game_data_load_error(s);
  } else if (c->not_loaded && !s->loaded) {
    rc = c->not_loaded;
  }
  // A failed load or a missing one skips the work, and its code becomes the result. The count is
  // lowered on that path too.
  if (rc == 0) rc = c->invoke(c->work, s);
  s->busy--;
  return rc;
}

// Adapter between a GameDataRequest and call_run: the request carries the Call in its arguments,
// and the status goes back as a done flag with an error code.
void call_half(GameDataRequest* r) {
  int rc = call_run(r->service, (const Call*)r->arguments);
  r->done = rc == 0;
  r->error = rc;
}

// Status entries that also serve the bound worker.
int marshalled(GameDataService* s, Call c) {
  // Turns the boolean outcome of game_data_call_owner into a status, where 0 means success. The
  // request and the Call live in this frame, and the work's lambda in the frame of the entry.
  int error = 0;
  GameDataRequest request = {s, call_half, &c, 0, 0};
  if (game_data_call_owner(&request, call_half, &error)) return 0;
  // A failure that left no code must not come out as 0, which callers read as success, so it
  // becomes ZARN_EIO.
  return error ? error : ZARN_EIO;
}

// Boolean entries of the owner thread only.
int owner_only(GameDataService* s, Call c, int* error) {
  // Other threads are turned away here rather than forwarded as marshalled does, before any
  // service state is read.
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  int rc = call_run(s, &c);
  // Flips the convention: status 0 becomes a boolean 1, and any other status is written to error
  // with a return of 0.
  return rc ? fail(error, rc) : 1;
}

// Clears the error out of a boolean entry; false when there is none to write.
bool begin(int* error) {
  // Entries call this before anything else that could write to error. With a null pointer they
  // return 0 and do no work.
  if (!error) return false;
  *error = 0;
  return true;
}

// Tests what is already present and loads nothing. An active context is required as well, even if
// the list is empty.
bool sections_present(const GameDataService* s, std::initializer_list<uint32_t> sections) {
  if (!s->active_context) return false;
  for (uint32_t i : sections) {
    if (!s->sections[i]) return false;
  }
  return true;
}

// The lead player's block: 0, or code for any failure of the chain.
int lead_block(GameDataService* s, CareerRiderSource source, int code, CareerBlock** block, uint32_t* rider = nullptr) {
  // Checked here so that a missing session fails for both rider sources; career_block_of_position
  // needs it just for the session rider.
  if (!s->profile || !s->session) return code;
  // Position 0 is the lead. The different codes of the chain are folded into the one the caller
  // chose, since entries differ in what they report.
  return career_block_of_position(s->profile, s->session, 0, source, block, nullptr, rider) ? code : 0;
}

// Both values are unsigned, so one upper bound each is enough before they index careers.
bool mode_rider_ok(uint32_t mode, uint32_t rider) { return mode < PROFILE_MODES && rider < RIDER_COUNT; }

// Owner-only work on the career of (mode, rider) with the load.
template <typename F>
int on_career(GameDataService* s, uint32_t mode, uint32_t rider, int* error, F&& work) {
  // Shared path of the entries that name a career by mode and rider directly, with no player
  // lookup. The work returns nothing, so once the block is found the entry succeeds; argument
  // checks beyond mode and rider belong to the caller.
  if (!begin(error)) return 0;
  if (!s || !mode_rider_ok(mode, rider)) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* sv) {
    // The profile is tested after the load has run, as the work would otherwise index through
    // null.
    if (!sv->profile) return (int)ZARN_EINVAL;
    work(&sv->profile->careers[mode][rider]);
    return 0;
  };
  return owner_only(s, make_call(f, CALL_LOAD), error);
}

// Both outputs are set to null before the arguments are judged, so a caller that passed an error
// pointer finds null after a failure.
int current_career(GameDataService* s, std::initializer_list<uint32_t> sections, CareerBlock** block,
                   CareerBlock** mode0, int* error) {
  if (!begin(error)) return 0;
  if (block) *block = nullptr;
  if (mode0) *mode0 = nullptr;
  if (!s || !block || !mode0) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* sv) {
    CareerBlock* b = nullptr;
    uint32_t rider = 0;
    // The outputs are written after this whole test passes. lead_block has checked the profile by
    // then, which the mode 0 lookup relies on. If the lead has kind 1 and character 3, block is
    // careers[1][3] and mode0 is careers[0][3].
    if (!sections_present(sv, sections) || lead_block(sv, CAREER_PROFILE_RIDER, ZARN_EINVAL, &b, &rider) != 0)
      return (int)ZARN_EINVAL;
    *block = b;
    *mode0 = &sv->profile->careers[0][rider];
    return 0;
  };
  return owner_only(s, make_call(f, CALL_LOAD), error);
}

// The started byte of a position's block (session rider), read or written.
int career_byte(GameDataService* s, uint32_t position, uint8_t* value, bool write, int* error) {
  if (!begin(error)) return 0;
  if (!s || !value || position >= PROFILE_POSITIONS) return fail(error, ZARN_EINVAL);
  // Reader and writer share one lookup, so both reach the same block. The call does not load: it
  // is refused with ZARN_EBUSY while the service is in use and with ZARN_ENODATA while nothing is
  // loaded.
  auto f = [&](GameDataService* sv) {
    if (!sv->profile || !sv->session) return (int)ZARN_ENODATA;
    CareerBlock* b = nullptr;
    if (career_block_of_position(sv->profile, sv->session, position, CAREER_SESSION_RIDER, &b, nullptr, nullptr) !=
        0)
      return (int)ZARN_ERANGE;
    if (write) {
      b->started = *value;
    } else {
      *value = b->started;
    }
    return 0;
  };
  return owner_only(s, make_call(f, CALL_BUSY, ZARN_ENODATA), error);
}

// The session record the event set-up names first: 0, 22 without a set-up, 34 out of range.
int setup_first_record(GameDataService* s, int32_t* record) {
  EventSetup* setup = s->session ? s->session->event_setup : nullptr;
  if (!setup) return ZARN_EINVAL;
  int32_t r = game_module_link()->event_setup_first_player(setup);
  // The result is used as an index into the player records of both session and profile, so it is
  // bounded here; record stays untouched on failure.
  if (r < 0 || r >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
  *record = r;
  return 0;
}

// The high-score table a result record selects, by its place among the block's records.
int32_t high_score_of(const GameDataService* s, const CareerBlock* block, const EventResult* record) {
  // Pointer subtraction recovers the record's index, so record must point into this block's
  // event_results. A record at event_results[5] reads tables[5][0]. Null, meaning no such record,
  // scores 0.
  return record ? s->high_scores.tables[record - block->event_results][0].score : 0;
}

// The user pointer is the service that game_data_reduce_catalogue put into its callbacks.
int32_t catalogue_check(void* user, const ProfileCatalogueCallbacks*, int32_t*, void*) {
  GameDataService* s = (GameDataService*)user;
  return s->sections[1] && s->session ? 0 : ZARN_ENODATA;
}

// Bridges the boolean getters to the status convention of the catalogue callbacks; option picks
// which getter runs. A failure without a code becomes ZARN_EIO so it is not taken for success.
int32_t catalogue_player(GameDataService* s, uint32_t local, int32_t* out, bool option) {
  int error = 0;
  int done = option ? game_data_get_player_option(s, local, out, &error)
                    : game_data_get_player_character(s, local, out, &error);
  if (done) return 0;
  return error ? error : ZARN_EIO;
}

}  // namespace

// Resolves a position in steps: player_order gives the record index, the profile gives the
// player's kind, and the record gives the character; kind and character then index careers. If
// player_order[0] is 2, the kind is 1 and players[2].character is 3, position 0 means
// careers[1][3]. Missing data yields ZARN_ENODATA, a bad kind or character ZARN_ERANGE.
int career_block_of_position(ProfileState* profile, const SessionState* session, uint32_t position,
                             CareerRiderSource source, CareerBlock** block, uint32_t* mode, uint32_t* rider) {
  if (!profile || position >= PROFILE_POSITIONS) return ZARN_ENODATA;
  int32_t r = profile->player_order[position];
  int32_t kind = -1;
  // The order entry is bounded before it indexes the records below. The kind is asked for by
  // position, not by that entry.
  if (r < 0 || r >= (int32_t)PROFILE_PLAYERS || !profile_get_player_kind(profile, position, &kind))
    return ZARN_ENODATA;
  // The session and the profile each keep a record per player, and the source decides whose
  // character counts. A null session matters just for the session rider.
  const PlayerRecord* record = source == CAREER_SESSION_RIDER ? (session ? &session->players[r] : nullptr)
                                                              : &profile->players[r];
  if (!record) return ZARN_ENODATA;
  int32_t character = record->character;
  // Kind and character are signed and may be negative, so both ends are checked before they become
  // indices.
  if (kind < 0 || kind >= (int32_t)PROFILE_MODES || character < 0 || character >= (int32_t)RIDER_COUNT)
    return ZARN_ERANGE;
  // Each output may be null when the caller does not need it, and none is written unless every
  // check passed.
  if (block) *block = &profile->careers[kind][character];
  if (mode) *mode = (uint32_t)kind;
  if (rider) *rider = (uint32_t)character;
  return 0;
}

int game_data_get_current_career(GameDataService* service, CareerBlock** block, CareerBlock** mode0, int* error) {
  // The numbers are the sections that must be present after the load; this list is the sole
  // difference from the race variant.
  return current_career(service, {0, 1, 13}, block, mode0, error);
}

int game_data_get_current_career_race(GameDataService* service, CareerBlock** block, CareerBlock** mode0,
                                      int* error) {
  return current_career(service, {0, 8, 10, 13}, block, mode0, error);
}

int game_data_get_current_career_block(GameDataService* service, CareerBlock** out) {
  if (out) *out = nullptr;
  if (!service || !out) return ZARN_EINVAL;
  // Runs on the calling thread without owner_only or marshalled, so this call is what vets the
  // service state first.
  int rc = game_data_require_section(service, 1);
  if (rc != 0) return rc;
  // Tested separately because lead_block would report a missing profile or session as ZARN_ERANGE.
  if (!service->profile || !service->session) return ZARN_ENODATA;
  return lead_block(service, CAREER_SESSION_RIDER, ZARN_ERANGE, out);
}

int game_data_get_career_pair(GameDataService* service, CareerBlock** block, CareerBlock** other,
                              CareerBlock** mode0, int* error) {
  if (!begin(error)) return 0;
  if (block) *block = nullptr;
  if (other) *other = nullptr;
  if (mode0) *mode0 = nullptr;
  if (!service || !block || !other || !mode0) return fail(error, ZARN_EINVAL);
  // All three outputs are filled together after the last check, so a failure leaves the nulls set
  // above.
  auto f = [&](GameDataService* s) {
    CareerBlock* b = nullptr;
    uint32_t rider = 0;
    if (!sections_present(s, {0, 1, 13}) || lead_block(s, CAREER_PROFILE_RIDER, ZARN_EINVAL, &b, &rider) != 0)
      return (int)ZARN_EINVAL;
    // This rider comes from session record 0, while rider above comes from the profile record that
    // position 0 maps to. The two can differ, which is why other and mode0 are separate results
    // although both lie in mode 0.
    int32_t first = s->session->players[0].character;
    if (first < 0 || first >= (int32_t)RIDER_COUNT) return (int)ZARN_EINVAL;
    *block = b;
    *other = &s->profile->careers[0][first];
    *mode0 = &s->profile->careers[0][rider];
    return 0;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_get_career_context(GameDataService* service, CareerContext* out) {
  if (!service || !out) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    // Retirement is tested by the work itself because the call carries no CALL_BUSY flag. An
    // unready service is reported as ZARN_EBUSY, the same code the call gives when nothing is
    // loaded.
    if (s->retiring || !s->active_context || !s->profile || !s->session) return (int)ZARN_EBUSY;
    ProfileState* p = s->profile;
    CareerBlock *session_block = nullptr, *profile_block = nullptr;
    uint32_t rider = 0;
    // Session and profile may name different characters for the lead, so the block is resolved
    // once for each. The mode 0 block follows the profile's rider.
    if (lead_block(s, CAREER_SESSION_RIDER, ZARN_ERANGE, &session_block) != 0 ||
        lead_block(s, CAREER_PROFILE_RIDER, ZARN_ERANGE, &profile_block, &rider) != 0)
      return (int)ZARN_ERANGE;
    CareerBlock* kinds[PROFILE_MODES] = {};
    for (uint32_t k = 0; k < PROFILE_MODES; ++k) {
      int32_t position = -1;
      // A kind that no player has is not an error; its entry in kinds stays null and callers must
      // expect that.
      if (!profile_find_player_by_kind(p, (int32_t)k, &position) || position < 0) continue;
      if (career_block_of_position(p, s->session, (uint32_t)position, CAREER_PROFILE_RIDER, &kinds[k], nullptr,
                                   nullptr) != 0)
        return (int)ZARN_ERANGE;
    }
    // The structure is filled after every lookup has succeeded, so a failed call leaves the
    // caller's copy as it was.
    out->service = s;
    out->profile = p;
    out->notice_block = session_block;
    out->lead_session = session_block;
    out->lead_profile = profile_block;
    out->lead_mode0 = &p->careers[0][rider];
    memcpy(out->kind_blocks, kinds, sizeof kinds);
    return 0;
  };
  return marshalled(service, make_call(f, 0, ZARN_EBUSY));
}

int game_data_get_player_career_word(GameDataService* service, uint32_t position, int32_t* out, int* error) {
  if (!begin(error)) return 0;
  if (!service || !out || position >= PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    CareerBlock* b = nullptr;
    // The lookup checks the profile, the session and the position itself; whatever the cause, this
    // entry reports ZARN_EINVAL.
    if (career_block_of_position(s->profile, s->session, position, CAREER_SESSION_RIDER, &b, nullptr, nullptr) != 0)
      return (int)ZARN_EINVAL;
    *out = b->career_value;
    return 0;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_get_local_career_value(GameDataService* service, uint32_t local, int32_t* out, int* error) {
  if (!begin(error)) return 0;
  if (!service || !out || local > 1) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    int32_t position = -1;
    int e = 0;
    // A local index is not a position, so it is translated first; the career lookup then starts
    // from the position found.
    if (!game_data_find_local_player(s, local, &position, &e)) return e;
    if (position < 0) return (int)ZARN_ENODATA;
    CareerBlock* b = nullptr;
    if (career_block_of_position(s->profile, s->session, (uint32_t)position, CAREER_SESSION_RIDER, &b, nullptr,
                                 nullptr) != 0)
      return (int)ZARN_EINVAL;
    *out = b->career_value;
    return 0;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_get_player_money(GameDataService* service, const Rider* rider, int32_t* out) {
  if (out) *out = 0;
  if (!service || !rider || !out) return ZARN_EINVAL;
  int rc = game_data_require_section(service, 11);
  if (rc != 0) return rc;
  if (!service->profile) return ZARN_ENODATA;
  // The rider object is mapped back to a position through the career link, and the bound keeps an
  // unknown rider from reaching the lookup.
  int32_t position = career_link()->rider_position(rider);
  if (position < 0 || position >= (int32_t)PROFILE_POSITIONS) return ZARN_ERANGE;
  CareerBlock* b = nullptr;
  // Money is read from the block of the profile's character, and the lookup's own codes are passed
  // on unchanged.
  rc = career_block_of_position(service->profile, service->session, (uint32_t)position, CAREER_PROFILE_RIDER, &b,
                                nullptr, nullptr);
  if (rc != 0) return rc;
  *out = b->money;
  return 0;
}

int game_data_get_career_summary(GameDataService* service, uint32_t mode, uint32_t rider, CareerSummary* out,
                                 int* error) {
  if (out) memset(out, 0, sizeof *out);
  // The work writes through out, and on_career cannot see that pointer, so null is caught here.
  // begin runs first to keep fail from being reached with a null error.
  if (!out) return begin(error) ? fail(error, ZARN_EINVAL) : 0;
  return on_career(service, mode, rider, error, [&](CareerBlock* b) {
    out->end_word = b->unlocks.word;
    // Mode 2 reports no money, whatever its block holds; game_data_unlock_career_bit treats that
    // mode alike.
    out->money = mode == 2 ? 0 : b->money;
    out->mask1 = b->unlocks.masks[0];
    out->mask2 = b->unlocks.masks[1];
  });
}

int game_data_set_career_word(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t value, int* error) {
  // Replaces the whole word, so a caller that wants to keep existing bits has to merge them first.
  return on_career(service, mode, rider, error, [&](CareerBlock* b) { b->unlocks.word = value; });
}

int game_data_set_career_mask1(GameDataService* service, uint32_t mode, uint32_t rider, uint64_t value, int* error) {
  // Overwrites all 64 bits of the first mask; game_data_unlock_career_bit is the entry that adds a
  // single bit to it.
  return on_career(service, mode, rider, error, [&](CareerBlock* b) { b->unlocks.masks[0] = value; });
}

int game_data_set_career_mask2(GameDataService* service, uint32_t mode, uint32_t rider, uint64_t value, int* error) {
  return on_career(service, mode, rider, error, [&](CareerBlock* b) { b->unlocks.masks[1] = value; });
}

int game_data_unlock_career_bit(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t bit, int pay,
                                int32_t* money, int* error) {
  if (money) *money = 0;
  // The work shifts a 64-bit one by bit, and a shift of 64 or more is undefined in C++, so 63 is
  // the highest value let through.
  if (!money || bit > 63) return begin(error) ? fail(error, ZARN_EINVAL) : 0;
  return on_career(service, mode, rider, error, [&](CareerBlock* b) {
    b->unlocks.masks[0] |= 1ull << bit;
    // In mode 2 the bit is still set, but nothing is paid and money keeps the 0 written at the
    // start.
    if (mode == 2) return;
    // The subtraction is done unsigned because signed overflow is undefined. With pay set, 12000
    // becomes 7000; without it the balance is just reported.
    if (pay) b->money = (int32_t)((uint32_t)b->money - 5000u);
    *money = b->money;
  });
}

int game_data_get_career_bit(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t which, int32_t* out,
                             int* error) {
  if (out) *out = 0;
  if (!out) return begin(error) ? fail(error, ZARN_EINVAL) : 0;
  return on_career(service, mode, rider, error, [&](CareerBlock* b) {
    // A which of 0 leaves the result at 0, 1 reads bit 12, and every other value reads bit 13.
    // With career_flags at 0x2000, which 1 gives 0 and which 2 gives 1.
    if (which != 0) *out = (b->career_flags >> (which == 1 ? 12 : 13)) & 1u;
  });
}

int game_data_get_local_career_bit(GameDataService* service, uint32_t local, uint32_t which, int32_t* out,
                                   int* error) {
  if (!begin(error)) return 0;
  if (out) *out = 0;
  if (!service || !out || local > 1) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    CareerBlock* b = nullptr;
    // Here local is used directly as the position, with no search for the local player, and the
    // block is that of the profile's character.
    if (career_block_of_position(s->profile, s->session, local, CAREER_PROFILE_RIDER, &b, nullptr, nullptr) != 0)
      return (int)ZARN_EINVAL;
    if (which != 0) *out = (b->career_flags >> (which == 1 ? 12 : 13)) & 1u;
    return 0;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_set_lead_career_bit(GameDataService* service, uint32_t bit) {
  if (!service) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    if (!s->profile || !s->session) return (int)ZARN_ENODATA;
    CareerBlock* b = nullptr;
    int rc = lead_block(s, CAREER_SESSION_RIDER, ZARN_ERANGE, &b);
    if (rc == 0) career_mark_set(b, bit, 1);
    return rc;
  };
  // Uses no load: the call is refused while the service is in use, and ZARN_ENODATA is returned if
  // nothing is loaded.
  return marshalled(service, make_call(f, CALL_BUSY, ZARN_ENODATA));
}

int game_data_get_career_byte(GameDataService* service, uint32_t position, uint8_t* out, int* error) {
  // Cleared ahead of the shared helper, so out reads 0 after any failure, including a call with no
  // error pointer.
  if (out) *out = 0;
  return career_byte(service, position, out, false, error);
}

int game_data_set_career_byte(GameDataService* service, uint32_t position, uint8_t value, int* error) {
  // The address of the parameter is good enough, because owner_only finishes the work on this
  // thread before returning.
  return career_byte(service, position, &value, true, error);
}

int game_data_access_lead_status(GameDataService* service, int write, int32_t* value, int* error) {
  if (!begin(error)) return 0;
  if (!service || !value) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    int32_t r = -1;
    if (setup_first_record(s, &r) != 0) return (int)ZARN_EINVAL;
    const PlayerRecord& stored = s->profile->players[r];
    // The mode is derived from the stored profile record instead of the player's kind: a port of
    // -1 selects mode 2, otherwise the local index flag is the mode. The rider comes from the
    // session record with the same index.
    uint32_t mode = stored.port == -1 ? 2u : stored.flags & PLAYER_FLAG_LOCAL_INDEX;
    int32_t rider = s->session->players[r].character;
    if (rider < 0 || rider >= (int32_t)RIDER_COUNT) return (int)ZARN_EINVAL;
    CareerBlock* b = &s->profile->careers[mode][rider];
    if (!write) {
      *value = b->started;
      return 0;
    }
    // Any nonzero value is stored as 1, and mark 14 is kept opposite to it. Writing 5 stores
    // started 1 and passes 0 for the mark; writing 0 stores 0 and passes 1.
    b->started = *value != 0;
    career_mark_set(b, 14, *value == 0);
    int e = 0;
    // The block has already changed when the players are stored, so a storing error does not roll
    // the change back.
    return game_data_store_players(s, &e) ? 0 : e;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_set_lead_career_flag(GameDataService* service, int on) {
  if (!service) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    if (!s->profile || !s->session) return (int)ZARN_ENODATA;
    CareerBlock* b = nullptr;
    int rc = lead_block(s, CAREER_SESSION_RIDER, ZARN_ERANGE, &b);
    // Changes bit 7 of progress_b and keeps the others. game_data_take_lead_first_flag reads the
    // same bit, so setting it here makes the next take give 0, and clearing it makes the next take
    // give 1.
    if (rc == 0) b->progress_b = on ? b->progress_b | (1u << 7) : b->progress_b & ~(1u << 7);
    return rc;
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_take_lead_first_flag(GameDataService* service, GameModule* module, int32_t* out) {
  if (out) *out = 0;
  if (!service || !out) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    // The mark is looked up just for the module the service itself holds; any other module ends as
    // ZARN_ENODATA.
    int32_t* mark = module == s->game_module ? career_link()->first_mark(module) : nullptr;
    if (!mark) return (int)ZARN_ENODATA;
    // A mark of -1 answers 2 at once, before the load and without touching the career block.
    if (*mark == -1) {
      *out = 2;
      return 0;
    }
    // The load is done by hand because it must come after the mark test; that is why the call
    // below carries no flags.
    int rc = game_data_load_error(s);
    if (rc != 0) return rc;
    if (!s->profile || !s->session) return (int)ZARN_ENODATA;
    CareerBlock* b = nullptr;
    rc = lead_block(s, CAREER_SESSION_RIDER, ZARN_ERANGE, &b);
    if (rc != 0) return rc;
    *out = (b->progress_b & (1u << 7)) ? 0 : 1;
    // Reading and setting happen in one piece of work, so the flag is consumed: the first take
    // yields 1 and later ones 0 until the bit is cleared.
    b->progress_b |= 1u << 7;
    return 0;
  };
  return marshalled(service, make_call(f, 0));
}

int game_data_mark_lead_player(GameDataService* service, GameModule* module) {
  if (!service) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    const CareerLink* link = career_link();
    int32_t* mark = module == s->game_module ? link->first_mark(module) : nullptr;
    EventSetup* setup = s->event_mode ? game_module_link()->event_setup(s->event_mode) : nullptr;
    if (!mark || !setup || !s->profile || !s->session) return (int)ZARN_ENODATA;
    int32_t r = s->profile->player_order[0];
    if (r < 0 || r >= (int32_t)PROFILE_PLAYERS) return (int)ZARN_ERANGE;
    // Both the event mode and its set-up must have their mark flag at 0. Otherwise nothing changes
    // and the call still succeeds.
    if (link->event_mode_mark_flag(s->event_mode) == 0 && link->event_setup_mark_flag(setup) == 0) {
      *mark = 0;
      s->session->players[r].flags |= 1u << 3;
    }
    return 0;
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_get_goal_row_count(GameDataService* service, uint32_t position, uint32_t row, uint32_t* out) {
  if (out) *out = 0;
  if (!service || !out) return ZARN_EINVAL;
  // Range errors get their own code, and row is bounded here because the work indexes goal_rows
  // with it unchecked.
  if (position >= PROFILE_PLAYERS || row >= CAREER_GOAL_ROWS) return ZARN_ERANGE;
  auto f = [&](GameDataService* s) {
    CareerBlock* b = nullptr;
    if (career_block_of_position(s->profile, s->session, position, CAREER_PROFILE_RIDER, &b, nullptr, nullptr) != 0)
      return (int)ZARN_ERANGE;
    *out = b->goal_rows[row].count;
    return 0;
  };
  return marshalled(service, make_call(f, CALL_BUSY, ZARN_ENODATA));
}

int game_data_set_goal_row_bit(GameDataService* service, int32_t offset, uint32_t bit) {
  if (!service || bit > 63) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    if (!s->profile || !s->session) return (int)ZARN_EBUSY;
    CareerBlock* b = nullptr;
    int rc = lead_block(s, CAREER_PROFILE_RIDER, ZARN_ERANGE, &b);
    if (rc != 0) return rc;
    // The offset is relative to the profile's course row and may be negative: -1 with course row 5
    // gives 4. Adding in 64 bits keeps an extreme offset from overflowing before the range test.
    int64_t row = (int64_t)offset + career_link()->profile_course_row(s->profile);
    if (row < 0 || row >= (int64_t)CAREER_GOAL_ROWS) return (int)ZARN_ERANGE;
    goal_row_set_bit(&b->goal_rows[row], bit);
    return 0;
  };
  return marshalled(service, make_call(f, CALL_BUSY, ZARN_EBUSY));
}

int game_data_get_event_high_score(GameDataService* service, CareerBlock* block, uint32_t course, uint32_t kind,
                                   int32_t* out, int* error) {
  if (!begin(error)) return 0;
  if (out) *out = 0;
  if (!service || !block || !out) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    // The load alone does not prove that section 13 is there, so it is tested before the score is
    // read. If the block has no record for this course and kind, the score is 0.
    if (!sections_present(s, {13})) return (int)ZARN_EINVAL;
    *out = high_score_of(s, block, career_find_event_record(block, course, kind));
    return 0;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_get_current_high_score(GameDataService* service, int32_t* out) {
  if (out) *out = 0;
  if (!service || !out) return ZARN_EINVAL;
  // This entry works on the calling thread, without a Call, so the section requirement stands in
  // for the load and the busy handling.
  int rc = game_data_require_section(service, 0);
  if (rc != 0) return rc;
  EventSetup* setup = service->session ? service->session->event_setup : nullptr;
  if (!service->profile || !setup) return ZARN_ENODATA;
  const CareerLink* link = career_link();
  int32_t row = link->profile_course_row(service->profile);
  if (row < 0) return ZARN_ERANGE;
  // A negative kind is not an error: the score is then 0. A negative course row, by contrast, was
  // refused above.
  int32_t kind = link->event_setup_kind(setup);
  // Every block places the record of (row, kind) alike; the place picks the table.
  CareerBlock* any = &service->profile->careers[0][0];
  *out = kind < 0 ? 0 : high_score_of(service, any, career_find_event_record(any, (uint32_t)row, (uint32_t)kind));
  return 0;
}

int game_data_find_event_row(GameDataService* service, uint32_t id, int32_t* index, int32_t* state) {
  if (index) *index = -1;
  if (state) *state = 0;
  if (!service || !index || !state) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    const uint32_t* ids = s->event_mode ? career_link()->event_mode_row_ids(s->event_mode) : nullptr;
    // The id table belongs to the event mode, so a service without one has nothing to search and
    // reports ZARN_ENODATA.
    if (!sections_present(s, {10}) || !s->profile || !ids || !game_module_link()->event_setup(s->event_mode))
      return (int)ZARN_ENODATA;
    uint32_t rider = 0;
    int rc = career_block_of_position(s->profile, s->session, 0, CAREER_PROFILE_RIDER, nullptr, nullptr, &rider);
    if (rc != 0) return rc;
    // The first matching id wins and later duplicates are ignored. If none matches, the call still
    // succeeds with index at -1, so callers must test the index. The completed state is read from
    // the rider's mode 0 block, whatever the lead's kind.
    for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) {
      if (ids[i] != id) continue;
      *index = (int32_t)i;
      *state = (s->profile->careers[0][rider].event_rows[i] & CAREER_EVENT_ROW_COMPLETED) ? 1 : 0;
      break;
    }
    return 0;
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_find_bolt_on(GameDataService* service, uint16_t id, const char** text, int32_t* flag) {
  if (text) *text = nullptr;
  if (flag) *flag = 0;
  if (!service || !text || !flag) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    const BoltOnContent* c = &s->catalogue.content;
    if (!sections_present(s, {9}) || !s->profile || !c->loaded || !c->keys) return (int)ZARN_ENODATA;
    int32_t position = -1;
    // The item group is the character of the player of kind 0, taken from the profile.
    if (!profile_find_player_by_kind(s->profile, 0, &position) || position < 0) return (int)ZARN_ENODATA;
    int32_t group = s->profile->players[s->profile->player_order[position]].character;
    if (group < 0 || group >= (int32_t)BOLT_ON_GROUPS) return (int)ZARN_ERANGE;
    const BoltOnGroupView& view = c->group_items[group];
    // A group's view points into the shared keys array, so the distance from its start is the
    // index of the group's first item. That index is needed because entries runs parallel to keys.
    uint64_t first = view.count ? (uint64_t)(view.first - c->keys) : 0;
    // Comparing against the remainder avoids a sum that could overflow. With 100 keys and first at
    // 90, a view of 10 passes and one of 11 is refused.
    if (first > c->count || view.count > c->count - first) return (int)ZARN_EINVAL;
    for (uint64_t k = 0; k < view.count; ++k) {
      if (view.first[k].item_id != id) continue;
      const BoltOnEntry& entry = c->entries[first + k];
      // An item without its first string counts as missing data, unlike an unknown id, which gives
      // ZARN_ENOENT. The flag returned with the text is bit 11 of the entry's flags.
      if (!entry.strings[0]) return (int)ZARN_ENODATA;
      *text = entry.strings[0];
      *flag = (entry.flags >> 11) & 1u;
      return 0;
    }
    return (int)ZARN_ENOENT;
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_reduce_catalogue(GameDataService* service, int* error) {
  if (!begin(error)) return 0;
  if (!service) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    if (!sections_present(s, {9}) || !s->profile) return (int)ZARN_ENODATA;
    // The captureless lambdas fix the last argument of catalogue_player, since the two callbacks
    // have the same signature and differ just in the value they fetch.
    ProfileCatalogueCallbacks callbacks = {
        s, catalogue_check,
        [](void* user, uint32_t local, int32_t* out) { return catalogue_player((GameDataService*)user, local, out, true); },
        [](void* user, uint32_t local, int32_t* out) {
          return catalogue_player((GameDataService*)user, local, out, false);
        }};
    int32_t reported = 0;
    int rc = profile_catalogue_reduce(s->profile, &callbacks, &reported);
    if (rc == GAMEDATA_OK) return 0;
    // An error reported through the callbacks is more precise than the reducer's result, so it
    // takes precedence; the result codes are translated when nothing was reported.
    if (reported) return (int)reported;
    return rc == GAMEDATA_NO_MEMORY ? (int)ZARN_ENOMEM : rc == GAMEDATA_BUSY ? (int)ZARN_EBUSY : (int)ZARN_EINVAL;
  };
  Call c = make_call(f, CALL_LOAD);
  // Built by hand rather than through marshalled because this entry is boolean: the outcome and
  // the error pointer go straight to game_data_call_owner.
  GameDataRequest request = {service, call_half, &c, 0, 0};
  return game_data_call_owner(&request, call_half, error);
}

int game_data_refresh_score_targets(GameDataService* service, GameModule* module) {
  if (!service) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    // The module is compared on the owner thread, against the one the service holds when the work
    // runs.
    if (module != s->game_module) return (int)ZARN_EINVAL;
    if (!sections_present(s, {13})) return (int)ZARN_ENODATA;
    return career_link()->score_targets_refresh(module, s);
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_get_player_tag(GameDataService* service, uint32_t position, char* buffer) {
  if (buffer) buffer[0] = 0;
  if (!service || !buffer || position >= PROFILE_POSITIONS) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    if (!sections_present(s, {2}) || !s->profile) return (int)ZARN_ENODATA;
    const ProfileState* p = s->profile;
    int32_t r = p->player_order[position];
    if (r < 0 || r >= (int32_t)PROFILE_PLAYERS) return (int)ZARN_ENODATA;
    const PlayerRecord& record = p->players[r];
    const char* name = nullptr;
    size_t field = 0;
    // An option within the stock range takes its name from the stock list; any other takes the
    // name of the record's rider, which is why the character is checked in that branch alone.
    if (record.option >= (int8_t)PROFILE_STOCK_FIRST && record.option <= (int8_t)PROFILE_STOCK_LAST) {
      name = p->stock_names[record.option - PROFILE_STOCK_FIRST];
      field = PROFILE_STOCK_NAME_SIZE;
    } else {
      if (record.character < 0 || record.character >= (int8_t)RIDER_COUNT) return (int)ZARN_ERANGE;
      name = p->riders[record.character].name;
      field = RIDER_NAME_SIZE;
    }
    size_t length = strnlen(name, field);
    // A length equal to the field size means no terminator was found, and such a name is refused
    // rather than cut.
    if (length == field) return (int)ZARN_ENODATA;
    // The tag is at most three characters plus a terminator, so buffer needs room for four. A name
    // "abcd" gives "abc", and "ab" is copied whole.
    size_t n = length < 3 ? length : 3;
    memcpy(buffer, name, n);
    buffer[n] = 0;
    return 0;
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_get_slot_scheme(GameDataService* service, uint32_t position, int32_t* out) {
  if (out) *out = 0;
  if (!service || !out) return ZARN_EINVAL;
  auto f = [&](GameDataService* s) {
    if (!s->profile || !s->session) return (int)ZARN_ENODATA;
    // The position is not bounded in this entry; it is handed to the link, whose status is the
    // result.
    return career_link()->profile_slot_scheme(s->profile, s->session, position, out);
  };
  return marshalled(service, make_call(f, CALL_LOAD));
}

int game_data_set_slot_character(GameDataService* service, uint32_t position, int32_t character, int32_t option) {
  if (!service) return ZARN_EINVAL;
  if (position >= PROFILE_PLAYERS) return ZARN_ERANGE;
  auto f = [&](GameDataService* s) {
    if (!s->profile || !s->session) return (int)ZARN_ENODATA;
    const CareerLink* link = career_link();
    int rc = link->profile_slot_set_character(s->profile, s->session, position, character);
    // The option is set after the character has been accepted. If this second step fails, the
    // first is not undone here.
    return rc != 0 ? rc : link->profile_slot_set_option(s->profile, s->session, position, option);
  };
  return marshalled(service, make_call(f, CALL_BUSY, ZARN_ENODATA));
}

int game_data_set_first_player_character(GameDataService* service, int32_t value, int* error) {
  if (!begin(error)) return 0;
  if (!service) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    PlayerRecord& first = s->session->players[0];
    // The keep flag protects the character from being replaced, yet the players are stored and the
    // call can succeed all the same.
    if (!(first.flags & PLAYER_FLAG_KEEP_CHARACTER)) first.character = (int8_t)value;
    int e = 0;
    return game_data_store_players(s, &e) ? 0 : e;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}

int game_data_access_lead_scheme(GameDataService* service, int write, int32_t* value, int* error) {
  if (!begin(error)) return 0;
  if (!service || !value) return fail(error, ZARN_EINVAL);
  auto f = [&](GameDataService* s) {
    int32_t r = -1;
    int rc = setup_first_record(s, &r);
    if (rc != 0) return rc;
    PlayerRecord& record = s->session->players[r];
    // The scheme is stored as an unsigned byte and read back as a signed one. Writing -1 stores
    // 0xFF and reads as -1; writing 200 stores 0xC8 and reads as -56.
    if (!write) {
      *value = (int8_t)record.control_scheme;
      return 0;
    }
    record.control_scheme = (uint8_t)*value;
    int e = 0;
    return game_data_store_players(s, &e) ? 0 : e;
  };
  return owner_only(service, make_call(f, CALL_LOAD), error);
}
