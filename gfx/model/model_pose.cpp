/*
 * Turns the local node transforms of a model instance into world poses, snapshots those into
 * reference-counted buffers, blends such snapshots, and manages the lifetime of instances and
 * their handles. Composing writes the world array. Publishing copies that array with the matrices
 * and morph weights into a new pose, which becomes current while the old current becomes previous.
 * Blending reads the previous pose of both sides where one exists and hands the caller a separate
 * buffer. A handle takes over a loaded instance and frees it when its last reference drops.
 * Texture selectors are released by separate resumable walks, since freeing an instance only frees
 * its texture records.
 */
#include "gfx/model/model_pose.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "files/shared_buffer.h"
#include "game/actors/actor_math.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "host/float/x87.h"
#include "host/float/x87_double.h"

namespace {

// These three helpers round to single precision after each operation, so regrouping a formula
// built from them can change its low bits.
inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }

// CAS increment refused at 0 (dead) and at the full mark.
bool count_retain(std::atomic<uint64_t>& count) {
  uint64_t v = count.load(std::memory_order_relaxed);
  // A failed exchange reloads v, so both refusals are tested again on the fresh value. An object
  // whose count has reached 0 is already being freed and must not be revived.
  do {
    if (v == 0 || v == UINT64_MAX) return false;
  } while (!count.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

// True when this dropped the last reference.
bool count_release(std::atomic<uint64_t>& count) { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }

bool finite4(const float q[4]) {
  for (int i = 0; i < 4; ++i)
    if (!isfinite(q[i])) return false;
  return true;
}

// A pose block with its arrays laid out after the header.
PoseBuffer* pose_alloc(uint64_t nodes, uint64_t weights) {
  // The header is rounded up to a multiple of 16, for example 100 to 112, so the float arrays
  // behind it start on a 16-byte offset.
  uint64_t header = (sizeof(PoseBuffer) + 15) & ~15ull;
  // A node takes 160 bytes (64 bone, 64 skin, 32 pose) and a weight takes 5 (4 for the float, 1
  // for its flag). The byte flags come last because they need no alignment. The pointer steps
  // below must add up to this size.
  uint64_t size = header + nodes * 160 + weights * 5;
  uint8_t* block = (uint8_t*)calloc(1, size);
  if (!block) return nullptr;
  PoseBuffer* p = new (block) PoseBuffer;
  p->references.store(1);
  p->node_count = nodes;
  p->weight_count = weights;
  uint8_t* at = block + header;
  p->bones = (float(*)[16])at;
  at += nodes * 64;
  p->skins = (float(*)[16])at;
  at += nodes * 64;
  p->poses = (ModelPose*)at;
  at += nodes * 32;
  p->weights = (float*)at;
  at += weights * 4;
  p->weight_flags = at;
  return p;
}

// Header and arrays are one block, so a single free returns everything; only the generation
// reference is held separately.
void pose_free(PoseBuffer* p) {
  generation_block_release(&p->generation);
  p->~PoseBuffer();
  free(p);
}

// Scales whole rows, which for row vectors applies the scale before the bone transform: with scale
// (2,1,1,1) a point at x 1 lands where the bone would put x 2. scale[3] multiplies the translation
// row, so it has to be 1 to leave the translation alone.
void skin_rows(float skin[16], const float bone[16], const float scale[4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) skin[r * 4 + c] = mul(bone[r * 4 + c], scale[r]);
}

const float kIdentityQuat[4] = {0, 0, 0, 1};

// Every failing exit comes before the matrices, counters and pose slots are touched, so a refused
// publish leaves current and previous as they were. The reason goes to last_pose_error, except for
// a null instance.
bool publish(ModelInstance* m, uint32_t kind) {
  if (!m) return false;
  // Kinds other than POSE_KIND_MATRICES do not advance pose_counter, so its exhaustion does not
  // stop them.
  if (m->last_pose_index == -1 || (kind == POSE_KIND_MATRICES && m->pose_counter == -1)) {
    m->last_pose_error = 132;
    return false;
  }
  if (!m->bones || !m->skins || !m->world || (m->weight_count && (!m->weights || !m->weight_flags))) {
    m->last_pose_error = 22;
    return false;
  }
  // The block is made on the first publish and kept even if a later step fails; the next attempt
  // reuses it.
  if (!m->generation) {
    m->generation = generation_block_create();
    if (!m->generation) {
      m->last_pose_error = 12;
      return false;
    }
  }
  PoseBuffer* p = pose_alloc(m->node_count, m->weight_count);
  if (!p) {
    m->last_pose_error = 12;
    return false;
  }
  // The pose takes its own reference, so it can outlive the instance. The pointer is stored after
  // the retain succeeds, which keeps pose_free on this path from dropping a reference that was not
  // taken.
  if (!generation_block_retain(m->generation)) {
    pose_free(p);
    m->last_pose_error = 132;
    return false;
  }
  p->generation = m->generation;
  if (kind == POSE_KIND_MATRICES) {
    // Only this kind derives bones and skins from the world poses. The other kinds copy whatever
    // matrices the instance already holds.
    for (uint32_t i = 0; i < m->node_count; ++i) {
      quat_pos_to_matrix(m->bones[i], m->world[i].position, m->world[i].rotation);
      skin_rows(m->skins[i], m->bones[i], m->scale);
    }
    ++m->pose_counter;
  }
  memcpy(p->bones, m->bones, (size_t)m->node_count * 64);
  memcpy(p->skins, m->skins, (size_t)m->node_count * 64);
  memcpy(p->poses, m->world, (size_t)m->node_count * 32);
  // Unset weights keep the value the current pose has.
  if (m->current && m->current->weight_count == m->weight_count)
    memcpy(p->weights, m->current->weights, (size_t)m->weight_count * 4);
  // Flagged weights override the carried ones. If the current pose holds (0.2, 0.7) and only the
  // second is flagged with 0.9, the new pose gets (0.2, 0.9). Without a current pose of the same
  // weight count, an unflagged weight is 0 from the zeroed block.
  for (uint32_t i = 0; i < m->weight_count; ++i)
    if (m->weight_flags[i]) p->weights[i] = m->weights[i];
  if (m->weight_count) memcpy(p->weight_flags, m->weight_flags, m->weight_count);
  p->kind = kind;
  p->pose_counter = m->pose_counter;
  // A new instance starts with last_pose_index 0, so its first pose gets index 1.
  p->pose_index = (uint64_t)(m->last_pose_index + 1);
  memcpy(p->scale, m->scale, sizeof p->scale);
  // The oldest pose is dropped first, then current moves to previous and the new pose to current.
  // The references move with the pointers, so no count changes; draw records that retained the
  // dropped pose keep it alive.
  pose_buffer_release(&m->previous);
  m->previous = m->current;
  m->current = p;
  m->last_pose_index = (int64_t)p->pose_index;
  m->fresh = 0;
  m->last_pose_error = 0;
  return true;
}

}  // namespace

// ---- Arithmetic ----

void quat_multiply_x87(float out[4], const float p[4], const float q[4]) { quat_multiply(p, q, out); }

void quat_rotate_x87(float out[4], const float q[4], const float v[4]) { quat_rotate_vector(q, v, out); }

// The result is written after the last check, so out is unchanged on an error, and it may be the
// same array as a or b because both are copied first.
int quat_slerp(const float a[4], const float b[4], double t, float out[4]) {
  if (!a || !b || !out || !finite4(a) || !finite4(b)) return 33;
  if (!isfinite(t) || t < 0.0 || t > 1.0) return 22;
  double qa[4], qb[4];
  // Squared lengths are summed in double, where the square of even the smallest non-zero float
  // does not underflow to 0. The test below therefore rejects just a true zero quaternion.
  double la = 0, lb = 0;
  for (int i = 0; i < 4; ++i) {
    qa[i] = a[i];
    qb[i] = b[i];
    la += qa[i] * qa[i];
    lb += qb[i] * qb[i];
  }
  if (!(la > 0.0) || !(lb > 0.0)) return 33;
  la = x87_sqrt_f64(la);
  lb = x87_sqrt_f64(lb);
  double d = 0;
  for (int i = 0; i < 4; ++i) {
    qa[i] /= la;
    qb[i] /= lb;
    d += qa[i] * qb[i];
  }
  // q and -q are the same rotation, so flipping b when the dot product is negative selects the
  // shorter arc.
  if (d < 0.0) {
    for (double& c : qb) c = -c;
    d = -d;
  }
  if (d > 1.0) d = 1.0;
  double wa, wb;
  // Nearly parallel inputs make the sine below approach 0, so plain linear weights are used; the
  // normalisation at the end restores unit length.
  if (d > 0.9995) {
    wa = 1.0 - t;
    wb = t;
  } else {
    double theta = x87_acos_f64(d);
    // (1 + d)(1 - d) is the squared sine of theta, so s is sin(t theta) / sin(theta), and wa
    // equals sin((1 - t) theta) / sin(theta). For d 0.5 and t 0.5, theta is 60 degrees, s is 0.5 /
    // 0.866 = 0.577 and wa is 0.866 - 0.289 = 0.577, equal weights as expected halfway.
    double s = x87_sin_f64(theta * t) / x87_sqrt_f64((1.0 + d) * (1.0 - d));
    wa = x87_cos_f64(theta * t) - d * s;
    wb = s;
  }
  double r[4], len = 0;
  for (int i = 0; i < 4; ++i) {
    r[i] = wa * qa[i] + wb * qb[i];
    len += r[i] * r[i];
  }
  if (!(len > 0.0) || !isfinite(len)) return 33;
  len = x87_sqrt_f64(len);
  for (int i = 0; i < 4; ++i) out[i] = (float)(r[i] / len);
  return 0;
}

// Expects a unit quaternion, as nothing is normalised here. A quarter turn about z, q = (0, 0,
// 0.7071, 0.7071), gives zz and zw of about 1, so row 0 becomes (0, 1, 0) and x maps to y.
// position[3] is ignored and the corner is set to 1.
void quat_pos_to_matrix(float out[16], const float position[4], const float q[4]) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  float x2 = add(x, x), y2 = add(y, y), z2 = add(z, z);
  float xx = mul(x2, x), yy = mul(y2, y), zz = mul(z2, z);
  float xy = mul(x2, y), xz = mul(x2, z), yz = mul(y2, z);
  float xw = mul(x2, w), yw = mul(y2, w), zw = mul(z2, w);
  float m[16] = {sub(1.0f, add(yy, zz)), add(xy, zw), sub(xz, yw), 0.0f,
                 sub(xy, zw), sub(1.0f, add(xx, zz)), add(yz, xw), 0.0f,
                 add(xz, yw), sub(yz, xw), sub(1.0f, add(xx, yy)), 0.0f,
                 position[0], position[1], position[2], 1.0f};
  memcpy(out, m, sizeof m);
}

