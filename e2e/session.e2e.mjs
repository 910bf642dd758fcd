// Every request ends, and a refused session is renewed where the owner is: against the sample
// backend, a read that hangs ends with its failure and 重试 at its deadline, and a 401 in the
// middle of work asks for the password over the page, keeping what was typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BACKEND, apiCall, freshAccount, injectFault, loginToken, setupSuite } from './harness.mjs';

const app = setupSuite();

/** The last logged requests of `path` (newest last). */
async function logged(path) {
  const res = await fetch(`${BACKEND}/__control/requests?${new URLSearchParams({ path })}`);
  const data = await res.json();
  if (Array.isArray(data)) return data;
  return Object.values(data ?? {}).find(Array.isArray) ?? [];
}

test('a hung read ends at its 20 s deadline as a failure with 重试, and 重试 loads it', async () => {
  const token = await loginToken();
  const team = (await apiCall('GET', '/employees', { token })).data.items;
  assert.ok(team.length > 0, 'the demo account has a team');
  const page = await app.page('/team', { token });
  try {
    await page.getByText(team[0].name, { exact: true }).first().waitFor();
    // The next list of the team stalls far longer than the interface waits.
    await injectFault({ method: 'GET', path: '/employees', delay_ms: 90_000, times: 1 });
    const started = Date.now();
    await page.reload();
    const alert = page.getByRole('alert').filter({ hasText: '请求超时' });
    await alert.waitFor({ timeout: 30_000 });
    const waited = Date.now() - started;
    assert.ok(waited >= 19_000 && waited < 28_000, `the failure showed after ${waited} ms`);
    assert.equal(await page.getByText('还没有 AI 员工').count(), 0, 'a hung list never reads as an empty team');
    await alert.getByRole('button', { name: '重试' }).click();
    await page.getByRole('alert').filter({ hasText: '请求超时' }).waitFor({ state: 'detached', timeout: 10_000 });
    await page.getByText(team[0].name, { exact: true }).first().waitFor();
  } finally {
    await page.context().close();
  }
});

test('an expired session is renewed in place: the typed command, the filter and the route stay', async () => {
  const account = await freshAccount('renew');
  const page = await app.page('/login');
  try {
    await page.getByLabel('邮箱').fill(account.email);
    await page.getByLabel('密码').fill(account.password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((u) => u.pathname === '/');
    await page.getByRole('link', { name: '任务中心' }).click();
    await page.getByRole('heading', { name: '任务中心' }).waitFor();
    const command = page.getByRole('textbox', { name: '指令' });
    await command.fill('把上周的订单整理成表格');

    // The backend refuses the next list of tasks as it would an expired token.
    await injectFault({ method: 'GET', path: '/tasks', status: 401, body: { detail: 'Token expired' }, times: 1 });
    await page.getByTestId('task-section').getByRole('button', { name: '失败' }).first().click();

    const dialog = page.getByRole('dialog', { name: '登录已过期' });
    await dialog.waitFor();
    const failedLists = async () =>
      (await logged('/api/v1/tasks')).filter(
        (r) => r.method === 'GET' && JSON.stringify(r.query ?? {}).includes('failed'),
      );
    const before = (await failedLists()).length;
    // The e-mail is known: the password box has the focus, and Tab stays inside the dialog.
    assert.equal(await dialog.getByLabel('邮箱').inputValue(), account.email);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password');
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'the focus stays in the dialog');

    await dialog.getByLabel('密码').fill(account.password);
    await dialog.getByLabel('密码').press('Enter');
    await dialog.waitFor({ state: 'detached' });

    assert.equal(new URL(page.url()).pathname, '/tasks');
    assert.equal(await command.inputValue(), '把上周的订单整理成表格');
    // The refused list went out again with the new token and was answered.
    const after = await failedLists();
    assert.ok(after.length > before, `the filtered list was asked for again (${before} -> ${after.length})`);
    assert.equal(after.at(-1).status, 200);
    assert.notEqual(await page.evaluate(() => localStorage.getItem('token')), account.token);
    assert.equal(await page.getByRole('alert').filter({ hasText: 'login expired' }).count(), 0);
  } finally {
    await page.context().close();
  }
});

test('sign-out leaves nothing of the account in local storage for the next one', async () => {
  const account = await freshAccount('leave');
  const page = await app.page('/login');
  try {
    await page.getByLabel('邮箱').fill(account.email);
    await page.getByLabel('密码').fill(account.password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((u) => u.pathname === '/');
    await page.evaluate(() => {
      localStorage.setItem('task_history', JSON.stringify([{ title: '整理订单', timestamp: Date.now() }]));
      localStorage.setItem('platform_status_weidian', 'connected');
      localStorage.setItem('openai_api_key_hint', 'sk-...abcd');
    });
    await page.getByRole('button', { name: '退出登录' }).click();
    await page.waitForURL((u) => u.pathname === '/login');
    const left = await page.evaluate(() => Object.keys(localStorage));
    assert.deepEqual(left.filter((k) => k !== 'work_directory'), []);
  } finally {
    await page.context().close();
  }
});

