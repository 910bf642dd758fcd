import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../foundation/api';
import type { Employee } from '../foundation/types';
import { SOP_PROMPTED_KEY } from '../foundation/guidance/taskHistory';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { CommandPanel, INPUT_PLACEHOLDER, isClarify } from './CommandPanel';
import { feedbackBody } from './ResultFeedback';

const emp = (id: string, name: string, role = '运营'): Employee => ({
  id, name, role, status: 'active', created_at: '2025-01-01T00:00:00Z',
});
const TEAM = [emp('e1', '小运'), emp('e2', '小客', '')];

let backend: FakeBackend;
beforeEach(() => {
  backend = fakeBackend();
});
afterEach(() => backend.uninstall());

const input = () => screen.getByRole('textbox', { name: '指令' });
const sendButton = () => screen.getByRole('button', { name: '发送' });
const messages = () => screen.queryAllByTestId('message');
const roles = () => messages().map((m) => m.getAttribute('data-role'));

async function say(text: string) {
  await userEvent.type(input(), text);
  await userEvent.keyboard('{Enter}');
  await flush();
}

describe('pure rules', () => {
  it.each([
    [{ status: 'clarify', intent: 'x' }, true],
    [{ status: 'accepted', intent: 'clarify' }, true],
    [{ status: 'accepted', intent: 'analysis' }, false],
    [null, false],
  ])('isClarify(%j) is %s', (answer, expected) => expect(isClarify(answer)).toBe(expected));

  it.each([
    [4, '', { rating: 4 }],
    [2, '   ', { rating: 2 }],
    [5, '  很好 ', { rating: 5, comment: '很好' }],
  ])('rating %i with comment %j sends %j', (rating, comment, body) =>
    expect(feedbackBody(rating, comment)).toEqual(body));
});

describe('employee picker', () => {
  it('starts on the first employee, lists name and role, and picks another', async () => {
    render(<CommandPanel employees={TEAM} />);
    const picker = screen.getByTestId('employee-picker');
    expect(picker).toHaveTextContent('小运');
    await userEvent.click(picker);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['小运运营', '小客AI 员工']);
    expect(options[0]).toHaveAttribute('aria-selected', 'true');
    await userEvent.click(options[1]);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(picker).toHaveTextContent('小客');
  });

  it('selects the first employee once the list arrives', () => {
    const { rerender } = render(<CommandPanel employees={[]} />);
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('选择员工');
    rerender(<CommandPanel employees={TEAM} />);
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('小运');
  });

  it('without employees refuses to send and keeps the text', async () => {
    render(<CommandPanel employees={[]} />);
    await say('帮我看看店铺数据');
    expect(roles()).toEqual(['error']);
    expect(messages()[0]).toHaveTextContent('请先选择一个 AI 员工');
    expect(input()).toHaveValue('帮我看看店铺数据');
    expect(backend.requests('POST /command')).toHaveLength(0);
  });
});

