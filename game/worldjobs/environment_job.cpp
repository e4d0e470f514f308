/*
 * Turns zone data into environment settings and draws a site's terrain patches and screen tint.
 * Update gathers nine zone sets for each view and writes them to blocks shared by the views and to
 * one record per view; the tint draw reads its colours back from that record. Patches are
 * collected into a list owned by the settings, which the patch draw submits with the view's
 * program. Open links the job before it allocates the job's data, so release has to cope with a
 * half-built job.
 */
#include <stdlib.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/tuning/world_job_defaults.h"
#include "game/worldjobs/world_jobs_internal.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Each helper stores its result as a float after a single operation. Nested calls therefore round
// at every step, and a plain expression in their place could differ in the last bits.
inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
inline float div(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }
inline bool same(float a, float b) { return x87_compare_f32(a, b) == X87_EQUAL; }
// Drops the fraction and keeps the low 32 bits without clamping: 127.5 gives 127, and -1.0 wraps
// to 0xFFFFFFFF.
inline uint32_t trunc_u(float v) { return (uint32_t)x87_low32(x87_trunc64_f32(v)); }

const float kWhite[3] = {1.0f, 1.0f, 1.0f};
const float kBlack[3] = {0.0f, 0.0f, 0.0f};
const float kScreenWidth = 640.0f;

EffectResult node_release(EffectNode* n) { return environment_job_release((EnvironmentJob*)n); }
EffectResult node_draw(EffectNode* n, const EffectDrawArgs* r) {
  return environment_job_draw((EnvironmentJob*)n, r);
}
EffectResult node_update(EffectNode* n, const EffectUpdateRecord* r) {
  return environment_job_update((EnvironmentJob*)n, r);
}
const EffectNodeOps kOps = {node_release, world_job_done, world_job_done, node_draw, node_update, world_job_step};

// The job's cell must still point at this site's settings list before patches are added or drawn.
// A true answer also proves that settings and cell are not null.
bool cell_is_settings(const EnvironmentJob* job) {
  const EnvironmentSettings* s = job->site->settings;
  return s && job->data && job->data->cell && *job->data->cell == &s->patch_list;
}

// False for a job whose open failed part way, which stays linked; the draw uses this to refuse it.
bool data_complete(const EnvironmentJob* job) {
  if (!job->data || !job->data->cell) return false;
  for (const uint8_t* t : job->data->tokens)
    if (!t) return false;
  return true;
}

void copy3(float* out, const float* in) {
  for (int i = 0; i < 3; i++) out[i] = in[i];
}

// One view's zone sets (kinds 4..12) into the settings' blocks and its environment record.
void view_apply(EnvironmentSettings* st, uint32_t v, const float* const z[ENVIRONMENT_ZONE_KINDS]) {
  // The index is the kind minus 4, so z[3] is kind 7 and z[8] is kind 12.
  const float* s4 = z[0];
  const float* s5 = z[1];
  const float* s6 = z[2];
  const float* s7 = z[3];
  const float* s10 = z[6];
  const float* s12 = z[8];
  float colour[3], add[3];
  // White and black are the values the tint draw compares against to decide that there is no tint.
  if (st->neutral) {
    copy3(colour, kWhite);
    copy3(add, kBlack);
  } else {
    copy3(colour, s7);
    // The added part is taken at a fifth: 0.5 becomes 0.1.
    for (int i = 0; i < 3; i++) add[i] = mul(s7[3 + i], 0.2f);
  }
  // The hold flags freeze only the shared blocks; the view's own record below is written
  // regardless.
  if (!st->hold5) {
    st->kind5.mode = 2;
    // Halved twice here but once in the view's record: a zone value of 8 gives 2 here and 4 there.
    st->kind5.value = div(div(s5[0], 2.0f), 2.0f);
    st->kind5.values[0] = s5[1];
    st->kind5.values[1] = s5[2];
    st->kind5.scale = 1.0f;
    copy3(st->kind5.triple, s5 + 3);
  }
  if (!st->hold7) {
    copy3(st->colour, colour);
    copy3(st->add, add);
    colour_triple_normalise(st->colour);
    colour_triple_normalise(st->add);
    st->level12 = s12[10];
    st->flash_gate = st->replay_state < 2;
  }
  if (!st->hold6)
    for (int i = 0; i < 7; i++) st->kind6[i] = s6[i];
  // Here neither triple is normalised: the tint draw normalises its own copies.
  float* e = st->view_env[v];
  // For a weight of 0.25 and a kind-10 value of 8 the first word is 0.75 * 8 = 6.
  const float words[15] = {mul(sub(1.0f, st->weight[v]), s10[0]),
                           div(s5[0], 2.0f),
                           s5[3],
                           s5[4],
                           s5[5],
                           x87_i32_to_f32((int32_t)st->view_byte),
                           s4[0],
                           s5[1],
                           s5[2],
                           colour[0],
                           colour[1],
                           colour[2],
                           add[0],
                           add[1],
                           add[2]};
  // Word 0 of the record is left alone. The shift by one puts colour at 10 to 12 and add at 13 to
  // 15, the offsets environment_tint_draw reads, so both places must change together.
  for (int i = 0; i < 15; i++) e[1 + i] = words[i];
}

