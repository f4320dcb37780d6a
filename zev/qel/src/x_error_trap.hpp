// Xlib reports errors through one handler for the whole process, which the host uses too.
// Ours is set only around our own requests on our own connections, which are finished (XSync)
// before the host's handler is put back; errors of other connections go on to the host's.
// Main thread only (the host's handler is the process's).
//
//     XErrorTrap trap(display);
//     XGetWindowAttributes(display, window, &attributes);
//     if (trap.failed()) return;   // the window is gone
#pragma once

struct _XDisplay;

namespace zev_qel::detail {

class XErrorTrap {
 public:
  explicit XErrorTrap(_XDisplay* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Whether a request made so far failed (waits for the server's answers).
  bool failed();

 private:
  _XDisplay* display_;
  _XDisplay* outer_display_;
  int outer_errors_;
};

}  // namespace zev_qel::detail
