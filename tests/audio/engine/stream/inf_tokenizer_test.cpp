/*
 * Runs scripted calls against the INF tokenizer and checks return codes, extracted text and the
 * cursor. A Case pairs a text with the calls to make on it, and run_case plays them on one
 * tokenizer, so a call starts where the one before it left the cursor and the order of calls is
 * part of the expectation. The remaining tests check key comparison directly and show that a
 * section search can be repeated by moving the cursor back.
 */
#include "audio/engine/stream/inf_tokenizer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/guarded_text.h"

namespace {

enum Op { SECTION, KEY, STRING, TOKEN, INT, FLOAT };

// One expected step. The section and key readers return 1 when they find something and 0 when
// nothing is left to find, with -1 for a section name that is not closed. The value readers return
// 0 on success, 22 for malformed input and 34 for a value that is out of range, too long or, for a
// bare token, empty. The text is compared only on success, so failing steps leave it empty.
struct Call {
  Op op;
  int rc;
  std::string text;  // name, word, string or token; the int or float as written
};

struct Case {
  const char* what;
  std::string text;
  std::vector<Call> calls;
};

// Runs the calls in order over the text placed at the end of a guarded page, so a read
// past the text faults.
void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  GuardedText g;
  ASSERT_TRUE(g.place(c.text));
  InfTokenizer t;
  inf_tokenizer_init(&t, g.data, g.size);
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i));
    const char* p = nullptr;
    uint32_t n = 0;
    // Sets the capacity that the string and token cases count against: 15 characters and the
    // terminator fit, while 16 characters are refused with 34.
    char buf[16];
    // A wrong return code leaves run_case through ASSERT, because later calls would start from a
    // wrong cursor; the caller still goes on to the next case.
    switch (call.op) {
      case SECTION:
        ASSERT_EQ(inf_next_section(&t, &p, &n), call.rc);
        if (call.rc == 1) {
          EXPECT_EQ(std::string(p, n), call.text);
        }
        // An unclosed name uses up the rest of the text, which is why a second section search
        // there returns 0 instead of -1 again.
        if (call.rc == -1) {
          EXPECT_EQ(t.cursor, t.end);
        }
        break;
      case KEY:
        ASSERT_EQ(inf_next_key(&t, &p, &n), call.rc);
        if (call.rc == 1) {
          EXPECT_EQ(std::string(p, n), call.text);
        }
        break;
      case STRING:
        // The fill lets the check for 34 below tell an untouched buffer from one that received
        // part of the string.
        memset(buf, 'x', sizeof buf);
        ASSERT_EQ(inf_read_string(&t, buf, sizeof buf), call.rc);
        if (call.rc == 0) {
          EXPECT_EQ(std::string(buf), call.text);
        }
        if (call.rc == 34) {
          EXPECT_EQ(buf[0], 'x');  // nothing copied
        }
        break;
      case TOKEN:
        ASSERT_EQ(inf_read_token(&t, buf, sizeof buf), call.rc);
        if (call.rc == 0) {
          EXPECT_EQ(std::string(buf), call.text);
        }
        break;
      case INT: {
        int32_t v = 7;
        ASSERT_EQ(inf_read_int(&t, &v), call.rc);
        if (call.rc == 0) {
          // stoll parses into at least 64 bits, so both int32 limits survive until the cast.
          EXPECT_EQ(v, (int32_t)std::stoll(call.text));
        }
        break;
      }
      case FLOAT: {
        float v = 7;
        ASSERT_EQ(inf_read_float(&t, &v), call.rc);
        if (call.rc == 0) {
          // Compared exactly; the expected text holds just the value the reader should take, such
          // as -0.25 for the input -2.5E-1x.
          EXPECT_EQ(v, std::stof(call.text));
        }
        break;
      }
    }
    // Checked after failing calls as well, so an error may not push the cursor past the text.
    EXPECT_LE(t.cursor, t.end);
  }
}

}  // namespace

