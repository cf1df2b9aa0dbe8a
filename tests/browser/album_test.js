'use strict';
// Tests of one generated album: node album_test.js ALBUM_DIR.
// The ES3 check of the page's script, the structure of index.json (when the
// album has one), and the page in headless Chromium with and without scripts;
// for an album with group pages (groups/ beside the page), those pages too:
// every photo on its groups' pages, and the links between the pages.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL, fileURLToPath } = require('url');
const { launch: launchChromium } = require('./chromium.js');
const { es3Problems } = require('./es3.js');

const albumDir = process.argv[2];
const pagePath = path.join(albumDir, 'recollect.html');
const pageURL = pathToFileURL(pagePath).href;
const pageBytes = fs.readFileSync(pagePath);
const pageText = pageBytes.toString('utf8');

let passed = 0;
let failed = 0;
const cases = [];
function test(name, fn) {
  cases.push({ name, fn });
}
function check(cond, message) {
  if (!cond) throw new Error(message);
}
function equal(got, want, what) {
  if (got !== want) throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

function pageScript() {
  const open = '<script type="text/javascript">\n';
  const a = pageText.indexOf(open);
  const b = pageText.indexOf('\n</script>', a);
  check(a >= 0 && b > a, 'the page has no script block');
  return pageText.slice(a + open.length, b);
}

// ---- Without a browser --------------------------------------------------------

test('the page script is ECMAScript 3 without later library calls', () => {
  const problems = es3Problems(pageScript());
  check(problems.length === 0, problems.join('; '));
});

test('the ES3 check itself refuses ES5 code', () => {
  const bad = ['var o = {a: 1,};', 'var a = [1, 2,];', 'x.class = 1;', 'let y = 1;', 'a.forEach(f);',
    'var v = JSON.parse(s);', 'document.querySelector("a");', 'el.addEventListener("click", f);',
    'if ([1, 2].indexOf(1) >= 0) {}', 'var i = list.indexOf(x);', 'console.log(1);',
    'var d = getComputedStyle(el).display;', 'e.preventDefault();'];
  for (const s of bad) check(es3Problems(s).length > 0, `not refused: ${s}`);
  const good = ['try { f(); } catch (e) { }', "var i = 'abc'.indexOf('b');", "String(x.className).indexOf('g');",
    "(' ' + c + ' ').indexOf(w);"];
  for (const s of good) check(es3Problems(s).length === 0, `plain ES3 refused: ${s}`);
});

test('the file starts with the byte-order mark and has no carriage returns', () => {
  check(pageBytes[0] === 0xef && pageBytes[1] === 0xbb && pageBytes[2] === 0xbf, 'no byte-order mark');
  check(pageText.slice(1).startsWith('<!DOCTYPE html>\n'), 'no doctype after the mark');
  check(!pageText.includes('\r'), 'carriage return in the page');
});

const indexPath = path.join(albumDir, 'index.json');
if (fs.existsSync(indexPath)) {
  test('index.json parses and has the interchange layout', () => {
    const text = fs.readFileSync(indexPath, 'utf8');
    check(text.endsWith('}\n') && !text.endsWith('\n\n'), 'not ended by exactly one line feed');
    check(!text.includes('\r'), 'carriage return in index.json');
    const idx = JSON.parse(text);
    equal(Object.keys(idx).join(), 'format,generator,generatedAt,source,stats,groups,photos', 'top-level keys');
    equal(idx.format, 'orlavo.recollect/1', 'format');
    check(/^Orlavo XP 精简版 1\.0\.0 \(.+ \/ .+\)$/.test(idx.generator), `generator ${idx.generator}`);
    const rfc = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z)$/;
    check(rfc.test(idx.generatedAt), `generatedAt ${idx.generatedAt}`);
    equal(Object.keys(idx.source).join(), 'root,outDir,html', 'source keys');
    equal(idx.source.html, 'recollect.html', 'source.html');
    const st = idx.stats;
    equal(Object.keys(st).slice(0, 8).join(),
      'photos,withExifDateTime,withGps,withoutGps,thumbnails,years,timeSources,totalBytes', 'stats keys');
    equal(st.photos, idx.photos.length, 'stats.photos');
    equal(st.withGps + st.withoutGps, st.photos, 'withGps + withoutGps');
    equal(Object.values(st.timeSources).reduce((a, b) => a + b, 0), st.photos, 'sum of timeSources');
    const sources = Object.keys(st.timeSources);
    equal(sources.join(), [...sources].sort().join(), 'timeSources order');
    if (st.photos > 0) check(rfc.test(st.earliest) && rfc.test(st.latest), 'earliest / latest');
    const kinds = idx.groups.map((g) => g.kind);
    const order = ['year', 'month', 'location', 'festival'];
    for (let i = 1; i < kinds.length; i++) {
      check(order.indexOf(kinds[i - 1]) <= order.indexOf(kinds[i]), 'groups not in kind order');
    }
    equal(idx.groups.filter((g) => g.kind === 'year').map((g) => Number(g.date)).join(), st.years.join(), 'years');
    const ids = new Set();
    for (const g of idx.groups) {
      check(!ids.has(g.id), `duplicate group id ${g.id}`);
      ids.add(g.id);
      equal(g.count, g.media.length, `count of ${g.id}`);
      if (g.count > 0) equal(g.cover, g.media[0], `cover of ${g.id}`);
      const want = { year: /^\d{4}$/, month: /^\d{4}-\d\d$/, location: /^\d{4}-\d\d-\d\d$/, festival: /^\d{4}-\d\d-\d\d$/ };
      check(want[g.kind].test(g.date), `date ${g.date} of ${g.id}`);
    }
    for (const kind of ['year', 'month']) {
      const members = idx.groups.filter((g) => g.kind === kind).reduce((n, g) => n + g.count, 0);
      equal(members, st.photos, `photos in ${kind} groups`);
    }
    let thumbs = 0;
    for (const p of idx.photos) {
      check(rfc.test(p.takenAt), `takenAt of ${p.path}`);
      check(['exif', 'filename', 'dirname', 'mtime'].includes(p.takenAtSource), `source of ${p.path}`);
      check(fs.existsSync(path.join(idx.source.root, ...p.path.split('/'))), `photo missing: ${p.path}`);
      if (p.gps) equal(Object.keys(p.gps).join(), 'lat,lon', `gps keys of ${p.path}`);
      if (p.thumb) {
        thumbs++;
        check(fs.existsSync(path.join(albumDir, ...p.thumb.split('/'))), `thumbnail missing: ${p.thumb}`);
      }
    }
    equal(thumbs, st.thumbnails, 'thumbnails');
  });
}

