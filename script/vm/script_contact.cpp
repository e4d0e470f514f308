// The contact filter and the delivery of accepted contacts to script instances.
#include "script/vm/script_contact.h"

#include "host/float/x87.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

// Each default entry fails without writing its out parameter, so a caller must test the return
// code before it reads the result.
int unbuilt_step_rate_get(void*, void*, uint32_t*) { return 129; }
int unbuilt_gameplay_get(void*, void*, void**) { return 129; }
int unbuilt_gameplay_contacts_ready(void*, void*) { return 129; }
int unbuilt_gameplay_state(void*, void*, uint32_t*) { return 129; }
int unbuilt_session_rider_human(void*, void*, const ScriptContactRider*, int*) { return 129; }
int unbuilt_world_trigger_contact(void*, ScriptContactObject*, void*) { return 129; }
int unbuilt_actor_contact_forward(void*, ScriptContactObject*, void*) { return 129; }

// The entries are positional and follow the member order of ScriptContactOps. The context is null
// because the functions above ignore it.
const ScriptContactOps kUnbuilt = {
    nullptr,
    unbuilt_step_rate_get,
    unbuilt_gameplay_get,
    unbuilt_gameplay_contacts_ready,
    unbuilt_gameplay_state,
    unbuilt_session_rider_human,
    unbuilt_world_trigger_contact,
    unbuilt_actor_contact_forward,
};

// Stays non-null because script_contact_ops_install swaps null for kUnbuilt; the calls below rely
// on that and do not test it.
const ScriptContactOps* g_ops = &kUnbuilt;

constexpr float kContactCooldownSeconds = 0.5f;

bool scripted_kind(uint32_t kind) { return kind == 2 || kind == 3 || kind == 5 || kind == 6; }

}  // namespace

const ScriptContactOps* script_contact_ops_unbuilt(void) { return &kUnbuilt; }

