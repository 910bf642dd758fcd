// Every routed view of the built interface against the sample backend's large account (a year of
// records), in headless Chromium at 1366x768 with the CPU slowed 4x: time to content after an
// in-app navigation, the longest task while the view opens, elements in the page, slow frames
// while each long list scrolls, and how long a key typed in each search box takes to be painted.
// Each view's tabs are measured as views of their own. Medians of BENCH_VIEW_RUNS (3) runs, each
// in a fresh browser context; printed beside the budgets and written to
// bench/results/interface-views.json.
//
//   TANDREL_SAMPLE_BACKEND=build/sample-backend/tandrel-sample-backend node bench/interface/views.mjs
//
// BENCH_VIEWS=任务中心,知识库 measures only the views whose labels are given (while working on them).
//
// The interface calls the backend on 127.0.0.1:8000: run it where nothing else answers there
// (inside `unshare -n` on a shared machine).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BACKEND, launchBrowser, loginToken, startBackend, startStaticServer } from '../../e2e/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const RUNS = Number(process.env.BENCH_VIEW_RUNS ?? 3);
const ONLY = process.env.BENCH_VIEWS ? process.env.BENCH_VIEWS.split(',') : null;
const CPU_SLOWDOWN = 4;
const VIEWPORT = { width: 1366, height: 768 };
const BUDGET = { content_ms: 600, longest_task_ms: 100, elements: 3000, slow_frames_pct: 1, key_ms: 50 };
const SLOW_FRAME_MS = 50;
const SETTLE_MS = 400; // after content: tasks still running then belong to the opening
const TIMEOUT_MS = 15000;

// The routed views, as the sidebar lists them.
const NAV = [...readFileSync(join(root, 'interface/app/frame/nav.ts'), 'utf8')
  .matchAll(/\{ path: '([^']+)', label: '([^']+)'/g)].map(([, path, label]) => ({ path, label }));

const median = (xs) => {
  const s = xs.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  if (!s.length) return null;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installed in every page before its scripts: long tasks and event timings as they happen.
function observe() {
  const bench = { longtasks: [], events: [] };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longtasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.events.push({ name: e.name, start: e.startTime, duration: e.duration });
  }).observe({ type: 'event', buffered: true, durationThreshold: 16 });
}

// In the page: a view has its content when the main area shows text and nothing visible in it
// says it is still loading (skeletons, spinners, a view whose code is on its way).
const READY_FN = `
  window.__benchReady = (old) => {
    const main = document.querySelector('main');
    if (!main || !main.firstElementChild || main.firstElementChild === old) return false;
    for (const el of main.querySelectorAll('[aria-busy="true"], [aria-label="加载中"], [data-testid="skeleton-list"]')) {
      if (el.getClientRects().length) return false;
    }
    return main.innerText.trim().length > 0;
  };
  window.__benchUntilReady = (t0, old, timeout) => new Promise((done) => {
    const check = () => {
      if (window.__benchReady(old)) return done(performance.now() - t0);
      if (performance.now() - t0 > timeout) return done(null);
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });`;

/**
 * Clicks a sidebar link (by its label) or the n-th visible tab of the main area and answers the
 * time until content (null after TIMEOUT_MS), the longest task meanwhile and the elements after.
 */
async function openBy(page, how) {
  const r = await page.evaluate(async ({ how, timeout }) => {
    const main = document.querySelector('main');
    const old = how.kind === 'nav' ? main?.firstElementChild : null;
    let target;
    if (how.kind === 'nav') {
      target = [...document.querySelectorAll('nav[aria-label="主导航"] a')].find((a) => a.textContent.trim() === how.label);
    } else {
      target = [...main.querySelectorAll('[role="tab"]')].filter((t) => t.getClientRects().length)[how.index];
    }
    if (!target) return { error: `no ${how.kind} ${how.label ?? how.index}` };
    const t0 = performance.now();
    target.click();
    const ms = await window.__benchUntilReady(t0, old, timeout);
    return { t0, ms };
  }, { how, timeout: TIMEOUT_MS });
  if (r.error) throw new Error(r.error);
  await sleep(SETTLE_MS);
  const after = await page.evaluate(({ t0, ms, settle }) => {
    const end = t0 + (ms ?? 0) + settle;
    const tasks = window.__bench.longtasks.filter((t) => t.start + t.duration >= t0 && t.start <= end);
    return {
      longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
      elements: document.getElementsByTagName('*').length,
    };
  }, { t0: r.t0, ms: r.ms, settle: SETTLE_MS });
  return { content_ms: r.ms, longest_task_ms: after.longest, elements: after.elements };
}

