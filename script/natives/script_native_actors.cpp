// Natives that make and retire actors, hang emitters, controllers and attachments on
// them and set their properties. Every key, handle and kind is checked before anything is
// made; an attachment whose set cannot be made is destroyed again.
#include <bit>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "host/float/x87.h"
#include "script/natives/script_world_natives.h"

namespace {

// As a handle, -1 names the event object. In keys 0 and 54, which hold the target handle, this
// default makes a call that leaves the key out act on the event object.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Parameter words are untyped 32-bit values, so a float is kept as its raw bits: F(1.0f) is
// 0x3F800000. A plain cast would store the integer 1 and be read back as a tiny float.
constexpr uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// Builds the mask that marks which keys hold floats, both ends included: keys(1, 3) sets bits 1, 2
// and 3 and gives 14. Keys must stay below 64, the width of the mask.
constexpr uint64_t keys(uint32_t first, uint32_t last) {
  uint64_t m = 0;
  for (uint32_t k = first; k <= last; ++k) m |= 1ull << k;
  return m;
}
// Classes must be below 32, one bit each: set_of({6, 16}) is 0x10040.
constexpr uint32_t set_of(std::initializer_list<uint32_t> classes) {
  uint32_t m = 0;
  for (uint32_t c : classes) m |= 1u << c;
  return m;
}
// The actor classes 6, 9 and 22, which the constructors and native_10 leave in place. native_29
// has its own set and does not spare 9 and 22.
constexpr uint32_t kKeepAlways = 1u << 6 | 1u << 9 | 1u << 22;

// A class of 32 or more counts as outside the set. The range test has to come first, because
// shifting a 32-bit value by 32 or more is undefined.
bool in_set(uint32_t set, uint32_t klass) { return klass < 32 && (set >> klass & 1); }

// The operations that do the real work on actors and attachments. Each of them takes the table's
// own context as its first argument.
const ScriptWorldNativeOps* W() { return script_world_natives(); }

// Any allocator put in its place must also return zeroed memory, or null on failure: set_ensure
// hands the block out without initialising it, and attach_one reads its pointers at once.
void* default_alloc(size_t n, size_t size) { return calloc(n, size); }
ScriptSetAlloc g_alloc = default_alloc;

// Returns from the enclosing function when the arguments are refused, so nothing that needs
// undoing may come before it. It uses the names args and count of that function. The words array
// must already hold the defaults and have room for max_key + 1 entries.
#define PARAMS(words, max_key, floats)                                                \
  do {                                                                                \
    const int params_rc = script_native_params(args, count, words, max_key, floats); \
    if (params_rc != 0) return params_rc;                                             \
  } while (0)

bool controlled_kind(uint32_t kind) { return kind == 2 || kind == 3 || kind == 5 || kind == 6; }

// The object of a handle over the world tables (the event object for -1); null for none.
WorldObject* world_target(ScriptInstance* in, uint32_t handle) {
  if (handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return in->event_object;
  return script_world_object_get(in->owner->world, handle);
}

bool has_world(const ScriptInstance* in) { return in->owner && in->owner->world; }

// The controlled actor of an object: 0 with *out null when there is none to steer, 129 for
// a kind past the table.
int controlled_actor(const WorldObject* object, Actor** out) {
  *out = nullptr;
  if (!object || !object->actor) return 0;
  Actor* a = object->actor;
  if (a->kind >= ACTOR_KIND_COUNT) return 129;
  if (controlled_kind(a->kind)) *out = a;
  return 0;
}

// 1 when the object's actor is kept; otherwise its actor (if any) is retired first.
int keep_or_retire(WorldObject* object, uint32_t keep, int* kept) {
  *kept = 0;
  Actor* a = object->actor;
  if (!a) return 0;
  if (in_set(keep, a->klass)) {
    *kept = 1;
    return 0;
  }
  return W()->actor_retire(W()->context, a);
}

// ---- constructors ----

enum : uint8_t {
  // Bits that a constructor row combines to name the binding links it depends on. The owner and
  // its world are needed by every row and so have no bit.
  NEED_REGISTRY = 1,
  NEED_INSTANCE = 2,
  NEED_MODULE = 4,
  NEED_ALL = 8,  // every binding link
  NEED_COURSE = 16,
};

enum : uint8_t {
  // The form decides how the parameter words become the record that the create operation receives,
  // and how many words of it are passed.
  FORM_RECORD = 0,   // the words of keys 0..K with the target word -1
  FORM_WORDS = 1,    // the words of keys 0..K as given
  FORM_FLAGS = 2,    // (key 1 != 0), (key 2 != 0)
  FORM_MODE = 3,     // key 1
  FORM_SHORT = 4,    // key 1 as a 16-bit value
  FORM_PATH = 5,     // keys 1..20
  FORM_PATH_MS = 6,  // keys 1..20, key 20 in seconds
};

// One constructor native as data: native_ctor reads the row and runs the same steps for all of
// them. The 27 default words are sized by the row with the highest key, 26, so a row with a higher
// key needs larger arrays here and in native_ctor.
struct CtorRow {
  uint8_t id;
  uint8_t klass;
  uint8_t max_key;
  // The key that holds the target handle. It is 0 except in row 11, whose keys 0 to 6 are floats
  // and whose handle is key 8.
  uint8_t target_key;
  uint8_t needs;
  uint8_t form;
  uint64_t floats;
  // When 0, the set becomes classes 6, 9 and 22 plus the row's own class: row 1, of class 0, keeps
  // 0, 6, 9 and 22.
  uint32_t keep;  // 0: the usual set with the class
  uint32_t defaults[27];
};

constexpr uint32_t M1 = kNone;
// Defaults not listed are zero, which is also the bit pattern of 0.0f: row 12 lists words 0 to 15
// and leaves 16 to 26 at 0. Rows 49 and 70 leave their own class out of the keep set, so calling
// them again retires the actor of that class and makes a new one; the other rows leave such an
// actor alone.
const CtorRow kCtors[] = {
    {0, 17, 3, 0, 0, FORM_FLAGS, 0, set_of({6, 9, 17, 22}), {M1, 0, 0, 0}},
    {1, 0, 4, 0, 0, FORM_RECORD, keys(1, 1), 0, {M1, F(1.0f), 1, M1, 0}},
    {2, 6, 2, 0, NEED_REGISTRY, FORM_MODE, 0, kKeepAlways, {M1, 0, 0}},
    {3, 1, 10, 0, 0, FORM_RECORD, keys(3, 7), 0,
     {M1, 1, 0, F(-1.0f), F(-1.0f), F(30.0f), F(0.0f), F(-1.0f), 0, 0, 0}},
    {4, 2, 10, 0, 0, FORM_RECORD, keys(3, 7), 0,
     {M1, 1, 0, F(-1.0f), F(-1.0f), F(30.0f), F(0.0f), F(-1.0f), 0, 0, 0}},
    {5, 3, 14, 0, 0, FORM_RECORD, keys(3, 7) | keys(10, 12), 0,
     {M1, 1, 0, F(-1.0f), F(30.0f), F(30.0f), F(0.0f), F(-1.0f), 0, 0, F(31.0f), F(-1.0f), F(30.0f), 0, 0}},
    {6, 4, 10, 0, 0, FORM_RECORD, keys(1, 6) | keys(8, 9), 0,
     {M1, F(0.6f), F(0.0f), F(60.0f), F(0.02f), F(-10.0f), F(0.6f), 0, F(-1.0f), F(-1.0f), 0}},
    {7, 8, 8, 0, 0, FORM_WORDS, keys(2, 7), set_of({6, 8, 9, 22}),
     {M1, 0, F(1.0f), F(0.0f), F(1.0f), F(0.0f), F(1.0f), F(0.0f), 0}},
    {8, 15, 12, 0, 0, FORM_RECORD, keys(1, 3), 0, {M1, F(100.0f)}},
    {9, 7, 2, 0, NEED_REGISTRY | NEED_INSTANCE, FORM_SHORT, 0, set_of({6, 7, 9, 22}), {M1, 3, 0}},
    {11, 5, 9, 8, 0, FORM_RECORD, keys(0, 6), 0,
     {F(500.0f), F(1.0f), F(2400.0f), F(0.1f), F(0.1f), F(10.0f), F(0.0f), 16, M1, 0}},
    {12, 10, 26, 0, NEED_MODULE | NEED_COURSE, FORM_WORDS, keys(4, 24), set_of({6, 9, 10, 22}),
     {M1, 1, 0, 0, F(1.0f), F(25.0f), F(1.0f), F(1.0f), F(0.0f), F(1.0f), F(1.0f), F(0.0f), F(1.0f), F(1.0f),
      F(0.0f), F(1.0f)}},
    {13, 11, 15, 0, 0, FORM_WORDS, keys(2, 12), set_of({6, 9, 11, 22}),
     {M1, 0, F(0.1f), F(1.0f), F(2.0f), F(600.0f), F(600.0f), F(300.0f), F(0.0f), F(0.0f), F(0.0f), F(360.0f),
      F(-1.0f), M1, M1, 0}},
    {14, 14, 7, 0, 0, FORM_RECORD, keys(1, 6), 0,
     {M1, F(10.0f), F(10.0f), F(40.0f), F(10.0f), F(0.2f), F(10.0f), 0}},
    {49, 20, 21, 0, NEED_ALL, FORM_PATH, keys(18, 20), kKeepAlways,
     {M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, 1, F(0.5f), F(0.5f), F(1.0f), 0}},
    {70, 21, 21, 0, NEED_ALL, FORM_PATH_MS, keys(18, 20), kKeepAlways,
     {M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, 1, F(0.5f), F(0.5f), F(1.0f), 0}},
    {71, 22, 4, 0, 0, FORM_RECORD, keys(2, 3), kKeepAlways, {M1, 0, F(2.0f), F(25.0f), 0}},
};

// The ids have gaps (there is no row 10), so a row is searched for by id and not indexed.
const CtorRow* ctor_row(uint32_t id) {
  for (const CtorRow& r : kCtors)
    if (r.id == id) return &r;
  return nullptr;
}

// Gives 120 when a link is missing. native_ctor calls it before it looks up the target, because
// that lookup and the create operations work through the binding.
int needs_check(const ScriptInstance* in, uint8_t needs) {
  const ScriptOwnerBinding* b = in->owner;
  if (!b || !b->world) return 120;
  if ((needs & NEED_REGISTRY) && !b->actor_registry) return 120;
  if ((needs & NEED_INSTANCE) && !b->instance) return 120;
  if ((needs & NEED_MODULE) && !b->game_module) return 120;
  if ((needs & NEED_COURSE) && !b->world_link) return 120;
  if ((needs & NEED_ALL) && (!b->world_link || !b->actor_registry || !b->effects || !b->game_module || !b->instance))
    return 120;
  return 0;
}

// Runs in a fixed order: parameters, links, target, old actor, record, create. The old actor is
// retired only after everything before it has passed, so a refused call leaves the object as it
// was. The row is used without a null test, so every CTOR id must have a row in kCtors.
int native_ctor(uint32_t id, ScriptInstance* in, ScriptNativeArg* args, uint32_t count) {
  const CtorRow* row = ctor_row(id);
  uint32_t w[27];
  memcpy(w, row->defaults, sizeof w);
  PARAMS(w, row->max_key, row->floats);
  int rc = needs_check(in, row->needs);
  if (rc != 0) return rc;
  WorldObject* object = nullptr;
  rc = script_native_target_get(in, w[row->target_key], row->klass, &object);
  // A null target with no error ends the call as a success that did nothing.
  if (rc != 0 || !object) return rc;
  int kept = 0;
  // This has to come before the create call, since a kept actor must prevent a second one from
  // being made for the same object.
  rc = keep_or_retire(object, row->keep ? row->keep : kKeepAlways | 1u << row->klass, &kept);
  if (rc != 0 || kept) return rc;
  uint32_t record[27];
  // Keys count from 0, so a row with max_key 4 passes 5 words. The forms that build a shorter
  // record overwrite this.
  uint32_t n = row->max_key + 1u;
  switch (row->form) {
    case FORM_RECORD:
      memcpy(record, w, sizeof record);
      // The target is passed as an object pointer, and its handle is blanked in the record. In row
      // 11 this clears word 8 and leaves word 0, a float, as given.
      record[row->target_key] = kNone;
      break;
    case FORM_WORDS:
      memcpy(record, w, sizeof record);
      break;
    case FORM_FLAGS:
      record[0] = w[1] != 0;
      record[1] = w[2] != 0;
      n = 2;
      break;
    case FORM_MODE:
      record[0] = w[1];
      n = 1;
      break;
    case FORM_SHORT:
      // Keeps the low 16 bits only: 0x12345 becomes 0x2345.
      record[0] = w[1] & 0xFFFFu;
      n = 1;
      break;
    default:
      // Serves both path forms. Keys 1 to 20 move down by one, so key 20 lands in record[19]; key
      // 0, the handle, and key 21 are not passed on.
      memcpy(record, w + 1, 20 * sizeof record[0]);
      // Key 20 is divided by 1000 for this form alone: its default of 1.0 is passed as 0.001,
      // while FORM_PATH passes 1.0 unchanged.
      if (row->form == FORM_PATH_MS) record[19] = F(x87_div_f32_store(x87_load_f32(script_native_word_float(w[20])), 1000.0f));
      n = 20;
      break;
  }
  // The flags form has its own create call, which takes the two flags as plain integers and no
  // class or record.
  if (row->form == FORM_FLAGS) return W()->plain_create(W()->context, in, object, (int)record[0], (int)record[1]);
  return W()->actor_create(W()->context, in, row->klass, object, record, n);
}

// Makes a table entry with the common native signature for one row. The context pointer and the
// result value are ignored, so these natives report through their return code alone.
#define CTOR(id)                                                                              \
  int native_##id(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) { \
    return native_ctor(id, in, args, count);                                                  \
  }
CTOR(0)
CTOR(1)
CTOR(2)
CTOR(3)
CTOR(4)
CTOR(5)
CTOR(6)
CTOR(7)
CTOR(8)
CTOR(9)
CTOR(11)
CTOR(12)
CTOR(13)
CTOR(14)
CTOR(49)
CTOR(70)
CTOR(71)
#undef CTOR

// A generic class-16 actor over the world tables; classes 6 and 16 stay.
int native_29(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  int rc = needs_check(in, NEED_REGISTRY);
  if (rc != 0) return rc;
  WorldObject* object = world_target(in, w[0]);
  if (!object) return 0;
  int kept = 0;
  rc = keep_or_retire(object, set_of({6, 16}), &kept);
  if (rc != 0 || kept) return rc;
  return W()->generic_spawn(W()->context, in, object, 16);
}

// Retires the target's actor unless it is of class 6, 9 or 22.
int native_10(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, 0, F(0.5f), F(0.0f)};
  PARAMS(w, 3u, keys(2, 3));
  WorldObject* object = nullptr;
  int rc = script_native_target_get(in, w[0], 9, &object);
  if (rc != 0 || !object || !object->actor) return rc;
  if (in_set(kKeepAlways, object->actor->klass)) return 0;
  return W()->actor_retire(W()->context, object->actor);
}

