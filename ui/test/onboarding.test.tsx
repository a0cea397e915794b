// Onboarding and sign-in over the fake shell.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "./fake-shell";
import { account } from "./fixtures";
import { OnboardingFlow } from "../src/onboarding/OnboardingFlow";
import { SignInForm } from "../src/onboarding/SignInForm";
import { SignUpForm } from "../src/onboarding/SignUpForm";
import { TwoFactorStep } from "../src/onboarding/TwoFactorStep";
import { webAppHost, webAppOrigin } from "../src/settings";

vi.mock("../src/shell", () => import("./fake-shell"));

beforeEach(() => fake.reset());
afterEach(() => vi.useRealTimers());

const type = (label: string | RegExp, value: string) =>
  fireEvent.input(screen.getByLabelText(label), { target: { value } });

function signInForm() {
  const done = vi.fn();
  const create = vi.fn();
  render(<SignInForm onDone={done} onCreateAccount={create} />);
  return { done, create };
}

describe("SignInForm", () => {
  // The e-mail field itself drops surrounding blanks (HTML value sanitisation);
  // the form adds no change of its own, not even of letter case.
  it("sends the e-mail and password as typed and hands on the account", async () => {
    const a = account();
    fake.reply("login", { kind: "account", account: a });
    const { done } = signInForm();
    expect(screen.getByText("Sign in")).toHaveProperty("disabled", true);
    type("Email", "Ada@Example.COM");
    type("Password", " secret ");
    fireEvent.click(screen.getByText("Sign in"));
    await waitFor(() => expect(done).toHaveBeenCalledWith(a));
    expect(fake.callsOf("login")[0].args).toEqual({ email: "Ada@Example.COM", password: " secret " });
  });

  it("focuses the e-mail field on mount", () => {
    signInForm();
    expect(document.activeElement).toBe(screen.getByLabelText("Email"));
  });

  it.each([
    ["credentials do not match our records", "That email and password don't match. Try again or create an account."],
    // A wrong password as the native side reports it: the 422's text with the service's message.
    [
      "validation failed: These credentials do not match our records.",
      "That email and password don't match. Try again or create an account.",
    ],
    ["network error: timed out", "Can't reach murmo.example. Check your connection and try again."],
    ["rate limited (429)", "rate limited (429)"],
  ])("shows %j as %j", async (failure, shown) => {
    fake.fail("login", failure);
    signInForm();
    type("Email", "a@b.c");
    type("Password", "pw");
    fireEvent.submit(screen.getByLabelText("Email").closest("form")!);
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByText("Sign in")).toHaveProperty("disabled", false);
  });

  it("shows the second-factor step with the typed e-mail and goes back", async () => {
    fake.reply("login", { kind: "two_factor_required", challenge: "ch-1", methods: ["totp"] });
    fake.reply("verify_two_factor", account());
    const { done } = signInForm();
    type("Email", "A@b.c");
    type("Password", "pw");
    fireEvent.click(screen.getByText("Sign in"));
    expect(await screen.findByText("Two-factor check.")).toBeTruthy();
    type("6-digit code", " 123456 ");
    fireEvent.click(screen.getByText("Verify"));
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(fake.callsOf("verify_two_factor")[0].args).toEqual({
      email: "A@b.c",
      challenge: "ch-1",
      method: "totp",
      code: "123456",
    });
  });
});

