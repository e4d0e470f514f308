/*
 * Puts texts into the labels of the peak map's pages and shows or hides elements. Elements are
 * found by the hash of their name and texts by the hash of their key. expand_text copies a found
 * text into a stack buffer, and a function given by the caller replaces the "%" directives. The
 * finished text goes to the label with the style held by the page's screen manager. A label shows
 * either a key or a ready text: the functions that set a text zero text_id, and
 * peakmap_label_set_key writes it.
 */
#include "frontend/core/fe_peak_labels.h"

#include <stdio.h>
#include <string.h>

#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"
#include "ui/text/loc_text.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The page must not be null; callers have already found a label on it. A page without a screen or
// manager gives a null style.
const UiTextStyle* style_of(const UiPage* page) {
  return page->screen && page->screen->manager ? page->screen->manager->text_style : nullptr;
}

UiLabel* find_label(UiPage* page, const char* name) {
  if (!page || !name) return nullptr;
  UiElement* e = ui_page_find_element(&page->table, name_hash(name));
  // The type test has to come before the cast. An element of another type looks the same to
  // callers as a missing name.
  return e && ui_is_label(e) ? reinterpret_cast<UiLabel*>(e) : nullptr;
}

// Outside bytes widen sign-extended, as the labels have always shown them.
uint16_t widen(char c) { return (uint16_t)(int16_t)(int8_t)c; }

// The keyed text, or 0 with *err; *text null when the table has none.
int lookup(const LocTextSet* texts, const char* key, const uint16_t** text, uint32_t* err) {
  if (!key) return fail(err, ZARN_EINVAL);
  int32_t e = 0;
  // A failure without a code becomes ZARN_EIO, so *err does not read as success.
  if (!loct_lookup(texts, name_hash(key), text, &e)) return fail(err, e ? (uint32_t)e : (uint32_t)ZARN_EIO);
  return 1;
}

// Refuses at limit without writing. Callers pass one less than the buffer size, which keeps a unit
// free for the terminator.
bool put(uint16_t* out, uint32_t* n, uint32_t limit, uint16_t c) {
  if (*n >= limit) return false;
  out[(*n)++] = c;
  return true;
}

// On overflow the part that fitted stays in out and n counts it, so callers must drop the buffer.
bool put_all(uint16_t* out, uint32_t* n, uint32_t limit, const char* text) {
  for (const char* a = text; *a; ++a)
    if (!put(out, n, limit, widen(*a))) return false;
  return true;
}

// Expands one directive letter into out; 0, or the error code that stops the text.
using ExpandDirective = uint32_t (*)(uint16_t k, void* ctx, uint16_t* out, uint32_t* n, uint32_t limit);

// A keyed text into out, at most limit units before the terminator: plain units and "%%" as
// they stand, any other directive through expand. 0, or the error code.
uint32_t expand_text(const uint16_t* text, uint16_t* out, uint32_t limit, uint32_t* n, void* ctx,
                     ExpandDirective expand) {
  for (const uint16_t* p = text; *p; ++p) {
    if (*p != '%') {
      if (!put(out, n, limit, *p)) return ZARN_EOVERFLOW;
      continue;
    }
    // Reading p[1] is in bounds because *p is not the terminator. A lone "%" at the end gives k =
    // 0, which both expanders refuse, so the step below cannot pass the end.
    const uint16_t k = p[1];
    if (k == '%') {
      if (!put(out, n, limit, '%')) return ZARN_EOVERFLOW;
    } else if (const uint32_t e = expand(k, ctx, out, n, limit)) {
      return e;
    }
    // Skips the directive letter; the loop's own step skips the "%".
    ++p;
  }
  out[*n] = 0;
  return 0;
}

}  // namespace

// Stores only the hash and does not look the text up, so a key missing from the table goes
// unnoticed here.
int peakmap_label_set_key(UiElement* element, const char* key, uint32_t* err) {
  if (err) *err = 0;
  if (!element) return 1;
  if (!ui_is_label(element) || !key) return fail(err, ZARN_EINVAL);
  reinterpret_cast<UiLabel*>(element)->text_id = name_hash(key);
  element->flags &= ~UI_ELEMENT_TEXT_KEPT;
  return 1;
}

