// The knowledge base, the work reports and the optimiser panels end to end against the sample
// backend: add a document and find it by search, upload a .txt file and delete it; generate a
// weekly report; accept a suggestion; publish and archive a generated asset; failures in the
// error banners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, injectFault, loginToken, resetBackend, setupSuite } from './harness.mjs';

const app = setupSuite();

async function get(path, token) {
  const r = await apiCall('GET', path, { token });
  assert.equal(r.status, 200, `GET ${path}: ${JSON.stringify(r.data)}`);
  return r.data;
}

/** The demo employee that owns the most of a kind of record. */
async function employeeWith(token, listPath) {
  const employees = (await get('/employees', token)).items;
  let best = null;
  for (const e of employees) {
    const n = (await get(listPath(e.id), token)).items.length;
    if (!best || n > best.n) best = { e, n };
  }
  assert.ok(best && best.n > 0, `a seeded employee has records at ${listPath('{id}')}`);
  return best.e;
}

// The employee picker used as an owner does: open it, type part of the name, pick the whole name.
async function pickEmployee(page, name) {
  await page.getByTestId('employee-picker').click();
  await page.getByRole('combobox', { name: '搜索员工' }).fill(name);
  await page.locator(`[role="option"][title=${JSON.stringify(name)}]`).click();
}

const documentsOf = async (token, id) => (await get(`/knowledge/employees/${id}/documents`, token)).items;

