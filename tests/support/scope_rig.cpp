/*
 * Puts scripted functions in place of the operations a rider scope calls, and builds one rider in
 * a one-rider session around them. The functions share a single heap ScopeDouble: tests write its
 * fields to choose the next answers and read its counters and lists afterwards. A rig installs the
 * double first and removes it last. Only one rig can live at a time, since a second install
 * deletes the first one's double.
 */
#include "tests/support/scope_rig.h"

#include <algorithm>

#include "host/platform/aligned.h"

namespace {

ScopeDouble* g_double = nullptr;
RiderScopeOps g_ops;

int call_args(void*, ScopeCallValue* out, uint32_t count) {
  // An error leaves the output untouched. Otherwise count must not exceed SCOPE_CALL_VALUES, the
  // size of the array copied from.
  if (g_double->call_error) return g_double->call_error;
  memcpy(out, g_double->values, count * sizeof *out);
  return 0;
}
// The address of the double's own field serves as an opaque handle. With voice_handle zero the
// call still succeeds but hands out null.
int handle_of(Rider*, void** out) {
  *out = g_double->voice_handle ? &g_double->voice_handle : nullptr;
  return 0;
}
int retain(void*) {
  ++g_double->retained;
  return 0;
}
int release(void*) {
  ++g_double->released;
  return 0;
}
int owner(void*) { return g_double->off_owner; }
int busy(void*) { return g_double->busy; }
int exists(void*, int32_t id) {
  auto& p = g_double->playing;
  return std::find(p.begin(), p.end(), id) != p.end();
}
// The id is recorded even if it wasn't playing, so stopped lists the requests made, repeats
// included.
int stop(void*, int32_t id, StepResult* r) {
  auto& p = g_double->playing;
  p.erase(std::remove(p.begin(), p.end(), id), p.end());
  g_double->stopped.push_back(id);
  r->done = 1;
  return 0;
}
// Ids count up from 100 and aren't reused while the double lives, so a stale id can't match a
// newer voice.
int play(void*, Rider*, void*, uint32_t, int32_t, uint8_t, void*, int32_t* id) {
  *id = g_double->next_voice++;
  g_double->playing.push_back(*id);
  return 0;
}
uint32_t banks(void*) { return 4; }
int speech_ready(void*) { return 0; }
float volume(void*) { return g_double->volume; }
int focus(Rider*, int32_t* out) {
  *out = g_double->focus;
  return 0;
}
int listener(void*, Rider*, float, int32_t* out) {
  *out = g_double->listener;
  return 0;
}
int admit(void*, uint32_t, Rider*, uint8_t, int* out) {
  *out = g_double->admit;
  return 0;
}
// Each rider's masks are told apart by its selection.
int masks(Rider* r, uint8_t* priority, uint32_t* speech, uint32_t* sound) {
  *priority = 3;
  *speech = 0x100u + static_cast<uint32_t>(r->select.selection);
  *sound = 0x200u + static_cast<uint32_t>(r->select.selection);
  return 0;
}
int rules(RiderScope*, ScopeSpeechRules* out) {
  *out = g_double->rules;
  return 0;
}
int mode(void*, const ScopeSpeechRules*, int32_t, int32_t, int32_t* out) {
  *out = g_double->mode;
  return 0;
}
int request(void*, uint32_t code, const uint32_t* args, uint32_t count) {
  g_double->speech.push_back(code);
  g_double->speech_args.emplace_back(args, args + count);
  return 0;
}
int profile(GameDataService*, int* error) {
  *error = 0;
  return g_double->profile;
}
// With fail_at 2, prebind returns 5 while the scene and charge steps still return 0.
int step_rc(int step) { return g_double->fail_at == step ? 5 : 0; }
int prebind(Rider*) { return step_rc(2); }
int reset(Rider*, void*, StepResult* r) {
  ++g_double->reset_calls;
  r->done = 1;
  return 0;
}
int ok(Rider*) { return 0; }
int scene_setup(Rider*) { return step_rc(4); }
int charge(void*, Rider*) { return step_rc(5); }
// The first read gets bone[0] and later ones bone[1], so a test can show one movement between two
// poses. Set bone_reads back to 0 to start over.
int bone(Rider*, int32_t, Transform* out) {
  *out = g_double->bone[std::min(g_double->bone_reads++, 1)];
  return 0;
}
ScopeEquipmentScene* scene_of(Rider*) { return g_double->scene; }
// A refused lock isn't counted, so locked returns to 0 exactly when each granted lock has been
// released.
int lock_idle(void*) {
  if (g_double->lock_rc) return g_double->lock_rc;
  ++g_double->locked;
  return 0;
}
void lock_release(void*) { --g_double->locked; }
int borrow(void*, int delta) {
  // Only taking is limited; giving back always succeeds. With borrow_limit 1, the first +1 passes
  // and a second gets 132 until a -1 arrives.
  if (delta > 0 && g_double->borrow >= g_double->borrow_limit) return 132;
  g_double->borrow += delta;
  return 0;
}
int scale(Rider*, float* out) {
  *out = g_double->scale;
  return 0;
}

}  // namespace

// Valid only between install and uninstall; outside that the pointer is null.
ScopeDouble& scope_double() { return *g_double; }

