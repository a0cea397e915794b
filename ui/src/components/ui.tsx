// Shared UI primitives. The caller's `style` always comes last.
import type { ComponentChildren, JSX, Ref } from "preact";
import { brand } from "../lib/brand";

type Style = JSX.CSSProperties;

/** Small upper-case mono text: kickers, captions, footers. */
export const monoCaption: Style = {
  fontFamily: brand.fontMono,
  fontSize: 11,
  letterSpacing: "0.2em",
  textTransform: "uppercase",
  color: brand.muted,
};

/** The box of a text field or a choice list. */
export const fieldBase: Style = {
  fontFamily: brand.fontBody,
  fontSize: 14,
  padding: "10px 12px",
  borderRadius: 6,
  border: `1px solid ${brand.line2}`,
  background: brand.bg3,
  color: brand.ink,
  width: "100%",
};

// A chevron in `muted`, for a choice list the page draws itself.
const CHEVRON =
  "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12'%3E" +
  "%3Cpath d='M3 4.5l3 3 3-3' fill='none' stroke='%238a857e' stroke-width='1.5' stroke-linecap='round' stroke-linejoin='round'/%3E%3C/svg%3E\")";

/**
 * The closed control of a choice list (ChoiceList) in the page's colours. The
 * right padding keeps long entries clear of the chevron.
 */
export const selectStyle: Style = {
  ...fieldBase,
  paddingRight: 34,
  backgroundImage: CHEVRON,
  backgroundRepeat: "no-repeat",
  backgroundPosition: "right 12px center",
  backgroundSize: "12px 12px",
  cursor: "pointer",
};

// A tick in the page background's colour, for a checked box.
const TICK =
  "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12'%3E" +
  "%3Cpath d='M2.5 6.2l2.3 2.3 4.7-5' fill='none' stroke='%230e0e0f' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'/%3E%3C/svg%3E\")";

/**
 * A checkbox drawn by the page: the engine's theme would draw a light box
 * (WebKitGTK: a small white bullet) on the dark pages.
 */
export function checkboxStyle(checked: boolean): Style {
  return {
    appearance: "none",
    WebkitAppearance: "none",
    flex: "none",
    width: 18,
    height: 18,
    margin: 0,
    borderRadius: 4,
    border: `1px solid ${checked ? brand.accent : brand.muted}`,
    background: checked ? `${brand.accent} ${TICK} center / 12px 12px no-repeat` : brand.bg3,
    cursor: "pointer",
  };
}

/** The base of every full-window screen. */
export const screenBase: Style = {
  minHeight: "100vh",
  background: brand.bg,
  color: brand.ink,
  fontFamily: brand.fontBody,
};

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";

const VARIANTS: Record<ButtonVariant, Style> = {
  primary: { background: brand.accent, color: brand.bg, borderColor: brand.accent },
  secondary: { background: brand.bg3, color: brand.ink, borderColor: brand.line2 },
  ghost: { background: "transparent", color: brand.ink2, borderColor: "transparent" },
  danger: { background: "transparent", color: brand.warn, borderColor: brand.line2 },
};

type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "style"> & {
  variant?: ButtonVariant;
  disabled?: boolean;
  type?: "button" | "submit" | "reset";
  style?: Style;
};

export function Button({ variant = "primary", style, disabled, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      disabled={disabled}
      style={{
        fontFamily: brand.fontBody,
        fontSize: 14,
        fontWeight: 500,
        padding: "10px 18px",
        borderRadius: 6,
        border: `1px solid ${brand.line2}`,
        transition: "background-color 120ms ease, border-color 120ms ease",
        cursor: disabled ? "not-allowed" : "pointer",
        opacity: disabled ? 0.6 : 1,
        ...VARIANTS[variant],
        ...style,
      }}
    />
  );
}

type InputProps = Omit<JSX.HTMLAttributes<HTMLInputElement>, "style" | "ref"> & {
  style?: Style;
  inputRef?: Ref<HTMLInputElement>;
  [key: string]: unknown;
};

export function TextInput({ style, inputRef, ...rest }: InputProps) {
  return (
    <input
      {...(rest as JSX.HTMLAttributes<HTMLInputElement>)}
      ref={inputRef}
      style={{
        ...fieldBase,
        outline: "none",
        ...style,
      }}
    />
  );
}

export function Kicker({ children, style }: { children?: ComponentChildren; style?: Style }) {
  return (
    <div
      style={{
        ...monoCaption,
        marginBottom: 12,
        ...style,
      }}
    >
      {children}
    </div>
  );
}

export function Section({
  kicker,
  title,
  children,
  style,
}: {
  kicker?: string;
  title?: ComponentChildren;
  children?: ComponentChildren;
  style?: Style;
}) {
  return (
    <section style={{ marginBottom: 28, ...style }}>
      {kicker ? <Kicker>{kicker}</Kicker> : null}
      {title ? (
        <h2 style={{ fontFamily: brand.fontDisplay, fontSize: 22, fontWeight: 400, margin: "0 0 12px" }}>{title}</h2>
      ) : null}
      {children}
    </section>
  );
}

export function FieldLabel({
  children,
  style,
  ...rest
}: Omit<JSX.HTMLAttributes<HTMLLabelElement>, "style"> & { style?: Style; for?: string }) {
  return (
    <label
      {...rest}
      style={{
        display: "block",
        fontFamily: brand.fontBody,
        fontSize: 13,
        color: brand.ink2,
        marginBottom: 6,
        ...style,
      }}
    >
      {children}
    </label>
  );
}

export function ErrorText({ children, style }: { children?: ComponentChildren; style?: Style }) {
  if (children === undefined || children === null || children === false || children === "") return null;
  return (
    <div role="alert" style={{ fontFamily: brand.fontMono, fontSize: 12, color: brand.warn, marginTop: 8, ...style }}>
      {children}
    </div>
  );
}
