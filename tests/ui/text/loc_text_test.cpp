/*
 * Checks how localized text tables load, answer lookups, count their holders and follow a change
 * of language. The first tests build table bytes in memory and load them straight into slots; the
 * later ones put the tables on a disc and load them through a file service. A lookup walks the
 * tables of the set's language in slot order and ends in a text, a blank with success, or an
 * error. Failed loads stay in their slot, so many checks depend on what was loaded or unloaded
 * before them.
 */
#include "ui/text/loc_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/loct_builder.h"

namespace {

// Owns a text set for one test and expects it to unload completely at the end. Tests may leave
// references held or counts forced to their maximum, so the destructor zeroes the table and blank
// counts first; a non-zero count would make the unload fail with ZARN_EBUSY.
struct Set {
  LocTextSet set;
  Set() { loct_set_init(&set); }
  ~Set() {
    for (LocTextTable* t : set.tables) {
      if (t) t->uses = 0;
    }
    set.blank_uses = 0;
    int32_t err = 0;
    EXPECT_EQ(loct_unload_all(&set, nullptr, &err), 1) << err;
  }
  int load(uint32_t slot, const std::vector<uint8_t>& bytes, int32_t* err) {
    return loct_table_load_bytes(&set, slot, bytes.data(), bytes.size(), err);
  }
  // Gives "<fail>" for a lookup that returns 0, which keeps it apart from " ", the blank that a
  // successful lookup gives for a missing text.
  std::string text(uint32_t id, int32_t* err) {
    const uint16_t* t = nullptr;
    if (!loct_lookup(&set, id, &t, err)) return "<fail>";
    return loct_text(t);
  }
};

// A common table: 20 has no text (its string index is past the count), 40 is the sentinel.
std::vector<uint8_t> common_table() {
  LoctBuildShape s;
  // Index 99 lies past the three strings here, so row 20 exists but has nothing to show.
  s.rows = {{10, "ten"}, {20, "twenty", 99}, {30, "thirty"}};
  s.sentinel = 40;
  return loct_build(s);
}

// A front-end table that also holds 20, with its sentinel at 50.
std::vector<uint8_t> frontend_table() {
  LoctBuildShape s;
  s.rows = {{20, "fe twenty"}, {45, "fe forty-five"}};
  s.sentinel = 50;
  return loct_build(s);
}

TEST(LocText, LookupsOverTwoTables) {
  Set s;
  int32_t err = 0;
  ASSERT_EQ(s.load(0, common_table(), &err), 1) << err;
  ASSERT_EQ(s.load(4, frontend_table(), &err), 1) << err;
  struct Case {
    uint32_t id;
    const char* text;  // null: the lookup fails with error
    int32_t error;
  };
  // Both tables belong to language 0 and are searched in slot order. Id 45 passes the common table
  // because it lies beyond sentinel 40, then matches in slot 4; id 40 equals that sentinel and
  // fails at once, although the front-end table's range reaches 50.
  const Case cases[] = {
      {10, "ten", 0},
      {30, "thirty", 0},
      {20, "fe twenty", 0},   // a row without text goes on with the next table
      {15, " ", 0},           // missing: the blank, with success
      {5, " ", 0},            // below every table
      {45, "fe forty-five", 0},  // past the common table's sentinel
      {40, nullptr, ZARN_EINVAL},  // the common table's sentinel
      {50, nullptr, ZARN_EINVAL},
      {60, " ", 0},
  };
  for (const Case& c : cases) {
    err = 0;
    std::string got = s.text(c.id, &err);
    if (c.text) {
      EXPECT_EQ(got, c.text) << c.id;
      EXPECT_EQ(err, 0) << c.id;
    } else {
      EXPECT_EQ(got, "<fail>") << c.id;
      EXPECT_EQ(err, c.error) << c.id;
    }
  }
  // A disabled set answers the blank with success before any table counts: 10 loses its text and
  // even sentinel 40 stops failing.
  s.set.disabled = 1;
  EXPECT_EQ(s.text(10, &err), " ");
  EXPECT_EQ(s.text(40, &err), " ");
}

TEST(LocText, OnlyTheSetsLanguageIsSearched) {
  Set s;
  int32_t err = 0;
  LoctBuildShape french;
  french.rows = {{10, "dix"}};
  french.sentinel = 11;
  // Slots belong to languages in steps of four: 1 and 5 are language 1, 6 is language 2. The
  // French table is loaded first to show that load order does not decide the answer.
  ASSERT_EQ(s.load(1, loct_build(french), &err), 1);
  ASSERT_EQ(s.load(0, common_table(), &err), 1);
  EXPECT_EQ(s.text(10, &err), "ten");
  // A failed table of another language is skipped; one of the set's language ends the search.
  ASSERT_EQ(s.load(6, std::vector<uint8_t>(8, 0), &err), 0);
  EXPECT_EQ(s.text(10, &err), "ten");
  s.set.language = 1;
  EXPECT_EQ(s.text(10, &err), "dix");
  ASSERT_EQ(s.load(5, std::vector<uint8_t>(8, 0), &err), 0);
  EXPECT_EQ(s.text(10, &err), "dix");  // slot 1 comes first
  // 12 lies past the French sentinel 11, so the search leaves slot 1 and meets the failed table in
  // slot 5, whose stored error ends it. Id 10 never gets that far.
  EXPECT_EQ(s.text(12, &err), "<fail>");
  EXPECT_EQ(err, ZARN_EINVAL);
  // Still loading: skipped.
  s.set.tables[5]->loading = 1;
  // The loading flag is looked at before the stored error, so the same failed table no longer ends
  // the search and the blank comes back.
  EXPECT_EQ(s.text(12, &err), " ");
  s.set.tables[5]->loading = 0;
}

TEST(LocText, TableWithoutRows) {
  Set s;
  LoctBuildShape empty;
  // With no rows the sentinel alone sets the range: 76 is below it and merely missing, 77 hits it
  // and fails.
  empty.sentinel = 77;
  int32_t err = 0;
  ASSERT_EQ(s.load(0, loct_build(empty), &err), 1) << err;
  EXPECT_EQ(s.text(76, &err), " ");
  EXPECT_EQ(s.text(77, &err), "<fail>");
  EXPECT_EQ(err, ZARN_EINVAL);
}

TEST(LocText, RemappedIdentifiers) {
  Set s;
  LoctBuildShape r;
  r.remapped = true;
  r.rows = {{100, "a", 0x10007}, {200, "b", 8}, {300, "c", 9}};  // the key is the low 16 bits
  // Each pair maps a key to a string index. Row 100 has key 0x10007, cut to 7, and pair {7, 1}
  // gives string 1, "b"; row 200 has key 8 and gets string 0, "a". The pairs are deliberately not
  // in key order.
  r.pairs = {{8, 0}, {7, 1}};
  r.sentinel = 400;
  int32_t err = 0;
  ASSERT_EQ(s.load(0, loct_build(r), &err), 1) << err;
  EXPECT_EQ(s.text(100, &err), "b");
  EXPECT_EQ(s.text(200, &err), "a");
  EXPECT_EQ(s.text(300, &err), " ");  // unpaired: no text
  // Without the flag the written indexes stand: 8 and 9 are past the count.
  r.remapped = false;
  r.rows = {{100, "a", 1}, {200, "b", 8}};
  // A second set gives the unflagged file an empty slot 0, apart from the remapped table still
  // loaded in the first.
  Set plain;
  ASSERT_EQ(plain.load(0, loct_build(r), &err), 1) << err;
  EXPECT_EQ(plain.text(100, &err), "b");
  EXPECT_EQ(plain.text(200, &err), " ");
}

TEST(LocText, MalformedFilesFailInTheirSlot) {
  struct Case {
    const char* name;
    LoctBuildShape shape;
    size_t cut;  // non-zero: the file is cut to this many bytes
  };
  LoctBuildShape good;
  good.rows = {{1, "one"}, {2, "two"}};
  good.sentinel = 3;
  std::vector<Case> cases;
  // Every case starts from a fresh copy of the good shape and changes one aspect, so a failure
  // points to the check named by the case.
  auto with = [&](const char* name, auto change) {
    Case c{name, good, 0};
    change(c);
    cases.push_back(c);
  };
  with("short", [](Case& c) { c.cut = 19; });
  with("sections", [](Case& c) { c.shape.sections_written = 0xFFFF; });
  with("magic", [](Case& c) { c.shape.bad_magic = true; });
  with("negative count", [](Case& c) { c.shape.negative_count = true; });
  with("identifiers past the end", [](Case& c) { c.shape.identifier_offset = 4000; });
  // In 32 bits L + I wraps to a small offset inside the file.
  with("identifier offset wrapping", [](Case& c) { c.shape.identifier_offset = 0xFFFFFFF0u; });
  with("string outside", [](Case& c) { c.shape.string_offset_of_first = 4000; });
  with("string offset wrapping", [](Case& c) { c.shape.string_offset_of_first = 0xFFFFFF00u; });
  with("odd string", [](Case& c) { c.shape.odd_string = true; });
  with("unterminated", [](Case& c) { c.shape.unterminated_last = true; });
  with("pairs past the end", [](Case& c) {
    c.shape.remapped = true;
    c.shape.pair_count = 0x40000000u;
  });
  for (const Case& c : cases) {
    Set s;
    std::vector<uint8_t> bytes = loct_build(c.shape);
    if (c.cut) bytes.resize(c.cut);
    int32_t err = 0;
    EXPECT_EQ(s.load(0, bytes, &err), 0) << c.name;
    EXPECT_EQ(err, ZARN_EINVAL) << c.name;
    // The failed load must leave a table behind, since that is where the error is kept for the
    // calls below.
    ASSERT_NE(s.set.tables[0], nullptr) << c.name;
    // The failed table answers its error: to a reload and to every lookup.
    EXPECT_EQ(s.load(0, loct_build(good), &err), 0) << c.name;
    EXPECT_EQ(err, ZARN_EINVAL) << c.name;
    EXPECT_EQ(s.text(1, &err), "<fail>") << c.name;
    EXPECT_EQ(err, ZARN_EINVAL) << c.name;
    // Unloading clears the stored error. Only after it does the good file, refused a moment ago,
    // load into the same slot.
    EXPECT_EQ(loct_table_unload(&s.set, 0, nullptr, &err), 1) << c.name;
    EXPECT_EQ(s.load(0, loct_build(good), &err), 1) << c.name;
    EXPECT_EQ(s.text(2, &err), "two") << c.name;
  }
}

TEST(LocText, EveryCutOfAFileLoadsOrFails) {
  LoctBuildShape r;
  r.remapped = true;
  r.rows = {{1, "one", 5}, {2, "two", 6}};
  r.pairs = {{5, 1}, {6, 0}};
  r.sentinel = 3;
  const std::vector<uint8_t> whole = loct_build(r);
  // A shortened file may still load if the lost bytes are not needed, so success is accepted and
  // only the error of a failure is fixed. The lookups run either way with their results ignored;
  // they must merely cope with whatever was loaded. At n = 0 the loader gets an empty vector,
  // whose data() may be null.
  for (size_t n = 0; n < whole.size(); ++n) {
    Set s;
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)n);
    int32_t err = 0;
    if (!s.load(0, cut, &err)) {
      EXPECT_EQ(err, ZARN_EINVAL) << n;
    }
    s.text(1, &err);
    s.text(2, &err);
  }
}

