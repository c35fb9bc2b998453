#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DataFile.h"

namespace xydist::platform {

// A data file in memory for tests: it holds what was appended, gives an
// empty file its header, and can be made to fail (a hung or broken disk) or
// to fill up (a full disk: an append that would pass the size fails and
// leaves nothing, as the file on disk is truncated back).
class MemoryDataFile final : public DataFile {
 public:
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  explicit MemoryDataFile(std::string header) : header_(std::move(header)) {}

  bool append(std::string_view rows) override;
  void appendAtEnd(std::string_view rows) override;

  // The file's contents.
  const std::string& text() const { return text_; }
  // Each append's rows as handed over, whether written or not.
  const std::vector<std::string>& appends() const { return appends_; }
  // Those of them handed over at the end, without waiting for the disk.
  const std::vector<std::string>& appendsAtEnd() const { return appendsAtEnd_; }
  // The contents of the files rotated away, oldest first.
  const std::vector<std::string>& rotated() const { return rotated_; }

  // The next `count` appends fail.
  void failNext(std::size_t count = 1) { failAt(appends_.size(), count); }
  // The appends from number `first` on (counted from 0) fail, `count` of them.
  void failAt(std::size_t first, std::size_t count = 1) {
    failFrom_ = first;
    failing_ = count;
  }
  // The disk holds at most `bytes` bytes of this file.
  void limitSize(std::size_t bytes) { limit_ = bytes; }
  void recover() {
    failing_ = 0;
    limit_ = unlimited;
  }
  // The file is renamed away and the path names a new, empty one.
  void rotate();

 private:
  std::string header_;
  std::string text_;
  std::vector<std::string> appends_;
  std::vector<std::string> appendsAtEnd_;
  std::vector<std::string> rotated_;
  std::size_t failFrom_ = 0;
  std::size_t failing_ = 0;
  std::size_t limit_ = unlimited;
};

}  // namespace xydist::platform
