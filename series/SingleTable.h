#pragma once

#include <cstddef>
#include <vector>

namespace xydist {

// A table of singles indexed from 1 (entry 0 exists but the series never
// uses it). It grows with the entries written; an entry never written reads
// as 0.
class SingleTable {
 public:
  float at(std::size_t index) const { return index < entries_.size() ? entries_[index] : 0.0F; }

  void set(std::size_t index, float value) {
    if (index >= entries_.size()) entries_.resize(index + 1, 0.0F);
    entries_[index] = value;
  }

 private:
  std::vector<float> entries_;
};

}  // namespace xydist
