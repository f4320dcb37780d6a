// The web-view helper: the editors' pages of one plug-in process, drawn by WebKitGTK and each
// embedded into its host's X11 window. Started by the plug-in with the socket of its first
// editor as fd 3 and a control socket as fd 4, over which the sockets of further editors
// arrive. Everything an editor is asked to do arrives over its own socket (see
// src/protocol.hpp); an editor whose socket closes is taken out of its host's window and
// destroyed. The helper ends when the control socket closes (the plug-in closed its last
// editor, or is gone) or the plug-in's thread that started it goes away.
//
// All editors share one web context (per data folder), and so one network process, and their
// pages share one web process, so that a second editor costs little besides its page.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <libsoup/soup.h>
#include <poll.h>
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
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helper_keys.hpp"
#include "protocol.hpp"
#include "zev_qel/keyboard_routing.hpp"

namespace {

namespace proto = zev_qel::protocol;
using proto::Type;

constexpr int kFirstSocketFd = 3;
constexpr int kControlFd = 4;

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

// One editor: its socket, its page and its window in the host's window.
struct View {
  std::uint64_t id = 0;
  int socket = -1;
  guint watch = 0;
  // Its plug-in side sent what cannot be read, or is gone: nothing more is read or sent.
  bool closing = false;
  proto::FrameBuffer input;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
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
  // The window of the host's that had the keyboard when the page took it (the focus window of
  // the host's top level), where the keys go back to.
  Window host_focus = 0;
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

// What the editors share.
struct Shared {
  Display* display = nullptr;
  bool control_open = false;
  std::uint64_t next_view = 1;
  std::map<std::uint64_t, std::unique_ptr<View>> views;
  // Web contexts by data folder ("" for an ephemeral one of each view), and the schemes
  // each has registered.
  std::map<std::string, WebKitWebContext*> contexts;
  std::map<WebKitWebContext*, std::set<std::string>> schemes;
};

Shared shared;

View* view_by_id(std::uint64_t id) {
  auto it = shared.views.find(id);
  return it == shared.views.end() ? nullptr : it->second.get();
}

// The editor whose page `web_view` is (none once it is gone).
View* view_of(WebKitWebView* web_view) {
  if (web_view == nullptr) return nullptr;
  for (auto& [id, view] : shared.views) {
    if (view->view == web_view) return view.get();
  }
  return nullptr;
}

// Takes an editor's window out of its host's window (the host may keep its window for a long
// time).
void take_out_of_host(View& v) {
  if (shared.display == nullptr || v.plug_window == 0) return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XUnmapWindow(shared.display, v.plug_window);
  XReparentWindow(shared.display, v.plug_window, DefaultRootWindow(shared.display), 0, 0);
  XSync(shared.display, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

[[noreturn]] void quit(int code) {
  // Out of the hosts' windows before anything else; the web processes watch their
  // connection to us and end with it.
  for (auto& [id, view] : shared.views) {
    take_out_of_host(*view);
    if (view->plug_window != 0) {
      gdk_x11_display_error_trap_push(gdk_display_get_default());
      XDestroyWindow(shared.display, view->plug_window);
      XSync(shared.display, False);
      gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
  }
  std::fflush(stderr);
  ::_exit(code);
}

void close_view(View& v);

// An editor whose plug-in side sent what cannot be read, or is gone: closed (at once, or from
// the main loop when inside one of its callbacks).
void close_view_later(View& v) {
  if (v.closing) return;
  v.closing = true;
  ::shutdown(v.socket, SHUT_RDWR);  // its socket callback sees the end and closes it
}

void fail(View& v, const char* what) {
  std::fprintf(stderr, "zev_qel_helper: %s\n", what);
  close_view_later(v);
}

void send_frame(View& v, std::vector<std::uint8_t> frame) {
  if (v.closing) return;
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(v.socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the editor's plug-in side is gone
      close_view_later(v);
      return;
    }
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

void send_xembed(View& v, long message, long detail = 0, long data1 = 0, long data2 = 0) {
  XErrorTrap trap;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = v.plug_window;
  event.xclient.message_type = XInternAtom(shared.display, "_XEMBED", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = message;
  event.xclient.data.l[2] = detail;
  event.xclient.data.l[3] = data1;
  event.xclient.data.l[4] = data2;
  XSendEvent(shared.display, v.plug_window, False, NoEventMask, &event);
  XFlush(shared.display);
}

// Key events of every X window of ours (the plug and the windows GTK made inside it), with
// or without the key bits, so that keys go to the host's window while it should have them.
void select_keys(Window window, bool keys) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(shared.display, window, &attributes)) return;
  long mask = attributes.your_event_mask;
  mask = keys ? (mask | KeyPressMask | KeyReleaseMask) : (mask & ~(KeyPressMask | KeyReleaseMask));
  XSelectInput(shared.display, window, mask);
  int count = 0;
  XIEventMask* masks = XIGetSelectedEvents(shared.display, window, &count);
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
    XISelectEvents(shared.display, window, masks, count);
    XFree(masks);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(shared.display, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) select_keys(children[i], keys);
    if (children) XFree(children);
  }
}

// The nearest ancestor of `window` (itself included) that is or holds `wanted` (0: none), and
// the top level on its way up: the highest window a window manager manages (it carries
// WM_STATE), else the one just below the root.
struct Ancestry {
  bool holds = false;
  Window top_level = 0;
};
Ancestry ancestry_of(Window window, Window wanted = 0) {
  Ancestry found;
  const Atom wm_state = XInternAtom(shared.display, "WM_STATE", False);
  Window managed = 0;
  for (int depth = 0; window > PointerRoot && depth < 64; ++depth) {
    if (window == wanted) found.holds = true;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(shared.display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success && type != 0) {
      managed = window;
    }
    if (data) XFree(data);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(shared.display, window, &root, &parent, &children, &n)) return {};
    if (children) XFree(children);
    if (parent == root || parent == 0) {
      found.top_level = managed != 0 ? managed : window;
      return found;
    }
    window = parent;
  }
  return {};
}

// Whether the X focus is on the plug or a window inside it.
bool x_focus_is_ours(View& v) {
  XErrorTrap trap;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(shared.display, &focus, &revert);
  return focus == v.plug_window || (focus > PointerRoot && ancestry_of(focus, v.plug_window).holds);
}

// The host's top level: the window a window manager manages that holds the editor, else the
// ancestor just below the root.
Window host_toplevel(View& v) {
  XErrorTrap trap;
  return ancestry_of(v.parent).top_level;
}

// Keeps the window of the host's top level that has the keyboard, before the page takes it.
void remember_host_focus(View& v) {
  XErrorTrap trap;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(shared.display, &focus, &revert);
  if (focus <= PointerRoot || focus == v.plug_window) return;
  const Ancestry focused = ancestry_of(focus, v.plug_window);
  if (focused.holds || focused.top_level == 0 || focused.top_level != ancestry_of(v.parent).top_level) return;
  v.host_focus = focus;
}

// Gives the X focus to `window`; false when the server refused (it is gone or not viewable).
bool set_focus(Window window) {
  if (window == 0) return false;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(shared.display, window, RevertToParent, CurrentTime);
  XSync(shared.display, False);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

// The keyboard goes back to the host the way its top level takes it: to the window of that
// top level that had it before the page took it (a toolkit's focus window, which the window
// manager's WM_TAKE_FOCUS gives it), else to the top level itself. Keys that arrive there
// reach the host's own handling (GTK and Qt route every key of a top level to its focused
// widget and its shortcuts). The parent window the host gave us is not a place for them:
// Ardour's GTK 2 socket, for one, selects no key events, and every key sent there is lost.
void give_keys_to_host(View& v) {
  if (!v.plug_window) return;
  v.keys_with_host = true;
  send_xembed(v, kFocusOut);
  send_xembed(v, kWindowDeactivate);
  {
    XErrorTrap trap;
    select_keys(v.plug_window, false);
  }
  const Window top_level = host_toplevel(v);
  bool given = false;
  if (v.host_focus != 0) {
    XErrorTrap trap;
    const Ancestry focused = ancestry_of(v.host_focus);
    given = focused.top_level == top_level && top_level != 0 && set_focus(v.host_focus);
  }
  if (!given) given = set_focus(top_level);
  if (!given) set_focus(v.parent);
  XFlush(shared.display);
}

void take_keys_back(View& v) {
  XErrorTrap trap;
  if (!v.plug_window || v.view == nullptr) return;
  remember_host_focus(v);
  v.keys_with_host = false;
  select_keys(v.plug_window, true);
  XSetInputFocus(shared.display, v.plug_window, RevertToParent, CurrentTime);
  send_xembed(v, kWindowActivate);
  send_xembed(v, kFocusIn, 0);
  gtk_widget_grab_focus(GTK_WIDGET(v.view));
  XFlush(shared.display);
}

void apply_bounds(View& v, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  XErrorTrap trap;
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // As the embedder we size the plug's X window; GTK follows its configure events. Asking GTK
  // to resize as well races with them.
  if (v.plug_window) {
    XMoveResizeWindow(shared.display, v.plug_window, x, y, width, height);
    XFlush(shared.display);
  }
}

// An editor without bounds takes the whole of the host's window: its size, where the window
// is still there (else the sizes stay as they were).
void fill_host_window(View& v, std::uint32_t& width, std::uint32_t& height) {
  XErrorTrap trap;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(shared.display, v.parent, &attributes)) {
    width = static_cast<std::uint32_t>(std::max(attributes.width, 1));
    height = static_cast<std::uint32_t>(std::max(attributes.height, 1));
  }
}

// ---- not seen, not drawn ---------------------------------------------------------------
//
// A host that is minimised, on another workspace or covered leaves its window unmapped (or
// fully obscured), and our window in it with it; GTK and WebKit see only their own window,
// which stays mapped, and would go on drawing. So we follow the host's window and its
// ancestors, and hide the web view while nobody can see it: WebKit then stops drawing and the
// page is told it is hidden (it stops fetching telemetry), until it is seen again.

void update_seen(View& v) {
  v.seen_check_queued = false;
  if (v.view == nullptr || shared.display == nullptr) return;
  bool viewable = false;
  {
    XErrorTrap trap;
    XWindowAttributes attributes;
    viewable = XGetWindowAttributes(shared.display, v.parent, &attributes) && attributes.map_state == IsViewable;
  }
  const bool seen = v.wanted_visible && viewable && v.parent_visibility != VisibilityFullyObscured;
  if (seen == v.seen) return;
  v.seen = seen;
  GtkWidget* view = GTK_WIDGET(v.view);
  if (!seen) {
    gtk_widget_hide(view);
    return;
  }
  gtk_widget_show(view);
  if (!v.keys_with_host) gtk_widget_grab_focus(view);
}

void queue_seen_check(View& v) {
  if (v.seen_check_queued) return;
  v.seen_check_queued = true;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer id) -> gboolean {
    if (View* view = view_by_id(GPOINTER_TO_SIZE(id))) update_seen(*view);
    return G_SOURCE_REMOVE;
  }, GSIZE_TO_POINTER(v.id), nullptr);
}

// Map, unmap and reparent events of the host's window and of each of its ancestors (the
// chain changes when a window manager reparents the host's top level into a frame), and how
// covered the host's window is.
void watch_host_windows(View& v) {
  XErrorTrap trap;
  std::vector<Window> chain;
  Window window = v.parent;
  for (int depth = 0; depth < 64 && window != 0; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(shared.display, window, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (window == root) break;
    chain.push_back(window);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  for (const Window w : chain) {
    // Added to what GTK selects on these windows (the plug's own XEmbed parent among them).
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(shared.display, w, &attributes)) continue;
    XSelectInput(shared.display, w,
                 attributes.your_event_mask | StructureNotifyMask | (w == v.parent ? VisibilityChangeMask : 0));
  }
  v.watched = std::move(chain);
  XFlush(shared.display);
}

void on_host_window_event(View& v, const XEvent* event) {
  const Window window = event->xany.window;
  if (std::find(v.watched.begin(), v.watched.end(), window) == v.watched.end()) return;
  switch (event->type) {
    case VisibilityNotify:
      if (window == v.parent) v.parent_visibility = event->xvisibility.state;
      queue_seen_check(v);
      break;
    case ReparentNotify:
      watch_host_windows(v);
      queue_seen_check(v);
      break;
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
      queue_seen_check(v);
      break;
    default:
      break;
  }
}

// A host that destroys its window before it closes the editor takes our plug's windows with it.
// The toolkit, told of that only by the server, tears the plug down in the middle of its own
// drawing (a frame clock and signal handlers already gone: criticals on stderr). At the first
// of those windows to go, the plug is destroyed here in the toolkit's own order instead, with
// the server's complaints about windows that are no longer there ignored; the event itself is
// then nothing the toolkit needs to see. True when `window` was one of a view's.
bool destroy_plug_taken_by_host(Window window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gone = gdk_x11_window_lookup_for_display(display, window);
  if (gone == nullptr || gdk_window_is_destroyed(gone)) return false;  // none of ours, or ours going already
  GdkWindow* top = gdk_window_get_toplevel(gone);
  for (auto& [id, view] : shared.views) {
    View& v = *view;
    if (v.plug == nullptr || gtk_widget_get_window(v.plug) != top) continue;
    gdk_x11_display_error_trap_push(display);
    gtk_widget_destroy(v.plug);  // and the page with it; the destroy handlers clear the view's fields
    gdk_x11_display_error_trap_pop_ignored(display);
    return true;
  }
  return false;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  for (auto& [id, view] : shared.views) on_host_window_event(*view, event);
  if (event->type == DestroyNotify && destroy_plug_taken_by_host(event->xdestroywindow.window)) return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

// ---- page -> plug-in -------------------------------------------------------------------

bool origin_allowed(View& v, const char* uri) { return uri != nullptr && proto::is_editor_origin(uri, v.allowed_origins); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  View& v = *static_cast<View*>(data);
  if (v.view == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const char* uri = webkit_web_view_get_uri(v.view);
  // Every frame is kept on the editor's origin; a page that is not on it gets no "ipc".
  if (!origin_allowed(v, uri)) return;
  gchar* text = jsc_value_to_string(value);
  std::string body(text != nullptr ? text : "");
  g_free(text);
  if (const auto nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
  send_frame(v, proto::Writer(Type::Ipc).str(uri).str(body).finish());
}

// Started at the commit, Finished at the end of a navigation that committed: one that fails
// before its commit reports neither, so that whoever waits for the page sees no page. (The
// engine shows an empty document in place of a page it could not load, and commits that.)
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  View& v = *static_cast<View*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view text = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    v.load_committed = false;
    v.load_uri = text;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    if (text == "about:blank" && v.load_uri != "about:blank") {
      std::fprintf(stderr, "zev_qel_helper: loading %s failed before its commit\n", v.load_uri.c_str());
      return;
    }
    v.load_committed = true;
    send_frame(v, proto::Writer(Type::PageLoad).u8(0).str(text).finish());
  } else if (event == WEBKIT_LOAD_FINISHED && v.load_committed) {
    v.load_committed = false;
    send_frame(v, proto::Writer(Type::PageLoad).u8(1).str(text).finish());
  }
}

// No engine error page in place of a page that failed to load (it would commit and finish as
// if the page had loaded).
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "zev_qel_helper: loading %s failed: %s\n", uri ? uri : "", error ? error->message : "");
  return TRUE;
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  View& v = *static_cast<View*>(data);
  const char* title = webkit_web_view_get_title(v.view);
  send_frame(v, proto::Writer(Type::Title).str(title ? title : "").finish());
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  View& v = *static_cast<View*>(data);
  std::fprintf(stderr, "zev_qel_helper: the web process of a page ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED            ? "it crashed"
               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
                                                                    : "it was ended");
  send_frame(v, proto::Writer(Type::ProcessTerminated).u8(static_cast<std::uint8_t>(reason)).finish());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  View& v = *static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!origin_allowed(v, uri)) {
      std::fprintf(stderr, "zev_qel_helper: navigation to another origin refused: %s\n", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!v.has_navigation_filter) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const auto id = v.next_id++;
    v.navigation_decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    send_frame(v, proto::Writer(Type::NavigationRequest).u64(id).str(uri).finish());
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response) && v.has_download_handler) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  View& v = *static_cast<View*>(data);
  if (v.new_window_callback) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    send_frame(v, proto::Writer(Type::NewWindow).str(uri ? uri : "").finish());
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

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  View& v = *static_cast<View*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), g_object_ref(request));
  gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 520);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_realize(dialog);
  // A window manager keeps the chooser above the host's window that holds the editor.
  if (const Window host = host_toplevel(v)) {
    XErrorTrap trap;
    XSetTransientForHint(shared.display, gdk_x11_window_get_xid(gtk_widget_get_window(dialog)), host);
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
  View* view = view_of(webkit_download_get_web_view(download));
  if (view == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  View& v = *view;
  const std::string folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string path = proto::unique_path(folder, proto::sanitize_file_name(suggested ? suggested : ""));
  const auto id = v.next_id++;
  v.downloads[id] = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_object_set_data(G_OBJECT(download), "zev-download-id", GSIZE_TO_POINTER(id));
  g_object_set_data(G_OBJECT(download), "zev-view-id", GSIZE_TO_POINTER(v.id));
  send_frame(v, proto::Writer(Type::DownloadRequest).u64(id).str(download_uri(download)).str(path).finish());
  return TRUE;  // answered when the plug-in has decided
}

void download_done(WebKitDownload* download, bool success) {
  if (g_object_get_data(G_OBJECT(download), "zev-download-reported")) return;
  // Reported to the editor that decided where it goes (its page may be gone by now).
  View* view = view_by_id(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "zev-view-id")));
  if (view == nullptr) view = view_of(webkit_download_get_web_view(download));
  if (view == nullptr) return;
  View& v = *view;
  g_object_set_data(G_OBJECT(download), "zev-download-reported", GINT_TO_POINTER(1));
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  send_frame(v, proto::Writer(Type::DownloadDone).str(download_uri(download)).str(path ? path : "").u8(success ? 1 : 0).finish());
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
  // Each request goes to the plug-in side of the editor whose page asked.
  View* view = view_of(webkit_uri_scheme_request_get_web_view(request));
  if (view == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the editor is closed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  View& v = *view;
  const auto id = v.next_id++;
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
  v.scheme_requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  send_frame(v, std::move(frame).finish());
}

