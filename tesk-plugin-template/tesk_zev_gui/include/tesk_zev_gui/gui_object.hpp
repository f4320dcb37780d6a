// A plug-in GUI object over a GUI controller: the three views the CLAP adapter's "clap.gui"
// calls. The API-support and sizing answers come from here; every window operation goes to
// the controller.
//
//     auto gui = std::make_shared<tesk_zev_gui::ControllerGui>(controller);
//     adapter_config.gui = gui;   // the adapter then offers "clap.gui"
#pragma once

#include <memory>

#include "tesk_clap_adapter/gui.hpp"
#include "tesk_zev_gui/controller.hpp"

namespace tesk_zev_gui {

// Serves the adapter from a single object: each accessor hands back this same instance as one of
// the views, so a returned reference is valid only while the object lives. The view bases are
// inherited privately, which leaves the accessors as the way for outside code to reach them. The
// object's one field is the shared controller, which is dereferenced without a check in sizing and
// window calls alike and so must not be null.
class ControllerGui final : public tesk_clap_adapter::GuiExtension,
                            tesk_clap_adapter::PluginGuiApiSupportExtension,
                            tesk_clap_adapter::PluginGuiQueryExtension,
                            tesk_clap_adapter::PluginGuiMainThreadExtension {
 public:
  explicit ControllerGui(std::shared_ptr<GuiController> controller) : controller_(std::move(controller)) {}

  tesk_clap_adapter::PluginGuiApiSupportExtension& api_support() override { return *this; }
  tesk_clap_adapter::PluginGuiQueryExtension& query() override { return *this; }
  tesk_clap_adapter::PluginGuiMainThreadExtension& main_thread() override { return *this; }
  const std::shared_ptr<GuiController>& controller() const noexcept { return controller_; }

  // Support and sizing.
  bool is_api_supported(GuiApi api, bool is_floating) override {
    return is_supported_gui_config({api, is_floating});
  }
  // The false asks for an editor embedded in the host's window, not a floating one.
  std::optional<GuiConfig> preferred_api() override { return GuiConfig{kNativeGuiApi, false}; }
  std::expected<GuiSize, PluginError> get_size() override { return controller_->get_size(); }
  bool can_resize() override { return controller_->can_resize(); }
  std::optional<tesk_clap_adapter::GuiResizeHints> resize_hints() override {
    // One answer from the controller fills both resize flags, so the hints cannot disagree with
    // can_resize() at the time of the call.
    const bool resizable = controller_->can_resize();
    return tesk_clap_adapter::GuiResizeHints{0, 0, resizable, resizable, false};
  }
  std::expected<GuiSize, PluginError> adjust_size(std::uint32_t width, std::uint32_t height) override {
    return controller_->adjust_size(width, height);
  }

  // Window operations.
  GuiResult create(GuiConfig config) override { return controller_->create(config); }
  void destroy() override { controller_->destroy(); }
  GuiResult set_scale(double scale) override { return controller_->set_scale(scale); }
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override { return controller_->set_size(width, height); }
  GuiResult set_parent(tesk_clap_adapter::HostWindow window) override {
    // The window's api decides which member is read: X11 carries an integer id, the other APIs a
    // pointer, stored here as its address. An X11 id of 4194307 reaches the controller as 4194307,
    // with no check for zero at this point.
    const std::uint64_t handle =
        window.api == GuiApi::X11 ? window.x11_window : reinterpret_cast<std::uintptr_t>(window.pointer);
    return controller_->set_parent({window.api, handle});
  }
  GuiResult show() override { return controller_->show(); }
  GuiResult hide() override { return controller_->hide(); }

 private:
  std::shared_ptr<GuiController> controller_;
};

}  // namespace tesk_zev_gui
