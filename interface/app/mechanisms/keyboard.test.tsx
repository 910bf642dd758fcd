// Reachable and operable from the keyboard, named for screen readers.
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { NotificationBell } from '../../foundation/notifications/NotificationBell';
import { PackageCard } from '../../plans/PackageCard';
import { SopReviewPanel } from '../../tasks/SopReviewPanel';

let backend: FakeBackend | null = null;
afterEach(() => {
  backend?.uninstall();
  backend = null;
});

describe('keyboard', () => {
  it.each([['{Enter}'], [' ']])('a SOP card opens and closes from its header with %j', async (key) => {
    backend = fakeBackend({
      'GET /sops/': { items: [{ id: '1', name: '流程1', description: '步骤', status: 'pending_review', version: 1 }] },
      'GET /sops/stats': {},
    });
    render(<SopReviewPanel />);
    await flush();
    const header = within(screen.getByTestId('sop-card')).getByRole('button', { name: /流程1/ });
    header.focus();
    await userEvent.keyboard(key);
    expect(header).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByTestId('sop-detail')).toBeInTheDocument();
    await userEvent.keyboard(key);
    expect(header).toHaveAttribute('aria-expanded', 'false');
  });

  it('a package card is one button named by the package, reached with Tab, opened with Enter', async () => {
    const onOpen = vi.fn();
    render(
      <PackageCard
        pkg={{ id: 'p', name: '电商开店三件套', industry: '电商', team_size: 3, skill_count: 5, workflow_count: 2, difficulty: 'beginner', tags: [] } as never}
        onOpen={onOpen}
      />,
    );
    const card = screen.getByTestId('package-card');
    expect(within(card).getAllByRole('button')).toHaveLength(1);
    expect(within(card).getByRole('heading').querySelector('button')).not.toBeNull();
    await userEvent.tab();
    expect(screen.getByRole('button', { name: '电商开店三件套' })).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});

describe('the notification bell', () => {
  it('says its visible count; Escape closes its panel and gives focus back to it', async () => {
    backend = fakeBackend({ 'GET /notifications/unread-count': { count: 3 }, 'GET /notifications': { items: [] } });
    render(
      <MemoryRouter>
        <NotificationBell />
      </MemoryRouter>,
    );
    await flush();
    const bell = screen.getByRole('button', { name: /^通知/ });
    expect(bell).toHaveAccessibleName(expect.stringContaining('3'));
    bell.focus();
    await userEvent.keyboard('{Enter}');
    await flush();
    expect(screen.getByRole('dialog', { name: '通知' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bell).toHaveFocus();
  });
});
