// The editor page from the embedded archive in WebKitGTK (the engine the plug-in's web view
// uses on Linux), in a window of a private Xvfb: served over the "zev-plugin" scheme, with the
// framework's injected bridge scripts and a fake native side behind the "ipc" message handler.
// A knob is turned by real X pointer events and a value is typed with real key events; the
// device sees the edits and the keyboard is handed back to the host.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/xvfb.hpp"
#include "kestrane_web_ui/web_ui.hpp"
#include "zev/initialization.hpp"

// The toolkit's headers last: Xlib's macros (None, Bool, Status) would break the others.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <zlib.h>

namespace kestrane_web_ui {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- the archive's files -------------------------------------------------------------

std::map<std::string, std::string> read_archive(std::span<const std::uint8_t> zip) {
  // Both return size_t, so the upper half can be shifted by 16 without touching a sign bit.
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(zip[at] | (zip[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  std::map<std::string, std::string> files;
  // The end record is taken from the last 22 bytes, which holds for an archive without a trailing
  // comment. Its fields at 10 and 16 give the entry count and the directory's start.
  const std::size_t end = zip.size() - 22;
  std::size_t at = u32(end + 16);
  for (std::size_t i = 0, count = u16(end + 10); i < count; ++i) {
    const std::size_t method = u16(at + 10), compressed = u32(at + 20), size = u32(at + 24);
    const std::size_t name_length = u16(at + 28), local = u32(at + 42);
    std::string name(reinterpret_cast<const char*>(zip.data() + at + 46), name_length);
    // Skips the 30 fixed bytes of the local header, then the name and extra field by the lengths
    // recorded in that header, not in the directory.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    // Given its full size beforehand, because inflate writes straight into this buffer.
    std::string content(size, '\0');
    if (method == 0) {
      content.assign(reinterpret_cast<const char*>(zip.data() + data), size);
    } else {
      z_stream stream{};
      // A negative window size selects raw deflate: ZIP entries carry no zlib header or checksum,
      // and the default setting would reject them.
      inflateInit2(&stream, -MAX_WBITS);
      // zlib declares its input pointer without const but does not write through it.
      stream.next_in = const_cast<Bytef*>(zip.data() + data);
      stream.avail_in = static_cast<uInt>(compressed);
      stream.next_out = reinterpret_cast<Bytef*>(content.data());
      stream.avail_out = static_cast<uInt>(size);
      // One call is enough as both buffers hold the whole entry. Z_STREAM_END shows that the data
      // ended properly and fitted the recorded size.
      EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << name;
      inflateEnd(&stream);
    }
    files.emplace(std::move(name), std::move(content));
    at += 46 + name_length + u16(at + 30) + u16(at + 32);
  }
  return files;
}

// Looks at the last extension, dot included: /assets/index-Ab.js gives ".js". The type matters
// because browsers refuse module scripts without a JavaScript MIME type.
std::string mime_type(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}};
  auto it = types.find(fs::path(path).extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// ---- the fake native side ------------------------------------------------------------

struct Param {
  std::string name;
  // min and max are in display units (dB or percent), while value is normalised to 0..1.
  double min, max, value;
  bool percent = false;
};

// Stands in for the plug-in's native code. handle answers the page's commands and passes device
// commands on to device, which changes params and logs the edits. Tests read the logs and counters
// and may set language before a load. It all runs on the GTK main loop's thread, so no locking is
// needed.
struct FakeNative {
  // Keyed by param_id. The start values display as Input Gain 0.0 dB, Output Gain 0.0 dB, Dry/Wet
  // 100 %, Saturation 0.0 dB and Threshold -3.0 dB; the tests look for some of these texts in the
  // page.
  std::map<std::uint32_t, Param> params = {
      {1, {"Input Gain", -12, 36, 0.25}}, {2, {"Output Gain", -36, 12, 0.75}}, {7, {"Dry/Wet", 0, 100, 1, true}},
      {4, {"Saturation", 0, 12, 0}},      {5, {"Threshold", -24, 0, 0.875}}};
  // One line for each edit command in order of arrival, such as "begin 5", "value 5" and "end 5".
  std::vector<std::string> edits;
  // Event names the page reported, in order; the tests use them to tell when it has rendered.
  std::vector<std::string> diagnostics;
  int focus_requests = 0;
  std::string language = "en";

  // Maps the normalised value linearly onto the range: Threshold at 0.875 is -24 + 24 * 0.875 =
  // -3.0 dB.
  std::string text(const Param& p) const {
    const double display = p.min + (p.max - p.min) * p.value;
    return p.percent ? fmt::format("{:.0f} %", display) : fmt::format("{:.1f} dB", display);
  }

  // Returns the bare result; handle adds the outer envelope. Edit commands must carry a known
  // param_id, since the lookup throws for others.
  json device(const json& command) {
    const std::string type = command.value("type", "");
    if (type == "core.param.list") {
      json list = json::array();
      for (const auto& [id, p] : params) list.push_back({{"param_id", id}, {"display_name", p.name}, {"value", p.value}, {"text", text(p)}});
      return {{"ok", true}, {"params", list}};
    }
    if (type.starts_with("core.param_edit.")) {
      const auto id = command.at("param_id").get<std::uint32_t>();
      auto& p = params.at(id);
      if (type == "core.param_edit.value") {
        // The reply carries the value after clamping together with its text, so the page can show
        // what the device accepted.
        p.value = std::clamp(command.at("value").get<double>(), 0.0, 1.0);
        edits.push_back(fmt::format("value {}", id));
        return {{"ok", true}, {"value", p.value}, {"text", text(p)}};
      }
      // The prefix "core.param_edit." has 16 characters, so what is left is the action: "begin" or
      // "end".
      edits.push_back(fmt::format("{} {}", type.substr(16), id));
      return {{"ok", true}};
    }
    if (type == "kestrane.get_telemetry") return {{"visible", true}, {"telemetry", nullptr}};
    if (type == "kestrane.get_frame_rate") return 30;
    if (type == "kestrane.get_controls_visibility") return "open";
    if (type == "kestrane.get_hover_help") return "shown";
    if (type == "kestrane.get_language_settings") {
      // The page learns its language here, so a change to the field takes effect when the page
      // asks again, as after a reload.
      return {{"language", language}, {"supported_languages", {"system", "en", "ja", "de", "fr", "es", "zh-Hans"}}};
    }
    if (type == "kestrane.get_gain_link") return "independent";
    if (type == "kestrane.list_user_presets") return json::array();
    if (type == "kestrane.get_active_preset") return {{"preset_id", "initial-state"}, {"name", ""}};
    // Consent already given, so no first-run prompt lies over the controls.
    if (type == "kestrane.get_diagnostic_settings") return {{"crash_reporting_consent", true}};
    // Types not listed give a null result, which handle still reports as ok.
    return nullptr;
  }

  // The command's result, or the error text.
  std::pair<json, std::optional<std::string>> handle(const std::string& cmd, const json& args) {
    if (cmd == "kestrane.page_diagnostic") {
      diagnostics.push_back(args.value("event", ""));
      return {nullptr, std::nullopt};
    }
    if (cmd == "get_plugin_info") return {{{"plugin_name", "Kestrane"}}, std::nullopt};
    if (cmd == "get_frontend_runtime_context") return {{{"os", "linux"}, {"pluginFormat", "unknown"}, {"hostFamily", "unknown"}}, std::nullopt};
    if (cmd == "focus_host_window") {
      ++focus_requests;
      return {nullptr, std::nullopt};
    }
    // The device command sits two levels down, in request.command, and its result goes back inside
    // an ok/result object.
    if (cmd == "execute_device_command") return {{{"ok", true}, {"result", device(args.at("request").at("command"))}}, std::nullopt};
    // Acknowledged with null and otherwise ignored; no events are sent to the page later.
    if (cmd == "subscribe_device_events" || cmd == "subscribe_backend_errors" || cmd == "write_to_log") return {nullptr, std::nullopt};
    // An error text makes on_message call the page's error callback instead of its result
    // callback.
    return {nullptr, fmt::format("Command not found: {}", cmd)};
  }
};

// ---- the window ------------------------------------------------------------------------

class PageInWebKit : public ::testing::Test {
 protected:
  // Builds the page's surroundings in the order they are needed: display, archive contents,
  // scheme, bridge scripts and message handler. Loading comes last, so the first request and the
  // first message already find their handlers.
  void SetUp() override {
    // One X server for every test of the process: GTK stays connected to the first display.
    if (!server_) {
      auto server = kalvor_test_support::XvfbServer::start(1280, 800);
      // Skipping leaves the window unset. TearDown still runs after that, which is why it tests
      // the pointer.
      if (!server) GTEST_SKIP() << server.error();
      server_.emplace(std::move(*server));
    }
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // GTK reads the display and backend from the environment while it initialises, so the
    // variables have to be set before this call.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    files_ = read_archive(kestrane_web_ui_archive());

    // An ephemeral context keeps no website data on disk, so no test inherits stored page state
    // from an earlier one.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "zev-plugin", &PageInWebKit::serve, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "zev-plugin");
    // Module scripts and fonts are fetched in CORS mode, which a custom scheme has to be
    // registered for.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "zev-plugin");
    auto* content = webkit_user_content_manager_new();
    // window.ipc is defined ahead of the framework's scripts, so it exists by the time they run.
    // It forwards messages as strings to WebKit's "ipc" handler, and being frozen and not writable
    // it cannot be replaced by the page.
    const std::string scripts =
        "Object.defineProperty(window, 'ipc', {value: Object.freeze({postMessage: function (t) {"
        " window.webkit.messageHandlers.ipc.postMessage(String(t)); }})});\n" +
        zev::get_initialization_scripts(true);
    // Injected at document start, so the bridge is in place before the page's own scripts run.
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    // Connected before the handler is registered, so that no message can arrive without a
    // listener.
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(&PageInWebKit::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    // Context and content manager can be set only at construction, hence g_object_new with
    // properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 960, 480);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "zev-plugin://localhost/");
  }

  // Destroying the window also ends the view it contains. The loop then runs a little longer so
  // that callbacks still queued are handled while the fixture they point to exists.
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    pump_for(std::chrono::milliseconds(100));
  }

  // Answers the page's requests from files_. As a C callback it is static and gets the fixture
  // through its user data.
  static void serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* test = static_cast<PageInWebKit*>(self);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Archive names have no leading slash: /assets/help.css is looked up as assets/help.css.
    auto it = test->files_.find(path.substr(1));
    if (it == test->files_.end()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream borrows the bytes and has no free function, so files_ must stay unchanged while
    // the page may still be reading.
    auto* stream = g_memory_input_stream_new_from_data(it->second.data(), static_cast<gssize>(it->second.size()), nullptr);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(it->second.size()));
    webkit_uri_scheme_response_set_content_type(response, mime_type(path).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps its own references; these two drop the ones created here.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Completes the page's invoke calls. A message holds cmd, its arguments in inner, and two
  // callback numbers, callback and error. The reply is a script that calls one of them, for
  // example invoke[7](null) for a command without a result.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* test = static_cast<PageInWebKit*>(self);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // Parsing without exceptions turns malformed text into a discarded value, which the object
    // test below drops.
    const json message = json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object()) return;
    auto [value, error] = test->native_.handle(message.value("cmd", ""), message.value("inner", json::object()));
    // dump() writes a valid JavaScript literal, so quotes and line breaks in a result or error
    // text cannot break the script.
    const std::string script =
        error ? fmt::format("window.__ZEV_INTERNALS__.invoke[{}](new Error({}))", message.at("error").get<std::uint32_t>(), json(*error).dump())
              : fmt::format("window.__ZEV_INTERNALS__.invoke[{}]({})", message.at("callback").get<std::uint32_t>(), value.dump());
    webkit_web_view_evaluate_javascript(test->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Requests, messages and script results are all delivered by this loop on the test's own thread;
  // the page's native side stands still unless a test pumps. The inner loop empties the queue
  // without blocking, and the short sleep keeps the outer one from using a full core.
  void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
  }

  // Tests the condition before pumping, so one that already holds costs no wait. A check may
  // itself call evaluate, which pumps in turn, so the timeout is a limit for starting another
  // round rather than a hard bound.
  template <class Check>
  bool pump_until(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (check()) return true;
      pump_for(std::chrono::milliseconds(10));
    }
    // A last look, in case the condition came true during the final round of pumping.
    return check();
  }

  // Evaluates a script and returns its value as JSON text.
  std::string evaluate(const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    // WebKit evaluates asynchronously; the callback fills result while pump_until below runs the
    // loop. Strings come back with their quotes, so callers compare with "\"loaded\"" and not with
    // "loaded".
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          // Finishing gives null when the script threw, which leaves the text empty. Callers that
          // parse it get a discarded value and test for that.
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
            char* text = jsc_value_to_json(value, 0);
            out->text = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &result);
    pump_until([&] { return result.done; });
    return result.text;
  }

  // Needs a realised window, which gtk_widget_show_all in SetUp provides.
  std::uint64_t xid() { return gdk_x11_window_get_xid(gtk_widget_get_window(window_)); }

  // Sends real input through the X server, so it takes the same way through GTK and WebKit as a
  // user's. A failed assertion here leaves this helper but not the calling test.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    auto outcome = kalvor_test_support::run_program(args, {{"DISPLAY", server_->display()}});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // Lets the page handle this input before the next one is sent.
    pump_for(std::chrono::milliseconds(30));
  }

  // The centre of the first element matching `selector`, in window coordinates.
  std::pair<int, int> centre(const std::string& selector) {
    // Encoding the selector as JSON makes it a quoted JavaScript string, so the quotes inside
    // attribute selectors survive. The view is the window's sole child, so page coordinates serve
    // as window coordinates.
    const json box = json::parse(evaluate(fmt::format(
        "(() => {{ const r = document.querySelector({}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})()",
        json(selector).dump())), nullptr, false);
    // A missing element makes the script throw, so the text is empty and the impossible position
    // is returned.
    if (!box.is_array()) return {-1, -1};
    return {static_cast<int>(std::lround(box[0].get<double>())), static_cast<int>(std::lround(box[1].get<double>()))};
  }

  // Shared by the tests of the process, unlike the members below, which start afresh with each
  // test.
  static inline std::optional<kalvor_test_support::XvfbServer> server_;
  std::map<std::string, std::string> files_;
  FakeNative native_;
  // Owned by the window that contains it, so destroying window_ ends it too.
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

// Follows two edits from input event to device and back to the displayed text. Commands reach
// native_ and replies reach the page only while the loop is pumped, so each outcome is awaited.
TEST_F(PageInWebKit, KnobDragAndTypedValueReachTheDeviceAndTheHostGetsTheKeyboardBack) {
  ASSERT_TRUE(pump_until([&] { return native_.diagnostics.size() >= 3; })) << "page did not render";
  EXPECT_EQ(native_.diagnostics, (std::vector<std::string>{"html", "script", "rendered"}));
  ASSERT_TRUE(pump_until([&] { return evaluate("document.querySelector('[data-knob=\"threshold\"]') !== null") == "true"; }));
  // The page's fonts are in: the knobs stay where they are laid out now.
  ASSERT_TRUE(pump_until([&] { return evaluate("document.fonts.status") == "\"loaded\""; }));

  // Drag Threshold 20 px up: +0.1 from -3 dB.
  const auto [x, y] = centre("[data-knob=\"threshold\"]");
  // centre gives -1 when the knob was not found.
  ASSERT_GT(x, 0);
  const std::string window = std::to_string(xid());
  xdotool({"windowfocus", "--sync", window});
  xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
  xdotool({"mousedown", "1"});
  // Ten moves of 2 px make a drag rather than a jump. At 0.005 per pixel, 20 px add 0.1 to 0.875.
  for (int step = 1; step <= 10; ++step) xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y - 2 * step)});
  xdotool({"mouseup", "1"});
  // Waits for the closing command, so the value checked below is final. The empty test protects
  // back().
  ASSERT_TRUE(pump_until([&] { return !native_.edits.empty() && native_.edits.back() == "end 5"; }));
  EXPECT_EQ(native_.edits.front(), "begin 5");
  EXPECT_NEAR(native_.params.at(5).value, 0.975, 1e-9);
  // The new text is -24 + 24 * 0.975 = -0.6 dB; finding it shows that the page took up the change.
  ASSERT_TRUE(pump_until([&] { return evaluate("document.querySelector('[aria-label=\"Threshold: -0.6 dB\"]') !== null") == "true"; }));

  // Type "-6,5" into Output Gain's value and press Enter.
  native_.edits.clear();
  // The drag may have asked for the host's focus already, so only requests beyond this count
  // matter.
  const int focus_before = native_.focus_requests;
  const auto [vx, vy] = centre("[aria-label=\"Output Gain: 0.0 dB\"]");
  xdotool({"mousemove", "--window", window, std::to_string(vx), std::to_string(vy)});
  xdotool({"click", "1"});
  ASSERT_TRUE(pump_until([&] { return evaluate("document.activeElement && document.activeElement.tagName") == "\"INPUT\""; }));
  // Selects the present text so that typing replaces it.
  xdotool({"key", "ctrl+a"});
  // The "--" ends the options; without it the leading minus would be read as one. The decimal
  // comma must be understood as well as a point.
  xdotool({"type", "--delay", "20", "--", "-6,5 dB"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return !native_.edits.empty() && native_.edits.back() == "end 2"; }));
  // A typed value is a complete gesture with exactly one change in it.
  EXPECT_EQ(native_.edits, (std::vector<std::string>{"begin 2", "value 2", "end 2"}));
  // -6.5 dB lies 29.5 dB above the minimum of -36 in a range of 48, about 0.6146. The narrow
  // tolerance rules out a value rounded on its way.
  EXPECT_NEAR(native_.params.at(2).value, (36.0 - 6.5) / 48.0, 1e-12);
  EXPECT_TRUE(pump_until([&] { return native_.focus_requests > focus_before; }));
  EXPECT_EQ(evaluate("document.activeElement.tagName"), "\"BODY\"");

  // A picture of the editor as WebKitGTK draws it, kept with the test's output, once the accent
  // colour of the Input Gain arc is drawn.
  fs::create_directories(KESTRANE_WEB_UI_TEST_OUTPUT);
  std::expected<kalvor_test_support::Pixels, std::string> pixels = std::unexpected("not taken");
  // A window may be captured before it is painted, so the picture is taken again until enough
  // pixels have the colour. Errors from capturing or reading end up in pixels and are printed
  // below.
  EXPECT_TRUE(pump_until([&] {
    auto png = kalvor_test_support::screenshot_window(*server_, xid(), fs::path(KESTRANE_WEB_UI_TEST_OUTPUT) / "editor-webkitgtk.png");
    pixels = png ? kalvor_test_support::read_image_pixels(*png) : std::unexpected(png.error());
    return pixels && pixels->count(0x70ffdd) > 50u;
  }));
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(pixels->width, 960);
  EXPECT_GT(pixels->count(0x70ffdd), 50u);
}

