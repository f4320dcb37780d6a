// Failures of the file system on demand, for paths the tests choose: this test program's own
// readdir, fstat and open take the place of the C library's and fail for an armed path; every
// other call goes to the C library.
#pragma once

#include <filesystem>

namespace marrowick_support_file::testing {

// The next readdir of a listing of `folder` fails once with `error`; later ones work.
void fail_next_readdir(const std::filesystem::path& folder, int error);
// Every fstat of an open `file` fails with `error`.
void fail_fstat(const std::filesystem::path& file, int error);
// Every open of exactly `path` fails with `error`, as if the file had gone.
void fail_open(const std::filesystem::path& path, int error);
void clear_injected_faults();

// Clears the armed faults when the test is over.
struct InjectedFaults {
  ~InjectedFaults() { clear_injected_faults(); }
};

}  // namespace marrowick_support_file::testing
