// Round-trip times of one kind of request, kept whole so that percentiles are
// exact. One instance per worker; merged once the workers are done.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Wt::bench {

class LatencySamples {
public:
  void add(std::uint32_t microseconds) { samples_.push_back(microseconds); }
  void merge(const LatencySamples& other) {
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
  }

  std::size_t count() const { return samples_.size(); }

  // The smallest sample that at least `fraction` of all samples do not
  // exceed (nearest rank); 0 when there are none.
  std::uint32_t percentile(double fraction) {
    if (samples_.empty()) return 0;
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples_.size())));
    rank = std::clamp<std::size_t>(rank, 1, samples_.size()) - 1;
    std::nth_element(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(rank),
                     samples_.end());
    return samples_[rank];
  }

  std::uint32_t max() const {
    return samples_.empty() ? 0 : *std::max_element(samples_.begin(), samples_.end());
  }

private:
  std::vector<std::uint32_t> samples_;
};

} // namespace Wt::bench
