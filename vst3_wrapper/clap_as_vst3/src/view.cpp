/*
 * Presents the GUI extension of a CLAP plug-in as a VST3 editor view. The GUI is created by the
 * first call that needs it, attached() then gives it the host's window, and the size calls
 * translate between ViewRect and width and height pairs. rect_ holds the last known rectangle for
 * both directions. Whoever destroys the plug-in before the view must call detachPlugin() first,
 * while plugin_ is still valid, because that makes the last GUI call.
 */
#include "clap_as_vst3/view.hpp"

#include <string_view>

#include "clap_as_vst3/os.hpp"

namespace clap_as_vst3 {
using namespace Steinberg;

WrappedView::WrappedView(const clap_plugin_t* plugin, const clap_plugin_gui_t* gui, std::function<void()> onRelease,
                         std::function<void(bool)> onDestroyed)
    : plugin_(plugin), gui_(gui), onRelease_(std::move(onRelease)), onDestroyed_(std::move(onDestroyed)) {}

// The run loop is withdrawn first, then the owner's callbacks run while the GUI still exists, and
// only then is it destroyed. The flag given to onDestroyed_ tells whether the view had reached the
// created state.
WrappedView::~WrappedView() {
  setRunLoop(nullptr);
  if (created_) {
    if (onRelease_) onRelease_();
    attached_ = false;
    if (onDestroyed_) onDestroyed_(true);
    if (gui_ && gui_->destroy) gui_->destroy(plugin_);
    created_ = false;
  } else if (onDestroyed_) {
    onDestroyed_(false);
  }
}

tresult WrappedView::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
    *obj = static_cast<IPlugView*>(this);
  } else if (IPlugViewContentScaleSupport::iid.matches(iid)) {
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

uint32 WrappedView::release() {
  // The count is kept in a local because the object may be gone when it is returned.
  const uint32 left = --refCount_;
  if (left == 0) delete this;
  return left;
}

void WrappedView::ensure_ui() {
  if (created_) return;
  if (gui_ && gui_->is_api_supported && gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false) && gui_->create) {
    gui_->create(plugin_, CLAP_WINDOW_API_X11, false);
  }
  // Set whether or not create was called, so creation is attempted once per view.
  created_ = true;
}

tresult WrappedView::isPlatformTypeSupported(FIDString type) {
  if (!type || !gui_ || !gui_->is_api_supported) return kResultFalse;
  const std::string_view t(type);
  const char* api = t == kPlatformTypeHWND ? CLAP_WINDOW_API_WIN32
                    : t == kPlatformTypeNSView ? CLAP_WINDOW_API_COCOA
                    : t == kPlatformTypeX11EmbedWindowID ? CLAP_WINDOW_API_X11
                                                         : nullptr;
  return api && gui_->is_api_supported(plugin_, api, false) ? kResultTrue : kResultFalse;
}

tresult WrappedView::attached(void* parent, FIDString) {
  window_.api = CLAP_WINDOW_API_X11;
  window_.x11 = reinterpret_cast<clap_xwnd>(parent);
  ensure_ui();
  // A plug-in that refuses the host's window has no editor in it: say so.
  if (!gui_ || !gui_->set_parent || !gui_->set_parent(plugin_, &window_)) {
    window_.x11 = 0;
    return kResultFalse;
  }
  attached_ = true;
  if (gui_->can_resize && gui_->can_resize(plugin_)) {
    // The starting size is the last one known from getSize() or onSize(). If the plug-in adjusts
    // it, rect_ takes the adjusted size, so later requests start from what was really applied.
    std::uint32_t width = static_cast<std::uint32_t>(rect_.getWidth());
    std::uint32_t height = static_cast<std::uint32_t>(rect_.getHeight());
    if (gui_->adjust_size && gui_->adjust_size(plugin_, &width, &height)) {
      rect_.right = rect_.left + static_cast<int32>(width);
      rect_.bottom = rect_.top + static_cast<int32>(height);
    }
    if (gui_->set_size) gui_->set_size(plugin_, width, height);
  }
  if (gui_->show) gui_->show(plugin_);
  return kResultOk;
}

tresult WrappedView::removed() {
  if (onRelease_) onRelease_();
  attached_ = false;
  window_.x11 = 0;
  return kResultOk;
}