// The counterpart of native_29: it retires an actor of class 16 and leaves every other class
// alone, returning 0.
int native_58(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  if (!has_world(in)) return 120;
  WorldObject* object = world_target(in, w[0]);
  if (!object || !object->actor || object->actor->klass != 16) return 0;
  return W()->actor_retire(W()->context, object->actor);
}

// ---- the attachment set ----

// The set of the slot, made zeroed on first use.
int set_ensure(void* slot, ScriptAttachmentSet** out) {
  ScriptAttachmentSet** s = (ScriptAttachmentSet**)slot;
  if (!*s) *s = (ScriptAttachmentSet*)g_alloc(1, sizeof(ScriptAttachmentSet));
  *out = *s;
  return *s ? 0 : 12;
}

// The controlled actor of the key-0 object with its attachment slot; *slot null when the
// native has nothing to do.
int attachment_target(ScriptInstance* in, uint32_t handle, WorldObject** object, Actor** actor, void** slot) {
  *slot = nullptr;
  *object = world_target(in, handle);
  int rc = controlled_actor(*object, actor);
  if (rc != 0 || !*actor) return rc;
  return script_native_attachment_slot_get(*actor, slot);
}

// Any value other than the two named ones selects the impulse word, so a new kind of attachment
// needs its own case here.
void** set_word(ScriptAttachmentSet* set, uint32_t which) {
  return which == SCRIPT_ATTACH_UV_SCROLL ? &set->uv_scroll : which == SCRIPT_ATTACH_TEXTURE ? &set->texture
                                                                                               : &set->impulse;
}