void scope_double_install() {
  // Starts from fresh defaults even when an earlier test left a double behind; deleting null does
  // nothing.
  delete g_double;
  g_double = new ScopeDouble;
  // Copying the unbuilt table first gives the entries not replaced below its own answers. The
  // table is static because the installed pointer must outlive this call.
  g_ops = *rider_scope_ops_unbuilt();
  g_ops.call_args_copy = call_args;
  g_ops.voice_slot_handle = handle_of;
  g_ops.voice_slot_retain = retain;
  g_ops.voice_slot_release = release;
  g_ops.audio_owner = owner;
  g_ops.sound_busy = busy;
  g_ops.voice_exists = exists;
  g_ops.voice_stop = stop;
  g_ops.voice_play = play;
  g_ops.bank_count = banks;
  g_ops.speech_ready = speech_ready;
  g_ops.speech_volume = volume;
  g_ops.view_focus = focus;
  g_ops.listener_pick = listener;
  g_ops.speech_cue_admit = admit;
  g_ops.voice_masks = masks;
  g_ops.speech_rules = rules;
  g_ops.speech_event_mode = mode;
  g_ops.speech_event_request = request;
  g_ops.profile_get = profile;
  g_ops.prebind = prebind;
  g_ops.rider_reset = reset;
  g_ops.update_transform = ok;
  g_ops.pose_apply = ok;
  g_ops.graphics_scene = scene_setup;
  g_ops.pose_record_reset = ok;
  g_ops.charge_cue_end = charge;
  g_ops.publish_frame = ok;
  g_ops.bone_transform = bone;
  g_ops.equipment_scene = scene_of;
  g_ops.sound_lock_idle = lock_idle;
  g_ops.sound_lock_release = lock_release;
  g_ops.scope_borrow = borrow;
  g_ops.rider_scale = scale;
  rider_scope_ops_install(&g_ops);
}

void scope_double_uninstall() {
  // The table is taken out before the double is deleted, since its functions read the double
  // without a null check.
  rider_scope_ops_install(nullptr);
  delete g_double;
  g_double = nullptr;
}

namespace {
void numbers(ScopeCallValue* v, const float six[6]) {
  for (int i = 0; i < 6; ++i) v[i] = ScopeCallValue{SCOPE_VALUE_NUMBER, six[i], nullptr, 0};
}
}  // namespace

void scope_values_bind(const float six[6]) {
  // Wipes the whole array so that nothing from an earlier drive layout remains behind the six
  // numbers.
  memset(g_double->values, 0, sizeof g_double->values);
  numbers(g_double->values, six);
}

// Puts the node, which may be null, in entry 0 and the numbers in entries 1 to 6, one place later
// than the bind layout.
void scope_values_drive(const ScopeAnimNode* node, const float six[6]) {
  memset(g_double->values, 0, sizeof g_double->values);
  g_double->values[0] = ScopeCallValue{SCOPE_VALUE_NODE, 0.0f, node, 0};
  numbers(g_double->values + 1, six);
}

ScopeRig::ScopeRig() {
  scope_double_install();
  scope_double().voice_handle = 1;
  gameplay = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  session = &gameplay->session;
  // Plain malloc needn't meet the alignment Rider asks for, so this block must be released with
  // platform_aligned_free.
  rider = static_cast<Rider*>(platform_aligned_alloc(alignof(Rider), sizeof(Rider)));
  RiderCreateParams params{};
  params.gameplay = gameplay;
  params.script_registry = &registry;
  params.sound_system = &sound_system;
  params.sound_state = &sound_state;
  // Only a non-null address is wanted here. It points to an int, so nothing may read through it as
  // the named type; the scripted profile call ignores its argument.
  params.game_data = reinterpret_cast<GameDataService*>(&sound_state);
  params.session_state = reinterpret_cast<SessionState*>(&sound_state);
  rider_record_init(rider, RIDER_KIND_HUMAN, &params);
  rider->life.active = 1;
  anim = std::make_unique<AnimPlayerRig>();
  rider->skeleton.anim.player = anim->player;
  rider->load.load_context_set = 1;
  rider->select.selection = 0;
  session->riders[0] = rider;
  session->rider_count = 1;
  rider->links.race_session = session;
  // Identity origin; axes x, y, z.
  for (int i = 0; i < 4; ++i) render[i * 5] = 1.0f;
  // Floats 16 to 27 are three axes of four floats each, starting at 16, 20 and 24. Setting 16, 21
  // and 26 makes them x, y and z.
  render[16] = 1.0f;
  render[21] = 1.0f;
  render[26] = 1.0f;
  script_object_registry_init(&registry);
  scope = rider_scope_of(rider);
  rider_scope_init(scope, rider, render);
  // The entries, sets and tables are members of the rig because the scope is given pointers to
  // them, which must stay valid while it is used.
  row_entries[0] = ScopeRowEntry{3, 0};
  row_entries[1] = ScopeRowEntry{0, 255};
  row_set = ScopeRowSet{row_entries, 2};
  rows[0] = ScopeSet{7, 0, &row_set, 0};  // not present: skipped
  rows[1] = ScopeSet{7, 1, &row_set, 0};
  cue_set.bank = 2;
  cues[0] = ScopeSet{7, 1, &cue_set, 0};
  row_table = ScopeSetTable{rows, 2};
  cue_table = ScopeSetTable{cues, 1};
  gameplay->module = reinterpret_cast<GameModule*>(&sound_state);
  rider_scope_set_links(scope, session, nullptr, params.session_state, &row_table, &cue_table, params.game_data,
                        &sound_state, scope_table);
  rider_scope_bind(scope, &registry);
  // The 7 matches the one in the row and cue sets above.
  definition = ScopeDefinition{1, 7, 0};
  object.definition = &definition;
  // Leaves the double in the bind layout with zeros, so a test that sets no values still has six
  // numbers to read.
  const float six[6] = {0, 0, 0, 0, 0, 0};
  scope_values_bind(six);
}

// The rider goes while anim is still alive, as members are destroyed after this body. The session
// lies inside gameplay and needs no free of its own.
ScopeRig::~ScopeRig() {
  platform_aligned_free(rider);
  free(gameplay);
  scope_double_uninstall();
}
