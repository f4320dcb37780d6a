// A GUI endpoint's channel as the device side sends through it: a page channel of the
// editor, or a browser's channel. Cheap to copy; it counts as connected while its
// endpoint's liveness token lives, and all channels of one endpoint share that token.
//
//     tesk_zev_gui::GuiChannel channel{registrar->liveness(), sink, 7};
//     if (auto sent = tesk_zev_gui::gui_channel_send(channel, event); !sent)
//       log("not sent: {}", kalvor_json::write(sent.error()).value_or("?"));   // "\"GUI disconnected\""
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "kalvor_json/reader.hpp"

namespace tesk_zev_gui {

// Success, or a failure carrying a JSON value (a string, as a rule).
using GuiSendResult = std::expected<void, kalvor_json::Json>;

class GuiChannelSink {
 public:
  virtual ~GuiChannelSink() = default;
  virtual GuiSendResult send(const kalvor_json::Json& message) = 0;
};

struct GuiChannel {
  std::weak_ptr<const void> liveness;
  std::shared_ptr<GuiChannelSink> sink;
  std::uint32_t channel_id = 0;
};

bool gui_channel_is_connected(const GuiChannel& channel) noexcept;
// Holds the endpoint alive for the call; "GUI disconnected" when it has gone.
GuiSendResult gui_channel_send(const GuiChannel& channel, const kalvor_json::Json& message);
// Whether two channels lead to the same endpoint.
bool same_gui_endpoint(const GuiChannel& a, const GuiChannel& b) noexcept;
// The failure's JSON text, for log lines ("\"GUI disconnected\"").
std::string gui_send_failure_text(const kalvor_json::Json& failure);

}  // namespace tesk_zev_gui
