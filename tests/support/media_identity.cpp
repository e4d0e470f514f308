#include "tests/support/media_identity.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"
#include "host/common/bytes.h"
#include "tests/support/package_builder.h"

const ReleaseIdentity kNoReleaseIdentity = {0, 0, {0}, {0}, {0}, {0}};

ReleaseIdentity synthetic_identity(const std::vector<XisoInputFile>& files, const XbeBuildOptions& xbe_options) {
  ReleaseIdentity id;
  memset(&id, 0, sizeof(id));
  id.configured = 1;
  for (const XisoInputFile& f : files) {
    if (f.path != "default.xbe") continue;
    std::vector<uint8_t> exe = xiso_input_contents(f);
    builder_sha256(exe.data(), exe.size(), id.executable_sha256);
    uint32_t base = load_le32(exe.data() + 0x104);
    uint32_t cert = load_le32(exe.data() + 0x118) - base;
    id.title_id = load_le32(exe.data() + cert + 8);
    std::vector<uint8_t> block = xbe_native_table(exe, xbe_options);
    builder_sha256(block.data(), block.size(), id.native_table_sha256);
  }
  // The package entries are exactly the catalog's non-executable entries, in order.
  std::vector<PackageEntry> entries = package_entries_from_files(files);
  BuilderSha256 catalog;
  BuilderSha256 content;
  for (const PackageEntry& e : entries) {
    if (e.attributes & 0x10) continue;
    std::vector<uint8_t> bytes = xiso_input_contents(e.contents);
    uint8_t rec[8];
    uint32_t n = (uint32_t)e.path.size();
    uint32_t size = (uint32_t)bytes.size();
    memcpy(rec, &n, 4);
    memcpy(rec + 4, &size, 4);
    std::string lower = e.path;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    catalog.update(rec, 8);
    catalog.update(lower.data(), lower.size());
    content.update(bytes.data(), bytes.size());
  }
  catalog.finish(id.catalog_sha256);
  content.finish(id.content_sha256);
  return id;
}

namespace {

// A map over every action in the pad's own layout (values 0-3 the directional pad, 4 start,
// 5 back, 8-13 the face and shoulder buttons: A, B, X, Y): jump and boost on two face
// buttons; the menus' start on start and next on A or start (both also skip the start-up
// movies, and start confirms the title); previous on B, misc on X, option on Y; the
// directions on the directional pad; everything else 0.
std::string pad_map(const char* title, uint32_t jump, uint32_t boost) {
  std::string text = std::string("// ") + title + "\n";
  const std::string j = "button" + std::to_string(8 + jump), b = "button" + std::to_string(8 + boost);
  const std::string start = "button4.pressed", next = "button8.pressed || button4.pressed";
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    const std::string name = input_map_action_name(a);
    std::string def = a == ACTION_JUMP_PRESSED  ? j + ".pressed"
                      : a == ACTION_JUMP_HELD   ? j + ".held"
                      : a == ACTION_BOOST_PRESSED ? b + ".pressed"
                      : a == ACTION_BOOST_HELD  ? b + ".held"
                      : name == "UIStart"       ? start
                      : name == "UINext"        ? next
                      : name == "UIPrevious"    ? std::string("button9.pressed")
                      : name == "UIMisc"        ? std::string("button10.pressed")
                      : name == "UIOption"      ? std::string("button11.pressed")
                      : name == "UIUp"          ? std::string("button0.pressed")
                      : name == "UIDown"        ? std::string("button1.pressed")
                      : name == "UILeft"        ? std::string("button2.pressed")
                      : name == "UIRight"       ? std::string("button3.pressed")
                                                : "0";
    text += name + " = " + def + ";\n";
  }
  return text;
}

}  // namespace

std::vector<XisoInputFile> synthetic_disc_files(const XbeBuildOptions& xbe_options) {
  std::vector<XisoInputFile> files;
  XisoInputFile exe;
  exe.path = "default.xbe";
  exe.data = xbe_build(xbe_options);
  files.push_back(exe);
  auto add = [&](const char* path, const char* text) {
    XisoInputFile f;
    f.path = path;
    f.data.assign(text, text + strlen(text));
    files.push_back(f);
  };
  // The two pad maps the game binds its controllers with; the second scheme swaps the
  // jump and boost buttons.
  std::string map0 = pad_map("pad map", 0, 1), map1 = pad_map("pad map 2", 1, 0);
  add("data/config/input.map", map0.c_str());
  add("data/config/input2.map", map1.c_str());
  add("data/Scripts/SCDAT.BIG", "archive bytes");
  add("movies/intro.mad", "");
  add("readme.txt", "hello");
  XisoInputFile big;
  big.path = "data/world/peak.wld";
  big.generated_size = 70000;  // crosses several sectors and a read chunk
  big.seed = 7;
  files.push_back(big);
  XisoInputFile empty_dir;
  empty_dir.path = "saves";
  empty_dir.directory = true;
  files.push_back(empty_dir);
  XisoInputFile helper;
  helper.path = "tools/extra.XBE";
  helper.data.assign(300, 0x5A);
  files.push_back(helper);
  return files;
}