// Uses ordinary float operators instead of the x87 helpers, so its low bits need not match
// quat_pos_to_matrix.
void pose_to_matrix(float out[16], const ModelPose* pose) {
  const float* q = pose->rotation;
  float x = q[0], y = q[1], z = q[2], w = q[3];
  float x2 = x + x, y2 = y + y, z2 = z + z;
  float xx = x2 * x, yy = y2 * y, zz = z2 * z, xy = x2 * y, xz = x2 * z, yz = y2 * z;
  float xw = x2 * w, yw = y2 * w, zw = z2 * w;
  float m[16] = {1.0f - (yy + zz), xy + zw, xz - yw, 0.0f,
                 xy - zw, 1.0f - (xx + zz), yz + xw, 0.0f,
                 xz + yw, yz - xw, 1.0f - (xx + yy), 0.0f,
                 pose->position[0], pose->position[1], pose->position[2], 1.0f};
  memcpy(out, m, sizeof m);
}

// ---- Generation blocks and poses ----

GenerationBlock* generation_block_create(void) {
  GenerationBlock* g = (GenerationBlock*)malloc(sizeof *g);
  if (!g) return nullptr;
  new (g) GenerationBlock;
  g->references.store(1);
  return g;
}

bool generation_block_retain(GenerationBlock* block) { return block && count_retain(block->references); }

