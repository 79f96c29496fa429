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

// The web engine's setting that gtk_display() gives the environment, "1": windows on the test
// display paint their pages on the processor. A program started there with an environment of its
// own takes it along.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Runs the GTK main loop until `done` holds or the time runs out; gives `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void spin_for(std::chrono::milliseconds duration);

}  // namespace vantrel::testing
