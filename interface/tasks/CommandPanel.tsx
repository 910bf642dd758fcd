// Command mode: pick an AI employee, tell it in plain words what to do, read its answer and rate
// the result. The conversation lives only as long as the panel.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  AlertTriangle, CheckCircle2, Clock, HelpCircle, MessageSquare, Send,
} from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage } from '../foundation/api';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import type { CommandResult, Employee, Id } from '../foundation/types';
import { TaskHistory } from '../foundation/guidance/taskHistory';
import { RepeatTaskHint } from '../foundation/guidance/RepeatTaskHint';
import { Button, CANCELLED_TEXT, CancelButton } from '../foundation/widgets';
import { EmployeePicker } from '../foundation/widgets/EmployeePicker';
import { ResultFeedback } from './ResultFeedback';
import type { ConversationMessage, ConversationRole } from './types';

export const EXAMPLE_COMMANDS = [
  '帮我分析京东牛排类目的市场状况',
  '帮我检查店铺里所有商品的标题，找出包含违禁词的',
  '帮我准备 618 活动的报名材料',
] as const;

export const INPUT_PLACEHOLDER = `告诉你的 AI 团队，你想做什么...\n例如："${EXAMPLE_COMMANDS[1]}"`;

let fallbackCounter = 0;
/** A random UUID where the page offers one, else a unique enough local id. */
export function messageId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  fallbackCounter += 1;
  return `m-${Date.now().toString(36)}-${fallbackCounter}-${Math.random().toString(36).slice(2, 10)}`;
}

/** True when the backend asks back instead of taking the command on. */
export function isClarify(answer: Partial<CommandResult> | null | undefined): boolean {
  return !!answer && (answer.status === 'clarify' || answer.intent === 'clarify');
}

interface BubbleLook {
  box: string;
  caption: string;
  Icon: typeof HelpCircle;
  tone: string;
}

const LOOK: Record<Exclude<ConversationRole, 'user'>, BubbleLook> = {
  clarify: { box: 'border-yellow-300 bg-yellow-50', caption: '需要确认', Icon: HelpCircle, tone: 'text-yellow-700' },
  result: { box: 'border-green-300 bg-green-50', caption: '完成', Icon: CheckCircle2, tone: 'text-green-700' },
  error: { box: 'border-red-300 bg-red-50', caption: '出错了', Icon: AlertTriangle, tone: 'text-red-700' },
};

/** Statuses of a command whose work is over and done. */
const DONE_STATUSES: readonly string[] = ['completed', 'done', 'success', 'succeeded'];

/**
 * The look of a result: "完成" only for work that is done; a command the team took on (accepted,
 * queued, running) says so, and one whose work failed says that.
 */
export function resultLook(status: string | undefined): BubbleLook {
  if (status !== undefined && DONE_STATUSES.includes(status)) return LOOK.result;
  if (status === 'failed') return { box: 'border-red-300 bg-red-50', caption: '未能完成', Icon: AlertTriangle, tone: 'text-red-700' };
  return { box: 'border-blue-200 bg-blue-50', caption: '已接收，正在处理', Icon: Clock, tone: 'text-blue-700' };
}

interface MessageBubbleProps {
  message: ConversationMessage;
  onDismissHint: () => void;
  /** Sends a failed command's text again; absent while a command is on its way. */
  onRetry?: (text: string) => void;
}

function MessageBubble({ message, onDismissHint, onRetry }: MessageBubbleProps) {
  if (message.role === 'user') {
    return (
      <div className="flex justify-end" data-testid="message" data-role="user">
        <div className="max-w-[70%] rounded-2xl rounded-br-md bg-accent px-4 py-2.5 text-sm whitespace-pre-wrap wrap-anywhere text-white shadow-sm">
          {message.content}
        </div>
      </div>
    );
  }
  const look = message.role === 'result' ? resultLook(message.status) : LOOK[message.role];
  return (
    <div className="flex justify-start" data-testid="message" data-role={message.role}>
      <div className={`max-w-[80%] rounded-2xl rounded-bl-md border px-4 py-3 text-sm shadow-sm ${look.box}`}>
        <p className={`mb-1 flex items-center gap-1.5 text-xs font-semibold ${look.tone}`}>
          <look.Icon className="h-3.5 w-3.5" aria-hidden />
          {look.caption}
        </p>
        <p className="whitespace-pre-wrap wrap-anywhere text-gray-800">{message.content}</p>
        {message.taskId && <p className="mt-1.5 text-xs text-gray-400">{`任务 ID: ${message.taskId}`}</p>}
        {message.role === 'result' && message.taskId && <ResultFeedback taskId={message.taskId} />}
        {message.role === 'result' && message.sopPrompt && !message.sopPrompt.dismissed && (
          <RepeatTaskHint
            similarCount={message.sopPrompt.similarCount}
            taskTitle={message.sopPrompt.taskTitle}
            // There is no view for creating a workflow yet, so the card offers no action.
            onDismiss={onDismissHint}
          />
        )}
        {message.role === 'error' && message.retryText !== undefined && (
          <Button
            variant="plain"
            size="none"
            onClick={() => onRetry?.(message.retryText ?? '')}
            disabled={!onRetry}
            className="mt-2 text-xs font-medium text-red-700 underline hover:text-red-900 disabled:opacity-50"
          >
            重试
          </Button>
        )}
      </div>
    </div>
  );
}

export interface CommandPanelProps {
  employees: Employee[];
}