// Clears the caller's slot before dropping the count, so releasing the same slot twice is
// harmless.
void generation_block_release(GenerationBlock** slot) {
  if (!slot || !*slot) return;
  GenerationBlock* g = *slot;
  *slot = nullptr;
  if (count_release(g->references)) {
    g->~GenerationBlock();
    free(g);
  }
}

bool pose_buffer_retain(PoseBuffer* pose) { return pose && count_retain(pose->references); }

void pose_buffer_release(PoseBuffer** slot) {
  if (!slot || !*slot) return;
  PoseBuffer* p = *slot;
  *slot = nullptr;
  if (count_release(p->references)) pose_free(p);
}

// ---- Instances ----

bool model_instance_create(ModelInstance** slot) {
  if (!slot || *slot) return false;
  ModelInstance* m = (ModelInstance*)calloc(1, sizeof *m);
  if (!m) return false;
  for (float& s : m->scale) s = 1.0f;
  // Marks that no node serves as the root; the zero left by calloc would name node 0.
  m->root_node = -1;
  *slot = m;
  return true;
}

bool model_instance_parts_create(ModelInstance* m) {
  if (!m || m->parts) return false;
  m->parts = (ModelPart*)calloc(MODEL_PART_ROOM, sizeof *m->parts);
  if (!m->parts) return false;
  m->part_words[0] = m->part_words[1] = 15;
  return true;
}

bool model_part_array_create(ModelPartArray* record, uint32_t count, uint32_t value) {
  if (!record || record->entries || count == 0) return false;
  ModelPartEntry* e = (ModelPartEntry*)calloc(count, sizeof *e);
  if (!e) return false;
  // The value goes into the first 4 bytes of the entry and the other 148 stay zero.
  for (uint32_t i = 0; i < count; ++i) memcpy(e[i].bytes, &value, 4);
  record->entries = e;
  record->count = count;
  return true;
}

void model_part_array_free(ModelPartArray* record) {
  if (!record) return;
  free(record->entries);
  record->entries = nullptr;
  record->count = 0;
}

bool model_instance_nodes_create(ModelInstance* m, uint32_t nodes, uint32_t weights) {
  if (!m || m->bones || m->weights) return false;
  // A count of 0 still allocates one element, so the pointers are non-null. Publishing and
  // composing take a null pointer as a sign that the arrays were not created.
  m->bones = (float(*)[16])calloc(nodes ? nodes : 1, 64);
  m->skins = (float(*)[16])calloc(nodes ? nodes : 1, 64);
  m->world = (ModelPose*)calloc(nodes ? nodes : 1, sizeof(ModelPose));
  m->local_position = (float(*)[4])calloc(nodes ? nodes : 1, 16);
  m->local_rotation = (float(*)[4])calloc(nodes ? nodes : 1, 16);
  m->weights = (float*)calloc(weights ? weights : 1, 4);
  m->weight_flags = (uint8_t*)calloc(weights ? weights : 1, 1);
  if (!m->bones || !m->skins || !m->world || !m->local_position || !m->local_rotation || !m->weights ||
      !m->weight_flags) {
    free(m->bones), free(m->skins), free(m->world), free(m->local_position), free(m->local_rotation);
    free(m->weights), free(m->weight_flags);
    // The pointers are cleared after freeing so that a retry is accepted and model_instance_free
    // does not free them again.
    m->bones = m->skins = nullptr;
    m->world = nullptr;
    m->local_position = m->local_rotation = nullptr;
    m->weights = nullptr;
    m->weight_flags = nullptr;
    return false;
  }
  for (uint32_t i = 0; i < nodes; ++i) {
    memcpy(m->local_rotation[i], kIdentityQuat, 16);
    m->local_position[i][3] = 1.0f;
    memcpy(m->world[i].rotation, kIdentityQuat, 16);
  }
  m->node_count = nodes;
  m->weight_count = weights;
  return true;
}

