import { useEffect, useRef, useState } from "react";
import { Mail } from "lucide-react";
import { Alert, Button, Input } from "../ui";
import { usePlatform } from "../platform";
import type { Session } from "../session/session";
import { useSessionStatusStore } from "../session/status";
import { useShellUiStore } from "../stores";
import { startBrowserSignIn, type BrowserProvider } from "./browserSignIn";
import { SESSION_TOKEN_KEY } from "./live";
import { failureText } from "../failures";

type Step = "choice" | "email" | "code" | "browser";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
const RESEND_AFTER_S = 30;
const CODE_LENGTH = 6;

export const normalizeEmail = (typed: string) => typed.trim().toLowerCase();
export const isEmail = (address: string) => EMAIL.test(address);

function codeError(code: string | undefined): string {
  if (code === "OTP_EXPIRED") return "That code has expired. Request a new one.";
  if (code === "TOO_MANY_ATTEMPTS") return "Too many attempts. Request a new code.";
  return "That code is not correct.";
}

const column = "mx-auto my-16 flex w-[min(360px,100%-2rem)] flex-col gap-3";

/** The window's content while signed out: Google, Apple or a code by mail. */
export function SignInScreen({ session }: { session: Session }) {
  const platform = usePlatform();
  const { config } = platform;
  const [step, setStep] = useState<Step>("choice");
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const setNav = useShellUiStore((s) => s.setNav);

  useEffect(() => {
    if (step === "choice") {
      setNav(null);
      return;
    }
    setNav({ canBack: true, canForward: false, back: () => setStep("choice"), forward: () => {} });
    return () => setNav(null);
  }, [step, setNav]);

  const go = (next: Step) => {
    setError(null);
    setStep(next);
  };

  async function browser(provider: BrowserProvider) {
    setError(null);
    try {
      await platform.openExternal(await startBrowserSignIn(config, provider));
      setStep("browser");
    } catch {
      setError("Could not open the browser to sign in");
    }
  }

  async function send() {
    setError(null);
    let answer: Awaited<ReturnType<Session["auth"]["emailOtp"]["sendVerificationOtp"]>> | null | undefined;
    try {
      answer = await session.auth.emailOtp.sendVerificationOtp({ email, type: "sign-in" });
    } catch {
      answer = null;
    }
    if (!answer) return setError("Could not send the code");
    if (answer.error) return setError(failureText(answer.error.message, "Could not send the code", "[sign-in]"));
    setStep("code");
  }

  return (
    <main className={column} data-sign-in>
      <h1 className="m-0 text-center text-2xl font-semibold">Sign in to Zentrova</h1>
      {step === "choice" && (
        <>
          <Button size="lg" onClick={() => void browser("google")}>
            Sign in with Google
          </Button>
          <Button size="lg" onClick={() => void browser("apple")}>
            Sign in with Apple
          </Button>
          <Button size="lg" onClick={() => go("email")}>
            <Mail aria-hidden />
            Sign in with email
          </Button>
          <p className="m-0 flex justify-center gap-3 text-sm">
            <Button variant="link" onClick={() => void platform.openExternal(`${config.webAppOrigin}/terms-and-conditions`)}>
              Terms and Conditions
            </Button>
            <Button variant="link" onClick={() => void platform.openExternal(`${config.webAppOrigin}/privacy-policy`)}>
              Privacy Policy
            </Button>
          </p>
        </>
      )}
      {step === "email" && (
        <form onSubmit={(e) => (e.preventDefault(), void send())} className="flex flex-col gap-3">
          <Input type="email" aria-label="Email" placeholder="you@example.com" autoFocus value={email} className="h-10" onChange={(e) => setEmail(normalizeEmail(e.target.value))} />
          {isEmail(email) && (
            <Button type="submit" variant="primary" size="lg">
              Continue
            </Button>
          )}
        </form>
      )}
      {step === "code" && <CodeStep session={session} email={email} onBack={() => go("email")} onResend={send} setError={setError} />}
      {step === "browser" && (
        <>
          <h2 className="m-0 text-lg font-semibold">Continue in your browser</h2>
          <p className="m-0 text-sm text-muted-foreground">Finish signing in there and this window takes over.</p>
          <Button onClick={() => go("choice")}>Use a different method</Button>
        </>
      )}
      {error && <Alert>{error}</Alert>}
    </main>
  );
}

function CodeStep(props: {
  session: Session;
  email: string;
  onBack(): void;
  onResend(): Promise<void>;
  setError(error: string | null): void;
}) {
  const { session, email, setError } = props;
  const [digits, setDigits] = useState<string[]>(Array(CODE_LENGTH).fill(""));
  const [wait, setWait] = useState(RESEND_AFTER_S);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);

  useEffect(() => {
    if (wait <= 0) return;
    const timer = setTimeout(() => setWait((s) => s - 1), 1_000);
    return () => clearTimeout(timer);
  }, [wait]);

  const fail = (message: string) => {
    setError(message);
    setDigits(Array(CODE_LENGTH).fill(""));
    boxes.current[0]?.focus();
  };

  async function verify(otp: string) {
    setError(null);
    let answer: Awaited<ReturnType<Session["auth"]["signIn"]["emailOtp"]>> | null | undefined;
    try {
      answer = await session.auth.signIn.emailOtp({ email, otp });
    } catch {
      answer = null;
    }
    if (answer?.error) return fail(codeError(answer.error.code));
    const token = answer?.data?.token;
    if (!token) return fail("Sign-in could not be completed.");
    try {
      await session.secrets.set(SESSION_TOKEN_KEY, token);
    } catch {
      return fail("Sign-in could not be completed.");
    }
    useSessionStatusStore.getState().setStatus("signedIn");
  }

  const type = (index: number, value: string) => {
    const digit = value.replace(/\D/g, "").slice(-1);
    const next = digits.map((d, i) => (i === index ? digit : d));
    setDigits(next);
    if (!digit) return;
    if (index < CODE_LENGTH - 1) boxes.current[index + 1]?.focus();
    else if (next.every(Boolean)) void verify(next.join(""));
  };

  return (
    <>
      <p className="m-0 text-sm">
        Sent mail to{" "}
        <Button variant="link" onClick={props.onBack}>
          {email}
        </Button>
      </p>
      <div className="flex gap-2">
        {digits.map((digit, i) => (
          <Input
            key={i}
            ref={(el) => void (boxes.current[i] = el)}
            aria-label={`Digit ${i + 1}`}
            inputMode="numeric"
            maxLength={1}
            size={1}
            value={digit}
            className="h-11 w-10 text-center text-lg tabular-nums"
            onChange={(e) => type(i, e.target.value)}
          />
        ))}
      </div>
      <Button
        disabled={wait > 0}
        onClick={() => {
          setWait(RESEND_AFTER_S);
          void props.onResend();
        }}
      >
        {wait > 0 ? `Resend code in ${wait}s` : "Resend code"}
      </Button>
    </>
  );
}
