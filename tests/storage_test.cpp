/*
 * Exercises the storage code against real files in a temporary home: where the data folder is, how
 * recordings are listed, sized and deleted, how timing numbers are read, and how compressed input
 * is streamed. A test that needs folders owns a TempEnv, writes a settings file naming the data
 * folder, puts files there and then calls the function under test, which finds the folder through
 * those settings. The settings therefore have to be written before the call. Where a failure is
 * expected its exact text is compared, so rewording a message breaks a test here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "storage/saved_data.hpp"
#include "storage/settings.hpp"
#include "storage/zstd_reader.hpp"
#include "support/temp_env.hpp"
#include "support/zstd_file.hpp"

using namespace zentrovask::storage;
using zentrovask::testkit::read_file;
using zentrovask::testkit::TempEnv;
using zentrovask::testkit::write_file;
using zentrovask::testkit::zstd_compress;
namespace fs = std::filesystem;

TEST(ResolveDataDir, DefaultsWheneverTheSettingIsUnusable) {
  TempEnv env;
  // The fallback hangs off HOME, not XDG_DATA_HOME, which TempEnv points at a different folder.
  const fs::path fallback = env.home() / "zentrovask" / "data";
  EXPECT_EQ(resolve_data_dir(), fallback);  // no settings file at all
  const char* unusable[] = {
      "not json",
      R"({"dataDir": null})",
      R"({"dataDir": ""})",
      R"({"dataDir": 5})",
      "\xEF\xBB\xBF{\"dataDir\": \"/rec\"}",   // byte-order mark
      R"(["/rec"])",                           // not an object
      R"({"dataDir": "/rec", "dataDir": 5})",  // the last of a repeated member decides
      R"({"dataDir": "/rec"} trailing)",
      "{\"dataDir\": \"/r\xFF\"}",  // not UTF-8
  };
  // Each write truncates the file, so no text is affected by the one before it.
  for (const char* text : unusable) {
    env.write_settings(text);
    EXPECT_EQ(resolve_data_dir(), fallback) << text;
  }
}

TEST(ResolveDataDir, TakesTheStringBesideOtherMembersUnaltered) {
  TempEnv env;
  env.write_settings(R"({"registeredSymbols":["7203"],"dataDir":" /rec/x ","recorderPort":19001})");
  EXPECT_EQ(resolve_data_dir(), fs::path(" /rec/x "));
  // 1e400 is valid JSON but too large for a double; a parser that rejects such numbers would lose
  // dataDir with it.
  env.write_settings(R"({"windowWidth":1e400,"dataDir":"/rec/y"})");  // any well-formed value beside it
  EXPECT_EQ(resolve_data_dir(), fs::path("/rec/y"));
}

// 1280 bytes are exactly 1.25 KB and the tie goes to the even digit, 1.2; rounding half up would
// give 1.3. The unit changes just above 1048576 bytes, so that size still reads 1024.0 KB and one
// byte more reads 1.0 MB.
TEST(SizeText, KilobytesUpToOneMebibyteThenMegabytesTiesToEven) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0.0 KB"},          {1280, "1.2 KB"},    {1536, "1.5 KB"},
               {1048576, "1024.0 KB"}, {1048577, "1.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"}};
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

class SavedDataTest : public ::testing::Test {
 protected:
  // Names the data folder without creating it, so it stays missing until a test writes there. The
  // path enters the JSON unescaped and must hold no quotes or backslashes.
  void SetUp() override {
    data = env.root() / "rec";
    env.write_settings(R"({"dataDir":")" + data.string() + R"("})");
  }
  TempEnv env;
  fs::path data;
};

TEST_F(SavedDataTest, ListingCreatesAMissingFolder) {
  auto entries = scan_saved_data();
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(fs::is_directory(data));
}

// Of seven files two are listed: the timing companion, the two wrong depths, the upper-case ZST
// and the txt each rule one out.
TEST_F(SavedDataTest, ListsOnlyRecordingsOfFirstLevelSubFolders) {
  write_file(data / "7203" / "7203_20250131.jsonl.zst", "x");
  write_file(data / "7203" / "7203_20250131.timing.zst", "x");
  write_file(data / "top_20250131.jsonl.zst", "x");               // directly in the data folder
  write_file(data / "a" / "b" / "deep_20250131.jsonl.zst", "x");  // two levels down
  write_file(data / "misc" / "notes.ZST", "x");
  write_file(data / "misc" / "notes.txt", "x");
  write_file(data / "misc" / "plain.zst", std::string(1280, 'z'));
  auto entries = scan_saved_data();
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  // Sorting makes the indexes below independent of the order in which the folders are read;
  // "7203/..." comes before "misc/...".
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });

  const auto& recording = (*entries)[0];
  EXPECT_EQ(recording.filename, "7203/7203_20250131.jsonl.zst");
  EXPECT_EQ(recording.id, recording.filename);
  EXPECT_EQ(recording.stock_name, "7203");
  EXPECT_TRUE(std::regex_match(recording.date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << recording.date;
  EXPECT_EQ(recording.size, "0.0 KB");

  const auto& plain = (*entries)[1];
  EXPECT_EQ(plain.filename, "misc/plain.zst");
  EXPECT_EQ(plain.stock_name, "plain.zst");
  EXPECT_EQ(plain.size, "1.2 KB");

  auto json = to_json(recording);
  EXPECT_EQ(json.dump().substr(0, 7), R"({"id":")");
  // Key order is checked too: an object type that sorts its keys would put date first.
  EXPECT_EQ(std::vector<std::string>({"id", "filename", "stock_name", "date", "size"}), [&] {
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    return keys;
  }());
}

TEST_F(SavedDataTest, SizesAroundOneMebibyte) {
  write_file(data / "s" / "a_1.jsonl.zst", "");
  write_file(data / "s" / "b_1.jsonl.zst", "");
  // Resizing sets an exact size without writing a megabyte, but needs the file to exist. The stock
  // name is "a" although the folder is "s", so it has to come from the file name.
  fs::resize_file(data / "s" / "a_1.jsonl.zst", 1048576);
  fs::resize_file(data / "s" / "b_1.jsonl.zst", 1048577);
  auto entries = scan_saved_data();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_EQ(e.size, e.stock_name == "a" ? "1024.0 KB" : "1.0 MB");
}

TEST_F(SavedDataTest, DeleteRefusesNamesOutsideTheFolderBeforeTouchingFiles) {
  write_file(env.root() / "outside.jsonl.zst", "keep");
  write_file(data / "7203" / "a..b.jsonl.zst", "keep");
  // Two dots are refused anywhere in the name, even in a..b, which is a real file inside the data
  // folder. The explicit length 8 keeps the zero byte and the b after it; cut at the zero, the
  // name in the error would be too short to match.
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"../outside.jsonl.zst", "Invalid file path"},
      {"7203/a..b.jsonl.zst", "Invalid file path"},
      {(env.root() / "outside.jsonl.zst").string(), "Invalid file path"},  // absolute, exists
      {"7203/missing.jsonl.zst", "File not found: 7203/missing.jsonl.zst"},
      {std::string("7203/a\0b", 8), "File not found: " + std::string("7203/a\0b", 8)},
  };
  for (const auto& c : cases) {
    auto result = delete_data_file(c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error);
  }
  // A refusal must leave the files alone, so both existing targets are checked after all the
  // attempts.
  EXPECT_TRUE(fs::exists(env.root() / "outside.jsonl.zst"));
  EXPECT_TRUE(fs::exists(data / "7203" / "a..b.jsonl.zst"));
}

TEST_F(SavedDataTest, DeleteRemovesTheRecordingAndItsCompanion) {
  write_file(data / "7203" / "7203_20250131.jsonl.zst", "r");
  write_file(data / "7203" / "7203_20250131.timing.zst", "t");
  write_file(data / "7203" / "7203_20250201.jsonl.zst", "r");
  ASSERT_TRUE(delete_data_file("7203/7203_20250131.jsonl.zst"));
  EXPECT_FALSE(fs::exists(data / "7203" / "7203_20250131.jsonl.zst"));
  EXPECT_FALSE(fs::exists(data / "7203" / "7203_20250131.timing.zst"));
  ASSERT_TRUE(delete_data_file("7203/7203_20250201.jsonl.zst"));  // no companion: still fine
}

TEST_F(SavedDataTest, DeletingAFolderFailsWithTheSystemsText) {
  // The folder carries a recording's name and exists, so the expected error is the system's own,
  // not "File not found".
  fs::create_directories(data / "7203" / "dir.jsonl.zst");
  auto result = delete_data_file("7203/dir.jsonl.zst");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to delete file: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(data / "7203" / "dir.jsonl.zst"));
}

// Damaged content is expected to give a successful, empty list rather than an error, and one bad
// line discards the good numbers before it. In the good text the header and the blank line yield
// nothing, and spaces, tab and carriage return are trimmed, leaving 100, -5 and 7.
// 9223372036854775808 is one more than int64 can hold.
TEST_F(SavedDataTest, TimingCompanionNumbers) {
  const std::string good = "{\"v\":1}\n100\n  -5 \t\n\n+7\r\n";
  struct Case {
    const char* label;
    std::string stored;  // bytes of the companion file
    std::vector<int64_t> expected;
  } cases[] = {
      {"header, blanks, signs", zstd_compress(good), {100, -5, 7}},
      {"a bad line empties the list", zstd_compress(good + "12a\n"), {}},
      {"beyond int64", zstd_compress("9223372036854775808\n"), {}},
      {"two signs", zstd_compress("+-5\n"), {}},
      {"two frames", zstd_compress("1\n") + zstd_compress("2"), {1, 2}},
      {"truncated", zstd_compress(good).substr(0, 10), {}},
      {"not zstd", "plain text", {}},
      {"not UTF-8", zstd_compress("1\n\xFF\n"), {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    write_file(data / "x" / "y.timing.zst", c.stored);
    // The caller passes the recording's name and the companion's is derived from it; y.jsonl.zst
    // itself is not created here.
    auto values = read_timing_file("x/y.jsonl.zst");
    ASSERT_TRUE(values) << c.label << ": " << values.error();
    EXPECT_EQ(*values, c.expected) << c.label;
  }
}

TEST_F(SavedDataTest, TimingNamesOnlyForJsonlRecordings) {
  write_file(data / "x" / "y.timing.zst", zstd_compress("5\n"));
  // The companion y.timing.zst exists and holds 5, yet the list must be empty because this name
  // does not end in .jsonl.zst.
  auto values = read_timing_file("x/y.zst");
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
  EXPECT_EQ(read_timing_file("../x/y.jsonl.zst").error(), "Invalid file path");
  EXPECT_EQ(read_timing_file((env.root() / "z.jsonl.zst").string()).error(), "Invalid file path");
  EXPECT_TRUE(read_timing_file("x/missing.jsonl.zst")->empty());
}

TEST(ZstdReader, AFrameThatEndsWhereTheCallersBufferEndsIsComplete) {
  // Found by fuzzing: when the last bytes of the last frame filled the
  // caller's buffer exactly, the reader took the decoder's hint for a next
  // frame for a frame left unfinished, and reported "incomplete frame".
  const std::string text(324, ' ');
  const std::string frame = zstd_compress(text);
  // 1, 54, 81 and 324 divide the 324 bytes evenly, so the last read fills the buffer exactly; 325
  // and 8192 leave room to spare.
  for (size_t buffer_size : {1, 54, 81, 324, 325, 8192}) {
    std::string_view input = frame;
    // Hands out the frame piece by piece and returns 0 once it is used up, which marks the end of
    // input. The lambda holds input by reference, so input must outlive the reader.
    auto reader = ZstdReader::create([&](char* buffer, size_t size) -> std::expected<size_t, int> {
      const size_t n = std::min(size, input.size());
      std::copy_n(input.data(), n, buffer);
      input.remove_prefix(n);
      return n;
    });
    ASSERT_TRUE(reader);
    std::string out;
    std::vector<char> buffer(buffer_size);
    for (;;) {
      auto n = reader->read(buffer.data(), buffer.size());
      ASSERT_TRUE(n) << buffer_size << ": " << n.error();
      if (*n == 0) break;
      out.append(buffer.data(), *n);
    }
    EXPECT_EQ(out, text) << buffer_size;
  }
}
