// The boss cockpit end to end: the demo account's dashboard against the sample backend's figures,
// resolving a discovery, a failing employee request, and the first-use wizard of a fresh account
// (finish once and it stays away; postpone and it comes back).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, freshAccount, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const grouped = (n) => Math.round(n).toLocaleString('zh-CN');

async function get(path, token) {
  const r = await apiCall('GET', path, { token });
  assert.equal(r.status, 200, `GET ${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

/** The text of the dashboard tile with this label. */
async function tileText(page, label) {
  return page.locator('div.rounded-xl', { has: page.locator('p.text-sm', { hasText: new RegExp(`^${label}$`) }) }).first().innerText();
}

async function noWizardFor(page, ms) {
  await sleep(ms);
  assert.equal(await page.getByRole('dialog').count(), 0, 'the first-use wizard should not show');
}

test('demo dashboard shows the sample backend figures, the cards and the roster', async () => {
  await resetBackend();
  const token = await loginToken();
  const [employees, summary, roi, discoveries] = await Promise.all([
    get('/employees', token), get('/tasks/stats/summary', token), get('/tasks/stats/roi', token),
    get('/discoveries?status=pending', token),
  ]);
  const team = employees.items;
  assert.ok(team.length > 0, 'the demo account has a team');

  // Tall enough for the whole view: the frame scrolls inside, so a full-page shot would cut it.
  const page = await app.page('/', { token, viewport: { width: 1280, height: 2300 } });
  try {
    await page.getByText('AI 团队动态').waitFor();
    assert.match(await page.locator('h1').innerText(), /^(🌙|☀️|🌤️) 老板驾驶舱$/);

    assert.match(await tileText(page, 'AI 员工'), new RegExp(`^${team.length}\\s`));
    const completed = summary.completed === 0 ? '—' : String(summary.completed);
    assert.match(await tileText(page, '已完成任务'), new RegExp(`^${completed}\\s`));
    if (summary.completion_rate) assert.match(await tileText(page, '已完成任务'), new RegExp(`${summary.completion_rate}% 成功率`));
    const running = team.filter((e) => e.status === 'active' || e.status === 'running').length;
    assert.match(await tileText(page, '运行中员工'), new RegExp(`共 ${team.length} 名`));
    assert.match(await tileText(page, '运行中员工'), new RegExp(`^${running === 0 ? '—' : running}\\s`));

    if (summary.completed > 0) {
      const strip = await page.getByTestId('business-summary').innerText();
      assert.match(strip, new RegExp(`已完成\\s*${summary.completed}\\s*项任务`));
      if (roi.monthly_savings_cny > 0) assert.ok(strip.includes(`¥${grouped(roi.monthly_savings_cny)}`), strip);
    }

    assert.equal(await page.getByTestId('roster-row').count(), team.length);
    const asleep = team.filter((e) => ['idle', 'sleeping', 'inactive'].includes(e.status)).length;
    if (asleep > 0) await page.getByRole('button', { name: `唤醒全部 (${asleep} 名休眠)` }).waitFor();

    await page.getByText(/ROI 效果|ROI 计算中/).first().waitFor();
    await page.getByText(/经营快照|想看 AI 帮你多赚了多少钱？/).first().waitFor();
    if (discoveries.items.length > 0) {
      await page.getByTestId('discoveries-count').waitFor();
      assert.equal(await page.getByTestId('discoveries-count').innerText(), String(discoveries.items.length));
      const levels = await page.getByTestId('discovery-row').evaluateAll((rows) => rows.map((r) => r.dataset.level));
      const rank = (l) => ({ urgent: 0, attention: 1, suggestion: 2 })[l] ?? 9;
      assert.deepEqual(levels, [...levels].sort((a, b) => rank(a) - rank(b)));
    }
    await noWizardFor(page, 1000);
    await app.screenshot(page, 'dashboard-demo');
  } finally {
    await page.context().close();
  }
});

test('acknowledging a discovery removes it here and on the backend', async () => {
  await resetBackend();
  const token = await loginToken();
  const pending = (await get('/discoveries?status=pending', token)).items;
  assert.ok(pending.length > 0, 'the demo seeds pending discoveries');
  const page = await app.page('/', { token });
  try {
    const rows = page.getByTestId('discovery-row');
    await rows.first().waitFor();
    const title = await rows.first().locator('p').first().innerText();
    await rows.first().getByRole('button', { name: /已知悉/ }).click();
    await page.getByRole('status').filter({ hasText: '已知悉' }).waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="discovery-row"]').length === n, pending.length - 1);
    const left = (await get('/discoveries?status=pending', token)).items;
    assert.equal(left.length, pending.length - 1);
    assert.ok(!left.some((d) => d.title === title));
  } finally {
    await page.context().close();
  }
});

test('a failing employee request shows the red box with 重试, never the empty block; 重试 fills the page', async () => {
  await resetBackend();
  await injectFault({ method: 'GET', path: '/employees', status: 503, body: { detail: '员工服务维护中' } });
  const page = await app.signedInPage('/');
  try {
    const alert = page.getByRole('alert').filter({ hasText: '员工服务维护中' });
    await alert.waitFor();
    assert.equal(await page.getByText('你还没有 AI 员工').count(), 0);
    assert.equal(await page.getByText('AI 团队动态').count(), 0);
    // The fault answers once: the retry gets the team.
    await alert.getByRole('button', { name: '重试' }).click();
    await page.getByText('AI 团队动态').waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: '员工服务维护中' }).count(), 0);
  } finally {
    await page.context().close();
  }
});

test('a fresh account finishes the wizard once, then sees its figures and no wizard again', async () => {
  await resetBackend();
  const account = await freshAccount('dash');
  const page = await app.page('/', { token: account.token });
  try {
    const dialog = page.getByRole('dialog');
    await dialog.getByText('你是什么行业？').waitFor();
    await page.getByText('你还没有 AI 员工').waitFor();
    await app.screenshot(page, 'dashboard-wizard');
    await dialog.getByRole('option', { name: /^电商/ }).click();
    await dialog.getByRole('button', { name: '下一步' }).click();
    await dialog.getByRole('option', { name: /^客户服务/ }).click();
    await dialog.getByRole('button', { name: '下一步' }).click();
    await dialog.getByRole('option', { name: /^1-3 人/ }).click();
    await dialog.getByText('根据你的电商背景，我建议你先试试这些：').waitFor();
    await dialog.getByText('运营助手').waitFor();
    await sleep(300); // let the row's colour transition end
    await app.screenshot(page, 'dashboard-wizard-recommend');
    await dialog.getByRole('button', { name: '完成' }).click();
    await dialog.waitFor({ state: 'detached' });

    const me = await get('/users/me', account.token);
    assert.equal(me.onboarding_completed, '1');
    assert.equal(me.industry, 'ecommerce');
    assert.deepEqual(JSON.parse(me.pain_points), ['customer_service']);
    assert.equal(me.team_size, 'small');
    const guides = (await get('/onboarding/status', account.token)).guides;
    assert.equal(guides.find((g) => g.guide_type === 'first_use').status, 'completed');

    // Hire one employee so the dashboard has figures to show, then enter it again.
    const templates = (await get('/employees/templates', account.token)).items;
    const hired = await apiCall('POST', '/employees/hire', { token: account.token, body: { template_id: templates[0].id } });
    assert.equal(hired.status, 201);
    await page.reload();
    await page.getByText('AI 团队动态').waitFor();
    assert.match(await tileText(page, 'AI 员工'), /^1\s/);
    assert.match(await tileText(page, '已完成任务'), /^—\s/);
    assert.match(await tileText(page, '运行中员工'), /^1\s[\s\S]*共 1 名/);
    await page.getByTestId('roster-row').filter({ hasText: hired.data.name }).waitFor();
    await noWizardFor(page, 1200);
  } finally {
    await page.context().close();
  }
});

test('"下次再说" closes the wizard and it comes back at the next entry', async () => {
  await resetBackend();
  const account = await freshAccount('later');
  const page = await app.page('/', { token: account.token });
  try {
    const dialog = page.getByRole('dialog');
    await dialog.getByText('你是什么行业？').waitFor();
    await dialog.getByRole('button', { name: '下次再说' }).click();
    await dialog.waitFor({ state: 'detached' });
    await noWizardFor(page, 1000);
    const me = await get('/users/me', account.token);
    assert.equal(me.onboarding_completed, '0');
    const guides = (await get('/onboarding/status', account.token)).guides;
    assert.equal(guides.find((g) => g.guide_type === 'first_use').status, 'skipped');

    await page.getByRole('link', { name: '设置' }).click();
    await page.waitForURL((u) => new URL(u).pathname === '/settings');
    await page.getByRole('link', { name: '老板驾驶舱' }).click();
    await dialog.getByText('你是什么行业？').waitFor();
  } finally {
    await page.context().close();
  }
});

test('a roster row opens that employee on the team page; the status split and spend are drawn', async () => {
  await resetBackend();
  const token = await loginToken();
  const [team, summary] = await Promise.all([get('/employees', token), get('/tasks/stats/summary', token)]);
  const chosen = team.items[1] ?? team.items[0];
  const page = await app.page('/', { token });
  try {
    await page.getByText('AI 团队动态').waitFor();
    if (summary.total > 0) {
      const chart = page.getByTestId('task-status-chart');
      await chart.waitFor();
      assert.match(await chart.getByRole('img').getAttribute('aria-label'), new RegExp(`已完成 ${grouped(summary.completed)} 项`));
    }
    const row = page.getByTestId('roster-row').filter({ hasText: chosen.name }).first();
    await row.getByRole('button', { name: '查看详情' }).click();
    await page.waitForURL(/\/team$/);
    const detail = page.getByRole('dialog', { name: chosen.name });
    await detail.waitFor();
    assert.ok((await detail.getByRole('tabpanel').innerText()).includes('状态'));
  } finally {
    await page.context().close();
  }
});

test('an empty dashboard leads to the employee market, where employees are hired', async () => {
  await resetBackend();
  const account = await freshAccount('hire');
  const done = await apiCall('PUT', '/users/me/profile', { token: account.token, body: { onboarding_completed: '1' } });
  assert.ok(done.status < 300, JSON.stringify(done.data));
  const page = await app.page('/', { token: account.token });
  try {
    await page.getByText('你还没有 AI 员工').waitFor();
    await page.getByRole('button', { name: '去市场看看' }).click();
    await page.waitForURL(/\/employees$/);
    await page.getByRole('button', { name: /录用/ }).first().waitFor();
  } finally {
    await page.context().close();
  }
});
