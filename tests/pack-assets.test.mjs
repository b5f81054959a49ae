// Tests of scripts/pack-assets.mjs: run with `node --test tests/pack-assets.test.mjs`.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

import { inlineScripts } from "../scripts/pack-assets.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const packer = path.join(repo, "scripts", "pack-assets.mjs");

const INLINE_A = "\n      window.__boot = 1;\n    ";
const INLINE_B = "console.log('é </scr' + 'ipt>')";

// path -> content; every MIME type of the table appears once.
const FIXTURE = {
  "index.html": [
    "<!doctype html>\r\n<html><head>",
    `<script type="module" crossorigin src="/assets/index.js"></script>`,
    `<script>${INLINE_A.replaceAll("\n", "\r\n")}</script>`,
    "<!-- <script>commented()</script> -->",
    `<SCRIPT data-x='a > b'>${INLINE_B}</SCRIPT >`,
    `<script src=/assets/island.js defer></script>`,
    "</head><body><div id=\"root\"></div></body></html>",
  ].join("\n"),
  "island.html": `<!doctype html><html><head><script>${INLINE_B}</script></head><body></body></html>`,
  "assets/index.js": "console.log('main');\n",
  "assets/island.mjs": "export {};\n",
  "assets/style.css": "body { color: red }\n",
  "assets/data.json": "{}",
  "assets/logo.svg": "<svg/>",
  "assets/a.png": Buffer.from([0x89, 0x50, 0x4e, 0x47]),
  "assets/b.jpg": Buffer.from([0xff, 0xd8]),
  "assets/c.webp": "RIFF",
  "favicon.ico": Buffer.from([0, 0, 1, 0]),
  "fonts/Inter.woff2": Buffer.from("wOF2"),
  "fonts/Inter.woff": Buffer.from("wOFF"),
  "fonts/Inter.TTF": Buffer.from([0, 1, 0, 0]),
  "sounds/start.wav": Buffer.alloc(5000, 7),
  "sounds/stop.mp3": Buffer.from("ID3"),
  "notes.txt": "hello",
  "engine.wasm": Buffer.from([0, 0x61, 0x73, 0x6d]),
  "unknown.bin": Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  "empty": Buffer.alloc(0),
};

const EXPECTED_MIME = {
  "/index.html": "text/html; charset=utf-8",
  "/assets/index.js": "text/javascript; charset=utf-8",
  "/assets/island.mjs": "text/javascript; charset=utf-8",
  "/assets/style.css": "text/css; charset=utf-8",
  "/assets/data.json": "application/json",
  "/assets/logo.svg": "image/svg+xml",
  "/assets/a.png": "image/png",
  "/assets/b.jpg": "image/jpeg",
  "/assets/c.webp": "image/webp",
  "/favicon.ico": "image/x-icon",
  "/fonts/Inter.woff2": "font/woff2",
  "/fonts/Inter.woff": "font/woff",
  "/fonts/Inter.TTF": "font/ttf",
  "/sounds/start.wav": "audio/wav",
  "/sounds/stop.mp3": "audio/mpeg",
  "/notes.txt": "text/plain; charset=utf-8",
  "/engine.wasm": "application/wasm",
  "/unknown.bin": "application/octet-stream",
  "/empty": "application/octet-stream",
};

function sha256Source(text) {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

function writeTree(dir, files) {
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), content);
  }
}

function runPacker(...args) {
  return spawnSync(process.execPath, [packer, ...args], { encoding: "utf8" });
}

// The entries of the generated C++ as [path, mime, symbol index, size].
function parseCpp(cpp) {
  const re = /\{"((?:[^"\\]|\\.)*)", "([^"]*)",\s*blob\(orvane_asset_(\d+)_start, orvane_asset_\d+_end\), (\d+)\}/g;
  return [...cpp.matchAll(re)].map((m) => [m[1], m[2], Number(m[3]), Number(m[4])]);
}