// Keeps the pointer, not a copy, so the table must outlive its installation. The previous table is
// returned for the caller to put back later.
const ScriptContactOps* script_contact_ops_install(const ScriptContactOps* ops) {
  const ScriptContactOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptContactOps* script_contact_ops(void) { return g_ops; }

// Only kinds 2, 3, 5 and 6 have a counter to set. The other known kinds just report their state,
// so 0 does not mean that a cooldown was started.
int script_object_cooldown_set(ScriptContactObject* o, float seconds) {
  if (!o || !o->active) return 22;
  switch (o->kind) {
    case 0:
    case 1:
      return o->owner ? 0 : 129;
    case 4:
    case 7:
    case 10:
      return o->payload ? 0 : 129;
    case 8:
    case 9:
      return o->busy ? 16 : o->status;
    case 2:
    case 3:
    case 5:
    case 6:
      break;
    default:
      return 129;
  }
  ScriptContactRecord* r = o->record;
  if (!r) return 129;
  if (o->kind == 6) {
    if (r->busy) return 16;
    for (int32_t e : r->errors)
      if (e) return e;
  } else if (o->kind == 5 && r->busy) {
    return 16;
  }
  uint32_t rate = 0;
  const int rc = g_ops->step_rate_get(g_ops->context, r->game_module, &rate);
  if (rc != 0) return rc;
  // The product is narrowed to a float before it becomes an integer: a rate of 60 and 0.5 seconds
  // give 30.0 and then 30 steps.
  const float steps = x87_store_f32(x87_mul_f32_f32(x87_i32_to_f32((int32_t)rate), seconds));
  r->cooldown = (int32_t)x87_f32_to_int(steps);
  return 0;
}

int script_contact_player_match(ScriptTriggerState* trigger, const ScriptContactRider* rider, void* gameplay,
                                int* out) {
  if (!trigger || !out) return 22;
  *out = 0;
  // A bound trigger matches only its own rider, and only while enabled. With player 2, rider 2
  // gives 1 and rider 3 gives 0; both return 0, so callers must read out.
  if (trigger->player >= 0) {
    if (rider && (int32_t)rider->index == trigger->player) *out = trigger->enabled ? 1 : 0;
    return 0;
  }
  if (!gameplay || !rider || rider->index > 5) return 120;
  int human = 0;
  const int rc = g_ops->session_rider_human(g_ops->context, gameplay, rider, &human);
  if (rc != 0) return rc;
  // Only a human rider claims the trigger; the contact that binds it is not yet a match.
  if (human) trigger->player = (int32_t)rider->index;
  return 0;
}

int script_contact_deliver(ScriptInstance* in, const ScriptContactRider* rider, ScriptRiderContact* rc_,
                           void* contact, void* gameplay, ScriptContactObject* object) {
  if (!in || !rider || !rc_ || !rc_->object || !in->modules) return 22;
  if (in->contact_error) return in->contact_error;
  // One delivery at a time: a second contact on this instance during a handler gets 16 instead of
  // overwriting the one in progress.
  if (in->event_object || in->contact || in->rider_contact) return 16;
  int rc = 0;
  if (rider->human) {
    rc = g_ops->gameplay_contacts_ready(g_ops->context, gameplay);
    if (rc != 0) return 120;
  }
  const uint32_t saved_player = in->player;
  in->player = rider->index;
  in->event_object = rc_->object;
  in->contact = contact;
  in->rider_contact = rc_;
  // A disqualified human outside the open state gets neither event nor handler, and the call still
  // returns 0. Riders that are not human skip event 0 but do run the handler.
  bool deliver = true;
  if (rider->human) {
    uint32_t state = 0;
    rc = g_ops->gameplay_state(g_ops->context, gameplay, &state);
    if (rc == 0 && state != SCRIPT_GAMEPLAY_STATE_OPEN && rider->disqualified) deliver = false;
    if (rc == 0 && deliver) rc = script_event0_post(in, rc_->handle);
  }
  if (rc == 0 && deliver) {
    const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
    uint32_t handle = SCRIPT_FUNCTION_NONE;
    rc = n->object_handler(n->context, rc_->object, SCRIPT_CONTACT_HANDLER_KIND, &handle);
    if (rc == 0 && handle != SCRIPT_FUNCTION_NONE) rc = script_module_function_run(in, handle);
    if (rc == 0 && object) rc = script_object_cooldown_set(object, kContactCooldownSeconds);
  }
  // Undone on failure too: contact fields left set would make later deliveries answer 16.
  in->player = saved_player;
  in->event_object = nullptr;
  in->contact = nullptr;
  in->rider_contact = nullptr;
  return rc;
}

int script_contact_object_deliver(ScriptContactObject* o, const ScriptContactRider* rider,
                                  ScriptRiderContact* rider_contact, void* contact) {
  if (!o || !rider || !o->active) return 22;
  if (o->kind == 0 || o->kind == 1) return o->owner ? 0 : 129;
  if (o->kind > 10) return 129;
  if (o->kind == 4 || o->kind == 7 || o->kind == 10) return o->payload ? 0 : 129;
  if (o->kind == 8) return o->busy ? 16 : o->status;
  if (o->kind == 9) return g_ops->actor_contact_forward(g_ops->context, o, contact);
  if (!scripted_kind(o->kind)) return 129;
  ScriptContactRecord* r = o->record;
  if (!r) return 129;
  if (o->kind == 5 && r->busy) return 16;
  if (o->kind == 6) {
    if (r->busy) return 16;
    for (int32_t e : r->errors)
      if (e) return e;
    if (r->sub_kind == 0) return 0;
    if (r->sub_kind != 13 && r->sub_kind != 17) return 129;
  }
  void* gameplay = nullptr;
  int rc = 0;
  if (r->trigger) {
    const uint32_t type = r->trigger->type;
    // Kinds 5 and 6 accept trigger types up to 5, kinds 2 and 3 up to 6. Type 6 on kind 2 goes to
    // the world trigger call and skips the cooldown; on kind 5 it answers 129.
    const uint32_t top = o->kind == 5 || o->kind == 6 ? 5 : 6;
    if (type == SCRIPT_TRIGGER_WORLD && top == 6) return g_ops->world_trigger_contact(g_ops->context, o, contact);
    if (type > top) return 129;
    // Matched before the cooldown is tested, so a contact can bind the trigger even while the
    // cooldown runs, and a mismatch leaves the counter alone.
    if (type == SCRIPT_TRIGGER_PLAYER_BOUND) {
      rc = g_ops->gameplay_get(g_ops->context, r->game_module, &gameplay);
      if (rc != 0) return rc;
      int match = 0;
      rc = script_contact_player_match(r->trigger, rider, gameplay, &match);
      if (rc != 0) return rc;
      if (!match) return 0;
    }
  }
  if (r->cooldown > 0) return 0;
  uint32_t rate = 0;
  rc = g_ops->step_rate_get(g_ops->context, r->game_module, &rate);
  if (rc != 0) return rc;
  // Started before the handler runs, so it also holds after a failed delivery. A rate of 60 gives
  // 30 steps; after a handler that succeeds, script_contact_deliver sets the counter again.
  r->cooldown = (int32_t)(rate / 2);
  if (!gameplay) {
    rc = g_ops->gameplay_get(g_ops->context, r->game_module, &gameplay);
    if (rc != 0) return rc;
  }
  if (!r->instance || !gameplay) return 120;
  return script_contact_deliver(r->instance, rider, rider_contact, contact, gameplay, o);
}
