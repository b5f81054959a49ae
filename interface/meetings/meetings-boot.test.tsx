import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

let userId: string | null = null;
vi.mock("../frame/use-auth.tsx", () => ({
  useAuth: () => ({ session: { data: userId === null ? null : { user: { id: userId } } } }),
}));

const { MeetingsBoot } = await import("./meetings-boot.tsx");
const { createAuthClient } = await import("../frame/auth-client.ts");

describe("MeetingsBoot", () => {
  it("runs one engine per signed-in user and settles a capture before a sign-out", async () => {
    const calls: string[] = [];
    const controller = {
      start: (id: string) => calls.push(`start ${id}`),
      stop: async () => {
        calls.push("stop");
      },
      settleCapture: async () => {
        calls.push("settle");
      },
    };
    userId = null;
    const view = render(<MeetingsBoot controller={controller} />);
    userId = "u1";
    view.rerender(<MeetingsBoot controller={controller} />);
    userId = "u2";
    view.rerender(<MeetingsBoot controller={controller} />);
    const auth = createAuthClient({
      settings: async () => ({ backendUrl: "http://127.0.0.1:9", websiteUrl: "https://orvane.app" }),
      fetch: async () => new Response("{}", { status: 200, headers: { "content-type": "application/json" } }),
    });
    await auth.signOut();
    userId = null;
    view.rerender(<MeetingsBoot controller={controller} />);
    view.unmount();
    await auth.signOut();
    auth.dispose();
    expect(calls).toEqual(["start u1", "stop", "start u2", "settle", "stop"]);
  });
});