// Frees the texture records without releasing their selectors; the retire and release functions
// further down walk those first. Poses retained elsewhere survive, as they hold their own
// generation reference.
void model_instance_free(ModelInstance* m) {
  if (!m) return;
  // The loader's release gets the instance before anything in it has been freed.
  if (m->rider_parts) {
    const ModelRiderLoaderOps* ops = model_rider_loader_ops();
    if (ops->rider_model_release) ops->rider_model_release(ops->context, m);
  }
  pose_buffer_release(&m->current);
  pose_buffer_release(&m->previous);
  generation_block_release(&m->generation);
  free(m->bones), free(m->skins), free(m->world), free(m->local_position), free(m->local_rotation);
  free(m->weights), free(m->weight_flags), free(m->inverse_bind), free(m->textures);
  for (uint32_t i = 0; i < m->resource_count; ++i) shared_buffer_release(&m->resources[i]);
  free(m->resources);
  free(m->parts);
  free(m);
}

// Nodes are solved in index order straight into the world array, so a failure partway leaves the
// earlier nodes already rewritten. The matrices are not updated here; model_instance_publish_pose
// rebuilds them.
bool model_instance_compose_pose(ModelInstance* m, const ModelPose attachments[2], const float pivot[4]) {
  if (!m || !m->world || !m->local_position || !m->local_rotation || (m->part_count && !m->parts)) return false;
  static const float kZero[4] = {0, 0, 0, 0};
  static const ModelPose kOrigin = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  if (!pivot) pivot = kZero;
  uint32_t roots = 0;
  for (uint32_t p = 0; p < m->part_count; ++p) {
    const ModelPart& part = m->parts[p];
    if (!part.nodes) continue;
    // The sum is taken in 64 bits so that a large first_node cannot wrap past the check.
    if ((uint64_t)part.first_node + part.nodes->count > m->node_count) return false;
    for (uint32_t i = 0; i < part.nodes->count; ++i) {
      uint32_t g = part.first_node + i;
      // The parent is an index into the whole instance, not into the part. With first_node 10 and
      // i 2, g is 12 and a parent from 0 to 11 is accepted, including one in an earlier part.
      int32_t parent = part.nodes->nodes[i].parent;
      const ModelPose* from;
      if (parent >= 0) {
        if ((uint32_t)parent >= g) return false;  // parents come first
        from = &m->world[parent];
      } else {
        // The root count runs across all parts, so a third parentless node fails wherever it sits.
        if (roots >= MODEL_ROOTS_MAX) return false;
        from = attachments ? &attachments[roots] : &kOrigin;
        ++roots;
      }
      float local[4];
      // Scale comes before the pivot: a local x of 3 with scale 2 and pivot 1 gives 3 * 2 - 1 = 5.
      for (int k = 0; k < 4; ++k) local[k] = m->local_position[g][k] * m->scale[k] - pivot[k];
      float rotated[4], rotation[4];
      quat_rotate_x87(rotated, from->rotation, local);
      quat_multiply_x87(rotation, from->rotation, m->local_rotation[g]);
      ModelPose& out = m->world[g];
      for (int k = 0; k < 4; ++k) out.position[k] = add(from->position[k], rotated[k]);
      memcpy(out.rotation, rotation, sizeof rotation);
    }
  }
  return true;
}

bool model_instance_publish_initial(ModelInstance* m) { return publish(m, POSE_KIND_INITIAL); }
bool model_instance_publish_animation(ModelInstance* m) { return publish(m, POSE_KIND_ANIMATION); }
bool model_instance_publish_pose(ModelInstance* m) { return publish(m, POSE_KIND_MATRICES); }

// The caller owns the extra reference and drops it with pose_buffer_release. Null means that
// nothing was published yet or the count refused.
PoseBuffer* model_instance_pose_retain(ModelInstance* m) {
  if (!m || !m->current || !pose_buffer_retain(m->current)) return nullptr;
  return m->current;
}

