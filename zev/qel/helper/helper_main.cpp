// The web-view helper: one editor's page, drawn by WebKitGTK and embedded into the host's X11
// window. Started by the plug-in with its end of a socket as fd 3; everything it is asked to
// do arrives over that socket (see src/protocol.hpp), and it ends when the socket closes or
// the plug-in's thread that started it goes away.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "helper_keys.hpp"
#include "protocol.hpp"
#include "zev_qel/keyboard_routing.hpp"

namespace {

namespace proto = zev_qel::protocol;
using proto::Type;

constexpr int kSocketFd = 3;

// XEmbed messages.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kWindowDeactivate = 2;
constexpr long kFocusIn = 4;
constexpr long kFocusOut = 5;

constexpr const char* kIpcScript =
    "Object.defineProperty(window, 'ipc', {\n"
    "  value: Object.freeze({postMessage: function(s) {window.webkit.messageHandlers.ipc.postMessage(s);}})\n"
    "});";

struct Helper {
  proto::FrameBuffer input;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  Display* display = nullptr;
  Window parent = 0;
  Window plug_window = 0;
  std::vector<std::string> allowed_origins;
  bool created = false;
  bool has_navigation_filter = false;
  bool has_download_handler = false;
  bool new_window_callback = false;
  bool has_drop_handler = false;
  // The drag over the page, when a drop handler of the plug-in takes drags.
  bool drag_entered = false;
  bool drag_dropped = false;
  std::int32_t drag_x = 0, drag_y = 0;
  bool accepts_first_click = false;
  bool keys_with_host = false;
  // Whether the plug-in wants the page shown, whether it is shown (wanted, and the host's
  // window viewable and not covered by other windows), how covered the host's window is, and
  // the host's window with its ancestors, whose map state we follow.
  bool wanted_visible = false;
  bool seen = true;
  int parent_visibility = VisibilityUnobscured;
  std::vector<Window> watched;
  bool seen_check_queued = false;
  // The button standing in for the primary one while it is held (0: none).
  guint primary_stand_in = 0;
  // Whether the current navigation has committed: one that fails before reports nothing.
  bool load_committed = false;
  std::string load_uri;
  double scale = 1.0;
  zev_qel::KeyboardRouting routing;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, WebKitURISchemeRequest*> scheme_requests;
  std::map<std::uint64_t, WebKitPolicyDecision*> navigation_decisions;
  std::map<std::uint64_t, WebKitDownload*> downloads;
};

Helper helper;

[[noreturn]] void quit(int code) {
  // Out of the host's window before anything else (the host may keep its window for a long
  // time); the web processes watch their connection to us and end with it.
  if (helper.display != nullptr && helper.plug_window != 0) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XUnmapWindow(helper.display, helper.plug_window);
    XReparentWindow(helper.display, helper.plug_window, DefaultRootWindow(helper.display), 0, 0);
    XDestroyWindow(helper.display, helper.plug_window);
    XSync(helper.display, False);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  std::fflush(stderr);
  ::_exit(code);
}

void fail(const char* what) {
  std::fprintf(stderr, "zev_qel_helper: %s\n", what);
  quit(2);
}

void send_frame(std::vector<std::uint8_t> frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(kSocketFd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) quit(0);  // the plug-in is gone
    done += static_cast<std::size_t>(n);
  }
}

// X errors from our own calls on windows of the host (which may go away at any time) are
// expected; they are trapped instead of ending up in GDK's error handler.
struct XErrorTrap {
  XErrorTrap() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
  ~XErrorTrap() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
};

// ---- X11 embedding ---------------------------------------------------------------------

