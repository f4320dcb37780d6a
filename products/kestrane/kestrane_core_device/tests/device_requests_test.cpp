/*
 * Checks that a device command's request and response are refused unless the parts around them
 * match the command that opens them. The pack functions build an envelope and the unpack functions
 * open it or return an error. One template puts the same good and bad envelopes through each
 * command in DeviceCommands and gathers the request types in a set that the calling test then
 * counts. A second test mixes up chosen pairs of commands to show which mismatch is reported.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "kestrane_core_device/device_requests.hpp"

namespace kestrane_core_device {
namespace {

using AllCommands = DeviceCommands;

// A request record no command uses, and a response record none answers with.
struct Stranger {};

template <class Command>
void check_envelope(std::set<TypeIdentity>& request_types) {
  const std::string name(Command::name);
  // The set belongs to the caller and grows over the calls. Two commands sharing a request type
  // would leave it smaller than the number of commands.
  request_types.insert(type_identity_of<typename Command::Request>());

  // A well-formed envelope opens, in both directions.
  EXPECT_TRUE(unpack_device_request<Command>(pack_device_request<Command>({}))) << name;
  EXPECT_TRUE(unpack_device_response<Command>(pack_device_response<Command>({}))) << name;

  struct Case {
    DeviceCommandRequest request;
    std::string message;
  };
  // Each case spoils one part and keeps the other two right, so the full error text proves which
  // check refused it. An empty std::any counts as a wrong payload, just like a record of a foreign
  // type.
  Case cases[] = {
      {{"kestrane.other", typename Command::Request{}, type_identity_of<typename Command::Response>()},
       fmt::format("[INTERNAL] Unexpected request id: expected {}, got kestrane.other", name)},
      {{name, typename Command::Request{}, type_identity_of<Stranger>()},
       fmt::format("[INTERNAL] Unexpected response type requested for {}", name)},
      {{name, Stranger{}, type_identity_of<typename Command::Response>()},
       fmt::format("[INTERNAL] Unexpected request payload for {}", name)},
      {{name, std::any{}, type_identity_of<typename Command::Response>()},
       fmt::format("[INTERNAL] Unexpected request payload for {}", name)},
  };
  for (auto& c : cases) {
    // Only the request is moved from, so the message beside it can still be read below.
    auto opened = unpack_device_request<Command>(std::move(c.request));
    ASSERT_FALSE(opened) << c.message;
    EXPECT_EQ(opened.error().display(), c.message);
  }
  auto wrong_id = unpack_device_response<Command>({"kestrane.other", typename Command::Response{}});
  EXPECT_EQ(wrong_id.error().display(),
            fmt::format("[INTERNAL] Unexpected response request id: expected {}, got kestrane.other", name));
  auto wrong_payload = unpack_device_response<Command>({name, Stranger{}});
  EXPECT_EQ(wrong_payload.error().display(), fmt::format("[INTERNAL] Unexpected response payload for {}", name));
}

TEST(DeviceRequests, EveryCommandChecksItsEnvelope) {
  std::set<TypeIdentity> request_types;
  // The command values serve only to carry their types: decltype turns each back into a template
  // argument, and the comma fold runs the checks in tuple order.
  std::apply([&](auto... command) { (check_envelope<decltype(command)>(request_types), ...); }, AllCommands{});
  // Each command has a request type of its own, empty records included.
  EXPECT_EQ(request_types.size(), std::tuple_size_v<AllCommands>);
  // The set drops repeated names, so a duplicate gives fewer than 29. The number is fixed by hand
  // and must change when a name is added or removed.
  EXPECT_EQ(std::set<std::string_view>(kDeviceCommandNames.begin(), kDeviceCommandNames.end()).size(), 29U);
}

TEST(DeviceRequests, SharedResponseTypesStillCheckTheCommandName) {
  auto gain_link_asked_as_frame_rate = DeviceCommandRequest{std::string(GetGainLink::name), GetGainLink::Request{},
                                                            type_identity_of<GetFrameRate::Response>()};
  EXPECT_EQ(unpack_device_request<GetGainLink>(std::move(gain_link_asked_as_frame_rate)).error().message(),
            "Unexpected response type requested for kestrane.get_gain_link");
  // The payload type is wrong here too, yet the id is what gets reported, so the name is checked
  // before the payload.
  EXPECT_EQ(unpack_device_request<GetGainLink>(pack_device_request<GetFrameRate>({})).error().message(),
            "Unexpected request id: expected kestrane.get_gain_link, got kestrane.get_frame_rate");
  // With the name overwritten the id check passes, and the type of the request record still gives
  // the mix-up away.
  auto set_as_get = pack_device_request<SetGainLink>({});
  set_as_get.request_id = GetGainLink::name;
  EXPECT_EQ(unpack_device_request<GetGainLink>(std::move(set_as_get)).error().message(),
            "Unexpected request payload for kestrane.get_gain_link");
  EXPECT_EQ(unpack_device_request<SetGainLink>(pack_device_request<GetGainLink>({})).error().message(),
            "Unexpected request id: expected kestrane.set_gain_link, got kestrane.get_gain_link");
  // Delete and rename answer with the same list type; the name still decides.
  EXPECT_EQ(unpack_device_response<RenameUserPreset>(pack_device_response<DeleteUserPreset>({})).error().message(),
            "Unexpected response request id: expected kestrane.rename_user_preset, got kestrane.delete_user_preset");
  EXPECT_TRUE(unpack_device_request<SetGainLink>(pack_device_request<SetGainLink>({KestraneGainLinkMode::Linked})));
  // Beyond the envelope, the value inside has to survive packing and unpacking.
  EXPECT_EQ(*unpack_device_response<SetGainLink>(pack_device_response<SetGainLink>(KestraneGainLinkMode::Linked)),
            KestraneGainLinkMode::Linked);
}

}  // namespace
}  // namespace kestrane_core_device