namespace {

// The two sides' roots for rooted blending and whether the relative correction holds.
struct BlendRoots {
  ModelPose a, b;
  float relative[4];  // conj(a) b, the rotation from A's root to B's
  bool on;
};

// Positions are interpolated in double and rounded once. With x 2, y 6 and t 0.25 the result is 2
// + 0.25 * 4 = 3.
void blend_node(const ModelPose& a, const ModelPose& b, double t, ModelPose* out, int* status) {
  for (int k = 0; k < 4; ++k) {
    double x = a.position[k], y = b.position[k];
    out->position[k] = (float)(x + t * (y - x));
  }
  *status = quat_slerp(a.rotation, b.rotation, t, out->rotation);
}

int blend(ModelInstance* a, ModelInstance* b, float t, PoseBuffer** out, bool rooted) {
  if (!a || !b || !out || *out) return 22;
  if (!isfinite(t) || t < 0.0f || t > 1.0f) return 22;
  if (rooted && !(t > 0.0f && t < 1.0f)) return 22;
  // The previous pose is preferred, so the blend runs one publish behind the newest; an instance
  // published just once supplies its current pose.
  const PoseBuffer* pa = a->previous ? a->previous : a->current;
  const PoseBuffer* pb = b->previous ? b->previous : b->current;
  // The arrays are walked in parallel, which needs equal counts, and both poses must point to the
  // same generation block. The pose keys are compared as bytes, so 0.0 and -0.0 count as
  // different.
  if (!pa || !pb || pa->generation != pb->generation || pa->node_count != pb->node_count ||
      pa->weight_count != pb->weight_count || memcmp(a->pose_key, b->pose_key, sizeof a->pose_key) != 0)
    return 22;
  BlendRoots roots{};
  if (rooted) {
    // If either side names a root node, both must name the same one. The inequality test runs
    // first, so a -1 on one side is rejected before the range check.
    if ((a->root_node >= 0 || b->root_node >= 0) &&
        (a->root_node != b->root_node || (uint64_t)a->root_node >= pa->node_count))
      return 22;
    memcpy(roots.a.position, a->root_position, 16);
    memcpy(roots.a.rotation, a->root_rotation, 16);
    // A side attached to its own root (kind 5) measures the other side from it too.
    const ModelInstance* rb = a->root_kind == 5 && b->root_kind != 5 ? a : b;
    memcpy(roots.b.position, rb->root_position, 16);
    memcpy(roots.b.rotation, rb->root_rotation, 16);
    // A named root node replaces the stored root transforms with that node's pose on each side.
    if (a->root_node >= 0) {
      roots.a = pa->poses[a->root_node];
      roots.b = pb->poses[a->root_node];
    }
    if (!finite4(roots.a.position) || !finite4(roots.a.rotation) || !finite4(roots.b.position) ||
        !finite4(roots.b.rotation))
      return 33;
    // When rb is a itself, this test passes trivially. If it fails, roots.on stays false and the
    // nodes are blended without root correction.
    if (a->root_kind == rb->root_kind && a->root_id == rb->root_id) {
      // The conjugate is the inverse of a unit quaternion. The w of the product is the cosine of
      // half the angle between the roots: 20 degrees apart gives 0.985 and passes, 40 degrees
      // gives 0.940 and does not. The absolute value is taken because q and -q are the same turn.
      float conj[4] = {-roots.a.rotation[0], -roots.a.rotation[1], -roots.a.rotation[2], roots.a.rotation[3]};
      quat_multiply_x87(roots.relative, conj, roots.b.rotation);
      // Roots turned more than 30 degrees apart are not corrected.
      roots.on = fabsf(roots.relative[3]) >= 0.9659258f;
    }
  }
  PoseBuffer* p = pose_alloc(pa->node_count, pa->weight_count);
  if (!p) return 12;
  if (!generation_block_retain(pa->generation)) {
    pose_free(p);
    return 132;
  }
  p->generation = pa->generation;
  uint64_t n = pa->node_count, w = pa->weight_count;
  // The endpoints copy one side's arrays unchanged, without the rounding of a slerp and matrix
  // rebuild. Rooted calls were refused at these values earlier.
  if (t == 0.0f || t == 1.0f) {
    const PoseBuffer* from = t == 0.0f ? pa : pb;
    memcpy(p->bones, from->bones, n * 64);
    memcpy(p->skins, from->skins, n * 64);
    memcpy(p->poses, from->poses, n * 32);
    memcpy(p->weights, from->weights, w * 4);
    memcpy(p->weight_flags, from->weight_flags, w);
  } else {
    ModelPose root{};
    if (roots.on) {
      // The blended root: positions interpolated, A's rotation turned part of the way.
      static const float identity[4] = {0, 0, 0, 1};
      float turn[4];
      int status = 0;
      // Only the position from this call is kept; the rotation it writes is replaced below by A's
      // rotation times the partial turn. Its status still counts.
      blend_node(roots.a, roots.b, t, &root, &status);
      status = status ? status : quat_slerp(identity, roots.relative, t, turn);
      if (status != 0) {
        pose_free(p);
        return status;
      }
      quat_multiply_x87(root.rotation, roots.a.rotation, turn);
    }
    for (uint64_t i = 0; i < n; ++i) {
      ModelPose& o = p->poses[i];
      int status = 0;
      if (roots.on) {
        ModelPose ra, rb, rel;
        // Nodes are measured from their own side's root, blended there and placed on the blended
        // root. If both roots have the same rotation this agrees with plain interpolation apart
        // from rounding, so the detour matters when the roots are turned against each other.
        pose_make_relative(&ra, &pa->poses[i], &roots.a);
        pose_make_relative(&rb, &pb->poses[i], &roots.b);
        blend_node(ra, rb, t, &rel, &status);
        if (status == 0) pose_rotate_about(&o, &rel, &root);
      } else {
        blend_node(pa->poses[i], pb->poses[i], t, &o, &status);
      }
      if (status != 0) {
        pose_free(p);
        return status;
      }
      quat_pos_to_matrix(p->bones[i], o.position, o.rotation);
      // Either side's key would do, since the two were checked to be identical; it serves as the
      // scale of the blended pose.
      skin_rows(p->skins[i], p->bones[i], b->pose_key);
    }
    memcpy(p->weights, pa->weights, w * 4);
    memcpy(p->weight_flags, pa->weight_flags, w);
    for (uint64_t i = 0; i < w; ++i) {
      // A weight is interpolated when both sides flag it. Otherwise A's value stands, even if only
      // B has it flagged, and the flags are A's throughout.
      if (!pa->weight_flags[i] || !pb->weight_flags[i]) continue;
      double x = pa->weights[i], y = pb->weights[i];
      float v = (float)(x + t * (y - x));
      if (!isfinite(v)) {
        pose_free(p);
        return 33;
      }
      p->weights[i] = v;
    }
  }
  p->kind = POSE_KIND_BLENDED;
  // Index and counter come from A even at t 1, where the contents are B's.
  p->pose_index = pa->pose_index;
  p->pose_counter = pa->pose_counter;
  memcpy(p->scale, b->pose_key, sizeof p->scale);
  *out = p;
  return 0;
}

}  // namespace

