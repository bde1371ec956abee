#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xatom.h>

#include "library/loop/MainLoop.h"
#include "platform/linux/X11Facilities.h"
#include "support/ScopedEnv.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::ScopedEnv;

using X11ConnectionTest = X11Fixture;

TEST_F(X11ConnectionTest, ErrorsAreTrappedOrIgnoredNeverFatal) {
  const Window missing = 0x7ffffff;
  EXPECT_EQ(x->withErrorsTrapped([&] { XMapWindow(x->display(), missing); }), BadWindow);
  EXPECT_EQ(x->withErrorsTrapped([&] { XSync(x->display(), False); }), Success);
  // Outside a trap an error is a race with another client, and is let go.
  XMapWindow(x->display(), missing);
  XSync(x->display(), False);
  EXPECT_TRUE(x->property32(missing, "_NET_WM_PID", XA_CARDINAL).empty());
  EXPECT_TRUE(x->alive());
}

TEST_F(X11ConnectionTest, AFloodOfEventsLeavesTheLoopsOtherSourcesTheirTurn) {
  const Window target = XCreateSimpleWindow(x->display(), x->root(), 0, 0, 1, 1, 0, 0, 0);
  XSync(x->display(), False);
  int received = 0;
  x->addListener([&](const XEvent& event) {
    if (event.type == ClientMessage && event.xclient.window == target) ++received;
  });
  // A peer's burst, all of it waiting to be read before the loop turns.
  constexpr int kBurst = 500;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = target;
  message.xclient.message_type = driver->atom("QUILLET_TEST_FLOOD");
  message.xclient.format = 32;
  for (int i = 0; i < kBurst; ++i) XSendEvent(d(), target, False, NoEventMask, &message);
  XSync(d(), False);

  int receivedWhenIdle = -1;
  runLater(0, [&] { receivedWhenIdle = received; });
  const double deadline = monotonicSeconds() + 10;
  while ((received < kBurst || receivedWhenIdle < 0) && monotonicSeconds() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(received, kBurst);
  EXPECT_GE(receivedWhenIdle, 0);
  EXPECT_LT(receivedWhenIdle, kBurst) << "the burst kept the timer waiting until it was all handled";
}

TEST_F(X11ConnectionTest, TheFacilitiesOutliveTheServer) {
  // Shared with the sink: the other clients of the fixture may log their loss after the test.
  auto lines = std::make_shared<std::vector<std::string>>();
  log.addSink([lines](std::string_view line) { lines->emplace_back(line); });
  ScopedEnv display("DISPLAY", server->display());
  std::string error;
  auto facilities = openX11Facilities(RunningApplication{"me", std::nullopt, 1, std::nullopt, false}, log, &error);
  ASSERT_TRUE(facilities) << error;
  x = facilities->x;
  ASSERT_TRUE(facilities->hotKeys->registerHotKey(1, "", 49, 0x100));
  const auto screens = facilities->screens->screens();

  server->stop();
  const double deadline = monotonicSeconds() + 20;
  while (x->alive() && monotonicSeconds() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_FALSE(x->alive());
  EXPECT_FALSE(lines->empty());
  // What was known stays; what must be asked of the server is empty.
  EXPECT_EQ(facilities->screens->screens(), screens);
  EXPECT_EQ(facilities->input->pointer(), (Point{0, 0}));
  EXPECT_EQ(facilities->input->modifierFlags(), 0u);
  EXPECT_FALSE(facilities->input->keyDown(49));
  EXPECT_FALSE(facilities->input->mouseButtonDown(0));
  EXPECT_TRUE(facilities->workspace->runningApplications().empty());
  EXPECT_FALSE(facilities->hotKeys->registerHotKey(2, "", 49, 0x200));
  facilities->hotKeys->unregisterHotKey(1);
  EXPECT_FALSE(facilities->hotKeys->currentKeyboardLayout());
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
