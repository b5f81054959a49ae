// The check that runs before every navigation of the main window: who is signed in and
// whether their onboarding is done decide where the window may go.

import { redirect } from "@tanstack/react-router";
import type { AuthResult, SessionData } from "./auth-client.ts";
import { AppError, errorDetail } from "./errors.ts";

/** What the guard asks the back-end. */
export interface GuardChecks {
  getSession(): Promise<AuthResult<SessionData | null>>;
  onboardingStatus(): Promise<{ completed: boolean }>;
}

/** Which of the guard's questions went unanswered. */
export type GuardCheck = "session" | "onboarding";

/**
 * The guard could not find out who is signed in or how far their onboarding went. `detail` is
 * the transport's own text, shown beside the translated sentence of `check`.
 */
export class RouteGuardError extends AppError<"guard_check_failed"> {
  override name = "RouteGuardError";
  readonly check: GuardCheck;
  readonly detail: string;

  constructor(check: GuardCheck, detail: string, options?: { cause?: unknown }) {
    super(`${check} check failed: ${detail}`, "guard_check_failed", options);
    this.check = check;
    this.detail = detail;
  }
}

export type GuardDecision = { kind: "allow" } | { kind: "redirect"; to: string };

export type Admission = "signed_out" | "onboarding" | "admitted";

export const SIGN_IN_PATH = "/";
export const ONBOARDING_ENTRY_PATH = "/onboarding/welcome";
export const APP_HOME_PATH = "/history";

function isOnboardingPath(pathname: string): boolean {
  return pathname === "/onboarding" || pathname.startsWith("/onboarding/");
}

/** Where a user in `admission` may go when asking for `pathname`. */
export function decideRoute(pathname: string, admission: Admission): GuardDecision {
  switch (admission) {
    case "signed_out":
      return pathname === SIGN_IN_PATH ? { kind: "allow" } : { kind: "redirect", to: SIGN_IN_PATH };
    case "admitted":
      return pathname === SIGN_IN_PATH || isOnboardingPath(pathname)
        ? { kind: "redirect", to: APP_HOME_PATH }
        : { kind: "allow" };
    case "onboarding":
      return isOnboardingPath(pathname) ? { kind: "allow" } : { kind: "redirect", to: ONBOARDING_ENTRY_PATH };
  }
}

/**
 * Asks the back-end who is signed in and how far they are. Only a 401 or a successful answer
 * without a user means "signed out"; any other failure fails the check.
 */
export async function readAdmission(checks: GuardChecks): Promise<Admission> {
  let answer: AuthResult<SessionData | null>;
  try {
    answer = await checks.getSession();
  } catch (error) {
    throw new RouteGuardError("session", errorDetail(error), { cause: error });
  }
  if (answer.error !== null) {
    if (answer.error.status === 401) {
      return "signed_out";
    }
    const detail = answer.error.message || answer.error.statusText || `HTTP ${answer.error.status}`;
    throw new RouteGuardError("session", detail);
  }
  const user = answer.data?.user;
  if (user === undefined || user === null) {
    return "signed_out";
  }
  let status: { completed: boolean };
  try {
    status = await checks.onboardingStatus();
  } catch (error) {
    throw new RouteGuardError("onboarding", errorDetail(error), { cause: error });
  }
  return status.completed === true ? "admitted" : "onboarding";
}

/** The last failed check while the user stays on their screen; null once a check succeeds. */
export interface GuardFailureStore {
  current(): RouteGuardError | null;
  subscribe(listener: () => void): () => void;
}

/**
 * The guard with its memory of the last answer. A failing check for a user who was already
 * let in keeps them where the last answer allowed (and reports the failure so the layout can
 * offer a retry); without such an answer the navigation fails.
 */
export function createRouteGuard(checks: GuardChecks) {
  let lastAdmission: Admission | null = null;
  let failure: RouteGuardError | null = null;
  const listeners = new Set<() => void>();

  function setFailure(next: RouteGuardError | null): void {
    if (next === failure) {
      return;
    }
    failure = next;
    for (const listener of [...listeners]) {
      listener();
    }
  }

  async function decide(pathname: string): Promise<GuardDecision> {
    let admission: Admission;
    try {
      admission = await readAdmission(checks);
    } catch (error) {
      const guardError =
        error instanceof RouteGuardError
          ? error
          : new RouteGuardError("session", errorDetail(error), { cause: error });
      if (lastAdmission === "admitted" || lastAdmission === "onboarding") {
        setFailure(guardError);
        return decideRoute(pathname, lastAdmission);
      }
      throw guardError;
    }
    lastAdmission = admission;
    setFailure(null);
    return decideRoute(pathname, admission);
  }

  const failures: GuardFailureStore = {
    current: () => failure,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };

  return {
    decide,
    failures,
    /** The router's before-load step: lets the navigation through or throws a redirect. */
    async beforeLoad({ location }: { location: { pathname: string } }): Promise<void> {
      const decision = await decide(location.pathname);
      if (decision.kind === "redirect") {
        // eslint-disable-next-line @typescript-eslint/only-throw-error
        throw redirect({ to: decision.to });
      }
    },
  };
}

export type RouteGuard = ReturnType<typeof createRouteGuard>;
