import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Employee, KnowledgeDocument, KnowledgeSearchHit } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { pickEmployee, pickedEmployee } from '../foundation/testing/employeePicker';
import { KnowledgePage } from './KnowledgePage';
import { pageNavigation } from '../foundation/navigation';
import { useReachability } from '../foundation/reachability';

const emp = (id: string, name: string): Employee => ({ id, name, status: 'active', role: 'cs', created_at: '' });
const doc = (id: string, title: string, extra: Partial<KnowledgeDocument> = {}): KnowledgeDocument => ({
  id,
  title,
  doc_type: 'text',
  chunks: 3,
  created_at: '2025-03-07T10:00:00',
  ...extra,
});
const hit = (doc_id: string, score: number, content: string): KnowledgeSearchHit => ({ doc_id, score, content });

let be: FakeBackend;
let docsE1: KnowledgeDocument[];
beforeEach(() => {
  docsE1 = [doc('d1', '退货政策'), doc('d2', '发货说明', { doc_type: 'markdown', chunks: 12 })];
  be = fakeBackend({
    'GET /employees': { items: [emp('e1', '小客服'), emp('e2', '小运营')] },
    'GET /knowledge/employees/e1/documents': () => ({ items: docsE1 }),
    'GET /knowledge/employees/e2/documents': { items: [doc('d9', '选品手册')] },
  });
});
afterEach(() => {
  be.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const titles = () => screen.queryAllByTestId('document-card').map((c) => c.querySelector('h3')!.textContent);
const searchBox = () => screen.getByPlaceholderText('搜索知识库...') as HTMLInputElement;
const searches = (id = 'e1') => be.requests(`POST /knowledge/employees/${id}/search`);
const banner = () => screen.queryByRole('alert');

async function mount() {
  render(<KnowledgePage />);
  await flush();
}

describe('KnowledgePage: employees and documents', () => {
  it('shows the first employee\'s documents as cards', async () => {
    await mount();
    expect(screen.getByText('为 小客服 管理知识文档，让它更懂你的业务')).toBeInTheDocument();
    expect(titles()).toEqual(['退货政策', '发货说明']);
    const second = screen.getAllByTestId('document-card')[1];
    expect(second).toHaveTextContent('Markdown 文档');
    expect(second).toHaveTextContent('12 个片段');
    expect(second).toHaveTextContent('2025/3/7');
  });

  it('a thousand documents: a window of cards is in the page, each placed in the whole; Tab walks on past it', async () => {
    const user = userEvent.setup();
    docsE1 = Array.from({ length: 1000 }, (_, i) => doc(`d${i + 1}`, `文档 ${i + 1}`));
    await mount();
    const grid = screen.getByRole('list', { name: '知识文档' });
    const shown = within(grid).getAllByRole('listitem');
    expect(shown.length).toBeLessThan(60);
    expect(shown[0]).toHaveAttribute('aria-setsize', '1000');
    expect(shown[shown.length - 1]).toHaveAttribute('aria-posinset', '1000');
    act(() => screen.getByRole('button', { name: '删除 文档 1' }).focus());
    for (let i = 0; i < 40; i++) await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '删除 文档 41' }));
    // Typing a search sends nothing before the pause and leaves the window as it was.
    await user.type(searchBox(), '退货');
    expect(searches()).toHaveLength(0);
    expect(screen.getAllByTestId('document-card').length).toBeLessThan(60);
  });

  it('without employees offers the employee market, where one is hired, by a full page load', async () => {
    be.on('GET /employees', { items: [] });
    const go = vi.spyOn(pageNavigation, 'reloadAt').mockImplementation(() => {});
    await mount();
    expect(screen.getByText('为 AI 员工 管理知识文档，让它更懂你的业务')).toBeInTheDocument();
    expect(screen.queryByTestId('knowledge-toolbar')).toBeNull();
    expect(screen.getByText('录用 AI 员工后即可管理知识库')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /去人才市场/ }));
    expect(go).toHaveBeenCalledWith('/employees');
  });

  it('an empty knowledge base offers the add form', async () => {
    docsE1 = [];
    await mount();
    expect(screen.getByText('知识库还是空的')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /添加第一份文档/ }));
    expect(screen.getByTestId('add-document-form')).toBeInTheDocument();
  });

  it('a failed load says so with 重试, never "the knowledge base is empty"; 重试 loads; another employee clears it', async () => {
    be.on('GET /knowledge/employees/e1/documents', reply(500, { detail: '索引服务不可用' }));
    await mount();
    expect(banner()).toHaveTextContent('索引服务不可用');
    expect(screen.queryByText('知识库还是空的')).toBeNull();
    be.on('GET /knowledge/employees/e1/documents', { items: [] });
    fireEvent.click(within(banner()!).getByRole('button', { name: '重试' }));
    await flush();
    expect(banner()).toBeNull();
    expect(screen.getByText('知识库还是空的')).toBeInTheDocument();

    be.on('GET /knowledge/employees/e1/documents', reply(500, { detail: '索引服务不可用' }));
    pickEmployee('小运营');
    await flush();
    expect(banner()).toBeNull();
    expect(titles()).toEqual(['选品手册']);
  });

  it('a failed team load says so with 重试, never "no employees"; 重试 fills the page', async () => {
    be.on('GET /employees', reply(503, { detail: '员工服务不可用' }));
    await mount();
    expect(banner()).toHaveTextContent('员工服务不可用');
    expect(screen.queryByText('还没有 AI 员工')).toBeNull();
    be.on('GET /employees', { items: [{ id: 'e1', name: '小美' }, { id: 'e2', name: '小王' }] });
    fireEvent.click(within(banner()!).getByRole('button', { name: '重试' }));
    await flush();
    expect(banner()).toBeNull();
    expect(pickedEmployee()).toBe('小美');
  });

  it('a failed reload keeps the team and the documents shown under one stale line; its 重试 brings fresh ones and the line goes', async () => {
    await mount();
    expect(screen.queryByTestId('stale-line')).toBeNull();
    be.on('GET /employees', reply(503, { detail: '员工服务不可用' }));
    be.on('GET /knowledge/employees/e1/documents', reply(500, { detail: '索引服务不可用' }));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(banner()).toBeNull();
    expect(pickedEmployee()).toBe('小客服');
    expect(titles()).toEqual(['退货政策', '发货说明']);
    expect(screen.getAllByTestId('stale-line')).toHaveLength(1);
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);

    be.on('GET /employees', { items: [emp('e1', '小客服'), emp('e2', '小运营')] });
    docsE1 = [doc('d3', '新品说明')];
    be.on('GET /knowledge/employees/e1/documents', () => ({ items: docsE1 }));
    fireEvent.click(within(screen.getByTestId('stale-line')).getByRole('button', { name: '重试' }));
    await flush();
    expect(titles()).toEqual(['新品说明']);
    expect(screen.queryByTestId('stale-line')).toBeNull();
  });
});

