// Edge cases of the primitives, the store rule, the NaN rules, the compares and the
// conversions, bit for bit with their flags.
#include <float.h>

#include <thread>

#include "tests/host/float/x87_table_support.h"

namespace {

// Short names for the flag columns of the tables below. PE often stands beside OE or UE, because a
// result that overflows or underflows in a store has also lost bits, while an exact denormal such
// as 2^-149 raises neither UE nor PE.
const uint32_t PE = X87_FLAG_INEXACT, UE = X87_FLAG_UNDERFLOW, OE = X87_FLAG_OVERFLOW,
               IE = X87_FLAG_INVALID, ZE = X87_FLAG_DIVZERO;

// Payloads are compared without the sign: the fraction here starts 0xABCDE, that of kRegNanB
// 0x81234, so this one wins in either operand order. The low 29 bits are zero in all four register
// NaNs, so each fits a float and a store drops no payload bits.
const uint64_t kRegNanA = 0x7FFABCDEE0000000ull;  // quiet, larger payload
// As a float this is 0xFFC091A0: the fraction 0x8123400000000 shifted right by 29 gives 0x4091A0,
// under the same sign and an all-ones exponent. The store row expects exactly that.
const uint64_t kRegNanB = 0xFFF8123400000000ull;  // quiet, negative, smaller payload
// Same payload as kRegNanNeg, with only the sign different, so the equal-payload rows can be
// decided by nothing but the sign.
const uint64_t kRegNanPos = 0x7FF9000020000000ull;
const uint64_t kRegNanNeg = 0xFFF9000020000000ull;
// Signalling because the top fraction bit, 0x00400000, is clear. Quieting sets that bit and keeps
// the rest, which is how the reload row gets 0x7FC00001.
const uint32_t kSnan = 0x7F800001u;
const uint32_t kQnan = 0x7FC00000u;

// A register value has 24 significant bits but a wider exponent than a float, so FLT_MAX * 2 is
// finite until its store, and a further * 0.25 brings it back in range with no flag. Ties go to
// even: near 1 the spacing is 2^-23, so 1 + 2^-24 falls back to 1; in denormal steps 0.5 becomes 0
// and 1.5 becomes 2. (2^23 - 0.5) * 2^-149 still underflows although it stores as the smallest
// normal, since at full 24-bit precision it stays below 2^-126.
const X87Row kPrimitiveRows[] = {
    {"1 + 2^-24 ties to even", RUN(b64(x87_add_f32(1.0, 0x1p-24f))), b64(1.0), PE, 0},
    {"1 + 3*2^-25 rounds up", RUN(b64(x87_add_f32(1.0, 0x3p-25f))), b64(1.0 + 0x1p-23), PE, 0},
    {"3 * 5592405.5 rounds to 2^24", RUN(b64(x87_mul_f32_f32(3.0f, 5592405.5f))), b64(16777216.0), PE, 0},
    {"an exact product raises nothing", RUN(b64(x87_mul_f32_f32(3.0f, 5.0f))), b64(15.0), 0, 0},
    {"largest float * 2 stays finite", RUN(b64(x87_mul_f32(FLT_MAX, 2.0f))), b64(2.0 * FLT_MAX), 0, 0},
    {"its store overflows", RUN(b32(x87_store_f32(x87_mul_f32(FLT_MAX, 2.0f)))), 0x7F800000u, OE | PE, 0},
    {"largest * 2 * 0.25 stores exactly",
     RUN(b32(x87_store_f32(x87_mul_f32(x87_mul_f32(FLT_MAX, 2.0f), 0.25f)))), b32(FLT_MAX / 2), 0, 0},
    {"-(2^129) stores as -infinity", RUN(b32(x87_store_f32(-p2(129)))), 0xFF800000u, OE | PE, 0},
    {"store 0.5 * 2^-149 ties to +0", RUN(b32(x87_store_f32(p2(-150)))), 0u, UE | PE, 0},
    {"store 0.75 * 2^-149 gives the smallest denormal", RUN(b32(x87_store_f32(0.75 * p2(-149)))), 1u, UE | PE, 0},
    {"store 2^-149 is exact", RUN(b32(x87_store_f32(p2(-149)))), 1u, 0, 0},
    {"store -3 * 2^-149 is exact", RUN(b32(x87_store_f32(-3 * p2(-149)))), 0x80000003u, 0, 0},
    {"store (2^23 - 0.5) * 2^-149 gives the smallest normal",
     RUN(b32(x87_store_f32((0x1p23 - 0.5) * p2(-149)))), 0x00800000u, UE | PE, 0},
    {"store 1.5 * 2^-149 ties up to 2", RUN(b32(x87_store_f32(1.5 * p2(-149)))), 2u, UE | PE, 0},
    {"store 2^-170 underflows to zero", RUN(b32(x87_store_f32(-p2(-170)))), 0x80000000u, UE | PE, 0},
    {"store -0", RUN(b32(x87_store_f32(-0.0))), 0x80000000u, 0, 0},
    {"store a register NaN keeps sign and payload", RUN(b32(x87_store_f32(f64(kRegNanB)))), 0xFFC091A0u, 0, 0},
    {"store a directly converted binary64 truncates",
     RUN(b32(x87_store_f32((double)16777217))), b32(16777216.0f), 0, 0},
    {"register NaN with a signalling float NaN keeps the register",
     RUN(b64(x87_add_f32(f64(kRegNanB), f32(kSnan)))), kRegNanB, 0, IE},
    {"reversed form: register NaN still wins over the signalling float",
     RUN(b64(x87_subr_f32(f64(kRegNanB), f32(0x7FBFFFFFu)))), kRegNanB, 0, IE},
    {"signalling float with a number gives it quiet",
     RUN(b64(x87_mul_f32(2.0, f32(0xFFA00000u)))), 0xFFFC000000000000ull, 0, IE},
    {"two quiet NaNs: the larger payload", RUN(b64(x87_mul(f64(kRegNanB), f64(kRegNanA)))), kRegNanA, 0, 0},
    {"larger payload against a quiet float NaN",
     RUN(b64(x87_div_f32(f64(kRegNanB), f32(0x7FE00000u)))), 0x7FFC000000000000ull, 0, 0},
    {"equal payloads: the positive one (first)", RUN(b64(x87_add(f64(kRegNanPos), f64(kRegNanNeg)))), kRegNanPos, 0, 0},
    {"equal payloads: the positive one (second)", RUN(b64(x87_sub(f64(kRegNanNeg), f64(kRegNanPos)))), kRegNanPos, 0, 0},
    {"load and store of a signalling NaN sets the quiet bit",
     RUN(b32(x87_store_f32(x87_load_f32(f32(0xFF812345u))))), 0xFFC12345u, 0, IE},
    {"reload of a signalling NaN", RUN(b32(x87_reload_f32(f32(kSnan)))), 0x7FC00001u, 0, IE},
    {"sqrt of -4 is the default NaN", RUN(b64(x87_sqrt(-4.0))), X87_F64_DEFAULT_NAN, 0, IE},
    {"sqrt of -0", RUN(b64(x87_sqrt(-0.0))), b64(-0.0), 0, 0},
    {"sqrt of +infinity", RUN(b64(x87_sqrt(__builtin_inf()))), X87_F64_INF, 0, 0},
    {"sqrt of 2 rounds", RUN(b32(x87_sqrt_f32(2.0f))), b32(1.41421354f), PE, PE},
    {"0/0 stores as the negative quiet NaN", RUN(b32(x87_store_f32(x87_div(0.0, 0.0)))), 0xFFC00000u, 0, IE},
    {"infinity - infinity", RUN(b64(x87_sub_f32(__builtin_inf(), __builtin_inff()))), X87_F64_DEFAULT_NAN, 0, IE},
    {"-1 / +0 is -infinity", RUN(b64(x87_div_f32(-1.0, 0.0f))), 0xFFF0000000000000ull, 0, ZE},
    {"1 / -0 reversed", RUN(b64(x87_divr_f32(-0.0, 1.0f))), 0xFFF0000000000000ull, 0, ZE},
    {"add then store", RUN(b32(x87_add_f32_store(1.0, 0x1p-23f))), b32(1.0f + 0x1p-23f), 0, 0},
    {"divide then store", RUN(b32(x87_div_f32_store(1.0, 3.0f))), b32(1.0f / 3.0f), PE, PE},
};

TEST(X87Primitives, EdgeCases) { X87_ROWS(kPrimitiveRows); }

// The compare result is a code: 0 less, 1 equal, 2 greater, 3 unordered. x87_compare raises
// invalid even for a quiet NaN, while x87_equal_f32 answers 0 without a flag even for a signalling
// one. The sum row shows that the sum is not narrowed first: FLT_MAX + FLT_MAX is below infinity
// and gives 0, where a stored sum would be infinity and give 1.
const X87Row kCompareRows[] = {
    {"+0 equals -0", RUN(x87_compare_f32(0.0f, -0.0f)), 1, 0, 0},
    {"1 against NaN", RUN(x87_compare_f32(1.0f, f32(kQnan))), 3, IE, 0},
    {"two quiet NaNs", RUN(x87_compare_f32(f32(kQnan), f32(kQnan))), 3, IE, 0},
    {"signalling NaN", RUN(x87_compare_f32(f32(kSnan), 1.0f)), 3, IE, 0},
    {"less", RUN(x87_compare_f32(-2.0f, 1.0f)), 0, 0, 0},
    {"greater", RUN(x87_compare(p2(200), p2(199))), 2, 0, 0},
    {"register NaN", RUN(x87_compare(1.0, f64(kRegNanA))), 3, IE, 0},
    {"NaN never equal", RUN(x87_equal_f32(f32(kQnan), f32(kQnan))), 0, 0, 0},
    {"signalling NaN equal raises nothing", RUN(x87_equal_f32(f32(kSnan), f32(kSnan))), 0, 0, 0},
    {"+0 equal -0", RUN(x87_equal_f32(0.0f, -0.0f)), 1, 0, 0},
    {"1 equal 1", RUN(x87_equal_f32(1.0f, 1.0f)), 1, 0, 0},
    {"unstored sum of two largest below infinity",
     RUN(x87_compare_sum_f32(FLT_MAX, FLT_MAX, __builtin_inff())), 0, 0, 0},
    {"difference compare", RUN(x87_compare_diff_f32(3.0f, 1.0f, 2.0f)), 1, 0, 0},
};

TEST(X87Compare, EdgeCases) { X87_ROWS(kCompareRows); }

// Rounding goes to the nearest even integer and keeps the sign of zero: 0.5 gives 0, 2.5 gives 2,
// -0.5 gives -0. The to_int forms truncate after a store to float, so 2^-150 underflows in the
// store before it becomes 0, and -2^200 turns into -infinity and then the indefinite value.
// Integers are 64 bits wide: 3e9 fits, but its low 32 bits read as -1294967296. The modulo keeps
// the dividend's sign: 5 * -3 = -15 gives -7.
const X87Row kConversionRows[] = {
    {"round 0.5", RUN(b64(x87_round_f32(0.5f))), b64(0.0), PE, 0},
    {"round 1.5", RUN(b64(x87_round_f32(1.5f))), b64(2.0), PE, 0},
    {"round 2.5", RUN(b64(x87_round_f32(2.5f))), b64(2.0), PE, 0},
    {"round -0.5", RUN(b64(x87_round_f32(-0.5f))), b64(-0.0), PE, 0},
    {"round -0.7", RUN(b64(x87_round_f32(-0.7f))), b64(-1.0), PE, 0},
    {"round 0.3", RUN(b64(x87_round_f32(0.3f))), b64(0.0), PE, 0},
    {"round 3", RUN(b64(x87_round_f32(3.0f))), b64(3.0), 0, 0},
    {"round 8388609", RUN(b64(x87_round_f32(8388609.0f))), b64(8388609.0), 0, 0},
    {"round 8388607.5", RUN(b64(x87_round_f32(8388607.5f))), b64(8388608.0), PE, 0},
    {"round -infinity", RUN(b64(x87_round_f32(-__builtin_inff()))), 0xFFF0000000000000ull, 0, 0},
    {"floor -0.3", RUN(b32(x87_floor_f32(-0.3f))), b32(-1.0f), PE, 0},
    {"floor 0.5", RUN(b32(x87_floor_f32(0.5f))), b32(0.0f), PE, 0},
    {"floor 2.5", RUN(b32(x87_floor_f32(2.5f))), b32(2.0f), PE, 0},
    {"floor -0", RUN(b32(x87_floor_f32(-0.0f))), b32(-0.0f), 0, 0},
    {"floor -2.5", RUN(b32(x87_floor_f32(-2.5f))), b32(-3.0f), PE, 0},
    {"floor NaN", RUN(b32(x87_floor_f32(f32(kQnan)))), kQnan, IE, 0},
    {"floor to int -2.5", RUN(x87_floor_f32_to_int(-2.5f)), (uint64_t)-3, PE, 0},
    {"ceil 0.3", RUN(x87_ceil_f32_to_int(0.3f)), 1, PE, 0},
    {"ceil -0.3", RUN(x87_ceil_f32_to_int(-0.3f)), 0, PE, 0},
    {"ceil 1.5", RUN(x87_ceil_f32_to_int(1.5f)), 2, PE, 0},
    {"ceil 2", RUN(x87_ceil_f32_to_int(2.0f)), 2, 0, 0},
    {"ceil NaN", RUN(x87_ceil_f32_to_int(f32(kQnan))), (uint64_t)X87_INT64_INDEFINITE, IE, IE},
    {"i32 16777217", RUN(b32(x87_i32_to_f32(16777217))), b32(16777216.0f), PE, 0},
    {"i32 -16777215 exact", RUN(b32(x87_i32_to_f32(-16777215))), b32(-16777215.0f), 0, 0},
    {"u32 4294967295", RUN(b32(x87_u32_to_f32(4294967295u))), b32(4294967296.0f), PE, 0},
    {"to_int 3e9", RUN(x87_to_int(3e9)), 3000000000ull, 0, 0},
    {"to_int 3e9 low 32 bits are negative", RUN(x87_low32(x87_to_int(3e9)) < 0), 1, 0, 0},
    {"to_int NaN", RUN(x87_to_int(f64(kRegNanA))), (uint64_t)X87_INT64_INDEFINITE, 0, IE},
    {"to_int NaN low 32 bits", RUN(x87_low32(x87_to_int(f64(kRegNanA)))), 0, 0, IE},
    {"to_int 2^-150 underflows in its store", RUN(x87_to_int(p2(-150))), 0, UE | PE, PE},
    {"to_int 2^-130 is an exact denormal", RUN(x87_to_int(p2(-130))), 0, 0, PE},
    {"to_int 2^200 overflows in its store", RUN(x87_to_int(-p2(200))), (uint64_t)X87_INT64_INDEFINITE, OE | PE, IE},
    {"to_int -2.75", RUN(x87_to_int(-2.75)), (uint64_t)-2, 0, PE},
    {"f32_to_int infinity", RUN(x87_f32_to_int(__builtin_inff())), (uint64_t)X87_INT64_INDEFINITE, 0, IE},
    {"mul255", RUN(x87_expr_mul255_to_int(0.5f)), 127, 0, PE},
    {"mul128", RUN(x87_expr_mul128_to_int(-0.75f)), (uint64_t)-96, 0, 0},
    {"half", RUN(x87_expr_half_to_int(7.0f)), 3, 0, PE},
    {"div2", RUN(x87_expr_div2_to_int(-7.0f)), (uint64_t)-3, 0, PE},
    {"div to int", RUN(x87_div_f32_to_int(10.0f, 3.0f)), 3, PE, PE},
    {"twice product", RUN(x87_expr_twice_product_to_int(1.25f, 3.0f)), 7, 0, PE},
    {"mul add: 1 * 45535 + 20000", RUN(x87_expr_mul_add_to_int(1.0f)), 65535, 0, 0},
    {"diff mul", RUN(x87_expr_diff_mul_to_int(5.0f, 2.5f, -3.0f)), (uint64_t)-7, 0, PE},
    {"vec3 length squared", RUN(x87_expr_vec3_lensq_to_int(1.0f, 2.0f, 2.0f, 2.0f, 3.0f, 5.0f)), 67, 0, PE},
    {"angle of -40000.7", RUN(x87_expr_mul_add_angle(-0.7f, -40000.0f, 1.0f)), 7232, PE, PE},
    {"hypot mod 8", RUN(x87_expr_hypot_mul_mod8(3.0f, 4.0f, -3.0f)), (uint64_t)-7, 0, 0},
    {"u8 scale", RUN(x87_u8_scale_clamp(3, 0.5f)), 1, 0, PE},
    {"u8 scale clamps high", RUN(x87_u8_scale_clamp(200, 2.0f)), 255, 0, 0},
    {"u8 scale of zero", RUN(x87_u8_scale_clamp(0, 7.0f)), 0, 0, 0},
    {"u8 scale negative", RUN(x87_u8_scale_clamp(10, -1.0f)), 0, 0, 0},
    {"u8 scale NaN", RUN(x87_u8_scale_clamp(10, f32(kQnan))), 0, IE, 0},
};

TEST(X87Conversions, EdgeCases) { X87_ROWS(kConversionRows); }

// The first input component lands in the last byte and the others move down one. 1.5 clamps to
// 255, -1 and NaN both give 0, and 0.5 * 255 = 127.5 truncates to 127.
TEST(X87Conversions, ColorBytesRotateAndClamp) {
  ASSERT_EQ(x87_environment_init(), 1);
  const float in[4] = {0.5f, 1.5f, -1.0f, f32(kQnan)};
  // Filled with 9, a value no expected byte has, so a byte that was not written shows up.
  uint8_t out[4] = {9, 9, 9, 9};
  x87_test_clear_flags();
  x87_color_to_bytes(in, out);
  // An equality, so the fraction dropped from 127.5 must not show as inexact in the x87 status
  // word; only the NaN leaves a mark there.
  EXPECT_EQ(x87_read_status_word() & 0x3F, IE);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 127);
}

