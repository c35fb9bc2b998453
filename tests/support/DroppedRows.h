#pragma once

#include <algorithm>
#include <initializer_list>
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

// The rows of one kind in a data file's text, in order, each as the named
// columns joined by commas.
inline std::vector<std::string> rowsOfKind(std::string_view text, std::string_view kind,
                                           std::initializer_list<std::string_view> names) {
  std::string_view header = data::header;
  header.remove_suffix(1);
  const std::vector<std::string_view> columns = csvFields(header);
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  std::vector<std::string> rows;
  while (!text.empty()) {
    const std::string_view row = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), row.size() + 1));
    const std::vector<std::string_view> fields = csvFields(row);
    if (fields.size() != columns.size() || fields[column("kind")] != kind) continue;
    std::string shown;
    bool first = true;
    for (const std::string_view name : names) {
      if (!first) shown += ',';
      first = false;
      shown += fields[column(name)];
    }
    rows.push_back(shown);
  }
  return rows;
}

// The value column of each dropped row of a data file's text, in order.
inline std::vector<std::string> droppedRowValues(std::string_view text) {
  return rowsOfKind(text, "dropped", {"value"});
}

// No end signal: the station goes on.
struct NoEndSignal final : platform::EndSignal {
  std::optional<int> endSignal() const override { return std::nullopt; }
};

}  // namespace xydist
