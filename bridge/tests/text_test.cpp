/*
 * Table-driven tests of the case-insensitive text helpers. icontains and iends_with must match the
 * whole needle or suffix. iequals treats null as equal only to null. copy_text truncates to the
 * field, always ends the output with a NUL, and reads no further in the source than it copies.
 */
#include "bridge/text.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

TEST(TextCompare, ContainsIgnoresCaseAndNeedsTheWholeNeedle) {
  struct Case {
    const char* hay;
    const char* needle;
    bool found;
  };
  const Case cases[] = {
      {"WING Rack", "rack", true}, {"wing compact", "COMPACT", true},
      {"BK", "bk", true},          {"Full", "full", true},
      {"ful", "full", false},      {"", "rack", false},
      {"racx", "rack", false},     {"r", "rack", false},
      {"xxRACK", "rack", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(icontains(c.hay, c.needle), c.found) << c.hay << " / " << c.needle;
}

TEST(TextCompare, EndsWithIgnoresCaseAndNeedsTheWholeSuffix) {
  struct Case {
    const char* s;
    const char* suffix;
    bool ends;
  };
  const Case cases[] = {
      {"Fellbrook.DLL", ".dll", true},
      {"manifest.yaml", ".YAML", true},
      {"dll", ".dll", false},
      {".dll", ".dll", true},
      {"a.dllx", ".dll", false},
      {"a.dl", ".dll", false},
      {"", "", true},
      {"x", "", true},
      {"a.dll", "a.dlll", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(iends_with(c.s, c.suffix), c.ends) << c.s << " / " << c.suffix;
}

TEST(TextCompare, DriverTextsEqualWithoutCaseAndNullEqualsOnlyNull) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, "LCL", false}, {"LCL", nullptr, false},
      {"", nullptr, false},     {"lcl", "LCL", true},    {"LCL", "LCLX", false},
      {"LCLX", "LCL", false},   {"", "", true},          {"A", "B", false},
      {"@", "`", false},  // one case bit apart, but not letters
  };
  for (const Case& c : cases)
    EXPECT_EQ(iequals(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
}

TEST(TextCopy, CutsToTheFieldAndAlwaysTerminates) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(copy_text(out, sizeof out, static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(out[0], '\0');
  // A 4-byte field holds 3 characters and the NUL. The return value counts the characters copied,
  // not the NUL.
  EXPECT_EQ(copy_text(out, sizeof out, "ABCDEF"), 3u);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(copy_text(out, sizeof out, "AB"), 2u);
  EXPECT_STREQ(out, "AB");
  out[0] = 'x';
  // A zero-size field is left untouched, not even given a NUL.
  EXPECT_EQ(copy_text(out, 0, "AB"), 0u);
  EXPECT_EQ(out[0], 'x');
}

TEST(TextCopy, ReadsNoFurtherThanItCopiesFromAnUnterminatedField) {
  // A driver's fixed field without its NUL: reading past it is an overflow under the sanitizer.
  const char field[3] = {'L', 'C', 'L'};
  char out[4];
  EXPECT_EQ(copy_text(out, sizeof out, field), 3u);
  EXPECT_STREQ(out, "LCL");
  char small[3];
  // With room for only 2 characters, the source is read no further than those 2.
  EXPECT_EQ(copy_text(small, sizeof small, field), 2u);
  EXPECT_STREQ(small, "LC");
}

}  // namespace
}  // namespace ks