// Puts one attachment of the given kind on the target and replaces the one already there. The new
// one is made first, so when making it fails the old one stays attached.
int attach_one(ScriptInstance* in, uint32_t which, const uint32_t* w, uint32_t n) {
  if (!has_world(in) || !in->owner->game_module) return 120;
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  void* slot = nullptr;
  int rc = attachment_target(in, w[0], &object, &actor, &slot);
  if (rc != 0 || !slot) return rc;
  void* made = nullptr;
  rc = W()->attachment_create(W()->context, in, which, object, w, n, &made);
  if (rc != 0) return rc;
  ScriptAttachmentSet* set = nullptr;
  if (set_ensure(slot, &set) != 0) {
    // The attachment is not in any set yet, so nothing else would free it.
    W()->attachment_free(W()->context, which, made);
    return 12;
  }
  void** word = set_word(set, which);
  void* old = *word;
  *word = made;
  // The old attachment is freed after the new one has taken its place, so the set does not point
  // at it while it is being freed.
  if (old) W()->attachment_free(W()->context, which, old);
  return 0;
}

int native_21(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[13] = {kNone, 5, F(0.0f), F(0.0f), F(0.0166667f), F(0.0166667f), F(1.0f),
                    F(0.0f), F(0.0f), F(0.0f), F(0.0f), F(1.0f), 0};
  PARAMS(w, 12u, keys(2, 11));
  return attach_one(in, SCRIPT_ATTACH_UV_SCROLL, w, 13);
}

