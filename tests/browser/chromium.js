'use strict';
// Launches the system's Chromium headless, offline and without the services
// that would reach out on their own, in a profile folder of its own:
// launch(profileDir, { scripts, viewport }) resolves to a playwright
// BrowserContext. CHROMIUM names another binary.
const { chromium } = require('playwright-core');

function launch(profileDir, { scripts = true, viewport = { width: 1280, height: 720 } } = {}) {
  const args = [
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
    '--disable-domain-reliability', '--disable-client-side-phishing-detection', '--disable-breakpad',
    '--metrics-recording-only', '--no-pings', '--host-resolver-rules=MAP * ~NOTFOUND',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true, args, javaScriptEnabled: scripts, viewport, offline: true,
  });
}

module.exports = { launch };
