// The rider's per-step animation update: the driven blends that pick and weight partner
// clips from the rider's motion values, the advance and fades, the clip events handed to
// the rider's sound, the evaluation, and the follow-ups of finished clips.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "game/rider/anim/anim_float.h"
#include "game/rider/anim/anim_player.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

enum : int { kUnsupported = 129, kMissingLink = 120, kOverflow = 132, kEmptyGroup = 33 };
// Indices into AnimRiderDrive::drive, 0 to 11.
enum : uint32_t { A, B, C, D, E, F, G, H, I, J, K, L };

// The overflow line shares one cap; the lines it holds back are counted for the report.
LogCap g_overflow_cap;
std::atomic<uint64_t> g_overflow_dropped{0};

// A nonzero answer stops the update, so with both scope sound flags set and no sound_ops given,
// anim_player_update returns this status before it moves anything.
int32_t no_status(void*) { return ZARN_ENOTSUP; }
int32_t no_cues(void*, AnimBankSlots*, AnimNode*, const int16_t*, uint32_t) { return ZARN_ENOTSUP; }
const AnimSoundOps kNoSound = {no_status, no_cues};

float absf(float v) { return v < 0.0f ? -v : v; }
float clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
float larger(float a, float b) { return a > b ? a : b; }
// A ratio over a clip of no duration counts as 0.
float ratio(float a, float b) { return b == 0.0f ? 0.0f : anim_div(a, b); }

// The bank is written to bank_out even when the clip is not found, but not when the location has
// no slot, so callers start it at null. The banks must be locked, as the result points into them.
const AnimClip* resolve(const AnimDirectory* d, uint32_t location, const AnimBank** bank_out) {
  if ((location & 0xFFu) == ANIM_BANK_NO_SLOT) return nullptr;
  const AnimBank* bank = anim_bank_slot(d->slots, location & 0xFFu);
  if (bank_out) *bank_out = bank;
  return bank ? anim_bank_clip(bank, location >> 8) : nullptr;
}

// Puts a clip of the fixed list into instance k: 0, or 120 when it does not resolve. An
// instance that keeps its clip keeps its time.
int set_clip(const AnimDirectory* d, AnimNode* n, uint32_t k, uint32_t clip, int32_t looping) {
  if (clip > ANIM_CLIP_MAX) return kMissingLink;
  const uint32_t location = d->locations[clip];
  const AnimClip* c = resolve(d, location, nullptr);
  if (!c) return kMissingLink;
  AnimInstance& in = n->instances[k];
  // An inactive instance starts at time 0 with full weight and normal rate. An active one keeps
  // its time, rate and weight, so calling this at each step does not restart the clip.
  if (!in.active) {
    in = {};
    in.rate = 1.0f;
    in.weight = 1.0f;
  }
  in.location = location;
  in.duration = c->frames > 1 ? anim_div((float)(c->frames - 1), (float)ANIM_FRAMES_PER_SECOND) : 0.0f;
  in.looping = looping;
  in.active = 1;
  return 0;
}

void synchronised_advance(AnimNode* n, float dt) {
  n->instances[0].looping = 1;
  anim_instance_advance(n, 0, dt);
  const AnimInstance& i0 = n->instances[0];
  n->instances[1].time = anim_mul(n->instances[1].duration, ratio(i0.time, i0.duration));
  n->just_started = 1;
}

// The first clip of the triple is the middle pose, the second the positive side and the third the
// negative one. A v of -0.3 mixes 0.7 of the first with 0.3 of the third; at 0 the partner is
// still set, with weight 0. Both weights stay within 0 to 1 while v lies within -1 to 1.
int side_blend(const AnimDirectory* d, AnimNode* n, float v, const uint32_t triple[3], float dt) {
  int rc = set_clip(d, n, 0, triple[0], 1);
  if (rc == 0) rc = set_clip(d, n, 1, v > 0.0f ? triple[1] : triple[2], n->instances[1].looping);
  if (rc != 0) return rc;
  const float a = v > 0.0f ? v : -v;
  n->instances[0].weight = anim_sub(1.0f, a);
  n->instances[1].weight = a;
  synchronised_advance(n, dt);
  return 0;
}

