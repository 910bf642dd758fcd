// Star rating under a command's result: one to five stars and an optional comment, sent once;
// afterwards a thank-you note takes its place.
import { useEffect, useRef, useState } from 'react';
import { Send, Star } from 'lucide-react';
import { api } from '../foundation/api';
import { Button } from '../foundation/widgets';

export const STAR_FILLED = '#f59e0b';
export const STAR_EMPTY = '#d1d5db';

/** Body of the rating: the comment only when it has more than blanks. */
export function feedbackBody(rating: number, comment: string): { rating: number; comment?: string } {
  const trimmed = comment.trim();
  return trimmed ? { rating, comment: trimmed } : { rating };
}

export function ResultFeedback({ taskId }: { taskId: string }) {
  const [rating, setRating] = useState(0);
  const [hover, setHover] = useState(0);
  const [comment, setComment] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [failed, setFailed] = useState(false);
  const [done, setDone] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  if (done) {
    return (
      <div
        data-testid="feedback-thanks"
        className="mt-3 flex items-center gap-2 rounded-lg border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-700"
      >
        <Star className="h-4 w-4" fill={STAR_FILLED} stroke={STAR_FILLED} aria-hidden />
        感谢反馈！你的评价帮助 AI 成长
      </div>
    );
  }

  const submit = async () => {
    if (rating < 1 || submitting) return;
    setFailed(false);
    setSubmitting(true);
    try {
      await api.post(`/tasks/${encodeURIComponent(taskId)}/feedback`, feedbackBody(rating, comment));
      if (alive.current) setDone(true);
    } catch {
      if (alive.current) setFailed(true);
    } finally {
      if (alive.current) setSubmitting(false);
    }
  };

  const shown = hover || rating;
  return (
    <div data-testid="result-feedback" className="mt-3 rounded-lg border border-green-100 bg-white/70 p-3">
      <p className="text-xs font-medium text-gray-600">这次结果怎么样？</p>
      <div className="mt-1.5 flex gap-1" onMouseLeave={() => setHover(0)} data-testid="feedback-stars">
        {[1, 2, 3, 4, 5].map((n) => {
          const filled = n <= shown;
          return (
            <button
              key={n}
              type="button"
              aria-label={`${n} 星`}
              aria-pressed={n <= rating}
              data-filled={filled ? 'true' : 'false'}
              onMouseEnter={() => setHover(n)}
              onClick={() => setRating(n)}
              className="rounded p-0.5 transition-transform hover:scale-110"
            >
              <Star
                className="h-5 w-5"
                stroke={filled ? STAR_FILLED : STAR_EMPTY}
                fill={filled ? STAR_FILLED : 'none'}
                aria-hidden
              />
            </button>
          );
        })}
      </div>
      <div className="mt-2 flex gap-2">
        <input
          type="text"
          value={comment}
          onChange={(e) => setComment(e.target.value)}
          placeholder="补充说明（可选）"
          className="min-w-0 flex-1 rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-blue-100"
        />
        <Button
          variant="primary"
          size="sm"
          onClick={() => void submit()}
          disabled={rating < 1}
          busy={submitting}
          icon={<Send className="h-3.5 w-3.5" aria-hidden />}
          className="shrink-0 disabled:opacity-50"
        >
          {submitting ? '提交中' : '提交'}
        </Button>
      </div>
      {failed && <p className="mt-1.5 text-xs text-red-600">反馈提交失败，再试一次</p>}
    </div>
  );
}
