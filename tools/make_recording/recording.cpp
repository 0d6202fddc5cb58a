/*
 * Invents one trading day of one security and writes it as JSON record lines, either plain or
 * zstd-compressed. parse_arguments turns the command line into Options; write_recording opens the
 * output and runs generate_day, which moves a simulated market through the day's windows and hands
 * every line to a callback. That callback adds the requested faults, counts lines and bytes, and
 * ends a compressed frame after each segment. The market and the receive delays draw from a single
 * seeded generator, so adding, dropping or reordering a draw changes the numbers that follow for
 * the same seed.
 */
#include "tools/make_recording/recording.hpp"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "util/json_escape.hpp"

namespace zentrovask::make_recording {

namespace fs = std::filesystem;

namespace {

constexpr int kHour = 3600;
constexpr int kMinute = 60;
constexpr int kLevels = 10;

// The trading day in Japan time, in seconds after midnight.
enum class Phase { closed, pre_open, continuous };
// A half-open span: `start` belongs to the window, `end` does not, so 09:00:00 is already
// continuous trading.
struct Window {
  int start;
  int end;
  Phase phase;
};
// Must stay in time order without overlaps: next_window takes the first match, and generate_day
// starts its clock at the first entry. It also tells windows apart by their address in this table.
constexpr Window kWindows[] = {
    {8 * kHour, 9 * kHour, Phase::pre_open},
    {9 * kHour, 11 * kHour + 30 * kMinute, Phase::continuous},
    {12 * kHour + 5 * kMinute, 12 * kHour + 30 * kMinute, Phase::pre_open},
    {12 * kHour + 30 * kMinute, 15 * kHour + 30 * kMinute, Phase::continuous},
};

// xoshiro256** seeded through splitmix64: the same numbers on every platform,
// unlike the standard library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed) {
    // Spreads the one seed word over four state words. The generator would be stuck at zero if all
    // four were zero; the mixing prevents that even for seed 0.
    for (auto& s : state_) {
      seed += 0x9E3779B97F4A7C15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      s = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    uint64_t result = rotl(state_[1] * 5, 7) * 9;
    uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // lies in [0, 1), so 1.0 never comes out.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Both ends are included: between(0, 6) has seven outcomes. `hi` must not be below `lo`; with hi
  // = lo - 1 the modulus would be zero.
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Spends one draw whatever `p` is, so changing a probability does not by itself shift the
  // sequence; draws made only on a hit do.
  bool chance(double p) { return uniform() < p; }
  double normal() {
    // Box-Muller transform, spending two uniform draws. The floor keeps log() away from zero and
    // so limits the result to about 7.4 standard deviations.
    double u = std::max(uniform(), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<uint64_t, 4> state_{};
};

// Prices are kept in tenths of a yen so that the tick grid stays exact.
using Tenths = int64_t;

// The tick size of a large stock at a price.
Tenths tick_at(Tenths price) {
  // Limits are in tenths of a yen and belong to the lower band: 30000 still has a tick of 5, while
  // 30010 has 10.
  if (price <= 10000) return 1;    // up to 1,000 yen: 0.1
  if (price <= 30000) return 5;    // up to 3,000 yen: 0.5
  if (price <= 100000) return 10;  // up to 10,000 yen: 1
  if (price <= 300000) return 50;  // up to 30,000 yen: 5
  return 100;
}

// Compact JSON written straight into a string.
class Json {
 public:
  // Appends to the caller's string, which must outlive this object and is not cleared here. The
  // calls chain, but commas and brackets are left to the caller.
  explicit Json(std::string& out) : out_(out) {}
  Json& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  // The name is copied without escaping, so it must not contain quotes, backslashes or control
  // characters.
  Json& key(std::string_view name) {
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return *this;
  }
  Json& integer(int64_t value) {
    // The longest int64_t takes 20 characters with its sign. to_chars adds no terminator, so the
    // returned end pointer gives the length.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  Json& number(double value) {
    // This form of to_chars gives the shortest text that reads back as the same double: 2500.0
    // becomes 2500 and 2500.5 stays 2500.5. At most 24 characters are needed.
    char digits[32];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  // Leaves the exact tenths only at output: 25005 is written as 2500.5.
  Json& price(Tenths value) { return number(static_cast<double>(value) / 10.0); }
  Json& price(std::optional<Tenths> value) { return value ? price(*value) : raw("null"); }
  Json& string(std::string_view text) {
    util::append_json_string(out_, text);
    return *this;
  }

 private:
  std::string& out_;
};

// Rounds to the nearest multiple of `unit`: 0.4167 with unit 0.01 gives 42 steps, so 0.42.
double round_to(double value, double unit) { return std::round(value / unit) * unit; }

// Keeps the last two digits and pads with a zero, 7 giving "07". The final 0 in the array ends the
// C string that the result is built from.
std::string two_digits(int value) {
  char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), 0};
  return text;
}

// The market of one security through the day.
class Market {
 public:
  Market(const Options& options, Random& random) : options_(options), random_(random) {
    previous_close_ = 20000 + 5 * random_.between(0, 3200);  // 2,000 to 3,600 yen
    // The draw moves in steps of 5, but above 30000 the tick is 10, so 30005 is brought down to
    // 30000.
    previous_close_ -= previous_close_ % tick_at(previous_close_);
    // With the initial spread of one tick, a close of 25000 gives a bid of 24995 and an ask of
    // 25000.
    best_bid_ = previous_close_ - tick_at(previous_close_);
    shares_outstanding_ = 1'000'000'000LL * random_.between(2, 16);
    for (int i = 0; i < kLevels; ++i) {
      ask_qty_[i] = fresh_qty(i);
      bid_qty_[i] = fresh_qty(i);
    }
    over_qty_ = 100 * random_.between(20000, 60000);
    under_qty_ = 100 * random_.between(20000, 60000);
  }

  // Moves the market on to `ms_of_day`, in the given phase.
  void step(int64_t ms_of_day, Phase phase) {
    if (phase == Phase::pre_open) {
      pre_open_step();
    } else {
      // The auction has to run before the session's first continuous step, since it uses up the
      // market orders gathered in the pre-opening. The flag keeps it to once per session.
      if (!opened_session_) open_session(ms_of_day);
      continuous_step(ms_of_day);
    }
  }

  // Lets the next continuous window hold its own opening auction. generate_day calls this when it
  // enters a new window after a continuous one.
  void end_session() { opened_session_ = false; }

  // The "f" line of the market as it stands.
  void write_snapshot(std::string& out, int64_t epoch_ms) {
    // Only reads the state and draws no random numbers, so writing a snapshot does not itself move
    // the market.
    Json json(out);
    json.raw("{\"t\":\"f\",\"ms\":").integer(epoch_ms).raw(",\"board\":{\"quotes\":{\"asks\":[");
    // The whole ask side is spaced by the tick at its best price: from 25005 the ten levels run to
    // 25050 in steps of 5. The bids do the same downwards from best_bid_.
    const Tenths ask = best_ask();
    for (int i = 0; i < kLevels; ++i) {
      if (i > 0) json.raw(",");
      json.raw("{").key("price").price(ask + i * tick_at(ask)).raw(",").key("qty").integer(ask_qty_[i]);
      // Only the best level can carry a condition; without one the key is left out rather than
      // written as null.
      if (i == 0 && ask_condition_) json.raw(",").key("condition").string(ask_condition_);
      json.raw("}");
    }
    json.raw("],\"bids\":[");
    for (int i = 0; i < kLevels; ++i) {
      if (i > 0) json.raw(",");
      json.raw("{").key("price").price(best_bid_ - i * tick_at(best_bid_)).raw(",").key("qty").integer(bid_qty_[i]);
      if (i == 0 && bid_condition_) json.raw(",").key("condition").string(bid_condition_);
      json.raw("}");
    }
    json.raw("],").key("marketSellQty").integer(market_sell_qty_);
    json.raw(",").key("marketBuyQty").integer(market_buy_qty_);
    json.raw(",").key("overQty").integer(over_qty_);
    json.raw(",").key("underQty").integer(under_qty_);
    json.raw("},\"trade\":{");
    // Until the first trade the four trade fields are null. trade() sets the price and the time
    // together, so testing the price covers both.
    if (last_price_) {
      double change = static_cast<double>(*last_price_ - previous_close_) / 10.0;
      json.key("price").price(*last_price_);
      json.raw(",").key("time").string(trade_time_);
      json.raw(",").key("change").number(change);
      // `change` is in yen and the close in tenths, hence the factor 1000 instead of 100: a rise
      // of 12 yen on a close of 24000 gives 12 * 1000 / 24000 = 0.5 percent.
      json.raw(",").key("changePercent").number(round_to(change * 1000.0 / static_cast<double>(previous_close_), 0.01));
    } else {
      json.raw("\"price\":null,\"time\":null,\"change\":null,\"changePercent\":null");
    }
    json.raw("},\"daily\":{").key("open").price(open_);
    json.raw(",").key("high").price(high_);
    json.raw(",").key("low").price(low_);
    json.raw(",").key("previousClose").price(previous_close_);
    json.raw(",").key("volume").integer(volume_);
    json.raw(",").key("vwap");
    // Guards the division: there is no average price before the first trade.
    if (volume_ > 0) {
      json.number(round_to(turnover_ / static_cast<double>(volume_), 0.0001));
    } else {
      json.raw("null");
    }
    // Before the first trade the previous close stands in, so the market value is a number from
    // the first snapshot on.
    const Tenths reference = last_price_ ? *last_price_ : previous_close_;
    // Multiplying before dividing by 10 keeps the tenths: 25005 with 2,000,000,000 shares gives
    // 5,001,000,000,000 yen.
    json.raw("},\"marketCap\":").integer(reference * shares_outstanding_ / 10);
    json.raw("}}");
  }

 private:
  // Deeper levels tend to be larger: the best one gets 100 to 4,000 shares, while level 9 can
  // reach 100 * (40 + 108) = 14,800. All quantities are multiples of 100.
  int64_t fresh_qty(int level) { return 100 * (random_.between(1, 40) + level * random_.between(0, 12)); }

  // Derived from the bid instead of stored, so moving the bid moves both sides, and a spread of at
  // least one tick keeps them from crossing.
  Tenths best_ask() const { return best_bid_ + spread_ticks_ * tick_at(best_bid_); }

  // Changes are whole hundreds and the floor is 100, so no level is ever shown empty, however
  // often it shrinks.
  void jiggle_quantities() {
    for (int i = 0; i < kLevels; ++i) {
      if (random_.chance(0.3)) ask_qty_[i] = std::max<int64_t>(100, ask_qty_[i] + 100 * random_.between(-8, 8));
      if (random_.chance(0.3)) bid_qty_[i] = std::max<int64_t>(100, bid_qty_[i] + 100 * random_.between(-8, 8));
    }
    over_qty_ = std::max<int64_t>(100, over_qty_ + 100 * random_.between(-50, 50));
    under_qty_ = std::max<int64_t>(100, under_qty_ + 100 * random_.between(-50, 50));
  }

  // The book moves by whole levels: what was the best level goes or comes.
  void move_book(int ticks) {
    // The tick is read before the bid changes, so the size of the move is that of the old price.
    Tenths tick = tick_at(best_bid_);
    best_bid_ += ticks * tick;
    if (ticks > 0) {
      // Rotating through reverse iterators shifts each bid one level deeper. The deepest quantity
      // wraps round to index 0, where the next line replaces it with a new best level. The shift
      // is one level whatever the size of `ticks`, which matches callers that pass 1 or -1.
      std::rotate(bid_qty_.rbegin(), bid_qty_.rbegin() + 1, bid_qty_.rend());
      bid_qty_[0] = fresh_qty(0);
      // The old best ask is gone: level 1 becomes level 0, and the stale quantity that wrapped to
      // the far end is overwritten.
      std::rotate(ask_qty_.begin(), ask_qty_.begin() + 1, ask_qty_.end());
      ask_qty_[kLevels - 1] = fresh_qty(kLevels - 1);
    } else if (ticks < 0) {
      std::rotate(ask_qty_.rbegin(), ask_qty_.rbegin() + 1, ask_qty_.rend());
      ask_qty_[0] = fresh_qty(0);
      std::rotate(bid_qty_.begin(), bid_qty_.begin() + 1, bid_qty_.end());
      bid_qty_[kLevels - 1] = fresh_qty(kLevels - 1);
    }
  }

  void pre_open_step() {
    // Orders gather before the auction: market orders pile up, the indicated
    // price wanders, and the best quotes are often indications.
    market_sell_qty_ += 100 * random_.between(0, 6);
    market_buy_qty_ += 100 * random_.between(0, 6);
    if (random_.chance(0.05)) move_book(random_.chance(0.5) ? 1 : -1);
    jiggle_quantities();
    // Redrawn at every step, so an indication may last for a single snapshot.
    ask_condition_ = random_.chance(0.25) ? "special" : nullptr;
    bid_condition_ = random_.chance(0.25) ? "special" : nullptr;
  }

  // The opening auction: the market orders meet at the indicated price.
  void open_session(int64_t ms_of_day) {
    opened_session_ = true;
    Tenths price = best_ask();
    // The larger side sets the base, and 200,000 to 800,000 shares come on top. With 12,000 to
    // sell and 9,000 to buy, the auction trades at least 212,000.
    int64_t auction = std::max<int64_t>(market_sell_qty_, market_buy_qty_) + 100 * random_.between(2000, 8000);
    trade(price, auction, ms_of_day);
    // Only the day's first auction sets the opening price; the afternoon auction leaves it alone.
    if (!open_) open_ = price;
    // Cleared only after the auction volume was computed from them. Nothing adds to them in
    // continuous trading, so they stay zero until the next pre-opening.
    market_sell_qty_ = 0;
    market_buy_qty_ = 0;
    ask_condition_ = nullptr;
    bid_condition_ = nullptr;
  }

  void continuous_step(int64_t ms_of_day) {
    if (random_.chance(0.08)) {
      // A slight pull back towards the previous close keeps the day plausible.
      double drift = static_cast<double>(previous_close_ - best_bid_) / static_cast<double>(previous_close_);
      // With a close of 25000 and a bid of 24750 the drift is 0.01, so the chance of moving up is
      // 0.54 instead of 0.5. Above the close it falls below one half in the same way.
      move_book(random_.chance(0.5 + drift * 4) ? 1 : -1);
    }
    // Drawn before the trade below, so a trade at the ask and the snapshot that follows agree on
    // the ask price.
    spread_ticks_ = random_.chance(0.9) ? 1 : 2;
    jiggle_quantities();
    if (random_.chance(0.7)) {
      // An exponential draw in lots of 100: 0.5 gives 0.693 * 6 = 4.16, cut to 4, so 500 shares.
      // The floor of 1e-9 keeps the logarithm finite and caps a trade at 12,500 shares.
      int64_t qty = 100 * (1 + static_cast<int64_t>(-std::log(std::max(random_.uniform(), 1e-9)) * 6));
      trade(random_.chance(0.5) ? best_ask() : best_bid_, qty, ms_of_day);
    }
    ask_condition_ = nullptr;
    bid_condition_ = nullptr;
    // Each mark lands on one side at random and lasts one step, as both were just cleared. If both
    // lines pick the same side, "caution" replaces the first mark.
    if (random_.chance(0.004)) (random_.chance(0.5) ? ask_condition_ : bid_condition_) = "continuousExecution";
    if (random_.chance(0.002)) (random_.chance(0.5) ? ask_condition_ : bid_condition_) = "caution";
  }

  // The one place where last price, volume, turnover, high and low change, so they stay consistent
  // for auctions and ordinary trades alike.
  void trade(Tenths price, int64_t qty, int64_t ms_of_day) {
    last_price_ = price;
    volume_ += qty;
    turnover_ += static_cast<double>(price) / 10.0 * static_cast<double>(qty);
    // An empty optional means no trade yet, so the first price becomes both high and low, with no
    // sentinel value to filter out.
    high_ = high_ ? std::max(*high_, price) : price;
    low_ = low_ ? std::min(*low_, price) : price;
    int64_t second = ms_of_day / 1000;
    std::string date = options_.date;
    // Relies on the date being eight digits. Milliseconds are dropped: 32,405,000 gives 09:00:05.
    trade_time_ = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + "T" +
                  two_digits(static_cast<int>(second / 3600)) + ":" + two_digits(static_cast<int>(second / 60 % 60)) +
                  ":" + two_digits(static_cast<int>(second % 60)) + "+09:00";
  }

  // Both references must outlive the market. The generator is shared with generate_day, which
  // draws step lengths and delays from it between market steps.
  const Options& options_;
  Random& random_;
  Tenths previous_close_ = 0;
  Tenths best_bid_ = 0;
  int spread_ticks_ = 1;
  // Index 0 is the best level on both sides; prices are not stored but worked out from best_bid_
  // and the spread.
  std::array<int64_t, kLevels> ask_qty_{};
  std::array<int64_t, kLevels> bid_qty_{};
  // Null or a string literal, so there is nothing to free.
  const char* ask_condition_ = nullptr;
  const char* bid_condition_ = nullptr;
  int64_t market_sell_qty_ = 0;
  int64_t market_buy_qty_ = 0;
  int64_t over_qty_ = 0;
  int64_t under_qty_ = 0;
  int64_t shares_outstanding_ = 0;
  std::optional<Tenths> last_price_;
  std::string trade_time_;
  std::optional<Tenths> open_;
  std::optional<Tenths> high_;
  std::optional<Tenths> low_;
  int64_t volume_ = 0;
  // In yen, not tenths, so that dividing by volume_ gives the average price directly.
  double turnover_ = 0;
  bool opened_session_ = false;
};

// Null during the midday break and outside the trading day; generate_day then asks next_window
// where to go on.
const Window* window_at(int64_t ms_of_day) {
  for (const auto& window : kWindows) {
    if (ms_of_day >= window.start * 1000LL && ms_of_day < window.end * 1000LL) return &window;
  }
  return nullptr;
}

// The first window that starts at or after `ms_of_day`.
const Window* next_window(int64_t ms_of_day) {
  for (const auto& window : kWindows) {
    if (window.start * 1000LL >= ms_of_day) return &window;
  }
  return nullptr;
}

// Days since 1970-01-01 of a civil date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of a year. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years as well: January of year 0 counts as year -1 and must fall in
  // era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March hold 153 days, which gives the month starts without a table. For
  // 1970-01-01 the shifted month is 10, so this is 1532 / 5 = 306; the final sum is 719468, and
  // the last line brings it to 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<int64_t> japan_epoch_ms(std::string_view date, int64_t ms_of_day) {
  // Checked first so that the stoi calls below get plain digits and cannot throw.
  if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int year = std::stoi(std::string(date.substr(0, 4)));
  unsigned month = static_cast<unsigned>(std::stoi(std::string(date.substr(4, 2))));
  unsigned day = static_cast<unsigned>(std::stoi(std::string(date.substr(6, 2))));
  // February is listed with 29 days; the leap-year test below then refuses the 29th in other
  // years.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // Japan is nine hours ahead of UTC, so its midnight falls at 15:00 UTC the day before.
  // `ms_of_day` is added without a range check.
  return days_from_civil(year, month, day) * 86'400'000LL + ms_of_day - 9LL * kHour * 1000;
}

// Calls `emit` once per record line, in order, with a delay for snapshots only. The view points
// into one reused buffer, so a callback that keeps the text must copy it.
void generate_day(const Options& options,
                  const std::function<void(std::string_view line, std::optional<int64_t> delay_ms)>& emit) {
  Random random(options.seed);
  Market market(options, random);
  // Needs a valid date, as the result is dereferenced unchecked; write_recording tests it
  // beforehand.
  const int64_t midnight = *japan_epoch_ms(options.date, 0);
  std::string line;

  // Sorted in a copy because `now` only moves forwards: a segment handled after a later one would
  // find its time already past.
  std::vector<Span> segments = options.segments;
  std::sort(segments.begin(), segments.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

  // The market runs from the first window whether or not anything records;
  // snapshots are written only inside a segment.
  int64_t now = kWindows[0].start * 1000LL;
  const Window* previous = nullptr;
  auto step_interval = [&](Phase phase) {
    // The factor runs from 0.5 to 1.5 and averages 1, so the rate holds on average. At rate 1 the
    // continuous steps last 500 to 1,499 ms. The minimum of 1 ms keeps the loop moving at high
    // rates, where the cast can give 0.
    double mean = 1000.0 / options.rate * (phase == Phase::pre_open ? 2.0 : 1.0);
    return std::max<int64_t>(1, static_cast<int64_t>(mean * (0.5 + random.uniform())));
  };

  for (const Span& segment : segments) {
    const int64_t seg_start = segment.start * 1000LL;
    const int64_t seg_end = segment.end * 1000LL;
    line.clear();
    Json(line).raw("{\"t\":\"segStart\",\"ms\":").integer(midnight + seg_start).raw("}");
    emit(line, std::nullopt);
    line.clear();
    Json(line)
        .raw("{\"t\":\"h\",\"ms\":")
        .integer(midnight + seg_start)
        .raw(",\"instrument\":{\"symbol\":")
        .string(options.code)
        .raw(",\"name\":")
        .string(options.name)
        .raw(",\"exchange\":")
        .string(options.exchange)
        .raw("}}");
    emit(line, std::nullopt);

    // `now` carries over from one segment to the next. A segment that ends before 08:00 skips this
    // loop and holds just its markers and header.
    while (now < seg_end) {
      const Window* window = window_at(now);
      if (window == nullptr) {
        const Window* next = next_window(now);
        if (next == nullptr) break;
        // Jumps over the gap but not past the segment's end, so the next segment resumes from
        // there.
        now = std::min<int64_t>(next->start * 1000LL, seg_end);
        continue;
      }
      // `previous` outlives the segment loop, so a session that ended between two segments is
      // still closed.
      if (previous != nullptr && previous != window && previous->phase == Phase::continuous) market.end_session();
      previous = window;
      market.step(now, window->phase);
      // Steps before the segment's start still move the market, so a late recording opens on a
      // book with a history.
      if (now >= seg_start) {
        line.clear();
        market.write_snapshot(line, midnight + now);
        // Centred on 12 ms with a spread of 8, and it can be negative: a normal draw of -2 gives
        // -4. It is drawn for written snapshots only, so moving a segment's start also changes the
        // later numbers.
        int64_t delay = static_cast<int64_t>(std::lround(12.0 + random.normal() * 8.0));
        emit(line, delay);
      }
      now += step_interval(window->phase);
    }
    line.clear();
    Json(line).raw("{\"t\":\"segEnd\",\"ms\":").integer(midnight + seg_end).raw("}");
    emit(line, std::nullopt);
  }
}

namespace {

// The recording file: plain text, or zstd with one frame per segment (the
// recorder flushes a frame when a segment ends).
class Output {
 public:
  static std::expected<Output, std::string> open(const fs::path& path, bool plain, int level) {
    Output out;
    out.file_ = std::fopen(path.c_str(), "wb");
    if (out.file_ == nullptr) return std::unexpected("cannot create " + path.string());
    // A null context_ is what marks plain mode; write() and end_frame() test it instead of a
    // separate flag.
    if (!plain) {
      out.context_ = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(out.context_, ZSTD_c_compressionLevel, level);
      out.buffer_.resize(ZSTD_CStreamOutSize());
    }
    return out;
  }
  Output() = default;
  // Takes over the file and the context and leaves nulls behind, so the destructor of the
  // moved-from object does not close or free them.
  Output(Output&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)),
        context_(std::exchange(other.context_, nullptr)),
        buffer_(std::move(other.buffer_)),
        in_frame_(other.in_frame_) {}
  // Covers the paths that leave without close(). After close() file_ is null, so the file is not
  // closed twice.
  ~Output() {
    if (context_ != nullptr) ZSTD_freeCCtx(context_);
    if (file_ != nullptr) std::fclose(file_);
  }

  bool write(std::string_view text) {
    if (context_ == nullptr) return put(text);
    in_frame_ = true;
    // zstd may hold text back until the frame ends, so the file can lag behind what was written
    // here.
    return compress(text, ZSTD_e_continue);
  }
  bool end_frame() {
    // Does nothing without an open frame. The call from close() thus adds no empty frame after the
    // last segment has ended its own.
    if (context_ == nullptr || !in_frame_) return true;
    in_frame_ = false;
    return compress({}, ZSTD_e_end);
  }
  bool close() {
    bool ok = end_frame();
    // The file is closed even if ending the frame failed. The result of fclose counts because
    // buffered bytes may fail to reach the disk only then. Call close() once, as it leaves file_
    // null.
    ok = std::fclose(std::exchange(file_, nullptr)) == 0 && ok;
    return ok;
  }

 private:
  bool put(std::string_view bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size(); }

  bool compress(std::string_view text, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    // One call may fill the output buffer before it is finished, so each round writes out what was
    // produced and tries again.
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      size_t remaining = ZSTD_compressStream2(context_, &out, &in, mode);
      if (ZSTD_isError(remaining)) return false;
      if (!put({buffer_.data(), out.pos})) return false;
      // When continuing, it is enough that zstd has taken all the input. When ending, a return
      // value of 0 says that the frame is completely flushed.
      bool done = mode == ZSTD_e_continue ? in.pos == in.size : remaining == 0;
      if (done) return true;
    }
  }

  std::FILE* file_ = nullptr;
  ZSTD_CCtx* context_ = nullptr;
  std::vector<char> buffer_;
  bool in_frame_ = false;  // text written since the last frame ended
};

std::expected<void, std::string> write_compressed(const fs::path& path, std::string_view text, int level) {
  // The bound is large enough for any result of this input size, so one call suffices; only the
  // first `n` bytes are then written.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
  if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected("cannot create " + path.string());
  bool ok = std::fwrite(out.data(), 1, n, file) == n;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace

std::expected<Written, std::string> write_recording(const Options& options) {
  // Comes before anything touches the disk, and generate_day depends on it for its own unchecked
  // date.
  if (!japan_epoch_ms(options.date, 0)) return std::unexpected("not a date: " + options.date);
  const fs::path folder = options.out_dir / options.code;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const std::string stem = options.code + "_" + options.date;

  Written written;
  written.recording = folder / (stem + (options.plain ? ".jsonl" : ".jsonl.zst"));
  auto output = Output::open(written.recording, options.plain, options.level);
  if (!output) return std::unexpected(output.error());

  const std::string_view line_end = options.crlf ? "\r\n" : "\n";
  static constexpr std::string_view kBlankLines[] = {"", "   ", "\u3000", " \u3000\t\u3000 "};
  std::string timing = "{\"t\":\"timing\",\"unit\":\"ms\",\"meaning\":\"receive delay\"}\n";
  std::string faulty;
  bool ok = true;
  auto put = [&](std::string_view text) {
    // The write stands left of &&, so it runs even after an earlier failure, while `ok` can never
    // turn true again.
    ok = output->write(text) && ok;
    ok = output->write(line_end) && ok;
    // Counts text before compression, line ends and injected lines included.
    written.text_bytes += text.size() + line_end.size();
  };

  generate_day(options, [&](std::string_view line, std::optional<int64_t> delay) {
    const uint64_t n = ++written.record_lines;
    if (delay) {
      ++written.snapshots;
      timing += std::to_string(*delay);
      timing += '\n';
    }
    if (options.invalid_utf8_line == n) {
      faulty.assign(line);
      // The byte 0xFF occurs nowhere in valid UTF-8. In a 100-byte line it goes in after byte 50,
      // and the copy keeps the generator's own line unchanged.
      faulty.insert(faulty.size() / 2, "\xFF");
      put(faulty);
    } else {
      put(line);
    }
    // Cut from the unaltered line, so it follows as a broken half even when the same line also
    // received the bad byte.
    if (options.non_json_line == n) put(line.substr(0, line.size() / 2));
    // Record 2 is the first segment's header, as its start marker is record 1.
    if (options.blank_lines && (n == 2 || n % 1000 == 0)) {
      for (auto blank : kBlankLines) put(blank);
    }
    // Comes last so that injected lines stay inside the segment's own frame. The prefix must match
    // the text that generate_day writes.
    if (line.starts_with("{\"t\":\"segEnd\"")) ok = output->end_frame() && ok;
  });
  // The size and truncation steps below work on the path, so the buffered bytes must have reached
  // the file first.
  ok = output->close() && ok;
  if (!ok) return std::unexpected("cannot write " + written.recording.string());

  written.file_bytes = fs::file_size(written.recording, ec);
  if (options.truncate) {
    // Rounds down: half of 10,001 bytes is 5,000. The share applies to the bytes on disk, so a
    // compressed file can end in the middle of a frame.
    written.file_bytes = static_cast<uint64_t>(static_cast<double>(written.file_bytes) * *options.truncate);
    if (::truncate(written.recording.c_str(), static_cast<off_t>(written.file_bytes)) != 0) {
      return std::unexpected("cannot truncate " + written.recording.string());
    }
  }

  // The delays were collected in any case; this only decides whether they are saved. Truncation
  // leaves this file whole.
  if (options.timing) {
    written.timing = folder / (stem + ".timing.zst");
    auto done = write_compressed(*written.timing, timing, options.level);
    if (!done) return std::unexpected(done.error());
  }
  return written;
}

// ---- command line ----

namespace {

// Takes HH:MM or HH:MM:SS and gives seconds after midnight: 08:30:15 becomes 30615. Each part
// needs two characters, so 9:00 is refused.
std::optional<int> parse_time_of_day(std::string_view text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (part.size() != 2) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + 2, parts[count]);
    if (ec != std::errc() || end != part.data() + 2) return std::nullopt;
    ++count;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // One part alone is not enough. Hour 24 is let through, so 24:00 can mark the end of a day.
  if (count < 2 || parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return parts[0] * kHour + parts[1] * kMinute + parts[2];
}

// Succeeds only if the whole text is used: "5x", an empty text and a value out of range for T all
// give nothing.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The defaults and trading hours in this text are typed by hand. A change to kWindows or to the
// fallback times in parse_arguments must be repeated here.
std::string help_text() {
  return R"(make_recording: writes one trading day of one security as the recorder service
records it: zstd-compressed record lines ("h" header, "segStart"/"segEnd"
markers, "f" order-book snapshots) in <out>/<code>/<code>_<date>.jsonl.zst.

Usage: make_recording [options]

  --out DIR            output folder (the data folder); default "."
  --code CODE          security code; default 7203
  --name TEXT          security name; default トヨタ自動車
  --exchange TEXT      market label; default 東証プライム
  --date YYYYMMDD      trading day; default 20250131
  --rate N             snapshots per second in continuous trading (09:00-11:30,
                       12:30-15:30); half as many in the pre-opening sessions
                       (08:00-09:00, 12:05-12:30); default 1
  --start HH:MM[:SS]   start of the recording (Japan time); default 08:00
  --end HH:MM[:SS]     end of the recording; default 15:31
  --segment HH:MM-HH:MM
                       a recording span; repeat for several (replaces
                       --start/--end); each gets its own markers, header and
                       zstd frame
  --seed N             seed of the day's numbers; the same options give the
                       same bytes; default 1
  --timing             also write <code>_<date>.timing.zst (one receive delay
                       in milliseconds per snapshot after a JSON header line)
  --level N            zstd compression level; default 3

Deliberate faults:
  --truncate SHARE     keep only this share (0 to 1) of the file's bytes
  --crlf               end lines with "\r\n"
  --blank-lines        add an empty line, a line of spaces, a line of U+3000
                       and a mixed white-space line after the header and after
                       every 1000th record line
  --invalid-utf8 N     put a 0xFF byte into the middle of record line N (from 1)
  --non-json N         follow record line N with its first half, cut off
  --plain              do not compress; the name ends ".jsonl"

  --help               this text

It prints the recording's path, then its record lines, snapshots, bytes of
text and bytes of file.
)";
}

// Has three outcomes: an error text, an empty optional when help is asked for, or the finished
// options. Repeating an option with a value overrides it, except --segment, which adds up.
std::expected<std::optional<Options>, std::string> parse_arguments(const std::vector<std::string>& args) {
  Options options;
  std::optional<int> start;
  std::optional<int> end;
  std::vector<Span> segments;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Splits at the first '=' only, so --name=a=b keeps "a=b" as its value.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
      // Advances the outer loop's index so that the value is not read as an option next. It is
      // taken as it stands, even if it begins with dashes.
      return args[++i];
    };
    auto flag = [&](bool& target) -> std::expected<void, std::string> {
      if (inline_value) return std::unexpected(name + " takes no value");
      target = true;
      return {};
    };
    auto bad = [&](const std::string& v) { return std::unexpected(name + ": not valid: " + v); };

    std::expected<void, std::string> done;
    if (name == "--help" || name == "-h") {
      // Returns at once: later arguments are not checked, but an error in an earlier one has
      // already been reported.
      return std::nullopt;
    } else if (name == "--out" || name == "--code" || name == "--name" || name == "--exchange" || name == "--date") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (name == "--out") options.out_dir = *v;
      if (name == "--code") options.code = *v;
      if (name == "--name") options.name = *v;
      if (name == "--exchange") options.exchange = *v;
      if (name == "--date") {
        if (!japan_epoch_ms(*v, 0)) return bad(*v);
        options.date = *v;
      }
    } else if (name == "--rate" || name == "--truncate") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto number = parse_number<double>(*v);
      if (name == "--rate") {
        // Written as !(x > 0) so that NaN, which fails every comparison, is refused too; infinity
        // fails the upper limit.
        if (!number || !(*number > 0) || *number > 1000) return bad(*v);
        options.rate = *number;
      } else {
        if (!number || !(*number >= 0) || *number >= 1) return bad(*v);
        options.truncate = *number;
      }
    } else if (name == "--seed" || name == "--invalid-utf8" || name == "--non-json" || name == "--level") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto number = parse_number<uint64_t>(*v);
      if (!number) return bad(*v);
      if (name == "--seed") options.seed = *number;
      if (name == "--invalid-utf8") options.invalid_utf8_line = *number;
      if (name == "--non-json") options.non_json_line = *number;
      if (name == "--level") {
        // Checked while still 64 bits wide, so a huge number cannot shrink into the range through
        // the cast.
        if (*number < 1 || *number > 22) return bad(*v);
        options.level = static_cast<int>(*number);
      }
    } else if (name == "--start" || name == "--end") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto time = parse_time_of_day(*v);
      if (!time) return bad(*v);
      (name == "--start" ? start : end) = *time;
    } else if (name == "--segment") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      size_t dash = v->find('-');
      if (dash == std::string::npos) return bad(*v);
      auto from = parse_time_of_day(std::string_view(*v).substr(0, dash));
      auto to = parse_time_of_day(std::string_view(*v).substr(dash + 1));
      if (!from || !to || *to <= *from) return bad(*v);
      segments.push_back({*from, *to});
    } else if (name == "--timing") {
      done = flag(options.timing);
    } else if (name == "--crlf") {
      done = flag(options.crlf);
    } else if (name == "--blank-lines") {
      done = flag(options.blank_lines);
    } else if (name == "--plain") {
      done = flag(options.plain);
    } else {
      return std::unexpected("unknown option " + name + " (see --help)");
    }
    // Only the flag branches can set an error here; the others return their own and leave `done`
    // successful.
    if (!done) return std::unexpected(done.error());
  }

  if (!segments.empty()) {
    if (start || end) return std::unexpected(std::string("--segment replaces --start and --end"));
    std::sort(segments.begin(), segments.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    // Once sorted by start, comparing neighbours finds every overlap. Touching spans such as
    // 09:00-10:00 and 10:00-11:00 pass, since an end is exclusive.
    for (size_t i = 1; i < segments.size(); ++i) {
      if (segments[i].start < segments[i - 1].end) return std::unexpected(std::string("segments overlap"));
    }
    options.segments = segments;
  } else {
    // Each missing bound gets its own default, so --start 16:00 alone fails the next check against
    // 15:31.
    Span span{start.value_or(8 * kHour), end.value_or(15 * kHour + 31 * kMinute)};
    if (span.end <= span.start) return std::unexpected(std::string("--end must be after --start"));
    options.segments = {span};
  }
  return options;
}

}  // namespace zentrovask::make_recording
