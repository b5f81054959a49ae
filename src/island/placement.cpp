/*
 * Moves the island panel to the top edge of a chosen screen. The command handler reads the offset
 * and hops to the main thread; there the panel's frame and the screens' frames pass through
 * side-effect-free geometry helpers that pick a screen and work out the target. The checks that
 * can fail come before the single call that moves the panel.
 */
#include "island/placement.h"

#include <cmath>
#include <compare>

#include "island/linux.h"
#include "island/main_hop.h"

namespace orvane::island {
namespace {

// Length of the overlap of [a0, a1] and [b0, b1]; NaN ends are ignored.
double overlap_length(double a0, double a1, double b0, double b1) {
    // A panel spanning 100 to 500 against a screen spanning 400 to 1200 gives 500 - 400 = 100.
    // Spans with a gap between them give a negative difference, which the outer fmax raises to 0.
    return std::fmax(std::fmin(a1, b1) - std::fmax(a0, b0), 0.0);
}

}  // namespace

double overlap_area(const shell::Rect& a, const shell::Rect& b) {
    double width = overlap_length(a.x, a.x + a.width, b.x, b.x + b.width);
    double height = overlap_length(a.y, a.y + a.height, b.y, b.y + b.height);
    return width * height;
}

std::optional<std::size_t> choose_screen(const shell::Rect& panel,
                                         const std::vector<shell::Rect>& screens) {
    if (screens.empty()) {
        return std::nullopt;
    }
    std::size_t choice = 0;
    for (std::size_t i = 1; i < screens.size(); ++i) {
        double area = overlap_area(panel, screens[i]);
        double current = overlap_area(panel, screens[choice]);
        // strong_order ranks every double, NaN included, where a plain >= would be false for NaN.
        // With areas 300, 500 and 500 the choice moves from 0 to 1 to 2.
        if (std::strong_order(area, current) >= 0) {
            choice = i;
        }
    }
    return choice;
}

shell::Rect pinned_frame(const shell::Rect& panel, const shell::Rect& screen, double top_offset) {
    // Desktop coordinates grow downwards, so the top edge is the smaller y.
    return {panel.x, screen.y + top_offset, panel.width, panel.height};
}

std::optional<std::string> pin_panel_to_screen_top(shell::App& app, double top_offset) {
    if (!shell::on_main_thread()) {
        return "island positioning must run on the main thread";
    }
    auto registry = shell::floating_panels(app);
    std::shared_ptr<shell::Panel> panel = registry ? registry->find("island") : nullptr;
    if (!panel) {
        return "island panel not found";
    }
    shell::Rect frame = panel->frame();
    std::vector<shell::Rect> screens = screen_frames();
    auto chosen = choose_screen(frame, screens);
    if (!chosen) {
        return "no screen available for island";
    }
    shell::Rect target = pinned_frame(frame, screens[*chosen], top_offset);
    panel->move_to(target.x, target.y);
    return std::nullopt;
}

shell::Json command_pin_to_screen_top(shell::App& app, const dispatcher::CallArgs& args) {
    double top_offset = args.f64("topOffset");
    auto result = on_main([&app, top_offset] { return pin_panel_to_screen_top(app, top_offset); },
                          "island position task dropped");
    // Failure comes in two layers: the string alternative means the hop itself failed, while
    // alternative 0 carries the optional error of the pinning function.
    if (auto* failure = std::get_if<std::string>(&result)) {
        throw dispatcher::CommandError(*failure);
    }
    if (auto& error = std::get<0>(result)) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

}  // namespace orvane::island
