// What every benchmark prints: one JSON line per table row, which bench/run
// gathers into its table. Figures are medians and 99th percentiles of
// samples; a ratio compares ours with a reference measured in the same run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wv::bench {

struct Samples {
  std::vector<double> values;

  void add(double v) { values.push_back(v); }
  bool empty() const { return values.empty(); }
  // The value at quantile q (0.5 the median), nearest rank.
  double at(double q) const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
  }
  double median() const { return at(0.5); }
  double p99() const { return at(0.99); }
};

// The median of ours[i] / ref[i] over runs measured as pairs: each pair saw
// the same moment of machine load, so this is steadier than a ratio of medians.
inline double pairedRatio(const Samples& ours, const Samples& ref) {
  Samples r;
  for (std::size_t i = 0; i < std::min(ours.values.size(), ref.values.size()); ++i)
    if (ref.values[i] > 0) r.add(ours.values[i] / ref.values[i]);
  return r.median();
}

// {"median": M, "n": N} plus "p99" when the samples are many enough to mean one.
inline nlohmann::json summary(const Samples& s, bool withP99) {
  nlohmann::json j = {{"median", s.median()}, {"n", s.values.size()}};
  if (withP99) j["p99"] = s.p99();
  return j;
}

// One table row: what was measured, its unit, our figure and the references
// beside it, each with its ratio (ours / reference).
struct Row {
  std::string id;    // "1", "4b", ...
  std::string what;  // one line a reader understands
  std::string unit;  // "ms", "us", "MiB", "req/s", ...
  nlohmann::json ours;
  nlohmann::json refs = nlohmann::json::array();

  void addRef(const std::string& name, nlohmann::json figures, double ratio) {
    figures["name"] = name;
    if (ratio > 0) figures["ratio"] = ratio;
    refs.push_back(std::move(figures));
  }
  void print() const {
    nlohmann::json j = {{"row", id}, {"what", what}, {"unit", unit}, {"ours", ours}, {"refs", refs}};
    std::printf("%s\n", j.dump().c_str());
    std::fflush(stdout);
  }
};

}  // namespace wv::bench