describe('KnowledgePage: search', () => {
  beforeEach(() => vi.useFakeTimers());

  it('sends one search 500 ms after the last keystroke, trimmed, limit 8, and shows the hits', async () => {
    be.on('POST /knowledge/employees/e1/search', {
      results: [hit('3f2a9c1e-aaaa-bbbb', 0.71, '七天无理由退货'), hit('d1', 0.7, '退货运费')],
    });
    await mount();
    fireEvent.change(searchBox(), { target: { value: '退' } });
    act(() => vi.advanceTimersByTime(300));
    fireEvent.change(searchBox(), { target: { value: ' 退货 ' } });
    act(() => vi.advanceTimersByTime(499));
    expect(searches()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    await flush();
    expect(searches().map((r) => r.json)).toEqual([{ query: '退货', limit: 8 }]);

    const hits = screen.getAllByTestId('search-hit');
    // A hit of a loaded document is named by its title; one of a document not loaded by its id.
    expect(hits[0]).toHaveTextContent('文档 ID: 3f2a9c1e...');
    expect(within(hits[1]).getByTestId('hit-source')).toHaveTextContent('《退货政策》');
    expect(within(hits[0]).getByTestId('relevance-badge')).toHaveTextContent('相关度 71%');
    expect(within(hits[0]).getByTestId('relevance-badge')).toHaveAttribute('data-tone', 'green');
    expect(within(hits[1]).getByTestId('relevance-badge')).toHaveTextContent('相关度 70%');
    expect(within(hits[1]).getByTestId('relevance-badge')).toHaveAttribute('data-tone', 'yellow');

    fireEvent.click(screen.getByRole('button', { name: /关闭搜索结果/ }));
    expect(screen.queryByTestId('search-results')).toBeNull();
    expect(searchBox().value).toBe('');
  });

  it('Enter searches at once; the pending timer still fires', async () => {
    be.on('POST /knowledge/employees/e1/search', { results: [] });
    await mount();
    fireEvent.change(searchBox(), { target: { value: '发货' } });
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    await flush();
    expect(searches()).toHaveLength(1);
    expect(screen.getByText('未找到匹配内容，换个关键词试试')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(500));
    await flush();
    expect(searches()).toHaveLength(2);
  });

  it('clearing the field hides the results without a request; a failed search says so, never "no match"', async () => {
    be.on('POST /knowledge/employees/e1/search', reply(500, { detail: 'search down' }));
    await mount();
    fireEvent.change(searchBox(), { target: { value: '退货' } });
    act(() => vi.advanceTimersByTime(500));
    await flush();
    expect(within(screen.getByTestId('search-results')).getByRole('alert')).toHaveTextContent('搜索失败：search down');
    expect(screen.queryByText('未找到匹配内容，换个关键词试试')).toBeNull();

    fireEvent.change(searchBox(), { target: { value: '  ' } });
    act(() => vi.advanceTimersByTime(500));
    await flush();
    expect(screen.queryByTestId('search-results')).toBeNull();
    expect(searches()).toHaveLength(1);
  });

  it('shows the spinner while searching; the last answer to arrive wins', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    be.on('POST /knowledge/employees/e1/search', () => answers.shift()!.promise);
    await mount();
    fireEvent.change(searchBox(), { target: { value: '退' } });
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    act(() => vi.advanceTimersByTime(500));
    await flush();
    expect(screen.getByTestId('search-spinner')).toBeInTheDocument();
    second.resolve({ results: [hit('b', 0.5, '第二次')] });
    await flush();
    expect(screen.getByTestId('search-spinner')).toBeInTheDocument();
    first.resolve({ results: [hit('a', 0.5, '第一次')] });
    await flush();
    expect(screen.queryByTestId('search-spinner')).toBeNull();
    expect(screen.getByTestId('search-hit')).toHaveTextContent('第一次');
  });

  it('switching employee hides the results, empties the field and drops late answers', async () => {
    const late = deferred();
    be.on('POST /knowledge/employees/e1/search', { results: [hit('a', 0.9, '旧员工的片段')] });
    await mount();
    fireEvent.change(searchBox(), { target: { value: '退货' } });
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    await flush();
    expect(screen.getByTestId('search-results')).toBeInTheDocument();

    be.on('POST /knowledge/employees/e1/search', () => late.promise);
    fireEvent.change(searchBox(), { target: { value: '运费' } });
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    await flush();
    pickEmployee('小运营');
    await flush();
    expect(screen.queryByTestId('search-results')).toBeNull();
    expect(searchBox().value).toBe('');
    expect(titles()).toEqual(['选品手册']);
    expect(screen.getByText('为 小运营 管理知识文档，让它更懂你的业务')).toBeInTheDocument();

    late.resolve({ results: [hit('a', 0.9, '旧员工的片段')] });
    act(() => vi.advanceTimersByTime(1000));
    await flush();
    expect(screen.queryByTestId('search-results')).toBeNull();
    expect(searches('e2')).toHaveLength(0);
  });
});

