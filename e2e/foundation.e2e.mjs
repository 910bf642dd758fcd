// The interface foundation end to end: sign-in page, registration, the frame and its
// navigation, sign-out, session expiry on a 401, and the notification bell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEMO, apiCall, freshAccount, injectFault, loginToken, resetBackend, setupSuite,
} from './harness.mjs';

const app = setupSuite();

const NAV = [
  ['/', '老板驾驶舱'],
  ['/team', '我的团队'],
  ['/market', 'AI 团队方案'],
  ['/employees', 'AI 员工市场'],
  ['/tasks', '任务中心'],
  ['/reports', '工作报告'],
  ['/knowledge', '知识库'],
  ['/settings', '设置'],
];

const pathOf = (page) => new URL(page.url()).pathname;

async function waitPath(page, path) {
  await page.waitForURL((u) => new URL(u).pathname === path, { timeout: 10000 });
}

async function signInThroughForm(page, { email, password }) {
  await page.getByLabel('邮箱').fill(email);
  await page.getByLabel('密码').fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
}

test('sign-in page: reachability note, diagnostics and failure texts', async () => {
  await resetBackend();
  const page = await app.page('/login');
  try {
    await page.getByText('✓ 后端已连接').waitFor();
    // The backend answers: the read-out stays folded behind "Run Diagnostics".
    const diag = page.getByTestId('diagnostics');
    assert.equal(await diag.count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Run Diagnostics' }).getAttribute('aria-expanded'), 'false');

    await signInThroughForm(page, { email: DEMO.email, password: 'wrong-password' });
    await page.getByRole('alert').getByText('邮箱或密码错误').waitFor();
    assert.equal(await page.getByLabel('邮箱').inputValue(), DEMO.email);

    await page.getByLabel('密码').fill('        ');
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByRole('alert').getByText('请填写邮箱和密码').waitFor();

    await injectFault({
      method: 'POST', path: '/users/login', status: 422,
      body: { detail: [{ loc: ['body', 'email'], msg: 'value is not a valid email address' }] },
    });
    await signInThroughForm(page, { email: DEMO.email, password: DEMO.password });
    await page.getByRole('alert').getByText('请输入有效的邮箱地址').waitFor();

    await page.getByRole('button', { name: 'Run Diagnostics' }).click();
    await diag.getByText('window.location.origin = ').waitFor();
    assert.match(await diag.textContent(), /127\.0\.0\.1:8000 => 200 /);
    await app.screenshot(page, 'foundation-sign-in');
  } finally {
    await page.context().close();
  }
});

test('signed out, every path leads to /login; after sign-in the user lands on /', async () => {
  await resetBackend();
  const page = await app.page('/settings');
  try {
    await waitPath(page, '/login');
    await signInThroughForm(page, DEMO);
    await waitPath(page, '/');
    assert.ok(await page.evaluate(() => localStorage.getItem('token')));
    await page.goto(`${app.url}/login`);
    await waitPath(page, '/');
  } finally {
    await page.context().close();
  }
});

test('registration without a name signs the new owner in', async () => {
  await resetBackend();
  const email = `owner-${Date.now()}@example.com`;
  const page = await app.page('/login');
  try {
    await page.getByRole('button', { name: '没有账号？去注册' }).click();
    await page.getByRole('heading', { name: '注册账号' }).waitFor();
    await page.getByLabel('邮箱').fill(email);
    await page.getByLabel('密码').fill('  secret-123  ');
    await page.getByRole('button', { name: '注册', exact: true }).click();
    await waitPath(page, '/');
    await page.getByTestId('user-email').getByText(email).waitFor();
    assert.equal(await page.getByTestId('user-name').textContent(), email.split('@')[0]);
    // The password was sent trimmed.
    assert.ok(await loginToken({ email, password: 'secret-123' }));
  } finally {
    await page.context().close();
  }
});

test('sidebar navigation, /command, status bar and sign-out', async () => {
  await resetBackend();
  const page = await app.signedInPage('/');
  try {
    await page.getByRole('navigation').waitFor();
    for (const [path, label] of NAV) {
      await page.getByRole('link', { name: label, exact: true }).click();
      await waitPath(page, path);
      const current = page.locator('nav a[aria-current="page"]');
      assert.equal(await current.count(), 1, `one active item at ${path}`);
      assert.equal((await current.textContent()).trim(), label);
    }
    // Outside the host the bar tells what the interface's own requests found: connected.
    await page.getByTestId('backend-status').getByText('后端已连接').waitFor();
    // A session taken from storage asks who owns it: the owner's name and e-mail, not "用户".
    await page.getByTestId('user-email').getByText(DEMO.email).waitFor();
    assert.notEqual(await page.getByTestId('user-name').textContent(), '用户');
    await page.reload();
    await page.getByTestId('user-email').getByText(DEMO.email).waitFor();

    await page.goto(`${app.url}/command`);
    await waitPath(page, '/tasks');
    await page.goBack();
    assert.notEqual(pathOf(page), '/command');

    await page.goto(`${app.url}/tasks/123`);
    assert.equal((await page.locator('nav a[aria-current="page"]').textContent()).trim(), '任务中心');
    assert.equal(await page.locator('main').innerHTML(), '');
    await app.screenshot(page, 'foundation-frame');

    await page.getByRole('button', { name: '退出登录' }).click();
    await waitPath(page, '/login');
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null);
  } finally {
    await page.context().close();
  }
});

