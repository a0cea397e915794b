import { brand } from "../lib/brand";
import { monoCaption } from "./ui";

export function LoadingScreen() {
  return (
    <main
      style={{
        minHeight: "100vh",
        background: brand.bg,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        ...monoCaption,
      }}
    >
      Loading…
    </main>
  );
}
