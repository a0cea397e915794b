import { brand } from "../lib/brand";

export function LoadingScreen() {
  return (
    <main
      style={{
        minHeight: "100vh",
        background: brand.bg,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontFamily: brand.fontMono,
        fontSize: 11,
        letterSpacing: "0.2em",
        textTransform: "uppercase",
        color: brand.muted,
      }}
    >
      Loading…
    </main>
  );
}
