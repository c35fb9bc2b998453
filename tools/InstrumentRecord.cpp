#include "tools/InstrumentRecord.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace xydist::instrument {

namespace {

std::optional<std::string> field(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double thousandths = std::nearbyint(value * 1000.0);
  if (thousandths < -99999.0 || thousandths > 999999.0) return std::nullopt;
  const long n = static_cast<long>(thousandths);
  char text[24];
  if (n < 0) {
    std::snprintf(text, sizeof text, "-%05ld", -n);
  } else {
    std::snprintf(text, sizeof text, "%06ld", n);
  }
  return std::string(text);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pointRecord(double x, double y) {
  const auto xField = field(x);
  const auto yField = field(y);
  if (!xField || !yField) return std::nullopt;
  return "P" + *xField + *yField;
}

std::optional<std::string> recordForLine(std::string_view line) {
  if (line.substr(0, 4) == "raw ") return unescape(line.substr(4));
  const std::string text(line);
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  const char* rest = end;
  const double y = std::strtod(rest, &end);
  if (end == rest) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  if (*end != '\0') return std::nullopt;
  return pointRecord(x, y);
}

}  // namespace xydist::instrument
