#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/restart.h"
#include "shell/services.h"

namespace orvane::shell {
namespace {

// The arguments this process was started with, read back from /proc.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) {
        args.push_back(arg);
    }
    return args;
}

}  // namespace

void install_process(App& app) {
    app.add_operation("process|exit", [](App& app, Invocation& call) {
        int code = call.args.value("code", 0);
        call.responder->resolve(nullptr);
        // Let the answer leave before the loop stops.
        post_main([&app, code] { app.exit(code); });
    });
    app.add_operation("process|restart", [](App& app, Invocation& call) {
        call.responder->resolve(nullptr);
        post_main([&app] {
            auto args = own_arguments();
            app.exit(0);
            // The exit run event has run; replace this process with what the
            // executable's file holds now (an installed update, if any), or
            // with the program that update replaced when it cannot be run.
            std::string why = exec_or_go_back(executable_path(), std::move(args));
            std::fprintf(stderr, "[process] restart failed: %s\n", why.c_str());
        });
    });
}

}  // namespace orvane::shell
