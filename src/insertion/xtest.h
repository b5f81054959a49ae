// The X11 keystroke synthesiser: XTest key events on a connection of its
// own, with the keyboard map read through XKB.
#pragma once

#include <filesystem>
#include <memory>
#include <set>

#include "insertion/insertion.h"
#include "insertion/key_plan.h"

typedef struct _XDisplay Display;

namespace orvane::insertion {

inline constexpr const char* kSynthesiserName = "xtest";

// Opens the display and checks XTEST and XKB. Throws SynthError. It types
// into whatever window has the focus, this program's own included.
std::unique_ptr<Synthesiser> create_xtest_synthesiser();

// Gives every lent key code its old symbols back at once, whether or not a
// window has read the strokes sent on it: for the program's exit.
void restore_lent_keys();

// Keeps the lent key codes recorded in `file` (mode 0600) from now on, so
// that a run that ends without giving them back leaves them to the next. The
// keys an earlier run recorded there go back as in a run: once the window
// their strokes went to has said it read them (it is asked from now on), or
// the longer spell after their last strokes has passed; those another program
// has mapped otherwise since are left to it. Called once at start, before any
// text.
void keep_lent_keys_record(const std::filesystem::path& file);

// The keys down on the keyboard devices, or (`synthetic`) on the XTest
// devices, where programs press theirs.
std::set<unsigned> device_keys_down(Display* display, bool synthetic);

// The keyboard map as the planner sees it, for the active group with no
// lock but Num Lock applied. Exposed for the desktop tests.
KeymapView read_keymap(Display* display);

}  // namespace orvane::insertion