describe("TwoFactorStep", () => {
  const step = (methods: string[]) => {
    const done = vi.fn();
    const back = vi.fn();
    render(<TwoFactorStep pending={{ email: "a@b.c", challenge: "c", methods }} onDone={done} onBack={back} />);
    return { done, back };
  };
  const pills = () =>
    screen.queryAllByRole("button", { pressed: true }).concat(screen.queryAllByRole("button", { pressed: false }));

  it("offers pills in the reply's order with the first chosen", () => {
    step(["recovery_code", "totp"]);
    expect(screen.getByRole("button", { pressed: true }).textContent).toBe("recovery code");
    expect(screen.getByRole("button", { pressed: false }).textContent).toBe("authenticator");
    expect(screen.getByText("Enter a recovery code.")).toBeTruthy();
    const input = screen.getByLabelText("Recovery code") as HTMLInputElement;
    expect([input.maxLength, input.inputMode]).toEqual([64, "text"]);
  });

  it("switching method clears the code and the error", async () => {
    fake.fail("verify_two_factor", "invalid code");
    step(["recovery_code", "totp"]);
    type("Recovery code", "abc-def");
    fireEvent.click(screen.getByText("Verify"));
    expect(await screen.findByText("That code didn't match. Try again.")).toBeTruthy();
    fireEvent.click(screen.getByText("authenticator"));
    const input = screen.getByLabelText("6-digit code") as HTMLInputElement;
    expect([input.value, input.maxLength, input.inputMode]).toEqual(["", 6, "numeric"]);
    expect(screen.queryByText("That code didn't match. Try again.")).toBeNull();
  });

  it.each([[["totp"]], [[]], [["sms", "totp"]]])("methods %j: the code form without pills", (methods) => {
    step(methods);
    expect(pills()).toHaveLength(0);
    expect(screen.getByText("Enter the 6-digit code from your authenticator app.")).toBeTruthy();
  });

  it("a blank code cannot be submitted", () => {
    step(["totp"]);
    type("6-digit code", "   ");
    expect(screen.getByText("Verify")).toHaveProperty("disabled", true);
    fireEvent.submit(screen.getByLabelText("6-digit code").closest("form")!);
    expect(fake.callsOf("verify_two_factor")).toHaveLength(0);
  });

  it("only unknown methods: the security-key page opens the web app's sign-in", async () => {
    const { back } = step(["webauthn"]);
    expect(screen.getByText("Finish signing in on the web.")).toBeTruthy();
    fireEvent.click(screen.getByText(`Open ${webAppHost}`));
    fireEvent.click(screen.getByText("Back"));
    await waitFor(() => expect(fake.callsOf("shell:opener|open_url")).toHaveLength(1));
    expect(fake.callsOf("shell:opener|open_url")[0].args).toEqual({ url: `${webAppOrigin}/login` });
    expect(back).toHaveBeenCalled();
  });

  it.each([
    ["challenge expired", "That challenge expired — go back and sign in again."],
    ["network unreachable", "Can't reach murmo.example. Check your connection and try again."],
  ])("failure %j", async (failure, shown) => {
    fake.fail("verify_two_factor", failure);
    step(["totp"]);
    type("6-digit code", "000000");
    fireEvent.click(screen.getByText("Verify"));
    expect(await screen.findByText(shown)).toBeTruthy();
  });
});

