// The X11 keystroke synthesiser: XTest key events on a connection of its
// own, with the keyboard map read through XKB.
#pragma once

#include <functional>
#include <memory>

#include "insertion/insertion.h"
#include "insertion/key_plan.h"

typedef struct _XDisplay Display;

namespace orvane::insertion {

inline constexpr const char* kSynthesiserName = "xtest";

// Answers whether an X window (or one of its ancestors) belongs to this
// program; the synthesiser never types into such a window.
using OwnWindowTest = std::function<bool(Display* display, unsigned long window)>;

// Opens the display and checks XTEST and XKB. Throws SynthError.
std::unique_ptr<Synthesiser> create_xtest_synthesiser(OwnWindowTest is_own);

// The keyboard map as the planner sees it, for the active group with no
// lock but Num Lock applied. Exposed for the desktop tests.
KeymapView read_keymap(Display* display);

}  // namespace orvane::insertion
