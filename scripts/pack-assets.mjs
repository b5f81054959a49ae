#!/usr/bin/env node
// Packs the built interface (the Vite output) into the executable.
//
//   node scripts/pack-assets.mjs <distDir> <outDir>
//
// Writes
//   <outDir>/blobs/<n>.br          every file of <distDir>, Brotli-compressed
//   <outDir>/interface_assets.S    pulls the blobs into .rodata with .incbin
//   <outDir>/interface_assets.cpp  defines orvane::shell::embedded_assets() and
//                                  embedded_script_hashes() (see src/shell/assets.h)
//
// A file is only rewritten when its content changes, so the native build does
// not recompile needlessly. The assembly file lists a digest of every blob, so
// it changes (and is reassembled) whenever any blob does.

import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const REQUIRED_PAGES = ["index.html", "island.html"];

const MIME_TYPES = new Map([
  ["html", "text/html; charset=utf-8"],
  ["js", "text/javascript; charset=utf-8"],
  ["mjs", "text/javascript; charset=utf-8"],
  ["css", "text/css; charset=utf-8"],
  ["json", "application/json"],
  ["svg", "image/svg+xml"],
  ["png", "image/png"],
  ["jpg", "image/jpeg"],
  ["jpeg", "image/jpeg"],
  ["webp", "image/webp"],
  ["ico", "image/x-icon"],
  ["woff2", "font/woff2"],
  ["woff", "font/woff"],
  ["ttf", "font/ttf"],
  ["wav", "audio/wav"],
  ["mp3", "audio/mpeg"],
  ["txt", "text/plain; charset=utf-8"],
  ["wasm", "application/wasm"],
]);
const DEFAULT_MIME = "application/octet-stream";

class PackError extends Error {}

function mimeFor(file) {
  const ext = path.extname(file).slice(1).toLowerCase();
  return MIME_TYPES.get(ext) ?? DEFAULT_MIME;
}

// Every regular file under dir, as paths relative to dir with forward slashes.
function listFiles(dir, prefix = "") {
  const files = [];
  for (const entry of fs.readdirSync(path.join(dir, prefix), { withFileTypes: true })) {
    const rel = prefix === "" ? entry.name : `${prefix}/${entry.name}`;
    const stat = fs.statSync(path.join(dir, rel));
    if (stat.isDirectory()) {
      files.push(...listFiles(dir, rel));
    } else if (stat.isFile()) {
      files.push(rel);
    } else {
      throw new PackError(`not a regular file: ${path.join(dir, rel)}`);
    }
  }
  return files;
}

function compress(bytes) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// Skips over a start tag's attributes; returns the attribute names and the
// index just after the closing ">", or null when the tag is not closed.
function readStartTag(html, from) {
  const names = [];
  let i = from;
  for (;;) {
    while (i < html.length && /[\s/]/.test(html[i])) i += 1;
    if (i >= html.length) return null;
    if (html[i] === ">") return { names, end: i + 1 };
    const nameStart = i;
    while (i < html.length && !/[\s/>=]/.test(html[i])) i += 1;
    names.push(html.slice(nameStart, i).toLowerCase());
    while (i < html.length && /\s/.test(html[i])) i += 1;
    if (html[i] !== "=") continue;
    i += 1;
    while (i < html.length && /\s/.test(html[i])) i += 1;
    const quote = html[i];
    if (quote === '"' || quote === "'") {
      const close = html.indexOf(quote, i + 1);
      if (close < 0) return null;
      i = close + 1;
    } else {
      while (i < html.length && !/[\s>]/.test(html[i])) i += 1;
    }
  }
}

// The text of every <script> element without a src attribute, as the browser
// sees it (line breaks normalised to "\n" like the HTML parser does).
export function inlineScripts(html) {
  const text = html.replace(/\r\n?/g, "\n");
  const scripts = [];
  const tag = /<!--|<script(?=[\s/>])/gi;
  let match;
  while ((match = tag.exec(text)) !== null) {
    if (match[0] === "<!--") {
      const close = text.indexOf("-->", match.index + 4);
      if (close < 0) break;
      tag.lastIndex = close + 3;
      continue;
    }
    const start = readStartTag(text, match.index + match[0].length);
    if (start === null) break;
    const closeTag = /<\/script[\s/>]/gi;
    closeTag.lastIndex = start.end;
    const close = closeTag.exec(text);
    const contentEnd = close === null ? text.length : close.index;
    if (!start.names.includes("src")) scripts.push(text.slice(start.end, contentEnd));
    tag.lastIndex = contentEnd;
  }
  return scripts;
}

export function scriptHash(source) {
  return `'sha256-${createHash("sha256").update(source, "utf8").digest("base64")}'`;
}

// A C++ string literal for arbitrary UTF-8 text.
function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    if (byte === 0x22 || byte === 0x5c) out += `\\${String.fromCharCode(byte)}`;
    else if (byte >= 0x20 && byte < 0x7f && byte !== 0x3f) out += String.fromCharCode(byte);
    else out += `\\${byte.toString(8).padStart(3, "0")}`;
  }
  return `${out}"`;
}

// A GNU assembler string for a file name.
function asmString(text) {
  if (/[\n\r\0]/.test(text)) throw new PackError(`unusable output path: ${JSON.stringify(text)}`);
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

function writeIfChanged(file, content) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
  try {
    if (fs.readFileSync(file).equals(bytes)) return false;
  } catch (err) {
    if (err.code !== "ENOENT") throw err;
  }
  const temp = `${file}.tmp-${process.pid}`;
  fs.writeFileSync(temp, bytes);
  fs.renameSync(temp, file);
  return true;
}

