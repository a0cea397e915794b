// Page settings: the service's and the web app's origins and host names.
// Fixed at build time from the environment variables MURMO_SERVICE_ORIGIN and
// MURMO_WEB_APP_ORIGIN (the native build passes its CMake cache values of the
// same names); defaults https://murmo.example and https://app.murmo.example.

declare const __MURMO_SERVICE_ORIGIN__: string;
declare const __MURMO_WEB_APP_ORIGIN__: string;

function fromDefine(read: () => string, fallback: string): string {
  try {
    return read() || fallback;
  } catch {
    return fallback; // not defined (e.g. a tool that skips the Vite config)
  }
}

/** Origin without a trailing slash, so `origin + "/path"` is always well formed. */
export function normaliseOrigin(origin: string): string {
  return origin.replace(/\/+$/, "");
}

/** Host name of an origin ("https://murmo.example:8443" gives "murmo.example"). */
export function hostOf(origin: string): string {
  try {
    return new URL(origin).hostname;
  } catch {
    return origin.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/[:/].*$/, "");
  }
}

export const serviceOrigin = normaliseOrigin(fromDefine(() => __MURMO_SERVICE_ORIGIN__, "https://murmo.example"));
export const serviceHost = hostOf(serviceOrigin);
export const webAppOrigin = normaliseOrigin(fromDefine(() => __MURMO_WEB_APP_ORIGIN__, "https://app.murmo.example"));
export const webAppHost = hostOf(webAppOrigin);
