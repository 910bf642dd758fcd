// Placeholder until the view is built.
export function ReportsPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">工作报告</h1>
    </div>
  );
}