void send_xembed(long message, long detail = 0, long data1 = 0, long data2 = 0) {
  XErrorTrap trap;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = helper.plug_window;
  event.xclient.message_type = XInternAtom(helper.display, "_XEMBED", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = message;
  event.xclient.data.l[2] = detail;
  event.xclient.data.l[3] = data1;
  event.xclient.data.l[4] = data2;
  XSendEvent(helper.display, helper.plug_window, False, NoEventMask, &event);
  XFlush(helper.display);
}

// Key events of every X window of ours (the plug and the windows GTK made inside it), with
// or without the key bits, so that keys go to the host's window while it should have them.
void select_keys(Window window, bool keys) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(helper.display, window, &attributes)) return;
  long mask = attributes.your_event_mask;
  mask = keys ? (mask | KeyPressMask | KeyReleaseMask) : (mask & ~(KeyPressMask | KeyReleaseMask));
  XSelectInput(helper.display, window, mask);
  int count = 0;
  XIEventMask* masks = XIGetSelectedEvents(helper.display, window, &count);
  for (int i = 0; masks != nullptr && i < count; ++i) {
    if (masks[i].mask_len > 0) {
      if (keys) {
        XISetMask(masks[i].mask, XI_KeyPress);
        XISetMask(masks[i].mask, XI_KeyRelease);
      } else {
        XIClearMask(masks[i].mask, XI_KeyPress);
        XIClearMask(masks[i].mask, XI_KeyRelease);
      }
    }
  }
  if (masks != nullptr) {
    XISelectEvents(helper.display, window, masks, count);
    XFree(masks);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(helper.display, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) select_keys(children[i], keys);
    if (children) XFree(children);
  }
}

