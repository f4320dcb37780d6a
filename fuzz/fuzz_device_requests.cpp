// A device command from the page: the strict reader, the standard-command check, then the
// product command's envelope as the command handler opens it. The envelope named by the
// command's "type" opens only with that command's own unpack, and only when its payload and
// expected response are that command's; every other pairing is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "kalvor_json/reader.hpp"
#include "kestrane_core_device/device_requests.hpp"
#include "tesk_core_device/standard_commands.hpp"

namespace {

namespace d = kestrane_core_device;

using Commands = d::DeviceCommands;
constexpr std::size_t kCount = std::tuple_size_v<Commands>;

// The envelope a sender makes for command `payload_of`, asking for command `response_of`'s
// response, under the id the page sent.
template <std::size_t... I>
d::DeviceCommandRequest envelope(std::string_view id, std::size_t payload_of, std::size_t response_of,
                                 std::index_sequence<I...>) {
  d::DeviceCommandRequest request;
  request.request_id = std::string(id);
  ((I == payload_of ? (void)(request.payload = typename std::tuple_element_t<I, Commands>::Request{}) : void()), ...);
  ((I == response_of
        ? (void)(request.response_type = d::type_identity_of<typename std::tuple_element_t<I, Commands>::Response>())
        : void()),
   ...);
  return request;
}

// How many commands open the envelope; aborts when one opens what it must refuse.
template <std::size_t... I>
int opened_by(const d::DeviceCommandRequest& request, std::size_t payload_of, std::index_sequence<I...>) {
  int opened = 0;
  auto check = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    using Command = std::tuple_element_t<N, Commands>;
    const bool fits = request.request_id == Command::name && payload_of == N &&
                      request.response_type == d::type_identity_of<typename Command::Response>();
    const bool ok = d::unpack_device_request<Command>(request).has_value();
    if (ok != fits) std::abort();
    opened += ok ? 1 : 0;
  };
  (check(std::integral_constant<std::size_t, I>{}), ...);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kalvor_json::ReadOptions strict;
  strict.max_bytes = 1 << 20;
  auto command = kalvor_json::read(text, strict);
  if (!command) return 0;
  auto standard = tesk_core_device::parse_standard_device_command(*command);
  if (!standard || !std::holds_alternative<tesk_core_device::NotStandard>(*standard)) return 0;
  if (!command->is_object()) return 0;
  const auto type = command->find("type");
  if (type == command->end() || !type->is_string()) return 0;
  const auto& id = type->get_ref<const std::string&>();

  std::size_t named = kCount;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (d::kDeviceCommandNames[i] == id) named = i;
  }
  constexpr auto all = std::make_index_sequence<kCount>{};
  if (named == kCount) {
    // An unknown type: no command opens it, whatever the envelope holds.
    const std::size_t guess = std::hash<std::string>{}(id) % kCount;
    if (opened_by(envelope(id, guess, guess, all), guess, all) != 0) std::abort();
    return 0;
  }
  // The sender's own envelope opens with exactly its command.
  if (opened_by(envelope(id, named, named, all), named, all) != 1) std::abort();
  // Another command's payload, or another command's expected response, is refused.
  const std::size_t other = (named + 1 + std::hash<std::string_view>{}(text) % (kCount - 1)) % kCount;
  (void)opened_by(envelope(id, other, named, all), other, all);
  (void)opened_by(envelope(id, named, other, all), named, all);
  return 0;
}