TEST(LocText, HeldTextsKeepTheirTables) {
  Set s;
  int32_t err = 0;
  ASSERT_EQ(s.load(0, common_table(), &err), 1);
  // References start zeroed because acquiring into a filled one is refused.
  LocTextRef ref{}, blank{};
  ASSERT_EQ(loct_acquire(&s.set, 10, &ref, &err), 1) << err;
  EXPECT_EQ(loct_text(ref.text), "ten");
  EXPECT_EQ(ref.table, s.set.tables[0]);
  // Id 30 has a text, so the refusal comes from the reference and not from the lookup.
  EXPECT_EQ(loct_acquire(&s.set, 30, &ref, &err), 0);  // a filled reference
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(loct_table_unload(&s.set, 0, nullptr, &err), 0);
  EXPECT_EQ(err, ZARN_EBUSY);
  EXPECT_EQ(loct_unload_all(&s.set, nullptr, &err), 0);
  EXPECT_EQ(err, ZARN_EBUSY);
  // The blank is counted like a table.
  ASSERT_EQ(loct_acquire(&s.set, 11, &blank, &err), 1);
  EXPECT_EQ(blank.table, nullptr);
  EXPECT_EQ(s.set.blank_uses, 1u);
  // One release is enough to free the table for unloading, which shows that the refused acquire
  // above added no use.
  loct_release(&ref);
  EXPECT_EQ(ref.text, nullptr);
  EXPECT_EQ(loct_unload_all(&s.set, nullptr, &err), 0);
  EXPECT_EQ(err, ZARN_EBUSY);
  EXPECT_EQ(s.set.tables[0], nullptr);  // the tables went; the blank is still held
  loct_release(&blank);
  EXPECT_EQ(loct_unload_all(&s.set, nullptr, &err), 1);
}