test('knowledge base: add, search, upload and delete', async () => {
  await resetBackend();
  const token = await loginToken();
  const owner = await employeeWith(token, (id) => `/knowledge/employees/${id}/documents`);
  const page = await app.page('/knowledge', { token });
  try {
    await pickEmployee(page, owner.name);
    await page.getByText(`为 ${owner.name} 管理知识文档，让它更懂你的业务`).waitFor();
    const cards = page.getByTestId('document-card');
    await cards.first().waitFor();
    const seeded = await documentsOf(token, owner.id);
    assert.equal(await cards.count(), seeded.length);
    await app.screenshot(page, 'knowledge-documents');

    // Add a typed document.
    const title = `包装说明 ${Date.now()}`;
    await page.getByRole('button', { name: '添加文档' }).click();
    const form = page.getByTestId('add-document-form');
    await form.getByPlaceholder('文档标题').fill(title);
    await form.getByPlaceholder('文档内容...').fill('所有易碎商品使用珍珠棉加气泡柱双层包装，外箱标注易碎标识。');
    await app.screenshot(page, 'knowledge-add-form');
    await form.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByRole('status').getByText('文档已添加并索引').waitFor();
    await form.waitFor({ state: 'detached' });
    await page.getByTestId('document-card').filter({ hasText: title }).waitFor();
    const added = (await documentsOf(token, owner.id)).find((d) => d.title === title);
    assert.ok(added, 'the backend holds the new document');
    assert.equal(added.doc_type, 'text');

    // Find it by search: the debounce sends the query by itself.
    await page.getByPlaceholder('搜索知识库...').fill('珍珠棉 气泡柱');
    const results = page.getByTestId('search-results');
    await results.waitFor();
    const first = results.getByTestId('search-hit').first();
    // The hit is named by the title of the document it came from, not by its id.
    assert.equal(await first.getByTestId('hit-source').innerText(), `《${title}》`);
    assert.ok(!(await first.innerText()).includes('文档 ID'));
    assert.match(await first.getByTestId('relevance-badge').innerText(), /^相关度 \d+%$/);
    await app.screenshot(page, 'knowledge-search');
    await results.getByRole('button', { name: '关闭搜索结果' }).click();
    await results.waitFor({ state: 'detached' });
    assert.equal(await page.getByPlaceholder('搜索知识库...').inputValue(), '');

    // Upload a .txt file: the page sends it itself, by the loopback host name.
    const uploadRequest = page.waitForRequest((r) => r.url().includes('/documents/upload'));
    await page.getByTestId('knowledge-file-input').setInputFiles({
      name: '售后话术.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('买家催发货时，先致歉，再告知预计发货时间，并赠送 3 元无门槛券。'),
    });
    const sent = await uploadRequest;
    assert.equal(new URL(sent.url()).host, 'localhost:8000');
    assert.match(sent.headers().authorization ?? '', /^Bearer .+/);
    await page.getByRole('status').getByText('文件上传并索引成功').waitFor();
    const uploadedCard = page.getByTestId('document-card').filter({ hasText: '售后话术.txt' });
    await uploadedCard.waitFor();
    assert.ok((await documentsOf(token, owner.id)).some((d) => d.title === '售后话术.txt'));

    // Delete it: the trash button shows under the pointer, then the confirmation.
    await uploadedCard.hover();
    await uploadedCard.getByRole('button', { name: '删除 售后话术.txt' }).click();
    const dialog = page.getByRole('dialog', { name: '删除文档' });
    await dialog.getByText('确定要删除「售后话术.txt」吗？删除后 AI 员工将无法引用这份知识。').waitFor();
    await page.waitForTimeout(300); // let the fade-in end
    await app.screenshot(page, 'knowledge-delete-dialog');
    await dialog.getByRole('button', { name: '确认删除' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('status').getByText('文档已删除').waitFor();
    await uploadedCard.waitFor({ state: 'detached' });
    assert.ok(!(await documentsOf(token, owner.id)).some((d) => d.title === '售后话术.txt'));
  } finally {
    await page.context().close();
  }
});

test('knowledge base: a refused upload and a failing delete land in the one banner', async () => {
  await resetBackend();
  const token = await loginToken();
  const owner = await employeeWith(token, (id) => `/knowledge/employees/${id}/documents`);
  const page = await app.page('/knowledge', { token });
  try {
    await pickEmployee(page, owner.name);
    await page.getByTestId('document-card').first().waitFor();

    // The backend refuses an empty file with its own text; the page says "上传失败".
    await page.getByTestId('knowledge-file-input').setInputFiles({
      name: 'empty.txt', mimeType: 'text/plain', buffer: Buffer.from('   '),
    });
    const banner = page.getByRole('alert');
    await banner.getByText('上传失败').waitFor();
    await banner.getByRole('button', { name: '关闭' }).click();
    await banner.waitFor({ state: 'detached' });

    await injectFault({ method: 'DELETE', path: '/knowledge/employees/*', status: 500, body: { detail: '索引正在重建' } });
    const card = page.getByTestId('document-card').first();
    const title = await card.locator('h3').innerText();
    await card.hover();
    await card.getByRole('button', { name: `删除 ${title}` }).click();
    const dialog = page.getByRole('dialog', { name: '删除文档' });
    await dialog.getByRole('button', { name: '确认删除' }).click();
    await page.getByRole('alert').getByText('索引正在重建').waitFor();
    assert.ok(await dialog.isVisible(), 'the dialog stays open');
    // The fault was used up: a second try deletes.
    await dialog.getByRole('button', { name: '确认删除' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.ok(!(await documentsOf(token, owner.id)).some((d) => d.title === title));
  } finally {
    await page.context().close();
  }
});

test('work reports: weekly report, then a failing generation keeps it under the banner', async () => {
  await resetBackend();
  const token = await loginToken();
  const employees = (await get('/employees', token)).items;
  const page = await app.page('/reports', { token });
  try {
    const toolbar = page.getByTestId('reports-toolbar');
    await toolbar.waitFor();
    await page.getByTestId('report-prompt').getByText(`点击"生成报告"查看 ${employees[0].name} 的日报`).waitFor();
    await toolbar.getByRole('button', { name: '周报' }).click();
    await page.getByTestId('report-prompt').getByText(`${employees[0].name} 的周报`).waitFor();
    await toolbar.getByRole('button', { name: '生成报告' }).click();
    const card = page.getByTestId('report-card');
    await card.waitFor();
    assert.equal(await card.getByTestId('period-badge').innerText(), '周报');
    assert.ok((await card.locator('h2').innerText()).includes(employees[0].name));
    for (const label of ['总任务', '已完成', '成功率', '进行中']) await card.getByText(label, { exact: true }).waitFor();
    await app.screenshot(page, 'reports-weekly');

    await injectFault({ method: 'POST', path: '/reports/generate', status: 503, body: { detail: '报告服务繁忙' } });
    await toolbar.getByRole('button', { name: '生成报告' }).click();
    await page.getByRole('alert').getByText('报告服务繁忙').waitFor();
    assert.ok(await card.isVisible(), 'the report stays');
  } finally {
    await page.context().close();
  }
});

test('optimiser: accept a suggestion, publish and archive a generated asset', async () => {
  await resetBackend();
  const token = await loginToken();
  const advised = await employeeWith(token, (id) => `/recommendations/employees/${id}?status=pending`);
  const page = await app.page('/reports', { token });
  try {
    await page.getByTestId('reports-toolbar').waitFor();
    await pickEmployee(page, advised.name);
    const suggestions = page.getByTestId('suggestion-card');
    await suggestions.first().waitFor();
    const pending = (await get(`/recommendations/employees/${advised.id}?status=pending`, token)).items;
    assert.equal(await suggestions.count(), pending.length);
    await page.getByText(`待处理建议: ${pending.length} 条`).waitFor();
    await app.screenshot(page, 'reports-suggestions');

    await suggestions.first().getByRole('button', { name: '采纳' }).click();
    await page.getByRole('status').getByText('已采纳建议').waitFor();
    await page.getByText(`待处理建议: ${pending.length - 1} 条`).waitFor();
    const after = (await get(`/recommendations/employees/${advised.id}?status=pending`, token)).items;
    assert.ok(!after.some((r) => r.id === pending[0].id), 'the accepted suggestion is no longer pending');

    // The observation log of the same employee.
    await page.getByRole('tab', { name: '观察日志' }).click();
    await page.getByTestId('observation-log').waitFor();
    await page.getByTestId('skeleton-list').waitFor({ state: 'detached' });
    await app.screenshot(page, 'reports-observations');

    // Generated assets: make sure there is a fresh draft, publish it, then archive it.
    await page.getByRole('tab', { name: '自动生成' }).click();
    await page.getByTestId('auto-generation-list').waitFor();
    await page.getByTestId('skeleton-list').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '生成优化方案' }).click();
    await page.getByRole('status').getByText(/生成了 \d+ 个优化方案|暂无新方案，请继续积累任务数据后重试/).waitFor();
    const draft = page.getByTestId('asset-card').filter({ has: page.getByRole('button', { name: '发布' }) }).first();
    await draft.waitFor();
    const assetTitle = await draft.locator('p').first().innerText();
    await app.screenshot(page, 'reports-generations');
    const card = page.getByTestId('asset-card').filter({ hasText: assetTitle });
    await card.getByRole('button', { name: '发布' }).click();
    await page.getByRole('status').getByText('已发布', { exact: true }).waitFor();
    await card.getByText('已发布', { exact: true }).waitFor();
    assert.equal(await card.getByRole('button', { name: '发布' }).count(), 0);
    await card.getByRole('button', { name: '归档' }).click();
    await page.getByRole('status').getByText('已归档', { exact: true }).waitFor();
    await card.getByText('已归档', { exact: true }).waitFor();
    assert.equal(await card.getByRole('button').count(), 0);
    const assets = (await get(`/auto-generations/employees/${advised.id}`, token)).items;
    assert.equal(assets.find((a) => a.title === assetTitle)?.status, 'archived');
  } finally {
    await page.context().close();
  }
});
