/*
 * Starts an Xvfb server as a child process and learns its display from a pipe, blocking in the
 * constructor for up to about 20 seconds. Afterwards either display_ is set or failure_ says what
 * went wrong, and no server is left running in the second case. A separate helper looks through
 * the root window's children for a pop-up.
 */
#include "support/PrivateXServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quillet::testing {

bool PrivateXServer::available() {
  gchar* path = g_find_program_in_path("Xvfb");
  g_free(path);
  return path != nullptr;
}

PrivateXServer::PrivateXServer() {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    // The pipe was made without close-on-exec, so the server inherits this descriptor under the
    // same number.
    const std::string fd = std::to_string(fds[1]);
    // The server picks a free display number and writes it to the descriptor once it is ready.
    // Without GLX: nothing here draws with OpenGL, and loading Mesa was a fifth of each start.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
             "+extension", "RANDR", "-extension", "GLX", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    failure_ = "fork failed";
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may come in pieces, so only the newline shows that it is complete: "12\n" becomes
  // ":12". Polling 100 ms at a time lets the deadline be checked in between.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // The pipe ends without a newline when the server exits early or could not be executed.
    if (n <= 0) break;
    number.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    failure_ = "Xvfb did not start";
    stop();
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

PrivateXServer::~PrivateXServer() { stop(); }

void PrivateXServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Answers the first match in XQueryTree's order, which runs from the bottom of the stack to the
// top.
std::optional<WindowFrame> popUpWindowFrame(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<WindowFrame> frame;
  for (unsigned i = 0; i < count && !frame; ++i) {
    XWindowAttributes a;
    // Menus and similar pop-ups set override_redirect to bypass the window manager. Both sides
    // must exceed 10 pixels, so a 10 x 200 window is passed over.
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
        a.width > 10 && a.height > 10)
      frame = WindowFrame{a.x, a.y, a.width, a.height};
  }
  if (children) XFree(children);
  return frame;
}

}  // namespace quillet::testing
