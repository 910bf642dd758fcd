// Every view against the WCAG 2.1 A and AA rules of axe-core, colour contrast included, in each
// appearance: light, dark because the system is dark, and dark because the owner chose 深色 on a
// light system. Views: the sign-in page, the dashboard, the team page with an employee's detail
// open, both markets, the task center in each of its modes, the reports, the knowledge base, the
// notification center and both settings tabs. Each view is also photographed at 1366×768 and 1920×1080 into
// e2e/artifacts/ (looked at, not compared).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertAccessible, assertReadable, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

const APPEARANCES = [
  { name: 'light', colorScheme: 'light', appearance: null, expect: 'light' },
  { name: 'dark', colorScheme: 'dark', appearance: null, expect: 'dark' },
  { name: 'dark-setting', colorScheme: 'light', appearance: 'dark', expect: 'dark' },
];

async function settled(page) {
  await page.waitForLoadState('networkidle');
  // Let entry animations end so that axe sees the final look.
  await page.waitForTimeout(400);
}

async function open(path, look, { signedIn = true } = {}) {
  const page = await app.page(path, {
    token: signedIn ? await loginToken() : null,
    viewport: { width: 1366, height: 768 },
    colorScheme: look.colorScheme,
    appearance: look.appearance,
  });
  if (signedIn) await page.getByRole('navigation').first().waitFor();
  await settled(page);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.appearance), look.expect, `${path} is drawn ${look.expect}`);
  return page;
}

/** axe and the owner's words in this state, then the pictures of it at both window sizes. */
async function check(page, what, look) {
  await assertAccessible(page, `${what} (${look.name})`);
  await assertReadable(page, `${what} (${look.name})`);
  const file = `look-${look.name}-${what.replace(/[^a-z0-9\u4e00-\u9fff]+/gi, '-')}`;
  await app.screenshot(page, `${file}-1366x768`);
  await page.setViewportSize({ width: 1920, height: 1080 });
  await settled(page);
  await app.screenshot(page, `${file}-1920x1080`);
  await page.setViewportSize({ width: 1366, height: 768 });
}

const VIEWS = [
  ['dashboard', '/'],
  ['employee market', '/employees'],
  ['team plans market', '/market'],
  ['reports', '/reports'],
  ['knowledge', '/knowledge'],
  ['notification center', '/notifications'],
];

for (const look of APPEARANCES) {
  test(`sign-in page, ${look.name}`, async () => {
    const page = await open('/login', look, { signedIn: false });
    try {
      await page.getByRole('heading', { name: '登录' }).waitFor();
      await check(page, 'sign-in', look);
    } finally {
      await page.context().close();
    }
  });

  for (const [name, path] of VIEWS) {
    test(`${name}, ${look.name}`, async () => {
      await resetBackend();
      const page = await open(path, look);
      try {
        await check(page, name, look);
      } finally {
        await page.context().close();
      }
    });
  }

  test(`team page, then with the detail dialog open, ${look.name}`, async () => {
    await resetBackend();
    const page = await open('/team', look);
    try {
      await page.getByTestId('employee-card').first().waitFor();
      await check(page, 'team', look);
      // Opened from the keyboard; Escape closes it and the focus goes back to "查看".
      const view = page.getByTestId('employee-card').first().getByRole('button', { name: '查看' });
      await view.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await settled(page);
      assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'the dialog takes the focus');
      await check(page, 'team detail dialog', look);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await view.evaluate((b) => b === document.activeElement), true, 'the focus is back on 查看');
    } finally {
      await page.context().close();
    }
  });

  test(`task center in each mode, ${look.name}`, async () => {
    await resetBackend();
    const page = await open('/tasks', look);
    try {
      for (const mode of ['指令模式', '计划模式', '协作模式', '发现模式', '成长模式']) {
        await page.getByRole('tab', { name: mode }).click();
        await settled(page);
        await check(page, `task center ${mode}`, look);
      }
    } finally {
      await page.context().close();
    }
  });

  test(`settings, both tabs, ${look.name}`, async () => {
    await resetBackend();
    const page = await open('/settings', look);
    try {
      await check(page, 'settings 通用设置', look);
      await page.getByRole('tab', { name: 'SOP 管理' }).click();
      await settled(page);
      await check(page, 'settings SOP 管理', look);
    } finally {
      await page.context().close();
    }
  });
}

test('the 外观 setting turns the page dark and back at once, and the choice survives a reload', async () => {
  const page = await open('/settings', APPEARANCES[0]);
  try {
    const appearance = () => page.evaluate(() => document.documentElement.dataset.appearance);
    const group = page.getByRole('radiogroup', { name: '外观' });
    // The owner clicks the word; the radio itself is drawn by its label.
    const choose = (label) => group.getByText(label, { exact: true }).click();
    await choose('深色');
    assert.equal(await appearance(), 'dark');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 15, 20)', 'the page is dark');
    await page.reload();
    await page.getByRole('navigation').first().waitFor();
    assert.equal(await appearance(), 'dark', 'the choice is kept');
    assert.equal(await group.getByRole('radio', { name: '深色' }).isChecked(), true);
    // 跟随系统 on a light system: light again.
    await choose('跟随系统');
    assert.equal(await appearance(), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.appearance === 'dark');
    await choose('浅色');
    assert.equal(await appearance(), 'light', '浅色 holds on a dark system');
  } finally {
    await page.context().close();
  }
});
