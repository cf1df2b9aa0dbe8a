// Compares the album that orlavo-xp made of the sample photos with what the
// sample photos tool says it wrote into them.
//   node check_sample.js MANIFEST.tsv ALBUM_DIR CONSOLE.txt
// MANIFEST is `samplephotos --manifest`, CONSOLE the program's standard output.
// Both programs must have run in the same time zone. Prints one line per
// failed check and "N passed, N failed"; exits non-zero on any failure.
'use strict';
const fs = require('fs');
const path = require('path');

const [manifestPath, albumDir, consolePath] = process.argv.slice(2);
if (!consolePath) {
  console.error('usage: node check_sample.js MANIFEST.tsv ALBUM_DIR CONSOLE.txt');
  process.exit(2);
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log('FAIL ' + what);
  }
}

const lines = fs.readFileSync(manifestPath, 'utf8').split('\n').filter((l) => l.length > 0);
const columns = lines[0].split('\t');
const rows = lines.slice(1).map((l) => {
  const cells = l.split('\t');
  const row = {};
  columns.forEach((c, i) => (row[c] = cells[i] === undefined ? '' : cells[i]));
  return row;
});
const index = JSON.parse(fs.readFileSync(path.join(albumDir, 'index.json'), 'utf8'));
const output = fs.readFileSync(consolePath, 'utf8');

// ---- one record per photo, in scan order ----------------------------------------

check(index.photos.length === rows.length, `photo count ${index.photos.length}, manifest ${rows.length}`);
const near = (a, b) => Math.abs(a - b) < 1e-6;
rows.forEach((want, i) => {
  const got = index.photos[i] || {};
  const p = want.relpath;
  check(got.path === p, `photo ${i + 1}: path ${got.path}, manifest ${p}`);
  // takenAt is RFC 3339 in the run's zone; the manifest has the same wall clock.
  check(typeof got.takenAt === 'string' && got.takenAt.slice(0, 19) === want.taken.replace(' ', 'T'),
        `${p}: takenAt ${got.takenAt}, manifest ${want.taken}`);
  check(got.takenAtSource === want.source, `${p}: source ${got.takenAtSource}, manifest ${want.source}`);
  const camera = got.camera || {};
  check((camera.make || '') === want.make && (camera.model || '') === want.model,
        `${p}: camera ${camera.make}/${camera.model}, manifest ${want.make}/${want.model}`);
  check(got.orientation === Number(want.orientation), `${p}: orientation ${got.orientation}, manifest ${want.orientation}`);
  // The record holds the upright size: orientations 5 to 8 swap the stored one.
  const side = Number(want.orientation) >= 5 && Number(want.orientation) <= 8;
  const w = Number(side ? want.stored_height : want.stored_width);
  const h = Number(side ? want.stored_width : want.stored_height);
  check((got.width || 0) === w && (got.height || 0) === h, `${p}: size ${got.width}x${got.height}, manifest ${w}x${h}`);
  if (want.latitude === '') {
    check(got.gps === undefined && got.location === undefined, `${p}: has GPS, manifest has none`);
  } else {
    const gps = got.gps || {};
    check(near(gps.lat, Number(want.latitude)) && near(gps.lon, Number(want.longitude)),
          `${p}: GPS ${gps.lat},${gps.lon}, manifest ${want.latitude},${want.longitude}`);
    const loc = got.location || {};
    check(loc.name === want.location && loc.key === want.location_key,
          `${p}: place ${loc.name}/${loc.key}, manifest ${want.location}/${want.location_key}`);
  }
  // Named by the picture's key, in the folder of its first digit.
  const thumb = got.thumb;
  if (want.broken === '1') check(thumb === undefined, `${p}: thumb ${thumb}, expected none`);
  else check(/^thumbs\/([0-9a-f])\/t\1[0-9a-f]{11}\.jpg$/.test(thumb || ''), `${p}: thumb ${thumb} is not a key's name`);
  if (thumb) check(fs.existsSync(path.join(albumDir, thumb)), `${p}: ${thumb} is missing`);
});

// ---- groups ---------------------------------------------------------------------

const groups = (kind) => index.groups.filter((g) => g.kind === kind);
function members(kind, keyOf) {
  const m = new Map();
  for (const r of rows) {
    const k = keyOf(r);
    if (k) m.set(k, (m.get(k) || []).concat([r.relpath]));
  }
  return m;
}
function sameGroups(kind, idPrefix, expected) {
  const got = groups(kind);
  check(got.length === expected.size, `${kind} groups: ${got.length}, manifest ${expected.size}`);
  for (const [key, paths] of expected) {
    const g = got.find((x) => x.id === idPrefix + key);
    check(g !== undefined, `${kind} group ${idPrefix + key} is missing`);
    if (!g) continue;
    check(g.count === paths.length && paths.every((q) => g.media.includes(q)),
          `${kind} group ${g.id}: ${g.count} photos, manifest ${paths.length}`);
  }
}
sameGroups('year', 'year-', members('year', (r) => r.taken.slice(0, 4)));
sameGroups('festival', 'fest-', members('festival', (r) => r.festival));
const places = members('location', (r) => r.location_key);
check(groups('location').length === places.size, `place groups: ${groups('location').length}, manifest ${places.size}`);
for (const [key, paths] of places) {
  const g = groups('location').find((x) => x.media.includes(paths[0]));
  check(g !== undefined && g.count === paths.length, `place ${key}: ${g ? g.count : 'no group'}, manifest ${paths.length}`);
}
const months = new Set(rows.map((r) => r.taken.slice(0, 7)));

// ---- the summary lines ------------------------------------------------------------

const count = (f) => rows.filter(f).length;
const withGps = count((r) => r.latitude !== '');
const expectLines = [
  `整理结果：${new Set(rows.map((r) => r.taken.slice(0, 4))).size} 年 / ${months.size} 个月 / ${places.size} 个地点 / ` +
    `${members('festival', (r) => r.festival).size} 段节日\n`,
  `  时间来源：EXIF ${count((r) => r.source === 'exif')} 张，文件名 ${count((r) => r.source === 'filename')} 张，` +
    `目录名 ${count((r) => r.source === 'dirname')} 张，文件时间 ${count((r) => r.source === 'mtime')} 张\n`,
  `  带 GPS：${withGps} 张（没有 GPS 的 ${rows.length - withGps} 张只出现在年份视图）\n`,
  `找到 ${rows.length} 张 JPEG 照片（耗时 `,
];
for (const line of expectLines) check(output.includes(line), `console lacks ${JSON.stringify(line)}`);
const broken = count((r) => r.broken === '1');
check(output.includes(`\n  有 ${broken} 张无法生成缩略图（文件损坏或不是标准 JPEG），页面会直接引用原图\n`),
      `console lacks the count of ${broken} photos without thumbnails`);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