tresult WrappedView::getSize(ViewRect* size) {
  if (!size) return kInvalidArgument;
  ensure_ui();
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!gui_ || !gui_->get_size || !gui_->get_size(plugin_, &width, &height)) return kResultFalse;
  // Only the right and bottom edges are computed, so the host's origin stays as given.
  size->right = size->left + static_cast<int32>(width);
  size->bottom = size->top + static_cast<int32>(height);
  rect_ = *size;
  return kResultOk;
}

tresult WrappedView::onSize(ViewRect* newSize) {
  if (!newSize) return kResultFalse;
  // Stored even before a window is attached, so that attached() can apply it later.
  rect_ = *newSize;
  if (created_ && attached_ && gui_) {
    if (!gui_->can_resize || !gui_->can_resize(plugin_)) return kResultFalse;
    std::uint32_t width = static_cast<std::uint32_t>(newSize->getWidth());
    std::uint32_t height = static_cast<std::uint32_t>(newSize->getHeight());
    if (gui_->adjust_size && gui_->adjust_size(plugin_, &width, &height)) {
      rect_.right = rect_.left + static_cast<int32>(width);
      rect_.bottom = rect_.top + static_cast<int32>(height);
    }
    if (gui_->set_size) gui_->set_size(plugin_, width, height);
  }
  return kResultOk;
}

tresult WrappedView::onFocus(TBool state) {
  if (!state && onRelease_) onRelease_();
  return kResultOk;
}

void WrappedView::setRunLoop(Linux::IRunLoop* runLoop) {
  // The old loop is withdrawn before the new one is offered; null therefore just withdraws.
  if (runLoop_) os::withdrawRunLoop(runLoop_);
  runLoop_ = runLoop;
  if (runLoop_) os::offerRunLoop(runLoop_);
}

tresult WrappedView::setFrame(IPlugFrame* frame) {
  if (onRelease_) onRelease_();
  frame_ = frame;
  Linux::IRunLoop* loop = nullptr;
  if (frame && frame->queryInterface(Linux::IRunLoop::iid.bytes, reinterpret_cast<void**>(&loop)) != kResultOk) {
    loop = nullptr;
  }
  setRunLoop(loop);
  // queryInterface handed over a reference, which may be dropped only after setRunLoop() has
  // offered the loop.
  if (loop) loop->release();  // the platform layer keeps its own reference
  return kResultOk;
}

tresult WrappedView::canResize() {
  ensure_ui();
  return gui_ && gui_->can_resize && gui_->can_resize(plugin_) ? kResultTrue : kResultFalse;
}

tresult WrappedView::checkSizeConstraint(ViewRect* rect) {
  if (!rect) return kInvalidArgument;
  ensure_ui();
  std::uint32_t width = static_cast<std::uint32_t>(rect->getWidth());
  std::uint32_t height = static_cast<std::uint32_t>(rect->getHeight());
  // On refusal the host's rectangle is left untouched.
  if (!gui_ || !gui_->adjust_size || !gui_->adjust_size(plugin_, &width, &height)) return kResultFalse;
  rect->right = rect->left + static_cast<int32>(width);
  rect->bottom = rect->top + static_cast<int32>(height);
  return kResultTrue;
}

tresult WrappedView::setContentScaleFactor(ScaleFactor factor) {
  ensure_ui();
  return gui_ && gui_->set_scale && gui_->set_scale(plugin_, static_cast<double>(factor)) ? kResultTrue : kResultFalse;
}

bool WrappedView::request_resize(std::uint32_t width, std::uint32_t height) {
  if (!frame_) return false;
  // With rect_ at (10, 20), a request for 300 by 200 becomes (10, 20, 310, 220). rect_ itself is
  // not changed here; it follows when the host calls onSize().
  ViewRect r{rect_.left, rect_.top, rect_.left + static_cast<int32>(width), rect_.top + static_cast<int32>(height)};
  return frame_->resizeView(this, &r) == kResultOk;
}

// Cuts the view off from a plug-in that is going away while the host still holds the view. With
// gui_ null the later calls fail or do nothing instead of using plugin_, and with the callbacks
// dropped the destructor no longer reaches their owner.
void WrappedView::detachPlugin() {
  if (created_ && gui_ && gui_->destroy) gui_->destroy(plugin_);
  created_ = true;  // nothing is created again
  attached_ = false;
  gui_ = nullptr;
  onRelease_ = nullptr;
  onDestroyed_ = nullptr;
  setRunLoop(nullptr);
}

void WrappedView::releaseAdditionalReferences() {
  if (onRelease_) onRelease_();
}

}  // namespace clap_as_vst3
