/*
 * Checks the default camera tuning against a second, hand-kept copy of its numbers. Each test
 * fills a fresh record with junk, lets camera_tuning_defaults write it, and compares the result
 * word by word. The profile and run tables drive parameterised tests, one per row, which find
 * their values by word index or byte offset, so they pin the record's layout as well as its
 * contents. The remaining tests cover the integers, shakes and jump curves, the zeroing of
 * everything unlisted, and the words in which the first two profiles differ.
 */
#include "scene/camera/camera_tuning.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

// The tuning's tables as published, kept apart from the code that writes them.
struct ProfileRow {
  // Index of a four-byte word inside one profile, so word 3 is read at byte 12. Word 0 is the kind
  // and is checked separately.
  int word;
  // Also serves as the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* field;
  float v[6];  // '<', '=', '>', codes 9 and 10, codes 18..25, code ' '
};
// Column p belongs to profiles[p]. In the first row 0.29444468 is thus expected at byte 4 of
// profiles[3], and plain 0 at byte 4 of the first three. Moving a field in the profile means
// changing its word number here.
const ProfileRow k_profile_rows[] = {
    {1, "mode_param_a", {0, 0, 0, 0.29444468f, 0, 0.13458502f}},
    {2, "mode_param_b", {0, 0, 0, 0.65218884f, 0, 1.766399f}},
    {3, "distance_base", {222.84578f, 300.92493f, 505.79815f, 555.08441f, 356.42517f, 193.19983f}},
    {4, "distance_speed_gain", {5.9163952f, 11.549837f, 11.549837f, 11.549837f, 0, 0}},
    {5, "distance_speed_floor", {76.68663f, 76.68663f, 76.68663f, 76.68663f, 76.68663f, 76.68663f}},
    {6, "charge_distance_gain", {5.25f, 10.755208f, 11.381945f, 307.05496f, 0, 0}},
    {7, "charge_distance_decay", {1.7668397f, 1.7668397f, 1.7668397f, 1.7668397f, 1.6834967f, 1.7668397f}},
    {8, "distance_rate_grow", {0.92397803f, 0.92397803f, 0.92397803f, 0.92397803f, 0.92397803f, 0.92397803f}},
    {9, "distance_rate_shrink", {0.90741497f, 0.90741497f, 0.90741497f, 0.90741497f, 0.90741497f, 0.90741497f}},
    {10, "height_speed_gain", {5.7487421f, 11.678784f, 13.021197f, 12.331472f, 0, 0}},
    {11, "height_base", {27.034973f, 31.225603f, 98.847763f, 84.090965f, -168.60406f, 1.2432045f}},
    {12, "height_charge_gain", {8.8203497f, 11.392387f, 12.293619f, 38.643223f, 0, 0}},
    {13, "height_steer_gain", {7.9984779f, 9.3346901f, 13.0583f, 93.629349f, 0, 0}},
    {14, "height_rate_copy", {0.97839177f, 0.97839177f, 0.97839177f, 0.97839177f, 0.97839177f, 0.97839177f}},
    {15, "zoom_speed_gain", {0, 0, 0, 0, 0, 0}},
    {16, "zoom_scale", {0.96517938f, 0.95990783f, 0.96534801f, 0.85670286f, 0.97097498f, 0.9927758f}},
    {17, "zoom_charge_gain", {1, 1, 1, 1, 1, 1}},
    {18, "zoom_rate", {0.95f, 0.95f, 0.95f, 0.95f, 0.95f, 0.95f}},
    {19, "lift_base", {57.041004f, 31.102574f, 50.027031f, -8.7305107f, -0.24752352f, 0.72122616f}},
    {20, "lift_speed_gain", {1.5521312f, 0.37469128f, 2.5781052f, 64.151985f, 0.0086035496f, 0.0108226f}},
    {21, "lift_steer_gain", {10.378138f, 12.332657f, 13.977444f, 58.114906f, 0.12915412f, 0.22186217f}},
    {22, "lift_charge_gain", {10.066483f, 10.589058f, 10.748768f, 5.9314246f, 0.22476253f, 0.54256654f}},
    {23, "lift_rate", {0.92419082f, 0.92419082f, 0.92419082f, 0.92419082f, 0.92419082f, 0.92419082f}},
    {24, "reset_height", {61.687962f, 61.687962f, 61.687962f, 61.687962f, 0, 0}},
    {25, "reset_forward", {559.74402f, 559.74402f, 559.74402f, 559.74402f, 559.74402f, 559.74402f}},
    {26, "reset_down", {300, 300, 300, 300, 300, 300}},
    {27, "launch_return_time", {1.5269116f, 1.5269116f, 1.5269116f, 1.5269116f, 1.5269116f, 1.5269116f}},
    {28, "end_a", {120.85977f, 146.389f, 167.94658f, 200.33115f, 0, 146.389f}},
    {29, "end_b", {600, 600, 600, 600, 600, 600}},
    {30, "end_c", {300, 300, 300, 300, 300, 300}},
    {31, "end_d", {100, 100, 100, 100, 100, 100}},
    {32, "pitch_rate_a", {0.92642629f, 0.92642629f, 0.92642629f, 0.92642629f, 0.92642629f, 0.92642629f}},
    {33, "pitch_rate_b", {0.84256876f, 0.84256876f, 0.84256876f, 0.84256876f, 0.84256876f, 0.84256876f}},
    {34, "jump_amp_takeoff", {1.840967f, 1.8110173f, 1.8786271f, 1.8786271f, 1.8786271f, 1.8110173f}},
    {35, "jump_amp_scale", {0.094935819f, 0.13641450f, 0.10213389f, 0.34134337f, 0.19890091f, 0.13641450f}},
    {36, "jump_damping", {0.85465902f, 0.85366827f, 0.85999113f, 0.86729145f, 0.86729145f, 0.85366827f}},
};

