// Shared pieces of the end-to-end suites: the sample backend on 127.0.0.1:8000, a static server
// for dist/ that answers the entry page for every client route (under the host's content
// policy), and headless Chromium. Every test fails when a page reported a content-policy
// violation meanwhile: a change that needs more of the policy says so in a failing test.
//
//   import { test } from 'node:test';
//   import { setupSuite } from './harness.mjs';
//   const app = setupSuite();               // before/after hooks: backend, server, browser
//   test('...', async () => {
//     const page = await app.signedInPage('/team');   // demo account, fresh browser context
//     ...
//   });
import { after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const BACKEND = 'http://127.0.0.1:8000';
export const API = `${BACKEND}/api/v1`;
export const ARTIFACTS = join(root, 'e2e', 'artifacts');

// The sample backend's seeded demo account (see sample-backend/README.md).
export const DEMO = {
  email: process.env.TANDREL_DEMO_EMAIL ?? 'demo@tandrel.local',
  password: process.env.TANDREL_DEMO_PASSWORD ?? 'tandrel-demo',
};

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      if (await fn()) return;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

/**
 * Starts the sample backend on 127.0.0.1:8000 and waits until /health answers. With `data` its
 * state (accounts and sessions included) is kept in that file across a stop and a start; with
 * `seed: 'large'` the demo account holds a year of records (sample-backend/README.md).
 */
export async function startBackend({ empty = false, data = null, seed = null } = {}) {
  const bin = process.env.TANDREL_SAMPLE_BACKEND;
  if (!bin) throw new Error('TANDREL_SAMPLE_BACKEND is not set (run through e2e/run.mjs)');
  try {
    await fetch(`${BACKEND}/health`);
    throw new Error('something already answers on 127.0.0.1:8000; stop it before the e2e run');
  } catch (e) {
    if (e.message.startsWith('something already')) throw e;
  }
  const args = ['--port', '8000'];
  if (empty) args.push('--empty');
  if (data) args.push('--data', data);
  if (seed) args.push('--seed', seed);
  const child = spawn(bin, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  let exited = null;
  child.on('exit', (code) => { exited = code; });
  await waitFor(async () => {
    if (exited !== null) throw new Error(`sample backend exited with ${exited}`);
    return (await fetch(`${BACKEND}/health`)).ok;
  }, 'the sample backend');
  return {
    async stop() {
      if (exited !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await Promise.race([gone, sleep(3000)]);
      if (exited === null) child.kill('SIGKILL');
    },
  };
}

// The content-security policy the host serves the interface with (src/core/assets.cpp,
// content_security_policy(); a host test checks that this copy is the same text).
export const CONTENT_SECURITY_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; connect-src 'self' http://127.0.0.1:8000 http://localhost:8000; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";

// Content-policy violations reported by any page since the last test ended.
const policyViolations = [];

/** Records what the pages of `context` report as content-policy violations. */
async function watchContentPolicy(context) {
  await context.exposeBinding('__tandrelPolicyViolation', ({ page }, v) => {
    policyViolations.push({ page: page?.url(), ...v });
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__tandrelPolicyViolation?.({
        directive: e.effectiveDirective, blocked: e.blockedURI, source: e.sourceFile, line: e.lineNumber, sample: e.sample,
      });
    }, true);
  });
  const onPage = (page) => page.on('console', (msg) => {
    if (/Content[- ]Security[- ]Policy/i.test(msg.text())) policyViolations.push({ page: page.url(), console: msg.text() });
  });
  context.pages().forEach(onPage);
  context.on('page', onPage);
}

afterEach(() => {
  const found = policyViolations.splice(0);
  assert.deepEqual(found, [], `the page reported ${found.length} content-policy violation(s)`);
});

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.json': 'application/json', '.ico': 'image/x-icon', '.woff2': 'font/woff2',
};