test('a 401 mid-session keeps the page and asks for the password over it', async () => {
  await resetBackend();
  const page = await app.signedInPage('/reports');
  try {
    await page.getByRole('navigation').waitFor();
    // Let the first unread-count request finish, so that the bell's click is what meets the 401.
    await page.waitForLoadState('networkidle');
    await injectFault({ method: 'GET', path: '/notifications*', status: 401, times: -1, body: { detail: '登录已过期，请重新登录' } });
    await page.getByRole('button', { name: '通知' }).click();
    await page.getByRole('dialog', { name: '登录已过期' }).waitFor();
    assert.equal(pathOf(page), '/reports');
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null);
  } finally {
    await page.context().close();
    await resetBackend();
  }
});

test('the bell counts unread notifications, marks one and all read', async () => {
  await resetBackend();
  const account = await freshAccount('bell');
  const templates = await apiCall('GET', '/employees/templates', { token: account.token });
  const [first, second] = templates.data.items;
  for (const t of [first, second]) {
    const r = await apiCall('POST', '/employees/hire', { token: account.token, body: { template_id: t.id, nickname: t.name } });
    assert.ok(r.status < 300, `hire: ${r.status}`);
  }
  // A path without a view: the frame alone, so that no view's own dialog (the first-use
  // wizard of a fresh account) covers the panel.
  const page = await app.signedInPage('/no-view-here', account);
  try {
    const badge = page.getByTestId('notification-badge');
    await badge.getByText('2', { exact: true }).waitFor();
    await page.getByRole('button', { name: '通知' }).click();
    const panel = page.getByRole('dialog', { name: '通知' });
    const rows = panel.locator('button[data-read]');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 2);
    assert.equal(await panel.locator('button[data-read="false"]').count(), 2);
    assert.match(await rows.first().textContent(), /新员工已入职.*刚刚/);
    await app.screenshot(page, 'foundation-bell');

    await rows.first().click();
    await badge.getByText('1', { exact: true }).waitFor();
    assert.equal(await rows.first().getAttribute('data-read'), 'true');

    await panel.getByRole('button', { name: '全部已读' }).click();
    await panel.getByRole('status').getByText('全部已读').waitFor();
    await badge.waitFor({ state: 'detached' });
    assert.equal(await panel.locator('button[data-read="false"]').count(), 0);
    const count = await apiCall('GET', '/notifications/unread-count', { token: account.token });
    assert.equal(count.data.count, 0);

    await page.mouse.click(900, 600);
    await panel.waitFor({ state: 'detached' });
  } finally {
    await page.context().close();
  }
});
