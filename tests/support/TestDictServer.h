#pragma once
// Debian's dictd, started on a free port of localhost with two tiny dictionaries made by dictfmt
// in a temporary folder; stopped and removed when the object goes.
//
//   "tiny"  ("Tiny Test Dictionary"): apple, apple pie, New York, New York City, York, well-known
//   "other" ("Other Words"):          apple

#include <cstdint>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace quillet::testing {

class TestDictServer {
public:
  TestDictServer();
  ~TestDictServer();
  TestDictServer(const TestDictServer&) = delete;
  TestDictServer& operator=(const TestDictServer&) = delete;

  // Whether dictd and dictfmt are installed and the server answers.
  bool running() const { return running_; }
  uint16_t port() const { return port_; }

private:
  std::string folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> dictd_;
  bool running_ = false;
};

}  // namespace quillet::testing