describe("SignUpForm", () => {
  const form = () => {
    const complete = vi.fn();
    const toSignIn = vi.fn();
    const view = render(<SignUpForm variant="desktop" onComplete={complete} onSwitchToSignIn={toSignIn} />);
    return { complete, toSignIn, submit: () => fireEvent.submit(view.container.querySelector("form")!) };
  };

  it("trims the e-mail and the name but not the password", async () => {
    fake.reply("register", account());
    const { complete, submit } = form();
    type("Name", "  Ada  ");
    type("Email", " ada@example.com ");
    type("Password (min 8)", " pass word ");
    submit();
    await waitFor(() => expect(complete).toHaveBeenCalled());
    expect(fake.callsOf("register")[0].args).toEqual({
      email: "ada@example.com",
      password: " pass word ",
      name: "Ada",
    });
  });

  it("an e-mail already taken offers to sign in; typing clears it", async () => {
    fake.fail("register", "The email_taken rule failed");
    const { submit, toSignIn } = form();
    submit();
    expect(await screen.findByText("That email is already registered.", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByText("Sign in instead?"));
    expect(toSignIn).toHaveBeenCalled();
    type("Email", "other@example.com");
    expect(screen.queryByText("Sign in instead?")).toBeNull();
  });

  it("other failures show unchanged; the password can be shown", async () => {
    fake.fail("register", "password too weak");
    const { submit } = form();
    fireEvent.click(screen.getByText("Show"));
    expect((screen.getByLabelText("Password (min 8)") as HTMLInputElement).type).toBe("text");
    expect(screen.getByText("Hide")).toBeTruthy();
    submit();
    expect(await screen.findByText("password too weak")).toBeTruthy();
  });
});

describe("Google sign-in", () => {
  it("a code parked before the form was shown is exchanged at mount", async () => {
    const a = account();
    fake.reply("peek_pending_oauth_code", "parked-code");
    fake.reply("oauth_exchange", a);
    const { done } = signInForm();
    await waitFor(() => expect(done).toHaveBeenCalledWith(a));
    expect(fake.callsOf("oauth_exchange")[0].args).toEqual({ code: "parked-code" });
  });

  it("opens the browser, shows the panel, and a second callback during an exchange is dropped", async () => {
    fake.reply("oauth_start", {
      authorization_url: "https://accounts.example/auth?x=1",
      flow_id: "f",
      expires_in: 600,
    });
    const exchange = fake.defer("oauth_exchange");
    const { done } = signInForm();
    fireEvent.click(screen.getByText("Continue with Google"));
    expect(await screen.findByText("Continue in your browser")).toBeTruthy();
    expect(fake.callsOf("shell:opener|open_url")[0].args).toEqual({ url: "https://accounts.example/auth?x=1" });
    expect(fake.callsOf("oauth_start")[0].args).toEqual({ provider: "google" });

    act(() => fake.emit("oauth-callback", "code-1"));
    act(() => fake.emit("oauth-callback", "code-2"));
    expect(await screen.findByText("Working…")).toBeTruthy();
    expect(fake.callsOf("oauth_exchange").map((c) => c.args.code)).toEqual(["code-1"]);
    await act(async () => exchange.resolve(account()));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("Cancel returns to the form at once; the running exchange still signs in", async () => {
    fake.reply("oauth_start", { authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 });
    const exchange = fake.defer("oauth_exchange");
    const { done } = signInForm();
    fireEvent.click(screen.getByText("Continue with Google"));
    await screen.findByText("Continue in your browser");
    act(() => fake.emit("oauth-callback", "code-1"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.getByText("Sign in.")).toBeTruthy();
    await act(async () => exchange.resolve(account()));
    expect(done).toHaveBeenCalledTimes(1);
    // The exchange holds the one code the sign-in took; cancelling must not void it.
    expect(fake.callsOf("oauth_cancel")).toEqual([]);
  });

  // Once the page gives the browser sign-in up, the native side must stop
  // waiting: a link opened later would otherwise still sign the user in.
  describe("every way out of the browser tells the native side", () => {
    const inBrowser = async () => {
      fake.reply("oauth_start", { authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 });
      const view = render(<SignInForm onDone={vi.fn()} onCreateAccount={vi.fn()} />);
      fireEvent.click(screen.getByText("Continue with Google"));
      await screen.findByText("Continue in your browser");
      expect(fake.callsOf("oauth_cancel")).toEqual([]);
      return view;
    };
    const ways: [string, () => Promise<void>][] = [
      [
        "Cancel",
        async () => {
          await inBrowser();
          fireEvent.click(screen.getByText("Cancel"));
        },
      ],
      [
        "the form goes away",
        async () => {
          (await inBrowser()).unmount();
        },
      ],
      [
        "the exchange fails",
        async () => {
          fake.fail("oauth_exchange", "flow not_found");
          await inBrowser();
          act(() => fake.emit("oauth-callback", "code-1"));
          await screen.findByText("That sign-in link has expired. Please tap Continue with Google again.");
        },
      ],
      [
        "the browser cannot be opened",
        async () => {
          fake.fail("shell:opener|open_url", "Command shell:opener|open_url not allowed by ACL");
          fake.reply("oauth_start", { authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 });
          signInForm();
          fireEvent.click(screen.getByText("Continue with Google"));
          await screen.findByText("Command shell:opener|open_url not allowed by ACL");
        },
      ],
      [
        "the form went away before the start was answered",
        async () => {
          const start = fake.defer("oauth_start");
          const { unmount } = render(<SignInForm onDone={vi.fn()} onCreateAccount={vi.fn()} />);
          fireEvent.click(screen.getByText("Continue with Google"));
          await waitFor(() => expect(fake.callsOf("oauth_start").length).toBe(1));
          unmount();
          await act(async () =>
            start.resolve({ authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 }),
          );
        },
      ],
    ];
    it.each(ways)("%s", async (_, leave) => {
      await leave();
      await waitFor(() => expect(fake.callsOf("oauth_cancel").length).toBe(1));
      expect(fake.callsOf("oauth_cancel")[0].args).toEqual({});
    });
  });

  it("an oauth-error reason returns to the form with its text", async () => {
    fake.reply("oauth_start", { authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 });
    signInForm();
    fireEvent.click(screen.getByText("Continue with Google"));
    await screen.findByText("Continue in your browser");
    act(() => fake.emit("oauth-error", "access_denied"));
    expect(await screen.findByText("You cancelled Google sign-in. No account changes were made.")).toBeTruthy();
    expect(screen.getByText("Sign in.")).toBeTruthy();
  });

  it("a failed exchange shows the exchange text; a failed start its own text", async () => {
    fake.fail("oauth_exchange", "flow not_found");
    fake.reply("peek_pending_oauth_code", "stale");
    signInForm();
    expect(
      await screen.findByText("That sign-in link has expired. Please tap Continue with Google again."),
    ).toBeTruthy();
    fake.fail("oauth_start", "network error: dns");
    fireEvent.click(screen.getByText("Continue with Google"));
    expect(await screen.findByText("network error: dns")).toBeTruthy();
  });

  it("polls for a parked code every second while in the browser", async () => {
    vi.useFakeTimers();
    fake.reply("oauth_start", { authorization_url: "https://accounts.example/a", flow_id: "f", expires_in: 600 });
    signInForm();
    await act(async () => {
      fireEvent.click(screen.getByText("Continue with Google"));
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const before = fake.callsOf("peek_pending_oauth_code").length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(fake.callsOf("peek_pending_oauth_code").length - before).toBe(3);
    fireEvent.click(screen.getByText("Cancel"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(fake.callsOf("peek_pending_oauth_code").length - before).toBe(3);
  });

  it("after unmount events are ignored and both listeners are removed", async () => {
    const { unmount } = render(<SignInForm onDone={vi.fn()} onCreateAccount={vi.fn()} />);
    await waitFor(() => expect(fake.listenerCount("oauth-callback")).toBe(1));
    unmount();
    await waitFor(() => expect(fake.listenerCount("oauth-callback") + fake.listenerCount("oauth-error")).toBe(0));
  });
});

describe("OnboardingFlow", () => {
  it("walks welcome → login → permissions → hotkey and only then completes", async () => {
    const a = account();
    fake.reply("login", { kind: "account", account: a });
    fake.reply("get_settings", { record_hotkey: "Ctrl+Shift+Semicolon" });
    fake.reply("update_settings", (args: { patch: unknown }) => args.patch);
    const complete = vi.fn();
    render(<OnboardingFlow onComplete={complete} />);
    expect(screen.getByText("welcome")).toBeTruthy();
    fireEvent.click(screen.getByText("Get started"));
    type("Email", "a@b.c");
    type("Password", "pw");
    fireEvent.click(screen.getByText("Sign in"));
    expect(await screen.findByText("One permission.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Start Murmo when my computer starts"));
    fireEvent.click(screen.getByText("Next"));
    expect(await screen.findByText("Your hotkey.")).toBeTruthy();
    expect(await screen.findByText("Ctrl + Shift + ;")).toBeTruthy();
    expect(complete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Finish setup"));
    await waitFor(() => expect(complete).toHaveBeenCalledWith(a));
    expect(fake.callsOf("update_settings").map((c) => c.args.patch)).toEqual([
      { autostart: true },
      { record_hotkey: "Ctrl+Shift+Semicolon" },
    ]);
  });

  it("starts the start-at-login box from the stored setting, so signing in again keeps it on", async () => {
    fake.reply("login", { kind: "account", account: account() });
    fake.reply("get_settings", { record_hotkey: "Ctrl+Shift+Semicolon", autostart: true });
    fake.reply("update_settings", (args: { patch: unknown }) => args.patch);
    render(<OnboardingFlow onComplete={vi.fn()} />);
    fireEvent.click(screen.getByText("Get started"));
    type("Email", "a@b.c");
    type("Password", "pw");
    fireEvent.click(screen.getByText("Sign in"));
    await screen.findByText("One permission.");
    const box = screen.getByLabelText("Start Murmo when my computer starts") as HTMLInputElement;
    await waitFor(() => expect(box.checked).toBe(true));
    fireEvent.click(screen.getByText("Next"));
    await screen.findByText("Your hotkey.");
    expect(fake.callsOf("update_settings").map((c) => c.args.patch)).toEqual([{ autostart: true }]);
  });

  it("says what the chord does: one press starts, the next press stops", async () => {
    fake.reply("login", { kind: "account", account: account() });
    fake.reply("get_settings", { record_hotkey: "Ctrl+Shift+Semicolon" });
    fake.reply("update_settings", (args: { patch: unknown }) => args.patch);
    render(<OnboardingFlow onComplete={vi.fn()} />);
    expect(
      screen.getByText(
        "Dictate anywhere. Press a key, speak, press it again, and your transcript appears in front of you.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByText("Get started"));
    type("Email", "a@b.c");
    type("Password", "pw");
    fireEvent.click(screen.getByText("Sign in"));
    await screen.findByText("One permission.");
    fireEvent.click(screen.getByText("Next"));
    expect(
      await screen.findByText("Press it to record. Press it again to transcribe. Change it any time in settings."),
    ).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Hold|Release/);
  });

  it("a failed save keeps the step and shows nothing", async () => {
    fake.reply("login", { kind: "account", account: account() });
    fake.fail("update_settings", "write settings: permission denied");
    render(<OnboardingFlow onComplete={vi.fn()} />);
    fireEvent.click(screen.getByText("Get started"));
    type("Email", "a@b.c");
    type("Password", "pw");
    fireEvent.click(screen.getByText("Sign in"));
    await screen.findByText("One permission.");
    fireEvent.click(screen.getByText("Next"));
    await waitFor(() => expect(fake.callsOf("update_settings")).toHaveLength(1));
    expect(screen.getByText("One permission.")).toBeTruthy();
    expect(screen.queryByText("write settings: permission denied")).toBeNull();
  });

  it("switches between sign-in and registration", async () => {
    render(<OnboardingFlow onComplete={vi.fn()} />);
    fireEvent.click(screen.getByText("Get started"));
    fireEvent.click(screen.getByText("Create account"));
    expect(screen.getByText("signup")).toBeTruthy();
    fireEvent.click(screen.getByText("Already have an account? Sign in"));
    expect(screen.getByText("Sign in.")).toBeTruthy();
  });
});
