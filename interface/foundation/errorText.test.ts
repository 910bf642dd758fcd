import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, UNREACHABLE_TEXT, errorMessage, isUnreachable } from './api';

describe('what the owner reads for a failure', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, unknown, string]>([
    ['no answer over the network', new ApiError('Network error: Failed to fetch', 0, null, 'network'), UNREACHABLE_TEXT],
    ['the host could not reach it', new ApiError('Tandrel proxy error: Network error: refused', 0, null, 'network'), UNREACHABLE_TEXT],
    ['a page-side fetch that failed', new TypeError('Failed to fetch'), UNREACHABLE_TEXT],
    ['a deadline that passed', new ApiError('请求超时：后端 20 秒内没有回应', 0, null, 'timeout'), '请求超时：后端 20 秒内没有回应'],
    ['the bridge itself failing', new ApiError('Tandrel proxy error: bad argument', 0, null), 'Tandrel proxy error: bad argument'],
    ['the backend\'s own reason', new ApiError('名额已满', 400, { detail: '名额已满' }), '名额已满'],
    ['a failure without a message', new Error(''), '加载失败'],
    ['no error at all', 'boom', '加载失败'],
  ])('%s', (_n, e, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(errorMessage(e, '加载失败')).toBe(text);
    // The technical text is kept for diagnostics.
    if (text === UNREACHABLE_TEXT) expect(warn).toHaveBeenCalledWith('Backend unreachable:', (e as Error).message);
    expect(isUnreachable(e)).toBe(text === UNREACHABLE_TEXT);
  });

  it('the sentence says what failed and what to do', () => {
    expect(UNREACHABLE_TEXT).toMatch(/^无法连接后端服务/);
    expect(UNREACHABLE_TEXT).toContain('127.0.0.1:8000');
  });
});