// Sets the given flags in MXCSR only, or clears the x87 status word only, behind the helpers.
void mxcsr_only(uint32_t flags) {
  // ldmxcsr replaces the whole register and takes only a memory operand. The clean value carries
  // the control bits and no flags, so any flag not passed in is cleared; the thread's mirror is
  // not told.
  uint32_t m = X87_MXCSR_CLEAN | flags;
  __asm__ volatile("ldmxcsr %0" : : "m"(m));
}
// Clears the exception flags and leaves the control word alone. The mirror keeps what it had, so
// on a set-up thread x87_flags_forget must follow.
void x87_status_clear() { __asm__ volatile("fnclex"); }

// The AND keeps a flag only if both units hold it: inexact in the status word but not in MXCSR
// reads as 0.
uint32_t both_units_flags() { return x87_read_status_word() & x87_read_mxcsr() & 0x3F; }

// On a thread whose environment the helpers did not set up, the skip of the inexact raise
// only happens when both units already hold it, read from the registers each time.
TEST(X87Flags, InexactReachesTheUnitThatLacksItOnAThreadNotSetUp) {
  // Written by the thread and read after join(). They start at 0, so if the ASSERT inside the
  // lambda returns early, which leaves only the lambda, the checks below still fail.
  uint32_t after_mxcsr_cleared = 0, after_status_cleared = 0;
  int cw_kept = 0;
  std::thread([&] {
    // Puts inexact into both units first, so that each step below can take it away from just one.
    ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
    mxcsr_only(0);  // x87 has inexact, MXCSR not
    x87_add_f32(1.0, 0x1p-24f);
    after_mxcsr_cleared = both_units_flags();
    x87_status_clear();  // MXCSR has inexact, the x87 status word not
    x87_add_f32(1.0, 0x1p-24f);
    after_status_cleared = both_units_flags();
    uint16_t cw24 = 0x007F;  // a changed control word: the raise is made and the word kept
    // fnclex drops the inexact left by the previous add, so the flag read afterwards can only come
    // from the next one. The control word belongs to this thread and ends with it, so nothing is
    // put back.
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw24));
    x87_add_f32(1.0, 0x1p-24f);
    // Only the status word is tested for the flag, because MXCSR still holds inexact from the
    // steps above.
    cw_kept = x87_read_control_word() == 0x007F && (x87_read_status_word() & X87_FLAG_INEXACT) != 0;
  }).join();
  EXPECT_EQ(after_mxcsr_cleared, X87_FLAG_INEXACT);
  EXPECT_EQ(after_status_cleared, X87_FLAG_INEXACT);
  EXPECT_TRUE(cw_kept);
}

