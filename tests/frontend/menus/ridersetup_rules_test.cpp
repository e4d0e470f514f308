/*
 * Checks the rider setup rules on function tables whose callbacks write into plain structs on the
 * test's stack, so no real keyboard or profile is involved. The keyboard and store tests build
 * such a struct, wrap it with ops_of or store_of, call the rule functions and read the struct
 * back. The table's context is the raw address of that struct, which therefore has to outlive the
 * table. The flag test at the end needs no table and works on bare numbers.
 */
#include <gtest/gtest.h>
#include <string>

#include "frontend/menus/fe_ridersetup.h"

namespace {

struct Script {
  int fail_at = -1;  // the step that fails once
  int code = 12;
  int calls[4] = {};
  uint32_t max_chars = 0;
  // Counts the call before deciding its outcome, and clears fail_at when it fails, so the same
  // step succeeds when tried again. With fail_at 2 the first run(2) returns 12 and the second 0,
  // leaving calls[2] at 2.
  int run(int k) {
    ++calls[k];
    if (k == fail_at) {
      fail_at = -1;
      return code;
    }
    return 0;
  }
};

RiderNameKeyboardOps ops_of(Script* s) {
  RiderNameKeyboardOps o{};
  o.context = s;
  o.create = [](void* c) { return static_cast<Script*>(c)->run(0); };
  o.configure = [](void* c, uint32_t m) {
    static_cast<Script*>(c)->max_chars = m;
    return static_cast<Script*>(c)->run(1);
  };
  o.fill = [](void* c) { return static_cast<Script*>(c)->run(2); };
  o.open = [](void* c) { return static_cast<Script*>(c)->run(3); };
  return o;
}

struct Stored {
  std::string name = "old";
  int32_t option = -1;
  int names = 0, options = 0;
};

RiderSetupStore store_of(Stored* s) {
  RiderSetupStore o{};
  o.context = s;
  // The text is copied into a std::string, so the caller's buffer need not live past the call.
  o.set_name = [](void* c, const char* n) {
    static_cast<Stored*>(c)->name = n;
    ++static_cast<Stored*>(c)->names;
    return 0;
  };
  o.set_option = [](void* c, int32_t v) {
    static_cast<Stored*>(c)->option = v;
    ++static_cast<Stored*>(c)->options;
    return 0;
  };
  return o;
}

}  // namespace

TEST(RiderSetupName, KeyboardOpensInResumableStepsAndAnswersBusyOnceOpen) {
  for (int k = 0; k < 4; ++k) {
    Script s;
    s.fail_at = k;
    RiderNameKeyboardOps o = ops_of(&s);
    int32_t step = 0;
    EXPECT_EQ(ridersetup_name_entry(&step, &o), 12) << k;
    EXPECT_EQ(step, k);
    EXPECT_EQ(ridersetup_name_entry(&step, &o), 0) << k;  // resumes at the failed step
    EXPECT_EQ(step, 4);
    // For k = 2 the counts come to 1, 1, 2, 1: steps that had already succeeded are not run again
    // on the second call.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.calls[j], j == k ? 2 : 1) << k << " " << j;
    EXPECT_EQ(s.max_chars, 55u);
    EXPECT_EQ(ridersetup_name_entry(&step, &o), 16);
    EXPECT_EQ(s.calls[3], k == 3 ? 2 : 1);  // busy opens nothing more
  }
  int32_t step = 0;
  EXPECT_EQ(ridersetup_name_entry(&step, nullptr), 22);
}

TEST(RiderSetupName, OnlyAnAcceptedNonEmptyTextBecomesTheName) {
  struct Case {
    int32_t accepted;
    const char* text;
    int rc;
    const char* name;
  };
  // An empty text succeeds but keeps the old name, while a null one is an error; sixteen letters
  // are cut to the first twelve.
  const Case cases[] = {
      {0, "New", 0, "old"}, {1, "", 0, "old"}, {1, nullptr, 22, "old"},
      {1, "Newname", 0, "Newname"}, {1, "abcdefghijklmnop", 0, "abcdefghijkl"},
  };
  for (const Case& c : cases) {
    Stored st;
    RiderSetupStore store = store_of(&st);
    // 4 is the value the keyboard test reaches once the keyboard is open; closing returns it to 0
    // even when the text is refused.
    int32_t step = 4;
    EXPECT_EQ(ridersetup_keyboard_closed(&step, c.accepted, c.text, &store), c.rc);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(st.name, c.name);
  }
}

TEST(RiderSetupOutfit, BackingOutStoresNothing) {
  Stored st;
  RiderSetupStore store = store_of(&st);
  EXPECT_EQ(ridersetup_outfit_closed(0, 0, &store), 0);
  EXPECT_EQ(st.options, 0);
  EXPECT_EQ(ridersetup_outfit_closed(1, 0, &store), 0);  // the default look is a choice
  EXPECT_EQ(st.options, 1);
  EXPECT_EQ(st.option, 0);
  EXPECT_EQ(ridersetup_outfit_closed(1, 17, &store), 0);
  EXPECT_EQ(st.option, 17);
}

TEST(RiderSetupFlags, GreyOptionAndHiddenGba) {
  uint32_t flags = 0x01;
  float alpha = 1.0f;
  ridersetup_grey_option(&flags, &alpha);
  EXPECT_EQ(flags, 0x21u);
  EXPECT_FLOAT_EQ(alpha, 0.5f);
  // The flag is already set here and the alpha is below a half; the call must not raise it back to
  // 0.5.
  alpha = 0.25f;
  ridersetup_grey_option(&flags, &alpha);
  EXPECT_FLOAT_EQ(alpha, 0.25f);
  // Bit 0x40 goes and bit 0x20 comes: 0xFF becomes 0xBF, and 0x40 alone becomes 0x20.
  EXPECT_EQ(ridersetup_gba_flags(0xFFu), 0xBFu);
  EXPECT_EQ(ridersetup_gba_flags(0x40u), 0x20u);
  EXPECT_EQ(ridersetup_gba_flags(0x0u), 0x20u);
}