function parseHashes(cpp) {
  const body = /embedded_script_hashes\(\) \{[^]*?\{\{([^]*?)\}\};/.exec(cpp)[1];
  return [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

let work;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "pack-assets-"));
});
after(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

describe("packing a dist directory", () => {
  let dist;
  let out;
  let cpp;
  let entries;

  before(() => {
    dist = path.join(work, "dist");
    out = path.join(work, "out");
    writeTree(dist, FIXTURE);
    const run = runPacker(dist, out);
    assert.equal(run.status, 0, run.stderr);
    cpp = fs.readFileSync(path.join(out, "interface_assets.cpp"), "utf8");
    entries = parseCpp(cpp);
  });

  it("lists every file once, sorted by path, with its MIME type and size", () => {
    const paths = entries.map((e) => e[0]);
    const expectedPaths = Object.keys(FIXTURE)
      .map((rel) => `/${rel}`)
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(paths, expectedPaths);
    for (const [p, mime, , size] of entries) {
      assert.equal(mime, EXPECTED_MIME[p] ?? "text/html; charset=utf-8", p);
      assert.equal(size, Buffer.from(FIXTURE[p.slice(1)]).length, p);
    }
    assert.match(cpp, /#include "shell\/assets\.h"/);
    assert.match(cpp, /extern "C" \{/);
  });

  it("stores blobs that decompress back to the original files", () => {
    for (const [p, , n] of entries) {
      const blob = fs.readFileSync(path.join(out, "blobs", `${n}.br`));
      assert.deepEqual(zlib.brotliDecompressSync(blob), Buffer.from(FIXTURE[p.slice(1)]), p);
    }
    assert.equal(fs.readdirSync(path.join(out, "blobs")).length, entries.length);
  });

  it("pulls each blob into .rodata with a global start and end symbol", () => {
    const asm = fs.readFileSync(path.join(out, "interface_assets.S"), "utf8");
    assert.match(asm, /^\t\.section \.rodata/m);
    assert.match(asm, /^\t\.section \.note\.GNU-stack,"",@progbits$/m);
    for (const [, , n] of entries) {
      assert.match(asm, new RegExp(`\\.balign 16\\n\\t\\.global orvane_asset_${n}_start\\n`));
      assert.ok(asm.includes(`.incbin "${path.join(out, "blobs", `${n}.br`)}"`));
      assert.ok(asm.includes(`.global orvane_asset_${n}_end\n`));
    }
  });

  it("hashes each distinct inline script, sorted, with line breaks as the browser sees them", () => {
    const expected = [sha256Source(INLINE_A), sha256Source(INLINE_B)].sort();
    assert.deepEqual(parseHashes(cpp), expected);
  });
});

describe("finding inline scripts", () => {
  const cases = [
    ["no scripts", "<p>hi</p>", []],
    ["external only", '<script type="module" src="/a.js"></script>', []],
    ["bare src attribute", "<script src></script><script>x</script>", ["x"]],
    ["data-src is not src", '<script data-src="/a.js">y</script>', ["y"]],
    ["quoted > in an attribute", '<script title="a>b">z</script>', ["z"]],
    ["upper case and spaced end tag", "<SCRIPT>w</SCRIPT >", ["w"]],
    ["inside a comment", "<!-- <script>no</script> --><script>yes</script>", ["yes"]],
    ["scripted element names", "<scripts>no</scripts><noscript>no</noscript>", []],
    ["CR LF becomes LF", "<script>a\r\nb\rc</script>", ["a\nb\nc"]],
    ["empty inline script", "<script></script>", [""]],
  ];
  for (const [name, html, expected] of cases) {
    it(name, () => assert.deepEqual(inlineScripts(html), expected));
  }
});

describe("refusing an incomplete build", () => {
  const cases = [
    ["a missing dist directory", (d) => fs.rmSync(d, { recursive: true }), /interface build output not found: /],
    ["a dist path that is a file", (d) => { fs.rmSync(d, { recursive: true }); fs.writeFileSync(d, ""); }, /not a directory: /],
    ["a missing index.html", (d) => fs.rmSync(path.join(d, "index.html")), /index\.html missing from /],
    ["a missing island.html", (d) => fs.rmSync(path.join(d, "island.html")), /island\.html missing from /],
  ];
  for (const [name, spoil, message] of cases) {
    it(`fails on ${name} and writes nothing`, () => {
      const dist = fs.mkdtempSync(path.join(work, "bad-"));
      writeTree(dist, { "index.html": "<html></html>", "island.html": "<html></html>" });
      spoil(dist);
      const out = path.join(dist + "-out");
      const run = runPacker(dist, out);
      assert.equal(run.status, 1);
      assert.match(run.stderr, /^pack-assets: /);
      assert.match(run.stderr, message);
      assert.equal(fs.existsSync(out), false);
    });
  }

  it("prints its usage without two arguments", () => {
    const run = runPacker(path.join(work, "only-one"));
    assert.equal(run.status, 2);
    assert.match(run.stderr, /^usage: node scripts\/pack-assets\.mjs <distDir> <outDir>/);
  });
});

describe("rewriting outputs", () => {
  const OLD = new Date("2001-01-01T00:00:00Z");

  function ageAll(dir) {
    for (const entry of fs.readdirSync(dir, { recursive: true })) fs.utimesSync(path.join(dir, entry), OLD, OLD);
  }
  function touched(dir) {
    return fs
      .readdirSync(dir, { recursive: true })
      .filter((entry) => fs.statSync(path.join(dir, entry)).isFile())
      .filter((entry) => fs.statSync(path.join(dir, entry)).mtimeMs !== OLD.getTime())
      .sort();
  }

  it("leaves unchanged outputs alone, rewrites changed ones and removes stale blobs", () => {
    const dist = path.join(work, "incremental");
    const out = path.join(work, "incremental-out");
    writeTree(dist, { "index.html": "<p>1</p>", "island.html": "<p>2</p>", "z.js": "1" });
    assert.equal(runPacker(dist, out).status, 0);

    ageAll(out);
    assert.equal(runPacker(dist, out).status, 0);
    assert.deepEqual(touched(out), []);

    // Same size, new bytes: only the blob and the assembly file (which carries
    // the blob digests) change.
    fs.writeFileSync(path.join(dist, "z.js"), "2");
    ageAll(out);
    assert.equal(runPacker(dist, out).status, 0);
    assert.deepEqual(touched(out), [path.join("blobs", "2.br"), "interface_assets.S"]);

    fs.rmSync(path.join(dist, "z.js"));
    ageAll(out);
    assert.equal(runPacker(dist, out).status, 0);
    assert.deepEqual(fs.readdirSync(path.join(out, "blobs")).sort(), ["0.br", "1.br"]);
    assert.deepEqual(touched(out), ["interface_assets.S", "interface_assets.cpp"]);
  });
});

// Proves the generated sources compile against src/shell/assets.h and that the
// blob symbols link: a small program decompresses every entry with libbrotlidec
// and compares it with the file it came from.
function haveToolchain() {
  try {
    execFileSync("g++", ["--version"], { stdio: "ignore" });
    execFileSync("pkg-config", ["--exists", "libbrotlidec"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const CHECK_MAIN = String.raw`
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto assets = orvane::shell::embedded_assets();
    for (const auto& asset : assets) {
        std::string plain(asset.size, '\0');
        std::size_t plain_size = plain.size();
        const auto result = BrotliDecoderDecompress(
            asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &plain_size,
            reinterpret_cast<std::uint8_t*>(plain.data()));
        std::ifstream in(std::string(argv[1]) + std::string(asset.path), std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && plain_size == asset.size && plain == original;
        std::printf("%s %.*s %.*s\n", ok ? "ok" : "BAD", static_cast<int>(asset.path.size()), asset.path.data(),
                    static_cast<int>(asset.mime.size()), asset.mime.data());
    }
    for (const auto hash : orvane::shell::embedded_script_hashes()) {
        std::printf("hash %.*s\n", static_cast<int>(hash.size()), hash.data());
    }
    return 0;
}
`;

describe("linking the generated sources", { skip: !haveToolchain() && "g++ or libbrotlidec not available" }, () => {
  const cases = [
    ["the fixture with inline scripts", FIXTURE],
    ["a build without inline scripts", { "index.html": "<p>main</p>", "island.html": "<p>island</p>" }],
    ["names that need escaping", { "index.html": "x", "island.html": "y", 'we"ird\\ é ?/a.css': "z" }],
  ];
  for (const [name, files] of cases) {
    it(`compiles, links and decompresses ${name}`, () => {
      const dir = fs.mkdtempSync(path.join(work, "link-"));
      const dist = path.join(dir, "dist");
      const out = path.join(dir, "out dir");
      writeTree(dist, files);
      const run = runPacker(dist, out);
      assert.equal(run.status, 0, run.stderr);

      fs.writeFileSync(path.join(dir, "check.cpp"), CHECK_MAIN);
      const flags = execFileSync("pkg-config", ["--cflags", "--libs", "libbrotlidec"], { encoding: "utf8" })
        .trim()
        .split(/\s+/)
        .filter(Boolean);
      const exe = path.join(dir, "check");
      execFileSync(
        "g++",
        [
          "-std=c++20", "-Wall", "-Wextra", "-Werror", "-pie", "-fPIE",
          `-I${path.join(repo, "src")}`,
          path.join(dir, "check.cpp"),
          path.join(out, "interface_assets.cpp"),
          path.join(out, "interface_assets.S"),
          "-o", exe,
          ...flags,
        ],
        { stdio: ["ignore", "inherit", "inherit"] },
      );
      const lines = execFileSync(exe, [dist], { encoding: "utf8" }).trim().split("\n");
      const cpp = fs.readFileSync(path.join(out, "interface_assets.cpp"), "utf8");
      const expected = [
        ...Object.keys(files)
          .map((rel) => `/${rel}`)
          .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
          .map((p) => `ok ${p} ${EXPECTED_MIME[p] ?? (p.endsWith(".html") ? "text/html; charset=utf-8" : "text/css; charset=utf-8")}`),
        ...parseHashes(cpp).map((h) => `hash ${h}`),
      ];
      assert.deepEqual(lines, expected);

      const noExecStack = execFileSync("readelf", ["-lW", exe], { encoding: "utf8" });
      assert.doesNotMatch(noExecStack, /GNU_STACK.*RWE/);
    });
  }
});