/** Scrolls every long scrolling list of the main area through; the worst share of slow frames. */
async function scrollLists(page) {
  return page.evaluate(async ({ slow }) => {
    const main = document.querySelector('main');
    const lists = [main, ...main.querySelectorAll('*')].filter((el) => {
      if (!el.getClientRects().length) return false;
      const style = getComputedStyle(el);
      return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 200;
    });
    const out = [];
    for (const el of lists) {
      el.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const frames = [];
      let last = performance.now();
      // About what a wheel gives: 100 px a frame, to the end (at most 400 frames).
      for (let i = 0; i < 400 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
        el.scrollTop += 100;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      el.scrollTop = 0;
      const over = frames.filter((f) => f > slow).length;
      out.push({
        list: el === main ? 'main' : (el.getAttribute('aria-label') || `${el.getAttribute('role') ?? 'area'} of ${Math.round(el.scrollHeight)} px`),
        frames: frames.length,
        slow: over,
        pct: frames.length ? (100 * over) / frames.length : 0,
        height: el.scrollHeight,
      });
    }
    return out;
  }, { slow: SLOW_FRAME_MS });
}

/** Types a key into each visible search box of the main area: the slowest key's time to paint. */
async function typeInSearches(page) {
  const boxes = await page.evaluate(() => {
    const main = document.querySelector('main');
    return [...main.querySelectorAll('input')]
      .filter((i) => i.getClientRects().length && (i.type === 'search' || /搜索/.test(i.placeholder ?? '')))
      .map((i, n) => {
        i.dataset.benchSearch = String(n);
        return i.placeholder || `search ${n}`;
      });
  });
  const out = [];
  for (let n = 0; n < boxes.length; n++) {
    const box = page.locator(`[data-bench-search="${n}"]`);
    await box.focus();
    // Focus may scroll the box into view (and a windowed list above it renders its new rows);
    // an owner's first key comes well after the click or Tab that focused it.
    await sleep(300);
    const times = [];
    for (const key of ['a', 'b', 'c']) {
      const t0 = await page.evaluate(() => {
        // Without an event timing entry (under 16 ms) the next frame after the input stands in.
        window.__benchKey = null;
        const box = document.activeElement;
        const onInput = () => {
          const t = performance.now();
          requestAnimationFrame(() => setTimeout(() => { window.__benchKey = performance.now() - t; }, 0));
        };
        box.addEventListener('input', onInput, { once: true });
        return performance.now();
      });
      await page.keyboard.press(key);
      await sleep(250);
      const ms = await page.evaluate((t0) => {
        const entries = window.__bench.events.filter((e) => e.start >= t0 - 1 && /^key|input/.test(e.name));
        const timed = entries.reduce((m, e) => Math.max(m, e.duration), 0);
        // The stand-in only where there is no entry: under a slowed CPU Chromium fires a timer set in
        // a frame's callback well after that frame is on screen, which the event's own timing
        // (to the frame that shows the key) does not count.
        return entries.length ? timed : window.__benchKey ?? 0;
      }, t0);
      times.push(ms);
    }
    await box.fill('');
    await sleep(300);
    out.push({ box: boxes[n], key_ms: Math.max(...times) });
  }
  return out;
}

async function measureState(page, name, how, figures) {
  const opened = await openBy(page, how);
  const lists = await scrollLists(page);
  const searches = await typeInSearches(page);
  (figures[name] ??= []).push({ ...opened, lists, searches });
}

async function oneRun(browser, appUrl, token) {
  const context = await browser.newContext({ viewport: VIEWPORT, locale: 'zh-CN' });
  const figures = {};
  try {
    await context.addInitScript((t) => localStorage.setItem('token', t), token);
    await context.addInitScript(observe);
    await context.addInitScript(READY_FN);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
    await page.goto(`${appUrl}/settings`);
    await page.waitForFunction(() => window.__benchReady?.(null), null, { timeout: TIMEOUT_MS * 2 });
    await sleep(1500); // the other views' code is fetched when the page is idle
    for (const view of NAV.filter((v) => ONLY === null || ONLY.includes(v.label))) {
      // Each view is opened from another one, as an owner moves through the app.
      const from = view.path === '/settings' ? NAV[0] : NAV.find((v) => v.path === '/settings');
      await openBy(page, { kind: 'nav', label: from.label });
      await measureState(page, view.label, { kind: 'nav', label: view.label }, figures);
      const tabs = await page.evaluate(() => [...document.querySelectorAll('main [role="tab"]')]
        .filter((t) => t.getClientRects().length).map((t) => ({ label: t.textContent.trim(), selected: t.getAttribute('aria-selected') === 'true' })));
      for (let i = 0; i < tabs.length; i++) {
        if (tabs[i].selected) continue;
        await measureState(page, `${view.label} › ${tabs[i].label}`, { kind: 'tab', index: i }, figures);
      }
    }
  } finally {
    await context.close();
  }
  return figures;
}

async function main() {
  try {
    await fetch(`${BACKEND}/health`);
    console.log('views: skipped, something already answers on 127.0.0.1:8000 (run it inside `unshare -n`, or stop it)');
    return;
  } catch {
    // free, as it should be
  }
  const backend = await startBackend({ seed: 'large' });
  const server = await startStaticServer(join(root, 'dist'));
  const chrome = await launchBrowser();
  const runs = [];
  try {
    const token = await loginToken();
    for (let i = 0; i < RUNS; i++) runs.push(await oneRun(chrome.browser, server.url, token));
  } finally {
    await chrome.close();
    await server.close();
    await backend.stop();
  }

  const states = Object.keys(runs[0]);
  const result = {};
  for (const s of states) {
    const per = runs.map((r) => r[s]?.[0]).filter(Boolean);
    const lists = {};
    const searches = {};
    for (const p of per) {
      for (const l of p.lists) (lists[l.list] ??= []).push(l.pct);
      for (const q of p.searches) (searches[q.box] ??= []).push(q.key_ms);
    }
    result[s] = {
      content_ms: per.some((p) => p.content_ms === null) ? null : median(per.map((p) => p.content_ms)),
      longest_task_ms: median(per.map((p) => p.longest_task_ms)),
      elements: median(per.map((p) => p.elements)),
      slow_frames_pct: Object.fromEntries(Object.entries(lists).map(([k, v]) => [k, median(v)])),
      key_ms: Object.fromEntries(Object.entries(searches).map(([k, v]) => [k, median(v)])),
      runs: per,
    };
  }

  const over = [];
  const cell = (value, budget, name, unit = '') => {
    if (value === null || value === undefined) {
      over.push(name);
      return 'timeout'.padStart(8);
    }
    const ok = value <= budget;
    if (!ok) over.push(name);
    return `${value.toFixed(unit === '%' ? 1 : 0)}${unit}${ok ? ' ' : '!'}`.padStart(8);
  };
  console.log(`views on the large account, Chromium ${VIEWPORT.width}x${VIEWPORT.height}, CPU ${CPU_SLOWDOWN}x slower, ` +
    `median of ${RUNS}; "!" marks a figure over its budget`);
  console.log(`${'view'.padEnd(28)} ${'content'.padStart(8)} ${'task'.padStart(8)} ${'elements'.padStart(8)}  slow frames while scrolling; key in a search box`);
  console.log(`${'budget'.padEnd(28)} ${`${BUDGET.content_ms}`.padStart(8)} ${`${BUDGET.longest_task_ms}`.padStart(8)} ${`${BUDGET.elements}`.padStart(8)}  <= ${BUDGET.slow_frames_pct}% of frames over ${SLOW_FRAME_MS} ms; <= ${BUDGET.key_ms} ms`);
  for (const [s, f] of Object.entries(result)) {
    const lists = Object.entries(f.slow_frames_pct).map(([k, v]) => `${k} ${cell(v, BUDGET.slow_frames_pct, `${s} scroll ${k}`, '%').trim()}`);
    const keys = Object.entries(f.key_ms).map(([k, v]) => `"${k}" ${cell(v, BUDGET.key_ms, `${s} key ${k}`, ' ms').trim()}`);
    console.log(`${s.padEnd(28)} ${cell(f.content_ms, BUDGET.content_ms, `${s} content`)} ` +
      `${cell(f.longest_task_ms, BUDGET.longest_task_ms, `${s} longest task`)} ${cell(f.elements, BUDGET.elements, `${s} elements`)}  ` +
      `${[...lists, ...keys].join('; ') || '-'}`);
  }
  mkdirSync(join(root, 'bench', 'results'), { recursive: true });
  writeFileSync(join(root, 'bench', 'results', 'interface-views.json'),
    `${JSON.stringify({ budget: BUDGET, cpu_slowdown: CPU_SLOWDOWN, viewport: VIEWPORT, runs: RUNS, views: result }, null, 2)}\n`);
  if (over.length) {
    console.log(`over budget (${over.length}): ${over.join('; ')}`);
    process.exitCode = 1;
  }
}

await main();
