/*
 * Checks how a page's resize wishes and cursor intents reach the host. The resize tests send JSON
 * to ResizeDragCommands, or call apply_gui_resize directly, on a shared GuiSizeState, then compare
 * the fake host's requests, the runtime's journal and the stored size. Where a resize should
 * succeed, a controller is opened first, because the new size has to pass through a live runtime.
 * The cursor tests look up X11 names for intents and record the calls made on a target to see that
 * hiding and unhiding stay paired.
 */
#include "support/gui_fixture.hpp"
#include "tesk_zev_gui/cursor.hpp"
#include "tesk_zev_gui/resize_drag.hpp"

namespace tesk_zev_gui::testing {
namespace {

class ResizeDragTest : public GuiHostTest {
 protected:
  void SetUp() override {
    GuiHostTest::SetUp();
    // Replaced after the base SetUp and before a test calls make_controller, so that the
    // controller and the commands work on the same state. Widths run from 960 to 2760 and heights
    // from 400 to 1260; the tests below count on these limits.
    size = GuiSizeState::create(1000, 600, {960, 400, 2760, 1260}, host_gui);
  }
};

TEST_F(ResizeDragTest, ADragFollowsThePagesPointerMotionSinceThePress) {
  auto controller = make_controller();
  open(*controller);
  ResizeDragCommands commands(size);
  EXPECT_EQ(commands.begin(Json{{"dragId", 7}, {"width", 1000}, {"height", 600}}), (Json{{"ok", true}}));
  // Measured against the size given to begin: 1040 - 1000 is 40 wider and 580 - 600 is 20 lower,
  // applied to the editor's 1000 x 600.
  auto reply = commands.request(Json{{"dragId", 7}, {"width", 1040}, {"height", 580}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"ok", true}, {"width", 1040.0}, {"height", 580.0}}));
  EXPECT_EQ(host_gui->requests.back(), (GuiSize{1040, 580}));
  EXPECT_EQ(size->current_size(), (GuiSize{1040, 580}));
  // The runtime's own record follows, so the next host call cannot snap it back.
  EXPECT_EQ(factory->journal->calls.back(), "#1 set_size 1040x580");

  // Another id, or after the end: the page's own numbers.
  EXPECT_EQ(commands.request(Json{{"dragId", 8}, {"width", 1100}, {"height", 700}})->at("width"), 1100.0);
  EXPECT_EQ(commands.end(Json{{"dragId", 7}}), (Json{{"ok", true}}));
  EXPECT_FALSE(commands.drag());
  // The array form gives the fields by position, width first and dragId last. Drag 7 has ended, so
  // 1200 is the wanted width itself and not a motion.
  EXPECT_EQ(commands.request(Json::array({1200, 650, 7}))->at("width"), 1200.0);
}

TEST_F(ResizeDragTest, SizesAreRoundedAndClamped) {
  auto controller = make_controller();
  open(*controller);
  struct Case {
    double width;
    std::uint32_t expected;
  };
  // Halves round up here (1200.5 gives 1201), and the limits catch the rest: -5 becomes 960 and
  // 1e12 becomes 2760. The last one does not fit 32 bits, so it must not wrap on its way to the
  // limit.
  for (auto c : {Case{959.5, 960}, Case{960.4, 960}, Case{-5, 960}, Case{1200.5, 1201}, Case{1e12, 2760}}) {
    auto applied = apply_gui_resize(*size, c.width, 600);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->first, c.expected) << c.width;
  }
}

TEST_F(ResizeDragTest, TheHostsOwnSizeWinsAndARefusalChangesNothing) {
  auto controller = make_controller();
  open(*controller);
  // The host sets a size of its own while the request is still running. The resize must then
  // report the stored 1300 x 900 and not overwrite it with the 1100 x 700 it asked for.
  host_gui->on_request = [&](std::uint32_t, std::uint32_t) { ASSERT_TRUE(controller->set_size(1300, 900)); };
  auto applied = apply_gui_resize(*size, 1100, 700);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (std::pair<double, double>{1300, 900}));
  // Removed so that the refusal below is tested without the host setting a size again.
  host_gui->on_request = nullptr;
  host_gui->accept = false;
  auto refused = apply_gui_resize(*size, 1000, 500);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "host rejected GUI resize request");
  EXPECT_EQ(size->current_size(), (GuiSize{1300, 900}));
}

TEST_F(ResizeDragTest, AnEditorThatCannotTakeTheSizeSendsTheHostBack) {
  // No runtime: the host is asked, then asked back to the size the editor shows.
  auto applied = apply_gui_resize(*size, 1100, 700);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(), "failed to resize webview");
  EXPECT_EQ(host_gui->requests, (std::vector<GuiSize>{{1100, 700}, {1000, 600}}));
  EXPECT_EQ(size->current_size(), (GuiSize{1000, 600}));
}

