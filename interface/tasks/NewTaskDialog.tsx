// The new-task form: opened over the task center wherever it was scrolled, the title box (its
// first control) taking the focus, so that "新建任务" visibly does something at every window height.
import { Button, Dialog, DialogTitle, Field } from '../foundation/widgets';

export interface NewTaskDialogProps {
  title: string;
  description: string;
  onTitle: (text: string) => void;
  onDescription: (text: string) => void;
  titlePlaceholder: string;
  creating: boolean;
  onCancel: () => void;
  onCreate: () => void;
}

export function NewTaskDialog({
  title, description, onTitle, onDescription, titlePlaceholder, creating, onCancel, onCreate,
}: NewTaskDialogProps) {
  return (
    <Dialog
      onClose={onCancel}
      closeDisabled={creating}
      // What was typed is not lost to a stray click beside the card.
      backdropCloses={false}
      width="max-w-lg"
      testId="new-task-backdrop"
      footer={
        <>
          <Button variant="plain" onClick={onCancel} className="border border-gray-200 text-gray-600 hover:bg-gray-50">
            取消
          </Button>
          <Button
            variant="primary"
            onClick={onCreate}
            disabled={!title.trim() || creating}
            className="shadow-sm disabled:opacity-50"
          >
            {creating ? '创建中...' : '下达任务'}
          </Button>
        </>
      }
    >
      <form
        data-testid="new-task-form"
        className="px-6 pt-5 pb-4"
        onSubmit={(e) => {
          e.preventDefault();
          onCreate();
        }}
      >
        <DialogTitle className="text-base font-semibold text-gray-900">创建新任务</DialogTitle>
        <Field
          type="text"
          aria-label="任务标题"
          value={title}
          onChange={(e) => onTitle(e.target.value)}
          placeholder={titlePlaceholder}
          className="mt-3"
        />
        <Field
          as="textarea"
          rows={3}
          aria-label="任务描述"
          value={description}
          onChange={(e) => onDescription(e.target.value)}
          placeholder="详细描述（可选）"
          className="mt-2 resize-none"
        />
      </form>
    </Dialog>
  );
}
