/*
 * Runs one plugin editor's web view session and keeps its page in step with the device. create()
 * starts the session first and then, given a hub, catalog and values, a timer through which the
 * hub sends changed parameter values; show() and hide() start and stop that timer. Closing stops
 * the timer, ends the gestures still open in the hub and drops its channels before anything is
 * released. The last part builds a sized ControllerGui around a fixed HTML page, without hub or
 * timer.
 */
#include "tesk_core_device/zev_gui_runtime.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tesk_log/log.hpp"

namespace tesk_core_device {

std::expected<std::unique_ptr<CoreDeviceZevGuiRuntime>, PluginError> CoreDeviceZevGuiRuntime::create(
    const RunLoopHandle& run_loop, CoreDeviceZevGuiRuntimeConfig config) {
  auto session = tesk_zev_gui::start_gui_session_with_bridge(run_loop, config.session, config.bridge_settings_name,
                                                             config.commands);
  // The hub gets the failure as well as the caller, so a page that subscribes later can still show
  // it.
  if (!session) {
    if (config.hub) {
      config.hub->report_backend_error(
          "gui.webview_create_failed",
          fmt::format("Failed to create {} WebView session: {}", config.product_name, session.error().display()));
    }
    return std::unexpected(session.error());
  }
  std::unique_ptr<CoreDeviceZevGuiRuntime> runtime(new CoreDeviceZevGuiRuntime());
  runtime->edit_controller_ = std::move(config.edit_controller);
  runtime->hub_ = config.hub;
  runtime->session_ = std::move(*session);
  // Without all three there is nothing to poll, and refresh_timer_ stays null; the other methods
  // test for that.
  if (config.hub && config.param_catalog && config.param_values) {
    // Every refresh period while values change; slower while they do not (see BackoffTimer).
    const zev_run_loop::Duration period = config.refresh_period;
    // The max() keeps the resting pace from being faster than the active one when refresh_period
    // is longer than kRestGrid. The callback captures the hub, catalog and values but not the
    // runtime.
    runtime->refresh_timer_ = std::make_unique<zev_run_loop_timer::BackoffTimer>(
        zev_run_loop_timer::BackoffTimer::Pace{period, std::max(period, zev_run_loop::kRestGrid), kRefreshPatience},
        [catalog = config.param_catalog, values = config.param_values, hub = config.hub] {
          return hub->send_current_param_values(*catalog, *values);
        });
    runtime->refresh_timer_->start(run_loop);
  }
  return runtime;
}

CoreDeviceZevGuiRuntime::~CoreDeviceZevGuiRuntime() {
  // Must come before the resets, since it needs both the hub and the edit controller.
  end_open_gestures_on_close();
  edit_controller_.reset();
  hub_.reset();
  session_.reset();
  refresh_timer_.reset();
}

void CoreDeviceZevGuiRuntime::end_open_gestures_on_close() {
  if (refresh_timer_) {
    refresh_timer_->stop();
  }
  if (!hub_) {
    return;
  }
  // Taking the set also empties it, so a second close ends no gesture twice. One failed end is
  // logged and the rest still go on.
  for (std::uint32_t id : hub_->take_open_gestures()) {
    if (!edit_controller_) {
      break;
    }
    if (auto ended = edit_controller_->end_param_gesture(id); !ended) {
      TESK_LOG_WARN(kZevGuiRuntimeLogTarget, "failed to end parameter gesture {}: {}", id, ended.error().display());
    }
  }
  hub_->clear_gui_channels();
}

GuiResult CoreDeviceZevGuiRuntime::hide() {
  if (refresh_timer_) {
    refresh_timer_->stop();
  }
  return session_->hide();
}

GuiResult CoreDeviceZevGuiRuntime::show(const RunLoopHandle& run_loop) {
  auto shown = session_->show(run_loop);
  // A session that failed to show gets no refresh.
  if (shown && refresh_timer_ && run_loop) {
    refresh_timer_->start(run_loop);
  }
  return shown;
}

namespace {

class HtmlWebViewFactory final : public tesk_zev_gui::GuiRuntimeFactory {
 public:
  HtmlWebViewFactory(std::string html, std::string plugin_id) : html_(std::move(html)), plugin_id_(std::move(plugin_id)) {}
  std::expected<std::unique_ptr<tesk_zev_gui::GuiSessionHandle>, PluginError> create(
      const RunLoopHandle& run_loop, tesk_zev_gui::GuiConfig config, std::uint32_t width, std::uint32_t height,
      tesk_zev_gui::ParentWindowHandle parent) override {
    if (!tesk_zev_gui::is_supported_gui_config(config)) {
      return std::unexpected(PluginError::message("unsupported GUI configuration"));
    }
    // The HTML is passed without moving it out, so the same factory can open the editor again.
    auto session = tesk_zev_gui::start_gui_session_with_bridge(
        run_loop, {tesk_zev_gui::GuiFrontend::html(html_), parent, plugin_id_, width, height, false}, "",
        tesk_zev_gui::GuiCommandRegistry::create());
    if (!session) {
      return std::unexpected(session.error());
    }
    return std::move(*session);
  }

 private:
  std::string html_;
  std::string plugin_id_;
};

}  // namespace

std::shared_ptr<tesk_zev_gui::ControllerGui> create_html_web_view_gui(DeviceGuiContext context, std::string html,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      tesk_zev_gui::GuiSizeConstraints constraints) {
  auto size = tesk_zev_gui::GuiSizeState::create(width, height, constraints, context.host_gui);
  auto factory = std::make_shared<HtmlWebViewFactory>(std::move(html), context.plugin_id);
  auto controller = std::make_shared<tesk_zev_gui::GuiController>(context.host_info, std::move(factory), size);
  return std::make_shared<tesk_zev_gui::ControllerGui>(std::move(controller));
}

}  // namespace tesk_core_device
