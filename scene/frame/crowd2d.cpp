/*
 * Runs a painted crowd: one animated texture that models share through a record in the renderer,
 * and short-lived sprites that pop over registered world objects. Init borrows the sound system,
 * loads the frames into texture slots and claims the record. Update then steps the frame, counts
 * the member timers down by the crowd's loudness and writes new cheers into a ring, which draw
 * emits. Destroy undoes all this in an order that lets it be called again after a failure. A
 * restore sets busy, which update, add, remove and destroy refuse until it finishes or is
 * discarded.
 */
#include "scene/frame/crowd2d.h"

#include <stdio.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "game/actors/actor_math.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_random.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"
#include "gfx/renderer/immediate_2d.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "scene/effects/scene_neighbours.h"

namespace {

// Each result is stored back to 32 bits before the next operation, so the nesting of these calls
// fixes the rounding; regrouping them can change the last bits.
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }

// The remainder is 0..299, so the timer is 300..599: a random word of 1234 leaves 34 and gives
// 334.
int32_t new_timer(GameRandom* random) { return (int32_t)(random_next(random) % 300u) + 300; }

// The -1 must follow the memset, since a zeroed handle would read as a held member. On a free slot
// this returns no object, so it can be repeated.
void member_free(CrowdMember* m) {
  if (m->handle != -1) world_object_return(m->object);
  memset(m, 0, sizeof *m);
  m->handle = -1;
}

void members_free(Crowd2d* c) {
  for (CrowdMember& m : c->members) member_free(&m);
}

// Free slots get a timer too, because crowd2d_member_place leaves the timer alone and a new member
// counts on from the slot's value. With a generator this takes 128 random words.
void timers_start(Crowd2d* c) {
  for (CrowdMember& m : c->members) m.timer = c->random ? new_timer(c->random) : 300;
}

GameRenderer::CrowdTextureRecord* record_of(DrawContext* d) { return d && d->renderer ? &d->renderer->crowd_texture : nullptr; }

// Carries the crowd in and the result out, as the owner callback has a single pointer argument. It
// lives on the stack of on_owner, which reads the result as soon as the run returns.
struct OwnerCall {
  Crowd2d* crowd;
  int32_t result;
};

void claim_on_owner(void* data) {
  OwnerCall* call = static_cast<OwnerCall*>(data);
  GameRenderer::CrowdTextureRecord* r = record_of(call->crowd->draw_context);
  if (!r) {
    call->result = ZARN_EINVAL;
  } else if (r->claimed || r->in_use) {
    call->result = ZARN_EBUSY;
  } else {
    // The record starts on frame 0; crowd2d_update moves it on from there.
    r->slot = call->crowd->texture.slots[0];
    r->claimed = 1;
    // The crowd notes its own claim besides the record's flag, so that destroy gives up only a
    // claim this crowd made.
    call->crowd->claimed = 1;
    call->result = ZARN_OK;
  }
}

void unclaim_on_owner(void* data) {
  OwnerCall* call = static_cast<OwnerCall*>(data);
  GameRenderer::CrowdTextureRecord* r = record_of(call->crowd->draw_context);
  if (!r || !r->claimed) {
    call->result = ZARN_EINVAL;
    return;
  }
  r->claimed = 0;
  r->slot = -1;
  call->crowd->claimed = 0;
  call->result = ZARN_OK;
}

// 16 while a queued draw still holds one of the frames' slots.
void slots_check_on_owner(void* data) {
  OwnerCall* call = static_cast<OwnerCall*>(data);
  DrawContext* d = call->crowd->draw_context;
  call->result = ZARN_OK;
  for (int32_t slot : call->crowd->texture.slots) {
    if (slot < 0) continue;
    if (slot > 2047) {
      call->result = ZARN_EINVAL;
      return;
    }
    const TextureSlot* s = d ? texture_slot_at(&d->textures, slot) : nullptr;
    if (s && s->commands > 0) {
      call->result = ZARN_EBUSY;
      return;
    }
  }
}

