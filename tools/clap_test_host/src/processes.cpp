/*
 * Samples CPU time, memory and parentage of running processes, and scheduling figures of the
 * machine and the calling thread, from Linux's /proc and the thread clock. Each process query
 * takes a new snapshot of the numeric /proc entries and then filters it or walks it by parent id.
 * Processes can exit between those steps, so an entry whose stat can no longer be read is skipped
 * instead of failing the query.
 */
#include "clap_test_host/processes.hpp"

#include <unistd.h>

#include <ctime>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace clap_test_host {
namespace {

struct Stat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double cpu_ms = 0;
};

double ticks_to_ms(double ticks) {
  static const double per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ticks * 1000.0 / per_second;
}

// One /proc/<pid>/stat; false when the process is gone.
bool read_stat(const std::filesystem::path& file, Stat& out) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto open = line.find('(');
  // The name may itself contain spaces and parentheses, so it runs from the first '(' to the last
  // ')': "42 (a) b) S 1" gives "a) b".
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return false;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  // Fields from the third on: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt,
  // cminflt, majflt, cmajflt, utime, stime.
  std::string state;
  long fields[12] = {};
  rest >> state;
  for (long& field : fields) rest >> field;
  if (!rest) return false;
  out.parent = static_cast<pid_t>(fields[0]);
  // The array starts at ppid, the fourth field, so utime (14th) and stime (15th) are at 10 and 11.
  // At 100 ticks per second, 200 + 50 ticks give 2500 ms.
  out.cpu_ms = ticks_to_ms(static_cast<double>(fields[10] + fields[11]));
  return true;
}

std::map<pid_t, Stat> all_processes() {
  std::map<pid_t, Stat> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must parse as a number: "self" fails at once and "12ab" stops early, so both
    // are skipped.
    if (ec != std::errc{} || end != name.data() + name.size()) continue;
    Stat stat;
    if (!read_stat(entry.path() / "stat", stat)) continue;
    stat.pid = pid;
    out.emplace(pid, std::move(stat));
  }
  return out;
}

void read_memory(ProcessSample& sample) {
  std::ifstream in("/proc/" + std::to_string(sample.pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    // The colon is part of the key, as in "Rss: 1234 kB". A file that can't be opened leaves both
    // figures as the caller set them.
    if (key == "Rss:") sample.rss_kb = kb;
    if (key == "Pss:") sample.pss_kb = kb;
  }
}

}  // namespace

std::vector<ProcessSample> process_tree(pid_t root) {
  const auto processes = all_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : processes) children.emplace(stat.parent, pid);
  std::vector<ProcessSample> out;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t pid = next.front();
    // Taking from the front and appending children at the back lists a parent before its
    // descendants, level by level; an unknown root gives an empty result.
    next.erase(next.begin());
    const auto it = processes.find(pid);
    if (it == processes.end()) continue;
    ProcessSample sample{pid, it->second.parent, it->second.name, it->second.cpu_ms, 0, 0};
    read_memory(sample);
    out.push_back(std::move(sample));
    const auto [first, last] = children.equal_range(pid);
    for (auto c = first; c != last; ++c) next.push_back(c->second);
  }
  return out;
}

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& [pid, stat] : all_processes()) {
    if (stat.parent == parent) out.push_back(pid);
  }
  return out;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "0.00 0.00 0.00";
}

std::chrono::nanoseconds thread_cpu_time() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds thread_runqueue_wait() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long running = 0, waiting = 0;
  // The first number is time spent running, the second time spent waiting for a CPU, both in
  // nanoseconds; an unreadable file gives zero.
  if (!(in >> running >> waiting)) return {};
  return std::chrono::nanoseconds(waiting);
}

}  // namespace clap_test_host
