// The workforce views end to end against the sample backend: hire a template from the market,
// find it on the team page, put it to sleep with confirmation and wake it, open its detail and
// every tab, add and delete a memory, and dismiss it. Also the empty and failing market.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

async function get(path, token) {
  const r = await apiCall('GET', path, { token });
  assert.equal(r.status, 200, `GET ${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

const pathOf = (page) => new URL(page.url()).pathname;

test('hire from the market, manage on the team page, detail tabs, memory, dismissal', async () => {
  await resetBackend();
  const token = await loginToken();
  const templates = (await get('/employees/templates', token)).items;
  assert.ok(templates.length > 0, 'the sample backend offers templates');
  const before = new Set((await get('/employees', token)).items.map((e) => e.id));
  const tpl = templates[0];

  const page = await app.page('/employees', { token });
  try {
    // Market: every template as a card, in order.
    const cards = page.getByTestId('template-card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), templates.length);
    assert.equal(await cards.first().getByRole('heading').innerText(), tpl.name);
    await app.screenshot(page, 'workforce-market');

    // The trial dialog opens and "再想想" closes it without hiring.
    await cards.first().getByRole('button', { name: '免费试工' }).click();
    const trial = page.getByRole('dialog');
    await trial.getByText(`免费试工「${tpl.name}」`).waitFor();
    await page.waitForTimeout(300); // let the fade-in end
    await app.screenshot(page, 'workforce-market-trial');
    await trial.getByRole('button', { name: '再想想' }).click();
    await trial.waitFor({ state: 'detached' });

    // Hire at once: ok toast, then the team page 1.2 s later.
    await cards.first().getByRole('button', { name: '一键录用' }).click();
    await page.getByRole('status').getByText(`已成功录用「${tpl.name}」`).waitFor();
    assert.equal(pathOf(page), '/employees');
    await page.waitForURL((u) => new URL(u).pathname === '/team', { timeout: 5000 });

    const after = (await get('/employees', token)).items;
    const hired = after.filter((e) => !before.has(e.id));
    assert.equal(hired.length, 1, 'exactly one new employee');
    const id = hired[0].id;
    assert.equal(hired[0].name, tpl.name);

    // Team page: the new card, running, offering sleep.
    const card = page.locator(`[data-employee-id="${id}"]`);
    await card.waitFor();
    assert.equal(await page.getByTestId('employee-card').count(), after.length);
    await page.getByText(`${after.length} 名 AI 员工`).waitFor();
    await card.getByText('运行中').waitFor();
    await app.screenshot(page, 'workforce-team');

    // Sleep asks first; cancel sends nothing.
    await card.getByRole('button', { name: '休眠' }).click();
    let dialog = page.getByRole('dialog', { name: '确认休眠？' });
    await dialog.getByText(`${tpl.name} 将进入休眠状态，停止所有任务。`).waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await get(`/employees/${id}`, token)).status, 'active');

    await card.getByRole('button', { name: '休眠' }).click();
    dialog = page.getByRole('dialog', { name: '确认休眠？' });
    await dialog.getByRole('button', { name: '确认休眠' }).click();
    await page.getByRole('status').getByText(`${tpl.name} 已休眠`).waitFor();
    await card.getByText('休眠中').waitFor();
    assert.equal((await get(`/employees/${id}`, token)).status, 'sleeping');

    // Wake without a dialog.
    await card.getByRole('button', { name: '激活' }).click();
    await page.getByRole('status').getByText(`${tpl.name} 已激活`).waitFor();
    await card.getByText('运行中').waitFor();
    assert.equal((await get(`/employees/${id}`, token)).status, 'active');

    // Detail with its five tabs.
    await card.getByRole('button', { name: '查看' }).click();
    const detail = page.getByRole('dialog', { name: tpl.name });
    await detail.waitFor();
    const panel = detail.getByRole('tabpanel');
    await panel.getByText('模板').waitFor();
    assert.match(await panel.innerText(), new RegExp(tpl.name));
    await app.screenshot(page, 'workforce-detail-info');

    await detail.getByRole('tab', { name: '任务历史' }).click();
    await panel.getByText('暂无任务记录').waitFor();

    await detail.getByRole('tab', { name: '工作报告' }).click();
    // The same report card as the reports page, in words: title, figures, no JSON.
    const report = detail.getByTestId('report-card');
    await report.waitFor({ timeout: 10000 });
    const reportText = await report.innerText();
    assert.match(reportText, new RegExp(`${tpl.name} 的工作日报`));
    for (const label of ['总任务', '已完成', '成功率', '进行中']) assert.ok(reportText.includes(label), label);
    assert.ok(!reportText.includes('{') && !/\d{4}-\d{2}-\d{2}/.test(reportText), 'no JSON, no raw date');
    await app.screenshot(page, 'workforce-detail-report');

    await detail.getByRole('tab', { name: '记忆' }).click();
    await panel.getByRole('button', { name: /^全部 \(\d+\)$/ }).waitFor();
    const content = `e2e 记忆：主营母婴用品 ${Date.now()}`;
    await panel.getByRole('button', { name: '添加记忆' }).click();
    await panel.getByPlaceholder('摘要（可选，如：公司主营母婴产品）').fill('主营');
    await panel.getByPlaceholder(/^详细内容/).fill(content);
    await panel.getByRole('button', { name: '添加', exact: true }).click();
    const entry = panel.getByTestId('memory-item').filter({ hasText: content });
    await entry.waitFor();
    await entry.getByText('手动添加').waitFor();
    const memories = (await get(`/memory/${id}?page=1&page_size=20`, token)).items;
    assert.ok(memories.some((m) => m.content === content && m.summary === '主营' && m.source === 'manual'));
    await app.screenshot(page, 'workforce-detail-memory');
    await entry.hover();
    await entry.getByRole('button', { name: 'AI 记错了，我要删掉' }).click();
    await entry.waitFor({ state: 'detached' });
    const left = (await get(`/memory/${id}?page=1&page_size=20`, token)).items;
    assert.ok(!left.some((m) => m.content === content), 'the memory was deleted on the backend');

    await detail.getByRole('tab', { name: '成长面板' }).click();
    await page
      .getByTestId('growth-panel')
      .or(page.getByText('AI 员工还在积累经验，成长数据即将呈现'))
      .waitFor();
    await app.screenshot(page, 'workforce-detail-growth');

    // Dismiss from the detail: both dialogs close and the card goes.
    await detail.getByRole('button', { name: '解雇' }).click();
    const confirm = page.getByRole('dialog', { name: `确定要解雇 ${tpl.name} 吗？` });
    await confirm.getByRole('button', { name: '确认解雇' }).click();
    await page.getByRole('status').getByText(`${tpl.name} 已解雇`).waitFor();
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByTestId('employee-card').count(), after.length - 1);
    assert.ok(!(await get('/employees', token)).items.some((e) => e.id === id));
  } finally {
    await page.context().close();
  }
});

test('a seeded employee: task history rows and the growth figures of the backend', async () => {
  await resetBackend();
  const token = await loginToken();
  const team = (await get('/employees', token)).items;
  let chosen = null;
  for (const e of team) {
    const growth = await get(`/sops/growth/${e.id}`, token);
    if ((growth.first_success_trend ?? []).some((w) => (w?.rate ?? 0) > 0)) {
      chosen = { e, growth };
      break;
    }
  }
  assert.ok(chosen, 'a seeded employee has a success trend');
  const { e, growth } = chosen;
  const tasks = await get(`/tasks?employee_id=${e.id}&limit=20`, token);
  const taskCount = (Array.isArray(tasks) ? tasks : tasks.items).length;

  const page = await app.page('/team', { token });
  try {
    const card = page.locator(`[data-employee-id="${e.id}"]`);
    await card.getByRole('button', { name: '查看' }).click();
    const detail = page.getByRole('dialog', { name: e.name });
    await detail.getByRole('tab', { name: '任务历史' }).click();
    if (taskCount > 0) {
      await detail.getByTestId('task-row').first().waitFor();
      assert.equal(await detail.getByTestId('task-row').count(), taskCount);
    } else {
      await detail.getByText('暂无任务记录').waitFor();
    }
    await detail.getByRole('tab', { name: '成长面板' }).click();
    await detail.getByTestId('growth-panel').waitFor();
    const first = detail.getByTestId('growth-tile-value').first();
    assert.equal(await first.innerText(), `${Math.round(growth.first_success_rate * 100)}%`);
    assert.equal(await detail.getByTestId('growth-bar').count(), growth.first_success_trend.length);
    const achieved = growth.milestones.filter((m) => m.achieved).length;
    await detail.getByText(`成长里程碑 (${achieved}/${growth.milestones.length})`).waitFor();
    await app.screenshot(page, 'workforce-detail-growth-seeded');
  } finally {
    await page.context().close();
  }
});

test('a failing hire tells the backend detail and stays on the market', async () => {
  await resetBackend();
  const token = await loginToken();
  const page = await app.page('/employees', { token });
  try {
    await page.getByTestId('template-card').first().waitFor();
    await injectFault({ method: 'POST', path: '/employees/hire', status: 409, body: { detail: '名额已满' } });
    await page.getByTestId('template-card').first().getByRole('button', { name: '一键录用' }).click();
    await page.getByRole('alert').getByText('录用失败: 名额已满').waitFor();
    await page.waitForTimeout(1500);
    assert.equal(pathOf(page), '/employees');
  } finally {
    await page.context().close();
  }
});

test('a failing template load shows the message with 重试, never the empty line; 重试 fills the market', async () => {
  await resetBackend();
  const token = await loginToken();
  await injectFault({ method: 'GET', path: '/employees/templates', status: 500, body: { detail: '模板服务不可用' } });
  const page = await app.page('/employees', { token });
  try {
    const alert = page.getByRole('alert').filter({ hasText: '模板服务不可用' });
    await alert.waitFor();
    assert.equal(await page.getByText('暂无可用的 AI 员工模板').count(), 0);
    await alert.getByRole('button', { name: '重试' }).click();
    await page.getByRole('button', { name: /录用/ }).first().waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
  } finally {
    await page.context().close();
  }
});
