import { configure } from "@testing-library/react";

// React's act() warns unless the environment declares itself a test environment.
declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// Screen tests wait for answers of the loopback fakes while the desktop tests run beside them:
// on a busy machine those answers can take longer than Testing Library's one-second default.
configure({ asyncUtilTimeout: 10_000 });

export {};