// Two kinds of failure come back here: the callback could not be run (its status, or ZARN_EPERM
// when that is 0), or it ran and left its own result in the call.
int on_owner(Crowd2d* c, DrawOwnerFn fn) {
  OwnerCall call = {c, ZARN_OK};
  int32_t status = 0;
  if (!draw_context_run_on_owner(c->draw_context, fn, &call, &status)) return status ? status : ZARN_EPERM;
  return call.result;
}

bool draw_ready(const Crowd2d* c) { return c->open && c->texture.ready; }

int put(SnapshotStream* s, const void* b, uint64_t n) { return save_neighbours()->snapshot_stream_write(s, b, n); }
int get(SnapshotStream* s, void* b, uint64_t n) { return save_neighbours()->snapshot_stream_read(s, b, n); }

// Latches the first failure; crowd2d_restore_step goes on answering it until the restore is
// discarded.
int restore_fail(CrowdRestore* r, int rc) {
  if (rc != ZARN_OK && r->error == 0) r->error = rc;
  return rc;
}

}  // namespace

// The 23 bits become the mantissa of a float in [1, 2), which is shifted and doubled. Mantissa 0
// gives 1.0 and so -1; 0x400000 gives 1.5, then 0.5, then 1.0, and so 0.
float crowd_random_signed(GameRandom* random) {
  const float x = x87_from_bits32((random_next(random) & 0x7FFFFFu) | 0x3F800000u);
  return sub(mul(2.0f, sub(x, 1.0f)), 1.0f);
}

// A failure part way leaves the slots made so far in the texture with ready unset;
// crowd2d_texture_release gives them back.
int crowd2d_texture_parse(CrowdTexture* t, const uint8_t* bytes, uint64_t size, uint32_t clock) {
  if (!t || !bytes || !t->draw_context) return ZARN_EINVAL;
  ShpxDirectory dir = {};
  const int parsed = shpx_parse(&dir, bytes, size);
  if (parsed == SHPX_PARSE_NO_MEMORY) return ZARN_ENOMEM;
  if (parsed != SHPX_OK) return ZARN_EINVAL;
  int rc = ZARN_OK;
  for (uint32_t i = 0; rc == ZARN_OK && i < CROWD2D_FRAMES; ++i) {
    char name[8];
    snprintf(name, sizeof name, CROWD2D_SHAPE_FORMAT, i);
    const ShpxEntry* found = nullptr;
    // Shapes are found by name and not by their place in the file: frame 5 is "an05" wherever it
    // stands.
    for (uint64_t k = 0; !found && k < dir.count; ++k)
      if (dir.entries[k].name && strcmp(dir.entries[k].name, name) == 0) found = &dir.entries[k];
    if (!found) {
      rc = ZARN_ENODATA;
      break;
    }
    TextureCreateReport report = {};
    int32_t slot = -1;
    if (!texture_slot_create(t->draw_context, -1, 1, found->block, found->remaining, &slot, &report) || slot < 0) {
      const int status = texture_create_report_status(&report);
      rc = status ? status : ZARN_EIO;
    } else {
      t->slots[i] = slot;
    }
  }
  shpx_free(&dir);
  if (rc != ZARN_OK) return rc;
  t->frame = 0;
  t->last_step = clock;
  t->period = CROWD2D_PERIOD;
  t->ready = 1;
  return ZARN_OK;
}

int crowd2d_texture_load(CrowdTexture* t, DrawContext* context, FileService* files, int32_t load_flags,
                         uint32_t clock) {
  if (!t || !context || t->loaded) return ZARN_EINVAL;
  // Done before anything can fail, because release takes any slot of 0 or more as one to give
  // back.
  for (int32_t& s : t->slots) s = -1;
  t->draw_context = context;
  t->files = files;
  // Set before the file is read, so even a failed load bars a second one on this texture; release
  // does not clear it.
  t->loaded = 1;
  if (!asset_file_load_unpacked(&t->file, files, CROWD2D_TEXTURE_PATH, load_flags)) {
    return t->file.last_error ? t->file.last_error : ZARN_EIO;
  }
  return crowd2d_texture_parse(t, t->file.data, t->file.size, clock);
}

