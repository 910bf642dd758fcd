// An owner after a year of use (the sample backend's large account): the oldest of 5,002 tasks is
// reached from the task center's search by loading the pages it has not seen, and the 1,000th
// knowledge document by scrolling the windowed grid to its end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, loginToken, setupSuite } from './harness.mjs';

const app = setupSuite({ seed: 'large' });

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
    await page.getByTestId('task-pager').getByText(`共 ${total} 条任务，已全部加载`).waitFor();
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