bool triple_is(const float t[3], const float want[3]) {
  return same(t[0], want[0]) && same(t[1], want[1]) && same(t[2], want[2]);
}

}  // namespace

const EffectNodeOps* environment_job_ops(void) { return &kOps; }

int world_job_environment_open(WorldJobSite* site) {
  if (!world_jobs_module(site)) return ZARN_EINVAL;
  if (site->environment) return ZARN_EBUSY;
  const PresentationRecord* p = site->presentation;
  if (p->state != WORLD_JOB_STATE_ENVIRONMENT || p->closing) return ZARN_EINVAL;
  EnvironmentSettings* st = site->settings;
  if (!st) return ZARN_ENODATA;
  if (st->patch_list.hold) return ZARN_EBUSY;
  // These settings are written ahead of the common open check and stay changed if it refuses.
  st->patch_pass = 0;
  st->programs[ENVIRONMENT_PROGRAM_ENTRY] = ENVIRONMENT_PROGRAM_VALUE;
  st->view_program[0] = ENVIRONMENT_VIEW0_PROGRAM;
  // No current job is passed, since site->environment was already found empty above.
  int rc = world_jobs_open_check(site, nullptr, WORLD_JOB_STATE_ENVIRONMENT, ENVIRONMENT_JOB_BUCKET);
  if (rc) return rc;
  EnvironmentJob* job = (EnvironmentJob*)calloc(1, sizeof(EnvironmentJob));
  if (!job) return ZARN_ENOMEM;
  job->node.ops = &kOps;
  job->site = site;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  rc = o->insert(o->context, ENVIRONMENT_JOB_BUCKET, &job->node);
  if (rc) {
    free(job);
    return rc;
  }
  site->environment = job;
  // From here a failure leaves the job and what it has for the presentation close.
  EnvironmentJobData* data = (EnvironmentJobData*)calloc(1, sizeof(EnvironmentJobData));
  if (!data) return ZARN_ENOMEM;
  job->data = data;
  // Taken by reference so that each token is stored as soon as it is made; release can then free
  // those that exist when a later one fails. Their presence is what data_complete tests.
  for (uint8_t*& t : data->tokens) {
    t = (uint8_t*)calloc(1, 1);
    if (!t) return ZARN_ENOMEM;
  }
  data->cell = (TerrainPatchList**)calloc(1, sizeof(TerrainPatchList*));
  if (!data->cell) return ZARN_ENOMEM;
  *data->cell = &st->patch_list;
  st->patch_list.count = 0;
  st->patch_list.in_use = 0;
  GameModule* g = world_jobs_module(site);
  // The flag belongs to the module and outlives the job, so a reopened job keeps the strip; update
  // refills it when the colour changes.
  if (!g->job_colour.strip_written) {
    environment_strip_fill(g->job_colour.colour, g->job_vertices.strip);
    g->job_colour.strip_written = 1;
  }
  environment_vertex_init(&g->job_colour, g->job_vertices.corners, &g->job_colour.corner_written);
  return ZARN_OK;
}

int environment_patch_collect(WorldJobSite* site, void* patch) {
  if (!site || !site->presentation || !site->presentation->context || !site->presentation->context->module ||
      !site->environment || site->presentation->closing || !cell_is_settings(site->environment))
    return ZARN_ENODATA;
  TerrainPatchList* list = &site->settings->patch_list;
  list->hold = site->settings->hold_value;
  // A full list answers overflow only when it is in use and not held; a full list that is held
  // falls through to the next test and answers ZARN_EIO. A hold does not stop a patch from being
  // added while there is room.
  if (list->in_use && !list->hold && list->count >= ENVIRONMENT_PATCHES_MAX) return ZARN_EOVERFLOW;
  if (!patch || list->count >= ENVIRONMENT_PATCHES_MAX) return ZARN_EIO;
  // Only the pointer is kept, so the patch must stay valid for as long as the list names it.
  list->patches[list->count++] = patch;
  list->in_use = 1;
  return ZARN_OK;
}

