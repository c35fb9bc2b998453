#pragma once

#include <cstdint>
#include <string_view>

namespace xydist {

// Where in the program an operation that may fail was called. Its position
// is the number the fatal error report shows: stable for a call site and
// different between call sites of the series logic.
class CallSite {
 public:
  // The caller's file and line. The compiler's builtins behind
  // std::source_location serve directly, so every compiler that has them
  // builds the station, whatever its standard library offers.
  static constexpr CallSite current(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE()) {
    return CallSite(file, line);
  }

  constexpr CallSite(std::string_view file, std::uint_least32_t line) : file_(file), line_(line) {}

  // Unit number times 1000 plus the line: the series units each get their
  // own thousand, every other file counts as unit 0.
  constexpr std::uint32_t position() const { return unitNumber() * 1000U + static_cast<std::uint32_t>(line_); }

  constexpr std::uint_least32_t line() const { return line_; }
  constexpr std::string_view file() const { return file_; }

 private:
  constexpr std::uint32_t unitNumber() const {
    constexpr std::string_view units[] = {"SeriesDriver.cpp", "RecordDecoding.cpp", "DistanceStatistics.cpp"};
    for (std::uint32_t i = 0; i < std::size(units); ++i) {
      const std::string_view unit = units[i];
      if (file_.size() >= unit.size() && file_.substr(file_.size() - unit.size()) == unit &&
          (file_.size() == unit.size() || file_[file_.size() - unit.size() - 1] == '/')) {
        return i + 1;
      }
    }
    return 0;
  }

  std::string_view file_;
  std::uint_least32_t line_;
};

}  // namespace xydist
