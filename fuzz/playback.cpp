// The playback stream over arbitrary recordings: plain, compressed by us,
// compressed then cut or damaged, and bytes that only claim to be zstd.
// Whatever the file holds, the stream ends with exactly one terminal event,
// sends chunks of at most 5000 kept lines (5000 exactly but for the last),
// progress from 0 to 99 right after each full chunk, and exactly the file's
// non-blank lines in order when it completes.
//
// The first input byte chooses the case: bits 0-1 the kind (0 plain,
// 1 raw bytes named ".zst", 2 compressed, in one frame when the second byte
// is even and in two when it is odd, 3 compressed then damaged at the place
// the second byte names), bits 2-5 how often the rest is repeated (1 to 16
// times, so that inputs of a few kilobytes reach full chunks).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_reader.hpp"
#include "storage/playback.hpp"
#include "storage/zstd_reader.hpp"
#include "support/fuzz_support.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
namespace fs = std::filesystem;

namespace {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingSink : public runtime::EventSink {
 public:
  std::vector<Event> events;
  std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override {
    events.push_back({std::string(name), std::string(payload)});
    return {};
  }
};

constexpr size_t kTextLimit = 8 << 20;

// The stream's expected outcome for a recording whose text is `text`: its
// kept lines, and whether every line is UTF-8 (else the number of kept lines
// before the first line that is not).
struct Expected {
  std::vector<std::string_view> kept;
  bool utf8 = true;
};

Expected expect(std::string_view text) {
  Expected e;
  for (auto line : fuzz::split_lines(text)) {
    if (!util::is_valid_utf8(line)) {
      e.utf8 = false;
      break;
    }
    if (!fuzz::reference_is_blank(line)) e.kept.push_back(line);
  }
  return e;
}

std::vector<Event> run_stream(const fs::path& path, const std::string& filename) {
  auto sink = std::make_shared<RecordingSink>();
  boost::asio::io_context io;
  boost::asio::co_spawn(io, storage::stream_playback(sink, path, filename), boost::asio::detached);
  io.run();
  return sink->events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned kind = data[0] & 3;
  const unsigned repeat = 1 + ((data[0] >> 2) & 15);
  const uint8_t damage = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string text;
  for (unsigned i = 0; i < repeat; ++i) text += body;

  std::string bytes;
  std::string filename = "7203/7203_20250131.jsonl.zst";
  switch (kind) {
    case 0:
      bytes = text;
      filename = "7203/7203_20250131.jsonl";
      break;
    case 1: bytes = std::string(body); break;
    case 2:
      if (damage & 1) {
        // Two frames, to cross a frame boundary inside the text.
        bytes = fuzz::zstd_compress(std::string_view(text).substr(0, text.size() / 2)) +
                fuzz::zstd_compress(std::string_view(text).substr(text.size() / 2));
      } else {
        bytes = fuzz::zstd_compress(text);
      }
      break;
    default:
      bytes = fuzz::zstd_compress(text);
      if (damage & 1) {
        bytes.resize(bytes.size() * (damage >> 1) / 128);  // cut
      } else {
        bytes[bytes.size() * (damage >> 1) / 128] ^= 0x5A;  // one byte changed
      }
      break;
  }

  // The text the stream should see, when it can be known.
  std::string reference;
  bool decodes = true;
  if (kind == 0) {
    reference = bytes;
  } else {
    decodes = fuzz::zstd_decompress_reference(bytes, kTextLimit, reference);
    if (!decodes && reference.size() > kTextLimit) return 0;  // a bomb: not worth the time
  }

  const fs::path path = fuzz::private_home() / "rec" / filename;
  fuzz::write_bytes(path, bytes);
  const auto events = run_stream(path, filename);

  // Exactly one terminal event, and it is the last.
  FUZZ_CHECK(!events.empty());
  size_t terminals = 0;
  for (const auto& e : events) {
    terminals += e.name == storage::kPlaybackComplete || e.name == storage::kPlaybackError;
  }
  FUZZ_CHECK(terminals == 1);
  const Event& last = events.back();
  FUZZ_CHECK(last.name == storage::kPlaybackComplete || last.name == storage::kPlaybackError);

  // Chunk sizes, progress after full chunks only, within 0 to 99 and never
  // going back; the lines as sent.
  std::vector<std::string> sent;
  int last_progress = -1;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const Event& e = events[i];
    if (e.name == storage::kPlaybackDataChunk) {
      auto lines = util::parse_strict(e.payload);
      FUZZ_CHECK(lines && lines->is_array());
      FUZZ_CHECK(!lines->empty() && lines->size() <= storage::PLAYBACK_CHUNK_LINES);
      const bool full = lines->size() == storage::PLAYBACK_CHUNK_LINES;
      const Event& next = events[i + 1];
      if (full) {
        FUZZ_CHECK(next.name == storage::kPlaybackProgress || next.name == storage::kPlaybackComplete ||
                   next.name == storage::kPlaybackDataChunk || next.name == storage::kPlaybackError);
        FUZZ_CHECK(next.name == storage::kPlaybackProgress);  // the file is never empty here
      } else {
        FUZZ_CHECK(next.name == storage::kPlaybackComplete);  // a short chunk is the last
      }
      for (const auto& line : *lines) {
        FUZZ_CHECK(line.is_string());
        const auto& s = line.get_ref<const std::string&>();
        FUZZ_CHECK(util::is_valid_utf8(s) && !util::is_blank(s) && s.find('\n') == std::string::npos);
        sent.push_back(s);
      }
    } else if (e.name == storage::kPlaybackProgress) {
      FUZZ_CHECK(i > 0 && events[i - 1].name == storage::kPlaybackDataChunk);
      auto value = util::parse_strict(e.payload);
      FUZZ_CHECK(value && value->is_number_unsigned());
      const int percent = value->get<int>();
      FUZZ_CHECK(percent >= 0 && percent <= 99 && percent >= last_progress);
      last_progress = percent;
    } else {
      FUZZ_CHECK(false);  // an unknown event, or a terminal one before the end
    }
  }

  // The outcome the text calls for.
  if (!decodes) {
    FUZZ_CHECK(last.name == storage::kPlaybackError);
    FUZZ_CHECK(sent.size() % storage::PLAYBACK_CHUNK_LINES == 0);
    return 0;
  }
  const Expected want = expect(reference);
  if (want.utf8) {
    FUZZ_CHECK(last.name == storage::kPlaybackComplete && last.payload == "null");
    FUZZ_CHECK(sent.size() == want.kept.size());
  } else {
    FUZZ_CHECK(last.name == storage::kPlaybackError);
    FUZZ_CHECK(last.payload == R"("stream did not contain valid UTF-8")");
    // Only the full chunks before the bad line were sent.
    FUZZ_CHECK(sent.size() == want.kept.size() / storage::PLAYBACK_CHUNK_LINES * storage::PLAYBACK_CHUNK_LINES);
  }
  for (size_t i = 0; i < sent.size(); ++i) FUZZ_CHECK(sent[i] == want.kept[i]);
  return 0;
}
