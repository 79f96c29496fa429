// The pickle reader of the 2013 clients' results: each opcode it accepts gives its value, and
// every opcode that names a global or builds an object, a damaged stream, deep nesting, a huge
// length or a memo that multiplies a value gives a clear error instead.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/replay/pickle.h"

namespace vantrel::testing {
namespace {

using replay::read_pickle;

std::string bytes(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

TEST(Pickle, AcceptedOpcodesGiveTheirValues) {
  struct Case {
    std::string pickle;
    Json value;
  };
  const Case cases[] = {
      {"N.", nullptr},
      {"I5\n.", 5},
      {"I-7\n.", -7},
      {"I01\n.", true},
      {"I00\n.", false},
      {"L697372415283770182L\n.", 697372415283770182LL},
      {"L12345678901234567890L\n.", 12345678901234567890ULL},
      {"F594.5999999999767\n.", 594.5999999999767},
      {"S'a\\'b\\x41\\n'\n.", "a'bA\n"},
      {"S\"it's\"\n.", "it's"},
      {"S'\\xd0\\xb8'\n.", "\xD0\xB8"},  // UTF-8 bytes as Python 2 keeps them
      {"S'\\xff'\n.", "\xEF\xBF\xBD"},   // not UTF-8: the replacement character
      {"Vcaf\\u00e9\n.", "caf\xC3\xA9"},
      {bytes({"U", std::string_view("\x03", 1), "abc."}), "abc"},
      {bytes({"T", std::string_view("\x02\x00\x00\x00", 4), "hi."}), "hi"},
      {bytes({"X", std::string_view("\x02\x00\x00\x00", 4), "hi."}), "hi"},
      {"(lp0\nI1\naI2\na.", Json::array({1, 2})},
      {"(I1\nS'x'\nt.", Json::array({1, "x"})},
      {"(dp0\nS'k'\np1\nI1\nsI7\ng1\ns.", Json{{"k", 1}, {"7", "k"}}},
      {"(dp0\n(I12\nI34\ntp1\nI3\ns.", Json{{"(12, 34)", 3}}},  // a tuple key, as later clients write it
      {"(lp0\nS'x'\np1\nag1\na.", Json::array({"x", "x"})},     // a memo read shares the value
      {"Np99999999999999\ng99999999999999\n.", nullptr},        // a large memo index is no allocation
  };
  for (const Case& c : cases) {
    auto v = read_pickle(c.pickle);
    ASSERT_TRUE(v.ok()) << c.pickle << ": " << v.error().to_string();
    EXPECT_EQ(*v, c.value) << c.pickle;
  }
  auto inf = read_pickle("Finf\n.");
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(inf->is_number_float() && std::isinf(inf->get<double>()));
}

TEST(Pickle, RefusedStreamsGiveClearErrors) {
  std::string deep_marks(100000, '(');
  std::string deep_lists;
  for (int i = 0; i < 100000; ++i) deep_lists += "(l";
  deep_lists += std::string(99999, 'a') + ".";
  // Each list holds the one before twice: 2^40 values from a stream of a few hundred bytes.
  std::string doubling = "(lp0\nI1\na";
  for (int i = 1; i <= 40; ++i) doubling += fmt::format("(lp{}\ng{}\nag{}\na", i, i - 1, i - 1);
  doubling += ".";
  struct Case {
    std::string pickle;
    std::string error;  // a part of the message
  };
  const Case cases[] = {
      {"cos\nsystem\n(S'echo hi'\ntR.", "names a global"},
      {"(tR.", "builds an object"},
      {"(dp0\nb.", "builds an object"},
      {"(i__main__\nThing\n.", "builds an object"},
      {"(co\n.", "names a global"},
      {"\x80\x02N.", "unknown pickle opcode 0x80"},
      {"Z.", "unknown pickle opcode 'Z'"},
      {"", "truncated pickle"},
      {"(lp0\nI1", "truncated pickle"},
      {"(lp0\nI1\na", "truncated pickle"},
      {bytes({"X", std::string_view("\x00\x00\x00\x80", 4), "hi."}), "length 2147483648 at byte 0 runs past the end"},
      {bytes({"T", std::string_view("\x00\x00\x00\x80", 4), "hi."}), "is negative"},
      {bytes({"X", std::string_view("\x00\x00", 2)}), "truncated pickle"},
      {deep_marks, "nested more than 128 levels deep"},
      {deep_lists, "nested more than 128 levels deep"},
      {"(lp0\ng0\na.", "nested more than 128 levels deep"},  // a list holding itself
      {doubling, "larger than"},
      {"g5\n.", "memo index 5 is not set"},
      {"Iabc\n.", "bad pickle integer"},
      {"F1.5x\n.", "bad pickle float"},
      {"S'open\n.", "bad pickle string"},
      {"I1\na.", "append without a list"},
      {"(dp0\n(lp1\nI1\ns.", "dict key is a list or a dict"},
      {".", "nothing on its stack"},
  };
  for (const Case& c : cases) {
    auto v = read_pickle(c.pickle);
    ASSERT_FALSE(v.ok()) << c.pickle.substr(0, 40);
    EXPECT_NE(v.error().to_string().find(c.error), std::string::npos)
        << c.pickle.substr(0, 40) << " gave: " << v.error().to_string();
  }
}

}  // namespace
}  // namespace vantrel::testing