// Every knob label stays legible in every language, measured with the glyphs WebKit draws (a
// language's glyphs load only once its text is shown): never below 11 px, at most two lines
// inside its column, above its dial and clear of its neighbours.
TEST_F(PageInWebKit, KnobLabelsStayLegibleAndInTheirColumnsInEveryLanguage) {
  for (const char* language : {"en", "ja", "de", "fr", "es", "zh-Hans"}) {
    // Set before the reload, because the new page asks for its language while starting.
    native_.language = language;
    webkit_web_view_reload(view_);
    ASSERT_TRUE(pump_until([&] {
      // The locale also tells the reloaded page from the one shown for the previous language.
      return evaluate(fmt::format("document.documentElement.dataset.locale === '{}' && "
                                  "document.querySelectorAll('.knob--small .knob__label').length === 4", language)) == "true";
    })) << language;
    // For each label: its text, font size, the box of its text, its column and its dial.
    const auto measure = [&] {
      // A range around the label's contents gives the box of the text itself, which may differ
      // from the element's. The checks below index the result: 1 is the font size, 2 to 5 are the
      // text's left, right, top and bottom, 6 and 7 the column's sides and 8 the dial's top.
      return evaluate(
          "[...document.querySelectorAll('.knob')].map((knob) => {"
          " const label = knob.querySelector('.knob__label'); const range = document.createRange();"
          " range.selectNodeContents(label); const t = range.getBoundingClientRect();"
          " const c = (knob.closest('.controls-panel__cell') ?? knob.parentElement).getBoundingClientRect();"
          " const d = knob.querySelector('.knob__dial').getBoundingClientRect();"
          " return [label.textContent, parseFloat(getComputedStyle(label).fontSize), t.left, t.right, t.top, t.bottom,"
          "         c.left, c.right, d.top, [...range.getClientRects()].length]; })");
    };
    // Measured once the labels' glyphs have loaded and the labels, fitted again with them, hold
    // still from one look to the next.
    std::string measured;
    ASSERT_TRUE(pump_until([&] {
      // Passing the label's own text makes the check cover the font faces that hold its
      // characters, not just the family.
      const bool glyphs = evaluate("document.fonts.status === 'loaded' && [...document.querySelectorAll('.knob__label')]"
                                   ".every((l) => { const s = getComputedStyle(l);"
                                   " return document.fonts.check(`${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`,"
                                   " l.textContent); })") == "true";
      std::string now = measure();
      // Two equal results in a row are needed, and they count only when the glyphs were loaded for
      // the later one.
      const bool still = glyphs && now == measured;
      measured = std::move(now);
      return still;
    })) << language;
    const json labels = json::parse(measured, nullptr, false);
    ASSERT_TRUE(labels.is_array()) << language;
    // The four small knobs awaited above and one more.
    ASSERT_EQ(labels.size(), 5U) << language;
    double previous_right = -1;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto& entry = labels[i];
      const std::string where = std::string(language) + " " + entry.dump();
      const double size = entry[1].get<double>();
      EXPECT_GE(size, 11.0) << where;
      // Half a pixel of tolerance absorbs fractional layout positions.
      EXPECT_GE(entry[2].get<double>(), entry[6].get<double>() - 0.5) << where;  // inside the column
      EXPECT_LE(entry[3].get<double>(), entry[7].get<double>() + 0.5) << where;
      EXPECT_LE(entry[5].get<double>(), entry[8].get<double>()) << where;  // above the dial
      // Allows a line height of 1.3 and 2 px of slack: at 11 px the limit is 30.6 px, while three
      // such lines would need 42.9.
      EXPECT_LE(entry[5].get<double>() - entry[4].get<double>(), 2 * 1.3 * size + 2) << where;  // two lines at most
      EXPECT_GE(entry[4].get<double>(), 0.0) << where;
      // The first knob is left out of the comparison. Since previous_right starts at -1, the
      // second passes with any left edge from 0 up, and the later ones must start beyond their
      // neighbour's text.
      if (i > 0) {  // the small knobs, left to right, apart
        EXPECT_GT(entry[2].get<double>(), previous_right) << where;
        previous_right = entry[3].get<double>();
      }
    }
  }
}