// ---- In the browser ---------------------------------------------------------

const errors = [];

async function openPage(context) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`script error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()} ${r.failure() && r.failure().errorText}`));
  await page.goto(pageURL, { waitUntil: 'load' });
  return page;
}

// What the reader sees: sections and blocks shown, the status line, scrolling.
async function state(page) {
  return page.evaluate(() => {
    const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
    const sections = {};
    for (const kind of ['year', 'location', 'festival']) {
      const sec = document.getElementById('sec-' + kind);
      const blocks = Array.prototype.filter.call(sec.getElementsByTagName('div'), (d) => /gblock/.test(d.className));
      sections[kind] = { shown: shown(sec), blocks: blocks.length, shownIds: blocks.filter(shown).map((b) => b.id) };
    }
    const status = document.getElementById('shown');
    return { sections, statusHTML: status.innerHTML, statusText: status.textContent, hash: location.hash,
      scrollY: window.scrollY };
  });
}

function onlySection(s, kind) {
  for (const k of ['year', 'location', 'festival']) equal(s.sections[k].shown, k === kind, `section ${k} shown`);
}

async function navTabs(page, rowLabel) {
  return page.evaluate((label) => {
    const rows = Array.prototype.slice.call(document.querySelectorAll('#nav tr'));
    const row = rows.find((r) => r.querySelector('td.nlabel').textContent === label);
    if (!row) return [];
    return Array.prototype.map.call(row.querySelectorAll('a.tab'), (a, i) => ({
      index: i, href: a.getAttribute('href'), text: a.textContent, onclick: a.getAttribute('onclick'),
    }));
  }, rowLabel);
}

async function clickTab(page, rowLabel, index) {
  const row = page.locator('#nav tr').filter({ has: page.locator('td.nlabel', { hasText: rowLabel }) });
  await row.locator('a.tab').nth(index).click();
}

// A jump leaves the group at the top of the window, or as far up as the page can scroll.
async function checkJumpedTo(page, id) {
  const pos = await page.evaluate((gid) => {
    const el = document.getElementById(gid);
    const r = el.getBoundingClientRect();
    return { top: r.top, docTop: r.top + window.scrollY, maxScroll: document.documentElement.scrollHeight - window.innerHeight,
      scrollY: window.scrollY, innerHeight: window.innerHeight, h2: el.getElementsByTagName('h2')[0].innerHTML };
  }, id);
  const want = Math.min(pos.docTop, pos.maxScroll);
  check(Math.abs(pos.scrollY - want) <= 2, `${id} not scrolled into view: scrollY ${pos.scrollY}, want ${want}`);
  check(pos.top >= -2 && pos.top < pos.innerHeight, `${id} outside the window (top ${pos.top})`);
  return pos;
}