TEST(LocText, UseCountsStopAtTheFullMark) {
  Set s;
  int32_t err = 0;
  ASSERT_EQ(s.load(0, common_table(), &err), 1);
  // At the maximum another use would wrap the count to 0, and a table still held would look free
  // to unload. The acquire must fail instead and leave the reference empty.
  s.set.tables[0]->uses = UINT64_MAX;
  LocTextRef ref{};
  EXPECT_EQ(loct_acquire(&s.set, 10, &ref, &err), 0);
  EXPECT_EQ(err, ZARN_EOVERFLOW);
  // Id 12 has no row, so this acquire goes to the blank and meets the blank's own count.
  s.set.blank_uses = UINT64_MAX;
  EXPECT_EQ(loct_acquire(&s.set, 12, &ref, &err), 0);
  EXPECT_EQ(err, ZARN_EOVERFLOW);
  EXPECT_EQ(ref.text, nullptr);
}

// ---- through the file service ----

std::vector<XisoInputFile> locale_disc(const std::vector<std::pair<uint32_t, std::string>>& tables) {
  std::vector<XisoInputFile> files;
  for (const auto& [slot, text] : tables) {
    LoctBuildShape s;
    // Slot 4 with "fe en" holds 0x104 as "fe en" and 0x200 as "fe en shared". The first id tells
    // whether a given table is loaded, the shared one which table is searched first.
    s.rows = {{0x100 + slot, text}, {0x200, text + " shared"}};
    s.sentinel = 0x300;
    files.push_back({loct_file_name(slot), loct_build(s)});
  }
  return files;
}

