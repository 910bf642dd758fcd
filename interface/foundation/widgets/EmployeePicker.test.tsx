import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import type { Employee, Id } from '../types';
import { EmployeePicker } from './EmployeePicker';

const emp = (id: string, name: string, role = '运营'): Employee => ({ id, name, role, status: 'active', created_at: '' });
const LONG = '超长名字'.repeat(25);
const TEAM = [emp('e1', '小运营'), emp('e2', '小客服', '客服'), emp('e3', LONG, '设计'), emp('e4', 'Anna', '客服')];

function Harness({ allLabel, team = TEAM, start = 'e1' }: { allLabel?: string; team?: Employee[]; start?: Id | null }) {
  const [value, setValue] = useState<Id | null>(start);
  return (
    <>
      <EmployeePicker label="员工：" employees={team} value={value} onChange={setValue} allLabel={allLabel} />
      <output data-testid="value">{value === null ? 'none' : String(value)}</output>
      <button type="button">elsewhere</button>
    </>
  );
}

const button = () => screen.getByTestId('employee-picker');
const search = () => screen.getByRole('combobox', { name: '搜索员工' });
const options = () => screen.queryAllByRole('option');
const activeName = () => document.getElementById(search().getAttribute('aria-activedescendant') ?? '')?.getAttribute('title');

describe('EmployeePicker', () => {
  it('works by keyboard alone: open, type to filter, arrows, Enter; Escape closes with no change; focus comes back', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.tab();
    expect(button()).toHaveFocus();
    expect(button()).toHaveAccessibleName('员工： 小运营');

    await user.keyboard('{Enter}');
    expect(search()).toHaveFocus();
    expect(button()).toHaveAttribute('aria-expanded', 'true');
    expect(options()).toHaveLength(4);
    expect(activeName()).toBe('小运营');
    await user.keyboard('客服');
    expect(options().map((o) => o.getAttribute('title'))).toEqual(['小客服', 'Anna']);
    await user.keyboard('{ArrowDown}');
    expect(activeName()).toBe('Anna');
    await user.keyboard('{ArrowDown}');
    expect(activeName()).toBe('小客服');
    await user.keyboard('{ArrowUp}{Enter}');
    expect(screen.getByTestId('value')).toHaveTextContent('e4');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button()).toHaveFocus();
    expect(button()).toHaveTextContent('Anna');

    // Typing on the closed picker opens it with that text; Escape leaves the choice alone.
    await user.keyboard('a');
    expect(search()).toHaveValue('a');
    await user.keyboard('{End}{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByTestId('value')).toHaveTextContent('e4');
    expect(button()).toHaveFocus();

    await user.keyboard('{ArrowDown}');
    await user.keyboard('没有这个人');
    expect(options()).toHaveLength(0);
    expect(screen.getByText('没有匹配的员工')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(screen.getByTestId('value')).toHaveTextContent('e4');
  });

  it('a long name is cut in the button but whole in its title, its name and its option', async () => {
    render(<Harness start="e3" />);
    expect(button()).toHaveAttribute('title', LONG);
    expect(button()).toHaveAccessibleName(`员工： ${LONG}`);
    expect(button().className).toMatch(/max-w-/);
    expect(screen.getByText(LONG)).toHaveClass('truncate');
    await userEvent.click(button());
    const option = options().find((o) => o.getAttribute('title') === LONG)!;
    expect(option).toHaveAttribute('aria-selected', 'true');
    expect(option).toHaveTextContent(LONG);
  });

  it('offers "no one in particular" first when asked to, and a press outside closes without a choice', async () => {
    render(<Harness allLabel="全部员工" start={null} />);
    expect(button()).toHaveTextContent('全部员工');
    await userEvent.click(button());
    expect(options().map((o) => o.getAttribute('title'))).toEqual(['全部员工', '小运营', '小客服', LONG, 'Anna']);
    await userEvent.click(options()[2]);
    expect(screen.getByTestId('value')).toHaveTextContent('e2');
    await userEvent.click(button());
    await userEvent.type(search(), 'anna');
    // The entry meaning everyone stays on offer under any search.
    expect(options().map((o) => o.getAttribute('title'))).toEqual(['全部员工', 'Anna']);
    await userEvent.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByTestId('value')).toHaveTextContent('e2');
    await userEvent.click(button());
    await userEvent.click(options()[0]);
    expect(screen.getByTestId('value')).toHaveTextContent('none');
  });

  it('stays one control with 200 employees: every one reachable by search', async () => {
    const many = Array.from({ length: 200 }, (_, i) => emp(`m${i}`, `员工${String(i).padStart(3, '0')}${'长'.repeat(90)}`));
    render(<Harness team={many} start="m0" />);
    await userEvent.click(button());
    expect(options()).toHaveLength(200);
    await userEvent.type(search(), '员工199');
    expect(options()).toHaveLength(1);
    await userEvent.keyboard('{Enter}');
    expect(screen.getByTestId('value')).toHaveTextContent('m199');
  });
});