describe('conversation', () => {
  it('shows the examples and the two-line placeholder while empty', () => {
    render(<CommandPanel employees={TEAM} />);
    expect(screen.getByText('用自然语言告诉你的 AI 团队，你想做什么')).toBeInTheDocument();
    expect(screen.getByText('"帮我准备 618 活动的报名材料"')).toBeInTheDocument();
    expect(input()).toHaveAttribute('placeholder', INPUT_PLACEHOLDER);
    expect(INPUT_PLACEHOLDER.split('\n')).toEqual([
      '告诉你的 AI 团队，你想做什么...',
      '例如："帮我检查店铺里所有商品的标题，找出包含违禁词的"',
    ]);
  });

  it('sends the trimmed text for the selected employee and shows a result with its task and rating', async () => {
    backend.on('POST /command', { status: 'accepted', intent: 'analysis', message: '好的，已安排\n稍后给你结果', task_id: 't-9' });
    render(<CommandPanel employees={TEAM} />);
    await say('  分析 牛排 类目  ');
    expect(backend.requests('POST /command')[0].json).toEqual({ input: '分析 牛排 类目', employee_id: 'e1' });
    expect(input()).toHaveValue('');
    expect(roles()).toEqual(['user', 'result']);
    const result = messages()[1];
    // Accepted is not done: the caption says the team took it on.
    expect(result).toHaveTextContent('已接收，正在处理');
    expect(result).not.toHaveTextContent(/^完成/);
    expect(result).toHaveTextContent('任务 ID: t-9');
    expect(within(result).getByText(/好的，已安排/).textContent).toBe('好的，已安排\n稍后给你结果');
    expect(within(result).getByTestId('result-feedback')).toBeInTheDocument();
  });

  it.each([
    ['a clarify answer', { status: 'clarify', intent: 'clarify', message: '能具体一点吗？' }, 'clarify', '需要确认'],
    ['a result without task id', { status: 'accepted', intent: 'chat', message: '收到' }, 'result', '已接收'],
    ['work done at once', { status: 'completed', intent: 'chat', message: '已改好' }, 'result', '完成已改好'],
    ['work that failed', { status: 'failed', intent: 'chat', message: '店铺未授权' }, 'result', '未能完成店铺未授权'],
    ['a refusal', reply(400, { detail: '小运 正在休眠' }), 'error', '小运 正在休眠'],
  ])('%s shows no task line and no rating', async (_name, answer, role, text) => {
    backend.on('POST /command', answer);
    render(<CommandPanel employees={TEAM} />);
    await say('帮我处理一下订单');
    expect(roles()).toEqual(['user', role]);
    expect(messages()[1]).toHaveTextContent(text);
    expect(messages()[1]).not.toHaveTextContent('任务 ID');
    expect(screen.queryByTestId('result-feedback')).toBeNull();
  });

  it('Shift+Enter breaks the line; Enter does nothing while a command is on its way', async () => {
    const answer = deferred();
    backend.on('POST /command', () => answer.promise);
    render(<CommandPanel employees={TEAM} />);
    await userEvent.type(input(), '第一行{Shift>}{Enter}{/Shift}第二行');
    expect(input()).toHaveValue('第一行\n第二行');
    await userEvent.keyboard('{Enter}');
    await flush();
    expect(sendButton()).toBeDisabled();
    await userEvent.type(input(), '再来一个');
    await userEvent.keyboard('{Enter}');
    await flush();
    expect(sendButton()).toBeDisabled();
    expect(backend.requests('POST /command')).toHaveLength(1);
    expect(input()).toHaveValue('再来一个');
    answer.resolve({ status: 'accepted', intent: 'x', message: 'ok' });
    await flush();
    expect(sendButton()).toBeEnabled();
    expect(backend.requests('POST /command')[0].json).toMatchObject({ input: '第一行\n第二行' });
  });

  it('a failure that carries no message reads 发送失败', async () => {
    const spy = vi.spyOn(api, 'post').mockRejectedValueOnce(new Error(''));
    render(<CommandPanel employees={TEAM} />);
    await say('帮我处理一下订单');
    spy.mockRestore();
    expect(roles()).toEqual(['user', 'error']);
    expect(messages()[1]).toHaveTextContent('出错了发送失败');
  });
});

describe('a command that does not get through', () => {
  it.each([
    ['refused by the backend', reply(500, { detail: '模型繁忙' }), '模型繁忙'],
    ['unanswered, in the owner\'s words', null, '无法连接后端服务'],
  ])('%s: its text goes back into the box and 重试 sends it again', async (_n, failure, text) => {
    if (failure === null) backend.stop();
    else backend.on('POST /command', failure);
    render(<CommandPanel employees={TEAM} />);
    await say('帮我盘点库存');
    expect(roles()).toEqual(['user', 'error']);
    expect(messages()[1]).toHaveTextContent(text);
    expect(input()).toHaveValue('帮我盘点库存');
    backend.start();
    backend.on('POST /command', { task_id: 't9', message: '好的' });
    await userEvent.click(within(messages()[1]).getByRole('button', { name: '重试' }));
    await flush();
    expect(backend.requests('POST /command').at(-1)!.json).toEqual({ input: '帮我盘点库存', employee_id: 'e1' });
    expect(roles()).toEqual(['user', 'error', 'user', 'result']);
    expect(input()).toHaveValue('');
  });

  it('text typed while the command was on its way is not overwritten by the failed one', async () => {
    const held = deferred();
    backend.on('POST /command', () => held.promise.then(() => reply(502, { detail: 'down' })));
    render(<CommandPanel employees={TEAM} />);
    await say('第一条');
    await userEvent.type(input(), '第二条草稿');
    held.resolve(undefined);
    await flush();
    expect(input()).toHaveValue('第二条草稿');
    expect(within(messages()[1]).getByRole('button', { name: '重试' })).toBeInTheDocument();
  });

  it('取消 ends the wait at once, frees the send button, and drops the late answer', async () => {
    const held = deferred();
    backend.on('POST /command', () => held.promise.then(() => ({ task_id: 't1', message: '迟到的结果' })));
    render(<CommandPanel employees={TEAM} />);
    await say('帮我写周报');
    await userEvent.click(screen.getByRole('button', { name: '取消' }));
    await flush();
    expect(roles()).toEqual(['user', 'error']);
    expect(messages()[1]).toHaveTextContent('已取消');
    expect(input()).toHaveValue('帮我写周报');
    expect(screen.queryByRole('button', { name: '取消' })).toBeNull();
    expect(sendButton()).toBeEnabled();
    held.resolve(undefined);
    await flush();
    expect(roles()).toEqual(['user', 'error']);
  });
});

