// What the owner reads after a year of use (the sample backend's large account: 200 employees,
// names of 100 characters, thousands of records): in every view, every task-center mode, the SOP
// list with a procedure opened and the detail of the employee with the longest name, no key
// marked unknown, no "undefined", "NaN", "null" or JSON, and nothing wider than the window at
// 1366×768.
// And everything is reached: the oldest of 5,002 tasks from the task center's search by loading
// the pages it has not seen, the 1,000th knowledge document by scrolling the windowed grid to its
// end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, assertReadable, loginToken, setupSuite } from './harness.mjs';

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

// Reaching the oldest and the last records.
async function get(path, token) {
  const r = await apiCall('GET', path, { token });
  assert.equal(r.status, 200, `GET ${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

test('large account: the oldest task and the 1,000th document', async () => {
  const token = await loginToken();
  const { total } = await get('/tasks?page_size=1', token);
  assert.ok(total > 5000, `the large account holds more than 5,000 tasks (${total})`);
  // Newest first: the oldest is the last of the last page.
  const lastPage = await get(`/tasks?page_size=1&page=${total}`, token);
  const oldest = lastPage.items[0];
  const first = (await get('/employees', token)).items[0];
  const docs = (await get(`/knowledge/employees/${first.id}/documents`, token)).items;
  assert.equal(docs.length, 1000);
  const thousandth = docs[999];

  const page = await app.page('/tasks', { token });
  try {
    await page.getByRole('heading', { name: '任务中心' }).waitFor();
    await page.getByTestId('task-row').first().waitFor();
    await page.getByPlaceholder('搜索任务...').fill(oldest.title);
    // Only the first page is loaded: the search says so and offers the rest.
    const partial = page.getByTestId('partial-search');
    await partial.waitFor();
    await partial.getByRole('button', { name: '加载全部任务再搜索' }).click();
    await partial.waitFor({ state: 'detached', timeout: 60000 });
    await page.getByTestId('task-pager').getByText(`共 ${new Intl.NumberFormat('zh-CN').format(total)} 条任务，已全部加载`).waitFor();
    const rows = page.getByTestId('task-row').filter({ hasText: oldest.title });
    await rows.last().waitFor();
    // The last match of a newest-first list is the oldest task, with its employee.
    const last = page.getByTestId('task-row').last();
    assert.match(await last.innerText(), new RegExp(oldest.title.replace(/[()（）]/g, '.')));
    assert.match(await last.innerText(), new RegExp(oldest.employee_name));
  } finally {
    await page.context().close();
  }

  const knowledge = await app.page('/knowledge', { token });
  try {
    await knowledge.getByText(`为 ${first.name} 管理知识文档，让它更懂你的业务`).waitFor();
    const grid = knowledge.getByTestId('documents-grid');
    await grid.getByTestId('document-card').first().waitFor();
    // A windowed grid: far fewer cards in the page than documents.
    assert.ok((await grid.getByTestId('document-card').count()) < 200);
    const card = grid.locator('[role="listitem"]').filter({
      has: knowledge.getByRole('heading', { name: thousandth.title, exact: true }),
    });
    // Scrolled as a wheel does, until the card is in the page (the grid's height is estimated
    // until its rows are measured, so its end moves while it is scrolled).
    await knowledge.mouse.move(680, 600);
    for (let i = 0; i < 200 && (await card.count()) === 0; i++) {
      await knowledge.mouse.wheel(0, 4000);
      await knowledge.waitForTimeout(50);
    }
    await card.waitFor();
    await card.scrollIntoViewIfNeeded();
    assert.equal(await card.getAttribute('aria-posinset'), '1000');
    assert.equal(await card.getAttribute('aria-setsize'), '1000');
    assert.ok(await card.isVisible());
  } finally {
    await knowledge.context().close();
  }
});
