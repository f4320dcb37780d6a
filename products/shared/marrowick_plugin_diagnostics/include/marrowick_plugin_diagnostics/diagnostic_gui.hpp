// The product's GUI object as the plug-in adapter sees it: every call forwarded unchanged,
// the seven window calls first checked for the plug-in main thread, and a set_parent that
// the GUI refuses for the host's threading model reported.
//
//     auto gui = std::make_shared<DiagnosticGui>(instance, product_gui, client,
//         [hub](std::string_view code, std::string_view message) { hub->report_backend_error(code, message); });
//     adapter_config.gui = gui;
//
// A call from a wrong thread is reported (once per process and code, see the client) and its
// message goes to the open editor as a backend error; the call itself is never refused here.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <tesk_clap_adapter/gui.hpp>

#include "marrowick_plugin_diagnostics/client.hpp"

namespace marrowick_plugin_diagnostics {

// Where a main-thread violation's message goes: the editor's backend-error channel.
using BackendErrorSink = std::function<void(std::string_view code, std::string_view message)>;

class DiagnosticGui final : public tesk_clap_adapter::GuiExtension,
                            tesk_clap_adapter::PluginGuiApiSupportExtension,
                            tesk_clap_adapter::PluginGuiQueryExtension,
                            tesk_clap_adapter::PluginGuiMainThreadExtension {
 public:
  DiagnosticGui(InstanceDiagnostics instance, std::shared_ptr<tesk_clap_adapter::GuiExtension> inner,
                DiagnosticsClient& client, BackendErrorSink backend_errors);

  tesk_clap_adapter::PluginGuiApiSupportExtension& api_support() override { return *this; }
  tesk_clap_adapter::PluginGuiQueryExtension& query() override { return *this; }
  tesk_clap_adapter::PluginGuiMainThreadExtension& main_thread() override { return *this; }

  const std::shared_ptr<tesk_clap_adapter::GuiExtension>& inner() const noexcept { return inner_; }

 private:
  using PluginError = tesk_clap_adapter::PluginError;
  template <class T>
  using Result = std::expected<T, PluginError>;

  bool is_api_supported(tesk_clap_adapter::GuiApi api, bool is_floating) override;
  std::optional<tesk_clap_adapter::GuiConfig> preferred_api() override;
  Result<tesk_clap_adapter::GuiSize> get_size() override;
  bool can_resize() override;
  std::optional<tesk_clap_adapter::GuiResizeHints> resize_hints() override;
  Result<tesk_clap_adapter::GuiSize> adjust_size(std::uint32_t width, std::uint32_t height) override;

  Result<void> create(tesk_clap_adapter::GuiConfig config) override;
  void destroy() override;
  Result<void> set_scale(double scale) override;
  Result<void> set_size(std::uint32_t width, std::uint32_t height) override;
  Result<void> set_parent(tesk_clap_adapter::HostWindow window) override;
  Result<void> show() override;
  Result<void> hide() override;

  void check_main_thread(std::string_view api) noexcept;

  InstanceDiagnostics instance_;
  std::shared_ptr<tesk_clap_adapter::GuiExtension> inner_;
  DiagnosticsClient& client_;
  BackendErrorSink backend_errors_;
};

}  // namespace marrowick_plugin_diagnostics