// Results are built in locals and copied at the end, so out may be the same object as pose or
// root. The root rotation must be of unit length for its conjugate to undo it.
void pose_make_relative(ModelPose* out, const ModelPose* pose, const ModelPose* root) {
  const float* r = root->rotation;
  float conj[4] = {-r[0], -r[1], -r[2], r[3]};
  float offset[4] = {sub(pose->position[0], root->position[0]), sub(pose->position[1], root->position[1]),
                     sub(pose->position[2], root->position[2]), pose->position[3]};
  float rotated[4];
  quat_rotate_x87(rotated, conj, offset);
  rotated[3] = pose->position[3];
  float rotation[4];
  quat_multiply_x87(rotation, conj, pose->rotation);
  memcpy(out->position, rotated, 16);
  memcpy(out->rotation, rotation, 16);
}

// Undoes pose_make_relative when given the same root. The rotated values and w are taken before
// out is written, so out may be pose itself.
void pose_rotate_about(ModelPose* out, const ModelPose* pose, const ModelPose* centre) {
  float rotated[4], rotation[4];
  quat_rotate_x87(rotated, centre->rotation, pose->position);
  quat_multiply_x87(rotation, centre->rotation, pose->rotation);
  float w = pose->position[3];
  for (int k = 0; k < 3; ++k) out->position[k] = add(centre->position[k], rotated[k]);
  out->position[3] = w;
  memcpy(out->rotation, rotation, 16);
}

int pose_blend(ModelInstance* a, ModelInstance* b, float t, PoseBuffer** out) { return blend(a, b, t, out, false); }

int pose_blend_rooted(ModelInstance* a, ModelInstance* b, float t, PoseBuffer** out) {
  return blend(a, b, t, out, true);
}

int bone_pose_blend(const BonePose* a, const BonePose* b, float t, BonePose* out) {
  if (!a || !b || !out || !a->valid || !b->valid || a->kind != b->kind) return 11;
  if (!isfinite(t) || t < 0.0f || t > 1.0f) return 22;
  if (t == 0.0f || t == 1.0f) {
    *out = t == 0.0f ? *a : *b;
    return 0;
  }
  // Starting from A supplies the kind, the valid flag and any optional floats that are not
  // blended. Work happens in r, so out is unchanged if the slerp fails.
  BonePose r = *a;
  auto lerp = [t](float x, float y) { return (float)((double)x + (double)t * ((double)y - (double)x)); };
  for (int k = 0; k < 4; ++k) r.position[k] = lerp(a->position[k], b->position[k]);
  for (int k = 0; k < BONE_POSE_FURTHER; ++k) r.further[k] = lerp(a->further[k], b->further[k]);
  // The optional floats blend only when both sides carry them; else A's stand.
  r.has_optional = a->has_optional;
  if (a->has_optional && b->has_optional)
    for (int k = 0; k < BONE_POSE_OPTIONAL; ++k) r.optional[k] = lerp(a->optional[k], b->optional[k]);
  int status = quat_slerp(a->rotation, b->rotation, t, r.rotation);
  if (status != 0) return status;
  quat_pos_to_matrix(r.matrix, r.position, r.rotation);
  *out = r;
  return 0;
}

// ---- Inverse bind matrices ----

void model_inverse_bind_free(ModelInverseBind* table) {
  if (!table) return;
  free(table->matrices);
  table->matrices = nullptr;
  table->count = 0;
}