// Whether the X focus is on the plug or a window inside it.
bool x_focus_is_ours() {
  XErrorTrap trap;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(helper.display, &focus, &revert);
  for (int depth = 0; focus > PointerRoot && depth < 64; ++depth) {
    if (focus == helper.plug_window) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(helper.display, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

void give_keys_to_host() {
  XErrorTrap trap;
  if (!helper.plug_window) return;
  helper.keys_with_host = true;
  send_xembed(kFocusOut);
  send_xembed(kWindowDeactivate);
  select_keys(helper.plug_window, false);
  XSetInputFocus(helper.display, helper.parent, RevertToParent, CurrentTime);
  XFlush(helper.display);
}

void take_keys_back() {
  XErrorTrap trap;
  if (!helper.plug_window || helper.view == nullptr) return;
  helper.keys_with_host = false;
  select_keys(helper.plug_window, true);
  XSetInputFocus(helper.display, helper.plug_window, RevertToParent, CurrentTime);
  send_xembed(kWindowActivate);
  send_xembed(kFocusIn, 0);
  gtk_widget_grab_focus(GTK_WIDGET(helper.view));
  XFlush(helper.display);
}

void apply_bounds(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  XErrorTrap trap;
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // As the embedder we size the plug's X window; GTK follows its configure events. Asking GTK
  // to resize as well races with them.
  if (helper.plug_window) {
    XMoveResizeWindow(helper.display, helper.plug_window, x, y, width, height);
    XFlush(helper.display);
  }
}

// ---- not seen, not drawn ---------------------------------------------------------------
//
// A host that is minimised, on another workspace or covered leaves its window unmapped (or
// fully obscured), and our window in it with it; GTK and WebKit see only their own window,
// which stays mapped, and would go on drawing. So we follow the host's window and its
// ancestors, and hide the web view while nobody can see it: WebKit then stops drawing and the
// page is told it is hidden (it stops fetching telemetry), until it is seen again.

void update_seen() {
  helper.seen_check_queued = false;
  if (helper.view == nullptr || helper.display == nullptr) return;
  bool viewable = false;
  {
    XErrorTrap trap;
    XWindowAttributes attributes;
    viewable = XGetWindowAttributes(helper.display, helper.parent, &attributes) && attributes.map_state == IsViewable;
  }
  const bool seen = helper.wanted_visible && viewable && helper.parent_visibility != VisibilityFullyObscured;
  if (seen == helper.seen) return;
  helper.seen = seen;
  GtkWidget* view = GTK_WIDGET(helper.view);
  if (!seen) {
    gtk_widget_hide(view);
    return;
  }
  gtk_widget_show(view);
  if (!helper.keys_with_host) gtk_widget_grab_focus(view);
}

void queue_seen_check() {
  if (helper.seen_check_queued) return;
  helper.seen_check_queued = true;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer) -> gboolean {
    update_seen();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

// Map, unmap and reparent events of the host's window and of each of its ancestors (the
// chain changes when a window manager reparents the host's top level into a frame), and how
// covered the host's window is.
void watch_host_windows() {
  XErrorTrap trap;
  std::vector<Window> chain;
  Window window = helper.parent;
  for (int depth = 0; depth < 64 && window != 0; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(helper.display, window, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (window == root) break;
    chain.push_back(window);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  for (const Window w : chain) {
    XSelectInput(helper.display, w, StructureNotifyMask | (w == helper.parent ? VisibilityChangeMask : 0));
  }
  helper.watched = std::move(chain);
  XFlush(helper.display);
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  const Window window = event->xany.window;
  if (std::find(helper.watched.begin(), helper.watched.end(), window) == helper.watched.end()) return GDK_FILTER_CONTINUE;
  switch (event->type) {
    case VisibilityNotify:
      if (window == helper.parent) helper.parent_visibility = event->xvisibility.state;
      queue_seen_check();
      break;
    case ReparentNotify:
      watch_host_windows();
      queue_seen_check();
      break;
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
      queue_seen_check();
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

// ---- page -> plug-in -------------------------------------------------------------------

bool origin_allowed(const char* uri) { return uri != nullptr && proto::is_editor_origin(uri, helper.allowed_origins); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (helper.view == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const char* uri = webkit_web_view_get_uri(helper.view);
  // Every frame is kept on the editor's origin; a page that is not on it gets no "ipc".
  if (!origin_allowed(uri)) return;
  gchar* text = jsc_value_to_string(value);
  std::string body(text != nullptr ? text : "");
  g_free(text);
  if (const auto nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
  send_frame(proto::Writer(Type::Ipc).str(uri).str(body).finish());
}

// Started at the commit, Finished at the end of a navigation that committed: one that fails
// before its commit reports neither, so that whoever waits for the page sees no page. (The
// engine shows an empty document in place of a page it could not load, and commits that.)
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view text = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    helper.load_committed = false;
    helper.load_uri = text;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    if (text == "about:blank" && helper.load_uri != "about:blank") {
      std::fprintf(stderr, "zev_qel_helper: loading %s failed before its commit\n", helper.load_uri.c_str());
      return;
    }
    helper.load_committed = true;
    send_frame(proto::Writer(Type::PageLoad).u8(0).str(text).finish());
  } else if (event == WEBKIT_LOAD_FINISHED && helper.load_committed) {
    helper.load_committed = false;
    send_frame(proto::Writer(Type::PageLoad).u8(1).str(text).finish());
  }
}

// No engine error page in place of a page that failed to load (it would commit and finish as
// if the page had loaded).
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "zev_qel_helper: loading %s failed: %s\n", uri ? uri : "", error ? error->message : "");
  return TRUE;
}

void on_title(GObject*, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(helper.view);
  send_frame(proto::Writer(Type::Title).str(title ? title : "").finish());
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  send_frame(proto::Writer(Type::ProcessTerminated).u8(static_cast<std::uint8_t>(reason)).finish());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!origin_allowed(uri)) {
      std::fprintf(stderr, "zev_qel_helper: navigation to another origin refused: %s\n", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!helper.has_navigation_filter) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const auto id = helper.next_id++;
    helper.navigation_decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    send_frame(proto::Writer(Type::NavigationRequest).u64(id).str(uri).finish());
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response) && helper.has_download_handler) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  if (helper.new_window_callback) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    send_frame(proto::Writer(Type::NewWindow).str(uri ? uri : "").finish());
  }
  return nullptr;  // no window is opened: window.open gives null
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);  // camera, microphone and everything else
  return TRUE;
}

void on_file_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = WEBKIT_FILE_CHOOSER_REQUEST(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* f = files; f != nullptr; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The host's top-level window: the ancestor of the parent window just below the root.
Window host_toplevel() {
  XErrorTrap trap;
  Window window = helper.parent;
  for (int depth = 0; depth < 64 && window != 0; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(helper.display, window, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return 0;
}

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), g_object_ref(request));
  gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 520);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_realize(dialog);
  // A window manager keeps the chooser above the host's window that holds the editor.
  if (const Window host = host_toplevel()) {
    XErrorTrap trap;
    XSetTransientForHint(helper.display, gdk_x11_window_get_xid(gtk_widget_get_window(dialog)), host);
  }
  gtk_widget_show_all(dialog);
  return TRUE;
}

const char* download_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  return request ? webkit_uri_request_get_uri(request) : "";
}

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && *folder != '\0') return folder;
  const char* home = g_get_home_dir();
  return std::string(home ? home : ".") + "/Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string path = proto::unique_path(folder, proto::sanitize_file_name(suggested ? suggested : ""));
  const auto id = helper.next_id++;
  helper.downloads[id] = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_object_set_data(G_OBJECT(download), "zev-download-id", GSIZE_TO_POINTER(id));
  send_frame(proto::Writer(Type::DownloadRequest).u64(id).str(download_uri(download)).str(path).finish());
  return TRUE;  // answered when the plug-in has decided
}