describe('KnowledgePage: adding a typed document', () => {
  it('adds with trimmed text, closes the form, tells so and reloads', async () => {
    const saved = deferred();
    be.on('POST /knowledge/employees/e1/documents', () => saved.promise);
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /添加文档/ }));
    const form = screen.getByTestId('add-document-form');
    const add = within(form).getByRole('button', { name: /添加/ });
    expect(add).toBeDisabled();
    fireEvent.change(within(form).getByPlaceholderText('文档标题'), { target: { value: ' 售后FAQ ' } });
    expect(add).toBeDisabled();
    fireEvent.change(within(form).getByPlaceholderText('文档内容...'), { target: { value: '  问：多久发货？\n答：48 小时内。 ' } });
    expect(add).toBeEnabled();

    fireEvent.click(add);
    await flush();
    expect(within(form).getByRole('button', { name: /索引中\.\.\./ })).toBeDisabled();
    expect(be.requests('POST /knowledge/employees/e1/documents')[0].json).toEqual({
      title: '售后FAQ',
      content: '问：多久发货？\n答：48 小时内。',
      doc_type: 'text',
    });

    docsE1 = [doc('d3', '售后FAQ'), ...docsE1];
    saved.resolve(reply(201, doc('d3', '售后FAQ')));
    await flush();
    expect(screen.queryByTestId('add-document-form')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('文档已添加并索引');
    expect(titles()).toEqual(['售后FAQ', '退货政策', '发货说明']);
    expect(be.requests('GET /knowledge/employees/e1/documents')).toHaveLength(2);

    // Opened again, the form is empty.
    fireEvent.click(screen.getByRole('button', { name: /添加文档/ }));
    expect((screen.getByPlaceholderText('文档标题') as HTMLInputElement).value).toBe('');
  });

  it('a failed add shows the banner and keeps the form with its text; 取消 keeps the text too', async () => {
    be.on('POST /knowledge/employees/e1/documents', reply(422, { detail: [{ loc: ['body', 'content'], msg: 'too long' }] }));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /添加文档/ }));
    fireEvent.change(screen.getByPlaceholderText('文档标题'), { target: { value: '标题' } });
    fireEvent.change(screen.getByPlaceholderText('文档内容...'), { target: { value: '内容' } });
    fireEvent.click(within(screen.getByTestId('add-document-form')).getByRole('button', { name: /^添加$/ }));
    await flush();
    expect(banner()).toHaveTextContent('[{"loc":["body","content"],"msg":"too long"}]');
    expect((screen.getByPlaceholderText('文档标题') as HTMLInputElement).value).toBe('标题');

    fireEvent.click(within(screen.getByTestId('add-document-form')).getByRole('button', { name: '取消' }));
    expect(screen.queryByTestId('add-document-form')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /添加文档/ }));
    expect((screen.getByPlaceholderText('文档内容...') as HTMLTextAreaElement).value).toBe('内容');
  });
});

