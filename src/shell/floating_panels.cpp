#include "shell/floating_panels.h"

namespace orvane::shell {
namespace {

// One registry per application object. The application keeps no slot for
// services of its own, so they live beside it, keyed by its address.
std::mutex g_registries_mutex;
std::map<const App*, std::shared_ptr<FloatingPanels>> g_registries;

}  // namespace

void FloatingPanels::insert(const std::string& label, std::shared_ptr<Panel> panel) {
    std::shared_ptr<Panel> old;
    {
        std::lock_guard lock(mutex_);
        auto& slot = panels_[label];
        old = std::move(slot);
        slot = std::move(panel);
    }
    // `old` is released here, outside the lock: a panel's destructor touches
    // the toolkit.
}

std::shared_ptr<Panel> FloatingPanels::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = panels_.find(label);
    return found == panels_.end() ? nullptr : found->second;
}

void install_floating_panels(App& app) {
    std::lock_guard lock(g_registries_mutex);
    g_registries[&app] = std::make_shared<FloatingPanels>();
}

std::shared_ptr<FloatingPanels> floating_panels(const App& app) {
    std::lock_guard lock(g_registries_mutex);
    auto found = g_registries.find(&app);
    return found == g_registries.end() ? nullptr : found->second;
}

}  // namespace orvane::shell