void download_done(WebKitDownload* download, bool success) {
  if (g_object_get_data(G_OBJECT(download), "zev-download-reported")) return;
  g_object_set_data(G_OBJECT(download), "zev-download-reported", GINT_TO_POINTER(1));
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  send_frame(proto::Writer(Type::DownloadDone).str(download_uri(download)).str(path ? path : "").u8(success ? 1 : 0).finish());
  g_free(path);
}

void on_download_finished(WebKitDownload* download, gpointer) { download_done(download, true); }
void on_download_failed(WebKitDownload* download, GError*, gpointer) { download_done(download, false); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const auto id = helper.next_id++;
  proto::Writer frame(Type::SchemeRequest);
  frame.u64(id).str(webkit_uri_scheme_request_get_scheme(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  frame.str(method ? method : "GET").str(webkit_uri_scheme_request_get_uri(request));
  std::vector<std::pair<std::string, std::string>> headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
        },
        &headers);
  }
  frame.u32(static_cast<std::uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) frame.str(name).str(value);
  std::vector<std::uint8_t> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t chunk[16384];
    for (;;) {
      const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
      if (n <= 0) break;  // an error keeps the bytes read so far
      body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
  }
  frame.bytes(body);
  helper.scheme_requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  send_frame(std::move(frame).finish());
}

void evaluate(std::uint64_t id, const std::string& script) {
  if (id == 0) {
    webkit_web_view_evaluate_javascript(helper.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(
      helper.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string json;
        bool has = false;
        if (value != nullptr) {
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
              json = text;
              has = true;
              g_free(text);
            }
          }
          g_object_unref(value);
        }
        send_frame(proto::Writer(Type::EvalResult).u64(id).u8(has ? 1 : 0).str(json).finish());
      },
      GSIZE_TO_POINTER(id));
}

// ---- keys and buttons ------------------------------------------------------------------

void forward_key_to_host(GdkEventKey* key) {
  XErrorTrap trap;
  XEvent event{};
  event.xkey.type = key->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
  event.xkey.display = helper.display;
  event.xkey.window = helper.parent;
  event.xkey.root = DefaultRootWindow(helper.display);
  event.xkey.time = key->time;
  event.xkey.state = key->state & 0xff;
  event.xkey.keycode = key->hardware_keycode;
  event.xkey.same_screen = True;
  XSendEvent(helper.display, helper.parent, True, key->type == GDK_KEY_PRESS ? KeyPressMask : KeyReleaseMask, &event);
  XFlush(helper.display);
  send_frame(proto::Writer(Type::KeyForwarded).u16(zev_qel_helper::key_code_for_keyval(key->keyval)).finish());
}

gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer) {
  zev_qel::KeyModifiers modifiers{(key->state & GDK_SHIFT_MASK) != 0, (key->state & GDK_SUPER_MASK) != 0,
                                  (key->state & GDK_MOD1_MASK) != 0, (key->state & GDK_CONTROL_MASK) != 0};
  const bool equivalent = modifiers.command;
  const auto decision =
      zev_qel::route_key(helper.routing, zev_qel_helper::key_code_for_keyval(key->keyval), modifiers, equivalent);
  switch (decision.route) {
    case zev_qel::KeyRoute::Page:
      return FALSE;
    case zev_qel::KeyRoute::Host:
      forward_key_to_host(key);
      return TRUE;
    case zev_qel::KeyRoute::HostThenPage:
      forward_key_to_host(key);
      return FALSE;
  }
  return FALSE;
}

std::string history_button_script(const char* kind, int button, double x, double y, GdkModifierType state) {
  char script[1400];
  const unsigned ux = x < 0 ? 0u : static_cast<unsigned>(x);
  const unsigned uy = y < 0 ? 0u : static_cast<unsigned>(y);
  std::snprintf(script, sizeof script,
                "(() => { const x = %u, y = %u; const target = document.elementFromPoint(x, y) || document.body;"
                " if (!target) return; const event = new MouseEvent('%s', {view: window, button: %d, buttons: %d,"
                " detail: 1, ctrlKey: %s, metaKey: %s, shiftKey: %s, altKey: %s, bubbles: true, cancelable: true,"
                " composed: true, clientX: x, clientY: y, screenX: window.screenX + x, screenY: window.screenY + y});"
                " target.dispatchEvent(event); if (%s && !event.defaultPrevented) { window.history.%s(); } })()",
                ux, uy, kind, button, button == 3 ? 8 : 16, (state & GDK_CONTROL_MASK) ? "true" : "false",
                (state & GDK_SUPER_MASK) ? "true" : "false", (state & GDK_SHIFT_MASK) ? "true" : "false",
                (state & GDK_MOD1_MASK) ? "true" : "false", std::string_view(kind) == "mouseup" ? "true" : "false",
                button == 3 ? "back" : "forward");
  return script;
}