// The text is widened in a local buffer before the label is touched, so a text that is too long
// leaves the label as it was.
int peakmap_label_set_ascii(UiPage* page, const char* element, const char* text, uint32_t* err) {
  if (err) *err = 0;
  UiLabel* l = find_label(page, element);
  if (!l || !text) return fail(err, ZARN_EINVAL);
  uint16_t wide[PEAKMAP_ASCII_MAX + 1];
  uint32_t n = 0;
  for (; text[n]; ++n) {
    // Tested once another character is known to exist: 127 characters pass, the 128th fails.
    if (n >= PEAKMAP_ASCII_MAX) return fail(err, ZARN_EOVERFLOW);
    wide[n] = widen(text[n]);
  }
  wide[n] = 0;
  l->text_id = 0;
  return ui_label_set_text(l, wide, n, style_of(page), err);
}

int peakmap_label_format(UiPage* page, const LocTextSet* texts, const char* element, const char* key,
                         const char* first, const char* second, uint32_t* err) {
  if (err) *err = 0;
  UiLabel* l = find_label(page, element);
  if (!l) return fail(err, ZARN_EINVAL);
  const uint16_t* text = nullptr;
  if (!lookup(texts, key, &text, err)) return 0;
  // A key without a text leaves the label unchanged and succeeds, while peakmap_text_append_key
  // reports ZARN_ENODATA for it.
  if (!text) return 1;
  uint16_t out[PEAKMAP_TEXT_UNITS];
  uint32_t n = 0;
  struct Args {
    const char* list[2];
    uint32_t next;
  } args = {{first, second}, 0};
  const uint32_t e = expand_text(text, out, PEAKMAP_TEXT_UNITS - 1, &n, &args,
                                 [](uint16_t k, void* ctx, uint16_t* o, uint32_t* on, uint32_t limit) -> uint32_t {
                                   // All five letters insert a string, so a caller must turn
                                   // numbers into text first, even for "%d".
                                   if (k != 'S' && k != 'd' && k != 'i' && k != 's' && k != 'u') return ZARN_ENOTSUP;
                                   Args* a = static_cast<Args*>(ctx);
                                   const char* arg = a->next < 2 ? a->list[a->next] : nullptr;
                                   ++a->next;
                                   // A third directive, or one whose string is null, stops here
                                   // before the label changes. Strings left over are ignored.
                                   if (!arg) return ZARN_EINVAL;
                                   // The argument is copied as it is and not scanned again, so a
                                   // "%" inside it stays a plain character.
                                   return put_all(o, on, limit, arg) ? 0 : ZARN_EOVERFLOW;
                                 });
  if (e) return fail(err, e);
  l->text_id = 0;
  return ui_label_set_text(l, out, n, style_of(page), err);
}

int peakmap_text_append_key(uint16_t* buffer, uint32_t* length, const LocTextSet* texts, const char* key,
                            uint32_t* err) {
  if (err) *err = 0;
  if (!buffer || !length) return fail(err, ZARN_EINVAL);
  const uint16_t* text = nullptr;
  if (!lookup(texts, key, &text, err)) return 0;
  if (!text) return fail(err, ZARN_ENODATA);
  // Works on a copy of the length, so after an overflow *length still marks the old end, although
  // units beyond it may have been overwritten.
  uint32_t n = *length;
  for (const uint16_t* p = text; *p; ++p)
    if (!put(buffer, &n, PEAKMAP_TEXT_UNITS - 1, *p)) return fail(err, ZARN_EOVERFLOW);
  *length = n;
  return 1;
}

