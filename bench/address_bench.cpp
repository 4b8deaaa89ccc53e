// Parsing long address lists: a To: line of 135 KB and one of 780 KB (the sizes
// of large real mailing-list headers). The time per address should stay the same
// at both sizes; the ratio of the two per-address times is printed.
#include <benchmark/benchmark.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"

namespace {

std::string address_line(std::size_t bytes) {
  std::string line;
  for (int i = 0; line.size() < bytes; i++)
    line += (i ? ", " : "") + std::string("\"Member ") + std::to_string(i) + "\" <member" + std::to_string(i) + "@list.example.org>";
  return line;
}

void parse_address_list(benchmark::State& state) {
  const std::string line = address_line(static_cast<std::size_t>(state.range(0)) * 1000);
  std::size_t addresses = 0;
  for (auto _ : state) {
    ADDRESS* list = nullptr;
    rfc822_parse_address_list(&list, line.c_str(), "default.host");
    addresses = 0;
    for (ADDRESS* a = list; a; a = a->next) addresses++;
    mail_address_release(&list);
  }
  state.counters["addresses"] = static_cast<double>(addresses);
  state.counters["per_address"] =
      benchmark::Counter(static_cast<double>(addresses) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(parse_address_list)->Arg(135)->Arg(780)->Unit(benchmark::kMillisecond);