async function runBrowserTests() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orlavo-chromium-'));
  const launch = (scripts) => launchChromium(path.join(profile, scripts ? 'js' : 'nojs'), { scripts });
  let context;
  try {
    context = await launch(true);
    await browserCases(context);
    await context.close();
    context = await launch(false);
    await noScriptCases(context);
    if (hasPhotoPages) {
      await context.close();
      // An XP screen less the browser's bars, scripts blocked as IE8 blocks them.
      context = await launchChromium(path.join(profile, 'photos'), { scripts: false, viewport: { width: 1000, height: 600 } });
      await photoPageCases(context);
    }
  } finally {
    if (context) await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const browserTests = [];
function btest(name, fn) {
  browserTests.push({ name, fn });
}

btest('opens on the year view alone with the year status line', async (page) => {
  const s = await state(page);
  onlySection(s, 'year');
  const years = (await navTabs(page, '年份')).length;
  equal(s.sections.year.blocks, years, 'year blocks against year tabs');
  equal(s.sections.year.shownIds.length, years, 'year blocks shown');
  equal(s.statusText, `当前视图：按年份 · ${years} 个分组`, 'status line');
});

btest('按地点 and 按节日 switch views, and 按年份 back', async (page) => {
  for (const [index, kind, name] of [[1, 'location', '按地点'], [2, 'festival', '按节日'], [0, 'year', '按年份']]) {
    await clickTab(page, '视图', index);
    const s = await state(page);
    onlySection(s, kind);
    equal(s.statusText, `当前视图：${name} · ${s.sections[kind].shownIds.length} 个分组`, `status after ${name}`);
    equal(s.hash, '', `the link of ${name} was followed`);
  }
});

btest('a year tab shows only its year and its status text', async (page) => {
  const tabs = await navTabs(page, '年份');
  check(tabs.length > 0, 'no year tabs');
  for (const tab of tabs) {
    await clickTab(page, '年份', tab.index);
    const s = await state(page);
    onlySection(s, 'year');
    equal(s.sections.year.shownIds.join(), tab.href.slice(1), `blocks shown for ${tab.text}`);
    const year = /orlavoYear\((\d+)\)/.exec(tab.onclick)[1];
    equal(s.statusText, `当前视图：按年份 · ${year} 年 · 1 个分组`, 'status line');
  }
  // The year filter stays when the year view is chosen again.
  await clickTab(page, '视图', 0);
  const s = await state(page);
  equal(s.sections.year.shownIds.length, 1, 'year filter kept by 按年份');
  equal(s.statusText, '当前视图：按年份 · 1 个分组', 'status line');
});

for (const [label, kind, name] of [['地点', 'location', '按地点'], ['节日', 'festival', '按节日']]) {
  btest(`a ${label} tab shows its view and scrolls its group into view`, async (page) => {
    const tabs = await navTabs(page, label);
    const s0 = await state(page);
    equal(tabs.length, s0.sections[kind].blocks, `${label} tabs against blocks`);
    if (tabs.length === 0) throw new Error(`the album has no ${label} groups to jump to`);
    // The last one first: the page must scroll down to it, then back up to the first.
    for (const tab of [tabs[tabs.length - 1], tabs[0]]) {
      await clickTab(page, label, tab.index);
      const s = await state(page);
      onlySection(s, kind);
      equal(s.sections[kind].shownIds.length, s.sections[kind].blocks, 'every block of the view shown');
      const pos = await checkJumpedTo(page, tab.href.slice(1));
      equal(s.statusHTML, `当前视图：${name} · ${pos.h2}`, 'status line');
      equal(s.hash, '', 'the anchor was followed although the script ran');
    }
  });
}

btest('全部展开 shows all three sections and every block', async (page) => {
  const years = await navTabs(page, '年份');
  if (years.length > 0) await clickTab(page, '年份', 0);  // a filter that 全部展开 must lift
  await clickTab(page, '视图', 3);
  const s = await state(page);
  for (const k of ['year', 'location', 'festival']) {
    check(s.sections[k].shown, `section ${k} hidden`);
    equal(s.sections[k].shownIds.length, s.sections[k].blocks, `blocks shown in ${k}`);
  }
  equal(s.statusText, '全部展开（三个视图依次排列）', 'status line');
});

// Calls no link makes, each with the view left shown, the blocks shown in it
// and the status line; every handler must return false and keep its errors.
btest('handlers fall back on unknown views, groups and years and never throw', async (page) => {
  const cases = [
    ["orlavoView('other')", null, 0, '当前视图：全部 · 0 个分组'],
    ["orlavoJump('location', 'no-such-group')", 'location', -1, '当前视图：按地点 · '],
    ['orlavoYear(1900)', 'year', 0, '当前视图：按年份 · 1900 年 · 0 个分组'],
    ["orlavoYear({ toString: function () { throw new Error('bad year'); } })", 'year', -1, null],
    ['orlavoAll()', 'all', -1, '全部展开（三个视图依次排列）'],
  ];
  for (const [call, kind, blocks, status] of cases) {
    equal(await page.evaluate(call), false, `result of ${call}`);
    const s = await state(page);
    if (kind === 'all') {
      for (const k of ['year', 'location', 'festival']) check(s.sections[k].shown, `section ${k} hidden after ${call}`);
    } else {
      onlySection(s, kind);
    }
    if (blocks >= 0) equal(s.sections[kind || 'year'].shownIds.length, blocks, `blocks shown after ${call}`);
    if (status !== null) equal(s.statusHTML, status, `status after ${call}`);
  }
});

// A photo without a thumbnail is shown from the photo file itself. When that
// file cannot be decoded (the program could not make a thumbnail from it
// either), the browser shows a broken image: that is reported, not failed.
btest('every thumbnail has loaded; photos shown without one exist', async (page) => {
  const imgs = await page.evaluate(() => Array.prototype.map.call(document.images, (i) => ({
    src: i.getAttribute('src'), url: i.src, complete: i.complete, natural: i.naturalWidth })));
  check(imgs.length > 0, 'no images');
  const thumbs = imgs.filter((i) => i.src.startsWith('thumbs/'));
  const bad = thumbs.filter((i) => !i.complete || i.natural <= 0);
  check(bad.length === 0, `${bad.length} of ${thumbs.length} thumbnails not loaded, e.g. ${bad.slice(0, 3).map((i) => i.src).join(' ')}`);
  const others = imgs.filter((i) => !i.src.startsWith('thumbs/'));
  const missing = others.filter((i) => !fs.existsSync(fileURLToPath(i.url)));
  check(missing.length === 0, `images of missing files: ${missing.slice(0, 3).map((i) => i.src).join(' ')}`);
  const undecoded = [...new Set(others.filter((i) => i.natural <= 0).map((i) => path.basename(fileURLToPath(i.url))))];
  const loaded = others.filter((i) => i.natural > 0).length;
  console.log(`    (${thumbs.length} thumbnails loaded; ${loaded} images from photos without ` +
    `thumbnail loaded${undecoded.length ? ', not decodable: ' + undecoded.join(', ') : ''})`);
});

btest('every photo link points at an existing file, odd names included', async (page) => {
  let links = await page.evaluate(() => Array.prototype.map.call(
    document.querySelectorAll('td.ph a[target="_blank"]'), (a) => a.href));
  // With photo pages, the cells open those, and each page links its original.
  if (hasPhotoPages) links = links.concat(photoPageFiles().map((f) => originalOf(f)).filter((u) => u));
  check(links.length > 0, 'no photo links');
  const files = links.map((u) => fileURLToPath(u));
  const missing = files.filter((f) => !fs.existsSync(f));
  check(missing.length === 0, `${missing.length} missing, e.g. ${missing.slice(0, 3).join(' | ')}`);
  const names = files.map((f) => path.basename(f));
  for (const [what, re] of [['a blank', / /], ['#', /#/], ['%', /%/], ['Chinese characters', /[\u4e00-\u9fff]/]]) {
    check(names.some((n) => re.test(n)), `no photo file name with ${what} among ${names.length}`);
  }
});

btest('titles and names stay text: only the page\'s own elements exist', async (page) => {
  const r = await page.evaluate(() => {
    const allowed = ['HTML', 'HEAD', 'META', 'TITLE', 'STYLE', 'BODY', 'DIV', 'H1', 'H2', 'H3', 'P', 'TABLE', 'TBODY',
      'TR', 'TD', 'A', 'SPAN', 'IMG', 'SCRIPT'];
    const odd = Array.prototype.filter.call(document.getElementsByTagName('*'), (e) => allowed.indexOf(e.tagName) < 0)
      .map((e) => e.tagName);
    const heads = Array.prototype.filter.call(document.querySelectorAll('h2.gt'),
      (h) => h.children.length !== 1 || h.children[0].className !== 'cnt').length;
    const tabs = Array.prototype.filter.call(document.querySelectorAll('#nav a.tab'),
      (a) => Array.prototype.some.call(a.children, (c) => c.className !== 'n')).length;
    const cells = Array.prototype.filter.call(document.querySelectorAll('td.ph div.frame a'),
      (a) => a.children.length !== 1 || a.children[0].tagName !== 'IMG' || a.children[0].alt !== a.title).length;
    const markupText = Array.prototype.filter.call(document.querySelectorAll('h2.gt, a.tab, div.cap'),
      (e) => /[<>&"']/.test(e.textContent)).length + Array.prototype.filter.call(document.querySelectorAll('td.ph div.frame a'),
      (a) => /[<>&"']/.test(a.title)).length;
    return { odd, heads, tabs, cells, scripts: document.scripts.length, markupText };
  });
  check(r.odd.length === 0, `unexpected elements: ${r.odd.join(' ')}`);
  equal(r.scripts, 1, 'script elements');
  equal(r.heads, 0, 'headings with other markup');
  equal(r.tabs, 0, 'tabs with other markup');
  equal(r.cells, 0, 'photo links whose tooltip and alt text differ or that hold other markup');
  console.log(`    (${r.markupText} texts with markup characters shown as text)`);
});

// Old browsers ignore a photo's EXIF orientation; a photo stored turned or
// mirrored opens as its upright view instead, and its original stays one
// click away (原图). Every image is drawn at the proportions of the picture
// the browser shows (one pixel of rounding allowed): Chromium turns an
// original upright, IE8 draws it as stored (the unit tests pin that box).
btest('every view and 原图 link opens an image; every box has the proportions of its image', async (page) => {
  const r = await page.evaluate(async (viewURLs) => {
    const load = (url) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done({ url, w: img.naturalWidth, h: img.naturalHeight });
      img.onerror = () => done({ url, w: 0, h: 0 });
      img.src = url;
    });
    const cells = Array.prototype.map.call(document.querySelectorAll('td.ph div.frame'), (f) => {
      const a = f.getElementsByTagName('a')[0], img = f.getElementsByTagName('img')[0];
      const orig = f.parentNode.querySelector('a.orig');
      const box = img.getBoundingClientRect();
      return { href: a.href, rawHref: a.getAttribute('href'), src: img.src, boxW: box.width, boxH: box.height,
        shownW: img.naturalWidth, shownH: img.naturalHeight, orig: orig && orig.href };
    });
    const viewOf = (c) => (viewURLs[c.href] !== undefined ? viewURLs[c.href] : c.href);
    const isView = (c) => /(^|\/)thumbs\/[0-9a-f]\/v[0-9a-f]{12}\.jpg$/.test(viewOf(c));
    const views = cells.filter(isView);
    const viewImgs = await Promise.all(views.map((c) => load(viewOf(c))));
    const origImgs = await Promise.all(views.map((c) => load(c.orig)));
    return { cells, views: views.length, viewImgs, origImgs, viewCells: views,
      stray: cells.filter((c) => !isView(c) && c.orig).length };
  }, await photoPageViews(page));
  check(r.cells.length > 0, 'no cells');
  const brokenViews = r.viewImgs.filter((i) => i.w <= 0);
  check(brokenViews.length === 0, `views that do not open: ${brokenViews.slice(0, 3).map((i) => i.url).join(' ')}`);
  const brokenOrig = r.origImgs.filter((i) => i.w <= 0);
  check(brokenOrig.length === 0, `原图 links that do not open: ${brokenOrig.slice(0, 3).map((i) => i.url).join(' ')}`);
  equal(r.origImgs.length, r.views, '原图 links of the cells with views');
  equal(r.stray, 0, '原图 links in cells without a view');
  // A view is the same picture as its thumbnail, larger.
  for (let i = 0; i < r.viewImgs.length; i++) {
    const v = r.viewImgs[i], c = r.viewCells[i];
    check(Math.abs(v.w * c.shownH - v.h * c.shownW) <= Math.max(v.w, v.h),
      `view ${v.url} is ${v.w}x${v.h}, its thumbnail ${c.shownW}x${c.shownH}`);
  }
  const shown = r.cells.filter((c) => c.shownW > 0);
  const squashed = shown.filter((c) => Math.abs(c.boxW * c.shownH - c.boxH * c.shownW) > Math.max(c.shownW, c.shownH));
  check(squashed.length === 0, `boxes of other proportions: ${squashed.slice(0, 3).map((c) =>
    `${c.src} ${c.boxW}x${c.boxH} shows ${c.shownW}x${c.shownH}`).join('; ')}`);
  console.log(`    (${r.views} views with their 原图 links; ${shown.length} boxes checked, ` +
    `${shown.filter((c) => !/\/thumbs\//.test(c.src)).length} of them originals)`);
});

// ---- Group pages (albums above the threshold) --------------------------------

const groupsDir = path.join(albumDir, 'groups');
const hasGroups = fs.existsSync(groupsDir);
const index = fs.existsSync(indexPath) ? JSON.parse(fs.readFileSync(indexPath, 'utf8')) : null;
const viewOf = { year: 'year', location: 'location', festival: 'festival' };
const viewName = { year: '按年份', location: '按地点', festival: '按节日' };
const navLabel = { year: '年份', location: '地点', festival: '节日' };
const shownGroups = () => index.groups.filter((g) => viewOf[g.kind]);

async function pageInfo(page) {
  return page.evaluate(() => {
    const link = (text) => {
      const a = Array.prototype.find.call(document.querySelectorAll('#nav a.tab'), (x) => x.textContent === text);
      return a ? a.getAttribute('href') : null;
    };
    const block = document.querySelector('div.gblock');
    const shown = document.querySelector('#nav .shown');
    return {
      url: location.href, id: block && block.id, h2: block && block.getElementsByTagName('h2')[0].innerHTML,
      back: link('返回相册'), prev: link('上一页'), next: link('下一页'), pageText: shown ? shown.textContent : '',
      // What each photo's cell opens: its page, or without photo pages its picture.
      cells: Array.prototype.filter.call(document.querySelectorAll('td.ph'), (td) => td.querySelector('a'))
        .map((td) => td.querySelector('a').href),
      scripts: document.scripts.length, blocks: document.querySelectorAll('div.gblock').length,
    };
  });
}

function photoPath(url) {
  if (photoPageRe.test(new URL(url).pathname)) url = originalOf(fileOf(url));
  return path.relative(path.resolve(index.source.root), fileURLToPath(url)).split(path.sep).join('/');
}

// All pages of a group from its first: what each shows, in order.
async function walkGroupPages(page, firstURL) {
  const pages = [];
  const seen = new Set();
  for (let url = firstURL; url; ) {
    // A next link back to a page already walked would go round for ever.
    check(!seen.has(url), `the next links lead back to ${url}`);
    seen.add(url);
    await page.goto(url, { waitUntil: 'load' });
    const info = await pageInfo(page);
    pages.push(info);
    check(pages.length <= 1000, 'the next links never end');
    url = info.next ? new URL(info.next, info.url).href : null;
  }
  return pages;
}

function checkGroupPages(g, pages, blockH2) {
  const n = pages.length;
  equal(n, Math.max(1, Math.ceil(g.count / 500)), `pages of ${g.id}`);
  const cells = [];
  pages.forEach((p, i) => {
    equal(p.id, g.id, `block id on page ${i + 1} of ${g.id}`);
    equal(p.blocks, 1, `blocks on page ${i + 1} of ${g.id}`);
    equal(p.h2, blockH2, `heading on page ${i + 1} of ${g.id}`);
    equal(p.scripts, 0, `scripts on a group page of ${g.id}`);
    equal(p.back, `../recollect.html#${g.id}`, `link back from ${g.id}`);
    equal(p.pageText, n > 1 ? `第 ${i + 1} / ${n} 页` : '', `page number on page ${i + 1} of ${g.id}`);
    equal(p.prev === null, i === 0, `previous link on page ${i + 1} of ${g.id}`);
    equal(p.next === null, i === n - 1, `next link on page ${i + 1} of ${g.id}`);
    check(p.cells.length <= 500, `${p.cells.length} cells on one page of ${g.id}`);
    if (i > 0) equal(new URL(p.prev, p.url).href, pages[i - 1].url, `previous link on page ${i + 1} of ${g.id}`);
    cells.push(...p.cells.map(photoPath));
  });
  equal(cells.length, g.count, `cells of ${g.id}`);
  equal([...cells].sort().join('|'), [...g.media].sort().join('|'), `photos of ${g.id}`);
}

async function blockLinks(page) {
  return page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('div.gblock'), (b) => {
    const more = b.querySelector('p.note a');
    return { id: b.id, h2: b.getElementsByTagName('h2')[0].innerHTML, cells: b.querySelectorAll('td.ph').length,
      photoCells: Array.prototype.filter.call(b.querySelectorAll('td.ph'), (td) => td.querySelector('a')).length,
      more: more && more.getAttribute('href'), moreURL: more && more.href, moreText: more && more.textContent };
  }));
}

// From a group's block in recollect.html to its page and back again: the
// block is then in view (and with scripts, its view alone is shown).
async function checkThereAndBack(page, g, scripts) {
  const kind = viewOf[g.kind];
  await page.goto(pageURL, { waitUntil: 'load' });
  if (scripts && kind !== 'year') await clickTab(page, '视图', kind === 'location' ? 1 : 2);
  const h2 = await page.evaluate((id) => document.getElementById(id).getElementsByTagName('h2')[0].innerHTML, g.id);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.locator(`[id="${g.id}"] p.note a`).click()]);
  const info = await pageInfo(page);
  check(info.url.includes('/groups/'), `the link of ${g.id} led to ${info.url}`);
  equal(info.id, g.id, 'group page block');
  equal(info.h2, h2, 'group page heading');
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.locator('#nav a.tab', { hasText: '返回相册' }).click()]);
  const s = await state(page);
  equal(s.hash, `#${g.id}`, 'hash after the link back');
  equal(page.url().split('#')[0], pageURL, 'page after the link back');
  if (scripts) {
    onlySection(s, kind);
    check(s.sections[kind].shownIds.includes(g.id), `${g.id} hidden after the link back`);
    equal(s.statusHTML, `当前视图：${viewName[kind]} · ${h2}`, 'status line after the link back');
  } else {
    for (const k of ['year', 'location', 'festival']) check(s.sections[k].shown, `section ${k} hidden without scripts`);
  }
  await checkJumpedTo(page, g.id);
}

