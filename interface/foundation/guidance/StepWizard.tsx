// A modal wizard of titled steps with a progress bar. The holder decides what finishing,
// skipping and postponing mean; neither Escape nor the backdrop closes it.
import { useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Button, Dialog, DialogTitle } from '../widgets';

export interface WizardStep {
  title: string;
  content: ReactNode;
}

export interface StepWizardProps {
  open: boolean;
  steps: WizardStep[];
  onComplete: () => void;
  onSkip?: () => void;
  onMaybeLater?: () => void;
  /** Current step index when the holder controls it. */
  currentStep?: number;
  onStepChange?: (step: number) => void;
  /** While set, the buttons are disabled and the main button shows a spinner. */
  busy?: boolean;
  /** A failure of the holder's last action, shown above the buttons. */
  error?: string | null;
}

export function StepWizard({
  open, steps, onComplete, onSkip, onMaybeLater, currentStep, onStepChange, busy = false, error = null,
}: StepWizardProps) {
  const [ownStep, setOwnStep] = useState(0);
  const [wasOpen, setWasOpen] = useState(open);
  const main = useRef<HTMLButtonElement>(null);

  // Each opening starts at the first step.
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setOwnStep(0);
  }

  if (!open || steps.length === 0) return null;

  const raw = currentStep ?? ownStep;
  const step = Math.min(Math.max(0, raw), steps.length - 1);
  const last = step === steps.length - 1;
  const { title, content } = steps[step];

  const goTo = (next: number) => {
    setOwnStep(next);
    onStepChange?.(next);
  };

  return (
    <Dialog
      layer="z-[800]"
      backdropClassName="bg-black/40 backdrop-blur-sm"
      panelClassName="animate-fade-in max-h-[calc(100vh-2rem)] w-full max-w-[448px] overflow-y-auto rounded-2xl bg-white shadow-2xl ring-1 ring-gray-900/5 outline-none"
      initialFocus={main}
      footerClassName="flex items-center justify-between gap-3 border-t border-gray-100 px-6 py-4"
      footer={
        <>
          <Button
            variant="plain"
            size="none"
            onClick={() => goTo(step - 1)}
            disabled={step === 0 || busy}
            className="px-3 py-2 text-sm text-gray-600 hover:bg-gray-100 disabled:opacity-40 disabled:hover:bg-transparent"
          >
            上一步
          </Button>
          <div className="flex items-center gap-2">
            {onMaybeLater && (
              <Button
                variant="ghost"
                size="none"
                onClick={onMaybeLater}
                disabled={busy}
                className="px-3 py-2 text-sm disabled:opacity-50"
              >
                下次再说
              </Button>
            )}
            <Button
              ref={main}
              variant="primary"
              onClick={() => (last ? onComplete() : goTo(step + 1))}
              busy={busy}
              className="shadow-sm"
            >
              {last ? '完成' : '下一步'}
            </Button>
          </div>
        </>
      }
    >
      <div className="flex items-center justify-between px-6 pt-5">
        <span className="text-sm text-gray-400" data-testid="wizard-counter">
          {step + 1} / {steps.length}
        </span>
        {onSkip ? (
          <Button
            variant="ghost"
            size="none"
            onClick={onSkip}
            disabled={busy}
            className="rounded-md px-2 py-1 text-sm disabled:opacity-50"
          >
            跳过
          </Button>
        ) : (
          <Button
            variant="ghost"
            size="none"
            aria-label="关闭"
            onClick={onComplete}
            disabled={busy}
            icon={<X className="h-4 w-4" aria-hidden />}
            className="rounded-md p-1 disabled:opacity-50"
          />
        )}
      </div>

      <div className="flex gap-1.5 px-6 pt-3" data-testid="wizard-progress">
        {steps.map((_, i) => (
          <div
            key={i}
            data-done={i <= step ? 'true' : 'false'}
            className={`h-1.5 flex-1 rounded-full transition-colors ${i <= step ? 'bg-accent' : 'bg-gray-200'}`}
          />
        ))}
      </div>

      <div className="px-6 pt-5 pb-2">
        <DialogTitle className="text-lg font-semibold text-gray-900">{title}</DialogTitle>
        <div className="mt-4">{content}</div>
        {error && (
          <p role="alert" className="mt-3 rounded-lg bg-red-50 px-3 py-2 text-sm break-words text-red-700">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
