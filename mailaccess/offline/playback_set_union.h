// The union of number sets ("1:3,7") kept as sorted, disjoint runs, with the length of its
// compact text known at every step: joining many recorded changes costs one parse of each set
// and a lookup per run, not a re-parse of everything joined so far.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class PlaybackSetUnion {
 public:
  // Adds the numbers of set → false (and nothing added) when it does not parse or is empty.
  bool add(const std::string& set);
  // The union as a compact set: ascending, adjacent numbers joined into ranges.
  std::string text() const;
  // The length text() would have.
  std::size_t text_size() const { return runs_.empty() ? 0 : run_chars_ + runs_.size() - 1; }

 private:
  void add_run(uint32_t low, uint32_t high);
  std::map<uint32_t, uint32_t> runs_;  // low → high
  std::size_t run_chars_ = 0;          // the runs' texts without the commas between them
};
