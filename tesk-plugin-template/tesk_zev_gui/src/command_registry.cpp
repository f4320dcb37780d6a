#include "tesk_zev_gui/command_registry.hpp"

#include <fmt/format.h>

#include "tesk_zev_gui/cursor.hpp"
#include "tesk_zev_gui/resize_drag.hpp"

namespace tesk_zev_gui {

void BrowserCommandTable::register_command(std::string_view name, BrowserCommandKind kind,
                                           BrowserCommandHandler handler) {
  entries_.insert_or_assign(std::string(name),
                            BrowserCommandEntry{kind, std::make_shared<const BrowserCommandHandler>(std::move(handler))});
}

const BrowserCommandEntry* BrowserCommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::shared_ptr<GuiCommandRegistry> GuiCommandRegistry::create() { return std::make_shared<GuiCommandRegistry>(); }

void register_gui_resize_commands(zev::CommandRegistry& registry, std::shared_ptr<GuiSizeState> size) {
  // The three handlers share one drag.
  auto commands = std::make_shared<ResizeDragCommands>(std::move(size));
  using Reply = std::expected<Json, std::string>;
  auto with_request = [commands](Reply (ResizeDragCommands::*step)(const Json&)) {
    return [commands, step](zev::CommandContext& context) -> Reply {
      auto request = zev::get_arg<Json>(context, "request");
      if (!request) {
        return std::unexpected(request.error());
      }
      return ((*commands).*step)(*request);
    };
  };
  registry.register_command("begin_gui_resize_drag", with_request(&ResizeDragCommands::begin));
  registry.register_command("end_gui_resize_drag", with_request(&ResizeDragCommands::end));
  registry.register_command("request_gui_resize", with_request(&ResizeDragCommands::request));
}

namespace {

// The page's cursor, set through a style rule of the page itself (the toolkit of the web
// view would replace a cursor set on its window at the next pointer move).
class PageCursorTarget final : public CursorTarget {
 public:
  void bind(zev::WebViewDispatch webview) { webview_ = std::move(webview); }
  void hide() override { apply("none"); }
  void unhide() override { apply(""); }
  void set(const NativeCursor& cursor) override { apply(cursor.css == "default" ? "" : cursor.css); }

 private:
  // An empty keyword removes the override and the page's own cursors apply again.
  void apply(std::string_view css) {
    // The keywords come from a fixed table, never from the page.
    webview_.evaluate_script(fmt::format(
        "(()=>{{let s=document.getElementById('__zev_native_cursor');"
        "if(!s){{s=document.createElement('style');s.id='__zev_native_cursor';"
        "(document.head||document.documentElement).appendChild(s);}}"
        "s.textContent={};}})()",
        css.empty() ? std::string("''") : fmt::format("'*{{cursor:{} !important}}'", css)));
  }
  zev::WebViewDispatch webview_;
};

}  // namespace

void register_apply_native_cursor(zev::CommandRegistry& registry) {
  auto target = std::make_shared<PageCursorTarget>();
  auto command = std::make_shared<NativeCursorCommand>(target);
  registry.register_command(
      "apply_native_cursor", [command, target](zev::CommandContext& context) -> std::expected<Json, std::string> {
        auto intent = zev::get_arg<std::string>(context, "cursorIntent");
        if (!intent) {
          return std::unexpected(intent.error());
        }
        auto reason = zev::get_arg<std::string>(context, "reason");
        target->bind(context.webview);
        command->apply(*intent, reason ? *reason : std::string());
        return Json{{"applied", true}, {"ok", true}};
      });
}

}  // namespace tesk_zev_gui