// The group with the most pages, and one of each kind, first and last.
function sampleGroups() {
  const all = shownGroups();
  const most = all.reduce((a, g) => (g.count > a.count ? g : a), all[0]);
  const picks = [most];
  for (const kind of ['year', 'location', 'festival']) {
    const of = all.filter((g) => g.kind === kind);
    if (of.length > 0) picks.push(of[0], of[of.length - 1]);
  }
  return picks.filter((g, i) => picks.indexOf(g) === i);
}

if (hasGroups) {
  btest('each group block holds its first row and a link to all its photos', async (page) => {
    check(index, 'no index.json beside the page');
    const blocks = await blockLinks(page);
    const groups = shownGroups();
    equal(blocks.map((b) => b.id).join(), groups.map((g) => g.id).join(), 'group blocks against index.json');
    groups.forEach((g, i) => {
      const b = blocks[i];
      equal(b.photoCells, Math.min(5, g.count), `cells in the block of ${g.id}`);
      equal(b.cells, 5, `cells in the row of ${g.id}`);
      equal(b.moreText, `查看这一组全部 ${g.count} 张照片`, `link text of ${g.id}`);
      check(/^groups\/[a-z0-9_-]+\.html$/.test(b.more), `link of ${g.id}: ${b.more}`);
      check(fs.existsSync(fileURLToPath(b.moreURL)), `missing page ${b.more}`);
    });
  });

  btest('every photo\'s cell is on its groups\' pages, page after page', async (page) => {
    const blocks = await blockLinks(page);
    const byId = new Map(blocks.map((b) => [b.id, b]));
    let pages = 0;
    for (const g of shownGroups()) {
      const walked = await walkGroupPages(page, byId.get(g.id).moreURL);
      checkGroupPages(g, walked, byId.get(g.id).h2);
      pages += walked.length;
    }
    // Every page the program wrote is reached; beside them stands only the
    // mark that tells the folder is the program's.
    const files = fs.readdirSync(groupsDir).filter((f) => f !== '.orlavo-groups');
    equal(files.length, pages, 'files in groups/ against pages reached by links');
    console.log(`    (${shownGroups().length} groups on ${pages} pages)`);
  });

  btest('the previous links of numbered pages lead back to the first page', async (page) => {
    const most = sampleGroups()[0];
    check(most.count > 500, `no group above 500 photos (largest ${most.id}: ${most.count})`);
    const blocks = await blockLinks(page);
    const first = blocks.find((b) => b.id === most.id).moreURL;
    const forward = await walkGroupPages(page, first);
    let info = forward[forward.length - 1];
    for (let i = forward.length - 1; i > 0; i--) {
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.locator('#nav a.tab', { hasText: '上一页' }).click()]);
      info = await pageInfo(page);
      equal(info.url, forward[i - 1].url, `page before page ${i + 1}`);
    }
    equal(info.url, first, 'back at the first page');
  });

  btest('links from blocks to group pages and back land on the group', async (page) => {
    for (const g of sampleGroups()) await checkThereAndBack(page, g, true);
  });

  btest('the navigation jumps to every place and festival group', async (page) => {
    for (const [label, kind] of [['地点', 'location'], ['节日', 'festival']]) {
      for (const tab of await navTabs(page, label)) {
        await clickTab(page, label, tab.index);
        const s = await state(page);
        onlySection(s, kind);
        await checkJumpedTo(page, tab.href.slice(1));
      }
    }
  });
}


