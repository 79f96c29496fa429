// Writes the package's copyright file (the machine-readable Debian format): the fixed head (the
// program and the C++ parts compiled into it) followed by one paragraph for every package of the
// interface's lockfile that the window ships, with the copyright lines of its own notice files,
// and the text of each licence once. The packages that only build the interface are named in
// a comment, as they are not part of the package.
//
//   node copyright.mjs --lock ui/package-lock.json --modules ui/node_modules --head HEAD --out FILE
import fs from "node:fs";
import path from "node:path";

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const need of ["lock", "modules", "head", "out"]) {
  if (!args[need]) {
    console.error(`copyright.mjs: --${need} is missing`);
    process.exit(2);
  }
}

// SPDX names of the lockfile -> the short names of the copyright format.
const kShortName = { MIT: "Expat", "BSD-3-Clause": "BSD-3-clause", "0BSD": "0BSD", "OFL-1.1": "OFL-1.1", "Apache-2.0": "Apache-2.0" };
// Licences whose text Debian keeps in /usr/share/common-licenses.
const kCommon = { "Apache-2.0": "Apache-2.0" };

const lock = JSON.parse(fs.readFileSync(args.lock, "utf8"));
const shipped = [];
const tools = [];
for (const [key, entry] of Object.entries(lock.packages ?? {})) {
  if (!key.startsWith("node_modules/")) continue;
  const name = key.slice("node_modules/".length);
  (entry.dev ? tools : shipped).push({ name, version: entry.version, license: entry.license, dir: path.join(args.modules, name) });
}
shipped.sort((a, b) => a.name.localeCompare(b.name));
tools.sort((a, b) => a.name.localeCompare(b.name));

// "Copyright (c) 2017, Baidu Inc." -> "2017, Baidu Inc."; a font's notice repeats its line once
// per font file ("… Inter-Italic.ttf: Copyright 2016 …"), kept once.
// A notice line names a year or "(c)" after the word; "Copyright Holder" and the like are the
// licence's own words.
const kCopyright = /^\s*Copyright\s+(?:\(c\)|©|\d)/i;
function copyright_lines(text) {
  const found = [];
  for (const line of text.split(/\r?\n/)) {
    for (const part of line.split(/\s+[^\s:]+\.(?:ttf|otf|woff2?):\s*/)) {
      const m = part.match(/^\s*Copyright\s+(?:(?:\(c\)|©)\s*)*(.+)$/i);
      if (!m || !kCopyright.test(part)) continue;
      const holder = m[1].trim();
      if (/\[yyyy\]|Holder|License/.test(holder)) continue;
      if (!found.includes(holder)) found.push(holder);
    }
  }
  return found;
}

function notice_files(dir) {
  let names = [];
  try {
    names = fs.readdirSync(dir).filter((n) => /^(licen[cs]e|notice|copying|copyrightnotice)/i.test(n));
  } catch {
    return [];
  }
  return names.sort().map((n) => path.join(dir, n)).filter((p) => fs.statSync(p).isFile());
}

// The licence text of a notice file without its title and copyright lines, in the format's
// continuation lines (" " before each line, " ." for an empty one).
function licence_body(text) {
  const lines = text.replace(/\r/g, "").split("\n");
  const kept = [];
  for (const line of lines) {
    if (kept.length === 0 && (/^\s*$/.test(line) || /^\s*all rights reserved\.?\s*$/i.test(line) || /^\s*(the\s+)?(mit|bsd 3-clause)\s+license\s*$/i.test(line))) continue;
    if (/^\s*Copyright\s/i.test(line) && copyright_lines(line).length > 0) continue;
    kept.push(line.trimEnd());
  }
  while (kept.length && kept[kept.length - 1] === "") kept.pop();
  const out = [];
  for (const line of kept) {
    if (line === "") {
      if (out[out.length - 1] !== " .") out.push(" .");
    } else {
      out.push(" " + line);
    }
  }
  return out.join("\n");
}

const paragraphs = [];
const texts = new Map();  // short name -> its text
for (const pkg of shipped) {
  const short = kShortName[pkg.license];
  if (!short) {
    console.error(`copyright.mjs: ${pkg.name} has the licence "${pkg.license}", which this script does not know`);
    process.exit(1);
  }
  const holders = [];
  let licence_text = "";
  for (const file of notice_files(pkg.dir)) {
    const text = fs.readFileSync(file, "utf8");
    for (const h of copyright_lines(text)) if (!holders.includes(h)) holders.push(h);
    if (!licence_text && /^licen[cs]e/i.test(path.basename(file))) licence_text = text;
  }
  if (holders.length === 0) holders.push(`the ${pkg.name} authors`);
  if (!kCommon[pkg.license] && !texts.has(short) && licence_text) texts.set(short, licence_body(licence_text));
  let p = `Files: interface/${pkg.name}/*\nCopyright: ${holders.join("\n ")}\nLicense: ${short}\n` +
          `Comment: ${pkg.name} ${pkg.version} (npm), bundled into the program's interface.`;
  // Parts of other projects that a package carries, with their own notices (echarts: d3).
  const extra = path.join(pkg.dir, "licenses");
  if (fs.existsSync(extra) && fs.statSync(extra).isDirectory()) {
    for (const n of fs.readdirSync(extra).sort()) {
      const text = fs.readFileSync(path.join(extra, n), "utf8");
      const bsd3 = /Redistribution and use in source and binary forms/.test(text) && /Neither the name/.test(text);
      if (!bsd3) continue;
      const from = copyright_lines(text);
      p += `\n\nFiles: interface/${pkg.name}/${n.replace(/^LICENSE-/, "")}/*\nCopyright: ${from.join("\n ") || "its authors"}\n` +
           `License: BSD-3-clause\nComment: code of ${n.replace(/^LICENSE-/, "")} that ${pkg.name} carries.`;
      if (!texts.has("BSD-3-clause")) texts.set("BSD-3-clause", licence_body(text));
    }
  }
  paragraphs.push(p);
}

let head = fs.readFileSync(args.head, "utf8").trimEnd();
const tool_list = tools.map((t) => `${t.name} ${t.version} (${t.license})`).join(",\n ");
head = head.replace("@NPM_BUILD_TOOLS@", tool_list || "none");

let out = head + "\n\n" + paragraphs.join("\n\n") + "\n";
for (const [short, body] of [...texts.entries()].sort()) out += `\nLicense: ${short}\n${body}\n`;
for (const [spdx, file] of Object.entries(kCommon)) {
  if (shipped.some((p) => p.license === spdx)) {
    out += `\nLicense: ${kShortName[spdx]}\n On Debian systems, the full text of the ${spdx} licence is in\n /usr/share/common-licenses/${file}.\n`;
  }
}
fs.mkdirSync(path.dirname(args.out), { recursive: true });
const partial = `${args.out}.${process.pid}`;
fs.writeFileSync(partial, out);
fs.renameSync(partial, args.out);
