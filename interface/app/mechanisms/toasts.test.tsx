// Every toast of the page stands in one region at the top right, stacked, newest on top: a sticky
// error of one panel is never hidden under a notice of another.
import { act, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { TOAST_REGION_ID, Toast, useToast, type ToastState } from '../../foundation/widgets/Toast';

const slots: Record<string, ToastState> = {};
function Panel({ name }: { name: string }) {
  const toast = useToast();
  slots[name] = toast;
  return <Toast toast={toast.toast} onDismiss={toast.dismiss} />;
}

describe('toast region', () => {
  it('stacks the toasts of several panels, newest on top', () => {
    render(
      <>
        <Panel name="page" />
        <Panel name="panel" />
      </>,
    );
    act(() => slots.panel.error('保存失败'));
    act(() => slots.page.success('已刷新'));
    const region = screen.getByTestId(TOAST_REGION_ID);
    const shown = within(region).getAllByText(/保存失败|已刷新/);
    expect(shown).toHaveLength(2);
    const order = (text: string) => Number(within(region).getByText(text).closest('[style]')!.getAttribute('style')!.match(/order:\s*(-?\d+)/)![1]);
    // The flex order puts the lower number first: the newest stands above the sticky error.
    expect(order('已刷新')).toBeLessThan(order('保存失败'));
    expect(screen.getByRole('alert')).toHaveTextContent('保存失败');
  });
});
