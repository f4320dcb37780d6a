// How a JSON value is named in the bridge's error texts: "integer `5`", "string \"x\"", "map".
#pragma once

#include <string>

#include "kalvor_json/reader.hpp"

namespace marrowick_gui_bridge {

std::string json_kind(const kalvor_json::Json& value);

}  // namespace marrowick_gui_bridge
