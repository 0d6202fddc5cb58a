#include <gtest/gtest.h>

#include <limits>

#include "util/json_escape.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask::util;

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii line, long enough to take the eight-byte path", true},
      {"\xE3\x80\x80", true},       // U+3000
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\xE3\x80", false},  // truncated after the fast path
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LongAsciiStretchesStillFindEveryBadByte) {
  // The check skips ASCII in long strides; a flaw anywhere in or after one counts.
  const std::string ascii(150, 'x');
  for (size_t at = 0; at < ascii.size(); ++at) {
    std::string bad = ascii;
    bad[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
    std::string good = ascii;
    good.insert(at, "\xE3\x80\x80");
    EXPECT_TRUE(is_valid_utf8(good)) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xE3\x80")) << at;  // cut short at the end
  }
}

TEST(Utf8, LossyReplacesEachBadSubpart) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE3\x80"), "\xEF\xBF\xBD");  // one maximal subpart
  EXPECT_EQ(utf8_lossy("\xE3\x80\x80"), "\xE3\x80\x80");
}

TEST(Utf8, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\xE3\x80\x80x y\xC2\xA0\r"), "x y");
  EXPECT_TRUE(is_blank("\xE3\x80\x80 \t"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank("  {"));
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
}

TEST(JsonStrict, RefusesWhatAPlainParserForgives) {
  EXPECT_TRUE(parse_strict(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(parse_strict("\xEF\xBB\xBF{\"a\":1}").has_value());  // byte-order mark
  EXPECT_FALSE(parse_strict("{\"a\":1} x").has_value());            // trailing text
  EXPECT_FALSE(parse_strict("").has_value());
  EXPECT_FALSE(parse_strict("{\"a\":\"\xFF\"}").has_value());  // not UTF-8
  // A plain parse stops at a NUL byte as if the text ended there (found by fuzzing).
  using namespace std::string_view_literals;
  EXPECT_FALSE(parse_strict("{\"a\":1}\0 trailing"sv).has_value());
  EXPECT_FALSE(parse_strict(" \"e\"\0\0\"x\"=\xEA\":"sv).has_value());
  EXPECT_FALSE(parse_strict("\0"sv).has_value());
  EXPECT_EQ(*parse_strict(R"("a\u0000b")"), std::string("a\0b", 3));  // an escaped NUL is fine
}

TEST(JsonStrict, KeepsRepeatedKeys) {
  auto value = parse_strict(R"({"k":1,"x":{"k":2},"k":3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(member_count(*value, "k"), 2u);
  EXPECT_EQ(unique_member(*value, "k"), nullptr);
  EXPECT_EQ(*last_member(*value, "k"), 3);
  EXPECT_EQ(*unique_member(*unique_member(*value, "x"), "k"), 2);
}

TEST(JsonStrict, HugeNumbersAreRefusedOrReadAsInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string four_hundred_digits = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    std::optional<json> as_infinity;  // nothing: refused in both modes
    bool in_range = false;            // read alike in both modes
  } cases[] = {
      {R"({"a":1e400,"k":"v"})", json::object({{"a", inf}, {"k", "v"}})},
      {R"([-1e400,2,1E+99999999999999999999,3.5,-0.5e309])", json::array({-inf, 2, inf, 3.5, -inf})},
      {"[" + four_hundred_digits + "]", json::array({inf})},
      {"[" + four_hundred_digits + ".5e-2]", json::array({inf})},
      // Inside strings nothing is a number, escaped quotes included.
      {R"({"s":"1e400","t":"\"1e400","n":1e400})", json::object({{"s", "1e400"}, {"t", "\"1e400"}, {"n", inf}})},
      // In range at either end: the same in both modes.
      {"[1.7976931348623157e308,1e-400,0e99999]", json::array({1.7976931348623157e308, 0.0, 0.0}), true},
      // Not well-formed stays refused.
      {"[01e400]", std::nullopt},
      {"[1e400.5]", std::nullopt},
      {"[1e400e5]", std::nullopt},
      {"[-1e400 x]", std::nullopt},
      {"[1e400,]", std::nullopt},
      {"[1e400", std::nullopt},
      {"1e400 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_strict(c.text).has_value(), c.in_range) << c.text;
    auto read = parse_strict(c.text, HugeNumbers::infinity);
    ASSERT_EQ(read.has_value(), c.as_infinity.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(*read, *c.as_infinity) << c.text;
    }
  }
  // Repeated keys are still kept beside a huge number.
  auto repeated = parse_strict(R"({"k":1,"x":1e400,"k":2})", HugeNumbers::infinity);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(member_count(*repeated, "k"), 2u);
  EXPECT_EQ(*unique_member(*repeated, "x"), inf);
}

TEST(JsonEscape, WritesWhatAJsonReaderReadsBack) {
  // Every length up to a few blocks, with the characters that need escaping at
  // every position, so that the block-wise paths and the byte-wise tail all run.
  const std::string specials[] = {"\"",   "\\",   "\n",           "\r", "\t", std::string(1, '\0'),
                                  "\x1F", "\x7F", "\xE3\x80\x80", "/"};
  for (size_t length = 0; length < 80; ++length) {
    for (const auto& special : specials) {
      for (size_t at = 0; at <= length; at += 7) {
        std::string text(length, 'a');
        text.insert(at, special);
        if (length % 3 == 0) text.insert(0, "\"\"\"");  // a run of quotes
        std::string out = "[";
        append_json_string(out, text);
        out += ']';
        auto parsed = parse_strict(out);
        ASSERT_TRUE(parsed) << out;
        EXPECT_EQ((*parsed)[0].get<std::string>(), text);
        EXPECT_EQ(out.substr(1, out.size() - 2), json(text).dump());  // the same text a JSON writer gives
      }
    }
  }
}
