import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Field } from './Field';

describe('Field', () => {
  it('ties its label, hint and error to the control', () => {
    render(<Field label="API Key" hint="只保存在本机" error="格式不对" />);
    const box = screen.getByRole('textbox', { name: 'API Key' });
    expect(box).toHaveAccessibleDescription('只保存在本机 格式不对');
    expect(box).toHaveAttribute('aria-invalid', 'true');
  });

  it('without label, hint or error it is the bare control', () => {
    const { container } = render(<Field placeholder="文档标题" className="bg-white" />);
    const box = screen.getByPlaceholderText('文档标题');
    expect(container.firstChild).toBe(box);
    expect(box).toHaveClass('w-full', 'focus:ring-2', 'bg-white');
    expect(box).not.toHaveAttribute('aria-invalid');
  });

  it('renders a text area or a list, and passes typing through', async () => {
    const onChange = vi.fn();
    render(
      <>
        <Field as="textarea" label="内容" rows={3} onChange={(e) => onChange(e.target.value)} />
        <Field as="select" label="负责人" defaultValue="b">
          <option value="a">甲</option>
          <option value="b">乙</option>
        </Field>
      </>,
    );
    const area = screen.getByRole('textbox', { name: '内容' });
    expect(area.tagName).toBe('TEXTAREA');
    await userEvent.type(area, 'hi');
    expect(onChange).toHaveBeenLastCalledWith('hi');
    expect(screen.getByRole('combobox', { name: '负责人' })).toHaveValue('b');
  });

  it('makes room for its icon', () => {
    const Icon = (p: { className?: string }) => <svg data-testid="mail" className={p.className} />;
    render(<Field label="邮箱" icon={Icon} type="email" />);
    expect(screen.getByTestId('mail')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: '邮箱' })).toHaveClass('pl-9');
  });
});
