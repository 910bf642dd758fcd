// Placeholder until the view is built.
export function TeamPlansPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">AI 团队方案</h1>
    </div>
  );
}
