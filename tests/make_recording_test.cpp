/*
 * Generates recordings of a market day and checks that they are plausible, repeatable and damaged
 * only where the options ask. Some tests collect the lines in memory through generate_day();
 * others call write_recording() in a temporary directory and read the file back, decompressed or
 * split into lines. The fault test combines the two, using the in-memory day as the undamaged
 * reference for the file. Times are compared as offsets from midnight in Japan, in milliseconds,
 * while segment bounds in the options are in seconds.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/saved_data.hpp"
#include "support/temp_env.hpp"
#include "tools/make_recording/recording.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
using namespace zentrovask::make_recording;
using testkit::read_file;
using testkit::TempEnv;
using util::json;
namespace fs = std::filesystem;

namespace {

// Copies every line into a string, since the view handed to the callback need not stay valid after
// the call.
std::vector<std::string> day_lines(const Options& options) {
  std::vector<std::string> lines;
  generate_day(options, [&](std::string_view line, auto) { lines.emplace_back(line); });
  return lines;
}

// Milliseconds after midnight, Japan time, of an epoch time on the options' day.
int64_t time_of_day(const Options& options, int64_t epoch_ms) { return epoch_ms - *japan_epoch_ms(options.date, 0); }

// For example, at(15, 31) is (54,000 + 1,860) * 1000 = 55,860,000 ms.
constexpr int64_t at(int h, int m) { return (h * 3600LL + m * 60LL) * 1000; }

std::string decompress(const std::string& bytes) {
  std::string text;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::vector<char> buffer(ZSTD_DStreamOutSize());
  // One context reads all frames in turn, because after the end of a frame the next call starts on
  // the following one. The output buffer is reused on each pass, so only the out.pos bytes just
  // written are appended. An error ends the loop and leaves the text short, which the size check
  // in the caller then shows.
  while (in.pos < in.size) {
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    size_t r = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(r)) break;
    text.append(buffer.data(), out.pos);
  }
  ZSTD_freeDCtx(context);
  return text;
}

// Steps from frame to frame by compressed size, without unpacking anything. Bytes that are not a
// whole frame make the result 0, even after good frames, so trailing rubbish cannot pass for a
// correct count.
size_t frame_count(const std::string& bytes) {
  size_t frames = 0;
  for (size_t pos = 0; pos < bytes.size(); ++frames) {
    size_t n = ZSTD_findFrameCompressedSize(bytes.data() + pos, bytes.size() - pos);
    if (ZSTD_isError(n)) return 0;
    pos += n;
  }
  return frames;
}

}  // namespace

TEST(MakeRecording, ADayLooksLikeTheMarketItRecords) {
  Options options;
  options.rate = 0.1;
  auto lines = day_lines(options);
  // Besides checking the volume of data, this stops the test before front(), lines[1] and back()
  // are read from a list that is too short.
  ASSERT_GT(lines.size(), 2000u);

  EXPECT_EQ(json::parse(lines.front())["t"], "segStart");
  json header = json::parse(lines[1]);
  EXPECT_EQ(header["t"], "h");
  EXPECT_EQ(header["instrument"], (json{{"symbol", "7203"}, {"name", "トヨタ自動車"}, {"exchange", "東証プライム"}}));
  EXPECT_EQ(json::parse(lines.back())["t"], "segEnd");
  EXPECT_EQ(time_of_day(options, json::parse(lines.back())["ms"]), at(15, 31));

  int64_t last_ms = 0;
  int64_t last_volume = 0;
  size_t snapshots = 0, with_trade = 0, conditions = 0;
  // Skips the segment marker and the header at the front and the end marker at the back;
  // everything between must be a snapshot.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    auto parsed = util::parse_strict(lines[i]);
    ASSERT_TRUE(parsed) << lines[i];
    const json& f = *parsed;
    ASSERT_EQ(f["t"], "f");
    ++snapshots;
    int64_t ms = f["ms"];
    int64_t tod = time_of_day(options, ms);
    // Strictly greater: two snapshots may not share a millisecond.
    EXPECT_GT(ms, last_ms);
    last_ms = ms;
    // Pre-opening and continuous sessions only: nothing at lunch or after the close.
    bool in_hours = (tod >= at(8, 0) && tod < at(11, 30)) || (tod >= at(12, 5) && tod < at(15, 30));
    EXPECT_TRUE(in_hours) << tod;

    const json& board = f["board"];
    const json& asks = board["quotes"]["asks"];
    const json& bids = board["quotes"]["bids"];
    ASSERT_EQ(asks.size(), 10u);
    ASSERT_EQ(bids.size(), 10u);
    EXPECT_GT(asks[0]["price"].get<double>(), bids[0]["price"].get<double>());
    // Prices move away from the spread level by level, asks upwards and bids downwards, with no
    // two levels equal. Only the best level, index 0, may carry a condition.
    for (size_t level = 1; level < 10; ++level) {
      EXPECT_GT(asks[level]["price"].get<double>(), asks[level - 1]["price"].get<double>());
      EXPECT_LT(bids[level]["price"].get<double>(), bids[level - 1]["price"].get<double>());
      EXPECT_FALSE(asks[level].contains("condition"));
      EXPECT_FALSE(bids[level].contains("condition"));
    }
    // Adds 0, 1 or 2 per snapshot. A condition need not be present on each board, so only the
    // day's total is checked, after the loop.
    conditions += asks[0].contains("condition") + bids[0].contains("condition");
    for (const char* key : {"marketSellQty", "marketBuyQty", "overQty", "underQty"}) {
      EXPECT_TRUE(board["quotes"][key].is_number()) << key;
    }
    // Volume is a running total for the day, so it may stand still but not fall, and its last
    // value must be above zero.
    int64_t volume = board["daily"]["volume"];
    EXPECT_GE(volume, last_volume);
    last_volume = volume;
    EXPECT_TRUE(board["daily"]["previousClose"].is_number());
    EXPECT_TRUE(board["marketCap"].is_number());
    // The trade price is null until something has traded, so the checks on time, average and daily
    // range apply only from then on.
    if (!board["trade"]["price"].is_null()) {
      ++with_trade;
      EXPECT_GE(tod, at(9, 0));  // no trade before the opening auction
      std::string time = board["trade"]["time"];
      EXPECT_TRUE(time.starts_with("2025-01-31T")) << time;
      EXPECT_TRUE(board["daily"]["vwap"].is_number());
      EXPECT_GE(board["trade"]["price"].get<double>(), board["daily"]["low"].get<double>());
      EXPECT_LE(board["trade"]["price"].get<double>(), board["daily"]["high"].get<double>());
    }
  }
  EXPECT_GT(with_trade, snapshots / 2);
  EXPECT_GT(conditions, 0u);
  EXPECT_GT(last_volume, 0);
}

TEST(MakeRecording, TheSeedDecidesEveryByte) {
  Options options;
  options.rate = 0.05;
  // Two separate runs with equal options must agree line by line; below, only the seed differs, so
  // any difference comes from it.
  EXPECT_EQ(day_lines(options), day_lines(options));
  Options other = options;
  other.seed = 2;
  EXPECT_NE(day_lines(options), day_lines(other));
}

TEST(MakeRecording, SegmentsGetMarkersHeadersAndFramesOfTheirOwn) {
  TempEnv env;
  Options options;
  options.out_dir = env.root();
  options.rate = 0.2;
  // Bounds are seconds after midnight: 9 * 3600 = 32,400 is 09:00.
  options.segments = {{9 * 3600, 10 * 3600}, {13 * 3600, 14 * 3600}};
  options.timing = true;
  auto written = write_recording(options);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->recording, env.root() / "7203" / "7203_20250131.jsonl.zst");

  std::string bytes = read_file(written->recording);
  // Each segment is compressed as a frame of its own, so two segments give two frames.
  EXPECT_EQ(frame_count(bytes), 2u);
  std::string text = decompress(bytes);
  EXPECT_EQ(text.size(), written->text_bytes);
  std::vector<std::string> kinds;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    json line = json::parse(text.substr(pos, nl - pos));
    if (line["t"] != "f") {
      // Records the marker with its minute of the day: 09:00 becomes 540 and 14:00 becomes 840.
      // The list below thus checks the order of the markers and their times together.
      kinds.push_back(line["t"].get<std::string>() + "@" + std::to_string(time_of_day(options, line["ms"]) / 60000));
    } else {
      // The end of a segment is exclusive: a snapshot stamped exactly 10:00 would fail.
      int64_t tod = time_of_day(options, line["ms"]);
      EXPECT_TRUE((tod >= at(9, 0) && tod < at(10, 0)) || (tod >= at(13, 0) && tod < at(14, 0))) << tod;
    }
    pos = nl + 1;
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"segStart@540", "h@540", "segEnd@600", "segStart@780", "h@780", "segEnd@840"}));

  // The companion holds one number per snapshot, as the store reads it.
  env.write_settings(R"({"dataDir":")" + env.root().string() + R"("})");
  // The path is relative to the data directory, so the settings have to be written before this
  // call.
  auto timing = storage::read_timing_file("7203/7203_20250131.jsonl.zst");
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->size(), written->snapshots);
}

TEST(MakeRecording, FaultsAreWrittenAsAsked) {
  TempEnv env;
  Options options;
  options.out_dir = env.root();
  options.rate = 0.2;
  options.plain = true;
  options.crlf = true;
  options.blank_lines = true;
  options.invalid_utf8_line = 5;
  options.non_json_line = 7;
  auto written = write_recording(options);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->recording.filename(), "7203_20250131.jsonl");
  std::string text = read_file(written->recording);
  // The same options give the same day, but the lines from generate_day() carry none of the faults
  // that are added on writing.
  auto clean = day_lines(options);

  std::vector<std::string> lines;
  // Splits on CRLF only, so text left at the end without one fails the assertion instead of being
  // dropped.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  // After the header: an empty line, spaces, U+3000, and a mix.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6),
            (std::vector<std::string>{"", "   ", "\xE3\x80\x80", " \xE3\x80\x80\t\xE3\x80\x80 "}));
  EXPECT_FALSE(util::is_valid_utf8(lines[8]));  // record line 5
  EXPECT_TRUE(util::is_valid_utf8(lines[9]));
  EXPECT_EQ(lines[10], clean[6]);                                 // record line 7
  EXPECT_EQ(lines[11], clean[6].substr(0, clean[6].size() / 2));  // cut off after it
  EXPECT_FALSE(util::parse_strict(lines[11]));

  Options cut;
  cut.out_dir = env.root() / "cut";
  cut.rate = 0.2;
  cut.truncate = 0.5;
  auto truncated = write_recording(cut);
  ASSERT_TRUE(truncated);
  // Copying the options and clearing only the truncation gives the same day in full, so the two
  // file sizes can be compared.
  Options whole = cut;
  whole.truncate.reset();
  whole.out_dir = env.root() / "whole";
  auto full = write_recording(whole);
  // The fraction applies to the bytes of the finished file and rounds down: 1,001 bytes would
  // leave 500.
  EXPECT_EQ(truncated->file_bytes, full->file_bytes / 2);
  EXPECT_EQ(fs::file_size(truncated->recording), truncated->file_bytes);
}

TEST(MakeRecording, CommandLine) {
  auto parse = [](std::vector<std::string> args) { return parse_arguments(args); };
  // Values may follow an option as the next argument or after an equals sign. The date is a leap
  // day, the counterpart of the refused 20230229, and the second segment shows that seconds are
  // optional in a time.
  auto options = parse({"--out", "/tmp/x", "--code=130A", "--date", "20240229", "--rate", "2.5", "--segment",
                        "09:00-11:30", "--segment", "12:30:00-15:30", "--seed", "9", "--crlf", "--truncate", "0.25"});
  ASSERT_TRUE(options) << options.error();
  ASSERT_TRUE(*options);
  const Options& o = **options;
  EXPECT_EQ(o.out_dir, fs::path("/tmp/x"));
  EXPECT_EQ(o.code, "130A");
  EXPECT_EQ(o.date, "20240229");
  EXPECT_EQ(o.rate, 2.5);
  ASSERT_EQ(o.segments.size(), 2u);
  EXPECT_EQ(o.segments[1].start, 12 * 3600 + 30 * 60);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_TRUE(o.crlf);
  EXPECT_EQ(o.truncate, 0.25);

  // The result has two layers: the outer one fails on bad arguments, and the inner one is empty
  // when help was asked for, so there are no options to run with.
  auto help = parse({"--rate", "3", "--help"});
  ASSERT_TRUE(help);
  EXPECT_FALSE(*help);
  EXPECT_NE(help_text().find("--invalid-utf8"), std::string::npos);

  // Each row breaks one rule: a date that does not exist, a zero rate, a missing value, an end
  // before its start (as a pair and as a segment), overlapping segments, a fraction that must stay
  // below 1, a value given to a flag, an unknown option and an hour without its leading zero.
  const std::vector<std::string> refused[] = {
      {"--date", "20230229"},
      {"--rate", "0"},
      {"--rate"},
      {"--start", "10:00", "--end", "09:00"},
      {"--segment", "10:00-09:00"},
      {"--segment", "09:00-10:00", "--segment", "09:30-11:00"},
      {"--truncate", "1"},
      {"--crlf=yes"},
      {"--bogus"},
      {"--start", "9:00"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parse(args)) << args[0];
}

TEST(MakeRecording, EpochMillisecondsAreJapanTime) {
  // 2025-01-31 09:00 in Japan is 00:00 UTC.
  EXPECT_EQ(japan_epoch_ms("20250131", at(9, 0)), 1738281600000);
  // A day outside the month and a date of seven digits both give no value instead of a shifted
  // time.
  EXPECT_FALSE(japan_epoch_ms("20250132", 0));
  EXPECT_FALSE(japan_epoch_ms("2025013", 0));
}
