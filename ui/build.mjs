// Bundles the interface into one folder and writes its manifest (one "PAGE-PATH=FILE" a line)
// for the asset packer: index.html, the entry bundle with its stylesheet, the chunks loaded later
// (the charts' and the 3D views' own bundles, and the chunk of three.js that the 3D views share), the fonts, and the command wrapper api.js and version.js as their own modules.
// usage: node build.mjs --out DIR [--version-file FILE]
import * as esbuild from "esbuild";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const option = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const out = path.resolve(option("--out") || path.join(here, "dist"));
const versionFile = option("--version-file");

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

// api.js and version.js stay modules of their own: the page and the tests share one api.js (it
// owns the event entry point of the window).
const ownModules = {
  name: "own-modules",
  setup(build) {
    const ours = (importer) => !importer.split(path.sep).includes("node_modules");
    build.onResolve({ filter: /(^|\/)(api|version)\.js$/ }, (args) =>
      ours(args.importer) ? { path: "./" + path.basename(args.path), external: true } : undefined,
    );
    // The charts are their own bundle, loaded when a page first draws one.
    build.onResolve({ filter: /^\.\/charts\.js$/ }, (args) =>
      ours(args.importer) ? { path: "./charts.js", external: true } : undefined,
    );
    // So is the 3D map's ground (three.js), loaded when a battle first shows it.
    build.onResolve({ filter: /^\.\/terrain3d\.js$/ }, (args) =>
      ours(args.importer) ? { path: "./terrain3d.js", external: true } : undefined,
    );
    // So is the armour view's 3D drawing (three.js).
    build.onResolve({ filter: /^\.\.?\/armour3d\.js$/ }, (args) =>
      ours(args.importer) ? { path: "./armour3d.js", external: true } : undefined,
    );
  },
};

const result = await esbuild.build({
  entryPoints: {
    main: path.join(here, "src/main.tsx"),
    charts: path.join(here, "src/charts.ts"),
    terrain3d: path.join(here, "src/terrain3d.ts"),
    armour3d: path.join(here, "src/armour3d.ts"),
  },
  outdir: out,
  bundle: true,
  format: "esm",
  // Code two bundles share is one chunk of its own: three.js is loaded once for every 3D view
  // (the battle's map and the armour view).
  splitting: true,
  chunkNames: "chunks/[name]-[hash]",
  minify: true,
  target: ["es2022"],
  jsx: "automatic",
  loader: { ".woff2": "file", ".woff": "file" },
  assetNames: "fonts/[name]",
  define: { "process.env.NODE_ENV": '"production"' },
  legalComments: "none",
  metafile: true,
  logLevel: "warning",
  plugins: [ownModules],
});

fs.copyFileSync(path.join(here, "index.html"), path.join(out, "index.html"));
fs.copyFileSync(path.join(here, "api.js"), path.join(out, "api.js"));
if (versionFile) fs.copyFileSync(versionFile, path.join(out, "version.js"));
else fs.writeFileSync(path.join(out, "version.js"), 'export const productName = "Vantrel";\nexport const version = "dev";\n');

const files = [];
const walk = (dir) => {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (entry.name !== "manifest.txt" && entry.name !== "meta.json") files.push(full);
  }
};
walk(out);
files.sort();
fs.writeFileSync(path.join(out, "meta.json"), JSON.stringify(result.metafile));
fs.writeFileSync(
  path.join(out, "manifest.txt"),
  files.map((f) => "/" + path.relative(out, f).split(path.sep).join("/") + "=" + f).join("\n") + "\n",
);