// ---- Photo pages ---------------------------------------------------------------

// A page for each photo and a slide-show page, in a folder of photos/ by the
// first digit of the photo's key, none with a script.
const photosDir = path.join(albumDir, 'photos');
const hasPhotoPages = fs.existsSync(photosDir);
const photoPageRe = /\/photos\/[0-9a-f]\/p[0-9a-f]{12}\.html$/;

// The full paths of every photo page (kind 'photo') or slide-show page ('show').
function photoPageFiles(kind = 'photo') {
  const out = [];
  const name = new RegExp(`^${kind === 'photo' ? 'p' : 's'}[0-9a-f]{12}\\.html$`);
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const f = path.join(dir, e.name);
      if (e.isDirectory()) walk(f);
      else if (name.test(e.name)) out.push(f);
    }
  };
  if (hasPhotoPages) walk(photosDir);
  return out.sort();
}

const fileTexts = new Map();
function textOf(file) {
  if (!fileTexts.has(file)) fileTexts.set(file, fs.readFileSync(file, 'utf8'));
  return fileTexts.get(file);
}
function unescapeHTML(v) {
  return v.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}
// Every href and src of a page file, and its refresh, each with the URL it resolves to.
function linksOf(file) {
  const base = pathToFileURL(file).href;
  const text = textOf(file);
  const out = [];
  const re = /\b(href|src)="([^"]*)"/g;
  let m;
  while ((m = re.exec(text))) out.push({ attr: m[1], raw: unescapeHTML(m[2]), url: new URL(unescapeHTML(m[2]), base) });
  const meta = /<meta http-equiv="refresh" content="\d+;url=([^"]*)">/.exec(text);
  if (meta) out.push({ attr: 'refresh', raw: meta[1], url: new URL(unescapeHTML(meta[1]), base) });
  return out;
}
function fileOf(url) {
  const u = new URL(url);
  u.hash = '';
  return fileURLToPath(u);
}
function barLink(file, text) {
  const m = new RegExp(`<a href="([^"]*)"[^>]*>${text}</a>`).exec(textOf(file));
  return m ? fileOf(new URL(unescapeHTML(m[1]), pathToFileURL(file).href)) : null;
}
function originalOf(file) {
  const m = /<a href="([^"]*)" target="orlavo-original">原图<\/a>/.exec(textOf(file));
  return m ? new URL(unescapeHTML(m[1]), pathToFileURL(file).href).href : null;
}
// For each cell link of the page that opens a photo page, the picture that page shows.
async function photoPageViews(page) {
  if (!hasPhotoPages) return {};
  const hrefs = await page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('td.ph div.frame a'), (a) => a.href));
  const out = {};
  for (const h of hrefs) {
    if (!photoPageRe.test(new URL(h).pathname)) continue;
    const f = fileOf(h);
    const m = /<div id="pic"><a href="[^"]*"><img src="([^"]*)"/.exec(textOf(f));
    out[h] = m ? new URL(unescapeHTML(m[1]), pathToFileURL(f).href).href : '';
  }
  return out;
}

