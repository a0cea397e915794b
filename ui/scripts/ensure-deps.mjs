// `npm test` on a fresh clone: install the locked packages first when the
// native build has not done so already.
import { existsSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
if (!existsSync(resolve(ui, "node_modules", ".package-lock.json"))) {
  console.log("ui: node_modules missing, running npm ci");
  const result = spawnSync("npm", ["ci", "--no-audit", "--no-fund"], { cwd: ui, stdio: "inherit" });
  process.exit(result.status ?? 1);
}