int native_22(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[6] = {kNone, 0, 0, 0, F(2.0f), 0};
  PARAMS(w, 5u, keys(4, 4));
  return attach_one(in, SCRIPT_ATTACH_TEXTURE, w, 6);
}

int native_24(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[9] = {kNone, 1, F(0.0f), F(0.1f), F(20.0f), F(0.0f), F(0.0f), F(1.0f), 0};
  PARAMS(w, 8u, keys(2, 7));
  return attach_one(in, SCRIPT_ATTACH_IMPULSE, w, 9);
}

// Adds to the set's nodes and, unlike attach_one, frees nothing that is already there. The set is
// made before the node, so if the add fails the set stays in the slot for later calls to use.
int native_97(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[10] = {kNone, 0, kNone, F(1.0f), F(1.0f), F(1.0f), F(1.0f), F(100.0f), 0, 0};
  PARAMS(w, 9u, keys(3, 7));
  if (!has_world(in) || !in->owner->game_module) return 120;
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  void* slot = nullptr;
  int rc = attachment_target(in, w[0], &object, &actor, &slot);
  if (rc != 0 || !slot) return rc;
  ScriptAttachmentSet* set = nullptr;
  rc = set_ensure(slot, &set);
  if (rc != 0) return rc;
  return W()->timed_node_add(W()->context, in, &set->nodes, object, w, 10);
}