// The case with a 16-character string also shows that a refused value is consumed: STRING gives
// 34, yet the next KEY finds b and not something inside the quotes.
TEST(InfTokenizer, TextsAndCalls) {
  const std::vector<Case> cases = {
      {"key=5 with no blanks is one word", "[A]\nkey=5\nnext = 1",
       {{SECTION, 1, "A"}, {KEY, 1, "key=5"}, {KEY, 1, "next"}, {INT, 0, "1"}}},
      {"the reader after a tight word finds no '='", "key=5 other", {{KEY, 1, "key=5"}, {INT, 22, ""}}},
      {"12 then a comment is the integer 12", "v = 12;note\nw", {{KEY, 1, "v"}, {INT, 0, "12"}, {KEY, 1, "w"}}},
      {"12 then a comment is no quoted string", "v = 12;note", {{KEY, 1, "v"}, {STRING, 22, ""}}},
      {"a bare token keeps the ';' after it", "v = 12;c", {{KEY, 1, "v"}, {TOKEN, 0, "12;c"}}},
      {"a comment between '=' and the value", "v = ;c\n 3", {{KEY, 1, "v"}, {INT, 0, "3"}}},
      {"quoted value with ']' and line breaks", "v = \"a]\nb\r\"", {{KEY, 1, "v"}, {STRING, 0, "a]\nb\r"}}},
      {"'[' inside a quoted value starts a section", "[A]\nv = \"x[in]y\"\n[B]",
       {{SECTION, 1, "A"}, {SECTION, 1, "in"}, {SECTION, 1, "B"}, {SECTION, 0, ""}}},
      {"'[' in a comment is no section", "; [no]\n# [no]\n[yes]", {{SECTION, 1, "yes"}, {SECTION, 0, ""}}},
      {"a section name spans lines", "[a\nb]", {{SECTION, 1, "a\nb"}}},
      {"a key stops at '['", "[A] k [B]", {{SECTION, 1, "A"}, {KEY, 1, "k"}, {KEY, 0, ""}, {SECTION, 1, "B"}}},
      {"only four blanks: form feed is a word", "\f \v", {{KEY, 1, "\f"}, {KEY, 1, "\v"}, {KEY, 0, ""}}},
      {"int limits", "a = -2147483648 b = 2147483647 c = +0",
       {{KEY, 1, "a"}, {INT, 0, "-2147483648"}, {KEY, 1, "b"}, {INT, 0, "2147483647"}, {KEY, 1, "c"}, {INT, 0, "0"}}},
      {"2147483648 overflows", "a = 2147483648", {{KEY, 1, "a"}, {INT, 34, ""}}},
      {"-2147483649 overflows", "a = -2147483649", {{KEY, 1, "a"}, {INT, 34, ""}}},
      {"int needs a digit after the sign", "a = -x", {{KEY, 1, "a"}, {INT, 22, ""}}},
      {"int stops at the first non-digit", "a = 42abc", {{KEY, 1, "a"}, {INT, 0, "42"}}},
      {"int token of 64 characters is too long", "a = " + std::string(64, '1'), {{KEY, 1, "a"}, {INT, 34, ""}}},
      {"int token of 63 characters passes the length check", "a = " + std::string(62, '0') + "7",
       {{KEY, 1, "a"}, {INT, 0, "7"}}},
      {"float patterns", "a = .5 b = 5. c = 1e3 d = -2.5E-1x",
       {{KEY, 1, "a"}, {FLOAT, 0, ".5"}, {KEY, 1, "b"}, {FLOAT, 0, "5."}, {KEY, 1, "c"}, {FLOAT, 0, "1e3"},
        {KEY, 1, "d"}, {FLOAT, 0, "-0.25"}}},
      {"a lone point", "a = .", {{KEY, 1, "a"}, {FLOAT, 22, ""}}},
      {"an exponent without digits", "a = 1e", {{KEY, 1, "a"}, {FLOAT, 22, ""}}},
      {"an exponent sign without digits", "a = 1e+", {{KEY, 1, "a"}, {FLOAT, 22, ""}}},
      {"float token of 128 characters", "a = " + std::string(128, '1'), {{KEY, 1, "a"}, {FLOAT, 34, ""}}},
      {"nothing after '='", "a =", {{KEY, 1, "a"}, {TOKEN, 34, ""}}},
      {"empty token before '['", "a = [B]", {{KEY, 1, "a"}, {TOKEN, 34, ""}}},
      {"token stops at '['", "a = x[B]", {{KEY, 1, "a"}, {TOKEN, 0, "x"}, {SECTION, 1, "B"}}},
      {"token of capacity characters", "a = 0123456789abcdef", {{KEY, 1, "a"}, {TOKEN, 34, ""}}},
      {"string of capacity - 1 characters", "a = \"0123456789abcde\"",
       {{KEY, 1, "a"}, {STRING, 0, "0123456789abcde"}}},
      {"string of capacity characters", "a = \"0123456789abcdef\" b", {{KEY, 1, "a"}, {STRING, 34, ""}, {KEY, 1, "b"}}},
      {"string without an opening quote", "a = x\"", {{KEY, 1, "a"}, {STRING, 22, ""}}},
      {"string without '='", "a \"x\"", {{KEY, 1, "a"}, {STRING, 22, ""}}},
      // Texts that end where a scan is still looking for its closing character.
      {"ends inside a comment", "[A] ; no end", {{SECTION, 1, "A"}, {KEY, 0, ""}, {SECTION, 0, ""}}},
      {"ends inside a quote", "a = \"open", {{KEY, 1, "a"}, {STRING, 22, ""}, {KEY, 0, ""}}},
      {"ends inside a section name", "x [open", {{SECTION, -1, ""}, {SECTION, 0, ""}}},
      {"ends after '='", "a = ", {{KEY, 1, "a"}, {STRING, 22, ""}}},
      {"ends on a sign", "a = -", {{KEY, 1, "a"}, {INT, 22, ""}}},
      {"ends on a word", "abc", {{KEY, 1, "abc"}, {KEY, 0, ""}}},
      {"empty text", "", {{SECTION, 0, ""}, {KEY, 0, ""}, {STRING, 22, ""}, {TOKEN, 22, ""}}},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(InfTokenizer, KeyEqualsFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(inf_key_equals("BasePath", 8, "BASEPATH"));
  EXPECT_TRUE(inf_key_equals("basepath", 8, "BASEPATH"));
  EXPECT_FALSE(inf_key_equals("BASEPAT", 7, "BASEPATH"));
  EXPECT_FALSE(inf_key_equals("BASEPATHS", 9, "BASEPATH"));
  // The length bounds the first argument, not its terminator: 7 cuts it to BASEPAT, which is
  // shorter than the name.
  EXPECT_FALSE(inf_key_equals("BASEPATH", 7, "BASEPATH"));
  // '@' and '[' sit next to the letters; only A-Z fold.
  EXPECT_FALSE(inf_key_equals("@", 1, "`"));
  EXPECT_FALSE(inf_key_equals("[", 1, "{"));
  // These two bytes differ by 0x20 just as upper and lower case letters do, so folding by that bit
  // without a range check would wrongly match them.
  EXPECT_FALSE(inf_key_equals("\xC9", 1, "\xE9"));
  EXPECT_TRUE(inf_key_equals("a_1", 3, "A_1"));
}

TEST(InfTokenizer, SearchAgainFromTheStart) {
  const std::string text = "[GLOBAL]\nBASEPATH = \"g/\"\n[FE]\nMAIN = \"m\"\n[global]\n";
  InfTokenizer t;
  inf_tokenizer_init(&t, text.data(), text.size());
  const char* name;
  uint32_t n;
  int found = 0;
  while (inf_next_section(&t, &name, &n) == 1) found += inf_key_equals(name, n, "global");
  // GLOBAL and global both count and FE does not, so the search must go on past the first match.
  EXPECT_EQ(found, 2);
  // Moving the cursor is enough to restart, since the end set by inf_tokenizer_init still holds
  // for the same text.
  t.cursor = text.data();
  ASSERT_EQ(inf_next_section(&t, &name, &n), 1);
  EXPECT_EQ(std::string(name, n), "GLOBAL");
}
