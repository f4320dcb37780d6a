/*
 * Sends JSON messages to a GUI endpoint whose lifetime is watched through a weak liveness token.
 */
#include "tesk_zev_gui/gui_channel.hpp"

#include "kalvor_json/writer.hpp"

namespace tesk_zev_gui {

bool gui_channel_is_connected(const GuiChannel& channel) noexcept { return !channel.liveness.expired(); }

GuiSendResult gui_channel_send(const GuiChannel& channel, const kalvor_json::Json& message) {
  // Holding the lock's result keeps the token's object alive until send returns.
  const auto alive = channel.liveness.lock();
  if (!alive || !channel.sink) {
    return std::unexpected(kalvor_json::Json("GUI disconnected"));
  }
  return channel.sink->send(message);
}

// Compares ownership rather than pointers, so expired tokens still compare correctly; two empty
// ones count as the same.
bool same_gui_endpoint(const GuiChannel& a, const GuiChannel& b) noexcept {
  return !a.liveness.owner_before(b.liveness) && !b.liveness.owner_before(a.liveness);
}

std::string gui_send_failure_text(const kalvor_json::Json& failure) {
  auto text = kalvor_json::write(failure);
  return text ? std::move(*text) : std::string("\"unwritable failure\"");
}

}  // namespace tesk_zev_gui
