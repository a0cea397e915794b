// Native commands are reached through lib/ipc.ts only, so each command's
// argument keys are written in one place.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const src = join(__dirname, "..", "src");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("native commands", () => {
  it("are invoked from lib/ipc.ts alone", () => {
    const callers = sources(src)
      .map((path) => relative(src, path))
      .filter((file) => file !== "lib/ipc.ts" && !file.startsWith("shell/"))
      .filter((file) => /\binvoke\s*[<(]/.test(readFileSync(join(src, file), "utf8")));
    expect(callers).toEqual([]);
  });
});