TEST_F(ResizeDragTest, AtAHostScaleTheHostIsAskedInPixelsAndThePagesMotionIsInScreenPixels) {
  auto controller = make_controller();
  open(*controller);
  ASSERT_TRUE(controller->set_scale(2.0));
  // The logical 1000 x 600 is kept, so its size in pixels doubles with the scale.
  EXPECT_EQ(size->current_size(), (GuiSize{2000, 1200}));
  ResizeDragCommands commands(size);
  // The page is 1000 x 600 of its pixels; the pointer then moves 40 screen pixels right.
  ASSERT_TRUE(commands.begin(Json{{"dragId", 3}, {"width", 1000}, {"height", 600}}));
  // The motion of 40 is added unscaled to the 2000 pixels the editor had at the press, which gives
  // 2040. The reply is turned back into page pixels: 2040 / 2 = 1020.
  auto reply = commands.request(Json{{"dragId", 3}, {"width", 1040}, {"height", 600}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(host_gui->requests.back(), (GuiSize{2040, 1200}));
  EXPECT_EQ(*reply, (Json{{"ok", true}, {"width", 1020.0}, {"height", 600.0}}));
  // Without a drag the page's size is in its own pixels.
  reply = commands.request(Json{{"width", 1100}, {"height", 700}});
  ASSERT_TRUE(reply) << reply.error();
  // Here the scale does apply to the request: 1100 x 2 = 2200 and 700 x 2 = 1400.
  EXPECT_EQ(host_gui->requests.back(), (GuiSize{2200, 1400}));
  // The limits are the editor's logical ones at the scale: 960 x 400 points are 1920 x 800.
  reply = commands.request(Json{{"width", 10}, {"height", 10}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(host_gui->requests.back(), (GuiSize{1920, 800}));
}

TEST_F(ResizeDragTest, BadRequests) {
  // No controller is opened: the requests in the table fail while being read, before a runtime
  // would matter.
  ResizeDragCommands commands(size);
  struct Case {
    Json request;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"width", 1}, {"height", 1}}, "Failed to deserialize request: missing field `dragId`"},
      {Json{{"dragId", 1.5}, {"width", 1}, {"height", 1}},
       "Failed to deserialize request: invalid type: floating point `1.5`, expected u64"},
      {Json{{"dragId", -1}, {"width", 1}, {"height", 1}},
       "Failed to deserialize request: invalid value: integer `-1`, expected u64"},
      {Json{{"dragId", 1}, {"width", "wide"}, {"height", 1}},
       "Failed to deserialize request: invalid type: string \"wide\", expected f64"},
      {Json::array({1, 2}),
       "Failed to deserialize request: invalid length 2, expected struct BeginGuiResizeDragRequest with 3 elements"},
      {Json("x"), "Failed to deserialize request: invalid type: string \"x\", expected struct BeginGuiResizeDragRequest"},
  };
  for (const auto& c : cases) {
    auto reply = commands.begin(c.request);
    ASSERT_FALSE(reply) << c.request.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  // An extra key is accepted; a null dragId is no drag.
  host_gui->accept = false;
  // The host is set to refuse, so getting its error and not a deserialize error shows that the
  // request was read and passed on.
  auto reply = commands.request(Json{{"width", 1}, {"height", 1}, {"dragId", nullptr}, {"extra", true}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "host rejected GUI resize request");
}

// Keeps the calls in order, with a set noted by its X11 name, so that a test can compare the whole
// sequence at once.
class RecordingTarget final : public CursorTarget {
 public:
  void hide() override { calls.push_back("hide"); }
  void unhide() override { calls.push_back("unhide"); }
  void set(const NativeCursor& cursor) override { calls.push_back(std::string(cursor.x11_name)); }
  std::vector<std::string> calls;
};

TEST_F(GuiHostTest, CursorIntentsMapToX11Cursors) {
  struct Case {
    std::string_view intent;
    std::string_view x11;
    std::string_view fidelity;
  };
  // Matching is case-sensitive: "Pointer" falls back to the arrow while "pointer" does not. An
  // empty or unmapped intent also gets the arrow, with a fidelity that tells it apart from a real
  // "arrow".
  for (auto c : {Case{"arrow", "left_ptr", "exact"}, Case{"pointer", "hand2", "exact"},
                 Case{"ew-resize", "sb_h_double_arrow", "exact"}, Case{"nwse-resize", "bd_double_arrow", "exact"},
                 Case{"move", "grab", "visual-fallback"}, Case{"not-allowed", "crossed_circle", "good-semantic-fallback"},
                 Case{"auto", "left_ptr", "arrow-fallback"}, Case{"", "left_ptr", "arrow-fallback"},
                 Case{"Pointer", "left_ptr", "arrow-fallback"}, Case{"wait", "left_ptr", "arrow-fallback"}}) {
    auto cursor = resolve_native_cursor(c.intent);
    EXPECT_EQ(cursor.x11_name, c.x11) << c.intent;
    EXPECT_EQ(cursor.fidelity, c.fidelity) << c.intent;
  }
}

TEST_F(GuiHostTest, HideAndUnhideStayBalancedAndAClosingEditorGivesTheCursorBack) {
  auto target = std::make_shared<RecordingTarget>();
  {
    NativeCursorCommand cursor(target);
    cursor.apply("none", "pointerenter");
    // A repeated "none" adds no second hide; otherwise the single unhide that follows would not
    // balance it.
    cursor.apply("none", "pointermove");
    cursor.apply("pointer", "pointermove");
    EXPECT_EQ(target->calls, (std::vector<std::string>{"hide", "unhide", "hand2"}));
    EXPECT_TRUE(log.contains("native cursor bridge: reason=pointermove cursor_intent=pointer native=hand2 "
                             "fidelity=exact applied=true"));
    // Leaves the cursor hidden at the end of the scope, so that the destructor has to give it
    // back.
    cursor.apply("none", "");
    EXPECT_TRUE(native_cursor_hidden());
  }
  EXPECT_FALSE(native_cursor_hidden());
  EXPECT_EQ(target->calls.back(), "unhide");
  NativeCursorCommand next(target);
  // Cleared after the new command is built, so that what remains is the work of its first apply.
  target->calls.clear();
  next.apply("pointer", "");
  EXPECT_EQ(target->calls, std::vector<std::string>{"hand2"});  // nothing to unhide
}

}  // namespace
}  // namespace tesk_zev_gui::testing