// Hover texts are the page's own: a `title` would make WebKit open its native tooltip window,
// which a host without a compositor shows as an empty black box over the editor.
TEST_F(PageInWebKit, RestingThePointerShowsThePagesOwnTooltip) {
  ASSERT_TRUE(pump_until([&] { return evaluate("document.querySelector('[aria-label=\"Settings\"]') !== null") == "true"; }));
  // The page has rendered what it starts with and its fonts are in.
  ASSERT_TRUE(pump_until([&] {
    return native_.diagnostics.size() >= 3 && evaluate("document.fonts.status") == "\"loaded\"";
  }));
  EXPECT_EQ(evaluate("document.querySelectorAll('[title]').length"), "0");
  const auto [x, y] = centre("[aria-label=\"Settings\"]");
  const std::string window = std::to_string(xid());
  // Two moves 3 px apart give the page pointer movement near the button's centre; after that the
  // pointer rests.
  xdotool({"mousemove", "--window", window, std::to_string(x - 3), std::to_string(y - 3)});
  xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
  // The fallback turns an absent tooltip into null, a value evaluate can return as JSON.
  EXPECT_TRUE(pump_until([&] { return evaluate("document.querySelector('.tooltip')?.textContent ?? null") == "\"Settings\""; },
                         std::chrono::seconds(3)));
  // Inside the window, beside the pointer.
  const json box = json::parse(evaluate("(() => { const r = document.querySelector('.tooltip').getBoundingClientRect();"
                                        " return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]; })()"), nullptr, false);
  ASSERT_TRUE(box.is_array());
  EXPECT_GE(box[0].get<double>(), 0);
  // Entries 4 and 5 are the viewport's width and height, so the tooltip must not run past the
  // right or bottom edge.
  EXPECT_LE(box[2].get<double>(), box[4].get<double>());
  EXPECT_LE(box[3].get<double>(), box[5].get<double>());
}

}  // namespace
}  // namespace kestrane_web_ui
