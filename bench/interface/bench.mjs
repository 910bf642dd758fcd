// Measures the built interface against its budgets and prints each figure with its ratio to the
// budget (below 1.00 is within budget). Figures are also written to bench/results/interface.json.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { launchBrowser, startStaticServer } from '../../e2e/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const dist = join(root, 'dist');
const RUNS = Number(process.env.BENCH_RUNS ?? 15);

const BUDGET = {
  js_gzip_kib: 250,
  css_gzip_kib: 30,
  login_first_paint_ms: 300,
  // /login's first contentful paint over a script-less page's, loaded alternately in one run.
  login_over_plain: 2,
};

function bundleSizes() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(js|css))"/g)];
  const out = { js_gzip_kib: 0, css_gzip_kib: 0, js_raw_kib: 0, css_raw_kib: 0 };
  for (const [, path, kind] of assets) {
    const bytes = readFileSync(join(dist, path));
    out[`${kind}_raw_kib`] += bytes.length / 1024;
    out[`${kind}_gzip_kib`] += gzipSync(bytes, { level: 9 }).length / 1024;
  }
  // Every script of the build: the views' chunks come later, on first visit or when idle.
  out.js_all_gzip_kib = 0;
  out.js_files = 0;
  for (const name of readdirSync(join(dist, 'assets')).filter((n) => n.endsWith('.js'))) {
    out.js_all_gzip_kib += gzipSync(readFileSync(join(dist, 'assets', name)), { level: 9 }).length / 1024;
    out.js_files += 1;
  }
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// A plain page with one heading and no script: the machine's own floor for a first paint, loaded
// alternately with the app so that both see the same load on the machine.
const BASELINE_HTML = '<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>Tandrel</title></head>' +
  '<body style="font-family:sans-serif"><h1>Tandrel</h1><p>AI 员工管理平台</p></body></html>';

async function paintOnce(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.getByRole('heading', { name: 'Tandrel' }).waitFor();
    return await page.evaluate(
      () =>
        new Promise((done) => {
          const read = () => {
            const p = performance.getEntriesByName('first-contentful-paint')[0];
            if (p) done(p.startTime);
            else requestAnimationFrame(read);
          };
          read();
        }),
    );
  } finally {
    await context.close();
  }
}

async function firstPaint() {
  const baseDir = mkdtempSync(join(tmpdir(), 'tandrel-bench-'));
  writeFileSync(join(baseDir, 'index.html'), BASELINE_HTML);
  const app = await startStaticServer(dist);
  const base = await startStaticServer(baseDir);
  const chrome = await launchBrowser();
  const appMs = [];
  const baseMs = [];
  try {
    // One warm-up load of each so that the browser's own start-up is not counted.
    for (let i = 0; i <= RUNS; i++) {
      const a = await paintOnce(chrome.browser, `${app.url}/login`);
      const b = await paintOnce(chrome.browser, `${base.url}/`);
      if (i > 0) {
        appMs.push(a);
        baseMs.push(b);
      }
    }
  } finally {
    await chrome.close();
    await app.close();
    await base.close();
    rmSync(baseDir, { recursive: true, force: true });
  }
  return { login_first_paint_ms: median(appMs), plain_page_first_paint_ms: median(baseMs), runs: RUNS };
}

const sizes = bundleSizes();
const paint = await firstPaint();
const figures = { ...sizes, ...paint };

const rows = [
  ['JS after gzip (KiB)', figures.js_gzip_kib, BUDGET.js_gzip_kib],
  ['CSS after gzip (KiB)', figures.css_gzip_kib, BUDGET.css_gzip_kib],
  [`first contentful paint of /login (ms, median of ${RUNS})`, figures.login_first_paint_ms, BUDGET.login_first_paint_ms],
];
console.log('figure                                              value    budget   ratio');
for (const [name, value, budget] of rows) {
  console.log(`${name.padEnd(50)} ${value.toFixed(1).padStart(7)} ${String(budget).padStart(8)}   ${(value / budget).toFixed(2)}`);
}
console.log(`(raw JS ${figures.js_raw_kib.toFixed(1)} KiB, raw CSS ${figures.css_raw_kib.toFixed(1)} KiB)`);
const overPlain = figures.login_first_paint_ms / figures.plain_page_first_paint_ms;
figures.login_over_plain = overPlain;
console.log(`plain page without script, same run: ${figures.plain_page_first_paint_ms.toFixed(1)} ms; ` +
  `/login takes ${overPlain.toFixed(2)}x that (goal <= ${BUDGET.login_over_plain}x: ` +
  `${overPlain <= BUDGET.login_over_plain ? 'yes' : 'NO'}) ` +
  `(+${(figures.login_first_paint_ms - figures.plain_page_first_paint_ms).toFixed(1)} ms)`);
console.log(`(all JS of dist/, every view included, ${figures.js_all_gzip_kib.toFixed(1)} KiB after gzip in ` +
  `${figures.js_files} files; the entry page loads ${figures.js_gzip_kib.toFixed(1)} KiB up front)`);

mkdirSync(join(root, 'bench', 'results'), { recursive: true });
writeFileSync(join(root, 'bench', 'results', 'interface.json'), `${JSON.stringify({ figures, budget: BUDGET }, null, 2)}\n`);
const over = rows.filter(([, v, b]) => v > b);
if (overPlain > BUDGET.login_over_plain) over.push(['/login over the plain page']);
if (over.length) {
  console.log(`over budget: ${over.map(([n]) => n).join('; ')}`);
  process.exitCode = 1;
}
