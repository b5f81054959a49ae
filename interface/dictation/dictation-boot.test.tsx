import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

let userId: string | null = null;
vi.mock("../frame/use-auth.tsx", () => ({
  useAuth: () => ({ session: { data: userId === null ? null : { user: { id: userId } } } }),
}));

const { DictationBoot } = await import("./dictation-boot.tsx");

describe("DictationBoot", () => {
  it("starts for the signed-in user, restarts on a change of user and stops on sign-out", () => {
    const calls: string[] = [];
    const controller = {
      start: async (id: string) => {
        calls.push(`start ${id}`);
      },
      stop: async () => {
        calls.push("stop");
      },
    };
    userId = null;
    const view = render(<DictationBoot controller={controller} />);
    expect(calls).toEqual([]);
    userId = "u1";
    view.rerender(<DictationBoot controller={controller} />);
    userId = "u2";
    view.rerender(<DictationBoot controller={controller} />);
    userId = null;
    view.rerender(<DictationBoot controller={controller} />);
    userId = "u3";
    view.rerender(<DictationBoot controller={controller} />);
    view.unmount();
    expect(calls).toEqual(["start u1", "stop", "start u2", "stop", "start u3", "stop"]);
  });
});