EffectResult environment_job_update(EnvironmentJob* job, const EffectUpdateRecord* record) {
  if (!job || !record || !job->site) return effect_result_make(ZARN_EINVAL, 0, false);
  GameModule* g = world_jobs_module(job->site);
  EnvironmentSettings* st = job->site->settings;
  if (!g) return effect_result_make(ZARN_EINVAL, 0, false);
  if (!st || !st->has_replay_manager || !job->data) return effect_result_make(ZARN_ENODATA, 0, false);
  if (!st->live || st->view_count > ENVIRONMENT_VIEWS_MAX) return effect_result_make(ZARN_ENODATA, 0, false);
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  // Every set of every view is fetched before any setting is written, so one missing set leaves
  // the settings as they were. Starting from null also catches a callee that answers 0 without
  // giving a pointer.
  const float* zone[ENVIRONMENT_VIEWS_MAX][ENVIRONMENT_ZONE_KINDS] = {};
  for (uint32_t v = 0; v < st->view_count; v++)
    for (uint32_t k = 0; k < ENVIRONMENT_ZONE_KINDS; k++)
      if (o->zone_set(o->context, v, ENVIRONMENT_ZONE_FIRST_KIND + k, &zone[v][k]) || !zone[v][k])
        return effect_result_make(ZARN_ENODATA, 0, false);
  if (st->generation != st->renderer_generation) return effect_result_make(ZARN_ENOTSUP, 0, false);
  st->patch_word = 0;
  int rc = o->transforms_rebuild(o->context);
  if (!rc) rc = o->flash_step(o->context);
  if (rc) return effect_result_make(rc, 0, false);
  JobColourRecord* jc = &g->job_colour;
  // The cache holds the colour the strip was last filled from here, as floats, so the strip is
  // refilled only after a change.
  bool changed = false;
  for (int i = 0; i < 3; i++)
    if (!same(x87_i32_to_f32(jc->colour[i]), jc->cached[i])) changed = true;
  if (changed) {
    environment_strip_fill(jc->colour, g->job_vertices.strip);
    for (int i = 0; i < 3; i++) jc->cached[i] = x87_i32_to_f32(jc->colour[i]);
  }
  // Views are applied in rising order, so with two views the shared blocks end up with view 1's
  // values unless they are held.
  for (uint32_t v = 0; v < st->view_count; v++) view_apply(st, v, zone[v]);
  return effect_result_make(0, 0, false);
}

int environment_patch_draw(EnvironmentJob* job, const EffectDrawArgs* record) {
  if (!job || !job->data || !job->data->cell || !*job->data->cell || !record || !record->draw_context)
    return ZARN_EINVAL;
  EnvironmentSettings* st = job->site ? job->site->settings : nullptr;
  if (!st || !st->has_base_state || !cell_is_settings(job)) return ZARN_ENODATA;
  TerrainPatchList* list = *job->data->cell;
  list->hold = st->base_hold;
  // An empty or held list succeeds before the view and program are looked at, so their errors
  // appear only when there are patches to draw.
  if (list->hold || !list->in_use) return ZARN_OK;
  uint32_t view = st->current_view;
  if (!st->program_table_present || view >= ENVIRONMENT_DRAW_VIEWS || view >= st->view_count) return ZARN_ENODATA;
  // The lookup has two steps: the view gives an index, and the index gives the program. The
  // program must fit in 16 bits, so 0x10000 is refused.
  uint32_t index = st->view_program[view];
  if (index > ENVIRONMENT_PROGRAM_INDEX_MAX) return ZARN_ERANGE;
  uint32_t program = st->programs[index];
  if (program > 0xFFFFu) return ZARN_ERANGE;
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  return o->patch_command(o->context, record, program);
}