int crowd2d_texture_release(CrowdTexture* t) {
  if (!t) return ZARN_EINVAL;
  for (int32_t& s : t->slots) {
    if (s < 0) continue;
    int32_t status = 0;
    if (!texture_slot_release_owned(t->draw_context, s, &status)) return status ? status : ZARN_EIO;
    // Marking each slot as it goes lets a call after a failure carry on with the slots that
    // remain.
    s = -1;
  }
  if (t->file.data || t->file.handle) {
    if (!asset_file_release(&t->file, t->files)) return t->file.last_error ? t->file.last_error : ZARN_EIO;
  }
  t->ready = 0;
  return ZARN_OK;
}

int crowd2d_init(Crowd2d* c, DrawContext* context, FileService* files, int32_t load_flags, GameModule* module,
                 void* sound, GameRandom* random) {
  // Open is read before the memset below, so the caller must hand in zeroed memory for a new
  // crowd.
  if (!c || !context || !module || !sound || !random || c->open) return ZARN_EINVAL;
  const GameRenderer::CrowdTextureRecord* r = record_of(context);
  if (!r) return ZARN_EINVAL;
  // Tested ahead of the sound borrow so that a taken record costs nothing to undo; claim_on_owner
  // tests it again on the owner thread.
  if (r->claimed || r->in_use) return ZARN_EBUSY;
  const SceneSoundOps* so = scene_neighbours()->sound;
  int32_t granted = 0;
  const int status = so->sound_borrow_world(so->context, sound, &granted);
  // A refused borrow leaves the crowd closed: there is nothing for its destroy to give back.
  if (!granted) return status > 0 ? status : ZARN_EIO;
  memset(c, 0, sizeof *c);
  c->draw_context = context;
  c->game_module = module;
  c->sound = sound;
  c->random = random;
  c->open = 1;
  for (CrowdMember& m : c->members) m.handle = -1;
  // A borrow granted with a status keeps the crowd open and hands the status on.
  if (status != ZARN_OK) return status;
  int rc = crowd2d_texture_load(&c->texture, context, files, load_flags, 0);
  // Needs the loaded frames, since the claim publishes slot 0. If the load or the claim fails the
  // crowd stays open, and the caller must still destroy it to return the sound borrow.
  if (rc == ZARN_OK) rc = on_owner(c, claim_on_owner);
  timers_start(c);
  return rc;
}

int crowd2d_member_place(Crowd2d* c, WorldObject* object, uint32_t handle, uint32_t slot) {
  if (!c || !object || !c->open) return ZARN_EINVAL;
  if (slot >= CROWD2D_MEMBERS) return ZARN_EINVAL;
  CrowdMember* m = &c->members[slot];
  if (m->handle != -1) return ZARN_EBUSY;
  float corners[4][4];
  int rc = world_object_corners(object, 0, corners);
  if (rc != ZARN_OK) return rc;
  // Comes after the corner query so that a failed query leaves no borrow behind; nothing after
  // this line can fail.
  if (!world_object_borrow(object)) return ZARN_EBUSY;
  const float* t = object->lit.transform;
  // Takes the corners from model to world space: the rotation rows first, then the translation in
  // elements 12 to 14.
  for (auto& k : corners) {
    float r[4];
    vec3_mul_rows(k, t, r);
    for (int i = 0; i < 3; ++i) k[i] = add(r[i], t[12 + i]);
    k[3] = 1.0f;
  }
  const float lift[4] = {0.0f, 0.0f, 150.0f, 0.0f};
  // The centre is the midpoint of corners 0 and 3, lifted 150 along the third axis. The half
  // extents are 0.45 of an edge, so cheers keep off the border: an edge from 0 to 200 gives centre
  // 100 and half extent 90, a span of 10 to 190.
  for (int i = 0; i < 4; ++i) {
    m->centre[i] = add(add(corners[0][i], mul(0.5f, sub(corners[3][i], corners[0][i]))), lift[i]);
    m->u[i] = mul(0.45f, sub(corners[2][i], corners[0][i]));
    m->v[i] = mul(0.45f, sub(corners[1][i], corners[0][i]));
  }
  m->object = object;
  m->handle = (int32_t)handle;
  return ZARN_OK;
}