int native_69(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, 0};
  PARAMS(w, 2u, 0);
  if (!has_world(in)) return 120;
  // The command must be 0 or 1. The default is -1, so leaving key 1 out also ends here with 0 and
  // touches nothing.
  if (w[1] > 1) return 0;
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  void* slot = nullptr;
  int rc = attachment_target(in, w[0], &object, &actor, &slot);
  if (rc != 0 || !slot) return rc;
  // Reads the slot without set_ensure, so a command to an actor that has no set does not allocate
  // one.
  ScriptAttachmentSet* set = *(ScriptAttachmentSet**)slot;
  if (!set) return 0;  // nothing attached yet
  return W()->nodes_command(W()->context, set, w[1]);
}

// ---- emitters ----

int emitter_params(ScriptNativeArg* args, uint32_t count, uint32_t w[56]) {
  script_emitter_defaults(w);
  w[54] = kNone;
  w[55] = 0;
  const int rc = script_native_params(args, count, w, 55, script_emitter_float_keys());
  if (rc != 0) return rc;
  const float mean = script_native_word_float(w[SCRIPT_EMITTER_LIFETIME_MEAN]);
  // Limits the lifetime range to the mean: with a mean of 2 and a range of 5 the range becomes 2,
  // while a range of 1 stays. The whole word is copied, so the two are then bit for bit equal.
  if (x87_compare_f32(script_native_word_float(w[SCRIPT_EMITTER_LIFETIME_RANGE]), mean) == X87_GREATER)
    w[SCRIPT_EMITTER_LIFETIME_RANGE] = w[SCRIPT_EMITTER_LIFETIME_MEAN];
  return 0;
}

bool has_emitter_links(const ScriptInstance* in) { return has_world(in) && in->owner->game_module; }

// Makes a new emitter actor when the object has none and otherwise adds the emitter to the actor
// it has. It retires nothing: an actor of class 6, 9, 13 or 22 is left as it is and the call
// returns 0.
int native_16(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[56];
  int rc = emitter_params(args, count, w);
  if (rc != 0) return rc;
  if (!has_emitter_links(in)) return 120;
  WorldObject* object = nullptr;
  rc = script_native_target_get(in, w[54], 13, &object);
  if (rc != 0 || !object) return rc;
  Actor* a = object->actor;
  if (!a) return W()->emitter_create(W()->context, in, object, w);
  if (in_set(set_of({6, 9, 13, 22}), a->klass)) return 0;
  return W()->emitter_add(W()->context, in, a, w);
}

