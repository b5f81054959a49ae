import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./confirm-dialog.tsx";
import { installBrowserShims } from "./test-support.ts";

afterEach(cleanup);

beforeAll(installBrowserShims);

function show(props: { pending?: boolean; destructive?: boolean }) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(
    <ConfirmDialog
      open
      title="Quit Orvane?"
      body="Dictation in progress."
      confirmLabel="Quit"
      cancelLabel="Stay"
      onConfirm={onConfirm}
      onCancel={onCancel}
      {...props}
    />,
  );
  return { onConfirm, onCancel };
}

function pressEscape() {
  fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape", code: "Escape" });
}

// The primitive starts listening for outside presses one task after opening.
async function clickOutside() {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const overlay = document.querySelector('[data-slot="dialog-overlay"]');
  expect(overlay).not.toBeNull();
  await userEvent.pointer({ keys: "[MouseLeft]", target: overlay as Element }, { pointerEventsCheck: 0 });
}

describe("ConfirmDialog", () => {
  it("shows title, body and the two buttons in order, cancel first", () => {
    show({ destructive: true });
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.getAttribute("data-slot")).toBe("dialog-content");
    expect(screen.getByText("Quit Orvane?").getAttribute("data-slot")).toBe("dialog-title");
    expect(screen.getByText("Dictation in progress.").getAttribute("data-slot")).toBe("dialog-description");
    const buttons = [...dialog.querySelectorAll('[data-slot="dialog-footer"] button')];
    expect(buttons.map((b) => b.textContent)).toEqual(["Stay", "Quit"]);
  });

  it.each([
    ["Escape", pressEscape],
    ["an outside click", clickOutside],
  ])("calls onCancel on %s when not pending", async (_name, dismiss) => {
    const { onCancel, onConfirm } = show({});
    await dismiss();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
    // The dialog does not close itself: the caller closes it through `open`.
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it.each([
    ["Escape", pressEscape],
    ["an outside click", clickOutside],
  ])("ignores %s while pending", async (_name, dismiss) => {
    const { onCancel } = show({ pending: true });
    await dismiss();
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it("disables both buttons while pending", async () => {
    const { onCancel, onConfirm } = show({ pending: true });
    for (const name of ["Stay", "Quit"]) {
      const button = screen.getByRole("button", { name }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      await userEvent.click(button, { pointerEventsCheck: 0 });
    }
    expect(onCancel).not.toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("calls onConfirm and onCancel from the buttons", async () => {
    const { onCancel, onConfirm } = show({});
    await userEvent.click(screen.getByRole("button", { name: "Quit" }));
    await userEvent.click(screen.getByRole("button", { name: "Stay" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
