import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Plus, X } from 'lucide-react';
import { describe, expect, it, vi } from 'vitest';
import { Button, buttonClass } from './Button';

describe('Button', () => {
  it('is a plain button by default, so it never submits a form by accident', async () => {
    const onSubmit = vi.fn((e: { preventDefault: () => void }) => e.preventDefault());
    render(
      <form onSubmit={onSubmit}>
        <Button>取消</Button>
        <Button type="submit" variant="primary">
          登录
        </Button>
      </form>,
    );
    expect(screen.getByRole('button', { name: '取消' })).toHaveAttribute('type', 'button');
    await userEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(onSubmit).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('while busy: disabled, aria-busy, the spinner in place of its icon, clicks ignored', async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button variant="primary" icon={<Plus data-testid="icon" aria-hidden />} onClick={onClick}>
        添加
      </Button>,
    );
    const button = screen.getByRole('button', { name: '添加' });
    expect(button).toBeEnabled();
    expect(button).not.toHaveAttribute('aria-busy');
    expect(screen.getByTestId('icon')).toBeInTheDocument();

    rerender(
      <Button variant="primary" busy icon={<Plus data-testid="icon" aria-hidden />} onClick={onClick}>
        添加
      </Button>,
    );
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(screen.queryByTestId('icon')).not.toBeInTheDocument();
    expect(screen.getByLabelText('加载中')).toHaveClass('animate-spin');
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('an icon-only button is named by its label', () => {
    render(<Button variant="ghost" size="icon" aria-label="关闭" icon={<X aria-hidden />} />);
    expect(screen.getByRole('button', { name: '关闭' })).toBeInTheDocument();
  });

  it('shows a focus ring when reached by keyboard', () => {
    expect(buttonClass('primary', 'md')).toContain('focus-visible:ring-2');
  });

  it.each([
    { extra: '', has: ['rounded-lg', 'gap-1.5', 'disabled:opacity-60', 'inline-flex'], lacks: [] },
    {
      extra: 'rounded-md gap-1 disabled:opacity-40 flex justify-between',
      has: ['rounded-md', 'gap-1', 'disabled:opacity-40', 'flex', 'justify-between'],
      lacks: ['rounded-lg', 'gap-1.5', 'disabled:opacity-60', 'inline-flex', 'justify-center'],
    },
  ])('a caller class of the same kind replaces the default ($extra)', ({ extra, has, lacks }) => {
    const classes = buttonClass('secondary', 'sm', extra).split(' ');
    for (const c of has) expect(classes).toContain(c);
    for (const c of lacks) expect(classes).not.toContain(c);
  });

  it.each([
    ['primary', ''],
    ['danger', 'disabled:opacity-50 shadow-sm'],
  ] as const)('a disabled %s button turns grey instead of fading (caller classes %j)', (variant, extra) => {
    const classes = buttonClass(variant, 'md', extra).split(' ');
    expect(classes).toEqual(expect.arrayContaining(['disabled:bg-gray-200', 'disabled:text-gray-600']));
    expect(classes.filter((c) => c.startsWith('disabled:opacity-'))).toEqual([]);
    if (extra) expect(classes).toContain('shadow-sm');
  });

  it.each([
    { variant: 'primary', colour: 'bg-accent' },
    { variant: 'secondary', colour: 'border-gray-200' },
    { variant: 'danger', colour: 'bg-red-600' },
    { variant: 'ghost', colour: 'text-gray-500' },
  ] as const)('the $variant look', ({ variant, colour }) => {
    render(<Button variant={variant}>x</Button>);
    expect(screen.getByRole('button', { name: 'x' })).toHaveClass(colour);
  });
});