// The old table is freed before the other arguments are checked, so after any failure with a
// non-null table it is empty, not stale.
int model_inverse_bind_build(ModelInverseBind* table, const ModelPart* parts, uint32_t count, uint32_t node_total,
                             const float pivot[4]) {
  if (!table) return 1;
  model_inverse_bind_free(table);
  if ((count && !parts) || node_total >= MODEL_COUNT_LIMIT * 4u) return 1;
  static const float kZero[4] = {0, 0, 0, 0};
  if (!pivot) pivot = kZero;
  float(*m)[16] = (float(*)[16])calloc(node_total ? node_total : 1, 64);
  uint8_t* done = (uint8_t*)calloc(node_total ? node_total : 1, 1);
  if (!m || !done) {
    free(m);
    free(done);
    return 2;
  }
  for (uint32_t p = 0; p < count; ++p) {
    const ModelNodeTable* t = parts[p].nodes;
    if (!t) continue;
    if ((uint64_t)parts[p].first_node + t->count > node_total) goto bad;
    for (uint32_t i = 0; i < t->count; ++i) {
      const ModelNode& n = t->nodes[i];
      uint32_t g = parts[p].first_node + i;
      float own[16];
      quat_pos_to_matrix(own, n.position, n.rotation);
      if (n.parent >= 0) {
        // The range test must come before done is indexed. A parent counts as ready once it has
        // been processed, whatever its index, so part order matters here.
        if ((uint32_t)n.parent >= node_total || !done[n.parent]) goto bad;
        // The parent's finished matrix is copied in and then premultiplied by the node's own,
        // which gives own x parent in place.
        memcpy(m[g], m[n.parent], 64);
        mat4_premul(m[g], own);
      } else {
        memcpy(m[g], own, 64);
      }
      done[g] = 1;
    }
  }
  // The inverse of a rotation is its transpose, so this holds because the matrices carry no scale.
  // An index that no part covered is still all zero and comes out with just its last element set
  // to 1.
  for (uint32_t g = 0; g < node_total; ++g) {
    const float* w = m[g];
    float r[16] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[4 * i + j] = w[4 * j + i];
    // The translation is (pivot - t) turned by the transposed rotation. For an unrotated node at x
    // 3 and pivot x 1 it is -2, so a point at 3 maps to 1, the pivot.
    float d[3] = {sub(pivot[0], w[12]), sub(pivot[1], w[13]), sub(pivot[2], w[14])};
    for (int j = 0; j < 3; ++j) r[12 + j] = add(add(mul(d[0], r[j]), mul(d[1], r[4 + j])), mul(d[2], r[8 + j]));
    r[15] = 1.0f;
    memcpy(m[g], r, 64);
  }
  free(done);
  table->matrices = m;
  table->count = node_total;
  return 0;
bad:
  free(m);
  free(done);
  return 1;
}

// ---- Handles ----

namespace {
void handle_free(DrawModelHandle* link);
}  // namespace

// On success the handle owns the instance and frees it with its last reference; on failure the
// caller still owns it. The context is stored without a retain here.
bool model_handle_create(ModelHandle** slot, ModelInstance* instance, DrawContext* context,
                         SharedBuffer* const* resources, uint32_t count) {
  if (!slot || *slot || !instance || !instance->loaded || (count && !resources)) return false;
  ModelHandle* h = (ModelHandle*)calloc(1, sizeof *h);
  if (!h) return false;
  new (h) ModelHandle;
  h->resources = (SharedBuffer**)calloc(count ? count : 1, sizeof *h->resources);
  if (!h->resources) {
    free(h);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!resources[i] || !shared_buffer_retain(resources[i])) {
      // Undoes exactly the retains already made, those below i.
      for (uint32_t k = 0; k < i; ++k) shared_buffer_release(&h->resources[k]);
      free(h->resources);
      free(h);
      return false;
    }
    h->resources[i] = resources[i];
  }
  h->resource_count = count;
  h->instance = instance;
  h->context = context;
  h->references.store(1);
  // Lets the draw list, which sees just the first two words, free the whole handle when it drops
  // the last reference.
  h->last_release = handle_free;
  // The mesh records of every set draw under this handle.
  for (uint32_t p = 0; instance->parts && p < instance->part_count; ++p)
    for (ModelMeshSetRef& set : instance->parts[p].sets)
      for (uint32_t k = 0; set.meshes && k < set.count; ++k)
        if (set.meshes[k].data) set.meshes[k].handle = h;
  *slot = h;
  return true;
}

ModelInstance* model_handle_instance(const ModelHandle* h) { return h ? h->instance : nullptr; }

bool model_handle_retain(ModelHandle* h) { return h && count_retain(h->references); }

// Retiring is tested again after the retain because it may begin between the first test and the
// count going up. In that case the new reference is given back, through a local slot since the
// release clears it.
bool model_handle_retain_live(ModelHandle* h) {
  if (!h || h->retiring.load(std::memory_order_acquire)) return false;
  if (!count_retain(h->references)) return false;
  if (h->retiring.load(std::memory_order_acquire)) {
    ModelHandle* again = h;
    model_handle_release(&again);
    return false;
  }
  return true;
}

namespace {

void handle_free(DrawModelHandle* link) {
  ModelHandle* h = (ModelHandle*)(void*)link;
  model_instance_free(h->instance);
  for (uint32_t i = 0; i < h->resource_count; ++i) shared_buffer_release(&h->resources[i]);
  free(h->resources);
  h->~ModelHandle();
  free(h);
}

}  // namespace

