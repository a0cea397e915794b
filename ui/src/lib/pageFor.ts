import type { ComponentType } from "preact";

export type PageModules = {
  App: ComponentType;
  Waveform: ComponentType;
  Review: ComponentType;
  Toast: ComponentType;
};

/** The page component of a window label; the main page for any label not known. */
export function pageFor(label: string, pages: PageModules): ComponentType {
  switch (label) {
    case "waveform":
      return pages.Waveform;
    case "review":
      return pages.Review;
    case "toast":
      return pages.Toast;
    default:
      return pages.App;
  }
}
