#pragma once
// An X server of the test's own (Xvfb, 1280 x 800, with RandR), ended with the object.

#include <sys/types.h>

#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace quillet::testing {

struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
};
// The first pop-up window (override-redirect, larger than a menu's 1 x 1 anchor) on screen, in
// root window coordinates: a menu's.
std::optional<WindowFrame> popUpWindowFrame(Display* display);
inline bool popUpWindowShown(Display* display) { return popUpWindowFrame(display).has_value(); }

class PrivateXServer {
public:
  // Whether Xvfb can be run here; tests skip without it.
  static bool available();

  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool started() const { return !display_.empty(); }
  // ":N"; empty when the server did not start.
  const std::string& display() const { return display_; }
  // Why the server did not start.
  const std::string& failure() const { return failure_; }
  // Ends the server now, as a crash of the desktop session would.
  void stop();

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace quillet::testing
