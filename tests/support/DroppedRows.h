#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EndSignal.h"
#include "services/DataRows.h"

namespace xydist {

// The fields of one CSV row (nothing is quoted in the series data).
inline std::vector<std::string_view> csvFields(std::string_view row) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (std::size_t comma; (comma = row.find(',', from)) != std::string_view::npos; from = comma + 1) {
    fields.push_back(row.substr(from, comma - from));
  }
  fields.push_back(row.substr(from));
  return fields;
}

// The value column of each dropped row of a data file's text, in order.
inline std::vector<std::string> droppedRowValues(std::string_view text) {
  std::string_view header = data::header;
  header.remove_suffix(1);
  const std::vector<std::string_view> columns = csvFields(header);
  std::size_t kind = 0;
  std::size_t value = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "kind") kind = i;
    if (columns[i] == "value") value = i;
  }
  std::vector<std::string> values;
  while (!text.empty()) {
    const std::string_view row = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), row.size() + 1));
    const std::vector<std::string_view> fields = csvFields(row);
    if (fields.size() == columns.size() && fields[kind] == "dropped") values.emplace_back(fields[value]);
  }
  return values;
}

// No end signal: the station goes on.
struct NoEndSignal final : platform::EndSignal {
  std::optional<int> endSignal() const override { return std::nullopt; }
};

}  // namespace xydist
