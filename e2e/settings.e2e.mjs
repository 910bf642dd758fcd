// Settings and the team plans market end to end against the sample backend (in a plain browser,
// so outside the host): platform credentials saved, tested and restored when settings are opened
// again; the custom model key tested and saved without clear text in local storage; the update
// check and the folder prompt as they behave outside the host; the SOP tab; the plans list,
// search, detail and a failing list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BACKEND, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

async function logged(method, path) {
  const res = await fetch(`${BACKEND}/__control/requests?method=${method}&path=${encodeURIComponent(path)}`);
  return (await res.json()).items;
}

const storage = (page) => page.evaluate(() => ({ ...localStorage }));

async function openPlatforms(page) {
  await page.getByRole('button', { name: '平台连接' }).click();
  return page.getByTestId('platform-weidian');
}

test('platform credentials: test, save, reopen settings restored with the status kept', async () => {
  await resetBackend();
  const page = await app.signedInPage('/settings');
  try {
    await page.getByRole('heading', { name: '设置', level: 1 }).waitFor();
    await page.getByText('LLM 已连接').waitFor();
    await page.getByText('邮箱：demo@tandrel.local').waitFor();
    await app.screenshot(page, 'settings-general');

    const weidian = await openPlatforms(page);
    const cookie = weidian.getByLabel('Cookie');
    const testButton = weidian.getByRole('button', { name: '测试连接' });
    assert.equal(await weidian.getByTestId('connection-status').innerText(), '未连接');
    assert.equal(await testButton.isDisabled(), true);

    // A malformed cookie: the backend's detail, and the platform marked failed.
    await cookie.fill('no-equals-sign');
    await testButton.click();
    await weidian.getByText('Cookie 格式无效：应为 name=value 形式').waitFor();
    assert.equal(await weidian.getByTestId('connection-status').innerText(), '连接失败');

    // Editing hides the result; a good cookie connects.
    await cookie.fill(' wd_token=abc123 ');
    assert.equal(await weidian.getByTestId('platform-test-result').count(), 0);
    await testButton.click();
    await weidian.getByText('微店连接成功').waitFor();
    assert.equal(await weidian.getByTestId('connection-status').innerText(), '已连接');

    await weidian.getByRole('button', { name: '保存' }).click();
    await weidian.getByText('已保存').waitFor();
    const posted = await logged('POST', '/platforms/weidian/credentials');
    assert.equal(posted.length, 1, 'one credentials request');
    await app.screenshot(page, 'settings-platforms');

    // No clear-text credential in local storage; the status is there.
    const kept = await storage(page);
    assert.equal(kept.platform_status_weidian, 'connected');
    assert.ok(!JSON.stringify(kept).includes('wd_token'), 'the cookie is not in local storage');

    // Leave settings and come back: values (as typed) and status restored.
    await page.getByRole('link', { name: '老板驾驶舱' }).click();
    await page.waitForURL((u) => new URL(u).pathname === '/');
    await page.getByRole('link', { name: '设置' }).click();
    const again = await openPlatforms(page);
    await again.getByTestId('connection-status').getByText('已连接').waitFor();
    assert.equal(await again.getByLabel('Cookie').inputValue(), ' wd_token=abc123 ');

    // Outside the host the values last for the page's lifetime; the status survives a reload.
    await page.reload();
    const reloaded = await openPlatforms(page);
    await reloaded.getByTestId('connection-status').getByText('已连接').waitFor();
    assert.equal(await reloaded.getByLabel('Cookie').inputValue(), '');
  } finally {
    await page.context().close();
  }
});