/** Serves dist/ on an ephemeral loopback port; unknown paths get the entry page. */
export async function startStaticServer(dir = join(root, 'dist')) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir)) file = join(dir, 'index.html');
    try {
      if (!statSync(file).isFile()) file = join(dir, 'index.html');
    } catch {
      file = join(dir, 'index.html');
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CONTENT_SECURITY_POLICY,
    });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(join(tmpdir(), 'tandrel-e2e-'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  // Every context the suites open watches its pages for content-policy violations.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...options) => {
    const context = await newContext(...options);
    await watchContentPolicy(context);
    return context;
  };
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** JSON request straight to the backend (test set-up, never what the app does). */
export async function apiCall(method, path, { body, token } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${API}${path}`, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let data = text;
  try { data = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, data };
}

export async function loginToken({ email, password } = DEMO) {
  const r = await apiCall('POST', '/users/login', { body: { email, password } });
  if (r.status !== 200 || !r.data?.access_token) {
    throw new Error(`login of ${email} failed: ${r.status} ${JSON.stringify(r.data)}`);
  }
  return r.data.access_token;
}

/** Registers a fresh account and answers its credentials and token. */
export async function freshAccount(prefix = 'e2e') {
  const email = `${prefix}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
  const password = 'secret-123';
  const r = await apiCall('POST', '/users/register', { body: { email, password, name: prefix } });
  if (r.status >= 300) throw new Error(`register failed: ${r.status} ${JSON.stringify(r.data)}`);
  return { email, password, token: await loginToken({ email, password }) };
}

/** Makes the next matching backend request(s) fail, stall or answer a given body. */
export async function injectFault(fault) {
  const res = await fetch(`${BACKEND}/__control/faults`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(fault),
  });
  if (!res.ok) throw new Error(`fault injection failed: ${res.status}`);
}

export async function resetBackend() {
  const res = await fetch(`${BACKEND}/__control/reset`, { method: 'POST' });
  if (!res.ok) throw new Error(`backend reset failed: ${res.status}`);
}

/**
 * Registers before/after hooks for one suite file: backend, static server and browser are
 * started once; each page gets a fresh browser context. Answers an object whose members are
 * filled once the hooks ran.
 */
export function setupSuite({ empty = false, seed = null } = {}) {
  const app = {
    url: '', browser: null,
    async page(path = '/', { token = null, viewport = { width: 1280, height: 800 } } = {}) {
      const context = await app.browser.newContext({ viewport, locale: 'zh-CN' });
      if (token) {
        await context.addInitScript((t) => {
          if (!sessionStorage.getItem('__e2e_token_set')) {
            localStorage.setItem('token', t);
            sessionStorage.setItem('__e2e_token_set', '1');
          }
        }, token);
      }
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error(`[page error] ${e.message}`));
      await page.goto(app.url + path);
      return page;
    },
    async signedInPage(path = '/', credentials = DEMO) {
      return app.page(path, { token: await loginToken(credentials) });
    },
    async screenshot(page, name) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
    },
  };
  let backend, server, chrome;
  before(async () => {
    backend = await startBackend({ empty, seed });
    server = await startStaticServer();
    chrome = await launchBrowser();
    app.url = server.url;
    app.browser = chrome.browser;
  });
  after(async () => {
    await chrome?.close();
    await server?.close();
    await backend?.stop();
  });
  return app;
}

// Accessibility: axe-core run inside the page against the WCAG 2.1 A and AA rules.
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
// The design fixes its colours (brand blue on white, grey secondary text, coloured badges), so
// colour contrast is left to the design review rather than checked here.
export const AXE_RULES_OFF = ['color-contrast'];

/** The serious and critical WCAG 2.1 A/AA violations on the page as it is now. */
export async function axeViolations(page, { rulesOff = AXE_RULES_OFF } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    // Evaluated by the driver, not added as an inline script tag, which the content policy refuses.
    await page.evaluate(AXE_SOURCE);
  }
  const result = await page.evaluate(
    ({ tags, off }) =>
      window.axe.run(document, {
        runOnly: { type: 'tag', values: tags },
        rules: Object.fromEntries(off.map((id) => [id, { enabled: false }])),
        resultTypes: ['violations'],
      }),
    { tags: AXE_TAGS, off: rulesOff },
  );
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(' ')}: ${n.failureSummary?.split('\n')[1] ?? ''}`.trim()),
    }));
}

/** Fails with the list of violations when the page has any serious or critical one. */
export async function assertAccessible(page, what, options) {
  const violations = await axeViolations(page, options);
  assert.deepEqual(violations, [], `${what}: ${violations.length} serious or critical accessibility violation(s)`);
}