// Each row runs from v = 1 down to v = -1 with the middle clip third. The rows for ids 14 and 15
// differ only in that middle clip, 27 against 28.
const uint32_t* five_way(uint32_t id) {
  static const uint32_t kTables[5][5] = {
      {12, 11, 10, 13, 14}, {20, 19, 18, 21, 22}, {30, 29, 27, 31, 32}, {30, 29, 28, 31, 32}, {7, 6, 5, 8, 9}};
  switch (id) {
    case 6: return kTables[0];
    case 8: return kTables[1];
    case 14: return kTables[2];
    case 15: return kTables[3];
    default: return kTables[4];
  }
}

// Picks the two neighbouring clips around v and their mix: 0.75 gives half of c[0] and half of
// c[1], and -0.25 half of c[2] and half of c[3]. The weights meet at the borders; at v = 0.5 the
// pair is c[1] and c[2] with c[1] at full weight, and just above it c[1] still has nearly all.
int five_way_blend(const AnimDirectory* d, AnimNode* n, float v, float dt) {
  const uint32_t* c = five_way(n->id);
  uint32_t first, second;
  float w;
  if (v > 0.5f) {
    first = c[0], second = c[1], w = anim_div(anim_sub(v, 0.5f), 0.5f);
  } else if (v > 0.0f) {
    first = c[1], second = c[2], w = anim_add(v, v);
  } else if (v > -0.5f) {
    first = c[2], second = c[3], w = anim_add(anim_mul(2.0f, v), 1.0f);
  } else {
    first = c[3], second = c[4], w = anim_div(anim_add(v, 1.0f), 0.5f);
  }
  AnimInstance& i0 = n->instances[0];
  if (d->locations[first] != i0.location) {
    // Both values are read before set_clip, which overwrites the duration. The time is then
    // rescaled to keep the phase: 0.5 of 2 seconds becomes 0.25 in a clip of 1 second.
    const float old_time = i0.time, old_duration = i0.duration;
    int rc = set_clip(d, n, 0, first, 1);
    if (rc != 0) return rc;
    i0.time = anim_mul(i0.duration, ratio(old_time, old_duration));
    n->just_started = 1;
  }
  int rc = set_clip(d, n, 1, second, n->instances[1].looping);
  if (rc != 0) return rc;
  i0.weight = w;
  n->instances[1].weight = anim_sub(1.0f, w);
  synchronised_advance(n, dt);
  return 0;
}

// The drive value sets the position directly: x is the fraction of the clip to show. No advance
// runs, so a scrubbed node passes no markers and does not reach its end by itself. A negative clip
// number keeps the clip already there.
int scrub(const AnimDirectory* d, AnimNode* n, int32_t clip, float x) {
  if (clip >= 0) {
    int rc = set_clip(d, n, 0, (uint32_t)clip, n->instances[0].looping);
    if (rc != 0) return rc;
  }
  n->instances[0].time = anim_mul(n->instances[0].duration, x);
  n->just_started = 1;
  return 0;
}