// The other tables as runs of words from a field onward.
struct RunRow {
  const char* name;
  // Where the run begins, in bytes from the start of the whole tuning record.
  size_t offset;
  // Compared at consecutive four-byte steps, so a field inserted into a block shifts every later
  // word and fails the row.
  std::vector<float> words;
};
// The eight values that open five of the runs below. An error here shows up in all five rows at
// once.
const float S[8] = {0.27136135f, 0.9f, 0.29420722f, 0.85139298f, 0.85f, 0.97f, 0.1f, 0.6f};
// Puts the shared eight in front of a block's own values: the follow block's 15 become a run of 23
// words, with its first own value at word 8.
std::vector<float> slopes_then(std::vector<float> rest) {
  std::vector<float> v(S, S + 8);
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}
// Zeros at the end of a run are expectations too and should not be trimmed.
const RunRow k_runs[] = {
    {"follow block", offsetof(CameraTuning, follow),
     slopes_then({16.140757f, 6.6548877f, 0.92642629f, 0.84256876f, 559.74402f, 300, 61.687962f, 0.988f, 250, 0.96f,
                  37, 150, 1500, 0.8f, 1.0f})},
    {"mode block 2", offsetof(CameraTuning, mode2),
     slopes_then({16.140757f, 6.6548877f, 559.74402f, 300, 61.687962f, 0.92642629f, 0.84256876f, 1500, -100, 600,
                  1.0f})},
    {"mode block 3", offsetof(CameraTuning, mode3),
     slopes_then({100, 700, 220, 0.05f, 0.05f, 53.241573f, 214.39911f, 0, 0, 0, 0, 0})},
    {"mode block 4", offsetof(CameraTuning, mode4),
     slopes_then({-3, -27, 126, -0.9977051f, 0.99245083f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    {"chase slopes and gates", offsetof(CameraTuning, chase_slopes),
     slopes_then({0.19082478f, 0.39660302f, 0.95552659f, 0.99499065f, 2.0036807f, 0, 0.98f, 0.96f})},
    {"jump ramp", offsetof(CameraTuning, jump_ramp_time), {2.4947209f}},
    {"mode values", offsetof(CameraTuning, mode_values),
     {13.495581f, 100.05f, 10.633209f, 50, 2.3602667f, 180.19183f, 188.07303f, 775.45801f, 0.86013752f, 0.9916904f,
      -0.5597707f, 216.23183f, 6.135241f, 0, 294.93588f}},
    {"launch curve and after", offsetof(CameraTuning, launch_curve),
     {0.063972592f, 0.30785251f, 0.5528385f, 0.6577425f, 0.72887361f, 0.82708687f, 0.94143844f, 0.011394524f, 0,
      0.0012785085f, 0.97839177f, 0.97069818f, 0.98f, 15, 1.5f, 1.5f, 16.140757f, 6.6548877f}},
    {"default fov", offsetof(CameraTuning, default_fov), {0.78539819f}},
};

// The first two columns are a point of jump_a, the last two the matching point of jump_b. The two
// curves keep their own first value: the third row has 0.99888545 for one and 1.0 for the other.
const float k_jump[12][4] = {
    {0.33f, -121.13467f, 0.33f, -22.06366f},          {0.66f, -217.74011f, 0.66f, -34.630375f},
    {0.99888545f, -254.97467f, 1.0f, 13.823331f},     {1.33f, -250.59221f, 1.3290001f, 92.12851f},
    {1.66f, -193.38156f, 1.6595f, 213.19124f},        {2.0f, -63.029514f, 2.0000672f, 383.46198f},
    {2.33f, 110.8042f, 2.3337116f, 624.28302f},       {2.66f, 307.46771f, 2.6603857f, 813.08209f},
    {3.0f, 496.44952f, 3.0f, 977.65869f},             {3.33f, 689.65009f, 3.33f, 1070.9467f},
    {3.66f, 820.53339f, 3.6596754f, 1104.7699f},      {4.0f, 849.39221f, 4.0f, 1131.4308f},
};

// Takes a byte offset, not a word index. The copy reads floats, integers and padding alike without
// breaking the aliasing rules.
uint32_t word_of(const void* base, size_t byte) {
  uint32_t w;
  memcpy(&w, (const uint8_t*)base + byte, sizeof w);
  return w;
}
// Comparing bits demands the exact float: a last-digit difference fails, and so does -0.0 where
// 0.0 is listed.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// A record filled over junk, so that a field the defaults forget shows 0xA5A5A5A5 instead of
// passing as zero by luck.
struct Tuned {
  CameraTuning t;
  Tuned() {
    memset(&t, 0xA5, sizeof t);  // every word not written must still come out 0
    camera_tuning_defaults(&t);
  }
};

class CameraProfileRow : public testing::TestWithParam<ProfileRow> {};
TEST_P(CameraProfileRow, MatchesTheTable) {
  Tuned d;
  const ProfileRow& r = GetParam();
  for (int p = 0; p < 6; p++) {
    EXPECT_EQ(bits(r.v[p]), word_of(&d.t.profiles[p], r.word * 4u)) << r.field << " profile " << p;
  }
}
// The last argument names each test after its field, so a failure says which one is wrong.
INSTANTIATE_TEST_SUITE_P(CameraTuning, CameraProfileRow, testing::ValuesIn(k_profile_rows),
                         [](const testing::TestParamInfo<ProfileRow>& i) { return std::string(i.param.field); });

class CameraTuningRun : public testing::TestWithParam<RunRow> {};
TEST_P(CameraTuningRun, MatchesTheTable) {
  Tuned d;
  const RunRow& r = GetParam();
  for (size_t i = 0; i < r.words.size(); i++) {
    EXPECT_EQ(bits(r.words[i]), word_of(&d.t, r.offset + 4 * i)) << r.name << " word " << i;
  }
}
// No name function here: row names such as "follow block" contain spaces, which test names may
// not, so the rows are numbered and the name appears in the failure text.
INSTANTIATE_TEST_SUITE_P(CameraTuning, CameraTuningRun, testing::ValuesIn(k_runs));

TEST(CameraTuning, KindsIntsShakesJumpsAndShots) {
  Tuned d;
  // The first four profiles share kind 0; the fifth and sixth have 1 and 2.
  const int32_t kinds[6] = {0, 0, 0, 0, 1, 2};
  for (int p = 0; p < 6; p++) EXPECT_EQ(kinds[p], d.t.profiles[p].kind) << p;
  const int32_t ints[12] = {-37, -33, -33, 9, -33, 0, 9, 0, 1, -41, 0, -33};
  // Compares all twelve integers as one block of 48 bytes, so their order counts too.
  EXPECT_EQ(0, memcmp(ints, d.t.mode4.ints, sizeof ints));
  EXPECT_EQ(0, d.t.tuning_flags);
  // Columns are base period, period spread, strength scale, range and distance flag. The flag is
  // kept as a float only to fit the table and is cast back to a byte below.
  const float shakes[5][5] = {{0.05f, 0.01f, 0.4f, 20000, 0},
                              {0.02f, 0.01366f, 0.07f, -1, 1},
                              {0.02f, 0.01366f, 0.08f, -1, 1},
                              {0.02f, 0.01366f, 0.09f, -1, 1},
                              {0.1f, 0.03f, 1.4f, -1, 1}};
  for (int k = 0; k < 5; k++) {
    const CameraShakeKind& s = d.t.shakes[k];
    EXPECT_EQ(bits(shakes[k][0]), bits(s.base_period)) << k;
    EXPECT_EQ(bits(shakes[k][1]), bits(s.period_spread)) << k;
    EXPECT_EQ(bits(shakes[k][2]), bits(s.strength_scale)) << k;
    EXPECT_EQ(bits(shakes[k][3]), bits(s.range)) << k;
    EXPECT_EQ((uint8_t)shakes[k][4], s.distance_flag) << k;
  }
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(bits(k_jump[i][0]), bits(d.t.jump_a[i][0])) << i;
    EXPECT_EQ(bits(k_jump[i][1]), bits(d.t.jump_a[i][1])) << i;
    EXPECT_EQ(bits(k_jump[i][2]), bits(d.t.jump_b[i][0])) << i;
    EXPECT_EQ(bits(k_jump[i][3]), bits(d.t.jump_b[i][1])) << i;
  }
  EXPECT_EQ(61, d.t.default_shot[0]);
  EXPECT_EQ(61, d.t.default_shot[1]);
  // The defaults publish nothing: the pointers are null and both published marks are 0 until other
  // code sets them.
  EXPECT_EQ(nullptr, d.t.published_jump_a);
  EXPECT_EQ(nullptr, d.t.published_jump_b);
  EXPECT_EQ(nullptr, d.t.published_launch);
  EXPECT_EQ(0u, d.t.jump_published);
  EXPECT_EQ(0u, d.t.launch_published);
}

// Everything outside the listed values is cleared, padding included, so the record reads
// the same wherever it was filled.
TEST(CameraTuning, UnlistedBytesAreZero) {
  Tuned a;
  CameraTuning b;
  memset(&b, 0, sizeof b);
  camera_tuning_defaults(&b);
  // One record began as 0xA5 bytes and the other as zeros, so they can match only if the defaults
  // write every byte, padding included.
  EXPECT_EQ(0, memcmp(&a.t, &b, sizeof b));
  EXPECT_EQ(0u, word_of(&a.t, offsetof(CameraTuning, tuning_flags)));
  // Four floats put the flag byte at offset 16. On a little-endian machine the shift drops it and
  // leaves the three padding bytes: a clean word 0x00000001 gives 0, while leftover junk
  // 0xA5A5A501 would give 0xA5A5A5.
  for (int k = 0; k < 5; k++) EXPECT_EQ(0u, word_of(&a.t.shakes[k], 16) >> 8) << k;
}

TEST(CameraTuning, NearAndMiddleProfilesDifferInTheTablesWords) {
  Tuned d;
  // Must stay in ascending order, because the loop below collects the words that way.
  const int differing[] = {3, 4, 6, 10, 11, 12, 13, 16, 19, 20, 21, 22, 28, 34, 35, 36};
  std::vector<int> seen;
  // Word 0 for the kind plus the 36 listed fields.
  for (int w = 0; w < 37; w++) {
    if (word_of(&d.t.profiles[0], w * 4u) != word_of(&d.t.profiles[1], w * 4u)) seen.push_back(w);
  }
  // Comparing whole lists catches both a word that should differ and does not, and one that
  // differs without being listed.
  EXPECT_EQ(std::vector<int>(differing, differing + 16), seen);
}

}  // namespace