describe('repeated-task hint', () => {
  const CMD = '检查 商品 标题';

  it('offers the hint on the third similar command, marked before the answer, and only once', async () => {
    const third = deferred();
    let n = 0;
    backend.on('POST /command', () => {
      n += 1;
      return n === 3 ? third.promise : { status: 'accepted', intent: 'x', message: `第${n}次`, task_id: `t${n}` };
    });
    render(<CommandPanel employees={TEAM} />);
    await say(CMD);
    await say(CMD);
    expect(localStorage.getItem(SOP_PROMPTED_KEY)).toBeNull();
    await say(CMD);
    // Marked while the third answer is still on its way.
    expect(JSON.parse(localStorage.getItem(SOP_PROMPTED_KEY) ?? '[]')).toEqual([CMD]);
    third.resolve({ status: 'accepted', intent: 'x', message: '第3次', task_id: 't3' });
    await flush();
    expect(screen.getAllByText('你已经做了 3 次类似的任务')).toHaveLength(1);
    await say(CMD);
    expect(screen.getAllByText(/次类似的任务/)).toHaveLength(1);

    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByText(/次类似的任务/)).toBeNull();
  });

  it('a due hint answered with clarify still counts as offered', async () => {
    let n = 0;
    backend.on('POST /command', () => {
      n += 1;
      return n === 3
        ? { status: 'clarify', intent: 'clarify', message: '具体是哪些？' }
        : { status: 'accepted', intent: 'x', message: 'ok', task_id: `t${n}` };
    });
    render(<CommandPanel employees={TEAM} />);
    for (let i = 0; i < 4; i++) await say(CMD);
    expect(screen.queryByText(/次类似的任务/)).toBeNull();
    expect(JSON.parse(localStorage.getItem(SOP_PROMPTED_KEY) ?? '[]')).toEqual([CMD]);
  });
});

describe('ResultFeedback', () => {
  async function resultWithRating() {
    backend.on('POST /command', { status: 'accepted', intent: 'x', message: '完成了', task_id: 'task/7' });
    render(<CommandPanel employees={TEAM} />);
    await say('帮我处理一下订单');
  }
  const stars = () => within(screen.getByTestId('feedback-stars')).getAllByRole('button');
  const filled = () => stars().filter((s) => s.getAttribute('data-filled') === 'true').length;
  const submit = () => screen.getByRole('button', { name: /提交/ });

  it('previews on hover, keeps the click, and sends without a blank comment', async () => {
    await resultWithRating();
    backend.on('POST /tasks/task%2F7/feedback', { ok: true });
    expect(submit()).toBeDisabled();
    await userEvent.hover(stars()[3]);
    expect(filled()).toBe(4);
    await userEvent.click(stars()[1]);
    expect(filled()).toBe(2);
    await userEvent.unhover(screen.getByTestId('feedback-stars'));
    expect(filled()).toBe(2);
    await userEvent.type(screen.getByPlaceholderText('补充说明（可选）'), '   ');
    await userEvent.click(submit());
    await flush();
    expect(backend.requests('POST /tasks/task%2F7/feedback')[0].json).toEqual({ rating: 2 });
    expect(screen.getByTestId('feedback-thanks')).toHaveTextContent('感谢反馈！你的评价帮助 AI 成长');
  });

  it('a failed rating says so and may be sent again with its comment', async () => {
    await resultWithRating();
    let calls = 0;
    backend.on('POST /tasks/task%2F7/feedback', () => {
      calls += 1;
      return calls === 1 ? reply(500, { detail: 'boom' }) : { ok: true };
    });
    await userEvent.click(stars()[4]);
    await userEvent.type(screen.getByPlaceholderText('补充说明（可选）'), ' 很快 ');
    await userEvent.click(submit());
    await flush();
    expect(screen.getByText('反馈提交失败，再试一次')).toBeInTheDocument();
    expect(filled()).toBe(5);
    await userEvent.click(submit());
    await flush();
    expect(backend.requests('POST /tasks/task%2F7/feedback').map((r) => r.json)).toEqual([
      { rating: 5, comment: '很快' },
      { rating: 5, comment: '很快' },
    ]);
    expect(screen.getByTestId('feedback-thanks')).toBeInTheDocument();
  });
});
