// The command table of one editor, shared by its web view and (behind the developer switch)
// the browser bridge.
//
// `registry` answers the page's invoke calls; `browser_commands` holds the commands a
// browser may call, each sharing its handler state with the registry entry of the same name;
// `liveness` is the token every GUI channel opened through this editor holds weakly, so that
// they all count as disconnected once the editor's table is gone.
//
//     auto commands = tesk_zev_gui::GuiCommandRegistry::create();
//     commands->registry()->register_command("ping", [](zev::CommandContext&) -> std::expected<Json, std::string> {
//       return Json{{"ok", true}};
//     });
//     commands->browser_commands().register_command("ping", BrowserCommandKind::Request, handler);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tesk_zev_gui/controller.hpp"
#include "tesk_zev_gui/gui_channel.hpp"
#include "zev/command.hpp"

namespace tesk_zev_gui {

enum class BrowserCommandKind : std::uint8_t { Request = 0, Subscription = 1 };

// A command as a browser calls it: its arguments and, for a subscription, the channel the
// bridge made from the "channel" argument.
using BrowserCommandHandler =
    std::function<zev_run_loop::Task<zev::CommandResult>(kalvor_json::Json args, std::optional<GuiChannel> channel)>;

struct BrowserCommandEntry {
  BrowserCommandKind kind = BrowserCommandKind::Request;
  std::shared_ptr<const BrowserCommandHandler> handler;
};

class BrowserCommandTable {
 public:
  // Replaces an entry of the same name.
  void register_command(std::string_view name, BrowserCommandKind kind, BrowserCommandHandler handler);
  const BrowserCommandEntry* find(std::string_view name) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::unordered_map<std::string, BrowserCommandEntry> entries_;
};

class GuiCommandRegistry {
 public:
  static std::shared_ptr<GuiCommandRegistry> create();

  const std::shared_ptr<zev::CommandRegistry>& registry() const noexcept { return registry_; }
  std::weak_ptr<const void> liveness() const noexcept { return liveness_; }
  BrowserCommandTable& browser_commands() noexcept { return browser_; }
  const BrowserCommandTable& browser_commands() const noexcept { return browser_; }

 private:
  std::shared_ptr<zev::CommandRegistry> registry_ = zev::CommandRegistry::create();
  std::shared_ptr<const void> liveness_ = std::make_shared<int>(0);
  BrowserCommandTable browser_;
};

// "begin_gui_resize_drag", "end_gui_resize_drag" and "request_gui_resize" (web view only).
void register_gui_resize_commands(zev::CommandRegistry& registry, std::shared_ptr<GuiSizeState> size);
// "apply_native_cursor" (web view only).
void register_apply_native_cursor(zev::CommandRegistry& registry);

}  // namespace tesk_zev_gui
