/*
 * Gives the fuzz targets a throwaway home folder, file reads and writes, and plain second versions
 * of JSON reading, line splitting, trimming and zstd decoding to compare results with. The first
 * call of private_home() makes the folder, points the environment at it and arranges its removal
 * at exit, so it must come before code that looks up its paths there. Split and trimmed text comes
 * back as views, so the caller's text must outlive them. The JSON reader first rescans until no
 * number overflows, then parses once and puts infinities back.
 */
#include "support/fuzz_support.hpp"

#include <stdlib.h>
#include <zstd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace zentrovask::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path make_home() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; taken as it is, it would put the folder at the root of the
  // file system.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zv-fuzz-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so from here on the pattern is the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  fs::path root = pattern;
  fs::create_directories(root / "home");
  fs::create_directories(root / "config");
  fs::create_directories(root / "data");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  return root;
}

void remove_home() {
  std::error_code ignored;
  fs::remove_all(private_home(), ignored);
}

// The White_Space code points, written out again on purpose.
bool white(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return false;
  }
}

// The lead byte alone sets the length and nothing is validated, so the code points mean something
// only for valid UTF-8. E3 80 80 gives 3, then 3 << 6, then 0x3000. A sequence cut short by the
// end of the text uses the bytes there are.
std::vector<std::pair<size_t, char32_t>> decode(std::string_view text) {
  std::vector<std::pair<size_t, char32_t>> out;  // (offset, code point)
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.emplace_back(i, c);
    i += n;
  }
  return out;
}

using ordered_json = nlohmann::ordered_json;

// Counts the numbers the parser reads, and keeps where it stopped when it
// stopped at a number beyond the range of a double.
class NumberCounter : public nlohmann::json_sax<ordered_json> {
 public:
  size_t numbers = 0;
  std::optional<std::pair<size_t, std::string>> overflow;  // end of the number, its text

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return ++numbers, true; }
  bool number_unsigned(number_unsigned_t) override { return ++numbers, true; }
  bool number_float(number_float_t, const string_t&) override { return ++numbers, true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) override {
    // 406: "number overflow parsing", a number whose double is not finite.
    if (error.id == 406) overflow.emplace(position, token);
    return false;
  }
};

}  // namespace

// For [1,-2e999] the first scan stops with one number counted, notes (1, negative) and leaves [1,0
// ]; the second scan passes, and the final parse turns number 1 into minus infinity.
std::optional<ordered_json> plain_parse(std::string_view text,
                                        const std::function<void(const std::string&)>& on_top_level_key) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Each number the parser refuses as too big becomes 0, one at a time,
  // keeping its place among the numbers (counted from 0) and its sign. A
  // blank after the 0 keeps it from running into what follows (2e999e0 is no
  // JSON; 0e0 would be).
  std::string work(text);
  std::vector<std::pair<size_t, bool>> huge;
  for (;;) {
    NumberCounter counter;
    if (ordered_json::sax_parse(work, &counter)) break;
    if (!counter.overflow) return std::nullopt;
    const auto& [end, token] = *counter.overflow;
    // The edit below relies on the reported position being just past the token; a mismatch would
    // overwrite other text.
    FUZZ_CHECK(!token.empty() && end >= token.size() && work.compare(end - token.size(), token.size(), token) == 0);
    // The refused number never reached a number callback, so the count is its own ordinal. Later
    // scans count the 0 in its place, which keeps ordinals stable and the list in ascending order.
    huge.emplace_back(counter.numbers, token.front() == '-');
    work.replace(end - token.size(), token.size(), "0 ");
  }
  size_t ordinal = 0;
  size_t next = 0;
  auto callback = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
    // Keys are reported from this last parse only, so rescans add no extra calls, while a key
    // repeated in the text is reported each time.
    if (event == ordered_json::parse_event_t::key && depth == 1 && on_top_level_key) {
      on_top_level_key(parsed.get<std::string>());
    }
    if (event == ordered_json::parse_event_t::value && parsed.is_number()) {
      if (next < huge.size() && huge[next].first == ordinal) {
        const double infinity = std::numeric_limits<double>::infinity();
        parsed = huge[next++].second ? -infinity : infinity;
      }
      ++ordinal;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  ordered_json value = ordered_json::parse(work, callback, false);
  FUZZ_CHECK(!value.is_discarded() && next == huge.size());
  return value;
}

const fs::path& private_home() {
  static const fs::path root = [] {
    fs::path made = make_home();
    return made;
  }();
  // Registered after root is built, so at exit the handler runs before root is destroyed and can
  // still use it.
  static const bool registered = [] { return std::atexit(remove_home) == 0; }();
  (void)registered;
  return root;
}

// The stream closes on return, so the caller can open the file by path straight away.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A final feed starts no further line, and a '\r' is dropped only before a feed, one at most:
// "a\r\n\nb\r" gives "a", "" and "b\r".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

std::string_view reference_trim(std::string_view text) {
  auto points = decode(text);
  size_t first = 0;
  while (first < points.size() && white(points[first].second)) ++first;
  size_t last = points.size();
  while (last > first && white(points[last - 1].second)) --last;
  if (first == last) return text.substr(text.size(), 0);
  size_t begin = points[first].first;
  // The end is the offset of the first trailing blank, so a multi-byte last character stays whole.
  size_t end = last < points.size() ? points[last].first : text.size();
  return text.substr(begin, end - begin);
}

bool reference_is_blank(std::string_view text) { return reference_trim(text).empty(); }

std::string zstd_compress(std::string_view text, int level) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

// On failure out keeps what was decoded so far. The limit is tested after each append, so out can
// pass it by up to one buffer (65536 bytes); a size above the limit is how a caller tells an
// oversized text from damaged data.
bool zstd_decompress_reference(std::string_view data, size_t limit, std::string& out) {
  out.clear();
  if (data.empty()) return false;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::string buffer(1 << 16, '\0');
  size_t last = 0;
  bool ok = true;
  for (;;) {
    ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
    last = ZSTD_decompressStream(context, &chunk, &in);
    out.append(buffer.data(), chunk.pos);  // a failing call may still have written some
    if (ZSTD_isError(last)) {
      ok = false;
      break;
    }
    if (out.size() > limit) {
      ok = false;
      break;
    }
    // Done once all input is taken and the decoder has nothing left to give.
    if (in.pos == in.size && chunk.pos < chunk.size) break;
  }
  ZSTD_freeDCtx(context);
  // Zero means the last frame was finished and flushed; input cut inside a frame is used up
  // without an error but leaves a nonzero value here.
  return ok && last == 0;
}

}  // namespace zentrovask::fuzz
