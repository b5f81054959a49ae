// Runs the gtest suite inside a real, running application: the tests start
// once the main loop is ready and the windows exist, and the program then
// exits through its orderly exit path with the suite's status.
#pragma once

#include <gtest/gtest.h>

#include "run.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace orvane::testing {

// The web view of the app's window `label`; null when there is none.
inline WebKitWebView* view_of(shell::App& app, const char* label) {
    auto* window = app.window(label);
    return window ? window->view : nullptr;
}

inline int run_tests_in_app(shell::App& app, char** argv) {
    int status = 1;
    int gtk_argc = 1;
    int result = app.run(
        [&status](shell::App& running, shell::RunEvent event) {
            run::on_run_event(running, event);
            if (event == shell::RunEvent::Ready) {
                shell::post_main([&status, &running] {
                    status = RUN_ALL_TESTS();
                    running.exit(status);
                });
            }
        },
        gtk_argc, argv);
    return result == 0 ? status : 1;
}

}  // namespace orvane::testing
