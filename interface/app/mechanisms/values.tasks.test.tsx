// Right values: the recommendations' loading state ends whichever of two overlapping loads
// answers last.
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { RecommendationsPanel } from '../../tasks/RecommendationsPanel';

let backend: FakeBackend;
afterEach(() => backend.uninstall());

const REC = { id: 'r1', title: '学会写文案', description: '', recommendation_type: 'skill_suggestion', confidence: 0.9, priority: 3 };

describe('recommendations loading', () => {
  it.each([
    ['the first load answers before the reload', true],
    ['the reload answers before the first load', false],
  ])('刷新 pressed during the first load: the skeleton ends when %s', async (_n, firstBefore) => {
    const first = deferred();
    const second = deferred();
    let n = 0;
    backend = fakeBackend({
      'GET /recommendations/employees/e1': () => (++n === 1 ? first.promise : second.promise),
      'POST /recommendations/employees/e1/generate': { created: 1 },
    });
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    expect(screen.getByTestId('recommendations-loading')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '刷新' }));
    await flush();
    const answers = firstBefore ? [first, second] : [second, first];
    for (const a of answers) {
      a.resolve([REC]);
      await flush();
    }
    expect(screen.queryByTestId('recommendations-loading')).toBeNull();
    expect(screen.getByText('学会写文案')).toBeInTheDocument();
  });
});
