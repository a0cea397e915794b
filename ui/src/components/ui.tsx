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
    <div
      role="alert"
      style={{ fontFamily: brand.fontMono, fontSize: 12, color: brand.warn, marginTop: 8, ...style }}
    >
      {children}
    </div>
  );
}
