#include "x_error_trap.hpp"

#include <X11/Xlib.h>

namespace zev_qel::detail {

namespace {

Display* trapped_display = nullptr;
int trapped_errors = 0;
XErrorHandler host_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == trapped_display) {
    ++trapped_errors;
    return 0;
  }
  return host_handler != nullptr ? host_handler(display, event) : 0;
}

}  // namespace

// A trap inside another (a notice drawn while the holder serves its events) keeps the outer
// one's state and gives it back.
XErrorTrap::XErrorTrap(Display* display)
    : display_(display), outer_display_(trapped_display), outer_errors_(trapped_errors) {
  if (outer_display_ == nullptr) {
    host_handler = XSetErrorHandler(on_x_error);
  } else {
    XSync(outer_display_, False);
    outer_errors_ = trapped_errors;
  }
  trapped_display = display;
  trapped_errors = 0;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  trapped_display = outer_display_;
  trapped_errors = outer_errors_;
  if (outer_display_ == nullptr) XSetErrorHandler(host_handler);
}

bool XErrorTrap::failed() {
  XSync(display_, False);
  return trapped_errors > 0;
}

}  // namespace zev_qel::detail