int crowd2d_bind_model_texture(Crowd2d* c, WorldObject* object, int32_t mesh, int32_t material) {
  if (!c || !object || !c->open || !c->texture.ready || !object->model_link || !object->model_link->textures)
    return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  WorldModelTextures* t = object->model_link->textures;
  if (mesh < 0 || material < 0) return ZARN_ERANGE;
  if ((uint32_t)mesh >= t->mesh_count) return ZARN_OK;
  if ((uint32_t)mesh >= t->mesh_capacity || !t->meshes) return ZARN_ERANGE;
  const WorldModelMesh* m = t->meshes[mesh];
  if (!m) return ZARN_ENODATA;
  if ((uint32_t)material >= m->material_count) return ZARN_OK;
  if ((uint32_t)material >= m->material_capacity || !m->texture_refs || !t->textures) return ZARN_ERANGE;
  const uint16_t ref = m->texture_refs[material];
  if ((ref & 0x8000u) || ref >= t->texture_count) return ZARN_ERANGE;
  GameRenderer::CrowdTextureRecord* r = record_of(c->draw_context);
  if (!r || !r->claimed || !c->claimed) return ZARN_EBUSY;
  if (t->crowd_record && t->crowd_record != r) return ZARN_EBUSY;
  // A model counts as one user of the record, however many of its materials are bound.
  if (!t->crowd_record) {
    if (r->users == UINT32_MAX) return ZARN_EOVERFLOW;
    ++r->users;
    t->crowd_record = r;
  }
  // Replaces the entry in the model's shared table, so every material with the same reference
  // shows the crowd. The entry is the record itself, so later frame changes reach the model
  // without another bind.
  t->textures[ref] = r;
  return ZARN_OK;
}

int crowd2d_add_member(Crowd2d* c, WorldObject* object, uint32_t handle) {
  if (!c || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i)
    if (c->members[i].handle == -1) return crowd2d_member_place(c, object, handle, i);
  return ZARN_OK;
}

