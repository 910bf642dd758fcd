// Every view against the WCAG 2.1 A and AA rules of axe-core: no serious or critical violation on
// the sign-in page, the dashboard, the team page with an employee's detail open, both markets,
// the task center in each of its modes, the reports, the knowledge base, the notification center
// and both settings tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertAccessible, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

async function settled(page) {
  await page.waitForLoadState('networkidle');
  // Let entry animations end so that axe sees the final look.
  await page.waitForTimeout(400);
}

async function signedIn(path) {
  const page = await app.page(path, { token: await loginToken() });
  await page.getByRole('navigation').first().waitFor();
  await settled(page);
  return page;
}

test('sign-in page', async () => {
  const page = await app.page('/login');
  try {
    await page.getByRole('heading', { name: '登录' }).waitFor();
    await settled(page);
    await assertAccessible(page, 'sign-in');
  } finally {
    await page.context().close();
  }
});

const VIEWS = [
  ['dashboard', '/'],
  ['employee market', '/employees'],
  ['team plans market', '/market'],
  ['reports', '/reports'],
  ['knowledge', '/knowledge'],
  ['notification center', '/notifications'],
];

for (const [name, path] of VIEWS) {
  test(name, async () => {
    await resetBackend();
    const page = await signedIn(path);
    try {
      await assertAccessible(page, name);
    } finally {
      await page.context().close();
    }
  });
}

test('team page, then with the detail dialog open', async () => {
  await resetBackend();
  const page = await signedIn('/team');
  try {
    await page.getByTestId('employee-card').first().waitFor();
    await assertAccessible(page, 'team');
    // Opened from the keyboard; Escape closes it and the focus goes back to "查看".
    const view = page.getByTestId('employee-card').first().getByRole('button', { name: '查看' });
    await view.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await settled(page);
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'the dialog takes the focus');
    await assertAccessible(page, 'team detail dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await view.evaluate((b) => b === document.activeElement), true, 'the focus is back on 查看');
  } finally {
    await page.context().close();
  }
});

test('task center in each mode', async () => {
  await resetBackend();
  const page = await signedIn('/tasks');
  try {
    for (const mode of ['指令模式', '计划模式', '协作模式', '发现模式', '成长模式']) {
      await page.getByRole('tab', { name: mode }).click();
      await settled(page);
      await assertAccessible(page, `task center, ${mode}`);
    }
  } finally {
    await page.context().close();
  }
});

test('settings, both tabs', async () => {
  await resetBackend();
  const page = await signedIn('/settings');
  try {
    await assertAccessible(page, 'settings, 通用设置');
    await page.getByRole('tab', { name: 'SOP 管理' }).click();
    await settled(page);
    await assertAccessible(page, 'settings, SOP 管理');
  } finally {
    await page.context().close();
  }
});