// One node's driven blend or plain advance: 0 or an error.
int drive_node(const AnimDirectory* d, AnimNode* n, const AnimRiderDrive* r, float dt, float ticks) {
  const float* v = r->drive;
  const int32_t mode = d->records[n->id].blend_mode;
  const uint32_t id = n->id;
  switch (mode) {
    case 3: {
      static const uint32_t k7[3] = {15, 16, 17}, k10[3] = {23, 25, 26}, kOther[3] = {24, 25, 26};
      return side_blend(d, n, r->stance ? -v[A] : v[A], id == 7 ? k7 : id == 10 ? k10 : kOther, dt);
    }
    case 5: {
      static const uint32_t k18[3] = {63, 64, 65}, k19[3] = {66, 67, 68}, kOther[3] = {69, 70, 71};
      return side_blend(d, n, r->stance ? -v[B] : v[B], id == 18 ? k18 : id == 19 ? k19 : kOther, dt);
    }
    case 6: {
      static const uint32_t kClips[3] = {33, 34, 36};
      return side_blend(d, n, r->stance ? v[C] : -v[C], kClips, dt);
    }
    case 4: return five_way_blend(d, n, r->stance ? -v[A] : v[A], dt);
    case 15: {
      static const uint32_t k28[3] = {48, 50, 49}, kOther[3] = {58, 59, 60};
      const float x = clamp(anim_sub(anim_mul(2.0f, v[D]), 1.0f), -1.0f, 1.0f);
      return side_blend(d, n, x, id == 28 ? k28 : kOther, dt);
    }
    // The sign picks the clip and the size the position: id 45 with a value of -0.4 shows clip 352
    // at 0.4 of its length, and with 0.4 clip 353.
    case 9: {
      const float s = v[E];
      return scrub(d, n, (id == 45 ? 353 : 347) - (s < 0.0f ? 1 : 0), absf(s));
    }
    // Here the negative side is the clip after the base: id 218 with -0.4 shows clip 363.
    case 10: {
      const float s = v[B];
      const int32_t base = id == 218 ? 362 : id == 226 ? 371 : id == 234 ? 380 : 389;
      return scrub(d, n, base + (s < 0.0f ? 1 : 0), absf(s));
    }
    case 7: return scrub(d, n, -1, larger(absf(v[F]), absf(v[G])));
    case 8: return scrub(d, n, -1, v[H]);
    case 13: {
      float x = absf(v[I]);
      // These two ids run backwards: a value of 0.3 shows the clip at 0.7.
      if (id == 37 || id == 38) x = anim_sub(1.0f, x);
      return scrub(d, n, -1, clamp(x, 0.0f, 1.0f));
    }
    case 14: {
      float x = v[J];
      if (id == 25 || id == 33) x = clamp(anim_sub(1.0f, x), 0.0f, 1.0f);
      return scrub(d, n, -1, x);
    }
    case 11: {
      static const uint32_t kPartners[8] = {165, 171, 168, 172, 166, 170, 167, 169};
      // Ids 297 to 304 each have a partner clip, such as 168 for 299; another id in this mode
      // falls back to 165.
      const uint32_t partner = id >= 297 && id <= 304 ? kPartners[id - 297] : 165;
      int rc = set_clip(d, n, 1, partner, 1);
      if (rc != 0) return rc;
      const float x = clamp(larger(absf(v[K]), absf(v[L])), 0.0f, 1.0f);
      // Maps 0 to 1 onto 0.25 to 1, so the partner always has at least a quarter of the weight and
      // at full drive all of it.
      const float w = anim_add(anim_mul(x, 0.75f), 0.25f);
      n->instances[0].weight = anim_sub(1.0f, w);
      n->instances[1].weight = w;
      n->instances[0].time = anim_mul(n->instances[0].duration, ticks);
      n->just_started = 1;
      // Advancing instance 1 moves its time but fires no markers, since those belong to instance
      // 0.
      anim_instance_advance(n, 1, dt);
      return 0;
    }
    case 12: {
      AnimInstance& i0 = n->instances[0];
      // Clip 137 is an intro that plays once and is then replaced by the looping clip 138. Once
      // the location has changed, the node takes the plain advance.
      if (i0.location != d->locations[137]) {
        anim_instance_advance(n, 0, dt);
        return 0;
      }
      i0.looping = 0;
      anim_instance_advance(n, 0, dt);
      if (i0.time >= i0.duration) {
        int rc = set_clip(d, n, 0, 138, 1);
        if (rc != 0) return rc;
        // set_clip keeps the time of an active instance, which here is the intro's end, so the
        // loop has to be set to its start by hand.
        i0.time = 0.0f;
        n->just_started = 1;
      }
      return 0;
    }
    default: anim_instance_advance(n, 0, dt); return 0;
  }
}

// The codes of the events that fired for the first time this step, to the rider's sound.
int hand_events(const AnimDirectory* d, AnimNode* n, const AnimRiderDrive* r, const AnimSoundOps* ops) {
  // Both words are needed: fired_frame has the bits new in this step, and fired drops those
  // cleared since.
  const uint64_t fresh = n->fired & n->fired_frame;
  if (!fresh) return 0;
  const AnimBank* bank = nullptr;
  const AnimClip* c = resolve(d, n->instances[0].location, &bank);
  if (!c) return 0;
  int16_t codes[64];
  uint32_t count = 0;
  // Bit i belongs to event i of the clip in instance 0. Events past the 64th have no bit, and the
  // bound also keeps codes within its array.
  for (uint32_t i = 0; i < 64 && i < c->event_count; ++i)
    if (fresh & (1ull << i)) codes[count++] = bank->events[c->first_event + i].code;
  return count ? ops->cues_from_events(r->sound, d->slots, n, codes, count) : 0;
}

