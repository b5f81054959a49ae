// The main() shared by the desktop tests that run inside the shell app with its pages, alone or
// against the loopback fake back-end, and what their tests reach the running app by.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "support/app_harness.h"
#include "support/fake_backend_process.h"
#include "support/webview.h"

namespace orvane::testing {

namespace app_main_detail {
inline shell::App* app = nullptr;
inline std::string backend_url;
}  // namespace app_main_detail

// The main window's web view of the app the tests run in; null when there is none.
inline WebKitWebView* main_view() {
    return view_of(*app_main_detail::app, "main");
}

// Whether the main page's text holds `text` now.
inline bool page_holds(const std::string& text) {
    return page_holds(main_view(), text);
}

// The address of the fake back-end the app talks to.
inline const std::string& backend_url() {
    return app_main_detail::backend_url;
}

// Builds the app with its pages and runs every test inside it; returns the suite's status.
inline int run_in_app(char** argv) {
    auto app = orvane::run::assemble().build(orvane::run::inner());
    app_main_detail::app = app.get();
    return run_tests_in_app(*app, argv);
}

// The fake back-end, started with `seed` (relative to its folder) for as long as this lives,
// and the shell app pointed at it. A test's main() sets up what else it needs between the two:
//
//     ::testing::InitGoogleTest(&argc, argv);
//     orvane::testing::AppWithBackend app;
//     ... the file's own fakes and environment ...
//     return app.run(argv);
class AppWithBackend {
  public:
    explicit AppWithBackend(const char* seed = "seed.json")
        : backend_(start_fake_backend(app_main_detail::backend_url, seed)) {
        if (backend_ <= 0) {
            std::fprintf(stderr, "the fake back-end did not start\n");
        }
    }

    AppWithBackend(const AppWithBackend&) = delete;
    AppWithBackend& operator=(const AppWithBackend&) = delete;

    // Stops the back-end, then lets the app go.
    ~AppWithBackend() {
        if (backend_ > 0) {
            kill(backend_, SIGTERM);
            waitpid(backend_, nullptr, 0);
        }
    }

    bool started() const { return backend_ > 0; }

    // Builds the app with its pages against the back-end and runs every test inside it;
    // returns the suite's status, or 1 when the back-end did not start.
    int run(char** argv) {
        if (!started()) {
            return 1;
        }
        setenv("ORVANE_BACKEND_URL", app_main_detail::backend_url.c_str(), 1);
        app_ = orvane::run::assemble().build(orvane::run::inner());
        app_main_detail::app = app_.get();
        return run_tests_in_app(*app_, argv);
    }

  private:
    pid_t backend_;
    std::unique_ptr<shell::App> app_;
};

}  // namespace orvane::testing