function collect(distDir) {
  let stat;
  try {
    stat = fs.statSync(distDir);
  } catch {
    throw new PackError(`interface build output not found: ${distDir} (run the interface build first)`);
  }
  if (!stat.isDirectory()) throw new PackError(`not a directory: ${distDir}`);
  for (const page of REQUIRED_PAGES) {
    if (!fs.existsSync(path.join(distDir, page))) {
      throw new PackError(`${page} missing from ${distDir} (the interface build is incomplete)`);
    }
  }

  const entries = listFiles(distDir).map((rel) => {
    const bytes = fs.readFileSync(path.join(distDir, rel));
    return { rel, path: `/${rel}`, mime: mimeFor(rel), bytes, brotli: compress(bytes) };
  });
  // Byte order of the UTF-8 paths, the order a std::string_view comparison sees.
  entries.sort((a, b) => Buffer.compare(Buffer.from(a.path, "utf8"), Buffer.from(b.path, "utf8")));

  const hashes = new Set();
  for (const entry of entries) {
    if (mimeFor(entry.rel) !== MIME_TYPES.get("html")) continue;
    for (const script of inlineScripts(entry.bytes.toString("utf8"))) hashes.add(scriptHash(script));
  }
  return { entries, hashes: [...hashes].sort() };
}

function assemblySource(entries, blobDir) {
  const lines = [
    "/* Generated by scripts/pack-assets.mjs. Do not edit. */",
    "",
    '\t.section .rodata,"a",@progbits',
  ];
  entries.forEach((entry, n) => {
    const digest = createHash("sha256").update(entry.brotli).digest("hex");
    lines.push(
      "",
      `/* ${n}: ${JSON.stringify(entry.path).replaceAll("*/", "*\\/")}, blob sha256 ${digest} */`,
      "\t.balign 16",
      `\t.global orvane_asset_${n}_start`,
      `\t.type orvane_asset_${n}_start, @object`,
      `orvane_asset_${n}_start:`,
      `\t.incbin ${asmString(path.join(blobDir, `${n}.br`))}`,
      `\t.global orvane_asset_${n}_end`,
      `orvane_asset_${n}_end:`,
      `\t.size orvane_asset_${n}_start, orvane_asset_${n}_end - orvane_asset_${n}_start`,
    );
  });
  lines.push("", '\t.section .note.GNU-stack,"",@progbits', "");
  return lines.join("\n");
}

function cppSource(entries, hashes) {
  const lines = [
    "// Generated by scripts/pack-assets.mjs. Do not edit.",
    "",
    '#include "shell/assets.h"',
    "",
    "#include <array>",
    "#include <cstddef>",
    "#include <span>",
    "#include <string_view>",
    "",
    'extern "C" {',
  ];
  entries.forEach((_, n) => {
    lines.push(`extern const char orvane_asset_${n}_start[];`, `extern const char orvane_asset_${n}_end[];`);
  });
  lines.push(
    "}",
    "",
    "namespace orvane::shell {",
    "",
    "namespace {",
    "",
    "std::string_view blob(const char* start, const char* end) {",
    "    return {start, static_cast<std::size_t>(end - start)};",
    "}",
    "",
    "}  // namespace",
    "",
    "std::span<const EmbeddedAsset> embedded_assets() {",
    `    static const std::array<EmbeddedAsset, ${entries.length}> assets{{`,
  );
  entries.forEach((entry, n) => {
    lines.push(
      `        {${cppString(entry.path)}, ${cppString(entry.mime)},`,
      `         blob(orvane_asset_${n}_start, orvane_asset_${n}_end), ${entry.bytes.length}},`,
    );
  });
  lines.push(
    "    }};",
    "    return assets;",
    "}",
    "",
    "std::span<const std::string_view> embedded_script_hashes() {",
    `    static constexpr std::array<std::string_view, ${hashes.length}> hashes{{`,
    ...hashes.map((hash) => `        ${cppString(hash)},`),
    "    }};",
    "    return hashes;",
    "}",
    "",
    "}  // namespace orvane::shell",
    "",
  );
  return lines.join("\n");
}

export function pack(distDir, outDir) {
  const { entries, hashes } = collect(path.resolve(distDir));
  const out = path.resolve(outDir);
  const blobDir = path.join(out, "blobs");
  fs.mkdirSync(blobDir, { recursive: true });

  const changed = [];
  const note = (file, content) => {
    if (writeIfChanged(file, content)) changed.push(file);
  };
  entries.forEach((entry, n) => note(path.join(blobDir, `${n}.br`), entry.brotli));
  // Blobs of files that no longer exist.
  for (const name of fs.readdirSync(blobDir)) {
    const m = /^(\d+)\.br$/.exec(name);
    if (m !== null && Number(m[1]) >= entries.length) {
      fs.rmSync(path.join(blobDir, name));
      changed.push(path.join(blobDir, name));
    }
  }
  note(path.join(out, "interface_assets.S"), assemblySource(entries, blobDir));
  note(path.join(out, "interface_assets.cpp"), cppSource(entries, hashes));
  return { files: entries.length, hashes: hashes.length, changed };
}

function main(argv) {
  if (argv.length !== 2) {
    process.stderr.write("usage: node scripts/pack-assets.mjs <distDir> <outDir>\n");
    return 2;
  }
  try {
    const result = pack(argv[0], argv[1]);
    process.stdout.write(
      `pack-assets: ${result.files} files, ${result.hashes} inline script hashes, ${result.changed.length} outputs updated\n`,
    );
    return 0;
  } catch (err) {
    process.stderr.write(`pack-assets: ${err instanceof Error ? err.message : String(err)}\n`);
    return 1;
  }
}

if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  process.exitCode = main(process.argv.slice(2));
}
