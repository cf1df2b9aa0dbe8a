'use strict';
// A picture of an album page as a reader first sees it:
//   node screenshot.js ALBUM_DIR OUT.png [WIDTH HEIGHT [PAGE]]
// Opens ALBUM_DIR/PAGE (default recollect.html) in headless Chromium with a window of
// WIDTH x HEIGHT (default 1024 x 640), waits until every image has loaded or
// failed, and writes the window's content as a PNG. Exits non-zero when the
// page cannot be opened or has no images.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { launch } = require('./chromium.js');

const [albumDir, outPath, width = '1024', height = '640', pageName = 'recollect.html'] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: node screenshot.js ALBUM_DIR OUT.png [WIDTH HEIGHT [PAGE]]');
  process.exit(2);
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orlavo-chromium-'));
  let context;
  try {
    context = await launch(profile, { viewport: { width: Number(width), height: Number(height) } });
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(albumDir, ...pageName.split('/'))).href, { waitUntil: 'load' });
    const images = await page.evaluate(() => document.images.length);
    if (images === 0) throw new Error('the page has no images');
    await page.waitForFunction(() => Array.prototype.every.call(document.images, (i) => i.complete));
    await page.screenshot({ path: outPath });
    console.log(`${outPath}: ${width} x ${height}, ${images} images on the page`);
  } finally {
    if (context) await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(`screenshot failed: ${e.message.split('\n')[0]}`);
  process.exit(1);
});
