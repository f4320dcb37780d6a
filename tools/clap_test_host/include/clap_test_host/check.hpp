// The validation battery: checks a bundle the way demanding hosts probe a plug-in on load
// and in use (library loading, descriptors, processing, ports, parameters, state, transport
// and thread rules). Every check uses fresh instances of its own.
//
//     auto results = clap_test_host::run_checks({.bundle_path = "Kestrane.clap"});
//
// Calls of process and params.flush run inside kalvor_rt_check::ScopedRealtime, so a program
// that links the real-time sanitizer runtime stops on any allocation, lock or system call
// made there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clap_test_host/host.hpp"

namespace clap_test_host {

struct CheckResult {
  std::string name;
  bool passed = false;
  std::string detail;  // the measurement or the reason of a failure
};

struct CheckOptions {
  std::string bundle_path;
  std::optional<std::string> plugin_id;  // default: every plug-in of the bundle
  std::vector<std::string> only;         // check names; empty runs them all
  std::uint32_t seed = 20240611;
};

// The names of every check, in running order.
std::vector<std::string> check_names();

// Fails only when the bundle cannot be opened at all or a requested check does not exist.
Result<std::vector<CheckResult>> run_checks(const CheckOptions& options);

}  // namespace clap_test_host
