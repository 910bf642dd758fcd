// The task center end to end against the sample backend: give a command and rate its result,
// create a task, generate / adjust / start today's plan and watch it complete, approve and roll
// back a workflow, review a team project member, and the recommendations of the first employee.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BACKEND, apiCall, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

async function get(path, token) {
  const r = await apiCall('GET', path, { token });
  assert.equal(r.status, 200, `GET ${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

/** API requests the backend logged for a path (query-free) and method. */
async function logged(method, path) {
  const res = await fetch(`${BACKEND}/__control/requests?method=${method}&path=${encodeURIComponent(path)}`);
  return (await res.json()).items;
}

async function openTasks(token) {
  const page = await app.page('/tasks', { token });
  await page.getByRole('heading', { name: '任务中心' }).waitFor();
  return page;
}

test('command mode: clarify, result, rating; a new task from the form', async () => {
  await resetBackend();
  const token = await loginToken();
  const first = (await get('/employees', token)).items[0];
  const page = await openTasks(token);
  try {
    await page.getByTestId('employee-picker').getByText(first.name).waitFor();
    await app.screenshot(page, 'tasks-command-empty');
    const input = page.getByRole('textbox', { name: '指令' });

    await input.fill('你好');
    await input.press('Enter');
    await page.locator('[data-testid="message"][data-role="clarify"]').getByText('需要确认').waitFor();

    await input.fill('帮我检查店铺里所有商品的标题，找出包含违禁词的');
    await input.press('Enter');
    const result = page.locator('[data-testid="message"][data-role="result"]');
    await result.getByText(/任务 ID: /).waitFor();
    const taskId = (await result.getByText(/任务 ID: /).innerText()).replace('任务 ID: ', '').trim();
    const sent = await logged('POST', '/api/v1/command');
    assert.equal(sent.at(-1).body.employee_id, first.id);
    // The backend took the command on ("accepted"): the caption says so, not "完成".
    await result.getByText('已接收，正在处理').waitFor();
    assert.equal(await result.getByText('完成', { exact: true }).count(), 0);

    await result.getByRole('button', { name: '4 星' }).click();
    await result.getByPlaceholder('补充说明（可选）').fill('  结果不错  ');
    await app.screenshot(page, 'tasks-command');
    await result.getByRole('button', { name: '提交' }).click();
    await result.getByText('感谢反馈！你的评价帮助 AI 成长').waitFor();
    const feedback = await logged('POST', `/api/v1/tasks/${taskId}/feedback`);
    assert.equal(feedback.length, 1);
    assert.deepEqual(feedback[0].body, { rating: 4, comment: '结果不错' });

    // The task section below: a new task through the form, shown after the reload.
    // The form opens in view at 1366×768: a dialog whose title box has the focus.
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.getByRole('button', { name: '新建任务' }).click();
    const form = page.getByRole('dialog', { name: '创建新任务' });
    await form.waitFor();
    assert.ok(await form.getByLabel('任务标题').evaluate((el) => el === document.activeElement), 'the title box is focused');
    const box = await form.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `the form is within the window (${JSON.stringify(box)})`);
    await page.keyboard.type('整理本周差评');
    await form.getByRole('button', { name: '下达任务' }).click();
    await form.waitFor({ state: 'detached' });
    await page.getByRole('status').getByText('任务已创建').waitFor();
    await page.getByTestId('task-row').filter({ hasText: '整理本周差评' }).first().waitFor();
    await page.getByPlaceholder('搜索任务...').fill('差评');
    assert.ok((await page.getByTestId('task-row').count()) >= 1);
    await page.getByPlaceholder('搜索任务...').fill('不存在的任务名');
    // With pages left unloaded the search says it covered only the loaded tasks; once every
    // page is in, "no match" is the truth.
    const partial = page.getByTestId('partial-search');
    await partial.or(page.getByText('没有匹配的任务')).first().waitFor();
    if (await partial.isVisible()) {
      await partial.getByRole('button', { name: '加载全部任务再搜索' }).click();
    }
    await page.getByText('没有匹配的任务').waitFor();
  } finally {
    await page.context().close();
  }
});

test('plan mode: generate, adjust, start and follow the plan until it completes', async () => {
  await resetBackend();
  const token = await loginToken();
  const page = await openTasks(token);
  try {
    await page.getByRole('tab', { name: '计划模式' }).click();
    const panel = page.getByTestId('daily-plan-panel');
    await panel.getByText('今日计划', { exact: true }).waitFor();
    // Today's plan is asked for by the local date (the browser and this runner share the zone).
    const now = new Date();
    const date = [now.getFullYear(), now.getMonth() + 1, now.getDate()]
      .map((n, i) => String(n).padStart(i ? 2 : 4, '0')).join('-');
    const asked = await logged('GET', '/api/v1/daily-plans');
    assert.ok(asked.some((r) => r.query.plan_date === date), 'asks for the local date');

    // "明天再说" hides it; generating shows today's plan again.
    await panel.getByRole('button', { name: '明天再说' }).click();
    await panel.getByText('还没有今日计划').waitFor();
    await panel.getByRole('button', { name: '立即生成今日计划' }).click();
    await page.getByRole('status').getByText('今日计划已生成').waitFor();
    await panel.getByTestId('daily-plan').waitFor();
    await app.screenshot(page, 'tasks-plan');

    const [{ id: planId }] = (await get(`/daily-plans?plan_date=${date}`, token)).plans;
    const before = (await get(`/daily-plans/${planId}`, token)).items;
    assert.ok(before.length >= 3);

    // Adjust: drop the first item, drag the last one above its neighbour, confirm and start.
    await panel.getByRole('button', { name: '调整计划' }).click();
    const dialog = page.getByRole('dialog', { name: '调整今日计划' });
    const rows = dialog.getByTestId('adjust-row');
    assert.equal(await rows.count(), before.length);
    const shownTitles = async () => (await rows.locator('p.text-sm').allInnerTexts()).map((t) => t.trim());
    await rows.nth(0).getByRole('checkbox').uncheck();
    await rows.nth(before.length - 1).dragTo(rows.nth(before.length - 2));
    const dragged = before.map((i) => i.title);
    [dragged[dragged.length - 2], dragged[dragged.length - 1]] = [dragged.at(-1), dragged.at(-2)];
    assert.deepEqual(await shownTitles(), dragged, 'the pointer moved the row');
    // The keyboard moves a row by its handle: down and back up again.
    await rows.nth(1).getByRole('button', { name: /^拖动排序：/ }).focus();
    await page.keyboard.press('ArrowDown');
    assert.equal((await shownTitles())[2], dragged[1], 'the keyboard moved the row down');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await shownTitles(), dragged);
    await page.waitForTimeout(250);
    await app.screenshot(page, 'tasks-plan-adjust');
    await dialog.getByRole('button', { name: '确认并开始' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('status').getByText('计划已调整并启动').waitFor();
    const put = (await logged('PUT', `/api/v1/daily-plans/${planId}`)).at(-1).body.items;
    const expected = before.slice(1).map((i) => i.id);
    [expected[expected.length - 2], expected[expected.length - 1]] = [expected.at(-1), expected.at(-2)];
    assert.deepEqual(put.map((e) => e.id), expected);
    assert.deepEqual(put.map((e) => e.priority), expected.map((id) => before.find((i) => i.id === id).priority));
    // "确认并开始" started it: then let the backend clock run so the next 5 s refresh shows it done.
    assert.equal((await logged('POST', `/api/v1/daily-plans/${planId}/start`)).length, 1);
    await panel.getByText('AI 团队正在执行中，每 5 秒自动刷新').waitFor();
    await app.screenshot(page, 'tasks-plan-executing');
    const res = await fetch(`${BACKEND}/__control/advance`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ seconds: 60 }),
    });
    assert.ok(res.ok);
    await panel.getByText('今日计划已完成').waitFor({ timeout: 12000 });
    await app.screenshot(page, 'tasks-plan-completed');
    // The timer stopped with completion: no further reloads.
    const count = (await logged('GET', `/api/v1/daily-plans/${planId}`)).length;
    await page.waitForTimeout(6000);
    assert.equal((await logged('GET', `/api/v1/daily-plans/${planId}`)).length, count);
  } finally {
    await page.context().close();
  }
});

test('growth mode: approve a pending workflow and roll back an approved one', async () => {
  await resetBackend();
  const token = await loginToken();
  const pending = (await get('/sops/?status=pending_review', token)).items;
  assert.ok(pending.length > 0);
  const approved = (await get('/sops/?status=approved', token)).items.find((s) => s.parent_version_id);
  assert.ok(approved, 'the demo data has an approved SOP with a previous version');
  const page = await openTasks(token);
  try {
    await page.getByRole('tab', { name: '成长模式' }).click();
    const panel = page.getByTestId('sop-review-panel');
    await panel.getByTestId('sop-stats').waitFor();
    const card = panel.locator(`[data-sop-id="${pending[0].id}"]`);
    await card.click();
    await card.getByTestId('sop-detail').waitFor();
    await app.screenshot(page, 'tasks-growth');
    await card.getByRole('button', { name: '批准生效' }).click();
    await page.getByRole('status').getByText('SOP 已批准生效').waitFor();
    await card.waitFor({ state: 'detached' });
    assert.equal((await get(`/sops/${pending[0].id}`, token)).status, 'approved');

    await panel.getByRole('button', { name: '已生效' }).click();
    const target = panel.locator(`[data-sop-id="${approved.id}"]`);
    await target.click();
    await target.getByRole('button', { name: '回滚到上一版本' }).click();
    await page.getByRole('status').getByText('已回滚到上一版本').waitFor();
    assert.equal((await logged('POST', `/api/v1/sops/${approved.id}/rollback`)).length, 1);

    // A refused rollback names the usual cause.
    const again = (await get('/sops/?status=approved', token)).items.find((s) => s.parent_version_id);
    if (again) {
      await injectFault({ method: 'POST', path: `/sops/${again.id}/rollback`, status: 400, body: { detail: '没有历史版本' } });
      const c = panel.locator(`[data-sop-id="${again.id}"]`);
      if ((await c.locator('button[aria-expanded]').first().getAttribute('aria-expanded')) !== 'true') await c.click();
      await c.getByRole('button', { name: '回滚到上一版本' }).click();
      await page.getByRole('alert').getByText('回滚失败，可能没有历史版本').waitFor();
    }
  } finally {
    await page.context().close();
  }
});

test('collaboration mode: review a member of a project under review; discovery shows recommendations', async () => {
  await resetBackend();
  const token = await loginToken();
  const projects = await get('/team-projects', token);
  const reviewing = projects.find((p) => p.status === 'reviewing');
  assert.ok(reviewing);
  const page = await openTasks(token);
  try {
    await page.getByRole('tab', { name: '协作模式' }).click();
    const column = page.getByRole('region', { name: '执行中' });
    const card = column.getByTestId('project-card').filter({ hasText: reviewing.name });
    await card.getByText('审核中').waitFor();
    await card.getByRole('button', { name: '查看成员' }).click();
    await app.screenshot(page, 'tasks-team');
    const member = card.getByTestId('project-member').first();
    await member.getByRole('button', { name: '通过' }).click();
    const reviewed = async () => {
      const p = (await get('/team-projects', token)).find((x) => x.id === reviewing.id);
      return p.members.find((m) => m.id === reviewing.members[0].id);
    };
    for (let i = 0; i < 40 && !(await reviewed()).review; i++) await page.waitForTimeout(100);
    assert.equal((await reviewed()).review, 'approved');
    const put = await logged('PUT', `/api/v1/team-projects/${reviewing.id}/review/${reviewing.members[0].id}`);
    assert.deepEqual(put.at(-1).body, { action: 'approve' });

    await page.getByRole('tab', { name: '发现模式' }).click();
    await page.getByText('待你处理').waitFor();
    // The first employee has none yet: "刷新" asks for a batch. The backend answers the list as an
    // object with `items`; the panel shows it all the same.
    const recs = page.getByTestId('recommendations-panel');
    await recs.getByText('暂无 AI 推荐').waitFor();
    await recs.getByRole('button', { name: '刷新' }).click();
    await page.getByRole('status').getByText('已刷新推荐').waitFor();
    await recs.getByTestId('recommendation-card').first().waitFor();
    const n = await recs.getByTestId('recommendation-card').count();
    await recs.getByTestId('recommendation-card').first().getByRole('button', { name: '采纳' }).click();
    await page.getByRole('status').getByText('已采纳').waitFor();
    assert.equal(await recs.getByTestId('recommendation-card').count(), n - 1);
    await app.screenshot(page, 'tasks-discovery');
  } finally {
    await page.context().close();
  }
});

test('the mode switch keeps a typed command, the conversation and an answer on its way; a failed command comes back with 重试', async () => {
  await resetBackend();
  const token = await loginToken();
  const page = await openTasks(token);
  try {
    const input = page.getByRole('textbox', { name: '指令' });
    const command = page.getByTestId('mode-command');
    await page.getByTestId('employee-picker').waitFor();

    // A slow answer: the owner looks at two other modes meanwhile and types the next command.
    await injectFault({ method: 'POST', path: '/command', delay_ms: 1500 });
    await input.fill('帮我检查店铺里所有商品的标题，找出包含违禁词的');
    await input.press('Enter');
    await command.getByRole('button', { name: '取消' }).waitFor();
    await page.getByRole('tab', { name: '计划模式' }).click();
    await page.getByTestId('daily-plan-panel').waitFor();
    assert.equal(await command.isVisible(), false);
    await page.getByRole('tab', { name: '发现模式' }).click();
    await page.getByRole('tab', { name: '指令模式' }).click();
    await input.fill('还没发出的草稿');
    await page.getByRole('tab', { name: '协作模式' }).click();
    await page.getByRole('tab', { name: '指令模式' }).click();
    assert.equal(await input.inputValue(), '还没发出的草稿');
    await command.locator('[data-testid="message"][data-role="result"]').getByText(/任务 ID: /).waitFor();
    assert.equal(await command.locator('[data-testid="message"][data-role="user"]').count(), 1);

    // A refused command: its text is back in the box and 重试 sends it again.
    await injectFault({ method: 'POST', path: '/command', status: 503, body: { detail: '模型繁忙' } });
    await input.fill('帮我准备 618 活动的报名材料');
    await input.press('Enter');
    const failed = command.locator('[data-testid="message"][data-role="error"]');
    await failed.getByText('模型繁忙').waitFor();
    assert.equal(await input.inputValue(), '帮我准备 618 活动的报名材料');
    await failed.getByRole('button', { name: '重试' }).click();
    await command.locator('[data-testid="message"][data-role="result"]').nth(1).waitFor();
    assert.equal(await input.inputValue(), '');
    const sent = await logged('POST', '/api/v1/command');
    assert.equal(sent.at(-1).body.input, '帮我准备 618 活动的报名材料');
  } finally {
    await page.context().close();
  }
});
