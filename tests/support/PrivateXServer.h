#pragma once
// An X server of the test's own (Xvfb, 1280 x 800, with RandR), ended with the object.

#include <sys/types.h>

#include <string>

typedef struct _XDisplay Display;

namespace quillet::testing {

// Whether a pop-up window (override-redirect, larger than a menu's 1 x 1 anchor) is on screen.
bool popUpWindowShown(Display* display);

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
