// Coming back by itself: the sample backend is stopped while a view is open and started again;
// the view, which could load nothing meanwhile, fills without a click.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { apiCall, launchBrowser, loginToken, startBackend, startStaticServer } from './harness.mjs';

let dir, backend, server, chrome;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tandrel-e2e-resume-'));
  // A state file, so that the session signed in before the stop still holds after the start.
  backend = await startBackend({ data: join(dir, 'state.db') });
  server = await startStaticServer();
  chrome = await launchBrowser();
});
after(async () => {
  await chrome?.close();
  await server?.close();
  await backend?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the team view fills by itself once the stopped backend answers again', async () => {
  const token = await loginToken();
  const team = (await apiCall('GET', '/employees', { token })).data.items;
  assert.ok(team.length > 0, 'the demo account has a team');
  const name = team[0].name;

  const context = await chrome.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  await context.addInitScript((t) => localStorage.setItem('token', t), token);
  const page = await context.newPage();
  try {
    await page.goto(`${server.url}/team`);
    await page.getByText(name, { exact: true }).first().waitFor();

    await backend.stop();
    backend = null;
    // The view opened again while nothing answers: a failure, not an empty team.
    await page.reload();
    await page.getByRole('alert').first().waitFor();
    assert.equal(await page.getByText(name, { exact: true }).count(), 0);
    assert.equal(await page.getByText('还没有 AI 员工').count(), 0);
    // Said in the owner's words, and the header does not count an empty team.
    const said = await page.getByRole('alert').first().innerText();
    assert.match(said, /无法连接后端服务/);
    assert.ok(!/Network error|Failed to fetch/.test(said), said);
    assert.equal(await page.getByTestId('team-summary').innerText(), '员工列表未能加载');

    backend = await startBackend({ data: join(dir, 'state.db') });
    const started = Date.now();
    // No click from here on: the probe finds the backend within its 3 s period and the view reloads.
    await page.getByText(name, { exact: true }).first().waitFor({ timeout: 10000 });
    const waited = Date.now() - started;
    assert.ok(waited < 10000, `filled after ${waited} ms`);
    assert.equal(await page.getByRole('alert').count(), 0, 'the failure line is gone');
    assert.equal(new URL(page.url()).pathname, '/team');
  } finally {
    await context.close();
  }
});

test('the sign-in page opens its read-out while the backend is away and folds it once it answers', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 }, locale: 'zh-CN' });
  const page = await context.newPage();
  try {
    await backend.stop();
    backend = null;
    await page.goto(`${server.url}/login`);
    await page.getByText('⚠ 后端服务未启动，请确保后端已在 127.0.0.1:8000 运行').waitFor();
    const diag = page.getByTestId('diagnostics');
    await diag.getByText('Backend: UNREACHABLE').waitFor();
    assert.match(await diag.innerText(), /^=== WebView Diagnostics ===/);

    backend = await startBackend({ data: join(dir, 'state.db') });
    await page.getByText('✓ 后端已连接').waitFor({ timeout: 15000 });
    await diag.waitFor({ state: 'detached' });
    // The footer stays on a 768 px screen.
    const footer = await page.getByText('登录后即可管理你的 AI 员工团队').boundingBox();
    assert.ok(footer && footer.y + footer.height <= 768, JSON.stringify(footer));
  } finally {
    await context.close();
  }
});
