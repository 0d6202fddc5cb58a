#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "platform/line_reader.hpp"
#include "platform/path_text.hpp"
#include "support/temp_env.hpp"

using namespace zentrovask::platform;
using zentrovask::testkit::TempEnv;

TEST(Folders, FollowXdgVariablesAndFallBackToHome) {
  TempEnv env;
  EXPECT_EQ(roaming_data_dir(), env.config_home());
  EXPECT_EQ(local_data_dir(), env.data_home());
  EXPECT_EQ(default_data_dir(), env.home() / "zentrovask" / "data");

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(roaming_data_dir(), env.home() / ".config");
  EXPECT_EQ(local_data_dir(), env.home() / ".local" / "share");
}

TEST(IoError, MessageThenOsErrorCode) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(PathText, ComponentPrefix) {
  struct Case {
    const char* path;
    const char* base;
    bool inside;
  } cases[] = {
      {"/d/7203/x.zst", "/d", true},
      {"/d//7203/./x.zst", "/d/", true},
      {"/data2/x.zst", "/data", false},
      {"/etc/passwd", "/d", false},
      {"rel/a/b", "rel/a", true},
      {"/d", "/d", true},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_with_components(c.path, c.base), c.inside) << c.path;
  EXPECT_EQ(strip_prefix("/d/7203/x.zst", "/d"), std::filesystem::path("7203/x.zst"));
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_to_text_lossy("/d/a\xFF.zst"), "/d/a\xEF\xBF\xBD.zst");
}

namespace {

// Every line of `text`, read through a source that hands out at most `piece`
// bytes a call, then the source's `error` if there is one.
std::vector<std::string> read_lines(const std::string& text, size_t piece, const char* error = nullptr) {
  size_t at = 0;
  LineReader reader([&](char* buffer, size_t size) -> std::expected<size_t, std::string> {
    if (at == text.size() && error != nullptr) return std::unexpected(std::string(error));
    const size_t n = std::min({size, piece, text.size() - at});
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  });
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next_line();
    if (!line) {
      lines.push_back("error:" + line.error());
      return lines;
    }
    if (!*line) return lines;
    lines.emplace_back(**line);
  }
}

}  // namespace

TEST(LineReader, SplitsAtLineFeedsWhereverTheBufferEnds) {
  const std::string full(LineReader::kBufferSize, 'a');
  const std::string longer(3 * LineReader::kBufferSize + 5, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one empty line", "\n", {""}},
      {"crlf and lf", "a\r\nb\n\r\n", {"a", "b", ""}},
      {"a carriage return inside stays", "a\rb\n", {"a\rb"}},
      {"a last line without a line feed counts", "a\nlast", {"a", "last"}},
      {"its carriage return is text", "a\nlast\r", {"a", "last\r"}},
      {"bytes are not checked", "\xFF\xFE\n", {"\xFF\xFE"}},
      {"a line as long as the buffer", full + "\n" + full, {full, full}},
      {"lines longer than the buffer", longer + "\r\nx\n" + longer, {longer, "x", longer}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, LineReader::kBufferSize}) {
      EXPECT_EQ(read_lines(c.text, piece), c.lines) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(LineReader, ASourceErrorEndsTheLinesWithItsText) {
  EXPECT_EQ(read_lines("a\nhalf", 3, "Input/output error (os error 5)"),
            (std::vector<std::string>{"a", "error:Input/output error (os error 5)"}));
}

TEST(LineReader, OpensAFileOrGivesNothing) {
  TempEnv env;
  EXPECT_FALSE(LineReader::open(env.home() / "missing").has_value());
  const auto path = env.home() / "lines.txt";
  {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("one\r\ntwo", out);
    std::fclose(out);
  }
  auto reader = LineReader::open(path);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> lines;
  for (auto line = reader->next_line(); line && *line; line = reader->next_line()) lines.emplace_back(**line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}
