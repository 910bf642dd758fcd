import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { TaskStatusBadge, TaskStatusIcon, taskStatusLook } from './TaskStatus';

describe('task status table', () => {
  it.each([
    ['completed', '已完成', 'text-green-600'],
    ['running', '进行中', 'text-blue-600'],
    ['in_progress', '进行中', 'text-blue-600'],
    ['failed', '失败', 'text-red-600'],
    ['pending', '待处理', 'text-gray-400'],
    ['queued', '排队中', 'text-gray-400'],
    ['cancelled', 'cancelled（未知状态）', 'text-gray-400'],
    ['toString', 'toString（未知状态）', 'text-gray-400'],
    ['', '—（未知状态）', 'text-gray-400'],
  ])('%s shows as %s in %s', (status, label, text) => {
    const look = taskStatusLook(status);
    expect(look.label).toBe(label);
    expect(look.text).toBe(text);
  });

  it('draws an unknown status as its own word with a question mark, not as pending', () => {
    const { container } = render(
      <>
        <TaskStatusIcon status="cancelled" />
        <TaskStatusBadge status="cancelled" />
      </>,
    );
    expect(container.querySelector('[data-status-icon]')).toHaveAttribute('data-status-icon', 'unknown');
    expect(container.querySelector('[data-status]')).toHaveTextContent('cancelled（未知状态）');
    expect(container.querySelector('.lucide-circle-pause, .lucide-pause-circle')).toBeNull();
  });
});