export function CommandPanel({ employees }: CommandPanelProps) {
  const [selectedId, setSelectedId] = useState<Id | null>(employees.length > 0 ? employees[0].id : null);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [messages, setMessages] = useState<ConversationMessage[]>([]);
  const sendingRef = useRef(false);
  // The command on its way, for 取消.
  const inFlight = useRef<AbortController | null>(null);
  // One conversation across employees: an answer lands while the panel is shown.
  const answers = useRequestSequence();
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (selectedId === null && employees.length > 0) setSelectedId(employees[0].id);
  }, [employees, selectedId]);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages]);

  const append = (role: ConversationRole, content: string, extra: Partial<ConversationMessage> = {}) =>
    setMessages((list) => [...list, { id: messageId(), role, content, timestamp: Date.now(), ...extra }]);

  useEffect(() => () => inFlight.current?.abort(), []);

  const send = async (again?: string) => {
    const text = (again ?? input).trim();
    if (!text || sendingRef.current) return;
    if (selectedId === null) {
      append('error', '请先选择一个 AI 员工');
      return;
    }
    const employeeId = selectedId;
    const ticket = answers.scope();
    // The text leaves the box; a retry also takes back the copy that was put there on failure.
    if (again === undefined) setInput('');
    else setInput((now) => (now.trim() === text ? '' : now));
    const abort = new AbortController();
    inFlight.current = abort;
    sendingRef.current = true;
    setSending(true);
    append('user', text);

    // A command sent again is the same command: it is counted once.
    const { shouldPromptSOP, similarCount } =
      again === undefined ? TaskHistory.recordTask(text) : { shouldPromptSOP: false, similarCount: 0 };
    const offerHint = shouldPromptSOP && !TaskHistory.hasPromptedSOP(text);
    // Marked before the answer arrives: a clarify or a failure still counts as offered.
    if (offerHint) TaskHistory.markSOPPrompted(text);

    try {
      const answer = await api.post<CommandResult>(
          '/command',
          { input: text, employee_id: employeeId },
          { timeoutMs: AI_WORK_TIMEOUT_MS, signal: abort.signal },
        );
      if (!ticket()) return;
      if (isClarify(answer)) {
        append('clarify', String(answer?.message ?? ''));
      } else {
        const taskId = answer?.task_id;
        append('result', String(answer?.message ?? ''), {
          taskId: taskId === undefined || taskId === null || taskId === '' ? undefined : String(taskId),
          status: typeof answer?.status === 'string' ? answer.status : undefined,
          sopPrompt: offerHint ? { similarCount, taskTitle: text, dismissed: false } : undefined,
        });
      }
    } catch (e) {
      if (!ticket()) return;
      append('error', abort.signal.aborted ? CANCELLED_TEXT : errorMessage(e, '发送失败'), { retryText: text });
      // The text goes back into the box, unless something new was typed there meanwhile.
      setInput((now) => (now.trim() === '' ? text : now));
    } finally {
      sendingRef.current = false;
      if (inFlight.current === abort) inFlight.current = null;
      if (ticket()) setSending(false);
    }
  };

  const cancel = () => inFlight.current?.abort();

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that confirms an input-method composition is not a send.
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void send();
  };

  const dismissHint = (id: string) =>
    setMessages((list) =>
      list.map((m) => (m.id === id && m.sopPrompt ? { ...m, sopPrompt: { ...m.sopPrompt, dismissed: true } } : m)),
    );

  return (
    <section
      data-testid="command-panel"
      className="flex h-[540px] flex-col overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm"
    >
      <div className="relative flex items-center gap-2 border-b border-gray-100 px-5 py-3">
        <EmployeePicker label="AI 员工：" employees={employees} value={selectedId} onChange={setSelectedId} className="text-gray-500" />
      </div>

      <div className="flex-1 space-y-4 overflow-y-auto bg-gray-50/60 px-5 py-4" data-testid="conversation">
        {messages.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center text-center">
            <div className="flex h-12 w-12 items-center justify-center rounded-full bg-blue-50">
              <MessageSquare className="h-6 w-6 text-accent" aria-hidden />
            </div>
            <p className="mt-3 text-sm font-medium text-gray-700">用自然语言告诉你的 AI 团队，你想做什么</p>
            <ul className="mt-3 space-y-1.5">
              {EXAMPLE_COMMANDS.map((ex) => (
                <li key={ex} className="rounded-lg bg-white px-3 py-1.5 text-xs text-gray-500 ring-1 ring-gray-100">
                  {`"${ex}"`}
                </li>
              ))}
            </ul>
          </div>
        ) : (
          messages.map((m) => (
            <MessageBubble
              key={m.id}
              message={m}
              onDismissHint={() => dismissHint(m.id)}
              onRetry={sending ? undefined : (text) => void send(text)}
            />
          ))
        )}
        <div ref={endRef} />
      </div>

      <div className="flex items-end gap-2 border-t border-gray-100 px-5 py-3">
        <textarea
          rows={2}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={INPUT_PLACEHOLDER}
          aria-label="指令"
          className="min-h-[3.25rem] flex-1 resize-none rounded-xl border border-gray-200 px-3 py-2 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-blue-100"
        />
        {sending && (
          <CancelButton onCancel={cancel} size="none" className="flex h-[3.25rem] shrink-0 rounded-xl px-3 text-sm" />
        )}
        <Button
          variant="primary"
          size="none"
          aria-label="发送"
          onClick={() => void send()}
          disabled={!input.trim()}
          busy={sending}
          icon={<Send className="h-5 w-5" aria-hidden />}
          spinnerClassName="h-5 w-5"
          className="flex h-[3.25rem] w-12 shrink-0 rounded-xl shadow-sm disabled:opacity-50"
        />
      </div>
    </section>
  );
}