// Makes the emitter only when the player is near the object; otherwise it returns 0 and changes
// nothing. An object without an actor gets an emitter actor, and a controlled actor gets the
// emitter in its attachment set.
int native_25(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[56];
  int rc = emitter_params(args, count, w);
  if (rc != 0) return rc;
  if (!has_emitter_links(in)) return 120;
  WorldObject* object = world_target(in, w[54]);
  // A missing object is an error here, while native_16 returns 0 when its lookup gives none.
  if (!object) return 120;
  float transform[16];
  int near = 0;
  if (!object->actor) {
    rc = W()->object_transform(W()->context, object, -1, transform);
    if (rc != 0) return rc;
    // The matrix is 16 floats in rows of four, so transform + 12 is the last row, which is used as
    // the object's position.
    rc = script_native_player_near(in->owner, transform + 12, &near);
    if (rc != 0 || !near) return rc;
    return W()->emitter_create(W()->context, in, object, w);
  }
  Actor* actor = nullptr;
  rc = controlled_actor(object, &actor);
  if (rc != 0 || !actor) return rc;
  void* slot = nullptr;
  rc = script_native_attachment_slot_get(actor, &slot);
  if (rc != 0) return rc;
  rc = W()->object_transform(W()->context, object, -1, transform);
  if (rc != 0) return rc;
  rc = script_native_player_near(in->owner, transform + 12, &near);
  if (rc != 0 || !near) return rc;
  ScriptAttachmentSet* set = nullptr;
  // Comes after the distance test, so an actor that is out of range is not given an empty set.
  rc = set_ensure(slot, &set);
  if (rc != 0) return rc;
  return W()->emitter_attach(W()->context, in, actor, set, transform, w);
}

int native_26(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[60];
  script_emitter_defaults(w);
  w[54] = kNone;
  for (uint32_t k = 55; k < 60; ++k) w[k] = 0;
  // The integer keys. The float mask is all keys from 0 to 59 without these, that is 2 to 48, 51,
  // 53 and 56 to 58. Up to key 53 it has to agree with script_emitter_float_keys, since both
  // describe the same emitter words.
  const uint64_t ints = 1ull << 0 | 1ull << 1 | 1ull << 49 | 1ull << 50 | 1ull << 52 | 1ull << 54 | 1ull << 55 |
                        1ull << 59;
  PARAMS(w, 59u, keys(0, 59) & ~ints);
  if (!has_emitter_links(in)) return 120;
  WorldObject* object = world_target(in, w[54]);
  Actor* actor = nullptr;
  int rc = controlled_actor(object, &actor);
  if (rc != 0 || !actor) return rc;
  void* slot = nullptr;
  rc = script_native_attachment_slot_get(actor, &slot);
  if (rc != 0) return rc;
  ScriptAttachmentSet* set = nullptr;
  rc = set_ensure(slot, &set);
  if (rc != 0) return rc;
  uint32_t record[60];
  // The record has one extra word, 55, which is always 0, so later keys move up by one: key 55
  // goes to word 56 and key 58 to word 59. That makes 55 + 1 + 4 = 60 words, and key 59 is not
  // passed on.
  memcpy(record, w, 55 * sizeof record[0]);
  record[55] = 0;
  memcpy(record + 56, w + 55, 4 * sizeof record[0]);
  return W()->particle_attachment_create(W()->context, in, actor, set, record, 60);
}

// The world natives take their arguments whole; the bound is checked here first.
int world_native(uint32_t id, uint32_t max_key, ScriptInstance* in, ScriptNativeArg* args, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (args[i].tag > max_key) return 34;
  return W()->world_call(W()->context, in, id, args, count);
}
int native_93(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return world_native(93, 48, in, args, count);
}
int native_94(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return world_native(94, 1, in, args, count);
}
int native_96(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return world_native(96, 55, in, args, count);
}

// ---- controllers ----

// The controlled actor of the key-0 object over the world tables.
int steer_target(ScriptInstance* in, uint32_t handle, WorldObject** object, Actor** actor) {
  *actor = nullptr;
  if (!has_world(in)) return 120;
  *object = world_target(in, handle);
  return controlled_actor(*object, actor);
}

int native_15(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[5] = {kNone, F(1.0f), F(0.7f), F(0.5f), 0};
  PARAMS(w, 4u, keys(1, 3));
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_PATH, object, nullptr, w, 5);
}

