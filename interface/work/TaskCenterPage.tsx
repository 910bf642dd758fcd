// Placeholder until the view is built.
export function TaskCenterPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">任务中心</h1>
    </div>
  );
}
