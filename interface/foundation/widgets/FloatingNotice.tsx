export interface FloatingNoticeProps {
  message: string | null | undefined;
}

/**
 * Short confirmation at the bottom right. It has no timer: the view that sets the message
 * clears it again (after 3000 ms).
 */
export function FloatingNotice({ message }: FloatingNoticeProps) {
  if (!message) return null;
  return (
    <div
      role="status"
      className="animate-fade-in fixed right-6 bottom-6 z-[900] max-w-sm rounded-lg bg-gray-900 px-4 py-2.5 text-sm break-words text-white shadow-lg dark:border dark:border-gray-300 dark:bg-gray-100 dark:text-gray-900"
    >
      {message}
    </div>
  );
}
