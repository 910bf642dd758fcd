import { useRef, useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Dialog, DialogTitle } from './Dialog';

/** An opener button and, once it is pressed, a dialog with two buttons and a text box. */
function Harness(props: {
  closeDisabled?: boolean;
  backdropCloses?: boolean;
  closable?: boolean;
  onClosed?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const close = () => {
    props.onClosed?.();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <button type="button">外面</button>
      {open && (
        <Dialog
          onClose={props.closable === false ? undefined : close}
          closeDisabled={props.closeDisabled}
          backdropCloses={props.backdropCloses}
          testId="backdrop"
          footer={
            <>
              <button type="button" onClick={close}>
                取消
              </button>
              <button type="button">确定</button>
            </>
          }
        >
          <DialogTitle>标题</DialogTitle>
          <input aria-label="名称" />
        </Dialog>
      )}
    </>
  );
}

async function openIt(props: Parameters<typeof Harness>[0] = {}) {
  const user = userEvent.setup();
  render(<Harness {...props} />);
  await user.click(screen.getByRole('button', { name: '打开' }));
  return user;
}

describe('Dialog', () => {
  it('is a modal dialog named by its title', async () => {
    await openIt();
    const dialog = screen.getByRole('dialog', { name: '标题' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByText('标题')).toHaveAttribute('id', dialog.getAttribute('aria-labelledby'));
  });

  it('a label names it instead of the title', () => {
    render(
      <Dialog label="删除文档">
        <p>x</p>
      </Dialog>,
    );
    expect(screen.getByRole('dialog', { name: '删除文档' })).not.toHaveAttribute('aria-labelledby');
  });

  it('focus goes to the first focusable element', async () => {
    await openIt();
    expect(screen.getByRole('textbox', { name: '名称' })).toHaveFocus();
  });

  it('the chosen element takes the focus', async () => {
    function Chosen() {
      const ok = useRef<HTMLButtonElement>(null);
      return (
        <Dialog label="d" initialFocus={ok}>
          <button type="button">一</button>
          <button type="button" ref={ok}>
            二
          </button>
        </Dialog>
      );
    }
    render(<Chosen />);
    expect(screen.getByRole('button', { name: '二' })).toHaveFocus();
  });

  it('a dialog with nothing focusable takes the focus itself', () => {
    render(
      <Dialog label="空">
        <p>只有文字</p>
      </Dialog>,
    );
    expect(screen.getByRole('dialog')).toHaveFocus();
  });

  it('Tab and Shift+Tab wrap around inside the dialog', async () => {
    const user = await openIt();
    const box = screen.getByRole('textbox', { name: '名称' });
    const cancel = screen.getByRole('button', { name: '取消' });
    const ok = screen.getByRole('button', { name: '确定' });
    await user.tab();
    expect(cancel).toHaveFocus();
    await user.tab();
    expect(ok).toHaveFocus();
    await user.tab();
    expect(box).toHaveFocus();
    await user.tab({ shift: true });
    expect(ok).toHaveFocus();
  });

  it('focus moved outside is brought back in', async () => {
    await openIt();
    screen.getByRole('button', { name: '外面' }).focus();
    expect(screen.getByRole('textbox', { name: '名称' })).toHaveFocus();
  });

  it('gives the focus back to the opener when it closes', async () => {
    const user = await openIt();
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: '打开' })).toHaveFocus();
  });

  it.each([
    { name: 'closes when it has a close action', props: {}, closes: true },
    { name: 'stays while closing is disabled', props: { closeDisabled: true }, closes: false },
    { name: 'stays without a close action', props: { closable: false }, closes: false },
  ])('Escape $name', async ({ props, closes }) => {
    const onClosed = vi.fn();
    const user = await openIt({ ...props, onClosed });
    await user.keyboard('{Escape}');
    expect(onClosed).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(screen.queryByRole('dialog') !== null).toBe(!closes);
  });

  it.each([
    { name: 'closes it by default', props: {}, closes: true },
    { name: 'does nothing when told not to close', props: { backdropCloses: false }, closes: false },
    { name: 'does nothing while closing is disabled', props: { closeDisabled: true }, closes: false },
    { name: 'does nothing without a close action', props: { closable: false }, closes: false },
  ])('a backdrop click $name', async ({ props, closes }) => {
    const onClosed = vi.fn();
    await openIt({ ...props, onClosed });
    fireEvent.click(screen.getByTestId('backdrop'));
    expect(onClosed).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('a click inside the card does not close it', async () => {
    const onClosed = vi.fn();
    await openIt({ onClosed });
    fireEvent.click(screen.getByText('标题'));
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClosed).not.toHaveBeenCalled();
  });

  it('over another dialog, only the top one answers Escape and Tab', async () => {
    const outerClose = vi.fn();
    function Stacked() {
      const [inner, setInner] = useState(false);
      return (
        <Dialog label="外层" onClose={outerClose}>
          <button type="button" onClick={() => setInner(true)}>
            解雇
          </button>
          {inner && (
            <Dialog label="内层" onClose={() => setInner(false)} layer="z-[60]">
              <button type="button">确认</button>
              <button type="button">取消</button>
            </Dialog>
          )}
        </Dialog>
      );
    }
    const user = userEvent.setup();
    render(<Stacked />);
    const fire = screen.getByRole('button', { name: '解雇' });
    await user.click(fire);
    expect(screen.getByRole('button', { name: '确认' })).toHaveFocus();
    await user.tab();
    await user.tab();
    expect(screen.getByRole('button', { name: '确认' })).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: '内层' })).not.toBeInTheDocument();
    expect(outerClose).not.toHaveBeenCalled();
    expect(fire).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(outerClose).toHaveBeenCalledTimes(1);
  });
});
