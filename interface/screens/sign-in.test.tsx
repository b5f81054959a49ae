// The sign-in and sign-up screen against the loopback fake back-end through the shell's HTTP
// service: both modes, the back-end's failure texts, the field rules and the reset request.

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { accountClientAt, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import type { AuthClient } from "../frame/auth-client.ts";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../frame/i18n.tsx";
import { useAuth } from "../frame/use-auth.tsx";
import { installBrowserShims } from "../ui/test-support.ts";
import { SignInScreen } from "./sign-in.tsx";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let backend: FakeBackend;
let client: AuthClient;

beforeEach(() => {
  backend = fake();
  client = accountClientAt(backend.url);
});

afterEach(() => {
  cleanup();
  client.dispose();
  FakeHost.uninstall();
  localStorage.clear();
});

function Screen() {
  return <SignInScreen auth={useAuth(client)} />;
}

async function show() {
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <Screen />
      </I18nProvider>,
    );
  });
}

const userId = () => client.session.getSnapshot().data?.user.id ?? null;
const email = () => screen.getByPlaceholderText("email");
const password = () => screen.getByPlaceholderText("password");
const authRequests = async () => (await backend.requests()).filter((r) => r.path.startsWith("/api/auth/sign-"));

async function fill(address: string, secret: string) {
  await userEvent.type(email(), address);
  await userEvent.type(password(), secret);
}

it("opens in sign-up mode; the forgotten-password link appears only in sign-in mode", async () => {
  await show();
  expect(screen.getByRole("button", { name: "Create account" })).toBeTruthy();
  expect(screen.queryByText("Forgot your password?")).toBeNull();
  expect(password().getAttribute("autocomplete")).toBe("new-password");
  await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
  expect(screen.getByText("Forgot your password?")).toBeTruthy();
  expect(password().getAttribute("autocomplete")).toBe("current-password");
});

it("signs up a new address and the session then holds the new user", async () => {
  await show();
  await fill("new@example.test", "a long enough secret");
  await userEvent.click(screen.getByRole("button", { name: "Create account" }));
  await waitFor(() => expect(userId()).not.toBeNull());
  expect(client.session.getSnapshot().data?.user.email).toBe("new@example.test");
});

it("signs in an existing user", async () => {
  await show();
  await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
  await fill("ada@example.test", "correct horse battery");
  await userEvent.click(screen.getAllByRole("button", { name: "Sign in" }).at(-1) as HTMLElement);
  await waitFor(() => expect(userId()).toBe("user-ada"));
});

it("a wrong password shows the back-end's message and keeps the fields", async () => {
  await show();
  await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
  await fill("ada@example.test", "wrong password!");
  const submit = screen.getAllByRole("button", { name: "Sign in" }).at(-1) as HTMLButtonElement;
  await userEvent.click(submit);
  await screen.findByText("Invalid email or password");
  expect((email() as HTMLInputElement).value).toBe("ada@example.test");
  expect(submit.disabled).toBe(false);
  expect(userId()).toBeNull();

  // A trip to the reset view and back keeps the failure in sight.
  await userEvent.click(screen.getByText("Forgot your password?"));
  await userEvent.click(screen.getByRole("button", { name: "← Back to sign in" }));
  expect(screen.getByText("Invalid email or password")).toBeTruthy();
});

it("a request that gets no answer shows the generic failure", async () => {
  await backend.fault({ path: "/api/auth/sign-up/email", close: true });
  await show();
  await fill("new@example.test", "a long enough secret");
  await userEvent.click(screen.getByRole("button", { name: "Create account" }));
  await screen.findByText("auth failed");
});

it("a 7-character password cannot be submitted and sends nothing", async () => {
  await show();
  await fill("new@example.test", "1234567");
  await userEvent.click(screen.getByRole("button", { name: "Create account" }));
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(await authRequests()).toEqual([]);
});

it("while the request is in flight the button shows … and ignores clicks", async () => {
  await backend.fault({ path: "/api/auth/sign-up/email", delayMs: 300 });
  await show();
  await fill("slow@example.test", "a long enough secret");
  await userEvent.click(screen.getByRole("button", { name: "Create account" }));
  const busy = await screen.findByRole("button", { name: "…" });
  expect((busy as HTMLButtonElement).disabled).toBe(true);
  await userEvent.click(busy);
  await waitFor(() => expect(userId()).not.toBeNull());
  expect(await authRequests()).toHaveLength(1);
});

it("the reset view edits the same address and always reports the generic success", async () => {
  await backend.fault({ path: "/api/auth/request-password-reset", status: 500 });
  await show();
  await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
  await userEvent.type(email(), "ada@");
  await userEvent.click(screen.getByText("Forgot your password?"));
  expect(screen.getByText("Recover your account")).toBeTruthy();
  expect(document.activeElement).toBe(email());
  await userEvent.type(email(), "example.test");
  await userEvent.click(screen.getByRole("button", { name: "Send reset link" }));
  await screen.findByText("If an account exists, an email has been sent.");
  await userEvent.click(screen.getByRole("button", { name: "← Back to sign in" }));
  expect((email() as HTMLInputElement).value).toBe("ada@example.test");
  expect(screen.getByText("Forgot your password?")).toBeTruthy();
});

it("reads in French when French is the chosen language", async () => {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, "fr");
  await show();
  expect(screen.getByText("Bienvenue sur Orvane")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Créer un compte" })).toBeTruthy();
});

describe("a failed answer that is not the back-end's", () => {
  // A scripted server stands where the back-end should be, as a proxy in front of it does.
  let server: Server | null = null;
  let answer: { status: number; type: string | null; body: string };

  async function scriptedServer(): Promise<string> {
    server = createServer((request, response) => {
      request.resume();
      request.on("end", () => {
        response.writeHead(answer.status, answer.type === null ? {} : { "content-type": answer.type });
        response.end(answer.body);
      });
    });
    await new Promise<void>((resolve) => server?.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  }

  afterEach(async () => {
    await new Promise((resolve) => server?.close(resolve));
    server = null;
  });

  const PROXY_PAGE =
    "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body></html>";

  it.each([
    { name: "a proxy's HTML 502", status: 502, type: "text/html", body: PROXY_PAGE, shown: "auth failed" },
    { name: "a plain-text 500", status: 500, type: "text/plain", body: "upstream connect error", shown: "auth failed" },
    { name: "an empty 503", status: 503, type: null, body: "", shown: "auth failed" },
    { name: "JSON without a message", status: 500, type: "application/json", body: '{"code":"INTERNAL"}', shown: "auth failed" },
    { name: "JSON whose message is not a text", status: 400, type: "application/json", body: '{"message":42}', shown: "auth failed" },
    {
      name: "the back-end's JSON 401",
      status: 401,
      type: "application/json",
      body: '{"code":"INVALID_EMAIL_OR_PASSWORD","message":"Invalid email or password"}',
      shown: "Invalid email or password",
    },
  ])("$name shows $shown under the button", async ({ status, type, body, shown }) => {
    answer = { status, type, body };
    const url = await scriptedServer();
    client.dispose();
    client = accountClientAt(url);
    await show();
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await fill("ada@example.test", "correct horse battery");
    await userEvent.click(screen.getAllByRole("button", { name: "Sign in" }).at(-1) as HTMLElement);
    const failure = await screen.findByText(shown);
    expect(failure.tagName).toBe("P");
    expect(document.body.textContent).not.toContain("Bad Gateway");
    expect(document.body.textContent).not.toContain("upstream");
  });
});