// The middle button and the extra buttons past the history pair act as the primary button.
bool acts_as_primary(guint button) { return button == 2 || button >= 10; }

// GDK also reports the end of focus when the pointer leaves a window that it believes took the
// keyboard by the pointer's presence (without a window manager, as under a host's embedding):
// a field that the user was typing in then lost the keyboard when the pointer moved off the
// editor. While the keys are the page's and the X focus is still ours, such a report is
// dropped; a real move of the focus (to the host, or by the window manager) still goes through.
gboolean on_plug_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
  return !helper.keys_with_host && x_focus_is_ours() ? TRUE : FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer) {
  // A click into the page gives it the keyboard: after a hand-back, and also when the host's
  // window has the X focus some other way (a window manager gives it to the host's top level
  // when the user clicks the host). Keys then reached the page only while the pointer stayed
  // over it, and a field or menu opened by the click lost them when the pointer moved away.
  if (button->type == GDK_BUTTON_PRESS && (helper.keys_with_host || !x_focus_is_ours())) {
    take_keys_back();
  }
  if (button->button == 8 || button->button == 9) {
    const bool press = button->type == GDK_BUTTON_PRESS;
    if (button->type != GDK_BUTTON_PRESS && button->type != GDK_BUTTON_RELEASE) return TRUE;
    evaluate(0, history_button_script(press ? "mousedown" : "mouseup", button->button == 8 ? 3 : 4, button->x,
                                      button->y, static_cast<GdkModifierType>(button->state)));
    return TRUE;
  }
  if (acts_as_primary(button->button)) {
    // WebKit's own handler runs after this one and sees a primary click.
    helper.primary_stand_in = button->type == GDK_BUTTON_RELEASE ? 0 : button->button;
    button->button = 1;
    button->state = (button->state & ~GDK_BUTTON2_MASK) | (button->type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
  }
  return FALSE;
}

// While a stand-in for the primary button is held, pointer moves carry the primary button.
gboolean on_motion(GtkWidget*, GdkEventMotion* motion, gpointer) {
  if (helper.primary_stand_in != 0) {
    motion->state = (motion->state & ~GDK_BUTTON2_MASK) | GDK_BUTTON1_MASK;
  }
  return FALSE;
}

// ---- drags, when the plug-in's drop handler takes them --------------------------------

void send_drag(std::uint8_t kind, const std::vector<std::string>& paths) {
  proto::Writer out(Type::Drag);
  out.u8(kind).i32(helper.drag_x).i32(helper.drag_y).u32(static_cast<std::uint32_t>(paths.size()));
  for (const auto& path : paths) out.str(path);
  send_frame(out.finish());
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  helper.drag_x = x;
  helper.drag_y = y;
  if (!helper.drag_entered) {
    helper.drag_entered = true;
    helper.drag_dropped = false;
    // The file names come with the data; Entered is sent when it arrives.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    send_drag(1, {});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_exit_unless_dropped(gpointer) {
  if (!helper.drag_dropped && !helper.drag_entered) send_drag(3, {});
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  // GTK leaves the widget right before a drop too; only a real exit is reported.
  helper.drag_entered = false;
  g_idle_add(send_exit_unless_dropped, nullptr);
  g_signal_stop_emission_by_name(helper.view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  helper.drag_x = x;
  helper.drag_y = y;
  helper.drag_dropped = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        gchar* text = g_filename_display_name(path);  // invalid UTF-8 becomes replacement characters
        paths.emplace_back(text);
        g_free(text);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (helper.drag_dropped) {
    send_drag(2, paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
    helper.drag_dropped = false;
  } else {
    send_drag(0, paths);
  }
  g_signal_stop_emission_by_name(helper.view, "drag-data-received");
}

// ---- plug-in -> helper -----------------------------------------------------------------

// The editor's page is one local document: the smallest caches, and WebKit's processes
// release what they can (caches, then a garbage collection) from a modest size on, instead of
// from a share of the machine's memory.
constexpr unsigned kWebProcessMemoryLimitMb = 160;

WebKitMemoryPressureSettings* editor_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);  // never end the page for its size
  return settings;
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* pressure = editor_memory_pressure();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

zev_qel::KeyboardRouting read_routing(proto::Reader& in) {
  zev_qel::KeyboardRouting routing;
  for (auto* list : {&routing.key_rules, &routing.key_equivalent_rules}) {
    const auto n = in.count();
    for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
      zev_qel::KeyRule rule;
      rule.key_code = in.u16();
      rule.shift = in.flag();
      rule.control = in.flag();
      rule.option = in.flag();
      rule.command = in.flag();
      rule.any_modifiers = in.flag();
      const auto route = in.u8();
      rule.route = static_cast<zev_qel::KeyRoute>(route > 2 ? 0 : route);
      rule.deliver_as_key_down = in.flag();
      list->push_back(rule);
    }
  }
  routing.key_equivalent_default_route = static_cast<zev_qel::KeyRoute>(std::min<std::uint8_t>(in.u8(), 2));
  routing.key_equivalent_default_as_key_down = in.flag();
  routing.key_default_route = static_cast<zev_qel::KeyRoute>(std::min<std::uint8_t>(in.u8(), 2));
  return routing;
}

void create_view(proto::Reader& in) {
  const auto version = in.u32();
  if (version != proto::kVersion) fail("protocol version mismatch");
  helper.parent = static_cast<Window>(in.u64());
  const auto x = in.i32();
  const auto y = in.i32();
  auto width = in.u32();
  auto height = in.u32();
  const bool fill_parent = in.flag();
  helper.scale = in.f64();
  const bool visible = in.flag();
  const bool devtools = in.flag();
  const bool has_background = in.flag();
  GdkRGBA background{in.u8() / 255.0, in.u8() / 255.0, in.u8() / 255.0, in.u8() / 255.0};
  const bool has_user_agent = in.flag();
  const std::string user_agent = in.str();
  const std::string data_dir = in.str();
  const bool ephemeral = in.flag();
  const bool javascript_disabled = in.flag();
  helper.accepts_first_click = in.flag();
  const auto start_kind = in.u8();
  const std::string start = in.str();
  std::vector<std::pair<std::string, std::string>> start_headers(in.count());
  for (auto& [name, value] : start_headers) {
    name = in.str();
    value = in.str();
  }
  std::vector<std::pair<std::string, bool>> scripts(in.count());
  for (auto& [text, main_only] : scripts) {
    text = in.str();
    main_only = in.flag();
  }
  std::vector<std::string> schemes(in.count());
  for (auto& scheme : schemes) scheme = in.str();
  helper.allowed_origins.resize(in.count());
  for (auto& origin : helper.allowed_origins) origin = in.str();
  helper.has_navigation_filter = in.flag();
  helper.has_download_handler = in.flag();
  helper.new_window_callback = in.flag();
  helper.has_drop_handler = in.flag();
  helper.routing = read_routing(in);
  if (!in.done()) fail("malformed create frame");

  helper.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  if (fill_parent) {
    // No bounds given: the whole of the host's window.
    XErrorTrap trap;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(helper.display, helper.parent, &attributes)) {
      width = static_cast<std::uint32_t>(std::max(attributes.width, 1));
      height = static_cast<std::uint32_t>(std::max(attributes.height, 1));
    }
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (ephemeral || data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  helper.context = new_web_context(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(helper.context);
  for (const auto& scheme : schemes) {
    webkit_web_context_register_uri_scheme(helper.context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  g_signal_connect(helper.context, "download-started", G_CALLBACK(on_download_started), nullptr);

  helper.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(helper.content, "ipc");
  g_signal_connect(helper.content, "script-message-received::ipc", G_CALLBACK(on_script_message), nullptr);
  auto add_script = [](const std::string& text, bool main_only) {
    WebKitUserScript* script = webkit_user_script_new(
        text.c_str(), main_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(helper.content, script);
    webkit_user_script_unref(script);
  };
  add_script(kIpcScript, true);
  for (const auto& [text, main_only] : scripts) add_script(text, main_only);

  helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                             "user-content-manager", helper.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(helper.view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page that never navigates back: no page kept for going back to it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_javascript_markup(settings, !javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (has_user_agent) webkit_settings_set_user_agent(settings, user_agent.c_str());
  if (has_background) webkit_web_view_set_background_color(helper.view, &background);
  webkit_web_view_set_zoom_level(helper.view, helper.scale);

  g_signal_connect(helper.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(helper.view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
  g_signal_connect(helper.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(helper.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(helper.view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(helper.view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
  g_signal_connect(helper.view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(helper.view, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(helper.view, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(helper.view, "button-release-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(helper.view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(helper.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  if (helper.has_drop_handler) {
    g_signal_connect(helper.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(helper.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(helper.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(helper.view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  }

  // A host may destroy its window (and with it our plug and the view) before it closes the
  // editor; from then on the frames that still arrive have nothing to act on.
  g_signal_connect(helper.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { helper.view = nullptr; }), nullptr);

  helper.plug = gtk_plug_new(0);
  g_signal_connect(helper.plug, "focus-out-event", G_CALLBACK(on_plug_focus_out), nullptr);
  g_signal_connect(helper.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     helper.plug = nullptr;
                     helper.plug_window = 0;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
  gtk_window_set_default_size(GTK_WINDOW(helper.plug), static_cast<int>(std::max<std::uint32_t>(width, 1)),
                              static_cast<int>(std::max<std::uint32_t>(height, 1)));
  gtk_widget_realize(helper.plug);
  helper.plug_window = gdk_x11_window_get_xid(gtk_widget_get_window(helper.plug));
  XErrorTrap trap;
  XReparentWindow(helper.display, helper.plug_window, helper.parent, x, y);
  gtk_widget_show_all(helper.plug);
  apply_bounds(x, y, width, height);
  if (visible) XMapWindow(helper.display, helper.plug_window);
  helper.wanted_visible = visible;
  watch_host_windows();
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  update_seen();
  send_xembed(kEmbeddedNotify, 0, static_cast<long>(helper.parent), 0);
  send_xembed(kWindowActivate);
  send_xembed(kFocusIn);
  gtk_widget_grab_focus(GTK_WIDGET(helper.view));
  XFlush(helper.display);

  if (start_kind == 1) {
    WebKitURIRequest* request = webkit_uri_request_new(start.c_str());
    if (!start_headers.empty()) {
      SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
      for (const auto& [name, value] : start_headers) {
        if (headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    webkit_web_view_load_request(helper.view, request);
    g_object_unref(request);
  } else if (start_kind == 2) {
    webkit_web_view_load_html(helper.view, start.c_str(), nullptr);
  }
  helper.created = true;
  send_frame(proto::Writer(Type::Ready).u64(helper.plug_window).u32(static_cast<std::uint32_t>(getpid())).finish());
}

void answer_scheme(proto::Reader& in) {
  const auto id = in.u64();
  const auto status = in.u16();
  std::vector<std::pair<std::string, std::string>> headers(in.count());
  for (auto& [name, value] : headers) {
    name = in.str();
    value = in.str();
  }
  std::vector<std::uint8_t> body = in.bytes();
  if (!in.done()) fail("malformed scheme response");
  auto it = helper.scheme_requests.find(id);
  if (it == helper.scheme_requests.end()) return;
  WebKitURISchemeRequest* request = it->second;
  helper.scheme_requests.erase(it);
  const auto length = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // The body's own length is what the page gets, whatever a header says.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "content-length") == 0) continue;
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_replace(soup, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_object_unref(request);
}

void handle_frame(const proto::Frame& frame) {
  proto::Reader in(frame.payload);
  if (!helper.created && frame.type != Type::Create) fail("frame before create");
  if (helper.created && helper.view == nullptr && frame.type != Type::SchemeResponse) {
    // The host's window took the view with it: scripts are answered without a value, so that
    // no caller waits, and everything else but the answers to requests already made (their
    // objects outlive the view) is dropped until the plug-in closes the editor.
    if (frame.type == Type::Evaluate) {
      const auto id = in.u64();
      if (id != 0) send_frame(proto::Writer(Type::EvalResult).u64(id).u8(0).str("").finish());
    }
    return;
  }
  switch (frame.type) {
    case Type::Create:
      if (helper.created) fail("second create");
      create_view(in);
      return;
    case Type::SetBounds: {
      const auto x = in.i32(), y = in.i32();
      auto w = in.u32(), h = in.u32();
      const bool fill_parent = in.flag();
      const double scale = in.f64();
      if (!in.done()) break;
      if (fill_parent) {
        XErrorTrap trap;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(helper.display, helper.parent, &attributes)) {
          w = static_cast<std::uint32_t>(std::max(attributes.width, 1));
          h = static_cast<std::uint32_t>(std::max(attributes.height, 1));
        }
      }
      if (scale != helper.scale && scale > 0) {
        helper.scale = scale;
        webkit_web_view_set_zoom_level(helper.view, scale);
      }
      apply_bounds(x, y, w, h);
      return;
    }
    case Type::SetVisible: {
      const bool visible = in.flag();
      if (!in.done()) break;
      XErrorTrap trap;
      if (visible) {
        XMapWindow(helper.display, helper.plug_window);
      } else {
        XUnmapWindow(helper.display, helper.plug_window);
      }
      XFlush(helper.display);
      helper.wanted_visible = visible;
      update_seen();
      return;
    }
    case Type::FocusParent:
      if (!in.done()) break;
      give_keys_to_host();
      return;
    case Type::FocusWebView:
      if (!in.done()) break;
      take_keys_back();
      return;
    case Type::Evaluate: {
      const auto id = in.u64();
      const auto script = in.str();
      if (!in.done()) break;
      evaluate(id, script);
      return;
    }
    case Type::SchemeResponse:
      answer_scheme(in);
      return;
    case Type::KeyRouting: {
      auto routing = read_routing(in);
      if (!in.done()) break;
      helper.routing = std::move(routing);
      return;
    }
    case Type::SetZoom: {
      const double zoom = in.f64();
      if (!in.done() || !(zoom > 0)) break;
      webkit_web_view_set_zoom_level(helper.view, zoom);
      return;
    }
    case Type::Navigate: {
      const auto kind = in.u8();
      const auto text = in.str();
      if (!in.done()) break;
      if (kind == 0) webkit_web_view_reload(helper.view);
      if (kind == 1) webkit_web_view_load_uri(helper.view, text.c_str());
      if (kind == 2) webkit_web_view_load_html(helper.view, text.c_str(), nullptr);
      return;
    }
    case Type::NavigationDecision: {
      const auto id = in.u64();
      const bool allow = in.flag();
      if (!in.done()) break;
      if (auto it = helper.navigation_decisions.find(id); it != helper.navigation_decisions.end()) {
        allow ? webkit_policy_decision_use(it->second) : webkit_policy_decision_ignore(it->second);
        g_object_unref(it->second);
        helper.navigation_decisions.erase(it);
      }
      return;
    }
    case Type::DownloadDecision: {
      const auto id = in.u64();
      const bool accept = in.flag();
      const auto path = in.str();
      if (!in.done()) break;
      if (auto it = helper.downloads.find(id); it != helper.downloads.end()) {
        gchar* uri = accept && !path.empty() ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
        if (uri != nullptr) {
          webkit_download_set_destination(it->second, uri);
          g_free(uri);
        } else {
          webkit_download_cancel(it->second);
        }
        g_object_unref(it->second);
        helper.downloads.erase(it);
      }
      return;
    }
    case Type::Inspector: {
      const bool show = in.flag();
      if (!in.done()) break;
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(helper.view);
      show ? webkit_web_inspector_show(inspector) : webkit_web_inspector_close(inspector);
      return;
    }
    case Type::ClearData:
      if (!in.done()) break;
      webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(helper.context),
                                        WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
      return;
    default:
      break;
  }
  fail("malformed or unknown frame");
}

gboolean on_socket(gint fd, GIOCondition, gpointer) {
  std::uint8_t buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n == 0) quit(0);  // the plug-in closed the editor or is gone
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return G_SOURCE_CONTINUE;
    quit(0);
  }
  helper.input.append(buffer, static_cast<std::size_t>(n));
  for (;;) {
    bool error = false;
    auto frame = helper.input.next(error);
    if (error) fail("oversized frame");
    if (!frame) break;
    handle_frame(*frame);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  // Gone with the plug-in's thread that started us, and with the socket.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 0;
  ::signal(SIGPIPE, SIG_IGN);
  if (::fcntl(kSocketFd, F_GETFD) < 0) {
    std::fprintf(stderr, "zev_qel_helper: started without its socket; this program is started by the plug-in\n");
    return 2;
  }
  ::fcntl(kSocketFd, F_SETFD, FD_CLOEXEC);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "zev_qel_helper: no X display\n");
    return 3;
  }
  // The host owns the window we live in and may destroy it at any moment (many close their
  // window before the plug-in's editor); GTK then still talks to windows that are gone. Such X
  // errors must not end this process, whose default handler would exit on the first one.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  g_unix_fd_add(kSocketFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_socket, nullptr);
  gtk_main();
  return 0;
}
