#include "island/main_hop.h"

#include <glib.h>

namespace orvane::island {

bool main_loop_running() {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        // Nobody owned it: no loop is running to take posted tasks.
        g_main_context_release(context);
        return false;
    }
    return true;
}

}  // namespace orvane::island
