#!/usr/bin/env node
// The program's areas stand in layers, each including only its own layer
// and those below, and no two areas include each other by any way round:
// a reader can learn the program from the bottom up. An area not placed
// in a layer here fails the check, so a new file is placed when it comes.
//
// Usage: include_layers.js <apps/xp-lite folder>
'use strict';
const fs = require('fs');
const path = require('path');

// Lowest first.
const LAYERS = [
  // Words: results, texts, paths and the names the program gives.
  ['status', 'product', 'text', 'codepage936', 'paths', 'albumnames'],
  // The one interface to the system, and what it shares between systems.
  ['platform', 'platform_system'],
  // Small services over it: console lines, dates, pictures, file bytes.
  ['console', 'datetime', 'jpegcodec', 'names', 'exif', 'cities', 'festivals', 'filecopy', 'programfile'],
  // Each system's implementation of the interface.
  ['platform_posix', 'process_posix', 'win32_windows', 'process_windows'],
  // The photos and what the album remembers of them.
  ['catalogue', 'photo', 'copies', 'resaves', 'group'],
  // The album's files: pictures, pages, the index, the video, the stage.
  ['thumbpixels', 'thumbfolder', 'knownalbum', 'thumbs', 'albumstate', 'render', 'indexjson', 'photopage', 'video'],
  // The run.
  ['options', 'progress', 'run', 'main'],
];

// Internal headers, which count as the area they serve.
const PART_OF = {pagecells: 'render'};

function areaOf(stem) {
  return PART_OF[stem] || stem;
}

// Not areas of the program: the tests and their kit.
function isTestFile(name) {
  return /_test\.cpp$/.test(name) || /_fuzz\.cpp$/.test(name) || /^test/.test(name);
}

function main() {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: include_layers.js <source folder>');
    process.exit(2);
  }
  const layerOf = new Map();
  LAYERS.forEach((areas, i) => areas.forEach((a) => layerOf.set(a, i)));

  const files = fs.readdirSync(dir).filter((f) => /\.(h|cpp)$/.test(f) && !isTestFile(f));
  const stems = new Set(files.map((f) => f.replace(/\.(h|cpp)$/, '')));
  const areas = new Set([...stems].map(areaOf));
  const edges = new Map();
  const faults = [];
  for (const f of files) {
    const from = areaOf(f.replace(/\.(h|cpp)$/, ''));
    if (!layerOf.has(from)) faults.push(`${f}: area "${from}" stands in no layer`);
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    for (const m of text.matchAll(/^\s*#\s*include\s+"([^"]+)\.h"/gm)) {
      // Generated headers (the embedded style sheets) are no areas.
      if (!stems.has(m[1])) continue;
      const to = areaOf(m[1]);
      if (to === from) continue;
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from).add(to);
      if (layerOf.has(from) && layerOf.has(to) && layerOf.get(to) > layerOf.get(from)) {
        faults.push(`${f}: includes ${to}.h, of a higher layer`);
      }
    }
  }

  // A cycle: a way back to an area from itself.
  const state = new Map();
  const trail = [];
  function visit(a) {
    state.set(a, 'open');
    trail.push(a);
    for (const b of edges.get(a) || []) {
      if (state.get(b) === 'open') {
        faults.push(`cycle: ${trail.slice(trail.indexOf(b)).concat(b).join(' -> ')}`);
      } else if (!state.has(b)) {
        visit(b);
      }
    }
    trail.pop();
    state.set(a, 'done');
  }
  for (const a of [...areas].sort()) if (!state.has(a)) visit(a);

  if (faults.length > 0) {
    for (const f of faults) console.error(f);
    process.exit(1);
  }
  console.log(`${areas.size} areas in ${LAYERS.length} layers, no include upwards, no cycle`);
}

main();
