// The records the editor page sends, and the standard device commands. The first byte picks
// the reader; the rest is read as the page's invoke arguments are (last duplicate wins).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "kalvor_json/reader.hpp"
#include "tesk_core_device/gui_request_records.hpp"
#include "tesk_core_device/standard_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kalvor_json::ReadOptions options;
  options.max_bytes = 1 << 20;
  options.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
  auto value = kalvor_json::read(text, options);
  if (!value) return 0;
  namespace d = tesk_core_device;
  (void)d::describe_json_value(*value);
  switch (data[0] % 8) {
    case 0: (void)d::read_param_value_get_command(std::move(*value)); break;
    case 1: (void)d::read_param_edit_value_command(std::move(*value)); break;
    case 2: (void)d::read_param_edit_gesture_command(std::move(*value)); break;
    case 3: (void)d::read_write_gui_log_request(std::move(*value)); break;
    case 4: (void)d::read_execute_command_request(std::move(*value)); break;
    case 5: (void)d::read_gui_session_state_get_request(std::move(*value)); break;
    case 6: (void)d::read_gui_session_state_set_request(std::move(*value)); break;
    default: (void)d::parse_standard_device_command(*value); break;
  }
  return 0;
}