int environment_tint_draw(EnvironmentJob* job, const EffectDrawArgs* record) {
  if (!job || !job->site || !record) return ZARN_EINVAL;
  const EnvironmentSettings* st = job->site->settings;
  if (!st) return ZARN_ENODATA;
  uint32_t view = st->current_view;
  if (view >= ENVIRONMENT_VIEWS_MAX || view >= st->view_count) return ZARN_ENODATA;
  float colour[3], add[3];
  copy3(colour, &st->view_env[view][10]);
  copy3(add, &st->view_env[view][13]);
  colour_triple_normalise(colour);
  colour_triple_normalise(add);
  bool flash = st->flash_gate && !same(st->flash_level, 0.0f);
  bool tinted = !triple_is(colour, kWhite) || !triple_is(add, kBlack);
  if (!flash && !tinted) return ZARN_OK;
  // One view covers 640; with two, each covers 320 and view 1 starts at x = 320.
  float width = st->view_count == 1 ? kScreenWidth : div(kScreenWidth, 2.0f);
  float x = view == 1 ? width : 0.0f;
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  int rc = o->tint_begin(o->context, record, x, width);
  if (rc == 2) return ZARN_OK;  // the stacks are unusable: nothing is drawn
  // After 1 the quads are skipped but the end call is still made; after 2 or a failure it is not.
  if (rc != 0 && rc != 1) return rc;
  int quad_rc = 0;
  if (rc == 0 && flash) {
    TintQuad q = {};
    q.x = x, q.width = width, q.is_flash = 1;
    // Colour and level are both scaled: 0.5 at level 0.5 gives 63.75, stored as 63, with 127 in
    // the fourth component.
    for (int i = 0; i < 3; i++) q.colour[i] = trunc_u(mul(mul(st->flash_colour[i], st->flash_level), 255.0f));
    q.colour[3] = trunc_u(mul(st->flash_level, 255.0f));
    // Bits 2 to 6 are cleared and refilled with the low five bits of the mode: mode 3 sets 3 << 2
    // = 0x0C.
    q.keep = ~(uint64_t)0x7C;
    q.set = (uint64_t)(st->flash_mode & 0x1Fu) << 2;
    quad_rc = o->tint_quad(o->context, record, &q);
  }
  // Drawn after the flash, and left out when the flash quad failed. The added colour goes in as
  // the quad's colour and the other triple as its multiplier.
  if (rc == 0 && tinted && !quad_rc) {
    TintQuad q = {};
    q.x = x, q.width = width;
    for (int i = 0; i < 3; i++) q.colour[i] = trunc_u(mul(add[i], 255.0f));
    q.colour[3] = 255;
    q.multiplier[0] = 1.0f;
    copy3(q.multiplier + 1, colour);
    q.keep = ENVIRONMENT_TINT_KEEP;
    q.set = ENVIRONMENT_TINT_SET;
    quad_rc = o->tint_quad(o->context, record, &q);
  }
  int end = o->tint_end(o->context, record);
  return quad_rc ? quad_rc : end;
}

EffectResult environment_job_draw(EnvironmentJob* job, const EffectDrawArgs* record) {
  if (!job || !record || !job->site) return effect_result_make(ZARN_EINVAL, 0, false);
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  int rc = o->draw_check(o->context, record);
  if (rc) return effect_result_make(rc, 0, false);
  if (!data_complete(job)) return effect_result_make(ZARN_ENODATA, 0, false);
  // The patches go first so that the tint is drawn over them; a failed patch draw leaves the tint
  // out.
  rc = environment_patch_draw(job, record);
  if (!rc) rc = environment_tint_draw(job, record);
  return effect_result_make(rc, 0, false);
}

EffectResult environment_job_release(EnvironmentJob* job) {
  if (!job || !job->site) return effect_result_make(ZARN_EINVAL, 0, false);
  WorldJobSite* site = job->site;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  EnvironmentJobData* data = job->data;
  if (data && data->cell) {
    // Asked before anything is freed, so a refusal leaves the job whole and the release can be
    // repeated.
    int rc = o->command_pool_idle(o->context);
    if (rc) return effect_result_make(rc, 0, false);
    // The list belongs to the settings, so it is emptied rather than freed; only the cell that
    // points to it is the job's.
    if (*data->cell) {
      (*data->cell)->count = 0;
      (*data->cell)->in_use = 0;
    }
    free(data->cell);
  }
  // Tokens an interrupted open never reached are null from calloc, and free ignores them.
  if (data)
    for (uint8_t* t : data->tokens) free(t);
  free(data);
  o->unlink(o->context, &job->node);
  if (site->environment == job) site->environment = nullptr;
  free(job);
  return effect_result_make(0, 0, true);
}

int world_job_environment_close(WorldJobSite* site) {
  return world_jobs_close(site, site && site->environment ? &site->environment->node : nullptr,
                          ENVIRONMENT_JOB_BUCKET);
}
