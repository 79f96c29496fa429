// A private D-Bus session bus for one test: its own dbus-daemon on a socket in a temporary
// folder, ended with the object. Programs started with `env()` in their environment meet there
// and nowhere else.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace vantrel::testing {

class PrivateSessionBus {
 public:
  // kServices: the bus starts the session services installed on the machine when they are asked
  // for, as a desktop's does. kNone: it starts none, for a test that starts the service itself (a
  // request that came before the test's own service took its name would start a second one).
  enum class Activation { kServices, kNone };
  explicit PrivateSessionBus(Activation activation = Activation::kServices);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon could not be started (why() tells).
  const std::string& address() const { return address_; }
  const std::string& why() const { return why_; }
  // "DBUS_SESSION_BUS_ADDRESS=…"
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string why_;
};

}  // namespace vantrel::testing
