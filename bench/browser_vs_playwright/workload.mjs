// The benchmark workload run by playwright-core: the same steps as driver.cpp.
// usage: node workload.mjs PLAYWRIGHT_CORE_DIR BASE_URL EXECUTABLE
import { createRequire } from 'module';
import fs from 'fs';
import os from 'os';
import path from 'path';

const [coreDir, base, exe] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const { chromium } = require(coreDir);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-bench-'));
const launchStart = performance.now();
const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
  executablePath: exe, headless: true, acceptDownloads: true, args: ['--disable-gpu'],
});
const page = context.pages()[0] || await context.newPage();
const launched = performance.now();

await page.goto(base + '/form.html');
for (let i = 0; i < 100; ++i) {
  const n = String(i % 10);
  if (i % 4 === 0) {
    await page.getByLabel('Field ' + n).fill('value ' + i);
    await page.getByRole('button', { name: 'Button ' + n, exact: true }).click();
  } else {
    await page.locator('#input-' + n).fill('value ' + i);
    await page.locator('#button-' + n).click();
  }
}
const clicks = await page.evaluate('window.clicks');
const interacted = performance.now();
for (let i = 0; i < 20; ++i) await page.goto(base + '/page.html?n=' + i);
const navigated = performance.now();
await page.goto(base + '/form.html');
for (let i = 0; i < 5; ++i) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#file-' + i).click()]);
  await download.saveAs(path.join(work, 'saved-' + i + '.bin'));
}
const done = performance.now();
await context.close();
fs.rmSync(work, { recursive: true, force: true });
if (clicks !== 100) { console.error('unexpected click count ' + clicks); process.exit(1); }
console.log('launch_ms: ' + (launched - launchStart).toFixed(1));
console.log('interact_ms: ' + (interacted - launched).toFixed(1));
console.log('navigate_ms: ' + (navigated - interacted).toFixed(1));
console.log('download_ms: ' + (done - navigated).toFixed(1));
console.log('workload_ms: ' + (done - launched).toFixed(1));