// 17 lets B drive A; 18 lets A drive B.
int native_link(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, bool reverse) {
  uint32_t w[7] = {kNone, kNone, 0, F(0.0f), F(0.0f), F(0.0f), 0};
  PARAMS(w, 6u, keys(3, 5));
  // For key 1, -1 means that no object was given. Without this test world_target would take it as
  // the event object, as it does for key 0.
  if (w[1] == kNone) return 0;
  if (!has_world(in)) return 120;
  WorldObject* a = world_target(in, w[0]);
  // The two sides differ on purpose of result: a missing A is error 120, a missing B is 0,
  // whichever of them drives.
  if (!a) return 120;
  WorldObject* b = world_target(in, w[1]);
  if (!b) return 0;
  WorldObject* driven = reverse ? b : a;
  WorldObject* driving = reverse ? a : b;
  if (!driving->actor || driving->actor->klass == 6) return 0;
  Actor* actor = nullptr;
  int rc = controlled_actor(driven, &actor);
  if (rc != 0 || !actor) return rc;
  // Keys 2 to 5 only. The handles are left out because both sides are passed as pointers.
  const uint32_t record[4] = {w[2], w[3], w[4], w[5]};
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_LINK, driven, driving->actor, record, 4);
}
int native_17(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return native_link(in, args, count, false);
}
int native_18(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return native_link(in, args, count, true);
}

// Key 0 is resolved to an object here, while key 1 goes on as a raw word; when it is left out
// there is nothing to apply and the call returns 0.
int native_19(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[12] = {kNone, kNone, 1, 3, F(20.0f), 0, 0, 0, 1, 0, 0, 0};
  PARAMS(w, 11u, keys(4, 7) | keys(9, 10));
  if (w[1] == kNone) return 0;
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_FORM_B, object, nullptr, w, 12);
}

// Resolves no handle and looks up no actor: the operation gets null for both and finds the raw
// handles in words 0 and 1.
int native_20(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[13] = {kNone, kNone, 3, F(20.0f), F(0.0f), F(0.0f), F(1.0f), F(0.0f), F(0.0f), F(0.0f), 1, 2, 0};
  PARAMS(w, 12u, keys(3, 9));
  if (w[1] == kNone) return 0;
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_FORM_A, nullptr, nullptr, w, 13);
}

// Links the target to a point beside a rider: the rider's position plus keys 2, 3 and 4 measured
// along rows 0, 1 and 2 of the orientation matrix. No driving actor is passed, and the point
// travels in the record.
int native_23(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[6] = {kNone, kNone, F(0.0f), F(0.0f), F(0.0f), 0};
  PARAMS(w, 5u, keys(2, 4));
  if (w[1] == kNone) return 0;
  // Must follow the test for -1, which would otherwise be refused as a slot out of range instead
  // of being ignored.
  if (w[1] >= SCRIPT_RIDER_SLOTS) return 34;
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  float m[4][4];
  rc = W()->orientation_rows(W()->context, in, m);
  if (rc != 0) return rc;
  ScriptNativeRider rider = {};
  if (W()->rider_get(W()->context, in, w[1], &rider) != 0) return 120;
  const float k2 = script_native_word_float(w[2]);
  const float k3 = script_native_word_float(w[3]);
  const float k4 = script_native_word_float(w[4]);
  // Word 0 stays 0 and words 1 to 4 take the point. With identity rows, keys 2 to 4 of 1, 2 and 3
  // and a position of (10, 20, 30, 1), they become 11, 22, 33 and 1.
  uint32_t record[5] = {0};
  for (int i = 0; i < 4; ++i) {
    // Plain single precision, summed in this order.
    float s = k3 * m[1][i];
    // Key 3 comes before key 2 in the sum. Float addition rounds at each step, so another order,
    // or contracting a product and sum into one operation, can change the last bits of the result.
    s = s + k2 * m[0][i];
    s = s + k4 * m[2][i];
    s = s + 0.0f * m[3][i];
    s = s + rider.position[i];
    record[1 + i] = F(s);
  }
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_LINK, object, nullptr, record, 5);
}

int native_90(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, F(400.0f), F(30.0f)};
  PARAMS(w, 2u, keys(1, 2));
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  return W()->controller_apply(W()->context, in, SCRIPT_CONTROLLER_FORM_C, object, nullptr, w, 3);
}

int native_95(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t handle = kNone;
  PARAMS(&handle, 0u, 0);
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, handle, &object, &actor);
  if (rc != 0 || !actor) return rc;
  int stopping = 0;
  rc = W()->course_stopping(W()->context, in, &stopping);
  // While the course is stopping the controllers are left in place and the call succeeds.
  if (rc != 0 || stopping) return rc;
  return W()->controller_clear(W()->context, in, object);
}

// ---- properties ----

