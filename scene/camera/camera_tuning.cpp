/*
 * Builds the default camera tuning record in place. The record is cleared first, then the follow
 * and mode blocks, shakes, chase gates and jump curves are written. The six profiles come next:
 * the middle one is built whole, and the others start as copies of it and overwrite the words that
 * differ. Several numbers are stored in more than one block as independent copies, so an edit to
 * one does not reach the others.
 */
#include "scene/camera/camera_tuning.h"

#include <string.h>

#include "game/loop/game_module.h"

// The module holds the record in its camera bytes.
static_assert(sizeof(CameraTuning) == GAME_MODULE_CAMERA_RECORD_SIZE, "the module's camera record is the tuning");
static_assert(alignof(CameraTuning) <= 16, "the module's camera record is 16-byte aligned");

// Positional: the first four values are the ordinary surface row, the last four the soft one. Each
// block that uses the rows gets its own copy.
static const CameraSlopeRows k_slopes = {0.27136135f, 0.9f, 0.29420722f, 0.85139298f, 0.85f, 0.97f, 0.1f, 0.6f};

// Pairs of time and value with the times rising. The value bottoms out at -254.97 near time 1 and
// turns positive between 2.0 and 2.33.
static const float k_jump_a[CAMERA_JUMP_POINTS][2] = {
    {0.33f, -121.13467f},      {0.66f, -217.74011f}, {0.99888545f, -254.97467f}, {1.33f, -250.59221f},
    {1.66f, -193.38156f},      {2.0f, -63.029514f},  {2.33f, 110.8042f},         {2.66f, 307.46771f},
    {3.0f, 496.44952f},        {3.33f, 689.65009f},  {3.66f, 820.53339f},        {4.0f, 849.39221f},
};
// Same layout as the first curve, but the dip is shallow, -34.63 at 0.66, and the values are
// positive from 1.0 on.
static const float k_jump_b[CAMERA_JUMP_POINTS][2] = {
    {0.33f, -22.06366f},       {0.66f, -34.630375f},      {1.0f, 13.823331f},        {1.3290001f, 92.12851f},
    {1.6595f, 213.19124f},     {2.0000672f, 383.46198f},  {2.3337116f, 624.28302f},  {2.6603857f, 813.08209f},
    {3.0f, 977.65869f},        {3.33f, 1070.9467f},       {3.6596754f, 1104.7699f},  {4.0f, 1131.4308f},
};

// Field by field, so the bytes between them stay as the clear left them.
static void shake(CameraShakeKind* k, float base, float spread, float scale, float range, uint8_t distance) {
  k->base_period = base;
  k->period_spread = spread;
  k->strength_scale = scale;
  k->range = range;
  k->distance_flag = distance;
}

// The 37 values are matched to the fields by position, so a field added or moved in CameraProfile
// shifts the numbers after it without a compile error if the types still fit. The reset values run
// height, forward, down here, while the follow block holds the same three as forward, down,
// height. The last three values are the jump words.
static void middle_profile(CameraProfile* p) {
  *p = CameraProfile{0,          0,          0,          300.92493f, 11.549837f, 76.68663f,  10.755208f, 1.7668397f,
                     0.92397803f, 0.90741497f, 11.678784f, 31.225603f, 11.392387f, 9.3346901f, 0.97839177f, 0,
                     0.95990783f, 1,          0.95f,      31.102574f, 0.37469128f, 12.332657f, 10.589058f, 0.92419082f,
                     61.687962f, 559.74402f, 300,        1.5269116f, 146.389f,   600,        300,        100,
                     0.92642629f, 0.84256876f, 1.8110173f, 0.13641450f, 0.85366827f};
}

// Every other profile starts as the middle one without its three jump words (the kind-2
// profile takes it whole) and then gets its own words.
static void copy_middle(CameraProfile* to, const CameraProfile* middle, int whole) {
  // Leaving out three floats copies 136 of the 148 bytes, which works because the jump words are
  // the last fields of the profile. They must stay last, or a partial copy would skip other
  // fields.
  memcpy(to, middle, whole ? sizeof *to : sizeof *to - 3 * sizeof(float));
}