// Ties a text set to a file service over a built disc. The destructor body runs before the members
// are destroyed, so the service is still there for the unload.
struct LocaleRig {
  FileServiceRig files;
  LocTextSet set;
  int32_t priority = 40;
  explicit LocaleRig(const std::vector<XisoInputFile>& disc) : files(disc) { loct_set_init(&set); }
  ~LocaleRig() {
    for (LocTextTable* t : set.tables) {
      if (t) t->uses = 0;
    }
    set.blank_uses = 0;
    int32_t err = 0;
    EXPECT_EQ(loct_unload_all(&set, files.service, &err), 1) << err;
  }
  // Puts the error number into the failure text, so a test can compare it with the error an
  // earlier load gave.
  std::string text(uint32_t id) {
    const uint16_t* t = nullptr;
    int32_t err = 0;
    if (!loct_lookup(&set, id, &t, &err)) return "<fail " + std::to_string(err) + ">";
    return loct_text(t);
  }
  // Lists filled slots in ascending order; a table that failed to load counts as filled.
  std::vector<uint32_t> slots() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < LOCT_SLOTS; ++i) {
      if (set.tables[i]) out.push_back(i);
    }
    return out;
  }
};

TEST(LocTextFiles, FrontEndLanguageChangeReloadsTheSet) {
  LocaleRig rig(locale_disc({{0, "cmn en"}, {4, "fe en"}, {8, "cr en"}, {1, "cmn fr"}, {5, "fe fr"}, {9, "cr fr"}}));
  ASSERT_TRUE(rig.files.started);
  int32_t err = 0;
  ASSERT_EQ(loct_table_load(&rig.set, 0, rig.files.service, &rig.priority, &err), 1) << err;
  ASSERT_EQ(loct_load_frontend(&rig.set, rig.files.service, &rig.priority, &err), 1) << err;
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{0, 4, 8}));
  EXPECT_EQ(rig.text(0x200), "cmn en shared");
  EXPECT_EQ(rig.text(0x108), "cr en");

  // The change swaps slots 0, 4 and 8 for their French counterparts, each one higher, including
  // the common table that was loaded separately.
  ASSERT_EQ(loct_set_language(&rig.set, 1, rig.files.service, &rig.priority, &err), 1) << err;
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{1, 5, 9}));
  EXPECT_EQ(rig.set.mode, LOCT_MODE_FRONTEND);
  EXPECT_EQ(rig.text(0x200), "cmn fr shared");
  EXPECT_EQ(rig.text(0x105), "fe fr");
  EXPECT_EQ(rig.text(0x109), "cr fr");
  EXPECT_EQ(rig.text(0x104), " ");
  // The same language again does nothing, even without a file service.
  ASSERT_EQ(loct_set_language(&rig.set, 1, nullptr, nullptr, &err), 1);
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{1, 5, 9}));
  // Only slot 5 goes: the common table and slot 9 outlive the front end.
  ASSERT_EQ(loct_unload_frontend(&rig.set, rig.files.service, &err), 1);
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{1, 9}));
}

