// The main() shared by the tests that run against the signed-in program.
#pragma once

#include <gtest/gtest.h>

#include "support/journey.h"

namespace orvane::testing::journey {

// The main() of a test run against the signed-in program: makes the world (the
// fakes, the program and the speech `words` for the virtual microphone),
// starts the program, signs in and runs every test; `name` heads the errors.
template <class World>
int run_signed_in(int argc, char** argv, const char* name, World*& global,
                  const std::string& words) {
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    int status = 1;
    try {
        World world;
        global = &world;
        world.wav = speech_wav(world.home.path(), words);
        world.program.start();
        if (std::string failure = sign_in(world.fakes, world.program, world.x); !failure.empty()) {
            std::fprintf(stderr, "%s: sign-in failed: %s\nprogram errors:\n%s\n", name,
                         failure.c_str(), world.program.errors().c_str());
            global = nullptr;
            return 1;
        }
        status = RUN_ALL_TESTS();
        world.program.stop();
        global = nullptr;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        global = nullptr;
        return 1;
    }
    return status;
}

}  // namespace orvane::testing::journey