// Shows the next threshold above count, or hides the line once the first is reached, and sets
// *done from the lowest. With 100, 75, 50, 25 a count of 60 shows 75 under the gold key, and 100
// hides the line.
int peakmap_threshold_line(UiPage* page, UiPage* template_page, const LocTextSet* texts, const char* element,
                           const char* check, int32_t count, const int32_t t[4], int32_t* done, uint32_t* err) {
  if (err) *err = 0;
  if (done) *done = 0;
  if (!page || !element || !t || !done) return fail(err, ZARN_EINVAL);
  UiElement* e = ui_page_find_element(&page->table, name_hash(element));
  if (!e) return fail(err, ZARN_EINVAL);
  if (count < t[0]) {
    // The next medal above the count.
    int32_t value = t[3];
    const char* key = "kT_CMNBronzeAt";
    if (count >= t[1]) {
      value = t[0];
      key = "kT_CMNPlatinumAt";
    } else if (count >= t[2]) {
      value = t[1];
      key = "kT_CMNGoldAt";
    } else if (count >= t[3]) {
      value = t[2];
      key = "kT_CMNSilverAt";
    }
    char number[16];
    snprintf(number, sizeof number, "%d", value);
    // The element becomes visible only after its text is set, so a failure here leaves its flags
    // alone.
    if (!peakmap_label_format(page, texts, element, key, number, nullptr, err)) return 0;
    e->flags |= UI_ELEMENT_VISIBLE;
  } else {
    e->flags &= ~UI_ELEMENT_VISIBLE;
  }
  *done = count >= t[3];
  // The check mark is optional: without a template page, a name or a matching element the call
  // still succeeds with *done set.
  if (template_page && check) {
    UiElement* mark = peakmap_find_template_element(template_page, check);
    if (mark) {
      if (*done) mark->flags |= UI_ELEMENT_VISIBLE;
      else mark->flags &= ~UI_ELEMENT_VISIBLE;
    }
  }
  return 1;
}

int peakmap_locked_event_help(UiPage* page, const LocTextSet* texts, const char* event_name, int jam,
                              uint32_t* err) {
  if (err) *err = 0;
  UiLabel* l = find_label(page, "HelpText");
  if (!l || !event_name) return fail(err, ZARN_EINVAL);
  const uint16_t* text = nullptr;
  if (!lookup(texts, "kT_HELPLockCompEvent", &text, err)) return 0;
  if (!text) return fail(err, ZARN_ENODATA);
  // strnlen reads at most 59 characters, enough to tell an allowed 58 from a longer name.
  if (strnlen(event_name, PEAKMAP_EVENT_NAME_MAX + 1) > PEAKMAP_EVENT_NAME_MAX) return fail(err, ZARN_EOVERFLOW);
  uint16_t out[PEAKMAP_HELP_UNITS];
  uint32_t n = 0;
  struct Name {
    const char* event;
    int jam;
  } name = {event_name, jam};
  const uint32_t e = expand_text(text, out, PEAKMAP_HELP_UNITS - 1, &n, &name,
                                 [](uint16_t k, void* ctx, uint16_t* o, uint32_t* on, uint32_t limit) -> uint32_t {
                                   // Each "%s" or "%S" inserts the same name, unlike the argument
                                   // list of peakmap_label_format, so a text may repeat it.
                                   if (k != 's' && k != 'S') return ZARN_ENOTSUP;
                                   const Name* a = static_cast<const Name*>(ctx);
                                   if (!put_all(o, on, limit, a->event)) return ZARN_EOVERFLOW;
                                   if (a->jam && !put_all(o, on, limit, " Jam")) return ZARN_EOVERFLOW;
                                   return 0;
                                 });
  if (e) return fail(err, e);
  l->text_id = 0;
  return ui_label_set_text_wrapped(l, out, n, style_of(page), err);
}

// A match on the template's own page wins over the same name elsewhere; after that the first page
// in list order wins.
UiElement* peakmap_find_template_element(UiPage* template_page, const char* name) {
  if (!template_page || !name) return nullptr;
  const uint32_t id = name_hash(name);
  // Every page of the screen that owns the template, the template's own first.
  UiElement* e = ui_page_find_element(&template_page->table, id);
  if (e || !template_page->screen) return e;
  // The list may visit the template page again, which costs time but cannot change the result.
  for (UiPage* p = template_page->screen->pages_first; p; p = p->next)
    if ((e = ui_page_find_element(&p->table, id))) return e;
  return nullptr;
}

void peakmap_mark_element(UiElement* element, int flag) {
  if (!element) return;
  // Both marks are opaque black (alpha, red, green, blue).
  static const float kMarked[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  static const float kPlain[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  // The length comes from the element, so color must not be larger than the four floats of the
  // arrays.
  memcpy(element->color, flag ? kMarked : kPlain, sizeof element->color);
}
