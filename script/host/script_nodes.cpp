/*
 * Chooses one element for each item of a script node, checks a node's items against fixed limits,
 * and measures the chosen elements. Choosing writes element and element_index into the items; the
 * length reads element back, so it reflects the latest choice. The condition mask is worked on as
 * a local copy, in which a word used by one item is cleared for the items after it.
 */
#include <string.h>

#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

enum : uint32_t {
  ELEMENT_KIND_CONDITIONED = 5,
  MASK_WORDS_NAMED = 15,
  GROUP_ELEMENTS_MAX = 25,
  ELEMENT_LENGTH_MAX = 16777216,
};

int refuse(int32_t* status, int32_t code) {
  if (status) *status = code;
  return 0;
}

// A taken word is cleared, so the union covers the words not yet taken.
uint32_t union_of(const uint32_t* words) {
  uint32_t u = 0;
  for (uint32_t j = 0; j < SCRIPT_FILTER_CONDITIONS; ++j) u |= words[j];
  return u;
}

}  // namespace

int script_node_choose_from_mask(ScriptObjectNode* node, const ScriptConditionMask* mask, GameRandom* random,
                                 int32_t* status) {
  if (status) *status = 0;
  if (!node || !mask || !random || !status) return refuse(status, ZARN_EINVAL);
  uint32_t words[SCRIPT_FILTER_CONDITIONS];
  memcpy(words, mask->words, sizeof words);
  // Item order matters, since a word taken by one item is gone for the next. A refusal at a later
  // item leaves the earlier picks in place.
  for (uint32_t i = 0; i < node->item_count; ++i) {
    ScriptNodeItem* item = &node->items[i];
    const ScriptMasterGroup* g = item->group;
    if (!g || !g->elements || g->element_count == 0) return refuse(status, ZARN_EINVAL);
    uint32_t n = g->element_count;
    if (n == 1) continue;
    if (n > GROUP_ELEMENTS_MAX) return refuse(status, ZARN_ENOTSUP);
    // The first element's kind decides for the whole group: if it is not conditioned, the draw is
    // plain and ignores the mask.
    if (g->elements[0].kind != ELEMENT_KIND_CONDITIONED) {
      uint32_t pick = random_next(random) % n;
      item->element = &g->elements[pick];
      item->element_index = pick;
      continue;
    }
    // The qualifying elements, in group order.
    uint32_t any = union_of(words);
    uint32_t qualifying[GROUP_ELEMENTS_MAX];
    uint32_t count = 0;
    for (uint32_t e = 0; e < n; ++e) {
      const ScriptMasterParams& p = g->elements[e].params;
      if (p.mask_word > MASK_WORDS_NAMED) continue;
      uint32_t word = p.mask_word ? words[p.mask_word - 1] : any;
      // An element without condition bits qualifies whatever the word holds; otherwise one shared
      // bit is enough, as with bits 4 against word 6.
      if (p.condition_bits == 0 || (p.condition_bits & word) != 0) qualifying[count++] = e;
    }
    // With nothing qualifying, the item keeps its present element and no random number is drawn;
    // the remainder below needs a nonzero count.
    if (count == 0) continue;
    uint32_t pick = qualifying[random_next(random) % count];
    item->element = &g->elements[pick];
    item->element_index = pick;
    // mask_word counts from 1, so 3 clears words[2]. A pick with 0 was matched against the union
    // and takes no word.
    uint8_t named = g->elements[pick].params.mask_word;
    if (named) words[named - 1] = 0;
  }
  return 1;
}

int script_node_items_check(const ScriptObjectNode* node, int32_t* status) {
  if (status) *status = 0;
  if (!node || !status) return refuse(status, ZARN_EINVAL);
  if (node->item_count == 0) return refuse(status, ZARN_ENOTSUP);
  if (!node->items) return refuse(status, ZARN_EINVAL);
  bool some_group_whole = false;
  uint32_t longest = 0;
  for (uint32_t i = 0; i < node->item_count; ++i) {
    const ScriptNodeItem& item = node->items[i];
    const ScriptMasterGroup* g = item.group;
    if (!g || !g->elements || item.set.active) return refuse(status, ZARN_ENOTSUP);
    // A raw count of 0 stands for a group of one.
    uint32_t n = g->raw_element_count ? g->raw_element_count : 1;
    if (n > GROUP_ELEMENTS_MAX || g->element_count != n || g->elements_parsed < n) return refuse(status, ZARN_ENOTSUP);
    if (item.element_index >= n) return refuse(status, ZARN_ENOTSUP);
    bool conditioned = n > 1 && g->elements[0].kind == ELEMENT_KIND_CONDITIONED;
    bool whole = true;
    for (uint32_t e = 0; e < n; ++e) {
      const ScriptMasterElement& el = g->elements[e];
      if (conditioned && (el.kind != ELEMENT_KIND_CONDITIONED || el.params.mask_word > MASK_WORDS_NAMED)) {
        return refuse(status, ZARN_ENOTSUP);
      }
      if (el.length == 0) whole = false;
      if (el.length > longest) longest = el.length;
    }
    if (whole) some_group_whole = true;
  }
  // One group without a zero-length element is enough, and longest spans all elements, chosen or
  // not.
  if (!some_group_whole || longest < 1 || longest > ELEMENT_LENGTH_MAX) return refuse(status, ZARN_ENOTSUP);
  return 1;
}

uint32_t script_node_length(const ScriptObjectNode* node) {
  uint32_t longest = 0;
  for (uint32_t i = 0; node && node->items && i < node->item_count; ++i) {
    const ScriptMasterElement* e = node->items[i].element;
    if (e && e->length > longest) longest = e->length;
  }
  return longest;
}
