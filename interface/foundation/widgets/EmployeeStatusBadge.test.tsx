import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import {
  EmployeeStatusBadge, EmployeeStatusDot, employeeStatusLook, isAsleepStatus, isRunningStatus,
} from './EmployeeStatusBadge';

describe('employee status table', () => {
  it.each([
    ['active', '运行中', 'green', true, false],
    ['running', '运行中', 'green', true, false],
    ['idle', '空闲', 'grey', false, true],
    ['sleeping', '休眠中', 'grey', false, true],
    ['inactive', '未激活', 'grey', false, true],
    ['error', '异常', 'red', false, false],
    ['pending', '待处理', 'yellow', false, false],
    ['dreaming', 'dreaming（未知状态）', 'grey', false, false],
    ['constructor', 'constructor（未知状态）', 'grey', false, false],
    ['', '空闲', 'grey', false, false],
  ])('%s → %s (%s), running %s, asleep %s', (status, label, color, running, asleep) => {
    expect(employeeStatusLook(status)).toEqual({ label, color });
    expect(isRunningStatus(status)).toBe(running);
    expect(isAsleepStatus(status)).toBe(asleep);
  });

  it('badge and dot carry the colour of the status', () => {
    render(
      <>
        <EmployeeStatusBadge status="error" />
        <EmployeeStatusDot status="error" />
      </>,
    );
    expect(screen.getByText('异常')).toHaveAttribute('data-status-color', 'red');
    expect(screen.getByTitle('异常')).toHaveClass('bg-red-500');
  });
});