test('custom model key: backend refusal, success, saved without clear text; update check and SOP tab', async () => {
  await resetBackend();
  const page = await app.signedInPage('/settings');
  try {
    await page.getByRole('button', { name: /进阶设置/ }).click();
    await page.getByRole('radio', { name: /使用自定义 API Key/ }).click();
    const adv = page.getByTestId('card-advanced');
    await adv.getByLabel('API Key', { exact: true }).fill('short');
    await adv.getByLabel('模型', { exact: true }).fill('gpt-4o');
    await adv.getByRole('button', { name: '测试连接' }).click();
    await adv.getByText('API Key 无效：长度过短').waitFor();
    await adv.getByLabel('API Key', { exact: true }).fill('sk-long-enough-key');
    assert.equal(await adv.getByTestId('llm-test-result').count(), 0);
    await adv.getByRole('button', { name: '测试连接' }).click();
    await adv.getByText('连接成功：模型 gpt-4o 可用').waitFor();
    await adv.getByRole('button', { name: '保存' }).click();
    await adv.getByText('进阶设置已保存').waitFor();
    await app.screenshot(page, 'settings-advanced');

    const saved = await logged('POST', '/users/me/llm-config');
    assert.equal(saved.length, 1);
    const kept = await storage(page);
    assert.equal(kept.llm_mode, 'custom');
    assert.equal(kept.llm_custom_model, 'gpt-4o');
    assert.ok(!JSON.stringify(kept).includes('sk-long-enough-key'), 'the key is not in local storage');

    // Outside the host: no version from the host, and the update check fails with its text.
    const info = page.getByTestId('card-app-info');
    await info.getByText('当前版本：...').waitFor();
    await info.getByRole('button', { name: '检查更新' }).click();
    await info.getByText('检查更新失败').waitFor();
    await info.scrollIntoViewIfNeeded();
    await app.screenshot(page, 'settings-account');

    await page.getByRole('tab', { name: 'SOP 管理' }).click();
    assert.equal(await page.getByTestId('card-api-key').isVisible(), false);
    await page.waitForTimeout(500);
    await app.screenshot(page, 'settings-sop');
    // Back on the general tab the update check's result is still there.
    await page.getByRole('tab', { name: '通用设置' }).click();
    await info.getByText('检查更新失败').waitFor();
  } finally {
    await page.context().close();
  }
});

test('working folder outside the host: the text prompt, then the folder shown without a reload', async () => {
  const page = await app.signedInPage('/settings');
  try {
    const key = page.getByLabel('API Key', { exact: true });
    await key.fill('sk-typed-not-saved');
    page.once('dialog', (d) => {
      assert.equal(d.message(), '请输入工作目录路径：');
      d.accept('/home/boss/店铺资料');
    });
    let loads = 0;
    page.on('load', () => (loads += 1));
    await page.getByRole('button', { name: '选择目录' }).click();
    const field = page.getByRole('textbox', { name: '工作目录' });
    await page.waitForFunction(() => localStorage.getItem('work_directory') === '/home/boss/店铺资料');
    assert.equal(await field.inputValue(), '/home/boss/店铺资料');
    // What was typed elsewhere on the page is still there: the page was not loaded again.
    assert.equal(await key.inputValue(), 'sk-typed-not-saved');
    assert.equal(loads, 0);
  } finally {
    await page.context().close();
  }
});

test('team plans market: list, search, detail with console link, back; a failing list', async () => {
  await resetBackend();
  const token = await loginToken();
  const page = await app.page('/market', { token });
  try {
    const cards = page.getByTestId('package-card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), 5);
    await app.screenshot(page, 'plans-list');

    const search = page.getByLabel('搜索 AI 团队方案');
    await search.fill('电商');
    assert.equal(await cards.count(), 2);
    await search.fill('没有这样的方案');
    await page.getByText('未找到匹配的 AI 团队方案').waitFor();
    await search.fill('电商');

    await cards.filter({ hasText: '电商开店三件套' }).click();
    await page.getByRole('heading', { name: '电商开店三件套', level: 1 }).waitFor();
    await page.getByText('¥299/月').waitFor();
    assert.equal(await page.getByRole('link', { name: '前往 Web 端录用' }).getAttribute('href'),
      'http://localhost:3000/packages/pkg-ecommerce-starter');
    await page.getByRole('region', { name: '团队成员' }).getByText('客服专员').waitFor();
    await page.getByText('触发：每天 09:00').waitFor();
    await app.screenshot(page, 'plans-detail');

    await page.getByRole('button', { name: '返回列表' }).click();
    assert.equal(await search.inputValue(), '电商');
    assert.equal(await cards.count(), 2);
    const listed = (await logged('GET', '/packages')).filter((r) => /\/packages\/?$/.test(r.path));
    assert.equal(listed.length, 1, `the list was loaded once: ${JSON.stringify(listed)}`);
  } finally {
    await page.context().close();
  }

  // A failing list is said with 重试 (never "暂无 AI 团队方案"); the fault answers once, so 重试 fills it.
  await injectFault({ method: 'GET', path: '/packages', status: 500 });
  const failing = await app.page('/market', { token });
  try {
    const alert = failing.getByRole('alert').filter({ hasText: 'AI 团队方案加载失败' });
    await alert.waitFor();
    assert.equal(await failing.getByText('暂无 AI 团队方案').count(), 0);
    await alert.getByRole('button', { name: '重试' }).click();
    await failing.getByTestId('package-card').first().waitFor();
  } finally {
    await failing.context().close();
  }
});