describe('KnowledgePage: uploading a file', () => {
  const fileInput = () => screen.getByTestId('knowledge-file-input') as HTMLInputElement;
  const txt = () => new File(['退货须知：七天无理由。'], 'faq.txt', { type: 'text/plain' });

  it('sends the file itself to the loopback host name with the bearer token only, then reloads', async () => {
    localStorage.setItem('token', 'tok-123');
    const fetchMock = vi.fn(async () => new Response('{"id":"d5"}', { status: 201 }));
    vi.stubGlobal('fetch', fetchMock);
    await mount();
    expect(fileInput()).toHaveAttribute('accept', '.txt,.md,.pdf');

    const chosen = new File(['退货须知：七天无理由。'], 'faq.txt', { type: 'text/plain', lastModified: 1_700_000_000_000 });
    await userEvent.upload(fileInput(), chosen);
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://localhost:8000/api/v1/knowledge/employees/e1/documents/upload');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: 'Bearer tok-123' });
    const body = init.body as FormData;
    expect([...body.keys()]).toEqual(['file']);
    expect((body.get('file') as File).name).toBe('faq.txt');
    // Not through the host's bridge.
    expect(be.host.proxied().some((c) => c.path.includes('upload'))).toBe(false);

    expect(screen.getByRole('status')).toHaveTextContent('文件上传并索引成功');
    expect(be.requests('GET /knowledge/employees/e1/documents')).toHaveLength(2);

    // The chooser was reset; the same file chosen again is not sent a second time, another is.
    expect(fileInput().value).toBe('');
    await userEvent.upload(fileInput(), new File(['退货须知：七天无理由。'], 'faq.txt', { type: 'text/plain', lastModified: 1_700_000_000_000 }));
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status')).toHaveTextContent('「faq.txt」已上传过');
    await userEvent.upload(fileInput(), new File(['另一份'], 'faq.txt', { type: 'text/plain', lastModified: 1 }));
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it('is busy while the upload runs and sends nothing more meanwhile', async () => {
    let answer!: (r: Response) => void;
    const fetchMock = vi.fn(() => new Promise<Response>((r) => (answer = r)));
    vi.stubGlobal('fetch', fetchMock);
    await mount();
    await userEvent.upload(fileInput(), txt());
    await flush();
    const button = screen.getByRole('button', { name: /上传中/ });
    expect(button).toBeDisabled();
    fireEvent.change(fileInput(), { target: { files: [new File(['x'], 'other.md')] } });
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    answer(new Response('{}', { status: 201 }));
    await flush();
    expect(screen.getByRole('button', { name: /上传文件/ })).toBeEnabled();
  });

  it.each([
    ['an error status, with the backend\'s reason', () => new Response('{"detail":"文件内容为空"}', { status: 400 }), '上传失败：文件内容为空'],
    ['a refused token (no sign-out)', () => new Response('{"detail":"unauthorized"}', { status: 401 }), '上传失败：unauthorized'],
    ['an error without a body', () => new Response('', { status: 413 }), '上传失败：Error 413'],
    ['no answer at all, in the owner\'s words', () => Promise.reject(new TypeError('Failed to fetch')), '上传失败：无法连接后端服务'],
  ])('%s shows %s', async (_what, answer, message) => {
    localStorage.setItem('token', 'tok');
    vi.stubGlobal('fetch', vi.fn(answer));
    await mount();
    await userEvent.upload(fileInput(), txt());
    await flush();
    expect(banner()).toHaveTextContent(message);
    expect(localStorage.getItem('token')).toBe('tok');
    expect(be.requests('GET /knowledge/employees/e1/documents')).toHaveLength(1);
  });

  it('without a stored token sends no header at all', async () => {
    const fetchMock = vi.fn(async () => new Response('', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await mount();
    await userEvent.upload(fileInput(), txt());
    await flush();
    expect((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].headers).toEqual({});
  });
});

describe('KnowledgePage: deleting a document', () => {
  const openDelete = (title: string) => fireEvent.click(screen.getByRole('button', { name: `删除 ${title}` }));

  it('confirms, deletes, takes the card out without a reload and tells so', async () => {
    const gone = deferred();
    be.on('DELETE /knowledge/employees/e1/documents/d1', () => gone.promise);
    await mount();
    openDelete('退货政策');
    const dialog = screen.getByRole('dialog', { name: '删除文档' });
    expect(dialog).toHaveTextContent('确定要删除「退货政策」吗？删除后 AI 员工将无法引用这份知识。');

    fireEvent.click(within(dialog).getByRole('button', { name: /确认删除/ }));
    await flush();
    expect(within(dialog).getByRole('button', { name: /删除中\.\.\./ })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: '取消' })).toBeDisabled();
    fireEvent.click(screen.getByTestId('delete-backdrop'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    gone.resolve({ ok: true });
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(titles()).toEqual(['发货说明']);
    expect(screen.getByRole('status')).toHaveTextContent('文档已删除');
    expect(be.requests('GET /knowledge/employees/e1/documents')).toHaveLength(1);
  });

  it('a failed delete keeps the dialog open under the banner; a second confirm tries again', async () => {
    be.on('DELETE /knowledge/employees/e1/documents/d2', reply(404, { detail: '文档不存在' }));
    await mount();
    openDelete('发货说明');
    fireEvent.click(screen.getByRole('button', { name: /确认删除/ }));
    await flush();
    expect(banner()).toHaveTextContent('文档不存在');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(titles()).toEqual(['退货政策', '发货说明']);

    be.on('DELETE /knowledge/employees/e1/documents/d2', { ok: true });
    fireEvent.click(screen.getByRole('button', { name: /确认删除/ }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(titles()).toEqual(['退货政策']);
    expect(be.requests('DELETE /knowledge/employees/e1/documents/d2')).toHaveLength(2);
  });

  it('取消 and the backdrop close the dialog without a request', async () => {
    await mount();
    openDelete('退货政策');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    openDelete('退货政策');
    fireEvent.click(screen.getByTestId('delete-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(be.host.proxied().filter((c) => c.method === 'DELETE')).toHaveLength(0);
  });
});
