import { configure } from "@testing-library/react";
import { afterAll } from "vitest";

// React's act() warns unless the environment declares itself a test environment.
declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// Screen tests wait for answers of the loopback fakes while the desktop tests run beside them:
// on a busy machine those answers can take longer than Testing Library's one-second default.
configure({ asyncUtilTimeout: 10_000 });

// A toast taken away at the end of a file finishes its exit 200 ms later with a state update;
// the file's window is kept until then, so that update never lands after the window is gone.
afterAll(async () => {
  if (typeof window !== "undefined") {
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
});

export {};
