// Reaching a program's interface as assistive technology does: its elements
// on the accessibility bus (AT-SPI), found by role and name, and pressed.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace orvane::testing {

// Each public query goes through find, which looks for the applications owned by the pid and has
// walk go through their trees depth first, parents before children. A visitor that answers true
// ends the whole search. Nothing is cached, so every call reads the tree anew. The element passed
// to a visitor is released after its visit; one that keeps it must take its own reference.
class Accessibility {
  public:
    Accessibility() { atspi_init(); }

    // Calls `visit` with the role name and name of every element of the
    // application run by `pid`, until it answers true; answers whether it did.
    bool find(pid_t pid, const std::function<bool(AtspiAccessible*, const std::string& role,
                                                  const std::string& name)>& visit) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        bool found = false;
        int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps && !found; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app == nullptr) {
                continue;
            }
            GError* error = nullptr;
            guint owner = atspi_accessible_get_process_id(app, &error);
            // The owner counts only when the query set no error. An application that fails to
            // answer is passed over, and the search goes on to the next one.
            if (error == nullptr && static_cast<pid_t>(owner) == pid) {
                found = walk(app, visit, 0);
            }
            g_clear_error(&error);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    bool has(pid_t pid, const std::string& role, const std::string& name) {
        return find(pid, [&](AtspiAccessible*, const std::string& r, const std::string& n) {
            return r == role && n == name;
        });
    }

    // Presses (the first action of) the element; answers whether it was there.
    bool press(pid_t pid, const std::string& role, const std::string& name) {
        return find(pid, [&](AtspiAccessible* element, const std::string& r, const std::string& n) {
            if (r != role || n != name) {
                return false;
            }
            AtspiAction* action = atspi_accessible_get_action_iface(element);
            if (action == nullptr) {
                return false;
            }
            // Index 0 is the first action. When it fails, the false answer lets the walk go on, so
            // a later element with the same role and name can still be pressed.
            bool done = atspi_action_do_action(action, 0, nullptr);
            g_object_unref(action);
            return done;
        });
    }

    // Gives the element the keyboard focus; answers whether it holds it.
    bool focus(pid_t pid, const std::string& role, const std::string& name) {
        return find(pid, [&](AtspiAccessible* element, const std::string& r, const std::string& n) {
            if (r != role || n != name) {
                return false;
            }
            AtspiComponent* component = atspi_accessible_get_component_iface(element);
            if (component != nullptr) {
                atspi_component_grab_focus(component, nullptr);
                g_object_unref(component);
            }
            // The state is read right after the grab, so a program that has not yet handled the
            // focus change gives false, and the walk then tries later matches too. Repeating the
            // call is how a test waits for the focus.
            AtspiStateSet* states = atspi_accessible_get_state_set(element);
            bool focused =
                states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            if (states != nullptr) {
                g_object_unref(states);
            }
            return focused;
        });
    }

    // The text the element holds, or nothing when it is not there.
    std::optional<std::string> text(pid_t pid, const std::string& role, const std::string& name) {
        std::optional<std::string> out;
        find(pid, [&](AtspiAccessible* element, const std::string& r, const std::string& n) {
            if (r != role || n != name) {
                return false;
            }
            AtspiText* text = atspi_accessible_get_text_iface(element);
            if (text == nullptr) {
                return false;
            }
            gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
            // A null answer becomes an empty string, which keeps an element without readable
            // characters apart from a missing one, for which out stays unset.
            out = chars != nullptr ? chars : "";
            g_free(chars);
            g_object_unref(text);
            return true;
        });
        return out;
    }

  private:
    bool walk(
        AtspiAccessible* element,
        const std::function<bool(AtspiAccessible*, const std::string&, const std::string&)>& visit,
        int depth) {
        char* role = atspi_accessible_get_role_name(element, nullptr);
        char* name = atspi_accessible_get_name(element, nullptr);
        bool found = visit(element, role ? role : "", name ? name : "");
        g_free(role);
        g_free(name);
        // The depth limit ends the walk even if the tree loops back on itself. The application is
        // at depth 0; an element at depth 80 still has its children visited, but at depth 81 the
        // count is taken as 0. Once found, the children are not even asked for.
        int children = found || depth > 80 ? 0 : atspi_accessible_get_child_count(element, nullptr);
        for (int i = 0; i < children && !found; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr);
            if (child != nullptr) {
                found = walk(child, visit, depth + 1);
                g_object_unref(child);
            }
        }
        return found;
    }
};

}  // namespace orvane::testing