// The photo pages in the year view's order, each with its cell's anchor: the
// cells of the year section, on recollect.html or, in a large album, on the
// pages of its year groups.
function yearSequence() {
  const cells = (t) => {
    const out = [];
    const re = /<td class="ph" id="(p[0-9a-f]{12})">.*?<a href="(?:\.\.\/)?(photos\/[^"]+)" target="orlavo-photo"/g;
    let m;
    while ((m = re.exec(t))) out.push({ anchor: m[1], page: path.join(albumDir, ...m[2].split('/')) });
    return out;
  };
  const sec = pageText.slice(pageText.indexOf('<div id="sec-year"'), pageText.indexOf('<div id="sec-location"'));
  if (!hasGroups) return cells(sec);
  const out = [];
  const idRe = /<div class="gblock [^"]*" id="([^"]+)">/g;
  let m;
  while ((m = idRe.exec(sec))) {
    for (let n = 1; ; n++) {
      const f = path.join(groupsDir, n === 1 ? `${m[1]}.html` : `${m[1]}_p${n}.html`);
      if (!fs.existsSync(f)) break;
      out.push(...cells(textOf(f)));
    }
  }
  return out;
}
const showOf = (file) => path.join(path.dirname(file), path.basename(file).replace(/^p/, 's'));

if (hasPhotoPages) {
  test('each photo of the year view has a page and a slide-show page, and no page has a script', () => {
    const seq = yearSequence();
    const pages = photoPageFiles('photo'), shows = photoPageFiles('show');
    check(seq.length > 0, 'no photo in the year view');
    equal(new Set(seq.map((x) => x.page)).size, seq.length, 'photos of the year view');
    equal(pages.join('\n'), [...seq.map((x) => x.page)].sort().join('\n'), 'the photo pages');
    equal(shows.join('\n'), [...seq.map((x) => showOf(x.page))].sort().join('\n'), 'the slide-show pages');
    if (index) equal(seq.length, index.stats.photos, 'photo pages against the photos of index.json');
    const scripted = pages.concat(shows).filter((f) => /<script|\son[a-z]+=|javascript:/i.test(textOf(f)));
    check(scripted.length === 0, `pages with script: ${scripted.slice(0, 3).join(' ')}`);
    const sizes = pages.concat(shows).map((f) => Buffer.byteLength(textOf(f)));
    console.log(`    (${pages.length} photo pages and ${shows.length} slide-show pages, ${Math.min(...sizes)} to ${Math.max(...sizes)} bytes)`);
  });

  test('every link of every photo page opens a file; each way back lands on its photo\'s cell', () => {
    const seq = yearSequence();
    let links = 0;
    const dead = [];
    for (const { anchor, page } of seq) {
      for (const f of [page, showOf(page)]) {
        for (const l of linksOf(f)) {
          links++;
          const target = fileOf(l.url);
          if (!fs.existsSync(target)) dead.push(`${path.basename(f)}: ${l.raw}`);
          else if (l.url.hash && !textOf(target).includes(` id="${decodeURIComponent(l.url.hash.slice(1))}"`)) {
            dead.push(`${path.basename(f)}: ${l.raw} (no such anchor)`);
          }
        }
      }
      const back = /<a href="([^"]*)">返回相册<\/a>/.exec(textOf(page));
      check(back && back[1].endsWith(`#${anchor}`), `the way back of ${page} is ${back && back[1]}, not its cell ${anchor}`);
    }
    check(dead.length === 0, `${dead.length} dead links, e.g. ${dead.slice(0, 3).join(' | ')}`);
    console.log(`    (${links} links checked)`);
  });

  test('上一张, 下一张 and the slide show follow the year view\'s order; the last slide stays', () => {
    const seq = yearSequence().map((x) => x.page);
    for (let i = 0; i < seq.length; i++) {
      equal(barLink(seq[i], '上一张'), i > 0 ? seq[i - 1] : null, `上一张 of ${seq[i]}`);
      equal(barLink(seq[i], '下一张'), i + 1 < seq.length ? seq[i + 1] : null, `下一张 of ${seq[i]}`);
      const refresh = linksOf(showOf(seq[i])).find((l) => l.attr === 'refresh');
      equal(refresh ? fileOf(refresh.url) : null, i + 1 < seq.length ? showOf(seq[i + 1]) : null, `refresh of ${showOf(seq[i])}`);
      equal(barLink(showOf(seq[i]), '停止'), seq[i], `停止 of ${showOf(seq[i])}`);
    }
  });
}


