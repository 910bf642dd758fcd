// Offers to turn a task the owner keeps repeating into a workflow.
import { TipCard } from '../widgets/TipCard';

export const HINT_TITLE_LIMIT = 20;

/** The task title as the hint quotes it: the first 20 characters and "..." when longer. */
export function shortTaskTitle(title: string): string {
  const chars = Array.from(title ?? '');
  return chars.length > HINT_TITLE_LIMIT ? `${chars.slice(0, HINT_TITLE_LIMIT).join('')}...` : chars.join('');
}

export interface RepeatTaskHintProps {
  similarCount: number;
  taskTitle: string;
  /** The way to a new workflow; without one the card offers no action, only its close button. */
  onCreateSOP?: () => void;
  onDismiss: () => void;
}

export function RepeatTaskHint({ similarCount, taskTitle, onCreateSOP, onDismiss }: RepeatTaskHintProps) {
  return (
    <TipCard
      className="my-3"
      title={`你已经做了 ${similarCount} 次类似的任务`}
      description={`"${shortTaskTitle(taskTitle)}" 这类任务你已经重复执行多次了。要不要把它固定成工作流程？下次 AI 可以自动执行，省去重复操作。`}
      actionLabel={onCreateSOP ? '固定成流程' : undefined}
      onAction={onCreateSOP}
      onDismiss={onDismiss}
    />
  );
}