void camera_tuning_defaults(CameraTuning* t) {
  // Clears the published curve pointers and flags at the end as well, so running this on a record
  // in use drops its published curves. It also supplies the zeros for words that no line below
  // sets.
  memset(t, 0, sizeof *t);
  t->follow = CameraFollowBlock{k_slopes,   {16.140757f, 6.6548877f}, {0.92642629f, 0.84256876f}, 559.74402f, 300,
                                61.687962f, 0.988f,                   250,                         0.96f,      37,
                                150,        1500,                     0.8f,                        1.0f};
  t->mode2 = CameraModeBlock2{
      k_slopes, {16.140757f, 6.6548877f, 559.74402f, 300, 61.687962f, 0.92642629f, 0.84256876f, 1500, -100, 600, 1.0f}};
  // Seven of the twelve values are given; the other five become 0 through the aggregate
  // initialisation.
  t->mode3 = CameraModeBlock3{k_slopes, {100, 700, 220, 0.05f, 0.05f, 53.241573f, 214.39911f}};
  // Five of the fifteen floats are given and the rest become 0; all twelve integers are given.
  t->mode4 = CameraModeBlock4{k_slopes,
                              {-3, -27, 126, -0.9977051f, 0.99245083f},
                              {-37, -33, -33, 9, -33, 0, 9, 0, 1, -41, 0, -33}};
  t->tuning_flags = 0;
  // Kind 0 alone has a positive range and a clear distance flag. The other four pair a range of -1
  // with the flag set, and kinds 1 to 3 differ only in strength.
  shake(&t->shakes[0], 0.05f, 0.01f, 0.4f, 20000, 0);
  shake(&t->shakes[1], 0.02f, 0.01366f, 0.07f, -1, 1);
  shake(&t->shakes[2], 0.02f, 0.01366f, 0.08f, -1, 1);
  shake(&t->shakes[3], 0.02f, 0.01366f, 0.09f, -1, 1);
  shake(&t->shakes[4], 0.1f, 0.03f, 1.4f, -1, 1);
  t->chase_slopes = k_slopes;
  t->angle_dead_zone = 0.19082478f;
  t->angle_full = 0.39660302f;
  t->fast_rate = 0.95552659f;
  t->slow_rate = 0.99499065f;
  t->recovery_time = 2.0036807f;
  t->drift5_goal = 0;
  t->drift5_rate = 0.98f;
  t->drift_rate = 0.96f;
  memcpy(t->jump_a, k_jump_a, sizeof t->jump_a);
  memcpy(t->jump_b, k_jump_b, sizeof t->jump_b);
  t->jump_ramp_time = 2.4947209f;

  CameraProfile* p = t->profiles;
  // Has to be filled before the copies below, which read it through m.
  middle_profile(&p[CAMERA_PROFILE_MIDDLE]);
  const CameraProfile* m = &p[CAMERA_PROFILE_MIDDLE];

  CameraProfile* n = &p[CAMERA_PROFILE_NEAR];
  // The jump words are still 0 after this partial copy, so the three jump lines that end this
  // block are required. The same holds for the far, orbit and ring profiles.
  copy_middle(n, m, 0);
  n->distance_base = 222.84578f;
  n->distance_speed_gain = 5.9163952f;
  n->charge_distance_gain = 5.25f;
  n->height_speed_gain = 5.7487421f;
  n->height_base = 27.034973f;
  n->height_charge_gain = 8.8203497f;
  n->height_steer_gain = 7.9984779f;
  n->zoom_scale = 0.96517938f;
  n->lift_base = 57.041004f;
  n->lift_speed_gain = 1.5521312f;
  n->lift_steer_gain = 10.378138f;
  n->lift_charge_gain = 10.066483f;
  n->end_a = 120.85977f;
  n->jump_amp_takeoff = 1.840967f;
  n->jump_amp_scale = 0.094935819f;
  n->jump_damping = 0.85465902f;

  CameraProfile* f = &p[CAMERA_PROFILE_FAR];
  // The speed gain of the distance is not overwritten below, so it stays at the middle profile's
  // 11.549837.
  copy_middle(f, m, 0);
  f->distance_base = 505.79815f;
  f->charge_distance_gain = 11.381945f;
  f->height_speed_gain = 13.021197f;
  f->height_base = 98.847763f;
  f->height_charge_gain = 12.293619f;
  f->height_steer_gain = 13.0583f;
  f->zoom_scale = 0.96534801f;
  f->lift_base = 50.027031f;
  f->lift_speed_gain = 2.5781052f;
  f->lift_steer_gain = 13.977444f;
  f->lift_charge_gain = 10.748768f;
  f->end_a = 167.94658f;
  f->jump_amp_takeoff = 1.8786271f;
  f->jump_amp_scale = 0.10213389f;
  f->jump_damping = 0.85999113f;

  CameraProfile* o = &p[CAMERA_PROFILE_ORBIT];
  copy_middle(o, m, 0);
  o->mode_param_a = 0.29444468f;
  o->mode_param_b = 0.65218884f;
  o->distance_base = 555.08441f;
  o->charge_distance_gain = 307.05496f;
  o->height_speed_gain = 12.331472f;
  o->height_base = 84.090965f;
  o->height_charge_gain = 38.643223f;
  o->height_steer_gain = 93.629349f;
  o->zoom_scale = 0.85670286f;
  o->lift_base = -8.7305107f;
  o->lift_speed_gain = 64.151985f;
  o->lift_steer_gain = 58.114906f;
  o->lift_charge_gain = 5.9314246f;
  o->end_a = 200.33115f;
  o->jump_amp_takeoff = 1.8786271f;
  o->jump_amp_scale = 0.34134337f;
  o->jump_damping = 0.86729145f;

  CameraProfile* r = &p[CAMERA_PROFILE_RING];
  copy_middle(r, m, 0);
  // Near, middle, far and orbit keep kind 0; ring is 1 and space is 2.
  r->kind = 1;
  r->distance_base = 356.42517f;
  r->distance_speed_gain = 0;
  r->charge_distance_gain = 0;
  r->charge_distance_decay = 1.6834967f;
  r->height_speed_gain = 0;
  r->height_base = -168.60406f;
  r->height_charge_gain = 0;
  r->height_steer_gain = 0;
  r->zoom_scale = 0.97097498f;
  r->lift_base = -0.24752352f;
  r->lift_speed_gain = 0.0086035496f;
  r->lift_steer_gain = 0.12915412f;
  r->lift_charge_gain = 0.22476253f;
  r->reset_height = 0;
  r->end_a = 0;
  r->jump_amp_takeoff = 1.8786271f;
  r->jump_amp_scale = 0.19890091f;
  r->jump_damping = 0.86729145f;

  CameraProfile* sp = &p[CAMERA_PROFILE_SPACE];
  // A whole copy, so the jump words keep the middle profile's values and none are set below.
  copy_middle(sp, m, 1);
  sp->kind = 2;
  sp->mode_param_a = 0.13458502f;
  sp->mode_param_b = 1.766399f;
  sp->distance_base = 193.19983f;
  sp->distance_speed_gain = 0;
  sp->charge_distance_gain = 0;
  sp->height_speed_gain = 0;
  sp->height_base = 1.2432045f;
  sp->height_charge_gain = 0;
  sp->height_steer_gain = 0;
  sp->zoom_scale = 0.9927758f;
  sp->lift_base = 0.72122616f;
  sp->lift_speed_gain = 0.0108226f;
  sp->lift_steer_gain = 0.22186217f;
  sp->lift_charge_gain = 0.54256654f;
  sp->reset_height = 0;

  // The array length must match mode_values, because the copy size is taken from this local array.
  const float values[15] = {13.495581f, 100.05f,    10.633209f, 50,         2.3602667f,  180.19183f, 188.07303f, 775.45801f,
                            0.86013752f, 0.9916904f, -0.5597707f, 216.23183f, 6.135241f, 0,          294.93588f};
  memcpy(t->mode_values, values, sizeof values);
  const float launch[7] = {0.063972592f, 0.30785251f, 0.5528385f, 0.6577425f, 0.72887361f, 0.82708687f, 0.94143844f};
  memcpy(t->launch_curve, launch, sizeof launch);
  t->direction_gain_p = 0.011394524f;
  t->direction_gain_i = 0;
  t->direction_gain_d = 0.0012785085f;
  // The same number as the middle profile's height_rate_copy, stored separately.
  t->height_rate = 0.97839177f;
  t->end_rate_1 = 0.97069818f;
  t->end_rate_2 = 0.98f;
  t->end3_a = 15;
  t->end3_b = 1.5f;
  t->end3_c = 1.5f;
  // Equal to the two pitch lag limits of the follow block, and likewise in degrees.
  t->chase_lag_limit_a = 16.140757f;
  t->chase_lag_limit_b = 6.6548877f;
  t->default_shot[0] = 61;
  t->default_shot[1] = 61;
  t->default_fov = 0.78539819f;
}
