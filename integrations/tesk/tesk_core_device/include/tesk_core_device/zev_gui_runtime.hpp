// A device's web-view editor runtime: the object that lives while one editor window exists.
//
// It owns the web-view session (with its command table), keeps the page's parameter display
// current with a repeating timer while the editor is shown (every refresh period while values
// change, down to once per step of the run loop's rest grid while they do not), tells the page when the session
// cannot be created, and ends the parameter gestures the page left open when it closes.
//
//     auto runtime = tesk_core_device::CoreDeviceZevGuiRuntime::create(run_loop, {
//         .session = session_config, .refresh_period = std::chrono::milliseconds(16),
//         .param_catalog = owner, .param_values = realtime, .edit_controller = edit,
//         .hub = hub, .commands = commands, .product_name = "Kestrane"});
//
// The framework's own GUI objects (an inline HTML page, the built-in inspector) are GUI
// controllers over the factories below.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tesk_clap_adapter/host.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/gui_notification_hub.hpp"
#include "tesk_zev_gui/controller.hpp"
#include "tesk_zev_gui/gui_object.hpp"
#include "tesk_zev_gui/gui_session.hpp"
#include "zev_run_loop_timer/run_loop_timer.hpp"

namespace tesk_core_device {

inline constexpr std::string_view kZevGuiRuntimeLogTarget = "tesk_core_device::zev_gui_runtime";
// Refreshes that found nothing before the refresh slows down.
inline constexpr int kRefreshPatience = 8;

using tesk_zev_gui::GuiResult;
using tesk_zev_gui::PluginError;
using tesk_zev_gui::RunLoopHandle;

struct CoreDeviceZevGuiRuntimeConfig {
  tesk_zev_gui::ZevWebViewSessionConfig session;
  std::chrono::nanoseconds refresh_period{std::chrono::milliseconds(16)};
  std::shared_ptr<sync_device::OwnerInterface> param_catalog;
  std::shared_ptr<sync_device::RealtimeView> param_values;
  std::shared_ptr<sync_device::EditControl> edit_controller;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> commands;
  std::string bridge_settings_name;
  std::string product_name;
};

class CoreDeviceZevGuiRuntime final : public tesk_zev_gui::GuiSessionHandle {
 public:
  // On the GUI thread. A session that cannot be made is reported to the page through the
  // hub ("gui.webview_create_failed") and its error returned.
  static std::expected<std::unique_ptr<CoreDeviceZevGuiRuntime>, PluginError> create(const RunLoopHandle& run_loop,
                                                                                      CoreDeviceZevGuiRuntimeConfig config);
  // Ends the gestures the page left open, then lets the session go.
  ~CoreDeviceZevGuiRuntime() override;

  // The timer stops before the session hides and starts after it shows.
  GuiResult hide() override;
  GuiResult show(const RunLoopHandle& run_loop) override;
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override { return session_->set_size(width, height); }
  GuiResult set_scale(double scale) override { return session_->set_scale(scale); }
  bool ended() const override { return session_->ended(); }
  std::shared_ptr<zev::PageLoadMonitor> page_load_monitor() const { return session_->page_load(); }
  bool refreshing() const noexcept { return refresh_timer_ && refresh_timer_->is_started(); }

 private:
  CoreDeviceZevGuiRuntime() = default;
  void end_open_gestures_on_close();

  std::shared_ptr<sync_device::EditControl> edit_controller_;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub_;
  std::unique_ptr<tesk_zev_gui::BridgedGuiSession> session_;
  std::unique_ptr<zev_run_loop_timer::BackoffTimer> refresh_timer_;
};

// What the framework's GUI objects need of the instance.
struct DeviceGuiContext {
  tesk_clap_adapter::HostContext host_info;
  std::shared_ptr<tesk_clap_adapter::HostGui> host_gui;
  std::string plugin_id;
  std::string product_name;
  std::shared_ptr<sync_device::OwnerInterface> param_catalog;
  std::shared_ptr<sync_device::RealtimeView> param_values;
  std::shared_ptr<sync_device::EditControl> edit_controller;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub;  // optional
};

// A GUI object showing one inline HTML page with no commands.
std::shared_ptr<tesk_zev_gui::ControllerGui> create_html_web_view_gui(DeviceGuiContext context, std::string html,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      tesk_zev_gui::GuiSizeConstraints constraints);

}  // namespace tesk_core_device