// Frees the first slot with this handle; an unknown handle is no error.
int crowd2d_remove_member(Crowd2d* c, uint32_t handle) {
  if (!c || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  for (CrowdMember& m : c->members) {
    if (m.handle != -1 && (uint32_t)m.handle == handle) {
      member_free(&m);
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

// The low byte of a handle is compared as its section: handle 0x1205 goes with section 5, and
// higher bits of the section argument are ignored.
int crowd2d_release_section(Crowd2d* c, uint32_t section) {
  if (!c || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  for (CrowdMember& m : c->members)
    if (m.handle != -1 && ((uint32_t)m.handle & 0xFFu) == (section & 0xFFu)) member_free(&m);
  return ZARN_OK;
}

int crowd2d_release_actors(Crowd2d* c) {
  if (!c || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  members_free(c);
  return ZARN_OK;
}

namespace {
// Has no busy test, because crowd2d_restore_begin calls it with busy already set. The timers must
// be started after the members are freed, as freeing zeroes them.
void reset_members(Crowd2d* c) {
  members_free(c);
  c->loudness = 0;
  timers_start(c);
  memset(c->cheers, 0, sizeof c->cheers);
  c->next_cheer = 0;
}
}  // namespace

int crowd2d_reset(Crowd2d* c) {
  if (!c || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  reset_members(c);
  return ZARN_OK;
}

bool crowd2d_holds_members(const Crowd2d* c) {
  if (!c) return false;
  for (const CrowdMember& m : c->members)
    if (m.handle != -1) return true;
  return false;
}

int crowd2d_update(Crowd2d* c, uint32_t clock) {
  if (!c || !draw_ready(c) || !c->sound || !c->game_module || !c->random) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  const SceneSoundOps* so = scene_neighbours()->sound;
  if (!so->sound_owner_thread(so->context, c->sound)) return ZARN_EPERM;
  CrowdTexture* t = &c->texture;
  // The unsigned difference holds when the clock wraps: from 0xFFFFFFFE to 1 is 3 ticks, enough
  // for a step. A late call still moves on by one frame only.
  if (clock - t->last_step >= t->period) {
    t->last_step = clock;
    t->frame = (t->frame + 1) % (int32_t)CROWD2D_FRAMES;
    GameRenderer::CrowdTextureRecord* r = record_of(c->draw_context);
    if (r && c->claimed) r->slot = t->slots[t->frame];
  }
  int32_t level = 0;
  uint32_t sources = 0;
  int rc = so->crowd_audio_level(so->context, c->sound, &level, &sources);
  if (rc != ZARN_OK) return rc;
  if (sources == 0) level = 0;
  // Runs before new cheers are made, so a cheer keeps its full life of 3 for the draw after this
  // update and is gone after the third update from now.
  for (CrowdCheer& cheer : c->cheers)
    if (cheer.life > 0) --cheer.life;
  // INT32_MIN has no positive counterpart in 32 bits, so it is capped instead of negated.
  c->loudness = level == INT32_MIN ? INT32_MAX : level < 0 ? -level : level;
  // Widened to 64 bits because ten times the loudness can pass the 32-bit range. In silence a
  // timer of 300 lasts 75 updates; at loudness 10 it falls by 104 and lasts 3.
  const int64_t fall = 10 * (int64_t)c->loudness + 4;
  for (CrowdMember& m : c->members) {
    if (m.handle == -1) continue;
    const int64_t left = (int64_t)m.timer - fall;
    m.timer = left < INT32_MIN ? INT32_MIN : (int32_t)left;
    if (m.timer > 0) continue;
    // The order of the draws matters to the random sequence: first the factor for v, then the one
    // for u, then the new timer.
    const float d = crowd_random_signed(c->random);
    const float e = crowd_random_signed(c->random);
    // The cheers form a ring of 40; when it is full the oldest is overwritten even if it is still
    // alive.
    CrowdCheer& cheer = c->cheers[c->next_cheer];
    for (int i = 0; i < 4; ++i) cheer.position[i] = add(add(m.centre[i], mul(e, m.u[i])), mul(d, m.v[i]));
    cheer.life = (int32_t)CROWD2D_CHEER_LIFE;
    c->next_cheer = (c->next_cheer + 1) % CROWD2D_CHEERS;
    m.timer = new_timer(c->random);
  }
  return ZARN_OK;
}

int crowd2d_draw(Crowd2d* c, DrawContext* d, DrawCommandList* list) {
  if (!c || !d || !list || !d->state || !d->state_block || !draw_ready(c)) return ZARN_EINVAL;
  const int32_t texture = c->texture.slots[c->texture.frame];
  bool pushed = false;
  for (const CrowdCheer& cheer : c->cheers) {
    if (cheer.life <= 0) continue;
    // The state is pushed at the first living cheer, so a crowd without cheers leaves the draw
    // state alone; each exit after this pops it again.
    if (!pushed) {
      if (!draw_context_state_can_push(d) || draw_context_state_push(d) != 0) return ZARN_EBUSY;
      pushed = true;
      RenderStateRecord* s = d->state;
      *s = d->state_block->defaults;
      s->textures[0] = (int16_t)texture;
      s->state |= 0x3u;
      // Control keeps its low 5 bits from the defaults; blend on the next line keeps bits 0, 1 and
      // 21 to 31 and has the bits between replaced.
      s->control = (s->control & 0x1Fu) | 0x11000000u;
      s->blend = (s->blend & 0xFFE00003u) | 0x20A1Cu;
    }
    ImmediateSprite sprite = {};
    sprite.position = cheer.position;
    sprite.half[0] = sprite.half[1] = 100.0f;
    sprite.uv[1][0] = sprite.uv[1][1] = 1.0f;
    for (float& k : sprite.colour) k = 1.0f;
    draw_emit_sprite(d, list, &sprite);
    if (draw_context_failed(d)) {
      draw_context_state_pop(d);
      return ZARN_EIO;
    }
  }
  if (pushed) draw_context_state_pop(d);
  return ZARN_OK;
}

int crowd2d_destroy(Crowd2d* c, int32_t) {
  if (!c) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  if (!c->open) return ZARN_OK;
  // Checked first so that a frame still in a queued draw refuses the destroy while the crowd is
  // whole. Later failures leave it open, and a new call passes over what is done: freed members,
  // slots at -1 and a dropped claim.
  int rc = on_owner(c, slots_check_on_owner);
  if (rc != ZARN_OK) return rc;
  members_free(c);
  if ((rc = crowd2d_texture_release(&c->texture)) != ZARN_OK) return rc;
  if (c->claimed && (rc = on_owner(c, unclaim_on_owner)) != ZARN_OK) return rc;
  const SceneSoundOps* so = scene_neighbours()->sound;
  if ((rc = so->sound_return_world(so->context, c->sound)) != ZARN_OK) return rc;
  memset(c, 0, sizeof *c);
  return ZARN_OK;
}

int crowd2d_snapshot_write(const Crowd2d* c, SnapshotStream* stream) {
  if (!c || !stream || !c->open) return ZARN_EINVAL;
  if (c->busy) return ZARN_EBUSY;
  uint8_t bytes[CROWD2D_SNAPSHOT_BYTES];
  // A handle's position is its slot number, and free slots are written as -1, so a restore
  // rebuilds the same layout. Timers and cheers are not saved.
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) store_le32(bytes + 4 * i, (uint32_t)c->members[i].handle);
  return put(stream, bytes, sizeof bytes);
}

int crowd2d_restore_begin(CrowdRestore* r, Crowd2d* c, const SceneObjectTables* tables, WorldObjectPool* handles,
                          SnapshotStream* stream) {
  if (!r || !c || !c->open || !tables || !stream) return ZARN_EINVAL;
  if (r->state != 0 || c->busy) return ZARN_EBUSY;
  memset(r, 0, sizeof *r);
  r->crowd = c;
  r->world_tables = tables;
  r->handles = handles;
  r->stream = stream;
  // From here the crowd stays locked even if the read below fails; the caller must then call
  // crowd2d_restore_discard to free it.
  c->busy = 1;
  r->state = 1;
  reset_members(c);
  r->state = 2;
  uint8_t bytes[CROWD2D_SNAPSHOT_BYTES];
  int rc = get(stream, bytes, sizeof bytes);
  if (rc != ZARN_OK) return restore_fail(r, rc);
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) r->saved[i] = (int32_t)load_le32(bytes + 4 * i);
  r->state = 3;
  return ZARN_OK;
}

int crowd2d_restore_step(CrowdRestore* r, uint32_t* done) {
  if (!r || !done) return ZARN_EINVAL;
  *done = 0;
  if (r->error) return r->error;
  if (r->state != 3 || !r->crowd || !r->crowd->busy) return ZARN_EINVAL;
  // One call places all that remain, each in its saved slot; the cursor moves only past slots that
  // are settled.
  for (; r->cursor < CROWD2D_MEMBERS; ++r->cursor) {
    const int32_t h = r->saved[r->cursor];
    if (h == -1) continue;
    WorldObject* object = scene_object_resolve(r->world_tables, r->handles, (uint32_t)h);
    if (!object) return restore_fail(r, ZARN_ENODATA);
    int rc = crowd2d_member_place(r->crowd, object, (uint32_t)h, r->cursor);
    if (rc != ZARN_OK) return restore_fail(r, rc);
  }
  // Must come before the memset, which wipes the pointer to the crowd.
  r->crowd->busy = 0;
  memset(r, 0, sizeof *r);
  *done = 1;
  return ZARN_OK;
}

// Frees the members placed so far and unlocks the crowd. The latched failure goes out in the
// result, while the return stays ZARN_OK; a restore that never began has no crowd to touch.
int crowd2d_restore_discard(CrowdRestore* r, StepResult* out) {
  if (!r || !out) return ZARN_EINVAL;
  step_result_clear(out);
  out->error = r->error;
  if (r->crowd) {
    members_free(r->crowd);
    r->crowd->busy = 0;
  }
  memset(r, 0, sizeof *r);
  out->done = 1;
  return ZARN_OK;
}