int drive_layers(AnimPlayer* p, const AnimDirectory* d, const AnimRiderDrive* r, float dt, float ticks) {
  const AnimSoundOps* ops = r->sound_ops ? r->sound_ops : &kNoSound;
  const bool sound = r->scope_sound[0] && r->scope_sound[1];
  for (AnimLayer& l : p->layers) {
    for (AnimNode* n = l.head; n;) {
      AnimNode* next = n->next;
      int rc = drive_node(d, n, r, dt, ticks);
      if (rc != 0) return rc;
      // A node that finished fading is freed here, so its events of this step are not handed on.
      if (anim_node_fade(n, dt)) {
        anim_layer_remove(&l, n);
      } else if (sound) {
        rc = hand_events(d, n, r, ops);
        if (rc != 0) return rc;
      }
      n = next;
    }
  }
  return 0;
}

// The follow-up animation of an end action, or -1; *remove whether the finished node goes.
int32_t follow_up(int32_t action, uint32_t id, int32_t variant, bool* remove) {
  static const int16_t kAction2[18] = {289, 290, 291, 292, 293, 294, 295, 296, -1,
                                       289, 290, 292, 292, -1, 289, 290, 291, 292};
  switch (action) {
    case 0: *remove = true; return -1;
    case 1: *remove = true; return 287;
    case 2: {
      const int32_t f = id >= 269 && id <= 286 ? kAction2[id - 269] : -1;
      *remove = f >= 0;
      return f;
    }
    case 3: *remove = true; return 5;
    case 4: *remove = false; return 5;
    case 5: *remove = false; return 287;
    case 6: *remove = false; return id == 69 ? 20 : id == 70 ? 19 : 18;
    case 7: *remove = true; return 3;
    case 8: *remove = true; return 19;
    default: *remove = false; return variant == 1 ? 28 : 36;
  }
}

struct Finished {
  AnimNode* node;
  uint32_t layer;
};

int finish(AnimPlayer* p, AnimDirectory* d, const AnimSet* set, GameRandom* random, uint32_t flags,
           const AnimRig* rig, const AnimRiderDrive* r, const Finished& f) {
  AnimLayer& layer = p->layers[f.layer];
  AnimNode* n = f.node;
  if (!anim_layer_holds(&layer, n)) return ZARN_EINVAL;
  bool remove = false;
  const int32_t next = follow_up(d->records[n->id].end_action, n->id, r->variant, &remove);
  if (next < 0) {
    if (remove && !anim_layer_remove(&layer, n)) return ZARN_EINVAL;
    p->current[f.layer] = ANIM_ID_NONE;
    return 0;
  }
  n->fired &= ~(1ull << ANIM_END_MARKER);
  n->fired_frame |= 1ull << ANIM_END_MARKER;
  // Read before the removal below frees the node.
  const float weight = n->weight, target = n->target, blend_left = n->blend_left;
  if (remove && !anim_layer_remove(&layer, n)) return ZARN_EINVAL;
  uint32_t clip = 0, started = 0;
  const int picked = anim_set_pick_weighted(set, (uint32_t)next, flags, random, &clip);
  // A pick of 2 is passed on as its own error, 33, apart from the other failures of the pick.
  if (picked == 2) return kEmptyGroup;
  if (picked != 0) return ZARN_EINVAL;
  if (!anim_player_start(d, p, (uint32_t)next, clip, 0, -1.0f, rig, &started)) return ZARN_EIO;
  const int32_t next_layer = d->records[next].layer;
  if (next_layer >= 0 && next_layer < (int32_t)ANIM_LAYERS) p->current[next_layer] = (int32_t)started;
  if (!remove) return 0;
  // A new node is linked at the head, so when the follow-up plays in the same layer this is the
  // one just started. It takes over the removed node's weight and any fade under way: a clip that
  // ended at 0.6 with 0.1 seconds of fade left goes on from 0.6 over that 0.1, without a jump.
  AnimNode* head = layer.head;
  if (!head) return kMissingLink;
  head->weight = head->target = weight;
  if (blend_left != 0.0f) {
    head->target = target;
    head->blend_left = blend_left;
    head->remove_when_faded = 0;
  }
  return 0;
}

}  // namespace

const AnimSoundOps* anim_sound_ops_unbuilt(void) { return &kNoSound; }