TEST(LocTextFiles, OverlayModeAndMissingFiles) {
  LocaleRig rig(locale_disc({{2, "cmn de"}, {14, "ov de"}}));
  int32_t err = 0;
  // Mode 0 becomes the overlay mode.
  ASSERT_EQ(loct_set_language_and_common(&rig.set, 2, rig.files.service, &rig.priority, &err), 1) << err;
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{2, 14}));
  EXPECT_EQ(rig.set.mode, LOCT_MODE_OVERLAY);
  EXPECT_EQ(rig.text(0x10E), "ov de");
  // Spanish has no files: the common table fails and answers the file's error.
  EXPECT_EQ(loct_set_language(&rig.set, 3, rig.files.service, &rig.priority, &err), 0);
  EXPECT_NE(err, 0);
  const int32_t missing = err;
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{3}));
  // The set already searches language 3 although the change returned 0. A failed load, unlike a
  // refused unload, does not bring the old language back.
  EXPECT_EQ(rig.text(0x200), "<fail " + std::to_string(missing) + ">");
  EXPECT_EQ(loct_table_load(&rig.set, 3, rig.files.service, &rig.priority, &err), 0);
  EXPECT_EQ(err, missing);
  // A language above 3 loads nothing.
  ASSERT_EQ(loct_set_language(&rig.set, 5, rig.files.service, &rig.priority, &err), 1) << err;
  EXPECT_TRUE(rig.slots().empty());
}

// A table whose file cannot be read prints its one line, in the form of a malformed one's,
// and answers its error from then on without another line.
TEST(LocTextFiles, AFileThatCannotBeReadGivesItsLineOnce) {
  LocaleRig rig(locale_disc({{0, "cmn en"}}));
  ASSERT_TRUE(rig.files.started);
  int32_t err = 0;
  // The output is compared exactly, so capturing starts only once the rig is up.
  testing::internal::CaptureStderr();
  EXPECT_EQ(loct_table_load(&rig.set, 4, rig.files.service, &rig.priority, &err), 0);
  const int32_t missing = err;
  EXPECT_NE(missing, 0);
  EXPECT_EQ(loct_table_load(&rig.set, 4, rig.files.service, &rig.priority, &err), 0);
  EXPECT_EQ(err, missing);
  // A good load adds nothing to the captured output.
  EXPECT_EQ(loct_table_load(&rig.set, 0, rig.files.service, &rig.priority, &err), 1) << err;
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "LOCT_LOAD_FAILURE slot=4 error=" + std::to_string(missing) + " check=\"read\" size=0\n");
}

TEST(LocTextFiles, RefusedChangeKeepsTheOldLanguage) {
  LocaleRig rig(locale_disc({{0, "cmn en"}, {1, "cmn fr"}, {13, "ov fr"}}));
  int32_t err = 0;
  ASSERT_EQ(loct_table_load(&rig.set, 0, rig.files.service, &rig.priority, &err), 1) << err;
  LocTextRef ref{};
  // This held text keeps slot 0 busy, so the change below cannot unload the old language and must
  // leave both language and table as they were.
  ASSERT_EQ(loct_acquire(&rig.set, 0x100, &ref, &err), 1);
  EXPECT_EQ(loct_set_language(&rig.set, 1, rig.files.service, &rig.priority, &err), 0);
  EXPECT_EQ(err, ZARN_EBUSY);
  EXPECT_EQ(rig.set.language, 0);
  EXPECT_EQ(rig.text(0x100), "cmn en");
  loct_release(&ref);
  ASSERT_EQ(loct_set_language(&rig.set, 1, rig.files.service, &rig.priority, &err), 1) << err;
  EXPECT_EQ(rig.text(0x200), "cmn fr shared");
  // With flags bit 0 a change only records the language.
  rig.set.flags = LOCT_FLAG_LANGUAGE_ONLY;
  ASSERT_EQ(loct_set_language(&rig.set, 0, rig.files.service, &rig.priority, &err), 1);
  EXPECT_EQ(rig.set.language, 0);
  // The French tables stay loaded while the set's language is already 0.
  EXPECT_EQ(rig.slots(), (std::vector<uint32_t>{1, 13}));
  ASSERT_EQ(loct_unload_frontend(&rig.set, rig.files.service, &err), 1);
  rig.set.flags = 0;
}

}  // namespace
