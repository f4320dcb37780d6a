// The VST3 editor view of the wrapped plug-in: every call goes to the CLAP plug-in's GUI
// extension with the X11 window API, embedded into the host's window ("X11EmbedWindowID").
// The host's run loop, offered by the plug frame, drives the editor's main-thread work.
//
//     auto* view = new WrappedView(plugin, gui, onRelease, onDestroyed);
//     view->setFrame(frame);                        // frame may answer Linux::IRunLoop
//     view->attached(parentWindow, "X11EmbedWindowID");
#pragma once

#include <clap/clap.h>
#include <vst3/vst3.hpp>

#include <atomic>
#include <functional>

namespace clap_as_vst3 {

class WrappedView final : public Steinberg::IPlugView, public Steinberg::IPlugViewContentScaleSupport {
 public:
  WrappedView(const clap_plugin_t* plugin, const clap_plugin_gui_t* gui, std::function<void()> onRelease,
              std::function<void(bool guiCreated)> onDestroyed);
  WrappedView(const WrappedView&) = delete;
  WrappedView& operator=(const WrappedView&) = delete;

  Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 addRef() override { return ++refCount_; }
  Steinberg::uint32 release() override;

  Steinberg::tresult isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult removed() override;
  Steinberg::tresult onWheel(float) override { return Steinberg::kResultFalse; }
  Steinberg::tresult onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult getSize(Steinberg::ViewRect* size) override;
  Steinberg::tresult onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult onFocus(Steinberg::TBool state) override;
  Steinberg::tresult setFrame(Steinberg::IPlugFrame* frame) override;
  Steinberg::tresult canResize() override;
  Steinberg::tresult checkSizeConstraint(Steinberg::ViewRect* rect) override;
  Steinberg::tresult setContentScaleFactor(ScaleFactor factor) override;

  // A resize the plug-in asked for, passed to the host's frame.
  bool request_resize(std::uint32_t width, std::uint32_t height);
  void releaseAdditionalReferences();
  // The plug-in goes away before the host released the view: its GUI is destroyed now and
  // the view answers as one without editor from here on.
  void detachPlugin();
  bool isAttached() const noexcept { return attached_; }

 private:
  ~WrappedView();
  void ensure_ui();
  void setRunLoop(Steinberg::Linux::IRunLoop* runLoop);

  std::atomic<Steinberg::uint32> refCount_{1};
  const clap_plugin_t* plugin_;
  const clap_plugin_gui_t* gui_;
  std::function<void()> onRelease_;
  std::function<void(bool)> onDestroyed_;
  clap_window_t window_{CLAP_WINDOW_API_X11, {nullptr}};
  Steinberg::IPlugFrame* frame_ = nullptr;
  Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
  Steinberg::ViewRect rect_{0, 0, 0, 0};
  bool created_ = false;
  bool attached_ = false;
};

}  // namespace clap_as_vst3