// Once set up, the thread's mirror decides: set-up clears it, every raise fills it only
// after both units hold the flag, and code that clears flags on its own says so.
TEST(X87Flags, MirrorFollowsSetUpRaisesAndForgetting) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Set-up leaves the ownership bit alone in the mirror, with no flag recorded as raised.
  EXPECT_EQ(x87_known_flags, X87_KNOWN_OWNED);
  x87_add_f32(1.0, 0x1p-24f);
  EXPECT_EQ(x87_known_flags, (uint32_t)X87_KNOWN_OWNED | X87_FLAG_INEXACT);
  EXPECT_EQ(both_units_flags(), X87_FLAG_INEXACT);
  ASSERT_EQ(x87_environment_init(), 1);  // a second set-up starts over
  EXPECT_EQ(both_units_flags(), 0u);
  // 3 * 5592405.5 = 16777216.5 needs more than 24 bits, so it is inexact. Had the second set-up
  // cleared the registers but not the mirror, this raise would be skipped and the check below
  // would read 0.
  x87_mul_f32(3.0, 5592405.5f);
  EXPECT_EQ(both_units_flags(), X87_FLAG_INEXACT);

  // Cleared behind the helpers and forgotten: raised again, in both units.
  mxcsr_only(0);
  x87_status_clear();
  // Until this call the mirror still claims inexact, and the next add would skip its raise with
  // both units empty. Forgetting drops the flags but keeps the thread owned.
  x87_flags_forget();
  EXPECT_EQ(x87_known_flags, X87_KNOWN_OWNED);
  x87_add_f32(1.0, 0x1p-24f);
  EXPECT_EQ(both_units_flags(), X87_FLAG_INEXACT);

  // Each flag goes into both units and the mirror; overflow and underflow bring inexact.
  const uint32_t kFlags[] = {X87_FLAG_INVALID, X87_FLAG_DIVZERO, X87_FLAG_DENORMAL, X87_FLAG_INEXACT,
                             X87_FLAG_OVERFLOW | X87_FLAG_INEXACT, X87_FLAG_UNDERFLOW | X87_FLAG_INEXACT,
                             X87_FLAG_OVERFLOW, X87_FLAG_UNDERFLOW, X87_FLAG_ALL};
  // The checks are equalities, so a flag that comes along uninvited fails too: raising overflow
  // alone must leave overflow alone.
  for (uint32_t f : kFlags) {
    // A fresh set-up on each turn, or flags from the previous entry would still be there.
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(x87_raise_flags(f), 0);
    // The wider mask 0xFF also takes in the stack fault and error summary bits, which must both be
    // clear.
    EXPECT_EQ(x87_read_status_word() & 0xFF, f) << f;  // no error summary: all masked
    EXPECT_EQ(x87_read_mxcsr() & 0x3F, f) << f;
    EXPECT_EQ(x87_known_flags, (uint32_t)X87_KNOWN_OWNED | f) << f;
    // Raising a flag may not disturb the precision, rounding or mask bits of either unit.
    EXPECT_EQ(x87_read_control_word(), X87_CONTROL_WORD_CLEAN);
    EXPECT_EQ(x87_read_mxcsr() & ~0x3Fu, X87_MXCSR_CLEAN);
  }
  // Inexact first, then overflow alone: the operation that brings inexact may be used.
  ASSERT_EQ(x87_environment_init(), 1);
  x87_raise_flags(X87_FLAG_INEXACT);
  // Here inexact is already present, so the expected result is the same whether or not this raise
  // brings it again.
  x87_raise_flags(X87_FLAG_OVERFLOW);
  EXPECT_EQ(both_units_flags(), X87_FLAG_INEXACT | X87_FLAG_OVERFLOW);
  // Leaves no flags behind for later tests on this thread.
  x87_environment_init();
}

// A new thread starts with nothing known, whatever the creating thread knew.
TEST(X87Flags, NewThreadStartsNotOwned) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Makes the creating thread's mirror hold both ownership and inexact, so an inherited copy could
  // not read as 0.
  x87_add_f32(1.0, 0x1p-24f);
  // Starts at 0xFF so that a 0 can only have been written by the new thread.
  uint8_t seen = 0xFF;
  std::thread([&] { seen = x87_known_flags; }).join();
  EXPECT_EQ(seen, 0);
  x87_environment_init();
}

}  // namespace
