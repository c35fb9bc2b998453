#pragma once

#include <string_view>

namespace xydist::platform {

// A file that a program reads, to which whole rows are appended. Abstract so
// that the series can write its data to an in-memory file in tests.
class DataFile {
 public:
  virtual ~DataFile() = default;

  // Appends the rows (whole lines) in one piece, after the file's header
  // when the file is empty, and returns once they are stored for good. False
  // when they could not be: then nothing of them stays in the file.
  virtual bool append(std::string_view rows) = 0;
  // The same at the program's end, without waiting for the disk: the rows
  // are handed to the system, and lost when they cannot be.
  virtual void appendAtEnd(std::string_view rows) = 0;
};

}  // namespace xydist::platform
