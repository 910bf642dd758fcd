// What the owner reads after a year of use (the sample backend's large account: 200 employees,
// names of 100 characters, thousands of records): in every view, every task-center mode, the SOP
// list with a procedure opened and the detail of the employee with the longest name, no key
// marked unknown, no "undefined", "NaN", "null" or JSON, and nothing wider than the window at
// 1366×768.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertReadable, loginToken, setupSuite } from './harness.mjs';

const app = setupSuite({ seed: 'large' });

async function settled(page) {
  await page.waitForLoadState('networkidle');
  await page.waitForTimeout(300);
}

async function open(path) {
  const page = await app.page(path, { token: await loginToken(), viewport: { width: 1366, height: 768 } });
  await page.getByRole('navigation').first().waitFor();
  await settled(page);
  return page;
}

test('every routed view reads in words and fits the window', async () => {
  for (const path of ['/', '/team', '/market', '/employees', '/reports', '/knowledge', '/notifications', '/settings']) {
    const page = await open(path);
    try {
      await assertReadable(page, path);
    } finally {
      await page.context().close();
    }
  }
});

test('the task center in each mode reads in words and fits the window', async () => {
  const page = await open('/tasks');
  try {
    for (const mode of ['指令模式', '计划模式', '协作模式', '发现模式', '成长模式']) {
      await page.getByRole('tab', { name: mode }).click();
      await settled(page);
      await assertReadable(page, `task center ${mode}`);
    }
  } finally {
    await page.context().close();
  }
});

test('every SOP status, and a procedure opened, read in words', async () => {
  const page = await open('/settings');
  try {
    await page.getByRole('tab', { name: 'SOP 管理' }).click();
    await settled(page);
    const chips = page.getByRole('group', { name: '状态筛选' });
    for (const chip of ['待审核', '已生效', '已闲置', '已归档', '全部']) {
      await chips.getByRole('button', { name: new RegExp(`^${chip}`) }).click();
      await settled(page);
      // The first procedure of the tab opened: its steps, intent, action, score and tags.
      await page.locator('main [aria-expanded="false"]').first().click();
      await assertReadable(page, `SOP 管理 ${chip}, a procedure opened`);
    }
  } finally {
    await page.context().close();
  }
});

test('the detail of the employee with a 100-character name, every tab', async () => {
  const page = await open('/team');
  try {
    const token = await loginToken();
    const res = await fetch('http://127.0.0.1:8000/api/v1/employees', { headers: { Authorization: `Bearer ${token}` } });
    const longest = (await res.json()).items.reduce((a, e) => ([...e.name].length > [...a.name].length ? e : a));
    assert.equal([...longest.name].length, 100, 'the large account has a name of 100 characters');
    const card = page.getByTestId('employee-card').filter({ hasText: longest.name.slice(0, 20) }).first();
    await card.scrollIntoViewIfNeeded();
    await assertReadable(page, 'team page at the long name');
    await card.getByRole('button', { name: '查看' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    for (const tab of ['基本信息', '任务历史', '工作报告', '记忆', '成长面板']) {
      await dialog.getByRole('tab', { name: tab }).click();
      await settled(page);
      await assertReadable(page, `employee detail ${tab}`);
      const box = await dialog.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 1366, `the detail dialog stays inside the window on ${tab}`);
    }
  } finally {
    await page.context().close();
  }
});