// What a reader sees of a photo page: where it is, its bar, and whether the
// picture and 下一张 lie inside the window without scrolling.
async function photoPageInfo(page) {
  return page.evaluate(() => {
    const inside = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth &&
        r.bottom <= window.innerHeight;
    };
    const next = Array.prototype.find.call(document.querySelectorAll('#bar a, #bar span'), (e) => e.textContent === '下一张');
    const img = document.querySelector('#pic img');
    return { url: location.href, nextIsLink: !!next && next.tagName === 'A', nextInside: inside(next),
      img: !!img, imgInside: inside(img), imgLoaded: !img || (img.complete && img.naturalWidth > 0),
      scripts: document.scripts.length, scrollable: document.documentElement.scrollHeight > window.innerHeight };
  });
}

async function photoPageCases(context) {
  const page = await context.newPage();
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()}`));
  const seq = yearSequence().map((x) => pathToFileURL(x.page).href);
  await run('without scripts every cell opens its photo\'s page in one named window', async () => {
    const pages = [pageURL];
    if (hasGroups) {
      for (const f of fs.readdirSync(groupsDir).filter((n) => n.endsWith('.html'))) pages.push(pathToFileURL(path.join(groupsDir, f)).href);
    }
    let cells = 0;
    for (const url of pages.slice(0, 60)) {
      await page.goto(url, { waitUntil: 'domcontentloaded' });
      const r = await page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('td.ph'), (td) => {
        const a = td.querySelector('a[target="orlavo-photo"]');
        return { id: td.id, empty: td.children.length === 0, href: a && a.href, broken: !!td.querySelector('img') && false };
      }));
      for (const c of r.filter((x) => !x.empty)) {
        cells++;
        check(c.href && photoPageRe.test(new URL(c.href).pathname), `a cell of ${url} opens ${c.href}`);
        check(fs.existsSync(fileOf(c.href)), `missing page ${c.href}`);
        if (c.id) {
          const back = /<a href="([^"]*)">返回相册<\/a>/.exec(textOf(fileOf(c.href)));
          check(back && back[1].endsWith(`#${c.id}`), `the page of cell ${c.id} leads back to ${back && back[1]}`);
        }
      }
    }
    console.log(`    (${cells} cells on ${Math.min(pages.length, 60)} pages)`);
  });
  // Walked in a few windows at once, each over its stretch of the sequence
  // from where the one before stops, so that a large album takes minutes:
  // together they click every 下一张 from the first photo to the last.
  const walk = async (from, to, step, label) => {
    const tab = await context.newPage();
    const seen = [];
    const bad = [];
    await tab.goto(seq[from], { waitUntil: 'load' });
    for (let i = from; ; i += step) {
      const info = await photoPageInfo(tab);
      seen.push(info.url);
      if (info.scripts !== 0) bad.push(`${info.url}: a script`);
      if (!info.nextInside) bad.push(`${info.url}: 下一张 outside the window`);
      if (info.img && !info.imgInside) bad.push(`${info.url}: the picture outside the window`);
      if (i === to) break;
      const link = tab.locator('#bar a', { hasText: label });
      if ((await link.count()) === 0) break;
      await Promise.all([tab.waitForNavigation({ waitUntil: 'load' }), link.click()]);
    }
    await tab.close();
    return { seen, bad };
  };
  const stretches = (step) => {
    const k = Math.min(4, seq.length), out = [];
    for (let j = 0; j < k; j++) {
      const a = Math.floor((j * seq.length) / k), b = Math.floor(((j + 1) * seq.length) / k) - 1;
      out.push(step > 0 ? [a, b] : [b, a]);
    }
    return out;
  };
  await run('without scripts 下一张 walks every photo once in the year view\'s order, 上一张 walks back, ' +
    'and the picture and 下一张 show without scrolling at 1000 x 600', async () => {
    for (const [step, label] of [[1, '下一张'], [-1, '上一张']]) {
      const parts = await Promise.all(stretches(step).map(([a, b]) => walk(a, b, step, label)));
      const bad = [].concat(...parts.map((p) => p.bad));
      check(bad.length === 0, `${bad.length} pages, e.g. ${bad.slice(0, 3).join('; ')}`);
      const walked = [].concat(...parts.map((p) => (step > 0 ? p.seen : p.seen.slice().reverse())));
      equal(walked.join('\n'), seq.join('\n'), `the photos ${label} walked`);
    }
    // The ends: nothing before the first photo, nothing after the last.
    const first = await walk(0, -1, -1, '上一张'), last = await walk(seq.length - 1, seq.length, 1, '下一张');
    equal(first.seen.length + last.seen.length, 2, '上一张 of the first photo and 下一张 of the last');
    console.log(`    (${seq.length} photos each way)`);
  });
  await run('without scripts 播放 moves on by itself and 停止 goes back to the photo\'s page', async () => {
    await page.goto(seq[0], { waitUntil: 'load' });
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.locator('#bar a', { hasText: '播放' }).click()]);
    equal(fileOf(page.url()), showOf(fileOf(seq[0])), 'the first slide');
    if (seq.length > 1) {
      const start = Date.now();
      await page.waitForURL((u) => fileOf(u.href) === showOf(fileOf(seq[1])), { timeout: 9000 });
      const waited = (Date.now() - start) / 1000;
      check(waited > 3, `the next slide came after ${waited} s`);
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.locator('#bar a', { hasText: '停止' }).click()]);
      equal(page.url(), seq[1], 'where 停止 leads');
      console.log(`    (the next slide after ${waited.toFixed(1)} s)`);
    }
  });
  await page.close();
}

