/* The plug-in's editor: "clap.gui", and the window record. */
#pragma once

#include "../plugin.h"

/* Lets the host create, size, place and show the plug-in's editor, and lets the plug-in ask for
   changes from its side. The host settles on a window API and on floating or embedded first, then
   calls create, and the sizing, parenting and showing calls apply until destroy. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_GUI[] = "clap.gui";

static CLAP_CONSTEXPR const char CLAP_WINDOW_API_WIN32[] = "win32";
static CLAP_CONSTEXPR const char CLAP_WINDOW_API_COCOA[] = "cocoa";
static CLAP_CONSTEXPR const char CLAP_WINDOW_API_X11[] = "x11";
static CLAP_CONSTEXPR const char CLAP_WINDOW_API_WAYLAND[] = "wayland";

typedef void *clap_hwnd;
typedef void *clap_nsview;
typedef unsigned long clap_xwnd;

typedef struct clap_window {
   const char *api; /* one of the CLAP_WINDOW_API_ texts */
   /* The api text tells which member is valid; ptr serves for an API without a member of its own. */
   union {
      clap_nsview cocoa;
      clap_xwnd x11;
      clap_hwnd win32;
      void *ptr;
   };
} clap_window_t;

/* The aspect ratio numbers matter only when preserve_aspect_ratio is set; 16 and 9 ask for a 16:9
   editor. */
typedef struct clap_gui_resize_hints {
   bool can_resize_horizontally;
   bool can_resize_vertically;
   bool preserve_aspect_ratio;
   uint32_t aspect_ratio_width;
   uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

/* Every function is [main-thread]. */
typedef struct clap_plugin_gui {
   bool(CLAP_ABI *is_api_supported)(const clap_plugin_t *plugin, const char *api, bool is_floating);
   bool(CLAP_ABI *get_preferred_api)(const clap_plugin_t *plugin, const char **api, bool *is_floating);
   /* is_floating decides what follows: an embedded editor gets set_parent, a floating one
      set_transient. */
   bool(CLAP_ABI *create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
   void(CLAP_ABI *destroy)(const clap_plugin_t *plugin);
   bool(CLAP_ABI *set_scale)(const clap_plugin_t *plugin, double scale);
   bool(CLAP_ABI *get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
   bool(CLAP_ABI *can_resize)(const clap_plugin_t *plugin);
   bool(CLAP_ABI *get_resize_hints)(const clap_plugin_t *plugin, clap_gui_resize_hints_t *hints);
   /* Width and height are read and written: the host passes a wanted size and gets back the
      nearest usable one for set_size. */
   bool(CLAP_ABI *adjust_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
   bool(CLAP_ABI *set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
   bool(CLAP_ABI *set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
   bool(CLAP_ABI *set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
   void(CLAP_ABI *suggest_title)(const clap_plugin_t *plugin, const char *title);
   bool(CLAP_ABI *show)(const clap_plugin_t *plugin);
   bool(CLAP_ABI *hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

/* When closed reports was_destroyed as true, the host still has to call destroy on the plug-in's
   gui. */
typedef struct clap_host_gui {
   /* [main-thread] */
   void(CLAP_ABI *resize_hints_changed)(const clap_host_t *host);
   /* [thread-safe & !floating] */
   bool(CLAP_ABI *request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
   /* [thread-safe] */
   bool(CLAP_ABI *request_show)(const clap_host_t *host);
   /* [thread-safe] */
   bool(CLAP_ABI *request_hide)(const clap_host_t *host);
   /* [thread-safe] */
   void(CLAP_ABI *closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

CLAP_EXTERN_C_END
