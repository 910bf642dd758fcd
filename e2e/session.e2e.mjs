// Every request ends, and a refused session is renewed where the owner is: against the sample
// backend, a read that hangs ends with its failure and 重试 at its deadline, and a 401 in the
// middle of work asks for the password over the page, keeping what was typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BACKEND, DEMO, apiCall, freshAccount, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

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
  // The first-use wizard of a fresh account would cover the page at some moment after the
  // dashboard is up; this owner has been through it.
  for (const [path, body] of [
    ['/users/me/profile', { industry: '零售', onboarding_completed: '1' }],
    ['/onboarding/guides/first_use', { status: 'completed' }],
  ]) {
    const done = await apiCall('PUT', path, { token: account.token, body });
    assert.ok(done.status < 300, `PUT ${path}: ${done.status}`);
  }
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

// Sign-out against what the views really store: the owner signs in through the form, uses every
// view that keeps something on this machine (the bell's system notifications, a command, the
// model settings, a platform connection and its test), signs out, and local storage holds no
// key but the machine's own.
test('sign-out leaves nothing of the account in local storage for the next one', async () => {
  await resetBackend();
  const page = await app.page('/login');
  const keys = () => page.evaluate(() => Object.keys(localStorage).sort());
  const machine = ['appearance', 'desktop_notifications', 'token', 'work_directory'];
  try {
    // The browser may show notifications, so the bell's system notifications are on.
    await page.context().grantPermissions(['notifications'], { origin: new URL(page.url()).origin });
    await page.reload();
    await page.getByLabel('邮箱').fill(DEMO.email);
    await page.getByLabel('密码').fill(DEMO.password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((u) => u.pathname === '/');
    // The bell's first look remembers the notifications it has seen, for this account.
    await page.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith('desktop_notifications_seen:')));

    await page.getByRole('link', { name: '任务中心' }).click();
    const input = page.getByRole('textbox', { name: '指令' });
    await input.fill('帮我检查店铺里所有商品的标题，找出包含违禁词的');
    await input.press('Enter');
    await page.locator('[data-testid="message"][data-role="result"]').getByText(/任务 ID: /).waitFor();

    await page.getByRole('link', { name: '设置' }).click();
    await page.getByRole('button', { name: /进阶设置/ }).click();
    await page.getByRole('radio', { name: /使用自定义 API Key/ }).click();
    const adv = page.getByTestId('card-advanced');
    await adv.getByLabel('API Key', { exact: true }).fill('sk-long-enough-key');
    await adv.getByLabel('模型', { exact: true }).fill('gpt-4o');
    await adv.getByRole('button', { name: '保存' }).click();
    await adv.getByText('进阶设置已保存').waitFor();
    await page.getByRole('button', { name: '平台连接' }).click();
    const weidian = page.getByTestId('platform-weidian');
    await weidian.getByLabel('Cookie').fill('wd_token=abc123');
    await weidian.getByRole('button', { name: '测试连接' }).click();
    await weidian.getByText('微店连接成功').waitFor();
    await weidian.getByRole('button', { name: '保存' }).click();
    await weidian.getByText('已保存').waitFor();

    const stored = await keys();
    // (Outside the host the key and the credentials stay in memory: there is no secret store.)
    for (const k of ['account_owner', 'task_history', 'llm_mode', 'llm_custom_model', 'platform_status_weidian']) {
      assert.ok(stored.includes(k), `${k} was not stored by its view: ${stored.join(', ')}`);
    }
    assert.ok(stored.some((k) => k.startsWith('desktop_notifications_seen:')), stored.join(', '));

    await page.getByRole('button', { name: '退出登录' }).click();
    await page.waitForURL((u) => u.pathname === '/login');
    const left = await keys();
    assert.deepEqual(left.filter((k) => !machine.includes(k)), [], `left after sign-out: ${left.join(', ')}`);
  } finally {
    await page.context().close();
  }
});