void anim_player_overflow_report(void) {
  // The exchange reads and clears in one step, so a line dropped at the same moment is counted
  // either in this report or in the next.
  const uint64_t dropped = g_overflow_dropped.exchange(0, std::memory_order_relaxed);
  if (dropped) zarn_log("PLAYER_ANIMATION_OVERFLOW_SUPPRESSED count=%llu", (unsigned long long)dropped);
}

int anim_player_update(AnimPlayer* p, AnimDirectory* d, const AnimSet* set, GameRandom* random, uint32_t flags,
                       int restricted, float ticks, float step, int use_step, const AnimRig* rig,
                       const AnimRiderDrive* r) {
  if (!p || !d || !d->slots || !set || !random || !rig || !r) return ZARN_EINVAL;
  const AnimSoundOps* ops = r->sound_ops ? r->sound_ops : &kNoSound;
  if (r->scope_sound[0] && r->scope_sound[1]) {
    const int32_t s = ops->request_status(r->sound);
    if (s != 0) return s;
  }
  // Checked for all nodes before any of them moves; drive_node and follow_up rely on these ranges
  // and on the id being a valid record index.
  for (const AnimLayer& l : p->layers) {
    for (const AnimNode* n = l.head; n; n = n->next) {
      if (n->id > ANIM_ID_MAX) return kUnsupported;
      const AnimRecord& rec = d->records[n->id];
      if (rec.blend_mode < 0 || rec.blend_mode > 15 || rec.end_action < 0 || rec.end_action > 9 ||
          !n->instances[0].active || n->instances[0].looping < 0 || n->instances[0].looping > 1)
        return kUnsupported;
    }
  }
  const float dt = use_step ? step : anim_div(ticks, 60.0f);
  // Affects the nodes queued from now on, such as this step's follow-ups; those already playing
  // keep the mirror they were started with.
  p->mirror = r->stance;
  // The lock covers the driving, which resolves clips and reads events. It is released before the
  // evaluation, which takes a lock of its own.
  if (anim_bank_lock(d->slots) != 0) return ZARN_EIO;
  int rc = drive_layers(p, d, r, dt, ticks);
  if (anim_bank_unlock(d->slots) != 0 && rc == 0) rc = ZARN_EIO;
  if (rc != 0) return rc;
  const int evaluated = anim_player_evaluate(p, restricted);
  // A 2 from the evaluation becomes 129; otherwise a latched 12 or 132 is returned as it is, and
  // other failures as ZARN_EIO.
  if (evaluated != 0) return anim_player_status(p, evaluated, ZARN_EIO, kUnsupported);

  Finished finished[ANIM_MAX_FINISHED];
  uint32_t count = 0;
  for (uint32_t l = 0; l < ANIM_LAYERS; ++l) {
    for (AnimNode* n = p->layers[l].head; n; n = n->next) {
      if (!(n->fired & (1ull << ANIM_END_MARKER))) continue;
      // The 33rd finished node ends the update before any follow-up has run, so the listed nodes
      // keep their end bits for the next update.
      if (count == ANIM_MAX_FINISHED) {
        if (log_cap_take(&g_overflow_cap, ZARN_LOG_CAP_MOST))
          zarn_log("PLAYER_ANIMATION_OVERFLOW pending=%zu list=%u", (size_t)count, l);
        else
          g_overflow_dropped.fetch_add(1, std::memory_order_relaxed);
        return kOverflow;
      }
      finished[count++] = {n, l};
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    rc = finish(p, d, set, random, flags, rig, r, finished[i]);
    // The first failure ends the update; follow-ups already started stay in place.
    if (rc != 0) return rc;
  }
  return 0;
}

int anim_player_play(AnimPlayer* p, AnimDirectory* d, const AnimSet* set, GameRandom* random, uint32_t flags,
                     int restricted, float ticks, const AnimRig* rig, const AnimRiderDrive* r) {
  return anim_player_update(p, d, set, random, flags, restricted, ticks, 0.0f, 0, rig, r);
}

int anim_player_update_step(AnimPlayer* p, AnimDirectory* d, const AnimSet* set, GameRandom* random,
                            uint32_t flags, int restricted, float step, const AnimRig* rig,
                            const AnimRiderDrive* r) {
  // With use_step set, the step serves as dt, and the ticks of 1 reach only blend mode 11, where
  // they put the main clip at its full duration.
  return anim_player_update(p, d, set, random, flags, restricted, 1.0f, step, 1, rig, r);
}
