// A display for the window tests: a private Xvfb server started once per test program (or the
// session's display when Xvfb is missing), then GTK initialised on it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::testing {

// nullopt when GTK runs on a display; otherwise why no display could be had.
std::optional<std::string> gtk_display();

// Runs the GTK main loop until `done` holds or the time runs out; gives `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void spin_for(std::chrono::milliseconds duration);

}  // namespace vantrel::testing