void evaluate(View& v, std::uint64_t id, const std::string& script) {
  if (id == 0) {
    webkit_web_view_evaluate_javascript(v.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // The answer goes to the editor that asked, unless it closed meanwhile; a page that goes
  // with the host's window before the script ran is answered without a value.
  struct Asker {
    std::uint64_t view, id;
  };
  webkit_web_view_evaluate_javascript(
      v.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Asker> asker(static_cast<Asker*>(data));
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
        if (View* view = view_by_id(asker->view)) {
          send_frame(*view, proto::Writer(Type::EvalResult).u64(asker->id).u8(has ? 1 : 0).str(json).finish());
        }
      },
      new Asker{v.id, id});
}

// ---- keys and buttons ------------------------------------------------------------------

void forward_key_to_host(View& v, GdkEventKey* key) {
  XErrorTrap trap;
  XEvent event{};
  event.xkey.type = key->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
  event.xkey.display = shared.display;
  event.xkey.window = v.parent;
  event.xkey.root = DefaultRootWindow(shared.display);
  event.xkey.time = key->time;
  event.xkey.state = key->state & 0xff;
  event.xkey.keycode = key->hardware_keycode;
  event.xkey.same_screen = True;
  XSendEvent(shared.display, v.parent, True, key->type == GDK_KEY_PRESS ? KeyPressMask : KeyReleaseMask, &event);
  XFlush(shared.display);
  send_frame(v, proto::Writer(Type::KeyForwarded).u16(zev_qel_helper::key_code_for_keyval(key->keyval)).finish());
}

gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
  View& v = *static_cast<View*>(data);
  zev_qel::KeyModifiers modifiers{(key->state & GDK_SHIFT_MASK) != 0, (key->state & GDK_SUPER_MASK) != 0,
                                  (key->state & GDK_MOD1_MASK) != 0, (key->state & GDK_CONTROL_MASK) != 0};
  const bool equivalent = modifiers.command;
  const auto decision =
      zev_qel::route_key(v.routing, zev_qel_helper::key_code_for_keyval(key->keyval), modifiers, equivalent);
  switch (decision.route) {
    case zev_qel::KeyRoute::Page:
      return FALSE;
    case zev_qel::KeyRoute::Host:
      forward_key_to_host(v, key);
      return TRUE;
    case zev_qel::KeyRoute::HostThenPage:
      forward_key_to_host(v, key);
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
gboolean on_plug_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  View& v = *static_cast<View*>(data);
  return !v.keys_with_host && x_focus_is_ours(v) ? TRUE : FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer data) {
  View& v = *static_cast<View*>(data);
  // A click into the page gives it the keyboard: after a hand-back, and also when the host's
  // window has the X focus some other way (a window manager gives it to the host's top level
  // when the user clicks the host). Keys then reached the page only while the pointer stayed
  // over it, and a field or menu opened by the click lost them when the pointer moved away.
  if (button->type == GDK_BUTTON_PRESS && (v.keys_with_host || !x_focus_is_ours(v))) {
    take_keys_back(v);
  }
  if (button->button == 8 || button->button == 9) {
    const bool press = button->type == GDK_BUTTON_PRESS;
    if (button->type != GDK_BUTTON_PRESS && button->type != GDK_BUTTON_RELEASE) return TRUE;
    evaluate(v, 0, history_button_script(press ? "mousedown" : "mouseup", button->button == 8 ? 3 : 4, button->x,
                                      button->y, static_cast<GdkModifierType>(button->state)));
    return TRUE;
  }
  if (acts_as_primary(button->button)) {
    // WebKit's own handler runs after this one and sees a primary click.
    v.primary_stand_in = button->type == GDK_BUTTON_RELEASE ? 0 : button->button;
    button->button = 1;
    button->state = (button->state & ~GDK_BUTTON2_MASK) | (button->type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
  }
  return FALSE;
}

// While a stand-in for the primary button is held, pointer moves carry the primary button.
gboolean on_motion(GtkWidget*, GdkEventMotion* motion, gpointer data) {
  View& v = *static_cast<View*>(data);
  if (v.primary_stand_in != 0) {
    motion->state = (motion->state & ~GDK_BUTTON2_MASK) | GDK_BUTTON1_MASK;
  }
  return FALSE;
}

// ---- drags, when the plug-in's drop handler takes them --------------------------------

void send_drag(View& v, std::uint8_t kind, const std::vector<std::string>& paths) {
  proto::Writer out(Type::Drag);
  out.u8(kind).i32(v.drag_x).i32(v.drag_y).u32(static_cast<std::uint32_t>(paths.size()));
  for (const auto& path : paths) out.str(path);
  send_frame(v, out.finish());
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  View& v = *static_cast<View*>(data);
  v.drag_x = x;
  v.drag_y = y;
  if (!v.drag_entered) {
    v.drag_entered = true;
    v.drag_dropped = false;
    // The file names come with the data; Entered is sent when it arrives.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    send_drag(v, 1, {});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_exit_unless_dropped(gpointer id) {
  View* view = view_by_id(GPOINTER_TO_SIZE(id));
  if (view != nullptr && !view->drag_dropped && !view->drag_entered) send_drag(*view, 3, {});
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  View& v = *static_cast<View*>(data);
  // GTK leaves the widget right before a drop too; only a real exit is reported.
  v.drag_entered = false;
  g_idle_add(send_exit_unless_dropped, GSIZE_TO_POINTER(v.id));
  g_signal_stop_emission_by_name(v.view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  View& v = *static_cast<View*>(data);
  v.drag_x = x;
  v.drag_y = y;
  v.drag_dropped = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer user) {
  View& v = *static_cast<View*>(user);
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
  if (v.drag_dropped) {
    send_drag(v, 2, paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
    v.drag_dropped = false;
  } else {
    send_drag(v, 0, paths);
  }
  g_signal_stop_emission_by_name(v.view, "drag-data-received");
}

// ---- plug-in -> helper -----------------------------------------------------------------

// The editor's page is one local document: the smallest caches, and WebKit's processes
// release what they can (caches, then a garbage collection) from a modest size on, instead of
// from a share of the machine's memory.
constexpr unsigned kWebProcessMemoryLimitMb = 160;

WebKitMemoryPressureSettings* editor_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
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

// What a Create frame asks for.
struct CreateRequest {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool fill_parent = false;
  bool visible = false;
  bool devtools = false;
  bool has_background = false;
  GdkRGBA background{};
  bool has_user_agent = false;
  std::string user_agent;
  std::string data_dir;
  bool ephemeral = false;
  bool javascript_disabled = false;
  std::uint8_t start_kind = 0;  // 1: a URL, 2: an HTML document
  std::string start;
  std::vector<std::pair<std::string, std::string>> start_headers;
  std::vector<std::pair<std::string, bool>> scripts;  // text, main frame only
  std::vector<std::string> schemes;
};

// Reads a Create frame into `request` and the view's own fields; false when it is malformed or
// of another protocol version (the view has failed then).
bool read_create(View& v, proto::Reader& in, CreateRequest& r) {
  if (in.u32() != proto::kVersion) {
    fail(v, "protocol version mismatch");
    return false;
  }
  v.parent = static_cast<Window>(in.u64());
  r.x = in.i32();
  r.y = in.i32();
  r.width = in.u32();
  r.height = in.u32();
  r.fill_parent = in.flag();
  v.scale = in.f64();
  r.visible = in.flag();
  r.devtools = in.flag();
  r.has_background = in.flag();
  r.background.red = in.u8() / 255.0;
  r.background.green = in.u8() / 255.0;
  r.background.blue = in.u8() / 255.0;
  r.background.alpha = in.u8() / 255.0;
  r.has_user_agent = in.flag();
  r.user_agent = in.str();
  r.data_dir = in.str();
  r.ephemeral = in.flag();
  r.javascript_disabled = in.flag();
  v.accepts_first_click = in.flag();
  r.start_kind = in.u8();
  r.start = in.str();
  r.start_headers.resize(in.count());
  for (auto& [name, value] : r.start_headers) {
    name = in.str();
    value = in.str();
  }
  r.scripts.resize(in.count());
  for (auto& [text, main_only] : r.scripts) {
    text = in.str();
    main_only = in.flag();
  }
  r.schemes.resize(in.count());
  for (auto& scheme : r.schemes) scheme = in.str();
  v.allowed_origins.resize(in.count());
  for (auto& origin : v.allowed_origins) origin = in.str();
  v.has_navigation_filter = in.flag();
  v.has_download_handler = in.flag();
  v.new_window_callback = in.flag();
  v.has_drop_handler = in.flag();
  v.routing = read_routing(in);
  if (!in.done()) {
    fail(v, "malformed create frame");
    return false;
  }
  return true;
}

// The view's web context: editors with one data folder share one (its network process); an
// ephemeral one has its own. Its schemes are registered once per context.
void use_web_context(View& v, const CreateRequest& r) {
  const bool own_context = r.ephemeral || r.data_dir.empty();
  if (!own_context) {
    if (auto it = shared.contexts.find(r.data_dir); it != shared.contexts.end()) v.context = WEBKIT_WEB_CONTEXT(g_object_ref(it->second));
  }
  if (v.context == nullptr) {
    WebKitWebsiteDataManager* data = nullptr;
    if (own_context) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::string cache = r.data_dir + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", r.data_dir.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    }
    v.context = new_web_context(data);
    g_object_unref(data);
    g_signal_connect(v.context, "download-started", G_CALLBACK(on_download_started), nullptr);
    if (!own_context) shared.contexts[r.data_dir] = WEBKIT_WEB_CONTEXT(g_object_ref(v.context));
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(v.context);
  auto& registered = shared.schemes[v.context];
  for (const auto& scheme : r.schemes) {
    if (!registered.insert(scheme).second) continue;
    webkit_web_context_register_uri_scheme(v.context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

// The page's "ipc" handler and the scripts that run before it.
void add_page_scripts(View& v, const CreateRequest& r) {
  v.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(v.content, "ipc");
  g_signal_connect(v.content, "script-message-received::ipc", G_CALLBACK(on_script_message), &v);
  auto add_script = [&v](const std::string& text, bool main_only) {
    WebKitUserScript* script = webkit_user_script_new(
        text.c_str(), main_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(v.content, script);
    webkit_user_script_unref(script);
  };
  add_script(kIpcScript, true);
  for (const auto& [text, main_only] : r.scripts) add_script(text, main_only);
}

// The page itself, with its settings from its construction on: a page that shares a web
// process must not change how it draws afterwards (the web process crashed when a view
// related to another one was switched to drawing without acceleration).
void make_page(View& v, const CreateRequest& r) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page that never navigates back: no page kept for going back to it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, r.devtools);
  webkit_settings_set_enable_javascript_markup(settings, !r.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (r.has_user_agent) webkit_settings_set_user_agent(settings, r.user_agent.c_str());
  // A page of the same context shares the web process of the editors already open.
  WebKitWebView* related = nullptr;
  for (auto& [id, other] : shared.views) {
    if (other.get() != &v && other->context == v.context && other->view != nullptr) related = other->view;
  }
  v.view = related != nullptr
               ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                              "user-content-manager", v.content, nullptr))
               : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.context, "settings", settings,
                                              "user-content-manager", v.content, nullptr));
  g_object_unref(settings);
  if (r.has_background) webkit_web_view_set_background_color(v.view, &r.background);
  webkit_web_view_set_zoom_level(v.view, v.scale);
}

void connect_page_signals(View& v) {
  g_signal_connect(v.view, "load-changed", G_CALLBACK(on_load_changed), &v);
  g_signal_connect(v.view, "notify::title", G_CALLBACK(on_title), &v);
  g_signal_connect(v.view, "web-process-terminated", G_CALLBACK(on_terminated), &v);
  g_signal_connect(v.view, "decide-policy", G_CALLBACK(on_decide_policy), &v);
  g_signal_connect(v.view, "create", G_CALLBACK(on_create), &v);
  g_signal_connect(v.view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(v.view, "run-file-chooser", G_CALLBACK(on_file_chooser), &v);
  g_signal_connect(v.view, "key-press-event", G_CALLBACK(on_key), &v);
  g_signal_connect(v.view, "key-release-event", G_CALLBACK(on_key), &v);
  g_signal_connect(v.view, "button-press-event", G_CALLBACK(on_button), &v);
  g_signal_connect(v.view, "button-release-event", G_CALLBACK(on_button), &v);
  g_signal_connect(v.view, "motion-notify-event", G_CALLBACK(on_motion), &v);
  g_signal_connect(v.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  if (v.has_drop_handler) {
    g_signal_connect(v.view, "drag-motion", G_CALLBACK(on_drag_motion), &v);
    g_signal_connect(v.view, "drag-leave", G_CALLBACK(on_drag_leave), &v);
    g_signal_connect(v.view, "drag-drop", G_CALLBACK(on_drag_drop), &v);
    g_signal_connect(v.view, "drag-data-received", G_CALLBACK(on_drag_data), &v);
  }
  // A host may destroy its window (and with it our plug and the view) before it closes the
  // editor; from then on the frames that still arrive have nothing to act on.
  g_signal_connect(v.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<View*>(data)->view = nullptr; }),
                   &v);
}

// The page in a plug of its own, placed in the parent window and told it is embedded there
// (the host does nothing for it), with the keyboard.
void embed_page(View& v, const CreateRequest& r, std::uint32_t width, std::uint32_t height) {
  v.plug = gtk_plug_new(0);
  g_signal_connect(v.plug, "focus-out-event", G_CALLBACK(on_plug_focus_out), &v);
  g_signal_connect(v.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<View*>(data)->plug = nullptr;
                     static_cast<View*>(data)->plug_window = 0;
                   }),
                   &v);
  gtk_container_add(GTK_CONTAINER(v.plug), GTK_WIDGET(v.view));
  gtk_window_set_default_size(GTK_WINDOW(v.plug), static_cast<int>(std::max<std::uint32_t>(width, 1)),
                              static_cast<int>(std::max<std::uint32_t>(height, 1)));
  gtk_widget_realize(v.plug);
  v.plug_window = gdk_x11_window_get_xid(gtk_widget_get_window(v.plug));
  XErrorTrap trap;
  XReparentWindow(shared.display, v.plug_window, v.parent, r.x, r.y);
  gtk_widget_show_all(v.plug);
  apply_bounds(v, r.x, r.y, width, height);
  if (r.visible) XMapWindow(shared.display, v.plug_window);
  v.wanted_visible = r.visible;
  watch_host_windows(v);
  update_seen(v);
  send_xembed(v, kEmbeddedNotify, 0, static_cast<long>(v.parent), 0);
  send_xembed(v, kWindowActivate);
  send_xembed(v, kFocusIn);
  gtk_widget_grab_focus(GTK_WIDGET(v.view));
  XFlush(shared.display);
}

void load_start_page(View& v, const CreateRequest& r) {
  if (r.start_kind == 1) {
    WebKitURIRequest* request = webkit_uri_request_new(r.start.c_str());
    if (!r.start_headers.empty()) {
      SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
      for (const auto& [name, value] : r.start_headers) {
        if (headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    webkit_web_view_load_request(v.view, request);
    g_object_unref(request);
  } else if (r.start_kind == 2) {
    webkit_web_view_load_html(v.view, r.start.c_str(), nullptr);
  }
}

void create_view(View& v, proto::Reader& in) {
  CreateRequest request;
  if (!read_create(v, in, request)) return;
  std::uint32_t width = request.width, height = request.height;
  if (request.fill_parent) fill_host_window(v, width, height);
  use_web_context(v, request);
  add_page_scripts(v, request);
  make_page(v, request);
  connect_page_signals(v);
  embed_page(v, request, width, height);
  load_start_page(v, request);
  v.created = true;
  send_frame(v, proto::Writer(Type::Ready).u64(v.plug_window).u32(static_cast<std::uint32_t>(getpid())).finish());
}

void answer_scheme(View& v, proto::Reader& in) {
  const auto id = in.u64();
  const auto status = in.u16();
  std::vector<std::pair<std::string, std::string>> headers(in.count());
  for (auto& [name, value] : headers) {
    name = in.str();
    value = in.str();
  }
  std::vector<std::uint8_t> body = in.bytes();
  if (!in.done()) return fail(v, "malformed scheme response");
  auto it = v.scheme_requests.find(id);
  if (it == v.scheme_requests.end()) return;
  WebKitURISchemeRequest* request = it->second;
  v.scheme_requests.erase(it);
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

// ---- one frame from the plug-in ---------------------------------------------------------
//
// Each frame type's reader and action; false when the frame is malformed (the editor has
// failed then).

bool on_create_frame(View& v, proto::Reader& in) {
  if (v.created) {
    fail(v, "second create");
    return true;
  }
  create_view(v, in);
  return true;
}

bool on_set_bounds(View& v, proto::Reader& in) {
  const auto x = in.i32(), y = in.i32();
  auto w = in.u32(), h = in.u32();
  const bool fill_parent = in.flag();
  const double scale = in.f64();
  if (!in.done()) return false;
  if (fill_parent) fill_host_window(v, w, h);
  if (scale != v.scale && scale > 0) {
    v.scale = scale;
    webkit_web_view_set_zoom_level(v.view, scale);
  }
  apply_bounds(v, x, y, w, h);
  return true;
}

bool on_set_visible(View& v, proto::Reader& in) {
  const bool visible = in.flag();
  if (!in.done()) return false;
  XErrorTrap trap;
  if (visible) {
    XMapWindow(shared.display, v.plug_window);
  } else {
    XUnmapWindow(shared.display, v.plug_window);
  }
  XFlush(shared.display);
  v.wanted_visible = visible;
  update_seen(v);
  return true;
}

bool on_focus_parent(View& v, proto::Reader& in) {
  if (!in.done()) return false;
  give_keys_to_host(v);
  return true;
}

bool on_focus_web_view(View& v, proto::Reader& in) {
  if (!in.done()) return false;
  take_keys_back(v);
  return true;
}

bool on_evaluate(View& v, proto::Reader& in) {
  const auto id = in.u64();
  const auto script = in.str();
  if (!in.done()) return false;
  evaluate(v, id, script);
  return true;
}

bool on_scheme_response(View& v, proto::Reader& in) {
  answer_scheme(v, in);
  return true;
}

bool on_key_routing(View& v, proto::Reader& in) {
  auto routing = read_routing(in);
  if (!in.done()) return false;
  v.routing = std::move(routing);
  return true;
}

bool on_set_zoom(View& v, proto::Reader& in) {
  const double zoom = in.f64();
  if (!in.done() || !(zoom > 0)) return false;
  webkit_web_view_set_zoom_level(v.view, zoom);
  return true;
}

bool on_navigate(View& v, proto::Reader& in) {
  const auto kind = in.u8();
  const auto text = in.str();
  if (!in.done()) return false;
  if (kind == 0) webkit_web_view_reload(v.view);
  if (kind == 1) webkit_web_view_load_uri(v.view, text.c_str());
  if (kind == 2) webkit_web_view_load_html(v.view, text.c_str(), nullptr);
  return true;
}

bool on_navigation_decision(View& v, proto::Reader& in) {
  const auto id = in.u64();
  const bool allow = in.flag();
  if (!in.done()) return false;
  if (auto it = v.navigation_decisions.find(id); it != v.navigation_decisions.end()) {
    allow ? webkit_policy_decision_use(it->second) : webkit_policy_decision_ignore(it->second);
    g_object_unref(it->second);
    v.navigation_decisions.erase(it);
  }
  return true;
}

bool on_download_decision(View& v, proto::Reader& in) {
  const auto id = in.u64();
  const bool accept = in.flag();
  const auto path = in.str();
  if (!in.done()) return false;
  if (auto it = v.downloads.find(id); it != v.downloads.end()) {
    gchar* uri = accept && !path.empty() ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
    if (uri != nullptr) {
      webkit_download_set_destination(it->second, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(it->second);
    }
    g_object_unref(it->second);
    v.downloads.erase(it);
  }
  return true;
}

bool on_inspector(View& v, proto::Reader& in) {
  const bool show = in.flag();
  if (!in.done()) return false;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(v.view);
  show ? webkit_web_inspector_show(inspector) : webkit_web_inspector_close(inspector);
  return true;
}

bool on_clear_data(View& v, proto::Reader& in) {
  if (!in.done()) return false;
  webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(v.context), WEBKIT_WEBSITE_DATA_ALL, 0,
                                    nullptr, nullptr, nullptr);
  return true;
}

using FrameAction = bool (*)(View&, proto::Reader&);
const std::map<Type, FrameAction> kFrameActions = {
    {Type::Create, on_create_frame},
    {Type::SetBounds, on_set_bounds},
    {Type::SetVisible, on_set_visible},
    {Type::FocusParent, on_focus_parent},
    {Type::FocusWebView, on_focus_web_view},
    {Type::Evaluate, on_evaluate},
    {Type::SchemeResponse, on_scheme_response},
    {Type::KeyRouting, on_key_routing},
    {Type::SetZoom, on_set_zoom},
    {Type::Navigate, on_navigate},
    {Type::NavigationDecision, on_navigation_decision},
    {Type::DownloadDecision, on_download_decision},
    {Type::Inspector, on_inspector},
    {Type::ClearData, on_clear_data},
};

// The host's window took the view with it: scripts are answered without a value, so that no
// caller waits, and everything else but the answers to requests already made (their objects
// outlive the view) is dropped until the plug-in closes the editor.
void handle_frame_without_page(View& v, const proto::Frame& frame, proto::Reader& in) {
  if (frame.type == Type::Evaluate) {
    const auto id = in.u64();
    if (id != 0) send_frame(v, proto::Writer(Type::EvalResult).u64(id).u8(0).str("").finish());
  }
}

void handle_frame(View& v, const proto::Frame& frame) {
  proto::Reader in(frame.payload);
  if (!v.created && frame.type != Type::Create) return fail(v, "frame before create");
  if (v.created && v.view == nullptr && frame.type != Type::SchemeResponse) return handle_frame_without_page(v, frame, in);
  const auto action = kFrameActions.find(frame.type);
  if (action == kFrameActions.end() || !action->second(v, in)) fail(v, "malformed or unknown frame");
}

// An editor is closed: its window out of the host's window, its page and everything that
// waited for its plug-in side gone.
void close_view(View& v) {
  take_out_of_host(v);
  for (auto& [id, request] : v.scheme_requests) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the editor is closed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
  for (auto& [id, decision] : v.navigation_decisions) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  for (auto& [id, download] : v.downloads) {
    webkit_download_cancel(download);
    g_object_unref(download);
  }
  if (v.plug != nullptr) gtk_widget_destroy(v.plug);  // and the page with it
  if (v.content != nullptr) {
    g_signal_handlers_disconnect_by_data(v.content, &v);
    g_object_unref(v.content);
  }
  if (v.context != nullptr) {
    // An editor's own context goes with it, and so does what it registered (another context
    // may come at its address).
    const bool kept = std::any_of(shared.contexts.begin(), shared.contexts.end(),
                                  [&v](const auto& entry) { return entry.second == v.context; });
    if (!kept) shared.schemes.erase(v.context);
    g_object_unref(v.context);
  }
  if (v.watch != 0) g_source_remove(v.watch);
  ::close(v.socket);
  shared.views.erase(v.id);
}

// Whether the plug-in has closed the control socket (it let go of its last editor, or is gone).
bool control_ended() {
  if (!shared.control_open) return false;
  pollfd control{kControlFd, POLLIN, 0};
  if (::poll(&control, 1, 0) <= 0) return false;
  if ((control.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte = 0;
  return ::recv(kControlFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

gboolean on_socket(gint fd, GIOCondition, gpointer data) {
  View* view = view_by_id(GPOINTER_TO_SIZE(data));
  if (view == nullptr) return G_SOURCE_REMOVE;
  View& v = *view;
  std::uint8_t buffer[65536];
  const ssize_t n = v.closing ? 0 : ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {  // the plug-in closed the editor, or is gone
    // Its last editor: out of the hosts' windows and gone at once, without taking the page apart.
    if (control_ended()) quit(0);
    v.watch = 0;  // removed by the return below
    close_view(v);
    // Without a control socket (an older plug-in side) the first editor was the only one.
    if (!shared.control_open && shared.views.empty()) quit(0);
    return G_SOURCE_REMOVE;
  }
  v.input.append(buffer, static_cast<std::size_t>(n));
  while (!v.closing) {
    bool error = false;
    auto frame = v.input.next(error);
    if (error) {
      fail(v, "oversized frame");
      break;
    }
    if (!frame) break;
    handle_frame(v, *frame);
  }
  return G_SOURCE_CONTINUE;
}

void add_view(int socket) {
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  auto view = std::make_unique<View>();
  view->id = shared.next_view++;
  view->socket = socket;
  view->watch = g_unix_fd_add(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_socket,
                              GSIZE_TO_POINTER(view->id));
  shared.views.emplace(view->id, std::move(view));
}

// The socket of a further editor, passed over the control socket; its end ends the helper.
gboolean on_control(gint fd, GIOCondition, gpointer) {
  const auto sockets = proto::receive_sockets(fd);
  if (!sockets) quit(0);  // the plug-in closed its last editor, or is gone
  for (const int socket : *sockets) add_view(socket);
  return G_SOURCE_CONTINUE;
}

// The plug-in's process id, as it passes it (--plugin-pid=N); 0 when not given.
pid_t plugin_pid(int argc, char** argv) {
  constexpr std::string_view kOption = "--plugin-pid=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kOption)) continue;
    const std::string digits(arg.substr(kOption.size()));
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (!digits.empty() && end != nullptr && *end == '\0' && value > 0 && value <= INT32_MAX) return static_cast<pid_t>(value);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Gone with the plug-in's thread that started us, and with the control socket. A plug-in
  // that was gone before the first of these took hold has left us to another parent: init, or
  // a subreaper (a session manager, a container), so the parent is compared with the plug-in
  // itself where it says who it is.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const pid_t plugin = plugin_pid(argc, argv);
  if (plugin != 0 ? ::getppid() != plugin : ::getppid() == 1) return 0;
  ::signal(SIGPIPE, SIG_IGN);
  if (::fcntl(kFirstSocketFd, F_GETFD) < 0) {
    std::fprintf(stderr, "zev_qel_helper: started without its socket; this program is started by the plug-in\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "zev_qel_helper: no X display\n");
    return 3;
  }
  shared.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The hosts own the windows we live in and may destroy them at any moment (many close their
  // window before the plug-in's editor); GTK then still talks to windows that are gone. Such X
  // errors must not end this process, whose default handler would exit on the first one.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  add_view(kFirstSocketFd);
  if (::fcntl(kControlFd, F_GETFD) >= 0) {
    ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
    shared.control_open = true;
    g_unix_fd_add(kControlFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_control, nullptr);
  }
  gtk_main();
  return 0;
}