async function browserCases(context) {
  for (const t of browserTests) {
    const page = await openPage(context);
    await run(t.name, () => t.fn(page));
    await page.close();
  }
  await run('no script error, console error or failed request', () => {
    check(errors.length === 0, errors.slice(0, 5).join('; '));
  });
}

async function noScriptCases(context) {
  const page = await openPage(context);
  await run('without scripts all three sections show and every nav link is an anchor on the page', async () => {
    const s = await state(page);
    for (const k of ['year', 'location', 'festival']) {
      check(s.sections[k].shown, `section ${k} hidden`);
      equal(s.sections[k].shownIds.length, s.sections[k].blocks, `blocks shown in ${k}`);
    }
    check(s.statusText.startsWith('以下依次为「按年份 / 按地点 / 按节日」三个视图'), 'the status line was replaced');
    const links = await page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('#nav a'), (a) => {
      const href = a.getAttribute('href');
      return { href, exists: href.charAt(0) === '#' && !!document.getElementById(href.slice(1)) };
    }));
    check(links.length >= 4, 'too few navigation links');
    const bad = links.filter((l) => !l.exists);
    check(bad.length === 0, `links without an anchor: ${bad.map((l) => l.href).join(' ')}`);
  });
  await run('without scripts a place tab follows its anchor', async () => {
    for (const label of ['地点', '节日', '年份']) {
      const tabs = await navTabs(page, label);
      if (tabs.length === 0) continue;
      const tab = tabs[tabs.length - 1];
      await clickTab(page, label, tab.index);
      await page.waitForFunction((h) => location.hash === h, tab.href);
      await checkJumpedTo(page, tab.href.slice(1));
    }
  });
  if (hasGroups) {
    await run('without scripts links from blocks to group pages and back land on the group', async () => {
      for (const g of sampleGroups()) await checkThereAndBack(page, g, false);
    });
    await run('without scripts the numbered pages link forwards and backwards', async () => {
      const most = sampleGroups()[0];
      await page.goto(pageURL, { waitUntil: 'load' });
      const b = (await blockLinks(page)).find((x) => x.id === most.id);
      checkGroupPages(most, await walkGroupPages(page, b.moreURL), b.h2);
    });
    await run('without scripts every navigation link jumps to its group', async () => {
      await page.goto(pageURL, { waitUntil: 'load' });
      for (const label of ['年份', '地点', '节日']) {
        for (const tab of await navTabs(page, label)) {
          await clickTab(page, label, tab.index);
          await page.waitForFunction((h) => location.hash === h, tab.href);
          await checkJumpedTo(page, tab.href.slice(1));
        }
      }
    });
  }
  await page.close();
}

async function run(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}\n     ${e && e.message ? e.message.split('\n')[0] : e}`);
  }
}

(async () => {
  console.log(`album ${albumDir}`);
  for (const c of cases) await run(c.name, c.fn);
  try {
    await runBrowserTests();
  } catch (e) {
    failed++;
    console.log(`FAIL starting or driving Chromium\n     ${e.message.split('\n')[0]}`);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
