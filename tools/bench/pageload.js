'use strict';
// Load time and renderer memory of album pages in headless Chromium with the
// CPU throttled, as on an old PC:
//   node pageload.js [--rate R] [--runs N] LABEL=FILE ...
// The first page is the yardstick. A label that starts with '*' names a page
// with targets: load time at most 1.2 x the yardstick's and peak renderer
// memory at most 1.5 x. Each page opens N times (default 3), each time in a
// new browser with a profile of its own; the figures are the medians: the time
// from the start of navigation to the end of the load event (every image
// loaded and decoded), and the peak resident memory (VmHWM) of the page's
// renderer process. Exit code 0 only when every target is met.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { launch } = require('../../tests/browser/chromium.js');

// The renderer processes of the browser that uses this profile folder.
function rendererPeakKiB(profile) {
  let peak = 0;
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('--type=renderer') || !cmd.includes(profile)) continue;
      const m = /^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) peak = Math.max(peak, Number(m[1]));
    } catch (e) {
      // the process ended meanwhile
    }
  }
  return peak;
}

async function openOnce(file, rate) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orlavo-pageload-'));
  const context = await launch(profile);
  try {
    const page = context.pages()[0] || (await context.newPage());
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate });
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 0 });
    const ms = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return nav.loadEventEnd;
    });
    const stats = await page.evaluate(() => ({
      cells: document.querySelectorAll('td.ph').length, images: document.images.length,
      elements: document.getElementsByTagName('*').length,
    }));
    return { ms, kib: rendererPeakKiB(profile), ...stats };
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const args = process.argv.slice(2);
  let rate = 4;
  let runs = 3;
  const pages = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--rate') rate = Number(args[++i]);
    else if (args[i] === '--runs') runs = Number(args[++i]);
    else {
      const eq = args[i].lastIndexOf('=');
      if (eq <= 0) throw new Error(`LABEL=FILE expected: ${args[i]}`);
      const label = args[i].slice(0, eq);
      pages.push({ label: label.replace(/^\*/, ''), target: label.startsWith('*'), file: args[i].slice(eq + 1) });
    }
  }
  if (pages.length === 0 || !(rate >= 1) || !(runs >= 1)) {
    console.error('usage: pageload.js [--rate R] [--runs N] LABEL=FILE ...');
    process.exit(2);
  }
  console.log(`CPU throttled ${rate}x, median of ${runs} loads each`);
  console.log('| page | size | cells | images | elements | load | renderer peak | vs yardstick |');
  console.log('|---|---|---|---|---|---|---|---|');
  let yard = null;
  let ok = true;
  for (const p of pages) {
    const got = [];
    for (let r = 0; r < runs; r++) got.push(await openOnce(p.file, rate));
    const ms = median(got.map((g) => g.ms));
    const kib = median(got.map((g) => g.kib));
    if (!yard) yard = { ms, kib };
    const t = ms / yard.ms;
    const m = kib / yard.kib;
    let verdict = p === pages[0] ? 'yardstick' : `${t.toFixed(2)} x time, ${m.toFixed(2)} x memory`;
    if (p.target) {
      const met = t <= 1.2 && m <= 1.5;
      ok = ok && met;
      verdict += met ? ' (targets met)' : ' (TARGET MISSED: at most 1.2 x time, 1.5 x memory)';
    }
    const mb = (fs.statSync(p.file).size / 1048576).toFixed(2);
    console.log(`| ${p.label} | ${mb} MB | ${got[0].cells} | ${got[0].images} | ${got[0].elements} | ` +
      `${(ms / 1000).toFixed(2)} s | ${(kib / 1024).toFixed(0)} MB | ${verdict} |`);
  }
  process.exit(ok ? 0 : 1);
})().catch((e) => {
  console.error(`pageload: ${e.message}`);
  process.exit(1);
});
