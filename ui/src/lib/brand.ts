// Colour and font tokens; every page takes its colours and fonts from here.
export const brand = {
  bg: "#0e0e0f",
  bg2: "#141415",
  bg3: "#1b1b1d",
  ink: "#f2ede8",
  ink2: "#d9d2c9",
  muted: "#8a857e",
  line: "#2a2826",
  line2: "#3a3733",
  accent: "#0ea8a0",
  accent2: "#13d3c7",
  warn: "#e4a268",
  fontDisplay: '"DM Serif Display", serif',
  fontBody: '"DM Sans", system-ui, sans-serif',
  fontMono: '"JetBrains Mono", ui-monospace, monospace',
} as const;
