#pragma once
// Paired measurements: ours and the floor alternate (ours first in even pairs, the floor
// first in odd ones), so that a change of the machine's load between them falls on both
// sides alike; a figure is the median of the pair ratios.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

template <class T>
[[nodiscard]] T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
[[nodiscard]] inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Paired {
  std::vector<double> ours, floor;
  [[nodiscard]] double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < floor.size(); ++i) r.push_back(ours[i] / floor[i]);
    return r.empty() ? 0 : median(r);
  }
};

// Calls ours() and floor() `pairs` times each, alternating as above.
template <class Ours, class Floor>
void alternate(int pairs, Ours&& ours, Floor&& floor) {
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      ours();
      floor();
    } else {
      floor();
      ours();
    }
  }
}

// Pairs of measure_ours() and measure_floor(), each answering one value.
template <class Ours, class Floor>
[[nodiscard]] Paired paired(int pairs, Ours&& measure_ours, Floor&& measure_floor) {
  Paired p;
  alternate(pairs, [&] { p.ours.push_back(measure_ours()); }, [&] { p.floor.push_back(measure_floor()); });
  return p;
}

}  // namespace bench
