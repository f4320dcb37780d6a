// What the processes of a host cost: CPU time (utime + stime) and memory (RSS and PSS from
// /proc/<pid>/smaps_rollup) of a process and of every process below it, read from /proc.
//
//     const auto before = clap_test_host::process_tree(::getpid());
//     ...  // the measured time
//     const auto after = clap_test_host::process_tree(::getpid());
//     for (const auto& p : after) { double cpu_ms = p.cpu_ms - cpu_before(p.pid); ... }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace clap_test_host {

struct ProcessSample {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;       // the kernel's short name (comm)
  double cpu_ms = 0;      // utime + stime of all its threads so far
  double rss_kb = 0;
  double pss_kb = 0;
};

// `root` and every process below it (children, their children, ...), `root` first. A process
// that ends while it is read is left out.
std::vector<ProcessSample> process_tree(pid_t root);

// The processes whose parent is `parent` (running, stopped or not yet reaped).
std::vector<pid_t> child_processes(pid_t parent);

// The processor time of the calling thread so far: what its work cost, whatever else a shared
// machine runs meanwhile.
std::chrono::nanoseconds thread_cpu_time() noexcept;

// How long the calling thread has waited so far, ready to run, for a processor that other
// programs held (the second field of its schedstat); zero where the system does not count it.
std::chrono::nanoseconds thread_runqueue_wait();

// The load average over the last minute, five and fifteen minutes ("0.00 0.00 0.00" unknown).
std::string load_average();

}  // namespace clap_test_host
