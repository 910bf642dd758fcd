import { lookUp } from '../answers';

const LOOK: Record<string, { label: string; cls: string }> = {
  draft: { label: '草稿', cls: 'bg-yellow-50 text-yellow-700' },
  published: { label: '已发布', cls: 'bg-green-50 text-green-700' },
  archived: { label: '已归档', cls: 'bg-gray-100 text-gray-500' },
};

export function publishStatusLook(status: string): { label: string; cls: string } {
  return lookUp(LOOK, status, { label: status, cls: 'bg-gray-100 text-gray-500' });
}

/** Small rounded label of a publication status. */
export function PublishStatusBadge({ status }: { status: string }) {
  const { label, cls } = publishStatusLook(status);
  return (
    <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ${cls}`}>{label}</span>
  );
}
