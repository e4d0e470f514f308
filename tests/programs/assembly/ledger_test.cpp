// The ledger of the product: every table entry that still answers 129 in the assembled
// program is listed in programs/assembly/ledger.txt with who builds its owner, and nothing
// else is. An entry the assembly leaves as its stand-in without a line fails, and so does
// a line whose entry the assembly now fills; the file shrinks as the owners land.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs/assembly/product_assembly.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_interp.h"
#include "tests/programs/assembly/table_entries.h"
#include "tests/support/files.h"

namespace {

const char* const kLedgerPath = ZARN_TEST_SOURCE_DIR "/programs/assembly/ledger.txt";

const TableEntries* entries_of(const char* table) {
  for (uint32_t i = 0; i < kTableEntryCount; ++i) {
    if (strcmp(kTableEntries[i].table, table) == 0) return &kTableEntries[i];
  }
  return nullptr;
}

bool listed(const char* list, const std::string& name) {
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == name) return true;
  }
  return false;
}

std::string owner_of(const ProductTableView& v, const std::string& entry) {
  std::stringstream in(v.owners);
  std::string pair;
  while (std::getline(in, pair, ';')) {
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == entry) return pair.substr(eq + 1);
  }
  return v.owner;
}

bool has_cases(const std::string& table, const std::string& entry) {
  const ProductCaseView* cases = nullptr;
  uint32_t count = product_case_views(&cases);
  for (uint32_t i = 0; i < count; ++i) {
    if (table == cases[i].table && entry == cases[i].entry) return true;
  }
  return false;
}

// An entry that dispatches by a number has one line per unbuilt case, "Table entry:case
// owner", and each of those cases must answer 129 when called.
void case_lines(std::vector<std::string>* lines, std::vector<std::string>* problems) {
  const ProductCaseView* cases = nullptr;
  uint32_t count = product_case_views(&cases);
  for (uint32_t i = 0; i < count; ++i) {
    const ProductCaseView& c = cases[i];
    const TableEntries* e = entries_of(c.table);
    bool named = false;
    for (uint32_t k = 0; e && k < e->count; ++k) named = named || strcmp(e->names[k], c.entry) == 0;
    if (!named) problems->push_back(std::string(c.table) + " " + c.entry + ": cases of no viewed entry");
    for (uint32_t k = 0; k < c.count; ++k) {
      if (c.built(c.values[k])) continue;
      std::string line = std::string(c.table) + " " + c.entry + ":" + c.names[k] + " " + c.owner;
      int rc = c.call(c.values[k]);
      if (rc != 129) problems->push_back(line + ": said unbuilt but answers " + std::to_string(rc));
      lines->push_back(line);
    }
  }
}

// The ledger the product's tables give: "Table entry owner" per line, in table order.
std::vector<std::string> computed_ledger(std::vector<std::string>* problems) {
  std::vector<std::string> lines;
  const ProductTableView* views = nullptr;
  uint32_t count = product_table_views(&views);
  for (uint32_t i = 0; i < count; ++i) {
    const ProductTableView& v = views[i];
    const TableEntries* e = entries_of(v.table);
    if (!e || e->count * sizeof(void*) != v.bytes || !v.product || !v.unbuilt) {
      problems->push_back(std::string(v.table) + ": no entry names, another size, or no table");
      continue;
    }
    const void* const* product = (const void* const*)v.product;
    const void* const* unbuilt = (const void* const*)v.unbuilt;
    for (uint32_t k = 0; k < e->count; ++k) {
      if (e->kinds[k] != 'f') continue;
      std::string name = e->names[k];
      if (!product[k]) problems->push_back(std::string(v.table) + " " + name + ": empty in the product");
      if (listed(v.own, name)) continue;  // the lower library's own default: real in both
      if (has_cases(v.table, name)) continue;  // its cases have their lines
      if (product[k] == unbuilt[k]) lines.push_back(std::string(v.table) + " " + name + " " + owner_of(v, name));
    }
    // Every name said to be the lower library's own must exist.
    std::stringstream own(v.own);
    std::string item;
    while (std::getline(own, item, ',')) {
      bool found = false;
      for (uint32_t k = 0; k < e->count; ++k) found = found || item == e->names[k];
      if (!found) problems->push_back(std::string(v.table) + ": no entry " + item);
    }
  }
  case_lines(&lines, problems);
  return lines;
}

std::vector<std::string> ledger_file() {
  std::string text;
  std::vector<std::string> lines;
  if (!file_get(kLedgerPath, &text)) return lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

TEST(Ledger, ListsExactlyTheEntriesThatStillAnswerNotBuilt) {
  std::vector<std::string> problems;
  std::vector<std::string> computed = computed_ledger(&problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // A developer regenerates the file after an owner lands: ZARN_LEDGER_WRITE=1.
  const char* write = getenv("ZARN_LEDGER_WRITE");
  if (write && strcmp(write, "1") == 0) {
    std::string text =
        "# The product's table entries that still answer 129 (not built yet): table, entry, and\n"
        "# who builds the entry's owner. Kept exact by tests/programs/assembly/ledger_test.cpp.\n";
    for (const std::string& l : computed) text += l + "\n";
    file_put(kLedgerPath, text);
  }
  std::vector<std::string> listed_lines = ledger_file();
  std::multiset<std::string> have(listed_lines.begin(), listed_lines.end());
  std::multiset<std::string> want(computed.begin(), computed.end());
  for (const std::string& l : computed) {
    if (!have.count(l)) ADD_FAILURE() << "still answers 129 but is not in the ledger: " << l;
  }
  for (const std::string& l : listed_lines) {
    if (!want.count(l)) ADD_FAILURE() << "in the ledger but built (or misnamed): " << l;
  }
  EXPECT_EQ(have.size(), listed_lines.size());
  printf("ledger: %zu entries still answer 129\n", computed.size());
}

// The assembly fills what exists: the renderer's tables entirely, the engine host's own
// title host, producer and video settings, the game loop's bridge links and the actors.
TEST(Ledger, TheLandedOwnersAreInstalled) {
  std::vector<std::string> problems;
  std::vector<std::string> computed = computed_ledger(&problems);
  for (const char* table : {"RenderCoreBackend ", "SwapchainServices ", "TitleHostOps ", "TitleProducerOps ",
                            "VideoSettingsOps ", "GameLoopLinks ", "GameActorsOps ", "AnimSetOps "}) {
    for (const std::string& l : computed) EXPECT_NE(l.compare(0, strlen(table), table), 0) << l;
  }
}

// A ledger line names one entry: no table's list names two members alike, arrays of
// entries included.
TEST(Ledger, EachTablesEntryNamesAreDistinct) {
  for (uint32_t i = 0; i < kTableEntryCount; ++i) {
    const TableEntries& e = kTableEntries[i];
    std::set<std::string> seen;
    for (uint32_t k = 0; k < e.count; ++k)
      EXPECT_TRUE(seen.insert(e.names[k]).second) << e.table << " names " << e.names[k] << " twice";
  }
}

// A table whose install only answers the one it replaces is read by swapping it out and
// back: the product keeps what it installed.
TEST(Ledger, ViewingTheTablesKeepsTheProductsInstalls) {
  const ProductTableView* views = nullptr;
  ASSERT_GT(product_table_views(&views), 0u);
  const ScriptNativeTable* natives = script_natives_install(nullptr);
  script_natives_install(natives);
  EXPECT_EQ(natives, script_natives_table());
}

}  // namespace
