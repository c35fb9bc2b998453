/*
 * Turns one line of input into an item, a refusal with its reason, or neither for a line to skip.
 * Raw text is taken off first, because its blanks matter; other lines are split into words and
 * chosen by the first word and the number of words. Points go through the range check and the
 * record builder, and "now" reuses the point path and only changes the kind of item.
 */
#include "tools/InputLine.h"

#include <charconv>
#include <vector>

namespace xydist::instrument {

namespace {

// CR counts as a blank, so a line ended by CR LF does not leave a CR on its last word.
constexpr std::string_view blanks = " \t\r";

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  for (;;) {
    const std::size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) return found;
    line.remove_prefix(start);
    // For the last word find_first_of gives npos, which min cuts down to the length of the rest.
    const std::size_t end = std::min(line.find_first_of(blanks), line.size());
    found.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// from_chars takes no leading plus, so it is dropped here. The whole word must be used up: "0x10"
// stops at the x and is refused. "inf" does parse, and falls to the range check.
std::optional<double> number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

LineReading refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

const std::string rangeText = "a field holds -99.999 to 999.999";

LineReading point(const std::vector<std::string_view>& fields, const RecordFormat& format) {
  const auto x = number(fields[0]);
  const auto y = number(fields[1]);
  if (!x || !y) return refused("not a point, raw line or command");
  if (!coordinateField(*x)) return refused("x " + std::string(fields[0]) + " is out of range: " + rangeText);
  if (!coordinateField(*y)) return refused("y " + std::string(fields[1]) + " is out of range: " + rangeText);
  // pointRecord fails only when a coordinate does not fit, and both have just been checked, so it
  // holds a value here.
  return {RecordItem{*pointRecord(*x, *y, format)}, {}};
}

LineReading raw(std::string_view text) {
  const auto characters = unescape(text);
  if (!characters) return refused("raw: an escape is not \\r, \\n, \\\\ or \\xHH");
  if (characters->empty()) return refused("raw: no characters to send");
  return {RecordItem{*characters}, {}};
}

LineReading noise(std::string_view count) {
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
  // The count is unsigned, so from_chars refuses a minus sign as well as letters.
  if (error != std::errc{} || end != count.data() + count.size() || n == 0 || n > largestNoise) {
    return refused("noise: the count is a whole number from 1 to " + std::to_string(largestNoise));
  }
  return {NoiseItem{n}, {}};
}

}  // namespace

LineReading readLine(std::string_view line, const RecordFormat& format) {
  const std::size_t start = line.find_first_not_of(blanks);
  if (start == std::string_view::npos || line[start] == '#') return {};
  // Exactly one space after the word is skipped; further blanks belong to the text.
  if (line.substr(start).starts_with("raw ")) {
    std::string_view text = line.substr(start + 4);
    // A line ended by CR LF keeps its CR out of the text; "\r" sends one.
    if (text.ends_with('\r')) text.remove_suffix(1);
    return raw(text);
  }
  // The line has a character that is not blank, so there is at least one word and fields[0]
  // exists.
  const auto fields = words(line);
  if (fields.size() == 1 && fields[0] == "unplug") return {UnplugItem{}, {}};
  if (fields.size() == 1 && fields[0] == "plug") return {PlugItem{}, {}};
  if (fields[0] == "raw") return refused("raw: no characters to send");
  if (fields[0] == "noise") {
    if (fields.size() != 2) return refused("noise: the count is a whole number from 1 to " + std::to_string(largestNoise));
    return noise(fields[1]);
  }
  if (fields[0] == "now") {
    if (fields.size() != 3) return refused("now: a point is two numbers");
    LineReading reading = point({fields[1], fields[2]}, format);
    // A refusal passes through unchanged. An accepted point is a RecordItem, so the get cannot
    // throw.
    if (reading.item) reading.item = AtOnceItem{std::get<RecordItem>(*reading.item).characters};
    return reading;
  }
  if (fields.size() == 2) return point(fields, format);
  return refused("not a point, raw line or command");
}

}  // namespace xydist::instrument
