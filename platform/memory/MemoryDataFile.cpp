/*
 * Logs each append before deciding its outcome, so refused rows still count in the numbering that
 * scripted failures go by.
 */
#include "platform/memory/MemoryDataFile.h"

namespace xydist::platform {

bool MemoryDataFile::append(std::string_view rows) {
  appends_.emplace_back(rows);
  if (failing_ > 0 && appends_.size() > failFrom_) {
    --failing_;
    return false;
  }
  const std::size_t needed = (text_.empty() ? header_.size() : 0) + rows.size();
  // Subtracts rather than adds so the sum cannot wrap; a refused first append leaves no header
  // either.
  if (needed > limit_ || text_.size() > limit_ - needed) return false;
  if (text_.empty()) text_ = header_;
  text_ += rows;
  return true;
}

void MemoryDataFile::appendAtEnd(std::string_view rows) {
  appendsAtEnd_.emplace_back(rows);
  append(rows);
}

void MemoryDataFile::rotate() {
  rotated_.push_back(std::move(text_));
  text_.clear();
}

}  // namespace xydist::platform
