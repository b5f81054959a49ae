// @vitest-environment node
// The interface's imports run one way: ui and texts → frame → dictation, meetings, island →
// screens → the composition root (main.tsx and its route table). The same graph as
// `npx madge --circular --extensions ts,tsx interface/`, tests left out.

import madge from "madge";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL(".", import.meta.url));

let graph: Awaited<ReturnType<typeof madge>>;

beforeAll(async () => {
  // The TypeScript parser under madge warns about its own deprecated fields on every type import.
  const deprecations = process.noDeprecation;
  process.noDeprecation = true;
  graph = await madge(root, {
    baseDir: root,
    fileExtensions: ["ts", "tsx"],
    // Tests, their support files and the fakes may reach anywhere.
    excludeRegExp: [/\.test\.tsx?$/, /test-support\.tsx?$/, /^tests[\\/]/, /node_modules/, /\.d\.ts$/],
  }).finally(() => {
    process.noDeprecation = deprecations;
  });
}, 120_000);

describe("the interface's imports", () => {
  it("form no circle", () => {
    expect(graph.circular()).toEqual([]);
  });

  const layers: Array<[folder: string, forbidden: string[]]> = [
    ["frame/", ["dictation/", "meetings/", "island/", "screens/", "main.tsx", "routes.tsx"]],
    ["dictation/", ["screens/", "main.tsx", "routes.tsx"]],
    ["meetings/", ["screens/", "main.tsx", "routes.tsx"]],
    ["island/", ["screens/", "main.tsx", "routes.tsx"]],
    ["screens/", ["main.tsx", "routes.tsx"]],
  ];

  it.each(layers)("from %s never reach up to %j", (folder, forbidden) => {
    const upward = Object.entries(graph.obj())
      .filter(([file]) => file.startsWith(folder))
      .flatMap(([file, imports]) => imports.filter((target) => forbidden.some((top) => target.startsWith(top))).map((target) => `${file} → ${target}`));
    expect(upward).toEqual([]);
  });
});
