// The product's entries over the rider encounter and event sounds: the course tracking's
// finish line, the script's attack events, the standings' place changes, the sounds and
// lines of two riders who collide, a rider's touch of a world object, the uber grind's
// announcement and the carried splines' contact test. Every rider entry reaches its sound system
// through the rider's audio services; a rider without one plays nothing.
#include "audio/engine/bank/bank_slot.h"
#include "audio/game/rider/rider_encounters.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_object_contact.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_system.h"
#include "game/actors/controller_neighbours.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControlOps g_control;
RiderPairOps g_pair;
RiderContactNeighbours g_contacts;

SoundSystem* live(void* audio) { return audio ? sound_system_live(static_cast<AudioServices*>(audio)) : nullptr; }

SoundSystem* rider_system(RiderControl* c) {
  void* audio = nullptr;
  return c && rider_sound_system(c, &audio) == ZARN_OK ? live(audio) : nullptr;
}

// The tracking's cue of a rider is the announcer's event line with the cue as its value
// (2: the rider finished).
int tracking_cue(void*, Rider* rider, uint32_t cue) {
  if (!rider) return ZARN_EINVAL;
  SoundSystem* s = live(rider->embedded.params.sound_system);
  return s ? rider_event_line(s, rider, static_cast<int32_t>(cue)) : ZARN_OK;
}

// The attack events' own sound is the rider event instrument the script played just before;
// this entry keeps the rider sounds' gate and their bank checks, and plays nothing more.
int attack_event(void*, RiderControl* c, int32_t) {
  SoundSystem* s = rider_system(c);
  if (!s) return ZARN_OK;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  return s->host.banks.slots && s->host.slots ? ZARN_OK : ZARN_ENODEV;
}

// A rider whose place changed: the rider now behind it is the standings' next one, the one
// ahead their previous one.
int rank_speech(void*, void* sound, Rider* rider, Rider* next, Rider* previous, int32_t old_rank, int32_t new_rank,
                const RiderStepContext* step) {
  SoundSystem* s = live(sound);
  return s ? rider_place_change_sounds(s, rider, next, previous, old_rank, new_rank, step) : ZARN_OK;
}

// The pair contact's hit: a strike for an attack, a bump else; a hit that wiped the victim
// out sends it to the crash handler, any other makes it bail. The victim's step context
// carries the control context's gameplay, session and profile.
int contact_speech(void*, RiderControl* victim, RiderControl* attacker, const RiderControlContext* ctx, int attack,
                   int wiped_out) {
  if (!victim || !victim->rider || !attacker || !attacker->rider || !ctx) return ZARN_EINVAL;
  SoundSystem* s = rider_system(victim);
  if (!s) return ZARN_OK;
  RiderStepContext step = victim->rider->load.step_context;
  step.context = ctx->gameplay;
  step.session = ctx->session;
  if (ctx->profile) step.profile = ctx->profile;
  if (!step.session_state) step.session_state = victim->rider->embedded.params.session_state;
  return rider_contact_sounds(s, victim->rider, attacker->rider, &step,
                              attack ? RIDER_CONTACT_STRIKE : RIDER_CONTACT_BUMP, wiped_out ? 0 : 1);
}

// A rider's touch of a world object's part: the step context is the rider's own, with the
// gameplay, session and profile it was created with where the step left them out.
int hit_sound(void*, Rider* rider, WorldObject* object, int32_t surface) {
  if (!rider) return ZARN_EINVAL;
  SoundSystem* s = live(rider->embedded.params.sound_system);
  if (!s) return ZARN_OK;
  RiderStepContext step = rider->load.step_context;
  const RiderCreateParams& p = rider->embedded.params;
  if (!step.context) step.context = p.gameplay;
  if (!step.session) step.session = rider->links.race_session;
  if (!step.profile) step.profile = p.profile;
  if (!step.session_state) step.session_state = p.session_state;
  return rider_object_contact_sound(s, rider, object, surface, &step);
}

// The uber grind button's announcement: the announcer's event line for a local player, as
// for a trick combo (nothing says more of what it plays).
int uber_grind_sound(void*, RiderControl* c, const RiderControlContext*, int32_t) {
  SoundSystem* s = rider_system(c);
  return s ? rider_event_line_local(s, c->rider) : ZARN_OK;
}

// The carried spline's contact test: the query and contact are the curve contact query's.
int spline_contact(void*, const void* spline, const float matrix[16], const void* query, void* contact,
                   const WorldObject* carrier, int32_t part) {
  return course_spline_contact_query(static_cast<const CourseSpline*>(spline), carrier, part, matrix,
                                     static_cast<const CurveContactQuery*>(query),
                                     static_cast<CurveContactRecord*>(contact));
}

}  // namespace

void product_rider_encounters_install(ProductState* p) {
  p->watch.rank_speech = rank_speech;
  g_control = *rider_control_ops();
  g_control.sound_event = attack_event;
  rider_control_ops_install(&g_control);
  g_pair = *rider_pair_ops();
  g_pair.contact_speech = contact_speech;
  rider_pair_ops_install(&g_pair);
  p->course_tracking = *course_tracking_ops();
  p->course_tracking.sound_cue = tracking_cue;
  course_tracking_ops_install(&p->course_tracking);
  g_contacts = *rider_contact_neighbours();
  g_contacts.hit_sound = hit_sound;
  rider_contact_neighbours_install(&g_contacts);
  p->submode_blocks.uber_grind_sound = uber_grind_sound;
  submode_block_ops_install(&p->submode_blocks);
  for (ControllerNeighbourOps* c : {&p->controllers, &p->controller}) c->spline_contact = spline_contact;
}
