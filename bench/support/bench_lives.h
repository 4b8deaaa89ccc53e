// What the benchmarks that run the program one life per process share: the
// process's own memory accounting, a life run as a child that prints its
// figures as name=value lines, rounds alternated with the same benchmark built
// from the build before, and the table of medians and per-round ratios.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_process.h"

namespace bench {

// One life's figures by name.
using Figures = std::map<std::string, double>;

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MB.
inline double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == field) {
      status >> kb;
      return double(kb) / 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The path of this benchmark's program.
inline std::string own_program() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string("/proc/self/exe");
}

// What a life prints at its end.
inline void print_figures(const Figures& f) {
  for (const auto& [name, value] : f) std::printf("%s=%.6f\n", name.c_str(), value);
}

// Runs program with args (its argv[1] on) and reads the figures it printed; empty
// when it failed or left out one of names.
inline Figures run_life_process(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& names) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  Figures f;
  if (!run_program(program, argv, out)) {
    std::fprintf(stderr, "%s did not end well; it printed:\n%s\n", program.c_str(), out.c_str());
    return f;
  }
  out.insert(0, "\n");
  for (const std::string& name : names) {
    const size_t at = out.find("\n" + name + "=");
    if (at != std::string::npos) f[name] = std::atof(out.c_str() + at + name.size() + 2);
  }
  if (f.size() != names.size()) f.clear();
  return f;
}

// rounds of lives of this program and, with before, of the other program, the
// order inside a round alternating; between rounds between() runs (the floor).
// False when a life failed.
inline bool alternate(int rounds, const std::string& before, const std::function<Figures(const std::string&)>& life,
                      const std::function<bool()>& between, std::vector<Figures>& ours, std::vector<Figures>& old) {
  const std::string self = own_program();
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == (round % 2 == 0);
      if (!mine && before.empty()) continue;
      Figures f = life(mine ? self : before);
      if (f.empty()) {
        std::fprintf(stderr, "a life of %s failed\n", mine ? self.c_str() : before.c_str());
        return false;
      }
      (mine ? ours : old).push_back(f);
    }
    if (between && !between()) return false;
  }
  return true;
}

// One line of the table: the median and range now, and with the build before its
// median, the ratio of the medians and each round's ratio.
inline void print_figure(const char* title, const char* name, const char* unit, const std::vector<Figures>& ours,
                         const std::vector<Figures>& before) {
  std::vector<double> a, b;
  for (const Figures& f : ours) a.push_back(f.at(name));
  for (const Figures& f : before) b.push_back(f.at(name));
  if (a.empty()) return;
  std::printf("  %-36s now %8.3f %s (%.3f-%.3f)", title, median(a), unit, *std::min_element(a.begin(), a.end()),
              *std::max_element(a.begin(), a.end()));
  if (!b.empty()) {
    std::printf("   before %8.3f %s   ratio %5.2f   per round", median(b), unit,
                median(b) != 0 ? median(a) / median(b) : 0.0);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) std::printf(" %.2f", b[i] != 0 ? a[i] / b[i] : 0.0);
  }
  std::printf("\n");
}

// Splits "[rounds] [--before PROGRAM]" → rounds (fallback when none is given).
inline int parse_rounds(int argc, char** argv, int fallback, std::string& before) {
  int rounds = fallback;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--before" && i + 1 < argc)
      before = argv[++i];
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  return rounds;
}

}  // namespace bench