int native_28(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, kNone, F(0.0f), 0};
  PARAMS(w, 3u, keys(2, 2));
  if (!has_world(in)) return 120;
  WorldObject* object = world_target(in, w[0]);
  if (!object) return 120;
  Actor* a = object->actor;
  if (!a) return 0;
  if (a->kind >= ACTOR_KIND_COUNT) return 129;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  ScriptAttachmentState s = {};
  int rc = n->attachment_state(n->context, a, &s);
  if (rc != 0) return rc;
  // Applies to every kind, also those that the switch would answer with 0.
  if (!s.slot) return 129;
  switch (a->kind) {
    case 2:
    case 5:
    case 6: {
      void* slot = nullptr;
      rc = script_native_attachment_slot_get(a, &slot);
      if (rc != 0) return rc;
      // The set is passed as found in the slot. None is made here, so the operation gets null when
      // nothing has been attached yet.
      return W()->attachment_property(W()->context, *(ScriptAttachmentSet**)slot, w[1], w[2]);
    }
    case 3:
      // For kind 3 a class outside 1 to 3 is an error, whereas kind 7 ignores classes other than 7
      // and 8.
      if (a->klass < 1 || a->klass > 3) return 129;
      return W()->actor_property(W()->context, a, w[1], w[2]);
    case 7:
      if (a->klass != 7 && a->klass != 8) return 0;
      return W()->actor_property(W()->context, a, w[1], w[2]);
    case 8:
    case 9:
      // Kinds 8 and 9 have nothing set on them: the call only reports 16 while busy and otherwise
      // the error held in the state, which is 0 when there is none.
      if (s.busy) return 16;
      return s.error;
    default:
      return 0;
  }
}

int native_84(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, F(1.0f), 0};
  PARAMS(w, 2u, keys(1, 1));
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  return W()->script_word_set(W()->context, actor, script_native_word_float(w[1]));
}

int native_87(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, F(1.0f), 0};
  PARAMS(w, 2u, keys(1, 1));
  WorldObject* object = nullptr;
  Actor* actor = nullptr;
  int rc = steer_target(in, w[0], &object, &actor);
  if (rc != 0 || !actor) return rc;
  return W()->cooldown_set(W()->context, actor, script_native_word_float(w[1]));
}

}  // namespace

// Returns the allocator that was in use, so a caller can put it back later. Null restores the
// calloc default. Sets made earlier are not touched.
ScriptSetAlloc script_attachment_set_alloc_install(ScriptSetAlloc alloc) {
  const ScriptSetAlloc before = g_alloc;
  g_alloc = alloc ? alloc : default_alloc;
  return before;
}

// Fills only the emitter's own words. Callers pass larger arrays and set the words from 54 on
// themselves, after this call.
void script_emitter_defaults(uint32_t w[SCRIPT_EMITTER_WORDS]) {
  for (uint32_t k = 0; k < SCRIPT_EMITTER_WORDS; ++k) w[k] = k >= 2 ? F(0.0f) : 0;
  w[0] = 1;
  w[2] = F(-1.0f);
  w[3] = F(1.0f);
  w[4] = F(4.0f);
  w[36] = F(1.0f);  // colour 0 alpha
  for (uint32_t k = 37; k <= 40; ++k) w[k] = F(1.0f);
  w[44] = F(1.0f);
  w[48] = F(1.0f);
  w[49] = 16;
  w[50] = 0;
  w[52] = 1;
  w[53] = F(20.0f);
}

// Keys 49, 50 and 52 are integers, which is why the float range stops at 48 and 51 and 53 are
// added singly.
uint64_t script_emitter_float_keys(void) { return keys(2, 48) | 1ull << 51 | 1ull << 53; }

// The index is the native's id. Entries not named here, such as 27, are left as they were, so the
// table can be filled in several steps. A new constructor needs a kCtors row, a CTOR line and an
// entry here.
void script_natives_actors_fill(ScriptNativeTable* t) {
  ScriptNativeFn* e = t->entries;
  e[0] = native_0, e[1] = native_1, e[2] = native_2, e[3] = native_3, e[4] = native_4, e[5] = native_5;
  e[6] = native_6, e[7] = native_7, e[8] = native_8, e[9] = native_9, e[10] = native_10;
  e[11] = native_11, e[12] = native_12, e[13] = native_13, e[14] = native_14, e[15] = native_15;
  e[16] = native_16, e[17] = native_17, e[18] = native_18, e[19] = native_19, e[20] = native_20;
  e[21] = native_21, e[22] = native_22, e[23] = native_23, e[24] = native_24, e[25] = native_25;
  e[26] = native_26, e[28] = native_28, e[29] = native_29, e[49] = native_49, e[58] = native_58;
  e[69] = native_69, e[70] = native_70, e[71] = native_71, e[84] = native_84, e[87] = native_87;
  e[90] = native_90, e[93] = native_93, e[94] = native_94, e[95] = native_95, e[96] = native_96;
  e[97] = native_97;
}
