// ZIP archives made in memory for the zip frontend's tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tesk_zev_gui::testing {

// Entries in this order, deflated. Empty on failure.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tesk_zev_gui::testing
