#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "platform/line_reader.hpp"
#include "platform/path_text.hpp"
#include "support/fifo.hpp"
#include "support/temp_env.hpp"

using namespace zentrovask::platform;
using zentrovask::testkit::make_fifo;
using zentrovask::testkit::returns_within;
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
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(PathText, ComponentPrefix) {
  struct Case {
    const char* path;
    const char* base;
    bool inside;
  } cases[] = {
      {"/d/7203/x.zst", "/d", true}, {"/d//7203/./x.zst", "/d/", true}, {"/data2/x.zst", "/data", false},
      {"/etc/passwd", "/d", false},  {"rel/a/b", "rel/a", true},        {"/d", "/d", true},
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

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(AtomicWrite, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempEnv env;
  const auto file = env.home() / "new" / "folder" / "settings.json";
  const std::string big(3 << 20, 'x');  // more than one write(2) may take
  ASSERT_TRUE(write_file_atomically(file, "first"));
  ASSERT_TRUE(write_file_atomically(file, big));
  EXPECT_EQ(read_whole_file(file), big);
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"settings.json"}));
}

TEST(AtomicWrite, WritesBesideTheTargetOfASymbolicLinkAndKeepsTheLink) {
  TempEnv env;
  fs::create_directories(env.home() / "real");
  const auto link = env.home() / "settings.json";
  fs::create_symlink("real/target.json", link);  // the target does not exist yet
  ASSERT_TRUE(write_file_atomically(link, "linked"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_whole_file(env.home() / "real" / "target.json"), "linked");
  EXPECT_EQ(names_in(env.home() / "real"), (std::vector<std::string>{"target.json"}));
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporaryFile) {
  TempEnv env;
  const auto folder = env.home() / "taken";
  fs::create_directories(folder / "inner");
  auto written = write_file_atomically(folder, "x");  // a folder that is not empty cannot be replaced
  ASSERT_FALSE(written);
  EXPECT_EQ(io_error_text(written.error()), io_error_text(EISDIR));
  EXPECT_EQ(names_in(env.home()), (std::vector<std::string>{"taken"}));
}

TEST(FileCalls, AnswerTheErrnoOfTheFailure) {
  TempEnv env;
  const auto file = env.home() / "file.txt";
  const auto folder = env.home() / "folder";
  fs::create_directories(folder);
  ASSERT_TRUE(write_whole_file(file, "12345"));

  EXPECT_EQ(zentrovask::platform::file_size(file), 5u);
  EXPECT_EQ(zentrovask::platform::file_size(env.home() / "missing"), std::unexpected(ENOENT));
  auto facts = file_facts(file);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(file_facts(env.home() / "missing").error(), ENOENT);

  EXPECT_EQ(move_without_replacing(file, folder), std::unexpected(EEXIST));
  EXPECT_EQ(remove_file(folder), std::unexpected(EISDIR));  // never a folder, even an empty one
  EXPECT_EQ(remove_file(env.home() / "missing"), std::unexpected(ENOENT));
  ASSERT_TRUE(move_without_replacing(file, env.home() / "moved.txt"));
  EXPECT_TRUE(remove_file(env.home() / "moved.txt"));
  EXPECT_EQ(names_in(env.home()), (std::vector<std::string>{"folder"}));
}

TEST(FileCalls, TemporaryFileBesideTheTargetAndAppending) {
  TempEnv env;
  auto temp = create_temp_beside(env.home() / "app", ".update-");
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->path.parent_path(), env.home());
  EXPECT_TRUE(temp->path.filename().string().starts_with(".app.update-"));
  EXPECT_EQ(temp->path.filename().string().size(), std::string(".app.update-XXXXXX").size());

  auto file = open_for_appending(env.home() / "queue");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("ab"));
  ASSERT_TRUE(file->write_all("c"));
  EXPECT_EQ(file->size(), 3u);
  char last = 0;
  EXPECT_EQ(file->read_at(&last, 1, 2), 1u);
  EXPECT_EQ(last, 'c');
  EXPECT_TRUE(file->sync());
  EXPECT_TRUE(file->close());
  EXPECT_FALSE(file->is_open());
}

TEST(FileCalls, ASpecialFileWhereAFileIsExpectedIsRefusedAtOnce) {
  TempEnv env;
  const auto fifo = env.home() / "fifo";
  make_fifo(fifo);
  const auto device = env.home() / "device";
  fs::create_symlink("/dev/null", device);  // followed: a character device
  const auto folder = env.home() / "folder";
  fs::create_directories(folder);

  // Each open answers the errno of its failure, 0 when it opened.
  auto error_of = [](const auto& result) { return result ? 0 : result.error(); };
  const std::pair<const char*, std::function<int(const fs::path&)>> opens[] = {
      {"open_for_reading", [&](const fs::path& p) { return error_of(open_for_reading(p)); }},
      {"read_whole_file", [&](const fs::path& p) { return error_of(read_whole_file(p)); }},
      {"open_for_appending", [&](const fs::path& p) { return error_of(open_for_appending(p)); }},
      {"write_whole_file", [&](const fs::path& p) { return error_of(write_whole_file(p, "x")); }},
      {"lock_file", [&](const fs::path& p) { return error_of(lock_file(p)); }},
  };
  const std::pair<fs::path, int> places[] = {{fifo, kNotRegularFile}, {device, kNotRegularFile}, {folder, EISDIR}};
  for (const auto& [name, open] : opens) {
    for (const auto& [path, expected] : places) {
      int error = -1;
      ASSERT_TRUE(returns_within([&] { error = open(path); }, fifo)) << name << " blocked on " << path;
      EXPECT_EQ(error, expected) << name << " on " << path;
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(io_error_text(kNotRegularFile), "Invalid argument (os error 22)");

  // The atomic write never opens what it replaces: the FIFO gives way.
  ASSERT_TRUE(returns_within([&] { EXPECT_TRUE(write_file_atomically(fifo, "x")); }, fifo));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
  EXPECT_EQ(read_whole_file(fifo), "x");
}
