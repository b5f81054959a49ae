import { configure } from "@testing-library/react";

// React's act() warns unless the environment declares itself a test environment.
declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// The suite runs beside the desktop tests: on a busy machine a screen can take longer than the
// library's default second to show what a test waits for.
configure({ asyncUtilTimeout: 5000 });

export {};