// Both views share one address, so moving or resizing the first two fields would make the draw
// list count and call through the wrong words.
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && offsetof(ModelHandle, last_release) == 8,
              "the handle starts as the draw list's model handle");

DrawModelHandle* model_handle_draw_link(ModelHandle* h) { return (DrawModelHandle*)(void*)h; }

void model_handle_release(ModelHandle** slot) {
  if (!slot || !*slot) return;
  ModelHandle* h = *slot;
  *slot = nullptr;
  if (count_release(h->references)) handle_free(model_handle_draw_link(h));
}

// Returns 1 without clearing the slot or dropping its reference if the handle was already retired
// through another slot.
int model_handle_retire(ModelHandle** slot) {
  if (!slot || !*slot || (*slot)->retired) return 1;
  ModelHandle* h = *slot;
  // Set before the walk, so model_handle_retain_live refuses new users even while the walk is
  // waiting to be resumed. It pairs with the acquire loads there.
  h->retiring.store(1, std::memory_order_release);
  ModelInstance* m = h->instance;
  uint64_t count = m && m->textures ? m->texture_count : 0;
  // The position lives in the handle, so a retry resumes where it stopped. If the third of five
  // textures refuses, the position stays 2 and the next call starts there, with the first two
  // already marked -1.
  while (h->retire_position < count) {
    ModelTextureRecord& t = m->textures[h->retire_position];
    if (t.selector >= 0) {
      if (!texture_slot_release(h->context, t.selector)) {
        // With the renderer retired, the stuck selector is reported once per handle; the call
        // still returns 0 like any other wait.
        bool renderer_retired = h->context && h->context->renderer && h->context->renderer->retired;
        if (renderer_retired && !h->reported) {
          h->reported = 1;
          fprintf(stderr, "FATAL_SCENE_RETIRE selector=%d position=%zu/%zu references=%zu\n", (int)t.selector,
                  (size_t)h->retire_position, (size_t)count, (size_t)h->references.load());
        }
        return 0;
      }
      t.selector = -1;
    }
    ++h->retire_position;
  }
  // Must precede the release, which may free the handle; h is not touched afterwards.
  h->retired = 1;
  model_handle_release(slot);
  return 1;
}

// Here 0 means finished without failure, the opposite of model_handle_retire, where 0 asks for
// another call.
int model_handle_retire_report(ModelHandle** slot, TextureReleaseReport* report) {
  if (!slot || !*slot || (*slot)->retired) return 22;
  ModelHandle* h = *slot;
  h->retiring.store(1, std::memory_order_release);
  ModelInstance* m = h->instance;
  uint64_t count = m && m->textures ? m->texture_count : 0;
  while (h->retire_position < count) {
    ModelTextureRecord& t = m->textures[h->retire_position];
    if (t.selector >= 0) {
      int status = texture_slot_release_report(h->context, t.selector, report);
      if (status == 16) return 16;
      // Only the first failure is kept, and the walk goes on. If selector 7 fails with status 5
      // and a later one with 9, the codes are 5 and 7 and the final result is 5.
      if (status != 0 && !h->failure_set) {
        h->failure_set = 1;
        h->failure_codes[0] = (uint32_t)status;
        h->failure_codes[1] = (uint32_t)t.selector;
      }
      t.selector = -1;
    }
    ++h->retire_position;
  }
  // Read before the release, since that may free the handle.
  int result = h->failure_set ? (int)h->failure_codes[0] : 0;
  h->retired = 1;
  model_handle_release(slot);
  return result;
}

// For an instance without a handle: a handle would free it a second time. No position is stored; a
// retry starts at 0 and skips the selectors already set to -1.
int model_instance_release(ModelInstance** slot, DrawContext* context) {
  if (!slot || !*slot) return 1;
  ModelInstance* m = *slot;
  for (uint32_t i = 0; m->textures && i < m->texture_count; ++i) {
    if (m->textures[i].selector < 0) continue;
    if (!texture_slot_release(context, m->textures[i].selector)) return 0;
    m->textures[i].selector = -1;
  }
  model_instance_free(m);
  *slot = nullptr;
  return 1;
}

// The caller should start *first_error at 0 and pass the same variable on each retry, because a
// non-zero value is kept and returned at the end. With a null first_error, failures other than 16
// go unreported in the return value.
int model_instance_release_report(ModelInstance** slot, DrawContext* context, uint32_t* first_error,
                                  TextureReleaseReport* report) {
  if (!slot || !*slot) return 0;
  ModelInstance* m = *slot;
  for (uint32_t i = 0; m->textures && i < m->texture_count; ++i) {
    if (m->textures[i].selector < 0) continue;
    int status = texture_slot_release_report(context, m->textures[i].selector, report);
    if (status == 16) return 16;
    if (status != 0 && first_error && *first_error == 0) *first_error = (uint32_t)status;
    m->textures[i].selector = -1;
  }
  model_instance_free(m);
  *slot = nullptr;
  return first_error ? (int)*first_error : 0;
}
