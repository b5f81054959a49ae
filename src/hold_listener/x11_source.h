// The X11 keyboard source of the hold listener: XInput 2 raw key events on a
// connection of its own, listen-only (raw events reach every listener and
// are never consumed, and no key is grabbed).
#pragma once

#include <optional>
#include <string>

#include "hold_listener/parse.h"
#include "hold_listener/worker.h"

namespace orvane::hold_listener::x11 {

// Opens the display named by $DISPLAY and starts listening.
OpenResult open_source();

// Why the platform cannot hold `spec`, if it cannot: Fn never reaches X.
std::optional<std::string> refusal(const ShortcutSpec& spec);

}  // namespace orvane::hold_listener::x11
